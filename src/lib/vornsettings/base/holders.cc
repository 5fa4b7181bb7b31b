/*
 * Turns the text of a posted form field into a holder's kind of value and stores it through
 * MustSet, which replaces the old value and raises a store failure. The New functions only bind a
 * key to a holder and make no store call.
 */
#include "lib/vornsettings/base/holders.h"

#include <utility>

#include "lib/vornsettings/base/form_text.h"

namespace vorn::vornsettings::base {

void Bool::SetFromWeb(const Context& ctx, std::string_view text) const {
  MustSet(ctx, text == "on");
}

void Int64::SetFromWeb(const Context& ctx, std::string_view text) const {
  auto value = ParseInt64(text);
  // Raised before MustSet, so a bad text leaves the stored number untouched.
  if (!value) noerrors::Raise(commerr::Trace(value.error()));
  MustSet(ctx, *value);
}

void String::SetFromWeb(const Context& ctx, std::string_view text) const {
  MustSet(ctx, std::string(TrimSpace(text)));
}

void Int64List::SetFromWeb(const Context& ctx, std::string_view text) const {
  // A text without a usable line stores an empty list.
  MustSet(ctx, ParseInt64Lines(text));
}

void StringList::SetFromWeb(const Context& ctx, std::string_view text) const {
  MustSet(ctx, ParseStringLines(text));
}

Bool NewBool(std::string name) { return Bool(std::move(name)); }
Int64 NewInt64(std::string name) { return Int64(std::move(name)); }
String NewString(std::string name) { return String(std::move(name)); }
Int64List NewInt64List(std::string name) { return Int64List(std::move(name)); }
StringList NewStringList(std::string name) {
  return StringList(std::move(name));
}

}  // namespace vorn::vornsettings::base
