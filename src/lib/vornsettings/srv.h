// Settings group Srv: the server's identity, message size limit and working
// directory.
#pragma once

#include "lib/vornsettings/base/holders.h"

namespace vorn::vornsettings::srv {

struct Srv {
  base::String ServerName;
  base::Int64 MsgSizeLimit;
  base::String VarDir;
  base::String LocalhostIP;
  base::Bool MigrationMode;
};

inline Srv New() {
  return {
      .ServerName = base::NewString("ServerName"),
      .MsgSizeLimit = base::NewInt64("MsgSizeLimit"),
      .VarDir = base::NewString("Vardir"),
      .LocalhostIP = base::NewString("LocalhostIP"),
      .MigrationMode = base::NewBool("MigrationMode"),
  };
}

}  // namespace vorn::vornsettings::srv
