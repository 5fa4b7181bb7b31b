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

// The message a message/rfc822 entity carries; null for other entities
// and when its body does not read as a message.
std::shared_ptr<RawEntity> Carried(const RawEntity& entity) {
  if (entity.header().ContentType().first.type != "message/rfc822")
    return nullptr;
  auto inner = rawmessage::ReadMessage(entity.body());
  if (!inner) return nullptr;
  return std::make_shared<RawEntity>(*std::move(inner));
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
  const rawmessage::Header& header = msg_->header();
  // An unparsable Content-Type serves whole as the media type.
  auto [media, parse_err] = header.ContentType();
  if (!media.type.starts_with("text/")) return commerr::Fail(ErrNotAText);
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

std::shared_ptr<vorntypes::ImapMessage> EntityView::GetPartBySectionNum(
    const std::vector<int64_t>& section) {
  std::shared_ptr<RawEntity> current = msg_;
  for (size_t level = 0; level < section.size(); ++level) {
    const int64_t number = section[level];
    if (number < 1) return nullptr;
    bool carried = false;
    if (level > 0) {
      if (auto inner = Carried(*current)) {
        current = std::move(inner);
        carried = true;
      }
    }
    auto reader = current->MultipartReader();
    if (!reader) {
      if (carried && number == 1) continue;
      return nullptr;
    }
    for (int64_t i = 0; i < number; ++i) {
      auto part = reader->NextPart();
      if (!part) return nullptr;
      current = std::make_shared<RawEntity>(std::move(*part));
    }
  }
  return PartView(std::move(current), true);
}

std::shared_ptr<vorntypes::ImapMessage> EntityView::Encapsulated() {
  auto inner = Carried(*msg_);
  if (!inner) return nullptr;
  return PartView(std::move(inner), true);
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
