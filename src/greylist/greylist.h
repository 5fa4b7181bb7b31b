// The greylist store: pairs of client address and envelope sender seen
// once (grey) and pairs that came back (white), each with a timestamp, all
// in the settings database, so any number of Greylist values may be used
// at once by concurrent sessions. Expired entries are removed only by the
// cleaning pass that NewGreylist runs at most once per
// "CleanExpiredGreyrecordsIntervalSec"; until then they still count.
//
// The pair is given as the client address (no port, no brackets) and the
// sender as the session holds it, lower-cased; the entry is their exact
// text joined by ",". A pair holding a C0 control byte is never listed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::greylist {

using commerr::Error;
using commerr::Result;
using context::Context;

// The current time in whole Unix seconds.
using Clock = std::function<int64_t()>;
int64_t UnixNow();

// The pair holds a C0 control byte (CR, LF, NUL, ...); nothing was changed.
extern const Error
    ErrControlChars;  // "greylist entry holds control characters"

class Greylist {
 public:
  // Sets the entry's grey timestamp to now and puts it on the grey list
  // (unless it is there). The first failed write stops and comes back
  // traced.
  Error AddInGrey(const Context& ctx, const std::string& ip,
                  const std::string& sender) const;
  // Whether the entry is on the grey list, or on the white list; a failure
  // of the store reads as no.
  bool Greylisted(const Context& ctx, const std::string& ip,
                  const std::string& sender) const;
  bool Whitelisted(const Context& ctx, const std::string& ip,
                   const std::string& sender) const;
  // Sets the white timestamp to now when the entry is white; otherwise
  // changes nothing and succeeds.
  Error RefreshWhitelist(const Context& ctx, const std::string& ip,
                         const std::string& sender) const;
  // When the entry is grey and not white: sets its white timestamp to now,
  // puts it on the white list, then takes it off the grey list with its
  // grey timestamp. Otherwise changes nothing. The first failed write stops
  // (the writes before it stay) and comes back traced.
  Error MoveToWhitelist(const Context& ctx, const std::string& ip,
                        const std::string& sender) const;

 private:
  friend Result<Greylist> NewGreylist(const Context& ctx, Clock now);
  explicit Greylist(Clock now) : now_(std::move(now)) {}

  Clock now_;
};

// Runs the cleaning pass when it is due and no other pass runs, then
// returns a Greylist that reads the time from `now`. A failure of the pass
// comes back traced.
Result<Greylist> NewGreylist(const Context& ctx, Clock now = UnixNow);

}  // namespace vorn::greylist
