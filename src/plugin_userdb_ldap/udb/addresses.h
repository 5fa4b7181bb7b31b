// The address rules shared by the directory lookups.
#pragma once

#include <string>
#include <string_view>

#include "lib/vornsettings/base/form_text.h"

namespace vorn::plugin_userdb_ldap::udb {

// `address` without white space at either end.
inline std::string Trimmed(std::string_view address) {
  return std::string(vornsettings::base::TrimSpace(address));
}

// Whether `address` can be an address at all: it holds an "@".
inline bool HasAt(std::string_view address) {
  return address.find('@') != std::string_view::npos;
}

}  // namespace vorn::plugin_userdb_ldap::udb
