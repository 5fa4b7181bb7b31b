// Error values: a cheap, copyable handle to an immutable (or, for traced
// errors, append-only) error record. Identity is the record's address, so a
// sentinel is a named constant compared with Is().
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::commerr {

class Error;

// One error record. Subclasses carry extra data (an errno, a time-out flag,
// a wrapped error) and say how they print.
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  virtual std::string Text() const = 0;
  // The error this one wraps, if any; Is() follows the chain.
  virtual Error Unwrap() const;
  // Network and deadline failures answer true, so callers can tell a
  // time-out from other failures after UnTrace().
  virtual bool Timeout() const { return false; }
};

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::shared_ptr<ErrorNode> node) : node_(std::move(node)) {}

  explicit operator bool() const { return node_ != nullptr; }
  // The error's text; empty for no error.
  std::string Text() const { return node_ ? node_->Text() : std::string(); }
  bool Timeout() const { return node_ && node_->Timeout(); }
  ErrorNode* node() const { return node_.get(); }

  // Identity: the same record.
  friend bool operator==(const Error& a, const Error& b) {
    return a.node_ == b.node_;
  }

 private:
  std::shared_ptr<ErrorNode> node_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Makes the failure side of a Result.
inline std::unexpected<Error> Fail(Error err) {
  return std::unexpected<Error>(std::move(err));
}

// The end of a byte source.
extern const Error ErrEOF;  // "EOF"

// A new plain error with the given text (each call a new identity).
Error New(std::string text);

// A new error whose text is `text` and that wraps `inner`, so that
// Is(result, inner) holds.
Error Wrap(std::string text, Error inner);

// An error for a failed system call: "<what>: <strerror(errnum)>".
Error FromErrno(std::string_view what, int errnum);

// A time-out failure (Timeout() answers true).
Error NewTimeout(std::string text);

// The errno of the first FromErrno error in the chain of `err`, else 0.
int Errno(const Error& err);

// Whether `err` comes of a want of file descriptors (EMFILE, ENFILE): the
// process or the system holds all it may, and the same call may succeed
// once some are given back.
bool OutOfDescriptors(const Error& err);

}  // namespace vorn::commerr
