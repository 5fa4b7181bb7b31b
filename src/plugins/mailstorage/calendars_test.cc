/*
 * Checks the calendar operations from both ends, using the fixture's plugins `store` ("fake") and
 * `second`. On the way out, `sent` records each action with its parameters, which are compared as
 * text through Show. On the way back, handlers placed in `actions` supply the answers, of the
 * right type or a wrong one. The remaining tests cover the order of shared calendars, the search
 * for domains with calendar support, and domains that lead to no plugin.
 */
#include "plugins/mailstorage/calendars.h"

#include <functional>

#include "plugins/mailstorage/facade_fixture.h"

namespace vorn::mailstorage {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vorntypes::Calendar;
using vorntypes::CalendarAccess;
using vorntypes::CalendarAttendee;
using vorntypes::CalendarObjectWithData;
using vorntypes::SharedCalendar;

using CalendarsTest = FacadeTest;

// A table with one entry per operation, giving the action name and the exact parameters the plugin
// has to receive. Since the parameters are compared as a whole, an extra key fails the test just
// as a missing one does.
TEST_F(CalendarsTest, OperationsSendTheirActionAndParameters) {
  Bind("example.com");
  // Color is set here but expected in no parameter list, which shows that UpdateUserCalendar
  // leaves it out.
  Calendar cal{.Id = 12,
               .Name = "Work",
               .ShowFromNWeeks = 2,
               .ShowToNWeeks = 8,
               .AllowFreebusy = true,
               .Color = "red"};
  CalendarObjectWithData object;
  object.Uid = "uid-1";
  CalendarAttendee attendee{.Attendee = "bob@example.com"};
  struct {
    std::string action;
    // Every entry has to fit this one signature, so the operations that return a Result are
    // wrapped in ErrOf, which keeps only the error.
    std::function<commerr::Error()> call;
    Shown params;  // besides "domain"
  } cases[] = {
      {"cals_add_calendar",
       [&] {
         return AddUserCalendar(ctx, "example.com", "u@example.com", "Home", 1,
                                5, false);
       },
       {{"name", "Home"},
        {"user", "u@example.com"},
        {"from_weeks", "1"},
        {"to_weeks", "5"},
        {"allow_fb", "false"}}},
      {"cals_update_calendar",
       [&] {
         return UpdateUserCalendar(ctx, "example.com", "u@example.com", cal);
       },
       {{"user", "u@example.com"},
        {"cal_id", "12"},
        {"name", "Work"},
        {"from_weeks", "2"},
        {"to_weeks", "8"},
        {"allow_fb", "true"}}},
      {"cals_delete_calendar",
       [&] {
         return DeleteUserCalendar(ctx, "example.com", "u@example.com", 12);
       },
       {{"user", "u@example.com"}, {"cal_id", "12"}}},
      {"cals_add_calendar_access",
       [&] {
         return AddCalendarAccess(ctx, "example.com", 12, "staff", "read",
                                  true);
       },
       {{"access_to", "staff"},
        {"cal_id", "12"},
        {"permissions", "read"},
        {"is_group", "true"}}},
      {"cals_update_calendar_access",
       [&] {
         return UpdateCalendarAccess(ctx, "example.com", 12, "b@example.com",
                                     false, "all");
       },
       {{"access_to", "b@example.com"},
        {"cal_id", "12"},
        {"permissions", "all"},
        {"is_group", "false"}}},
      {"cals_delete_calendar_access",
       [&] {
         return DeleteCalendarAccess(ctx, "example.com", 12, "staff", true);
       },
       {{"access_to", "staff"}, {"cal_id", "12"}, {"is_group", "true"}}},
      {"cals_add_calendar_object_data",
       [&] {
         // The expected value is the address of the local `object`, so sending a copy of the
         // record instead would fail the case.
         return AddCalendarObjectData(ctx, "u@example.com", "example.com",
                                      object);
       },
       {{"object", Ptr(&object)}, {"user", "u@example.com"}}},
      {"cals_update_calendar_object_data",
       [&] {
         return UpdateCalendarObjectData(ctx, "u@example.com", "example.com",
                                         object);
       },
       {{"object", Ptr(&object)}, {"user", "u@example.com"}}},
      {"cals_update_calendar_updated_at",
       [&] { return UpdateCalendarCtag(ctx, "example.com", 12); },
       {{"cal_id", "12"}}},
      {"cals_update_attendee",
       [&] { return UpdateAttendee(ctx, "example.com", "uid-1", attendee); },
       {{"object_uid", "uid-1"}, {"attendee", Ptr(&attendee)}}},
      {"cals_get_user_calendars",
       [&] {
         return ErrOf(GetUserCalendars(ctx, "example.com", "u@example.com"));
       },
       {{"user", "u@example.com"}}},
      {"cals_get_user_calendar",
       [&] {
         return ErrOf(GetUserCalendar(ctx, "example.com", "u@example.com", 12));
       },
       {{"user", "u@example.com"}, {"cal_id", "12"}}},
      {"cals_get_calendar_access",
       [&] { return ErrOf(GetCalendarAccess(ctx, "example.com", 12, false)); },
       {{"cal_id", "12"}, {"is_group", "false"}}},
      {"cals_get_shared_calendars",
       [&] {
         // The 0 stands for all calendars and has to be sent like any other id, not left out.
         return ErrOf(GetSharedCalendars(ctx, "example.com", "u@example.com",
                                         {"g1", "g2"}, 0));
       },
       {{"user", "u@example.com"}, {"groups", "[g1,g2]"}, {"cal_id", "0"}}},
      {"cals_get_calendar_object_data",
       [&] {
         return ErrOf(GetCalendarObjectData(ctx, "example.com", 12, "uid-1"));
       },
       {{"cal_id", "12"}, {"object_uid", "uid-1"}}},
      {"cals_get_attendees",
       [&] { return ErrOf(GetAttendees(ctx, "example.com", "uid-1")); },
       {{"object_uid", "uid-1"}}},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so that the size check below counts only the sends of this operation.
    store->sent.clear();
    // The maildir storage knows no calendar action.
    EXPECT_EQ(Text(c.call()), "action not found") << c.action;
    // The parameters are recorded even though the action fails, so the table needs no prepared
    // answers. Exactly one send also rules out a retry.
    ASSERT_EQ(store->sent.size(), 1u) << c.action;
    EXPECT_EQ(store->sent[0].first, c.action);
    // Copied because the table entry is const. "domain" is added here once, as each operation has
    // to send it.
    Shown want = c.params;
    want["domain"] = "example.com";
    EXPECT_EQ(Show(store->sent[0].second), want) << c.action;
  }
}

// Runs the same getters first with answers of the due type and then with others. A mismatch has to
// come back as an error, not as an empty list or a default record.
TEST_F(CalendarsTest, AnswersAreCheckedForTheirType) {
  Bind("example.com");
  // Installs a fixed answer for an action, replacing the earlier one. The value is captured by
  // copy, because the handler runs after this helper has returned.
  auto answer = [&](const std::string& action, std::any value) {
    store->actions[action] = [value](vorntypes::Params) { return value; };
  };
  answer("cals_get_user_calendars",
         std::vector<Calendar>{{.Id = 1}, {.Id = 2}});
  answer("cals_get_user_calendar", Calendar{.Id = 2, .Name = "Work"});
  answer("cals_get_calendar_access",
         std::vector<CalendarAccess>{{.AccessTo = "x"}});
  answer("cals_get_attendees",
         std::vector<CalendarAttendee>{{.Attendee = "a"}});
  EXPECT_EQ(GetUserCalendars(ctx, "example.com", "u")->size(), 2u);
  EXPECT_EQ(GetUserCalendar(ctx, "example.com", "u", 2)->Name, "Work");
  EXPECT_EQ(GetCalendarAccess(ctx, "example.com", 2, false)->at(0).AccessTo,
            "x");
  EXPECT_EQ(GetAttendees(ctx, "example.com", "uid")->at(0).Attendee, "a");

  // A list where one record is due, and one record where a list is due.
  answer("cals_get_user_calendars", Calendar{});
  answer("cals_get_user_calendar", std::vector<Calendar>{});
  answer("cals_get_calendar_access", CalendarAccess{});
  answer("cals_get_attendees", std::string("a"));
  // A vector of Calendar is not accepted where a vector of SharedCalendar is due, although both
  // are lists of calendars.
  answer("cals_get_shared_calendars", std::vector<Calendar>{});
  EXPECT_FALSE(GetUserCalendars(ctx, "example.com", "u"));
  EXPECT_FALSE(GetUserCalendar(ctx, "example.com", "u", 2));
  EXPECT_FALSE(GetCalendarAccess(ctx, "example.com", 2, false));
  EXPECT_FALSE(GetAttendees(ctx, "example.com", "uid"));
  EXPECT_FALSE(GetSharedCalendars(ctx, "example.com", "u", {}, 0));

  // An object, none, or something else.
  CalendarObjectWithData object;
  object.Uid = "uid-1";
  object.Data = "BEGIN:VCALENDAR";
  answer("cals_get_calendar_object_data", object);
  auto found = GetCalendarObjectData(ctx, "example.com", 1, "uid-1");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->Data, "BEGIN:VCALENDAR");
  // An empty std::any is the plugin's way to say there is no such object: the call succeeds and
  // the optional inside it is empty.
  answer("cals_get_calendar_object_data", std::any());
  found = GetCalendarObjectData(ctx, "example.com", 1, "uid-1");
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->has_value());
  // This time the answer holds a pointer to the record. Parameters travel that way, but an answer
  // has to be the record itself.
  answer("cals_get_calendar_object_data", &object);
  EXPECT_FALSE(GetCalendarObjectData(ctx, "example.com", 1, "uid-1"));
}

