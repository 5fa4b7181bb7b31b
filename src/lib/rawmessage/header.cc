/*
 * Keeps a header as one ordered list of fields, which it reads, edits and writes. Read gathers raw
 * lines until PeekLineKind shows that the next line starts another field or ends the header, and
 * ParseField then derives key and value beside the raw bytes. Added fields have no raw bytes, and
 * Bytes formats them when they are asked for or written. HeaderFields walks the same list by
 * index, so its Del edits the header directly, while fields inserted or removed through the header
 * shift what a cursor's indexes point at.
 */
#include "lib/rawmessage/header.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "lib/commerr/commerr.h"
#include "lib/rawmessage/encoded_words.h"
#include "lib/rawmessage/field.h"
#include "lib/rawmessage/field_line.h"
#include "lib/rawmessage/text.h"

namespace vorn::rawmessage {
namespace {

// Header lines past this column are folded when a field is formatted.
constexpr size_t kFoldColumn = 76;
// How much of a bad line an error message quotes.
constexpr size_t kQuotedLineMax = 80;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line without its final LF and a CR before it.
std::string_view WithoutLineEnd(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The debug format escapes control characters, so a quoted line stays on one line of the error
// message.
commerr::Error MalformedLine(std::string_view line) {
  line = WithoutLineEnd(line).substr(0, kQuotedLineMax);
  return commerr::New(fmt::format("malformed header line: {:?}", line));
}

// Appends to `line` the bytes up to and including the next LF. Fails with
// commerr::ErrEOF when the data ends before a LF.
commerr::Error ReadLine(BufReader& source, std::string& line) {
  // A line may span several buffered chunks; each is appended before Discard gives it up, and the
  // round that finds the LF is the last.
  for (;;) {
    auto chunk = source.PeekSome();
    if (!chunk) return chunk.error();
    const char* lf = static_cast<const char*>(
        std::memchr(chunk->data(), '\n', chunk->size()));
    const size_t n = lf ? lf - chunk->data() + 1 : chunk->size();
    line.append(chunk->data(), n);
    source.Discard(n);
    if (lf) return {};
  }
}

// "Key: value" CRLF, folded at blanks so that lines stay within the fold
// column where the words allow it.
std::string FormatField(std::string_view key, std::string_view value) {
  std::string out = fmt::format("{}: ", key);
  size_t column = out.size();
  const size_t first_column = column;
  size_t i = 0;
  while (i < value.size()) {
    // A piece is a run of blanks and the word after it.
    size_t j = i;
    while (j < value.size() && IsBlank(value[j])) ++j;
    while (j < value.size() && !IsBlank(value[j])) ++j;
    const std::string_view piece = value.substr(i, j - i);
    // Every piece after the first starts with a blank, so a break put before it makes a valid
    // continuation line. The first word is never parted from its key. For example, "Subject: " and
    // a 60-letter word reach column 69; a blank and 7 letters more would make 77, past 76, so they
    // go on a new line.
    if (IsBlank(piece.front()) && column > first_column &&
        column + piece.size() > kFoldColumn) {
      out += "\r\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
    i = j;
  }
  out += "\r\n";
  return out;
}

// Each CR or LF becomes its own blank, so "a\r\nb" turns into "a", two blanks and "b".
std::string WithoutLineBreaks(std::string_view value) {
  std::string out(value);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; },
      ' ');
  return out;
}

}  // namespace

// Letters inside a part are lowered too: "Message-ID" becomes "Message-Id". Keys in this form can
// be compared with plain equality, as Map and HeaderFields do; the raw bytes keep their own
// spelling.
std::string CanonicalKey(std::string_view key) {
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    c = upper ? AsciiUpper(c) : AsciiLower(c);
    upper = c == '-';
  }
  return out;
}

std::string Header::Get(std::string_view key) const {
  for (const Field& f : fields_) {
    if (EqualFold(f.key, key)) return f.value;
  }
  return "";
}

std::vector<std::string> Header::Values(std::string_view key) const {
  std::vector<std::string> out;
  for (const Field& f : fields_) {
    if (EqualFold(f.key, key)) out.push_back(f.value);
  }
  return out;
}

