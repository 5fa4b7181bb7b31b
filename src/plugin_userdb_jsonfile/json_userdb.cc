#include "plugin_userdb_jsonfile/json_userdb.h"

#include <fmt/core.h>

#include <optional>

#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "lib/vorntypes/params.h"
#include "panelkit/tk/alert.h"
#include "plugin_userdb_jsonfile/actions/actions.h"
#include "plugin_userdb_jsonfile/plugin_errors/plugin_errors.h"
#include "plugin_userdb_jsonfile/tools/tools.h"

namespace vorn::plugin_userdb_jsonfile {
namespace {

// The title of every page of a provider that does not work.
constexpr char kNotWorking[] = "Провайдер БД пользователей не работает";

// Why a source does not work, and where that is mended.
struct Fault {
  std::string cause, mend;
};

// The fault of a source whose database failed to load with `err`, as each
// of its pages says it: a stored directory the server cannot use, or a file
// it cannot read. None for a failure the administrator cannot mend.
std::optional<Fault> FaultOf(const Error& err) {
  if (auto refusal = commerr::RefusalText(err)) {
    return Fault{*refusal,
                 "Исправьте параметры провайдера: «Провайдеры БД "
                 "пользователей» → кнопка провайдера."};
  }
  if (auto path = plugin_errors::UnreadablePath(err)) {
    return Fault{
        fmt::format("Файл базы пользователей {} сейчас не прочитать: его "
                    "нет на месте, к нему нет доступа или он повреждён.",
                    *path),
        "Верните файл на место или исправьте его: провайдер заработает "
        "сразу, без перезапуска сервера. Подробности — в журнале сервера."};
  }
  return std::nullopt;
}

// The "fault" action: why the source "source_id" does not work, "" while
// its database loads.
Result<std::any> FaultAction(const Context& ctx,
                             const vorntypes::Params& params) {
  auto source_id = vorntypes::TextParam(params, "source_id");
  if (!source_id) return commerr::Fail(source_id.error());
  auto loaded = udb::LoadJsonDB(ctx, sdbPluginRoot(), *source_id);
  if (loaded) return std::any(std::string());
  auto fault = FaultOf(loaded.error());
  if (!fault) return commerr::Fail(commerr::Trace(loaded.error()));
  return std::any(fault->cause);
}

// The database for a question about its users. One that cannot be read
// tells nothing of them: its failure is vornerrors::ErrUserDBUnavailable,
// so that none of its users is taken for an unknown one. A source that is
// no instance of this plugin stays a failure of its own.
Result<udb::LoadedJson> Load(const Context& ctx, const std::string& source_id) {
  auto loaded = udb::LoadJsonDB(ctx, sdbPluginRoot(), source_id);
  if (loaded) return loaded;
  const Error& err = loaded.error();
  if (commerr::Is(err, plugin_errors::ErrNoSuchID) ||
      commerr::Is(err, plugin_errors::ErrInvalidSourceID)) {
    return commerr::Fail(commerr::Trace(err));
  }
  return commerr::Fail(commerr::Trace(commerr::Wrap(
      fmt::format("{}: {}", vornerrors::ErrUserDBUnavailable.Text(),
                  err.Text()),
      vornerrors::ErrUserDBUnavailable)));
}

}  // namespace

const std::string& sdbPluginRoot() {
  static const auto* root =
      new std::string(fmt::format("plugins|{}|{}", PType, Name));
  return *root;
}

Result<bool> jsonUserDB::Auth(const Context& ctx, const std::string& source_id,
                              const std::string& user,
                              const std::string& password, bool master) {
  auto loaded = Load(ctx, source_id);
  if (!loaded) return commerr::Fail(loaded.error());
  return loaded->CheckAuth(user, password, master);
}

Error jsonUserDB::DelSettings(const Context& ctx,
                              const std::string& source_id) {
  const std::string& root = sdbPluginRoot();
  if (!tools::SourceIDListed(ctx, root, source_id)) {
    return plugin_errors::ErrNoSuchSourceID;
  }
  // The database file stays on disk.
  if (Error err = noerrors::PanicToError([&] {
        vornfuncs::StringListMustExclude(ctx, tools::SourceIDsKey(root),
                                         source_id);
        vornfuncs::MustDel(ctx, tools::DirKey(root, source_id));
        vornfuncs::MustDel(ctx, tools::MasterUsersGroupKey(root, source_id));
      })) {
    return commerr::Trace(err);
  }
  return {};
}

Result<std::any> jsonUserDB::Do(const Context& ctx, const std::string& action,
                                vorntypes::Params params) {
  if (action == "fault") return FaultAction(ctx, params);
  const auto& table = actions::DoActions();
  auto it = table.find(action);
  if (it == table.end()) {
    return commerr::Fail(commerr::Trace(plugin_errors::ErrActionNotFound));
  }
  params["sdb_plugin_root"] = sdbPluginRoot();
  auto answer = it->second(ctx, params);
  if (!answer) return commerr::Fail(commerr::Trace(answer.error()));
  return answer;
}

Result<std::vector<std::string>> jsonUserDB::ExpandAlias(
    const Context& ctx, const std::string& source_id,
    const std::string& address) {
  auto loaded = Load(ctx, source_id);
  if (!loaded) return commerr::Fail(loaded.error());
  return loaded->ExpandAlias(address);
}

Result<std::string> jsonUserDB::GetDesc(const Context&) {
  return std::string(Desc);
}

Result<std::vector<vorntypes::GALObjectInfo>> jsonUserDB::GetGALAllObjectsInfos(
    const Context& ctx, const std::string& source_id) {
  auto loaded = Load(ctx, source_id);
  if (!loaded) return commerr::Fail(loaded.error());
  const structs::JsonDB& db = loaded->DB();
  std::vector<GALObjectInfo> out;
  out.reserve(db.Groups.size() + db.Users.size() + db.Redirects.size());
  for (const auto& g : db.Groups)
    out.push_back({.DisplayName = g.Name, .Email = g.Email});
  for (const auto& u : db.Users) {
    out.push_back({.DisplayName = u.DisplayName, .Email = u.Email});
  }
  for (const auto& r : db.Redirects) {
    out.push_back({.DisplayName = r.Name, .Email = r.Email});
  }
  return out;
}

Result<std::optional<vorntypes::GALObjectInfo>> jsonUserDB::GetGALObjectInfo(
    const Context& ctx, const std::string& source_id,
    const std::string& address) {
  auto loaded = Load(ctx, source_id);
  if (!loaded) return commerr::Fail(loaded.error());
  if (const auto* u = loaded->UserByEmail(address)) {
    return GALObjectInfo{.DisplayName = u->DisplayName, .Email = u->Email};
  }
  if (const auto* g = loaded->GroupByEmail(address)) {
    return GALObjectInfo{.DisplayName = g->Name, .Email = g->Email};
  }
  if (const auto* r = loaded->RedirectByEmail(address)) {
    return GALObjectInfo{.DisplayName = r->Name, .Email = r->Email};
  }
  return commerr::Fail(commerr::Trace(plugin_errors::ErrNoSuchUserEmail));
}

Result<std::string> jsonUserDB::GetName(const Context&) {
  return std::string(Name);
}

Result<int64_t> jsonUserDB::GetPType(const Context&) { return PType; }

Result<std::string> jsonUserDB::GetVersion(const Context&) {
  return std::string(Version);
}

bool jsonUserDB::Init(const Context&) { return true; }

bool jsonUserDB::IsShared(const Context&) { return Shared; }

Result<std::string> jsonUserDB::NormalEmail(const Context& ctx,
                                            const std::string& source_id,
                                            const std::string& address) {
  auto loaded = Load(ctx, source_id);
  if (!loaded) return commerr::Fail(loaded.error());
  return loaded->NormalizeEmail(address);
}

Result<std::string> jsonUserDB::UserByEmail(const Context& ctx,
                                            const std::string& source_id,
                                            const std::string& address) {
  auto loaded = Load(ctx, source_id);
  if (!loaded) return commerr::Fail(loaded.error());
  const auto* user = loaded->UserByEmail(address);
  if (user == nullptr) {
    return commerr::Fail(commerr::Trace(plugin_errors::ErrNoSuchUserEmail));
  }
  return user->Email;
}

Result<int64_t> jsonUserDB::UserQuotaMB(const Context& ctx,
                                        const std::string& source_id,
                                        const std::string& address) {
  auto loaded = Load(ctx, source_id);
  if (!loaded) return commerr::Fail(loaded.error());
  return loaded->UserQuotaMB(address);
}

Result<std::any> jsonUserDB::Web(const Context& ctx,
                                 const std::string& source_id,
                                 const std::string& action, FormParams params) {
  // Loaded for a change: a page that saves keeps the lock from this load to
  // its save, so a concurrent change of the same source is never lost.
  auto loaded = udb::LoadJsonDBForUpdate(ctx, sdbPluginRoot(), source_id);
  if (!loaded) {
    // A stored directory the server cannot use, or a file it cannot read:
    // every page says so, and where it is mended. No page writes a database
    // in place of a missing one.
    if (auto fault = FaultOf(loaded.error())) {
      return std::any(std::make_shared<tk::Result>(
          tk::NotWorking(kNotWorking, fault->cause, fault->mend)));
    }
    return commerr::Fail(commerr::Trace(loaded.error()));
  }
  loaded->PluginName = Name;
  auto page = pages_.find(action);
  if (page == pages_.end()) {
    return commerr::Fail(commerr::Trace(plugin_errors::ErrActionNotFound));
  }
  return page->second(ctx, *loaded, std::move(params));
}

bool jsonUserDB::WebExists(const Context&) { return WEBCtl; }

}  // namespace vorn::plugin_userdb_jsonfile
