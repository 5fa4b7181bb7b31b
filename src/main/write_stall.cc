/*
 * Gives the write-stall limit: 60 seconds, or in a test-hook build the milliseconds set in the
 * environment.
 */
#include <cstdlib>
#include <string>

#include "main/engines.h"

namespace vorn::main {

std::chrono::milliseconds WriteStallLimit() {
#ifdef VORN_TEST_HOOKS
  if (const char* s = std::getenv("VORN_TEST_WRITE_STALL_MS")) {
    return std::chrono::milliseconds(std::stoi(s));
  }
#endif
  return std::chrono::seconds(60);
}

}  // namespace vorn::main
