/*
 * Carries out additions, removals, listings and membership tests on the four access lists. A list
 * name is turned into a settings key through one of two tables, and shared helpers then work on
 * that key. The helpers run the settings calls inside PanicToError, so a raised failure comes back
 * as a traced error. Senders are lower-cased on the way in and out, addresses are not.
 */
#include "smtpacl/lists.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "util/access_lists.h"

namespace vorn::smtpacl {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// The settings key of each list, by list name.
const Table ipList = {{kWhite, kIPWhitelistKey}, {kBlack, kIPBlacklistKey}};
// A name other than the two here makes at() throw std::out_of_range, outside any PanicToError, so
// callers pass kWhite or kBlack.
const Table senderList = {{kWhite, kSenderWhitelistKey},
                          {kBlack, kSenderBlacklistKey}};

Error Add(const Context& ctx, const std::string& key,
          const std::string& value) {
  if (value.empty()) return {};
  Error err = noerrors::PanicToError([&] {
    if (!vornfuncs::StrListContains(ctx, key, value)) {
      vornfuncs::StringListMustAppend(ctx, key, value);
    }
  });
  if (err) return commerr::Trace(err);
  return {};
}

// Tests first, so a value that isn't listed causes no write.
Error Remove(const Context& ctx, const std::string& key,
             const std::string& value) {
  if (value.empty()) return {};
  Error err = noerrors::PanicToError([&] {
    if (vornfuncs::StrListContains(ctx, key, value)) {
      vornfuncs::StringListMustExclude(ctx, key, value);
    }
  });
  if (err) return commerr::Trace(err);
  return {};
}

// Sorts only the copy handed out; the stored order stays. By bytes "B" (0x42) comes before "a"
// (0x61).
Result<std::vector<std::string>> Sorted(const Context& ctx,
                                        const std::string& key) {
  std::vector<std::string> values;
  Error err = noerrors::PanicToError(
      [&] { values = vornfuncs::MustGetStringList(ctx, key); });
  if (err) return commerr::Fail(commerr::Trace(err));
  // std::string compares its bytes as unsigned values.
  std::ranges::sort(values);
  return values;
}

// A caller can't tell "not listed" from "could not be checked"; only the debug line shows the
// difference.
bool AnswerOrNo(const Context& ctx, const Result<bool>& listed) {
  if (!listed) {
    journal::Debug(ctx, commerr::Trace(listed.error()));
    return false;
  }
  return *listed;
}

}  // namespace

Error listIP(const Context& ctx, const std::string& list,
             const std::string& ip) {
  return Add(ctx, ipList.at(list), ip);
}

Error listSender(const Context& ctx, const std::string& list,
                 const std::string& sender) {
  return Add(ctx, senderList.at(list), uc::ToLower(sender));
}

Error unListIP(const Context& ctx, const std::string& list,
               const std::string& ip) {
  return Remove(ctx, ipList.at(list), ip);
}

// Must fold the case just as listSender does, or the stored entry would not be found.
Error unListSender(const Context& ctx, const std::string& list,
                   const std::string& sender) {
  return Remove(ctx, senderList.at(list), uc::ToLower(sender));
}

Result<std::vector<std::string>> listedIPs(const Context& ctx,
                                           const std::string& list) {
  return Sorted(ctx, ipList.at(list));
}

Result<std::vector<std::string>> listedSenders(const Context& ctx,
                                               const std::string& list) {
  return Sorted(ctx, senderList.at(list));
}

bool isListedIP(const Context& ctx, const std::string& list,
                const std::string& ip) {
  return AnswerOrNo(ctx, util::IPinCIDRlist(ctx, ipList.at(list), ip));
}

// The sender is matched against patterns, not looked up as an equal entry, and is passed on as
// given.
bool isListedSender(const Context& ctx, const std::string& list,
                    const std::string& sender) {
  return AnswerOrNo(ctx,
                    util::SenderMatchPattern(ctx, senderList.at(list), sender));
}

}  // namespace vorn::smtpacl
