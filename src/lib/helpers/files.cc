/*
 * Answers with a single stat call, counting any failure as no file.
 */
#include "lib/helpers/files.h"

#include <sys/stat.h>

namespace vorn::helpers {

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace vorn::helpers
