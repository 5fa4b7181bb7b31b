/*
 * Delivers journal lines through one process-wide state. Send escapes the text, then tries the
 * outputs in order: a replacement sink, the journal's datagram socket, a memory file for entries
 * the socket refuses as too large, and standard error when no journal listens. The setters and
 * Send take the same mutex, so a change applies from the next entry on.
 */
#include "lib/journal/sink.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "lib/journal/text.h"

namespace vorn::journal {
namespace {

// The mutex guards path, sink and fd; the counter is atomic so that Dropped can read it without
// waiting for a writer.
struct State {
  std::mutex mu;
  std::string path = "/run/systemd/journal/socket";
  Sink sink;
  int fd = -1;
  std::atomic<uint64_t> dropped = 0;
};

State& Shared() {
  static State* state = new State();  // used until the last thread ends
  return *state;
}

void AppendField(std::string& out, std::string_view name,
                 std::string_view value) {
  out += name;
  out += '=';
  out += value;
  out += '\n';
}

// An entry too large for one datagram travels as a sealed memory file.
bool SendAsMemfd(int sock, const sockaddr_un& addr, const std::string& data) {
  // Without MFD_ALLOW_SEALING the seals below would be refused.
  int mfd = ::memfd_create("journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (mfd < 0) return false;
  bool ok =
      ::write(mfd, data.data(), data.size()) ==
          static_cast<ssize_t>(data.size()) &&
      ::fcntl(mfd, F_ADD_SEALS,
              F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
  if (ok) {
    char control[CMSG_SPACE(sizeof(int))] = {};
    // The message carries no data bytes, only the descriptor as ancillary data.
    msghdr msg = {};
    msg.msg_name = const_cast<sockaddr_un*>(&addr);
    msg.msg_namelen = sizeof addr;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cmsg), &mfd, sizeof(int));
    ok = ::sendmsg(sock, &msg, MSG_NOSIGNAL) >= 0;
  }
  ::close(mfd);
  // Closing our descriptor does not disturb a sent entry, because the queued message holds its own
  // reference to the file.
  return ok;
}

}  // namespace

std::string EncodeEntry(int priority, std::string_view message) {
  std::string out;
  // The field names, equals signs and line feeds take 19 bytes, which leaves 5 for the priority's
  // digits.
  out.reserve(message.size() + 24);
  AppendField(out, "PRIORITY", fmt::format("{}", priority));
  // This name=value form ends at the first line feed, so the message must have none; Send escapes
  // it beforehand.
  AppendField(out, "MESSAGE", message);
  return out;
}

void Send(int priority, std::string_view text) {
  // A final line feed is the line's end, as a logger's lines end.
  if (text.ends_with('\n')) text.remove_suffix(1);
  // Runs after the final line feed is removed, which would otherwise show up as a written "\n".
  // Only one is removed: a second one is escaped.
  const std::string message = Escape(text);
  State& st = Shared();
  // Held until the entry is written, the sink's call included, so a sink must not call Send or the
  // setters: the mutex is not recursive.
  std::lock_guard lock(st.mu);
  if (st.sink) {
    st.sink(priority, message);
    return;
  }
  // Never blocking: a journal that cannot keep up must not stall the
  // connection tasks that write to it.
  if (st.fd < 0) {
    // Opened on first use and kept. If this fails, fd stays negative, the line goes to standard
    // error and the next call tries again.
    st.fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  }
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The address is zeroed and one byte is left over, so the path stays terminated even when cut.
  std::strncpy(addr.sun_path, st.path.c_str(), sizeof addr.sun_path - 1);
  std::string data = EncodeEntry(priority, message);
  if (st.fd >= 0) {
    ssize_t n = ::sendto(st.fd, data.data(), data.size(), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (n >= 0) return;
    if ((errno == EMSGSIZE || errno == ENOBUFS) &&
        SendAsMemfd(st.fd, addr, data)) {
      return;
    }
    // After a failed SendAsMemfd, errno comes from that attempt rather than from sendto.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
      st.dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    // These three mean that nothing listens at the path; after other errors the line is given up
    // without being counted.
    if (errno != ENOENT && errno != ECONNREFUSED && errno != ENOTDIR) return;
  }
  // No journal here: the same line on standard error.
  std::string line = fmt::format("<{}>{}\n", priority, message);
  [[maybe_unused]] size_t n = std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

uint64_t Dropped() { return Shared().dropped.load(std::memory_order_relaxed); }

void SetSocketPath(std::string path) {
  State& st = Shared();
  std::lock_guard lock(st.mu);
  st.path = std::move(path);
}

void SetSink(Sink sink) {
  State& st = Shared();
  std::lock_guard lock(st.mu);
  st.sink = std::move(sink);
}

}  // namespace vorn::journal
