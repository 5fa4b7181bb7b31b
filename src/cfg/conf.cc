/*
 * Finds vorn.conf, loads it and publishes the settings in the global Ini. The given directory is
 * tried first, then the home directory; if neither has the file, a default one with a random
 * administrator password is created in the home directory and read back like any other. Values are
 * gathered in a local struct that replaces Ini as the last step, so a failed load leaves Ini as it
 * was.
 */
#include "cfg/conf.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/core.h>

#include "cfg/ini.h"
#include "cfg/random.h"
#include "lib/commerr/commerr.h"
#include "lib/helpers/paths.h"
#include "logutils/logutils.h"

namespace vorn::cfg {

iniStruct Ini;
// LoadIni returns this value as it is, without Trace; the name of the missing section goes to
// logutils only.
const commerr::Error ErrIniSectionMissing =
    commerr::New("configuration file lacks a section");

namespace {

constexpr char kFileName[] = "vorn.conf";
constexpr int64_t kDefaultHttpPort = 8888;
constexpr int64_t kDefaultHttpsPort = 9999;
constexpr int64_t kDefaultCtlPort = 8899;

// An unset or empty HOME falls back to the passwd entry of the effective user. An empty result
// makes Join yield the bare file name, which is relative to the working directory.
std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home) {
    return home;
  }
  if (passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir) {
    return pw->pw_dir;
  }
  return "";
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// Whether `path` exists; any failure but "no such file" is an error.
commerr::Result<bool> Exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  // Only ENOENT lets LoadIni go on to the next place. A directory that may not be searched, for
  // one, stops the load instead of being passed over.
  if (errno == ENOENT) return false;
  return commerr::Fail(commerr::Trace(commerr::FromErrno("stat " + path, errno)));
}

// The file holds the administrator's password: it is made readable by its
// owner only. A failed write is ignored; the reader then finds what is there.
commerr::Error CreateDefault(const std::string& path) {
  // The mode given here counts only for a new file and is subject to the umask; the fchmod after
  // it sets 0600 in either case, before the password is written.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return commerr::Trace(commerr::FromErrno("open " + path, errno));
  ::fchmod(fd, 0600);
  auto password = RandomPassword();
  if (password) {
    std::string text = DefaultIniText(*password);
    [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
  }
  ::close(fd);
  return password ? commerr::Error() : commerr::Trace(password.error());
}

// A missing key or a value that IniText rejects leaves `field` untouched, so the initial value in
// iniStruct stands. ReadBool and ReadInt keep the same rule.
void ReadText(const IniFile& ini, const char* section, const char* key,
              std::string& field) {
  if (auto raw = ini.Value(section, key)) {
    if (auto v = IniText(*raw)) field = *v;
  }
}

void ReadBool(const IniFile& ini, const char* section, const char* key,
              bool& field) {
  if (auto raw = ini.Value(section, key)) {
    if (auto v = IniBool(*raw)) field = *v;
  }
}

void ReadInt(const IniFile& ini, const char* section, const char* key,
             int64_t& field) {
  if (auto raw = ini.Value(section, key)) {
    if (auto v = IniInt(*raw)) field = *v;
  }
}

}  // namespace

// Has to contain each section LoadIni demands, or a freshly created file would be refused.
std::string DefaultIniText(const std::string& admin_password) {
  return fmt::format(
      "[global]\ndataDir = /opt/vorn/data\n\n[Log]\ndebug = false\n\n"
      "[WEB]\nadminPassword = {}\nhttpPort = {}\nhttpsPort = {}\n"
      "ctlPort = {}\n",
      admin_password, kDefaultHttpPort, kDefaultHttpsPort, kDefaultCtlPort);
}

commerr::Error LoadIni(const std::string& etc_dir) {
  std::string path = Join(etc_dir, kFileName);
  auto in_etc = Exists(path);
  if (!in_etc) return commerr::Trace(in_etc.error());
  if (!*in_etc) {
    path = Join(HomeDir(), kFileName);
    auto in_home = Exists(path);
    if (!in_home) return commerr::Trace(in_home.error());
    if (!*in_home) {
      if (commerr::Error err = CreateDefault(path)) return commerr::Trace(err);
    }
  }
  auto text = helpers::ReadFile(path);
  if (!text) return commerr::Trace(text.error());
  auto ini = IniFile::Parse(*text);
  if (!ini) return commerr::Trace(ini.error());

  // Sections are checked in this order; only the first missing one is named.
  for (const char* section : {"global", "Log", "WEB"}) {
    if (!ini->HasSection(section)) {
      logutils::InvalidIniSection(section);
      return ErrIniSectionMissing;
    }
  }
  iniStruct conf;
  ReadText(*ini, "global", "dataDir", conf.Global.DataDir);
  ReadBool(*ini, "Log", "debug", conf.Log.Debug);
  ReadText(*ini, "WEB", "adminPassword", conf.WEB.AdminPassword);
  ReadInt(*ini, "WEB", "httpPort", conf.WEB.HttpPort);
  ReadInt(*ini, "WEB", "httpsPort", conf.WEB.HttpsPort);
  ReadInt(*ini, "WEB", "ctlPort", conf.WEB.CtlPort);
  // Zero counts as not set: `httpPort = 0` in the file gives 8888. Other numbers are kept as read.
  if (conf.WEB.HttpPort == 0) conf.WEB.HttpPort = kDefaultHttpPort;
  if (conf.WEB.HttpsPort == 0) conf.WEB.HttpsPort = kDefaultHttpsPort;
  if (conf.WEB.CtlPort == 0) conf.WEB.CtlPort = kDefaultCtlPort;
  Ini = conf;
  return {};
}

}  // namespace vorn::cfg
