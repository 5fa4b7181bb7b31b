#include "lib/msgview/view.h"

#include "lib/commerr/commerr.h"
#include "lib/msgview/entity_view.h"

namespace vorn::msgview {
namespace {

using commerr::Result;
using rawmessage::RawEntity;

// The raw MIME reader's view of a message store.
class SourceReader final : public rawmessage::Reader {
 public:
  explicit SourceReader(std::shared_ptr<vorntypes::MessageReaderWriter> rw)
      : rw_(std::move(rw)) {}
  Result<size_t> Read(std::span<char> buffer) override {
    return rw_->Read(buffer);
  }

 private:
  std::shared_ptr<vorntypes::MessageReaderWriter> rw_;
};

class rfc822message final : public EntityView {
 public:
  rfc822message(std::shared_ptr<RawEntity> entity,
                std::shared_ptr<vorntypes::MessageReaderWriter> rw)
      : EntityView(std::move(entity)), rw_(std::move(rw)) {}

  commerr::Error Close() override { return {}; }
  vorntypes::ImapMsgInfo GetInfo() override { return {}; }
  void SetInfo(const vorntypes::ImapMsgInfo&) override {}
  // Moves the reader the message came from, not the body stream.
  Result<int64_t> SeekBody(int64_t offset, int origin) override {
    if (!rw_) return commerr::Fail(ErrInvalid);
    return rw_->Seek(offset, origin);
  }

 protected:
  // A part found by section number keeps the reader; one from the
  // multipart reader has none.
  std::shared_ptr<vorntypes::ImapMessage> PartView(
      std::shared_ptr<RawEntity> part, bool by_section) override {
    return std::make_shared<rfc822message>(std::move(part),
                                           by_section ? rw_ : nullptr);
  }

 private:
  std::shared_ptr<vorntypes::MessageReaderWriter> rw_;
};

}  // namespace

Result<std::shared_ptr<vorntypes::ImapMessage>> NewReaderView(
    std::shared_ptr<vorntypes::MessageReaderWriter> source) {
  auto msg = rawmessage::ReadMessage(std::make_shared<SourceReader>(source));
  if (!msg) return commerr::Fail(commerr::Trace(msg.error()));
  return std::make_shared<rfc822message>(
      std::make_shared<RawEntity>(*std::move(msg)), std::move(source));
}

}  // namespace vorn::msgview
