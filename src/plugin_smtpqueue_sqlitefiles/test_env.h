// A generation with a real settings database and the queue plugin opened
// on a queue directory of its own, for unit tests.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "lib/helpers/bytes_rw.h"
#include "lib/vorntypes/records.h"
#include "plugin_smtpqueue_sqlitefiles/sqlitefiles_q.h"
#include "plugin_smtpqueue_sqlitefiles/structs/structs.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::testutil {

class QueueEnv {
 public:
  explicit QueueEnv(bool open = true) {
    EXPECT_FALSE(env_.settings().SetString(
        ctx(), structs::SMTPQueueDirKey(sdbPluginRoot()), QueueDir()));
    if (open) {
      commerr::Error err = queue_.Open(ctx());
      EXPECT_FALSE(err) << err.Text();
    }
  }
  ~QueueEnv() { queue_.Close(ctx()); }

  const context::Context& ctx() const { return env_.ctx(); }
  testing::SqliteSettingsEnv& env() { return env_; }
  sqlitefilesQ& queue() { return queue_; }
  std::string QueueDir() const { return env_.dir() + "/q"; }
  std::string SpoolDir() const { return QueueDir() + "/spool"; }
  std::string DbPath() const { return QueueDir() + "/meta/smtp_queue.sqlite3"; }

  // The names in the spool directory (none when it does not exist).
  std::set<std::string> SpoolFiles() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(SpoolDir(), ec)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  // Runs `sql` on a connection of its own (as another process would).
  void Sql(const std::string& sql) const {
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &conn), SQLITE_OK);
    sqlite3_busy_timeout(conn, 5000);
    char* msg = nullptr;
    int rc = sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &msg);
    EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : "") << " in " << sql;
    sqlite3_free(msg);
    sqlite3_close(conn);
  }

  // The first column of the first row of `sql` as an integer.
  int64_t SqlInt(const std::string& sql) const {
    sqlite3* conn = nullptr;
    EXPECT_EQ(sqlite3_open(DbPath().c_str(), &conn), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr),
              SQLITE_OK)
        << sql;
    int64_t value = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return value;
  }

  // Queues `body` for `rcpts` through "add_message_for_rcpt" with a
  // one-field header.
  commerr::Error Add(const std::string& body, const std::string& rcpt,
                     std::vector<std::string> listed_at = {},
                     const std::string& id = "m1@example.com") {
    vorntypes::QueueMessage msg{
        .ReaderWriter = helpers::NewBytesReaderWriter(ctx(), body),
        .IP = "192.0.2.1",
        .Helo = "client.example",
        .SenderEmail = "from@example.com",
        .Recipients = {rcpt},
        .TLS = true,
        .ID = id,
        .ListedAt = std::move(listed_at)};
    auto added = queue_.Do(ctx(), "add_message_for_rcpt",
                           {{"rcpt", rcpt},
                            {"header", std::string("Received: test\r\n")},
                            {"message", &std::as_const(msg)}});
    if (!added) return added.error();
    return {};
  }

 private:
  testing::SqliteSettingsEnv env_;
  sqlitefilesQ queue_;
};

inline unsigned ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::testutil
