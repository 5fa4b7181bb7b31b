// Folder names of rule actions in the form the storage expects.
#pragma once

#include <string>

#include "lib/context/context.h"

namespace vorn::mailstorage {

// `name` without double quotes and hierarchy separators ("IMAPPathSep") at
// either end, with a first level "inbox" in any case written "INBOX". When
// the separator cannot be read: a debug line and the empty string.
std::string NormalizeSystemFolderName(const context::Context& ctx,
                                      const std::string& name);

}  // namespace vorn::mailstorage
