/*
 * Offers the public operations on the SMTP access lists as thin calls into the list functions,
 * each fixing the list name. Adding to a list goes through Move, which checks the value, takes it
 * off the opposite list and only then adds it. Removals, listings and tests go straight to one
 * list.
 */
#include "smtpacl/smtpacl.h"

#include "lib/commerr/commerr.h"
#include "lib/helpers/strings.h"
#include "smtpacl/lists.h"

namespace vorn::smtpacl {
namespace {

using ListOp = Error (*)(const Context&, const std::string&,
                         const std::string&);

// Takes `value` off the list `from` and adds it to the list `to`. A value
// with control bytes is refused before anything is touched, so a refusal
// never leaves it removed from both lists.
Error Move(const Context& ctx, ListOp unlist, ListOp list,
           const std::string& from, const std::string& to,
           const std::string& value) {
  if (helpers::HasC0Control(value)) return commerr::Trace(ErrControlChars);
  // Already traced by the list function, so it is passed on unchanged; the value is then not added
  // anywhere.
  if (Error err = unlist(ctx, from, value)) return err;
  // By now the value is off the old list. Repeating the call finishes the move, as removing an
  // unlisted value succeeds.
  if (Error err = list(ctx, to, value)) return commerr::Trace(err);
  return {};
}

}  // namespace

const Error ErrControlChars =
    commerr::New("access list value holds control characters");

Error WhitelistIP(const Context& ctx, const std::string& ip) {
  return Move(ctx, unListIP, listIP, kBlack, kWhite, ip);
}

Error BlacklistIP(const Context& ctx, const std::string& ip) {
  return Move(ctx, unListIP, listIP, kWhite, kBlack, ip);
}

Error WhitelistSender(const Context& ctx, const std::string& sender) {
  return Move(ctx, unListSender, listSender, kBlack, kWhite, sender);
}

Error BlacklistSender(const Context& ctx, const std::string& sender) {
  return Move(ctx, unListSender, listSender, kWhite, kBlack, sender);
}

// Doesn't pass through Move, so the control-character check doesn't apply and a stored value with
// such bytes can still be removed.
Error UnWhitelistIP(const Context& ctx, const std::string& ip) {
  return unListIP(ctx, kWhite, ip);
}

Error UnBlacklistIP(const Context& ctx, const std::string& ip) {
  return unListIP(ctx, kBlack, ip);
}

Error UnWhitelistSender(const Context& ctx, const std::string& sender) {
  return unListSender(ctx, kWhite, sender);
}

Error UnBlacklistSender(const Context& ctx, const std::string& sender) {
  return unListSender(ctx, kBlack, sender);
}

Result<std::vector<std::string>> WhitelistedIPs(const Context& ctx) {
  return listedIPs(ctx, kWhite);
}

Result<std::vector<std::string>> BlacklistedIPs(const Context& ctx) {
  return listedIPs(ctx, kBlack);
}

Result<std::vector<std::string>> WhitelistedSenders(const Context& ctx) {
  return listedSenders(ctx, kWhite);
}

Result<std::vector<std::string>> BlacklistedSenders(const Context& ctx) {
  return listedSenders(ctx, kBlack);
}

bool IsIPWhitelisted(const Context& ctx, const std::string& ip) {
  return isListedIP(ctx, kWhite, ip);
}

bool IsIPBlacklisted(const Context& ctx, const std::string& ip) {
  return isListedIP(ctx, kBlack, ip);
}

bool IsSenderWhitelisted(const Context& ctx, const std::string& sender) {
  return isListedSender(ctx, kWhite, sender);
}

// False also when the list can't be read, so a no doesn't prove that the sender is absent.
bool IsSenderBlacklisted(const Context& ctx, const std::string& sender) {
  return isListedSender(ctx, kBlack, sender);
}

}  // namespace vorn::smtpacl
