// Edits of a message's header as bytes, without parsing the message.
//
// A header block is the message from its first byte up to, not including,
// the line break of the header's last line, where the message's reader
// ends the header (rawmessage::FindHeaderSpan): before the empty line, the
// first line that is neither a field nor a continuation, which begins the
// body, or the end of the data; an mbox "From " line first is the block's
// and no field. Its lines end at LF, as the reader's do: each keeps its own
// line break, LF alone or CR LF, and a line an operation adds is joined to
// the one before it with CR LF. A field is a line that begins with its key
// and the continuation lines after it (non-empty, beginning with a blank).
// A line matches a key when the message's reader takes it for the first
// line of a field of that key (rawmessage::IsFieldOf): the name in any
// letter case, blanks and a colon, so "Subject : x" is a Subject field to
// every edit as it is to the reader. A field an operation writes is
// "key: value" with every line break within the value made CR LF and a
// blank put before each of the value's further lines that lacks one, so
// that they stay the field's continuation. Whatever an operation does not
// touch stays byte for byte as it was. None of them fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/rawmessage/field_line.h"

namespace vorn::mimemessage {

struct HeaderBlock {
  // The block; it views the message.
  std::string_view bytes;
  // Where it ends in the message. A message is rebuilt as the edited block
  // followed by the message from here on: the line break of the block's
  // last line, then what ended the header.
  size_t end = 0;
  // The line that ended the header, as rawmessage::HeaderSpan tells it:
  // kEmpty, kOther, kContinuation, or kOpen when the data ended first.
  rawmessage::FieldLine::Kind ended_by = rawmessage::FieldLine::Kind::kOpen;
};

// The header block of `message`. A message of header fields alone is all
// block but the line break of its last line. A message whose first line
// ends the header (an empty one, or one of no field) has an empty block at
// offset 0.
HeaderBlock CutHeaderBlock(std::string_view message);

// The header block `message` has once it is queued, behind the trace field
// the queue puts first (rawmessage::FindHeaderSpanBelowField): as
// CutHeaderBlock, except that an mbox "From " line first ends an empty
// block there and begins the body, with the sender's fields after it.
HeaderBlock CutHeaderBlockToQueue(std::string_view message);

// Drops every field of `key`, continuation lines included.
std::string DelKeyFromHeader(std::string_view header, std::string_view key);

// Replaces the `index`-th field of `key` (counted from 1, top first) by
// one of `key` as given and `value`; other fields stay. The block comes
// back unchanged when there are fewer fields of the key.
std::string ReplaceKeyInHeader(std::string_view header, std::string_view key,
                               int index, std::string_view value);

// Drops the `index`-th field of `key` (counted from 1, top first),
// continuation lines included; other fields stay. The block comes back
// unchanged when there are fewer fields of the key.
std::string DelKeyFromHeaderAt(std::string_view header, std::string_view key,
                               int index);

// The value of every field of `key`, top first, as the reader unfolds it
// (rawmessage::UnfoldedValue), in lower case: a fold before the value or
// within it gives the value the same field written on one line has.
std::vector<std::string> GetKeyFromHeader(std::string_view header,
                                          std::string_view key);

// Adds "Message-ID: <id>" as the last line unless a Message-ID field is
// there already.
std::string AddMessageIDifNotExists(std::string_view header,
                                    std::string_view id);

// A field of `key` and `value`, then CR LF, before the block.
std::string PrependHeaderByKey(std::string_view header, std::string_view key,
                               std::string_view value);

// A field of `key` and `value` as the block's last.
std::string AppendKeyToHeader(std::string_view header, std::string_view key,
                              std::string_view value);

}  // namespace vorn::mimemessage
