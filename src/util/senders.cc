/*
 * Recognises addresses the system itself sends from by comparing them with the mail storage's
 * local domains and with fixed or configured local parts. The calendar test hands a failure back
 * to its caller, while the delivery notice test turns one into false. The placeholder test needs
 * nothing but its argument.
 */
#include "util/senders.h"

#include <algorithm>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/noerrors/noerrors.h"
#include "lib/rawmessage/address.h"
#include "lib/vornsettings/settings.h"
#include "plugins/mailstorage/bindings.h"
#include "plugins/mailstorage/calendars.h"

namespace vorn::util {

using commerr::Result;
using context::Context;

std::string CalendarSenderLP(const Context& ctx) {
  std::string lp = vornsettings::FromContext(ctx).Cals.SenderLP.MustGet(ctx);
  return lp.empty() ? "calendars" : lp;
}

Result<bool> IsCalendarSender(const Context& ctx, const std::string& address) {
  size_t at = address.find('@');
  if (at == std::string::npos) return false;
  std::string local_part = address.substr(0, at);
  std::string domain =
      address.substr(at + 1, address.find('@', at + 1) - (at + 1));

  auto local = mailstorage::GetLocalDomains(ctx);
  if (!local) {
    commerr::Error err = commerr::Trace(local.error());
    journal::Debug(ctx, err);
    return commerr::Fail(err);
  }
  // An address of a foreign domain ends here, before the calendar domains or the local part are
  // read.
  if (std::find(local->begin(), local->end(), domain) == local->end()) {
    return false;
  }
  auto calendars = mailstorage::GetDomainsSupportsCalendars(ctx);
  if (!calendars) {
    commerr::Error err = commerr::Trace(calendars.error());
    journal::Debug(ctx, err);
    return commerr::Fail(err);
  }
  std::string sender_lp;
  if (commerr::Error err =
          noerrors::PanicToError([&] { sender_lp = CalendarSenderLP(ctx); })) {
    return commerr::Fail(commerr::Trace(err));
  }
  return std::find(calendars->begin(), calendars->end(), domain) !=
             calendars->end() &&
         local_part == sender_lp;
}

bool IsDeliveryDaemon(const Context& ctx, const std::string& sender) {
  auto local = mailstorage::GetLocalDomains(ctx);
  if (!local) {
    journal::Debug(ctx, commerr::Trace(local.error()));
    return false;
  }
  auto parsed = rawmessage::ParseAddressList(sender);
  if (!parsed || parsed->size() != 1) {
    journal::Debug(
        ctx,
        commerr::Trace(parsed ? commerr::New("mail: expected single address")
                              : parsed.error()));
    return false;
  }
  std::string address = uc::ToLower((*parsed)[0].Address);
  return std::any_of(local->begin(), local->end(), [&](const std::string& d) {
    return address == uc::ToLower(std::string(kDeliveryDaemonLP) + "@" + d);
  });
}

bool IsNotExistSender(const std::string& sender) {
  // Only the argument is lowered, so kNotExistSender itself has to stay in lower case.
  return uc::ToLower(sender) == kNotExistSender;
}

}  // namespace vorn::util
