/*
 * Replaces or extends the values of one key by chaining the backend's single steps. A Set goes
 * through RenewName, which gives the key a fresh identifier, and then stores the values under it;
 * an Append goes through AppendSlot, which finds or creates the key and picks the position. The
 * public functions differ only in the typed backend function they hand to the shared templates.
 * Each chain stops at its first error and undoes nothing, so the caller's transaction must be
 * rolled back: a Set failing after delParam has already removed the old values.
 */
#include "plugin_settingsdb_sqlite/funcs.h"

#include "lib/commerr/commerr.h"
#include "plugin_settingsdb_sqlite/statements.h"

namespace vorn::plugin_settingsdb_sqlite {
namespace {

using commerr::Trace;

// The key, removed with its values and inserted anew; its new identifier.
Result<int64_t> RenewName(Db& db, std::string_view key) {
  if (Error err = delParam(db, key)) return commerr::Fail(Trace(err));
  if (Error err = insertName(db, key)) return commerr::Fail(Trace(err));
  // insertName reports only success or failure, so the new identifier is looked up by name.
  auto id = getParamId(db, key);
  if (!id) return commerr::Fail(Trace(id.error()));
  return *id;
}

// The key's identifier and the position for one more value, the key
// inserted when absent.
Result<std::pair<int64_t, int64_t>> AppendSlot(Db& db, std::string_view key) {
  auto id = getParamId(db, key);
  if (!id) return commerr::Fail(Trace(id.error()));
  // An identifier of 0 means that the key is absent, not that the lookup failed.
  if (*id == 0) {
    if (Error err = insertName(db, key)) return commerr::Fail(Trace(err));
    id = getParamId(db, key);
    if (!id) return commerr::Fail(Trace(id.error()));
  }
  auto seq = getNextSeq(db, *id);
  if (!seq) return commerr::Fail(Trace(seq.error()));
  return std::pair{*id, *seq};
}

template <typename T, typename SetFn>
Error SetParam(Db& db, std::string_view key, const T& values, SetFn set) {
  auto id = RenewName(db, key);
  if (!id) return Trace(id.error());
  if (Error err = set(db, *id, values)) return Trace(err);
  return {};
}

// `append` takes the value before the position, the reverse of the order in which they are found.
template <typename V, typename AppendFn>
Error Append(Db& db, std::string_view key, const V& value, AppendFn append) {
  auto slot = AppendSlot(db, key);
  if (!slot) return Trace(slot.error());
  if (Error err = append(db, slot->first, value, slot->second)) {
    return Trace(err);
  }
  return {};
}

}  // namespace

Error setParamStrings(Db& db, std::string_view key,
                      const std::vector<std::string>& values) {
  return SetParam(db, key, values, setStringValues);
}

Error setParamInts(Db& db, std::string_view key,
                   const std::vector<int64_t>& values) {
  return SetParam(db, key, values, setIntValues);
}

Error setParamFloats(Db& db, std::string_view key,
                     const std::vector<double>& values) {
  return SetParam(db, key, values, setFloatValues);
}

Error setParamBool(Db& db, std::string_view key, bool value) {
  return SetParam(db, key, value, setBoolValue);
}

Error appendString(Db& db, std::string_view key, std::string_view value) {
  return Append(db, key, value, appendStringValue);
}

Error appendInt(Db& db, std::string_view key, int64_t value) {
  return Append(db, key, value, appendIntValue);
}

Error appendFloat(Db& db, std::string_view key, double value) {
  return Append(db, key, value, appendFloatValue);
}

}  // namespace vorn::plugin_settingsdb_sqlite
