/*
 * Gives access to single settings-database keys by building a temporary typed holder for the key
 * and calling its Must form, which finds the database through the context. Nothing is kept between
 * calls, so a group of them is a series of separate store operations, and a failure midway leaves
 * the earlier writes in place.
 */
#include "lib/vornfuncs/settings_keys.h"

#include "lib/vornsettings/base/holders.h"

namespace vorn::vornfuncs {

// Each accessor is a holder of its key made for the one call.
using vornsettings::base::Bool;
using vornsettings::base::Int64;
using vornsettings::base::Int64List;
using vornsettings::base::String;
using vornsettings::base::StringList;

std::string MustGetString(const Context& ctx, const std::string& key) {
  return String(key).MustGet(ctx);
}

void MustSetString(const Context& ctx, const std::string& key,
                   const std::string& value) {
  String(key).MustSet(ctx, value);
}

// A key that was never written reads as 0, so the result does not tell an absent key from a stored
// zero.
int64_t MustGetInt(const Context& ctx, const std::string& key) {
  return Int64(key).MustGet(ctx);
}

void MustSetInt(const Context& ctx, const std::string& key, int64_t value) {
  Int64(key).MustSet(ctx, value);
}

bool MustGetBool(const Context& ctx, const std::string& key) {
  return Bool(key).MustGet(ctx);
}

void MustSetBool(const Context& ctx, const std::string& key, bool value) {
  Bool(key).MustSet(ctx, value);
}

void MustDel(const Context& ctx, const std::string& key) {
  // The store removes a key whatever kind its values are.
  String(key).MustDel(ctx);
}

std::vector<int64_t> MustGetIntList(const Context& ctx,
                                    const std::string& key) {
  return Int64List(key).MustGet(ctx);
}

std::vector<std::string> MustGetStringList(const Context& ctx,
                                           const std::string& key) {
  return StringList(key).MustGet(ctx);
}

bool StrListContains(const Context& ctx, const std::string& key,
                     const std::string& value) {
  // Contains answers false instead of raising when no database is open, so false alone does not
  // prove that the value is absent.
  return StringList(key).Contains(ctx, value);
}

void StringListMustAppend(const Context& ctx, const std::string& key,
                          const std::string& value) {
  // The holder takes a list of values, so the braces make a list of one, which costs one store
  // call.
  StringList(key).MustAppend(ctx, {value});
}

void StringListMustExclude(const Context& ctx, const std::string& key,
                           const std::string& value) {
  StringList(key).MustExclude(ctx, {value});
}

}  // namespace vorn::vornfuncs
