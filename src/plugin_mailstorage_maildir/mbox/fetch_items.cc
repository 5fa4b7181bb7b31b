// The FETCH items and the texts they answer for one message.
#include <errno.h>
#include <fmt/format.h>
#include <time.h>

#include <charconv>
#include <optional>
#include <unordered_map>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/msgfile/msgfile.h"
#include "lib/rawmessage/stream.h"
#include "lib/sqlitedb/sqlite_stmt.h"
#include "plugin_mailstorage_maildir/flags/flags.h"
#include "plugin_mailstorage_maildir/mbox/fetch_kw.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/msg_access.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

using commerr::Error;
using commerr::Result;
using vorntypes::ImapMessage;
using vorntypes::ImapMsgInfo;

// The query parser fails with these while it builds the chain, before a message is read.
const Error errFetchUnknownKW = commerr::New("fetch. unknown kw");
const Error errFetchUnexpectedKWParam = commerr::New("fetch. unexpected param");
const Error errFetchUnknownBodyParam =
    commerr::New("fetch. unknown body param");
// Given when a HEADER.FIELDS section has no list of names; the next one is its opposite, a list
// after a section that takes none.
const Error errFetchNoHeaders = commerr::New("fetch. no headers");
const Error errFetchUnexpectedHeaders =
    commerr::New("fetch. unexpected headers");
const Error errFetchMimeOnlyForPart = commerr::New("fetch. mime only for part");

namespace {

// Indexed by tm_mon, which counts from 0. The names are fixed here because IMAP dates use English
// months whatever the locale.
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                        "May", "Jun", "Jul", "Aug",
                                        "Sep", "Oct", "Nov", "Dec"};

// A missing "path" entry gives an empty string, not an error.
std::string pathOf(const ImapMsgInfo& info) {
  auto it = info.Params.find("path");
  return it == info.Params.end() ? std::string() : it->second;
}

// A byte range asked as <origin.count>; both -1 when none was asked.
struct partial {
  int64_t origin = -1;
  int64_t count = -1;

  bool asked() const { return origin >= 0 && count >= 0; }
  // Cuts `data` for this message and answers the origin marker, the origin
  // as asked even when it lies past the end (the text is then empty).
  std::string apply(std::string& data) const {
    // With no range the text is left whole and the marker is empty, so callers use one format
    // string for both cases.
    if (!asked()) return {};
    const int64_t len = static_cast<int64_t>(data.size());
    // Clamping the start first keeps substr within bounds and len - from at zero or more, and no
    // sum of origin and count is formed that could overflow. For 10 bytes, <4.100> gives from 4
    // and n 6; <20.5> gives from 10 and n 0, with the marker still "<20>".
    const int64_t from = std::min(origin, len);
    const int64_t n = std::min(count, len - from);
    data = data.substr(static_cast<size_t>(from), static_cast<size_t>(n));
    return fmt::format("<{}>", origin);
  }
};

// An IMAP literal: "abc" becomes "{3}", CRLF, "abc". The count is in bytes of what is sent, so a
// range must be applied before this call. The doubled braces are how fmt prints a single one.
std::string literal(std::string_view data) {
  return fmt::format("{{{}}}\r\n{}", data.size(), data);
}

// The path followed by "." when it is not empty.
std::string pathPrefix(const std::vector<int64_t>& path) {
  // {1, 2} gives "1.2.", ready for a section name to follow; the empty path gives nothing, so the
  // answer reads "BODY[HEADER]".
  return path.empty() ? std::string() : partNToStr(path) + ".";
}

std::shared_ptr<ImapMessage> partAt(ImapMessage* msg,
                                    const std::vector<int64_t>& path) {
  return msg->GetPartBySectionNum(path);
}

