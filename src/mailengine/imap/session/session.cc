/*
 * Process is one step of the command loop: it reads a line, parses it into a command name and
 * parameters, checks that the login, TLS and selection state allow it, and calls the handler found
 * in the initCmdMap table. The returned Error steers the caller, with ErrContinue and ErrLogout
 * among its values. While a handler runs, Reply may keep back the tagged completion in held_, so
 * that changes to the selected folder can reach the client first. Lines that are malformed or do
 * not fit the login state go through SyntaxError, which counts them; failures on the server's side
 * go through ServerFailure, which does not.
 */
#include "mailengine/imap/session/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "mailengine/imap/session/folder_errors.h"
#include "mailengine/parsers/imap_input.h"

namespace vorn::imap::session {
namespace {

// Fixed lists of command names by the state that refuses them.
bool In(std::initializer_list<std::string_view> list, std::string_view cmd) {
  // The comparison is exact, so the name must already be in lower case, like the keys of
  // initCmdMap.
  return std::find(list.begin(), list.end(), cmd) != list.end();
}
bool imapNoauthCommand(std::string_view cmd) {
  return In({"login", "authenticate"}, cmd);
}
bool imapAuthCommand(std::string_view cmd) {
  return In({"append", "create", "delete", "examine", "list", "lsub", "rename",
             "select", "status", "subscribe", "unsubscribe", "getquota",
             "getquotaroot", "namespace"},
            cmd);
}
bool imapNottlsCommand(std::string_view cmd) { return cmd == "starttls"; }
bool imapSelectCommand(std::string_view cmd) {
  return In({"check", "close", "expunge", "copy", "fetch", "store", "search"},
            cmd);
}
// SEARCH criteria, and LOGIN credentials that a quoted string cannot
// carry.
bool imapAcceptLiteralCommand(std::string_view cmd) {
  return cmd == "search" || cmd == "login";
}
// Whether the client hears of other sessions' expunges before the command
// completes: not during FETCH, STORE and SEARCH, whose sequence numbers
// would shift under the client, nor during their UID forms, which leave
// the view alone the same way; nor after the BYE of LOGOUT.
bool reportsChanges(std::string_view cmd) {
  return !In({"fetch", "store", "search", "logout"}, cmd);
}

// The first two blank-separated words of a line.
std::pair<std::string_view, std::string_view> TagAndWord(
    std::string_view line) {
  // Each call cuts its word off the captured line, so the calls must run in order: "a1 LOGIN bob"
  // gives "a1", then "LOGIN". Both are views into the caller's buffer and last no longer than it
  // does.
  auto next = [&line]() {
    line = uc::TrimSpace(line);
    size_t end = 0;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    std::string_view word = line.substr(0, end);
    line.remove_prefix(end);
    return word;
  };
  std::string_view tag = next();
  return {tag, next()};
}

// The tag of a line that did not parse, when its first word is one (RFC
// 3501: ASTRING-CHARs but "+") and a command word follows it; "*"
// otherwise, so that a lone word (credentials after a refused
// AUTHENTICATE, say) is never sent back.
std::string_view TagOf(std::string_view line) {
  auto [tag, word] = TagAndWord(line);
  if (tag.empty() || word.empty()) return "*";
  for (char c : tag) {
    const auto byte = static_cast<unsigned char>(c);
    // Blanks, control bytes, DEL and everything above ASCII disqualify the word; the cast keeps
    // bytes from 0x80 up from comparing as negative numbers.
    if (byte <= 0x20 || byte >= 0x7f ||
        std::string_view("(){%*\"\\+").find(c) != std::string_view::npos) {
      return "*";
    }
  }
  return tag;
}

}  // namespace

// Members are initialised in the order of their declaration: Conn before Reader, which is built on
// *Conn, and loginBy_ after both. That is why the login deadline is handed to Reader only in the
// body.
Session::Session(std::unique_ptr<net::Conn> conn, bool tls)
    : TLS(tls),
      Conn(std::move(conn)),
      Reader(*Conn, kLineLimit, LineTimeout()),
      loginBy_(std::chrono::steady_clock::now() + LoginLimit()) {
  Reader.SetDeadline(loginBy_);
}

const std::map<std::string, CmdFunc, std::less<>>& initCmdMap() {
  static const std::map<std::string, CmdFunc, std::less<>> map = {
      {"id", &Session::cmdId},
      {"capability", &Session::cmdCapability},
      {"noop", &Session::cmdNoop},
      {"logout", &Session::cmdLogout},
      {"authenticate", &Session::cmdAuthenticate},
      {"login", &Session::cmdLogin},
      {"starttls", &Session::cmdStartTLS},
      {"namespace", &Session::cmdNamespace},
      {"select", &Session::cmdSelect},
      {"examine", &Session::cmdExamine},
      {"create", &Session::cmdCreate},
      {"delete", &Session::cmdDelete},
      {"rename", &Session::cmdRename},
      {"subscribe", &Session::cmdSubscribe},
      {"unsubscribe", &Session::cmdUnsubscribe},
      {"list", &Session::cmdList},
      {"lsub", &Session::cmdLsub},
      {"status", &Session::cmdStatus},
      {"append", &Session::cmdAppend},
      {"getquota", &Session::cmdGetQuota},
      {"getquotaroot", &Session::cmdGetQuotaRoot},
      {"search", &Session::cmdSearch},
      {"fetch", &Session::cmdFetch},
      {"store", &Session::cmdStore},
      {"check", &Session::cmdCheck},
      {"close", &Session::cmdClose},
      {"expunge", &Session::cmdExpunge},
      {"copy", &Session::cmdCopy},
  };
  return map;
}

// With holdTag_ "a1", "* 3 EXISTS" goes out at once, while "a1 OK done" is held, and so is
// whatever follows it, to keep the order. The check for a blank after the tag stops "a10 OK" from
// matching "a1".
void Session::Reply(std::string_view text) {
  if (!holdTag_.empty() &&
      (!held_.empty() || (text.starts_with(holdTag_) &&
                          text.substr(holdTag_.size()).starts_with(' ')))) {
    held_.emplace_back(text);
    return;
  }
  helpers::SendMsg(*Conn, text);
}

// In the clear the list tells whether STARTTLS is offered and whether LOGIN is refused; the AUTH=
// words appear only under TLS and before login. The answer therefore changes after STARTTLS and
// after a login.
std::vector<std::string> Session::getCaps() const {
  std::vector<std::string> caps = {"ID"};
  if (authenticated) {
    caps.push_back("QUOTA");
    caps.push_back("NAMESPACE");
  }
  if (!TLS) {
    if (sslAvailable) caps.push_back("STARTTLS");
    if (AuthNeedTLS) caps.push_back("LOGINDISABLED");
  } else if (!authenticated) {
    for (const auto& [name, mech] : authMechs()) caps.push_back("AUTH=" + name);
  }
  return caps;
}

std::string Session::CapabilityLine() const {
  std::string line = "IMAP4rev1";
  for (const std::string& cap : getCaps()) line += " " + cap;
  return line;
}

void Session::Banner() {
  Reply(fmt::format("* OK [CAPABILITY {}]", CapabilityLine()));
}

Error Session::SyntaxError(std::string_view tag) {
  Reply(fmt::format("{} BAD Error in IMAP command", tag));
  ++syntaxErrors;
  // The first four errors return here with the count at 1 to 4; the fifth makes it 5 and gets the
  // BYE after its BAD.
  if (syntaxErrors < kMaxSyntaxErrors) return vornerrors::ErrImapSyntaxError;
  Reply("* BYE Too many invalid IMAP commands");
  return ErrLogout;
}

bool Session::selectedRemoved() {
  if (!Mbox || !Mbox->Selected || !Mbox->Selected->Removed()) return false;
  // The held completion is dropped, not sent: the BYE takes its place, and with held_ still filled
  // Reply would hold the BYE back too.
  holdTag_.clear();
  held_.clear();
  Reply("* BYE Selected mailbox was deleted or renamed by another session");
  return true;
}

Error Session::ServerFailure(const Context& ctx, std::string_view tag,
                             std::string_view what, const Error& err) {
  journal::Debug(ctx, commerr::Trace(err));
  // This comes before the choice of a NO reply, since a folder removed by another session can be
  // the reason for the failure, and then the session must not go on.
  if (selectedRemoved()) return ErrLogout;
  if (commerr::OutOfDescriptors(err)) {
    Reply(fmt::format("{} NO [UNAVAILABLE] Server busy. Try again later", tag));
  } else if (DiskFull(err)) {
    // Nothing was written; the client may try again once there is room.
    Reply(fmt::format("{} NO [OVERQUOTA] The disk is full. Try again later",
                      tag));
  } else {
    Reply(fmt::format("{} NO [SERVERBUG] {} failed", tag, what));
  }
  return ErrContinue;
}

std::string Session::loggable(std::string_view line) const {
  if (hideLine_) return "(not shown: it may hold credentials)";
  auto [tag, word] = TagAndWord(line);
  // Only the tag and the command word of a login line are kept, as its arguments are credentials.
  // The test ignores case because this is the raw line, not the parsed name.
  if (uc::EqualFoldAscii(word, "login") ||
      uc::EqualFoldAscii(word, "authenticate")) {
    return fmt::format("{} {}", tag, word);
  }
  return std::string(line);
}

void Session::debugLine(const Context& ctx, std::string_view line,
                        const Error& err) {
  journal::Debug(ctx, fmt::format("IMAP_LINE: {}\nERROR: {}", loggable(line),
                                  commerr::Trace(err).Text()));
}

// A line with a literal is parsed twice for SEARCH and LOGIN: first to learn the command, then
// again with the literal's text put in. Other commands keep the result of the first parse.
commerr::Result<imapCmdStruct> Session::parse(std::string line) {
  std::string digits = imap_parser::FindLiteral(line);
  auto got = parsers::ImapInput(line);
  // A LOGIN whose last argument is a literal has one argument yet.
  if (!got && !digits.empty()) {
    auto [tag, word] = TagAndWord(line);
    if (uc::EqualFoldAscii(word, "login")) {
      got = imap_parser::ImapCmdParams{
          "login", false, {{"tag", std::string(tag)}}};
    }
  }
  if (!got) return commerr::Fail(vornerrors::ErrImapSyntaxError);
  if (!digits.empty() && imapAcceptLiteralCommand(got->Cmd)) {
    auto composed =
        literalToLineCompose(std::move(line), digits, got->Cmd == "login");
    if (!composed) return commerr::Fail(composed.error());
    got = parsers::ImapInput(*composed);
    if (!got) return commerr::Fail(vornerrors::ErrImapSyntaxError);
  }
  return imapCmdStruct{std::move(got->Cmd), std::move(got->Params)};
}

Error Session::Process(const Context& ctx) {
  // The mark covers one line only: an AUTHENTICATE line sets it, and the next call takes it over
  // and clears it.
  hideLine_ = std::exchange(hideNextLine_, false);
  auto read = readCommand();
  if (!read) {
    const Error& err = read.error();
    if (connection::ClientGone(err)) return ErrLogout;
    if (err.Timeout()) {
      // Both time limits surface as the same timeout, so the clock decides which one the client is
      // told of.
      Reply(!authenticated && std::chrono::steady_clock::now() >= loginBy_
                ? "* BYE Login time exceeded."
                : "* BYE Disconnected for inactivity.");
      return ErrLogout;
    }
    debugLine(ctx, "", err);
    return SyntaxError("*");
  }
  if (read->too_long) {
    debugLine(ctx, "", commerr::New("command line too long"));
    // The start of an overlong line is enough to find its tag; its text stays out of the log.
    return SyntaxError(TagOf(read->bytes));
  }
  if (uc::TrimSpace(read->bytes).empty()) return SyntaxError("*");

  // The line's view ends with the next read (literals, SASL exchanges).
  std::string line(read->bytes);
  // Set before parsing, so that it also holds when the AUTHENTICATE line is refused and the client
  // sends its credentials anyway.
  if (uc::EqualFoldAscii(TagAndWord(line).second, "authenticate"))
    hideNextLine_ = true;
  // The parser gets a copy, because the line is needed again below for the log and for TagOf.
  auto cmd = parse(line);
  CmdFunc handler = nullptr;
  if (cmd) {
    auto found = initCmdMap().find(cmd->cmd);
    if (found != initCmdMap().end()) handler = found->second;
  }
  if (!handler) {
    debugLine(ctx, line,
              cmd ? commerr::New("command not implemented") : cmd.error());
    return SyntaxError(TagOf(line));
  }

  const std::string& tag = cmd->params["tag"];
  // A command in the wrong login or TLS state counts towards the limit of syntax errors; a missing
  // selection below gets an uncounted NO.
  if (imapNoauthCommand(cmd->cmd) && authenticated) return SyntaxError(tag);
  if (imapAuthCommand(cmd->cmd) && !authenticated) return SyntaxError(tag);
  if (imapNottlsCommand(cmd->cmd) && TLS) return SyntaxError(tag);
  if (imapSelectCommand(cmd->cmd) && (!Mbox || !Mbox->Selected)) {
    Reply(fmt::format("{} NO mailbox selected", tag));
    return ErrContinue;
  }

  // The folders of a quiet session open again for the command; LOGOUT
  // needs none, and goes even when none can be opened.
  if (Mbox && cmd->cmd != "logout") {
    if (selectedRemoved()) return ErrLogout;
    if (Error err = Mbox->Resume()) {
      // Asked again because the folder may have been removed since the check above; the client
      // then gets the BYE instead of a NO.
      if (selectedRemoved()) return ErrLogout;
      if (!commerr::OutOfDescriptors(err)) return commerr::Trace(err);
      // SELECT and EXAMINE end the selection before they try their own.
      if (cmd->cmd == "select" || cmd->cmd == "examine") endSelection(ctx);
      return ServerFailure(ctx, tag, uc::ToUpper(cmd->cmd), err);
    }
  }
  // Set only after Resume, so that the failure replies above go out directly.
  if (Mbox && Mbox->Selected && reportsChanges(cmd->cmd)) holdTag_ = tag;
  Error result = (this->*handler)(ctx, cmd->params);
  // Runs before the result is looked at, so that held replies go out even when the handler failed,
  // and ahead of the replies below. An error from here takes the place of the handler's result.
  if (Error err = releaseHeld(ctx)) return err;
  if (commerr::OutOfDescriptors(result)) {
    return ServerFailure(ctx, tag, uc::ToUpper(cmd->cmd), result);
  }
  // No reply is sent here: SyntaxError has already answered with BAD when it returns this value.
  // The fifth error comes back as ErrLogout and passes through.
  if (commerr::Is(result, vornerrors::ErrImapSyntaxError)) {
    debugLine(ctx, line, result);
    return ErrContinue;
  }
  return result;
}

void Session::SwitchTLS(std::unique_ptr<net::Conn> tls) {
  Conn = std::move(tls);
  // Reader still refers to the replaced connection until this call, so no read may come between
  // the two lines.
  Reader.Reset(*Conn);
  // From here on getCaps offers the AUTH= words to a client not yet logged in, and Process refuses
  // another STARTTLS.
  TLS = true;
}

}  // namespace vorn::imap::session
