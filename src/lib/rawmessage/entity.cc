/*
 * Splits a byte stream into a parsed header and a body that goes on reading from the same buffered
 * stream, and writes the two back out. The reading functions differ in how they treat a stream
 * that is already a part, data that ends inside the header and a leading mbox line. Parts are cut
 * from the body one level deeper. The body can be read just once, so a BodyTally has to be set up
 * before anything reads it, and WriteTo uses it up.
 */
#include "lib/rawmessage/entity.h"

#include <algorithm>

#include "lib/commerr/commerr.h"
#include "lib/rawmessage/field_line.h"
#include "lib/rawmessage/header_end.h"
#include "lib/rawmessage/part_read.h"
#include "lib/rawmessage/text.h"

namespace vorn::rawmessage {
namespace {

bool IsMultipart(std::string_view media_type) {
  return IsOfType(media_type, "multipart");
}

std::string_view WithoutBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// Passes its source's bytes on and counts them.
class CountingReader final : public Reader {
 public:
  explicit CountingReader(std::shared_ptr<Reader> source)
      : source_(std::move(source)) {}
  commerr::Result<size_t> Read(std::span<char> buffer) override {
    auto n = source_->Read(buffer);
    if (n) {
      count_.bytes += *n;
      count_.lines += static_cast<size_t>(
          std::count(buffer.begin(), buffer.begin() + *n, '\n'));
    }
    return n;
  }
  BodySize count() const { return count_; }