// The answer arrives in neither order. By Id it becomes 9, 7, 5, 4, 3, and moving the user's own
// calendars ahead gives 7, 5, 9, 4, 3.
TEST_F(CalendarsTest, SharedCalendarsPutTheUsersOwnFirst) {
  Bind("example.com");
  auto shared = [](int64_t id, const char* owner) {
    SharedCalendar cal;
    cal.Id = id;
    cal.Owner = owner;
    return cal;
  };
  store->actions["cals_get_shared_calendars"] = [&](vorntypes::Params) {
    return std::any(std::vector<SharedCalendar>{
        shared(3, "other@example.com"), shared(7, "me@example.com"),
        shared(5, "me@example.com"), shared(9, "other@example.com"),
        shared(4, "ME@example.com")});
  };
  auto calendars =
      GetSharedCalendars(ctx, "example.com", "me@example.com", {}, 0);
  ASSERT_TRUE(calendars);
  std::vector<int64_t> ids;
  for (const auto& cal : *calendars) ids.push_back(cal.Id);
  EXPECT_THAT(ids, ElementsAre(7, 5, 9, 4, 3));
}

// "a.example" says yes throughout while the plugin of "b.example" changes its answer, so each case
// shows the effect of that one answer on the list.
TEST_F(CalendarsTest, DomainsSupportingCalendars) {
  Bind("a.example");
  Bind("b.example", "second");
  store->actions["supports_calendars"] = [](vorntypes::Params params) {
    // This action is sent without parameters, unlike the others, which carry at least "domain".
    EXPECT_TRUE(params.empty());
    return std::any(true);
  };
  // Only a bool that is true counts. The number 1, the text "true" and a failed call all leave
  // "b.example" out without failing the search.
  struct {
    std::function<commerr::Result<std::any>(vorntypes::Params)> answer;
    Strings want;
  } cases[] = {
      {[](vorntypes::Params) { return std::any(true); },
       {"a.example", "b.example"}},
      {[](vorntypes::Params) { return std::any(false); }, {"a.example"}},
      {[](vorntypes::Params) { return std::any(1); }, {"a.example"}},
      {[](vorntypes::Params) { return std::any(std::string("true")); },
       {"a.example"}},
      {[](vorntypes::Params) {
         return commerr::Result<std::any>(commerr::Fail(commerr::New("down")));
       },
       {"a.example"}},
  };
  for (const auto& c : cases) {
    second->actions["supports_calendars"] = c.answer;
    auto domains = GetDomainsSupportsCalendars(ctx);
    ASSERT_TRUE(domains);
    EXPECT_EQ(*domains, c.want);
    // Holds in each case, because "a.example" alone is enough.
    EXPECT_TRUE(HaveCalendars(ctx));
  }
  // A plugin that does not know the action offers none.
  store->Forget("supports_calendars");
  EXPECT_THAT(*GetDomainsSupportsCalendars(ctx), IsEmpty());
  EXPECT_FALSE(HaveCalendars(ctx));
  // Failed calls and the unknown action count as a plain no and leave no trace in the journal.
  EXPECT_THAT(DebugLines(), IsEmpty());
}

