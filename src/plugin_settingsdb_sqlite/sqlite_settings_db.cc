/*
 * Implements the settings store over one SQLite connection. Typed getters and the contains tests
 * go through Read, which answers from the row cache or else from the file; setters, appends,
 * excludes and Del go through Write, which drops the cached key and runs one write transaction.
 * mu_ guards the connection, and timer_mu_ guards the handle of the thread that checks for
 * compaction; where both are held, mu_ is taken first. Open has to succeed before settings can be
 * read or written. The numbered locks are separate from the database and work without it.
 */
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"

#include <fmt/core.h>

#include <condition_variable>
#include <nlohmann/json.hpp>
#include <system_error>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugin_settingsdb_sqlite/check_dir.h"
#include "plugin_settingsdb_sqlite/funcs.h"
#include "plugin_settingsdb_sqlite/sqlite_backend.h"
#include "plugin_settingsdb_sqlite/statements.h"

namespace vorn::plugin_settingsdb_sqlite {
namespace {

using commerr::Fail;
using commerr::Trace;

// The settings form: one text field holding the database directory.
vorntypes::SettingsDesc Form(const std::string& dir) {
  // std::any keeps the exact type it is given, so the texts are made std::string here; a plain
  // literal would be held as const char* and fail an any_cast to std::string.
  return {std::vector<std::any>{kTextField, std::string(kDatabaseDirKey),
                                std::string(kDatabaseDirLabel), dir,
                                std::string("absolute_dir")}};
}

}  // namespace

const Error ErrParamNotSet = commerr::New("global plugin parameter not set");
const Error ErrNotImplemented = commerr::New("not implemented");
const Error ErrActionNotFound = commerr::New("action not found");

// Returns what derive makes of the key's rows, and takes its result type from derive, so one path
// serves strings, numbers, lists and contains tests. A hit is answered without mu_ and so does not
// wait for a write or a compaction; the cache must therefore do its own locking.
template <typename Fn>
auto sqliteSetingsDb::Read(const std::string& key, Fn derive)
    -> Result<decltype(derive(Rows()))> {
  std::optional<decltype(derive(Rows()))> value;
  if (cache_.With(key, [&](const Rows& rows) { value = derive(rows); })) {
    return *std::move(value);
  }
  // Filled under the connection's guard, which every write holds while it
  // drops its key: rows read here cannot be stored after a newer write.
  std::lock_guard lock(mu_);
  if (!db_) return Fail(Trace(ErrDatabaseClosed));
  auto rows = getParamRows(*db_, key);
  // A failed read stores nothing, so the next call for the key tries the file again.
  if (!rows) return Fail(Trace(rows.error()));
  // The answer is derived before Put, because the rows are moved into the cache.
  auto answer = derive(*rows);
  cache_.Put(key, *std::move(rows));
  return answer;
}

// Runs write inside a transaction of its own and commits if it succeeds. mu_ is held from the drop
// of the key to the end of the transaction, so no reader can refill the cache with the old rows in
// between.
template <typename Fn>
Error sqliteSetingsDb::Write(const Context& ctx, const std::string& key,
                             Fn write) {
  std::lock_guard lock(mu_);
  // Dropped whatever the outcome: a failed commit may still have changed
  // the file.
  cache_.Drop(key);
  // Begin turns a null db_ into ErrDatabaseClosed, so *db_ below is not reached on a closed store.
  auto txn = Txn::Begin(ctx, db_.get(), TxnMode::kWrite);
  if (!txn) return Trace(txn.error());
  // Returning here leaves the transaction uncommitted, and its destructor rolls it back. txn is
  // declared after lock, so the rollback happens while mu_ is still held.
  if (Error err = write(*db_)) return Trace(err);
  if (Error err = txn->Commit()) return Trace(err);
  return {};
}

// Plugin face.

sqliteSetingsDb::sqliteSetingsDb(std::chrono::milliseconds check_every)
    : check_every_(check_every) {}

// The timer thread uses this object's members, so it has to be gone before they are destroyed.
sqliteSetingsDb::~sqliteSetingsDb() { StopTimer(); }

void sqliteSetingsDb::StopTimer() {
  std::jthread timer;
  {
    std::lock_guard lock(timer_mu_);
    // Moving the thread out leaves timer_ empty: a second call finds nothing to stop, and a later
    // Open can start a new timer.
    timer = std::move(timer_);
  }
  // Joined outside the guard: the task may be inside a check that waits
  // for the connection.
  if (timer.joinable()) {
    // The stop request wakes the thread from its timed wait at once; without it the join could
    // last a whole check_every_ period or longer.
    timer.request_stop();
    timer.join();
  }
}

Error sqliteSetingsDb::Open(const Context& ctx,
                            const std::map<std::string, std::string>& params) {
  auto dir = params.find(kDatabaseDirKey);
  if (dir == params.end()) return ErrParamNotSet;
  // Stored before the file is opened, so GetSettings and "get_config" show the requested directory
  // even when the opening fails. Close leaves it in place as well.
  cfg_.store(std::make_shared<const sqliteSetingsDbParams>(
      sqliteSetingsDbParams{dir->second}));
  std::lock_guard lock(mu_);
  if (db_) {
    // Opened again without a Close: the earlier connection is not leaked.
    if (Error err = db_->Close()) journal::Debug(ctx, Trace(err));
    db_.reset();
  }
  // Rows of the earlier file must not answer for the new one. If the opening below fails, db_
  // stays null and the cache empty, so reads report a closed database.
  cache_.Clear();
  auto db = getSettingsDbDB(ctx, dir->second);
  if (!db) return Trace(db.error());
  db_ = std::move(*db);
  std::lock_guard timer_lock(timer_mu_);
  // A timer left from an earlier Open is kept. It works on whatever db_ holds at each check, so it
  // needs no restart for a new connection.
  if (timer_.joinable()) return {};
  try {
    // The context is captured by value, because the thread outlives this call and its reference
    // parameter.
    timer_ = std::jthread([this, ctx](std::stop_token stop) {
      // This mutex is private to the thread and protects no shared data; the condition variable
      // needs a lock to wait on.
      std::mutex mu;
      std::condition_variable_any wake;
      std::unique_lock lock(mu);
      for (;;) {
        // The predicate is always false, so the wait ends after the full period or on a stop
        // request, and a spurious wakeup does not cause an early check. The first check comes one
        // period after the start, which is soon enough since opening has just done one.
        wake.wait_for(lock, stop, check_every_, [] { return false; });
        if (stop.stop_requested()) return;
        // A failed check is logged and the loop goes on, so it is tried again after the next
        // period.
        if (Error err = CheckCompaction(ctx)) journal::Debug(ctx, Trace(err));
      }
    });
  } catch (const std::system_error& e) {
    // Without the timer the file is never compacted: refuse to run so.
    if (Error err = db_->Close()) journal::Debug(ctx, Trace(err));
    db_.reset();
    return Trace(commerr::New(
        fmt::format("settings database: compaction timer: {}", e.what())));
  }
  return {};
}

Error sqliteSetingsDb::Close(const Context&) {
  // Must come before mu_ is taken: the timer thread may be waiting for mu_ in CheckCompaction, and
  // joining it while holding mu_ would deadlock.
  StopTimer();
  std::lock_guard lock(mu_);
  cache_.Clear();
  // Closing a store that is not open is no error.
  if (!db_) return {};
  // The error is kept until db_ has been reset, so the store counts as closed whatever SQLite
  // answers.
  Error err = db_->Close();
  db_.reset();
  if (err) return Trace(err);
  return {};
}

bool sqliteSetingsDb::Init(const Context&) {
  // Holdings from before Init are dropped, and threads waiting for such a lock can go on.
  locks_.Reset();
  return true;
}

Result<std::any> sqliteSetingsDb::Do(const Context&, const std::string& action,
                                     Params args) {
  if (action == "check") {
    auto dir = args.find(kDatabaseDirKey);
    // The pointer form of any_cast gives null for a value of another type instead of throwing. A
    // missing entry and one of the wrong type are thus both checked as an empty directory text.
    const auto* text =
        dir == args.end() ? nullptr : std::any_cast<std::string>(&dir->second);
    auto exists = checkDatabaseDir(text ? *text : std::string());
    if (!exists) return Fail(exists.error());
    return std::any(*exists);
  }
  if (action != "get_config") return Fail(ErrActionNotFound);
  nlohmann::ordered_json config;  // null before the first Open
  // load returns a shared pointer of its own, which keeps these parameters alive even if Open
  // stores new ones meanwhile.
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
  // Offers the data directory from the context as the starting value, whereas GetSettings shows
  // the directory last given to Open.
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
  // Reports success but stores nothing; the directory changes through Open.
  return {};
}

Result<std::any> sqliteSetingsDb::Web(const Context&, const std::string&,
                                      const std::string&, FormParams) {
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
  auto value = Read(key, [&](const Rows& rows) {
    auto values = StringsOf(ctx, key, rows);
    // An empty list gives an empty string, not an error, so a caller who must tell a missing key
    // from an empty text has to ask Has. values is a local copy, so moving its first element out
    // leaves the cached rows intact.
    return values.empty() ? std::string() : std::move(values.front());
  });
  if (!value) return Fail(Trace(value.error()));
  return value;
}

Result<std::vector<std::string>> sqliteSetingsDb::GetStringList(
    const Context& ctx, const std::string& key) {
  auto values =
      Read(key, [&](const Rows& rows) { return StringsOf(ctx, key, rows); });
  if (!values) return Fail(Trace(values.error()));
  return values;
}

Result<int64_t> sqliteSetingsDb::GetInt(const Context& ctx,
                                        const std::string& key) {
  auto value = Read(key, [&](const Rows& rows) {
    auto values = IntsOf(ctx, key, rows);
    // A stored 0 and a key without integers give the same answer.
    return values.empty() ? int64_t{0} : values.front();
  });
  if (!value) return Fail(Trace(value.error()));
  return value;
}

Result<std::vector<int64_t>> sqliteSetingsDb::GetIntList(
    const Context& ctx, const std::string& key) {
  auto values =
      Read(key, [&](const Rows& rows) { return IntsOf(ctx, key, rows); });
  if (!values) return Fail(Trace(values.error()));
  return values;
}

Result<double> sqliteSetingsDb::GetFloat(const Context& ctx,
                                         const std::string& key) {
  auto value = Read(key, [&](const Rows& rows) {
    auto values = FloatsOf(ctx, key, rows);
    return values.empty() ? 0.0 : values.front();
  });
  if (!value) return Fail(Trace(value.error()));
  return value;
}

Result<std::vector<double>> sqliteSetingsDb::GetFloatList(
    const Context& ctx, const std::string& key) {
  auto values =
      Read(key, [&](const Rows& rows) { return FloatsOf(ctx, key, rows); });
  if (!values) return Fail(Trace(values.error()));
  return values;
}

Result<bool> sqliteSetingsDb::GetBool(const Context& ctx,
                                      const std::string& key) {
  auto value =
      Read(key, [&](const Rows& rows) { return BoolOf(ctx, key, rows); });
  if (!value) return Fail(Trace(value.error()));
  return value;
}

// The cache holds values only, so a key stored without values and an
// absent key look alike there: the file answers.
Result<bool> sqliteSetingsDb::Has(const Context&, const std::string& key) {
  std::lock_guard lock(mu_);
  if (!db_) return Fail(Trace(ErrDatabaseClosed));
  auto id = getParamId(*db_, key);
  if (!id) return Fail(Trace(id.error()));
  // Id 0 stands for a name that is not there; SQLite numbers the rows of an integer primary key
  // from 1 unless told otherwise.
  return *id != 0;
}

// Tests the value against the rows that Read supplies. The bool result has no room for an error,
// so a failed read is logged and answered with false, which the caller cannot tell from a value
// that is not in the list.
template <typename V>
bool sqliteSetingsDb::Contains(const Context& ctx, const std::string& key,
                               const V& value) {
  auto found =
      Read(key, [&](const Rows& rows) { return RowsContain(rows, value); });
  if (!found) {
    journal::Debug(ctx, Trace(found.error()));
    return false;
  }
  return *found;
}

bool sqliteSetingsDb::StrListContains(const Context& ctx,
                                      const std::string& key,
                                      const std::string& value) {
  // Passes a view, so the text is not copied; value outlives the call, which finishes before this
  // method returns.
  return Contains(ctx, key, std::string_view(value));
}

bool sqliteSetingsDb::IntListContains(const Context& ctx,
                                      const std::string& key, int64_t value) {
  return Contains(ctx, key, value);
}

bool sqliteSetingsDb::FloatListContains(const Context& ctx,
                                        const std::string& key, double value) {
  return Contains(ctx, key, value);
}

// Writes.

Error sqliteSetingsDb::SetString(const Context& ctx, const std::string& key,
                                 const std::string& value) {
  // A single value is stored as a list of one, so the single and the list setters share one path.
  return SetStringList(ctx, key, {value});
}

Error sqliteSetingsDb::SetStringList(const Context& ctx, const std::string& key,
                                     const std::vector<std::string>& values) {
  // Capturing by reference is sound because Write calls the function before it returns and does
  // not keep it.
  return Write(ctx, key,
               [&](Db& db) { return setParamStrings(db, key, values); });
}

Error sqliteSetingsDb::SetInt(const Context& ctx, const std::string& key,
                              int64_t value) {
  // The braces build a list from its elements: a value of 5 becomes the list {5}, not five zeros.
  return SetIntList(ctx, key, {value});
}

Error sqliteSetingsDb::SetIntList(const Context& ctx, const std::string& key,
                                  const std::vector<int64_t>& values) {
  return Write(ctx, key, [&](Db& db) { return setParamInts(db, key, values); });
}

Error sqliteSetingsDb::SetFloat(const Context& ctx, const std::string& key,
                                double value) {
  return SetFloatList(ctx, key, {value});
}

Error sqliteSetingsDb::SetFloatList(const Context& ctx, const std::string& key,
                                    const std::vector<double>& values) {
  return Write(ctx, key,
               [&](Db& db) { return setParamFloats(db, key, values); });
}

Error sqliteSetingsDb::SetBool(const Context& ctx, const std::string& key,
                               bool value) {
  return Write(ctx, key, [&](Db& db) { return setParamBool(db, key, value); });
}

Error sqliteSetingsDb::Del(const Context& ctx, const std::string& key) {
  return Write(ctx, key, [&](Db& db) { return delParam(db, key); });
}

Error sqliteSetingsDb::StrListAppend(const Context& ctx, const std::string& key,
                                     const std::string& value) {
  // The append runs after "begin immediate" has taken the write lock, so what it reads to place
  // the new value cannot be changed by another handle before the commit.
  return Write(ctx, key, [&](Db& db) { return appendString(db, key, value); });
}

Error sqliteSetingsDb::IntListAppend(const Context& ctx, const std::string& key,
                                     int64_t value) {
  return Write(ctx, key, [&](Db& db) { return appendInt(db, key, value); });
}

Error sqliteSetingsDb::FloatListAppend(const Context& ctx,
                                       const std::string& key, double value) {
  return Write(ctx, key, [&](Db& db) { return appendFloat(db, key, value); });
}

Error sqliteSetingsDb::StrListExclude(const Context& ctx,
                                      const std::string& key,
                                      const std::string& value) {
  return Write(ctx, key,
               [&](Db& db) { return excludeStringValue(db, key, value); });
}

Error sqliteSetingsDb::IntListExclude(const Context& ctx,
                                      const std::string& key, int64_t value) {
  return Write(ctx, key,
               [&](Db& db) { return excludeIntValue(db, key, value); });
}

Error sqliteSetingsDb::FloatListExclude(const Context& ctx,
                                        const std::string& key, double value) {
  return Write(ctx, key,
               [&](Db& db) { return excludeFloatValue(db, key, value); });
}

// Called from the timer thread. Holding mu_ keeps the check out of any Write in progress, which
// matters because VACUUM fails inside a transaction; calls that need the connection wait until it
// is done, while cache hits go on.
Error sqliteSetingsDb::CheckCompaction(const Context& ctx) {
  std::lock_guard lock(mu_);
  // The timer can fire while no database is open, for example after a second Open failed; there is
  // nothing to compact then.
  if (!db_) return {};
  if (Error err = settingsDbVacuum(ctx, *db_)) return Trace(err);
  return {};
}

std::shared_ptr<vorntypes::SettingsDbPlugin> NewSqliteSettingsDb() {
  // Each call makes a separate store with its own cache, locks and timer, closed until Open is
  // called on it.
  return std::make_shared<sqliteSetingsDb>();
}

}  // namespace vorn::plugin_settingsdb_sqlite
