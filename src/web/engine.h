// The library's server used for what it does well: parsing a request from
// a stream, routing it to the console's handler and writing the answer.
// Connections, their time limits and what a request may send are the
// connection layer's (connection.h).
#pragma once

#include <httplib.h>

#include <cstdint>
#include <string>

#include "lib/context/context.h"
#include "web/web.h"

namespace vorn::web::internal {

// What one request may send and what became of its body.
struct Exchange {
  // The most body the request may carry, decoded.
  uint64_t allowance = 0;
  // A handler read the whole body.
  bool body_read = false;
  // The body went beyond the allowance.
  bool too_large = false;
  // The body came slower than the minimal rate.
  bool too_slow = false;
  // Done once the answer has been written (see Request::answered).
  context::Context answered = context::Context::Background();
  // The request's Accept-Encoding, taken out of the head the library
  // reads, so that the library never compresses the answer itself (see
  // compress.h); the handler sees it in the request as it came.
  std::string accept_encoding;
};

// Makes `exchange` the one of the request this thread serves until the
// scope ends.
class ExchangeScope {
 public:
  explicit ExchangeScope(Exchange* exchange);
  ~ExchangeScope();
  ExchangeScope(const ExchangeScope&) = delete;
  ExchangeScope& operator=(const ExchangeScope&) = delete;

 private:
  Exchange* previous_;
};

class Engine : public httplib::Server {
 public:
  Engine(web::Handler handler, const Limits& limits);

  // Reads one request from `strm`, runs the handler and writes the answer,
  // under the current exchange. False when the stream failed;
  // `connection_closed` tells that the client asked to close.
  bool Serve(httplib::Stream& strm, bool close_connection,
             bool& connection_closed) {
    return process_request(strm, close_connection, connection_closed, nullptr);
  }
};

}  // namespace vorn::web::internal
