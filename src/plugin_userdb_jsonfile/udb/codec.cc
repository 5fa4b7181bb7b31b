/*
 * Turns a JsonDB into indented JSON text and back. Writing copies the records into a Json tree and
 * leaves layout and escaping to gojson::MarshalIndent. Reading parses the text into such a tree
 * and then walks it from document to record to field, each decoder filling one target in place. A
 * decoder that meets a value of the wrong type throws TypeMismatch, which unwinds the whole walk
 * to DecodeDB and leaves it as an ordinary error result. Null lists and empty lists stay distinct
 * in both directions.
 */
#include "plugin_userdb_jsonfile/udb/codec.h"

#include <fmt/core.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/gojson/gojson.h"

namespace vorn::plugin_userdb_jsonfile::udb {
namespace {

using gojson::Json;
using structs::JsonDB;
using structs::JsonGroup;
using structs::JsonRedirect;
using structs::JsonUser;
using structs::NullableList;

// ---- writing ----

Json EncodeList(const NullableList<std::string>& list) {
  if (list.IsNull()) return nullptr;
  // Made an array before the loop, so that a list without items is written as [] and not as null.
  Json out = Json::array();
  for (const auto& item : list) out.push_back(item);
  return out;
}

// The counterpart of EncodeList for lists of records, with `encode` turning one record into its
// object.
template <typename T, typename F>
Json EncodeRecords(const NullableList<T>& list, F&& encode) {
  if (list.IsNull()) return nullptr;
  Json out = Json::array();
  for (const auto& item : list) out.push_back(encode(item));
  return out;
}

// Keys appear in the file in the order they are assigned here, so moving a line changes the
// written form. Fields are written even when empty: a user without a quota still gets "Quota": 0.
Json EncodeUser(const JsonUser& u) {
  Json j = Json::object();
  j["Uid"] = u.Uid;
  j["Email"] = u.Email;
  j["Password"] = u.Password;
  j["DisplayName"] = u.DisplayName;
  j["AlternateEmails"] = EncodeList(u.AlternateEmails);
  j["Quota"] = u.Quota;
  return j;
}

Json EncodeGroup(const JsonGroup& g) {
  Json j = Json::object();
  j["Gid"] = g.Gid;
  j["Name"] = g.Name;
  j["Email"] = g.Email;
  j["AlternateEmails"] = EncodeList(g.AlternateEmails);
  j["MemberGroups"] = EncodeList(g.MemberGroups);
  j["MemberUsers"] = EncodeList(g.MemberUsers);
  return j;
}

Json EncodeRedirect(const JsonRedirect& r) {
  Json j = Json::object();
  j["Rid"] = r.Rid;
  j["Email"] = r.Email;
  j["Destinations"] = EncodeList(r.Destinations);
  j["Name"] = r.Name;
  return j;
}

// ---- reading ----

// A value of the wrong type; caught in DecodeDB and turned into an error.
struct TypeMismatch {
  std::string text;
};

// Does not return, so the decoders can call it as a bare statement and go on as if the check had
// passed. Text in a quota, for example, reads "cannot decode string into JsonUser.Quota of type
// int64".
[[noreturn]] void Mismatch(const Json& value, std::string_view field,
                           std::string_view want) {
  throw TypeMismatch{fmt::format("cannot decode {} into {} of type {}",
                                 value.type_name(), field, want)};
}

// A null keeps what `out` already holds: after {"Email":"a","email":null} the address is still
// "a". DecodeArray differs here, as null resets a list.
void DecodeString(const Json& value, std::string& out, std::string_view field) {
  if (value.is_null()) return;
  if (!value.is_string()) Mismatch(value, field, "string");
  out = value.get_ref<const std::string&>();
}

// The parser stores numbers without a minus sign as unsigned, so -1 takes the first branch and 5
// the second. A number written with a fraction or an exponent is a floating-point value and
// matches neither, so 1e3 fails although its value is whole.
void DecodeInt(const Json& value, int64_t& out, std::string_view field) {
  if (value.is_null()) return;
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<int64_t>();
    return;
  }
  // The bound is compared as uint64_t before the cast: 9223372036854775807 still fits, while
  // 9223372036854775808 falls through to the mismatch instead of turning negative.
  if (value.is_number_unsigned() &&
      value.get<uint64_t>() <=
          static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(value.get<uint64_t>());
    return;
  }
  Mismatch(value, field, "int64");
}

// null makes the list null again; an array replaces its content.
template <typename T, typename F>
void DecodeArray(const Json& value, NullableList<T>& out,
                 std::string_view field, F&& decode_item) {
  if (value.is_null()) {
    out = NullableList<T>();
    return;
  }
  if (!value.is_array()) Mismatch(value, field, "list");
  // Collected apart from `out`, so a repeated key replaces the earlier list and does not append to
  // it.
  std::vector<T> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    // The item is added before the null check, so a null element keeps its place as a default
    // value: [null,"d"] becomes "" and "d".
    items.emplace_back();
    if (!element.is_null()) decode_item(element, items.back());
  }
  // Built from a vector even when that is empty, which makes [] a list that is not null.
  out = NullableList<T>(std::move(items));
}

void DecodeStringList(const Json& value, NullableList<std::string>& out,
                      std::string_view field) {
  // Elements are reported under the name of the whole list, without their position.
  DecodeArray(value, out, field, [&](const Json& element, std::string& item) {
    DecodeString(element, item, field);
  });
}