// The header fields of `part` that `take` accepts and the empty line that
// ends the header, all as stored, so that a header fetched and the text
// after it make up the part's bytes, line ends and all. The whole header
// (`whole`) is everything before the body, an mbox "From " line first
// included. A part stored as header fields alone, or whose header a line
// of no field ends, has no empty line, and RFC 3501 then leaves it out of
// every header fetch.
template <typename Take>
std::string headerData(const context::Context& ctx, ImapMessage& part,
                       bool whole, Take take) {
  // The lead goes in only for a whole header; a selection of fields starts with the first field
  // taken.
  std::string data = whole ? part.HeaderLead() : std::string();
  auto fields = part.GetHeader()->GetFields();
  while (fields->Next()) {
    // Keys are upper-cased before `take` sees them, so a caller that compares names must hold them
    // in upper case.
    if (!take(uc::ToUpper(fields->Key()))) continue;
    auto raw = fields->Raw();
    // A field that cannot be read is logged and adds nothing; the rest of the header is still
    // answered.
    if (!raw) journal::Debug(ctx, commerr::Trace(raw.error()));
    data += raw.value_or("");
  }
  // Added even when no field was accepted, so a HEADER.FIELDS that matches nothing still answers
  // with the part's empty line if it has one.
  data += part.HeaderEndLine();
  return data;
}

// A body that cannot be read is logged and answered as empty text, so that one damaged part does
// not fail the item.
std::string bodyData(const context::Context& ctx, ImapMessage& part) {
  auto body = part.GetBody();
  if (!body) {
    journal::Debug(ctx, commerr::Trace(body.error()));
    return {};
  }
  return std::move(*body);
}

// Answers the HEADER section, of the message itself when the path is empty. Like the other section
// items it runs inside a fetchKWBody, which reports its own seen mark and input; that is why
// NeedSetSeen is plainly false here even for a BODY without PEEK.
class fetchKWHeader final : public imapFetchKW {
 public:
  fetchKWHeader(std::vector<int64_t> path, partial range)
      : partN_(std::move(path)), range_(range) {}
  std::string Kw() const override { return "HEADER"; }
  bool NeedSetSeen() const override { return false; }
  commerr::Result<std::string> Result(const context::Context& ctx,
                                      const ImapMsgInfo&,
                                      ImapMessage* msg) override {
    std::string prefix = pathPrefix(partN_);
    auto part = msg->GetMessageBySectionNum(partN_);
    if (!part) {
      journal::Debug(ctx, "message part is nil");
      // A part that does not exist is answered, not failed: the literal is two bytes long, just
      // the empty line that ends a header. The range marker is left out.
      return fmt::format("BODY[{}HEADER] {{2}}\r\n\r\n", prefix);
    }
    std::string data =
        headerData(ctx, *part, true, [](const std::string&) { return true; });
    // The cut changes `data` in place and so must come before literal() counts it.
    std::string marker = range_.apply(data);
    return fmt::format("BODY[{}HEADER]{} {}", prefix, marker, literal(data));
  }

 private:
  std::vector<int64_t> partN_;
  partial range_;
};

// Serves both HEADER.FIELDS and HEADER.FIELDS.NOT; `negate` turns the choice of fields round and
// changes the name in the answer.
class fetchKWHeaderFields final : public imapFetchKW {
 public:
  // `headers` as the client wrote them: the answer names them so.
  fetchKWHeaderFields(std::vector<int64_t> path, partial range,
                      std::vector<std::string> headers, bool negate)
      : partN_(std::move(path)),
        range_(range),
        headers_(std::move(headers)),
        not_(negate) {
    // Done once in the constructor, because the same names are compared with every field of each
    // message the item answers for.
    for (const std::string& name : headers_)
      upper_.push_back(uc::ToUpper(name));
  }
  std::string Kw() const override {
    return not_ ? "HEADER.FIELDS.NOT" : "HEADER.FIELDS";
  }
  bool NeedSetSeen() const override { return false; }
  commerr::Result<std::string> Result(const context::Context& ctx,
                                      const ImapMsgInfo&,
                                      ImapMessage* msg) override {
    // Gives for instance "BODY[1.HEADER.FIELDS (From To)]".
    std::string name = fmt::format("BODY[{}{} ({})]", pathPrefix(partN_), Kw(),
                                   fmt::join(headers_, " "));
    auto part = msg->GetMessageBySectionNum(partN_);
    if (!part) {
      journal::Debug(ctx, not_ ? "message part is nil" : "msg part is nil");
      return name + " {2}\r\n\r\n";
    }
    // `false` leaves out whatever precedes the first field, which belongs to the whole header
    // only.
    std::string data =
        headerData(ctx, *part, false, [&](const std::string& key) {
          bool listed =
              std::find(upper_.begin(), upper_.end(), key) != upper_.end();
          // Without negation a field is kept when listed; with it, when not listed. For the names
          // (From), FIELDS keeps From alone and FIELDS.NOT keeps all the others.
          return listed != not_;
        });
    std::string marker = range_.apply(data);
    return fmt::format("{}{} {}", name, marker, literal(data));
  }

