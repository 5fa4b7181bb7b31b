// The edits a queue item's message gets before it is delivered: the seen
// ID under which its delivery is remembered, the delivery fields of an
// earlier hop removed, a Message-ID added when it has none, and the
// envelope fields of a local delivery put on top.
#pragma once

#include <string>
#include <string_view>

namespace vorn::queue {

struct DeliveryMessage {
  // The message's own Message-ID without its brackets, or the queue
  // message ID when the message has none.
  std::string seenId;
  // The seen ID comes from the message, so an earlier delivery of it may
  // have been recorded.
  bool ownMessageId = false;
  // The header block after clean-up; it always holds a Message-ID field.
  std::string header;
  // Everything after the header block, starting with the line break that
  // ends its last line (or the one added before a message without one).
  std::string rest;
  // The header ends at a line of no field, or the message has none of its
  // own: the rest begins with no empty line.
  bool restWithoutEmptyLine = false;
};

// Splits `message` where its reader ends its header (its empty line, or its
// first line that is neither a field nor a continuation, which stays the
// body's: mimemessage::CutHeaderBlock) and cleans its header. A message
// of header fields alone is all header; one whose first line ends the
// header has no header of its own, and the fields added to it get a line
// break of their own before it.
DeliveryMessage prepareDeliveryMessage(std::string_view message,
                                       std::string_view queue_mid);

// The message for a remote peer: the cleaned header, an empty line where
// the rest lacks one, and the rest, so that every reader, and the DKIM
// signature made over it, splits the message where the server does.
std::string remoteMessage(const DeliveryMessage& msg);

// The message for a local mailbox: "Return-Path", "Envelope-to" and
// "Delivery-date" (`date`, already formatted) on top of the remote form.
std::string localMessage(const DeliveryMessage& msg, std::string_view sender,
                         std::string_view rcpt, std::string_view date);

}  // namespace vorn::queue
