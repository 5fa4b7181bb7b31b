// Settings group LMTP: hand-off of local mail to an LMTP server.
#pragma once

#include "lib/vornsettings/base/holders.h"

namespace vorn::vornsettings::lmtp {

struct LMTP {
  base::Bool Delivery;
  base::String Host;
  base::Int64 Port;
};

inline LMTP New() {
  return {
      .Delivery = base::NewBool("LMTPDelivery"),
      .Host = base::NewString("LMTPHost"),
      .Port = base::NewInt64("LMTPPort"),
  };
}

}  // namespace vorn::vornsettings::lmtp
