// Instances of the JSON user database for unit tests: the settings of a
// source in a real settings database, and its file written directly.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "plugin_userdb_jsonfile/structs/structs.h"
#include "plugin_userdb_jsonfile/udb/codec.h"
#include "plugin_userdb_jsonfile/udb/files.h"
#include "plugin_userdb_jsonfile/udb/password.h"
#include "plugin_userdb_jsonfile/udb/paths.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::plugin_userdb_jsonfile::udb::testutil {

// Start of the settings keys that AddInstance writes: the list of sources at "|SourceIDs" and the
// settings of one source under "|<id>|".
inline constexpr char kRoot[] = "plugins|1|jsonFileUserDB";
// Has the form that ValidSourceID accepts, so DBPath gives a path for it.
inline constexpr char kID[] = "0123456789abcdef0123456789abcdef";

// Lists `id` under the root and stores its two settings; with `make_file`,
// also writes its empty database as the settings form does.
inline void AddInstance(testing::SqliteSettingsEnv& env, const std::string& id,
                        const std::string& dir,
                        const std::string& master_group = "",
                        bool make_file = true) {
  auto& db = env.settings();
  const auto& ctx = env.ctx();
  std::string root = kRoot;
  // These calls return an error that tests false on success. A failed ASSERT leaves only this
  // helper; the calling test goes on unless it checks HasFatalFailure.
  ASSERT_FALSE(db.StrListAppend(ctx, root + "|SourceIDs", id));
  ASSERT_FALSE(db.SetString(ctx, root + "|" + id + "|Dir", dir));
  ASSERT_FALSE(
      db.SetString(ctx, root + "|" + id + "|MasterUsersGroup", master_group));
  if (make_file) {
    // DBPath has no value for a malformed identifier, so a test that lists one must pass make_file
    // as false.
    ASSERT_TRUE(CreateEmptyDB(DBPath(dir, id).value()));
  }
}

inline void WriteText(const std::string& path, const std::string& text) {
  // Binary mode keeps the bytes as given, and truncation drops what an existing file held.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadText(const std::string& path) {
  // A file that cannot be opened reads as empty text.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Takes the password in plain text and stores its digest, so PasswordMatches accepts the same text
// against the record.
inline structs::JsonUser User(std::string uid, std::string email,
                              std::string password = "",
                              std::vector<std::string> alternates = {},
                              int64_t quota = -1) {
  return {.Uid = std::move(uid),
          .Email = std::move(email),
          .Password = PasswordDigest(password),
          .AlternateEmails = structs::NullableList<std::string>(alternates),
          .Quota = quota};
}

inline structs::JsonGroup Group(std::string gid, std::string name,
                                std::string email,
                                std::vector<std::string> users,
                                std::vector<std::string> groups = {}) {
  // Designated initializers follow the order of the struct, so MemberGroups stands before
  // MemberUsers, while the parameters take users first.
  return {.Gid = std::move(gid),
          .Name = std::move(name),
          .Email = std::move(email),
          .MemberGroups = structs::NullableList<std::string>(groups),
          .MemberUsers = structs::NullableList<std::string>(users)};
}

}  // namespace vorn::plugin_userdb_jsonfile::udb::testutil
