// Settings group Queue: the SMTP queue: passes, retries and outgoing transport.
#pragma once

#include "lib/vornsettings/base/holders.h"

namespace vorn::vornsettings::queue {

// Outgoing SMTP transport.
struct SendMessages {
  base::String RemoteTLSMinVer;
  // Has no default in InitSettings; while the key is not stored it reads as an empty list.
  base::StringList AllowPlainTransferForDomains;
};

struct Queue {
  base::Int64 ConcurrentJobs;
  base::Int64 JobTtlMinutes;
  // Stored under "SMTPRetryStrategy", without the Queue prefix that the two fields above have in
  // their keys.
  base::Int64List RetryStrategy;
  // The type is qualified because the field has the same name, which would otherwise change its
  // meaning inside the struct.
  queue::SendMessages SendMessages;
};

inline SendMessages NewSendMessages() {
  return {
      .RemoteTLSMinVer = base::NewString("RemoteTLSMinVer"),
      .AllowPlainTransferForDomains =
          base::NewStringList("SmtpAllowPlainForDomains"),
  };
}

inline Queue New() {
  return {
      .ConcurrentJobs = base::NewInt64("QueueConcurrentJobs"),
      .JobTtlMinutes = base::NewInt64("QueueJobTtlMinutes"),
      .RetryStrategy = base::NewInt64List("SMTPRetryStrategy"),
      .SendMessages = NewSendMessages(),
  };
}

}  // namespace vorn::vornsettings::queue
