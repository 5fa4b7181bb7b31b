/*
 * Looks up DNS records in two stages: Query sends one question over a c-ares channel created for
 * that call and drives it with poll until the raw answer is in or the context is done, then a
 * c-ares parser turns the bytes into records. A failing status from either stage goes through
 * StatusError, so ErrNoData and ErrNXDomain look the same whichever stage reported them. The end
 * of the context takes another path, TimeoutNode, which keeps the context's own error reachable.
 */
#include "lib/dns/dns.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <fmt/core.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace vorn::dns {
namespace {

// A time-out that keeps the error it stands for (the context's, say).
class TimeoutNode final : public commerr::ErrorNode {
 public:
  TimeoutNode(std::string text, Error inner)
      : text_(std::move(text)), inner_(std::move(inner)) {}
  std::string Text() const override { return text_; }
  Error Unwrap() const override { return inner_; }
  // Query wraps whatever ctx.Err() returns, so a lookup ended by its context counts as timed out.
  bool Timeout() const override { return true; }

 private:
  std::string text_;
  Error inner_;
};

const char* TypeName(int type) {
  switch (type) {
    case ns_t_mx:
      return "MX";
    case ns_t_txt:
      return "TXT";
    case ns_t_a:
      return "A";
    case ns_t_aaaa:
      return "AAAA";
    case ns_t_ptr:
      return "PTR";
  }
  return "?";
}

// The error for a c-ares status other than success.
Error StatusError(int status, std::string_view name, int type) {
  std::string what = fmt::format("lookup {} {}", TypeName(type), name);
  switch (status) {
    case ARES_ENODATA:
      return commerr::Wrap(fmt::format("{}: {}", what, ErrNoData.Text()),
                           ErrNoData);
    case ARES_ENOTFOUND:
      return commerr::Wrap(fmt::format("{}: {}", what, ErrNXDomain.Text()),
                           ErrNXDomain);
    // c-ares reports this itself once its tries are used up; no context error is involved, hence
    // no TimeoutNode.
    case ARES_ETIMEOUT:
      return commerr::NewTimeout(fmt::format("{}: time-out", what));
  }
  return commerr::New(fmt::format("{}: {}", what, ares_strerror(status)));
}

// ares_library_init is not thread-safe, and threads may share a Resolver, so call_once makes
// concurrent first queries wait for a single initialisation.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// Filled in by OnAnswer; status and data mean nothing until done is true.
struct Answer {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<unsigned char> data;
};

// c-ares also calls this for a query that failed or was cancelled, so done is set whatever the
// status, or the loop in Query would not end. The bytes are copied because abuf belongs to c-ares
// and is gone after the callback returns.
void OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* abuf,
              int alen) {
  auto* answer = static_cast<Answer*>(arg);
  answer->done = true;
  answer->status = status;
  if (status == ARES_SUCCESS && abuf != nullptr) {
    answer->data.assign(abuf, abuf + alen);
  }
}

struct ChannelDeleter {
  void operator()(ares_channel ch) const { ares_destroy(ch); }
};
using Channel =
    std::unique_ptr<std::remove_pointer_t<ares_channel>, ChannelDeleter>;

std::string StripDot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// INET6_ADDRSTRLEN covers the longest text of either family with its terminating zero; a failed
// conversion gives "".
std::string AddrText(int family, const void* addr) {
  char buf[INET6_ADDRSTRLEN];
  return inet_ntop(family, addr, buf, sizeof buf) ? buf : "";
}

// Room given to the address parsers; addresses beyond this number are dropped from the result.
constexpr int kMaxAddrs = 256;

}  // namespace

const Error ErrNoData = commerr::New("no records of the asked type");
const Error ErrNXDomain = commerr::New("no such domain");

