// Reading the FETCH data items that the storage answers for one message.
// The session always asks the storage by UID, so each answer carries the
// message's UID item, which tells the session the message's number in its
// own view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn::imap::session {

// Whether FETCH items as a client wrote them ask for UID: the word UID, in
// any case and standing alone, outside a section's square brackets.
bool NamesUid(std::string_view items);

// The UID of a data item text that begins with the UID item ("UID 7" or
// "UID 7 FLAGS (...)"), and in `len` the bytes of that item and the blank
// after it; 0 when the text does not begin so.
uint64_t LeadingUid(std::string_view text, size_t* len);

// The value of the item `name` ("FLAGS", "UID") wherever it stands among
// the items of `text`, read past the values before it (lists, quoted
// strings and literals, whatever message text they hold); nothing when
// there is none or the text is not well formed.
std::optional<std::string_view> ItemValue(std::string_view text,
                                          std::string_view name);

// The UID item's value wherever it stands among the items of `text`; 0
// when there is none or the text is not well formed.
uint64_t FindUid(std::string_view text);

}  // namespace vorn::imap::session
