// Whole passes over the real queue: what each outcome does to the item,
// the journal and the seen record.
#include "plugin_smtpqueue_sqlitefiles/delivery/process_queue.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "lib/helpers/message_id.h"
#include "lib/journal/sink.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugin_smtpqueue_sqlitefiles/delivery/delivery_fixture.h"
#include "testing/threads.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::delivery {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

class ProcessQueueTest : public DeliveryFixture {
 protected:
  void Pass() {
    commerr::Error err = ProcessQueue(ctx(), Remote());
    ASSERT_FALSE(err) << err.Text();
  }
  std::vector<std::string> QueuedFor(const std::string& rcpt) {
    std::vector<std::string> counts;
    for (const auto& q : Queued()) {
      if (q.item.RcptEmail == rcpt) {
        counts.push_back(std::to_string(q.item.RetryCount));
      }
    }
    return counts;
  }
  // Runs `sql` on the queue's index.
  void Sql(const std::string& sql) {
    queue_->Handle()->Hold([&](sqlite3* conn) {
      EXPECT_EQ(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr),
                SQLITE_OK)
          << sql;
      return commerr::Error();
    });
  }
  std::vector<std::string> QueuedIds() {
    std::vector<std::string> ids;
    for (const auto& q : Queued()) ids.push_back(q.item.MessageId);
    return ids;
  }
};

TEST_F(ProcessQueueTest, DeliversNewItemsInListOrderAndRemembersThem) {
  vornfuncs::MustSetInt(ctx(), "QueueConcurrentJobs", 1);
  const std::string text = "Message-ID: <m@remote.test>\r\n\r\nHi\r\n";
  Queue(text, "carl@ex.com", "q1@mx.ex.com");
  Queue(text, "bob@ex.com", "q1@mx.ex.com");
  Queue("Subject: s\r\n\r\nHi\r\n", "ann@ex.com", "q2@mx.ex.com");
  Pass();
  EXPECT_THAT(
      Lines(),
      ElementsAre(
          "[SMTP queue MID=q1@mx.ex.com] <= alice@remote.test from "
          "[192.0.2.1] HELO=client.example ESMTP",
          "[SMTP queue MID=q1@mx.ex.com] => carl@ex.com local deliver OK",
          "[SMTP queue MID=q1@mx.ex.com] => bob@ex.com local deliver OK",
          "[SMTP queue MID=q2@mx.ex.com] <= alice@remote.test from "
          "[192.0.2.1] HELO=client.example ESMTP",
          "[SMTP queue MID=q2@mx.ex.com] => ann@ex.com local deliver OK"));
  EXPECT_THAT(Queued(), IsEmpty());
  EXPECT_EQ(queue_->IsSeen(ctx(), "m@remote.test", "bob@ex.com"), true);
  EXPECT_EQ(queue_->IsSeen(ctx(), "q2@mx.ex.com", "ann@ex.com"), true);

  // The same message again for bob is dropped as a duplicate.
  Queue(text, "bob@ex.com", "q3@mx.ex.com");
  Pass();
  EXPECT_THAT(Lines(), Contains("[SMTP queue MID=q3@mx.ex.com] ** => "
                                "bob@ex.com Discard message duplicate "
                                "(possibly redirect loop)."));
  EXPECT_THAT(Queued(), IsEmpty());
  EXPECT_EQ(Delivered("bob").size(), 1u);
}

// A message refused for a full mailbox is not remembered: once the owner
// has made room, the sender's resend arrives.
TEST_F(ProcessQueueTest, QuotaFailureIsNotRememberedAsSeen) {
  SetQuotaMB("bob@ex.com", 1);
  std::filesystem::create_directories(Inbox("bob") + "/cur");
  std::ofstream(Inbox("bob") + "/cur/1700000000.0-big:2,")
      << std::string(2 << 20, 'x');
  const std::string text = "Message-ID: <m@remote.test>\r\n\r\nHi\r\n";
  Queue(text, "bob@ex.com", "q1@mx.ex.com");
  Pass();
  EXPECT_THAT(QueuedIds(), Not(Contains("q1@mx.ex.com")));
  EXPECT_EQ(queue_->IsSeen(ctx(), "m@remote.test", "bob@ex.com"), false);

  SetQuotaMB("bob@ex.com", 100);
  Queue(text, "bob@ex.com", "q2@mx.ex.com");
  Pass();
  EXPECT_THAT(Lines(), Contains("[SMTP queue MID=q2@mx.ex.com] => bob@ex.com "
                                "local deliver OK"));
  EXPECT_EQ(queue_->IsSeen(ctx(), "m@remote.test", "bob@ex.com"), true);
}

