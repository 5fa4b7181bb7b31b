// The client side of SMTP (and of LMTP) on one connection: greeting, EHLO
// or HELO and the server's extensions, STARTTLS, authentication, one mail
// transaction and QUIT. The caller drives it step by step; it decides
// nothing about routes or retries, and it belongs to one task.
//
// Failures are returned, not acted on: a failed command leaves the
// connection open for the caller to Close, except that a refused greeting
// closes it, a failed authentication sends "*" and QUIT, and Quit closes it
// after the server's 221. A reply with an unexpected code fails with a
// ReplyError (see reply_error.h); connection failures come back traced.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/net/conn.h"
#include "lib/net/tls.h"
#include "lib/smtpclient/auth.h"
#include "lib/smtpclient/reply_error.h"
#include "lib/smtpclient/text.h"

namespace vorn::smtpclient {

// A command line holding CR or LF, refused before anything is sent.
extern const Error ErrLineBreak;  // "smtp: A line must not contain CR or LF"

struct Timeouts {
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  // For every reply line and every write.
  std::chrono::milliseconds reply = std::chrono::minutes(5);
};

class Client;

// Reads the greeting, which must be 220; any other reply or a failed read
// closes `conn` and fails. `host` is the server's name for the
// authentication mechanisms.
Result<std::unique_ptr<Client>> NewClient(std::unique_ptr<net::Conn> conn,
                                          const std::string& host,
                                          Timeouts timeouts = {});
// The same for LMTP: LHLO instead of EHLO, no HELO, and one reply per
// accepted recipient at the end of the data.
Result<std::unique_ptr<Client>> NewLMTPClient(std::unique_ptr<net::Conn> conn,
                                              const std::string& host,
                                              Timeouts timeouts = {});

// The writer of one message's data. Close ends the data and gives the text
// of the server's reply; over LMTP it reads the reply of every accepted
// recipient and fails with the first refusal. A later command on the client
// ends the data too; the writer then fails. It must not outlive its client.
class DataCloser {
 public:
  Error Write(std::string_view data);
  Result<std::string> Close();

 private:
  friend class Client;
  DataCloser(Client* client, uint64_t id) : client_(client), id_(id) {}
  Client* client_;
  uint64_t id_;
};

class Client {
 public:
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Greets with `local_name` instead of "localhost"; only before any other
  // operation.
  Error Hello(const std::string& local_name);
  // Whether the last EHLO reply listed `name` (upper-cased before the
  // lookup, the server's keywords taken as sent), and its parameter text.
  std::pair<bool, std::string> Extension(const std::string& name);
  // STARTTLS, expecting 220; then TLS over the connection and a new EHLO.
  // `server_name` goes out as SNI and is what `config` verifies, if it does.
  Error StartTLS(std::shared_ptr<net::TlsConfig> config,
                 const std::string& server_name);
  Error Auth(smtpclient::Auth& mechanism);
  // MAIL FROM, with BODY=8BITMIME and SMTPUTF8 when the server offers them.
  Error Mail(const std::string& from);
  // RCPT TO; any 25x reply is accepted.
  Error Rcpt(const std::string& to);
  Result<DataCloser> Data();
  Error Quit();
  // One message: MAIL FROM `from`, RCPT TO `to`, the data, then QUIT; the
  // text of the reply to the end of the data. Once that reply accepted the
  // message, the transaction has succeeded whatever QUIT answers.
  Result<std::string> Send(const std::string& from, const std::string& to,
                           std::string_view message);
  // Closes the connection; a second close is harmless.
  Error Close();

  bool TLS() const { return tls_; }

 private:
  friend class DataCloser;
  friend Result<std::unique_ptr<Client>> NewClient(std::unique_ptr<net::Conn>,
                                                   const std::string&,
                                                   Timeouts);
  friend Result<std::unique_ptr<Client>> NewLMTPClient(
      std::unique_ptr<net::Conn>, const std::string&, Timeouts);
  Client(std::unique_ptr<net::Conn> conn, const std::string& host,
         Timeouts timeouts, bool lmtp);
  static Result<std::unique_ptr<Client>> Make(std::unique_ptr<net::Conn> conn,
                                              const std::string& host,
                                              Timeouts timeouts, bool lmtp);

  static Error ValidateLine(std::string_view line);
  Error hello();
  Error ehlo();
  Error helo();
  Result<std::string> EndData(uint64_t id);

  Text text_;
  bool lmtp_;
  bool tls_;
  std::string server_name_;
  std::optional<std::map<std::string, std::string>> ext_;
  std::vector<std::string> auth_;
  std::string local_name_ = "localhost";
  bool did_hello_ = false;
  Error hello_error_;
  int accepted_rcpts_ = 0;  // of the current transaction, for LMTP
};

// Connects to "host:port" (an IPv6 literal in brackets) within the connect
// time limit and makes a client with the host as the server's name.
Result<std::unique_ptr<Client>> Dial(const std::string& addr,
                                     Timeouts timeouts = {});
// The same for an LMTP server.
Result<std::unique_ptr<Client>> DialLMTP(const std::string& addr,
                                         Timeouts timeouts = {});

}  // namespace vorn::smtpclient
