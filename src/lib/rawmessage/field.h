// A header field's name and value, decided from its raw lines as the
// message reader decides them. Every place that finds, removes, changes,
// signs or compares a field by name asks here, so that a field the reader
// shows is the field an edit, the duplicate check or the signer acts on:
// "Subject : x", RFC 5322's obsolete form with blanks before the colon, is
// the field "Subject" to all of them.
#pragma once

#include <string>
#include <string_view>

namespace vorn::rawmessage {

// The name of the field whose first line `line` is (its line break may
// follow or not): the bytes before the colon without the blanks that may
// stand before it. "" when the line is no field (see FieldLine): a
// continuation, an empty line, or a line of no field.
std::string_view FieldName(std::string_view line);

// Whether `line` begins a field named `key`, in any letter case of ASCII.
bool IsFieldOf(std::string_view line, std::string_view key);

// The value of the field whose raw bytes (its first line and its
// continuation lines, with their line breaks) are `raw`: the text after
// the first line's colon and each continuation line, every line trimmed of
// its blanks and line break, the non-empty ones joined with one blank.
std::string UnfoldedValue(std::string_view raw);

}  // namespace vorn::rawmessage
