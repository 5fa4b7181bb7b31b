/*
 * Opens, secures and binds LDAP connections and runs paged searches on them. OpenConnection reads
 * a source's settings and takes each URI through Dial and then Bind; the first to pass both
 * becomes an activeConn, whose Search copies the replies into Entry values that no longer depend
 * on library memory. Bind and Search send their requests asynchronously and wait in Await, which
 * takes its limit from TimeLeft, as do the timeouts set for synchronous calls, so the context's
 * deadline bounds them. InitClient has to run before the first Dial, because a new handle takes
 * over the global options of that moment.
 */
#include "plugin_userdb_ldap/udb/conn.h"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <ldap.h>

#include <algorithm>
#include <chrono>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "plugin_userdb_ldap/plugin_errors/plugin_errors.h"
#include "plugin_userdb_ldap/tools/tools.h"

namespace vorn::plugin_userdb_ldap::udb {
namespace {

using std::chrono::microseconds;

// `cap_seconds`, shortened to what is left before the context's deadline;
// the context's error once it is done.
Result<timeval> TimeLeft(const Context& ctx, int cap_seconds) {
  if (commerr::Error err = ctx.Err()) return commerr::Fail(err);
  auto left = std::chrono::duration_cast<microseconds>(
      std::chrono::seconds(cap_seconds));
  if (auto deadline = ctx.Deadline()) {
    left = std::min(left, std::chrono::duration_cast<microseconds>(
                              *deadline - context::Clock::now()));
    // A zero timeout would make ldap_result poll and return at once, and a negative one has no use
    // as a limit, so both are reported as an expired deadline.
    if (left.count() <= 0) return commerr::Fail(context::ErrDeadlineExceeded);
  }
  // Splits microseconds into the two fields: with 12.5 seconds left and a cap of 30, left is
  // 12500000, which gives tv_sec 12 and tv_usec 500000.
  return timeval{.tv_sec = static_cast<time_t>(left.count() / 1000000),
                 .tv_usec = static_cast<suseconds_t>(left.count() % 1000000)};
}

commerr::Error LdapError(const std::string& what, int rc) {
  return commerr::New(fmt::format("{}: {}", what, ldap_err2string(rc)));
}

// Decides whether Dial may skip StartTLS. No name is resolved: apart from "localhost", only
// literal loopback addresses count, so another name for this machine is treated as remote.
bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    // The first octet decides, read in host byte order: 0x7F000001 shifted right by 24 bits is
    // 0x7F, which is 127.
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 &&
         IN6_IS_ADDR_LOOPBACK(&v6);
}

// Sets the time allowed for the next synchronous request and dial.
commerr::Error SetTimeouts(const Context& ctx, LDAP* ld) {
  auto request = TimeLeft(ctx, kRequestTimeoutSeconds);
  if (!request) return request.error();
  auto dial = TimeLeft(ctx, kConnectTimeoutSeconds);
  if (!dial) return dial.error();
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &*request);
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &*dial);
  return {};
}

// Waits for the whole answer of `msgid`; abandons it when time runs out.
int Await(const Context& ctx, LDAP* ld, int msgid, LDAPMessage** res) {
  auto left = TimeLeft(ctx, kRequestTimeoutSeconds);
  if (!left) {
    // Abandoning tells the library to drop a late reply, which nobody would collect on this
    // handle.
    ldap_abandon_ext(ld, msgid, nullptr, nullptr);
    return LDAP_TIMEOUT;
  }
  // A result of 0 means that the time ran out and a negative one that the call itself failed. On
  // success the message in res belongs to the caller.
  int rc = ldap_result(ld, msgid, LDAP_MSG_ALL, &*left, res);
  if (rc == 0) {
    ldap_abandon_ext(ld, msgid, nullptr, nullptr);
    return LDAP_TIMEOUT;
  }
  if (rc < 0) {
    int code = LDAP_OTHER;
    ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
    return code;
  }
  return LDAP_SUCCESS;
}

// Appends copies of the entries in res to out, in the server's order. It does not free res; Search
// does that afterwards through ldap_parse_result.
void ReadEntries(LDAP* ld, LDAPMessage* res, std::vector<Entry>& out) {
  for (LDAPMessage* e = ldap_first_entry(ld, res); e != nullptr;
       e = ldap_next_entry(ld, e)) {
    Entry entry;
    if (char* dn = ldap_get_dn(ld, e)) {
      entry.DN = dn;
      ldap_memfree(dn);
    }
    BerElement* ber = nullptr;
    for (char* attr = ldap_first_attribute(ld, e, &ber); attr != nullptr;
         attr = ldap_next_attribute(ld, e, ber)) {
      std::vector<std::string> values;
      if (berval** vals = ldap_get_values_len(ld, e, attr)) {
        for (berval** v = vals; *v != nullptr; ++v) {
          // Built from pointer and length, because a value may be binary and contain zero bytes.
          values.emplace_back((*v)->bv_val, (*v)->bv_len);
        }
        ldap_value_free_len(vals);
      }
      entry.Attrs.emplace_back(attr, std::move(values));
      ldap_memfree(attr);
    }
    // The 0 keeps the underlying buffer, which still belongs to the message.
    if (ber != nullptr) ber_free(ber, 0);
    out.push_back(std::move(entry));
  }
}

}  // namespace

