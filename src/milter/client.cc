/*
 * Speaks the client side of the milter protocol over one connection. Open dials and negotiates
 * before it hands out a client; after that each SMTP step is packed into one packet by its method
 * and sent through Step, which waits for a single answer. Body differs: it sends chunks through
 * Step, then collects the modification requests that precede the final answer. Progress notes are
 * swallowed in Answer, through which all reads after the negotiation pass. The order of the steps
 * is up to the caller, as nothing here enforces it.
 */
#include "milter/client.h"

#include <fmt/core.h>

#include <string_view>

#include "lib/commerr/commerr.h"

namespace vorn::milter {

namespace {

// Protocol commands.
constexpr char kCmdOptNeg = 'O';
constexpr char kCmdConnect = 'C';
constexpr char kCmdHelo = 'H';
constexpr char kCmdMail = 'M';
constexpr char kCmdRcpt = 'R';
constexpr char kCmdHeader = 'L';
constexpr char kCmdEndOfHeader = 'N';
constexpr char kCmdBody = 'B';
constexpr char kCmdEndOfBody = 'E';
// Sent only by the destructor, which does not wait for an answer.
constexpr char kCmdQuit = 'Q';

// Answers that are neither a verdict nor a request.
constexpr char kReplyCode = 'y';
constexpr char kProgress = 'p';

// Requests a milter may make before its answer to the end of the body.
constexpr std::string_view kModificationCodes = "+-2behimq";

// Writes the highest byte first, as the protocol wants it: 6 becomes 00 00 00 06.
void PutUint32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((v >> shift) & 0xff));
  }
}

// `in` must hold at least four bytes, which the caller checks. The casts to unsigned char keep a
// byte such as 0xff from being sign-extended over the higher bits.
uint32_t GetUint32(std::string_view in) {
  return (uint32_t{static_cast<unsigned char>(in[0])} << 24) |
         (uint32_t{static_cast<unsigned char>(in[1])} << 16) |
         (uint32_t{static_cast<unsigned char>(in[2])} << 8) |
         uint32_t{static_cast<unsigned char>(in[3])};
}

// `strings`, each ended by a NUL.
std::string NulJoined(const std::vector<std::string>& strings) {
  // An empty list gives no bytes at all, while an empty string still gives its NUL.
  std::string out;
  for (const std::string& s : strings) {
    out.append(s);
    out.push_back('\0');
  }
  return out;
}

// Takes one NUL-ended string off the front of `in`.
bool TakeString(std::string_view& in, std::string& out) {
  // Without a NUL it fails and leaves both `in` and `out` as they were.
  size_t nul = in.find('\0');
  if (nul == std::string_view::npos) return false;
  out.assign(in.substr(0, nul));
  in.remove_prefix(nul + 1);
  return true;
}

// The code decides the layout: 'h' holds name and value, 'm' and 'i' put a four-byte index before
// them, and other requests are kept whole in body. A missing NUL or a short index is an error.
commerr::Result<Modification> ParseModification(const Packet& packet) {
  Modification mod{.code = packet.cmd};
  std::string_view data = packet.data;
  bool ok = true;
  switch (packet.cmd) {
    case 'h':
      ok = TakeString(data, mod.name) && TakeString(data, mod.value);
      break;
    case 'm':
    case 'i':
      // The length has to be known before GetUint32 reads four bytes.
      ok = data.size() >= 4;
      if (ok) {
        mod.index = GetUint32(data);
        data.remove_prefix(4);
        ok = TakeString(data, mod.name) && TakeString(data, mod.value);
      }
      break;
    default:
      mod.body = packet.data;
  }
  if (!ok) {
    return commerr::Fail(commerr::Trace(commerr::New(fmt::format(
        "malformed milter modification request '{}'", packet.cmd))));
  }
  return mod;
}

// Only a reply-code answer keeps its data, without the NULs that end it: "451 4.7.1 Later" and a
// NUL become the plain text. For other codes the data is dropped.
Action ToAction(Packet packet) {
  Action action{.code = packet.cmd};
  if (packet.cmd == kReplyCode) {
    action.reply = std::move(packet.data);
    while (!action.reply.empty() && action.reply.back() == '\0') {
      action.reply.pop_back();
    }
  }
  return action;
}

}  // namespace

// wire_ is built from *conn_, so conn_ has to stay declared before it in the class.
Client::Client(std::unique_ptr<net::Conn> conn, const Options& opts)
    : conn_(std::move(conn)),
      wire_(*conn_, opts.read_timeout, opts.write_timeout) {}

Client::~Client() {
  // A goodbye that cannot be written changes nothing: the milter ends the
  // conversation when the connection closes.
  (void)wire_.Write(kCmdQuit);
  (void)conn_->Close();
}

commerr::Result<std::unique_ptr<Client>> Client::Open(
    const std::string& network, const std::string& address,
    const Options& opts) {
  // opts.dialer must be set, since calling an empty std::function throws.
  auto conn = opts.dialer(network, address);
  if (!conn) return commerr::Fail(commerr::Trace(conn.error()));
  // The constructor is private, which rules out std::make_unique. From here on the client owns the
  // connection, so a failed negotiation closes it through the destructor.
  std::unique_ptr<Client> client(new Client(std::move(*conn), opts));
  if (commerr::Error err = client->Negotiate(opts)) {
    return commerr::Fail(commerr::Trace(err));
  }
  return client;
}