 private:
  std::vector<int64_t> partN_;
  partial range_;
  std::vector<std::string> headers_;
  std::vector<std::string> upper_;  // the names upper-cased, to match keys
  bool not_;
};

// Answers the body that follows the header, of the message itself or of the one the path leads to.
// A path that leads nowhere gives a literal of zero bytes.
class fetchKWText final : public imapFetchKW {
 public:
  fetchKWText(std::vector<int64_t> path, partial range)
      : partN_(std::move(path)), range_(range) {}
  std::string Kw() const override { return "TEXT"; }
  bool NeedSetSeen() const override { return false; }
  commerr::Result<std::string> Result(const context::Context& ctx,
                                      const ImapMsgInfo&,
                                      ImapMessage* msg) override {
    std::string prefix = pathPrefix(partN_);
    auto part = msg->GetMessageBySectionNum(partN_);
    if (!part) {
      journal::Debug(ctx, "message part is nil");
      return fmt::format("BODY[{}TEXT] {{0}}\r\n", prefix);
    }
    std::string data = bodyData(ctx, *part);
    std::string marker = range_.apply(data);
    return fmt::format("BODY[{}TEXT]{} {}", prefix, marker, literal(data));
  }

 private:
  std::vector<int64_t> partN_;
  partial range_;
};

// Answers the header of a body part. The path must not be empty, since the answer puts a dot after
// it; the maker in the section table ensures that.
class fetchKWMime final : public imapFetchKW {
 public:
  explicit fetchKWMime(std::vector<int64_t> path) : partN_(std::move(path)) {}
  std::string Kw() const override { return "MIME"; }
  bool NeedSetSeen() const override { return false; }
  commerr::Result<std::string> Result(const context::Context& ctx,
                                      const ImapMsgInfo&,
                                      ImapMessage* msg) override {
    std::string path = partNToStr(partN_);
    // The lookup asks for the part itself, while HEADER and TEXT ask for the message at the path
    // through GetMessageBySectionNum.
    auto part = partAt(msg, partN_);
    if (!part) {
      journal::Debug(ctx, "message part is nil");
      return fmt::format("BODY[{}.MIME] {{0}}\r\n", path);
    }
    std::string data =
        headerData(ctx, *part, true, [](const std::string&) { return true; });
    return fmt::format("BODY[{}.MIME] {}", path, literal(data));
  }

 private:
  std::vector<int64_t> partN_;
};

// The stored message file, byte for byte.
Result<std::string> fileBytes(const ImapMsgInfo& info) {
  auto fp = msgfile::readOnlyFile::Open(pathOf(info));
  if (!fp) {
    // A missing file gets an error of its own, passed on without a trace, which sets a message
    // that is no longer there apart from one that cannot be read.
    if (commerr::Errno(fp.error()) == ENOENT) {
      return commerr::Fail(errMsgGone);
    }
    return commerr::Fail(commerr::Trace(fp.error()));
  }
  // The result is checked only after Close, so the file is closed on a failed read too.
  auto data = rawmessage::ReadAll(**fp);
  (void)(*fp)->Close();
  if (!data) return commerr::Fail(commerr::Trace(data.error()));
  return data;
}

