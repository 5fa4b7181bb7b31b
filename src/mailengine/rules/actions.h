// The actions of the filtering rules, one per keyword. Each gets the
// user's mailbox engine (null during the domain's global rules), the
// delivery, its parsed message, the run's state and the row's values.
#pragma once

#include <string>

#include "lib/helpers/strings.h"
#include "mailengine/rules/rules_internal.h"

namespace vorn::rules {

Error rulesActProcessToFolder(const Context& ctx, mbox::MBox* box,
                              const DeliveryItem& item, ImapMessage& msg,
                              DeliveryState& state, const Values& values);
Error rulesActProcessCopyToFolder(const Context& ctx, mbox::MBox* box,
                                  const DeliveryItem& item, ImapMessage& msg,
                                  DeliveryState& state, const Values& values);
Error rulesActProcessMarkAsSeen(const Context& ctx, mbox::MBox* box,
                                const DeliveryItem& item, ImapMessage& msg,
                                DeliveryState& state, const Values& values);
Error rulesActProcessMarkAsFlagged(const Context& ctx, mbox::MBox* box,
                                   const DeliveryItem& item, ImapMessage& msg,
                                   DeliveryState& state, const Values& values);
Error rulesActProcessRedirectTo(const Context& ctx, mbox::MBox* box,
                                const DeliveryItem& item, ImapMessage& msg,
                                DeliveryState& state, const Values& values);
Error rulesActProcessCopyTo(const Context& ctx, mbox::MBox* box,
                            const DeliveryItem& item, ImapMessage& msg,
                            DeliveryState& state, const Values& values);
Error rulesActProcessReplyMsg(const Context& ctx, mbox::MBox* box,
                              const DeliveryItem& item, ImapMessage& msg,
                              DeliveryState& state, const Values& values);
Error rulesActProcessReject(const Context& ctx, mbox::MBox* box,
                            const DeliveryItem& item, ImapMessage& msg,
                            DeliveryState& state, const Values& values);
Error rulesActProcessStop(const Context& ctx, mbox::MBox* box,
                          const DeliveryItem& item, ImapMessage& msg,
                          DeliveryState& state, const Values& values);

// Whether RFC 3834 forbids an automatic reply to this delivery: an empty
// sender, a delivery daemon (of any domain), the placeholder sender, an
// "Auto-Submitted" other than "no", or "Precedence" bulk, list or junk.
bool noAutoReply(const Context& ctx, const DeliveryItem& item,
                 ImapMessage& msg);

}  // namespace vorn::rules
