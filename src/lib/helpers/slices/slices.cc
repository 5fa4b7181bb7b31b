/*
 * Lowercases one text, ignoring its position, so that Map can call it.
 */
#include "lib/helpers/slices/slices.h"

#include "lib/helpers/uc/uc.h"

namespace vorn::slices {

std::string LowerMapFunc(size_t, const std::string& text) {
  return uc::ToLower(text);
}

}  // namespace vorn::slices
