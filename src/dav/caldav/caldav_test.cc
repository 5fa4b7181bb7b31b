// The calendar back end over a storage double of its own pool, an
// in-memory queue and a real settings database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "dav/caldav/backend.h"
#include "dav/caldav/http_error.h"
#include "lib/commerr/commerr.h"
#include "lib/helpers/base64.h"
#include "lib/helpers/rfc2047.h"
#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornfuncs/userdb_providers.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugins/loader.h"
#include "plugins/smtpqueue/testing/temp_queue.h"
#include "testing/cal_store.h"
#include "testing/fake_plugin.h"
#include "testing/fake_userdb.h"
#include "testing/settings_db.h"
#include "testing/stack.h"

namespace vorn::caldav {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;

// An event by bob with an outside attendee, a local one, bob himself and
// a repeated address.
std::string Event(const std::string& ann_partstat = "NEEDS-ACTION",
                  const std::string& bob_partstat = "ACCEPTED") {
  // The UID holds a slash to exercise the path splitting. Ann's second line differs in letter case
  // and answer, so a test can see both that addresses are compared in lower case and which entry
  // is kept.
  return "BEGIN:VCALENDAR\r\n"
         "VERSION:2.0\r\n"
         "BEGIN:VEVENT\r\n"
         "UID:ev/1\r\n"
         "SUMMARY:Planning\r\n"
         "DTSTART;TZID=Europe/Moscow:20240305T090000\r\n"
         "DTEND;TZID=Europe/Moscow:20240305T100000\r\n"
         "X-MOZ-LASTACK:20240301T000000Z\r\n"
         "X-MOZ-GENERATION:2\r\n"
         "X-MICROSOFT-CDO-BUSYSTATUS:BUSY\r\n"
         "ORGANIZER;SCHEDULE-AGENT=SERVER;CN=Bob:mailto:Bob@ex.com\r\n"
         "ATTENDEE;PARTSTAT=" +
         ann_partstat +
         ";CN=\"Ann, Out\":mailto:ann@out.org\r\n"
         "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:carl@ex.com\r\n"
         "ATTENDEE;PARTSTAT=" +
         bob_partstat +
         ":mailto:bob@ex.com\r\n"
         "ATTENDEE;PARTSTAT=DECLINED:mailto:ANN@out.org\r\n"
         "END:VEVENT\r\n"
         "END:VCALENDAR\r\n";
}

// Each test gets fresh plugins and settings for the domain ex.com, with calendars for bob and
// carl; out.org is the outside domain.
class CaldavTest : public ::testing::Test {
 protected:
  CaldavTest() {
    auto other = [](const char* name, int64_t kind) {
      return std::make_shared<vorn::testing::FakePlugin<>>(name, kind);
    };
    // The permission lookup asks for the user's groups first, so without an answer here every
    // local put would fail.
    users->actions["user_groups"] = [](vorntypes::Params) {
      return commerr::Result<std::any>(std::vector<std::string>{"staff"});
    };
    // An Error converts to true when it holds a failure, so EXPECT_FALSE means success here and in
    // the tests below.
    EXPECT_FALSE(plugins::LoadPlugins(
        ctx, {store, users, queue, other("sdb", vorntypes::kSettingsDb)}));
    EXPECT_FALSE(vornfuncs::SetMailStorage(
        ctx, {.MailDomain = "ex.com", .PluginName = "calstore"}));
    EXPECT_FALSE(vornfuncs::SetUserDBProvider(ctx, {.Name = "users",
                                                    .MailDomain = "ex.com",
                                                    .PluginName = "udb",
                                                    .SourceID = "s1"}));
    // Invitations announce this name, which the first test finds again as the Helo of the queued
    // items.
    EXPECT_FALSE(
        vornsettings::FromContext(ctx).Srv.ServerName.Set(ctx, "mx.ex.com"));
    vorntypes::CtxValues(ctx).SetQueue(queue);
    // Full access to the calendars of their own.
    bob_cal = store->AddCalendar("ex.com", "bob@ex.com", "Bob");
    carl_cal = store->AddCalendar("ex.com", "carl@ex.com", "Carl");
  }

  // The decoded text/calendar part of a queued invitation.
  static std::string CalendarPart(const std::string& message) {
    // The header has no space after its colon, as the layout test pins down. The body begins after
    // the blank line, four characters past the match, and ends at the next "--", which cannot
    // occur inside standard base64 because its alphabet has no hyphen.
    size_t at = message.find("Content-Type:text/calendar");
    size_t start = message.find("\r\n\r\n", at) + 4;
    size_t end = message.find("--", start);
    std::string text = helpers::Base64Decode(message.substr(start, end - start))
                           .value_or("<bad base64>");
    // Undoes the folding of long lines: CR LF and one space are removed, so that expectations can
    // match whole properties.
    for (size_t fold; (fold = text.find("\r\n ")) != std::string::npos;) {
      text.erase(fold, 3);
    }
    return text;
  }

