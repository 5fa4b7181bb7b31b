// The mailbox a queue worker delivers into, kept open while the worker
// delivers the items of one recipient in a row: opening a mailbox (its
// folders' indexes, its default folders) costs far more than storing one
// message in it.
#pragma once

#include <memory>
#include <string>

#include "lib/commerr/commerr.h"
#include "lib/context/context.h"
#include "mailengine/mbox/mbox.h"

namespace vorn::queuelite::delivery {

class OpenMailbox {
 public:
  explicit OpenMailbox(const context::Context& ctx) : ctx_(ctx) {}
  OpenMailbox(const OpenMailbox&) = delete;
  OpenMailbox& operator=(const OpenMailbox&) = delete;
  ~OpenMailbox() { Close(); }

  // The mailbox of `user`: the open one when it is his, otherwise his
  // opened in its place.
  commerr::Result<mbox::MBox*> Of(const std::string& user);

  // Closes the open mailbox; the next `Of` opens afresh. A worker closes it
  // after a failed delivery, so that a broken handle is not used again.
  void Close();

 private:
  const context::Context& ctx_;
  std::string user_;
  std::unique_ptr<mbox::MBox> box_;
};

}  // namespace vorn::queuelite::delivery
