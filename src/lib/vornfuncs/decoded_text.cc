#include "lib/vornfuncs/decoded_text.h"

#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/utf8.h"
#include "lib/journal/journal.h"

namespace vorn::vornfuncs {
namespace {

// `text` without NUL characters, then without the bytes of invalid UTF-8
// sequences (in that order: a NUL inside a character does not break it).
std::string CleanText(std::string_view raw) {
  std::string without_nul(raw);
  std::erase(without_nul, '\0');
  std::string_view text = without_nul;
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    uc::Rune r = uc::DecodeRune(text);
    bool invalid = r.value == uc::kReplacementChar && r.size == 1;
    if (!invalid) out.append(text.substr(0, r.size));
    text.remove_prefix(r.size);
  }
  return out;
}

void AppendDecoded(const context::Context& ctx, vorntypes::ImapMessage& entity,
                   std::vector<std::string>& texts) {
  auto decoded = entity.GetDecodedText();
  if (!decoded) {
    journal::Debug(ctx,
                   commerr::Trace(commerr::New(fmt::format(
                       "GetDecodedText failed: {}", decoded.error().Text()))));
    return;
  }
  texts.push_back(CleanText(*decoded));
}

// The value of the last field `key` of `header`, "" when there is none.
std::string LastValue(vorntypes::ImapMessageHeader& header,
                      const std::string& key) {
  std::string value;
  auto fields = header.FieldsByKey(key);
  while (fields && fields->Next()) value = fields->Value();
  return value;
}

}  // namespace

std::vector<std::string> MsgDecodedTextParts(const context::Context& ctx,
                                             vorntypes::ImapMessage& msg) {
  std::vector<std::string> texts;
  auto parts = msg.MultipartReader();
  if (!parts) {
    AppendDecoded(ctx, msg, texts);
    return texts;
  }
  for (;;) {
    auto part = parts->NextPart();
    if (!part || !*part) break;
    if (!(*part)->IsText()) continue;
    auto header = (*part)->GetHeader();
    if (!header) continue;
    if (LastValue(*header, "Content-Disposition").find("attachment") !=
        std::string::npos) {
      continue;
    }
    AppendDecoded(ctx, **part, texts);
  }
  return texts;
}

}  // namespace vorn::vornfuncs