  testing::Generation gen;
  // Refers into gen, so gen must be declared before it.
  const context::Context& ctx = gen.ctx;
  std::shared_ptr<vorn::testing::CalStore> store =
      std::make_shared<vorn::testing::CalStore>();
  int64_t bob_cal = 0, carl_cal = 0;
  std::shared_ptr<vorn::testing::FakeUserDB> users =
      std::make_shared<vorn::testing::FakeUserDB>("udb");
  std::shared_ptr<smtpqueue::testing::TempQueue> queue =
      std::make_shared<smtpqueue::testing::TempQueue>();
};

TEST_F(CaldavTest, OrganizerPutStoresAndInvitesOnce) {
  ASSERT_FALSE(PutIcsFromEmail(ctx, "ex.com", "bob@ex.com", Event()));
  ASSERT_THAT(store->objects, SizeIs(1));
  // The slash of the UID survives the trip through the path, where it is split and joined again.
  const vorntypes::CalendarObjectWithData& object = store->objects.at("ev/1");
  EXPECT_EQ(object.Organizer, "bob@ex.com");
  // The id comes from the path built for mail, which names calendar 0, and not from bob_cal.
  EXPECT_EQ(object.CalId, 0);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(object.Start),
            1709618400);  // 09:00 in Moscow is 06:00 UTC
  // Properties with the X-MOZ prefix are dropped, other X- properties stay, and attendees are
  // stored apart from the data.
  EXPECT_THAT(object.Data, Not(HasSubstr("X-MOZ")));
  EXPECT_THAT(object.Data, Not(HasSubstr("ATTENDEE")));
  EXPECT_THAT(object.Data, HasSubstr("X-MICROSOFT-CDO-BUSYSTATUS"));
  // Sorted keys; the organizer accepted, without SCHEDULE-AGENT.
  EXPECT_THAT(object.Data,
              HasSubstr("\"ORGANIZER\":[{\"Name\":\"ORGANIZER\",\"Params\":{"
                        "\"CN\":[\"Bob\"],\"PARTSTAT\":[\"ACCEPTED\"]},"
                        "\"Value\":\"mailto:Bob@ex.com\"}]"));
  EXPECT_TRUE(object.Data.starts_with(
      "{\"Children\":[{\"Children\":null,\"Name\":\"VEVENT\",\"Props\":{"))
      << object.Data;
  std::vector<std::string> stored;
  // Four ATTENDEE lines become three records, since Ann's repeated address is dropped and her
  // first answer kept.
  for (const auto& a : store->attendees.at("ev/1")) {
    stored.push_back(a.Attendee + "=" + a.Partstat);
  }
  EXPECT_THAT(stored,
              ElementsAre("ann@out.org=NEEDS-ACTION",
                          "carl@ex.com=NEEDS-ACTION", "bob@ex.com=ACCEPTED"));
  EXPECT_EQ(store->ctags, 1);

  // One message, queued once per recipient other than the sender.
  ASSERT_THAT(queue->items, SizeIs(2));
  // Three attendees are stored and bob is the sender, which leaves two recipients.
  std::vector<std::string> rcpts;
  for (const auto& added : queue->items) {
    rcpts.push_back(added.item.RcptEmail);
    EXPECT_EQ(added.item.SenderEmail, "calendars@ex.com");
    EXPECT_EQ(added.item.Ip, "127.0.0.1");
    EXPECT_EQ(added.item.Helo, "mx.ex.com");
  }
  EXPECT_THAT(rcpts, UnorderedElementsAre("ann@out.org", "carl@ex.com"));
  std::string ics = CalendarPart(queue->items[0].text);
  EXPECT_THAT(ics, HasSubstr("\r\nMETHOD:REQUEST\r\n"));
  EXPECT_THAT(ics, HasSubstr("\r\nATTENDEE;CUTYPE=INDIVIDUAL;PARTSTAT=NEEDS-"
                             "ACTION;ROLE=REQ-PARTICIPANT;RSVP=TRUE:mailto:"
                             "ann@out.org\r\n"));
  EXPECT_THAT(ics, HasSubstr("mailto:bob@ex.com"));

