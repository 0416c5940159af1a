// The SMTP server of the e-mail tests (smtp_server.py on aiosmtpd) run as a
// child process on 127.0.0.1, with a test CA and a server certificate made
// at run time, and readers of what it received. Needs ZEL_SMTP_PYTHON and
// ZEL_SOURCE_DIR defined by the test target.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "signer/cert_factory.h"

namespace zel::govx::testing {

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void Spit(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Test CA, a server certificate for 127.0.0.1 signed by it, one signed by it
// for another host, and a second CA the server's certificate does not
// chain to.
struct Pki {
  explicit Pki(const std::filesystem::path& dir) {
    Key caKey = NewEcKey();
    CertParams caParams;
    caParams.commonName = "CA de Teste SMTP";
    caParams.ca = true;
    Cert ca = MakeCert(caParams, caKey.get());
    Key serverKey = NewEcKey();
    CertParams serverParams;
    serverParams.commonName = "127.0.0.1";
    serverParams.serial = 2;
    Cert server = MakeCert(serverParams, serverKey.get(), ca.get(), caKey.get(), "IP:127.0.0.1,DNS:localhost");
    Key otherKey = NewEcKey();
    CertParams otherParams;
    otherParams.commonName = "Outra CA";
    otherParams.ca = true;
    Cert other = MakeCert(otherParams, otherKey.get());
    // Signed by the test CA, but naming another host.
    CertParams otherHostParams;
    otherHostParams.commonName = "outro.example";
    otherHostParams.serial = 3;
    Cert otherHost = MakeCert(otherHostParams, serverKey.get(), ca.get(), caKey.get(), "DNS:outro.example");
    caFile = (dir / "ca.pem").string();
    otherCaFile = (dir / "outra-ca.pem").string();
    certFile = (dir / "server.pem").string();
    keyFile = (dir / "server.key").string();
    Spit(caFile, CertPem(ca.get()));
    Spit(otherCaFile, CertPem(other.get()));
    Spit(certFile, CertPem(server.get()));
    Spit(keyFile, ClearKeyPem(serverKey.get()));
    otherHostCertFile = (dir / "outro-host.pem").string();
    Spit(otherHostCertFile, CertPem(otherHost.get()));
  }
  std::string caFile, otherCaFile, certFile, keyFile, otherHostCertFile;
};

// smtp_server.py as a child process, stopped (SIGTERM) on destruction.
class SmtpServer {
 public:
  SmtpServer(const std::string& tls, const Pki& pki, const std::filesystem::path& outdir, const std::string& user,
             const std::string& password)
      : outdir_(outdir) {
    std::filesystem::create_directories(outdir_);
    std::string ready = (outdir_ / "ready").string();
    std::vector<std::string> args = {ZEL_SMTP_PYTHON, ZEL_SOURCE_DIR "tests/zelgovx/smtp_server.py",
                                     "--tls",         tls,
                                     "--cert",        pki.certFile,
                                     "--key",         pki.keyFile,
                                     "--user",        user,
                                     "--password",    password,
                                     "--outdir",      outdir_.string(),
                                     "--ready",       ready};
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // Waits until the server listens (it writes the port after binding), or
    // gives up if it dies or never comes up.
    for (int i = 0; i < 600; ++i) {
      if (std::filesystem::exists(ready)) {
        port_ = std::stoi(Slurp(ready));
        return;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("smtp_server.py exited before listening");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("smtp_server.py did not start");
  }
  ~SmtpServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  int Port() const { return port_; }
  std::filesystem::path Message(int n) const { return outdir_ / ("msg-" + std::to_string(n)); }
  bool GotMessage() const { return std::filesystem::exists(Message(1)); }
  std::string AuthLog() const { return Slurp(outdir_ / "auth.log"); }
  bool Connected() const { return std::filesystem::exists(outdir_ / "connections.log"); }

 private:
  std::filesystem::path outdir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

inline std::multimap<std::string, std::string> ReadSummary(const std::filesystem::path& msg) {
  std::multimap<std::string, std::string> out;
  std::istringstream in(Slurp(msg / "summary.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::size_t tab = line.find('\t');
    if (tab != std::string::npos) out.emplace(line.substr(0, tab), line.substr(tab + 1));
  }
  return out;
}

inline std::string One(const std::multimap<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? "<absent>" : it->second;
}

inline std::vector<std::string> All(const std::multimap<std::string, std::string>& m, const std::string& key) {
  std::vector<std::string> out;
  for (auto [b, e] = m.equal_range(key); b != e; ++b) out.push_back(b->second);
  return out;
}

}  // namespace zel::govx::testing
