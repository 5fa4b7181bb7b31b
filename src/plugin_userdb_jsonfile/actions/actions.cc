/*
 * Answers the user database's actions, which callers look up by name in DoActions and call with
 * loosely typed Params. The group and user lookups get their database through Load, getConfig
 * reads only the settings, and check tries out the directory with a probe file. A missing param is
 * reported as it is, while a failed load gains a trace.
 */
#include "plugin_userdb_jsonfile/actions/actions.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/gojson/gojson.h"
#include "lib/helpers/uc/uc.h"
#include "lib/vorntypes/params.h"
#include "panelkit/elements/elements.h"
#include "panelkit/tk/check_button.h"
#include "plugin_userdb_jsonfile/plugin_errors/plugin_errors.h"
#include "plugin_userdb_jsonfile/tools/tools.h"
#include "plugin_userdb_jsonfile/udb/files.h"
#include "plugin_userdb_jsonfile/udb/loaded_json.h"
#include "plugin_userdb_jsonfile/udb/paths.h"

namespace vorn::plugin_userdb_jsonfile::actions {
namespace {

using commerr::Result;
using context::Context;
using vorntypes::Params;

using vorntypes::TextParam;

// The texts of `names`, in order, or the first missing one's error.
Result<std::vector<std::string>> TextParams(
    const Params& params, std::initializer_list<const char*> names) {
  std::vector<std::string> out;
  for (const char* name : names) {
    auto text = TextParam(params, name);
    if (!text) return commerr::Fail(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

Result<udb::LoadedJson> Load(const Context& ctx, const Params& params) {
  auto args = TextParams(params, {"sdb_plugin_root", "source_id"});
  if (!args) return commerr::Fail(args.error());
  auto loaded = udb::LoadJsonDB(ctx, (*args)[0], (*args)[1]);
  // Traced here once, so the actions below pass Load's error on untouched.
  if (!loaded) return commerr::Fail(commerr::Trace(loaded.error()));
  return loaded;
}

Result<std::any> getConfig(const Context& ctx, const Params& params) {
  auto args = TextParams(params, {"sdb_plugin_root", "source_id"});
  if (!args) return commerr::Fail(args.error());
  auto settings = tools::GetSettings(ctx, (*args)[0], (*args)[1]);
  if (!settings) return commerr::Fail(commerr::Trace(settings.error()));
  gojson::Json config = gojson::Json::object();
  config["Dir"] = settings->Dir;
  config["MasterUsersGroup"] = settings->MasterUsersGroup;
  return config;
}

Result<std::any> getGroupNameList(const Context& ctx, const Params& params) {
  auto loaded = Load(ctx, params);
  if (!loaded) return commerr::Fail(loaded.error());
  std::vector<std::string> names;
  for (const auto& group : loaded->DB().Groups) names.push_back(group.Name);
  return names;
}

Result<std::any> userIsMemberOfGroup(const Context& ctx, const Params& params) {
  // These params are read before the database, so a missing one costs no load.
  auto args = TextParams(params, {"email", "group"});
  if (!args) return commerr::Fail(args.error());
  auto loaded = Load(ctx, params);
  if (!loaded) return commerr::Fail(loaded.error());
  const auto* user = loaded->UserByEmail((*args)[0]);
  // An unknown user is an error, not a plain "no", so a caller can tell it from a user outside the
  // group.
  if (user == nullptr) {
    return commerr::Fail(commerr::Trace(plugin_errors::ErrNoSuchUserEmail));
  }
  return loaded->IsMemeberOfGroup(user->Uid, (*args)[1]);
}

Result<std::any> userGroups(const Context& ctx, const Params& params) {
  auto email = TextParam(params, "email");
  if (!email) return commerr::Fail(email.error());
  auto loaded = Load(ctx, params);
  if (!loaded) return commerr::Fail(loaded.error());
  // The lookup gets the address in lower case, however it was posted.
  return loaded->UserGroups(uc::ToLower(*email));
}

// The settings form's check button, posting "userdb_check".
Result<std::any> getCheckBlock(const Context&, const Params&) {
  return std::vector<elements::El>{
      tk::CheckRow("userdb_check", "Проверить доступность")};
}

// Creates and removes a probe file in the instance's directory; the
// database file itself is never touched.
Result<std::any> check(const Context& ctx, const Params& params) {
  auto args = TextParams(params, {"sdb_plugin_root", "source_id"});
  if (!args) return commerr::Fail(args.error());
  const std::string& root = (*args)[0];
  const std::string& id = (*args)[1];
  // Comes first so that no directory is created for an id that is not listed.
  if (!tools::SourceIDListed(ctx, root, id)) {
    return commerr::Fail(plugin_errors::ErrNoSuchID);
  }
  auto settings = tools::ReadParams(ctx, root, id);
  if (!settings) return commerr::Fail(commerr::Trace(settings.error()));
  auto probe = udb::ProbePath(settings->Dir, id);
  if (!probe) return commerr::Fail(probe.error());

  struct stat st;
  // Gives a directory in the probe's place a clear message. A failing stat is ignored: normally
  // the probe does not exist yet, and other causes show up when it is opened.
  if (::stat(probe->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return commerr::Fail(
        commerr::New(fmt::format("{} is a directory", *probe)));
  }
  // Directories made here stay after the check; only the probe is removed.
  if (commerr::Error err = udb::MkdirAll(udb::DirOf(*probe), 0700)) {
    return commerr::Fail(err);
  }
  // O_NOFOLLOW makes the open fail if the probe's name is a symbolic link, so O_TRUNC can't empty
  // a file elsewhere. Without O_EXCL, a probe left by an earlier run is simply reused.
  int fd = ::open(probe->c_str(),
                  O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return commerr::Fail(commerr::FromErrno("open " + *probe, errno));
  commerr::Error err;
  // The umask trims the mode given to open, so the exact 0600 is set here. From this point errors
  // are kept, not returned, so that the close and the unlink still run; the first error is the one
  // reported.
  if (::fchmod(fd, 0600) != 0)
    err = commerr::FromErrno("chmod " + *probe, errno);
  if (::close(fd) != 0 && !err) {
    err = commerr::FromErrno("close " + *probe, errno);
  }
  if (::unlink(probe->c_str()) != 0 && !err) {
    err = commerr::FromErrno("remove " + *probe, errno);
  }
  if (err) return commerr::Fail(err);
  // An empty value means success.
  return std::any();
}

}  // namespace

const std::map<std::string, ActionFunc>& DoActions() {
  // Built on the first call and never freed, so the returned reference stays valid even while the
  // program exits.
  static const auto* table = new std::map<std::string, ActionFunc>{
      {"get_config", getConfig},
      {"get_group_name_list", getGroupNameList},
      {"user_is_member_of_group", userIsMemberOfGroup},
      {"user_groups", userGroups},
      {"get_check_block", getCheckBlock},
      {"check", check},
  };
  return *table;
}

}  // namespace vorn::plugin_userdb_jsonfile::actions
