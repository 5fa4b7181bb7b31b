// The reception checks of one SMTP session that need more than a setting:
// SPF, the access lists, greylisting, the DNS block lists and the milter
// scan. Each check writes its own journal lines so that a refusal can be
// traced to the check that made it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/message.h"
#include "spf/lookup.h"

namespace vorn::smtp::checker {

using commerr::Error;
using commerr::Result;
using context::Context;
using vorntypes::MessageReaderWriter;

// What the milter scan decided.
struct ScanResult {
  bool accepted = true;
  // The rewritten message when the milter asked for changes.
  std::shared_ptr<MessageReaderWriter> replacement;
};

// The DNS questions SPF asks, answered through the server's resolver under
// `ctx` (the check's context, which also bounds the whole evaluation).
std::shared_ptr<spf::Lookup> DefaultLookup(const Context& ctx);

// What SPF says of a client sending for a domain: the temporary error of a
// lookup that could not be answered is told apart from a refusal, so that
// the sender may try again later.
enum class SpfVerdict { kPass, kFail, kTempError };

class checker {
 public:
  std::string sid;
  std::string ip;  // no port, no brackets
  int port = 0;
  std::string helo;
  std::string lp;      // sender local part, lower case
  std::string domain;  // sender domain, lower case
  // Where SPF asks its questions; none: DefaultLookup of the check.
  std::shared_ptr<spf::Lookup> dns;

  // Whether SPF lets the client send for the sender's domain. "none", and
  // the neutral of a record in which no term matched, pass only with
  // `allow_none_or_neutral`; "temperror" is kTempError, every other
  // result that does not pass kFail.
  SpfVerdict SpfPass(const Context& ctx, bool allow_none_or_neutral) const;
  // Whether the client address, else the sender, is on the white (black)
  // list.
  bool InWhitelist(const Context& ctx) const;
  bool InBlacklist(const Context& ctx) const;
  // Whether to refuse the attempt for now; store failures come back traced.
  Result<bool> Greylisted(const Context& ctx) const;
  // The block-list zones that list the client address, in their order.
  std::vector<std::string> DnsBlacklisted(const Context& ctx) const;
  // Shows `message` to the milter when scanning is on. A milter that
  // cannot be reached or misbehaves lets the message through unchanged;
  // failures while rebuilding a changed message come back traced (the
  // received message is gone by then).
  Result<ScanResult> MilterScan(const Context& ctx, const std::string& sender,
                                const std::vector<std::string>& rcpts,
                                MessageReaderWriter& message) const;

 private:
  std::string Sender() const { return lp + "@" + domain; }
};

checker New(std::string sid, std::string ip, int port, std::string helo,
            std::string lp, std::string domain);

}  // namespace vorn::smtp::checker
