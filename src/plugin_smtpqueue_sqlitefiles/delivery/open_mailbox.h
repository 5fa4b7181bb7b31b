// The mailbox a queue worker delivers into, kept open while the worker
// delivers a batch of one recipient's items: opening a mailbox (its
// folders' indexes, its default folders) costs far more than storing one
// message in it, and the batch flushes its folders and writes their index
// rows once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/context/context.h"
#include "lib/vorntypes/records.h"
#include "mailengine/mbox/mbox.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::delivery {

class OpenMailbox {
 public:
  explicit OpenMailbox(const context::Context& ctx) : ctx_(ctx) {}
  OpenMailbox(const OpenMailbox&) = delete;
  OpenMailbox& operator=(const OpenMailbox&) = delete;
  ~OpenMailbox() { Finish(); }

  // The mailbox of `user`, its deliveries batched: the open one when it is
  // his, otherwise his opened in its place.
  commerr::Result<mbox::MBox*> Of(const std::string& user);

  // Ends the open mailbox's batch and closes it; the next `Of` opens
  // afresh. A worker closes it after a failed delivery, so that a broken
  // handle is not used again.
  void Close();

  // Notes that `item` was stored in the open mailbox. Its "local deliver
  // OK" line waits for Finish: only then are the message's file in cur/
  // and its row in the index.
  void Stored(const vorntypes::DeliveryItem& item);

  // Closes the open mailbox and answers the first failed flush of the
  // mailboxes closed since the last Finish: until it answers none, the
  // messages stored since then may not survive a crash. The items stored
  // since then get their lines: delivered, or failed after all, naming the
  // failed flush.
  commerr::Error Finish();

 private:
  const context::Context& ctx_;
  std::string user_;
  std::unique_ptr<mbox::MBox> box_;
  commerr::Error unflushed_;
  struct stored {
    std::string mid, rcpt;
  };
  std::vector<stored> stored_;
};

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::delivery