// One item for every form of BODY. Result tries them in a fixed order: the structure, then a
// section, then the whole file, then a numbered part. A section that is set therefore wins over
// `partnum`, and the parser fills in only one of the two.
class fetchKWBody final : public imapFetchKW {
 public:
  fetchKWBody(folder& mbox, bool set_seen, std::shared_ptr<imapFetchKW> section,
              std::vector<int64_t> partnum, bool structure, partial range)
      : setSeen_(set_seen),
        section_(std::move(section)),
        partnum_(std::move(partnum)),
        structure_(structure),
        range_(range),
        mbox_(mbox) {}
  std::string Kw() const override { return "BODY"; }
  bool NeedSetSeen() const override { return setSeen_; }
  // The answers must follow the branches of Result. The structure comes through the folder and
  // BODY[] from the stored file; only a section or a numbered part reads `msg`. A new branch there
  // that uses `msg` has to answer `parsed` here.
  fetchInput Input() const override {
    if (structure_) return fetchInput::index;
    if (!section_ && partnum_.empty()) return fetchInput::file;
    return fetchInput::parsed;
  }
  commerr::Result<std::string> Result(const context::Context& ctx,
                                      const ImapMsgInfo& info,
                                      ImapMessage* msg) override {
    if (structure_) {
      auto texts = mbox_.GetMsgBodystructure(info);
      if (!texts) return commerr::Fail(commerr::Trace(texts.error()));
      // The folder hands back a pair of texts: the first is for BODY, the second for
      // BODYSTRUCTURE.
      return "BODY " + texts->first;
    }
    // The section writes the complete "BODY[...]" text and cuts its own range, so nothing is added
    // or cut here.
    if (section_) return section_->Result(ctx, info, msg);
    if (partnum_.empty()) {
      // Read from the file and not put together from the parsed message, so the bytes are exactly
      // those stored.
      auto data = fileBytes(info);
      if (!data) return commerr::Fail(data.error());
      std::string marker = range_.apply(*data);
      return fmt::format("BODY[]{} {}", marker, literal(*data));
    }
    std::string path = partNToStr(partnum_);
    std::shared_ptr<ImapMessage> part;
    std::string data;
    // A part answers its body exactly as stored, the delimiters and part
    // headers of a multipart included: what its size in the body
    // structure counts.
    if (!msg->IsMultipart() && partnum_.size() == 1 && partnum_[0] <= 1) {
      // A message that is not a multipart has one part, number 1, which is its own body. BODY[1]
      // is thus answered from `msg` directly, while BODY[2] or BODY[1.1] goes through the lookup
      // below.
      data = bodyData(ctx, *msg);
    } else if ((part = msg->GetPartBySectionNum(partnum_))) {
      data = bodyData(ctx, *part);
    } else {
      journal::Debug(ctx, "message part is nil");
      // As with TEXT, a part that does not exist gives a literal of zero bytes and not an error.
      return fmt::format("BODY[{}] {{0}}\r\n", path);
    }
    std::string marker = range_.apply(data);
    return fmt::format("BODY[{}]{} {}", path, marker, literal(data));
  }

 private:
  bool setSeen_;
  std::shared_ptr<imapFetchKW> section_;
  std::vector<int64_t> partnum_;
  bool structure_;
  partial range_;
  // A reference, so the item must not outlive the folder it was made for.
  folder& mbox_;
};

// Takes the second text of the pair that a bare BODY takes the first of.
class fetchKWBodystructure final : public imapFetchKW {
 public:
  explicit fetchKWBodystructure(folder& mbox) : mbox_(mbox) {}
  std::string Kw() const override { return "BODYSTRUCTURE"; }
  bool NeedSetSeen() const override { return false; }
  fetchInput Input() const override { return fetchInput::index; }
  commerr::Result<std::string> Result(const context::Context&,
                                      const ImapMsgInfo& info,
                                      ImapMessage*) override {
    auto texts = mbox_.GetMsgBodystructure(info);
    if (!texts) return commerr::Fail(commerr::Trace(texts.error()));
    return "BODYSTRUCTURE " + texts->second;
  }