// Sets two situations apart that both make HaveCalendars false: without domains the search
// succeeds with an empty list, while a domain whose plugin is not loaded makes it fail.
TEST_F(CalendarsTest, NoDomainsOrAnUnloadedPluginMeanNoCalendars) {
  EXPECT_THAT(*GetDomainsSupportsCalendars(ctx), IsEmpty());
  EXPECT_FALSE(HaveCalendars(ctx));

  Bind("a.example");
  store->actions["supports_calendars"] = [](vorntypes::Params) {
    return std::any(true);
  };
  // "a.example" would answer yes, but this second binding names a plugin that does not exist, and
  // that fails the whole search.
  Bind("ghost.example", "missing");
  auto domains = GetDomainsSupportsCalendars(ctx);
  ASSERT_FALSE(domains);
  EXPECT_EQ(Text(domains.error()), "plugin not found");
  EXPECT_FALSE(HaveCalendars(ctx));
  // One line, although the search failed twice: the direct call hands its error to the caller, and
  // only HaveCalendars writes it to the journal.
  EXPECT_THAT(DebugLines(), ElementsAre(HasSubstr("plugin not found")));
}

// Calendar calls need the domain spelled as it was bound, whereas GetStorageByDomain finds it in
// any letter case. A caller holding "EXAMPLE.COM" has to bring it into the stored form first.
TEST_F(CalendarsTest, ADomainNotBoundExactlyHasNoPlugin) {
  Bind("example.com");
  // One operation built on Tell and one built on Ask, so that both helpers are covered for each
  // domain.
  for (const char* domain : {"EXAMPLE.COM", "other.org"}) {
    EXPECT_EQ(Text(DeleteUserCalendar(ctx, domain, "u", 1)),
              "plugin for domain not found");
    EXPECT_EQ(Text(GetUserCalendars(ctx, domain, "u").error()),
              "plugin for domain not found");
  }
  // The lookup fails before anything is sent, so the plugin of "example.com" never sees these
  // calls.
  EXPECT_THAT(store->sent, IsEmpty());
}

}  // namespace
}  // namespace vorn::mailstorage
