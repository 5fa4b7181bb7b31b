// Settings group Log: journal lines of sessions.
#pragma once

#include "lib/vornsettings/base/holders.h"

namespace vorn::vornsettings::log {

struct Log {
  base::Bool ConnOpenClose;
};

inline Log New() {
  return {
      .ConnOpenClose = base::NewBool("LogConnOpenClose"),
  };
}

}  // namespace vorn::vornsettings::log
