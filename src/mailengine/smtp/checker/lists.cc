/*
 * Tells whether the session's client or sender is listed, in the local access lists or at the DNS
 * blocklist zones. In the local lists the address is asked before the sender and the first match
 * returns, so a call writes at most one line.
 */
#include <fmt/format.h>

#include "logutils/logutils.h"
#include "mailengine/smtp/checker/checker.h"
#include "smtpacl/smtpacl.h"
#include "util/dnsbl.h"

namespace vorn::smtp::checker {

bool checker::InWhitelist(const Context& ctx) const {
  if (smtpacl::IsIPWhitelisted(ctx, ip)) {
    logutils::WhitelistInfo(sid,
                            fmt::format("Sender server IP={} whitelisted", ip));
    return true;
  }
  if (smtpacl::IsSenderWhitelisted(ctx, Sender())) {
    logutils::WhitelistInfo(
        sid, fmt::format("Sender email={} whitelisted", Sender()));
    return true;
  }
  return false;
}

bool checker::InBlacklist(const Context& ctx) const {
  if (smtpacl::IsIPBlacklisted(ctx, ip)) {
    logutils::BlacklistWarn(sid,
                            fmt::format("Sender server IP={} blacklisted", ip));
    return true;
  }
  if (smtpacl::IsSenderBlacklisted(ctx, Sender())) {
    logutils::BlacklistWarn(
        sid, fmt::format("Sender email={} blacklisted", Sender()));
    return true;
  }
  return false;
}

// The context is not passed on: the client address alone goes into the question.
std::vector<std::string> checker::DnsBlacklisted(const Context&) const {
  return util::GetListedAt(ip);
}

}  // namespace vorn::smtp::checker
