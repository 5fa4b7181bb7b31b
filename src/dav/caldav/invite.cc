// Invitations: the calendar with its attendees and METHOD:REQUEST, mailed
// from the domain's calendar address through the queue.
#include <fmt/format.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "dav/caldav/backend.h"
#include "lib/commerr/commerr.h"
#include "lib/helpers/base64.h"
#include "lib/helpers/message_date.h"
#include "lib/helpers/rfc2047.h"
#include "lib/helpers/simple_message.h"
#include "lib/helpers/strings.h"
#include "lib/noerrors/noerrors.h"
#include "util/new_message.h"
#include "util/senders.h"

namespace vorn::caldav {
namespace {

using vorntypes::CalendarAttendee;

// 30 random bytes as 60 lower-case hexadecimal digits.
Result<std::string> Boundary() {
  unsigned char bytes[30];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return commerr::Fail(commerr::FromErrno("getrandom", errno));
    }
    got += static_cast<size_t>(n);
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

void addAttendees(Component& tree, std::vector<CalendarAttendee> recipients) {
  Component* event = FirstEvent(tree);
  if (!event) return;
  std::sort(recipients.begin(), recipients.end(),
            [](const CalendarAttendee& a, const CalendarAttendee& b) {
              return a.Attendee < b.Attendee;
            });
  for (const CalendarAttendee& r : recipients) {
    event->Props["ATTENDEE"].push_back(
        Property{.Name = "ATTENDEE",
                 .Params = {{"ROLE", {"REQ-PARTICIPANT"}},
                            {"CUTYPE", {"INDIVIDUAL"}},
                            {"RSVP", {"TRUE"}},
                            {"PARTSTAT", {r.Partstat}}},
                 .Value = fmt::format("mailto:{}", r.Attendee)});
  }
}

}  // namespace

std::string lineFeededBase64(std::string_view data) {
  std::string out;
  for (const std::string& line :
       helpers::SplitBase64ToLines(helpers::Base64Encode(data), 76)) {
    out += line + "\r\n";
  }
  return out;
}

Result<std::string> formInviteMessage(
    const std::string& title, const std::string& sender,
    const std::vector<std::string>& recipients, const std::string& ics) {
  auto b1 = Boundary();
  if (!b1) return commerr::Fail(commerr::Trace(b1.error()));
  auto b2 = Boundary();
  if (!b2) return commerr::Fail(commerr::Trace(b2.error()));
  std::string base64 = lineFeededBase64(ics);
  std::string to;
  for (const std::string& r : recipients) to += (to.empty() ? "" : ",") + r;
  std::string m;
  m +=
      "Date: " + helpers::MessageDate(std::chrono::system_clock::now()) + "\r\n";
  m += "From: " + sender + "\r\n";
  m += "To: " + to + "\r\n";
  m += "Subject:  " +
       helpers::EncodeRFC2047(fmt::format("Приглашение: {}", title)) + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: multipart/mixed; boundary=" + *b1 + "\r\n\r\n";
  m += "--" + *b1 + "\r\n";
  m += "Content-Type: multipart/alternative; boundary=" + *b2 + "\r\n\r\n";
  m += "--" + *b2 + "\r\n";
  m += "Content-Type: text/plain; charset=utf-8\r\n";
  m += "Content-Transfer-Encoding: base64\r\n\r\n\r\n";
  m += "--" + *b2 + "\r\n";
  m += "Content-Type:text/calendar; charset=utf-8; method=REQUEST\r\n";
  m += "Content-Transfer-Encoding: base64\r\n\r\n";
  m += base64;
  m += "--" + *b2 + "--\r\n";
  m += "--" + *b1 + "\r\n";
  m += "Content-Type: application/ics; name=\"invite.ics\"\r\n";
  m += "Content-Disposition: attachment; filename=\"invite.ics\"\r\n";
  m += "Content-Transfer-Encoding: base64\r\n\r\n";
  m += base64;
  m += "--" + *b1 + "--\r\n";
  return m;
}

Error sendInvite(const Context& ctx, const std::string& user,
                 const std::vector<CalendarAttendee>& recipients,
                 Component& tree) {
  using commerr::Trace;
  helpers::StringSet rcpts;
  for (const CalendarAttendee& r : recipients) {
    if (r.Attendee != user) rcpts.Add(r.Attendee);
  }
  if (rcpts.Len() == 0) return {};
  std::string lp;
  if (Error err =
          noerrors::PanicToError([&] { lp = util::CalendarSenderLP(ctx); })) {
    return Trace(err);
  }
  const std::any* domain_value = ctx.Value(kCtxDomain);
  const std::string* domain =
      domain_value ? std::any_cast<std::string>(domain_value) : nullptr;
  std::string sender = lp + "@" + (domain ? *domain : std::string());

  addAttendees(tree, recipients);
  tree.Props["METHOD"] = {Property{.Name = "METHOD", .Value = "REQUEST"}};
  auto ics = EncodeCalendar(tree);
  if (!ics) return {};  // an object that cannot be written is not sent
  std::string title;
  if (Component* event = FirstEvent(tree)) {
    if (Property* summary = FirstProp(*event, "SUMMARY")) {
      title = summary->Value;
    }
  }
  auto message = formInviteMessage(title, sender, rcpts.Get(), *ics);
  if (!message) return Trace(message.error());

  auto queued = util::QueueNewMessage(ctx, *message, sender, rcpts);
  if (!queued) return Trace(queued.error());
  return {};
}

}  // namespace vorn::caldav
