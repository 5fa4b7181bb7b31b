// Raised failures and the boundary that turns them back into error values.
// The Must forms of the settings access raise Panic; a group of them runs
// inside PanicToError so that the first failure becomes one error.
#pragma once

#include <exception>
#include <functional>

#include "lib/commerr/error.h"

namespace vorn::noerrors {

// A raised failure carrying an error value.
class Panic : public std::exception {
 public:
  explicit Panic(commerr::Error err) : err_(std::move(err)) {}
  const char* what() const noexcept override { return "vorn panic"; }
  const commerr::Error& err() const { return err_; }

 private:
  commerr::Error err_;
};

// Raises `err` as a Panic.
[[noreturn]] void Raise(commerr::Error err);

// Runs `fn`. A normal return gives no error; a raised Panic gives its error
// unchanged; a raised text (a std::exception, a std::string or a C string)
// gives a new error with exactly that text; anything else gives
// "error type: <type>; error value: <value>".
commerr::Error PanicToError(const std::function<void()>& fn);

}  // namespace vorn::noerrors