 private:
  folder& mbox_;
};

// The cached texts are read for many messages with one statement, since
// every statement takes and drops the database's locks; a message without
// one goes through the folder, which builds it.
class fetchKWEnvelope final : public imapFetchKW {
 public:
  explicit fetchKWEnvelope(folder& mbox) : mbox_(mbox) {}
  std::string Kw() const override { return "ENVELOPE"; }
  bool NeedSetSeen() const override { return false; }
  fetchInput Input() const override { return fetchInput::index; }
  // Reads ahead the envelopes of the messages about to be answered. It reports no failure:
  // whatever it could not load, Result asks the folder for, so an error here costs time and not
  // the answer.
  void Prefetch(const context::Context& ctx,
                const std::vector<uint64_t>& uids) override {
    // Drops the texts of the previous call, so the map holds at most one list of messages at a
    // time.
    ahead_.clear();
    if (uids.empty()) return;
    // Prepared on the first call that has messages and then kept. If that fails, batch_ stays
    // empty and the next call tries again.
    if (!batch_) {
      std::string query =
          "select info_id, data from envelope where info_id in (?";
      // One placeholder is already in the text above, so the loop starts at 1 and adds the other
      // 63.
      for (size_t i = 1; i < kBatch; ++i) query += ", ?";
      query += ")";
      auto stmt = sqlitedb::Prepare(mbox_.conn(), query);
      if (!stmt) {
        journal::Debug(ctx, commerr::Trace(stmt.error()));
        return;
      }
      batch_ = std::move(*stmt);
    }
    // With 130 UIDs the pieces start at 0, 64 and 128. The last binds two UIDs, and the second of
    // them again in the 62 places left; a value repeated in an IN list does not return its row
    // twice.
    for (size_t from = 0; from < uids.size(); from += kBatch) {
      sqlite3_stmt* stmt = batch_->get();
      for (size_t i = 0; i < kBatch; ++i) {
        // Unused places repeat the last UID of the piece.
        uint64_t uid = uids[std::min(from + i, uids.size() - 1)];
        // SQLite numbers its parameters from 1, hence i + 1.
        sqlite3_bind_int64(stmt, static_cast<int>(i + 1),
                           static_cast<int64_t>(uid));
      }
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        // A NULL text is left out of the map, so Result gets that envelope from the folder.
        if (!text) continue;
        // The text is copied because SQLite's pointer is good only until the next step. The length
        // is taken from column_bytes rather than from a search for the final zero byte.
        ahead_.emplace(static_cast<uint64_t>(sqlite3_column_int64(stmt, 0)),
                       std::string(text, static_cast<size_t>(
                                             sqlite3_column_bytes(stmt, 1))));
      }
      // The loop ends on any code other than a row. If that is an error it is logged; the rows
      // read until then stay usable, and the next piece is still tried.
      if (rc != SQLITE_DONE) {
        journal::Debug(ctx, commerr::Trace(sqlitedb::LastError(mbox_.conn())));
      }
      // Needed before the next piece, as SQLite refuses to bind to a statement that is still
      // running. After the last piece it ends the read, so no lock is held while the answers are
      // written.
      sqlite3_reset(stmt);
    }
  }
  commerr::Result<std::string> Result(const context::Context&,
                                      const ImapMsgInfo& info,
                                      ImapMessage*) override {
    // Texts read ahead are used first; only a miss costs a call to the folder.
    if (auto it = ahead_.find(info.Uid); it != ahead_.end()) {
      return "ENVELOPE " + it->second;
    }
    auto text = mbox_.GetMsgEnvelopeFields(info);
    if (!text) return commerr::Fail(commerr::Trace(text.error()));
    return "ENVELOPE " + *text;
  }

 private:
  static constexpr size_t kBatch = 64;

  folder& mbox_;
  // Made from the folder's connection and kept between calls, so it depends on that connection for
  // as long as the item lives.
  std::optional<sqlitedb::Statement> batch_;
  std::unordered_map<uint64_t, std::string> ahead_;
};

