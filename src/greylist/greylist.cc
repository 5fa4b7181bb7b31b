#include "greylist/greylist.h"

#include <fmt/core.h>

#include <chrono>

#include "greylist/clean.h"
#include "greylist/keys.h"
#include "lib/commerr/commerr.h"
#include "lib/helpers/strings.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/settings_keys.h"

namespace vorn::greylist {
namespace {

// The entry of the pair; a control byte would end up inside settings keys.
Result<std::string> Entry(const std::string& ip, const std::string& sender) {
  std::string entry = fmt::format("{},{}", ip, sender);
  if (helpers::HasC0Control(entry)) {
    return commerr::Fail(commerr::Trace(ErrControlChars));
  }
  return entry;
}

bool Listed(const Context& ctx, const char* key, const std::string& ip,
            const std::string& sender) {
  auto entry = Entry(ip, sender);
  return entry && vornfuncs::StrListContains(ctx, key, *entry);
}

// Runs `steps` on the pair's entry as one group: the first failure ends it
// and comes back traced.
template <typename Fn>
Error Group(const std::string& ip, const std::string& sender, Fn steps) {
  auto entry = Entry(ip, sender);
  if (!entry) return commerr::Trace(entry.error());
  if (Error err = noerrors::PanicToError([&] { steps(*entry); })) {
    return commerr::Trace(err);
  }
  return {};
}

}  // namespace

const Error ErrControlChars =
    commerr::New("greylist entry holds control characters");

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<Greylist> NewGreylist(const Context& ctx, Clock now) {
  if (Error err = cleanExpired(ctx, now)) {
    return commerr::Fail(commerr::Trace(err));
  }
  return Greylist(std::move(now));
}

Error Greylist::AddInGrey(const Context& ctx, const std::string& ip,
                          const std::string& sender) const {
  // The timestamp is written before the entry is listed: a cleaning pass
  // that reads the list in between would take an entry without one for
  // expired and remove it.
  return Group(ip, sender, [&](const std::string& entry) {
    vornfuncs::MustSetInt(ctx, GreyTimestampKey(entry), now_());
    if (!vornfuncs::StrListContains(ctx, kGreyListKey, entry)) {
      vornfuncs::StringListMustAppend(ctx, kGreyListKey, entry);
    }
  });
}

bool Greylist::Greylisted(const Context& ctx, const std::string& ip,
                          const std::string& sender) const {
  return Listed(ctx, kGreyListKey, ip, sender);
}

bool Greylist::Whitelisted(const Context& ctx, const std::string& ip,
                           const std::string& sender) const {
  return Listed(ctx, kWhiteListKey, ip, sender);
}

Error Greylist::RefreshWhitelist(const Context& ctx, const std::string& ip,
                                 const std::string& sender) const {
  return Group(ip, sender, [&](const std::string& entry) {
    if (vornfuncs::StrListContains(ctx, kWhiteListKey, entry)) {
      vornfuncs::MustSetInt(ctx, WhiteTimestampKey(entry), now_());
    }
  });
}

Error Greylist::MoveToWhitelist(const Context& ctx, const std::string& ip,
                                const std::string& sender) const {
  return Group(ip, sender, [&](const std::string& entry) {
    if (vornfuncs::StrListContains(ctx, kWhiteListKey, entry) ||
        !vornfuncs::StrListContains(ctx, kGreyListKey, entry)) {
      return;
    }
    // Timestamp first, as in AddInGrey.
    vornfuncs::MustSetInt(ctx, WhiteTimestampKey(entry), now_());
    vornfuncs::StringListMustAppend(ctx, kWhiteListKey, entry);
    delGrelisted(ctx, entry);
  });
}

}  // namespace vorn::greylist
