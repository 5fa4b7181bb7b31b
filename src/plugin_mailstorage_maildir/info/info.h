// The folder index's row per message: its unique name (mid), internal date
// and size, keyed by its UID.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::mdir::info {

struct Info {
  uint64_t Uid = 0;
  int64_t Time = 0;  // Unix seconds
  int64_t Size = 0;  // bytes
};

// Adds the row of `mid` unless it has one, and answers the UID of its row.
commerr::Result<uint64_t> AddInfo(const context::Context& ctx,
                                  const std::string& mid, int64_t time,
                                  int64_t size, sqlite3* conn);

// Deletes the row of `mid` with its sequence-map and cache rows; a mid
// without a row is no error.
commerr::Error DelInfo(const context::Context& ctx, const std::string& mid,
                       sqlite3* conn);

// The row of `mid`. A missing row is made from the message file at `path`:
// its size, and the time that the mid begins with (the decimal Unix seconds
// before its first ".").
commerr::Result<Info> GetInfo(const context::Context& ctx,
                              const std::string& mid, const std::string& path,
                              sqlite3* conn);

}  // namespace vorn::mdir::info