// The letter table is read once per command and again when a file name
// holds a letter it lacks (another session made a new keyword).
class fetchKWFlags final : public imapFetchKW {
 public:
  explicit fetchKWFlags(folder& mbox) : mbox_(mbox) {}
  std::string Kw() const override { return "FLAGS"; }
  bool NeedSetSeen() const override { return false; }
  fetchInput Input() const override { return fetchInput::index; }
  commerr::Result<std::string> Result(const context::Context& ctx,
                                      const ImapMsgInfo& info,
                                      ImapMessage*) override {
    auto path = info.Params.find("path");
    // The flags are read from the file name, so without a path there is nothing to answer from and
    // the item fails.
    if (path == info.Params.end() || path->second.empty()) {
      return commerr::Fail(commerr::Trace(commerr::New("empty message path")));
    }
    std::string_view letters = lettersOfPath(path->second);
    // Starts false until the table has been read, so the first message loads it even if its name
    // carries no letters. After that a single letter missing from the table is enough to read it
    // again.
    bool known = loaded_;
    for (char c : letters) {
      known = known && names_.contains(std::string(1, c));
    }
    if (!known) {
      auto names = flags::FlagSignsNames(ctx, mbox_.conn());
      if (!names) return commerr::Fail(commerr::Trace(names.error()));
      names_ = std::move(*names);
      loaded_ = true;
    }
    std::string text = "FLAGS (";
    // Remembers the length of "FLAGS (" so that a space is written only after the first name. A
    // message with no flags gives "FLAGS ()".
    const size_t open = text.size();
    for (char c : letters) {
      auto name = names_.find(std::string(1, c));
      // A letter still missing after the fresh read has no name to show and is left out.
      if (name == names_.end()) continue;
      if (text.size() > open) text += ' ';
      text += name->second;
    }
    text += ')';
    return text;
  }

 private:
  folder& mbox_;
  bool loaded_ = false;
  // Maps a one-letter string to the flag's name. It is kept from message to message and replaced
  // as a whole on a new read.
  std::map<std::string, std::string> names_;
};

// Needs only the date in the index, so the message file is not opened.
class fetchKWInternaldate final : public imapFetchKW {
 public:
  std::string Kw() const override { return "INTERNALDATE"; }
  bool NeedSetSeen() const override { return false; }
  fetchInput Input() const override { return fetchInput::index; }
  commerr::Result<std::string> Result(const context::Context&,
                                      const ImapMsgInfo& info,
                                      ImapMessage*) override {
    return fmt::format("INTERNALDATE \"{}\"", internalDateText(info.Date));
  }
};

// The same bytes as BODY[] under the older name, and like BODY[] without PEEK it marks the message
// as seen. It takes no range.
class fetchKWRfc822 final : public imapFetchKW {
 public:
  std::string Kw() const override { return "RFC822"; }
  bool NeedSetSeen() const override { return true; }
  fetchInput Input() const override { return fetchInput::file; }
  commerr::Result<std::string> Result(const context::Context&,
                                      const ImapMsgInfo& info,
                                      ImapMessage*) override {
    auto data = fileBytes(info);
    if (!data) return commerr::Fail(data.error());
    return "RFC822 " + literal(*data);
  }
};

// Unlike RFC822 and RFC822.TEXT this does not mark the message as seen, as RFC 3501 has it. `msg`
// is used without a check, so the caller must pass a parsed message.
class fetchKWRfc822Header final : public imapFetchKW {
 public:
  std::string Kw() const override { return "RFC822.HEADER"; }
  bool NeedSetSeen() const override { return false; }
  commerr::Result<std::string> Result(const context::Context& ctx,
                                      const ImapMsgInfo&,
                                      ImapMessage* msg) override {
    std::string data =
        headerData(ctx, *msg, true, [](const std::string&) { return true; });
    return "RFC822.HEADER " + literal(data);
  }
};

