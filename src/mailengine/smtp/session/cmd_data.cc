#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/strings.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornfuncs/add_to_queue.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "logutils/logutils.h"
#include "mailengine/smtp/session/session.h"
#include "util/queue_message.h"

namespace vorn::smtp::session {
namespace {

using vorntypes::MessageReaderWriter;

// Received lines gather here and reach the buffer in pieces of this size.
constexpr size_t kChunk = 8192;

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

Error Flush(std::string& chunk, MessageReaderWriter& buf) {
  if (auto written = buf.Write(chunk); !written) {
    return commerr::Trace(written.error());
  }
  if (Error err = buf.Sync()) return commerr::Trace(err);
  chunk.clear();
  return {};
}

// The buffer held by DATA is destroyed on every way out; destroying one
// that the queue has already destroyed does nothing further.
struct DestroyOnExit {
  const Context& ctx;
  std::shared_ptr<MessageReaderWriter>& buf;
  ~DestroyOnExit() {
    if (Error err = buf->Destroy()) journal::Debug(ctx, commerr::Trace(err));
  }
};

// Answers a refusal of the sender checks; every one ends the session.
Error RefuseSender(const Context& ctx, Session& s, const Error& err) {
  auto facts = [&] {
    return fmt::format("IP({}) HELO({}) FROM({})", s.SenderIP, s.HeloHost,
                       s.Sender);
  };
  if (commerr::Is(err, ErrValidateEmptyEmail)) {
    logutils::SMTPSessionInfo(s.Sid,
                              "Empty sender address not allowed. " + facts());
    s.Reply("510 Empty sender address not allowed");
  } else if (commerr::Is(err, ErrValidateEmailInvalid)) {
    s.Reply("510 Bad sender address");
  } else if (commerr::Is(err, ErrValidateIPDnsBlacklisted)) {
    std::string zones = Joined(s.DnsBlacklisted);
    logutils::SMTPSessionInfo(
        s.Sid,
        fmt::format("Sender IP({}) listed in DNSBL: {}", s.SenderIP, zones));
    s.Reply("550 Your IP listed in DNSBL: " + zones);
  } else if (commerr::Is(err, ErrValidateGreylisted)) {
    s.Reply("421 Temporary error. Try again later");
  } else if (commerr::Is(err, ErrValidateBlacklisted)) {
    s.Reply("521 Server does not accept mail");
  } else if (commerr::Is(err, ErrValidateEmailNotOwnedByUser)) {
    logutils::SMTPSessionInfo(
        s.Sid, fmt::format("An attempt to send from email ({}) not ownded by "
                           "user ({}). IP({}) HELO({})",
                           s.Sender, s.AuthID, s.SenderIP, s.HeloHost));
    s.Reply(fmt::format("550 You ({}) can't send from {}", s.AuthID, s.Sender));
  } else if (commerr::Is(err, ErrValidateAuthRequired)) {
    logutils::SMTPSessionInfo(
        s.Sid, fmt::format("An attempt to send from email ({}) without "
                           "authentication. IP({}) HELO({})",
                           s.Sender, s.SenderIP, s.HeloHost));
    s.Reply("550 Authentication required");
  } else if (commerr::Is(err, ErrValidateSpfFailed)) {
    s.Reply("550 SPF failed");
  } else if (commerr::Is(err, vornerrors::ErrUserDBUnavailable)) {
    journal::Debug(ctx, commerr::Trace(err));
    logutils::SMTPSessionWarn(s.Sid,
                              "User database cannot be read. " + facts());
    s.Reply("451 4.4.3 Sender cannot be checked now. Try again later");
  } else if (commerr::Is(err, ErrValidateSpfTempError)) {
    // The sender's DNS may answer later: a temporary refusal lets the
    // client try again.
    s.Reply("451 4.4.3 SPF check failed temporarily. Try again later");
  } else {
    journal::Debug(ctx, commerr::Trace(err));
    s.Reply("421 Temporary error. Try again later");
  }
  return ErrQuit;
}

// A message that could not be written (a full disk, most often) is
// answered at its end mark as one the queue could not take: the client
// keeps it and tries again later.
std::string_view WriteFailed(const Context& ctx, Session& s, const Error& err) {
  logutils::SMTPSessionWarn(s.Sid, "Unexpected error while write message data");
  journal::Debug(ctx, err);
  return "451 Service is currently unavailable. Please try again later.";
}

// Reads the message up to the end mark, CR LF "." CR LF, into `buf`. A
// message over `limit` bytes or with an over-long line is read to its end
// mark without being stored, then refused; so is one whose writing
// fails. ErrContinue when the message is stored whole, ErrQuit when the
// session ends.
Error Receive(const Context& ctx, Session& s, MessageReaderWriter& buf,
              int64_t limit, const std::string& to) {
  auto facts = [&] {
    return fmt::format("IP({}) HELO({}) FROM({}) TO({})", s.SenderIP,
                       s.HeloHost, s.Sender, to);
  };
  std::string chunk;
  int64_t size = 0;
  // Whether the last line ended in CR LF: only then may the next one be
  // the end mark or lose a leading dot. A bare LF is no line end for the
  // end mark, so a message cannot carry a second transaction past a relay.
  bool line_start = true;
  std::string_view refusal;
  while (true) {
    auto line = s.Reader.ReadLine(kDataLineLimit);
    if (!line) {
      const Error& err = line.error();
      if (err.Timeout()) {
        s.Reply("421 Error: timeout exceeded");
      } else if (commerr::Is(err, commerr::ErrEOF)) {
        logutils::SMTPSessionWarn(
            s.Sid, "Connection closed while receiving message data");
      } else {
        journal::Debug(ctx, commerr::Trace(err));
        logutils::SMTPSessionWarn(
            s.Sid, "Unexpected error while receiving message data");
      }
      return ErrQuit;
    }
    const bool starts_line = line_start;
    line_start = line->crs > 0;
    std::string_view text = line->bytes;
    if (starts_line && line->crs == 1 && !line->too_long && text == ".") break;
    if (!refusal.empty()) continue;
    if (line->too_long) {
      logutils::SMTPSessionInfo(s.Sid,
                                "Abnormally large amount of data. " + facts());
      refusal = "500 line too big";
      continue;
    }
    if (starts_line && text.starts_with('.')) text.remove_prefix(1);
    size += static_cast<int64_t>(text.size()) + 2;
    if (size > limit) {
      logutils::SMTPSessionInfo(s.Sid,
                                "Message size limit exceeded. " + facts());
      refusal = "552 Message size limit exceeded.";
      continue;
    }
    chunk.append(text).append("\r\n");
    if (chunk.size() >= kChunk) {
      if (Error err = Flush(chunk, buf)) refusal = WriteFailed(ctx, s, err);
    }
  }
  if (refusal.empty()) {
    if (Error err = Flush(chunk, buf)) refusal = WriteFailed(ctx, s, err);
  }
  if (!refusal.empty()) {
    s.Reply(refusal);
    return ErrQuit;
  }
  return ErrContinue;
}

}  // namespace

Error Session::cmdData(const Context& ctx, const std::string&) {
  if (HeloHost.empty() || !senderGot || Recipients.Len() == 0) {
    Reply("503 Bad command sequence");
    return ErrContinue;
  }
  if (Error checked = validator_.DataSender(ctx, *this);
      !commerr::Is(checked, ErrValidateOK)) {
    return RefuseSender(ctx, *this, checked);
  }

  std::shared_ptr<vorntypes::SmtpQueuePlugin> queue =
      vorntypes::CtxValues(ctx).Queue();
  if (!queue) return commerr::Trace(vornerrors::ErrSmtpQueueNoQueue);
  auto made = queue->GetTempReaderWriter(ctx);
  if (!made) return commerr::Trace(made.error());
  std::shared_ptr<MessageReaderWriter> buf = *std::move(made);
  DestroyOnExit destroy{ctx, buf};

  Reply("354 Enter mail, end with \".\" on a line by itself");
  const std::string to = Joined(Recipients.Get());
  auto limit_mb = vornsettings::FromContext(ctx).Srv.MsgSizeLimit.Get(ctx);
  if (!limit_mb) return commerr::Trace(limit_mb.error());
  Error received = Receive(ctx, *this, *buf, *limit_mb * 1048576, to);
  if (!commerr::Is(received, ErrContinue)) return received;

  auto facts = [&] {
    return fmt::format("IP({}) HELO({}) FROM({}) TO({})", SenderIP, HeloHost,
                       Sender, to);
  };
  DataResult scanned = validator_.Data(ctx, *buf, *this);
  if (commerr::Is(scanned.err, ErrValidateMilterScanDiscard)) {
    logutils::SMTPSessionInfo(Sid,
                              "Antivirus/antispam discard message: " + facts());
    Reply("554 Can't accept message.");
    return ErrQuit;
  }
  if (!commerr::Is(scanned.err, ErrValidateOK)) {
    journal::Debug(ctx, commerr::Trace(scanned.err));
    Reply("421 Temporary error. Try again later");
    return ErrQuit;
  }
  if (scanned.replacement) buf = scanned.replacement;

  auto msg = util::NewQueueMessage(ctx, buf, SenderIP, HeloHost, TLS, Sender,
                                   Recipients, DnsBlacklisted);
  if (!msg) return commerr::Trace(msg.error());
  if (Error err = vornfuncs::AddToQueue(ctx, *msg)) {
    journal::Debug(ctx, commerr::Trace(err));
    logutils::SMTPSessionInfo(
        Sid, fmt::format("Add message to queue failed with error: {}. {}",
                         commerr::UnTrace(err).Text(), facts()));
    Reply("451 Service is currently unavailable. Please try again later. " +
          msg->ID);
    return ErrQuit;
  }
  logutils::SMTPSessionInfo(
      Sid, fmt::format("Message queued. Message ID: {}, From: {}, Helo: {}, "
                       "IP: {}",
                       msg->ID, Sender, HeloHost, SenderIP));
  Reply("250 Mail queued with id: " + msg->ID);
  resetSession();
  idleCommands = 0;
  return ErrContinue;
}

}  // namespace vorn::smtp::session
