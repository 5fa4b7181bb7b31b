// Settings group SpamAV: scanning of incoming mail through a milter.
#pragma once

#include "lib/vornsettings/base/holders.h"

namespace vorn::vornsettings::spamav {

struct SpamAV {
  base::Bool MilterScan;
  base::String MilterHostPort;
  base::Int64 MilterNetTimeout;
  base::String SpamScoreMimeHeader;
};

inline SpamAV New() {
  return {
      .MilterScan = base::NewBool("MilterScan"),
      .MilterHostPort = base::NewString("MilterHostPort"),
      .MilterNetTimeout = base::NewInt64("MilterNetTimeout"),
      .SpamScoreMimeHeader = base::NewString("SpamScoreMimeHeader"),
  };
}

}  // namespace vorn::vornsettings::spamav