 private:
  std::shared_ptr<Reader> source_;
  BodySize count_;
};

// The header that begins `source`, and whether its empty line ended it;
// an empty one when there is no data.
commerr::Result<Header> HeaderOf(BufReader& source, bool& ended,
                                 bool message_start) {
  // Set before any return, because the callers pass a variable they have not initialized.
  ended = true;
  auto first = source.Peek(1);
  if (!first) return commerr::Fail(first.error());
  if (first->empty()) return Header();
  return Header::Read(source, &ended, message_start);
}

}  // namespace

RawEntity::RawEntity(Header header, std::shared_ptr<Reader> body, int depth,
                     bool header_ended)
    : header_(std::move(header)),
      body_(std::move(body)),
      depth_(depth),
      header_ended_(header_ended) {
  // With an empty reader in place of null, the other methods can use body_ without a check.
  if (!body_) body_ = std::make_shared<StringReader>("");
  auto [media, err] = header_.ContentType();
  // The type and parameters are taken once, here; later changes made through header() do not reach
  // IsText, LacksBoundary or MultipartReader. IsMessage, in contrast, looks at the field each
  // time.
  media_type_ = std::move(media.type);
  media_params_ = std::move(media.params);
}

RawEntity RawNew(Header header, std::shared_ptr<Reader> body) {
  return RawEntity(std::move(header), std::move(body), 0);
}

commerr::Result<RawEntity> Read(std::shared_ptr<Reader> source) {
  int depth = 0;
  // Tried before any buffer is put around the source, since a part's body has to be read on the
  // stream of its multipart. If this gives a result, it is the answer.
  if (auto inner = ReadFromPart(source, depth)) return *std::move(inner);
  auto buffered = Buffered(std::move(source));
  bool ended;
  auto header = HeaderOf(*buffered, ended, false);
  if (!header) return commerr::Fail(header.error());
  return RawEntity(std::move(*header), buffered, depth, ended);
}

commerr::Result<RawEntity> ReadMessage(std::shared_ptr<Reader> source,
                                       size_t buffer) {
  int depth = 0;
  if (auto inner = ReadFromPart(source, depth)) return *std::move(inner);
  // `end` is kept beside the buffer around it because it is asked, after the header has been read,
  // what it had to add. An added line break is taken off the header again, and an added ending
  // does not count as HeaderEnded.
  auto end = std::make_shared<headerEndReader>(std::move(source));
  auto buffered = Buffered(end, buffer);
  bool ended;
  auto header = HeaderOf(*buffered, ended, true);
  if (!header) return commerr::Fail(header.error());
  if (end->SuppliedLineBreak()) header->DropLastLineBreak();
  return RawEntity(std::move(*header), buffered, depth,
                   ended && !end->Supplied());
}

commerr::Result<RawEntity> ReadMessageToQueue(std::shared_ptr<Reader> source) {
  auto buffered = Buffered(std::move(source));
  auto kind = PeekLineKind(*buffered);
  // Running out of data is no failure here: it falls through to ReadMessage, which accepts such
  // input.
  if (!kind && !commerr::Is(kind.error(), commerr::ErrEOF)) {
    return commerr::Fail(kind.error());
  }
  if (kind) {
    auto first = buffered->Peek(FieldLine::kNameLook);
    if (!first) return commerr::Fail(first.error());
    if (IsMboxFromLine(*first, *kind)) {
      // The data has only been peeked at, so the body still begins with the "From " line itself.
      return RawEntity(Header(), buffered, 0, false);
    }
  }
  return ReadMessage(buffered);
}

bool RawEntity::LacksBoundary() const {
  if (!IsMultipart(media_type_)) return false;
  auto it = media_params_.find("boundary");
  return it == media_params_.end() || it->second.empty();
}

bool RawEntity::IsText() const {
  // An unparsable Content-Type serves whole as the media type; one that
  // names no type at all leaves the default, text/plain, as BODYSTRUCTURE
  // shows it.
  return IsOfType(media_type_, "text") ||
         media_type_.find('/') == std::string::npos || LacksBoundary();
}

std::shared_ptr<MultipartReader> RawEntity::MultipartReader() {
  // The boundary check also protects the at() below, which throws when the key is missing.
  if (!IsMultipart(media_type_) || LacksBoundary() ||
      depth_ >= kMaxMultipartDepth) {
    return nullptr;
  }
  // The constructor is private and open to RawEntity as a friend, which std::make_shared is not,
  // hence the plain new. The qualified name is needed because this method hides the class.
  return std::shared_ptr<rawmessage::MultipartReader>(
      new rawmessage::MultipartReader(
          OpenParts(body_, media_params_.at("boundary"), depth_ + 1),
          IsMediaType(media_type_, "multipart/digest")));
}

bool RawEntity::IsDigestDefault() const {
  return in_digest_ &&
         header_.Get("Content-Type").find('/') == std::string::npos;
}

bool RawEntity::IsMessage() const {
  if (IsDigestDefault()) return true;
  const std::string field = header_.Get("Content-Type");
  // Worked out from the raw field: "Message / RFC822; a=b" is cut at the ";" and split at the
  // slash, then blanks and letter case are ignored. Anything from a second slash on is dropped.
  std::string_view value = field;
  value = value.substr(0, value.find(';'));
  const size_t slash = value.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view subtype = value.substr(slash + 1);
  subtype = subtype.substr(0, subtype.find('/'));
  return EqualFold(WithoutBlanks(value.substr(0, slash)), "message") &&
         EqualFold(WithoutBlanks(subtype), "rfc822");
}

BodyTally::BodyTally(RawEntity& entity) {
  if (auto part = CountPart(entity.body_)) {
    body_ = entity.body_;
    count_ = *std::move(part);
    return;
  }
  // The counting reader takes the place of the entity's body, so reads through body() are counted
  // from now on. A reader fetched from the entity earlier would bypass it. The lambda shares
  // ownership, so the count outlives the entity.
  auto counted = std::make_shared<CountingReader>(entity.body_);
  entity.body_ = counted;
  body_ = counted;
  count_ = [counted] { return counted->count(); };
}

BodySize BodyTally::Total() {
  // The bytes are thrown away; reading drives the counter, and the loop ends at the first failed
  // read, which includes the end of the data.
  char scratch[16384];
  while (body_->Read(scratch)) {
  }
  return count_();
}

commerr::Error RawEntity::WriteTo(Writer& sink) {
  // Changes go to a copy, so the entity's own header stays as it was read.
  Header header = header_.Copy();
  header.Set("MIME-Version", "1.0");
  if (IsMultipart(media_type_) && !LacksBoundary()) {
    header.Del("Content-Transfer-Encoding");
  }
  if (auto err = header.WriteTo(sink)) return err;
  return Copy(sink, *body_);
}

}  // namespace vorn::rawmessage
