// One function per kind of journal line, each with its fixed prefix and
// priority. None of them looks at the debug flag.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/error.h"

namespace vorn::logutils {

using std::string_view;

void SMTPSessionInfo(string_view sid, string_view msg);
void SMTPSessionWarn(string_view sid, string_view msg);
void IMAPSessionWarn(string_view sid, string_view msg);
void IMAPSessionInfo(string_view sid, string_view msg);
void QueueMessageInfo(string_view mid, string_view msg);
void QueueMessageWarn(string_view mid, string_view msg);
// A failed delivery attempt and why, at the queue line's priority:
// "[SMTP queue MID=<mid>] => <rcpt> <what>: <cause>", the cause being the
// error it began as, without its trace, on one line.
void QueueDeliveryFail(string_view mid, string_view rcpt, string_view what,
                       const commerr::Error& cause);
void RulesProcessInfo(string_view mid, string_view local_part,
                      string_view domain, string_view msg);
void GlobalRulesProcessInfo(string_view mid, string_view rcpt, string_view msg);
void RulesProcessWarn(string_view mid, string_view local_part,
                      string_view domain, string_view msg);
// Carries the per-user prefix "[Rules process MID=...]".
void GlobalRulesProcessWarn(string_view mid, string_view rcpt, string_view msg);
void GreylistInfo(string_view sid, string_view msg);
void WhitelistInfo(string_view sid, string_view msg);
void BlacklistWarn(string_view sid, string_view msg);
void InvalidIniSection(string_view name);
void HTTPServerError(string_view msg);
void HTTPSServerError(string_view msg);
void WEBInfo(string_view msg);
void SystemInfo(string_view msg);
void SystemError(string_view msg);
// "[<svc>] <msg>": the service name comes first in the line.
void ServiceWarning(string_view msg, string_view svc);
void SecurityWarn(string_view msg);
void DebugLog(string_view msg);
void MilterWarn(string_view sender, const std::vector<std::string>& rcpts,
                string_view msg);
void MilterInfo(string_view sender, const std::vector<std::string>& rcpts,
                string_view msg);

}  // namespace vorn::logutils
