// Address lists of header fields (RFC 5322 section 3.4) and the forgiving
// rewrite that makes loosely written lists parse.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/error.h"

namespace vorn::rawmessage {

struct Address {
  std::string Name;     // display name as written, encoded words undecoded
  std::string Address;  // local part "@" domain

  friend bool operator==(const struct Address&,
                         const struct Address&) = default;
};

// Parses a list of mailboxes and groups (a group gives its members; its
// name is dropped). Display names are never decoded; a comment after a
// bare address becomes its display name. Domain literals are refused.
// Fails as a whole with a "mail: ..." error; there is no partial list.
commerr::Result<std::vector<Address>> ParseAddressList(std::string_view list);

// One address rewritten as `"name" <addr>` or `<addr>`. Text without "<"
// comes back unchanged; an angle address without "@" gives "".
std::string NormalizeAddress(std::string_view address);

// Every entry of a list normalised; entries that come out empty are
// dropped; the rest joined with ", ". Commas inside double quotes do not
// split entries.
std::string NormalizeAddressList(std::string_view list);

}  // namespace vorn::rawmessage
