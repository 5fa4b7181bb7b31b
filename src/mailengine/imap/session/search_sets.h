// SEARCH criteria name messages by sequence sets in the session's own
// numbering, which differs from the storage's once another session has
// expunged messages this session has not reported yet.
#pragma once

#include <string>
#include <string_view>

#include "lib/commerr/error.h"
#include "mailengine/imap/session/view.h"

namespace vorn::imap::session {

// The criteria with every sequence-set key written as the UID key of the
// same messages of `view` ("UID 0", which matches nothing, when the set
// names none); operands of keys stay as they are. A malformed set is
// ErrImapSyntaxError.
commerr::Result<std::string> SeqSetsAsUids(std::string_view criteria,
                                           const FolderView& view);

}  // namespace vorn::imap::session
