#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/helpers/base64.h"
#include "testing/rules_fixture.h"

namespace vorn::rules {
namespace {

using testing::kDomain;
using testing::RulesFixture;

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Helpers that wrap the actions in a single rule with an empty condition list, so that the result
// depends on the actions alone.
class ActionsTest : public RulesFixture {
 protected:
  // The run of one user rule that always matches.
  commerr::Result<vorntypes::DeliveryState> RunUser(
      std::vector<std::vector<std::string>> actions,
      const vorntypes::DeliveryItem& item = Item("Subject: s\r\n")) {
    SetUserRules({Rule("r", "and", {}, std::move(actions))});
    return Run(item);
  }
  commerr::Result<vorntypes::DeliveryState> RunGlobal(
      std::vector<std::vector<std::string>> actions,
      const vorntypes::DeliveryItem& item = Item("Subject: s\r\n")) {
    // The global rules are called directly, without a mailbox, which sends the actions down their
    // branch for a null box.
    SetGlobalRules({Rule("g", "and", {}, std::move(actions))});
    return GlobalRulesProcess(ctx(), kDomain, item);
  }
  // The value of the first header line `name` of a queued text.
  static std::string Field(const std::string& text, const std::string& name) {
    // The line break in front keeps the name from matching inside a value or at the end of a
    // longer field name. The first line of the text has no break before it and is checked
    // separately.
    size_t pos = text.find("\r\n" + name + ": ");
    if (text.starts_with(name + ": "))
      pos = 0;
    else if (pos == std::string::npos)
      return "<none>";
    else
      pos += 2;
    // Skips the name and the ": " after it; for "From" that is 6 characters.
    pos += name.size() + 2;
    return text.substr(pos, text.find("\r\n", pos) - pos);
  }
};

// Covers the normal form of the folder name, the rule that the last valid row wins, and the
// narrower choice of folders in global rules.
TEST_F(ActionsTest, ToFolder) {
  ASSERT_FALSE(Box().AddFolder(ctx(), "Work"));
  // Each spelling, quoted or in another case, must end as "INBOX". The row for "Work" comes first,
  // so that DestDir really has to change.
  for (const char* inbox : {"inbox", "\"INBOX\"", "Inbox"}) {
    auto state = RunUser({{"to_folder", "Work"}, {"to_folder", inbox}});
    ASSERT_TRUE(state) << state.error().Text();
    EXPECT_EQ(state->DestDir, "INBOX") << inbox;
  }
  // The journal shows the configured inbox name, not the "INBOX" kept in the state.
  EXPECT_THAT(Lines(), Contains("[Rules process MID=m1] (bob@ex.com) "
                                "Destination folder changed to \"Incoming\"."));
  EXPECT_THAT(Lines(), Contains("[Rules process MID=m1] (bob@ex.com) "
                                "Destination folder changed to \"Work\"."));

  // "Nowhere" does not exist, so it leaves DestDir alone and logs nothing: the journal grows by
  // the one line for "Work".
  const size_t before = Lines().size();
  auto state = RunUser({{"to_folder", "Work"}, {"to_folder", "Nowhere"}});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->DestDir, "Work");
  EXPECT_EQ(Lines().size(), before + 1);

