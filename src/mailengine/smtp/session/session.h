// One SMTP session: the record of a connection's state, the control values
// by which the command handlers steer the command loop, and the loop's one
// step. Only the session core reads the wire; the handlers answer through
// Reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/helpers/net_reader.h"
#include "lib/helpers/strings.h"
#include "lib/net/conn.h"
#include "logutils/logutils.h"
#include "mailengine/connection/engine.h"
#include "mailengine/smtp/session/validator.h"

namespace vorn::smtp::session {

using commerr::Error;
using context::Context;

// Control values. Their texts reach only debug lines.
extern const Error ErrContinue;              // "continue"
extern const Error ErrQuit;                  // "quit"
extern const Error ErrSyntaxError;           // "syntax error"
extern const Error ErrStartTLS;              // "starttls"
extern const Error ErrSmtpAuthOK;            // "auth ok"
extern const Error ErrSmtpAuthFailed;        // "auth failed"
extern const Error ErrSMTPBanned;            // "smtp client ip banned"
extern const Error ErrSmtpAuthUnavailable;   // "auth cannot be checked"
extern const Error ErrValidateOK;            // "validate ok"
extern const Error ErrValidateEmptyEmail;    // "validate fail. empty email"
extern const Error ErrValidateEmailInvalid;  // "validate fail. email invalid"
extern const Error ErrValidateAuthRequired;  // "validate fail. auth required"
extern const Error ErrValidateGreylisted;    // "validate fail. greylisted"
extern const Error ErrValidateBlacklisted;   // "validate fail. blacklisted"
extern const Error ErrValidateSpfFailed;     // "validate fail. spf failed"
// "validate fail. spf temporary error": a lookup could not be answered.
extern const Error ErrValidateSpfTempError;
extern const Error
    ErrValidateIPDnsBlacklisted;  // "validate fail. ip dns blacklisted"
extern const Error ErrValidateEmailNotOwnedByUser;
extern const Error ErrValidateEmptyRcpt;     // "validate fail. empty rcpt"
extern const Error ErrValidateNotOpenRelay;  // "validate fail. not open relay"
extern const Error ErrValidateRcptUnknown;   // "validate fail. rcpt unknown"
extern const Error ErrValidateMilterScanDiscard;

// The session journal lines.
inline constexpr connection::Journal kJournal = {
    .info = &logutils::SMTPSessionInfo,
    .warn = &logutils::SMTPSessionWarn,
    .trying = "Trying to auth.",
    .sasl_response = "AUTH response",
};

// The longest command or AUTH line is one byte less than this, its CR
// counted.
inline constexpr size_t kLineLimit = helpers::kPeerLineLimit;
// The longest line of message data, likewise.
inline constexpr size_t kDataLineLimit = 4096;
// The most recipients (and RCPT commands) of one transaction; RFC 5321
// asks for at least 100. Each recipient gets a copy of the message.
inline constexpr size_t kMaxRecipients = 1000;
// The most commands a session may send without a transaction, counted
// since it began or since its last queued message: a client that only
// trickles NOOPs and the like cannot keep its connection for the whole
// session limit. RCPT commands of a transaction within kMaxRecipients do
// not count.
inline constexpr int kMaxIdleCommands = 100;

// The time one command line may take to arrive: 300 seconds, or in a
// build with the unit tests the seconds in VORN_TEST_SMTP_LINE_TIMEOUT when
// it is set, so that the system tests can watch an idle client time out.
std::chrono::steady_clock::duration LineTimeout();

struct smtpCmdStruct {
  std::string cmd;
  std::string params;
};

class Session;
using CmdFunc = Error (Session::*)(const Context&, const std::string&);

class Session {
 public:
  bool heloEhloGot = false;
  bool Authenticated = false;
  bool TLS = false;
  bool senderGot = false;
  bool AuthNeedTLS = false;
  std::string AuthID;
  std::string SenderIP;
  std::string Sender;
  std::string MasterUser;
  std::vector<std::string> DnsBlacklisted;
  helpers::StringSet Recipients;
  // RCPT commands of the current transaction.
  size_t rcptCommands = 0;
  // Commands without a transaction (see kMaxIdleCommands).
  int idleCommands = 0;
  int8_t syntaxErrors = 0;
  std::string Sid;
  std::unique_ptr<net::Conn> Conn;
  std::string HeloHost;
  int SenderPort = 0;
  helpers::NetReader Reader;
  validator validator_;
  bool sslAvailable = false;

  // Reads "ServerName" and sends the greeting.
  Error Banner(const Context& ctx);
  // Reads one line and runs its command: a control value or an error.
  Error Process(const Context& ctx);
  // Replaces Conn by `tls` (which wraps it) after STARTTLS; drops every
  // byte read ahead and returns to the state right after the greeting, so
  // nothing sent in the clear survives into the encrypted session.
  void SwitchTLS(std::unique_ptr<net::Conn> tls);

  // Sends one reply line; a failed write is left for the next read to find.
  void Reply(std::string_view text);
  Error syntaxError();
  void resetSession();
  // Whether RCPT may add a recipient to the transaction: MAIL came, and
  // neither its recipients nor its RCPT commands reached kMaxRecipients.
  bool rcptRoom() const;

  Error cmdQuit(const Context& ctx, const std::string& params);
  Error cmdRset(const Context& ctx, const std::string& params);
  Error cmdEhlo(const Context& ctx, const std::string& params);
  Error cmdHelo(const Context& ctx, const std::string& params);
  Error cmdMail(const Context& ctx, const std::string& params);
  Error cmdRcpt(const Context& ctx, const std::string& params);
  Error cmdData(const Context& ctx, const std::string& params);
  Error cmdNoop(const Context& ctx, const std::string& params);
  Error cmdAuth(const Context& ctx, const std::string& params);
  Error cmdStarttls(const Context& ctx, const std::string& params);

  Session(std::unique_ptr<net::Conn> conn, bool tls);

 private:
  commerr::Result<smtpCmdStruct> parse(std::string_view line);
};

// The handlers by command name; one table shared by every session.
const std::map<std::string, CmdFunc, std::less<>>& initCmdMap();

}  // namespace vorn::smtp::session