bool Header::Has(std::string_view key) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return EqualFold(f.key, key); });
}

std::map<std::string, std::vector<std::string>> Header::Map() const {
  std::map<std::string, std::vector<std::string>> out;
  for (const Field& f : fields_) out[f.key].push_back(f.value);
  return out;
}

std::string Header::Raw(std::string_view key) const {
  for (const Field& f : fields_) {
    if (EqualFold(f.key, key)) return Bytes(f);
  }
  return "";
}

// The empty raw marks the field as added, which makes Bytes format it.
void Header::Add(std::string_view key, std::string_view value) {
  fields_.insert(fields_.begin(),
                 Field{CanonicalKey(key), WithoutLineBreaks(value), ""});
}

commerr::Error Header::AddRaw(std::string_view raw) {
  // One line, or a line followed by continuation lines, each ending in LF.
  size_t pos = 0;
  // Each line must end in LF, and each after the first must begin with a blank: "A: 1\r\nB: 2\r\n"
  // fails at its second line.
  while (pos < raw.size()) {
    const size_t lf = raw.find('\n', pos);
    const std::string_view line = raw.substr(pos, lf - pos);
    const bool continuation = pos > 0;
    if (lf == std::string_view::npos ||
        (continuation && (line.empty() || !IsBlank(line.front())))) {
      return MalformedLine(raw);
    }
    pos = lf + 1;
  }
  // Empty input skips the loop above and is caught here. The insertion comes after every check, so
  // a failure leaves the header as it was.
  if (raw.empty() || IsBlank(raw.front())) return MalformedLine(raw);
  auto field = ParseField(std::string(raw));
  if (!field) return field.error();
  fields_.insert(fields_.begin(), std::move(*field));
  return {};
}

void Header::Del(std::string_view key) {
  std::erase_if(fields_, [&](const Field& f) { return EqualFold(f.key, key); });
}

void Header::Set(std::string_view key, std::string_view value) {
  Del(key);
  Add(key, value);
}

std::pair<MediaType, commerr::Error> Header::ContentType() const {
  const std::string value = Get("Content-Type");
  if (value.empty()) return {MediaType{"text/plain", {}}, {}};
  auto parsed = ParseMediaType(value);
  if (!parsed) return {MediaType{value, {}}, parsed.error()};
  return {std::move(*parsed), {}};
}

commerr::Error Header::SetContentType(std::string_view type,
                                      const Params& params) {
  auto value = FormatMediaType(type, params);
  if (!value) return value.error();
  Set("Content-Type", *value);
  return {};
}

commerr::Result<MediaType> Header::ContentDisposition() const {
  return ParseMediaType(Get("Content-Disposition"));
}

commerr::Error Header::SetContentDisposition(std::string_view disposition,
                                             const Params& params) {
  // Formatting comes before Set, so a failure leaves the existing field in place.
  auto value = FormatMediaType(disposition, params);
  if (!value) return value.error();
  Set("Content-Disposition", *value);
  return {};
}

HeaderFields Header::Fields() { return HeaderFields(this, ""); }

// An empty key gives the same cursor as Fields, since Matches takes an empty key for every field.
HeaderFields Header::FieldsByKey(std::string_view key) {
  return HeaderFields(this, CanonicalKey(key));
}

commerr::Error Header::WriteTo(Writer& sink) const {
  for (const Field& f : fields_) {
    const std::string bytes = Bytes(f);
    if (auto err = sink.Write(bytes)) return err;
    // A stored message's last field may lack its line break.
    if (!bytes.ends_with('\n')) {
      if (auto err = sink.Write("\r\n")) return err;
    }
  }
  // The empty line is CR LF whatever EndLine holds, even when the header was read without one.
  return sink.Write("\r\n");
}