  // The global rules reach only INBOX and the domain's default folders.
  state = RunGlobal({{"to_folder", "Junk"}, {"to_folder", "Work"}});
  ASSERT_TRUE(state) << state.error().Text();
  // "Work" exists in the user's mailbox, yet a global rule cannot reach it, so "Junk" from the row
  // before remains.
  EXPECT_EQ(state->DestDir, "Junk");
  EXPECT_EQ(Lines().back(),
            "[Global rules process MID=m1] (bob@ex.com) Destination folder "
            "changed to \"Junk\".");
}

// Six rows leave three effects. Copying to "Work" is dropped because it is the destination
// already, "INBOX" repeats "inbox", and the second mark changes nothing.
TEST_F(ActionsTest, CopyToFolderAndFlagsWithoutRepeats) {
  ASSERT_FALSE(Box().AddFolder(ctx(), "Work"));
  auto state = RunUser({{"to_folder", "Work"},
                        {"copy_to_folder", "Work"},
                        {"copy_to_folder", "inbox"},
                        {"copy_to_folder", "INBOX"},
                        {"mark_as_seen"},
                        {"mark_as_seen"}});
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_THAT(state->CopyToDir, ElementsAre("INBOX"));
  EXPECT_THAT(state->AddFlags, ElementsAre("\\Seen"));
  // ElementsAre also proves that the dropped rows wrote no line.
  EXPECT_THAT(Lines(),
              ElementsAre("[Rules process MID=m1] (bob@ex.com) Destination "
                          "folder changed to \"Work\".",
                          "[Rules process MID=m1] (bob@ex.com) Copy message to "
                          "folder \"Incoming\".",
                          "[Rules process MID=m1] (bob@ex.com) Mark message as "
                          "seen."));
}

TEST_F(ActionsTest, RedirectToAnAliasQueuesOneMessageAndStops) {
  // The second rule exists only to show that the redirect ends the run: its flag must be missing
  // from the state.
  SetUserRules({Rule("r", "and", {}, {{"redirect_to", "Team@ex.com"}}),
                Rule("later", "and", {}, {{"mark_as_seen"}})});
  // Of these delivery fields only Return-Path and Envelope-to are to be removed; Delivery-date has
  // to survive.
  const auto item = Item(
      "Return-Path: <alice@remote.test>\r\nEnvelope-to: bob@ex.com\r\n"
      "Delivery-date: Mon, 14 Dec 2026 20:00:00 +0000\r\nSubject: s\r\n");
  auto state = Run(item);
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_FALSE(state->Store);
  EXPECT_TRUE(state->Redirected);
  EXPECT_TRUE(state->StopProcess);
  EXPECT_THAT(state->AddFlags, IsEmpty());

  auto queued = Queued();
  ASSERT_EQ(queued.size(), 2u);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces. The order of the queue entries is not part of the contract.
  EXPECT_THAT((std::vector{queued[0].item.RcptEmail, queued[1].item.RcptEmail}),
              UnorderedElementsAre("ann@ex.com", "carl@ex.com"));
  // One message with two recipients makes two queue entries that share a message ID.
  EXPECT_EQ(queued[0].item.MessageId, queued[1].item.MessageId);
  // The forwarded mail carries the redirecting user as its sender, not alice, who wrote the
  // original.
  EXPECT_EQ(queued[0].item.SenderEmail, "bob@ex.com");
  EXPECT_EQ(queued[0].item.Ip, "127.0.0.1");
  EXPECT_EQ(queued[0].item.Helo, "mx.ex.com");
  const std::string& text = queued[0].text;
  EXPECT_THAT(text, Not(HasSubstr("Return-Path:")));
  EXPECT_THAT(text, Not(HasSubstr("Envelope-to:")));
  EXPECT_THAT(text, HasSubstr("Delivery-date: Mon, 14 Dec 2026 20:00:00 "
                              "+0000\r\nSubject: s\r\n\r\nHello.\r\n"));
  EXPECT_THAT(Lines(), ElementsAre("[Rules process MID=m1] (bob@ex.com) "
                                   "Message redirected to Team@ex.com. New "
                                   "Meesage-ID: " +
                                   queued[0].item.MessageId));
}

// Header fields alone with no empty line, as delivery stores a message
// without a body: the rules read its fields, and a copy passed on loses
// the delivery's own.
TEST_F(ActionsTest, HeaderFieldsAloneRunTheRulesAndPassOn) {
  SetUserRules({Rule("r", "and", {{"header", "Subject", "=", "alone"}},
                     {{"redirect_to", "ann@ex.com"}})});
  auto item = Item("");
  // The body is set directly so that no empty line follows the fields.
  item.Body =
      "Return-Path: <alice@remote.test>\r\nEnvelope-to: bob@ex.com\r\n"
      "Subject: alone\r\n";
  auto state = Run(item);
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_TRUE(state->Redirected);
  auto queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  const std::string& text = queued[0].text;
  // Removing fields must not add an empty line at the end either.
  EXPECT_TRUE(text.ends_with("\r\nSubject: alone\r\n")) << text;
  EXPECT_THAT(text, Not(HasSubstr("Return-Path:")));
  EXPECT_THAT(text, Not(HasSubstr("Envelope-to:")));
}

TEST_F(ActionsTest, RedirectAndCopyEdges) {
  // Redirecting to oneself, in whatever case, does nothing, so the message is still stored and no
  // mail is queued.
  auto state = RunUser({{"redirect_to", "BOB@ex.com"}});
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_TRUE(state->Store);
  EXPECT_THAT(Queued(), IsEmpty());

  // An address without "@" is an error, unlike a folder that does not exist.
  state = RunUser({{"copy_to", "john"}});
  ASSERT_FALSE(state);
  EXPECT_THAT(state.error().Text(), HasSubstr("invalid email"));

  state = RunUser({{"redirect_to"}});
  ASSERT_FALSE(state);
  EXPECT_THAT(state.error().Text(), HasSubstr("no arguments"));

  state =
      RunUser({{"copy_to", "carol@remote.test"}, {"copy_to", "Ann@Ex.com"}});
  ASSERT_TRUE(state) << state.error().Text();
  // A copy leaves delivery alone: the message is stored and the rules go on, which lets the second
  // row run.
  EXPECT_TRUE(state->Store);
  EXPECT_FALSE(state->StopProcess);
  auto queued = Queued();
  ASSERT_EQ(queued.size(), 2u);
  std::vector<std::string> rcpts;
  for (const auto& q : queued) rcpts.push_back(q.item.RcptEmail);
  EXPECT_THAT(rcpts, UnorderedElementsAre("carol@remote.test", "ann@ex.com"));
  EXPECT_THAT(Lines().back(),
              HasSubstr("(bob@ex.com) Message copy Ann@Ex.com queued. New "
                        "Meesage-ID: "));
}

// A local address that is neither an alias nor a user fails the whole run, and nothing may be
// queued for it.
TEST_F(ActionsTest, RedirectToAnUnknownLocalUserFails) {
  auto state = RunUser({{"redirect_to", "nobody@ex.com"}});
  ASSERT_FALSE(state);
  EXPECT_THAT(Queued(), IsEmpty());
}

// Queueing is not undone by a later error. The third rule lacks its value and fails the run, yet
// the copy from the first rule remains in the queue.
TEST_F(ActionsTest, QueuedMailStaysWhenALaterRuleFails) {
  SetUserRules({Rule("copy", "and", {}, {{"copy_to", "ann@ex.com"}}),
                Rule("seen", "and", {}, {{"mark_as_seen"}}),
                Rule("broken", "and", {}, {{"copy_to_folder"}})});
  auto state = Run(Item("Subject: s\r\n"));
  ASSERT_FALSE(state);
  EXPECT_THAT(state.error().Text(), HasSubstr("no arguments"));
  EXPECT_EQ(Queued().size(), 1u);
}

TEST_F(ActionsTest, ReplySubjectsAndHeader) {
  // Only the exact prefix "Re:" counts as a reply already, and surrounding quotes are removed
  // before it is tested.
  const struct {
    std::string subject, reply;
  } cases[] = {{"Re: hello", "Re: hello"},
               {"RE: hello", "Re: RE: hello"},
               {"\"quoted\"", "Re: quoted"}};
  for (const auto& c : cases) {
    auto state = RunUser({{"reply_msg", "Away until Monday."}},
                         Item("Subject: " + c.subject + "\r\n"));
    ASSERT_TRUE(state) << state.error().Text();
    EXPECT_TRUE(state->Store);
  }
  // Checked once after the loop, since the queue then holds the replies of all three runs; the
  // subjects are compared without regard to order.
  auto queued = Queued();
  ASSERT_EQ(queued.size(), 3u);
  std::vector<std::string> subjects;
  for (const auto& q : queued) {
    subjects.push_back(Field(q.text, "Subject"));
    EXPECT_EQ(Field(q.text, "Auto-Submitted"), "auto-replied");
    EXPECT_EQ(Field(q.text, "From"), "bob@ex.com");
    EXPECT_EQ(q.item.SenderEmail, "bob@ex.com");
    EXPECT_EQ(q.item.RcptEmail, "alice@remote.test");
    // The reply text travels base64-encoded, so the plain words would not be found in the queued
    // message.
    EXPECT_THAT(q.text, HasSubstr(helpers::Base64Encode("Away until Monday.")));
  }
  EXPECT_THAT(subjects,
              UnorderedElementsAre("Re: hello", "Re: RE: hello", "Re: quoted"));
  EXPECT_THAT(Lines().back(),
              HasSubstr("(bob@ex.com) Reply message to sender queued. New "
                        "Meesage-ID: "));
  // The reply itself, delivered to an auto-responder, gets no answer.
  vorntypes::DeliveryItem back = {.MID = "m2",
                                  .Sender = "bob@ex.com",
                                  .Rcpt = "bob@ex.com",
                                  .Body = queued[0].text};
  // bob is an ordinary sender here, so only the Auto-Submitted field of the first reply can hold
  // this answer back. The count staying at 3 shows that it does.
  auto state = RunUser({{"reply_msg", "Away too."}}, back);
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_EQ(Queued().size(), 3u);
}

TEST_F(ActionsTest, NoReplyToAutomaticMail) {
  // The first four rows are stopped by their sender under a plain header, the other five by a
  // header field under an ordinary sender, so each check is tested on its own. Mixed case and a
  // parameter after ";" must not let a message through.
  const struct {
    std::string header, sender;
  } cases[] = {
      {"Subject: s\r\n", "delivery-daemon@ex.com"},
      {"Subject: s\r\n", "Delivery-Daemon@remote.test"},
      {"Subject: s\r\n", ""},
      {"Subject: s\r\n", "not-exist-sender@vorn.invalid"},
      {"Auto-Submitted: auto-replied\r\n", "alice@remote.test"},
      {"Auto-Submitted: Auto-Generated; owner=x\r\n", "alice@remote.test"},
      {"Precedence: bulk\r\n", "alice@remote.test"},
      {"Precedence: List\r\n", "alice@remote.test"},
      {"Precedence: junk\r\n", "alice@remote.test"},
  };
  for (const auto& c : cases) {
    auto state = RunUser({{"reply_msg", "Away."}},
                         Item(c.header, "Hello.\r\n", c.sender));
    ASSERT_TRUE(state) << state.error().Text();
    EXPECT_THAT(Queued(), IsEmpty()) << c.header << c.sender;
  }
  // Suppression is silent: nine runs leave no journal line.
  EXPECT_THAT(Lines(), IsEmpty());

  // The counterpart: "no" and an unlisted Precedence permit the reply, which shows that the
  // fields' mere presence does not block it.
  auto state =
      RunUser({{"reply_msg", "Away."}},
              Item("Auto-Submitted: no\r\nPrecedence: first-class\r\n"));
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_EQ(Queued().size(), 1u);
}

// A reject sets StopProcess, but the next row of the same rule still runs, as the second journal
// line shows.
TEST_F(ActionsTest, RejectAndStop) {
  auto state = RunGlobal({{"reject"}, {"mark_as_seen"}});
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_FALSE(state->Store);
  EXPECT_TRUE(state->StopProcess);
  // Distinguishes a reject from a redirect, since both clear Store.
  EXPECT_FALSE(state->Redirected);
  EXPECT_THAT(Lines(), ElementsAre("[Global rules process MID=m1] "
                                   "(bob@ex.com) Message rejected.",
                                   "[Global rules process MID=m1] "
                                   "(bob@ex.com) Mark message as seen."));
}

}  // namespace
}  // namespace vorn::rules
