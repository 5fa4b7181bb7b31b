// Messages seen through the IMAP message interface.
#pragma once

#include <memory>

#include "lib/commerr/error.h"
#include "lib/vorntypes/imap.h"
#include "lib/vorntypes/message.h"

namespace vorn::msgview {

// A view of a message held by a seekable reader that belongs to no mail
// store: it carries no index data and holds no file of its own. Nothing
// beyond the header is parsed until asked.
commerr::Result<std::shared_ptr<vorntypes::ImapMessage>> NewReaderView(
    std::shared_ptr<vorntypes::MessageReaderWriter> source);

}  // namespace vorn::msgview
