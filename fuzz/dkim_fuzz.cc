// DKIM: any text read as a private key, and any message signed with a key
// made once, must neither crash nor hang; a signed message is the message
// with one field in front of it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dkim/dkim.h"
#include "dkim/keys.h"
#include "dkim/sign.h"
#include "lib/context/context.h"

namespace {

const vorn::dkim::KeySelector& Key() {
  static const auto* key = [] {
    auto made = vorn::dkim::createKeyForDomain(
        vorn::context::Context::Background(), "example.com", "s1", 1024);
    if (!made) __builtin_trap();
    auto parsed = vorn::dkim::ParsePrivateKeyPem(made->private_key_pem);
    if (!parsed) __builtin_trap();
    return new vorn::dkim::KeySelector{*parsed, "s1"};
  }();
  return *key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::dkim;
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)ParsePrivateKeyPem(text);
  auto signed_message = Sign(text, "example.com", Key(), 1797235200);
  if (signed_message && (!signed_message->starts_with("DKIM-Signature:") ||
                         !signed_message->ends_with(text))) {
    __builtin_trap();
  }
  return 0;
}
