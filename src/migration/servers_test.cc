/*
 * Checks which old-server entries may be stored, how entries turn into addresses and what the
 * lookup does with literals. The resolving test answers from an in-memory table and writes down
 * each host it is asked for, so both the result and the lookups are seen.
 */
#include "migration/servers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "lib/commerr/commerr.h"

namespace vorn::migration {
namespace {

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

// A bare IPv6 address is ambiguous at its end: "2001:db8::1:25" could be one address, or
// 2001:db8::1 with port 25.
TEST(KeepServerTest, HostsIPv4AndBracketedIPv6WithOrWithoutPort) {
  struct {
    std::string entry;
    bool keep;
  } cases[] = {
      {"mx1", true},
      {"mx1:2525", true},
      {"1.2.3.4:25", true},
      {"[2001:db8::1]", true},
      {"[2001:db8::1]:25", true},
      {"2001:db8::1", false},
      {"2001:db8::1:25", false},
      {"[2001:db8::1", false},
      {"2001:db8::1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(KeepServer(c.entry), c.keep) << c.entry;
}

TEST(ResolveServersTest, AddressesInEntryOrderEachOnce) {
  std::map<std::string, Strings> dns = {
      {"mx.example", {"192.0.2.1", "192.0.2.2", "2001:db8::5"}},
      {"2001:db8::5", {"2001:db8::5"}},
      {"192.0.2.2", {"192.0.2.2"}},
      {"backup.example", {"192.0.2.9"}},
  };
  Strings asked;
  auto resolve = [&](const std::string& host) -> commerr::Result<Strings> {
    asked.push_back(host);
    auto it = dns.find(host);
    if (it == dns.end()) return commerr::Fail(commerr::New("no such host"));
    return it->second;
  };
  EXPECT_THAT(
      ResolveServers({"mx.example:25", "nowhere.example", "[2001:db8::5]:25",
                      "192.0.2.2", " backup.example "},
                     resolve),
      ElementsAre("192.0.2.1", "192.0.2.2", "[2001:db8::5]", "192.0.2.9"));
  EXPECT_THAT(asked, ElementsAre("mx.example", "nowhere.example", "2001:db8::5",
                                 "192.0.2.2", "backup.example"));
}

TEST(LookupHostTest, AddressLiteralsResolveToThemselves) {
  EXPECT_THAT(*LookupHost("127.0.0.3"), ElementsAre("127.0.0.3"));
  EXPECT_THAT(*LookupHost("::1"), ElementsAre("::1"));
  EXPECT_FALSE(LookupHost(""));
}

}  // namespace
}  // namespace vorn::migration
