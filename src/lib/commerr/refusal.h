// A value typed into a form that cannot be taken: the error names the field
// by the label the form shows and says what the field needs, so that the
// form can be shown again with that message and the typed values.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/error.h"

namespace vorn::commerr {

// "Поле «<label>»: <need>".
Error Refuse(const std::string& label, const std::string& need);

// The message of the refusal that `err` is or wraps (through traces and
// wrappers); none when the failure is not a refused value.
std::optional<std::string> RefusalText(const Error& err);

// How long a typed value of a kind may be, far beyond real use. A longer
// one is refused by its length before anything else reads it or a refused
// form shows it again: a post may be as long as the whole body allows, and
// each copy of a value would cost its length again.
struct Length {
  std::size_t most;
  bool bytes;        // counted in bytes, else in UTF-8 characters
  const char* need;  // what the refusal says the field needs
};
inline constexpr Length kDomainLength = {253, false, "не длиннее 253 знаков"};
inline constexpr Length kAddressLength = {320, false, "не длиннее 320 знаков"};
inline constexpr Length kNameLength = {1000, false, "не длиннее 1000 знаков"};
inline constexpr Length kPathLength = {4096, false, "не длиннее 4096 знаков"};
// Any one setting of a settings form: the most such a form types back.
inline constexpr Length kSettingLength = {64 << 10, true, "не длиннее 64 КиБ"};
// A list typed one entry a line.
inline constexpr Length kListLength = {1 << 20, true, "не длиннее 1 МиБ"};

// Whether `text` is longer than `length` allows; characters are counted
// only up to the bound.
bool Longer(std::string_view text, const Length& length);

// A field of a form: its name in the post, the label the form shows, and
// how long its value may be.
struct BoundField {
  std::string_view name;
  std::string_view label;
  Length length;
};

// The refusal of the first of `fields` whose posted value in `form` is
// longer than its bound. Every such value is let go (its field stays,
// empty), so that the form shown again with the refusal never holds one.
// No error when every value fits.
Error RefuseLong(std::map<std::string, std::string>& form,
                 const std::vector<BoundField>& fields);

// Puts the text of `refusal` into the form's message field `key`, unless
// there is no refusal or the form carries a message there already: the
// first refusal is the one a refused form shows.
void KeepRefusal(std::map<std::string, std::string>& form,
                 const std::string& key, const Error& refusal);

}  // namespace vorn::commerr
