// Settings group HTTP: the ports of the calendar and contacts (DAV) service.
#pragma once

#include "lib/vornsettings/base/holders.h"

namespace vorn::vornsettings::http_svc {

struct HTTP {
  base::Int64 PlainPort;
  base::Int64 SslPort;
};

inline HTTP New() {
  return {
      .PlainPort = base::NewInt64("DAVPortHTTP"),
      .SslPort = base::NewInt64("DAVPortHTTPS"),
  };
}

}  // namespace vorn::vornsettings::http_svc
