// The folder's message count and the ENVELOPE and BODYSTRUCTURE texts cached
// per message. A cached text is stored once and replaced only once its
// message's file was written anew (DropTexts).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::plugin_mailstorage_maildir::msg {

// The number of messages in the index.
commerr::Result<uint64_t> MsgCount(const context::Context& ctx, sqlite3* conn);
// The same as the folder's usage row holds it, which the writers of rows
// keep in the transactions that change them, while the row stands for the
// rows (see sql::MboxUsage); counted otherwise. Counting 100,000 rows reads
// them all.
commerr::Result<uint64_t> KeptMsgCount(const context::Context& ctx,
                                       sqlite3* conn);

// The cached ENVELOPE of `uid`; nullopt when none is cached.
commerr::Result<std::optional<std::string>> GetMsgEnvelope(
    const context::Context& ctx, uint64_t uid, sqlite3* conn);
// Caches the ENVELOPE of `uid` unless one is cached already.
commerr::Error SetMsgEnvelope(const context::Context& ctx, uint64_t uid,
                              const std::string& data, sqlite3* conn);

// The two BODYSTRUCTURE forms of a message.
struct MsgStruct {
  std::string Short;  // non-extensible, as BODY answers it
  std::string Full;   // extensible, as BODYSTRUCTURE answers it
};

// The cached BODYSTRUCTURE of `uid`; nullopt when none is cached.
commerr::Result<std::optional<MsgStruct>> GetMsgStruct(
    const context::Context& ctx, uint64_t uid, sqlite3* conn);
// Caches both forms for `uid` unless they are cached already.
commerr::Error SetMsgStruct(const context::Context& ctx, uint64_t uid,
                            const std::string& short_form,
                            const std::string& full_form, sqlite3* conn);

// Caches for `uid` the text that SUBJECT searches, unless one is cached
// already: "\n" and the decoded, lower-cased value of each Subject field,
// all joined; empty for a message without one.
commerr::Error SetMsgSubject(const context::Context& ctx, uint64_t uid,
                             const std::string& text, sqlite3* conn);
// Drops the cached texts of each of `uids`, whose files were written anew
// in place: the next FETCH or SEARCH makes them from the file as it is.
// Runs in the caller's transaction.
commerr::Error DropTexts(const context::Context& ctx,
                         const std::vector<uint64_t>& uids, sqlite3* conn);
// Each message with a cached subject text, in UID order: its UID and
// whether a field's text holds `needle` (lower-cased, without "\n").
commerr::Result<std::vector<std::pair<uint64_t, bool>>> SubjectHits(
    const context::Context& ctx, const std::string& needle, sqlite3* conn);

}  // namespace vorn::plugin_mailstorage_maildir::msg
