// The message store shared by the queue, the storage and in-memory buffers.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "lib/commerr/error.h"

namespace vorn::vorntypes {

using commerr::Error;
using commerr::Result;

// Named values of any kind, as passed to Do and carried by messages.
using Params = std::map<std::string, std::any>;

// Seek origins.
inline constexpr int kSeekStart = 0;
inline constexpr int kSeekCurrent = 1;
inline constexpr int kSeekEnd = 2;

// A readable, writable, seekable message with flags and parameters.
class MessageReaderWriter {
 public:
  virtual ~MessageReaderWriter() = default;
  // Ends the use; the content stays.
  virtual Error Close() = 0;
  // Closes and removes the content.
  virtual Error Destroy() = 0;
  // The name under which the owning plugin records the content.
  virtual std::string FileName() = 0;
  // IMAP flags to give the message when it is stored.
  virtual std::vector<std::string> GetFlags() = 0;
  // The path of the backing file (empty in memory).
  virtual std::string Name() = 0;
  virtual Params& GetParams() = 0;
  // Makes the content readable again from its start.
  virtual Error ReOpen() = 0;
  // Reads at the current position; at the end of the content it fails with
  // commerr::ErrEOF and reads nothing.
  virtual Result<size_t> Read(std::span<char> buffer) = 0;
  // The rest of the content from the current position.
  virtual Result<std::string> ReadAll() = 0;
  virtual Result<int64_t> Seek(int64_t offset, int origin) = 0;
  virtual void SetFlags(std::vector<std::string> flags) = 0;
  virtual Result<int64_t> Size() = 0;
  // Makes written content durable.
  virtual Error Sync() = 0;
  virtual Result<size_t> Write(std::span<const char> data) = 0;
};

}  // namespace vorn::vorntypes
