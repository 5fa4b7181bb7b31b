// Delivery into the maildir folders of a mailbox: destination, copies,
// added flags, no storing, and the failures on the way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/helpers/base64.h"
#include "mailengine/mbox/mbox_fixture.h"

namespace vorn::mbox {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

const std::string kBody = "From: a@b.org\r\nSubject: hi\r\n\r\nhello\r\n";

vorntypes::DeliveryItem Item() {
  return {
      .MID = "mid1", .Sender = "a@b.org", .Rcpt = "bob@ex.com", .Body = kBody};
}

class DeliverTest : public MBoxFixture {
 protected:
  DeliverTest() : MBoxFixture(true) {}

  // The flag letters of each message file of `folder`, checking that each
  // holds the body.
  std::vector<std::string> Letters(const std::string& folder) {
    std::vector<std::string> letters;
    for (const std::string& name : Files(Cur(folder))) {
      EXPECT_EQ(Content(Cur(folder) + "/" + name), kBody) << name;
      letters.push_back(name.substr(name.find(":2,") + 3));
    }
    return letters;
  }
  std::vector<std::string> Warnings() {
    std::vector<std::string> lines;
    for (const auto& [priority, line] : journal_.lines()) {
      if (priority == 4 && !line.starts_with("[DEBUG]")) lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(DeliverTest, StoresAsTheStateSays) {
  struct Case {
    std::string name;
    vorntypes::DeliveryState state;
    std::vector<std::string> inbox, work, archive;
  };
  const std::vector<Case> cases = {
      {"default", {}, {""}, {}, {}},
      {"moved with copies and flags",
       {.DestDir = "Work",
        .CopyToDir = {"Archive", "INBOX"},
        .AddFlags = {"\\Seen", "\\Flagged"}},
       {"SF"},
       {"SF"},
       {"SF"}},
      {"not stored", {.Store = false}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (box_) box_->Close(ctx());
    box_.reset();
    std::filesystem::remove_all(inbox_dir_);
    ASSERT_FALSE(Box().AddFolder(ctx(), "Work"));
    ASSERT_FALSE(Box().Deliver(ctx(), Item(), c.state));
    EXPECT_EQ(Letters("INBOX"), c.inbox);
    EXPECT_EQ(Letters("Work"), c.work);
    EXPECT_EQ(Letters("Archive"), c.archive);
    EXPECT_THAT(Files(Tmp("INBOX")), IsEmpty());
    EXPECT_EQ(Box().Selected, nullptr);
  }
}

// Once the destination holds the message, a copy folder that cannot be
// opened is a warning and the other copies are still made; a failing
// destination fails the delivery before any copy. A folder that is gone
// (another session removed it since the rules found it) is never made
// again: as when the rules find it missing, the message goes to INBOX
// instead of a gone destination, and a gone copy folder takes none.
TEST_F(DeliverTest, FailingFolders) {
  ASSERT_FALSE(Box().AddFolder(ctx(), "Work"));
  std::filesystem::create_directories(inbox_dir_ + "/.Broken");
  std::ofstream(inbox_dir_ + "/.Broken/cur") << "not a folder";
  vorntypes::DeliveryState copies{.DestDir = "Work",
                                  .CopyToDir = {"Broken", "Gone", "Archive"}};
  ASSERT_FALSE(Box().Deliver(ctx(), Item(), copies));
  EXPECT_THAT(Letters("Work"), SizeIs(1));
  EXPECT_THAT(Letters("Archive"), SizeIs(1));
  EXPECT_FALSE(std::filesystem::exists(inbox_dir_ + "/.Gone"));
  std::vector<std::string> warnings = Warnings();
  ASSERT_THAT(warnings, SizeIs(1));
  EXPECT_THAT(warnings[0], ::testing::StartsWith(
                               "[SMTP queue MID=mid1] (bob@ex.com) copy to "
                               "folder Broken failed: "));

  vorntypes::DeliveryState gone{.DestDir = "Gone", .CopyToDir = {"Archive"}};
  ASSERT_FALSE(Box().Deliver(ctx(), Item(), gone));
  EXPECT_THAT(Letters("INBOX"), SizeIs(1));
  EXPECT_THAT(Letters("Archive"), SizeIs(2));
  EXPECT_FALSE(std::filesystem::exists(inbox_dir_ + "/.Gone"));

  vorntypes::DeliveryState dest{.DestDir = "Broken", .CopyToDir = {"Work"}};
  EXPECT_TRUE(Box().Deliver(ctx(), Item(), dest));
  EXPECT_THAT(Letters("Work"), SizeIs(1));
}

class DeliverSpyTest : public MBoxFixture {};

// A write that fails leaves no buffer file behind and fails the delivery.
TEST_F(DeliverSpyTest, WriteFailureDropsTheBuffer) {
  storage_->spy->fail_write = 1;
  Error err = Box().Deliver(ctx(), Item(), {});
  EXPECT_EQ(commerr::UnTrace(err), ErrSpyDisk);
  EXPECT_THAT(Files(Tmp("INBOX")), IsEmpty());
  EXPECT_THAT(Files(Cur("INBOX")), IsEmpty());
}

}  // namespace
}  // namespace vorn::mbox

namespace vorn::mbox {
namespace {

const std::string kIcs =
    "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:u1\r\n"
    "DTSTART:20240305\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// A multipart/mixed message with these parts, each "type|file name|body".
std::string Mixed(const std::vector<std::string>& parts) {
  std::string m =
      "From: bob@ex.com\r\nContent-Type: multipart/mixed; boundary=XX\r\n\r\n";
  for (const std::string& part : parts) {
    size_t bar1 = part.find('|'), bar2 = part.find('|', bar1 + 1);
    m += "--XX\r\nContent-Type: " + part.substr(0, bar1) + "\r\n";
    std::string name = part.substr(bar1 + 1, bar2 - bar1 - 1);
    if (!name.empty()) {
      m += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
    }
    m += "Content-Transfer-Encoding: base64\r\n\r\n" +
         helpers::Base64Encode(part.substr(bar2 + 1)) + "\r\n";
  }
  return m + "--XX--\r\n";
}

// The calendar address of a domain whose storage keeps calendars.
class CalendarDeliverTest : public MBoxFixture {
 protected:
  CalendarDeliverTest() {
    using R = commerr::Result<std::any>;
    storage_->actions["supports_calendars"] = [](vorntypes::Params) {
      return R(std::any(true));
    };
    storage_->actions["cals_get_shared_calendars"] = [](vorntypes::Params) {
      vorntypes::SharedCalendar cal;
      cal.Permissions = vorntypes::kCalsPermissionAll;
      return R(std::any(std::vector<vorntypes::SharedCalendar>{cal}));
    };
    storage_->actions["cals_get_attendees"] = [](vorntypes::Params) {
      return R(std::any(std::vector<vorntypes::CalendarAttendee>{}));
    };
    storage_->actions["cals_get_calendar_object_data"] = [](vorntypes::Params) {
      return R(std::any());
    };
    storage_->actions["cals_add_calendar_object_data"] =
        [this](vorntypes::Params p) {
          auto* object =
              std::any_cast<const vorntypes::CalendarObjectWithData*>(
                  &p.at("object"));
          added.push_back((*object)->Uid + " " + (*object)->Data);
          return R(std::any());
        };
    storage_->actions["cals_update_calendar_updated_at"] =
        [](vorntypes::Params) { return R(std::any()); };
  }

  Error DeliverTo(const std::string& rcpt, const std::string& body) {
    return Box().Deliver(
        ctx(), {.MID = "m", .Sender = "bob@ex.com", .Rcpt = rcpt, .Body = body},
        {});
  }

  std::vector<std::string> added;  // "UID data" of each stored object
};

TEST_F(CalendarDeliverTest, FirstIcsAttachmentGoesToTheCalendar) {
  struct Case {
    std::string name, body;
    size_t objects;
  };
  const std::vector<Case> cases = {
      {"by file name",
       Mixed({"text/plain|notes.txt|hi", "text/calendar|invite.ICS|" + kIcs,
              "text/calendar|second.ics|BEGIN:BAD"}),
       1},
      {"by type", Mixed({"application/ics; name=x|x|" + kIcs}), 1},
      {"by type in capitals", Mixed({"Application/ICS|x|" + kIcs}), 1},
      {"no file name", Mixed({"application/ics||" + kIcs}), 0},
      {"text/calendar alone", "Content-Type: text/calendar\r\n\r\n" + kIcs, 0},
      {"header fields alone", "Subject: nothing attached\r\n", 0},
      {"after a part of header fields alone",
       [] {
         std::string m = Mixed({"text/calendar|invite.ics|" + kIcs});
         return m.insert(m.find("--XX\r\n"),
                         "--XX\r\nContent-Type: text/plain\r\n");
       }(),
       1},
      // A part whose delimiter never comes runs to the end of the message.
      {"in a last part cut short",
       [] {
         std::string m = Mixed({"text/calendar|invite.ics|" + kIcs});
         return m.substr(0, m.rfind("--XX--"));
       }(),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    added.clear();
    ASSERT_FALSE(DeliverTo("calendars@ex.com", c.body));
    EXPECT_THAT(added, SizeIs(c.objects));
    if (c.objects) {
      EXPECT_TRUE(added[0].starts_with("u1 {")) << added[0];
    }
    EXPECT_THAT(Files(Cur("INBOX")), IsEmpty());
  }
  // A broken calendar fails the delivery, which the queue retries.
  EXPECT_TRUE(DeliverTo("calendars@ex.com",
                        Mixed({"text/plain|a.ics|BEGIN:VCALENDAR"})));
  // Another local part is an ordinary recipient.
  ASSERT_FALSE(DeliverTo("bob@ex.com", Mixed({"text/plain|a.ics|" + kIcs})));
  EXPECT_THAT(Files(Cur("INBOX")), SizeIs(1));
}

// Without calendars the calendar address is an ordinary mailbox.
TEST_F(DeliverSpyTest, CalendarAddressWithoutCalendarsStores) {
  ASSERT_FALSE(Box().Deliver(ctx(),
                             {.MID = "m",
                              .Sender = "a@b.org",
                              .Rcpt = "calendars@ex.com",
                              .Body = kBody},
                             {}));
  EXPECT_THAT(Files(Cur("INBOX")), SizeIs(1));
}

}  // namespace
}  // namespace vorn::mbox
