/*
 * Keeps the system record in memory as Cfg and on disk as JSON. LoadCfg creates the file if it is
 * missing, decodes it and adds a node identifier when there is none. SaveCfg and ReplaceSettingsDb
 * take cfgWrLock and write through SaveLocked, which raises its failures; LoadCfg turns them back
 * into error values. Ini must be filled first, because the path depends on it.
 */
#include "cfg/syscfg.h"

#include <sys/stat.h>

#include <cerrno>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cfg/conf.h"
#include "lib/commerr/commerr.h"
#include "lib/gojson/gojson.h"
#include "lib/helpers/paths.h"
#include "lib/helpers/uuid.h"
#include "lib/noerrors/noerrors.h"

namespace vorn::cfg {

systemConfig Cfg;

namespace {

// Held around SaveLocked by its callers. It is not recursive, so code that holds it must not call
// SaveCfg.
std::mutex cfgWrLock;
bool loadedFlag = false;

// Without a data directory the record is "cfg.gob" in the working directory.
std::string CfgPath() {
  return Ini.Global.DataDir.empty() ? "cfg.gob" : Ini.Global.DataDir + "/cfg.gob";
}

void SaveLocked() {
  std::string path = CfgPath();
  struct stat st;
  // Tested first so that the error names the record's path. A missing file is no obstacle here.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    noerrors::Raise(commerr::Trace(commerr::New(path + " is a directory")));
  }
  // Written through a temporary file, so a crash or a full disk never
  // leaves the record truncated.
  if (commerr::Error err = helpers::ReplaceFile(path, EncodeCfg(Cfg))) {
    noerrors::Raise(err);
  }
}

}  // namespace

commerr::Result<systemConfig> DecodeCfg(const std::string& text) {
  systemConfig out;
  try {
    // Only the first JSON value of the file counts.
    std::istringstream in(text);
    nlohmann::json j;
    in >> j;
    if (!j.is_object()) {
      return commerr::Fail(commerr::Trace(commerr::New("cfg.gob: not an object")));
    }
    out.NodeID = j.value("NodeID", "");
    // An absent and a null SettingsDB both mean that no database has been chosen. A value of
    // another wrong type makes the calls below throw, which the catch turns into an error.
    if (auto db = j.find("SettingsDB"); db != j.end() && !db->is_null()) {
      cfg::SettingsDB settings;
      settings.PluginName = db->value("PluginName", "");
      if (auto params = db->find("Params");
          params != db->end() && !params->is_null()) {
        settings.Params = params->get<std::map<std::string, std::string>>();
      }
      out.SettingsDB = std::move(settings);
    }
  } catch (const nlohmann::json::exception& e) {
    return commerr::Fail(commerr::Trace(commerr::New(e.what())));
  }
  return out;
}

std::string EncodeCfg(const systemConfig& cfg) {
  gojson::Json j;
  j["NodeID"] = cfg.NodeID;
  if (cfg.SettingsDB) {
    gojson::Json params = gojson::Json::object();
    for (const auto& [k, v] : cfg.SettingsDB->Params) params[k] = v;
    j["SettingsDB"] = {{"PluginName", cfg.SettingsDB->PluginName},
                       {"Params", params}};
  } else {
    j["SettingsDB"] = nullptr;
  }
  return gojson::MarshalIndent(j);
}

void SaveCfg() {
  std::lock_guard lock(cfgWrLock);
  SaveLocked();
}

void ReplaceSettingsDb(SettingsDB db) {
  std::lock_guard lock(cfgWrLock);
  // Kept so that a failed save can put it back.
  std::optional<cfg::SettingsDB> previous = std::move(Cfg.SettingsDB);
  Cfg.SettingsDB = std::move(db);
  try {
    SaveLocked();
  } catch (...) {
    // A choice reported as failed must not be taken up by a later save.
    Cfg.SettingsDB = std::move(previous);
    throw;
  }
}

// Changes memory only; the caller has to save.
commerr::Error newNodeID() {
  auto id = helpers::NewUUIDHex();
  if (!id) return commerr::Trace(id.error());
  Cfg.NodeID = *id;
  return {};
}

commerr::Error LoadCfg() {
  if (loadedFlag) return {};
  std::string path = CfgPath();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Only a missing file may be created. Any other failure, such as a denied permission, must not
    // lead to a new record.
    if (errno != ENOENT) return commerr::Trace(commerr::FromErrno("stat " + path, errno));
    if (commerr::Error err = noerrors::PanicToError(SaveCfg)) {
      return commerr::Trace(err);
    }
  }
  {
    // The block releases the lock before the SaveCfg below, which takes it again and would
    // otherwise deadlock.
    std::lock_guard lock(cfgWrLock);
    auto text = helpers::ReadFile(path);
    if (!text) return commerr::Trace(text.error());
    auto decoded = DecodeCfg(*text);
    if (!decoded) return commerr::Trace(decoded.error());
    Cfg = *decoded;
  }
  if (Cfg.NodeID.empty()) {
    if (commerr::Error err = newNodeID()) return commerr::Trace(err);
    if (commerr::Error err = noerrors::PanicToError(SaveCfg)) {
      return commerr::Trace(err);
    }
  }
  // Set only after full success, so a failed load is not taken for a finished one.
  loadedFlag = true;
  return {};
}

}  // namespace vorn::cfg
