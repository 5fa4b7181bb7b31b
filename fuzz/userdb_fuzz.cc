// The JSON user database file: any text decodes or fails without crashing
// or hanging, and a database that decodes is written and read back to the
// same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plugin_userdb_jsonfile/udb/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::plugin_userdb_jsonfile::udb;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto db = DecodeDB(text);
  if (!db) return 0;
  const std::string written = EncodeDB(*db);
  auto again = DecodeDB(written);
  if (!again || EncodeDB(*again) != written) __builtin_trap();
  return 0;
}
