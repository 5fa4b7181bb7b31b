// Tests of sender addresses that the system itself uses: the calendar
// sender of a mail domain, the sender of delivery notices and the
// placeholder for mail with an empty sender.
#pragma once

#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::util {

// The local part of the notice sender "delivery-daemon@<local domain>".
inline constexpr char kDeliveryDaemonLP[] = "delivery-daemon";

// The envelope sender that SMTP reception gives mail with an empty sender
// from fully allowed hosts; its pseudo-domain is reserved and never
// delivers mail.
inline constexpr char kNotExistSender[] = "not-exist-sender@vorn.invalid";

// The local part of every domain's calendar address: "CalSenderLP", or
// "calendars" when that is empty. A failed read is raised; callers run it
// inside noerrors::PanicToError.
std::string CalendarSenderLP(const context::Context& ctx);

// Whether `address` is the calendar address of a local domain that offers
// calendars; local part and domain compare exactly. An address without "@"
// is not. A failure to list the local domains, the calendar domains or to
// read the local part is written as a debug line and returned, traced.
commerr::Result<bool> IsCalendarSender(const context::Context& ctx,
                                       const std::string& address);

// Whether `sender` (an RFC 5322 address, display name allowed) is the
// notice sender of a local domain, letter case aside. A failure to list the
// local domains or to parse the sender is a debug line and false.
bool IsDeliveryDaemon(const context::Context& ctx, const std::string& sender);

// Whether `sender`, letter case aside, is kNotExistSender.
bool IsNotExistSender(const std::string& sender);

}  // namespace vorn::util
