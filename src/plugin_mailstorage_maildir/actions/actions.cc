/*
 * Answers the storage's named actions: ActionMap ties each name to a function that takes a
 * parameter map and returns its value in a std::any, or an error. The functions that work on one
 * domain first take the settings root and the domain out of the parameters through DomainArgs,
 * then read the settings, and only after that touch rules files or mail folders. Failures travel
 * as values: the Must getters are wrapped in PanicToError, and JSON exceptions are caught beside
 * the parse. No state is kept here between calls apart from the fixed table.
 */
#include "plugin_mailstorage_maildir/actions/actions.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/gojson/gojson.h"
#include "lib/helpers/folders.h"
#include "lib/helpers/paths.h"
#include "lib/helpers/uc/uc.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "lib/vorntypes/params.h"
#include "lib/vorntypes/rules_json.h"
#include "panelkit/elements/elements.h"
#include "panelkit/tk/check_button.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/mailbox_path.h"
#include "plugin_mailstorage_maildir/tools/tools.h"

namespace vorn::plugin_mailstorage_maildir::actions {
namespace {

using commerr::Error;
using commerr::Fail;
using commerr::Result;
using commerr::Trace;
using context::Context;
using vorntypes::Params;
using vorntypes::TextParam;

// The settings root and the mail domain every domain action takes.
struct domainArgs {
  std::string root;
  std::string domain;
};

// Stops at the first bad parameter, so when both are wrong the caller gets the error for the root.
// Callers pass this error on as it is.
Result<domainArgs> DomainArgs(const Params& params) {
  auto root = TextParam(params, "sdb_plugin_root");
  if (!root) return Fail(root.error());
  auto domain = TextParam(params, "mail_domain");
  if (!domain) return Fail(domain.error());
  return domainArgs{*root, *domain};
}

// The Must getter has no Result to return, so its failure comes out through PanicToError; the
// value is handed back only when no error did.
Result<std::string> DomainString(const Context& ctx, const domainArgs& args,
                                 const char* name) {
  std::string value;
  if (Error err = noerrors::PanicToError([&] {
        value = vornfuncs::MustGetString(
            ctx, tools::DomainKey(args.root, args.domain, name));
      })) {
    return Fail(Trace(err));
  }
  return value;
}

// GetGlobalRulesPath makes a missing file with "[]" in it, so the first read for a new domain
// gives an empty list, not a read error.
Result<std::any> getParsedGlobalRules(const Context& ctx,
                                      const Params& params) {
  auto args = DomainArgs(params);
  if (!args) return Fail(args.error());
  auto path = GetGlobalRulesPath(ctx, args->root, args->domain);
  if (!path) return Fail(Trace(path.error()));
  auto text = helpers::ReadFile(*path);
  if (!text) return Fail(Trace(text.error()));
  try {
    gojson::Json list = gojson::Json::parse(*text);
    // A file holding "null" counts as no rules; without this line the conversion below would
    // throw, since null is not an array.
    if (list.is_null()) return std::vector<vorntypes::RuleStruct>();
    // Text such as "{}" parses but is no array, so it throws here and ends in the same catch as
    // broken text such as "[".
    return list.get<std::vector<vorntypes::RuleStruct>>();
  } catch (const nlohmann::json::exception& e) {
    return Fail(Trace(commerr::New(e.what())));
  }
}

Result<std::any> saveGlobalRules(const Context& ctx, const Params& params) {
  auto args = DomainArgs(params);
  if (!args) return Fail(args.error());
  auto it = params.find("rules");
  // The pointer form of any_cast gives null for another type where the reference form would throw,
  // so a missing and a mistyped list share one error. This is settled before the path is asked
  // for, so a bad call makes no file.
  const auto* rules =
      it == params.end()
          ? nullptr
          : std::any_cast<std::vector<vorntypes::RuleStruct>>(&it->second);
  if (rules == nullptr) {
    return Fail(Trace(
        commerr::New("parameter \"rules\" is missing or not a rule list")));
  }
  auto path = GetGlobalRulesPath(ctx, args->root, args->domain);
  if (!path) return Fail(Trace(path.error()));
  // Starting from an explicit array makes an empty rule list come out as "[]"; a default Json
  // value would be written as "null".
  gojson::Json list = gojson::Json::array();
  for (const vorntypes::RuleStruct& rule : *rules) list.push_back(rule);
  // A reader sees the old rules or the new ones, never a mixture.
  if (Error err =
          helpers::ReplaceFile(*path, gojson::MarshalIndent(list), 0640)) {
    return Fail(Trace(err));
  }
  // An empty any stands for success without a value; failure shows only in the Result.
  return std::any();
}

Result<std::any> getSystemFolders(const Context& ctx, const Params& params) {
  auto args = DomainArgs(params);
  if (!args) return Fail(args.error());
  auto dirs = tools::GetDefDirs(ctx, args->root, args->domain);
  if (!dirs) return Fail(Trace(dirs.error()));
  // INBOX is not among the configured directories, so it is put in by hand, and first.
  std::vector<std::string> folders = {"INBOX"};
  for (const auto& [role, name] : *dirs) {
    // The names go out encoded; getDeletedMsgCount takes its "path" in this same form and uses it
    // as the directory name.
    folders.push_back(helpers::ToImap4Utf7(name));
  }
  return folders;
}

// The keys keep the order in which they are written here, and a test compares the marshalled text
// as a whole, so moving or renaming one changes what callers see.
gojson::Json ConfigJson(const structs::MaildirParams& params) {
  gojson::Json folders = gojson::Json::object();
  for (const auto& [role, name] : params.IMAPDefaultFolders) {
    folders[role] = name;
  }
  // Stays null when the domain has no relay, which keeps that case apart from a relay whose fields
  // are empty.
  gojson::Json relay = nullptr;
  if (params.SmartHost) {
    // The configuration dump carries no password.
    relay = {{"Host", params.SmartHost->Host},
             {"Port", params.SmartHost->Port},
             {"User", params.SmartHost->User},
             {"Pass", ""}};
  }
  // A braced list whose items are all pairs starting with a string becomes a JSON object, not an
  // array.
  return {{"IMAPDefaultFolders", std::move(folders)},
          {"MailDirRoot", params.MailDirRoot},
          {"MaildirInboxPath", params.MaildirInboxPath},
          {"SmartHost", std::move(relay)},
          {"DefaultUserQuota", params.DefaultUserQuota},
          {"TrashAdditionalQuota", params.TrashAdditionalQuota},
          {"QuotaNotifyThreshold", params.QuotaNotifyThreshold}};
}

Result<std::any> getConfig(const Context& ctx, const Params& params) {
  auto args = DomainArgs(params);
  if (!args) return Fail(args.error());
  auto settings = tools::GetSettings(ctx, args->root, args->domain);
  if (!settings) return Fail(Trace(settings.error()));
  return ConfigJson(*settings);
}

// Looks at neither parameter, so it answers even for a domain that was never bound.
Result<std::any> haveSharedFolders(const Context&, const Params&) {
  return false;
}

Result<std::any> getQuotaThresholdPercents(const Context& ctx,
                                           const Params& params) {
  auto args = DomainArgs(params);
  if (!args) return Fail(args.error());
  int64_t percent = 0;
  if (Error err = noerrors::PanicToError([&] {
        percent = vornfuncs::MustGetInt(
            ctx,
            tools::DomainKey(args->root, args->domain, "QuotaNotifyThreshold"));
      })) {
    return Fail(Trace(err));
  }
  // A stored 0 means the default, so it reads as 90, while a stored 3 stays 3. The result must be
  // an int64_t, because callers cast the any to exactly that type.
  return percent == 0 ? tools::kDefaultQuotaNotifyThreshold : percent;
}

// A folder name from a client must stay one directory inside the mailbox.
bool safeFolderName(const std::string& name) {
  return name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Parameters and the folder name are checked before any setting is read. The mailbox directory
// then comes from the root, the domain's path format and the local part, and the folder is opened
// only for the count.
Result<std::any> getDeletedMsgCount(const Context& ctx, const Params& params) {
  auto args = DomainArgs(params);
  if (!args) return Fail(args.error());
  auto local = TextParam(params, "local_part");
  if (!local) return Fail(local.error());
  auto name = TextParam(params, "path");
  if (!name) return Fail(name.error());
  if (!safeFolderName(*name)) return Fail(Trace(mbox::ErrBadMailboxName));
  auto root = tools::GetMailDirRoot(ctx, args->root, args->domain);
  if (!root) return Fail(root.error());
  auto format = DomainString(ctx, *args, "MaildirInboxPath");
  if (!format) return Fail(format.error());
  auto mailbox = mbox::MailboxPath(*root, *format, args->domain, *local);
  if (!mailbox) return Fail(Trace(mailbox.error()));
  // INBOX in any letter case is the mailbox directory itself. Another name is a directory inside
  // it behind the separator, so "X" for bob becomes ".maildir/.X".
  std::string dir =
      uc::ToUpper(*name) == "INBOX"
          ? *mailbox
          : *mailbox + "/" + std::string(mbox::IMAPPathSep) + *name;
  // A count makes no folder: one that another session removed meanwhile
  // must not come back.
  auto f = mbox::NewFolder(ctx, dir, *name, args->domain, true,
                           mbox::folderOpening::kInside);
  if (!f) return Fail(Trace(f.error()));
  auto count = (*f)->GetDeletedCount();
  // Close comes before either result is looked at, so a failed count does not leave the folder
  // open. If both fail, the count's error is the one reported.
  Error closed = (*f)->Close();
  if (!count) return Fail(Trace(count.error()));
  if (closed) return Fail(Trace(closed));
  return *count;
}

// The settings form's check button, posting "mailstor_check".
Result<std::any> getCheckBlock(const Context&, const Params&) {
  return std::vector<elements::El>{
      tk::CheckRow("mailstor_check", "Проверить доступность")};
}

// Creates and removes a probe file in the root directory.
Result<std::any> check(const Context& ctx, const Params& params) {
  auto args = DomainArgs(params);
  if (!args) return Fail(args.error());
  auto root = tools::GetMailDirRoot(ctx, args->root, args->domain);
  if (!root) return Fail(root.error());
  std::string probe = helpers::CleanPath(*root + "/temp.file");
  struct stat st;
  // Asked before anything is made, so that a directory of this name gets a plain message. A
  // failing stat is no error here: the root itself may not exist yet.
  if (::stat(probe.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Fail(commerr::New(fmt::format("{} is a directory", probe)));
  }
  std::error_code ec;
  std::filesystem::path built;
  // Walks the path from the top, so "/a/b" is tried as "/", "/a" and "/a/b", and each missing
  // level is made for the owner alone.
  for (const auto& part : std::filesystem::path(*root)) {
    built /= part;
    if (std::filesystem::exists(built, ec)) continue;
    // EEXIST is accepted because another process may make the directory between the test above and
    // this call.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(commerr::FromErrno("mkdir " + built.string(), errno));
    }
  }
  int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(commerr::FromErrno("open " + probe, errno));
  // The mode given to open is cut by the umask; fchmod sets exactly 0600 whatever the umask is,
  // and a root that refuses it fails the check.
  if (::fchmod(fd, 0600) != 0) {
    // The error is built before close, which may overwrite errno.
    Error err = commerr::FromErrno("chmod " + probe, errno);
    ::close(fd);
    return Fail(err);
  }
  if (::close(fd) != 0)
    return Fail(commerr::FromErrno("close " + probe, errno));
  // A probe that cannot be removed fails the check as well, since it would stay behind in the
  // root.
  if (::unlink(probe.c_str()) != 0) {
    return Fail(commerr::FromErrno("remove " + probe, errno));
  }
  return std::any();
}

}  // namespace

const std::map<std::string, ActionFunc>& ActionMap() {
  // Made on the first call, which the language keeps to one thread, and never deleted, so the
  // reference stays valid even while other statics are destroyed at exit.
  static const auto* table = new std::map<std::string, ActionFunc>{
      {"get_parsed_global_rules", getParsedGlobalRules},
      {"save_global_rules", saveGlobalRules},
      {"get_system_folders", getSystemFolders},
      {"get_config", getConfig},
      {"have_shared_folders", haveSharedFolders},
      {"get_quota_threshold_percents", getQuotaThresholdPercents},
      {"get_deleted_msg_count", getDeletedMsgCount},
      {"get_check_block", getCheckBlock},
      {"check", check},
  };
  return *table;
}

}  // namespace vorn::plugin_mailstorage_maildir::actions
