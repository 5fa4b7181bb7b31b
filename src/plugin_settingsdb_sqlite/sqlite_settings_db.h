// The settings-database plugin "sqliteSettingsDB": every setting of the
// system is read and written through it, at every use. It keeps one SQLite
// connection, on which all its work is serialised, a write-through cache of
// the values read (so a warm read is a memory read), a timer task for the
// daily compaction, and numbered locks in memory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "lib/vorntypes/plugin.h"
#include "plugin_settingsdb_sqlite/named_locks.h"
#include "plugin_settingsdb_sqlite/value_cache.h"

namespace vorn::plugin_settingsdb_sqlite {

using commerr::Error;
using commerr::Result;
using context::Context;

class Db;

inline constexpr char Name[] = "sqliteSettingsDB";
inline constexpr char Desc[] = "SQLite settings database";
inline constexpr char Version[] = "1.0.0";
inline constexpr int64_t PType = vorntypes::kSettingsDb;
inline constexpr bool Shared = false;
inline constexpr bool WEBCtl = false;

// The one parameter, and the key of the settings form's one field.
inline constexpr char kDatabaseDirKey[] = "DatabaseDir";
inline constexpr char kDatabaseDirLabel[] = "Путь до каталога с БД параметров";
// The form's type code of a text field.
inline constexpr int64_t kTextField = 1;

extern const Error ErrParamNotSet;     // "global plugin parameter not set"
extern const Error ErrNotImplemented;  // "not implemented"
extern const Error ErrActionNotFound;  // "action not found"

struct sqliteSetingsDbParams {
  std::string DatabaseDir;
};

class sqliteSetingsDb final : public vorntypes::SettingsDbPlugin {
 public:
  using Params = vorntypes::Params;
  using FormParams = vorntypes::FormParams;
  using SettingsDesc = vorntypes::SettingsDesc;

  // `check_every`: how often the timer task runs the compaction check.
  explicit sqliteSetingsDb(
      std::chrono::milliseconds check_every = std::chrono::hours(1));
  ~sqliteSetingsDb() override;

  // Closes the database and stops the compaction timer.
  Error Close(const Context& ctx) override;
  Error Del(const Context& ctx, const std::string& key) override;
  Error DelSettings(const Context& ctx, const std::string& instance) override;
  // "get_config": the parameters of the latest Open as a JSON object
  // (nlohmann::ordered_json), JSON null before the first Open.
  Result<std::any> Do(const Context& ctx, const std::string& action,
                      Params params) override;
  Error FloatListAppend(const Context& ctx, const std::string& key,
                        double value) override;
  bool FloatListContains(const Context& ctx, const std::string& key,
                         double value) override;
  Error FloatListExclude(const Context& ctx, const std::string& key,
                         double value) override;
  Result<bool> GetBool(const Context& ctx, const std::string& key) override;
  Result<std::string> GetDesc(const Context& ctx) override;
  Result<SettingsDesc> GetEmptySettings(const Context& ctx) override;
  Result<double> GetFloat(const Context& ctx, const std::string& key) override;
  Result<std::vector<double>> GetFloatList(const Context& ctx,
                                           const std::string& key) override;
  Result<int64_t> GetInt(const Context& ctx, const std::string& key) override;
  Result<std::vector<int64_t>> GetIntList(const Context& ctx,
                                          const std::string& key) override;
  Result<std::string> GetName(const Context& ctx) override;
  Result<int64_t> GetPType(const Context& ctx) override;
  Result<SettingsDesc> GetSettings(const Context& ctx,
                                   const std::string& instance) override;
  Result<std::string> GetString(const Context& ctx,
                                const std::string& key) override;
  Result<std::vector<std::string>> GetStringList(
      const Context& ctx, const std::string& key) override;
  Result<std::string> GetVersion(const Context& ctx) override;
  Result<bool> Has(const Context& ctx, const std::string& key) override;
  // Frees every lock for a new generation; the database is left as it is.
  bool Init(const Context& ctx) override;
  Error IntListAppend(const Context& ctx, const std::string& key,
                      int64_t value) override;
  bool IntListContains(const Context& ctx, const std::string& key,
                       int64_t value) override;
  Error IntListExclude(const Context& ctx, const std::string& key,
                       int64_t value) override;
  bool IsShared(const Context& ctx) override;
  void Lock(const Context& ctx, int64_t n) override;
  // Opens the database in the directory named by "DatabaseDir" and starts
  // the compaction timer (a failure to start it fails the Open).
  Error Open(const Context& ctx,
             const std::map<std::string, std::string>& params) override;
  Error SetBool(const Context& ctx, const std::string& key,
                bool value) override;
  Error SetFloat(const Context& ctx, const std::string& key,
                 double value) override;
  Error SetFloatList(const Context& ctx, const std::string& key,
                     const std::vector<double>& values) override;
  Error SetInt(const Context& ctx, const std::string& key,
               int64_t value) override;
  Error SetIntList(const Context& ctx, const std::string& key,
                   const std::vector<int64_t>& values) override;
  // The parameters live in the system record, so there is nothing to store.
  Error SetSettings(const Context& ctx, const std::string& instance,
                    const FormParams& options) override;
  Error SetString(const Context& ctx, const std::string& key,
                  const std::string& value) override;
  Error SetStringList(const Context& ctx, const std::string& key,
                      const std::vector<std::string>& values) override;
  Error StrListAppend(const Context& ctx, const std::string& key,
                      const std::string& value) override;
  bool StrListContains(const Context& ctx, const std::string& key,
                       const std::string& value) override;
  Error StrListExclude(const Context& ctx, const std::string& key,
                       const std::string& value) override;
  bool TryLock(const Context& ctx, int64_t n) override;
  void Unlock(const Context& ctx, int64_t n) override;
  Result<std::any> Web(const Context& ctx, const std::string& instance,
                       const std::string& action, FormParams params) override;
  bool WebExists(const Context& ctx) override;

  // The compaction check the timer runs; nothing while closed.
  Error CheckCompaction(const Context& ctx);
  // The number of keys whose values are cached.
  size_t CachedKeys() const { return cache_.Size(); }

 private:
  // `derive` applied to the key's rows: from the cache, or read from the
  // file (a failure is the read's error) and cached.
  template <typename Fn>
  auto Read(const std::string& key, Fn derive)
      -> Result<decltype(derive(Rows()))>;
  // Runs `write` in a write transaction, committed only when it succeeds,
  // and drops the key from the cache.
  template <typename Fn>
  Error Write(const Context& ctx, const std::string& key, Fn write);
  template <typename V>
  bool Contains(const Context& ctx, const std::string& key, const V& value);
  void StopTimer();

  // The connection's guard: every statement and every cache fill waits for
  // it.
  std::mutex mu_;
  std::unique_ptr<Db> db_;  // null while closed
  ValueCache cache_;
  std::atomic<std::shared_ptr<const sqliteSetingsDbParams>> cfg_;
  NamedLocks locks_;
  const std::chrono::milliseconds check_every_;
  std::mutex timer_mu_;  // guards timer_
  std::jthread timer_;
};

// A new plugin object, closed and without parameters, for the registry.
std::shared_ptr<vorntypes::SettingsDbPlugin> NewSqliteSettingsDb();

}  // namespace vorn::plugin_settingsdb_sqlite
