// A milter protocol client: one conversation over one connection. Every
// step writes one packet and waits for the milter's answer; a progress
// answer only restarts the wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/net/conn.h"
#include "lib/rawmessage/stream.h"
#include "milter/wire.h"

namespace vorn::milter {

// Action flags offered to the milter.
inline constexpr uint32_t kActAddHeaders = 0x01;
inline constexpr uint32_t kActChangeBody = 0x02;
inline constexpr uint32_t kActAddRcpt = 0x04;
inline constexpr uint32_t kActDelRcpt = 0x08;
inline constexpr uint32_t kActChangeHeaders = 0x10;

// The protocol version this client speaks.
inline constexpr uint32_t kProtocolVersion = 6;

// Body packets carry at most this many bytes.
inline constexpr size_t kBodyChunk = 65535;

// Opens a connection for a network name ("tcp") and an address.
using Dialer = std::function<commerr::Result<std::unique_ptr<net::Conn>>(
    const std::string& network, const std::string& address)>;

struct Options {
  Dialer dialer;
  std::chrono::milliseconds read_timeout{0};
  std::chrono::milliseconds write_timeout{0};
  uint32_t action_mask = 0;
  uint32_t protocol_mask = 0;
};

// The milter's answer to a step: its code and, for a reply-code answer, the
// SMTP reply it asks for.
struct Action {
  char code = 0;
  std::string reply;
};

// One request made at the end of the body, in the milter's words: header
// requests fill name, index and value; a body replacement fills body; any
// other request keeps its whole data in body.
struct Modification {
  char code = 0;
  std::string name;
  uint32_t index = 0;
  std::string value;
  std::string body;
};

struct EndOfBodyAnswer {
  Action action;
  std::vector<Modification> modifications;
};

// Address families of the connection information.
inline constexpr char kFamilyUnknown = 'U';
inline constexpr char kFamilyInet = '4';
inline constexpr char kFamilyInet6 = '6';

class Client {
 public:
  // Connects and negotiates the options.
  static commerr::Result<std::unique_ptr<Client>> Open(
      const std::string& network, const std::string& address,
      const Options& opts);
  // Says goodbye to the milter and closes the connection.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The SMTP client: its host name, address family and, for a known
  // family, port and address.
  commerr::Result<Action> Connect(const std::string& hostname, char family,
                                  uint16_t port, const std::string& address);
  commerr::Result<Action> Helo(const std::string& name);
  commerr::Result<Action> Mail(const std::string& sender,
                               const std::vector<std::string>& args);
  commerr::Result<Action> Rcpt(const std::string& rcpt,
                               const std::vector<std::string>& args);
  commerr::Result<Action> Header(const std::string& name,
                                 const std::string& value);
  commerr::Result<Action> EndOfHeader();
  // Sends the body read from `body` in chunks; every chunk's answer goes
  // to `check`, whose error ends the step. Then the end of the body, whose
  // answer comes with the modification requests made before it.
  commerr::Result<EndOfBodyAnswer> Body(
      rawmessage::Reader& body,
      const std::function<commerr::Error(const Action&)>& check);

 private:
  Client(std::unique_ptr<net::Conn> conn, const Options& opts);

  commerr::Error Negotiate(const Options& opts);
  // Writes a packet and reads its answer.
  commerr::Result<Action> Step(char cmd, std::string_view data);
  // The next answer that is not a progress note.
  commerr::Result<Packet> Answer();

  std::unique_ptr<net::Conn> conn_;
  Wire wire_;
};

}  // namespace vorn::milter
