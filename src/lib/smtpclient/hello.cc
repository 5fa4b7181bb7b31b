// The greeting: EHLO (LHLO for LMTP) and the extension list, HELO when
// EHLO is refused.
#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/smtpclient/client.h"

namespace vorn::smtpclient {

Error Client::Hello(const std::string& local_name) {
  if (Error err = ValidateLine(local_name)) return err;
  // hello() keeps its first result, so a name set after the greeting would never reach the server.
  if (did_hello_) {
    return commerr::New("smtp: Hello called after other methods");
  }
  local_name_ = local_name;
  return hello();
}

Error Client::hello() {
  if (!did_hello_) {
    // Set before the exchange, so a failed greeting is not sent again; later calls get the kept
    // error.
    did_hello_ = true;
    // LHLO has no older form to fall back on, so its error stands. Otherwise the outcome of HELO
    // replaces that of EHLO.
    if (Error err = ehlo()) hello_error_ = lmtp_ ? err : helo();
  }
  return hello_error_;
}

Error Client::ehlo() {
  auto reply = text_.Cmd(
      250, fmt::format("{} {}", lmtp_ ? "LHLO" : "EHLO", local_name_));
  if (!reply) return reply.error();
  std::map<std::string, std::string> ext;
  std::string_view rest = reply->text;
  // The first line is the server's name and greeting; each further line is
  // a keyword and its parameter text.
  for (size_t nl = rest.find('\n'); nl != std::string_view::npos;) {
    // With "mx hi\nSIZE 100\nAUTH PLAIN" the first pass drops "mx hi" and stores SIZE as "100";
    // the second finds no further line feed, takes the whole rest and ends the loop.
    rest.remove_prefix(nl + 1);
    nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    size_t blank = line.find(' ');
    std::string_view param =
        blank == std::string_view::npos ? "" : line.substr(blank + 1);
    ext[std::string(line.substr(0, blank))] = std::string(param);
  }
  auth_.clear();
  if (auto it = ext.find("AUTH"); it != ext.end()) {
    std::string_view mechs = it->second;
    while (true) {
      size_t blank = mechs.find(' ');
      auth_.emplace_back(mechs.substr(0, blank));
      if (blank == std::string_view::npos) break;
      mechs = mechs.substr(blank + 1);
    }
  }
  // Replaced only after a good reply. StartTLS runs this again, and the list from before the
  // handshake then gives way to the new one.
  ext_ = std::move(ext);
  return {};
}

Error Client::helo() {
  // Without a list, Mail adds no parameters and Extension finds nothing.
  ext_.reset();
  auto reply = text_.Cmd(250, fmt::format("HELO {}", local_name_));
  if (!reply) return reply.error();
  return {};
}

std::pair<bool, std::string> Client::Extension(const std::string& name) {
  // Sends the greeting if none has gone out yet. An extension without a parameter gives {true,
  // ""}, so callers must test the flag, not the text.
  if (hello() || !ext_) return {false, ""};
  auto it = ext_->find(uc::ToUpper(name));
  if (it == ext_->end()) return {false, ""};
  return {true, it->second};
}

}  // namespace vorn::smtpclient
