// The IMAP BODY and BODYSTRUCTURE texts of a message or MIME part.
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/rawmessage/entity.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

struct BodyTexts {
  std::string body;       // BODY
  std::string structure;  // BODYSTRUCTURE
};

// The BODY and the BODYSTRUCTURE text of `entity`, built in one walk that
// reads its body to its end. Malformed parameters, broken multiparts and
// unreadable inner messages never fail the build: they give NIL, the parts
// read so far, or an empty message, with a debug line. Multiparts and
// inner messages nested rawmessage::kMaxMultipartDepth levels deep are
// described as single parts. The walk does not recurse: the stack it takes
// does not grow with the nesting.
BodyTexts toolBodyStructs(const context::Context& ctx,
                          rawmessage::RawEntity& entity);

}  // namespace vorn::plugin_mailstorage_maildir::mbox
