/*
 * Tests the resolver over real sockets: a DNS server with fixed records in a network namespace, a
 * loopback socket that stays silent, and a server setting that cannot be used.
 * AnswersFromTheConfiguredServer takes two roles: outside it sets up the namespace and runs itself
 * again there, inside it calls CheckLookups. ReverseNameTest needs no network.
 */
#include "lib/dns/dns.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/commerr/commerr.h"
#include "testing/netns_dns.h"

namespace vorn::dns {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ::vorn::testing::NetnsDns;

// The MX line with preference 20 stands before the one with 10, so the order checked later does
// not simply follow this list. The last TXT line has two strings split by a comma, which the
// lookup must join again.
std::vector<std::string> Records() {
  return {
      "--local=/dns-test.example/",
      "--host-record=mail.dns-test.example,127.0.0.5,2001:db8::5",
      "--address=/mx1.dns-test.example/127.0.0.11",
      "--address=/mx1.dns-test.example/127.0.0.12",
      "--mx-host=dns-test.example,mx2.dns-test.example,20",
      "--mx-host=dns-test.example,mx1.dns-test.example,10",
      "--mx-host=null.dns-test.example,.,0",
      "--txt-record=dns-test.example,v=spf1 -all",
      "--txt-record=dns-test.example,part one ,part two",
      "--ptr-record=9.0.0.127.in-addr.arpa,a.dns-test.example",
      "--ptr-record=9.0.0.127.in-addr.arpa,b.dns-test.example",
  };
}

void CheckLookups() {
  // No servers are set, so the queries go to those of the system configuration, which inside the
  // namespace must lead to the test server.
  Resolver r;
  auto ctx = context::Context::Background();

  auto mx = r.LookupMX(ctx, "dns-test.example");
  ASSERT_TRUE(mx) << mx.error().Text();
  EXPECT_THAT(*mx, ElementsAre(Mx{10, "mx1.dns-test.example"},
                               Mx{20, "mx2.dns-test.example"}));
  auto null_mx = r.LookupMX(ctx, "null.dns-test.example");
  ASSERT_TRUE(null_mx) << null_mx.error().Text();
  EXPECT_THAT(*null_mx, ElementsAre(Mx{0, ""}));

  auto txt = r.LookupTXT(ctx, "dns-test.example");
  ASSERT_TRUE(txt) << txt.error().Text();
  // The order of records in an answer is not fixed, so it is not checked here.
  EXPECT_THAT(*txt, UnorderedElementsAre("v=spf1 -all", "part one part two"));

  auto a = r.LookupA(ctx, "mx1.dns-test.example");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_THAT(*a, UnorderedElementsAre("127.0.0.11", "127.0.0.12"));
  auto aaaa = r.LookupAAAA(ctx, "mail.dns-test.example");
  ASSERT_TRUE(aaaa) << aaaa.error().Text();
  EXPECT_THAT(*aaaa, ElementsAre("2001:db8::5"));

  auto ptr = r.LookupPTR(ctx, "127.0.0.9");
  ASSERT_TRUE(ptr) << ptr.error().Text();
  EXPECT_THAT(*ptr,
              UnorderedElementsAre("a.dns-test.example", "b.dns-test.example"));
  // No --ptr-record line names this address; its name comes from the --host-record line.
  auto ptr6 = r.LookupPTR(ctx, "2001:db8::5");
  ASSERT_TRUE(ptr6) << ptr6.error().Text();
  EXPECT_THAT(*ptr6, ElementsAre("mail.dns-test.example"));

  // A name without records of the type, and a name that does not exist.
  auto nodata = r.LookupMX(ctx, "mail.dns-test.example");
  ASSERT_FALSE(nodata);
  EXPECT_TRUE(commerr::Is(nodata.error(), ErrNoData)) << nodata.error().Text();
  EXPECT_FALSE(nodata.error().Timeout());
  auto nxdomain = r.LookupA(ctx, "nobody.dns-test.example");
  ASSERT_FALSE(nxdomain);
  EXPECT_TRUE(commerr::Is(nxdomain.error(), ErrNXDomain))
      << nxdomain.error().Text();
  auto no_ptr = r.LookupPTR(ctx, "127.0.0.77");
  ASSERT_FALSE(no_ptr);
  // Which of the two "no record" errors comes back is left open; it just must not be a time-out.
  EXPECT_FALSE(no_ptr.error().Timeout());
}

TEST(ResolverTest, AnswersFromTheConfiguredServer) {
  // Tested first, so that the inner run does not try to make a namespace of its own.
  if (NetnsDns::IsInside()) {
    CheckLookups();
    return;
  }
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a network namespace with a DNS server needs root";
  }
  NetnsDns ns("vorn-dns", Records(), "mail.dns-test.example");
  ASSERT_EQ(ns.Start(), "");
  ns.RunThisTestInside();
}

// A UDP socket on loopback that takes queries and never answers.
class SilentServer {
 public:
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  std::string Address() const { return fmt::format("127.0.0.1:{}", port_); }

 private:
  int fd_;
  int port_;
};

TEST(ResolverTest, AnUnansweredQueryTimesOut) {
  SilentServer silent;
  // One limit is 200 ms and the other 60 s, so it is certain which of them ended the query.
  struct Case {
    std::chrono::milliseconds query_timeout;
    std::chrono::milliseconds ctx_timeout;
    bool ctx_ends_it;
  };
  for (const Case& c : {Case{std::chrono::milliseconds(200),
                             std::chrono::milliseconds(60000), false},
                        Case{std::chrono::milliseconds(60000),
                             std::chrono::milliseconds(200), true}}) {
    // With a single try, the first unanswered wait ends the lookup.
    Resolver r(Options{{silent.Address()}, c.query_timeout, 1});
    auto [ctx, cancel] =
        context::WithTimeout(context::Context::Background(), c.ctx_timeout);
    auto start = std::chrono::steady_clock::now();
    auto res = r.LookupTXT(ctx, "example.com");
    cancel();
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().Timeout()) << res.error().Text();
    // The context's error can be found when TimeoutNode wraps it; a time-out reported by c-ares
    // does not carry it.
    EXPECT_EQ(commerr::Is(res.error(), context::ErrDeadlineExceeded),
              c.ctx_ends_it)
        << res.error().Text();
    EXPECT_FALSE(commerr::Is(res.error(), ErrNoData));
    // Far above 200 ms yet below 60 s, so a lookup that waited for the wrong limit fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(30));
  }
}

// The failure comes from the setup in Query, before a question is sent, so it must not look like a
// time-out.
TEST(ResolverTest, BadServerSettingFails) {
  Resolver r(Options{{"not an address"}, std::chrono::milliseconds(100), 1});
  auto res = r.LookupA(context::Context::Background(), "example.com");
  ASSERT_FALSE(res);
  EXPECT_FALSE(res.error().Timeout());
}

TEST(ReverseNameTest, Forms) {
  EXPECT_EQ(ReverseName("192.0.2.1"), "1.2.0.192.in-addr.arpa");
  // The zeros hidden by "::" must be written out, giving 32 digits.
  EXPECT_EQ(ReverseName("2001:db8::1"),
            "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2."
            "ip6.arpa");
  EXPECT_EQ(ReverseName("host.example"), "");
}

}  // namespace
}  // namespace vorn::dns