// Uses the size kept in the index. It should equal the length of the RFC822 literal, so whatever
// fills info.Size has to count the bytes as stored.
class fetchKWRfc822Size final : public imapFetchKW {
 public:
  std::string Kw() const override { return "RFC822.SIZE"; }
  bool NeedSetSeen() const override { return false; }
  fetchInput Input() const override { return fetchInput::index; }
  commerr::Result<std::string> Result(const context::Context&,
                                      const ImapMsgInfo& info,
                                      ImapMessage*) override {
    return fmt::format("RFC822.SIZE {}", info.Size);
  }
};

// The body of the message itself, with the seen mark set. Here too `msg` must be a parsed message.
class fetchKWRfc822Text final : public imapFetchKW {
 public:
  std::string Kw() const override { return "RFC822.TEXT"; }
  bool NeedSetSeen() const override { return true; }
  commerr::Result<std::string> Result(const context::Context& ctx,
                                      const ImapMsgInfo&,
                                      ImapMessage* msg) override {
    return "RFC822.TEXT " + literal(bodyData(ctx, *msg));
  }
};

class fetchKWUid final : public imapFetchKW {
 public:
  std::string Kw() const override { return "UID"; }
  bool NeedSetSeen() const override { return false; }
  fetchInput Input() const override { return fetchInput::index; }
  commerr::Result<std::string> Result(const context::Context&,
                                      const ImapMsgInfo& info,
                                      ImapMessage*) override {
    return fmt::format("UID {}", info.Uid);
  }
};

}  // namespace

// The factories take origin and count as plain numbers because `partial` is known only inside this
// file. Passing -1 for both means no range.
std::shared_ptr<imapFetchKW> newFetchKWHeader(std::vector<int64_t> path,
                                              int64_t origin, int64_t count) {
  return std::make_shared<fetchKWHeader>(std::move(path),
                                         partial{origin, count});
}

std::shared_ptr<imapFetchKW> newFetchKWHeaderFields(
    std::vector<int64_t> path, int64_t origin, int64_t count,
    std::vector<std::string> names) {
  return std::make_shared<fetchKWHeaderFields>(
      std::move(path), partial{origin, count}, std::move(names), false);
}

// Differs from the factory above only in the last argument, which reverses the choice of fields.
std::shared_ptr<imapFetchKW> newFetchKWHeaderFieldsNot(
    std::vector<int64_t> path, int64_t origin, int64_t count,
    std::vector<std::string> names) {
  return std::make_shared<fetchKWHeaderFields>(
      std::move(path), partial{origin, count}, std::move(names), true);
}

std::shared_ptr<imapFetchKW> newFetchKWText(std::vector<int64_t> path,
                                            int64_t origin, int64_t count) {
  return std::make_shared<fetchKWText>(std::move(path), partial{origin, count});
}

std::shared_ptr<imapFetchKW> newFetchKWMime(std::vector<int64_t> path) {
  return std::make_shared<fetchKWMime>(std::move(path));
}

// `section` may be null, and `partnum` may be empty; with both so and `structure` false, the item
// answers the whole message.
std::shared_ptr<imapFetchKW> newFetchKWBodyItem(
    folder& mbox, bool set_seen, std::shared_ptr<imapFetchKW> section,
    std::vector<int64_t> partnum, bool structure, int64_t origin,
    int64_t count) {
  return std::make_shared<fetchKWBody>(mbox, set_seen, std::move(section),
                                       std::move(partnum), structure,
                                       partial{origin, count});
}

