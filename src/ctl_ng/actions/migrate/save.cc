#include <set>

#include "ctl_ng/actions/migrate/migrate.h"
#include "ctl_ng/tools/names.h"
#include "ctl_ng/tools/tools.h"
#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "lib/helpers/uc/uc.h"
#include "lib/vornsettings/base/form_text.h"
#include "migration/migration.h"
#include "migration/servers.h"

namespace vorn::ctl_ng::actions::migrate {
namespace {

namespace base = vornsettings::base;
using Lines = std::vector<std::string>;

// The old servers that may be stored; blank lines do not count.
Lines Servers(std::string_view text) {
  Lines servers;
  for (std::string_view line : base::SplitLines(text)) {
    std::string entry(base::TrimSpace(line));
    if (!entry.empty() && migration::KeepServer(entry)) {
      servers.push_back(std::move(entry));
    }
  }
  return servers;
}

// The lines that name one mailbox of `domain`, lower-cased, each mailbox
// once; the others are dropped without a word.
Lines Mailboxes(std::string_view text, const std::string& domain) {
  const std::string lower_domain = uc::ToLower(domain);
  std::set<std::string> seen;
  Lines mailboxes;
  for (std::string_view line : base::SplitLines(text)) {
    std::string entry = uc::ToLower(base::TrimSpace(line));
    std::optional<std::string> address = migration::LocalEmailAddress(entry);
    if (!address) continue;
    size_t at = address->rfind('@');
    if (at == std::string::npos || address->substr(at + 1) != lower_domain ||
        !seen.insert(*address).second) {
      continue;
    }
    mailboxes.push_back(std::move(entry));
  }
  return mailboxes;
}

}  // namespace

tk::Result Save(const Context& ctx, structs::Session* session, Params params) {
  const bool add = !tools::Posted(params, "add").empty();
  // Read in place until it is known to be a local domain: a long post is
  // held once.
  if (commerr::Error err =
          CheckDomain(ctx, tools::PostedRef(params, "mail_domain"), !add)) {
    return tools::TracedServerError(ctx, err);
  }
  const std::string domain = tools::Posted(params, "mail_domain");
  // Refused input is stored nowhere: the form comes back with the reason.
  auto refuse = [&](const std::string& message) {
    params["err_msg"] = message;
    return Edit(ctx, session, std::move(params));
  };
  // No value is read or shown again before it is known to fit.
  if (commerr::Error refused = RefuseLongValues(params)) {
    return refuse(refused.Text());
  }

  const std::string typed =
      uc::ToLower(base::TrimSpace(tools::Posted(params, "virtual_domain")));
  if (!tools::ValidMailDomain(typed)) {
    return refuse("Ошибка в виртуальном домене");
  }
  // Stored as mail names it.
  auto ascii = tools::AsciiMailDomain(typed, kVirtualDomainLabel);
  if (!ascii) {
    auto refusal = commerr::RefusalText(ascii.error());
    if (!refusal) return tools::TracedServerError(ctx, ascii.error());
    return refuse(*refusal);
  }
  const std::string& virtual_domain = *ascii;
  if (commerr::Error err =
          migration::CheckVirtualDomain(ctx, domain, virtual_domain)) {
    if (!commerr::Is(err, migration::ErrVirtualDomainTaken)) {
      return tools::TracedServerError(ctx, err);
    }
    return refuse("Ошибка в виртуальном домене");
  }

  const std::string servers_text(
      base::TrimSpace(tools::Posted(params, "other_servers")));
  // Blank lines pass nothing: a migrating domain without an old server
  // would have nowhere to send the mail of its other mailboxes.
  const Lines servers = Servers(servers_text);
  if (!tools::HasLetterOrDigit(servers_text) || servers.empty()) {
    return refuse("Ошибка в списке серверов");
  }

  const std::string emails_text(
      base::TrimSpace(tools::Posted(params, "local_emails")));
  const Lines emails = Mailboxes(emails_text, domain);
  if (!emails_text.empty() && emails.empty()) {
    return refuse("Ошибка в списке адресов локальных ящиков");
  }

  if (commerr::Error err = migration::SetSettings(ctx, domain, virtual_domain,
                                                  emails, servers)) {
    return tools::TracedServerError(ctx, err);
  }
  return ListPage(ctx, session, {});
}

tk::Result Delete(const Context& ctx, structs::Session* session,
                  Params params) {
  if (commerr::Error err =
          migration::DelSettings(ctx, tools::Posted(params, "mail_domain"))) {
    return tools::TracedServerError(ctx, err);
  }
  return ListPage(ctx, session, {});
}

}  // namespace vorn::ctl_ng::actions::migrate
