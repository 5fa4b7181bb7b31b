// The header of one MIME entity, kept byte for byte.
//
// Every field remembers the bytes it was read from, line breaks and folding
// included, and is written back with exactly those bytes. Fields added
// later are formatted as "Key: value" CRLF. Keys are matched without regard
// to case; new fields go above all existing ones.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/rawmessage/mediatype.h"
#include "lib/rawmessage/stream.h"

namespace vorn::rawmessage {

class HeaderFields;

// `key` with its first letter and every letter after a hyphen in upper
// case and the other letters in lower case ("mime-version" gives
// "Mime-Version").
std::string CanonicalKey(std::string_view key);

class Header {
 public:
  // The value of the first field of `key`, "" when there is none.
  std::string Get(std::string_view key) const;
  // The values of every field of `key`, top first.
  std::vector<std::string> Values(std::string_view key) const;
  bool Has(std::string_view key) const;
  // The number of fields.
  size_t Len() const { return fields_.size(); }
  // Canonical key to its values, top first.
  std::map<std::string, std::vector<std::string>> Map() const;
  Header Copy() const { return *this; }
  // The bytes of the first field of `key` as they are written: as read for
  // a field that was read, formatted for an added one; "" when none.
  std::string Raw(std::string_view key) const;

  // Inserts a field above all others. CR and LF in `value` become blanks,
  // so a value cannot start a field of its own.
  void Add(std::string_view key, std::string_view value);
  // Inserts one complete field given as its raw bytes (key, colon, value,
  // folded lines, final line break), which are written back unchanged.
  // Fails when `raw` is not exactly one field.
  commerr::Error AddRaw(std::string_view raw);
  // Removes every field of `key`.
  void Del(std::string_view key);
  // Removes every field of `key` and inserts one at the top.
  void Set(std::string_view key, std::string_view value);

  // The media type of "Content-Type": "text/plain" without parameters when
  // there is no such field or it is empty; when the value does not parse,
  // the whole value as the type, no parameters, and the parse error.
  std::pair<MediaType, commerr::Error> ContentType() const;
  // Formats the type and `Set`s "Content-Type"; fails when the type or a
  // parameter name is not a valid token (the header is then unchanged).
  commerr::Error SetContentType(std::string_view type, const Params& params);
  // The parse of "Content-Disposition"; a missing field fails.
  commerr::Result<MediaType> ContentDisposition() const;
  commerr::Error SetContentDisposition(std::string_view disposition,
                                       const Params& params);
  // The value of `key` as Get gives it: encoded words stay encoded.
  std::string Text(std::string_view key) const { return Get(key); }
  // `Set` with the value as given: nothing is encoded.
  void SetText(std::string_view key, std::string_view value) {
    Set(key, value);
  }

  // Iterators over all fields, or over the fields of `key`, top to bottom.
  // They edit this header through Del and must not outlive it.
  HeaderFields Fields();
  HeaderFields FieldsByKey(std::string_view key);

  // Every field as it is written (with a CR LF after one whose bytes
  // lack their line break), then the empty line.
  commerr::Error WriteTo(Writer& sink) const;

  // Reads fields up to the line that ends them: the empty line, which it
  // takes, or the first line that is neither a field nor the continuation
  // of one, which it leaves unread to begin the body (see FieldLine).
  // `ended`, when given, tells whether the empty line ended them. A stream
  // that ends at the start of a line or within a field, before either,
  // fails with commerr::ErrEOF. At the start of a message
  // (`message_start`) a first line that is an mbox "From " line is taken
  // as the header's Lead, and the fields follow it.
  static commerr::Result<Header> Read(BufReader& source, bool* ended = nullptr,
                                      bool message_start = false);

  // The bytes of the header that are no field, as read: an mbox "From "
  // line before the fields, and the empty line after them (its LF alone or
  // CR LF). Either is empty when there is none. Writing leaves the lead
  // out, which tells the envelope of a mail store and not the message.
  const std::string& Lead() const { return lead_; }
  const std::string& EndLine() const { return end_line_; }
  // Drops the CR LF that ends the last line read (of the last field, or of
  // the lead when there is none), which the reader was given for a stored
  // message that lacked it, so that the raw bytes are the stored ones.
  void DropLastLineBreak();

 private:
  friend class HeaderFields;

  struct Field {
    std::string key;    // canonical
    std::string value;  // unfolded: lines trimmed, joined with one blank
    std::string raw;    // as read; empty for an added field
  };

  static std::string Bytes(const Field& field);
  static commerr::Result<Field> ParseField(std::string raw);

  std::vector<Field> fields_;  // top to bottom
  std::string lead_;
  std::string end_line_;
};

// A cursor over the fields of a header; before the first Next it stands
// before the first field.
class HeaderFields {
 public:
  // Moves to the next field; false after the last one.
  bool Next();
  std::string Key() const;
  // The unfolded value, encoded words undecoded.
  std::string Value() const;
  // The value with RFC 2047 encoded words decoded (UTF-8, US-ASCII and
  // ISO-8859-1 words; malformed words stay). A word in another charset
  // gives the undecoded value together with the error.
  std::pair<std::string, commerr::Error> Text() const;
  // The field's bytes as they are written.
  std::string Raw() const;
  // Removes the current field from the header; Next then moves to the
  // field that followed it.
  void Del();
  // The number of fields this cursor visits.
  size_t Len() const;

 private:
  friend class Header;
  HeaderFields(Header* header, std::string key)
      : header_(header), key_(std::move(key)) {}
  bool Matches(const Header::Field& field) const;

  Header* header_;
  std::string key_;  // canonical; empty for every field
  size_t next_ = 0;  // index of the field Next moves to
  size_t cur_ = 0;   // index of the current field
  bool valid_ = false;
};

}  // namespace vorn::rawmessage
