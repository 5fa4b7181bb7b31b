/*
 * Checks that the path is filled by plain substitution, and that names or formats which would not
 * give a directory strictly below the root fail.
 */
#include "plugin_mailstorage_maildir/mbox/mailbox_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lib/commerr/commerr.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

constexpr std::string_view kFormat = "%s/%s/.maildir";

TEST(MailboxPathTest, FillsTheFormatBelowTheRoot) {
  // An error becomes an empty string here, so it shows as a mismatch.
  EXPECT_EQ(MailboxPath("/srv/mail/", kFormat, "ex.com", "bob").value_or(""),
            "/srv/mail/ex.com/bob/.maildir");
  // Plain substitution: other "%" sequences are kept as written.
  EXPECT_EQ(MailboxPath("/m", "%s/%d%n/%s/%s", "ex.com", "a%s").value_or(""),
            "/m/ex.com/%d%n/a%s/%s");
}

TEST(MailboxPathTest, RefusesNamesThatLeaveTheirDirectory) {
  using namespace std::string_literals;
  // The fields are std::string so that the literal with the s suffix keeps its NUL and the "b"
  // after it.
  struct Case {
    std::string domain, local;
  } cases[] = {
      {"ex.com", ".."},    {"ex.com", "a/b"},  {"ex.com", ""},
      {"ex.com", "a\0b"s}, {"ex.com", "a\\b"}, {"ex.com", "."},
      {"..", "bob"},       {"", "bob"},        {"a/../..", "bob"},
  };
  for (const Case& c : cases) {
    auto path = MailboxPath("/srv/mail", kFormat, c.domain, c.local);
    // The path is read for the message only when the call wrongly succeeded and so holds one.
    ASSERT_FALSE(path) << c.domain << " " << c.local << " -> " << *path;
    EXPECT_TRUE(commerr::Is(path.error(), ErrBadMailboxName));
  }
  // A stored format that climbs out of the root is refused too.
  EXPECT_FALSE(MailboxPath("/srv/mail", "../%s/%s", "ex.com", "bob"));
  // An empty format leaves the root itself, which is not below the root.
  EXPECT_FALSE(MailboxPath("/srv/mail", "", "ex.com", "bob"));
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::mbox
