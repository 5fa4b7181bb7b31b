#include "greylist/clean.h"

#include "greylist/keys.h"
#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "lib/vornsettings/settings.h"

namespace vorn::greylist {
namespace {

const vornsettings::smtp::GreyList& Settings(const Context& ctx) {
  return vornsettings::FromContext(ctx).SMTP.GreyList;
}

int64_t Interval(const Context& ctx) {
  return Settings(ctx).CleanExpiredGreyRecordsIntervalSec.MustGet(ctx);
}

// A pass began less than an interval ago. A lock left by a process that
// stopped during a pass stops counting once it is an interval old.
bool greyListLocked(const Context& ctx, int64_t now) {
  int64_t lock = vornfuncs::MustGetInt(ctx, kCleanLockKey);
  return lock > 0 && now - lock < Interval(ctx);
}

void lockGreylist(const Context& ctx, int64_t now) {
  vornfuncs::MustSetInt(ctx, kCleanLockKey, now);
}

void unlockGreylist(const Context& ctx) {
  vornfuncs::MustSetInt(ctx, kCleanLockKey, 0);
}

bool timeToClean(const Context& ctx, int64_t now) {
  int64_t last = vornfuncs::MustGetInt(ctx, kLastCleanKey);
  return last <= 0 || now - last >= Interval(ctx);
}

void refreshCleanTIme(const Context& ctx, int64_t now) {
  vornfuncs::MustSetInt(ctx, kLastCleanKey, now);
}

// Removes the entries of `list_key` whose timestamp is at least `hours`
// old. Each removal is a single operation of the store, so entries that
// other sessions add or refresh meanwhile are kept.
void DropExpired(const Context& ctx, const char* list_key,
                 std::string (*timestamp_key)(const std::string&),
                 void (*drop)(const Context&, const std::string&),
                 int64_t hours, int64_t now) {
  for (const std::string& entry : vornfuncs::MustGetStringList(ctx, list_key)) {
    if (now - hours * 3600 >=
        vornfuncs::MustGetInt(ctx, timestamp_key(entry))) {
      drop(ctx, entry);
    }
  }
}

}  // namespace

void delGrelisted(const Context& ctx, const std::string& entry) {
  vornfuncs::StringListMustExclude(ctx, kGreyListKey, entry);
  vornfuncs::MustDel(ctx, GreyTimestampKey(entry));
}

void delWhitelisted(const Context& ctx, const std::string& entry) {
  vornfuncs::StringListMustExclude(ctx, kWhiteListKey, entry);
  vornfuncs::MustDel(ctx, WhiteTimestampKey(entry));
}

Error cleanExpired(const Context& ctx, const Clock& now) {
  const auto& settings = Settings(ctx);
  bool locked = false;
  Error err = noerrors::PanicToError([&] {
    int64_t start = now();
    if (greyListLocked(ctx, start)) return;
    lockGreylist(ctx, start);
    locked = true;
    if (!timeToClean(ctx, start)) return;
    DropExpired(ctx, kGreyListKey, GreyTimestampKey, delGrelisted,
                settings.RecordLifetimeHours.MustGet(ctx), start);
    int64_t hours = settings.WhitelistRecordLifetimeHours.MustGet(ctx);
    DropExpired(ctx, kWhiteListKey, WhiteTimestampKey, delWhitelisted, hours,
                now());
    refreshCleanTIme(ctx, now());
  });
  // The lock is cleared on every way out, failures included.
  if (locked) {
    if (Error unlock = noerrors::PanicToError([&] { unlockGreylist(ctx); })) {
      journal::Debug(ctx, commerr::Trace(unlock));
    }
  }
  if (err) return commerr::Trace(err);
  return {};
}

}  // namespace vorn::greylist
