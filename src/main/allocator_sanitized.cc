#include "main/allocator.h"

namespace vorn::main {

// Under a sanitizer the sanitizer's allocator serves the process and gives
// pages back by itself.
void StartAllocatorPurge() {}

}  // namespace vorn::main
