#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "lib/vornsettings/base/form_text.h"
#include "panelkit/tk/paginator.h"
#include "plugin_mailstorage_maildir/mbox/mailbox_path.h"
#include "plugin_mailstorage_maildir/mbox/mailboxes.h"
#include "plugin_mailstorage_maildir/mbox/web.h"
#include "plugin_mailstorage_maildir/tools/tools.h"
#include "plugin_mailstorage_maildir/tools/web.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

using context::Context;
using elements::El;
using vorntypes::FormParams;

constexpr int64_t kPageSize = 50;

// In place: a posted value may be as long as the whole post.
using vorntypes::PostedRef;

// The directory of the domain's mailboxes: the domain must be one the
// storage serves and name one directory, and its "MailDirRoot" a directory
// the server can keep mailboxes in, so that no posted value and no unset
// root can point elsewhere.
commerr::Result<std::string> domainDir(const Context& ctx,
                                       const std::string& domain,
                                       const FormParams& params) {
  const std::string root_key = PostedRef(params, "sdb_plugin_root");
  if (!IsPathComponent(domain) || !tools::Listed(ctx, root_key, domain)) {
    return commerr::Fail(commerr::Trace(
        commerr::New(fmt::format("invalid mail domain: {}", domain))));
  }
  auto root = tools::GetMailDirRoot(ctx, root_key, domain);
  if (!root) return commerr::Fail(commerr::Trace(root.error()));
  return *root + "/" + domain;
}

// The page for a failure to reach the domain's mailboxes: a stored root
// the server cannot use is the storage not working, which the
// administrator mends on the storage's form; anything else is the error
// page.
tk::Result failedPage(const Context& ctx, const std::string& domain,
                      const commerr::Error& err) {
  if (auto refusal = commerr::RefusalText(err)) {
    return tk::MailStorageNotWorking(domain, *refusal, true);
  }
  return tools::TracedServerError(ctx, err);
}

tk::Result pageMain(const Context& ctx, const std::string& domain,
                    const FormParams& params) {
  if (auto dir = domainDir(ctx, domain, params); !dir) {
    return failedPage(ctx, domain, dir.error());
  }
  return {
      .Title = "Панель управления почтовым хранилищем",
      .Block = elements::Ul(
          {{"class", "list-group"}},
          {elements::Li({{"class", "list-group-item"}},
                        {tools::menuItem(PostedRef(params, "PluginName"),
                                         domain, "mailboxes", "Почтовые ящики",
                                         {{"page", "1"}}, "btn btn-link")})}),
  };
}

tk::Result pageMailboxes(const Context& ctx, const std::string& domain,
                         const FormParams& params) {
  auto page = vornsettings::base::ParseInt64(PostedRef(params, "page"));
  if (!page) return tools::TracedServerError(ctx, page.error());
  const int64_t current = std::max<int64_t>(*page, 1);
  auto dir = domainDir(ctx, domain, params);
  if (!dir) return failedPage(ctx, domain, dir.error());
  auto names = MailboxNames(*dir);
  // The domain's directory comes with its first mailbox.
  if (!names && commerr::Errno(names.error()) == ENOENT) {
    names = std::vector<std::string>();
  }
  if (!names) return tools::TracedServerError(ctx, names.error());

  const std::string plugin = PostedRef(params, "PluginName");
  const auto count = static_cast<int64_t>(names->size());
  const int64_t pages = (count + kPageSize - 1) / kPageSize;
  El header = elements::Tr(
      {elements::Th({{"scope", "col"}}, {elements::Text("email ящика")}),
       elements::Th({{"scope", "col"}}, {elements::Text("Действие")})});
  std::vector<El> rows;
  if (current <= pages) {
    // Only the shown page is put in byte order.
    auto first = names->begin() + (current - 1) * kPageSize;
    auto last = names->begin() + std::min(current * kPageSize, count);
    if (first != names->begin()) {
      std::nth_element(names->begin(), first, names->end());
    }
    std::partial_sort(first, last, names->end());
    for (auto it = first; it != last; ++it) {
      std::string email = *it + "@" + domain;
      rows.push_back(elements::Tr(
          {elements::Td({elements::Text(email)}),
           elements::Td({tools::menuConfirmItem(
               plugin, domain, "delete_mailbox", "Удалить", {{"email", email}},
               fmt::format("Удалить ящик {}?", email),
               "btn btn-outline-danger")})}));
    }
  }
  std::vector<El> body = {
      elements::P({}, {elements::Text(fmt::format("Всего ящиков: {}", count))}),
      elements::Table({{"class", "table"}},
                      {elements::Thead({std::move(header)}),
                       elements::Tbody(std::move(rows))})};
  if (pages > 1) {
    body.push_back(
        tk::Paginator(pages, current, [&](int64_t n, const std::string& cls) {
          return tools::menuItem(plugin, domain, "mailboxes", std::to_string(n),
                                 {{"page", std::to_string(n)}}, cls);
        }));
  }
  return {
      .Title = fmt::format("Почтовые ящики домена {}", domain),
      .Block = elements::Group(std::move(body)),
      .BackAction = tk::BackAction{.Action = "mailstor_ctl",
                                   .Args = {{"sub_action", "main"},
                                            {"PluginName", plugin},
                                            {"MailDomain", domain}}},
  };
}

tk::Result handleDeleteMailbox(const Context& ctx, const std::string& domain,
                               const FormParams& params) {
  const std::string& email = PostedRef(params, "email");
  // No mailbox has a longer address: a longer value is not copied on.
  if (commerr::Longer(email, commerr::kAddressLength)) {
    return tools::TracedServerError(
        ctx, commerr::New("invalid email: longer than any address"));
  }
  auto dir = domainDir(ctx, domain, params);
  if (!dir) return failedPage(ctx, domain, dir.error());
  // The mailbox is always the page's domain's: what follows the first "@"
  // is not used.
  size_t at = email.find('@');
  std::string local = email.substr(0, at);
  if (at == std::string::npos || !IsPathComponent(local)) {
    return tools::TracedServerError(
        ctx, commerr::New(fmt::format("invalid email: {}", email)));
  }
  if (commerr::Error err = RemoveMailbox(*dir, local)) {
    return tools::TracedServerError(ctx, err);
  }
  // Only what the list reads: the post may hold long fields of its own.
  return pageMailboxes(
      ctx, domain,
      {{"page", "1"},
       {"PluginName", PostedRef(params, "PluginName")},
       {"sdb_plugin_root", PostedRef(params, "sdb_plugin_root")}});
}

// The table's entries answer the page as the console expects it.
template <tk::Result (*page)(const Context&, const std::string&,
                             const FormParams&)>
std::any asWebPage(const Context& ctx, const std::string& domain,
                   const FormParams& params) {
  return std::any(std::make_shared<tk::Result>(page(ctx, domain, params)));
}

}  // namespace

const std::map<std::string, actionFunc>& WebActions() {
  static const auto* table = new std::map<std::string, actionFunc>{
      {"main", asWebPage<pageMain>},
      {"mailboxes", asWebPage<pageMailboxes>},
      {"delete_mailbox", asWebPage<handleDeleteMailbox>},
  };
  return *table;
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
