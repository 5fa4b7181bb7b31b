// What the console reads from a browser before and after sign-in: the
// first line of the input is a Cookie header read for the session cookie;
// every further line is one posted field of the rule form, "name<TAB>value",
// where a name written as JSON is sent as the field name the form would
// make of it. Neither may crash or hang; values stored in a cookie read back
// the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ctl_ng/rules/form/form.h"
#include "ctl_ng/session/store.h"
#include "lib/helpers/base64.h"
#include "lib/vorntypes/ctxvalues.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  using ctl_ng::session::Store;
  static const auto ctx =
      vorntypes::WithCtxValues(context::Context::Background(),
                               std::make_shared<vorntypes::CtxValuesStruct>());
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  auto next_line = [&rest] {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{}
                                         : rest.substr(end + 1);
    return std::string(line);
  };

  const std::string cookie = next_line();
  (void)Store::Default().Read(cookie, ctl_ng::session::kCookieName);

  elements::Params params;
  while (!rest.empty()) {
    const std::string line = next_line();
    const size_t tab = line.find('\t');
    std::string name = line.substr(0, tab);
    const std::string value =
        tab == std::string::npos ? "" : line.substr(tab + 1);
    (void)ctl_ng::rules::form::decodeName(name);
    if (name.starts_with("{")) {
      name = helpers::Base64Encode(name, helpers::Base64Alphabet::kURLSafe);
    }
    params[name] = value;
  }
  // The posted values, under the cookie's name, survive a round trip.
  auto set = Store::Default().Encode(ctl_ng::session::kCookieName, params,
                                     ctl_ng::session::Clock::now());
  if (set) {
    auto back = Store::Default().Decode(ctl_ng::session::kCookieName, *set,
                                        ctl_ng::session::Clock::now());
    if (!back || *back != params) __builtin_trap();
  }
  (void)ctl_ng::rules::form::Parse(ctx, params);
  return 0;
}
