// A folder directory in a fresh temporary directory with its index open,
// for unit tests of the folder index packages.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "lib/context/context.h"
#include "plugin_mailstorage_maildir/mbox/info_db.h"
#include "plugin_mailstorage_maildir/sql/conn.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "testing/ctx.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

class TestIndex {
 public:
  explicit TestIndex(const std::string& folder = "folder") {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-mdir-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    dir_ = root_ + "/" + folder;
    std::filesystem::create_directories(dir_);
    Reopen();
  }
  ~TestIndex() {
    sql::Close(conn_);
    std::filesystem::remove_all(root_);
  }
  TestIndex(const TestIndex&) = delete;
  TestIndex& operator=(const TestIndex&) = delete;

  // Closes the index, as a process must before it forks.
  void Close() {
    sql::Close(conn_);
    conn_ = nullptr;
  }
  // Closes the index and opens it again.
  void Reopen() {
    Close();
    auto conn = GetInfoDB(ctx_, dir_);
    ASSERT_TRUE(conn) << conn.error().Text();
    conn_ = *conn;
  }
  // A second connection to the same index; the caller closes it.
  sqlite3* OpenAnother() {
    auto conn = GetInfoDB(ctx_, dir_);
    EXPECT_TRUE(conn) << conn.error().Text();
    return conn ? *conn : nullptr;
  }

  // The integer that `query` answers (0 for none), failing the test on
  // error.
  int64_t Int(std::string_view query) {
    auto value = sql::QueryInt(conn_, query);
    EXPECT_TRUE(value) << value.error().Text();
    return value.value_or(-1);
  }
  void Exec(std::string_view statement) {
    commerr::Error err = sql::Exec(conn_, statement);
    EXPECT_FALSE(err) << err.Text();
  }

  sqlite3* conn() const { return conn_; }
  const context::Context& ctx() const { return ctx_; }
  const std::string& root() const { return root_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string root_;
  std::string dir_;
  context::Context ctx_ =
      vorn::testing::CtxWith(vorn::testing::DebugValues(true));
  sqlite3* conn_ = nullptr;
};

}  // namespace vorn::plugin_mailstorage_maildir::mbox
