// The write lock of each source: saves of one source run one at a time,
// saves of different sources in parallel. Locks are made on first use and
// live until the process ends.
#pragma once

#include <string>

namespace vorn::plugin_userdb_jsonfile::udb {

// Takes the lock of `source_id`, creating it on first use.
void jsonDBLock(const std::string& source_id);
// Releases the lock of `source_id`; nothing when the source has no lock yet.
void jsonDBUnlock(const std::string& source_id);

// Holds the lock of a source from construction to destruction.
class SourceLock {
 public:
  explicit SourceLock(std::string source_id) : id_(std::move(source_id)) {
    jsonDBLock(id_);
  }
  ~SourceLock() { jsonDBUnlock(id_); }
  SourceLock(const SourceLock&) = delete;
  SourceLock& operator=(const SourceLock&) = delete;

  const std::string& id() const { return id_; }

 private:
  std::string id_;
};

}  // namespace vorn::plugin_userdb_jsonfile::udb