  // The same put again changes nothing that matters: updated, no mail.
  ASSERT_FALSE(PutIcsFromEmail(ctx, "ex.com", "bob@ex.com", Event()));
  EXPECT_EQ(store->ctags, 2);
  // The data without ATTENDEE is equal, the set of addresses is equal and bob's answer is equal,
  // so the recipient list is empty and the count stays at 2.
  EXPECT_THAT(queue->items, SizeIs(2));
  EXPECT_THAT(store->Actions(),
              ::testing::Contains("cals_update_calendar_object_data"));

  // Only bob's own answer changed: only the outside attendee hears of it.
  ASSERT_FALSE(PutIcsFromEmail(ctx, "ex.com", "bob@ex.com",
                               Event("NEEDS-ACTION", "TENTATIVE")));
  // bob is the organizer, so his ATTENDEE stays ACCEPTED: nothing changed.
  EXPECT_THAT(queue->items, SizeIs(2));
}

TEST_F(CaldavTest, OwnAnswerGoesToOutsideAttendeesOnly) {
  // carl, not the organizer, answers for himself.
  ASSERT_FALSE(PutIcsFromEmail(ctx, "ex.com", "bob@ex.com", Event()));
  // Removes the two invitations of the first put, so that the count below covers just carl's
  // answer.
  queue->items.clear();
  std::string answer = Event();
  // Searching for the text up to "carl" skips Ann's NEEDS-ACTION, and 12 is the length of
  // "NEEDS-ACTION" alone, so the address stays in place.
  answer.replace(answer.find("NEEDS-ACTION:mailto:carl"), 12, "ACCEPTED");
  ASSERT_FALSE(PutIcsFromEmail(ctx, "ex.com", "carl@ex.com", answer));
  // The data is unchanged and carl may not alter the set, so just his own state differs from the
  // stored one. Bob and carl share the calendar's domain and are left out; Ann remains.
  ASSERT_THAT(queue->items, SizeIs(1));
  EXPECT_EQ(queue->items[0].item.RcptEmail, "ann@out.org");
}

TEST_F(CaldavTest, RefusalsAndOutsideReplies) {
  // bob reads carl's calendar only.
  std::erase_if(store->state.calendars,
                [&](const auto& c) { return c.Cal.Id == bob_cal; });
  store->Grant("ex.com", carl_cal, "bob@ex.com", "read");
  Error err = PutIcsFromEmail(ctx, "ex.com", "bob@ex.com", Event());
  // The first "Forbidden" is the text of status 403, the second that of the wrapped error. UnTrace
  // takes off the trace layers added on the way up.
  EXPECT_EQ(commerr::UnTrace(err).Text(), "403 Forbidden: Forbidden");
  // The code is found through the trace layers, without UnTrace.
  EXPECT_EQ(HTTPErrorCode(err), 403);
  EXPECT_TRUE(commerr::Is(err, ErrForbidden));
  // With no grant left there is no calendar to take a permission from, and the put is refused in
  // the same way as with read access.
  store->state.grants.clear();
  EXPECT_EQ(
      HTTPErrorCode(PutIcsFromEmail(ctx, "ex.com", "bob@ex.com", Event())),
      403);
  // The permission is checked before anything is written.
  EXPECT_THAT(store->objects, IsEmpty());

  // An outside attendee's reply records its state only.
  ASSERT_FALSE(
      PutIcsFromEmail(ctx, "ex.com", "ann@out.org", Event("ACCEPTED")));
  // out.org has no calendars here, so the put ends after the attendee update: no object and no
  // invitation.
  EXPECT_THAT(store->updated, ElementsAre("ann@out.org=ACCEPTED"));
  // Eve is not among the attendees, so her mail succeeds and records nothing.
  ASSERT_FALSE(PutIcsFromEmail(ctx, "ex.com", "eve@out.org", Event()));
  EXPECT_THAT(store->updated, SizeIs(1));
  EXPECT_THAT(store->objects, IsEmpty());
  EXPECT_THAT(queue->items, IsEmpty());

  // A component outside a VCALENDAR does not decode, so the call must answer an error.
  EXPECT_TRUE(PutIcsFromEmail(ctx, "ex.com", "bob@ex.com", "BEGIN:VEVENT\r\n"));
}