std::shared_ptr<imapFetchKW> newFetchKWBodystructure(folder& mbox) {
  return std::make_shared<fetchKWBodystructure>(mbox);
}
std::shared_ptr<imapFetchKW> newFetchKWEnvelope(folder& mbox) {
  return std::make_shared<fetchKWEnvelope>(mbox);
}
std::shared_ptr<imapFetchKW> newFetchKWFlags(folder& mbox) {
  return std::make_shared<fetchKWFlags>(mbox);
}
std::shared_ptr<imapFetchKW> newFetchKWInternaldate() {
  return std::make_shared<fetchKWInternaldate>();
}
// The folder is not used; the parameter lets the function stand directly in the parser's keyword
// table.
std::shared_ptr<imapFetchKW> newFetchKWRfc822(folder&) {
  return std::make_shared<fetchKWRfc822>();
}
std::shared_ptr<imapFetchKW> newFetchKWRfc822Header() {
  return std::make_shared<fetchKWRfc822Header>();
}
std::shared_ptr<imapFetchKW> newFetchKWRfc822Size() {
  return std::make_shared<fetchKWRfc822Size>();
}
std::shared_ptr<imapFetchKW> newFetchKWRfc822Text() {
  return std::make_shared<fetchKWRfc822Text>();
}
std::shared_ptr<imapFetchKW> newFetchKWUid() {
  return std::make_shared<fetchKWUid>();
}

// {1, 2, 3} gives "1.2.3", and an empty path gives empty text.
std::string partNToStr(const std::vector<int64_t>& path) {
  return fmt::format("{}", fmt::join(path, "."));
}

// The reverse of partNToStr, lenient about dots: "1.2." and "1..2" both give {1, 2}. Zero is
// accepted, so the parser calls partsFit first to enforce the range.
std::vector<int64_t> partNToIntSlice(const context::Context& ctx,
                                     std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  std::vector<int64_t> path;
  while (!text.empty()) {
    size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view()
                                         : text.substr(dot + 1);
    if (piece.empty()) continue;
    int64_t n = 0;
    auto [end, ec] =
        std::from_chars(piece.data(), piece.data() + piece.size(), n);
    if (ec != std::errc() || end != piece.data() + piece.size()) {
      journal::Debug(ctx, commerr::Trace(commerr::New(
                              fmt::format("bad part number {}", piece))));
      // One bad piece drops the numbers already read as well. The caller sees an empty path, which
      // cannot be told from empty text.
      return {};
    }
    path.push_back(n);
  }
  return path;
}

// Writes the time in the server's local zone together with its offset, so the text still names the
// exact moment.
std::string internalDateText(int64_t t) {
  time_t at = static_cast<time_t>(t);
  struct tm local = {};
  ::localtime_r(&at, &local);
  // tm_gmtoff is in seconds east of UTC. For -12600 this gives -210 minutes; the sign is kept
  // apart, and 210 prints as 03 and 30, hence "-0330".
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  // Without this the division and the remainder would each carry a minus sign into the text.
  if (offset < 0) offset = -offset;
  return fmt::format("{:02}-{}-{:04} {:02}:{:02}:{:02} {}{:02}{:02}",
                     local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900,
                     local.tm_hour, local.tm_min, local.tm_sec, sign,
                     offset / 60, offset % 60);
}

// Takes the flag letters out of a maildir file name. "cur/17.host:2,FS" gives the name
// "17.host:2,FS", then "2,FS", then "FS". A name without a colon, or without a comma after it, has
// no letters. The result is a view into `path` and is valid only as long as that text is.
std::string_view lettersOfPath(std::string_view path) {
  size_t slash = path.rfind('/');
  // The directories are cut off first, so a colon in one of them is not taken for the start of the
  // flags.
  std::string_view name =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view info = name.substr(colon + 1);
  size_t comma = info.find(',');
  if (comma == std::string_view::npos) return {};
  info = info.substr(comma + 1);
  // Stops at a second comma, so "2,FS,x" still gives "FS"; without one the rest of the name is
  // taken.
  return info.substr(0, info.find(','));
}

// Gives the names in the order of the letters in the file name and leaves out letters that `names`
// lacks. Unlike the FLAGS item it does not read the table again, so the caller must pass a current
// one.
std::vector<std::string> flagNamesOfPath(
    std::string_view path, const std::map<std::string, std::string>& names) {
  std::vector<std::string> out;
  for (char c : lettersOfPath(path)) {
    auto it = names.find(std::string(1, c));
    if (it != names.end()) out.push_back(it->second);
  }
  return out;
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
