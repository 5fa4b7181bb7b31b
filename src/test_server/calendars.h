// The calendars and grants of the test storage in its JSON file.
#pragma once

#include <nlohmann/json.hpp>

#include "testing/calendar_actions.h"

namespace vorn::test_server {

nlohmann::json CalendarsToJson(const testing::CalendarState& state);
// Missing members read as empty; a member of the wrong type throws
// nlohmann::json::exception.
testing::CalendarState CalendarsFromJson(const nlohmann::json& doc);

}  // namespace vorn::test_server