// The duplicate map is purged once at the start of a pass, not at each
// check or record: an expired pair no longer suppresses its message, and a
// pass over several items runs one purge.
TEST_F(ProcessQueueTest, PurgesTheSeenMapOncePerPass) {
  vornfuncs::MustSetInt(ctx(), "QueueConcurrentJobs", 2);
  ASSERT_FALSE(queue_->MarkAsSeen(ctx(), "old@remote.test", "bob@ex.com"));
  std::atomic<int> purges = 0;
  auto count = [](unsigned, void* n, void*, void* sql) {
    if (std::string_view(static_cast<const char*>(sql))
            .starts_with("delete from id_rcpt_map")) {
      ++*static_cast<std::atomic<int>*>(n);
    }
    return 0;
  };
  queue_->Handle()->Hold([&](sqlite3* conn) {
    EXPECT_EQ(sqlite3_exec(conn, "update id_rcpt_map set time = time - 604801",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_trace_v2(conn, SQLITE_TRACE_STMT, count, &purges);
    return commerr::Error();
  });
  Queue("Message-ID: <old@remote.test>\r\n\r\nHi\r\n", "bob@ex.com",
        "q1@mx.ex.com");
  Queue("Subject: s\r\n\r\nHi\r\n", "ann@ex.com", "q2@mx.ex.com");
  Queue("Subject: s\r\n\r\nHi\r\n", "carl@ex.com", "q3@mx.ex.com");
  purges = 0;  // queueing above read the list too
  Pass();
  EXPECT_EQ(purges, 1);
  EXPECT_THAT(Queued(), IsEmpty());
  EXPECT_EQ(Delivered("bob").size(), 1u);
}

// Many workers storing into one mailbox at once, a fresh one each round
// so that its folders and index are made under the same race: every item
// arrives in the first pass.
TEST_F(ProcessQueueTest, ConcurrentDeliveriesIntoOneMailboxAllArrive) {
  constexpr int kRounds = 12;
  constexpr int kItems = 16;
  vornfuncs::MustSetInt(ctx(), "QueueConcurrentJobs", 8);
  SetQuotaMB("bob@ex.com", 100);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(env_.dir() + "/mail/ex.com/bob");
    for (int i = 0; i < kItems; ++i) {
      Queue(fmt::format("Subject: {}\r\n\r\nHi\r\n", i), "bob@ex.com",
            fmt::format("r{}i{}@mx.ex.com", round, i));
    }
    Pass();
    EXPECT_THAT(QueuedFor("bob@ex.com"), IsEmpty());
    EXPECT_EQ(Delivered("bob").size(), static_cast<size_t>(kItems));
    if (HasFailure()) {
      for (const auto& [priority, line] : journal_.lines()) {
        if (line.starts_with("[DEBUG]")) ADD_FAILURE() << line;
      }
      return;
    }
  }
}

// A stored message's "local deliver OK" line is written once its run has
// ended: whoever reads the journal finds the file in cur/.
TEST_F(ProcessQueueTest, DeliveredLineComesOnceTheFileIsInCur) {
  constexpr size_t kItems = 5;
  vornfuncs::MustSetInt(ctx(), "QueueConcurrentJobs", 1);
  for (size_t i = 0; i < kItems; ++i) {
    Queue("Subject: s\r\n\r\nHi\r\n", "bob@ex.com",
          fmt::format("q{}@mx.ex.com", i));
  }
  std::mutex mu;
  std::vector<size_t> inCur;  // files in cur/ at each line
  journal::SetSink([&](int, std::string_view line) {
    if (line.find("=> bob@ex.com local deliver OK") == std::string_view::npos)
      return;
    size_t files = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(Inbox("bob") + "/cur", ec), end;
         !ec && it != end; it.increment(ec)) {
      ++files;
    }
    std::lock_guard lock(mu);
    inCur.push_back(files);
  });
  Pass();
  journal::SetSink(nullptr);
  EXPECT_THAT(inCur, ElementsAre(kItems, kItems, kItems, kItems, kItems));
}

