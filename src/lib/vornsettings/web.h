// Settings group Web: the web console.
#pragma once

#include "lib/vornsettings/base/holders.h"

namespace vorn::vornsettings::web {

struct Web {
  base::String InboxCn;
};

inline Web New() {
  return {
      .InboxCn = base::NewString("WebInboxCn"),
  };
}

}  // namespace vorn::vornsettings::web