commerr::Result<Header> Header::Read(BufReader& source, bool* ended,
                                     bool message_start) {
  using Kind = FieldLine::Kind;
  Header header;
  if (message_start) {
    // Peeking leaves the line unread, so the second Peek sees the same bytes that settled the
    // kind.
    auto kind = PeekLineKind(source);
    if (!kind) return commerr::Fail(kind.error());
    auto first = source.Peek(FieldLine::kNameLook);
    if (!first) return commerr::Fail(first.error());
    if (IsMboxFromLine(*first, *kind)) {
      if (auto err = ReadLine(source, header.lead_)) return commerr::Fail(err);
    }
  }
  std::string field;  // raw bytes of the field being read
  auto flush = [&]() -> commerr::Error {
    if (field.empty()) return {};
    auto parsed = ParseField(std::move(field));
    // A moved-from string has no specified content; clearing it lets the next field start from
    // nothing.
    field.clear();
    if (!parsed) return parsed.error();
    header.fields_.push_back(std::move(*parsed));
    return {};
  };
  for (;;) {
    auto kind = PeekLineKind(source);
    if (!kind) return commerr::Fail(kind.error());
    // A blank first continues no field: like any line that is no field, it
    // is left to begin the body.
    const bool last = *kind == Kind::kEmpty || *kind == Kind::kOther ||
                      (*kind == Kind::kContinuation && field.empty());
    // A field is complete only once the line after it is known. With "A: 1", " 2", "B: 3", the
    // second line joins the first, and the third causes "A" to be parsed with the value "1 2"
    // before "B" is gathered.
    if (last || *kind == Kind::kField) {
      if (auto err = flush()) return commerr::Fail(err);
    }
    if (last) {
      if (ended) *ended = *kind == Kind::kEmpty;
      if (*kind == Kind::kEmpty) {
        if (auto err = ReadLine(source, header.end_line_)) {
          return commerr::Fail(err);
        }
      }
      return header;
    }
    if (auto err = ReadLine(source, field)) return commerr::Fail(err);
  }
}

// The bottom field is taken for the last one read, so this belongs before any edit that changes
// which field that is. WriteTo supplies the missing break again.
void Header::DropLastLineBreak() {
  std::string& last = fields_.empty() ? lead_ : fields_.back().raw;
  if (last.ends_with("\r\n")) last.resize(last.size() - 2);
}

std::string Header::Bytes(const Field& field) {
  return field.raw.empty() ? FormatField(field.key, field.value) : field.raw;
}

commerr::Result<Header::Field> Header::ParseField(std::string raw) {
  const std::string_view text = raw;
  const std::string_view key = FieldName(text);
  if (key.empty()) {
    return commerr::Fail(MalformedLine(text.substr(0, text.find('\n'))));
  }
  // `text` and `key` are views into `raw`, so both strings are built before `raw` is moved into
  // the field.
  std::string canonical = CanonicalKey(key);
  std::string value = UnfoldedValue(text);
  return Field{std::move(canonical), std::move(value), std::move(raw)};
}

bool HeaderFields::Next() {
  while (next_ < header_->fields_.size()) {
    const size_t i = next_++;
    if (Matches(header_->fields_[i])) {
      cur_ = i;
      valid_ = true;
      return true;
    }
  }
  valid_ = false;
  return false;
}

std::string HeaderFields::Key() const {
  return valid_ ? header_->fields_[cur_].key : "";
}

std::string HeaderFields::Value() const {
  return valid_ ? header_->fields_[cur_].value : "";
}

std::pair<std::string, commerr::Error> HeaderFields::Text() const {
  return DecodeEncodedWords(Value());
}

std::string HeaderFields::Raw() const {
  return valid_ ? Header::Bytes(header_->fields_[cur_]) : "";
}

// Erasing moves the later fields up by one. With the cursor on index 1, the field from index 2 now
// stands at 1, so Next must look there again. Until then there is no current field: Key, Value and
// Raw give "", and another Del does nothing.
void HeaderFields::Del() {
  if (!valid_) return;
  header_->fields_.erase(header_->fields_.begin() + cur_);
  next_ = cur_;
  valid_ = false;
}

// Counts over the whole list as it is now, wherever the cursor stands, so a deleted field no
// longer counts.
size_t HeaderFields::Len() const {
  return std::count_if(header_->fields_.begin(), header_->fields_.end(),
                       [&](const Header::Field& f) { return Matches(f); });
}

bool HeaderFields::Matches(const Header::Field& field) const {
  // Plain equality is enough because both keys are canonical.
  return key_.empty() || field.key == key_;
}

}  // namespace vorn::rawmessage
