/*
 * Builds the settings keys of the plugin's instances and reads an instance's stored parameters
 * through them. GetSettings() first checks the list of source identifiers and then hands over to
 * ReadParams(), which does not check the list itself, so its direct callers do that first. Nothing
 * is cached here: each call reads the settings again.
 */
#include "plugin_userdb_jsonfile/tools/tools.h"

#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "plugin_userdb_jsonfile/plugin_errors/plugin_errors.h"

namespace vorn::plugin_userdb_jsonfile::tools {

std::string SourceIDsKey(const std::string& root) {
  return fmt::format("{}|SourceIDs", root);
}

std::string DirKey(const std::string& root, const std::string& source_id) {
  // For root "r" and source "ab" the key is "r|ab|Dir".
  return fmt::format("{}|{}|Dir", root, source_id);
}

std::string MasterUsersGroupKey(const std::string& root,
                                const std::string& source_id) {
  return fmt::format("{}|{}|MasterUsersGroup", root, source_id);
}

bool SourceIDListed(const context::Context& ctx, const std::string& root,
                    const std::string& source_id) {
  return vornfuncs::StrListContains(ctx, SourceIDsKey(root), source_id);
}

commerr::Result<structs::JsonFileParams> ReadParams(
    const context::Context& ctx, const std::string& root,
    const std::string& source_id) {
  structs::JsonFileParams params;
  // The Must getters report failure by panicking, which becomes an ordinary error here. If the
  // first read fails the second is skipped, and the half-filled `params` is never returned.
  if (commerr::Error err = noerrors::PanicToError([&] {
        params.Dir = vornfuncs::MustGetString(ctx, DirKey(root, source_id));
        params.MasterUsersGroup =
            vornfuncs::MustGetString(ctx, MasterUsersGroupKey(root, source_id));
      })) {
    return commerr::Fail(commerr::Trace(err));
  }
  return params;
}

commerr::Result<structs::JsonFileParams> GetSettings(
    const context::Context& ctx, const std::string& root,
    const std::string& source_id) {
  // A failed read of the list also ends here, as it counts as not listed.
  if (!SourceIDListed(ctx, root, source_id)) {
    return commerr::Fail(
        commerr::Trace(plugin_errors::ErrNoSettingsForSourceID));
  }
  auto params = ReadParams(ctx, root, source_id);
  if (!params) return commerr::Fail(commerr::Trace(params.error()));
  return params;
}

}  // namespace vorn::plugin_userdb_jsonfile::tools