// A mixed run of 50 items, 40 of them to bob, goes through in batches with
// the outcomes the items had one by one: the kind of each item says what
// it leads to until bob's quota fills, and from then on everything for him
// that is no duplicate is refused. The quota is counted
// with the messages stored earlier in the same batch.
TEST_F(ProcessQueueTest, MixedBatchKeepsEachItemsOutcome) {
  vornfuncs::MustSetInt(ctx(), "QueueConcurrentJobs", 1);
  SetQuotaMB("bob@ex.com", 1);
  SetGlobalRules({Rule("r", "and", {{"header", "Subject", "=", "fwd"}},
                       {{"redirect_to", "dave@other.test"}})});
  enum Kind { kPlain, kForward, kDuplicate, kUnknownUser };
  const Kind kCycle[] = {kPlain, kPlain, kForward, kDuplicate, kUnknownUser};
  const std::string body(100 << 10, 'x');
  std::vector<Kind> kinds;
  for (int i = 0; i < 50; ++i) {
    const Kind kind = kCycle[i % 5];
    kinds.push_back(kind);
    // A duplicate repeats the Message-ID of the plain item before it.
    const std::string text = fmt::format(
        "Message-ID: <m{}@remote.test>\r\nSubject: {}\r\n\r\n{}\r\n",
        kind == kDuplicate ? i - 2 : i, kind == kForward ? "fwd" : "s", body);
    Queue(text, kind == kUnknownUser ? "nobody@ex.com" : "bob@ex.com",
          fmt::format("q{}@mx.ex.com", i));
  }
  Pass();

  auto has_line = [&](int i, const std::string& rest) {
    const std::string line =
        fmt::format("[SMTP queue MID=q{}@mx.ex.com] {}", i, rest);
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  bool full = false;
  size_t stored = 0, refused = 0;
  std::set<int> stored_ids;
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    const bool refused_here =
        has_line(i, "=> bob@ex.com local deliver FAIL. Quota exceeded.");
    switch (kinds[i]) {
      case kUnknownUser:
        EXPECT_FALSE(refused_here);
        break;
      case kDuplicate:
        if (stored_ids.contains(i - 2)) {
          EXPECT_TRUE(has_line(i,
                               "** => bob@ex.com Discard message duplicate "
                               "(possibly redirect loop)."));
          break;
        }
        [[fallthrough]];
      case kPlain:
      case kForward:
        full = full || refused_here;
        EXPECT_EQ(refused_here, full);
        if (full) {
          ++refused;
        } else if (kinds[i] == kForward) {
          EXPECT_TRUE(has_line(i, "=> bob@ex.com message redirected by rule"));
        } else {
          EXPECT_TRUE(has_line(i, "=> bob@ex.com local deliver OK"));
          stored_ids.insert(i);
          ++stored;
        }
        break;
    }
  }
  // The quota filled with the last message stored, not before.
  ASSERT_TRUE(full);
  const std::vector<std::string> texts = Delivered("bob");
  ASSERT_EQ(texts.size(), stored);
  int64_t bytes = 0;
  for (const std::string& text : texts) bytes += text.size();
  EXPECT_GE(bytes / 1024, 1024);
  EXPECT_LT((bytes - static_cast<int64_t>(texts.back().size())) / 1024, 1024);
  // No item of bob's is left in the queue.
  const std::vector<std::string> left = QueuedIds();
  for (int i = 0; i < 50; ++i) {
    if (kinds[i] == kUnknownUser) continue;
    EXPECT_THAT(left, Not(Contains(fmt::format("q{}@mx.ex.com", i)))) << i;
  }
}

