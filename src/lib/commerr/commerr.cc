#include "lib/commerr/commerr.h"

#include <string_view>

#include <fmt/core.h>

namespace vorn::commerr {
namespace {

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The last directory and the file name of a source path.
std::string_view LastTwo(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return path;
  size_t prev = path.rfind('/', slash - 1);
  return prev == std::string_view::npos ? path : path.substr(prev + 1);
}

}  // namespace

// The compiler names a function with its return type, parameter list,
// qualifiers and template arguments ("int vorn::x::Foo(T) const [with T =
// int]"); the trace keeps only the qualified name ("vorn::x::Foo"). A lambda
// keeps its "<lambda(...)>" part.
std::string_view QualifiedName(std::string_view pretty) {
  if (size_t with = pretty.find(" [with "); with != std::string_view::npos) {
    pretty = pretty.substr(0, with);
  }
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view q : {" const", " volatile", " &&", " &", " noexcept"}) {
      if (EndsWith(pretty, q)) {
        pretty.remove_suffix(q.size());
        trimmed = true;
      }
    }
  }
  // Cut the parameter list: the balanced "(...)" at the end.
  if (pretty.ends_with(')')) {
    int depth = 0;
    for (size_t i = pretty.size(); i-- > 0;) {
      if (pretty[i] == ')') {
        ++depth;
      } else if (pretty[i] == '(' && --depth == 0) {
        pretty = pretty.substr(0, i);
        break;
      }
    }
  }
  // Cut the return type: everything up to the last space outside brackets;
  // the symbol of an operator ("operator<") is not a bracket.
  size_t start = 0;
  int depth = 0;
  for (size_t i = 0; i < pretty.size(); ++i) {
    if (pretty.substr(i).starts_with("operator") &&
        (i == 0 || pretty[i - 1] == ':' || pretty[i - 1] == ' ')) {
      i += 8;
      while (i < pretty.size() && std::string_view("<>=!+-*/%^&|~[]()").find(pretty[i]) !=
                                      std::string_view::npos) {
        ++i;
      }
      --i;
      continue;
    }
    char c = pretty[i];
    if (c == '<' || c == '(') {
      ++depth;
    } else if (c == '>' || c == ')') {
      --depth;
    } else if (c == ' ' && depth == 0) {
      start = i + 1;
    }
  }
  return pretty.substr(start);
}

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
