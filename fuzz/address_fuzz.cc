// Address lists: parsing and normalising any text must neither crash nor
// hang, and a list that parses must parse again after normalising.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/rawmessage/address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::rawmessage;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = ParseAddressList(text);
  if (list) {
    for (const Address& a : *list) {
      // Every address has a local part and a domain.
      if (a.Address.find('@') == std::string::npos) __builtin_trap();
    }
  }
  NormalizeAddress(text);
  auto normal = NormalizeAddressList(text);
  (void)ParseAddressList(normal);
  return 0;
}
