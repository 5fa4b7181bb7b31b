// Url-encoded form bodies, decoded into their fields as they arrive, so
// that a large field is held once, decoded, and never beside its encoded
// form.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::web {

// The most fields a form body may hold; each costs its node and strings
// beside its bytes, many times the few bytes of "a=b&". No console form
// comes near it.
inline constexpr std::size_t kMaxFormFields = 10000;

// Appends `bytes` to a field that arrives in pieces, with `left` bytes of
// body still to come: beyond a mebibyte, the field's room is made once for
// all that may come, so that a long field is never copied as it grows.
void GrowField(std::string& field, std::string_view bytes, uint64_t left);
// `field` without the room GrowField made and it did not use, when that is
// most of its room: the copy this makes is shorter than the room it frees.
std::string FittedField(std::string field);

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
  // once, for what may still come, instead of growing step by step, and
  // the room it did not use goes when the field ends. At most
  // kMaxFormFields fields are taken.
  FormDecoder(httplib::Params& fields, uint64_t most)
      : fields_(fields), left_(most) {}

  // False once the body holds more than kMaxFormFields fields; what follows
  // is not decoded.
  bool Feed(std::string_view data);
  // The body has ended.
  bool Finish();

 private:
  void Byte(char c);
  void Decoded(std::string_view bytes);
  void EndEscape();
  void EndField();

  httplib::Params& fields_;
  uint64_t left_;
  bool too_many_ = false;
  std::string name_, value_;
  bool in_value_ = false;
  // An escape begun but not yet complete: "%", "%X", "%u", "%uX", ...
  std::string escape_;
};

// The fields of the url-encoded `body`, at most kMaxFormFields of them.
httplib::Params DecodeForm(std::string_view body);

}  // namespace vorn::web
