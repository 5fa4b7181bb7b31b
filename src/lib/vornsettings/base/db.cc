/*
 * Takes the settings database from the values that the context carries, or answers with one fixed
 * error that callers can test for.
 */
#include "lib/vornsettings/base/db.h"

#include "lib/vorntypes/ctxvalues.h"

namespace vorn::vornsettings::base {

const commerr::Error ErrNoSettingsDb =
    commerr::New("settings database is not open");

commerr::Result<std::shared_ptr<vorntypes::SettingsDbPlugin>> Db(
    const context::Context& ctx) {
  auto db = vorntypes::CtxValues(ctx).Settings;
  if (!db) return commerr::Fail(ErrNoSettingsDb);
  return db;
}

}  // namespace vorn::vornsettings::base
