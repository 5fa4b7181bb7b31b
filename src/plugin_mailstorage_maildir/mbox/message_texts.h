// The IMAP texts the folder index caches for a message file, built from
// the file itself.
#pragma once

#include <string>
#include <utility>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::mdir::mbox {

// The BODY and the BODYSTRUCTURE text of the message file at `path`.
// Building reads the body, so the file is parsed once for each.
commerr::Result<std::pair<std::string, std::string>> msgStructsOfFile(
    const context::Context& ctx, const std::string& path);

// The ENVELOPE text of the message file at `path`; only the header is read.
commerr::Result<std::string> msgEnvelopeOfFile(const context::Context& ctx,
                                               const std::string& path);

// The text SUBJECT searches in the message file at `path`.
commerr::Result<std::string> msgSubjectOfFile(const std::string& path);

}  // namespace vorn::mdir::mbox
