/*
 * Tells whether an address belongs to a virtual domain of a migration, by looking up the text
 * after its first '@'.
 */
#include "migration/migration.h"
#include "notify/notify.h"

namespace vorn::notify {

bool IsMigrationVirtualSender(const context::Context& ctx,
                              const std::string& address) {
  if (!migration::Enabled(ctx)) return false;
  size_t at = address.find('@');
  if (at == std::string::npos) return false;
  return migration::DomByVirtual(ctx, address.substr(at + 1)).has_value();
}

}  // namespace vorn::notify
