// The IMAP texts the folder index caches for a message file, built from
// the file itself.
#pragma once

#include <string>
#include <utility>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::mdir::mbox {

// Every text the index caches for a message.
struct MessageTexts {
  std::string envelope;
  std::string body;       // BODY
  std::string structure;  // BODYSTRUCTURE
};

// The texts of the message file at `path`, from one read of the file.
commerr::Result<MessageTexts> msgTextsOfFile(const context::Context& ctx,
                                             const std::string& path);

// The BODY and the BODYSTRUCTURE text of the message file at `path`, from
// one read of the file.
commerr::Result<std::pair<std::string, std::string>> msgStructsOfFile(
    const context::Context& ctx, const std::string& path);

// The ENVELOPE text of the message file at `path`; only the header is read.
commerr::Result<std::string> msgEnvelopeOfFile(const context::Context& ctx,
                                               const std::string& path);

}  // namespace vorn::mdir::mbox
