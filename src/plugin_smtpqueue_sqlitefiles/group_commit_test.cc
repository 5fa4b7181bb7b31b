// Concurrent index writers sharing one commit: every caller's rows are
// committed before it returns, a failing caller takes only its own rows
// back, and a failed commit is nobody's success.
#include "plugin_smtpqueue_sqlitefiles/tools/group_commit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/sqlitedb/sqlite_stmt.h"
#include "plugin_smtpqueue_sqlitefiles/test_env.h"

namespace vorn::plugin_smtpqueue_sqlitefiles {
namespace {

using commerr::Error;
using testutil::QueueEnv;

const Error ErrRefused = commerr::New("refused");

// Keeps the index connection busy until Release, so that the writers
// started meanwhile gather behind the first one.
class Blocker {
 public:
  explicit Blocker(tools::QueueDB& db) {
    std::promise<void> holding;
    thread_ = std::thread([&] {
      db.Hold([&](sqlite3*) {
        holding.set_value();
        released_.get_future().wait();
        return Error();
      });
    });
    holding.get_future().wait();
  }
  void Release() {
    released_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> released_;
  std::thread thread_;
};

std::function<Error(sqlite3*)> Insert(const std::string& sql,
                                      Error result = {}) {
  return [sql, result](sqlite3* conn) {
    if (Error err = sqlitedb::ExecOnce(conn, sql)) return err;
    return result;
  };
}

// Runs each body through GroupWrite from a thread of its own and answers
// their results in order. A first writer, started while the connection is
// held, leads a group of its own and waits for the connection; the bodies
// gather behind it meanwhile and so form the next group together.
std::vector<Error> RunTogether(
    QueueEnv& q, const std::vector<std::function<Error(sqlite3*)>>& bodies) {
  using std::chrono::milliseconds;
  auto db = q.queue().Handle();
  std::vector<Error> results(bodies.size());
  Blocker blocker(*db);
  std::thread first([&] {
    EXPECT_FALSE(db->GroupWrite(q.ctx(), q.QueueDir(), Insert("select 1")));
  });
  std::this_thread::sleep_for(milliseconds(100));
  std::vector<std::thread> writers;
  for (size_t i = 0; i < bodies.size(); ++i) {
    writers.emplace_back([&, i] {
      results[i] = db->GroupWrite(q.ctx(), q.QueueDir(), bodies[i]);
    });
  }
  std::this_thread::sleep_for(milliseconds(300));
  blocker.Release();
  first.join();
  for (auto& t : writers) t.join();
  return results;
}

TEST(GroupCommitTest, WritersArrivingTogetherShareCommits) {
  QueueEnv q;
  q.Sql("create table t(v text)");
  std::atomic<int> commits = 0;
  q.queue().Handle()->Hold([&](sqlite3* conn) {
    sqlite3_commit_hook(
        conn,
        [](void* n) {
          ++*static_cast<std::atomic<int>*>(n);
          return 0;
        },
        &commits);
    return Error();
  });
  constexpr int kWriters = 8;
  std::vector<std::function<Error(sqlite3*)>> bodies;
  for (int i = 0; i < kWriters; ++i) {
    bodies.push_back(
        Insert("insert into t values('" + std::to_string(i) + "')"));
  }
  for (const Error& err : RunTogether(q, bodies)) EXPECT_FALSE(err);
  EXPECT_EQ(q.SqlInt("select count(distinct v) from t"), kWriters);
  // The first writer's group and the one behind it, not one per writer.
  EXPECT_LE(commits, 2);
}

TEST(GroupCommitTest, AFailingWriterTakesBackOnlyItsOwnRows) {
  QueueEnv q;
  q.Sql("create table t(v text)");
  auto results =
      RunTogether(q, {Insert("insert into t values('a')"),
                      Insert("insert into t values('b')", ErrRefused),
                      Insert("insert into t values('c')")});
  EXPECT_FALSE(results[0]);
  EXPECT_EQ(results[1], ErrRefused);
  EXPECT_FALSE(results[2]);
  EXPECT_EQ(q.SqlInt("select count(*) from t where v in ('a', 'c')"), 2);
  EXPECT_EQ(q.SqlInt("select count(*) from t where v = 'b'"), 0);
}

// A row that breaks a deferred rule fails the shared commit: the writers
// whose own statements went well are told so too, and nothing is stored.
TEST(GroupCommitTest, AFailedCommitIsEveryWritersError) {
  QueueEnv q;
  q.Sql(
      "create table parent(id integer primary key);"
      "create table child(p integer references parent(id) "
      "deferrable initially deferred)");
  auto results = RunTogether(q, {Insert("insert into parent values(1)"),
                                 Insert("insert into child values(7)")});
  EXPECT_TRUE(results[0]);
  EXPECT_TRUE(results[1]);
  EXPECT_EQ(q.SqlInt("select count(*) from parent"), 0);
  EXPECT_EQ(q.SqlInt("select count(*) from child"), 0);
}

TEST(GroupCommitTest, AnUnflushableDirectoryFailsWithoutRunningTheBody) {
  QueueEnv q;
  bool ran = false;
  Error err = q.queue().Handle()->GroupWrite(q.ctx(), q.QueueDir() + "/missing",
                                             [&](sqlite3*) {
                                               ran = true;
                                               return Error();
                                             });
  EXPECT_EQ(commerr::Errno(err), ENOENT) << err.Text();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vorn::plugin_smtpqueue_sqlitefiles