TEST_F(CaldavTest, InvitationLayout) {
  // 100 bytes make 34 groups of three, the last one padded, hence 136 base64 characters: one line
  // of 76 and one of 60.
  std::string ics(100, 'i');
  auto message =
      formInviteMessage("Plan", "calendars@ex.com", {"ann@out.org"}, ics);
  ASSERT_TRUE(message);
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < message->size();) {
    size_t end = message->find("\r\n", pos);
    // Text after the last CR LF would fail here, so the message must end in a line break as well.
    ASSERT_NE(end, std::string::npos) << "a line without CR LF";
    lines.push_back(message->substr(pos, end - pos));
    pos = end + 2;
  }
  ASSERT_THAT(lines, SizeIs(30));
  EXPECT_TRUE(lines[0].starts_with("Date: "));
  EXPECT_EQ(lines[1], "From: calendars@ex.com");
  EXPECT_EQ(lines[2], "To: ann@out.org");
  ASSERT_TRUE(lines[3].starts_with("Subject:  "));
  // "Subject:  " with its two spaces is 10 characters long; the rest is the encoded title.
  EXPECT_EQ(helpers::DecodeRFC2047(lines[3].substr(10)), "Приглашение: Plan");
  EXPECT_EQ(lines[4], "MIME-Version: 1.0");
  // The boundaries differ from message to message, so they are read from the headers and put into
  // the expected lines. The inner one must not equal the outer one, or the end of the alternative
  // part would also end the message.
  std::string b1 = lines[5].substr(lines[5].find('=') + 1);
  std::string b2 = lines[8].substr(lines[8].find('=') + 1);
  EXPECT_THAT(b1, SizeIs(60));
  EXPECT_THAT(b2, SizeIs(60));
  EXPECT_NE(b1, b2);
  std::string base = helpers::Base64Encode(ics);
  // The first five entries are compared with themselves because they were checked above; the array
  // is there for the order and the exact text of the rest.
  EXPECT_THAT(lines,
              ::testing::ElementsAreArray(std::vector<std::string>{
                  lines[0],
                  lines[1],
                  lines[2],
                  lines[3],
                  lines[4],
                  "Content-Type: multipart/mixed; boundary=" + b1,
                  "",
                  "--" + b1,
                  "Content-Type: multipart/alternative; boundary=" + b2,
                  "",
                  "--" + b2,
                  "Content-Type: text/plain; charset=utf-8",
                  "Content-Transfer-Encoding: base64",
                  "",
                  "",
                  "--" + b2,
                  "Content-Type:text/calendar; charset=utf-8; method=REQUEST",
                  "Content-Transfer-Encoding: base64",
                  "",
                  base.substr(0, 76),
                  base.substr(76),
                  "--" + b2 + "--",
                  "--" + b1,
                  "Content-Type: application/ics; name=\"invite.ics\"",
                  "Content-Disposition: attachment; filename=\"invite.ics\"",
                  "Content-Transfer-Encoding: base64",
                  "",
                  base.substr(0, 76),
                  base.substr(76),
                  "--" + b1 + "--"}));
  EXPECT_EQ(base.size(), 136u);
}

TEST(CalendarTreeTest, ReadsAndWritesContentLines) {
  // Mixes bare LF with CR LF, lower-case names, a quoted parameter holding ':' and ';', and folds
  // that begin with a space and with a tab.
  auto cal = DecodeCalendar(
      "BEGIN:VCALENDAR\n"
      "BEGIN:vevent\n"
      "summary;x-a=\"a:b;c\",d:Long\n"
      " er\tvalue\r\n"
      "\tend\n"
      "END:VEVENT\n"
      "END:VCALENDAR\n");
  ASSERT_TRUE(cal) << cal.error().Text();
  Component* event = FirstEvent(*cal);
  ASSERT_NE(event, nullptr);
  Property* summary = FirstProp(*event, "SUMMARY");
  ASSERT_NE(summary, nullptr);
  // Each fold loses its line break and one leading blank, while the tab inside the text stays.
  EXPECT_EQ(summary->Value, "Longer\tvalueend");
  EXPECT_THAT(summary->Params.at("X-A"), ElementsAre("a:b;c", "d"));

  summary->Value = std::string(80, 'x') + "яяя";
  auto text = EncodeCalendar(*cal);
  ASSERT_TRUE(text);
  // The first line takes 22 bytes of name and parameters plus 53 of the value, which is the limit
  // of 75. The second holds a space, the other 27 and three letters of two bytes each. Just the
  // parameter value that needs quotes gets them.
  EXPECT_EQ(*text,
            "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n"
            "SUMMARY;X-A=\"a:b;c\",d:" +
                std::string(53, 'x') + "\r\n " + std::string(27, 'x') +
                "яяя\r\n"
                "END:VEVENT\r\nEND:VCALENDAR\r\n");
  auto again = DecodeCalendar(*text);
  ASSERT_TRUE(again);
  EXPECT_EQ(FirstProp(*FirstEvent(*again), "SUMMARY")->Value, summary->Value);

  // A quoted parameter value has no way to hold a double quote, so encoding must fail.
  summary->Params["X-A"] = {"say \"hi\""};
  EXPECT_FALSE(EncodeCalendar(*cal));

  // In turn: no text, no VCALENDAR around the event, a missing END, an END of another name, a line
  // without a colon, an open quote, a second calendar after the first, and a bare CR inside a
  // value.
  for (const char* bad :
       {"", "BEGIN:VEVENT\r\nEND:VEVENT\r\n", "BEGIN:VCALENDAR\r\n",
        "BEGIN:VCALENDAR\r\nEND:VEVENT\r\n",
        "BEGIN:VCALENDAR\r\nNOCOLON\r\nEND:VCALENDAR\r\n",
        "BEGIN:VCALENDAR\r\nA;P=\"open:x\r\nEND:VCALENDAR\r\n",
        "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\nBEGIN:VCALENDAR\r\n",
        "BEGIN:VCALENDAR\r\nATTENDEE:mailto:a@b\rTo: "
        "x@y\r\nEND:VCALENDAR\r\n"}) {
    EXPECT_FALSE(DecodeCalendar(bad)) << bad;
  }
}

