// FETCH data items: the attribute text of one FETCH command turned into an
// ordered chain of items, and the response text of each item for one
// message.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/imap.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

class folder;

extern const commerr::Error errFetchUnknownKW;  // "fetch. unknown kw"
extern const commerr::Error
    errFetchUnexpectedKWParam;  // "fetch. unexpected param"
extern const commerr::Error
    errFetchUnknownBodyParam;                   // "fetch. unknown body param"
extern const commerr::Error errFetchNoHeaders;  // "fetch. no headers"
extern const commerr::Error
    errFetchUnexpectedHeaders;  // "fetch. unexpected headers"
extern const commerr::Error
    errFetchMimeOnlyForPart;  // "fetch. mime only for part"

// What an item reads to answer: only the index record and the file name,
// the message file's bytes, or the parsed message.
enum class fetchInput { index, file, parsed };

class imapFetchKW {
 public:
  virtual ~imapFetchKW() = default;
  virtual std::string Kw() const = 0;
  virtual bool NeedSetSeen() const = 0;
  virtual fetchInput Input() const { return fetchInput::parsed; }
  // Reads ahead, in one go, what the item needs of the messages of `uids`,
  // the next ones of the walk; what it misses is read per message.
  virtual void Prefetch(const context::Context&,
                        const std::vector<uint64_t>& /*uids*/) {}
  // The item's text for the message of `info`; `msg` is a freshly opened
  // view of it when Input() is parsed, else null.
  virtual commerr::Result<std::string> Result(
      const context::Context& ctx, const vorntypes::ImapMsgInfo& info,
      vorntypes::ImapMessage* msg) = 0;
};

using fetchChain = std::vector<std::shared_ptr<imapFetchKW>>;

// Builds the chain of `query`, the attribute text as the client wrote it,
// with or without the outer parentheses.
commerr::Result<fetchChain> fetchGenChainConstruct(const context::Context& ctx,
                                                   std::string_view query,
                                                   folder& mbox);

// The items the FETCH iterator adds by itself.
std::shared_ptr<imapFetchKW> newFetchKWUid();
std::shared_ptr<imapFetchKW> newFetchKWFlags(folder& mbox);

// "1.2" for {1, 2}; empty for the empty path.
std::string partNToStr(const std::vector<int64_t>& path);
// The path of "1.2." and the like; a piece that is no integer gives the
// empty path with a debug line.
std::vector<int64_t> partNToIntSlice(const context::Context& ctx,
                                     std::string_view text);

// The INTERNALDATE text of Unix time `t` in the local time zone,
// "07-Mar-2024 09:05:00 +0300".
std::string internalDateText(int64_t t);

// The flag names of the letters of the message file `path` (the last path
// element's letters), by the folder's letter table `names`.
std::vector<std::string> flagNamesOfPath(
    std::string_view path, const std::map<std::string, std::string>& names);

// The flag letters of a message file path: the second comma-separated
// field after the first ":" of its last element.
std::string_view lettersOfPath(std::string_view path);

}  // namespace vorn::plugin_mailstorage_maildir::mbox
