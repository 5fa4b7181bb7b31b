// The entries of an address header field as IMAP's ENVELOPE lists them
// (RFC 3501 section 7.4.2): mailboxes, and groups as a start marker, their
// members and an end marker. Read leniently, as mail is written: comments
// anywhere, blanks around the "@" and dots, obsolete routes
// ("<@relay:user@domain>") and empty list members.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn::rawmessage {

struct AddressEntry {
  enum class Kind { kMailbox, kGroupStart, kGroupEnd };
  Kind kind = Kind::kMailbox;
  // The display name as written (encoded words undecoded), or the group's
  // name for a start marker; for a bare address, the text of a comment
  // after it.
  std::string name;
  std::string route;   // "@relay,@other" of an obsolete route, or empty
  std::string local;   // the local part, a quoted one without its quotes
  std::string domain;  // empty when the address has none

  friend bool operator==(const AddressEntry&, const AddressEntry&) = default;
};

// The entries of `value`, the field's unfolded value. What does not read
// as an address at all is left out, so a damaged member does not cost the
// others.
std::vector<AddressEntry> ParseAddressEntries(std::string_view value);

}  // namespace vorn::rawmessage
