// The temporary buffer of a message being received: memory first, a file
// of the queue directory once the message grows past a bound.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "lib/context/context.h"
#include "lib/vorntypes/message.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::structs {

// The most a temporary buffer keeps in memory.
inline constexpr size_t kTempInMemory = 1 << 20;

// An empty buffer that holds up to `in_memory` bytes in memory; the write
// that would pass that moves the content to a new file (mode 0600) in the
// "tmp" directory of the queue directory stored under `root` (made when
// missing, mode 0700), and every later operation goes to the file, which
// the buffer keeps locked (tmp_files.h) until Destroy removes it. Sync does not
// reach the disk: the buffer is copied into spool files, and those are made
// durable.
std::shared_ptr<vorntypes::MessageReaderWriter> NewSpillReaderWriter(
    const context::Context& ctx, std::string root,
    size_t in_memory = kTempInMemory);

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::structs
