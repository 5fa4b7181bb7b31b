// The calendar actions of a storage plugin that offers calendars, over
// calendars and grants kept in a CalendarState: what the unit tests' storage
// doubles and the test server's storage answer. Addresses compare in lower
// case, group names exactly; a grant to the same address or group again
// replaces the first.
#pragma once

#include <algorithm>
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/vorntypes/message.h"
#include "lib/vorntypes/records.h"

namespace vorn::testing {

// A calendar with the mailbox (or console user) that owns it.
struct OwnedCalendar {
  // Compared exactly, unlike Owner, whose case is ignored.
  std::string Domain;
  std::string Owner;
  vorntypes::Calendar Cal;
};

// Grants refer to a calendar by domain and number, not by pointer, so calendars may move within
// their vector.
struct CalendarState {
  // The number the next calendar gets; it only rises. Starting at 1 leaves 0 free to mean "every
  // calendar" in cals_get_shared_calendars.
  int64_t next_id = 1;
  std::vector<OwnedCalendar> calendars;
  std::vector<vorntypes::CalendarAccess> grants;
};

// A plugin's Do table (FakePlugin::actions).
using DoHandlers =
    std::map<std::string,
             std::function<commerr::Result<std::any>(vorntypes::Params)>>;

// The parameter `name` as a T; missing or of another type fails the call.
template <typename T>
commerr::Result<T> ParamOf(const vorntypes::Params& params,
                           const std::string& name) {
  auto it = params.find(name);
  if (it != params.end()) {
    // The pointer form of any_cast gives null on another type instead of throwing, so a wrong type
    // ends in the same error as a missing parameter.
    if (const T* value = std::any_cast<T>(&it->second)) return *value;
  }
  return commerr::Fail(
      commerr::New("parameter \"" + name + "\" is missing or of another type"));
}

namespace calendar_actions {

using R = commerr::Result<std::any>;

inline std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The kind must agree first, so a group and a user whose names are spelled alike are two different
// grantees.
inline bool SameGrantee(const vorntypes::CalendarAccess& grant,
                        const std::string& access_to, bool is_group) {
  return grant.IsGroup == is_group &&
         (is_group ? grant.AccessTo == access_to
                   : Lower(grant.AccessTo) == Lower(access_to));
}

// The parameters every calendar action of one user names.
struct UserCal {
  std::string domain, user;
  // Stays 0 when the action does not ask for a calendar number.
  int64_t id = 0;
};

// Without `with_id`, "cal_id" is not looked at, so callers that add or list calendars need not
// send it. When several parameters are bad, the error names the domain first, then the user, then
// the number.
inline commerr::Result<UserCal> ReadUserCal(const vorntypes::Params& p,
                                            bool with_id) {
  UserCal at;
  auto domain = ParamOf<std::string>(p, "domain");
  auto user = ParamOf<std::string>(p, "user");
  if (!domain) return commerr::Fail(domain.error());
  if (!user) return commerr::Fail(user.error());
  at.domain = *domain;
  at.user = *user;
  if (with_id) {
    auto id = ParamOf<int64_t>(p, "cal_id");
    if (!id) return commerr::Fail(id.error());
    at.id = *id;
  }
  return at;
}

// The fields of a calendar that adding and changing it send.
struct CalFields {
  std::string name;
  int64_t from_weeks = 0, to_weeks = 0;
  bool allow_fb = false;
};

// All four fields are required, for changing a calendar as well as for adding one; there is no
// partial update.
inline commerr::Result<CalFields> ReadCalFields(const vorntypes::Params& p) {
  auto name = ParamOf<std::string>(p, "name");
  auto from = ParamOf<int64_t>(p, "from_weeks");
  auto to = ParamOf<int64_t>(p, "to_weeks");
  auto fb = ParamOf<bool>(p, "allow_fb");
  if (!name) return commerr::Fail(name.error());
  if (!from) return commerr::Fail(from.error());
  if (!to) return commerr::Fail(to.error());
  if (!fb) return commerr::Fail(fb.error());
  return CalFields{*name, *from, *to, *fb};
}

// Overwrites the four fields and leaves the calendar's number alone, so its grants still find it.
inline void Apply(const CalFields& fields, vorntypes::Calendar* cal) {
  cal->Name = fields.name;
  cal->ShowFromNWeeks = fields.from_weeks;
  cal->ShowToNWeeks = fields.to_weeks;
  cal->AllowFreebusy = fields.allow_fb;
}

// The grant's calendar, its grantee and kind.
struct GrantAt {
  std::string domain, access_to;
  int64_t cal_id = 0;
  bool is_group = false;
};

// Without `with_grantee`, `access_to` stays empty: listing the grants of a calendar needs only the
// calendar and the kind.
inline commerr::Result<GrantAt> ReadGrantAt(const vorntypes::Params& p,
                                            bool with_grantee) {
  GrantAt at;
  auto domain = ParamOf<std::string>(p, "domain");
  auto id = ParamOf<int64_t>(p, "cal_id");
  auto is_group = ParamOf<bool>(p, "is_group");
  if (!domain) return commerr::Fail(domain.error());
  if (!id) return commerr::Fail(id.error());
  if (!is_group) return commerr::Fail(is_group.error());
  at.domain = *domain;
  at.cal_id = *id;
  at.is_group = *is_group;
  if (with_grantee) {
    auto access_to = ParamOf<std::string>(p, "access_to");
    if (!access_to) return commerr::Fail(access_to.error());
    at.access_to = *access_to;
  }
  return at;
}

// Answers an empty error, which tests as false, when the permission is a known one. `*perm` is
// written only then.
inline commerr::Error CheckPermission(const vorntypes::Params& p,
                                      std::string* perm) {
  auto value = ParamOf<std::string>(p, "permissions");
  if (!value) return value.error();
  auto known = vorntypes::GetCalsPermissions();
  if (std::find(known.begin(), known.end(), *value) == known.end()) {
    return commerr::New("unknown permission: " + *value);
  }
  *perm = *value;
  return {};
}

}  // namespace calendar_actions

// Puts "supports_calendars" (true) and the calendar actions into `actions`,
// working on `*state`, which must outlive them.
inline void AddCalendarActions(DoHandlers& actions, CalendarState* state) {
  using namespace calendar_actions;
  // Finds a calendar only for its owner, so a number that belongs to someone else is answered like
  // an unknown one. The pointer goes into the vector and is good only until calendars are added or
  // removed.
  auto own = [state](const UserCal& at) -> OwnedCalendar* {
    for (OwnedCalendar& c : state->calendars) {
      if (c.Domain == at.domain && Lower(c.Owner) == Lower(at.user) &&
          c.Cal.Id == at.id) {
        return &c;
      }
    }
    return nullptr;
  };
  // Grants name no owner, so here the domain and number suffice.
  auto in_domain = [state](const std::string& domain, int64_t id) {
    return std::any_of(state->calendars.begin(), state->calendars.end(),
                       [&](const OwnedCalendar& c) {
                         return c.Domain == domain && c.Cal.Id == id;
                       });
  };
  // Answers an iterator into the state's grants, or their end() when there is no match; callers
  // must compare it before use.
  auto grant_of = [state](const GrantAt& at) {
    return std::find_if(state->grants.begin(), state->grants.end(),
                        [&](const vorntypes::CalendarAccess& g) {
                          return g.Domain == at.domain &&
                                 g.CalId == at.cal_id &&
                                 SameGrantee(g, at.access_to, at.is_group);
                        });
  };
  // The handlers outlive this function, so they capture these errors and the helpers above by
  // copy. Only the state is shared, through its pointer.
  const commerr::Error no_calendar = commerr::New("no such calendar");
  const commerr::Error no_grant = commerr::New("no such grant");

  actions["supports_calendars"] = [](vorntypes::Params) {
    return R(std::any(true));
  };
  actions["cals_add_calendar"] = [state](vorntypes::Params p) -> R {
    auto at = ReadUserCal(p, false);
    if (!at) return commerr::Fail(at.error());
    auto fields = ReadCalFields(p);
    if (!fields) return commerr::Fail(fields.error());
    // Reached only when all parameters are good, so a failed call uses up no number. The answer is
    // empty: the caller learns the new number by listing the calendars.
    OwnedCalendar c{.Domain = at->domain, .Owner = at->user};
    c.Cal.Id = state->next_id++;
    Apply(*fields, &c.Cal);
    state->calendars.push_back(std::move(c));
    return std::any();
  };
  // Lists the user's own calendars as copies, in the order they were added. A user without
  // calendars gets an empty list, not an error.
  actions["cals_get_user_calendars"] = [state](vorntypes::Params p) -> R {
    auto at = ReadUserCal(p, false);
    if (!at) return commerr::Fail(at.error());
    std::vector<vorntypes::Calendar> cals;
    for (const OwnedCalendar& c : state->calendars) {
      if (c.Domain == at->domain && Lower(c.Owner) == Lower(at->user)) {
        cals.push_back(c.Cal);
      }
    }
    return std::any(cals);
  };
  actions["cals_get_user_calendar"] = [own,
                                       no_calendar](vorntypes::Params p) -> R {
    auto at = ReadUserCal(p, true);
    if (!at) return commerr::Fail(at.error());
    OwnedCalendar* c = own(*at);
    if (!c) return commerr::Fail(no_calendar);
    return std::any(c->Cal);
  };
  actions["cals_update_calendar"] = [own,
                                     no_calendar](vorntypes::Params p) -> R {
    auto at = ReadUserCal(p, true);
    if (!at) return commerr::Fail(at.error());
    // The fields are read before the calendar is looked up, so a bad field is the error reported
    // even when the calendar does not exist either.
    auto fields = ReadCalFields(p);
    if (!fields) return commerr::Fail(fields.error());
    OwnedCalendar* c = own(*at);
    if (!c) return commerr::Fail(no_calendar);
    Apply(*fields, &c->Cal);
    return std::any();
  };
  actions["cals_delete_calendar"] = [state, own,
                                     no_calendar](vorntypes::Params p) -> R {
    auto at = ReadUserCal(p, true);
    if (!at) return commerr::Fail(at.error());
    OwnedCalendar* c = own(*at);
    if (!c) return commerr::Fail(no_calendar);
    // The grants go with their calendar, or they would stay in the state naming one that is gone.
    // Erasing them does not touch the calendars, so `c` still points to the right entry.
    std::erase_if(state->grants, [&](const vorntypes::CalendarAccess& g) {
      return g.Domain == at->domain && g.CalId == at->id;
    });
    // Turns the pointer back into an iterator: for the third calendar the difference is 2, and
    // begin() + 2 is erased.
    state->calendars.erase(state->calendars.begin() +
                           (c - state->calendars.data()));
    return std::any();
  };
  // Lists the calendars of the domain that the user may see, each at most once: the user's own and
  // those granted to the user's address or to one of `groups`.
  actions["cals_get_shared_calendars"] = [state](vorntypes::Params p) -> R {
    auto at = ReadUserCal(p, true);
    auto groups = ParamOf<std::vector<std::string>>(p, "groups");
    if (!at) return commerr::Fail(at.error());
    if (!groups) return commerr::Fail(groups.error());
    std::vector<vorntypes::SharedCalendar> shared;
    for (const OwnedCalendar& c : state->calendars) {
      // With cal_id 0 every calendar of the domain is considered; with 7 only number 7 is, and the
      // answer has at most one entry.
      if (c.Domain != at->domain || (at->id != 0 && c.Cal.Id != at->id)) {
        continue;
      }
      vorntypes::SharedCalendar entry;
      // Fills the part that a shared calendar has in common with a plain one; owner and permission
      // are set separately.
      static_cast<vorntypes::Calendar&>(entry) = c.Cal;
      entry.Owner = c.Owner;
      // The owner needs no grant and gets the full permission, whatever the grants say.
      if (Lower(c.Owner) == Lower(at->user)) {
        entry.Permissions = vorntypes::kCalsPermissionAll;
        shared.push_back(entry);
        continue;
      }
      // The first matching grant in stored order decides, not the strongest. If a group's grant
      // was added before the user's own, the group's permission is the one answered.
      for (const vorntypes::CalendarAccess& g : state->grants) {
        if (g.Domain != c.Domain || g.CalId != c.Cal.Id) continue;
        bool mine = g.IsGroup ? std::find(groups->begin(), groups->end(),
                                          g.AccessTo) != groups->end()
                              : Lower(g.AccessTo) == Lower(at->user);
        if (!mine) continue;
        entry.Permissions = g.Permissions;
        shared.push_back(entry);
        break;
      }
    }
    return std::any(shared);
  };
  // Lists the grants of one kind, to users or to groups, as `is_group` says. An unknown calendar
  // is an error, while a known one without such grants gives an empty list.
  actions["cals_get_calendar_access"] =
      [state, in_domain, no_calendar](vorntypes::Params p) -> R {
    auto at = ReadGrantAt(p, false);
    if (!at) return commerr::Fail(at.error());
    if (!in_domain(at->domain, at->cal_id)) return commerr::Fail(no_calendar);
    std::vector<vorntypes::CalendarAccess> grants;
    for (const vorntypes::CalendarAccess& g : state->grants) {
      if (g.Domain == at->domain && g.CalId == at->cal_id &&
          g.IsGroup == at->is_group) {
        grants.push_back(g);
      }
    }
    return std::any(grants);
  };
  actions["cals_add_calendar_access"] =
      [state, in_domain, grant_of, no_calendar](vorntypes::Params p) -> R {
    auto at = ReadGrantAt(p, true);
    if (!at) return commerr::Fail(at.error());
    std::string perm;
    if (commerr::Error err = CheckPermission(p, &perm)) {
      return commerr::Fail(err);
    }
    // An empty name would otherwise be stored as a grantee like any other.
    if (at->access_to.empty()) {
      return commerr::Fail(commerr::New("empty grantee"));
    }
    if (!in_domain(at->domain, at->cal_id)) return commerr::Fail(no_calendar);
    if (auto g = grant_of(*at); g != state->grants.end()) {
      g->Permissions = perm;
      return std::any();
    }
    state->grants.push_back({.CalId = at->cal_id,
                             .Domain = at->domain,
                             .AccessTo = at->access_to,
                             .Permissions = perm,
                             .IsGroup = at->is_group});
    return std::any();
  };
  actions["cals_update_calendar_access"] =
      [state, grant_of, no_grant](vorntypes::Params p) -> R {
    auto at = ReadGrantAt(p, true);
    if (!at) return commerr::Fail(at.error());
    std::string perm;
    if (commerr::Error err = CheckPermission(p, &perm)) {
      return commerr::Fail(err);
    }
    auto g = grant_of(*at);
    // Unlike adding, this creates nothing when the grant is missing. Only the grant is looked up,
    // not the calendar.
    if (g == state->grants.end()) return commerr::Fail(no_grant);
    g->Permissions = perm;
    return std::any();
  };
  actions["cals_delete_calendar_access"] =
      [state, grant_of, no_grant](vorntypes::Params p) -> R {
    auto at = ReadGrantAt(p, true);
    if (!at) return commerr::Fail(at.error());
    auto g = grant_of(*at);
    if (g == state->grants.end()) return commerr::Fail(no_grant);
    // The remaining grants keep their order, which matters because the first match decides in
    // cals_get_shared_calendars.
    state->grants.erase(g);
    return std::any();
  };
}

}  // namespace vorn::testing
