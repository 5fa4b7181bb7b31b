#include <gtest/gtest.h>

#include "milter/milter.h"

namespace vorn::milter {
namespace {

// Reply-code answers whose text is not a refusal are refused with the
// server's own reply instead of being relayed.
TEST(VerdictTest, ReplyCodeAnswerMustRefuse) {
  struct Case {
    std::string res_message;
    Verdict verdict;
    std::string reply;
  };
  for (const Case& c : {
           Case{"550 5.7.1 Spam", Verdict::kReply, "550 5.7.1 Spam"},
           Case{"550-5.7.1 first\r\n550 5.7.1 last", Verdict::kReply,
                "550-5.7.1 first\r\n550 5.7.1 last"},
           Case{"421", Verdict::kReply, "421"},
           Case{"250 2.0.0 fine", Verdict::kReject,
                "554 Can't accept message."},
           Case{"5x0 odd", Verdict::kReject, "554 Can't accept message."},
           Case{"5500 odd", Verdict::kReject, "554 Can't accept message."},
           Case{"", Verdict::kReject, "554 Can't accept message."},
       }) {
    SCOPED_TRACE(c.res_message);
    lastAction action{.Code = 'y', .ResMessage = c.res_message};
    EXPECT_EQ(FinalVerdict(action), c.verdict);
    EXPECT_EQ(RefusalReply(action), c.reply);
  }
}

}  // namespace
}  // namespace vorn::milter
