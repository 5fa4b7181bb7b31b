/*
 * Plays one message through a milter as an SMTP conversation and turns the milter's last answer
 * into a lastAction. CheckMsg takes the address and options from the settings; CheckMsgWith opens
 * the client and sends connection, greeting, sender, recipients, header and body in that order.
 * The answers on the way are only checked for being a known code, so a rejection at an early step
 * does not end the conversation. The answer to the end of the body alone, with its modification
 * requests, reaches Build.
 */
#include <arpa/inet.h>
#include <fmt/core.h>

#include <algorithm>
#include <memory>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/rawmessage/entity.h"
#include "milter/client.h"
#include "milter/conn_options.h"
#include "milter/milter.h"

namespace vorn::milter {

namespace {

// The answers that may come to any step: accept, continue, discard,
// reject, temporary failure, reply code.
constexpr std::string_view actionAcceptReject = "acdrty";

// An error here means that the milter answered outside the protocol, not that it refused the
// message: 'r' and 't' pass just as 'a' does.
commerr::Error CheckAnswer(const Action& action) {
  if (actionAcceptReject.find(action.code) == std::string_view::npos) {
    return commerr::Trace(commerr::New("not accept/reject response"));
  }
  return {};
}

// Runs one step and checks its answer.
commerr::Error Expect(const commerr::Result<Action>& action) {
  if (!action) return commerr::Trace(action.error());
  if (commerr::Error err = CheckAnswer(*action)) return commerr::Trace(err);
  return {};
}

// The message store as a byte source for the header reader.
class MessageSource final : public rawmessage::Reader {
 public:
  explicit MessageSource(vorntypes::MessageReaderWriter& message)
      : message_(message) {}
  commerr::Result<size_t> Read(std::span<char> buffer) override {
    return message_.Read(buffer);
  }

