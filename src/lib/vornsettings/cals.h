// Settings group Cals: calendar defaults and the calendar address.
#pragma once

#include "lib/vornsettings/base/holders.h"

namespace vorn::vornsettings::cals {

struct Calendars {
  base::Int64 ShowFromNWeeks;
  base::Int64 ShowToNWeeks;
  base::Bool AllowFreebusy;
  base::String SenderLP;
};

inline Calendars New() {
  return {
      .ShowFromNWeeks = base::NewInt64("ShowFromNWeeks"),
      .ShowToNWeeks = base::NewInt64("ShowToNWeeks"),
      .AllowFreebusy = base::NewBool("AllowFreebusy"),
      .SenderLP = base::NewString("CalSenderLP"),
  };
}

}  // namespace vorn::vornsettings::cals
