// Shows a received message to an external content scanner that speaks the
// milter protocol, one connection per message, and answers the scanner's
// verdict with the changes it asked for.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/message.h"
#include "milter/client.h"

namespace vorn::milter {

// A request to change the Idx-th field named Key (counting from 1).
struct ChangeHeader {
  std::string Key;
  int64_t Idx = 0;
  std::string Val;
};

// The outcome of one conversation.
struct lastAction {
  // The message may be queued: the final answer was accept or continue.
  bool Accept = false;
  // The final answer's code, for the caller's reply to the SMTP client.
  char Code = 0;
  // Fields to add, name and value, in the milter's order.
  std::vector<std::pair<std::string, std::string>> AddHeaders;
  std::vector<ChangeHeader> ChangeHeaders;
  // A replacement subject; the conversation never sets one.
  std::string Subject;
  // The SMTP reply that came with the final answer, empty without one.
  std::string ResMessage;
  // The replacement body, empty when the body stays.
  std::string Body;
};

// One complete conversation about `message` (read from its start, not
// changed) received from the SMTP client at `client_ip`:`client_port` that
// greeted with `helo`, for `sender` and `recipients`. The milter is shown
// the header the queue will keep (rawmessage::ReadMessageToQueue) and the
// rest as the body. Every failure is
// returned traced: settings, connection, time-out, protocol, an answer that
// is no verdict, an unreadable message.
commerr::Result<lastAction> CheckMsg(const context::Context& ctx,
                                     const std::string& client_ip,
                                     int client_port, const std::string& helo,
                                     const std::string& sender,
                                     const std::vector<std::string>& recipients,
                                     vorntypes::MessageReaderWriter& message);
// The same conversation with the milter at `address` reached through
// `opts`, which CheckMsg reads from the settings.
commerr::Result<lastAction> CheckMsgWith(
    const context::Context& ctx, const std::string& address,
    const Options& opts, const std::string& client_ip, int client_port,
    const std::string& helo, const std::string& sender,
    const std::vector<std::string>& recipients,
    vorntypes::MessageReaderWriter& message);

// How the SMTP server treats the message after a conversation.
enum class Verdict {
  kAccept,    // queue it
  kDiscard,   // answer success, drop it
  kTempFail,  // refuse it for now
  kReject,    // refuse it
  kReply,     // refuse it with the milter's own reply
};

Verdict FinalVerdict(const lastAction& action);

// The SMTP reply that refuses the message for the refusing verdicts.
std::string RefusalReply(const lastAction& action);

}  // namespace vorn::milter
