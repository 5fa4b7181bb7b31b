#include "mailengine/smtp/session/validator.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/rawmessage/address.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornsettings/settings.h"
#include "mailengine/smtp/session/session.h"
#include "migration/migration.h"
#include "plugins/mailstorage/mailstorage.h"
#include "plugins/userdb/userdb.h"
#include "util/senders.h"

namespace vorn::smtp::session {
namespace {

using Strings = std::vector<std::string>;

bool Has(const Strings& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The domain of an address is what follows its last "@": a local part may
// hold "@" when it was quoted, and it must not choose the domain.
std::string_view DomainOf(std::string_view address) {
  size_t at = address.rfind('@');
  return at == std::string_view::npos ? std::string_view()
                                      : address.substr(at + 1);
}

std::string_view LocalPartOf(std::string_view address) {
  return address.substr(0, address.rfind('@'));
}

// The one address of the argument, or the parser's complaint.
commerr::Result<std::string> ParseOne(std::string_view text) {
  auto list = rawmessage::ParseAddressList(text);
  if (!list) return commerr::Fail(list.error());
  if (list->size() != 1) {
    return commerr::Fail(commerr::New("mail: expected single address"));
  }
  return std::move(list->front().Address);
}

// The old servers of a migrating domain, as the client's address is
// written (IPv6 ones without their brackets).
commerr::Result<Strings> MigrationPeers(const context::Context& ctx,
                                        const std::string& domain) {
  auto ips = migration::GetOtherServersIPs(ctx, domain);
  if (!ips) return commerr::Fail(commerr::Trace(ips.error()));
  for (std::string& ip : *ips) {
    if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') {
      ip = ip.substr(1, ip.size() - 2);
    }
  }
  return ips;
}

}  // namespace

commerr::Error validator::Rcpt(const context::Context& ctx,
                               const std::string& arg, Session& s) const {
  std::string_view text = arg;
  size_t first = text.find_first_not_of(" '\"");
  if (first == std::string_view::npos) return ErrValidateEmptyRcpt;
  text = text.substr(first, text.find_last_not_of(" '\"") - first + 1);

  auto parsed = ParseOne(text);
  if (!parsed) {
    journal::Debug(ctx, fmt::format("parse address ({}) error: {}", text,
                                    parsed.error().Text()));
    return ErrValidateEmailInvalid;
  }
  std::string rcpt = uc::ToLower(*parsed);

  // A calendar address's local part has no "@", so a quoted one never
  // names a calendar of the domain inside the quotes.
  if (LocalPartOf(rcpt).find('@') == std::string_view::npos) {
    auto calendar = util::IsCalendarSender(ctx, rcpt);
    if (!calendar) return commerr::Trace(calendar.error());
    if (*calendar) {
      s.Recipients.Add(rcpt);
      return ErrValidateOK;
    }
  }

  const bool migrating = migration::Enabled(ctx);
  if (migrating) {
    // An address of a virtual domain stands for the same mailbox in the
    // real domain.
    if (auto real = migration::DomByVirtual(ctx, std::string(DomainOf(rcpt)))) {
      rcpt = fmt::format("{}@{}", LocalPartOf(rcpt), *real);
    }
  }
  const std::string domain(DomainOf(rcpt));

  auto locals = mailstorage::GetLocalDomains(ctx);
  if (!locals) return commerr::Trace(locals.error());
  Strings peers;
  if (migrating) {
    auto got = MigrationPeers(ctx, domain);
    if (!got) return commerr::Trace(got.error());
    peers = *std::move(got);
  }
  auto full =
      vornsettings::FromContext(ctx).SMTP.Access.FullAllowedHosts.Get(ctx);
  if (!full) return commerr::Trace(full.error());

  // Who may have mail sent to any domain.
  const bool relay_allowed =
      s.Authenticated || Has(*full, s.SenderIP) || Has(peers, s.SenderIP);
  const bool local = Has(*locals, domain);
  if (!local && !relay_allowed) return ErrValidateNotOpenRelay;
  if (!local) {
    s.Recipients.Add(rcpt);
    return ErrValidateOK;
  }

  auto targets = userdb::ExpandAlias(ctx, rcpt);
  if (!targets) return commerr::Trace(targets.error());
  if (!targets->empty()) {
    // An alias does not open a way out to clients that may not relay.
    // Targets are held in lower case, as every other recipient, so that a
    // mailbox reached in two spellings gets the message once.
    Strings kept;
    for (const std::string& target : *targets) {
      if (target.find('@') == std::string::npos) continue;
      if (relay_allowed || Has(*locals, DomainOf(target))) {
        kept.push_back(uc::ToLower(target));
      }
    }
    if (kept.empty()) return ErrValidateRcptUnknown;
    s.Recipients.Extend(kept);
    return ErrValidateOK;
  }

  auto normal = userdb::NormalEmail(ctx, rcpt);
  if (!normal) {
    // A user database that cannot be read may well hold the recipient.
    if (commerr::Is(normal.error(), vornerrors::ErrUserDBUnavailable)) {
      return commerr::Trace(normal.error());
    }
    journal::Debug(ctx, normal.error().Text());
    return ErrValidateRcptUnknown;
  }
  if (normal->empty()) return ErrValidateRcptUnknown;
  s.Recipients.Add(uc::ToLower(*normal));
  return ErrValidateOK;
}

}  // namespace vorn::smtp::session
