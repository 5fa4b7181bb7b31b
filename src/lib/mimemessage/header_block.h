// Edits of a message's header as bytes, without parsing the message.
//
// A header block is the message from its first byte up to, not including,
// the line break before the line that ends the header: the empty line, or
// the first line that is neither a field nor a continuation, which begins
// the body (rawmessage::FieldLine); an mbox "From " line first is the
// block's and no field. It is its lines joined by CRLF. A field is a line
// that begins with its key and the continuation lines after it (non-empty,
// beginning with a blank). A line matches a key when it begins with the
// key, in any letter case, directly followed by ":". Whatever an operation
// does not touch stays byte for byte as it was. None of them fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::mimemessage {

// The header block of `message` and the offset where it ends, before the
// line break of its last line. A message without an empty line that is
// header fields alone is all block but its last CRLF. A message whose
// first line ends the header (an empty one, or none of a field) has an
// empty block at offset 0. The block views `message`. A message is rebuilt
// as the edited block followed by `message` from the offset on.
std::pair<std::string_view, size_t> GetHeaderBytesAndEndPtr(
    std::string_view message);

// Drops every field of `key`, continuation lines included.
std::string DelKeyFromHeader(std::string_view header, std::string_view key);

// Replaces the `index`-th field of `key` (counted from 1, top first) by
// one line of `key` as given, ": " and `value`; other fields stay. The
// block comes back unchanged when there are fewer fields of the key.
std::string ReplaceKeyInHeader(std::string_view header, std::string_view key,
                               int index, std::string_view value);

// The value of every field of `key`, top first, in lower case: the text
// after the first ":" trimmed, each continuation line added after a "\n"
// with its leading blanks and without trailing blanks and CR.
std::vector<std::string> GetKeyFromHeader(std::string_view header,
                                          std::string_view key);

// Adds "Message-ID: <id>" as the last line unless a Message-ID field is
// there already.
std::string AddMessageIDifNotExists(std::string_view header,
                                    std::string_view id);

// "key: value" CRLF before the block.
std::string PrependHeaderByKey(std::string_view header, std::string_view key,
                               std::string_view value);

// "key: value" as the last line of the block.
std::string AppendKeyToHeader(std::string_view header, std::string_view key,
                              std::string_view value);

}  // namespace vorn::mimemessage