commerr::Error Client::Negotiate(const Options& opts) {
  std::string data;
  PutUint32(data, kProtocolVersion);
  PutUint32(data, opts.action_mask);
  PutUint32(data, opts.protocol_mask);
  if (commerr::Error err = wire_.Write(kCmdOptNeg, data)) {
    return commerr::Trace(err);
  }
  auto answer = wire_.Read();
  if (!answer) return commerr::Trace(answer.error());
  // Twelve bytes are the three 32-bit numbers that an answer carries, just like the offer.
  if (answer->cmd != kCmdOptNeg || answer->data.size() < 12) {
    return commerr::Trace(commerr::New(
        fmt::format("milter negotiation failed: answer '{}' of {} bytes",
                    answer->cmd, answer->data.size())));
  }
  return {};
}

// Each turn is a new read with its own time-out, so a milter that keeps sending progress notes may
// take longer in total than read_timeout.
commerr::Result<Packet> Client::Answer() {
  for (;;) {
    auto packet = wire_.Read();
    if (!packet) return commerr::Fail(commerr::Trace(packet.error()));
    if (packet->cmd != kProgress) return packet;
    conn_->AckNow();
  }
}

// Fits only commands that get exactly one answer. The end of the body may get several packets, and
// quitting gets none, so both write to the wire directly.
commerr::Result<Action> Client::Step(char cmd, std::string_view data) {
  if (commerr::Error err = wire_.Write(cmd, data)) {
    return commerr::Fail(commerr::Trace(err));
  }
  auto packet = Answer();
  if (!packet) return commerr::Fail(commerr::Trace(packet.error()));
  return ToAction(*std::move(packet));
}

commerr::Result<Action> Client::Connect(const std::string& hostname,
                                        char family, uint16_t port,
                                        const std::string& address) {
  std::string data = hostname;
  data.push_back('\0');
  data.push_back(family);
  // For an unknown family the data ends with the family byte. Otherwise the port follows, high
  // byte first: 40000 is 0x9c40 and goes out as 9c 40.
  if (family != kFamilyUnknown) {
    data.push_back(static_cast<char>(port >> 8));
    data.push_back(static_cast<char>(port & 0xff));
    data.append(address);
    data.push_back('\0');
  }
  return Step(kCmdConnect, data);
}

commerr::Result<Action> Client::Helo(const std::string& name) {
  return Step(kCmdHelo, NulJoined({name}));
}

commerr::Result<Action> Client::Mail(const std::string& sender,
                                     const std::vector<std::string>& args) {
  // Without arguments the second part is empty, and the data is just the sender and its NUL.
  std::string data = NulJoined({sender}) + NulJoined(args);
  return Step(kCmdMail, data);
}

commerr::Result<Action> Client::Rcpt(const std::string& rcpt,
                                     const std::vector<std::string>& args) {
  std::string data = NulJoined({rcpt}) + NulJoined(args);
  return Step(kCmdRcpt, data);
}

commerr::Result<Action> Client::Header(const std::string& name,
                                       const std::string& value) {
  return Step(kCmdHeader, NulJoined({name, value}));
}

commerr::Result<Action> Client::EndOfHeader() {
  return Step(kCmdEndOfHeader, {});
}

commerr::Result<EndOfBodyAnswer> Client::Body(
    rawmessage::Reader& body,
    const std::function<commerr::Error(const Action&)>& check) {
  std::string chunk(kBodyChunk, '\0');
  // A body of 150000 bytes goes out as 65535, 65535 and 18930. The end is found while the third
  // chunk fills, and that chunk is still sent. After an exact multiple of the chunk size, the next
  // turn gathers nothing and leaves the loop.
  for (bool end = false; !end;) {
    // Full chunks: the reader may hand out less than a chunk at a time.
    size_t filled = 0;
    while (filled < chunk.size()) {
      auto n = body.Read(std::span<char>(chunk).subspan(filled));
      if (!n) {
        // ErrEOF is the normal end. Another error ends the step before the end of the body is
        // announced, so the milter gives no verdict on a cut message. A count of zero is not an
        // end; it only leads to another read.
        if (!commerr::Is(n.error(), commerr::ErrEOF)) {
          return commerr::Fail(commerr::Trace(n.error()));
        }
        end = true;
        break;
      }
      filled += *n;
    }
    if (filled == 0) break;
    auto action = Step(kCmdBody, std::string_view(chunk.data(), filled));
    if (!action) return commerr::Fail(commerr::Trace(action.error()));
    if (commerr::Error err = check(*action)) {
      return commerr::Fail(commerr::Trace(err));
    }
  }
  // Sent for an empty body too, as the verdict is the answer to this command.
  if (commerr::Error err = wire_.Write(kCmdEndOfBody)) {
    return commerr::Fail(commerr::Trace(err));
  }
  EndOfBodyAnswer answer;
  for (;;) {
    auto packet = Answer();
    if (!packet) return commerr::Fail(commerr::Trace(packet.error()));
    // The first code outside the set is taken as the final answer, whatever it is; testing it is
    // left to the caller.
    if (kModificationCodes.find(packet->cmd) == std::string_view::npos) {
      answer.action = ToAction(*std::move(packet));
      return answer;
    }
    auto mod = ParseModification(*packet);
    // One malformed request fails the whole step, and the requests gathered before it are dropped
    // with it.
    if (!mod) return commerr::Fail(commerr::Trace(mod.error()));
    answer.modifications.push_back(*std::move(mod));
    // Milters commonly write each request and the verdict apart, and the
    // verdict waits for this acknowledgement (about 40 ms if delayed).
    conn_->AckNow();
  }
}

}  // namespace vorn::milter
