#include "lib/commerr/commerr.h"

#include <string_view>

#include <fmt/core.h>

namespace vorn::commerr {
namespace {

// The compiler names a function with its return type and parameter list
// ("int vorn::x::Foo(int)"); the trace keeps only the qualified name.
std::string_view QualifiedName(std::string_view pretty) {
  // Cut the parameter list: the last top-level '(' ... ')'.
  int depth = 0;
  size_t end = pretty.size();
  for (size_t i = pretty.size(); i-- > 0;) {
    char c = pretty[i];
    if (c == ')') {
      ++depth;
    } else if (c == '(') {
      if (--depth == 0) {
        end = i;
        break;
      }
    }
  }
  std::string_view head = pretty.substr(0, end);
  // Cut the return type: everything up to the last space outside <...>.
  depth = 0;
  for (size_t i = head.size(); i-- > 0;) {
    char c = head[i];
    if (c == '>') {
      ++depth;
    } else if (c == '<') {
      --depth;
    } else if (c == ' ' && depth == 0) {
      return head.substr(i + 1);
    }
  }
  return head;
}

// The last directory and the file name of a source path.
std::string_view LastTwo(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return path;
  size_t prev = path.rfind('/', slash - 1);
  return prev == std::string_view::npos ? path : path.substr(prev + 1);
}

}  // namespace

std::string CallSiteLine(const std::source_location& site) {
  return fmt::format("{}[.../{}:{}]", QualifiedName(site.function_name()),
                     LastTwo(site.file_name()), site.line());
}

std::string TracedError::Text() const {
  std::string lines;
  for (size_t i = 0; i < trace_.size(); ++i) {
    if (i > 0) lines += " \n";
    lines += trace_[i];
  }
  return fmt::format("{} \n\nTRACE: \n{}", original_.Text(), lines);
}

void TracedError::Append(const std::source_location& site) {
  trace_.push_back(CallSiteLine(site));
}

Error Trace(Error err, const std::source_location& site) {
  if (auto* traced = dynamic_cast<TracedError*>(err.node())) {
    traced->Append(site);
    return err;
  }
  auto record = std::make_shared<TracedError>(std::move(err));
  record->Append(site);
  return Error(std::move(record));
}

bool Is(const Error& err, const Error& target) {
  for (Error cur = err; cur; cur = cur.node()->Unwrap()) {
    if (cur == target) return true;
  }
  return !err && !target;
}

bool IsTracedError(const Error& err) {
  return dynamic_cast<const TracedError*>(err.node()) != nullptr;
}

Error UnTrace(const Error& err) {
  auto* traced = dynamic_cast<const TracedError*>(err.node());
  return traced ? traced->OrigErr() : err;
}

}  // namespace vorn::commerr
