// A storage plugin for calendar tests: the calendar actions over calendars
// and grants in memory (calendar_actions.h), and calendar objects and
// attendee states behind the object actions.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/vorntypes/params.h"
#include "lib/vorntypes/records.h"
#include "testing/calendar_actions.h"
#include "testing/fake_mailstorage.h"

namespace vorn::testing {

class CalStore : public FakeMailstorage {
 public:
  CalStore() : FakeMailstorage("calstore") {
    using R = commerr::Result<std::any>;
    using vorntypes::CalendarAttendee;
    using vorntypes::CalendarObjectWithData;
    AddCalendarActions(actions, &state);
    actions["cals_get_attendees"] = [this](vorntypes::Params p) {
      return R(std::any(attendees[Text(p, "object_uid")]));
    };
    actions["cals_get_calendar_object_data"] = [this](vorntypes::Params p) {
      auto it = objects.find(Text(p, "object_uid"));
      if (it == objects.end()) return R(std::any());
      return R(std::any(it->second));
    };
    auto put = [this](vorntypes::Params p) {
      auto* object =
          std::any_cast<const CalendarObjectWithData*>(&p.at("object"));
      objects[(*object)->Uid] = **object;
      attendees[(*object)->Uid] = (*object)->Attendees;
      return R(std::any());
    };
    actions["cals_add_calendar_object_data"] = put;
    actions["cals_update_calendar_object_data"] = put;
    actions["cals_update_calendar_updated_at"] = [this](vorntypes::Params) {
      ++ctags;
      return R(std::any());
    };
    actions["cals_update_attendee"] = [this](vorntypes::Params p) {
      auto* attendee =
          std::any_cast<const CalendarAttendee*>(&p.at("attendee"));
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

  // A calendar of `owner` in `domain`; answers its Id.
  int64_t AddCalendar(const std::string& domain, const std::string& owner,
                      const std::string& name) {
    OwnedCalendar c{.Domain = domain, .Owner = owner};
    c.Cal.Id = state.next_id++;
    c.Cal.Name = name;
    state.calendars.push_back(std::move(c));
    return state.calendars.back().Cal.Id;
  }
  // Gives `access_to` (an address, or a group with `is_group`) `perm` on
  // calendar `id` of `domain`.
  void Grant(const std::string& domain, int64_t id,
             const std::string& access_to, const std::string& perm,
             bool is_group = false) {
    state.grants.push_back({.CalId = id,
                            .Domain = domain,
                            .AccessTo = access_to,
                            .Permissions = perm,
                            .IsGroup = is_group});
  }

  CalendarState state;
  std::map<std::string, vorntypes::CalendarObjectWithData> objects;
  std::map<std::string, std::vector<vorntypes::CalendarAttendee>> attendees;
  int ctags = 0;
  // "address=PARTSTAT" of each attendee update.
  std::vector<std::string> updated;

 private:
  static std::string Text(const vorntypes::Params& p, const char* key) {
    return std::any_cast<std::string>(p.at(key));
  }
};

}  // namespace vorn::testing
