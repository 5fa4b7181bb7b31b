// A directory (or a file) that the test's thread can read but not write,
// its files kept: by its mode for an ordinary user; root, whom modes do not
// stop, gets a read-only bind mount of it in a mount namespace of the
// thread's own, as a read-only file system would give it to the server.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vorn::testing {

class ReadOnlyDir {
 public:
  // Call within ASSERT_NO_FATAL_FAILURE: a failure to set it up is fatal.
  explicit ReadOnlyDir(std::string dir) : dir_(std::move(dir)) {}
  void Apply() {
    if (::geteuid() != 0) {
      struct stat st;
      ASSERT_EQ(::stat(dir_.c_str(), &st), 0) << std::strerror(errno);
      mode_ = st.st_mode & 07777;
      ASSERT_EQ(::chmod(dir_.c_str(), mode_ & ~0222), 0)
          << std::strerror(errno);
      applied_ = true;
      return;
    }
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
    ASSERT_EQ(::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    applied_ = true;
    ASSERT_EQ(::mount(nullptr, dir_.c_str(), nullptr,
                      MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
              0)
        << std::strerror(errno);
  }
  ~ReadOnlyDir() {
    if (!applied_) return;
    if (::geteuid() != 0) {
      ::chmod(dir_.c_str(), mode_);
    } else {
      ::umount2(dir_.c_str(), MNT_DETACH);
    }
  }
  ReadOnlyDir(const ReadOnlyDir&) = delete;
  ReadOnlyDir& operator=(const ReadOnlyDir&) = delete;

 private:
  std::string dir_;
  bool applied_ = false;
  mode_t mode_ = 0;  // before, for an ordinary user
};

}  // namespace vorn::testing
