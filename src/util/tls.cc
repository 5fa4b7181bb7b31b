#include "util/tls.h"

#include <sys/stat.h>

#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "lib/commerr/commerr.h"
#include "lib/helpers/files.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornsettings/settings.h"

namespace vorn::util {
namespace {

using commerr::Result;
using context::Context;

struct Paths {
  std::string cert;
  std::string key;
};

Result<Paths> ReadPaths(const Context& ctx) {
  const auto& enc = vornsettings::FromContext(ctx).TransportEnc;
  Paths paths;
  commerr::Error err = noerrors::PanicToError([&] {
    paths.cert = enc.SslCert.MustGet(ctx);
    paths.key = enc.SslKey.MustGet(ctx);
  });
  if (err) return commerr::Fail(commerr::Trace(err));
  return paths;
}

// What tells a replaced file from the one loaded: its size and its
// modification time; a file that cannot be examined has neither.
struct Stamp {
  bool ok = false;
  off_t size = 0;
  timespec mtime{};

  friend bool operator==(const Stamp& a, const Stamp& b) {
    return a.ok == b.ok && a.size == b.size &&
           a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
  }
};

Stamp StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_size, st.st_mtim};
}

struct Loaded {
  Stamp cert;
  Stamp key;
  std::shared_ptr<net::TlsConfig> config;
};

// Configurations by certificate and key path. Connection tasks of every
// generation share it; the lock also keeps two tasks from loading the same
// files at once.
std::mutex cacheMu;
std::map<std::pair<std::string, std::string>, Loaded>& Cache() {
  static auto* cache =
      new std::map<std::pair<std::string, std::string>, Loaded>();
  return *cache;
}

}  // namespace

Result<bool> CertKeyExists(const Context& ctx) {
  auto paths = ReadPaths(ctx);
  if (!paths) return commerr::Fail(commerr::Trace(paths.error()));
  return helpers::FileExists(paths->cert) && helpers::FileExists(paths->key);
}

Result<std::shared_ptr<net::TlsConfig>> GetTLSConfig(const Context& ctx) {
  auto paths = ReadPaths(ctx);
  if (!paths) return commerr::Fail(commerr::Trace(paths.error()));
  // Stamped before loading: a file replaced during the load is seen as
  // changed at the next call.
  Stamp cert = StampOf(paths->cert);
  Stamp key = StampOf(paths->key);
  std::lock_guard lock(cacheMu);
  auto& cache = Cache();
  auto id = std::make_pair(paths->cert, paths->key);
  if (auto it = cache.find(id);
      it != cache.end() && it->second.cert == cert && it->second.key == key) {
    return it->second.config;
  }
  auto config = net::TlsConfig::Server(paths->cert, paths->key);
  if (!config) {
    cache.erase(id);
    return config;
  }
  cache[id] = Loaded{cert, key, *config};
  return config;
}

}  // namespace vorn::util
