// Character sets by name, decoded to UTF-8 through iconv.
//
// Names: Lookup() resolves a charset label, without regard to case, through
// four tables in this order, the first hit winning:
//   1. the mail table: big5, euc-jp, gbk, gb2312, iso-2022-jp, iso-8859-1..4,
//      -10, -13..16, koi8-r, shift_jis, windows-1250..1252;
//   2. the IANA registry's names and aliases (the "cs..." aliases included);
//   3. the IANA table again with "cs" put before the label;
//   4. the WHATWG encoding labels.
// The answer is the iconv name of the converter. A label found in no table
// fails with ErrUnknownCharset; a label that is known but has no converter
// here fails with ErrUnsupportedCharset. Both are returned untraced so that
// callers can test them with commerr::Is and print their own texts.
//
// Decoding: Decoder::New(label) opens a streaming converter; Decode() takes
// the input in pieces of any size and appends UTF-8. Bytes that are not
// valid in the charset become U+FFFD; decoding itself never fails. A
// character cut at the end of one piece is completed by the next one, or
// becomes U+FFFD at the end of the input. DecodeString() does all of it for
// one whole text.
#pragma once

#include <iconv.h>

#include <memory>
#include <string>
#include <string_view>

#include "lib/commerr/error.h"

namespace vorn::charset {

// The label is in none of the tables.
extern const commerr::Error ErrUnknownCharset;  // "invalid encoding name"
// The label is known but no converter for it exists on this system.
extern const commerr::Error ErrUnsupportedCharset;  // "unsupported charset"

// The iconv name for `label`, or one of the two errors above.
commerr::Result<std::string> Lookup(std::string_view label);

// The iconv name for `label` in the WHATWG encoding labels alone, without
// regard to case and with surrounding ASCII white space ignored, or one of
// the two errors above.
commerr::Result<std::string> LookupWhatwg(std::string_view label);

class Decoder {
 public:
  // A converter from the charset named by `label` to UTF-8.
  static commerr::Result<Decoder> New(std::string_view label);
  // The same for a label of the WHATWG table alone (LookupWhatwg).
  static commerr::Result<Decoder> NewWhatwg(std::string_view label);

  // Converts `input` and appends the UTF-8 to `out`. Unless `at_end`, a
  // trailing incomplete character is kept for the next call; with `at_end`
  // it becomes U+FFFD and the converter is ready for a new text.
  void Decode(std::string_view input, bool at_end, std::string& out);
  // Forgets any kept bytes and shift state.
  void Reset();
  // The iconv name of the charset.
  const std::string& Name() const { return name_; }

 private:
  struct Closer {
    void operator()(void* cd) const;
  };
  Decoder(std::string name, iconv_t cd) : name_(std::move(name)), cd_(cd) {}
  static commerr::Result<Decoder> Open(commerr::Result<std::string> name);

  std::string name_;
  std::unique_ptr<void, Closer> cd_;
  std::string pending_;  // an incomplete character from the last call
};

// The whole of `input` in the charset named by `label`, as UTF-8.
commerr::Result<std::string> DecodeString(std::string_view label,
                                          std::string_view input);

}  // namespace vorn::charset
