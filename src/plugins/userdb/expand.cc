/*
 * Turns one mail alias into the final addresses it reaches, following it from one local domain
 * into another. ExpandAlias makes an Expansion per call, runs Expand on the alias and then asks
 * Result for the collected set. Expand finds the providers of the address's domain, ExpandWith
 * questions each one, and AddEntry either keeps an answer or hands it back to Expand, so the three
 * recurse into each other. They share the result set, the set of addresses already met and the
 * first unreadable-database error, which Result reports in place of a partial list.
 */
#include "plugins/userdb/expand.h"

#include <fmt/core.h>
#include <fmt/format.h>

#include <unordered_set>

#include "lib/helpers/strings.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/rawmessage/address.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugins/mailstorage/bindings.h"
#include "plugins/userdb/lookup.h"

namespace vorn::userdb {
namespace {

// The second "@" piece of `email` as given, lower-cased; "" without one.
std::string LowerDomain(std::string_view email) {
  size_t at = email.find('@');
  if (at == std::string_view::npos) return "";
  std::string_view rest = email.substr(at + 1);
  return uc::ToLower(rest.substr(0, rest.find('@')));
}

class Expansion {
 public:
  Expansion(const Context& ctx, std::vector<std::string> local_domains)
      : ctx_(ctx), local_(local_domains.begin(), local_domains.end()) {}

  // The address is marked before any provider is asked and never unmarked, so the recursion ends
  // for loops and an address reached by two paths is expanded once. Marks compare the exact text,
  // letter case included.
  void Expand(const std::string& em) {
    // An address met again (aliases that lead back across domains) adds
    // nothing more.
    if (!expanding_.insert(em).second) return;
    auto providers = providersByEmail(ctx_, em);
    // A failed lookup is not fatal: the address, for instance one without a domain, counts as its
    // own final form.
    if (!providers) {
      Debug("failed to get providers by email ({}): {}", em,
            commerr::Trace(providers.error()).Text());
      set_.Add(em);
      return;
    }
    std::string domain = LowerDomain(em);
    // The lookup does not ask whether a domain is local, so that is checked here; without a
    // provider or outside the local domains the address is final as it stands.
    if (providers->empty() || !local_.contains(domain)) {
      set_.Add(em);
      return;
    }
    for (const auto& provider : *providers) ExpandWith(provider, em, domain);
  }

  commerr::Result<std::vector<std::string>> Result(const std::string& alias) {
    // Checked before the set is touched, since the set may lack addresses by then. The alias
    // itself can have entered the set through a fallback in Expand or as its own normal form,
    // hence the removal at the end, once Expand has returned.
    if (unreadable_) return commerr::Fail(commerr::Trace(unreadable_));
    set_.Del(alias);
    return set_.Get();
  }

 private:
  template <typename... Args>
  void Debug(fmt::format_string<Args...> format, Args&&... args) {
    journal::Debug(ctx_, fmt::format(format, std::forward<Args>(args)...));
  }

  void ExpandWith(const UserDBProvider& provider, const std::string& em,
                  const std::string& domain) {
    auto plugin = getPlugin(ctx_, provider.PluginName);
    if (!plugin) {
      Debug("failed to get plugin by PluginName ({}): {}", provider.PluginName,
            commerr::Trace(plugin.error()).Text());
      return;
    }
    auto expanded = (*plugin)->ExpandAlias(ctx_, provider.SourceID, em);
    if (!expanded || expanded->empty()) {
      if (!expanded) {
        Debug("failed to get expanded emails ([]): {}",
              commerr::Trace(expanded.error()).Text());
        NoteUnreadable(expanded.error());
      }
      auto normal = (*plugin)->NormalEmail(ctx_, provider.SourceID, em);
      if (!normal) {
        Debug("failed to normalize email ({}): {}", em,
              commerr::Trace(normal.error()).Text());
        NoteUnreadable(normal.error());
      } else if (!normal->empty()) {
        set_.Add(*normal);
      }
      return;
    }
    for (const auto& entry : *expanded) AddEntry(entry, domain);
  }

  // A database that could not be read may hold addresses the alias
  // reaches: the expansion fails rather than leave them out.
  void NoteUnreadable(const commerr::Error& err) {
    // Only the first such error is kept, and the walk goes on. Errors of another kind leave no
    // trace but their debug line.
    if (!unreadable_ && commerr::Is(err, vornerrors::ErrUserDBUnavailable)) {
      unreadable_ = err;
    }
  }

  // Entries of the alias's own domain are final: the provider has resolved
  // its own aliases. Entries of another local domain are expanded there.
  void AddEntry(const std::string& entry, const std::string& domain) {
    auto parsed = rawmessage::ParseAddressList(entry);
    if (!parsed || parsed->size() != 1) {
      Debug("invalid email in expanded address list: {}", entry);
      return;
    }
    const std::string& bare = parsed->front().Address;
    size_t at = bare.find('@');
    if (at == std::string::npos ||
        bare.find('@', at + 1) != std::string::npos) {
      Debug("invalid email in expanded address list: {}", bare);
      return;
    }
    std::string entry_domain = uc::ToLower(bare.substr(at + 1));
    if (entry_domain != domain && local_.contains(entry_domain)) {
      Expand(entry);
    } else {
      set_.Add(entry);
    }
  }

  const Context& ctx_;
  // Lower-case domains; lookups pass lower-cased text, so the caller must lower the list first.
  std::unordered_set<std::string> local_;
  std::unordered_set<std::string> expanding_;
  helpers::StringSet set_ = helpers::NewStringSet();
  // Unset as long as no user database was found unreadable.
  commerr::Error unreadable_;
};

}  // namespace

commerr::Result<std::vector<std::string>> ExpandAlias(
    const context::Context& ctx, const std::string& alias) {
  auto domains = mailstorage::GetLocalDomains(ctx);
  if (!domains) return commerr::Fail(commerr::Trace(domains.error()));
  Expansion expansion(ctx, helpers::StringSliceToLower(*domains));
  expansion.Expand(alias);
  return expansion.Result(alias);
}

}  // namespace vorn::userdb
