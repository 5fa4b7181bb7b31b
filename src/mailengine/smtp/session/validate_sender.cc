/*
 * Decides whether a client may use the envelope sender it gave. DataSender calls validateSender,
 * which returns ErrValidateOK, a refusal value or the error of a setting or lookup that failed. On
 * the way it rewrites s.Sender to the bare address in lower case and may fill s.DnsBlacklisted, so
 * the session is changed even when the sender is refused. Authenticated clients are judged by who
 * owns the address; the others go through allowed hosts, local domains, access lists, SPF,
 * greylisting and DNSBL.
 */
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/rawmessage/address.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornsettings/settings.h"
#include "mailengine/smtp/checker/checker.h"
#include "mailengine/smtp/session/session.h"
#include "migration/migration.h"
#include "plugins/mailstorage/mailstorage.h"
#include "plugins/userdb/users.h"
#include "util/senders.h"

namespace vorn::smtp::session {
namespace {

using Strings = std::vector<std::string>;

bool Has(const Strings& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The checks in their order; the first that decides ends them. The cheap
// ones come first, those that ask DNS or write the settings last.
commerr::Error validateSender(const context::Context& ctx, Session& s) {
  const auto& settings = vornsettings::FromContext(ctx);
  auto full = settings.SMTP.Access.FullAllowedHosts.Get(ctx);
  if (!full) return commerr::Trace(full.error());
  const bool trusted = Has(*full, s.SenderIP);

  if (s.Sender.empty()) {
    auto allow =
        settings.SMTP.Access.AllowEmptySenderForFullAllowedHosts.Get(ctx);
    if (!allow) return commerr::Trace(allow.error());
    if (*allow && trusted) {
      // From here on the session carries this address in place of the empty sender, so later code
      // does not find an empty one.
      s.Sender = util::kNotExistSender;
      return ErrValidateOK;
    }
    return ErrValidateEmptyEmail;
  }

  auto list = rawmessage::ParseAddressList(s.Sender);
  // An argument that parses to several addresses is refused just like one that does not parse.
  if (!list || list->size() != 1) {
    journal::Debug(ctx, fmt::format("parse address ({}) error: {}", s.Sender,
                                    list ? "mail: expected single address"
                                         : list.error().Text()));
    return ErrValidateEmailInvalid;
  }
  s.Sender = uc::ToLower(list->front().Address);
  // A quoted local part may hold "@": the domain follows the last one.
  const size_t at = s.Sender.rfind('@');
  const std::string lp =
      at == std::string::npos ? s.Sender : s.Sender.substr(0, at);
  const std::string domain =
      at == std::string::npos ? "" : s.Sender.substr(at + 1);
  checker::checker ch =
      checker::New(s.Sid, s.SenderIP, s.SenderPort, s.HeloHost, lp, domain);

  const bool migrating = migration::Enabled(ctx);
  // Stays empty when no migration is on.
  Strings peers;
  if (migrating) {
    auto ips = migration::GetOtherServersIPs(ctx, domain);
    if (!ips) return commerr::Trace(ips.error());
    for (std::string& ip : *ips) {
      // "[::1]" becomes "::1", since Has compares the text with SenderIP exactly.
      if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') {
        ip = ip.substr(1, ip.size() - 2);
      }
    }
    peers = *std::move(ips);
  }
  auto locals = mailstorage::GetLocalDomains(ctx);
  if (!locals) return commerr::Trace(locals.error());

  // Comes before the test for allowed hosts: a logged-in client must own the address even when it
  // connects from such a host.
  if (s.Authenticated) {
    auto owner = userdb::UserByEmail(ctx, s.Sender);
    // Whose the address is cannot be known while its user database cannot
    // be read: no refusal for good.
    if (!owner &&
        commerr::Is(owner.error(), vornerrors::ErrUserDBUnavailable)) {
      return commerr::Trace(owner.error());
    }
    if (!owner) journal::Debug(ctx, commerr::Trace(owner.error()));
    // An address without a known owner is refused like one that belongs to another user.
    if (owner && *owner == s.AuthID) return ErrValidateOK;
    return ErrValidateEmailNotOwnedByUser;
  }
  if (trusted) return ErrValidateOK;
  // A client that is not logged in may not use a local domain, except during a migration, when one
  // of the domain's other servers or an SPF pass will do.
  if (Has(*locals, domain)) {
    if (!migrating) return ErrValidateAuthRequired;
    if (Has(peers, s.SenderIP)) return ErrValidateOK;
    // A sender of a migrating domain whose SPF could not be looked up may
    // pass on a later try: it is refused for now only.
    const checker::SpfVerdict spf = ch.SpfPass(ctx, false);
    if (spf == checker::SpfVerdict::kPass) return ErrValidateOK;
    if (spf == checker::SpfVerdict::kTempError) return ErrValidateSpfTempError;
    return ErrValidateAuthRequired;
  }

  auto acl = settings.SMTP.Access.BlackWhiteLists.Get(ctx);
  if (!acl) return commerr::Trace(acl.error());
  if (*acl) {
    // A whitelist match wins over the blacklist and also skips SPF, greylisting and DNSBL.
    if (ch.InWhitelist(ctx)) return ErrValidateOK;
    if (ch.InBlacklist(ctx)) return ErrValidateBlacklisted;
  }

  auto block_spf = settings.SMTP.SPF.BlockSpfFailedSenders.Get(ctx);
  if (!block_spf) return commerr::Trace(block_spf.error());
  if (*block_spf) {
    auto lax = settings.SMTP.SPF.AllowSPFNoneOrNeutral.Get(ctx);
    if (!lax) return commerr::Trace(lax.error());
    const checker::SpfVerdict spf = ch.SpfPass(ctx, *lax);
    // Only these two verdicts stop the sender; with any other the checks go on.
    if (spf == checker::SpfVerdict::kTempError) return ErrValidateSpfTempError;
    if (spf == checker::SpfVerdict::kFail) return ErrValidateSpfFailed;
  }

  auto grey = settings.SMTP.GreyList.Enable.Get(ctx);
  if (!grey) return commerr::Trace(grey.error());
  if (*grey) {
    auto skip = settings.SMTP.GreyList.SkipDomains.Get(ctx);
    if (!skip) return commerr::Trace(skip.error());
    // A skipped domain is spared greylisting only; the DNSBL check still follows.
    if (!Has(*skip, domain)) {
      auto listed = ch.Greylisted(ctx);
      if (!listed) return commerr::Trace(listed.error());
      if (*listed) return ErrValidateGreylisted;
    }
  }

  auto dnsbl = settings.SMTP.DNSBL.Enable.Get(ctx);
  if (!dnsbl) return commerr::Trace(dnsbl.error());
  if (*dnsbl) {
    // Stored in the session before the threshold is applied, so listings too few to refuse the
    // client are kept as well. With a threshold of 2, one listing passes and two are refused.
    s.DnsBlacklisted = ch.DnsBlacklisted(ctx);
    auto threshold = settings.SMTP.DNSBL.ListedAtThreshold.Get(ctx);
    if (!threshold) return commerr::Trace(threshold.error());
    if (static_cast<int64_t>(s.DnsBlacklisted.size()) >= *threshold) {
      return ErrValidateIPDnsBlacklisted;
    }
  }
  return ErrValidateOK;
}

}  // namespace

commerr::Error validator::DataSender(const context::Context& ctx,
                                     Session& s) const {
  commerr::Error result = validateSender(ctx, s);
  // Success comes back bare, all else wrapped in a trace, so callers must test refusals with
  // commerr::Is.
  if (commerr::Is(result, ErrValidateOK)) return ErrValidateOK;
  return commerr::Trace(result);
}

}  // namespace vorn::smtp::session