// Calls `set(key, value)` for every key of the object `value`, in document
// order, so that a later duplicate overrides an earlier one.
template <typename F>
void EachField(const Json& value, std::string_view record, F&& set) {
  // Null never arrives here: DecodeArray skips null elements and DecodeDocument returns on a null
  // document, so anything but an object is an error.
  if (!value.is_object()) Mismatch(value, record, "object");
  for (const auto& [key, field] : value.items()) set(key, field);
}

// A key that matches no branch falls out of the chain, which is how unknown keys are skipped. A
// new field needs a branch here and a line in EncodeUser, or it is lost on the next save.
void DecodeUser(const Json& value, JsonUser& u) {
  EachField(value, "JsonUser", [&](std::string_view key, const Json& v) {
    if (uc::EqualFoldAscii(key, "Uid")) {
      DecodeString(v, u.Uid, "JsonUser.Uid");
    } else if (uc::EqualFoldAscii(key, "Email")) {
      DecodeString(v, u.Email, "JsonUser.Email");
    } else if (uc::EqualFoldAscii(key, "Password")) {
      DecodeString(v, u.Password, "JsonUser.Password");
    } else if (uc::EqualFoldAscii(key, "DisplayName")) {
      DecodeString(v, u.DisplayName, "JsonUser.DisplayName");
    } else if (uc::EqualFoldAscii(key, "AlternateEmails")) {
      DecodeStringList(v, u.AlternateEmails, "JsonUser.AlternateEmails");
    } else if (uc::EqualFoldAscii(key, "Quota")) {
      DecodeInt(v, u.Quota, "JsonUser.Quota");
    }
  });
}

void DecodeGroup(const Json& value, JsonGroup& g) {
  EachField(value, "JsonGroup", [&](std::string_view key, const Json& v) {
    if (uc::EqualFoldAscii(key, "Gid")) {
      DecodeString(v, g.Gid, "JsonGroup.Gid");
    } else if (uc::EqualFoldAscii(key, "Name")) {
      DecodeString(v, g.Name, "JsonGroup.Name");
    } else if (uc::EqualFoldAscii(key, "Email")) {
      DecodeString(v, g.Email, "JsonGroup.Email");
    } else if (uc::EqualFoldAscii(key, "AlternateEmails")) {
      DecodeStringList(v, g.AlternateEmails, "JsonGroup.AlternateEmails");
    } else if (uc::EqualFoldAscii(key, "MemberGroups")) {
      DecodeStringList(v, g.MemberGroups, "JsonGroup.MemberGroups");
    } else if (uc::EqualFoldAscii(key, "MemberUsers")) {
      DecodeStringList(v, g.MemberUsers, "JsonGroup.MemberUsers");
    }
  });
}

void DecodeRedirect(const Json& value, JsonRedirect& r) {
  EachField(value, "JsonRedirect", [&](std::string_view key, const Json& v) {
    if (uc::EqualFoldAscii(key, "Rid")) {
      DecodeString(v, r.Rid, "JsonRedirect.Rid");
    } else if (uc::EqualFoldAscii(key, "Email")) {
      DecodeString(v, r.Email, "JsonRedirect.Email");
    } else if (uc::EqualFoldAscii(key, "Destinations")) {
      DecodeStringList(v, r.Destinations, "JsonRedirect.Destinations");
    } else if (uc::EqualFoldAscii(key, "Name")) {
      DecodeString(v, r.Name, "JsonRedirect.Name");
    }
  });
}

void DecodeDocument(const Json& value, JsonDB& db) {
  if (value.is_null()) return;
  EachField(value, "JsonDB", [&](std::string_view key, const Json& v) {
    if (uc::EqualFoldAscii(key, "Users")) {
      // The record decoders serve as `decode_item`; each starts from a default record, so absent
      // keys keep their defaults.
      DecodeArray(v, db.Users, "JsonDB.Users", DecodeUser);
    } else if (uc::EqualFoldAscii(key, "Groups")) {
      DecodeArray(v, db.Groups, "JsonDB.Groups", DecodeGroup);
    } else if (uc::EqualFoldAscii(key, "Redirects")) {
      DecodeArray(v, db.Redirects, "JsonDB.Redirects", DecodeRedirect);
    }
  });
}

// The four characters JSON allows between tokens; empty text counts as white space too.
bool OnlyWhiteSpace(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

std::string EncodeDB(const JsonDB& db) {
  Json j = Json::object();
  j["Users"] = EncodeRecords(db.Users, EncodeUser);
  j["Groups"] = EncodeRecords(db.Groups, EncodeGroup);
  j["Redirects"] = EncodeRecords(db.Redirects, EncodeRedirect);
  return gojson::MarshalIndent(j);
}

commerr::Result<JsonDB> DecodeDB(std::string_view text) {
  // Checked before parsing, so that text without any value gives ErrEOF, while a document cut off
  // in the middle gives the parser's own message.
  if (OnlyWhiteSpace(text)) return commerr::Fail(commerr::ErrEOF);
  Json value;
  try {
    // Reading from a stream stops after the first value.
    std::istringstream in{std::string(text)};
    in >> value;
  } catch (const Json::exception& e) {
    return commerr::Fail(commerr::New(e.what()));
  }
  // Local until decoding has succeeded, so a mismatch halfway through never hands out a partly
  // filled database.
  JsonDB db;
  try {
    DecodeDocument(value, db);
  } catch (const TypeMismatch& e) {
    return commerr::Fail(commerr::New(e.text));
  }
  return db;
}

}  // namespace vorn::plugin_userdb_jsonfile::udb