const std::vector<std::string>& Entry::Values(const std::string& name) const {
  // Gives a miss something to refer to for the life of the process. On a hit the reference points
  // into this Entry and is valid only as long as it is.
  static const auto* none = new std::vector<std::string>();
  for (const auto& [attr, values] : Attrs) {
    if (attr == name) return values;
  }
  return *none;
}

std::string Entry::FirstValue(const std::string& name) const {
  const auto& values = Values(name);
  return values.empty() ? std::string() : values.front();
}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    // The handle held so far is unbound first, or its connection would leak.
    Close();
    ld_ = std::exchange(other.ld_, nullptr);
  }
  return *this;
}

// Clears ld_ as it unbinds, so a CloseConn followed by the destructor unbinds once.
void Handle::Close() {
  if (ld_ != nullptr)
    ldap_unbind_ext_s(std::exchange(ld_, nullptr), nullptr, nullptr);
}

void InitClient() {
  timeval connect{.tv_sec = kConnectTimeoutSeconds, .tv_usec = 0};
  // A null handle addresses the library's global options.
  ldap_set_option(nullptr, LDAP_OPT_NETWORK_TIMEOUT, &connect);
  int demand = LDAP_OPT_X_TLS_DEMAND;
  ldap_set_option(nullptr, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
}

Result<Handle> Dial(const Context& ctx, const std::string& uri) {
  LDAPURLDesc* url = nullptr;
  if (int rc = ldap_url_parse(uri.c_str(), &url); rc != LDAP_URL_SUCCESS) {
    return commerr::Fail(commerr::New(fmt::format("bad LDAP URI {}", uri)));
  }
  std::string scheme = url->lud_scheme ? url->lud_scheme : "";
  std::string host = url->lud_host ? url->lud_host : "";
  ldap_free_urldesc(url);
  if (scheme != "ldap" && scheme != "ldaps") {
    return commerr::Fail(
        commerr::New(fmt::format("unsupported LDAP URI scheme {}", uri)));
  }
  LDAP* ld = nullptr;
  if (int rc = ldap_initialize(&ld, uri.c_str()); rc != LDAP_SUCCESS) {
    return commerr::Fail(LdapError(fmt::format("LDAP init {}", uri), rc));
  }
  // Takes ownership at once, so every failing return below unbinds the handle.
  Handle handle(ld);
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  // The client does not follow referrals itself; Search sees the result code and reads it as no
  // entries.
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  // Has to come before StartTLS, a synchronous call that takes no context and is limited only by
  // these options.
  if (commerr::Error err = SetTimeouts(ctx, ld)) return commerr::Fail(err);
  // A password never crosses a network in clear.
  if (scheme == "ldap" && !IsLoopbackHost(host)) {
    if (int rc = ldap_start_tls_s(ld, nullptr, nullptr); rc != LDAP_SUCCESS) {
      return commerr::Fail(LdapError(fmt::format("LDAP StartTLS {}", uri), rc));
    }
  }
  return handle;
}

int Bind(const Context& ctx, LDAP* ld, const std::string& dn,
         const std::string& password) {
  if (!TimeLeft(ctx, kRequestTimeoutSeconds)) return LDAP_TIMEOUT;
  if (SetTimeouts(ctx, ld)) return LDAP_TIMEOUT;
  // The password goes out with its explicit length. The cast is needed because berval has no const
  // form.
  berval cred{.bv_len = password.size(),
              .bv_val = const_cast<char*>(password.data())};
  int msgid = 0;
  int rc = ldap_sasl_bind(ld, dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr,
                          nullptr, &msgid);
  if (rc != LDAP_SUCCESS) return rc;
  LDAPMessage* res = nullptr;
  if (rc = Await(ctx, ld, msgid, &res); rc != LDAP_SUCCESS) return rc;
  // Two results are kept apart: rc tells whether the reply could be parsed, code is the server's
  // verdict. The final 1 in the call frees res.
  int code = LDAP_OTHER;
  rc = ldap_parse_result(ld, res, &code, nullptr, nullptr, nullptr, nullptr, 1);
  return rc == LDAP_SUCCESS ? code : rc;
}

bool RefusedCredentials(int rc) {
  return rc == LDAP_INVALID_CREDENTIALS || rc == LDAP_INAPPROPRIATE_AUTH;
}

Result<std::vector<Entry>> activeConn::Search(
    const Context& ctx, const std::string& base, const std::string& filter,
    const std::vector<std::string>& attrs, Scope scope) {
  LDAP* ld = Conn.get();
  std::string search_base = base.empty() ? Params.ConnectBaseDN : base;
  std::vector<char*> attr_list;
  for (const auto& a : attrs) attr_list.push_back(const_cast<char*>(a.c_str()));
  // The library expects a null-terminated array. The pointers refer to the strings in attrs, which
  // outlive the search.
  attr_list.push_back(nullptr);
  char** attr_arg = attrs.empty() ? nullptr : attr_list.data();
  int ldap_scope = scope == Scope::kBase ? LDAP_SCOPE_BASE : LDAP_SCOPE_SUBTREE;
  auto failed = [&](int rc) {
    return commerr::Fail(commerr::Trace(
        LdapError(fmt::format("LDAP search base \"{}\" filter \"{}\"",
                              search_base, filter),
                  rc)));
  };

  std::vector<Entry> out;
  berval* cookie = nullptr;
  // One round per page. With 900 matches and a page size of 400, the rounds bring 400, 400 and 100
  // entries, and the empty cookie of the third ends the loop. Each round gets its own wait in
  // Await.
  do {
    LDAPControl* page = nullptr;
    int rc = ldap_create_page_control(ld, kPageSize, cookie, 0, &page);
    // Freed before rc is checked, so that a failed call does not leak the cookie.
    if (cookie != nullptr) ber_bvfree(std::exchange(cookie, nullptr));
    if (rc != LDAP_SUCCESS) return failed(rc);
    LDAPControl* controls[] = {page, nullptr};
    int msgid = 0;
    rc = ldap_search_ext(ld, search_base.c_str(), ldap_scope, filter.c_str(),
                         attr_arg, 0, controls, nullptr, nullptr, 0, &msgid);
    ldap_control_free(page);
    if (rc != LDAP_SUCCESS) return failed(rc);
    LDAPMessage* res = nullptr;
    if (rc = Await(ctx, ld, msgid, &res); rc != LDAP_SUCCESS) {
      return failed(rc);
    }
    // Must precede ldap_parse_result, which frees res.
    ReadEntries(ld, res, out);
    int code = LDAP_OTHER;
    LDAPControl** returned = nullptr;
    rc = ldap_parse_result(ld, res, &code, nullptr, nullptr, nullptr, &returned,
                           1);
    if (rc != LDAP_SUCCESS) return failed(rc);
    if (code == LDAP_NO_SUCH_OBJECT || code == LDAP_REFERRAL) {
      ldap_controls_free(returned);
      return std::vector<Entry>();
    }
    if (code != LDAP_SUCCESS) {
      ldap_controls_free(returned);
      return failed(code);
    }
    if (LDAPControl* response =
            ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr)) {
      ber_int_t estimate = 0;
      berval next{};
      if (ldap_parse_pageresponse_control(ld, response, &estimate, &next) ==
              LDAP_SUCCESS &&
          next.bv_len > 0) {
        // Copied because next is released below, while the cookie is needed for the next round's
        // request.
        cookie = ber_bvdup(&next);
      }
      ber_memfree(next.bv_val);
    }
    ldap_controls_free(returned);
  } while (cookie != nullptr);
  return out;
}

