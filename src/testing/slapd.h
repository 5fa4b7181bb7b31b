// A directory server for tests: Debian's slapd with a configuration of its
// own (mdb database, memberof overlay, core/cosine/nis/inetorgperson/misc
// schemas) in a temporary directory, listening on free loopback ports and
// logging connections, binds and searches ("-d 256") to a file. Started
// unprivileged ("-u nobody" when the test runs as root), stopped and
// removed at the end. Tests that use TLS link nothing more: the CA file
// reaches the client only through LDAPTLS_CACERT, which must be set before
// the client library is first used (TestTls below).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/free_port.h"

namespace vorn::testing {

inline constexpr char kSlapdSuffix[] = "dc=example,dc=test";
inline constexpr char kSlapdRootDN[] = "cn=admin,dc=example,dc=test";
inline constexpr char kSlapdRootPassword[] = "rootsecret";

// Runs `command` through the shell; its exit status.
inline int SlapdShell(const std::string& command) {
  return std::system(command.c_str());
}

// A test CA and one server certificate for 127.0.0.1 and 192.0.2.10, made
// once per process in a temporary directory.
struct TestTls {
  std::string dir, ca, cert, key;

  static const TestTls& Get() {
    static const TestTls* tls = Make();
    return *tls;
  }

 private:
  static TestTls* Make() {
    auto* t = new TestTls;
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-ldap-tls-XXXXXX")
            .string();
    t->dir = ::mkdtemp(tmpl.data());
    ::chmod(t->dir.c_str(), 0755);
    t->ca = t->dir + "/ca.pem";
    t->cert = t->dir + "/cert.pem";
    t->key = t->dir + "/key.pem";
    std::ofstream(t->dir + "/ext.cnf")
        << "subjectAltName=IP:127.0.0.1,IP:192.0.2.10\n";
    std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::string cmd = fmt::format(
        "cd {0} && openssl req -x509 {1} -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=vorn-test-ca && "
        "openssl req {1} -keyout key.pem -out req.csr -subj /CN=127.0.0.1 && "
        "openssl x509 -req -in req.csr -CA ca.pem -CAkey ca.key "
        "-CAcreateserial -out cert.pem -days 2 -extfile ext.cnf && "
        "chmod 644 key.pem cert.pem ca.pem",
        t->dir, ec);
    if (SlapdShell(cmd + " >/dev/null 2>&1") != 0) {
      throw std::runtime_error("making the test certificates failed");
    }
    return t;
  }
};

class Slapd {
 public:
  // `urls` are listen URIs whose port is "{}", filled with a free port
  // each (for example "ldap://127.0.0.1:{}/"). `tls` configures the server
  // certificate. `prefix` runs slapd through a command prefix (for a
  // network namespace). `database` holds further lines of the database
  // section (for example limits).
  explicit Slapd(std::vector<std::string> urls, bool tls = true,
                 std::string prefix = "", std::string database = "")
      : prefix_(std::move(prefix)), database_(std::move(database)) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-slapd-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    ::chmod(dir_.c_str(), 0755);
    std::filesystem::create_directory(dir_ + "/db");
    for (auto& url : urls) {
      std::string host = url.substr(url.find("://") + 3);
      host = host.substr(0, host.find(':'));
      uris_.push_back(fmt::format(fmt::runtime(url), FreePort(host)));
    }
    WriteConfig(tls);
    if (::geteuid() == 0) {
      SlapdShell(fmt::format("chown -R nobody:nogroup {}/db", dir_));
    }
    Start();
  }
  ~Slapd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGCONT);
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  Slapd(const Slapd&) = delete;
  Slapd& operator=(const Slapd&) = delete;

  // The listen URIs, ports filled in, in the order given.
  const std::string& Uri(size_t i) const { return uris_.at(i); }

  // Adds the entries of `ldif` as the root DN; false on failure.
  bool Add(const std::string& ldif) { return Tool("ldapadd", ldif); }
  bool Modify(const std::string& ldif) { return Tool("ldapmodify", ldif); }

  // Everything slapd logged so far.
  std::string Log() const {
    std::ifstream in(dir_ + "/slapd.log");
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // Freezes and thaws the server process.
  // Pause returns once the process is stopped.
  void Pause() {
    ::kill(pid_, SIGSTOP);
    for (int i = 0; i < 100 && State() != 'T'; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void Resume() { ::kill(pid_, SIGCONT); }

 private:
  // The process state letter of /proc/<pid>/stat.
  char State() const {
    std::ifstream in(fmt::format("/proc/{}/stat", pid_));
    std::string text((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size()
               ? '?'
               : text[paren + 2];
  }

  void WriteConfig(bool tls) {
    std::ofstream conf(dir_ + "/slapd.conf");
    for (const char* schema :
         {"core", "cosine", "nis", "inetorgperson", "misc"}) {
      conf << "include /etc/ldap/schema/" << schema << ".schema\n";
    }
    conf << "pidfile " << dir_ << "/db/slapd.pid\n"
         << "argsfile " << dir_ << "/db/slapd.args\n"
         << "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
         << "moduleload memberof\n";
    if (tls) {
      const TestTls& t = TestTls::Get();
      conf << "TLSCACertificateFile " << t.ca << "\n"
           << "TLSCertificateFile " << t.cert << "\n"
           << "TLSCertificateKeyFile " << t.key << "\n";
    }
    conf << "database mdb\nmaxsize 10485760\n"
         << "suffix \"" << kSlapdSuffix << "\"\n"
         << "rootdn \"" << kSlapdRootDN << "\"\n"
         << "rootpw " << kSlapdRootPassword << "\n"
         << "directory " << dir_ << "/db\n"
         << database_ << (database_.empty() ? "" : "\n") << "overlay memberof\n"
         << "access to attrs=userPassword by anonymous auth by * none\n"
         << "access to * by * read\n";
  }

  void Start() {
    std::string urls;
    for (const auto& u : uris_) urls += (urls.empty() ? "" : " ") + u;
    std::string user = ::geteuid() == 0 ? "-u nobody -g nogroup" : "";
    std::string cmd = fmt::format(
        "exec {} /usr/sbin/slapd -d 256 -f {}/slapd.conf -h '{}' {} "
        ">/dev/null 2>{}/slapd.log",
        prefix_, dir_, urls, user, dir_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), nullptr);
      ::_exit(127);
    }
    // Ready once the suffix entry can be added.
    std::string base = fmt::format(
        "dn: {}\nobjectClass: dcObject\nobjectClass: organization\n"
        "dc: example\no: Example\n",
        kSlapdSuffix);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
      if (Tool("ldapadd", base, /*quiet=*/true)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("slapd did not start: " + Log());
  }

  bool Tool(const std::string& tool, const std::string& ldif,
            bool quiet = false) {
    static int counter = 0;
    std::string file = fmt::format("{}/in{}.ldif", dir_, ++counter);
    std::ofstream(file) << ldif;
    // The first URI is plain ldap on loopback or in the namespace.
    return SlapdShell(fmt::format("{} {} -x -H '{}' -D '{}' -w '{}' -f {} "
                                  ">/dev/null {}",
                                  prefix_, tool, uris_.front(), kSlapdRootDN,
                                  kSlapdRootPassword, file,
                                  quiet ? "2>&1" : "")) == 0;
  }

  std::string dir_;
  std::string prefix_;
  std::string database_;
  std::vector<std::string> uris_;
  pid_t pid_ = -1;
};

}  // namespace vorn::testing
