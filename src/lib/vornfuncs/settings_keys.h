// Key-level access to the settings database of the generation that the
// context carries, for keys outside the settings tree (composed keys of
// bindings, bans, migration mode, plugin settings). Every operation but
// StrListContains raises a failure with the store's traced error, so groups
// of them run inside noerrors::PanicToError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/context/context.h"

namespace vorn::vornfuncs {

using context::Context;

std::string MustGetString(const Context& ctx, const std::string& key);
void MustSetString(const Context& ctx, const std::string& key,
                   const std::string& value);
int64_t MustGetInt(const Context& ctx, const std::string& key);
void MustSetInt(const Context& ctx, const std::string& key, int64_t value);
bool MustGetBool(const Context& ctx, const std::string& key);
void MustSetBool(const Context& ctx, const std::string& key, bool value);
// Deleting a key that does not exist succeeds.
void MustDel(const Context& ctx, const std::string& key);
std::vector<int64_t> MustGetIntList(const Context& ctx, const std::string& key);
std::vector<std::string> MustGetStringList(const Context& ctx,
                                           const std::string& key);
// Whether the list under `key` holds exactly `value`; a failure reads as
// false.
bool StrListContains(const Context& ctx, const std::string& key,
                     const std::string& value);
// Appends at the end, also when the list already holds the value.
void StringListMustAppend(const Context& ctx, const std::string& key,
                          const std::string& value);
// Removes every occurrence of `value`.
void StringListMustExclude(const Context& ctx, const std::string& key,
                           const std::string& value);

}  // namespace vorn::vornfuncs