Result<std::unique_ptr<activeConn>> OpenConnection(
    const Context& ctx, const std::string& root, const std::string& source_id) {
  auto params = tools::GetSettings(ctx, root, source_id);
  if (!params) return commerr::Fail(commerr::Trace(params.error()));
  // Name and password count only as a pair: if either is empty, both are sent empty and the bind
  // is anonymous.
  bool named =
      !params->ConnectBindDN.empty() && !params->ConnectPassword.empty();
  for (const std::string& uri : params->ConnectURIs) {
    auto handle = Dial(ctx, uri);
    if (!handle) {
      journal::Debug(ctx, commerr::Trace(handle.error()));
      continue;
    }
    int rc = Bind(ctx, handle->get(), named ? params->ConnectBindDN : "",
                  named ? params->ConnectPassword : "");
    if (rc != LDAP_SUCCESS) {
      journal::Debug(
          ctx, commerr::Trace(LdapError(fmt::format("LDAP bind {}", uri), rc)));
      continue;
    }
    // Moving params out inside the loop over its own URIs is sound only because the function
    // returns here.
    return std::make_unique<activeConn>(std::move(*handle), std::move(*params));
  }
  return commerr::Fail(commerr::Trace(plugin_errors::ErrNotConnected));
}

}  // namespace vorn::plugin_userdb_ldap::udb
