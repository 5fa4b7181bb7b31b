// The folder index's row per message: its unique name (mid), internal date
// and size, keyed by its UID.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::plugin_mailstorage_maildir::info {

struct Info {
  uint64_t Uid = 0;
  int64_t Time = 0;  // Unix seconds
  int64_t Size = 0;  // bytes
};

// Where the rows of an index stand: its UIDVALIDITY, the count of rows ever
// added or removed and UIDNEXT. Rows are only added under new UIDs or
// removed, and a lost index starts again under a new UIDVALIDITY, so equal
// keys mean the same rows, on any connection.
struct Key {
  uint64_t validity = 0;
  int64_t version = 0;
  uint64_t next = 0;
  bool operator==(const Key&) const = default;
};

// The key of the index's rows now.
commerr::Result<Key> RowsKey(const context::Context& ctx, sqlite3* conn);

// A message file that has no row yet.
struct NewRow {
  std::string mid;
  int64_t time = 0;  // Unix seconds
  int64_t size = 0;  // bytes
};

// Adds the rows of `rows` in their order and answers their UIDs; a mid that
// has a row already keeps it and answers its UID. Runs in the caller's
// transaction, which takes the write lock.
commerr::Result<std::vector<uint64_t>> AddInfos(const context::Context& ctx,
                                                const std::vector<NewRow>& rows,
                                                sqlite3* conn);

// Deletes the rows of `uids` with their sequence-map and cache rows, in the
// caller's transaction; a UID without a row is no error.
commerr::Error DelInfos(const context::Context& ctx,
                        const std::vector<uint64_t>& uids, sqlite3* conn);

// Gives each row of `sizes` (UID, bytes) its file's size, which changed
// since the row was made: the file was written in place, or was still being
// written when its row came. Runs in the caller's transaction; a UID
// without a row is no error.
commerr::Error SetSizes(const context::Context& ctx,
                        const std::vector<std::pair<uint64_t, int64_t>>& sizes,
                        sqlite3* conn);

// Adds the row of `mid` unless it has one, and answers the UID of its row.
commerr::Result<uint64_t> AddInfo(const context::Context& ctx,
                                  const std::string& mid, int64_t time,
                                  int64_t size, sqlite3* conn);

// Deletes the row of `mid` with its sequence-map and cache rows; a mid
// without a row is no error.
commerr::Error DelInfo(const context::Context& ctx, const std::string& mid,
                       sqlite3* conn);

// The Unix seconds that a message name begins with: the decimal integer
// before its first ".".
commerr::Result<int64_t> MidTime(std::string_view mid);

// The row of `mid`, if it has one.
commerr::Result<std::optional<Info>> FindInfo(const std::string& mid,
                                              sqlite3* conn);

// The row of `mid`. A missing row is made from the message file at `path`:
// its size, and the time that the mid begins with (the decimal Unix seconds
// before its first ".").
commerr::Result<Info> GetInfo(const context::Context& ctx,
                              const std::string& mid, const std::string& path,
                              sqlite3* conn);

}  // namespace vorn::plugin_mailstorage_maildir::info
