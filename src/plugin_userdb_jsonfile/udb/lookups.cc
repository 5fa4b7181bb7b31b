// Finding records by address, name or identifier.
#include "plugin_userdb_jsonfile/udb/loaded_json.h"
#include "plugin_userdb_jsonfile/udb/match.h"

namespace vorn::plugin_userdb_jsonfile::udb {
namespace {

// Scans in list order, so the first of several equal records wins. The argument is normalized
// once, before the loop, while stored values are not trimmed: a stored " blank@x" is not found by
// "blank@x" or by " blank@x". The result points into the list and must not outlive the database.
template <typename T, typename Field>
const T* FirstByKey(const structs::NullableList<T>& list, std::string_view arg,
                    Field field) {
  std::string key = LookupKey(arg);
  for (const T& record : list) {
    if (MatchesKey(record.*field, key)) return &record;
  }
  return nullptr;
}

// Looks at the alternate addresses alone, so a record whose primary address equals the argument is
// not found here. Records are tried in list order, and within each its alternates in their stored
// order.
template <typename T>
const T* FirstByAlternate(const structs::NullableList<T>& list,
                          std::string_view arg) {
  std::string key = LookupKey(arg);
  for (const T& record : list) {
    for (const auto& alternate : record.AlternateEmails) {
      if (MatchesKey(alternate, key)) return &record;
    }
  }
  return nullptr;
}

// Identifiers are compared byte for byte, without trimming or case folding: "U3" does not find
// "u3". Positions count from 0 and hold for this list only; -1 means no match and has to be tested
// before indexing.
template <typename T, typename Field>
int64_t IndexByID(const structs::NullableList<T>& list, std::string_view id,
                  Field field) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].*field == id) return static_cast<int64_t>(i);
  }
  return -1;
}

}  // namespace

const structs::JsonUser* LoadedJson::UserByEmail(std::string_view email) const {
  return FirstByKey(DB().Users, email, &structs::JsonUser::Email);
}

const structs::JsonUser* LoadedJson::UserByAlternate(
    std::string_view email) const {
  return FirstByAlternate(DB().Users, email);
}

const structs::JsonGroup* LoadedJson::GroupByName(std::string_view name) const {
  return FirstByKey(DB().Groups, name, &structs::JsonGroup::Name);
}

const structs::JsonGroup* LoadedJson::GroupByEmail(
    std::string_view email) const {
  return FirstByKey(DB().Groups, email, &structs::JsonGroup::Email);
}

const structs::JsonGroup* LoadedJson::GroupByAlternate(
    std::string_view email) const {
  return FirstByAlternate(DB().Groups, email);
}

const structs::JsonRedirect* LoadedJson::RedirectByEmail(
    std::string_view email) const {
  return FirstByKey(DB().Redirects, email, &structs::JsonRedirect::Email);
}

int64_t LoadedJson::UserIdxByUid(std::string_view uid) const {
  return IndexByID(DB().Users, uid, &structs::JsonUser::Uid);
}

int64_t LoadedJson::GroupIdxByGid(std::string_view gid) const {
  return IndexByID(DB().Groups, gid, &structs::JsonGroup::Gid);
}

int64_t LoadedJson::RedirectIdxByRid(std::string_view rid) const {
  return IndexByID(DB().Redirects, rid, &structs::JsonRedirect::Rid);
}

std::string LoadedJson::NormalizeEmail(std::string_view email) const {
  const structs::JsonUser* user = UserByEmail(email);
  return user ? user->Email : std::string();
}

// An unknown user gives -1, which keeps it apart from a user whose stored quota is 0.
int64_t LoadedJson::UserQuotaMB(std::string_view email) const {
  const structs::JsonUser* user = UserByEmail(email);
  return user ? user->Quota : -1;
}

}  // namespace vorn::plugin_userdb_jsonfile::udb
