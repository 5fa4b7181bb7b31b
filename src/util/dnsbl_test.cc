#include "util/dnsbl.h"

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/netns_dns.h"

namespace vorn::util {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::NetnsDns;

// The zones the test server lists 127.0.0.2 in, in the order of the
// built-in list, and a host name that resolves to that address. Two more
// zones answer for it without listing it (see DnsblRecords).
const std::vector<std::string> kListingZones = {std::string(kDnsblZones[1]),
                                                std::string(kDnsblZones[3]),
                                                std::string(kDnsblZones[6])};
constexpr char kClientHost[] = "client.dnsbl-test.example";

// dnsmasq options: the listing zones answer for 127.0.0.2 and the other
// zones with no such name, and the client host name resolves to 127.0.0.2.
std::vector<std::string> DnsblRecords() {
  std::vector<std::string> args = {
      fmt::format("--host-record={},127.0.0.2", kClientHost)};
  for (std::string_view zone : kDnsblZones) {
    args.push_back(fmt::format("--local=/{}/", zone));
  }
  for (const std::string& zone : kListingZones) {
    args.push_back(fmt::format("--host-record=2.0.0.127.{},127.0.0.2", zone));
  }
  // Answers that list nothing: a zone's refusal, and an address that is no
  // A record.
  args.push_back(fmt::format("--host-record=2.0.0.127.{},127.255.255.254",
                             kDnsblZones[0]));
  args.push_back(fmt::format("--host-record=2.0.0.127.{},::2", kDnsblZones[2]));
  return args;
}

// The lookups against the test server; runs only inside the namespace.
void CheckListings() {
  EXPECT_EQ(GetListedAt("127.0.0.2"), kListingZones);
  EXPECT_EQ(GetListedAt(kClientHost), kListingZones);
  EXPECT_EQ(GetListedAt("::ffff:127.0.0.2"), kListingZones);
  EXPECT_THAT(GetListedAt("127.0.0.3"), IsEmpty());
  EXPECT_THAT(GetListedAt("::1"), IsEmpty());
  EXPECT_THAT(GetListedAt("2001:db8::2"), IsEmpty());
  EXPECT_THAT(GetListedAt("no-such-host.dnsbl-test.example"), IsEmpty());
}

TEST(GetListedAtTest, ListsTheZonesOfTheResolversServer) {
  if (NetnsDns::IsInside()) {
    CheckListings();
    return;
  }
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a network namespace with a DNS server needs root";
  }
  NetnsDns ns("vorn-dnsbl", DnsblRecords(), kClientHost);
  ASSERT_EQ(ns.Start(), "");
  ns.RunThisTestInside();
}

TEST(GetListedAtTest, AnIPv6AddressIsNeverAsked) {
  EXPECT_THAT(GetListedAt("::1"), IsEmpty());
  EXPECT_THAT(GetListedAt("2001:db8::1"), IsEmpty());
}

}  // namespace
}  // namespace vorn::util
