// Fixtures for the settings database's unit tests.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "lib/context/context.h"
#include "testing/ctx.h"
#include "testing/files.h"

namespace vorn::plugin_settingsdb_sqlite::testutil {

// A fresh directory for a settings database, removed with everything in it
// at the end.
class TempDir : public testing::TempDir {
 public:
  TempDir() : testing::TempDir("vorn-settingsdb") {}
  std::string file() const { return path() + "/settingsdb.sqlite3"; }
};

// A context of a generation with debugging on, so debug lines are written.
inline context::Context DebugCtx() {
  return testing::CtxWith(testing::DebugValues(true));
}

// A generation's values with debugging on and the data directory `dir`.
inline std::shared_ptr<vorntypes::CtxValuesStruct> DebugValuesWithDataDir(
    const std::string& dir) {
  auto values = testing::DebugValues(true);
  values->DataDir = dir;
  return values;
}

// A second connection to the database file, as another program would have.
class Peek {
 public:
  explicit Peek(const std::string& file) {
    sqlite3_open_v2(file.c_str(), &conn_, SQLITE_OPEN_READWRITE, nullptr);
  }
  ~Peek() { sqlite3_close_v2(conn_); }

  // Runs `sql`; the text of SQLite's error, empty on success.
  std::string Exec(const std::string& sql) {
    char* msg = nullptr;
    sqlite3_exec(conn_, sql.c_str(), nullptr, nullptr, &msg);
    std::string text = msg ? msg : "";
    sqlite3_free(msg);
    return text;
  }

  // The first column of the first row as an integer (-999 without a row).
  int64_t Int(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn_, sql.c_str(), -1, &stmt, nullptr);
    int64_t value = -999;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
  }

 private:
  sqlite3* conn_ = nullptr;
};

// The output of the sqlite3 command-line shell run on `file` with `sql`.
inline std::string Cli(const std::string& file, const std::string& sql) {
  std::string cmd = "sqlite3 -readonly '" + file + "' \"" + sql + "\" 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// Polls `cond` for up to five seconds.
inline bool Eventually(const std::function<bool()>& cond) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

}  // namespace vorn::plugin_settingsdb_sqlite::testutil
