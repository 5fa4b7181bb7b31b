// The ENVELOPE, BODY and BODYSTRUCTURE builders: any message gives texts
// without crashing or hanging, and the texts are safe to send: quoted
// strings hold only 7-bit characters other than CR and LF, literals have
// the length they announce and no NUL, and parentheses balance.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/rawmessage/entity.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugin_mailstorage_maildir/mbox/bodystructure.h"
#include "plugin_mailstorage_maildir/mbox/envelope.h"

namespace {

using namespace vorn;

// Whether `text` is a sequence of NIL, numbers, strings and balanced
// parenthesised lists separated by blanks.
bool SafeText(std::string_view text) {
  int depth = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '(') {
      ++depth;
      ++i;
    } else if (c == ')') {
      if (--depth < 0) return false;
      ++i;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) return false;
        const unsigned char q = text[i];
        if (q == '"') break;
        if (q == '\\') {
          if (++i >= text.size() || (text[i] != '"' && text[i] != '\\')) {
            return false;
          }
          continue;
        }
        if (q == '\r' || q == '\n' || q == 0 || q >= 0x80) return false;
      }
      ++i;
    } else if (c == '{') {
      size_t close = text.find("}\r\n", i);
      if (close == std::string_view::npos || close == i + 1) return false;
      size_t count = 0;
      for (size_t k = i + 1; k < close; ++k) {
        if (text[k] < '0' || text[k] > '9') return false;
        count = count * 10 + (text[k] - '0');
        if (count > text.size()) return false;
      }
      i = close + 3;
      if (text.size() - i < count) return false;
      if (text.substr(i, count).find('\0') != std::string_view::npos) {
        return false;
      }
      i += count;
    } else if (c == ' ' || (c >= '0' && c <= '9')) {
      ++i;
    } else if (text.substr(i, 3) == "NIL") {
      i += 3;
    } else {
      return false;
    }
  }
  return depth == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto ctx =
      vorntypes::WithCtxValues(context::Context::Background(),
                               std::make_shared<vorntypes::CtxValuesStruct>());
  const std::string input(reinterpret_cast<const char*>(data), size);
  auto entity =
      rawmessage::Read(std::make_shared<rawmessage::StringReader>(input));
  if (!entity) return 0;
  if (!SafeText(plugin_mailstorage_maildir::mbox::envelopeFileds(
          ctx, entity->header()))) {
    __builtin_trap();
  }
  const auto texts =
      plugin_mailstorage_maildir::mbox::toolBodyStructs(ctx, *entity);
  for (const std::string& text : {texts.body, texts.structure}) {
    if (!text.starts_with("(") || !SafeText(text)) __builtin_trap();
  }
  return 0;
}