 private:
  // Borrowed, not owned: the store has to outlive the source.
  vorntypes::MessageReaderWriter& message_;
};

// Text that is neither kind of address, the empty string included, gives kFamilyUnknown, for which
// Client::Connect leaves out port and address. The buffer has the size of the larger, IPv6 form.
char FamilyOf(const std::string& ip) {
  unsigned char buf[sizeof(in6_addr)];
  if (::inet_pton(AF_INET, ip.c_str(), buf) == 1) return kFamilyInet;
  if (::inet_pton(AF_INET6, ip.c_str(), buf) == 1) return kFamilyInet6;
  return kFamilyUnknown;
}

// The data of a request as a line of text: its strings end with NULs.
std::string Printable(std::string data) {
  while (!data.empty() && data.back() == '\0') data.pop_back();
  // The NULs at the end are already gone, so only separators become spaces: "a", NUL, "b", NUL
  // reads "a b".
  std::replace(data.begin(), data.end(), '\0', ' ');
  return data;
}

lastAction Build(const context::Context& ctx, EndOfBodyAnswer answer) {
  // After the end of the body there is nothing left to continue with, so 'c' counts as acceptance
  // like 'a'.
  lastAction result{
      .Accept = answer.action.code == 'a' || answer.action.code == 'c',
      .Code = answer.action.code,
      .ResMessage = std::move(answer.action.reply),
  };
  for (Modification& mod : answer.modifications) {
    switch (mod.code) {
      case 'b':
        // A new body may come in several requests, and their order is the order of its text.
        result.Body.append(mod.body);
        break;
      case 'h':
        result.AddHeaders.emplace_back(std::move(mod.name),
                                       std::move(mod.value));
        break;
      case 'm':
        result.ChangeHeaders.push_back(
            ChangeHeader{.Key = std::move(mod.name),
                         .Idx = mod.index,
                         .Val = std::move(mod.value)});
        break;
      // A request without a place in the result, such as '+' for an added recipient, is journaled
      // and has no other effect on the outcome.
      default:
        journal::Debug(
            ctx, fmt::format("unsupported milter modification action. CMD: "
                             "'{}', DATA: {}",
                             mod.code, Printable(mod.body)));
    }
  }
  return result;
}

}  // namespace

commerr::Result<lastAction> CheckMsg(const context::Context& ctx,
                                     const std::string& client_ip,
                                     int client_port, const std::string& helo,
                                     const std::string& sender,
                                     const std::vector<std::string>& recipients,
                                     vorntypes::MessageReaderWriter& message) {
  auto params = milterConnOptions(ctx);
  if (!params) return commerr::Fail(commerr::Trace(params.error()));
  return CheckMsgWith(ctx, params->connAddr, params->opts, client_ip,
                      client_port, helo, sender, recipients, message);
}

commerr::Result<lastAction> CheckMsgWith(
    const context::Context& ctx, const std::string& address,
    const Options& opts, const std::string& client_ip, int client_port,
    const std::string& helo, const std::string& sender,
    const std::vector<std::string>& recipients,
    vorntypes::MessageReaderWriter& message) {
  auto client = Client::Open("tcp", address, opts);
  if (!client) return commerr::Fail(commerr::Trace(client.error()));
  // The client lives until this function returns, so each return below also says goodbye and
  // closes the connection through its destructor.
  Client& c = **client;

  // The caller may leave the store at any position, even at its end, so it is rewound before the
  // header is read.
  if (auto pos = message.Seek(0, vorntypes::kSeekStart); !pos) {
    return commerr::Fail(commerr::Trace(pos.error()));
  }
  // The header the queue keeps is the one the milter judges and edits.
  auto msg =
      rawmessage::ReadMessageToQueue(std::make_shared<MessageSource>(message));
  if (!msg) return commerr::Fail(commerr::Trace(msg.error()));
  rawmessage::RawEntity& entity = *msg;

  char family = FamilyOf(client_ip);
  // The client as a host name: the bracketed address, since no reverse
  // lookup is made for it.
  std::string hostname = fmt::format("[{}]", client_ip);
  // client_port has to lie between 0 and 65535, since the cast keeps only the low 16 bits.
  if (commerr::Error err = Expect(c.Connect(
          hostname, family, static_cast<uint16_t>(client_port), client_ip))) {
    return commerr::Fail(commerr::Trace(err));
  }
  if (commerr::Error err = Expect(c.Helo(helo))) {
    return commerr::Fail(commerr::Trace(err));
  }
  // The brackets are added here, so an empty sender goes out as "<>"; recipients are sent as they
  // were given.
  if (commerr::Error err = Expect(c.Mail(fmt::format("<{}>", sender), {}))) {
    return commerr::Fail(commerr::Trace(err));
  }
  for (const std::string& rcpt : recipients) {
    if (commerr::Error err = Expect(c.Rcpt(rcpt, {}))) {
      return commerr::Fail(commerr::Trace(err));
    }
  }
  rawmessage::Header& header = entity.header();
  // Without fields the end-of-header step is left out too, and the body follows the recipients
  // directly.
  if (header.Len() > 0) {
    rawmessage::HeaderFields fields = header.Fields();
    while (fields.Next()) {
      if (commerr::Error err = Expect(c.Header(fields.Key(), fields.Value()))) {
        return commerr::Fail(commerr::Trace(err));
      }
    }
    if (commerr::Error err = Expect(c.EndOfHeader())) {
      return commerr::Fail(commerr::Trace(err));
    }
  }
  // Body applies CheckAnswer to the answer to each chunk, but returns the final action unchecked,
  // which is why it is tested once more before Build.
  auto answer = c.Body(*entity.body(), CheckAnswer);
  if (!answer) return commerr::Fail(commerr::Trace(answer.error()));
  if (commerr::Error err = CheckAnswer(answer->action)) {
    return commerr::Fail(commerr::Trace(err));
  }
  return Build(ctx, *std::move(answer));
}

}  // namespace vorn::milter
