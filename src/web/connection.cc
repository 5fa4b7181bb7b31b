#include "web/connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <variant>

#include "lib/helpers/fresh_thread.h"
#include "lib/net/descriptor.h"
#include "web/head.h"

namespace vorn::web::internal {
namespace {

using Clock = std::chrono::steady_clock;

const char* Reason(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Not Implemented";
  }
}

// How long a connection that ends with a body left unread goes on reading
// it: closed with unread bytes, the connection would be reset, and the
// reset can destroy the answer before the client has read it.
constexpr auto kLinger = std::chrono::seconds(2);

// Ends the sending half and reads and drops what the client still sends,
// until it closes or the linger time is over.
void Linger(net::Conn& conn) {
  if (conn.CloseWrite()) return;
  conn.SetReadDeadline(Clock::now() + kLinger);
  char sink[16384];
  while (conn.Read(sink)) {
  }
}

// Answers a request that is refused before anything after its head is
// read; the connection ends after it.
void Refuse(net::Conn& conn, int status, const Limits& limits) {
  conn.SetWriteDeadline(Clock::now() + limits.write_timeout);
  if (conn.WriteString(
          fmt::format("HTTP/1.1 {} {}\r\nContent-Length: 0\r\nConnection: "
                      "close\r\n\r\n",
                      status, Reason(status)))) {
    return;
  }
  Linger(conn);
}

enum class HeadRead { kComplete, kEnded, kTimedOut, kTooLarge };

// Reads until `buffer` holds a whole head, which then ends at `head_end`.
HeadRead ReadHead(net::Conn& conn, std::string& buffer, std::size_t& head_end,
                  Clock::time_point deadline, std::size_t max) {
  std::size_t scanned = 0;
  for (;;) {
    if (auto end = HeadEnd(buffer, scanned)) {
      head_end = *end;
      return head_end > max ? HeadRead::kTooLarge : HeadRead::kComplete;
    }
    if (buffer.size() >= max) return HeadRead::kTooLarge;
    conn.SetReadDeadline(deadline);
    char chunk[4096];
    auto got = conn.Read(chunk);
    if (!got) {
      return got.error().Timeout() ? HeadRead::kTimedOut : HeadRead::kEnded;
    }
    buffer.append(chunk, *got);
  }
}

// One request's stream: the head from the connection's buffer, then at
// most `budget` bytes of body, from the buffer and then the connection,
// each read under a deadline that holds the body to the minimal rate;
// answers go straight to the connection.
class ConnStream final : public httplib::Stream {
 public:
  ConnStream(net::Conn& conn, std::string& buffer, std::size_t head_end,
             uint64_t budget, bool chunked, Exchange& exchange,
             const Limits& limits, const net::HostPort& remote,
             const net::HostPort& local)
      : conn_(conn),
        buffer_(buffer),
        head_end_(head_end),
        budget_(budget),
        chunked_(chunked),
        exchange_(exchange),
        limits_(limits),
        remote_(remote),
        local_(local),
        body_start_(Clock::now()) {}

  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ < head_end_) return Take(ptr, std::min(size, head_end_ - pos_));
    if (body_ == budget_) {
      // A chunked body that does not end within its budget is too large;
      // any other body has simply ended.
      if (!chunked_) return 0;
      exchange_.too_large = true;
      return -1;
    }
    size = static_cast<size_t>(std::min<uint64_t>(size, budget_ - body_));
    if (pos_ < buffer_.size()) {
      ssize_t n = Take(ptr, std::min(size, buffer_.size() - pos_));
      body_ += n;
      return n;
    }
    auto allowed = limits_.body_grace +
                   std::chrono::seconds(
                       body_ / std::max<std::size_t>(limits_.min_body_rate, 1));
    conn_.SetReadDeadline(body_start_ + allowed);
    auto got = conn_.Read(std::span<char>(ptr, size));
    if (!got) {
      if (commerr::Is(got.error(), commerr::ErrEOF)) return 0;
      exchange_.too_slow = got.error().Timeout();
      return -1;
    }
    body_ += *got;
    return static_cast<ssize_t>(*got);
  }

  ssize_t write(const char* ptr, size_t size) override {
    conn_.SetWriteDeadline(Clock::now() + limits_.write_timeout);
    if (conn_.Write(std::span<const char>(ptr, size))) return -1;
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = remote_.host;
    port = remote_.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = local_.host;
    port = local_.port;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

  // Bytes of the buffer taken; the rest belongs to the next request.
  std::size_t used() const { return pos_; }
  uint64_t body_read() const { return body_; }

 private:
  ssize_t Take(char* ptr, std::size_t n) {
    std::memcpy(ptr, buffer_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  net::Conn& conn_;
  std::string& buffer_;
  std::size_t pos_ = 0;
  const std::size_t head_end_;
  const uint64_t budget_;
  const bool chunked_;
  Exchange& exchange_;
  const Limits& limits_;
  const net::HostPort& remote_;
  const net::HostPort& local_;
  const Clock::time_point body_start_;
  uint64_t body_ = 0;
};

// How much raw body a request may send: a chunked body's framing comes on
// top of its allowance.
uint64_t Budget(const Head& head, uint64_t allowance) {
  if (head.chunked) return 2 * allowance + 4096;
  return head.content_length;
}

// Whether the request's body was read to its end, so that the connection
// is at the start of the next request.
bool BodyConsumed(const Head& head, const Exchange& exchange,
                  const ConnStream& stream) {
  if (head.chunked) return exchange.body_read;
  return stream.body_read() == head.content_length;
}

// Serves requests on `conn` until it is to end.
void Serve(ServerState& server, net::Conn& conn, net::Conn* key,
           Clock::time_point accepted) {
  const Limits& limits = server.limits;
  const net::HostPort remote = net::SplitHostPort(conn.RemoteAddr());
  const net::HostPort local = net::SplitHostPort(conn.LocalAddr());
  std::string buffer;
  for (std::size_t served = 0;; ++served) {
    // The first request has the header time from the connection's start;
    // later ones may first wait idle, then have it from their first byte.
    Clock::time_point start = accepted;
    if (served > 0) {
      if (buffer.empty()) {
        conn.SetReadDeadline(Clock::now() + limits.keep_alive);
        if (conn.WaitReadable()) return;
      }
      start = Clock::now();
    }
    std::size_t head_end = 0;
    switch (ReadHead(conn, buffer, head_end, start + limits.header_timeout,
                     limits.max_head)) {
      case HeadRead::kComplete:
        break;
      case HeadRead::kEnded:
        return;
      case HeadRead::kTimedOut:
        if (!buffer.empty()) Refuse(conn, 408, limits);
        return;
      case HeadRead::kTooLarge:
        return Refuse(conn, 431, limits);
    }
    auto parsed = ParseHead(std::string_view(buffer).substr(0, head_end));
    if (const int* status = std::get_if<int>(&parsed)) {
      return Refuse(conn, *status, limits);
    }
    const Head& head = std::get<Head>(parsed);
    Exchange exchange;
    // The library would compress the answer itself at its dearest level:
    // what the client takes reaches the handler only.
    if (head.headers.contains("Accept-Encoding")) {
      auto [begin, end] = head.headers.equal_range("Accept-Encoding");
      for (auto it = begin; it != end; ++it) {
        if (!exchange.accept_encoding.empty()) exchange.accept_encoding += ", ";
        exchange.accept_encoding += it->second;
      }
      head_end = RemoveHeader(buffer, head_end, "Accept-Encoding");
    }
    auto [sent, mark_sent] =
        context::WithCancel(context::Context::Background());
    exchange.answered = sent;
    if (head.has_body()) {
      httplib::Request req;
      req.method = head.method;
      req.target = head.target;
      req.headers = head.headers;
      bool signed_in = limits.signed_in && limits.signed_in(req);
      exchange.allowance = signed_in ? limits.max_body : limits.guest_body;
      if (head.content_length > exchange.allowance) {
        return Refuse(conn, 413, limits);
      }
    }

    if (!server.connections.Begin(key)) return;
    ConnStream stream(conn, buffer, head_end, Budget(head, exchange.allowance),
                      head.chunked, exchange, limits, remote, local);
    bool last = served + 1 >= limits.keep_alive_requests;
    bool client_closes = false;
    bool answered;
    {
      ExchangeScope scope(&exchange);
      answered = server.engine.Serve(stream, last, client_closes);
    }
    mark_sent();
    bool more = server.connections.End(key);
    if (!answered || !more) return;
    if (head.has_body() && !BodyConsumed(head, exchange, stream)) {
      return Linger(conn);
    }
    if (last || client_closes) return;
    buffer.erase(0, stream.used());
    // An idle connection keeps no buffer.
    if (buffer.empty()) std::string().swap(buffer);
  }
}

}  // namespace

bool Connections::Add(net::Conn* conn, const std::string& ip) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  auto slot = slots_.TryTake(ip, net::Descriptor(*conn));
  if (!slot) return false;
  slots_.Started();
  conns_.emplace(conn, Entry{false, *slot});
  return true;
}

