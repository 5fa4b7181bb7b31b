/*
 * Turns the calendars and grants of the test storage into JSON and back, member by member. The
 * storage reads its file before each action and writes it afterwards, so both directions must use
 * the same keys: one that is written but not read is lost at the next action. Reading demands the
 * members that identify an entry and fills in defaults for the descriptive ones.
 */
#include "test_server/calendars.h"

namespace vorn::test_server {

nlohmann::json CalendarsToJson(const testing::CalendarState& state) {
  // Made an array at once, so that a state without calendars is written as [] and not as null.
  nlohmann::json calendars = nlohmann::json::array();
  for (const testing::OwnedCalendar& c : state.calendars) {
    calendars.push_back({{"Domain", c.Domain},
                         {"Owner", c.Owner},
                         {"Id", c.Cal.Id},
                         {"Name", c.Cal.Name},
                         {"ShowFromNWeeks", c.Cal.ShowFromNWeeks},
                         {"ShowToNWeeks", c.Cal.ShowToNWeeks},
                         {"AllowFreebusy", c.Cal.AllowFreebusy}});
  }
  nlohmann::json grants = nlohmann::json::array();
  for (const vorntypes::CalendarAccess& g : state.grants) {
    grants.push_back({{"CalId", g.CalId},
                      {"Domain", g.Domain},
                      {"AccessTo", g.AccessTo},
                      {"IsOwner", g.IsOwner},
                      {"Permissions", g.Permissions},
                      {"IsGroup", g.IsGroup}});
  }
  // The counter is kept as well as the calendars: after calendars 1 and 2 are added and 2 is
  // deleted it is still 3, and the number 2 is not given out again.
  return {{"next_id", state.next_id},
          {"calendars", std::move(calendars)},
          {"grants", std::move(grants)}};
}

testing::CalendarState CalendarsFromJson(const nlohmann::json& doc) {
  testing::CalendarState state;
  // Null stands for a file without this member and gives the fresh state.
  if (doc.is_null()) return state;
  state.next_id = doc.value("next_id", int64_t{1});
  for (const nlohmann::json& c :
       doc.value("calendars", nlohmann::json::array())) {
    // at() throws when the key is missing, while value() below falls back to its second argument.
    testing::OwnedCalendar entry{.Domain = c.at("Domain"),
                                 .Owner = c.at("Owner")};
    entry.Cal.Id = c.at("Id");
    entry.Cal.Name = c.value("Name", "");
    entry.Cal.ShowFromNWeeks = c.value("ShowFromNWeeks", int64_t{0});
    entry.Cal.ShowToNWeeks = c.value("ShowToNWeeks", int64_t{0});
    entry.Cal.AllowFreebusy = c.value("AllowFreebusy", false);
    state.calendars.push_back(std::move(entry));
  }
  for (const nlohmann::json& g : doc.value("grants", nlohmann::json::array())) {
    // The permission is required but taken as written; it is not compared with the known ones
    // here.
    state.grants.push_back({.CalId = g.at("CalId"),
                            .Domain = g.at("Domain"),
                            .AccessTo = g.at("AccessTo"),
                            .IsOwner = g.value("IsOwner", false),
                            .Permissions = g.at("Permissions"),
                            .IsGroup = g.value("IsGroup", false)});
  }
  return state;
}

}  // namespace vorn::test_server
