/*
 * Builds plugins that report a given identity and refuse real work. Placeholder is a template over
 * the plugin interface, so one set of overrides serves several kinds, and UserDBPlaceholder adds
 * the calls of the user-database interface. NewPlaceholder picks the class from the kind in the
 * identity.
 */
#include "plugins/testing/placeholder.h"

#include "lib/commerr/commerr.h"

namespace vorn::plugins {
namespace {

using commerr::Error;
using commerr::Result;
using context::Context;
using vorntypes::FormParams;
using vorntypes::Params;
using vorntypes::SettingsDesc;

// Makes a new error on each call, so tests should match its text rather than its identity.
Error NotImplemented() {
  return commerr::Trace(commerr::New("not implemented"));
}
// The return type is left to commerr::Fail, whose value converts to a Result of any type; one
// helper therefore serves all the signatures below.
auto Fail() { return commerr::Fail(NotImplemented()); }

// The Plugin operations for any kind's interface.
template <typename Iface>
class Placeholder : public Iface {
 public:
  explicit Placeholder(PluginIdentity id) : id_(std::move(id)) {}

  Error DelSettings(const Context&, const std::string&) override {
    return NotImplemented();
  }
  Result<std::any> Do(const Context&, const std::string&, Params) override {
    return Fail();
  }
  Result<std::string> GetDesc(const Context&) override { return id_.desc; }
  Result<SettingsDesc> GetEmptySettings(const Context&) override {
    return Fail();
  }
  Result<std::string> GetName(const Context&) override { return id_.name; }
  Result<int64_t> GetPType(const Context&) override { return id_.kind; }
  Result<SettingsDesc> GetSettings(const Context&,
                                   const std::string&) override {
    return Fail();
  }
  Result<std::string> GetVersion(const Context&) override {
    return id_.version;
  }
  // Init, IsShared and WebExists return a plain bool and cannot carry an error, so they give fixed
  // answers instead of failing.
  bool Init(const Context&) override { return true; }
  bool IsShared(const Context&) override { return false; }
  Error SetSettings(const Context&, const std::string&,
                    const FormParams&) override {
    return NotImplemented();
  }
  Result<std::any> Web(const Context&, const std::string&, const std::string&,
                       FormParams) override {
    return Fail();
  }
  bool WebExists(const Context&) override { return false; }

 private:
  PluginIdentity id_;
};

class UserDBPlaceholder final : public Placeholder<vorntypes::UserDBPlugin> {
 public:
  using Placeholder::Placeholder;
  // The caller gets an error, which is not the same as a false answer meaning a refused login.
  Result<bool> Auth(const Context&, const std::string&, const std::string&,
                    const std::string&, bool) override {
    return Fail();
  }
  Result<std::vector<std::string>> ExpandAlias(const Context&,
                                               const std::string&,
                                               const std::string&) override {
    return Fail();
  }
  Result<std::vector<vorntypes::GALObjectInfo>> GetGALAllObjectsInfos(
      const Context&, const std::string&) override {
    return Fail();
  }
  // Fails rather than returning an empty optional, so the call cannot be taken for a lookup that
  // found nothing.
  Result<std::optional<vorntypes::GALObjectInfo>> GetGALObjectInfo(
      const Context&, const std::string&, const std::string&) override {
    return Fail();
  }
  Result<std::string> NormalEmail(const Context&, const std::string&,
                                  const std::string&) override {
    return Fail();
  }
  Result<std::string> UserByEmail(const Context&, const std::string&,
                                  const std::string&) override {
    return Fail();
  }
  Result<int64_t> UserQuotaMB(const Context&, const std::string&,
                              const std::string&) override {
    return Fail();
  }
};

}  // namespace

std::shared_ptr<vorntypes::Plugin> NewPlaceholder(PluginIdentity id) {
  switch (id.kind) {
    case vorntypes::kUserDB:
      return std::make_shared<UserDBPlaceholder>(std::move(id));
    // Other kinds share the MiscPlugin interface, yet GetPType still reports the kind asked for. A
    // placeholder of kind kSmtpQueue, for example, can be found by kind but not cast to
    // SmtpQueuePlugin.
    default:
      return std::make_shared<Placeholder<vorntypes::MiscPlugin>>(
          std::move(id));
  }
}

}  // namespace vorn::plugins