// A tree from mail is walked and freed by recursion: nesting past the
// limit is refused before the tree grows, even on a connection's stack.
TEST(CalendarTreeTest, DeepNestingIsRefused) {
  // VCALENDAR is itself the first level, so both loops start at 1 and add depth - 1 components.
  auto nested = [](size_t depth) {
    std::string text = "BEGIN:VCALENDAR\r\n";
    for (size_t i = 1; i < depth; ++i) text += "BEGIN:X\r\n";
    for (size_t i = 1; i < depth; ++i) text += "END:X\r\n";
    return text + "END:VCALENDAR\r\n";
  };
  // The deepest allowed tree must be decoded, encoded, turned into JSON and freed within this
  // stack, so raising the limit or enlarging the recursive frames can break this test.
  vorn::testing::RunOnStack(vorn::testing::kWalkStack, [&] {
    auto deepest = DecodeCalendar(nested(kMaxComponentDepth));
    ASSERT_TRUE(deepest) << deepest.error().Text();
    EXPECT_TRUE(EncodeCalendar(*deepest));
    EXPECT_TRUE(CalendarJSON(*deepest));
    // One level too many checks the exact limit; 100000 checks that refusal does not depend on
    // first building the whole tree.
    for (size_t depth : {kMaxComponentDepth + 1, size_t{100000}}) {
      auto refused = DecodeCalendar(nested(depth));
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().Text(), "components nested too deep");
    }
  });
}

TEST(CalendarTimesTest, DatesAndTimesInTheirZone) {
  // Set before any conversion, since cases without a usable TZID depend on it.
  setenv("TZ", "UTC", 1);  // the fallback zone of these cases
  struct Case {
    std::string tzid, value;
    int64_t want;  // Unix seconds; -1 for a failure
  };
  // Midnight of 5 March in UTC is 1709596800. Moscow is three hours ahead, so its midnight is
  // 10800 seconds less, 1709586000. An unknown zone falls back to the server's, and a trailing Z
  // means UTC even beside a TZID, but is accepted only after a full time.
  const std::vector<Case> cases = {
      {"Europe/Moscow", "20240305", 1709586000},
      {"Europe/Moscow", "20240305T090000", 1709618400},
      {"", "20240305T090000", 1709629200},
      {"No/Such_Zone", "20240305", 1709596800},
      {"", "20240305T090000Z", 1709629200},
      {"Europe/Moscow", "20240305T090000Z", 1709629200},
      {"", "20240305Z", -1},
      {"", "20240305T0900Z", -1},
      {"", "2024030", -1},
      {"", "20241305", -1},
      {"", "2O240305", -1},  // a field that is no digits ends the checks
      {"", "2024xx05T090000", -1},
  };
  for (const Case& c : cases) {
    Property prop{.Name = "DTSTART", .Value = c.value};
    // An empty tzid leaves the parameter out altogether, instead of giving it an empty value.
    if (!c.tzid.empty()) prop.Params["TZID"] = {c.tzid};
    auto at = convertToTime(prop);
    if (c.want < 0) {
      EXPECT_FALSE(at) << c.value;
      // A failed result holds no time to read below.
      continue;
    }
    ASSERT_TRUE(at) << c.value << ": " << at.error().Text();
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*at), c.want)
        << c.tzid << " " << c.value;
  }
}

}  // namespace
}  // namespace vorn::caldav
