// Settings group IMAP: the IMAP listeners and the folder hierarchy.
#pragma once

#include "lib/vornsettings/base/holders.h"

namespace vorn::vornsettings::imap {

struct IMAP {
  base::String ListenIP;
  base::Int64 PlainListenPort;
  base::Int64 SslListenPort;
  base::Int64 MaxClients;
  base::String PathSep;
};

inline IMAP New() {
  return {
      .ListenIP = base::NewString("IMAPListenIP"),
      .PlainListenPort = base::NewInt64("IMAPListenPort"),
      .SslListenPort = base::NewInt64("IMAPSListenPort"),
      .MaxClients = base::NewInt64("IMAPMaxClients"),
      .PathSep = base::NewString("IMAPPathSep"),
  };
}

}  // namespace vorn::vornsettings::imap
