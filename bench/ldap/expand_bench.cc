// Alias expansion of a group of 1,000 mailboxes against a slapd of its own
// on loopback, beside bare client base searches on an open connection.
// Run as root or any user.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <ldap.h>

#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "plugin_userdb_ldap/ldap_userdb.h"
#include "plugin_userdb_ldap/udb/conn.h"
#include "testing/slapd.h"
#include "testing/sqlite_settings_env.h"

namespace {

using vorn::plugin_userdb_ldap::ldapUserDB;
namespace testing = vorn::testing;
namespace udb = vorn::plugin_userdb_ldap::udb;

// The size of the group. It fixes how many entries Directory() writes, how many members an
// expansion must return to pass, and the amount behind per_member, so these stay in step when it
// changes.
constexpr int kMembers = 1000;
constexpr char kGroup[] = "big@example.test";

// The entry's own dn, the group's member values and the searches of BM_BareBaseSearch all use this
// string, so they must agree. For 7 it gives uid=m0007,dc=example,dc=test.
std::string MemberDN(int i) {
  return fmt::format("uid=m{:04},dc=example,dc=test", i);
}

std::string Directory() {
  std::string ldif;
  for (int i = 0; i < kMembers; ++i) {
    ldif += fmt::format(
        "dn: {}\nobjectClass: inetOrgPerson\nuid: m{:04}\ncn: M\nsn: M\n"
        "mail: m{:04}@example.test\n\n",
        MemberDN(i), i, i);
  }
  // The group comes last because its member lines are appended below. This text ends in one
  // newline, not two, as an empty line would end the LDIF record. extensibleObject is there for
  // mail, which groupOfNames does not allow.
  ldif +=
      "dn: cn=big,dc=example,dc=test\nobjectClass: groupOfNames\n"
      "objectClass: extensibleObject\ncn: big\nmail: big@example.test\n";
  for (int i = 0; i < kMembers; ++i) ldif += "member: " + MemberDN(i) + "\n";
  return ldif;
}

struct World {
  World() {
    // The server comes before the settings, since Uri(0) supplies the address they hold.
    slapd = std::make_unique<testing::Slapd>(
        std::vector<std::string>{"ldap://127.0.0.1:{}/"}, /*tls=*/false);
    // A failed load ends the run here, before anything is timed against an incomplete directory.
    if (!slapd->Add(Directory())) throw std::runtime_error("ldapadd failed");
    plugin.Init(env.ctx());
    (void)plugin.SetSettings(env.ctx(), "s",
                             {{"CacheTTL", "3600"},
                              {"ConnectURIs", slapd->Uri(0)},
                              {"ConnectBindDN", testing::kSlapdRootDN},
                              {"ConnectPassword", testing::kSlapdRootPassword},
                              {"ConnectBaseDN", testing::kSlapdSuffix},
                              {"UserObjectclass", "inetOrgPerson"},
                              {"UserMailAttr", "mail"},
                              {"GroupObjectclass", "groupOfNames"},
                              {"GroupMailAttr", "mail"},
                              {"GroupMemberAttr", "member"},
                              {"GroupMemberDn", "on"},
                              {"AliasObjectclass", "nisMailAlias"},
                              {"AliasMailAttr", "cn"},
                              {"AliasRedirectAttr", "rfc822MailMember"},
                              {"AlternateMailAttr", "mailLocalAddress"},
                              {"EmailAlternate", "on"},
                              {"EmailRedirect", "on"},
                              {"EmailGroups", "on"}});
  }
  // Members are destroyed in reverse order: the plugin goes first, then the server it talks to,
  // then the settings environment.
  testing::SqliteSettingsEnv env{/*debug=*/false};
  std::unique_ptr<testing::Slapd> slapd;
  ldapUserDB plugin;
};

World* world = nullptr;

// Built by the first benchmark that runs and shared by the others, so slapd is started and loaded
// once. There is no lock, as none of the benchmarks asks for more than one thread.
World& TheWorld() {
  if (world == nullptr) world = new World;
  return *world;
}

// One expansion through the plugin after emptying its caches, with what
// slapd logged for it: searches, bind requests and connections. Times are
// wall-clock: the work is slapd's.
void BM_ExpandAliasThroughPlugin(benchmark::State& state) {
  World& w = TheWorld();
  size_t searches = 0, binds = 0;
  std::set<std::string> conns;
  for (auto _ : state) {
    state.PauseTiming();
    w.plugin.Init(w.env.ctx());
    // The log keeps growing over the run. Its length before the call marks where this expansion's
    // lines begin, and the substr below cuts off the earlier ones.
    size_t logged = w.slapd->Log().size();
    state.ResumeTiming();
    auto members = w.plugin.ExpandAlias(w.env.ctx(), "s", kGroup);
    state.PauseTiming();
    // The count is checked too, so that an expansion that lost members is not reported as a fast
    // one.
    if (!members || members->size() != kMembers) {
      state.SkipWithError("expansion failed");
      return;
    }
    // slapd may write its last line just after answering.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string log = w.slapd->Log().substr(logged);
    // A bind request is logged as "BIND dn=... method=128", its
    // outcome as a second BIND line.
    static const std::regex kLine(
        "conn=(\\d+) op=\\d+ (SRCH base|BIND dn=\"[^\"]*\" method)");
    // Cleared in each iteration, so the counters describe the last expansion and not a sum over
    // all of them.
    searches = binds = 0;
    conns.clear();
    for (std::sregex_iterator it(log.begin(), log.end(), kLine), end; it != end;
         ++it) {
      // Group 1 is the connection number, and the set keeps each number once. A line with "conn=5
      // op=0 BIND dn=... method=128" followed by one with "conn=5 op=1 SRCH base=..." gives one
      // bind, one search and one connection.
      conns.insert((*it)[1]);
      ((*it)[2] == "SRCH base" ? searches : binds) += 1;
    }
    state.ResumeTiming();
  }
  state.counters["searches"] = searches;
  state.counters["binds"] = binds;
  state.counters["connections"] = conns.size();
  // The rate is members times iterations over the elapsed time, and kInvert turns it into seconds
  // per member. An expansion of 50 ms gives 1000 / 0.05 = 20,000 members per second, shown as 50
  // microseconds.
  state.counters["per_member"] = benchmark::Counter(
      kMembers, benchmark::Counter::kIsIterationInvariantRate |
                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExpandAliasThroughPlugin)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The expansion alone on an open, bound connection.
void BM_ExpandAliasOnOpenConnection(benchmark::State& state) {
  World& w = TheWorld();
  // Opened before the loop, so that connecting and binding stay out of the measured time.
  auto conn = udb::OpenConnection(
      w.env.ctx(), vorn::plugin_userdb_ldap::sdbPluginRoot(), "s");
  if (!conn) {
    state.SkipWithError("no connection");
    return;
  }
  for (auto _ : state) {
    auto members = (*conn)->ExpandAlias(w.env.ctx(), kGroup);
    if (!members || members->size() != kMembers) {
      state.SkipWithError("expansion failed");
      return;
    }
  }
  (*conn)->CloseConn();
  state.counters["per_member"] = benchmark::Counter(
      kMembers, benchmark::Counter::kIsIterationInvariantRate |
                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExpandAliasOnOpenConnection)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The bare client: one base search of a member entry on an open, bound
// connection, asking for what the expansion asks.
void BM_BareBaseSearch(benchmark::State& state) {
  World& w = TheWorld();
  LDAP* ld = nullptr;
  ldap_initialize(&ld, w.slapd->Uri(0).c_str());
  int version = LDAP_VERSION3;
  // libldap starts a handle at protocol version 2 unless told otherwise, so this has to come
  // before the bind.
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  berval cred{.bv_len = strlen(testing::kSlapdRootPassword),
              .bv_val = const_cast<char*>(testing::kSlapdRootPassword)};
  int rc = ldap_sasl_bind_s(ld, testing::kSlapdRootDN, LDAP_SASL_SIMPLE, &cred,
                            nullptr, nullptr, nullptr);
  char object_class[] = "objectClass", mail[] = "mail";
  char* attrs[] = {object_class, mail, nullptr};
  std::vector<std::string> dns;
  for (int i = 0; i < kMembers; ++i) dns.push_back(MemberDN(i));
  // Walks through the members in turn and wraps after the last, so the searches are not all for
  // one entry.
  size_t next = 0;
  for (auto _ : state) {
    // rc carries the bind's result into the loop and each search's result to the next round. A
    // failure ends the loop early and is reported once, after the handle is released.
    if (rc != LDAP_SUCCESS) break;
    LDAPMessage* res = nullptr;
    rc = ldap_search_ext_s(ld, dns[next++ % dns.size()].c_str(),
                           LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0,
                           nullptr, nullptr, nullptr, 0, &res);
    // The result is freed whatever rc says, since a failed search may still hand one back; a null
    // pointer is accepted.
    ldap_msgfree(res);
  }
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  if (rc != LDAP_SUCCESS) state.SkipWithError(ldap_err2string(rc));
}
BENCHMARK(BM_BareBaseSearch)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// The directory server is stopped at the end.
int main(int argc, char** argv) {
  // Written out in place of BENCHMARK_MAIN so that the shared World can be deleted after the last
  // benchmark. If a filter left it unbuilt, the pointer is null and delete does nothing.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete world;
  return 0;
}