bool Connections::Begin(net::Conn* conn) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  conns_[conn].busy = true;
  return true;
}

bool Connections::End(net::Conn* conn) {
  std::lock_guard lock(mu_);
  conns_[conn].busy = false;
  return !stopping_;
}

void Connections::Remove(net::Conn* conn) {
  std::lock_guard lock(mu_);
  auto it = conns_.find(conn);
  if (it == conns_.end()) return;
  slots_.Release(it->second.slot);
  conns_.erase(it);
  removed_.notify_all();
}

bool Connections::Stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  stopping_ = true;
  for (const auto& [conn, entry] : conns_) {
    if (!entry.busy) (void)conn->Close();
  }
  bool in_time =
      removed_.wait_for(lock, limit, [this] { return conns_.empty(); });
  // Whatever still runs answers nobody.
  for (const auto& [conn, entry] : conns_) (void)conn->Close();
  return in_time;
}

void ServeConnection(const std::shared_ptr<ServerState>& server,
                     std::unique_ptr<net::Conn> conn,
                     Clock::time_point accepted) {
  net::Conn* key = conn.get();
  bool ready = true;
  if (server->tls) {
    conn = net::ServerTLS(std::move(conn), server->tls);
    conn->SetDeadline(accepted + server->limits.header_timeout);
    // The handshake's garbage goes with a thread of its own; the
    // connection may wait on this one for a long while.
    helpers::RunOnFreshThread(helpers::kConnectionStack,
                              [&] { ready = !conn->Handshake(); });
  }
  if (ready) Serve(*server, *conn, key, accepted);
  (void)conn->Close();
  server->connections.Remove(key);
}

}  // namespace vorn::web::internal
