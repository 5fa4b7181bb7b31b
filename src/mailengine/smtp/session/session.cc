/*
 * Runs the command side of a session. Process reads a line, parses it, finds the handler in
 * initCmdMap and returns a control value to its caller, while Reply writes the answers. Counters
 * in the session limit syntax errors, RCPT commands and commands without a transaction.
 * resetSession clears the first two but not idleCommands, so repeated RSET commands still run into
 * that limit.
 */
#include "mailengine/smtp/session/session.h"

#include <fmt/format.h>

#include <utility>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/vornsettings/settings.h"
#include "mailengine/parsers/smtp_input.h"

namespace vorn::smtp::session {
namespace {

// What of an AUTH line may be written down: the command word and the
// mechanism, never credentials.
std::string LoggableLine(std::string_view line, const smtpCmdStruct& cmd) {
  // Params "PLAIN abc" are logged as "AUTH PLAIN"; without a blank, find gives npos and the whole
  // of params is kept.
  if (cmd.cmd != "auth") return std::string(line);
  std::string_view params = cmd.params;
  return fmt::format("AUTH {}", params.substr(0, params.find(' ')));
}

}  // namespace

// Reader is built on *Conn, so Conn must stay declared before Reader in the class: members are
// initialised in declaration order.
Session::Session(std::unique_ptr<net::Conn> conn, bool tls)
    : TLS(tls),
      Conn(std::move(conn)),
      Reader(*Conn, kLineLimit, LineTimeout()) {}

const std::map<std::string, CmdFunc, std::less<>>& initCmdMap() {
  static const std::map<std::string, CmdFunc, std::less<>> map = {
      {"quit", &Session::cmdQuit}, {"rset", &Session::cmdRset},
      {"ehlo", &Session::cmdEhlo}, {"helo", &Session::cmdHelo},
      {"mail", &Session::cmdMail}, {"rcpt", &Session::cmdRcpt},
      {"data", &Session::cmdData}, {"noop", &Session::cmdNoop},
      {"auth", &Session::cmdAuth}, {"starttls", &Session::cmdStarttls},
  };
  return map;
}

void Session::Reply(std::string_view text) { helpers::SendMsg(*Conn, text); }

Error Session::Banner(const Context& ctx) {
  auto name = vornsettings::FromContext(ctx).Srv.ServerName.Get(ctx);
  if (!name) return commerr::Trace(name.error());
  Reply(fmt::format("220 {} ESMTP", *name));
  return {};
}

// The third error since the last reset gets both the 500 and the 501 reply and ends the session.
// Valid commands in between do not clear the count by themselves.
Error Session::syntaxError() {
  Reply("500 Syntax error.");
  ++syntaxErrors;
  if (syntaxErrors < 3) return ErrSyntaxError;
  Reply("501 Too many syntax errors.");
  return ErrQuit;
}

void Session::resetSession() {
  Sender.clear();
  Recipients = helpers::NewStringSet();
  rcptCommands = 0;
  senderGot = false;
  syntaxErrors = 0;
}

bool Session::rcptRoom() const {
  return senderGot && rcptCommands < kMaxRecipients &&
         Recipients.Len() < kMaxRecipients;
}

commerr::Result<smtpCmdStruct> Session::parse(std::string_view line) {
  auto got = parsers::SmtpInput(line);
  if (!got) return commerr::Fail(ErrSyntaxError);
  return smtpCmdStruct{std::move(got->Cmd), std::move(got->Params)};
}

Error Session::Process(const Context& ctx) {
  auto line = Reader.ReadLine();
  if (!line) {
    const Error& err = line.error();
    if (err.Timeout()) {
      Reply("421 Error: timeout exceeded");
      return ErrQuit;
    }
    if (connection::ClientGone(err)) return ErrQuit;
    journal::Debug(ctx,
                   fmt::format("SMTP_LINE: {}\nERROR: {}", "", err.Text()));
    return syntaxError();
  }
  // An overlong line is treated like a blank one, so its bytes are neither parsed nor logged.
  const bool blank = line->too_long || uc::TrimSpace(line->bytes).empty();
  auto cmd = blank ? commerr::Fail(ErrSyntaxError) : parse(line->bytes);
  // Blank and unparsable lines count too, and the 101st counted line gets the 421. An RCPT within
  // the recipient limit is left out, so a long recipient list does not use up the allowance.
  if (!(cmd && cmd->cmd == "rcpt" && rcptRoom()) &&
      ++idleCommands > kMaxIdleCommands) {
    Reply("421 Too many commands without a transaction");
    return ErrQuit;
  }
  if (blank) return syntaxError();
  if (!cmd) {
    journal::Debug(ctx, fmt::format("SMTP_LINE: {}\nERROR: {}", line->bytes,
                                    commerr::Trace(cmd.error()).Text()));
    return syntaxError();
  }
  // The handler may read again (AUTH), which ends the view of the line.
  std::string logged = LoggableLine(line->bytes, *cmd);
  CmdFunc handler = initCmdMap().find(cmd->cmd)->second;
  Error result = (this->*handler)(ctx, cmd->params);
  // syntaxError() has already replied and counted, so the loop just goes on; at the third error
  // the handler returns ErrQuit instead, which passes through below.
  if (commerr::Is(result, ErrSyntaxError)) {
    journal::Debug(
        ctx, fmt::format("SMTP_LINE: {}\nERROR: {}", logged, result.Text()));
    return ErrContinue;
  }
  return result;
}

// Reader refers to the old connection until Reset, so nothing may read between these two steps.
// The syntaxErrors and idleCommands counts carry over the switch.
void Session::SwitchTLS(std::unique_ptr<net::Conn> tls) {
  Conn = std::move(tls);
  Reader.Reset(*Conn);
  TLS = true;
  heloEhloGot = false;
  HeloHost.clear();
  Authenticated = false;
  AuthID.clear();
  MasterUser.clear();
  Sender.clear();
  senderGot = false;
  Recipients = helpers::NewStringSet();
  rcptCommands = 0;
}

}  // namespace vorn::smtp::session
