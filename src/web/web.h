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

// A file sent in a multipart form. Its content stays in memory while the
// request's allowance lasts and goes to an unnamed temporary file beyond;
// the file goes away with the upload.
class Upload {
 public:
  Upload(std::string name, std::string filename, std::string content_type)
      : name_(std::move(name)),
        filename_(std::move(filename)),
        content_type_(std::move(content_type)) {}
  ~Upload();
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  // Adds content: to memory while `memory_left` covers it (and is reduced),
  // else, from then on, to the temporary file. False when it cannot be
  // stored.
  bool Append(const char* data, std::size_t n, std::size_t& memory_left);
  // The whole content.
  commerr::Result<std::string> ReadAll() const;

  const std::string& name() const { return name_; }
  const std::string& filename() const { return filename_; }
  const std::string& content_type() const { return content_type_; }
  std::size_t size() const { return size_; }
  bool in_file() const { return file_ != nullptr; }

 private:
  std::string name_, filename_, content_type_;
  std::string memory_;
  std::FILE* file_ = nullptr;
  std::size_t size_ = 0;
};

// A request with its whole body read. A multipart form arrives parsed: its
// text fields in `files` (without a file name), its files in `uploads`,
// and `body` stays empty.
struct Request : httplib::Request {
  Request() = default;
  // For handlers called directly, with no upload.
  Request(httplib::Request base) : httplib::Request(std::move(base)) {}
  std::vector<std::shared_ptr<const Upload>> uploads;
};

using Handler = std::function<void(const Request&, httplib::Response&)>;

// The limits every console server runs with.
struct Limits {
  std::chrono::seconds read_timeout{10};
  std::chrono::seconds write_timeout{10};
  std::chrono::seconds keep_alive{5};
  std::size_t max_body = 64 << 20;
  // How much uploaded file content one request keeps in memory.
  std::size_t upload_memory = 32 << 20;
  std::size_t threads = 64;
  // How long the shutdown waits for running requests.
  std::chrono::milliseconds shutdown_limit{1000};
};

// Serves `handler` on every local interface at `port` (with TLS when `ssl`
// is given) until `ctx` ends, then shuts the server down and returns. True
// goes on `done` when the server has stopped serving, also when it could
// not start; that failure is one "listen failed: ..." line.
void StartServer(const context::Context& ctx, int64_t port,
                 std::optional<SslParams> ssl, Handler handler,
                 std::shared_ptr<sync::Chan<bool>> done,
                 const Limits& limits = {});

}  // namespace vorn::web
