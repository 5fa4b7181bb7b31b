// The IMAP message interface over a parsed raw entity: header access, field
// cursors, parts by section number, a multipart reader and decoded text.
//
// A view reads its entity's body as a forward-only stream: GetBody,
// GetAsBytes, GetDecodedText, the multipart reader and GetPartBySectionNum
// all consume it, and nothing rewinds it. The header stays in memory. What
// differs between the kinds of views (index data, the source a whole
// message is read from, how parts inherit it) is left to subclasses.
// Views are always held by std::shared_ptr: a multipart reader keeps the
// view it came from alive.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/rawmessage/entity.h"
#include "lib/vorntypes/imap.h"

namespace vorn::msgview {

// GetDecodedText of an entity that is no text (IsText).
extern const commerr::Error ErrNotAText;  // "not a text"
// An operation that needs a source the view does not have.
extern const commerr::Error ErrInvalid;  // "invalid argument"

class EntityView : public vorntypes::ImapMessage,
                   public std::enable_shared_from_this<EntityView> {
 public:
  std::string GetAsBytes() override;
  commerr::Result<std::string> GetBody() override;
  commerr::Result<std::string> GetDecodedText() override;
  bool IsText() override { return msg_->IsText(); }
  std::shared_ptr<vorntypes::ImapMessageHeader> GetHeader() override;
  std::string HeaderLead() override { return msg_->header().Lead(); }
  std::string HeaderEndLine() override {
    return std::string(msg_->HeaderEndLine());
  }
  // Part numbers as IMAP counts them: a message/rfc822 part's numbers go
  // on into the message it carries, whose part 1 is its body when it is
  // no multipart, at any depth up to the nesting limit that BODYSTRUCTURE
  // keeps; past it a part is a leaf. Part 1 alone of a message that is no
  // multipart is none: the FETCH items answer it themselves.
  std::shared_ptr<vorntypes::ImapMessage> GetPartBySectionNum(
      const std::vector<int64_t>& section) override;
  std::shared_ptr<vorntypes::ImapMessage> GetMessageBySectionNum(
      const std::vector<int64_t>& section) override;
  bool IsMultipart() override;
  std::shared_ptr<vorntypes::ImapMessageMultipartReader> MultipartReader()
      override;

 protected:
  explicit EntityView(std::shared_ptr<rawmessage::RawEntity> entity)
      : msg_(std::move(entity)) {}

  // A view of the same kind over `part`: one found by GetPartBySectionNum
  // (`by_section`) or one handed out by the multipart reader.
  virtual std::shared_ptr<vorntypes::ImapMessage> PartView(
      std::shared_ptr<rawmessage::RawEntity> part, bool by_section) = 0;

  const std::shared_ptr<rawmessage::RawEntity>& entity() const { return msg_; }

 private:
  // The entity at `section` and its level (multiparts and messages around
  // it); the entity is null when there is none. A message that is no
  // multipart is its own part 1 (`whole`).
  struct found {
    std::shared_ptr<rawmessage::RawEntity> entity;
    int level = 0;
    bool whole = false;
  };
  found Find(const std::vector<int64_t>& section);

  std::shared_ptr<rawmessage::RawEntity> msg_;
};

// The header of an entity; the entity is kept alive, its fields are shared.
class rfc822header final : public vorntypes::ImapMessageHeader {
 public:
  explicit rfc822header(std::shared_ptr<rawmessage::RawEntity> entity)
      : entity_(std::move(entity)) {}

  commerr::Result<std::pair<std::string, std::map<std::string, std::string>>>
  ContentType() override;
  std::shared_ptr<vorntypes::ImapMessageHeaderFields> FieldsByKey(
      const std::string& name) override;
  std::string Get(const std::string& name) override;
  std::shared_ptr<vorntypes::ImapMessageHeaderFields> GetFields() override;
  // The value as Get gives it: encoded words stay encoded.
  commerr::Result<std::string> Text(const std::string& name) override;

 private:
  std::shared_ptr<rawmessage::RawEntity> entity_;
};

}  // namespace vorn::msgview
