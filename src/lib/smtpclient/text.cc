/*
 * Carries the line protocol beneath the client: commands and message data gather in one output
 * buffer, and replies are read line by line and checked against an expected code. Message data
 * runs through a small state machine that fixes line ends and doubles leading dots, its state kept
 * between writes. Opening data hands out an id that each write and the close must present. The
 * next command or opening ends data still open, and the old id is then refused.
 */
#include "lib/smtpclient/text.h"

#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/smtpclient/reply_error.h"

namespace vorn::smtpclient {
namespace {

// A multi-line reply longer than this is not a reply.
constexpr size_t kReplyLimit = 64 * 1024;
// Message data goes out in blocks of about this size.
constexpr size_t kFlushAt = 64 * 1024;

const Error kDataEnded = commerr::New("smtp: message data already ended");

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "ddd", "ddd text" or "ddd-text". Sets `more` for the "-" form.
bool ParseLine(std::string_view line, int& code, bool& more,
               std::string_view& text) {
  // "250-SIZE 100" gives code 250, more set and text "SIZE 100"; a bare "250" gives empty text.
  // "099" and "2500" are refused.
  if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) ||
      !IsDigit(line[2]) || line[0] == '0') {
    return false;
  }
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return false;
  code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  more = line.size() > 3 && line[3] == '-';
  text = line.size() > 4 ? line.substr(4) : std::string_view();
  return true;
}

// `expect` may be a whole code or its leading digits: 25 takes 250 to 259, 2 takes 200 to 299, and
// zero or less takes any code.
bool Matches(int code, int expect) {
  if (expect <= 0) return true;
  if (expect < 10) return code / 100 == expect;
  if (expect < 100) return code / 10 == expect;
  return code == expect;
}

}  // namespace

const Error ErrMalformedReply = commerr::New("smtp: malformed reply");

Text::Text(std::unique_ptr<net::Conn> conn, std::chrono::milliseconds timeout)
    : conn_(std::move(conn)),
      timeout_(timeout),
      reader_(*conn_, helpers::kPeerLineLimit, timeout) {}

Error Text::Flush() {
  if (out_.empty()) return {};
  conn_->SetWriteDeadline(std::chrono::steady_clock::now() + timeout_);
  Error err = conn_->WriteString(out_);
  // Emptied on failure too, so the bytes of a failed write do not go out ahead of the next
  // command.
  out_.clear();
  return err;
}

Error Text::WriteLine(std::string_view line) {
  // A command sent while data is open would otherwise be taken as message text.
  Terminate();
  out_.append(line);
  out_.append("\r\n");
  if (Error err = Flush()) return commerr::Trace(err);
  return {};
}

Result<Reply> Text::ReadReply(int expect, Answered to) {
  Reply reply;
  bool more = true;
  bool first = true;
  while (more) {
    auto line = reader_.ReadLine();
    if (!line) return commerr::Fail(line.error());
    if (line->too_long) {
      return commerr::Fail(commerr::Trace(commerr::Wrap(
          "smtp: malformed reply: line too long", ErrMalformedReply)));
    }
    int code = 0;
    std::string_view text;
    bool parsed = ParseLine(line->bytes, code, more, text);
    if (first) {
      if (!parsed) {
        return commerr::Fail(commerr::Trace(
            commerr::Wrap(fmt::format("smtp: malformed reply: {}", line->bytes),
                          ErrMalformedReply)));
      }
      reply.code = code;
      reply.text.assign(text);
      first = false;
      continue;
    }
    // Checked before the line is added, so the text can pass the limit by one line.
    if (reply.text.size() > kReplyLimit) {
      return commerr::Fail(commerr::Trace(commerr::Wrap(
          "smtp: malformed reply: too many lines", ErrMalformedReply)));
    }
    reply.text.push_back('\n');
    if (parsed && code == reply.code) {
      reply.text.append(text);
    } else {
      // A stray line inside a multi-line reply is kept whole; the reply
      // goes on until a line with its code ends it.
      reply.text.append(line->bytes);
      // ParseLine clears `more` for a stray line such as "251 x", which would end the reply early.
      more = true;
    }
  }
  // Checked only after the last line is read, so a refusal leaves none of its lines to be taken
  // for the next command's reply.
  if (!Matches(reply.code, expect)) {
    return commerr::Fail(NewReplyError(reply.code, std::move(reply.text), to));
  }
  return reply;
}

Result<Reply> Text::Cmd(int expect, std::string_view line, Answered to) {
  if (Error err = WriteLine(line)) return commerr::Fail(err);
  return ReadReply(expect, to);
}

uint64_t Text::OpenData() {
  Terminate();
  data_open_ = true;
  state_ = DataState::kBeginLine;
  // A fresh id shuts out holders of an earlier one, even though data is open again.
  return ++data_id_;
}

Error Text::WriteData(uint64_t id, std::string_view data) {
  if (!data_open_ || id != data_id_) return commerr::Trace(kDataEnded);
  out_.reserve(out_.size() + data.size() + data.size() / 64);
  for (char c : data) {
    switch (state_) {
      case DataState::kBeginLine:
        // A line with only a dot ends the message, so a leading dot is doubled: "a\n.b" goes out
        // as "a\r\n..b".
        if (c == '.') out_.push_back('.');
        [[fallthrough]];
      case DataState::kData:
        if (c == '\n') {
          // Only a line feed without a carriage return before it gets here, so "\r\n" is not
          // turned into "\r\r\n".
          out_.push_back('\r');
          state_ = DataState::kBeginLine;
        } else {
          state_ = c == '\r' ? DataState::kCR : DataState::kData;
        }
        break;
      case DataState::kCR:
        // The state outlives the call: "a\r" and "\n" in two writes still make one line end.
        if (c == '\n') {
          state_ = DataState::kBeginLine;
        } else if (c != '\r') {
          state_ = DataState::kData;
        }
        break;
    }
    out_.push_back(c);
  }
  // Smaller amounts stay in the buffer until a later flush, so success here does not mean the data
  // was sent.
  if (out_.size() >= kFlushAt) {
    if (Error err = Flush()) return commerr::Trace(err);
  }
  return {};
}

void Text::Terminate() {
  if (!data_open_) return;
  data_open_ = false;
  // The closing dot must stand on its own line, so an unfinished line is completed first: "a" gets
  // "\r\n", "a\r" only "\n". Empty data sends the dot line alone.
  switch (state_) {
    case DataState::kData:
      out_.append("\r\n");
      break;
    case DataState::kCR:
      out_.push_back('\n');
      break;
    case DataState::kBeginLine:
      break;
  }
  out_.append(".\r\n");
}

Error Text::EndData(uint64_t id) {
  if (!data_open_ || id != data_id_) return commerr::Trace(kDataEnded);
  Terminate();
  // A failed send shows as the failure to read the reply.
  Flush();
  return {};
}

void Text::StartTLS(std::shared_ptr<net::TlsConfig> config,
                    const std::string& server_name) {
  conn_ = net::ClientTLS(std::move(conn_), std::move(config), server_name);
  // The old connection now belongs to the TLS one; without this the reader would go on reading
  // beneath the encryption.
  reader_.Reset(*conn_);
}

}  // namespace vorn::smtpclient
