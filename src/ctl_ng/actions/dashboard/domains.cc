/*
 * Collects the mail domains the server knows and renders, for each, where its mail is stored and
 * which user databases serve it. getAllDomains merges the two sources of names, getDomainInfos
 * turns each name into display texts, and GetDomainsBlock lays these out as nested tables. A
 * failed lookup of a storage or of the providers ends the whole block, while a failed lookup of a
 * host or an LDAP address only shortens a text. Errors are traced where they first arise and then
 * handed up as they are.
 */
#include <algorithm>

#include "ctl_ng/actions/dashboard/dashboard.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornfuncs/userdb_providers.h"
#include "plugins/mailstorage/actions.h"
#include "plugins/mailstorage/bindings.h"
#include "plugins/userdb/lookup.h"
#include "plugins/userdb/providers.h"

namespace vorn::ctl_ng::actions::dashboard {

Result<std::vector<std::string>> getAllDomains(const Context& ctx) {
  auto local = mailstorage::GetLocalDomains(ctx);
  if (!local) return commerr::Fail(commerr::Trace(local.error()));
  auto providers = vornfuncs::GetUserProviders(ctx);
  if (!providers) return commerr::Fail(commerr::Trace(providers.error()));
  std::vector<std::string> domains;
  // The linear search keeps the order of first appearance, which a set would lose. Names are
  // compared byte for byte, so "d.test" and "D.test" would be two entries.
  auto add = [&](const std::string& domain) {
    if (std::find(domains.begin(), domains.end(), domain) == domains.end()) {
      domains.push_back(domain);
    }
  };
  for (const auto& domain : *local) add(domain);
  for (const auto& provider : *providers) add(provider.MailDomain);
  return domains;
}

namespace {

Result<std::string> storageText(const Context& ctx, const std::string& domain) {
  auto storage = mailstorage::GetStorageByDomain(ctx, domain);
  if (!storage) {
    // A domain known only from a user-database provider may have no storage. That is a normal
    // state, told by the empty string, which later colours the label; other errors are passed on.
    if (commerr::Is(storage.error(), vornerrors::ErrMailStorageNoSuchStorage)) {
      return std::string();
    }
    return commerr::Fail(commerr::Trace(storage.error()));
  }
  std::string text = storage->PluginDesc;
  // Only decorates the line: a storage that does not know its host fails.
  if (auto host = mailstorage::GetHost(ctx, domain); host && !host->empty()) {
    text += ", " + *host;
  }
  return text;
}

Result<std::vector<std::string>> usersTexts(const Context& ctx,
                                            const std::string& domain) {
  auto providers = userdb::GetProvidersByMailDomain(ctx, domain);
  if (!providers) return commerr::Fail(commerr::Trace(providers.error()));
  std::vector<std::string> texts;
  for (const auto& provider : *providers) {
    std::string text = provider.PluginDesc;
    auto uris = userdb::GetLdapConnectionUris(ctx, provider.PluginName,
                                              provider.SourceID);
    // Only the first address is shown. A provider for which the lookup fails or finds none keeps
    // its bare description, so the number of texts still equals the number of providers.
    if (uris && !uris->empty()) text += ", " + uris->front();
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace

Result<std::vector<DomainInfo>> getDomainInfos(const Context& ctx) {
  auto domains = getAllDomains(ctx);
  if (!domains) return commerr::Fail(domains.error());
  std::vector<DomainInfo> infos;
  for (const auto& domain : *domains) {
    auto storage = storageText(ctx, domain);
    if (!storage) return commerr::Fail(storage.error());
    auto users = usersTexts(ctx, domain);
    if (!users) return commerr::Fail(users.error());
    infos.push_back({.Domain = domain,
                     .MailStorageStr = *std::move(storage),
                     .UsersStorageStrs = *std::move(users)});
  }
  return infos;
}

Result<El> GetDomainsBlock(const Context& ctx) {
  auto infos = getDomainInfos(ctx);
  if (!infos) return commerr::Fail(infos.error());
  std::vector<El> rows;
  for (const auto& info : *infos) {
    std::vector<El> users;
    for (const auto& text : info.UsersStorageStrs) {
      // One line per provider; with no providers the cell stays empty and its label below is
      // coloured.
      users.push_back(elements::DivLine({}, {elements::Text(text)}));
    }
    El table = CentredTable(
        "table", {Row(RedWhenMissing("Хранилище", info.MailStorageStr.empty()),
                      {elements::Text(info.MailStorageStr)}),
                  Row(RedWhenMissing("Провайдеры БД пользователей",
                                     info.UsersStorageStrs.empty()),
                      std::move(users))});
    rows.push_back(Row(elements::Text(info.Domain), {std::move(table)}));
  }
  return Row(elements::Text("Интернет-домены"),
             {CentredTable("table w-auto", std::move(rows))});
}

}  // namespace vorn::ctl_ng::actions::dashboard
