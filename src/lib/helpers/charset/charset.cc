/*
 * Turns a charset label into an open iconv converter and feeds text through it. Both factories
 * resolve the label and pass the result to Open, which hands on a lookup error unchanged. Decode
 * then carries state between calls in two places, the shift state inside iconv and the cut bytes
 * in pending_, so one Decoder serves one text at a time.
 */
#include "lib/helpers/charset/charset.h"

#include <cerrno>

namespace vorn::charset {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

void Decoder::Closer::operator()(void* cd) const {
  iconv_close(static_cast<iconv_t>(cd));
}

commerr::Result<Decoder> Decoder::New(std::string_view label) {
  return Open(Lookup(label));
}

commerr::Result<Decoder> Decoder::NewWhatwg(std::string_view label) {
  return Open(LookupWhatwg(label));
}

commerr::Result<Decoder> Decoder::Open(commerr::Result<std::string> name) {
  if (!name) return commerr::Fail(name.error());
  iconv_t cd = iconv_open("UTF-8", name->c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return commerr::Fail(ErrUnsupportedCharset);
  }
  return Decoder(std::move(*name), cd);
}

void Decoder::Reset() {
  pending_.clear();
  iconv(static_cast<iconv_t>(cd_.get()), nullptr, nullptr, nullptr, nullptr);
}

void Decoder::Decode(std::string_view input, bool at_end, std::string& out) {
  auto cd = static_cast<iconv_t>(cd_.get());
  // Bytes kept from the last piece go in front of the new ones, so a cut character is seen whole.
  std::string data = std::move(pending_);
  pending_.clear();
  data.append(input);

  char* in = data.data();
  size_t in_left = data.size();
  std::string buf(4096, '\0');
  while (in_left > 0) {
    char* dst = buf.data();
    size_t dst_left = buf.size();
    size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    // Saved at once, because the append below may allocate and change errno.
    int err = errno;
    out.append(buf.data(), buf.size() - dst_left);
    // On E2BIG only the output buffer is full; iconv has advanced in and in_left, so the loop
    // carries on from there.
    if (rc != static_cast<size_t>(-1) || err == E2BIG) continue;
    if (err == EINVAL && !at_end) {
      // A character cut by the end of this piece: wait for the rest.
      pending_.assign(in, in_left);
      return;
    }
    // An invalid sequence, or an incomplete one at the end of the input.
    out.append(kReplacement);
    // Only one byte is skipped, so a valid character right after it survives: "caf\xE9!" in
    // us-ascii keeps its "!".
    ++in;
    --in_left;
  }
  if (at_end) {
    // Return to the initial shift state, writing what that takes.
    char* dst = buf.data();
    size_t dst_left = buf.size();
    iconv(cd, nullptr, nullptr, &dst, &dst_left);
    out.append(buf.data(), buf.size() - dst_left);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
}

commerr::Result<std::string> DecodeString(std::string_view label,
                                          std::string_view input) {
  auto dec = Decoder::New(label);
  if (!dec) return commerr::Fail(dec.error());
  std::string out;
  out.reserve(input.size());
  dec->Decode(input, true, out);
  return out;
}

}  // namespace vorn::charset
