// The settings-database keys of migration mode, as holders.
#pragma once

#include <fmt/core.h>

#include <string>

#include "lib/vornsettings/base/holders.h"

namespace vorn::migration {

namespace base = vornsettings::base;

// Per-domain keys carry the domain in the middle, as in "MigrationMode|old.example|Enabled".
inline base::Bool EnabledKey(const std::string& domain) {
  return base::NewBool(fmt::format("MigrationMode|{}|Enabled", domain));
}
inline base::String VirtualDomainKey(const std::string& domain) {
  return base::NewString(fmt::format("MigrationMode|{}|VirtualDomain", domain));
}
// The real domain of a virtual domain.
inline base::String Virtual2DomKey(const std::string& virtual_domain) {
  // The fixed word stands where other keys have the domain:
  // "MigrationMode|Virtual2Dom|virt.example" holds "old.example". SetSettings writes it together
  // with VirtualDomainKey.
  return base::NewString(
      fmt::format("MigrationMode|Virtual2Dom|{}", virtual_domain));
}
// Holds whole addresses, which SetSettings lower-cases and IsLocalEmail relies on.
inline base::StringList LocalEmailsKey(const std::string& domain) {
  return base::NewStringList(
      fmt::format("MigrationMode|{}|LocalEmails", domain));
}
// Entries keep their ports and brackets; ResolveServers strips them when it reads the list.
inline base::StringList OtherServersKey(const std::string& domain) {
  return base::NewStringList(
      fmt::format("MigrationMode|{}|OtherServers", domain));
}

}  // namespace vorn::migration
