// Run as root or any user: starts its own slapd on free loopback ports.
#include <benchmark/benchmark.h>
#include <ldap.h>
#include <stdlib.h>

#include <memory>

#include "plugin_userdb_ldap/ldap_userdb.h"
#include "testing/slapd.h"
#include "testing/sqlite_settings_env.h"

namespace {

using vorn::plugin_userdb_ldap::ldapUserDB;
namespace testing = vorn::testing;

// The one account the benchmarks look up. Its password is the one the logins send, and
// employeeNumber is mapped to the quota below, so BM_QuotaMiss expects exactly 250. Change these
// values together with their uses.
constexpr char kUser[] = R"(dn: uid=ann,dc=example,dc=test
objectClass: inetOrgPerson
uid: ann
cn: Ann
sn: A
mail: ann@example.test
employeeNumber: 250
userPassword: annpw
)";

struct World {
  // The CA path goes into the environment before anything else, because libldap reads its LDAPTLS_
  // variables once, when it first initialises. Set later, it would not be picked up for the ldaps
  // connections.
  World() {
    ::setenv("LDAPTLS_CACERT", testing::TestTls::Get().ca.c_str(), 1);
    // The order matters: index 0 is the plain listener and index 1 the TLS one, and the benchmarks
    // pass their argument straight to Uri().
    slapd = std::make_unique<testing::Slapd>(std::vector<std::string>{
        "ldap://127.0.0.1:{}/", "ldaps://127.0.0.1:{}/"});
    slapd->Add(kUser);
    plugin.Init(env.ctx());
    // The two sources differ only in their URI, so a difference between their timings comes from
    // the transport.
    for (const auto& [id, uri] :
         {std::pair{"plain", slapd->Uri(0)}, std::pair{"tls", slapd->Uri(1)}}) {
      (void)plugin.SetSettings(
          env.ctx(), id,
          {{"CacheTTL", "3600"},
           {"ConnectURIs", uri},
           {"ConnectBindDN", testing::kSlapdRootDN},
           {"ConnectPassword", testing::kSlapdRootPassword},
           {"ConnectBaseDN", testing::kSlapdSuffix},
           {"UserObjectclass", "inetOrgPerson"},
           {"UserMailAttr", "mail"},
           {"UserQuotaAttr", "employeeNumber"}});
    }
  }
  testing::SqliteSettingsEnv env{/*debug=*/false};
  std::unique_ptr<testing::Slapd> slapd;
  ldapUserDB plugin;
};

World* world = nullptr;

World& TheWorld() {
  if (world == nullptr) world = new World;
  return *world;
}

// Keeps the benchmark argument in step with the listener indexes: 0 is the plain source, 1 the TLS
// one.
const char* Source(int64_t tls) { return tls ? "tls" : "plain"; }

void BM_CachedAuthHit(benchmark::State& state) {
  World& w = TheWorld();
  // This untimed login fills the cache, so the result does not depend on which benchmarks ran
  // before. An error and a refusal both count as failure here.
  if (!w.plugin.Auth(w.env.ctx(), "plain", "ann@example.test", "annpw", false)
           .value_or(false)) {
    state.SkipWithError("login refused");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.plugin.Auth(w.env.ctx(), "plain",
                                           "ann@example.test", "annpw", false));
  }
}
BENCHMARK(BM_CachedAuthHit);

// A login that misses the cache: settings read, service connection, user
// search, a second connection for the user's bind.
void BM_AuthMiss(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    // Empties the caches, without which only the first round would be a miss. It runs with the
    // clock on, so its own cost is part of the figure.
    w.plugin.Init(w.env.ctx());
    if (!w.plugin
             .Auth(w.env.ctx(), Source(state.range(0)), "ann@example.test",
                   "annpw", false)
             .value_or(false)) {
      state.SkipWithError("login refused");
      return;
    }
  }
}
BENCHMARK(BM_AuthMiss)->Arg(0)->Arg(1)->ArgName("tls");

// A quota lookup that misses the cache: one connection and one search.
void BM_QuotaMiss(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    w.plugin.Init(w.env.ctx());
    // A failed lookup becomes 0 and so can't pass for the expected quota.
    if (w.plugin
            .UserQuotaMB(w.env.ctx(), Source(state.range(0)),
                         "ann@example.test")
            .value_or(0) != 250) {
      state.SkipWithError("quota lookup failed");
      return;
    }
  }
}
BENCHMARK(BM_QuotaMiss)->Arg(0)->Arg(1)->ArgName("tls");

// The bare client: connect, service bind, one search, unbind.
void BM_BareConnectBindSearch(benchmark::State& state) {
  World& w = TheWorld();
  std::string uri = w.slapd->Uri(state.range(0));
  for (auto _ : state) {
    LDAP* ld = nullptr;
    // This only prepares the handle. The connection, and for ldaps the TLS handshake, is made by
    // the bind, so both fall inside the timed loop.
    ldap_initialize(&ld, uri.c_str());
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    berval cred{.bv_len = strlen(testing::kSlapdRootPassword),
                .bv_val = const_cast<char*>(testing::kSlapdRootPassword)};
    int rc = ldap_sasl_bind_s(ld, testing::kSlapdRootDN, LDAP_SASL_SIMPLE,
                              &cred, nullptr, nullptr, nullptr);
    LDAPMessage* res = nullptr;
    char attr[] = "employeeNumber";
    char* attrs[] = {attr, nullptr};
    // The search is skipped after a failed bind, leaving res null and rc with the bind's error.
    // Both paths then reach the same cleanup, and rc is looked at only after the handle is gone.
    if (rc == LDAP_SUCCESS) {
      rc = ldap_search_ext_s(
          ld, testing::kSlapdSuffix, LDAP_SCOPE_SUBTREE,
          "(&(objectClass=inetOrgPerson)(mail=ann@example.test))", attrs, 0,
          nullptr, nullptr, nullptr, 0, &res);
    }
    ldap_msgfree(res);
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) {
      state.SkipWithError(ldap_err2string(rc));
      return;
    }
  }
}
BENCHMARK(BM_BareConnectBindSearch)->Arg(0)->Arg(1)->ArgName("tls");

}  // namespace

// The directory server is stopped at the end.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Runs after all benchmarks, as they share this one object; deleting a null pointer is harmless
  // when none of them built it.
  delete world;
  return 0;
}
