// The records of one JSON user database and of one instance's settings.
#pragma once

#include <cstdint>
#include <string>

#include "plugin_userdb_jsonfile/structs/nullable_list.h"

namespace vorn::plugin_userdb_jsonfile::structs {

struct JsonUser {
  std::string Uid;
  std::string Email;  // primary address
  // SHA-512 of the password as 128 lower-case hexadecimal digits.
  std::string Password;
  std::string DisplayName;
  NullableList<std::string> AlternateEmails;
  // Megabytes; -1 when the user has no quota of its own.
  int64_t Quota = 0;

  bool operator==(const JsonUser&) const = default;
};

struct JsonGroup {
  std::string Gid;
  std::string Name;
  std::string Email;
  NullableList<std::string> AlternateEmails;
  NullableList<std::string> MemberGroups;  // Gid values
  NullableList<std::string> MemberUsers;   // Uid values

  bool operator==(const JsonGroup&) const = default;
};

struct JsonRedirect {
  std::string Rid;
  std::string Email;
  NullableList<std::string> Destinations;
  std::string Name;  // display name

  bool operator==(const JsonRedirect&) const = default;
};

// The whole database; list order is file order, and the first match wins.
struct JsonDB {
  NullableList<JsonUser> Users;
  NullableList<JsonGroup> Groups;
  NullableList<JsonRedirect> Redirects;

  bool operator==(const JsonDB&) const = default;
};

// The settings of one instance.
struct JsonFileParams {
  std::string Dir;               // directory of the database file
  std::string MasterUsersGroup;  // members may log in as master users

  bool operator==(const JsonFileParams&) const = default;
};

}  // namespace vorn::plugin_userdb_jsonfile::structs
