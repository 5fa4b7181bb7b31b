// Settings group TransportEnc: the certificate and key of every TLS service.
#pragma once

#include "lib/vornsettings/base/holders.h"

namespace vorn::vornsettings::transport_encryption {

struct TransportEnc {
  base::String SslCert;
  base::String SslKey;
};

inline TransportEnc New() {
  return {
      .SslCert = base::NewString("SslCert"),
      .SslKey = base::NewString("SslKey"),
  };
}

}  // namespace vorn::vornsettings::transport_encryption
