// Settings group Auth: authentication: master-user logins, the TLS requirement
// and failed-login bans.
#pragma once

#include "lib/vornsettings/base/holders.h"

namespace vorn::vornsettings::auth {

// Failed-login counting and IP bans.
struct Security {
  base::Bool Enable;
  // Like its neighbours this is a handle of a key, not a number: each read is a store call.
  base::Int64 MaxFailedAuthAttempts;
  base::Int64 FailedAuthLookupMinutes;
  base::Int64 BanTimeMinutes;
  base::StringList FailedAuthWhitelist;
};

struct Auth {
  base::String MasterUserSep;
  base::Bool NeedTLS;
  // The type is qualified because the member has the same name.
  auth::Security Security;
};

inline Security NewSecurity() {
  // A changed key string would make the setting read as its zero value, since the stored value
  // stays under the old key.
  return {
      .Enable = base::NewBool("AuthSecurity"),
      .MaxFailedAuthAttempts = base::NewInt64("MaxFailedAuthAttempts"),
      .FailedAuthLookupMinutes = base::NewInt64("FailedAuthLookupMinutes"),
      .BanTimeMinutes = base::NewInt64("BanTimeMinutes"),
      .FailedAuthWhitelist = base::NewStringList("FailedAuthWhitelist"),
  };
}

// Only binds holders to keys, so it needs no open database.
inline Auth New() {
  return {
      .MasterUserSep = base::NewString("MasterUserSep"),
      .NeedTLS = base::NewBool("AuthNeedTLS"),
      .Security = NewSecurity(),
  };
}

}  // namespace vorn::vornsettings::auth
