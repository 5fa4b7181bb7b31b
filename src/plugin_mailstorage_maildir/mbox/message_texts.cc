/*
 * Builds the envelope, body, structure and subject texts of a message from its parsed entity. The
 * functions for a path, except the subject's, go through withMessage, which opens and parses the
 * file, lends the entity to a callback and closes the file on every way out. msgTextsOfReader does
 * the same work on a stream its caller supplies. msgSubjectOfFile uses a message view instead and
 * closes it itself.
 */
#include "plugin_mailstorage_maildir/mbox/message_texts.h"

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/msgfile/msgfile.h"
#include "lib/rawmessage/entity.h"
#include "plugin_mailstorage_maildir/mbox/bodystructure.h"
#include "plugin_mailstorage_maildir/mbox/envelope.h"
#include "plugin_mailstorage_maildir/mbox/message_view.h"
#include "plugin_mailstorage_maildir/mbox/search_criteria.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

// Bytes read from a message file at a time while its body is measured: a
// large message is read in few calls.
constexpr size_t kBodyBuffer = 65536;

// Closes `fp` when it goes; a failure there is only worth a debug line.
class closeOnExit {
 public:
  closeOnExit(const context::Context& ctx,
              std::shared_ptr<msgfile::readOnlyFile> fp)
      : ctx_(ctx), fp_(std::move(fp)) {}
  ~closeOnExit() {
    if (auto err = fp_->Close()) journal::Debug(ctx_, commerr::Trace(err));
  }

 private:
  // Held by reference, so the context must outlive this object; in withMessage it is the caller's
  // own argument.
  const context::Context& ctx_;
  std::shared_ptr<msgfile::readOnlyFile> fp_;
};

// Parses the message file at `path` and hands its entity to `use`, whose
// answer it passes on.
template <typename Use>
auto withMessage(const context::Context& ctx, const std::string& path,
                 size_t buffer, Use&& use)
    -> commerr::Result<decltype(use(std::declval<rawmessage::RawEntity&>()))> {
  auto fp = msgfile::readOnlyFile::Open(path);
  if (!fp) return commerr::Fail(commerr::Trace(fp.error()));
  // Made before the parse so that a parse failure closes the file too. As it is declared before
  // `msg`, the entity is destroyed first and the file closed after it.
  closeOnExit closer(ctx, *fp);
  auto msg = rawmessage::ReadMessage(*fp, buffer);
  if (!msg) return commerr::Fail(commerr::Trace(msg.error()));
  // The file is still open while `use` runs, but the entity is gone once this returns, so the
  // answer must not refer into it.
  return use(*msg);
}

}  // namespace

namespace {

MessageTexts textsOf(const context::Context& ctx, rawmessage::RawEntity& msg) {
  MessageTexts texts;
  texts.envelope = envelopeFileds(ctx, msg.header());
  // One call gives both body texts, so the body need not be walked again for the second.
  BodyTexts structs = toolBodyStructs(ctx, msg);
  texts.body = std::move(structs.body);
  texts.structure = std::move(structs.structure);
  auto subjects = msg.header().FieldsByKey("Subject");
  texts.subject = subjectSearchText(subjects);
  return texts;
}

}  // namespace

commerr::Result<MessageTexts> msgTextsOfFile(const context::Context& ctx,
                                             const std::string& path) {
  return withMessage(ctx, path, kBodyBuffer, [&](rawmessage::RawEntity& msg) {
    return textsOf(ctx, msg);
  });
}

commerr::Result<MessageTexts> msgTextsOfReader(
    const context::Context& ctx, std::shared_ptr<rawmessage::Reader> source) {
  auto msg = rawmessage::ReadMessage(std::move(source), kBodyBuffer);
  if (!msg) return commerr::Fail(commerr::Trace(msg.error()));
  return textsOf(ctx, *msg);
}

commerr::Result<std::pair<std::string, std::string>> msgStructsOfFile(
    const context::Context& ctx, const std::string& path) {
  return withMessage(ctx, path, kBodyBuffer, [&](rawmessage::RawEntity& msg) {
    BodyTexts structs = toolBodyStructs(ctx, msg);
    return std::pair{std::move(structs.body), std::move(structs.structure)};
  });
}

commerr::Result<std::string> msgEnvelopeOfFile(const context::Context& ctx,
                                               const std::string& path) {
  // The body is not walked here, so the reader's default buffer is used in place of the large one.
  return withMessage(ctx, path, rawmessage::BufReader::kDefaultSize,
                     [&](rawmessage::RawEntity& msg) {
                       return envelopeFileds(ctx, msg.header());
                     });
}

commerr::Result<std::string> msgSubjectOfFile(const std::string& path) {
  // The view wants an index record, but only the header is used, so an empty one does.
  auto view = openRawRfc822message(vorntypes::ImapMsgInfo{}, path);
  if (!view) return commerr::Fail(commerr::Trace(view.error()));
  auto fields = (*view)->GetHeader()->FieldsByKey("Subject");
  std::string text = subjectSearchText(*fields);
  // Unlike in withMessage, a failed close is an error here and the finished text is dropped.
  if (auto err = (*view)->Close()) return commerr::Fail(commerr::Trace(err));
  return text;
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
