/*
 * Puts the maildir storage behind the plugin interface: it keeps each mail domain's settings under
 * the plugin's root key and opens mailboxes from them. SetSettings lists a domain and writes its
 * keys, DelSettings undoes both, and the quota, relay and inbox methods read those keys after
 * checking that the domain is listed. Do and Web look an action up by name in a table and pass the
 * plugin root along. The settings functions named Must report failure by throwing, so calls to
 * them are wrapped in PanicToError, which hands the failure back as an Error.
 */
#include "plugin_mailstorage_maildir/maildir_storage.h"

#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "plugin_mailstorage_maildir/actions/actions.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/mailbox_path.h"
#include "plugin_mailstorage_maildir/settings_form.h"
#include "plugin_mailstorage_maildir/tools/tools.h"

namespace vorn::plugin_mailstorage_maildir {

using commerr::Fail;
using commerr::Trace;

const Error ErrActionNotFound = commerr::New("action not found");
const Error ErrNoSuchMailDomain = commerr::New("no such mail domain");

namespace {

// The mailbox directory below the root, filled with domain and local part.
constexpr char kInboxPathFormat[] = "%s/%s/.maildir";

// The domain's own keys, in the order DelSettings removes them.
constexpr const char* kDomainKeys[] = {"MailDirRoot",
                                       "Archive",
                                       "Drafts",
                                       "Junk",
                                       "Sent",
                                       "Trash",
                                       "SmartHost|Host",
                                       "SmartHost|Port",
                                       "SmartHost|User",
                                       "SmartHost|Pass",
                                       "DefaultUserQuota",
                                       "TrashAdditionalQuota",
                                       "MaildirInboxPath",
                                       "QuotaNotifyThreshold"};

// Being in the list is what makes a domain known here; the presence of single keys is not looked
// at.
bool listed(const Context& ctx, const std::string& domain) {
  return tools::Listed(ctx, sdbPluginRoot(), domain);
}

std::string key(const std::string& domain, const char* name) {
  return tools::DomainKey(sdbPluginRoot(), domain, name);
}

// An absent field and an empty one look the same to the caller. SetSettings therefore stores an
// empty string for a field that the form left out.
std::string option(const vorntypes::FormParams& options, const char* name) {
  auto it = options.find(name);
  return it == options.end() ? std::string() : it->second;
}

// A listed domain's integer setting.
Result<int64_t> domainInt(const Context& ctx, const std::string& domain,
                          const char* name) {
  // The check comes first so that an unknown domain gets an error of its own and not whatever
  // reading a key that was never set would give.
  if (!listed(ctx, domain)) return Fail(Trace(tools::ErrUnknownDomain));
  int64_t value = 0;
  // The lambda hands its result out through `value`, which counts only if no error came back.
  if (Error err = noerrors::PanicToError(
          [&] { value = vornfuncs::MustGetInt(ctx, key(domain, name)); })) {
    return Fail(Trace(err));
  }
  return value;
}

}  // namespace

const std::string& sdbPluginRoot() {
  // The string is built on first use and deliberately not deleted, so the reference stays valid
  // even while other static objects are being destroyed at exit.
  static const auto* root =
      new std::string(fmt::format("plugins|{}|{}", PType, Name));
  return *root;
}

Error maildirStorage::DelSettings(const Context& ctx,
                                  const std::string& domain) {
  if (!listed(ctx, domain)) return ErrNoSuchMailDomain;
  Error err = noerrors::PanicToError([&] {
    // The domain leaves the list before its keys go, so from here on the methods that check the
    // list refuse it instead of reading settings that are half removed.
    vornfuncs::StringListMustExclude(
        ctx, tools::MailDomainsKey(sdbPluginRoot()), domain);
    // A key that SetSettings starts to write must be added to kDomainKeys as well, or it outlives
    // its domain and reappears if the domain is set up again.
    for (const char* name : kDomainKeys) {
      vornfuncs::MustDel(ctx, key(domain, name));
    }
  });
  return err ? Trace(err) : Error();
}

Result<std::any> maildirStorage::Do(const Context& ctx,
                                    const std::string& action,
                                    vorntypes::Params params) {
  const auto& table = actions::ActionMap();
  auto it = table.find(action);
  if (it == table.end()) return Fail(Trace(ErrActionNotFound));
  // `params` is this method's own copy, so the caller's map stays as it was. An entry of the same
  // name from the caller is overwritten, which keeps the action on this plugin's root.
  params["sdb_plugin_root"] = sdbPluginRoot();
  auto answer = it->second(ctx, params);
  if (!answer) return Fail(Trace(answer.error()));
  return answer;
}

Result<int64_t> maildirStorage::GetDefaultQuota(const Context& ctx,
                                                const std::string& domain) {
  return domainInt(ctx, domain, "DefaultUserQuota");
}

Result<std::string> maildirStorage::GetDesc(const Context&) {
  return std::string(Desc);
}

Result<vorntypes::SettingsDesc> maildirStorage::GetEmptySettings(
    const Context&) {
  return emptySettingsForm();
}

Result<std::shared_ptr<vorntypes::ImapFolder>> maildirStorage::GetInbox(
    const Context& ctx, const std::string& domain,
    const std::string& local_part) {
  // GetInboxToStore differs from this only in the last argument, which openInbox hands on to
  // mbox::GetInbox.
  return openInbox(ctx, domain, local_part, true);
}

Result<std::shared_ptr<vorntypes::ImapFolder>> maildirStorage::GetInboxToStore(
    const Context& ctx, const std::string& domain,
    const std::string& local_part) {
  return openInbox(ctx, domain, local_part, false);
}

// Goes from a domain and local part to an open folder in steps that each need the one before: the
// domain must be listed, its root directory and path format are read, the two are joined to a
// directory, and the folder there is opened. The first failure ends the chain and is returned.
Result<std::shared_ptr<vorntypes::ImapFolder>> maildirStorage::openInbox(
    const Context& ctx, const std::string& domain,
    const std::string& local_part, bool check) {
  if (!listed(ctx, domain)) {
    return Fail(
        Trace(commerr::New(fmt::format("unknown mail domain {}", domain))));
  }
  auto root = tools::GetMailDirRoot(ctx, sdbPluginRoot(), domain);
  if (!root) return Fail(Trace(root.error()));
  std::string format;
  if (Error err = noerrors::PanicToError([&] {
        // The format is read from the domain's settings, where SetSettings put kInboxPathFormat.
        // For the domain example.org and the local part ann, that format gives
        // example.org/ann/.maildir below the root.
        format = vornfuncs::MustGetString(ctx, key(domain, "MaildirInboxPath"));
      })) {
    return Fail(Trace(err));
  }
  auto dir = mbox::MailboxPath(*root, format, domain, local_part);
  if (!dir) return Fail(Trace(dir.error()));
  auto inbox = mbox::GetInbox(ctx, sdbPluginRoot(), *dir, domain, check);
  if (!inbox) return Fail(Trace(inbox.error()));
  // The folder is handed out as a pointer to the general interface type, sharing ownership with
  // the pointer it came from.
  return std::shared_ptr<vorntypes::ImapFolder>(*inbox);
}

Result<uint64_t> maildirStorage::GetMboxCount(const Context& ctx,
                                              const std::string& domain) {
  auto count = mbox::MboxCount(ctx, sdbPluginRoot(), domain);
  if (!count) return Fail(Trace(count.error()));
  return count;
}

Result<std::string> maildirStorage::GetName(const Context&) {
  return std::string(Name);
}

Result<int64_t> maildirStorage::GetPType(const Context&) { return PType; }

Result<vorntypes::SettingsDesc> maildirStorage::GetSettings(
    const Context& ctx, const std::string& domain) {
  auto params = tools::GetSettings(ctx, sdbPluginRoot(), domain);
  if (!params) return Fail(Trace(params.error()));
  return settingsForm(*params);
}

Result<std::optional<vorntypes::SmartHost>> maildirStorage::GetSmartHost(
    const Context& ctx, const std::string& domain) {
  if (!listed(ctx, domain)) return Fail(Trace(tools::ErrUnknownDomain));
  auto relay = tools::BuildSmartHost(ctx, sdbPluginRoot(), domain);
  if (!relay) return Fail(Trace(relay.error()));
  // An answer without an error may still hold no relay, as the type is optional; callers have to
  // test for both.
  return relay;
}

Result<int64_t> maildirStorage::GetTrashAdditionalQuota(
    const Context& ctx, const std::string& domain) {
  return domainInt(ctx, domain, "TrashAdditionalQuota");
}

Result<std::string> maildirStorage::GetVersion(const Context&) {
  return std::string(Version);
}

bool maildirStorage::Init(const Context&) { return true; }

bool maildirStorage::IsShared(const Context&) { return Shared; }

Error maildirStorage::SetSettings(const Context& ctx,
                                  const std::string& mail_domain,
                                  const FormParams& options) {
  // The keys and the list entry are written under the lower-case name, so that spellings differing
  // only in case share one set of settings.
  std::string domain = uc::ToLower(mail_domain);
  // Nothing is stored while a value is refused.
  auto form = checkForm(options);
  if (!form) return Trace(form.error());
  // Both pointers lead into `form`, which has to live until the writes below are done.
  const smartHostChange* relay = &form->relay;
  const int64_t* numbers = form->quotas;

  Error err = noerrors::PanicToError([&] {
    // Saving settings again for a listed domain must not list it a second time.
    if (!listed(ctx, domain)) {
      vornfuncs::StringListMustAppend(
          ctx, tools::MailDomainsKey(sdbPluginRoot()), domain);
    }
    vornfuncs::MustSetString(ctx, key(domain, "MailDirRoot"),
                             option(options, "MailDirRoot"));
    // The form's field name and the stored key differ: `key` picks the value from the form, `role`
    // names the setting.
    for (const defaultFolder& folder : kFolders) {
      vornfuncs::MustSetString(ctx, key(domain, folder.role),
                               option(options, folder.key));
    }
    // Three outcomes are possible. Clearing removes all four relay keys; otherwise host and port
    // are written; user and password are replaced only when the form brought a login, and without
    // one the stored pair stays as it is.
    if (relay->clear) {
      for (const char* name : {"SmartHost|Host", "SmartHost|Port",
                               "SmartHost|User", "SmartHost|Pass"}) {
        vornfuncs::MustDel(ctx, key(domain, name));
      }
    } else {
      vornfuncs::MustSetString(ctx, key(domain, "SmartHost|Host"), relay->host);
      vornfuncs::MustSetInt(ctx, key(domain, "SmartHost|Port"), relay->port);
      if (relay->login) {
        vornfuncs::MustSetString(ctx, key(domain, "SmartHost|User"),
                                 relay->login->first);
        vornfuncs::MustSetString(ctx, key(domain, "SmartHost|Pass"),
                                 relay->login->second);
      }
    }
    // The position in `quotas` decides the meaning: 0 is the user quota, 1 the extra for trash and
    // 2 the notification threshold. The order has to match the one checkForm fills in.
    vornfuncs::MustSetInt(ctx, key(domain, "DefaultUserQuota"), numbers[0]);
    vornfuncs::MustSetInt(ctx, key(domain, "TrashAdditionalQuota"), numbers[1]);
    // The path format is not taken from the form: each save writes the constant again, replacing
    // what was stored.
    vornfuncs::MustSetString(ctx, key(domain, "MaildirInboxPath"),
                             kInboxPathFormat);
    vornfuncs::MustSetInt(ctx, key(domain, "QuotaNotifyThreshold"), numbers[2]);
  });
  return err ? Trace(err) : Error();
}

Result<std::any> maildirStorage::Web(const Context& ctx,
                                     const std::string& domain,
                                     const std::string& action,
                                     FormParams params) {
  auto page = pages_.find(action);
  if (page == pages_.end()) return Fail(Trace(ErrActionNotFound));
  // As in Do, the plugin root replaces an entry of that name that came with the request; `params`
  // is a copy, so the caller's form is untouched.
  params.insert_or_assign("sdb_plugin_root", sdbPluginRoot());
  return page->second(ctx, domain, params);
}

bool maildirStorage::WebExists(const Context&) { return WEBCtl; }

}  // namespace vorn::plugin_mailstorage_maildir
