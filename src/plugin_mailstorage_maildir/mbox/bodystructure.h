// The IMAP BODY and BODYSTRUCTURE texts of a message or MIME part.
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/rawmessage/entity.h"

namespace vorn::mdir::mbox {

// The BODY text (`extended` false) or the BODYSTRUCTURE text (true) of
// `entity`, whose body is read to its end. Malformed parameters, broken
// multiparts and unreadable inner messages never fail the build: they give
// NIL, the parts read so far, or an empty message, with a debug line.
// Multiparts and inner messages nested rawmessage::kMaxMultipartDepth
// levels deep are described as single parts. The walk does not recurse: the
// stack it takes does not grow with the nesting.
std::string toolBodyStruct(const context::Context& ctx,
                           rawmessage::RawEntity& entity, bool extended);

}  // namespace vorn::mdir::mbox
