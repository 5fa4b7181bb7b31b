// The message that the crash test's writer queues under a message ID, so
// the test can tell a whole spool file from a cut one.
#pragma once

#include <string>

namespace vorn::plugin_smtpqueue_sqlitefiles {

inline std::string CrashHeader(const std::string& id) {
  return "Received: by crash test for " + id + "\r\n";
}

// Some kilobytes that depend on the ID, ending in a line only the whole
// body has.
inline std::string CrashBody(const std::string& id) {
  std::string body = "Message-ID: <" + id + ">\r\n\r\n";
  for (int i = 0; i < 100; ++i)
    body += id + " line " + std::to_string(i) + "\r\n";
  return body + "end " + id + "\r\n";
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles
