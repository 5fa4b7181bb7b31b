// The text side of one client connection: command lines out, numbered
// replies in, and the message data with SMTP transparency. It alone touches
// the socket; every read and write has its own deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/commerr/error.h"
#include "lib/helpers/net_reader.h"
#include "lib/net/conn.h"
#include "lib/net/tls.h"
#include "lib/smtpclient/reply_error.h"

namespace vorn::smtpclient {

using commerr::Error;
using commerr::Result;

struct Reply {
  int code = 0;
  // The text after the code; the lines of a multi-line reply joined by a
  // line feed.
  std::string text;
};

// A reply line the client cannot read as one.
extern const Error ErrMalformedReply;  // "smtp: malformed reply"

class Text {
 public:
  Text(std::unique_ptr<net::Conn> conn, std::chrono::milliseconds timeout);

  // Ends an open message first, then writes `line` and CR LF and flushes.
  Error WriteLine(std::string_view line);

  // Reads one reply. `expect` of three digits must match the code, of two
  // digits its first two, of one digit its first; 0 accepts any code. A
  // mismatch fails with a ReplyError holding the code, the text and `to`.
  Result<Reply> ReadReply(int expect, Answered to = Answered::kSession);

  // WriteLine then ReadReply.
  Result<Reply> Cmd(int expect, std::string_view line,
                    Answered to = Answered::kSession);

  // Message data: every line end goes out as CR LF, a "." starting a line is
  // doubled. OpenData returns the message's number; writes and the end
  // for any other number fail, because a later command has ended it.
  uint64_t OpenData();
  Error WriteData(uint64_t id, std::string_view data);
  // Finishes an unended last line and sends "." CR LF. A failure to send is
  // left for the reply read that follows to report.
  Error EndData(uint64_t id);

  // Wraps the connection in TLS; the reader drops what it read ahead.
  void StartTLS(std::shared_ptr<net::TlsConfig> config,
                const std::string& server_name);
  bool IsTLS() const { return conn_->IsTLS(); }
  Error Close() { return conn_->Close(); }

 private:
  enum class DataState { kBeginLine, kData, kCR };

  Error Flush();
  void Terminate();

  std::unique_ptr<net::Conn> conn_;
  std::chrono::milliseconds timeout_;
  helpers::NetReader reader_;
  std::string out_;
  uint64_t data_id_ = 0;  // the last message opened
  bool data_open_ = false;
  DataState state_ = DataState::kBeginLine;
};

}  // namespace vorn::smtpclient
