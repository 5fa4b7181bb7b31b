/*
 * Sets how long the queue loop waits between passes and whether it gets a wake channel; with
 * VORN_TEST_HOOKS defined, two environment variables override these.
 */
#include <cstdlib>
#include <string>

#include "main/queue_loop.h"

namespace vorn::main {

std::chrono::milliseconds QueuePeriod() {
#ifdef VORN_TEST_HOOKS
  if (const char* s = std::getenv("VORN_TEST_QUEUE_PERIOD_MS")) {
    return std::chrono::milliseconds(std::stoi(s));
  }
#endif
  return std::chrono::seconds(10);
}

bool QueueWakes() {
#ifdef VORN_TEST_HOOKS
  // Only the exact text "0" turns waking off; an empty value still leaves it on.
  if (const char* s = std::getenv("VORN_TEST_QUEUE_WAKE")) {
    return std::string(s) != "0";
  }
#endif
  return true;
}

}  // namespace vorn::main
