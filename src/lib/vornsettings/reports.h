// Settings group Reports: delivery-problem notices.
#pragma once

#include "lib/vornsettings/base/holders.h"

namespace vorn::vornsettings::reports {

struct Reports {
  base::Bool AllowNotifyExternalUsers;
  base::Int64 RetryBeforeNotify;
};

// Both keys equal their field names and carry no group prefix, so no other group may use either of
// them.
inline Reports New() {
  return {
      .AllowNotifyExternalUsers = base::NewBool("AllowNotifyExternalUsers"),
      .RetryBeforeNotify = base::NewInt64("RetryBeforeNotify"),
  };
}

}  // namespace vorn::vornsettings::reports
