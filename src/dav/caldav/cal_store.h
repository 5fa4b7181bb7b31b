// A storage plugin for the calendar tests that keeps calendar objects and
// attendee states in memory behind the "cals_..." actions, and offers
// calendars when asked.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/vorntypes/params.h"
#include "lib/vorntypes/records.h"
#include "testing/fake_mailstorage.h"

namespace vorn::caldav::testing {

// Objects and attendee lists are keyed by UID alone, so the same UID in two domains or calendars
// shares one entry. The handlers capture this, so a copied object's handlers would still work on
// the original's maps.
class CalStore : public vorn::testing::FakeMailstorage {
 public:
  CalStore() : FakeMailstorage("calstore") {
    using R = commerr::Result<std::any>;
    using vorntypes::CalendarAttendee;
    using vorntypes::CalendarObjectWithData;
    actions["supports_calendars"] = [](vorntypes::Params) {
      return R(std::any(true));
    };
    actions["cals_get_shared_calendars"] = [this](vorntypes::Params) {
      std::vector<vorntypes::SharedCalendar> cals;
      if (!permission.empty()) {
        vorntypes::SharedCalendar cal;
        cal.Permissions = permission;
        cals.push_back(cal);
      }
      return R(std::any(cals));
    };
    actions["cals_get_attendees"] = [this](vorntypes::Params p) {
      // An unknown UID yields an empty list, not a failure.
      return R(std::any(attendees[Text(p, "object_uid")]));
    };
    actions["cals_get_calendar_object_data"] = [this](vorntypes::Params p) {
      auto it = objects.find(Text(p, "object_uid"));
      // An empty std::any stands for "no such object" and is still a success.
      if (it == objects.end()) return R(std::any());
      return R(std::any(it->second));
    };
    auto put = [this](vorntypes::Params p) {
      // The parameter holds a pointer to the caller's record, so the record is copied here, within
      // the call.
      auto* object =
          std::any_cast<const CalendarObjectWithData*>(&p.at("object"));
      objects[(*object)->Uid] = **object;
      // Keeps the list read by "cals_get_attendees" in step with the object just put.
      attendees[(*object)->Uid] = (*object)->Attendees;
      return R(std::any());
    };
    // Add and update share one handler: adding a known UID overwrites it, and updating an unknown
    // one creates it.
    actions["cals_add_calendar_object_data"] = put;
    actions["cals_update_calendar_object_data"] = put;
    actions["cals_update_calendar_updated_at"] = [this](vorntypes::Params) {
      ++ctags;
      return R(std::any());
    };
    actions["cals_update_attendee"] = [this](vorntypes::Params p) {
      auto* attendee =
          std::any_cast<const CalendarAttendee*>(&p.at("attendee"));
      // The update is just noted; the attendees map keeps its old state.
      updated.push_back((*attendee)->Attendee + "=" + (*attendee)->Partstat);
      return R(std::any());
    };
  }

  // The names of the actions sent, in order.
  std::vector<std::string> Actions() const {
    std::vector<std::string> names;
    for (const auto& [name, params] : sent) names.push_back(name);
    return names;
  }

  vorntypes::CalsPermission permission = "all";  // empty: no calendar
  std::map<std::string, vorntypes::CalendarObjectWithData> objects;
  std::map<std::string, std::vector<vorntypes::CalendarAttendee>> attendees;
  int ctags = 0;
  // "address=PARTSTAT" of each attendee update.
  std::vector<std::string> updated;

 private:
  static std::string Text(const vorntypes::Params& p, const char* key) {
    // Throws when the key is missing or the value is not a std::string.
    return std::any_cast<std::string>(p.at(key));
  }
};

}  // namespace vorn::caldav::testing
