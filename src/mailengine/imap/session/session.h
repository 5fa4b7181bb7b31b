// One IMAP session: the record of a connection's state, the control values
// by which the command handlers steer the command loop, and the loop's one
// step. Only the session core reads the wire; every command is a handler
// in a file of its own, added to the command map.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/helpers/net_reader.h"
#include "lib/net/conn.h"
#include "logutils/logutils.h"
#include "mailengine/connection/engine.h"
#include "mailengine/imap/session/folder_errors.h"
#include "mailengine/imap/session/reply_batch.h"
#include "mailengine/imap/session/view.h"
#include "mailengine/mbox/mbox.h"
#include "util/auth_helper.h"

namespace vorn::imap::session {

using commerr::Error;
using context::Context;
using Params = std::map<std::string, std::string>;

// Control values. Their texts reach only debug lines.
extern const Error ErrContinue;    // "continue"
extern const Error ErrLogout;      // "logout"
extern const Error ErrStartTLS;    // "starttls"
extern const Error ErrAuthOK;      // "auth ok"
extern const Error ErrAuthFailed;  // "auth failed"
extern const Error ErrBanned;      // "imap client ip banned"
// The password was right, but the mailbox could not be opened.
extern const Error ErrMailboxUnavailable;  // "mailbox unavailable"
// A user database that could not be read may know the login.
extern const Error ErrLoginUnavailable;  // "login cannot be checked"

// The session journal lines.
inline constexpr connection::Journal kJournal = {
    .info = &logutils::IMAPSessionInfo,
    .warn = &logutils::IMAPSessionWarn,
    .trying = "Trying to auth:",
    .sasl_response = "SASL response",
};

// The longest command line is one byte less than this, its CR counted;
// literals do not count.
inline constexpr size_t kLineLimit = helpers::kPeerLineLimit;
// The most bytes a SEARCH line may grow to with its literals: before login
// a client gets no more than one line's worth.
inline constexpr size_t kLiteralLimitNoAuth = kLineLimit;
inline constexpr size_t kLiteralLimit = 4 * kLineLimit;
// The fifth counted BAD reply ends the session.
inline constexpr int8_t kMaxSyntaxErrors = 5;

// The time one command line may take to arrive: 600 seconds, or in a
// build with the unit tests the seconds in VORN_TEST_IMAP_LINE_TIMEOUT when
// it is set, so that the system tests can watch an idle client time out.
std::chrono::steady_clock::duration LineTimeout();
// How long a session may last, whatever the client does: 1800 seconds, or
// in a test build the seconds in VORN_TEST_IMAP_SESSION_LIMIT.
std::chrono::steady_clock::duration SessionLimit();
// How long a client may take to log in, whatever it does meanwhile, so that
// connections that never log in cannot hold the listener's slots: 60
// seconds, or in a test build the milliseconds in
// VORN_TEST_IMAP_LOGIN_LIMIT_MS.
std::chrono::steady_clock::duration LoginLimit();

// How long a session waits for its client's next command before it gives
// back what only a working session needs: its folders close their index
// connections until the command comes, and the thread that ran its
// commands ends (see GoneQuiet). Most sessions wait for minutes; opening an
// index again takes about half a millisecond, and counting its messages anew
// about 1 ms per 10,000.
inline constexpr std::chrono::seconds kIndexIdleLimit{2};
// kIndexIdleLimit, or in a test build the milliseconds in
// VORN_TEST_IMAP_INDEX_IDLE_MS.
std::chrono::steady_clock::duration IndexIdleLimit();

struct imapCmdStruct {
  std::string cmd;
  Params params;
};

class Session;
using CmdFunc = Error (Session::*)(const Context&, const Params&);

class Session {
 public:
  std::string Sid;
  std::string SenderIP;
  std::string authID;
  std::string masterUser;
  int SenderPort = 0;
  bool TLS = false;
  bool authenticated = false;
  bool sslAvailable = false;
  bool AuthNeedTLS = false;
  std::unique_ptr<net::Conn> Conn;
  std::unique_ptr<mbox::MBox> Mbox;
  int8_t syntaxErrors = 0;
  helpers::NetReader Reader;
  // The session's own numbering of the selected folder's messages.
  FolderView View;

