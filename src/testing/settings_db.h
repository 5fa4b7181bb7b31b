// Fixtures for tests of the settings tree and of the settings helpers: a
// real settings database in a fresh directory, seen through a decorator that
// records every write and can make chosen writes and reads fail.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/vorntypes/ctxvalues.h"
#include "lib/vorntypes/plugin.h"

namespace vorn::testing {

using commerr::Error;
using commerr::Result;
using context::Context;

// Passes every operation to another settings database, recording the key of
// each write operation (a Set, Del, Append or Exclude of any kind) in order,
// and failing the writes and reads that the test picks.
class RecordingDb final : public vorntypes::SettingsDbPlugin {
 public:
  explicit RecordingDb(std::shared_ptr<vorntypes::SettingsDbPlugin> inner)
      : inner_(std::move(inner)) {}

  // Keys of the writes made (the failed ones included), in order.
  std::vector<std::string> writes;
  // Called with the write's position in `writes` and its key; a write it
  // answers true for fails with an injected error and reaches no database.
  std::function<bool(size_t, const std::string&)> fail_when;
  // Typed reads of a key it answers true for fail with an injected error.
  std::function<bool(const std::string&)> fail_read_when;

  Error Close(const Context& ctx) override { return inner_->Close(ctx); }
  Error Del(const Context& ctx, const std::string& key) override;
  Error DelSettings(const Context& ctx, const std::string& instance) override {
    return inner_->DelSettings(ctx, instance);
  }
  Result<std::any> Do(const Context& ctx, const std::string& action,
                      vorntypes::Params params) override {
    return inner_->Do(ctx, action, std::move(params));
  }
  Error FloatListAppend(const Context& ctx, const std::string& key,
                        double value) override;
  bool FloatListContains(const Context& ctx, const std::string& key,
                         double value) override {
    return inner_->FloatListContains(ctx, key, value);
  }
  Error FloatListExclude(const Context& ctx, const std::string& key,
                         double value) override;
  Result<bool> GetBool(const Context& ctx, const std::string& key) override {
    return Read<bool>(key, [&] { return inner_->GetBool(ctx, key); });
  }
  Result<std::string> GetDesc(const Context& ctx) override {
    return inner_->GetDesc(ctx);
  }
  Result<vorntypes::SettingsDesc> GetEmptySettings(
      const Context& ctx) override {
    return inner_->GetEmptySettings(ctx);
  }
  Result<double> GetFloat(const Context& ctx, const std::string& key) override {
    return Read<double>(key, [&] { return inner_->GetFloat(ctx, key); });
  }
  Result<std::vector<double>> GetFloatList(const Context& ctx,
                                           const std::string& key) override {
    return Read<std::vector<double>>(
        key, [&] { return inner_->GetFloatList(ctx, key); });
  }
  Result<int64_t> GetInt(const Context& ctx, const std::string& key) override {
    return Read<int64_t>(key, [&] { return inner_->GetInt(ctx, key); });
  }
  Result<std::vector<int64_t>> GetIntList(const Context& ctx,
                                          const std::string& key) override {
    return Read<std::vector<int64_t>>(
        key, [&] { return inner_->GetIntList(ctx, key); });
  }
  Result<std::string> GetName(const Context& ctx) override {
    return inner_->GetName(ctx);
  }
  Result<int64_t> GetPType(const Context& ctx) override {
    return inner_->GetPType(ctx);
  }
  Result<vorntypes::SettingsDesc> GetSettings(
      const Context& ctx, const std::string& instance) override {
    return inner_->GetSettings(ctx, instance);
  }
  Result<std::string> GetString(const Context& ctx,
                                const std::string& key) override {
    return Read<std::string>(key, [&] { return inner_->GetString(ctx, key); });
  }
  Result<std::vector<std::string>> GetStringList(
      const Context& ctx, const std::string& key) override {
    return Read<std::vector<std::string>>(
        key, [&] { return inner_->GetStringList(ctx, key); });
  }
  Result<std::string> GetVersion(const Context& ctx) override {
    return inner_->GetVersion(ctx);
  }
  Result<bool> Has(const Context& ctx, const std::string& key) override {
    return Read<bool>(key, [&] { return inner_->Has(ctx, key); });
  }
  bool Init(const Context& ctx) override { return inner_->Init(ctx); }
  Error IntListAppend(const Context& ctx, const std::string& key,
                      int64_t value) override;
  bool IntListContains(const Context& ctx, const std::string& key,
                       int64_t value) override {
    return inner_->IntListContains(ctx, key, value);
  }
  Error IntListExclude(const Context& ctx, const std::string& key,
                       int64_t value) override;
  bool IsShared(const Context& ctx) override { return inner_->IsShared(ctx); }
  void Lock(const Context& ctx, int64_t n) override { inner_->Lock(ctx, n); }
  Error Open(const Context& ctx,
             const std::map<std::string, std::string>& params) override {
    return inner_->Open(ctx, params);
  }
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
  Error SetSettings(const Context& ctx, const std::string& instance,
                    const vorntypes::FormParams& options) override {
    return inner_->SetSettings(ctx, instance, options);
  }
  Error SetString(const Context& ctx, const std::string& key,
                  const std::string& value) override;
  Error SetStringList(const Context& ctx, const std::string& key,
                      const std::vector<std::string>& values) override;
  Error StrListAppend(const Context& ctx, const std::string& key,
                      const std::string& value) override;
  bool StrListContains(const Context& ctx, const std::string& key,
                       const std::string& value) override {
    return inner_->StrListContains(ctx, key, value);
  }
  Error StrListExclude(const Context& ctx, const std::string& key,
                       const std::string& value) override;
  bool TryLock(const Context& ctx, int64_t n) override {
    return inner_->TryLock(ctx, n);
  }
  void Unlock(const Context& ctx, int64_t n) override {
    inner_->Unlock(ctx, n);
  }
  Result<std::any> Web(const Context& ctx, const std::string& instance,
                       const std::string& action,
                       vorntypes::FormParams params) override {
    return inner_->Web(ctx, instance, action, std::move(params));
  }
  bool WebExists(const Context& ctx) override { return inner_->WebExists(ctx); }

 private:
  // Records the write; the injected failure when `fail_when` picks it.
  Error Record(const std::string& key);

  template <typename T, typename Fn>
  Result<T> Read(const std::string& key, Fn read) {
    if (fail_read_when && fail_read_when(key)) {
      return commerr::Fail(commerr::New("injected read failure of " + key));
    }
    return read();
  }

  std::shared_ptr<vorntypes::SettingsDbPlugin> inner_;
};

// A generation over a real settings database in a fresh directory (removed
// at the end), with debugging on so that debug lines are written.
class Generation {
 public:
  explicit Generation(std::string data_dir = "/srv/mail/data");
  ~Generation();

  // Carries the context values (`Settings` is `db`) and a settings tree.
  Context ctx;
  std::shared_ptr<RecordingDb> db;

  // Closes the database: every store operation fails from then on.
  void Close();
  // Closes the database and opens it again with a new plugin object.
  void Reopen();
  // The number of keys the database file holds.
  int64_t KeyCount() const;

 private:
  std::shared_ptr<vorntypes::SettingsDbPlugin> Open();

  std::string dir_;
  std::shared_ptr<vorntypes::CtxValuesStruct> values_;
};

}  // namespace vorn::testing
