#include "plugin_userdb_jsonfile/udb/match.h"

#include "lib/helpers/uc/uc.h"

namespace vorn::plugin_userdb_jsonfile::udb {

std::string LookupKey(std::string_view arg) {
  return uc::ToLower(uc::TrimSpace(arg));
}

bool MatchesKey(std::string_view stored, std::string_view key) {
  // Lookups scan every record, so ASCII values, nearly all of them, are
  // compared in place; other text is lower-cased in full.
  for (size_t i = 0; i < stored.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(stored[i]);
    if (c >= 0x80) return uc::ToLower(stored) == key;
    if (i >= key.size()) return false;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (static_cast<char>(c) != key[i]) return false;
  }
  return stored.size() == key.size();
}

}  // namespace vorn::plugin_userdb_jsonfile::udb
