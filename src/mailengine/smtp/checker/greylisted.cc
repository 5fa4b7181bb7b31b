/*
 * Decides whether a delivery attempt is refused for now, by the pair of client address and sender.
 * An unknown pair is stored as grey and refused; its next attempt moves it to the white list and
 * passes. An error from the store is returned in place of a verdict.
 */
#include <fmt/format.h>

#include "greylist/greylist.h"
#include "lib/commerr/commerr.h"
#include "logutils/logutils.h"
#include "mailengine/smtp/checker/checker.h"

namespace vorn::smtp::checker {

Result<bool> checker::Greylisted(const Context& ctx) const {
  auto list = greylist::NewGreylist(ctx);
  if (!list) return commerr::Fail(commerr::Trace(list.error()));
  const std::string sender = Sender();
  if (list->Whitelisted(ctx, ip, sender)) {
    // A known pair passes without a journal line, but its white entry is renewed.
    if (Error err = list->RefreshWhitelist(ctx, ip, sender))
      return commerr::Fail(commerr::Trace(err));
    return false;
  }
  if (!list->Greylisted(ctx, ip, sender)) {
    if (Error err = list->AddInGrey(ctx, ip, sender))
      return commerr::Fail(commerr::Trace(err));
    logutils::GreylistInfo(
        sid, fmt::format("Sender greylisted. {}@{} [{}]", lp, domain, ip));
    return true;
  }
  if (Error err = list->MoveToWhitelist(ctx, ip, sender))
    return commerr::Fail(commerr::Trace(err));
  logutils::GreylistInfo(
      sid, fmt::format("Sender whitelisted. {}@{} [{}]", lp, domain, ip));
  return false;
}

}  // namespace vorn::smtp::checker
