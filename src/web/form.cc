#include "web/form.h"

#include <algorithm>
#include <cctype>

#include "web/web.h"

namespace vorn::web {
namespace {

// A field grows step by step up to this size; beyond it, its room is made
// for all the body that may still come. Room that is never written costs
// address space only, and goes when the field ends unless the field fills
// half of it: room for the rest of the body kept by each of many fields
// would grow the address space by the body times their count.
constexpr std::size_t kStepwiseGrowth = 1 << 20;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the hex digits of `digits`, or -1.
long HexValue(std::string_view digits) {
  long value = 0;
  for (char c : digits) {
    int d = HexDigit(c);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// Appends the UTF-8 form of `code`; nothing for a surrogate.
void AppendUtf8(long code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0xD800 || code >= 0xE000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

void GrowField(std::string& field, std::string_view bytes, uint64_t left) {
  std::size_t need = field.size() + bytes.size();
  if (need > field.capacity() && need > kStepwiseGrowth) {
    field.reserve(need + left);
  }
  field.append(bytes);
}

std::string FittedField(std::string field) {
  if (field.capacity() > kStepwiseGrowth &&
      field.capacity() / 2 > field.size()) {
    field.shrink_to_fit();
  }
  return field;
}

bool IsUrlEncodedForm(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return type.starts_with("application/x-www-form-urlencoded");
}

bool FormDecoder::Feed(std::string_view data) {
  // Plain runs go to the field in one piece.
  std::size_t run = 0;
  for (std::size_t i = 0; i < data.size() && !too_many_; ++i) {
    char c = data[i];
    bool plain = escape_.empty() && c != '%' && c != '+' && c != '&' &&
                 (in_value_ || c != '=');
    if (plain) continue;
    Decoded(data.substr(run, i - run));
    Byte(c);
    run = i + 1;
  }
  if (too_many_) return false;
  Decoded(data.substr(run));
  left_ -= std::min<uint64_t>(left_, data.size());
  return true;
}

bool FormDecoder::Finish() {
  if (too_many_) return false;
  if (!escape_.empty()) EndEscape();
  EndField();
  return !too_many_;
}

void FormDecoder::Byte(char c) {
  if (!escape_.empty()) {
    bool unicode = escape_.size() >= 2 && escape_[1] == 'u';
    if (escape_.size() == 1 && c == 'u') {
      escape_ += c;
      return;
    }
    if (HexDigit(c) < 0) {
      // Not an escape after all: its characters stand for themselves.
      EndEscape();
      return Byte(c);
    }
    escape_ += c;
    if (!unicode && escape_.size() == 3) {
      char byte = static_cast<char>(HexValue(escape_.substr(1)));
      escape_.clear();
      return Decoded(std::string_view(&byte, 1));
    }
    if (unicode && escape_.size() == 6) {
      std::string utf8;
      AppendUtf8(HexValue(escape_.substr(2)), utf8);
      escape_.clear();
      return Decoded(utf8);
    }
    return;
  }
  switch (c) {
    case '%':
      escape_ = "%";
      return;
    case '+':
      return Decoded(" ");
    case '&':
      return EndField();
    case '=':
      if (!in_value_) {
        in_value_ = true;
        return;
      }
      break;
  }
  Decoded(std::string_view(&c, 1));
}

void FormDecoder::EndEscape() {
  std::string rest = escape_.substr(1);
  escape_.clear();
  Decoded("%");
  // What followed the "%" holds no "%", "&", "=" or "+".
  Decoded(rest);
}

void FormDecoder::Decoded(std::string_view bytes) {
  if (bytes.empty()) return;
  // Decoding never lengthens: the field ends within what is left of the
  // body (counted from the start of the piece being fed).
  GrowField(in_value_ ? value_ : name_, bytes, left_);
}

void FormDecoder::EndField() {
  if (!escape_.empty()) EndEscape();
  if (!name_.empty()) {
    if (fields_.size() == kMaxFormFields) {
      too_many_ = true;
      return;
    }
    fields_.emplace(FittedField(std::move(name_)),
                    FittedField(std::move(value_)));
  }
  name_.clear();
  value_.clear();
  in_value_ = false;
}

httplib::Params DecodeForm(std::string_view body) {
  httplib::Params fields;
  FormDecoder decoder(fields, body.size());
  decoder.Feed(body);
  decoder.Finish();
  return fields;
}

Request::Request(httplib::Request base) : httplib::Request(std::move(base)) {
  if (!body.empty() && IsUrlEncodedForm(*this)) {
    form = DecodeForm(body);
    std::string().swap(body);
  }
}

}  // namespace vorn::web
