// Url-encoded form bodies, decoded into their fields as they arrive, so
// that a large field is held once, decoded, and never beside its encoded
// form.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::web {

// Whether the request's body is a url-encoded form.
bool IsUrlEncodedForm(const httplib::Request& req);

// Decodes a url-encoded body given in pieces of any size into `fields`, in
// their order. Fields are separated by "&", a name from its value by the
// first "="; "+" is a space, "%XX" a byte and "%uXXXX" a character (in
// UTF-8); any other "%" stands for itself. A field without a name is
// dropped.
class FormDecoder {
 public:
  // At most `most` bytes of body will be fed: a long field's room is made
  // once, for what may still come, instead of growing step by step.
  FormDecoder(httplib::Params& fields, uint64_t most)
      : fields_(fields), left_(most) {}

  void Feed(std::string_view data);
  // The body has ended.
  void Finish();

 private:
  void Byte(char c);
  void Decoded(std::string_view bytes);
  void EndEscape();
  void EndField();

  httplib::Params& fields_;
  uint64_t left_;
  std::string name_, value_;
  bool in_value_ = false;
  // An escape begun but not yet complete: "%", "%X", "%u", "%uX", ...
  std::string escape_;
};

// The fields of the url-encoded `body`.
httplib::Params DecodeForm(std::string_view body);

}  // namespace vorn::web
