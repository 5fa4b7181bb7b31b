#include "lib/msgview/entity_view.h"

#include <functional>

#include "lib/commerr/commerr.h"
#include "lib/rawmessage/textbody.h"

namespace vorn::msgview {

const commerr::Error ErrNotAText = commerr::New("not a text");
const commerr::Error ErrInvalid = commerr::New("invalid argument");

namespace {

using commerr::Result;
using rawmessage::RawEntity;

// A cursor over header fields; it keeps the entity that holds them alive.
class rfc822headerFields final : public vorntypes::ImapMessageHeaderFields {
 public:
  rfc822headerFields(std::shared_ptr<RawEntity> entity,
                     rawmessage::HeaderFields fields)
      : entity_(std::move(entity)), fieldsIter_(std::move(fields)) {}

  std::string Key() override { return fieldsIter_.Key(); }
  bool Next() override { return fieldsIter_.Next(); }
  Result<std::string> Raw() override { return fieldsIter_.Raw(); }
  // A word that cannot be decoded fails the call; Value still answers the
  // undecoded text.
  Result<std::string> Text() override {
    auto [text, err] = fieldsIter_.Text();
    if (err) return commerr::Fail(err);
    return text;
  }
  std::string Value() override { return fieldsIter_.Value(); }

 private:
  std::shared_ptr<RawEntity> entity_;
  rawmessage::HeaderFields fieldsIter_;
};

using PartMaker = std::function<std::shared_ptr<vorntypes::ImapMessage>(
    std::shared_ptr<RawEntity>)>;

class rfc822multipartReader final
    : public vorntypes::ImapMessageMultipartReader {
 public:
  rfc822multipartReader(std::shared_ptr<rawmessage::MultipartReader> reader,
                        PartMaker make_part)
      : reader_(std::move(reader)), make_part_(std::move(make_part)) {}

  // The reader's own error passes unchanged, commerr::ErrEOF at the end.
  Result<std::shared_ptr<vorntypes::ImapMessage>> NextPart() override {
    auto part = reader_->NextPart();
    if (!part) return commerr::Fail(part.error());
    return make_part_(std::make_shared<RawEntity>(std::move(*part)));
  }

 private:
  std::shared_ptr<rawmessage::MultipartReader> reader_;
  PartMaker make_part_;
};

// The message a message/rfc822 entity carries; null when its body does
// not read as a message.
std::shared_ptr<RawEntity> Carried(const RawEntity& entity) {
  auto inner = rawmessage::ReadMessage(entity.body());
  if (!inner) return nullptr;
  return std::make_shared<RawEntity>(*std::move(inner));
}

// Whether `entity`, `level` levels deep, is a message whose parts are
// numbered on; deeper ones are opaque leaves, as BODYSTRUCTURE shows them.
bool OpenMessage(const RawEntity& entity, int level) {
  return level < rawmessage::kMaxMultipartDepth && entity.IsMessage();
}

// Part `n` inside `at`, which lies `level` levels deep; `level` becomes
// that of the part. Levels count multiparts and carried messages alike.
std::shared_ptr<RawEntity> Step(std::shared_ptr<RawEntity> at, int& level,
                                int64_t n) {
  if (n < 1) return nullptr;
  bool carried = false;
  if (OpenMessage(*at, level)) {
    at = Carried(*at);
    if (!at) return nullptr;
    ++level;
    carried = true;
  }
  auto reader =
      level < rawmessage::kMaxMultipartDepth ? at->MultipartReader() : nullptr;
  if (!reader) return carried && n == 1 ? at : nullptr;
  ++level;
  for (int64_t i = 0; i < n; ++i) {
    auto part = reader->NextPart();
    if (!part) return nullptr;
    at = std::make_shared<RawEntity>(std::move(*part));
  }
  return at;
}

}  // namespace

Result<std::pair<std::string, std::map<std::string, std::string>>>
rfc822header::ContentType() {
  auto [media, err] = entity_->header().ContentType();
  if (err) return commerr::Fail(err);
  return std::pair{std::move(media.type), std::move(media.params)};
}

std::shared_ptr<vorntypes::ImapMessageHeaderFields> rfc822header::FieldsByKey(
    const std::string& name) {
  return std::make_shared<rfc822headerFields>(
      entity_, entity_->header().FieldsByKey(name));
}

std::string rfc822header::Get(const std::string& name) {
  return entity_->header().Get(name);
}

std::shared_ptr<vorntypes::ImapMessageHeaderFields> rfc822header::GetFields() {
  return std::make_shared<rfc822headerFields>(entity_,
                                              entity_->header().Fields());
}

Result<std::string> rfc822header::Text(const std::string& name) {
  return Get(name);
}

std::string EntityView::GetAsBytes() {
  rawmessage::StringWriter out;
  // A failed write leaves what was written so far, which is the answer.
  (void)msg_->WriteTo(out);
  return out.str();
}

Result<std::string> EntityView::GetBody() {
  return rawmessage::ReadAll(*msg_->body());
}

Result<std::string> EntityView::GetDecodedText() {
  if (!IsText()) return commerr::Fail(ErrNotAText);
  const rawmessage::Header& header = msg_->header();
  auto [media, parse_err] = header.ContentType();
  auto charset = media.params.find("charset");
  const std::string charset_name =
      charset == media.params.end() ? "us-ascii" : charset->second;
  auto encodings = header.Values("Content-Transfer-Encoding");
  const std::string encoding =
      encodings.empty() || encodings.back().empty() ? "7bit" : encodings.back();
  auto [text, err] =
      rawmessage::TextBodyReader(encoding, charset_name, msg_->body());
  if (err) return commerr::Fail(err);
  return rawmessage::ReadAll(*text);
}

std::shared_ptr<vorntypes::ImapMessageHeader> EntityView::GetHeader() {
  return std::make_shared<rfc822header>(msg_);
}

EntityView::found EntityView::Find(const std::vector<int64_t>& section) {
  found out{msg_};
  for (size_t i = 0; i < section.size() && out.entity; ++i) {
    if (i == 0 && !msg_->MultipartReader()) {
      if (section[0] != 1) return {};
      out.whole = true;
      continue;
    }
    out.entity = Step(std::move(out.entity), out.level, section[i]);
    out.whole = false;
  }
  return out;
}

std::shared_ptr<vorntypes::ImapMessage> EntityView::GetPartBySectionNum(
    const std::vector<int64_t>& section) {
  found at = Find(section);
  if (!at.entity || at.whole) return nullptr;
  return PartView(std::move(at.entity), true);
}

std::shared_ptr<vorntypes::ImapMessage> EntityView::GetMessageBySectionNum(
    const std::vector<int64_t>& section) {
  if (section.empty()) return PartView(msg_, true);
  found at = Find(section);
  if (!at.entity) return nullptr;
  if (OpenMessage(*at.entity, at.level)) {
    auto inner = Carried(*at.entity);
    return inner ? PartView(std::move(inner), true) : nullptr;
  }
  if (at.whole) return nullptr;
  return PartView(std::move(at.entity), true);
}

// Answers whether a multipart reader exists, so that a caller that asks
// first and then takes the reader always gets one: multiparts nested too
// deep are leaves.
bool EntityView::IsMultipart() { return msg_->MultipartReader() != nullptr; }

std::shared_ptr<vorntypes::ImapMessageMultipartReader>
EntityView::MultipartReader() {
  auto reader = msg_->MultipartReader();
  if (!reader) return nullptr;
  return std::make_shared<rfc822multipartReader>(
      std::move(reader),
      [self = shared_from_this()](std::shared_ptr<RawEntity> part) {
        return self->PartView(std::move(part), false);
      });
}

}  // namespace vorn::msgview