  Session(std::unique_ptr<net::Conn> conn, bool tls);

  void Banner();
  // Waits up to IndexIdleLimit for the client's next command. True when the
  // client stayed quiet that long: the folders are suspended (Process
  // resumes them once a line came), and the caller may end the thread that
  // served the session and wait for the command with WaitCommand on one that
  // holds nothing more. The command line's time then counts from the start
  // of this wait.
  bool GoneQuiet();
  // Waits until the next command's bytes come, the line's time is up, or
  // the connection is closed; Process finds which.
  void WaitCommand();
  // Reads one line and runs its command: a control value or an error.
  Error Process(const Context& ctx);
  // Sends "<tag> BAD Error in IMAP command" and counts it; the fifth ends
  // the session.
  Error SyntaxError(std::string_view tag);
  // Answers a command that failed on the server's side: the failure goes
  // to the debug log, the client gets "<tag> NO [SERVERBUG] <what> failed"
  // (never a path or other detail), or "<tag> NO [UNAVAILABLE] Server busy.
  // Try again later" when the server is out of file descriptors, or
  // "<tag> NO [OVERQUOTA] The disk is full. Try again later" when the disk
  // is, and the session goes on. Not counted. When the selected folder was
  // removed meanwhile the session ends instead (selectedRemoved).
  Error ServerFailure(const Context& ctx, std::string_view tag,
                      std::string_view what, const Error& err);
  // The capability words after IMAP4rev1 for the current state.
  std::vector<std::string> getCaps() const;
  // Replaces Conn by `tls` (which wraps it) after STARTTLS, dropping every
  // byte read ahead in the clear.
  void SwitchTLS(std::unique_ptr<net::Conn> tls);

  // Sends one reply line; a failed write is left for the next read to find.
  // While a command may report changes of the selected folder, its tagged
  // completion and anything after it wait for Process to send them.
  void Reply(std::string_view text);
  // "IMAP4rev1" and getCaps, joined by blanks.
  std::string CapabilityLine() const;

  Error cmdId(const Context& ctx, const Params& p);
  Error cmdCapability(const Context& ctx, const Params& p);
  Error cmdNoop(const Context& ctx, const Params& p);
  Error cmdLogout(const Context& ctx, const Params& p);
  Error cmdNamespace(const Context& ctx, const Params& p);
  Error cmdLogin(const Context& ctx, const Params& p);
  Error cmdAuthenticate(const Context& ctx, const Params& p);
  Error cmdStartTLS(const Context& ctx, const Params& p);
  Error cmdSelect(const Context& ctx, const Params& p);
  Error cmdExamine(const Context& ctx, const Params& p);
  Error cmdCreate(const Context& ctx, const Params& p);
  Error cmdDelete(const Context& ctx, const Params& p);
  Error cmdRename(const Context& ctx, const Params& p);
  Error cmdSubscribe(const Context& ctx, const Params& p);
  Error cmdUnsubscribe(const Context& ctx, const Params& p);
  Error cmdList(const Context& ctx, const Params& p);
  Error cmdLsub(const Context& ctx, const Params& p);
  Error cmdStatus(const Context& ctx, const Params& p);
  Error cmdAppend(const Context& ctx, const Params& p);
  Error cmdGetQuota(const Context& ctx, const Params& p);
  Error cmdGetQuotaRoot(const Context& ctx, const Params& p);
  Error cmdSearch(const Context& ctx, const Params& p);
  Error cmdFetch(const Context& ctx, const Params& p);
  Error cmdStore(const Context& ctx, const Params& p);
  Error cmdCheck(const Context& ctx, const Params& p);
  Error cmdClose(const Context& ctx, const Params& p);
  Error cmdExpunge(const Context& ctx, const Params& p);
  Error cmdCopy(const Context& ctx, const Params& p);

