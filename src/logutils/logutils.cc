/*
 * Builds journal lines and hands them to journal::Send. Each function supplies a fixed prefix and
 * priority to Line, which does the formatting and sending, and the functions share no state.
 * Caller text travels as an argument and not as the format string, so braces in a message are
 * printed as they stand.
 */
#include "logutils/logutils.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "lib/commerr/commerr.h"
#include "lib/journal/sink.h"

namespace vorn::logutils {
namespace {

// The numbers follow the syslog severities, where a lower number is more severe.
constexpr int kError = 3;
constexpr int kWarning = 4;
constexpr int kInfo = 6;

template <typename... Args>
void Line(int priority, fmt::format_string<Args...> format, Args&&... args) {
  // The whole line is formatted before Send is called, so the views passed in need to live only
  // for the length of the call.
  journal::Send(priority, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace

void SMTPSessionInfo(string_view sid, string_view msg) {
  Line(kInfo, "[SMTP session SID={}] {}", sid, msg);
}
void SMTPSessionWarn(string_view sid, string_view msg) {
  Line(kWarning, "[SMTP session SID={}] {}", sid, msg);
}
void IMAPSessionWarn(string_view sid, string_view msg) {
  Line(kWarning, "[IMAP session SID={}] {}", sid, msg);
}
void IMAPSessionInfo(string_view sid, string_view msg) {
  Line(kInfo, "[IMAP session SID={}] {}", sid, msg);
}
void QueueMessageInfo(string_view mid, string_view msg) {
  Line(kInfo, "[SMTP queue MID={}] {}", mid, msg);
}
void QueueMessageWarn(string_view mid, string_view msg) {
  Line(kWarning, "[SMTP queue MID={}] {}", mid, msg);
}
void QueueDeliveryFail(string_view mid, string_view rcpt, string_view what,
                       const commerr::Error& cause) {
  // Works on a copy, so the caller's error keeps its trace and its line breaks.
  std::string text = commerr::UnTrace(cause).Text();
  // Each CR and each LF becomes its own space, so "full\r\nretry" turns into "full  retry" with
  // two spaces. Without this a multi-line server reply would break the one-line form of the entry.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; },
      ' ');
  Line(kInfo, "[SMTP queue MID={}] => {} {}: {}", mid, rcpt, what, text);
}
void RulesProcessInfo(string_view mid, string_view local_part,
                      string_view domain, string_view msg) {
  // The address is put together here from its two halves: "u" and "d" print as (u@d). The global
  // variants take the recipient whole and print it unchanged.
  Line(kInfo, "[Rules process MID={}] ({}@{}) {}", mid, local_part, domain,
       msg);
}
void GlobalRulesProcessInfo(string_view mid, string_view rcpt,
                            string_view msg) {
  Line(kInfo, "[Global rules process MID={}] ({}) {}", mid, rcpt, msg);
}
void RulesProcessWarn(string_view mid, string_view local_part,
                      string_view domain, string_view msg) {
  Line(kWarning, "[Rules process MID={}] ({}@{}) {}", mid, local_part, domain,
       msg);
}
void GlobalRulesProcessWarn(string_view mid, string_view rcpt,
                            string_view msg) {
  Line(kWarning, "[Rules process MID={}] ({}) {}", mid, rcpt, msg);
}
void GreylistInfo(string_view sid, string_view msg) {
  Line(kInfo, "[Greylist SID={}] {}", sid, msg);
}
void WhitelistInfo(string_view sid, string_view msg) {
  Line(kInfo, "[Whitelist SID={}] {}", sid, msg);
}
void BlacklistWarn(string_view sid, string_view msg) {
  Line(kWarning, "[Blacklist SID={}] {}", sid, msg);
}
void InvalidIniSection(string_view name) {
  Line(kError, "[SYSTEM] Invalid INI section ({})", name);
}
void HTTPServerError(string_view msg) { Line(kError, "[HTTP] {}", msg); }
void HTTPSServerError(string_view msg) { Line(kError, "[HTTPS] {}", msg); }
void WEBInfo(string_view msg) { Line(kInfo, "[WEB] {}", msg); }
void SystemInfo(string_view msg) { Line(kInfo, "[System] {}", msg); }
void SystemError(string_view msg) { Line(kError, "[System error] {}", msg); }
void ServiceWarning(string_view msg, string_view svc) {
  // The arguments go in the reverse of their order in the signature. Both are string_view, so a
  // caller that swaps them still compiles and gets the message inside the brackets.
  Line(kWarning, "[{}] {}", svc, msg);
}
void SecurityWarn(string_view msg) { Line(kWarning, "[Security] {}", msg); }
// Goes out at warning priority, so a journal filter that hides information lines still shows it.
void DebugLog(string_view msg) { Line(kWarning, "[DEBUG] {}", msg); }
void MilterWarn(string_view sender, const std::vector<std::string>& rcpts,
                string_view msg) {
  // fmt::join only refers to the list, which is fine because it is consumed within this call. Two
  // recipients print as "to: [a@x, b@y]" and an empty list as "to: []".
  Line(kWarning, "[Milter scanner] (from: [{}] to: [{}]) {}", sender,
       fmt::join(rcpts, ", "), msg);
}
void MilterInfo(string_view sender, const std::vector<std::string>& rcpts,
                string_view msg) {
  Line(kInfo, "[Milter scanner] (from: [{}] to: [{}]) {}", sender,
       fmt::join(rcpts, ", "), msg);
}

}  // namespace vorn::logutils
