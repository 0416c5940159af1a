// The legacy transport tests' loopback world: a test CA with server and
// client certificates, https_server.py as a child process (plain, TLS, or a
// CONNECT proxy), and the SOAP client with the settings a descendant may
// change.
#pragma once

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/silent_listener.h"
#include "../support/zel_test.h"
#include "../zelgovx/signer/cert_factory.h"
#include "legacy/zelCustomGov.h"
#include "legacy/zelHttpRequest.h"
#include "legacy/zelSOAPClient.h"

namespace zel::gov::transport_test {

namespace t = zel::govx::testing;
namespace stdfs = std::filesystem;

inline const std::string kClientKeyPassword = "senha-do-cliente";
inline const std::string kClientSubject = "CN=Cliente Teste, O=ICP-Teste, C=BR";

inline std::string CrlPem(X509* aCa, EVP_PKEY* aCaKey, long aRevokedSerial) {
  X509_CRL* crl = X509_CRL_new();
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(aCa));
  ASN1_TIME* last = X509_gmtime_adj(nullptr, -3600);
  ASN1_TIME* next = X509_gmtime_adj(nullptr, 86400);
  X509_CRL_set1_lastUpdate(crl, last);
  X509_CRL_set1_nextUpdate(crl, next);
  X509_REVOKED* revoked = X509_REVOKED_new();
  ASN1_INTEGER* serial = ASN1_INTEGER_new();
  ASN1_INTEGER_set(serial, aRevokedSerial);
  X509_REVOKED_set_serialNumber(revoked, serial);
  X509_REVOKED_set_revocationDate(revoked, last);
  X509_CRL_add0_revoked(crl, revoked);
  X509_CRL_sort(crl);
  X509_CRL_sign(crl, aCaKey, EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509_CRL(bio, crl);
  std::string pem = t::BioText(bio);  // frees the BIO
  ASN1_INTEGER_free(serial);
  ASN1_TIME_free(last);
  ASN1_TIME_free(next);
  X509_CRL_free(crl);
  return pem;
}

// Test CA with a server certificate for 127.0.0.1, a revoked one and its
// CRL, a CA nothing chains to, and a client certificate with its key in
// the machine's certificate folder.
struct Pki {
  explicit Pki(const stdfs::path& aDir) {
    t::Key caKey = t::NewEcKey();
    t::Cert ca = t::MakeCert({"AC Teste Transporte", 1, -86400L, 86400L * 30, true}, caKey.get());
    t::Key serverKey = t::NewEcKey();
    t::Cert server = t::MakeCert({"127.0.0.1", 2}, serverKey.get(), ca.get(), caKey.get(), "IP:127.0.0.1");
    t::Cert revoked = t::MakeCert({"127.0.0.1", 3}, serverKey.get(), ca.get(), caKey.get(), "IP:127.0.0.1");
    // Signed by the trusted CA, but for another host.
    t::Cert otherHost = t::MakeCert({"outro.example", 5}, serverKey.get(), ca.get(), caKey.get(), "DNS:outro.example");
    t::Key otherKey = t::NewEcKey();
    t::Cert other = t::MakeCert({"Outra AC", 1, -86400L, 86400L * 30, true}, otherKey.get());
    t::Key clientKey = t::NewRsaKey();
    t::Cert client = t::MakeCert({"Cliente Teste", 4}, clientKey.get(), ca.get(), caKey.get());
    caFile = (aDir / "ca.pem").string();
    otherCaFile = (aDir / "outra-ca.pem").string();
    crlFile = (aDir / "ca.crl").string();
    certFile = (aDir / "server.pem").string();
    revokedFile = (aDir / "revogado.pem").string();
    keyFile = (aDir / "server.key").string();
    machine = aDir / "maquina";
    stdfs::create_directories(machine);
    t::WriteBytes(caFile, t::CertPem(ca.get()));
    t::WriteBytes(otherCaFile, t::CertPem(other.get()));
    t::WriteBytes(crlFile, CrlPem(ca.get(), caKey.get(), 3));
    t::WriteBytes(certFile, t::CertPem(server.get()));
    t::WriteBytes(revokedFile, t::CertPem(revoked.get()));
    otherHostFile = (aDir / "outro-host.pem").string();
    t::WriteBytes(otherHostFile, t::CertPem(otherHost.get()));
    t::WriteBytes(keyFile, t::ClearKeyPem(serverKey.get()));
    t::WriteBytes(machine / "cliente.crt", t::CertPem(client.get()));
    t::WriteBytes(machine / "cliente.key", t::EncryptedKeyPem(clientKey.get(), kClientKeyPassword));
    // Two more identities, handed to the transport as they are.
    keyA = t::NewEcKey();
    certA = t::MakeCert({"Cliente A", 6}, keyA.get(), ca.get(), caKey.get());
    keyB = t::NewEcKey();
    certB = t::MakeCert({"Cliente B", 7}, keyB.get(), ca.get(), caKey.get());
  }
  t::Key keyA, keyB;
  t::Cert certA, certB;
  std::string caFile, otherCaFile, crlFile, certFile, revokedFile, keyFile, otherHostFile;
  stdfs::path machine;
};

struct ServerOptions {
  bool tls = true;
  bool revoked = false;
  bool demandClientCert = false;
  int dropFirst = 0;
  bool otherHost = false;       // a certificate naming another host
  bool clientOptional = false;  // with demandClientCert: taken when given
  std::string clientCa{};       // with demandClientCert: the CA it trusts; empty: the test CA
  bool tls12 = false;           // the client's certificate refused inside the handshake, not after it
};

// https_server.py as a child process, stopped on destruction.
class Server {
 public:
  Server(const Pki& aPki, const stdfs::path& aDir, ServerOptions aOptions = {}) : record_(aDir) {
    stdfs::create_directories(record_);
    std::string ready = (record_ / "ready").string();
    std::vector<std::string> args = {"/usr/bin/python3", ZEL_SOURCE_DIR "tests/legacy/https_server.py",
                                     "--ready",          ready,
                                     "--record",         record_.string(),
                                     "--drop-first",     std::to_string(aOptions.dropFirst)};
    if (aOptions.tls) {
      for (const std::string& a : {std::string("--cert"),
                                   aOptions.otherHost ? aPki.otherHostFile
                                   : aOptions.revoked ? aPki.revokedFile
                                                      : aPki.certFile,
                                   std::string("--key"), aPki.keyFile}) {
        args.push_back(a);
      }
      scheme_ = "https";
    }
    if (aOptions.demandClientCert) {
      args.push_back("--client-ca");
      args.push_back(aOptions.clientCa.empty() ? aPki.caFile : aOptions.clientCa);
      if (aOptions.clientOptional) args.push_back("--client-optional");
    }
    if (aOptions.tls12) args.push_back("--tls12");
    pid_ = fork();
    if (pid_ == 0) {
      // Ends with the test program, even one stopped by its watchdog.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    for (int i = 0; i < 600 && pid_ > 0; ++i) {
      if (stdfs::exists(ready)) {
        port_ = std::stoi(zel::test::ReadAll(ready));
        return;
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("https_server.py did not start");
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Url(const std::string& aPathAndQuery = "/ws/svc") const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + aPathAndQuery;
  }
  int Requests() const {
    int n = 0;
    while (stdfs::exists(record_ / (std::to_string(n + 1) + ".req"))) ++n;
    return n;
  }
  int Connections() const {
    std::string text = zel::test::ReadAll(record_ / "connections");
    return text.empty() ? 0 : std::stoi(text);
  }
  // Request line and headers, and the body, of request n.
  std::string Head(int n) const {
    std::string all = zel::test::ReadAll(record_ / (std::to_string(n) + ".req"));
    return all.substr(0, all.find("\r\n\r\n") + 2);
  }
  std::string Body(int n) const {
    std::string all = zel::test::ReadAll(record_ / (std::to_string(n) + ".req"));
    return all.substr(all.find("\r\n\r\n") + 4);
  }
  // The value of a header of request n; npos-like "<absent>" when not sent.
  std::string Header(int n, const std::string& aName) const {
    std::istringstream in(Head(n));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::size_t colon = line.find(": ");
      if (colon != std::string::npos && line.compare(0, colon, aName) == 0) return line.substr(colon + 2);
    }
    return "<absent>";
  }
  std::string Peer(int n) const { return zel::test::ReadAll(record_ / (std::to_string(n) + ".peer")); }
  int Port() const { return port_; }
  // As a CONNECT proxy: the tunnels opened.
  int Tunnels() const {
    std::string text = zel::test::ReadAll(record_ / "tunnels");
    return text.empty() ? 0 : std::stoi(text);
  }

 private:
  stdfs::path record_;
  std::string scheme_ = "http";
  pid_t pid_ = -1;
  int port_ = 0;
};

inline std::string Escape(const std::string& aText) {
  std::string out;
  const char* hex = "0123456789ABCDEF";
  for (unsigned char c : aText) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

inline std::string ErrorOf(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

// Client with the time-outs a descendant may set.
class TimedClient : public TzelSOAPClient {
 public:
  void SetTimeouts(std::uint32_t aConnect, std::uint32_t aSend, std::uint32_t aReceive) {
    FConnectTimeout = aConnect;
    FSendTimeout = aSend;
    FReceiveTimeout = aReceive;
  }
  void SetTotalTimeout(std::uint32_t aTotal) { FTotalTimeout = aTotal; }
  void SetLogin(const std::string& aUser, const std::string& aPassword) {
    FUserName = aUser;
    FPassword = aPassword;
  }
};

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ZEL_CERT_STORE", "ZEL_PKCS11_MODULE", "ZEL_CERT_PIN", "ZEL_CERT_PIN_FD"}) unsetenv(name);
    SetMachineCertificateFolder(pki_.machine.string());
    client_.SetCAFile(pki_.caFile);
    client_.SetResultTag("");
  }
  void TearDown() override { SetMachineCertificateFolder(""); }

  stdfs::path Dir(const std::string& aName) { return work_.path() / aName; }

  t::TempDir work_;
  Pki pki_{work_.path()};
  TimedClient client_;
};

// A port on 127.0.0.1 with nothing listening.
inline int ClosedPort() {
  zel::test::SilentListener l;
  return l.Port();
}

}  // namespace zel::gov::transport_test