// With workers to spare, each recipient's items still arrive in the order
// of the list, however the recipients' items interleave in it.
TEST_F(ProcessQueueTest, EachRecipientGetsHisItemsInListOrder) {
  constexpr int kEach = 5;
  const std::vector<std::string> users = {"ann", "bob", "carl"};
  vornfuncs::MustSetInt(ctx(), "QueueConcurrentJobs", 8);
  for (int i = 0; i < kEach; ++i) {
    for (const std::string& lp : users) {
      Queue(fmt::format("Subject: {}\r\n\r\nHi\r\n", i), lp + "@ex.com",
            fmt::format("{}{}@mx.ex.com", lp, i));
    }
  }
  Pass();
  for (const std::string& lp : users) {
    std::vector<std::string> subjects;
    for (const std::string& text : Delivered(lp)) {
      const size_t at = text.find("Subject: ") + 9;
      subjects.push_back(text.substr(at, text.find('\r', at) - at));
    }
    EXPECT_THAT(subjects, ElementsAre("0", "1", "2", "3", "4")) << lp;
  }
  EXPECT_THAT(Queued(), IsEmpty());
}

// A pass that cannot start its extra workers delivers everything on the
// thread it has.
TEST_F(ProcessQueueTest, WithoutThreadsOneWorkerDeliversAll) {
  if (!testing::kCanStarveThreads) GTEST_SKIP() << "sanitizer build";
  // A child forked beside the test's threads could inherit a held lock.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  vornfuncs::MustSetInt(ctx(), "QueueConcurrentJobs", 8);
  const std::vector<std::string> users = {"ann", "bob", "carl"};
  for (const std::string& lp : users) {
    Queue("Subject: hi\r\n\r\nHi\r\n", lp + "@ex.com", lp + "@mx.ex.com");
  }
  auto passWithoutThreads = [&] {
    testing::StarveThreads();
    if (testing::ThreadStarts()) return 2;
    if (ProcessQueue(ctx(), Remote())) return 3;
    for (const std::string& lp : users) {
      if (Delivered(lp).size() != 1) return 4;
    }
    return Queued().empty() ? 0 : 5;
  };
  EXPECT_EXIT(std::_Exit(passWithoutThreads()), ::testing::ExitedWithCode(0),
              "");
}

// Small runs of several recipients share a batch and its queue commit:
// ann's and carl's lone items go together while bob's ten fill a batch of
// their own. One Message-ID sent to all three still reaches each of them;
// only bob's second copy of it is a duplicate.
TEST_F(ProcessQueueTest, RecipientsSharingABatchKeepTheirOwnDuplicates) {
  vornfuncs::MustSetInt(ctx(), "QueueConcurrentJobs", 1);
  const std::string same = "Message-ID: <same@remote.test>\r\n\r\nHi\r\n";
  Queue(same, "ann@ex.com", "a@mx.ex.com");
  Queue(same, "carl@ex.com", "c@mx.ex.com");
  Queue(same, "bob@ex.com", "b0@mx.ex.com");
  for (int i = 1; i < 9; ++i) {
    Queue(fmt::format("Message-ID: <b{}@remote.test>\r\n\r\nHi\r\n", i),
          "bob@ex.com", fmt::format("b{}@mx.ex.com", i));
  }
  Queue(same, "bob@ex.com", "b9@mx.ex.com");
  Pass();
  EXPECT_EQ(Delivered("ann").size(), 1u);
  EXPECT_EQ(Delivered("carl").size(), 1u);
  EXPECT_EQ(Delivered("bob").size(), 9u);
  EXPECT_THAT(Lines(),
              Contains("[SMTP queue MID=b9@mx.ex.com] ** => bob@ex.com Discard "
                       "message duplicate (possibly redirect loop)."));
  EXPECT_THAT(Queued(), IsEmpty());
}

