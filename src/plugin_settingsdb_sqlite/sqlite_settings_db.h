// The settings-database plugin "sqliteSettingsDB": every setting of the
// system is read and written through it, at every use. It keeps one SQLite
// connection, on which all its work is serialised, and numbered locks in
// memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/vorntypes/plugin.h"
#include "plugin_settingsdb_sqlite/named_locks.h"

namespace vorn::queuepg {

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

  sqliteSetingsDb();
  ~sqliteSetingsDb() override;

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
  // Opens the database in the directory named by "DatabaseDir".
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
                       const std::string& action,
                       const FormParams& params) override;
  bool WebExists(const Context& ctx) override;

 private:
  // Runs `read` in a read transaction; a failed commit is a debug line and
  // the empty result.
  template <typename Fn>
  Result<std::invoke_result_t<Fn, Db&>> Read(const Context& ctx, Fn read);
  // Runs `write` in a write transaction, committed only when it succeeds.
  template <typename Fn>
  Error Write(const Context& ctx, Fn write);

  // The connection's guard: every statement waits for it.
  std::mutex mu_;
  std::unique_ptr<Db> db_;  // null while closed
  std::atomic<std::shared_ptr<const sqliteSetingsDbParams>> cfg_;
  NamedLocks locks_;
};

// A new plugin object, closed and without parameters, for the registry.
std::shared_ptr<vorntypes::SettingsDbPlugin> NewSqliteSettingsDb();

}  // namespace vorn::queuepg
