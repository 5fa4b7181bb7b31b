/*
 * Turns whatever a function throws into an error value, and throws an error value as a Panic for
 * that boundary to unwrap.
 */
#include "lib/noerrors/noerrors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/core.h>

namespace vorn::noerrors {
namespace {

// The demangled name of the exception being handled.
std::string CurrentExceptionTypeName() {
  // Null when the exception did not come from C++ code.
  std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "unknown";
  int status = 0;
  // The demangler allocates its result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : type->name();
}

}  // namespace

void Raise(commerr::Error err) { throw Panic(std::move(err)); }

commerr::Error PanicToError(const std::function<void()>& fn) {
  try {
    fn();
    return {};
  } catch (const Panic& p) {
    // Panic is itself a std::exception, so this handler must come first; the next one would keep
    // only the text "vorn panic" and lose the carried error.
    return p.err();
  } catch (const std::exception& e) {
    return commerr::New(e.what());
  } catch (const std::string& text) {
    return commerr::New(text);
  } catch (const char* text) {
    return commerr::New(text);
  } catch (int value) {
    return commerr::New(
        fmt::format("error type: int; error value: {}", value));
  } catch (...) {
    return commerr::New(fmt::format("error type: {}; error value: {}",
                                    CurrentExceptionTypeName(), "?"));
  }
}

}  // namespace vorn::noerrors
