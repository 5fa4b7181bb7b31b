/*
 * Offers the full and read-only permissions and gives each its Russian label; any other value gets
 * an empty one.
 */
#include "lib/vorntypes/records.h"

namespace vorn::vorntypes {

std::vector<CalsPermission> GetCalsPermissions() {
  return {kCalsPermissionAll, kCalsPermissionRead};
}

std::string GetCalsPermissionDesc(const CalsPermission& perm) {
  if (perm == kCalsPermissionAll) return "Полный";
  if (perm == kCalsPermissionRead) return "Только чтение";
  return "";
}

}  // namespace vorn::vorntypes