  // One "* n EXPUNGE" line per number, in the list's order, in one write.
  void expungeReply(const Context& ctx, const std::vector<uint64_t>& nums);

  // SELECT (`select` set) or EXAMINE of the folder `name`. Like any
  // SELECT or EXAMINE that fails, one that fails leaves no folder selected.
  Error doSelect(const Context& ctx, const std::string& name, bool select,
                 const std::string& tag);
  // Ends the selection, whatever the close of the folder says.
  void endSelection(const Context& ctx);

 private:
  // The next command line.
  commerr::Result<helpers::NetReader::Line> readCommand();
  commerr::Result<imapCmdStruct> parse(std::string line);
  // The line with its literals read and put in as quoted strings: as one
  // run of text for SEARCH, byte for byte when `exact` (credentials).
  commerr::Result<std::string> literalToLineCompose(std::string line,
                                                    std::string_view digits,
                                                    bool exact);
  // Whether the line is debug-logged in full: not a login line, nor the
  // line after a refused AUTHENTICATE (the client's credentials, maybe).
  std::string loggable(std::string_view line) const;
  void debugLine(const Context& ctx, std::string_view line, const Error& err);
  // Sends the two replies refusing a login in the clear when logins need
  // TLS; false when the login may go on.
  bool refusePlaintext(std::string_view tag);
  // The login journal line after a successful login.
  void loggedIn(std::string_view tag);
  // Answers a folder command: "<tag> OK <done>" without `err`, else the
  // command's refusal naming `name`, else a counted BAD.
  Error folderReply(const Context& ctx, FolderCmd cmd, const Error& err,
                    std::string_view name, std::string_view tag,
                    std::string_view done);
  // Sends the empty-name refusal when the mailbox argument is empty.
  bool emptyName(std::string_view name, std::string_view tag);
  // Sends "* QUOTA <root> (...)" for the user's quota.
  Error quotaLine(const Context& ctx, std::string_view root);
  // LIST, or LSUB when `subscribed`.
  Error doList(const Context& ctx, const Params& p, bool subscribed);
  // Reads the selected folder again and reports each message gone since
  // the client last heard of it; true when messages were added.
  commerr::Result<bool> syncView(const Context& ctx);
  // syncView, then "* n EXISTS" and "* n RECENT" in one write.
  Error countersReply(const Context& ctx, uint64_t recent);
  // Reports what other sessions changed in the selected folder, when
  // anything did: the flag names when a new keyword came, the expunges,
  // the new size when messages came, then the flags of each message whose
  // flags changed.
  Error reportChanges(const Context& ctx);
  // "* FLAGS" and "* OK [PERMANENTFLAGS ...]" for the selected folder's
  // flag names, sent with `out` when they differ from the ones the client
  // knows (all of them with `always`, as SELECT does).
  Error flagsReply(const Context& ctx, std::string& out, bool always);
  // flagsReply when the FLAGS item of the FETCH data `items` ("UID 7
  // FLAGS (...)") names a flag the client has not been told of.
  Error announceFlagsOf(const Context& ctx, std::string& out,
                        std::string_view items);
  // Adds "* <seq> FETCH (<items>)" to the untagged lines on their way out
  // (a long one written at once, in pieces). Every untagged FETCH goes out
  // here, whatever made it (FETCH, STORE, another session's change), after
  // "* FLAGS" and PERMANENTFLAGS when it names a flag the client has not
  // been told of (announceFlagsOf), so that the client knows every name
  // before a FETCH uses it.
  void fetchLine(const Context& ctx, uint64_t seq, std::string_view items);
  // Sends the replies that Reply held back, after reportChanges while a
  // folder is selected.
  Error releaseHeld(const Context& ctx);
  // Whether another session removed or renamed the selected folder away:
  // then the client is told with a BYE, and the session ends (RFC 2180
  // 3.2), so that it never works on a folder made since under that name.
  bool selectedRemoved();

