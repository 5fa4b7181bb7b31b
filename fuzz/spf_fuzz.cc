// SPF records and their macros: the policy of example.com is the first
// line of the input, and every further line is the TXT record of one more
// name (a.example.com, b.example.com, ...) that includes, redirects and
// macros may reach. Checking a client against it must neither crash nor
// hang, nor ask more than the lookup limits allow.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "spf/addr.h"
#include "spf/spf.h"
#include "spf/stub_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::spf;
  using nlohmann::json;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  json zone = json::object();
  std::string name = "example.com";
  for (char next = 'a'; !rest.empty() && next <= 'z'; ++next) {
    const size_t end = rest.find('\n');
    const std::string record(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{}
                                         : rest.substr(end + 1);
    zone[name] = json::array({{{"TXT", record}},
                              {{"A", "192.0.2.1"}},
                              {{"AAAA", "2001:db8::1"}},
                              {{"MX", json::array({10, "mx." + name})}}});
    name = std::string(1, next) + ".example.com";
  }
  zone["mx.example.com"] = json::array({{{"A", "192.0.2.2"}}});
  zone["1.2.0.192.in-addr.arpa"] = json::array({{{"PTR", "mx.example.com"}}});
  for (const char* ip : {"192.0.2.1", "2001:db8::9"}) {
    testing::StubLookup dns(zone);
    (void)CheckHost(dns, ParseAddr(ip), "mx.example.com",
                    "user+tag@example.com");
    // A bounce: the HELO name is checked instead.
    (void)CheckHost(dns, ParseAddr(ip), "example.com", "");
    // Ten DNS mechanisms and two void lookups at most, each with at most
    // ten names behind it, and the record's own lookups.
    if (dns.questions() > 400) __builtin_trap();
  }
  return 0;
}
