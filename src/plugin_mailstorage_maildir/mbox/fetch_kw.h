// The constructors of the FETCH items, for the chain builder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin_mailstorage_maildir/mbox/fetch_items.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

// The sections of BODY[...]; origin and count are -1 without a range.
std::shared_ptr<imapFetchKW> newFetchKWHeader(std::vector<int64_t> path,
                                              int64_t origin, int64_t count);
std::shared_ptr<imapFetchKW> newFetchKWHeaderFields(
    std::vector<int64_t> path, int64_t origin, int64_t count,
    std::vector<std::string> names);
std::shared_ptr<imapFetchKW> newFetchKWHeaderFieldsNot(
    std::vector<int64_t> path, int64_t origin, int64_t count,
    std::vector<std::string> names);
std::shared_ptr<imapFetchKW> newFetchKWText(std::vector<int64_t> path,
                                            int64_t origin, int64_t count);
std::shared_ptr<imapFetchKW> newFetchKWMime(std::vector<int64_t> path);

// A BODY item: the structure form, a section item, or the part or whole
// form (`section` null, `partnum` its path).
std::shared_ptr<imapFetchKW> newFetchKWBodyItem(
    folder& mbox, bool set_seen, std::shared_ptr<imapFetchKW> section,
    std::vector<int64_t> partnum, bool structure, int64_t origin,
    int64_t count);

// The items without arguments, by name.
std::shared_ptr<imapFetchKW> newFetchKWBodystructure(folder& mbox);
std::shared_ptr<imapFetchKW> newFetchKWEnvelope(folder& mbox);
std::shared_ptr<imapFetchKW> newFetchKWInternaldate();
std::shared_ptr<imapFetchKW> newFetchKWRfc822(folder& mbox);
std::shared_ptr<imapFetchKW> newFetchKWRfc822Header();
std::shared_ptr<imapFetchKW> newFetchKWRfc822Size();
std::shared_ptr<imapFetchKW> newFetchKWRfc822Text();

}  // namespace vorn::plugin_mailstorage_maildir::mbox
