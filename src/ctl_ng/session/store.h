// Console sessions kept only in a cookie: the session's values, encrypted
// (AES-128-CBC), time-stamped and signed (HMAC-SHA-256) under keys that
// exist only in this process's memory, so a new process start signs
// everybody out while a restart in place does not.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "lib/commerr/error.h"

namespace vorn::ctl_ng::session {

// The name of the console's session cookie.
inline constexpr char kCookieName[] = "vornCtlSession";
// The value that holds the signed-in name.
inline constexpr char kUserName[] = "VornUserName";

using Values = std::map<std::string, std::string>;
using Clock = std::chrono::system_clock;

// A cookie value that fails its signature, cannot be decrypted or is older
// than the lifetime.
extern const commerr::Error
    ErrInvalidValue;  // "securecookie: the value is not valid"

class Store {
 public:
  // Fresh random keys.
  Store();

  // The one store of the process.
  static const Store& Default();

  // Lifetime of a cookie, as its Max-Age and as the oldest value accepted.
  static constexpr std::chrono::seconds kMaxAge{3600};

  // The values of cookie `name` in a request's Cookie header; empty values
  // when the cookie is absent, ErrInvalidValue when it does not verify.
  commerr::Result<Values> Read(const std::string& cookie_header,
                               const std::string& name,
                               Clock::time_point now = Clock::now()) const;

  // The Set-Cookie header value that stores `values` under `name`; Secure
  // only for a cookie set over HTTPS.
  commerr::Result<std::string> SetCookie(
      const std::string& name, const Values& values, bool secure,
      Clock::time_point now = Clock::now()) const;

  // The cookie value alone, and its reading back.
  commerr::Result<std::string> Encode(const std::string& name,
                                      const Values& values,
                                      Clock::time_point now) const;
  commerr::Result<Values> Decode(const std::string& name,
                                 const std::string& value,
                                 Clock::time_point now) const;

 private:
  std::string Mac(const std::string& name, const std::string& payload) const;

  unsigned char sign_key_[32];
  unsigned char crypt_key_[16];
};

}  // namespace vorn::ctl_ng::session
