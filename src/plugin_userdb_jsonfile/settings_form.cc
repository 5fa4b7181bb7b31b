// The provider's settings form: its fields, and the save, which is the one
// place that writes an empty database.
#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "lib/helpers/paths.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "plugin_userdb_jsonfile/json_userdb.h"
#include "plugin_userdb_jsonfile/tools/tools.h"
#include "plugin_userdb_jsonfile/udb/files.h"
#include "plugin_userdb_jsonfile/udb/paths.h"

namespace vorn::plugin_userdb_jsonfile {
namespace {

// The settings form's type code of a text field.
constexpr int64_t kTextField = 1;

using tools::kDirLabel;

vorntypes::SettingsDesc Form(const structs::JsonFileParams& params) {
  return {
      std::vector<std::any>{kTextField, std::string("Dir"),
                            std::string(kDirLabel), params.Dir,
                            std::string("absolute_dir")},
      std::vector<std::any>{kTextField, std::string("MasterUsersGroup"),
                            std::string("Group name of master users"),
                            params.MasterUsersGroup},
  };
}

std::string FormValue(const vorntypes::FormParams& options,
                      const std::string& name) {
  auto it = options.find(name);
  return it == options.end() ? std::string() : it->second;
}

// The database file that the stored settings of `source_id` name; none for
// a source not listed yet, a new one.
Result<std::optional<std::string>> StoredPath(const Context& ctx,
                                              const std::string& root,
                                              const std::string& source_id) {
  if (!tools::SourceIDListed(ctx, root, source_id)) return std::nullopt;
  auto params = tools::ReadParams(ctx, root, source_id);
  if (!params) return commerr::Fail(commerr::Trace(params.error()));
  auto path = udb::DBPath(params->Dir, source_id);
  if (!path) return commerr::Fail(commerr::Trace(path.error()));
  return *path;
}

// Whether nothing is at `path`, nor maybe at its directory.
bool Missing(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Whether the two paths lead to one place, as far as the system can
// follow them.
bool SamePlace(const std::string& a, const std::string& b) {
  if (a == b) return true;
  auto resolved_a = helpers::ResolvePath(a);
  auto resolved_b = helpers::ResolvePath(b);
  return resolved_a && resolved_b && *resolved_a == *resolved_b;
}

Error RefuseDir(std::string_view need) {
  return commerr::Trace(commerr::Refuse(kDirLabel, std::string(need)));
}

}  // namespace

Result<vorntypes::SettingsDesc> jsonUserDB::GetEmptySettings(const Context&) {
  return Form({});
}

Result<vorntypes::SettingsDesc> jsonUserDB::GetSettings(
    const Context& ctx, const std::string& source_id) {
  auto params = tools::GetSettings(ctx, sdbPluginRoot(), source_id);
  if (!params) return commerr::Fail(commerr::Trace(params.error()));
  return Form(*params);
}

Error jsonUserDB::SetSettings(const Context& ctx, const std::string& source_id,
                              const FormParams& options) {
  auto noted = SetSettingsNoted(ctx, source_id, options);
  return noted ? Error() : noted.error();
}

Result<std::string> jsonUserDB::SetSettingsNoted(const Context& ctx,
                                                 const std::string& source_id,
                                                 const FormParams& options) {
  const std::string& root = sdbPluginRoot();
  // Users' data never goes into the server's working directory, nor is
  // the provider stored over a directory it could not keep its file in.
  const std::string dir = FormValue(options, "Dir");
  const helpers::DirFault fault = helpers::CheckDataDir(dir);
  if (fault == helpers::DirFault::kNotAbsolute) {
    return commerr::Fail(RefuseDir(helpers::DirFaultNeed(fault)));
  }
  auto path = udb::DBPath(dir, source_id);
  if (!path) return commerr::Fail(commerr::Trace(path.error()));
  auto stored = StoredPath(ctx, root, source_id);
  if (!stored) return commerr::Fail(stored.error());
  // The provider's own file, away for the moment (moved aside, being
  // restored, a mount not up): an empty one in its place would make every
  // user unknown, and be in the way of the one put back. So the save
  // writes and stores nothing, and says why. The file is the provider's
  // however its directory is spelled: through a link, or the link's
  // target, while either is away.
  const bool same_file = *stored && SamePlace(**stored, *path);
  if (same_file && Missing(*path)) {
    return commerr::Fail(RefuseDir(fmt::format(
        "файла базы пользователей {} нет на месте, параметры не сохранены. "
        "Верните файл на место: провайдер заработает сразу, без "
        "перезапуска сервера",
        **stored)));
  }
  if (fault != helpers::DirFault::kNone) {
    return commerr::Fail(RefuseDir(helpers::DirFaultNeed(fault)));
  }
  // The one place that writes an empty database, for a new provider or one
  // moved to a directory that holds no file of it: a read never does, since
  // a missing file may only be away for a moment. A file already there (an
  // instance moved to a directory that holds its database) is kept.
  bool created = false;
  if (!same_file) {
    auto made = udb::CreateEmptyDB(*path);
    if (!made) return commerr::Fail(commerr::Trace(made.error()));
    created = *made;
  }
  if (Error err = noerrors::PanicToError([&] {
        std::string list = tools::SourceIDsKey(root);
        auto ids = vornfuncs::MustGetStringList(ctx, list);
        if (std::find(ids.begin(), ids.end(), source_id) == ids.end()) {
          vornfuncs::StringListMustAppend(ctx, list, source_id);
        }
        vornfuncs::MustSetString(ctx, tools::DirKey(root, source_id), dir);
        vornfuncs::MustSetString(ctx,
                                 tools::MasterUsersGroupKey(root, source_id),
                                 FormValue(options, "MasterUsersGroup"));
      })) {
    return commerr::Fail(commerr::Trace(err));
  }
  if (!created) return std::string();
  return fmt::format(
      "В каталоге не было файла базы пользователей: создан новый, пустой "
      "файл {}.",
      *path);
}

}  // namespace vorn::plugin_userdb_jsonfile
