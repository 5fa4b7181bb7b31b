// The console's request router: built-in files, sign-in and sign-out, the
// entry page and the two consoles, each behind its sign-in rule.
#pragma once

#include <functional>
#include <string>

#include "lib/context/context.h"
#include "web/web.h"

namespace vorn::ctl_ng {

// A router for one server of the generation `ctx`; `secure` when that
// server speaks HTTPS.
web::Handler Router(const context::Context& ctx, bool secure = false);

// The limits of the console's servers in the generation `ctx`: a request
// whose head carries the session of someone signed in, as the sign-in
// rules of `Router` decide it, may send more, and of the files of a form
// only the one a page reads is kept.
web::Limits Limits(const context::Context& ctx);

// The clean form of a request path: one leading "/", no empty, "." or ".."
// segments, a trailing "/" kept.
std::string CleanPath(const std::string& path);

// Whether a form post comes from a page of this server: its Origin (else
// the origin part of its Referer) is the server's scheme with the Host the
// request was sent to.
bool SameOrigin(const httplib::Request& req, bool secure);

}  // namespace vorn::ctl_ng