  // The message set of a FETCH or STORE as the storage is asked for it: in
  // UIDs, a sequence set turned into the UIDs of the same messages of this
  // session's view. Empty when it names no message; ErrImapSyntaxError
  // when malformed.
  commerr::Result<std::string> storageSet(const Params& p) const;
  // Whether a message of this session's view that the UID set `set` names
  // has left the selected folder (another session expunged it); false
  // with a debug line when the folder cannot be read.
  bool namedGone(const Context& ctx, std::string_view set);
  // The tagged end of a FETCH, STORE or COPY that left out messages of the
  // client's view that were expunged meanwhile; it did the others.
  void expungeIssued(std::string_view tag);

  // When the client must have logged in.
  std::chrono::steady_clock::time_point loginBy_;
  // While the client is quiet (from GoneQuiet to the next read): when the
  // command's line must have come.
  std::optional<std::chrono::steady_clock::time_point> lineDeadline_;
  // The selected folder's flag names as the client last heard them, and
  // the index version they were read at: names that other sessions add
  // move the version.
  std::vector<std::string> knownFlags_;
  uint64_t flagsVersion_ = 0;
  // The untagged lines of SEARCH, FETCH and STORE on their way out.
  ReplyBatch batch_;
  bool hideNextLine_ = false;
  bool hideLine_ = false;
  // The tag of the running command when it may report changes of the
  // selected folder, and the replies held back from its tagged one on.
  std::string holdTag_;
  std::vector<std::string> held_;
};

// The handlers by command name. A command of the parser's table without a
// handler here is answered as an unknown command.
const std::map<std::string, CmdFunc, std::less<>>& initCmdMap();

// The mechanisms of AUTHENTICATE.
using authHelper = util::AuthFunc;
using findUserHelper = util::UserLookupFunc;
using AuthMech = Error (*)(const Context& ctx, Session& s,
                           const authHelper& auth,
                           const findUserHelper& find_user,
                           const std::string& initial, std::string_view tag);
const std::map<std::string, AuthMech, std::less<>>& authMechs();
Error saslPlain(const Context& ctx, Session& s, const authHelper& auth,
                const findUserHelper& find_user, const std::string& initial,
                std::string_view tag);
Error saslLogin(const Context& ctx, Session& s, const authHelper& auth,
                const findUserHelper& find_user, const std::string& initial,
                std::string_view tag);

// Checks a login (connection::CheckLogin, which writes its journal lines)
// and, on success, makes the session authenticated with its mailbox engine
// open: ErrAuthOK, ErrAuthFailed (no reply sent), ErrBanned (its reply
// sent), ErrMailboxUnavailable or ErrLoginUnavailable (no reply sent, the
// session left as it was and nothing counted) or the error of the ban
// bookkeeping.
Error doAuth(const Context& ctx, const std::string& user,
             const std::string& password, const authHelper& auth,
             const findUserHelper& find_user, Session& s, std::string_view tag);
// doAuth with the failure reply: ErrAuthOK, ErrAuthFailed, ErrBanned, or
// ErrMailboxUnavailable or ErrLoginUnavailable, after which the session
// goes on.
Error authLogin(const Context& ctx, Session& s, const std::string& user,
                const std::string& password, const authHelper& auth,
                const findUserHelper& find_user, std::string_view tag);
// Whether a login's `result` is one that cannot be completed now, which
// keeps the session for another try.
inline bool LoginUnavailable(const Error& result) {
  return commerr::Is(result, ErrMailboxUnavailable) ||
         commerr::Is(result, ErrLoginUnavailable);
}

}  // namespace vorn::imap::session
