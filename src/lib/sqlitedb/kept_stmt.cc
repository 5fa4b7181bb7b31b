#include "lib/sqlitedb/kept_stmt.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "lib/commerr/commerr.h"
#include "lib/sqlitedb/sqlite_stmt.h"

namespace vorn::sqlitedb {

// The kept statements of one connection. Only the thread that holds the
// connection touches them, so they need no lock of their own.
class keptSet {
  // Looks a text up without making a string of it. A member, not file-local:
  // the build may compile this file inside another (a unity batch), where a
  // field of a file-local type draws a warning.
  struct textHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

 public:
  // By text; null while the text's statement is lent. Nodes stay where
  // they are, so a loan can hold the place it goes back to.
  std::unordered_map<std::string, sqlite3_stmt*, textHash, std::equal_to<>>
      stmts;
  size_t waiting = 0;  // the statements not lent
  bool dropped = false;
};

namespace {

// The sets by connection, spread over a few locks: every loan looks its
// connection up, from every thread that runs statements.
struct shard {
  std::mutex mu;
  std::unordered_map<sqlite3*, std::shared_ptr<keptSet>> sets;
};

shard& shardOf(sqlite3* conn) {
  // Never destroyed: idle connections still close on other threads while
  // the process ends, after static destructors have run.
  static shard* shards = new shard[16];
  // Connections are allocated aligned: the low bits tell nothing.
  return shards[(reinterpret_cast<uintptr_t>(conn) >> 6) % 16];
}

}  // namespace

KeptStatement::KeptStatement(KeptStatement&& other) noexcept
    : set_(std::move(other.set_)),
      slot_(std::exchange(other.slot_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)) {}

KeptStatement::~KeptStatement() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (slot_ == nullptr || set_->dropped || *slot_ != nullptr) {
    sqlite3_finalize(stmt_);
    return;
  }
  *slot_ = stmt_;
  ++set_->waiting;
}

commerr::Result<KeptStatement> Kept(sqlite3* conn, std::string_view sql) {
  std::shared_ptr<keptSet> set;
  {
    shard& s = shardOf(conn);
    std::lock_guard lock(s.mu);
    std::shared_ptr<keptSet>& found = s.sets[conn];
    if (!found) found = std::make_shared<keptSet>();
    set = found;
  }
  sqlite3_stmt** slot = nullptr;
  auto it = set->stmts.find(sql);
  if (it != set->stmts.end()) {
    slot = &it->second;
    if (*slot != nullptr) {
      --set->waiting;
      sqlite3_stmt* stmt = std::exchange(*slot, nullptr);
      return KeptStatement(std::move(set), slot, stmt);
    }
  } else if (set->stmts.size() < kKeptPerConnection) {
    slot = &set->stmts.emplace(std::string(sql), nullptr).first->second;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(conn, sql.data(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK) {
    return commerr::Fail(LastError(conn));
  }
  return KeptStatement(std::move(set), slot, stmt);
}

void DropKept(sqlite3* conn) {
  std::shared_ptr<keptSet> set;
  {
    shard& s = shardOf(conn);
    std::lock_guard lock(s.mu);
    auto found = s.sets.find(conn);
    if (found == s.sets.end()) return;
    set = std::move(found->second);
    s.sets.erase(found);
  }
  set->dropped = true;
  for (auto& [sql, stmt] : set->stmts) {
    sqlite3_finalize(std::exchange(stmt, nullptr));
  }
  set->waiting = 0;
}

bool StatementsInUse(sqlite3* conn) {
  size_t waiting = 0;
  {
    shard& s = shardOf(conn);
    std::lock_guard lock(s.mu);
    auto found = s.sets.find(conn);
    if (found != s.sets.end()) waiting = found->second->waiting;
  }
  size_t open = 0;
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(conn, nullptr); stmt != nullptr;
       stmt = sqlite3_next_stmt(conn, stmt)) {
    if (sqlite3_stmt_busy(stmt)) return true;
    ++open;
  }
  return open > waiting;
}

}  // namespace vorn::sqlitedb