Result<std::vector<unsigned char>> Resolver::Query(const context::Context& ctx,
                                                   std::string_view name,
                                                   int type) const {
  InitLibrary();
  // A context that has already ended fails here, before a channel is made.
  if (Error err = ctx.Err()) {
    return commerr::Fail(Error(std::make_shared<TimeoutNode>(
        fmt::format("lookup {} {}: {}", TypeName(type), name, err.Text()),
        err)));
  }
  Answer answer;  // outlives the channel, whose end may still call back
  ares_options opts{};
  opts.timeout = static_cast<int>(opts_.timeout.count());
  opts.tries = std::max(1, opts_.tries);
  ares_channel raw = nullptr;
  int status =
      ares_init_options(&raw, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
  if (status != ARES_SUCCESS) {
    return commerr::Fail(
        commerr::New(fmt::format("resolver setup: {}", ares_strerror(status))));
  }
  // From here on each return destroys the channel and closes its sockets.
  Channel channel(raw);
  if (!opts_.servers.empty()) {
    std::string csv;
    for (const std::string& s : opts_.servers) {
      csv += csv.empty() ? s : "," + s;
    }
    status = ares_set_servers_ports_csv(raw, csv.c_str());
    if (status != ARES_SUCCESS) {
      return commerr::Fail(commerr::New(fmt::format(
          "resolver servers \"{}\": {}", csv, ares_strerror(status))));
    }
  }
  // c-ares needs a zero-terminated string, which a string_view does not promise.
  std::string qname(name);
  // The callback can run before ares_query returns, for a name that cannot be encoded for example;
  // the loop below is then skipped.
  ares_query(raw, qname.c_str(), ns_c_in, type, OnAnswer, &answer);

  const int done_fd = ctx.DoneFd();
  while (!answer.done) {
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    // Asked again on each pass, as c-ares may open and close sockets between passes, such as when
    // it turns from UDP to TCP.
    int bits = ares_getsock(raw, socks, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events != 0) fds.push_back({socks[i], events, 0});
    }
    if (done_fd >= 0) fds.push_back({done_fd, POLLIN, 0});
    timeval tv{};
    ares_timeout(raw, nullptr, &tv);
    // Microseconds are rounded up: 300 left become 1 ms, not 0. Rounding down would wake poll just
    // before the time-out is due and spin until it is.
    long wait_ms = tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000;
    if (auto deadline = ctx.Deadline()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - context::Clock::now());
      // The earlier of the two limits wins: 200 ms to the deadline and 60000 ms in c-ares give
      // 200. The lower bound matters because poll takes a negative time as "wait without end".
      wait_ms = std::clamp<long>(left.count(), 0, wait_ms);
    }
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(wait_ms));
    // Checked before the sockets, so an ended context wins over an answer that came in at the same
    // moment.
    if (ctx.Done()) {
      ares_cancel(raw);
      Error err = ctx.Err();
      return commerr::Fail(Error(std::make_shared<TimeoutNode>(
          fmt::format("lookup {} {}: {}", TypeName(type), name, err.Text()),
          err)));
    }
    // Nothing is ready. Called without sockets, c-ares just handles its time-outs: it sends the
    // query again or gives up and calls OnAnswer.
    if (n <= 0) {
      ares_process_fd(raw, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (const pollfd& p : fds) {
      if (p.fd == done_fd || p.revents == 0) continue;
      // Errors and hang-ups are passed on as readable, so that c-ares reads the socket and notices
      // the failure itself.
      bool rd = p.revents & (POLLIN | POLLERR | POLLHUP);
      bool wr = p.revents & POLLOUT;
      ares_process_fd(raw, rd ? p.fd : ARES_SOCKET_BAD,
                      wr ? p.fd : ARES_SOCKET_BAD);
    }
  }
  if (answer.status != ARES_SUCCESS) {
    return commerr::Fail(StatusError(answer.status, name, type));
  }
  return std::move(answer.data);
}

Result<std::vector<Mx>> Resolver::LookupMX(const context::Context& ctx,
                                           std::string_view name) const {
  auto data = Query(ctx, name, ns_t_mx);
  if (!data) return commerr::Fail(data.error());
  ares_mx_reply* reply = nullptr;
  int status = ares_parse_mx_reply(data->data(), data->size(), &reply);
  if (status != ARES_SUCCESS) {
    return commerr::Fail(StatusError(status, name, ns_t_mx));
  }
  std::vector<Mx> out;
  for (ares_mx_reply* r = reply; r != nullptr; r = r->next) {
    out.push_back({r->priority, StripDot(r->host ? r->host : "")});
  }
  // The list belongs to c-ares, so it is freed once the hosts have been copied.
  ares_free_data(reply);
  std::stable_sort(out.begin(), out.end(),
                   [](const Mx& a, const Mx& b) { return a.pref < b.pref; });
  return out;
}

Result<std::vector<std::string>> Resolver::LookupTXT(
    const context::Context& ctx, std::string_view name) const {
  auto data = Query(ctx, name, ns_t_txt);
  if (!data) return commerr::Fail(data.error());
  ares_txt_ext* reply = nullptr;
  int status = ares_parse_txt_reply_ext(data->data(), data->size(), &reply);
  if (status != ARES_SUCCESS) {
    return commerr::Fail(StatusError(status, name, ns_t_txt));
  }
  std::vector<std::string> out;
  for (ares_txt_ext* r = reply; r != nullptr; r = r->next) {
    // The parser gives one node per string and marks the first of each record, so "part one " and
    // "part two" of one record end up in one element. The test for an empty list keeps back()
    // valid.
    if (r->record_start || out.empty()) out.emplace_back();
    out.back().append(reinterpret_cast<const char*>(r->txt), r->length);
  }
  ares_free_data(reply);
  return out;
}

