// A session's own view of the selected folder: the UIDs of its messages in
// the order the session last told the client about them. Sequence numbers
// in the session's commands and replies are positions in this view, so a
// message that another session expunged keeps its number here until this
// session reports the expunge. The storage lists messages by ascending UID
// and new messages get higher UIDs, so the view is always in UID order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/imap.h"

namespace vorn::imap::session {

class FolderView {
 public:
  FolderView() = default;
  explicit FolderView(std::vector<uint64_t> uids)
      : uids_(std::make_shared<const std::vector<uint64_t>>(std::move(uids))) {}
  // Reads the UIDs of every message of `folder`, in storage order.
  commerr::Error Load(const context::Context& ctx,
                      vorntypes::ImapFolder& folder);
  // Reads the folder again and answers the sequence numbers of the
  // messages gone from it, each as the client will number it when the
  // expunges are reported one after another in this order; the view then
  // holds the folder's messages, the new ones last.
  commerr::Result<std::vector<uint64_t>> Sync(const context::Context& ctx,
                                              vorntypes::ImapFolder& folder);
  // Whether the folder may have gained or lost messages since the view
  // was read. While nobody else changed the folder's index this costs one
  // small query; after a change its message count and UIDNEXT decide.
  // Files that other programs remove leave the index as it is: only Sync
  // finds them gone.
  commerr::Result<bool> Stale(const context::Context& ctx,
                              vorntypes::ImapFolder& folder);
  void Clear() {
    uids_ = Empty();
    stamp_ = {};
  }
  size_t Size() const { return uids_->size(); }
  // The UID of sequence number `seq` (from 1); 0 when out of range.
  uint64_t Uid(uint64_t seq) const;
  // The sequence number of the message with `uid`; 0 when the view does not
  // hold it (new since the view was read).
  uint64_t Seq(uint64_t uid) const;
  // The sequence set (numbers, ranges "a:b" and "*", joined by commas)
  // turned into the UID set of the same messages, runs of consecutive UIDs
  // written as ranges. An empty answer means no message of the view is
  // named; a malformed set is ErrImapSyntaxError.
  commerr::Result<std::string> UidSet(std::string_view seq_set) const;
  // The number of messages of the view that the UID set names. "*" stands
  // above every UID here: the view cannot tell the folder's last UID.
  size_t CountNamed(std::string_view uid_set) const;
  // The UIDs of the messages of the view that the UID set names, in
  // ascending order.
  std::vector<uint64_t> NamedUids(std::string_view uid_set) const;
  // Whether a message of the view that the UID set names is missing from
  // `now`, UIDs in ascending order.
  bool NamedMissing(std::string_view uid_set,
                    const std::vector<uint64_t>& now) const;

 private:
  // What the folder looked like when the view was read.
  struct Stamp {
    uint64_t version = 0;
    uint64_t count = 0;
    uint64_t next = 0;
  };
  static commerr::Result<Stamp> ReadStamp(vorntypes::ImapFolder& folder);

  static std::shared_ptr<const std::vector<uint64_t>> Empty();
  // The positions in the view, [first, last), of the messages of each
  // range of the UID set, ranges merged; none for a malformed set.
  std::vector<std::pair<size_t, size_t>> NamedSpans(
      std::string_view uid_set) const;

  // The folder's own list, shared: sessions of one folder hold it once.
  std::shared_ptr<const std::vector<uint64_t>> uids_ = Empty();
  Stamp stamp_;
};

}  // namespace vorn::imap::session
