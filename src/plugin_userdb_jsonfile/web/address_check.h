// The check of the addresses typed into the user, group and redirect forms:
// a value that is not an address, or one outside the provider's mail
// domain where only that domain reaches the record, refuses the form with
// its field named, instead of being stored as typed or squeezed into
// another value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/context/context.h"
#include "plugin_userdb_jsonfile/udb/loaded_json.h"

namespace vorn::plugin_userdb_jsonfile::web {

// What a malformed address is refused with.
inline constexpr char kNeedAddress[] =
    "нужен адрес e-mail вида имя@домен, без пробелов";

// Whether `text` is an address: a local part and a domain around its one
// "@", neither empty, with no white space, control character, or character
// that an address could hold only inside quotes ("()<>[]:;,\\\"").
bool IsAddress(std::string_view text);

// An address field of a form: the label it shows, what was typed into it
// (the one address, or the lines of a list), and whether mail reaches its
// addresses only at the provider's mail domain.
struct AddressField {
  std::string label;
  std::vector<std::string> addresses;
  bool local = false;
};

// The refusal text ("Поле «label»: need") of the first field that holds a
// value that is not an address or, for a local field, one outside the mail
// domain of the provider of `db`; none when every value passes. Reading
// the provider can fail.
commerr::Result<std::optional<std::string>> AddressRefusal(
    const context::Context& ctx, const udb::LoadedJson& db,
    const std::vector<AddressField>& fields);

// AddressRefusal of a user's or a group's own addresses, the one it is
// known by and its alternates: mail reaches it only at the provider's
// domain.
commerr::Result<std::optional<std::string>> OwnAddressRefusal(
    const context::Context& ctx, const udb::LoadedJson& db,
    const std::string& email, const std::vector<std::string>& alternates);

}  // namespace vorn::plugin_userdb_jsonfile::web