Result<std::vector<std::string>> Resolver::LookupA(
    const context::Context& ctx, std::string_view name) const {
  auto data = Query(ctx, name, ns_t_a);
  if (!data) return commerr::Fail(data.error());
  std::vector<ares_addrttl> addrs(kMaxAddrs);
  // Holds the capacity on the way in and the number of addresses stored on the way out.
  int n = kMaxAddrs;
  int status =
      ares_parse_a_reply(data->data(), data->size(), nullptr, addrs.data(), &n);
  // A reply that parses but holds no address becomes ErrNoData instead of an empty success.
  if (status == ARES_SUCCESS && n == 0) status = ARES_ENODATA;
  if (status != ARES_SUCCESS) {
    return commerr::Fail(StatusError(status, name, ns_t_a));
  }
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(AddrText(AF_INET, &addrs[i].ipaddr));
  }
  return out;
}

Result<std::vector<std::string>> Resolver::LookupAAAA(
    const context::Context& ctx, std::string_view name) const {
  auto data = Query(ctx, name, ns_t_aaaa);
  if (!data) return commerr::Fail(data.error());
  std::vector<ares_addr6ttl> addrs(kMaxAddrs);
  int n = kMaxAddrs;
  int status = ares_parse_aaaa_reply(data->data(), data->size(), nullptr,
                                     addrs.data(), &n);
  if (status == ARES_SUCCESS && n == 0) status = ARES_ENODATA;
  if (status != ARES_SUCCESS) {
    return commerr::Fail(StatusError(status, name, ns_t_aaaa));
  }
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(AddrText(AF_INET6, &addrs[i].ip6addr));
  }
  return out;
}

Result<std::vector<std::string>> Resolver::LookupPTR(
    const context::Context& ctx, std::string_view ip) const {
  std::string rname = ReverseName(ip);
  if (rname.empty()) {
    return commerr::Fail(
        commerr::New(fmt::format("lookup PTR {}: not an address", ip)));
  }
  auto data = Query(ctx, rname, ns_t_ptr);
  if (!data) return commerr::Fail(data.error());
  in6_addr addr{};
  std::string text(ip);
  // ReverseName has accepted the text, so what is not IPv4 must be IPv6. The in6_addr is large
  // enough to hold either form.
  int family =
      inet_pton(AF_INET, text.c_str(), &addr) == 1 ? AF_INET : AF_INET6;
  if (family == AF_INET6) inet_pton(AF_INET6, text.c_str(), &addr);
  hostent* host = nullptr;
  int status = ares_parse_ptr_reply(
      data->data(), data->size(), &addr,
      family == AF_INET ? sizeof(in_addr) : sizeof(in6_addr), family, &host);
  if (status != ARES_SUCCESS) {
    return commerr::Fail(StatusError(status, rname, ns_t_ptr));
  }
  std::vector<std::string> out;
  // Drops empty names and repeats, as the same name can stand in h_name and among the aliases.
  auto add = [&out](const char* n) {
    std::string s = StripDot(n);
    if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) {
      out.push_back(std::move(s));
    }
  };
  if (host->h_name != nullptr) add(host->h_name);
  for (char** a = host->h_aliases; a != nullptr && *a != nullptr; ++a) add(*a);
  ares_free_hostent(host);
  if (out.empty())
    return commerr::Fail(StatusError(ARES_ENODATA, rname, ns_t_ptr));
  return out;
}

std::string ReverseName(std::string_view ip) {
  std::string text(ip);
  unsigned char b[16];
  if (inet_pton(AF_INET, text.c_str(), b) == 1) {
    return fmt::format("{}.{}.{}.{}.in-addr.arpa", b[3], b[2], b[1], b[0]);
  }
  if (inet_pton(AF_INET6, text.c_str(), b) != 1) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Goes from the last byte to the first, low half before high: 0xb8 gives "8.b.". Sixteen bytes
  // make 32 digits, zeros included.
  for (int i = 15; i >= 0; --i) {
    out += kHex[b[i] & 0xf];
    out += '.';
    out += kHex[b[i] >> 4];
    out += '.';
  }
  return out + "ip6.arpa";
}

}  // namespace vorn::dns
