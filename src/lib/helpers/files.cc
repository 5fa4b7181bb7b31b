#include "lib/helpers/files.h"

#include <pthread.h>
#include <sys/stat.h>

namespace vorn::helpers {

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// glibc keeps a mutex's lock word in __data.__lock: zero when free.
// try_lock would take the mutex for a moment and could make its owner's own
// try_lock fail.
bool IsLocked(std::mutex& mu) {
  pthread_mutex_t* m = mu.native_handle();
  return __atomic_load_n(&m->__data.__lock, __ATOMIC_RELAXED) != 0;
}

}  // namespace vorn::helpers
