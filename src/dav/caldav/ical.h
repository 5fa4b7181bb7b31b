// iCalendar objects as a tree of components and properties, read from and
// written to content lines (line unfolding and folding, parameters with
// quoted values), and written as JSON for storage.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/error.h"

namespace vorn::caldav {

// Names are upper case; values are kept as written.
struct Property {
  std::string Name;
  std::map<std::string, std::vector<std::string>> Params;
  std::string Value;
};

struct Component {
  std::string Name;
  std::map<std::string, std::vector<Property>> Props;
  std::vector<Component> Children;
};

// Components nest at most this deep (the calendar itself is level 1):
// iCalendar's own nest three deep, and a tree from mail is walked and freed
// by recursion.
inline constexpr size_t kMaxComponentDepth = 16;

// The one calendar component of `text` (lines ending in CR LF or LF).
// Components nested deeper than kMaxComponentDepth fail it.
commerr::Result<Component> DecodeCalendar(std::string_view text);

// The component as content lines ending in CR LF, folded at 75 octets
// without splitting a UTF-8 sequence. Fails for a name that is empty or
// not a token, and for a parameter value that cannot be quoted.
commerr::Result<std::string> EncodeCalendar(const Component& cal);

// The component as compact JSON: {"Children":[...] or null,"Name":...,
// "Props":{name:[{"Name":...,"Params":{...},"Value":...}]}}, keys in
// ascending byte order. Fails for text that is not UTF-8.
commerr::Result<std::string> CalendarJSON(const Component& cal);

// The first VEVENT child of the calendar; null without one.
Component* FirstEvent(Component& cal);
// The first property `name` of `comp`; null without one.
Property* FirstProp(Component& comp, const std::string& name);

}  // namespace vorn::caldav