// Strategy [0, 0] and "RetryBeforeNotify" 0: counts 1 and 2, the waiting
// notice after the first failure, then the item goes with the exhausted
// notice.
TEST_F(ProcessQueueTest, TemporaryFailuresCountUpUntilTheStrategyEnds) {
  vornfuncs::MustSetInt(ctx(), "RetryBeforeNotify", 0);
  ASSERT_FALSE(env_.settings().SetIntList(ctx(), "SMTPRetryStrategy", {0, 0}));
  remote_fails_for = "dave@other.test";
  remote_error = vornerrors::ErrQueueSendmailFailed;
  Queue("Subject: s\r\n\r\nHi\r\n", "dave@other.test", "q1@mx.ex.com",
        "ann@ex.com");

  Pass();
  EXPECT_THAT(QueuedFor("dave@other.test"), ElementsAre("1"));
  EXPECT_THAT(QueuedFor("ann@ex.com"), ElementsAre("0"));  // the waiting notice
  Pass();  // the notice goes out, dave's item fails again
  EXPECT_THAT(QueuedFor("dave@other.test"), ElementsAre("2"));
  EXPECT_THAT(QueuedFor("ann@ex.com"), IsEmpty());
  Pass();
  EXPECT_THAT(QueuedFor("dave@other.test"), IsEmpty());
  EXPECT_THAT(Lines(), Contains("[SMTP queue MID=q1@mx.ex.com] ** => "
                                "dave@other.test Discard message due to "
                                "retry limit exceeded."));
  EXPECT_THAT(Lines(), Contains("[SMTP queue MID=q1@mx.ex.com] == Retry "
                                "ann@ex.com => dave@other.test"));
  EXPECT_THAT(QueuedFor("ann@ex.com"),
              ElementsAre("0"));  // the exhausted notice
  EXPECT_EQ(queue_->IsSeen(ctx(), "q1@mx.ex.com", "dave@other.test"), false);
}

TEST_F(ProcessQueueTest, ItemsWaitForTheirRetryTime) {
  ASSERT_FALSE(env_.settings().SetIntList(ctx(), "SMTPRetryStrategy", {3600}));
  remote_fails_for = "dave@other.test";
  remote_error = vornerrors::ErrQueueSendmailFailed;
  Queue("Subject: s\r\n\r\nHi\r\n", "dave@other.test", "q1@mx.ex.com");
  Pass();
  Pass();
  EXPECT_EQ(remote.size(), 1u);
  EXPECT_THAT(QueuedFor("dave@other.test"), ElementsAre("1"));
}

