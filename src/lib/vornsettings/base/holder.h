// The shape shared by every setting holder: the typed handle of one
// settings-database key. A holder keeps no value; every call goes to the
// settings database of the generation that the call's context carries, so a
// value written by any task is seen by the next read everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/context/context.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornsettings/base/db.h"
#include "lib/vorntypes/plugin.h"

namespace vorn::vornsettings::base {

using commerr::Error;
using commerr::Result;
using context::Context;
using vorntypes::SettingsDbPlugin;

// The store operations that read and replace a value of kind T.
template <typename T>
struct Store;

template <>
struct Store<bool> {
  static Result<bool> Get(SettingsDbPlugin& db, const Context& ctx,
                          const std::string& key) {
    return db.GetBool(ctx, key);
  }
  static Error Set(SettingsDbPlugin& db, const Context& ctx,
                   const std::string& key, bool value) {
    return db.SetBool(ctx, key, value);
  }
};

template <>
struct Store<int64_t> {
  static Result<int64_t> Get(SettingsDbPlugin& db, const Context& ctx,
                             const std::string& key) {
    return db.GetInt(ctx, key);
  }
  static Error Set(SettingsDbPlugin& db, const Context& ctx,
                   const std::string& key, int64_t value) {
    return db.SetInt(ctx, key, value);
  }
};

template <>
struct Store<std::string> {
  static Result<std::string> Get(SettingsDbPlugin& db, const Context& ctx,
                                 const std::string& key) {
    return db.GetString(ctx, key);
  }
  static Error Set(SettingsDbPlugin& db, const Context& ctx,
                   const std::string& key, const std::string& value) {
    return db.SetString(ctx, key, value);
  }
};

template <>
struct Store<std::vector<int64_t>> {
  static Result<std::vector<int64_t>> Get(SettingsDbPlugin& db,
                                          const Context& ctx,
                                          const std::string& key) {
    return db.GetIntList(ctx, key);
  }
  static Error Set(SettingsDbPlugin& db, const Context& ctx,
                   const std::string& key, const std::vector<int64_t>& value) {
    return db.SetIntList(ctx, key, value);
  }
  static Error Append(SettingsDbPlugin& db, const Context& ctx,
                      const std::string& key, int64_t value) {
    return db.IntListAppend(ctx, key, value);
  }
  static Error Exclude(SettingsDbPlugin& db, const Context& ctx,
                       const std::string& key, int64_t value) {
    return db.IntListExclude(ctx, key, value);
  }
  static bool Contains(SettingsDbPlugin& db, const Context& ctx,
                       const std::string& key, int64_t value) {
    return db.IntListContains(ctx, key, value);
  }
};

template <>
struct Store<std::vector<std::string>> {
  static Result<std::vector<std::string>> Get(SettingsDbPlugin& db,
                                              const Context& ctx,
                                              const std::string& key) {
    return db.GetStringList(ctx, key);
  }
  static Error Set(SettingsDbPlugin& db, const Context& ctx,
                   const std::string& key,
                   const std::vector<std::string>& value) {
    return db.SetStringList(ctx, key, value);
  }
  static Error Append(SettingsDbPlugin& db, const Context& ctx,
                      const std::string& key, const std::string& value) {
    return db.StrListAppend(ctx, key, value);
  }
  static Error Exclude(SettingsDbPlugin& db, const Context& ctx,
                       const std::string& key, const std::string& value) {
    return db.StrListExclude(ctx, key, value);
  }
  static bool Contains(SettingsDbPlugin& db, const Context& ctx,
                       const std::string& key, const std::string& value) {
    return db.StrListContains(ctx, key, value);
  }
};

// Get and Set of a key holding a value of kind T. A key the store does not
// hold reads as T's zero value. Every failure comes back traced; the Must
// forms raise it instead, for groups run inside noerrors::PanicToError.
template <typename T>
class Holder {
 public:
  using Value = T;

  explicit Holder(std::string name) : name_(std::move(name)) {}

  // The settings-database key.
  const std::string& Name() const { return name_; }

  Result<T> Get(const Context& ctx) const {
    auto db = Db(ctx);
    if (!db) return commerr::Fail(commerr::Trace(db.error()));
    auto value = Store<T>::Get(**db, ctx, name_);
    if (!value) return commerr::Fail(commerr::Trace(value.error()));
    return value;
  }

  Error Set(const Context& ctx, const T& value) const {
    auto db = Db(ctx);
    if (!db) return commerr::Trace(db.error());
    if (Error err = Store<T>::Set(**db, ctx, name_, value)) {
      return commerr::Trace(err);
    }
    return {};
  }

  T MustGet(const Context& ctx) const {
    auto value = Get(ctx);
    if (!value) noerrors::Raise(value.error());
    return *std::move(value);
  }

  void MustSet(const Context& ctx, const T& value) const {
    if (Error err = Set(ctx, value)) noerrors::Raise(err);
  }

  // Whether the store holds the key at all, also with no values.
  bool MustExist(const Context& ctx) const {
    auto db = Db(ctx);
    if (!db) noerrors::Raise(commerr::Trace(db.error()));
    auto has = (*db)->Has(ctx, name_);
    if (!has) noerrors::Raise(commerr::Trace(has.error()));
    return *has;
  }

 protected:
  // Removes the key; offered by the kinds that have Del.
  Error Del(const Context& ctx) const {
    auto db = Db(ctx);
    if (!db) return commerr::Trace(db.error());
    if (Error err = (*db)->Del(ctx, name_)) return commerr::Trace(err);
    return {};
  }

  void MustDel(const Context& ctx) const {
    if (Error err = Del(ctx)) noerrors::Raise(err);
  }

 private:
  std::string name_;
};

// A holder of an ordered list of E. The store keeps duplicates, so callers
// that keep a list as a set test Contains before Append.
template <typename E>
class ListHolder : public Holder<std::vector<E>> {
 public:
  using Holder<std::vector<E>>::Holder;

  // Appends each value at the end, one store call per value in order; the
  // first failure ends the run and the values before it stay appended.
  Error Append(const Context& ctx, const std::vector<E>& values) const {
    return EachValue(ctx, values, [&](SettingsDbPlugin& db, const E& value) {
      return Store<std::vector<E>>::Append(db, ctx, this->Name(), value);
    });
  }

  // Removes every occurrence of each value, one store call per value in
  // order; the first failure ends the run.
  Error Exclude(const Context& ctx, const std::vector<E>& values) const {
    return EachValue(ctx, values, [&](SettingsDbPlugin& db, const E& value) {
      return Store<std::vector<E>>::Exclude(db, ctx, this->Name(), value);
    });
  }

  void MustAppend(const Context& ctx, const std::vector<E>& values) const {
    if (Error err = Append(ctx, values)) noerrors::Raise(err);
  }

  void MustExclude(const Context& ctx, const std::vector<E>& values) const {
    if (Error err = Exclude(ctx, values)) noerrors::Raise(err);
  }

  // The store's answer; false when there is no open settings database.
  bool Contains(const Context& ctx, const E& value) const {
    auto db = Db(ctx);
    return db &&
           Store<std::vector<E>>::Contains(**db, ctx, this->Name(), value);
  }

 private:
  template <typename Op>
  Error EachValue(const Context& ctx, const std::vector<E>& values,
                  Op op) const {
    if (values.empty()) return {};
    auto db = Db(ctx);
    if (!db) return commerr::Trace(db.error());
    for (const E& value : values) {
      if (Error err = op(**db, value)) {
        return commerr::Trace(err);
      }
    }
    return {};
  }
};

}  // namespace vorn::vornsettings::base
