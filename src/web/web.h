// The console's HTTP and HTTPS servers: one listener per server and
// generation, serving a request handler until the generation ends.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/context/context.h"
#include "lib/sync/chan.h"

namespace vorn::web {

// The certificate and key files (PEM) of the HTTPS server.
struct SslParams {
  std::string Cert;
  std::string Key;
};

// A file sent in a multipart form. Its content stays in memory or goes to
// an unnamed temporary file, as the request's allowance decides; the file
// goes away with the upload. In memory, a small content is held as it is,
// a larger one in blocks of their own mapping, each sized to what it
// holds.
class Upload {
 public:
  // The size of the pieces Take hands over: a multiple of three, so that
  // each piece but the last encodes to Base64 without padding.
  static constexpr std::size_t kPiece = 3 << 18;
  // The most content held in memory without a block: a block's mapping
  // for each of a form's many small files would cost the server address
  // space far beyond the bytes sent.
  static constexpr std::size_t kSmall = 64 << 10;

  Upload(std::string name, std::string filename, std::string content_type,
         bool in_memory);
  ~Upload();
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  // Adds content. False when it cannot be stored.
  bool Append(std::string_view data);
  // The content is complete: memory beyond it goes back to the system.
  void Finish();
  // Hands the content to `piece` in order, in pieces of kPiece bytes (the
  // last may be shorter), once: a block of memory goes as soon as it has
  // been handed over, so that what is made of the content need not be
  // held beside all of it.
  commerr::Error Take(const std::function<void(std::string_view)>& piece);

  const std::string& name() const { return name_; }
  const std::string& filename() const { return filename_; }
  const std::string& content_type() const { return content_type_; }
  std::size_t size() const { return size_; }
  bool in_file() const { return file_ != nullptr; }

 private:
  class Block;

  bool AppendToBlocks(std::string_view data);

  std::string name_, filename_, content_type_;
  const bool in_memory_;
  // The content in memory while it is at most kSmall bytes.
  std::string small_;
  // The content in memory once it is more: blocks of kPiece bytes, the
  // last one filling.
  std::vector<std::unique_ptr<Block>> blocks_;
  std::FILE* file_ = nullptr;
  std::size_t size_ = 0;
};

// A request with its whole body read. A form arrives parsed and `body`
// stays empty: the fields of a url-encoded body and the text fields of a
// multipart one in `form`, the files of a multipart one in `uploads`.
struct Request : httplib::Request {
  Request() = default;
  // For handlers called directly, with no upload; a url-encoded body is
  // decoded into `form` as the server does.
  Request(httplib::Request base);
  std::vector<std::shared_ptr<Upload>> uploads;
  // The text fields of the body, decoded, in their order. The handler
  // that reads them may move them out, though it sees the request as
  // const: a large field is then held once.
  mutable httplib::Params form;
  // Done once the answer has been sent or the connection has ended; absent
  // for handlers called directly.
  std::optional<context::Context> answered;
};

using Handler = std::function<void(const Request&, httplib::Response&)>;

// The limits every console server runs with.
struct Limits {
  // A request's head must arrive whole within this time of its first byte;
  // a connection's first request has it from the connection's start, the
  // TLS handshake included.
  std::chrono::seconds header_timeout{10};
  // A body must then arrive at `min_body_rate` bytes a second or faster,
  // taken over the whole body after a start of `body_grace`.
  std::chrono::seconds body_grace{10};
  std::size_t min_body_rate = 1024;
  // How long one write of the answer may wait for the client.
  std::chrono::seconds write_timeout{10};
  // How long a connection may wait idle for its next request, and how many
  // requests it serves.
  std::chrono::seconds keep_alive{5};
  std::size_t keep_alive_requests = 100;
  // The most body a request may carry: `max_body` when `signed_in` answers
  // true for its head (method, target and headers), `guest_body` otherwise.
  // A larger body is refused with 413 before more of it is read.
  std::size_t max_body = 64 << 20;
  std::size_t guest_body = 64 << 10;
  std::function<bool(const httplib::Request& head)> signed_in;
  // The files of a multipart body that cannot be longer than this (by its
  // length, or else by its allowance) stay in memory; those of any other
  // go to temporary files from their first byte, so that memory never
  // holds what a file takes over later.
  std::size_t upload_memory = 32 << 20;
  // The names of the files of a multipart body that the handler reads, in
  // the first part of each name only: that part is kept (Request::uploads).
  // Every other file is read and dropped as it arrives, so that files no
  // page reads cost the server neither memory nor a temporary file.
  std::vector<std::string> kept_uploads;
  // The longest head taken, and how many connections are served at once.
  std::size_t max_head = 32 << 10;
  std::size_t max_connections = 1024;
  // How long the shutdown waits for requests being answered.
  std::chrono::milliseconds shutdown_limit{1000};
};

// Serves `handler` on every local interface at `port` (with TLS when `ssl`
// is given) until `ctx` ends, then shuts the server down and returns: idle
// connections are closed at once, requests being answered may finish
// within the shutdown limit. The listening socket stays open for the next
// server on the port (see CloseListener). True goes on `done` when the
// server has stopped serving, also when it could not start; that failure
// is one "listen failed: ..." line.
void StartServer(const context::Context& ctx, int64_t port,
                 std::optional<SslParams> ssl, Handler handler,
                 std::shared_ptr<sync::Chan<bool>> done,
                 const Limits& limits = {});

// Closes the listening socket of `port` when no server runs on it.
void CloseListener(int64_t port);

}  // namespace vorn::web
