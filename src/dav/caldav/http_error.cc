/*
 * Errors that carry an HTTP status around a wrapped cause. NewHTTPError builds such a node, and
 * HTTPErrorCode follows Unwrap from the outermost error inwards, so a status is found below layers
 * added later; 0 means that the chain has none.
 */
#include "dav/caldav/http_error.h"

#include <fmt/format.h>

#include <memory>

namespace vorn::caldav {
namespace {

std::string StatusText(int code) {
  switch (code) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
  }
  return {};
}

class HTTPError final : public commerr::ErrorNode {
 public:
  HTTPError(int code, commerr::Error wrapped)
      : code_(code), wrapped_(std::move(wrapped)) {}
  std::string Text() const override {
    std::string text = fmt::format("{} {}", code_, StatusText(code_));
    if (wrapped_) text += ": " + wrapped_.Text();
    return text;
  }
  // Lets commerr::Is find the cause, such as ErrForbidden, behind the status.
  commerr::Error Unwrap() const override { return wrapped_; }
  int code() const { return code_; }

 private:
  int code_;
  commerr::Error wrapped_;
};

}  // namespace

const commerr::Error ErrForbidden = commerr::New("Forbidden");

commerr::Error NewHTTPError(int code, commerr::Error wrapped) {
  return commerr::Error(std::make_shared<HTTPError>(code, std::move(wrapped)));
}

int HTTPErrorCode(const commerr::Error& err) {
  for (commerr::Error e = err; e; e = e.node()->Unwrap()) {
    if (auto* http = dynamic_cast<HTTPError*>(e.node())) return http->code();
  }
  return 0;
}

}  // namespace vorn::caldav
