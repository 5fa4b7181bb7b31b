// The IMAP texts the folder index caches for a message file, built from
// the file itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/rawmessage/stream.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

// The version of the reading of message files that the texts below come
// from: of the header's reader and of the texts' builders. Raise it when a
// change makes them split or describe a stored message otherwise. A
// folder's index records it with its texts and drops those of another
// version when it is opened (GetInfoDB), so that each is made again, once,
// when it is next asked for.
inline constexpr int64_t kTextsReader = 5;

// Every text the index caches for a message.
struct MessageTexts {
  std::string envelope;
  std::string body;       // BODY
  std::string structure;  // BODYSTRUCTURE
  std::string subject;    // what SUBJECT searches
};

// The texts of the message file at `path`, from one read of the file.
commerr::Result<MessageTexts> msgTextsOfFile(const context::Context& ctx,
                                             const std::string& path);

// The texts of the message `source` gives, read once to its end.
commerr::Result<MessageTexts> msgTextsOfReader(
    const context::Context& ctx, std::shared_ptr<rawmessage::Reader> source);

// The BODY and the BODYSTRUCTURE text of the message file at `path`, from
// one read of the file.
commerr::Result<std::pair<std::string, std::string>> msgStructsOfFile(
    const context::Context& ctx, const std::string& path);

// The ENVELOPE text of the message file at `path`; only the header is read.
commerr::Result<std::string> msgEnvelopeOfFile(const context::Context& ctx,
                                               const std::string& path);

// The text SUBJECT searches in the message file at `path`.
commerr::Result<std::string> msgSubjectOfFile(const std::string& path);

}  // namespace vorn::plugin_mailstorage_maildir::mbox
