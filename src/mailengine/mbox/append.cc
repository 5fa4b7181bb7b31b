// APPEND: the checks, then the literal read from the client in pieces
// straight into a new message file of the target folder.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "lib/commerr/commerr.h"
#include "lib/helpers/imapflag/imap_flag.h"
#include "lib/helpers/saturating.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornsettings/settings.h"
#include "mailengine/mbox/imap_date.h"
#include "mailengine/mbox/mbox.h"

namespace vorn::mbox {
namespace {

// At most this much of a literal is held in memory at a time.
constexpr uint64_t kPiece = 32768;
constexpr int64_t kBytesPerMB = 1048576;

const Error ErrShortWrite = commerr::New("short write");

}  // namespace

Result<std::optional<ImapMboxInfo>> MBox::AppendMessage(
    const Context& ctx, const std::string& name, const std::string& flags,
    const std::string& date, const std::string& size, net::Conn& conn,
    helpers::NetReader& reader, AppendedUid* appended) {
  auto normal = existingName(ctx, name, true);
  if (!normal) return commerr::Fail(normal.error());
  // Only the usage so far counts, not the message to come.
  auto exceeded = IsQuotaExceeded(ctx);
  if (!exceeded) return commerr::Fail(commerr::Trace(exceeded.error()));
  if (*exceeded) return commerr::Fail(vornerrors::ErrImapUserQuotaExceeded);
  // The target is only stored into: it need not read its messages first.
  auto target = openFolderToStore(*normal);
  if (!target) return commerr::Fail(target.error());
  auto counters =
      appendTo(ctx, **target, flags, date, size, conn, reader, appended);
  closeFolder(ctx, *target);
  return counters;
}

Result<std::optional<ImapMboxInfo>> MBox::appendTo(
    const Context& ctx, ImapFolder& target, const std::string& flags,
    const std::string& date, const std::string& size, net::Conn& conn,
    helpers::NetReader& reader, AppendedUid* appended) {
  using commerr::Fail;
  using commerr::Trace;
  vorntypes::Time internal = std::chrono::system_clock::now();
  if (!date.empty()) {
    auto parsed = ParseImapDate(date);
    if (!parsed) {
      journal::Debug(ctx, fmt::format("APPEND: invalid date: {}", date));
      return Fail(vornerrors::ErrImapSyntaxError);
    }
    internal = *parsed;
  }
  uint64_t length = 0;
  auto [end, ec] =
      std::from_chars(size.data(), size.data() + size.size(), length);
  if (size.empty() || ec != std::errc() || end != size.data() + size.size()) {
    journal::Debug(ctx, fmt::format("APPEND: invalid size: {}", size));
    return Fail(vornerrors::ErrImapSyntaxError);
  }
  auto limit = vornsettings::FromContext(ctx).Srv.MsgSizeLimit.Get(ctx);
  if (!limit) return Fail(Trace(limit.error()));
  if (*limit > 0 &&
      length > static_cast<uint64_t>(helpers::SatMul(*limit, kBytesPerMB))) {
    return Fail(vornerrors::ErrImapMessageTooBig);
  }
  auto buffer = target.GetReaderWriterForNewMessage();
  if (!buffer) {
    // Removed or moved away since it was found.
    if (commerr::Is(buffer.error(),
                    vornerrors::ErrImapMailboxNameDoesNotExists)) {
      return Fail(buffer.error());
    }
    Error err = Trace(buffer.error());
    // A want of descriptors is the process's, not the folder's: the
    // session answers it as it does for any command, and goes on.
    if (commerr::OutOfDescriptors(err)) return Fail(err);
    journal::Debug(ctx, err);
    return Fail(vornerrors::ErrImapMailboxOsError);
  }
  vorntypes::MessageReaderWriter& msg = **buffer;
  // After a failure the buffer goes; a failure to remove it is what the
  // caller hears of.
  auto dropped = [&](Error err) -> Error {
    if (Error gone = msg.Destroy()) return Trace(gone);
    return err;
  };

  if (Error err = helpers::SendMsg(conn, "+ Ready for literal data")) {
    return Fail(dropped(Trace(err)));
  }
  // A buffer that fails part way does not stop the reading: the rest of
  // the literal is still read and dropped, so that no message byte is ever
  // taken for a command. The buffer reaches the disk once, when it is
  // stored.
  Error stored;
  for (uint64_t left = length; left > 0;) {
    uint64_t piece = std::min(left, kPiece);
    auto bytes = reader.ReadSize(piece, kPiece);
    if (!bytes) {
      // The rest of the literal may still come and must not be read as
      // commands, so the connection ends with the failed read.
      journal::Debug(ctx, Trace(bytes.error()));
      conn.Close();
      return Fail(dropped(vornerrors::ErrImapSyntaxError));
    }
    left -= piece;
    if (stored) continue;
    auto written = msg.Write(*bytes);
    if (!written || *written != bytes->size()) {
      stored = Trace(written ? ErrShortWrite : written.error());
    }
  }
  auto rest = reader.ReadLine();
  if (!rest || rest->too_long) {
    Error gone = dropped({});
    if (gone) return Fail(gone);
    journal::Debug(ctx, rest ? Error(commerr::New("APPEND: line too long"))
                             : Trace(rest.error()));
    return Fail(vornerrors::ErrImapSyntaxError);
  }
  // Failures to store are the server's, not the client's.
  if (stored) return Fail(dropped(stored));

  msg.SetFlags(imapflag::SplitFlags(flags));
  auto added = target.AddMsg(*buffer, internal);
  if (!added) return Fail(dropped(Trace(added.error())));
  if (appended) {
    // Stored is stored: a failure to read where only goes to the log.
    auto validity = target.GetUidValidity();
    auto uid = target.MsgUid(*added);
    if (validity && uid) {
      *appended = {*validity, *uid};
    } else {
      journal::Debug(ctx, Trace(validity ? uid.error() : validity.error()));
    }
  }
  if (Error err = msg.Close()) {
    journal::Debug(ctx, Trace(err));
    return Fail(Trace(err));
  }
  if (Selected && Selected->GetName() == target.GetName()) {
    // The message is stored: a failure to read the counters now leaves
    // them to the client's next command.
    auto info = getInfo(ctx, Selected, false);
    if (!info) {
      journal::Debug(ctx, Trace(info.error()));
      return std::optional<ImapMboxInfo>();
    }
    return std::optional<ImapMboxInfo>(*info);
  }
  return std::optional<ImapMboxInfo>();
}

}  // namespace vorn::mbox
