/*
 * Builds error records of four private types and reads facts back through the shared base class.
 * Wrapping links one record to another; Errno follows those links until it meets an errno record
 * or an empty Error, and OutOfDescriptors judges the number found.
 */
#include "lib/commerr/error.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>

namespace vorn::commerr {
namespace {

class TextError final : public ErrorNode {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

class WrappedError final : public ErrorNode {
 public:
  WrappedError(std::string text, Error inner)
      : text_(std::move(text)), inner_(std::move(inner)) {}
  std::string Text() const override { return text_; }
  Error Unwrap() const override { return inner_; }
  // Asks the inner error, so a time-out still shows through several layers of wrapping; an empty
  // inner error answers false.
  bool Timeout() const override { return inner_.Timeout(); }

 private:
  std::string text_;
  Error inner_;
};

class ErrnoError final : public ErrorNode {
 public:
  ErrnoError(std::string text, int errnum)
      : text_(std::move(text)), errnum_(errnum) {}
  std::string Text() const override { return text_; }
  bool Timeout() const override {
    // A blocking socket call that outlasts SO_RCVTIMEO or SO_SNDTIMEO fails with EAGAIN, so it
    // counts as a time-out too.
    return errnum_ == ETIMEDOUT || errnum_ == EAGAIN;
  }
  int errnum() const { return errnum_; }

 private:
  std::string text_;
  int errnum_;
};

class TimeoutError final : public ErrorNode {
 public:
  explicit TimeoutError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }
  bool Timeout() const override { return true; }

 private:
  std::string text_;
};

}  // namespace

// The empty Error ends the chain and so stops the loops that walk it.
Error ErrorNode::Unwrap() const { return Error(); }

const Error ErrEOF = New("EOF");

Error New(std::string text) {
  return Error(std::make_shared<TextError>(std::move(text)));
}

Error Wrap(std::string text, Error inner) {
  return Error(
      std::make_shared<WrappedError>(std::move(text), std::move(inner)));
}

Error FromErrno(std::string_view what, int errnum) {
  return Error(std::make_shared<ErrnoError>(
      fmt::format("{}: {}", what, std::strerror(errnum)), errnum));
}

Error NewTimeout(std::string text) {
  return Error(std::make_shared<TimeoutError>(std::move(text)));
}

int Errno(const Error& err) {
  // For a wrapper around an EMFILE record, the first cast fails, Unwrap yields the inner record,
  // and the second pass returns EMFILE.
  for (Error cur = err; cur; cur = cur.node()->Unwrap()) {
    if (auto* node = dynamic_cast<const ErrnoError*>(cur.node())) {
      return node->errnum();
    }
  }
  return 0;
}

bool OutOfDescriptors(const Error& err) {
  const int errnum = Errno(err);
  return errnum == EMFILE || errnum == ENFILE;
}

}  // namespace vorn::commerr
