// Entities: reading, walking every part, decoding every body and writing
// back must neither crash nor hang, and writing keeps the body as read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/rawmessage/entity.h"
#include "lib/rawmessage/textbody.h"

namespace {

using namespace vorn::rawmessage;

void Drain(Reader& reader) {
  char chunk[1024];
  while (reader.Read(chunk)) {
  }
}

void Walk(RawEntity& entity) {
  Header& header = entity.header();
  auto [media, err] = header.ContentType();
  (void)header.ContentDisposition();
  auto fields = header.Fields();
  while (fields.Next()) (void)fields.Text();

  if (auto parts = entity.MultipartReader()) {
    for (;;) {
      auto part = parts->NextPart();
      if (!part) break;
      Walk(*part);
    }
    return;
  }
  const auto charset = media.params.find("charset");
  auto [text, text_err] = TextBodyReader(
      header.Get("Content-Transfer-Encoding"),
      charset == media.params.end() ? "utf-8" : charset->second, entity.body());
  Drain(*text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  auto walked = Read(std::make_shared<StringReader>(input));
  if (walked) Walk(*walked);

  auto first = Read(std::make_shared<StringReader>(input));
  auto second = Read(std::make_shared<StringReader>(input));
  if (!first || !second) return 0;
  auto body = ReadAll(*first->body());
  StringWriter out;
  if (!body || second->WriteTo(out)) __builtin_trap();
  // The body comes out as it went in, after a header and its empty line.
  if (!input.ends_with(*body) || !out.str().ends_with("\r\n" + *body)) {
    __builtin_trap();
  }
  // Outside multiparts the header is the MIME-Version line and every other
  // field as it was read.
  if (!first->MultipartReader()) {
    std::string want = "Mime-Version: 1.0\r\n";
    auto fields = first->header().Fields();
    while (fields.Next()) {
      if (fields.Key() != "Mime-Version") want += fields.Raw();
    }
    if (out.str() != want + "\r\n" + *body) __builtin_trap();
  }
  return 0;
}
