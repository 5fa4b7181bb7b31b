#include "cfg/syscfg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cfg/conf.h"
#include "lib/commerr/commerr.h"
#include "lib/gojson/gojson.h"
#include "lib/helpers/uuid.h"
#include "lib/noerrors/noerrors.h"

namespace vorn::cfg {

systemConfig Cfg;

namespace {

std::mutex cfgWrLock;
bool loadedFlag = false;

std::string CfgPath() { return Ini.Global.DataDir + "/cfg.gob"; }

commerr::Error ErrnoTraced(const std::string& what) {
  return commerr::Trace(commerr::FromErrno(what, errno));
}

commerr::Error FsyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoTraced("open " + dir);
  int rc = ::fsync(fd);
  ::close(fd);
  return rc == 0 ? commerr::Error() : ErrnoTraced("fsync " + dir);
}

// Writes `text` to `path` through a temporary file in the same directory,
// so that a crash or a full disk leaves the old record or the new one whole.
commerr::Error WriteAtomically(const std::string& path, const std::string& text) {
  std::string dir = path.substr(0, path.rfind('/'));
  if (dir.empty()) dir = "/";
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return ErrnoTraced("open " + tmp);
  commerr::Error err;
  if (::fchmod(fd, 0600) != 0) err = ErrnoTraced("chmod " + tmp);
  for (size_t done = 0; !err && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = ErrnoTraced("write " + tmp);
    else done += n;
  }
  if (!err && ::fsync(fd) != 0) err = ErrnoTraced("fsync " + tmp);
  if (::close(fd) != 0 && !err) err = ErrnoTraced("close " + tmp);
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) {
    err = ErrnoTraced("rename " + tmp);
  }
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  return FsyncDir(dir);
}

void SaveLocked() {
  std::string path = CfgPath();
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    noerrors::Raise(commerr::Trace(commerr::New(path + " is a directory")));
  }
  if (commerr::Error err = WriteAtomically(path, EncodeCfg(Cfg))) {
    noerrors::Raise(err);
  }
}

commerr::Result<systemConfig> Decode(const std::string& text) {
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

}  // namespace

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
  Cfg.SettingsDB = std::move(db);
  SaveLocked();
}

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
    if (errno != ENOENT) return ErrnoTraced("stat " + path);
    if (commerr::Error err = noerrors::PanicToError(SaveCfg)) {
      return commerr::Trace(err);
    }
  }
  {
    std::lock_guard lock(cfgWrLock);
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    if (!file || !(text << file.rdbuf())) {
      return commerr::Trace(commerr::New("read " + path + ": failed"));
    }
    auto decoded = Decode(text.str());
    if (!decoded) return commerr::Trace(decoded.error());
    Cfg = *decoded;
  }
  if (Cfg.NodeID.empty()) {
    if (commerr::Error err = newNodeID()) return commerr::Trace(err);
    if (commerr::Error err = noerrors::PanicToError(SaveCfg)) {
      return commerr::Trace(err);
    }
  }
  loadedFlag = true;
  return {};
}

}  // namespace vorn::cfg
