// Size conditions: the length of the raw message as delivered.
#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "mailengine/rules/rules_internal.h"

namespace vorn::rules {

// Compiles a size rule into a predicate that compares the byte length of item.Body with a limit in
// bytes. The limit may end in k or m, in either case, for multiples of 1024 and 1048576, so "10k"
// becomes 10240. It is parsed once, and a bad limit is reported at compile time, not during
// delivery.
Result<int64_t> parseRuleSize(std::string_view text) {
  int64_t unit = 1;
  std::string_view number = text;
  if (number.ends_with('k') || number.ends_with('K')) {
    unit = 1024;
  } else if (number.ends_with('m') || number.ends_with('M')) {
    unit = 1048576;
  }
  // Only one suffix letter is removed: "10KK" leaves "10K" and "k" leaves nothing, and parseInt64
  // rejects both.
  if (unit != 1) number.remove_suffix(1);
  auto value = parseInt64(number);
  if (!value) return commerr::Fail(value.error());
  int64_t size = 0;
  // The number may fit while the product does not, as with "9223372036854775807k"; that is an
  // error instead of a wrapped limit.
  if (__builtin_mul_overflow(*value, unit, &size)) {
    return commerr::Fail(commerr::New(
        fmt::format("size \"{}\" is out of range", std::string(text))));
  }
  return size;
}

Result<ruleCondFunc> rulesCondSizeProcess(const Context&,
                                          const Values& values) {
  if (values.size() != 2) return commerr::Fail(commerr::Trace(errRulesNoArgs));
  auto size = parseRuleSize(values[1]);
  if (!size) return commerr::Fail(commerr::Trace(size.error()));
  bool (*test)(int64_t, int64_t);
  if (values[0] == "<") {
    test = [](int64_t len, int64_t size) { return len < size; };
  } else if (values[0] == "=") {
    test = [](int64_t len, int64_t size) { return len == size; };
  } else if (values[0] == ">") {
    test = [](int64_t len, int64_t size) { return len > size; };
  } else {
    return commerr::Fail(commerr::Trace(unknownOperator()));
  }
  return ruleCondFunc([size = *size, test](const Context&,
                                           const DeliveryItem& item,
                                           ImapMessage&) -> Result<bool> {
    // The comparison is signed, so a negative limit such as -1 lies below every length.
    return test(static_cast<int64_t>(item.Body.size()), size);
  });
}

}  // namespace vorn::rules
