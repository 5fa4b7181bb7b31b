// Reading and writing the migration settings of a domain.
#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/noerrors/noerrors.h"
#include "lib/rawmessage/address.h"
#include "lib/vornsettings/base/form_text.h"
#include "lib/vornsettings/settings.h"
#include "migration/keys.h"
#include "migration/migration.h"
#include "migration/servers.h"

namespace vorn::migration {
namespace {

bool SameDomain(const std::string& a, const std::string& b) {
  return uc::ToLower(a) == uc::ToLower(b);
}

// The address of each non-blank line; a line that is not exactly one
// address refuses the whole list.
Result<std::vector<std::string>> ParseLocalEmails(
    const std::vector<std::string>& lines) {
  std::vector<std::string> emails;
  for (const std::string& line : lines) {
    if (base::TrimSpace(line).empty()) continue;
    std::optional<std::string> email = LocalEmailAddress(line);
    if (!email) {
      return commerr::Fail(
          commerr::New(fmt::format("invalid email: {}", line)));
    }
    emails.push_back(*std::move(email));
  }
  return emails;
}

// Keeps the order of the lines. An entry that KeepServer refuses is dropped without an error,
// whereas one bad local e-mail refuses the whole change.
std::vector<std::string> FilterServers(const std::vector<std::string>& lines) {
  std::vector<std::string> servers;
  for (const std::string& line : lines) {
    // Trimmed before the test, since KeepServer looks at the last character: "  [2001:db8::2] \r"
    // has to end in "]" to be kept.
    std::string entry(base::TrimSpace(line));
    if (!entry.empty() && KeepServer(entry)) servers.push_back(entry);
  }
  return servers;
}

}  // namespace

std::optional<std::string> LocalEmailAddress(std::string_view line) {
  auto parsed = rawmessage::ParseAddressList(base::TrimSpace(line));
  if (!parsed || parsed->size() != 1) return std::nullopt;
  return uc::ToLower((*parsed)[0].Address);
}

// Each refusal wraps this value under its own text, so commerr::Is can tell a refusal from a
// failed settings read.
const Error ErrVirtualDomainTaken = commerr::New("virtual domain is taken");

Error CheckVirtualDomain(const Context& ctx, const std::string& domain,
                         const std::string& virtual_domain) {
  auto locals = vornsettings::FromContext(ctx).System.MailStorages.Get(ctx);
  if (!locals) return commerr::Trace(locals.error());
  // Covers the domain itself as well: when old.example is a mail storage here, it can't be its own
  // virtual domain.
  for (const std::string& local : *locals) {
    if (SameDomain(local, virtual_domain)) {
      return commerr::Trace(commerr::Wrap(
          fmt::format("virtual domain {} is a local domain", virtual_domain),
          ErrVirtualDomainTaken));
    }
  }
  auto owner = Virtual2DomKey(virtual_domain).Get(ctx);
  if (!owner) return commerr::Trace(owner.error());
  // An empty owner means that no domain holds the name. An owner equal to `domain` is let through,
  // so a domain can save its settings again with the same virtual domain.
  if (!owner->empty() && !SameDomain(*owner, domain)) {
    return commerr::Trace(
        commerr::Wrap(fmt::format("virtual domain {} is already used by {}",
                                  virtual_domain, *owner),
                      ErrVirtualDomainTaken));
  }
  return {};
}

bool Enabled(const Context& ctx) {
  auto on = vornsettings::FromContext(ctx).Srv.MigrationMode.Get(ctx);
  if (!on) {
    journal::Debug(ctx, commerr::Trace(on.error()));
    return false;
  }
  return *on;
}

bool EnabledForDom(const Context& ctx, const std::string& domain) {
  auto on = EnabledKey(domain).Get(ctx);
  if (!on) {
    journal::Debug(ctx, commerr::Trace(on.error()));
    return false;
  }
  return *on;
}

Result<std::string> VirtualDomByDom(const Context& ctx,
                                    const std::string& domain) {
  auto virtual_domain = VirtualDomainKey(domain).Get(ctx);
  if (!virtual_domain) {
    return commerr::Fail(commerr::Trace(virtual_domain.error()));
  }
  return virtual_domain;
}

std::optional<std::string> DomByVirtual(const Context& ctx,
                                        const std::string& virtual_domain) {
  auto domain = Virtual2DomKey(virtual_domain).Get(ctx);
  if (!domain) {
    journal::Debug(ctx, commerr::Trace(domain.error()));
    return std::nullopt;
  }
  // A missing reverse entry reads as an empty string, not as an error.
  if (domain->empty()) return std::nullopt;
  return *domain;
}

Result<std::vector<std::string>> GetLocalEmails(const Context& ctx,
                                                const std::string& domain) {
  auto emails = LocalEmailsKey(domain).Get(ctx);
  if (!emails) return commerr::Fail(commerr::Trace(emails.error()));
  return emails;
}

Result<int64_t> CountLocalEmails(const Context& ctx,
                                 const std::string& domain) {
  auto emails = GetLocalEmails(ctx, domain);
  if (!emails) return commerr::Fail(commerr::Trace(emails.error()));
  // Reads the whole list to count it, so a caller that also needs the addresses can take the size
  // from GetLocalEmails.
  return static_cast<int64_t>(emails->size());
}

Result<std::vector<std::string>> GetOtherServers(const Context& ctx,
                                                 const std::string& domain) {
  auto servers = OtherServersKey(domain).Get(ctx);
  if (!servers) return commerr::Fail(commerr::Trace(servers.error()));
  return servers;
}

Result<std::vector<std::string>> GetOtherServersIPs(const Context& ctx,
                                                    const std::string& domain) {
  auto servers = GetOtherServers(ctx, domain);
  if (!servers) return commerr::Fail(commerr::Trace(servers.error()));
  // Resolves afresh on each call and waits for the system resolver. Servers that fail drop out, so
  // the list can be empty without an error.
  return ResolveServers(*servers, LookupHost);
}

Error SetSettings(const Context& ctx, const std::string& domain,
                  const std::string& virtual_domain,
                  const std::vector<std::string>& local_emails,
                  const std::vector<std::string>& other_servers) {
  // The checks and the read of the old virtual domain all come before the first write, so a
  // failure in any of them leaves the stored settings as they were.
  auto emails = ParseLocalEmails(local_emails);
  if (!emails) return commerr::Trace(emails.error());
  if (Error err = CheckVirtualDomain(ctx, domain, virtual_domain); err) {
    return commerr::Trace(err);
  }
  // Has to be read before VirtualDomainKey is overwritten below: the old name is the only way from
  // the domain to its old reverse entry.
  auto old_virtual = VirtualDomByDom(ctx, domain);
  if (!old_virtual) return commerr::Trace(old_virtual.error());
  // A Must call that fails leaves the lambda at once, and PanicToError turns that into the
  // returned error. The order of the calls therefore decides which settings are stored after a
  // failure.
  Error err = noerrors::PanicToError([&] {
    EnabledKey(domain).MustSet(ctx, true);
    VirtualDomainKey(domain).MustSet(ctx, virtual_domain);
    // The old virtual domain no longer stands for this domain; the entry
    // is left alone when it has since been given to another domain.
    if (!old_virtual->empty() && *old_virtual != virtual_domain &&
        SameDomain(Virtual2DomKey(*old_virtual).MustGet(ctx), domain)) {
      Virtual2DomKey(*old_virtual).MustDel(ctx);
    }
    // This entry is what FromVirtual maps back with, and what CheckVirtualDomain reads to refuse
    // the name to another domain.
    Virtual2DomKey(virtual_domain).MustSet(ctx, domain);
    LocalEmailsKey(domain).MustSet(ctx, *emails);
    OtherServersKey(domain).MustSet(ctx, FilterServers(other_servers));
  });
  if (err) return commerr::Trace(err);
  return {};
}

Error DelSettings(const Context& ctx, const std::string& domain) {
  // Read first because it names the reverse key to delete; if the read fails, nothing is removed.
  auto virtual_domain = VirtualDomByDom(ctx, domain);
  if (!virtual_domain) return commerr::Trace(virtual_domain.error());
  Error err = noerrors::PanicToError([&] {
    EnabledKey(domain).MustDel(ctx);
    // Deleted before VirtualDomainKey: if this fails, the virtual domain is still stored and a
    // repeated call can find the reverse entry again.
    Virtual2DomKey(*virtual_domain).MustDel(ctx);
    VirtualDomainKey(domain).MustDel(ctx);
    LocalEmailsKey(domain).MustDel(ctx);
    OtherServersKey(domain).MustDel(ctx);
  });
  if (err) return commerr::Trace(err);
  return {};
}

}  // namespace vorn::migration
