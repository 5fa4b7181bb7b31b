// The SEARCH keys, by name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugin_mailstorage_maildir/mbox/search_criteria.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

// The matcher of the key `name` (upper-case), null for a word that is no
// key. OR and NOT are the parser's, not keys.
std::unique_ptr<searchKW> newSearchKey(const std::string& name, folder& mbox);

// The names of all keys, in byte order.
std::vector<std::string> searchKeysKW();

}  // namespace vorn::plugin_mailstorage_maildir::mbox
