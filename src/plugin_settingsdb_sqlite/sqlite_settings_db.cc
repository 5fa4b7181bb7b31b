#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"

#include <nlohmann/json.hpp>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugin_settingsdb_sqlite/funcs.h"
#include "plugin_settingsdb_sqlite/sqlite_backend.h"
#include "plugin_settingsdb_sqlite/statements.h"

namespace vorn::queuepg {
namespace {

using commerr::Fail;
using commerr::Trace;

// The settings form: one text field holding the database directory.
vorntypes::SettingsDesc Form(const std::string& dir) {
  return {std::vector<std::any>{kTextField, std::string(kDatabaseDirKey),
                                std::string(kDatabaseDirLabel), dir}};
}

}  // namespace

const Error ErrParamNotSet = commerr::New("global plugin parameter not set");
const Error ErrNotImplemented = commerr::New("not implemented");
const Error ErrActionNotFound = commerr::New("action not found");

template <typename Fn>
Result<std::invoke_result_t<Fn, Db&>> sqliteSetingsDb::Read(const Context& ctx,
                                                            Fn read) {
  std::lock_guard lock(mu_);
  auto txn = Txn::Begin(ctx, db_.get(), TxnMode::kRead);
  if (!txn) return Fail(Trace(txn.error()));
  auto value = read(*db_);
  if (Error err = txn->Commit()) {
    journal::Debug(ctx, Trace(err));
    return decltype(value)();
  }
  return value;
}

template <typename Fn>
Error sqliteSetingsDb::Write(const Context& ctx, Fn write) {
  std::lock_guard lock(mu_);
  auto txn = Txn::Begin(ctx, db_.get(), TxnMode::kWrite);
  if (!txn) return Trace(txn.error());
  if (Error err = write(*db_)) return Trace(err);
  if (Error err = txn->Commit()) return Trace(err);
  return {};
}

// Plugin face.

sqliteSetingsDb::sqliteSetingsDb() = default;
sqliteSetingsDb::~sqliteSetingsDb() = default;

Error sqliteSetingsDb::Open(const Context& ctx,
                            const std::map<std::string, std::string>& params) {
  auto dir = params.find(kDatabaseDirKey);
  if (dir == params.end()) return ErrParamNotSet;
  cfg_.store(std::make_shared<const sqliteSetingsDbParams>(
      sqliteSetingsDbParams{dir->second}));
  std::lock_guard lock(mu_);
  if (db_) {
    // Opened again without a Close: the earlier connection is not leaked.
    if (Error err = db_->Close()) journal::Debug(ctx, Trace(err));
    db_.reset();
  }
  auto db = getSettingsDbDB(ctx, dir->second);
  if (!db) return Trace(db.error());
  db_ = std::move(*db);
  return {};
}

Error sqliteSetingsDb::Close(const Context&) {
  std::lock_guard lock(mu_);
  if (!db_) return {};
  Error err = db_->Close();
  db_.reset();
  if (err) return Trace(err);
  return {};
}

bool sqliteSetingsDb::Init(const Context&) {
  locks_.Reset();
  return true;
}

Result<std::any> sqliteSetingsDb::Do(const Context&, const std::string& action,
                                     Params) {
  if (action != "get_config") return Fail(ErrActionNotFound);
  nlohmann::ordered_json config;  // null before the first Open
  if (auto cfg = cfg_.load()) config[kDatabaseDirKey] = cfg->DatabaseDir;
  return std::any(std::move(config));
}

Error sqliteSetingsDb::DelSettings(const Context&, const std::string&) {
  return ErrNotImplemented;
}

Result<std::string> sqliteSetingsDb::GetDesc(const Context&) {
  return std::string(Desc);
}

Result<vorntypes::SettingsDesc> sqliteSetingsDb::GetEmptySettings(
    const Context& ctx) {
  return Form(vorntypes::CtxValues(ctx).DataDir);
}

Result<std::string> sqliteSetingsDb::GetName(const Context&) {
  return std::string(Name);
}

Result<int64_t> sqliteSetingsDb::GetPType(const Context&) { return PType; }

Result<vorntypes::SettingsDesc> sqliteSetingsDb::GetSettings(
    const Context&, const std::string&) {
  auto cfg = cfg_.load();
  return Form(cfg ? cfg->DatabaseDir : std::string());
}

Result<std::string> sqliteSetingsDb::GetVersion(const Context&) {
  return std::string(Version);
}

bool sqliteSetingsDb::IsShared(const Context&) { return Shared; }

Error sqliteSetingsDb::SetSettings(const Context&, const std::string&,
                                   const FormParams&) {
  return {};
}

Result<std::any> sqliteSetingsDb::Web(const Context&, const std::string&,
                                      const std::string&, const FormParams&) {
  return Fail(ErrNotImplemented);
}

bool sqliteSetingsDb::WebExists(const Context&) { return WEBCtl; }

// Numbered locks.

void sqliteSetingsDb::Lock(const Context& ctx, int64_t n) {
  locks_.Lock(ctx, n);
}

bool sqliteSetingsDb::TryLock(const Context& ctx, int64_t n) {
  return locks_.TryLock(ctx, n);
}

void sqliteSetingsDb::Unlock(const Context&, int64_t n) { locks_.Unlock(n); }

// Reads.

Result<std::string> sqliteSetingsDb::GetString(const Context& ctx,
                                               const std::string& key) {
  auto values = GetStringList(ctx, key);
  if (!values) return Fail(Trace(values.error()));
  return values->empty() ? std::string() : std::move(values->front());
}

Result<std::vector<std::string>> sqliteSetingsDb::GetStringList(
    const Context& ctx, const std::string& key) {
  auto values =
      Read(ctx, [&](Db& db) { return getParamStrings(ctx, db, key); });
  if (!values) return Fail(Trace(values.error()));
  return values;
}

Result<int64_t> sqliteSetingsDb::GetInt(const Context& ctx,
                                        const std::string& key) {
  auto values = GetIntList(ctx, key);
  if (!values) return Fail(Trace(values.error()));
  return values->empty() ? 0 : values->front();
}

Result<std::vector<int64_t>> sqliteSetingsDb::GetIntList(
    const Context& ctx, const std::string& key) {
  auto values = Read(ctx, [&](Db& db) { return getParamInts(ctx, db, key); });
  if (!values) return Fail(Trace(values.error()));
  return values;
}

Result<double> sqliteSetingsDb::GetFloat(const Context& ctx,
                                         const std::string& key) {
  auto values = GetFloatList(ctx, key);
  if (!values) return Fail(Trace(values.error()));
  return values->empty() ? 0.0 : values->front();
}

Result<std::vector<double>> sqliteSetingsDb::GetFloatList(
    const Context& ctx, const std::string& key) {
  auto values = Read(ctx, [&](Db& db) { return getParamFloats(ctx, db, key); });
  if (!values) return Fail(Trace(values.error()));
  return values;
}

Result<bool> sqliteSetingsDb::GetBool(const Context& ctx,
                                      const std::string& key) {
  auto value = Read(ctx, [&](Db& db) { return getParamBool(ctx, db, key); });
  if (!value) return Fail(Trace(value.error()));
  return value;
}

bool sqliteSetingsDb::StrListContains(const Context& ctx,
                                      const std::string& key,
                                      const std::string& value) {
  auto found = Read(
      ctx, [&](Db& db) { return stringListContains(ctx, db, key, value); });
  return found && *found;
}

bool sqliteSetingsDb::IntListContains(const Context& ctx,
                                      const std::string& key, int64_t value) {
  auto found =
      Read(ctx, [&](Db& db) { return intListContains(ctx, db, key, value); });
  return found && *found;
}

bool sqliteSetingsDb::FloatListContains(const Context& ctx,
                                        const std::string& key, double value) {
  auto found =
      Read(ctx, [&](Db& db) { return floatListContains(ctx, db, key, value); });
  return found && *found;
}

// Writes.

Error sqliteSetingsDb::SetString(const Context& ctx, const std::string& key,
                                 const std::string& value) {
  return SetStringList(ctx, key, {value});
}

Error sqliteSetingsDb::SetStringList(const Context& ctx, const std::string& key,
                                     const std::vector<std::string>& values) {
  return Write(ctx, [&](Db& db) { return setParamStrings(db, key, values); });
}

Error sqliteSetingsDb::SetInt(const Context& ctx, const std::string& key,
                              int64_t value) {
  return SetIntList(ctx, key, {value});
}

Error sqliteSetingsDb::SetIntList(const Context& ctx, const std::string& key,
                                  const std::vector<int64_t>& values) {
  return Write(ctx, [&](Db& db) { return setParamInts(db, key, values); });
}

Error sqliteSetingsDb::SetFloat(const Context& ctx, const std::string& key,
                                double value) {
  return SetFloatList(ctx, key, {value});
}

Error sqliteSetingsDb::SetFloatList(const Context& ctx, const std::string& key,
                                    const std::vector<double>& values) {
  return Write(ctx, [&](Db& db) { return setParamFloats(db, key, values); });
}

Error sqliteSetingsDb::SetBool(const Context& ctx, const std::string& key,
                               bool value) {
  return Write(ctx, [&](Db& db) { return setParamBool(db, key, value); });
}

Error sqliteSetingsDb::Del(const Context& ctx, const std::string& key) {
  return Write(ctx, [&](Db& db) { return delParam(db, key); });
}

Error sqliteSetingsDb::StrListAppend(const Context& ctx, const std::string& key,
                                     const std::string& value) {
  return Write(ctx, [&](Db& db) { return appendString(db, key, value); });
}

Error sqliteSetingsDb::IntListAppend(const Context& ctx, const std::string& key,
                                     int64_t value) {
  return Write(ctx, [&](Db& db) { return appendInt(db, key, value); });
}

Error sqliteSetingsDb::FloatListAppend(const Context& ctx,
                                       const std::string& key, double value) {
  return Write(ctx, [&](Db& db) { return appendFloat(db, key, value); });
}

Error sqliteSetingsDb::StrListExclude(const Context& ctx,
                                      const std::string& key,
                                      const std::string& value) {
  return Write(ctx, [&](Db& db) { return excludeStringValue(db, key, value); });
}

Error sqliteSetingsDb::IntListExclude(const Context& ctx,
                                      const std::string& key, int64_t value) {
  return Write(ctx, [&](Db& db) { return excludeIntValue(db, key, value); });
}

Error sqliteSetingsDb::FloatListExclude(const Context& ctx,
                                        const std::string& key, double value) {
  return Write(ctx, [&](Db& db) { return excludeFloatValue(db, key, value); });
}

std::shared_ptr<vorntypes::SettingsDbPlugin> NewSqliteSettingsDb() {
  return std::make_shared<sqliteSetingsDb>();
}

}  // namespace vorn::queuepg
