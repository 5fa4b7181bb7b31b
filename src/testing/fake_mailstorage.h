// A storage plugin for unit tests: FakePlugin's Do table, plus answers of
// the storage operations that tests set, and a record of the calls that
// name a domain and of every Do action sent.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/fake_plugin.h"

namespace vorn::testing {

class FakeMailstorage : public FakePlugin<vorntypes::MailstoragePlugin> {
 public:
  explicit FakeMailstorage(std::string name, std::string desc = "fake storage")
      : FakePlugin(std::move(name), vorntypes::kMailStorage, std::move(desc)) {}

  // Answers of the storage operations.
  int64_t default_quota = 0;
  int64_t trash_quota = 0;
  uint64_t mbox_count = 0;
  std::optional<vorntypes::SmartHost> smart_host;
  // An operation named here fails with the error (by its name, e.g.
  // "SetSettings").
  std::map<std::string, commerr::Error> failures;
  // What GetSettings answers; without it, a list holding the domain.
  std::optional<vorntypes::SettingsDesc> settings;
  // The options of every SetSettings call, in order.
  std::vector<vorntypes::FormParams> saved;

  // "Op(arg,...)" of each call that names an instance, in order.
  std::vector<std::string> calls;
  // Every Do action with its parameters, in order.
  std::vector<std::pair<std::string, vorntypes::Params>> sent;

  // Drops the handler of `action`, which then fails with
  // "action not found". (map::erase by key does not compile for this map
  // with g++ 12's std::expected<std::any, ...>.)
  void Forget(const std::string& action) {
    auto it = actions.find(action);
    if (it != actions.end()) actions.erase(it);
  }

  commerr::Result<std::any> Do(const context::Context& ctx,
                               const std::string& action,
                               vorntypes::Params params) override {
    sent.emplace_back(action, params);
    return FakePlugin::Do(ctx, action, std::move(params));
  }
  commerr::Error DelSettings(const context::Context&,
                             const std::string& domain) override {
    calls.push_back("DelSettings(" + domain + ")");
    return Failure("DelSettings");
  }
  commerr::Error SetSettings(const context::Context&, const std::string& domain,
                             const vorntypes::FormParams& options) override {
    calls.push_back("SetSettings(" + domain + ")");
    saved.push_back(options);
    return Failure("SetSettings");
  }
  commerr::Result<vorntypes::SettingsDesc> GetSettings(
      const context::Context&, const std::string& domain) override {
    calls.push_back("GetSettings(" + domain + ")");
    return Answer("GetSettings",
                  settings.value_or(vorntypes::SettingsDesc{domain}));
  }
  commerr::Result<std::any> Web(const context::Context&,
                                const std::string& domain,
                                const std::string& action,
                                vorntypes::FormParams) override {
    calls.push_back("Web(" + domain + "," + action + ")");
    return Answer("Web", std::any());
  }
  commerr::Result<int64_t> GetDefaultQuota(const context::Context&,
                                           const std::string& domain) override {
    calls.push_back("GetDefaultQuota(" + domain + ")");
    return Answer("GetDefaultQuota", default_quota);
  }
  commerr::Result<std::shared_ptr<vorntypes::ImapFolder>> GetInbox(
      const context::Context&, const std::string& domain,
      const std::string& local_part) override {
    calls.push_back("GetInbox(" + domain + "," + local_part + ")");
    return Answer("GetInbox", std::shared_ptr<vorntypes::ImapFolder>());
  }
  commerr::Result<uint64_t> GetMboxCount(const context::Context&,
                                         const std::string& domain) override {
    calls.push_back("GetMboxCount(" + domain + ")");
    return Answer("GetMboxCount", mbox_count);
  }
  commerr::Result<std::optional<vorntypes::SmartHost>> GetSmartHost(
      const context::Context&, const std::string& domain) override {
    calls.push_back("GetSmartHost(" + domain + ")");
    return Answer("GetSmartHost", smart_host);
  }
  commerr::Result<int64_t> GetTrashAdditionalQuota(
      const context::Context&, const std::string& domain) override {
    calls.push_back("GetTrashAdditionalQuota(" + domain + ")");
    return Answer("GetTrashAdditionalQuota", trash_quota);
  }

 private:
  commerr::Error Failure(const std::string& op) const {
    auto it = failures.find(op);
    return it == failures.end() ? commerr::Error() : it->second;
  }
  template <typename T>
  commerr::Result<T> Answer(const std::string& op, T value) const {
    if (commerr::Error err = Failure(op)) return commerr::Fail(err);
    return value;
  }
};

}  // namespace vorn::testing
