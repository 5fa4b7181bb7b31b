// A plugin for unit tests that reports a given identity, counts its Init
// calls and answers Do from a table of handlers.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "lib/commerr/commerr.h"
#include "lib/vorntypes/plugin.h"

namespace vorn::testing {

// Gives the operations of a plugin interface fixed answers that succeed, so a test sets up just
// what it cares about. The interface is a template parameter, so fakes of other plugin kinds
// derive from this class and add or override operations. Identity comes from the constructor and
// stays unchanged, while a test fills the handler table that Do consults. Settings passed in are
// dropped, so reading them back gives an empty description.
template <typename Iface = vorntypes::MiscPlugin>
class FakePlugin : public Iface {
 public:
  using Handler = std::function<commerr::Result<std::any>(vorntypes::Params)>;

  FakePlugin(std::string name, int64_t kind, std::string desc = "fake")
      : name_(std::move(name)), desc_(std::move(desc)), kind_(kind) {}

  // Atomic, so calls of Init from several threads are all counted. The handler table has no such
  // protection and must be filled before threads share the plugin.
  std::atomic<int> inits{0};
  std::map<std::string, Handler> actions;

  commerr::Error DelSettings(const context::Context&, const std::string&) override {
    return {};
  }
  commerr::Result<std::any> Do(const context::Context&, const std::string& action,
                               vorntypes::Params params) override {
    // Looked up with find because operator[] would insert an empty handler for an unknown name,
    // and calling that throws instead of returning an error.
    auto it = actions.find(action);
    if (it == actions.end()) {
      return commerr::Fail(commerr::Trace(commerr::New("action not found")));
    }
    return it->second(std::move(params));
  }
  commerr::Result<std::string> GetDesc(const context::Context&) override { return desc_; }
  commerr::Result<vorntypes::SettingsDesc> GetEmptySettings(
      const context::Context&) override {
    return vorntypes::SettingsDesc{};
  }
  commerr::Result<std::string> GetName(const context::Context&) override { return name_; }
  commerr::Result<int64_t> GetPType(const context::Context&) override { return kind_; }
  commerr::Result<vorntypes::SettingsDesc> GetSettings(const context::Context&,
                                                       const std::string&) override {
    return vorntypes::SettingsDesc{};
  }
  commerr::Result<std::string> GetVersion(const context::Context&) override {
    return std::string("0");
  }
  bool Init(const context::Context&) override {
    ++inits;
    return true;
  }
  bool IsShared(const context::Context&) override { return false; }
  commerr::Error SetSettings(const context::Context&, const std::string&,
                             const vorntypes::FormParams&) override {
    return {};
  }
  commerr::Result<std::any> Web(const context::Context&, const std::string&,
                                const std::string&,
                                vorntypes::FormParams) override {
    // Success with an empty value: a caller that casts it to a concrete type gets
    // std::bad_any_cast.
    return std::any();
  }
  bool WebExists(const context::Context&) override { return false; }

 private:
  std::string name_, desc_;
  int64_t kind_;
};

}  // namespace vorn::testing