// A delivered message goes from the queue even when its seen ID cannot
// be recorded: delivering it again would be worse than a missed
// duplicate.
TEST_F(ProcessQueueTest, DeliveredItemGoesEvenIfItsSeenRecordFails) {
  queue_->Handle()->Hold([&](sqlite3* conn) {
    EXPECT_EQ(
        sqlite3_exec(conn,
                     "create trigger no_seen before insert on id_rcpt_map "
                     "begin select raise(fail, 'seen map broken'); end",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    return commerr::Error();
  });
  Queue("Message-ID: <m@remote.test>\r\n\r\nHi\r\n", "bob@ex.com",
        "q1@mx.ex.com");
  Pass();
  EXPECT_THAT(Queued(), IsEmpty());
  EXPECT_EQ(Delivered("bob").size(), 1u);
  EXPECT_EQ(queue_->IsSeen(ctx(), "m@remote.test", "bob@ex.com"), false);
  EXPECT_THAT(Lines(), Contains(::testing::HasSubstr(
                           "failed to record the delivery of m@remote.test to "
                           "bob@ex.com")));
}

// A crash after a message is stored but before the queue drops its item
// leaves the item queued; the next pass finds the stored copy and keeps
// it as the one delivery. The crash is played by a queue whose commit
// fails, or by the file a crash before the folder's row left in cur/.
TEST_F(ProcessQueueTest, StoreCutShortByACrashIsNotRepeated) {
  const std::string kText = "Message-ID: <m@remote.test>\r\n\r\nHi\r\n";
  auto queue_commit_lost = [&](const vorntypes::QueueItem&) {
    Sql("create trigger no_seen before insert on id_rcpt_map "
        "begin select raise(fail, 'killed'); end;"
        "create trigger no_drop before delete on queue "
        "begin select raise(fail, 'killed'); end");
    Pass();
    Sql("drop trigger no_seen; drop trigger no_drop");
  };
  auto row_lost = [&](const vorntypes::QueueItem& item) {
    const std::string cur = Inbox("bob") + "/cur/";
    std::filesystem::create_directories(cur);
    std::ofstream(
        cur + helpers::MessageIDfromKey(item.RecvTimestamp, item.QId) + ":2,")
        << kText;
  };
  const struct {
    const char* crash;
    std::function<void(const vorntypes::QueueItem&)> play;
  } kCases[] = {
      {"after the store, before the queue's commit", queue_commit_lost},
      {"after the file's rename, before its row", row_lost}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.crash);
    std::filesystem::remove_all(env_.dir() + "/mail/ex.com/bob");
    c.play(Queue(kText, "bob@ex.com", "q1@mx.ex.com"));
    EXPECT_THAT(QueuedFor("bob@ex.com"), ElementsAre("0"));
    ASSERT_EQ(Delivered("bob").size(), 1u);
    Pass();
    EXPECT_THAT(Queued(), IsEmpty());
    EXPECT_EQ(Delivered("bob").size(), 1u);
    EXPECT_EQ(queue_->IsSeen(ctx(), "m@remote.test", "bob@ex.com"), true);
    Sql("delete from id_rcpt_map");
  }
}

// Once the pass's deadline has passed no further item is started; an item
// left untouched keeps its count and time.
TEST_F(ProcessQueueTest, NoItemIsStartedAfterTheDeadline) {
  vornfuncs::MustSetInt(ctx(), "QueueConcurrentJobs", 1);
  Queue("Subject: s\r\n\r\nHi\r\n", "dave@other.test", "q1@mx.ex.com");
  Queue("Subject: s\r\n\r\nHi\r\n", "eve@other.test", "q2@mx.ex.com");
  auto [pass_ctx, cancel] =
      context::WithTimeout(ctx(), std::chrono::milliseconds(100));
  std::vector<std::string> sent;
  commerr::Error err = ProcessQueue(
      pass_ctx, [&](const context::Context& c, vorntypes::DeliveryItem& item) {
        sent.push_back(item.Rcpt);
        while (!c.Done()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return vornerrors::ErrQueueSendmailFailed;
      });
  cancel();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_THAT(sent, ElementsAre("dave@other.test"));
  EXPECT_THAT(QueuedFor("eve@other.test"), ElementsAre("0"));
}

TEST_F(ProcessQueueTest, EmptyQueueWritesNothing) {
  Pass();
  EXPECT_THAT(Lines(), IsEmpty());
}

// A pass that finds lock 1 taken does nothing.
TEST_F(ProcessQueueTest, LockTakenElsewhereSkipsThePass) {
  Queue("Subject: s\r\n\r\nHi\r\n", "bob@ex.com", "q1@mx.ex.com");
  ASSERT_TRUE(env_.settings().TryLock(ctx(), 1));
  Pass();
  EXPECT_THAT(QueuedFor("bob@ex.com"), ElementsAre("0"));
  env_.settings().Unlock(ctx(), 1);
  Pass();
  EXPECT_THAT(QueuedFor("bob@ex.com"), IsEmpty());
}

// While one pass runs, another returns at once without touching an item.
TEST_F(ProcessQueueTest, SecondPassWhileOneRunsReturnsAtOnce) {
  Queue("Subject: s\r\n\r\nHi\r\n", "dave@other.test", "q1@mx.ex.com");
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::thread first([&] {
    commerr::Error err = ProcessQueue(
        ctx(), [&](const context::Context&, vorntypes::DeliveryItem&) {
          entered.set_value();
          released.wait();
          return commerr::Error();
        });
    EXPECT_FALSE(err) << err.Text();
  });
  entered.get_future().wait();
  Pass();
  EXPECT_THAT(remote, IsEmpty());
  EXPECT_THAT(QueuedFor("dave@other.test"), ElementsAre("0"));
  release.set_value();
  first.join();
  EXPECT_THAT(QueuedFor("dave@other.test"), IsEmpty());
}

}  // namespace
}  // namespace vorn::plugin_smtpqueue_sqlitefiles::delivery
