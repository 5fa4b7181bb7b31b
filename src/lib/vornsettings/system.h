// Settings group System: the lists of the plugin bindings and the chosen SMTP
// queue.
#pragma once

#include "lib/vornsettings/base/holders.h"

namespace vorn::vornsettings::system {

struct System {
  base::StringList UserDBProviders;
  base::StringList MailStorages;
  base::String SmtpQueue;
};

inline System New() {
  return {
      .UserDBProviders = base::NewStringList("UserDBProviders"),
      .MailStorages = base::NewStringList("MailStorages"),
      .SmtpQueue = base::NewString("SmtpQueue"),
  };
}

}  // namespace vorn::vornsettings::system
