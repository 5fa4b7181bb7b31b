// Paths and directories of the queue directory, made so that a crash right
// after a call cannot lose what the call made.
#pragma once

#include <string>
#include <vector>

#include "lib/commerr/error.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::structs {

// `dir` and `name` joined by "/" and cleaned; an empty `dir` gives `name`
// relative to the working directory.
std::string JoinPath(const std::string& dir, const std::string& name);

// Creates `dir` with every missing parent, each with `mode` (before the
// process's file-creation mask); an existing directory is left as it is.
// The parent of every directory made here is flushed to disk, so the new
// entries survive a power loss.
commerr::Error MkdirAll(const std::string& dir, unsigned mode);

// Removes each of the files `names` from `dir`; an empty name or a file
// already gone is skipped. A failure does not stop the others: the error
// returned names the first failure and how many failed.
commerr::Error RemoveFiles(const std::string& dir,
                           const std::vector<std::string>& names);

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::structs
