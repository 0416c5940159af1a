// SMTP sender against a real SMTP server (aiosmtpd, smtp_server.py) on
// 127.0.0.1 with STARTTLS, authentication and a CA made for the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "signer/cert_factory.h"
#include "zel/platform/clock.h"
#include "zel/platform/exception.h"
#include "zelgov/zelGovX.h"
#include "zelgovx/mail.h"

namespace zel::govx {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zel::govx::testing::TempDir;

const char kUser[] = "loja@exemplo.com.br";
const char kPassword[] = "s3nh@-Secreta-42";

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Spit(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Test CA, a server certificate for 127.0.0.1 signed by it, and a second CA
// the server's certificate does not chain to.
struct Pki {
  explicit Pki(const std::filesystem::path& dir) {
    using namespace zel::govx::testing;
    Key caKey = NewEcKey();
    CertParams caParams;
    caParams.commonName = "CA de Teste SMTP";
    caParams.ca = true;
    Cert ca = MakeCert(caParams, caKey.get());
    Key serverKey = NewEcKey();
    CertParams serverParams;
    serverParams.commonName = "127.0.0.1";
    serverParams.serial = 2;
    Cert server = MakeCert(serverParams, serverKey.get(), ca.get(), caKey.get(),
                           "IP:127.0.0.1,DNS:localhost");
    Key otherKey = NewEcKey();
    CertParams otherParams;
    otherParams.commonName = "Outra CA";
    otherParams.ca = true;
    Cert other = MakeCert(otherParams, otherKey.get());
    caFile = (dir / "ca.pem").string();
    otherCaFile = (dir / "outra-ca.pem").string();
    certFile = (dir / "server.pem").string();
    keyFile = (dir / "server.key").string();
    Spit(caFile, CertPem(ca.get()));
    Spit(otherCaFile, CertPem(other.get()));
    Spit(certFile, CertPem(server.get()));
    Spit(keyFile, ClearKeyPem(serverKey.get()));
  }
  std::string caFile, otherCaFile, certFile, keyFile;
};

// smtp_server.py as a child process, stopped (SIGTERM) on destruction.
class SmtpServer {
 public:
  SmtpServer(const std::string& tls, const Pki& pki, const std::filesystem::path& outdir)
      : outdir_(outdir) {
    std::filesystem::create_directories(outdir_);
    std::string ready = (outdir_ / "ready").string();
    std::vector<std::string> args = {ZEL_SMTP_PYTHON, ZEL_SOURCE_DIR "tests/zelgovx/smtp_server.py",
                                     "--tls", tls, "--cert", pki.certFile, "--key", pki.keyFile,
                                     "--user", kUser, "--password", kPassword,
                                     "--outdir", outdir_.string(), "--ready", ready};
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

std::multimap<std::string, std::string> ReadSummary(const std::filesystem::path& msg) {
  std::multimap<std::string, std::string> out;
  std::istringstream in(Slurp(msg / "summary.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::size_t tab = line.find('\t');
    if (tab != std::string::npos) out.emplace(line.substr(0, tab), line.substr(tab + 1));
  }
  return out;
}

std::string One(const std::multimap<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? "<absent>" : it->second;
}

std::vector<std::string> All(const std::multimap<std::string, std::string>& m, const std::string& key) {
  std::vector<std::string> out;
  for (auto [b, e] = m.equal_range(key); b != e; ++b) out.push_back(b->second);
  return out;
}

class MailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZEL_SMTP_CA_FILE", pki_.caFile.c_str(), 1);
    setenv("ZEL_TEST_OTHER_CA", pki_.otherCaFile.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZEL_SMTP_CA_FILE");
    unsetenv("ZEL_TEST_OTHER_CA");
  }

  MailSettings Settings(int port) const {
    MailSettings s;
    s.senderEmail = "loja@exemplo.com.br";
    s.server = "127.0.0.1";
    s.port = port;
    s.authentication = true;
    s.login = kUser;
    s.password = kPassword;
    s.subject = "Cupom";
    s.message = "Segue o cupom.";
    s.timeout = 10000;
    return s;
  }

  TempDir dir_;
  Pki pki_{dir_.path()};
};

TEST_F(MailTest, RoundTripThroughTzelGovX) {
  SmtpServer server("starttls", pki_, dir_.path() / "srv");
  // Binary bytes, a lone "." line and CR LF inside: all must come back as is.
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  binary += "\r\n.\r\n..\r\nfim";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CFe><infCFe>Açúcar</infCFe></CFe>";
  std::string xmlPath = (dir_ / "AD35170408723218000186599000040190000241213766.xml").string();
  std::string pdfPath = (dir_ / "relatório ção.pdf").string();
  Spit(xmlPath, xml);
  Spit(pdfPath, binary);

  sys::LocalTime fixed;
  fixed.tm.tm_year = 2026 - 1900;
  fixed.tm.tm_mon = 11;
  fixed.tm.tm_mday = 17;
  fixed.tm.tm_hour = 9;
  fixed.tm.tm_min = 5;
  fixed.tm.tm_sec = 3;
  fixed.tm.tm_gmtoff = -3 * 3600;
  sys::ScopedFixedLocalTime clock(fixed);

  TzelGovX gov;
  TzelGovEmailSettings& e = gov.EmailSettings();
  e.SenderEmail = "loja@exemplo.com.br";
  e.Server = "127.0.0.1";
  e.Login = kUser;
  e.Password = kPassword;
  e.Subject = "Cupom fiscal eletrônico – promoção de São João, açúcar e café";
  e.Message = "Olá,\nsegue o cupom.\r\n.\rObrigado.";
  e.Port = server.Port();
  e.Authentication = true;
  e.BCC = "oculta@exemplo.com.br";
  e.CC = "copia1@exemplo.com.br; Cópia Dois <copia2@exemplo.com.br>";
  e.Timeout = 10000;
  e.isContentHTML = false;
  gov.SendEmail("cliente@exemplo.com.br", xmlPath + "\r\n" + pdfPath + "\r\n");

  ASSERT_TRUE(server.GotMessage());
  auto summary = ReadSummary(server.Message(1));
  EXPECT_EQ(One(summary, "From"), "loja@exemplo.com.br");
  EXPECT_EQ(One(summary, "To"), "cliente@exemplo.com.br");
  EXPECT_EQ(One(summary, "Cc"), "copia1@exemplo.com.br, Cópia Dois <copia2@exemplo.com.br>");
  EXPECT_EQ(One(summary, "Bcc-present"), "0");
  EXPECT_EQ(One(summary, "Date"), "Thu, 17 Dec 2026 09:05:03 -0300");
  EXPECT_EQ(One(summary, "Subject"), e.Subject);
  EXPECT_EQ(One(summary, "Body-type"), "text/plain");
  EXPECT_EQ(Slurp(server.Message(1) / "body.txt"), "Olá,\r\nsegue o cupom.\r\n.\r\nObrigado.");
  EXPECT_EQ(All(summary, "Attachment"),
            (std::vector<std::string>{"AD35170408723218000186599000040190000241213766.xml",
                                      "relatório ção.pdf"}));
  EXPECT_EQ(Slurp(server.Message(1) / "att-0.bin"), xml);
  EXPECT_EQ(Slurp(server.Message(1) / "att-1.bin"), binary);

  EXPECT_EQ(Slurp(server.Message(1) / "envelope.txt"),
            "from\tloja@exemplo.com.br\n"
            "rcpt\tcliente@exemplo.com.br\n"
            "rcpt\tcopia1@exemplo.com.br\n"
            "rcpt\tcopia2@exemplo.com.br\n"
            "rcpt\toculta@exemplo.com.br\n");
  // The blind copy is on the envelope only.
  EXPECT_THAT(Slurp(server.Message(1) / "raw.eml"), Not(HasSubstr("oculta@")));
  EXPECT_THAT(server.AuthLog(), HasSubstr("login loja@exemplo.com.br ok"));
}

TEST_F(MailTest, ImplicitTlsAndHtmlBody) {
  SmtpServer server("implicit", pki_, dir_.path() / "srv");
  MailSettings s = Settings(server.Port());
  s.server = "smtps://127.0.0.1";
  s.isContentHtml = true;
  s.message = "<p>Olá, <b>cliente</b></p>";
  NewMailer()->SendEmail(s, "a@exemplo.com.br, b@exemplo.com.br", "");
  ASSERT_TRUE(server.GotMessage());
  auto summary = ReadSummary(server.Message(1));
  EXPECT_EQ(One(summary, "To"), "a@exemplo.com.br, b@exemplo.com.br");
  EXPECT_EQ(One(summary, "Cc"), "<absent>");
  EXPECT_EQ(One(summary, "Body-type"), "text/html");
  EXPECT_EQ(Slurp(server.Message(1) / "body.txt"), "<p>Olá, <b>cliente</b></p>");
  EXPECT_TRUE(All(summary, "Attachment").empty());
}

// A port on 127.0.0.1 that accepts connections but never answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 4);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 with nothing listening.
int ClosedPort() {
  SilentListener l;
  return l.Port();
}

struct FailCase {
  const char* name;
  const char* serverTls;  // "" when no server is needed
  std::function<void(MailSettings&, std::string& to, std::string& attachments, const TempDir&)> change;
  const char* message;     // part of the failure message
  bool connects;           // false: refused before any connection
  bool mayAuth;            // false: the server must never see AUTH
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class MailFailureTest : public MailTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(MailFailureTest, FailsClearly) {
  const FailCase& c = GetParam();
  std::unique_ptr<SmtpServer> server;
  if (*c.serverTls != '\0') server = std::make_unique<SmtpServer>(c.serverTls, pki_, dir_.path() / "srv");
  MailSettings s = Settings(server ? server->Port() : 0);
  std::string to = "cliente@exemplo.com.br";
  std::string attachments;
  c.change(s, to, attachments, dir_);
  try {
    NewMailer()->SendEmail(s, to, attachments);
    FAIL() << "sent";
  } catch (const EOleException& e) {
    EXPECT_THAT(e.Message(), HasSubstr(c.message));
    EXPECT_THAT(e.Message(), Not(HasSubstr(kPassword)));
  }
  if (server) {
    EXPECT_FALSE(server->GotMessage());
    EXPECT_EQ(server->Connected(), c.connects);
    if (!c.mayAuth) {
      EXPECT_THAT(server->AuthLog(), Not(HasSubstr("AUTH")));
    }
  }
}

void NoChange(MailSettings&, std::string&, std::string&, const TempDir&) {}

INSTANTIATE_TEST_SUITE_P(
    Table, MailFailureTest,
    ::testing::Values(
        FailCase{"WrongPassword", "starttls",
                 [](MailSettings& s, std::string&, std::string&, const TempDir&) {
                   s.password = "errada-123";
                 },
                 "Login denied (resposta do servidor 535)", true, true},
        FailCase{"ServerWithoutStartTls", "none", NoChange, "Falha ao enviar o e-mail", true, false},
        FailCase{"ServerWithoutStartTlsNoAuth", "none",
                 [](MailSettings& s, std::string&, std::string&, const TempDir&) { s.authentication = false; },
                 "Falha ao enviar o e-mail", true, false},
        FailCase{"UntrustedCertificate", "starttls",
                 [](MailSettings&, std::string&, std::string&, const TempDir&) {
                   setenv("ZEL_SMTP_CA_FILE", std::getenv("ZEL_TEST_OTHER_CA"), 1);
                 },
                 "Falha ao enviar o e-mail", true, false},
        FailCase{"LineBreakInSender", "starttls",
                 [](MailSettings& s, std::string&, std::string&, const TempDir&) {
                   s.senderEmail = "loja@exemplo.com.br\r\nBcc: x@y.z";
                 },
                 "O campo remetente do e-mail contém quebra de linha.", false, false},
        FailCase{"LineBreakInRecipient", "starttls",
                 [](MailSettings&, std::string& to, std::string&, const TempDir&) { to += "\nX-A: b"; },
                 "O campo destinatário do e-mail contém quebra de linha.", false, false},
        FailCase{"LineBreakInCc", "starttls",
                 [](MailSettings& s, std::string&, std::string&, const TempDir&) { s.cc = "a@b.c\r"; },
                 "O campo CC do e-mail contém quebra de linha.", false, false},
        FailCase{"LineBreakInBcc", "starttls",
                 [](MailSettings& s, std::string&, std::string&, const TempDir&) { s.bcc = "a@b.c\nb@c.d"; },
                 "O campo CCo do e-mail contém quebra de linha.", false, false},
        FailCase{"LineBreakInSubject", "starttls",
                 [](MailSettings& s, std::string&, std::string&, const TempDir&) {
                   s.subject = "Cupom\r\nX-Injetado: 1";
                 },
                 "O campo assunto do e-mail contém quebra de linha.", false, false},
        FailCase{"LineBreakInAttachmentName", "starttls",
                 [](MailSettings&, std::string&, std::string& att, const TempDir& dir) {
                   att = (dir / "AD\r123.xml").string();
                   Spit(att, "<x/>");
                 },
                 "O campo nome do anexo do e-mail contém quebra de linha.", false, false},
        FailCase{"EmptyRecipient", "starttls",
                 [](MailSettings&, std::string& to, std::string&, const TempDir&) { to = ""; },
                 "O destinatário do e-mail não foi informado.", false, false},
        FailCase{"BlankRecipientList", "starttls",
                 [](MailSettings&, std::string& to, std::string&, const TempDir&) { to = " ; , "; },
                 "O destinatário do e-mail não foi informado.", false, false},
        FailCase{"RecipientWithoutDomain", "starttls",
                 [](MailSettings&, std::string& to, std::string&, const TempDir&) { to = "cliente"; },
                 "Endereço de e-mail inválido no campo destinatário: cliente", false, false},
        FailCase{"EmptySender", "starttls",
                 [](MailSettings& s, std::string&, std::string&, const TempDir&) { s.senderEmail = " "; },
                 "O remetente do e-mail não foi informado.", false, false},
        FailCase{"MissingAttachment", "starttls",
                 [](MailSettings&, std::string&, std::string& att, const TempDir& dir) {
                   att = (dir / "nao-existe.pdf").string();
                 },
                 "Anexo do e-mail não encontrado: ", false, false},
        FailCase{"NothingListening", "",
                 [](MailSettings& s, std::string&, std::string&, const TempDir&) {
                   s.port = ClosedPort();
                   s.timeout = 2000;
                 },
                 "Falha ao enviar o e-mail por smtp://127.0.0.1:", false, false},
        FailCase{"ServerNeverAnswers", "",
                 [](MailSettings& s, std::string&, std::string&, const TempDir&) {
                   static SilentListener listener;
                   s.port = listener.Port();
                   s.timeout = 1000;
                 },
                 "Falha ao enviar o e-mail por smtp://127.0.0.1:", false, false}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

// The client object hands its settings and both arguments to the sender
// unchanged, field by field.
TEST(GovXMailerFactory, PassesEverySettingAndArgument) {
  struct Seen {
    MailSettings settings;
    std::string to, attachments;
  };
  auto seen = std::make_shared<Seen>();
  class Fake final : public IMailer {
   public:
    explicit Fake(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
    void SendEmail(const MailSettings& s, const std::string& to, const std::string& att) override {
      seen_->settings = s;
      seen_->to = to;
      seen_->attachments = att;
    }

   private:
    std::shared_ptr<Seen> seen_;
  };
  GovMailerFactory previous = SetGovMailerFactory([seen] { return std::make_unique<Fake>(seen); });
  {
    TzelGovX gov;
    TzelGovEmailSettings& e = gov.EmailSettings();
    e = {"de@x.com", "smtp.x.com", "usuario", "senha", "Assunto", "Mensagem", 2525, true,
         "cco@x.com", "cc@x.com", 1500, true};
    gov.SendEmail("para@x.com", "/tmp/a.xml\r\n");
    EXPECT_EQ(e.Password, "senha");  // the object's own settings are kept
  }
  SetGovMailerFactory(std::move(previous));
  const MailSettings& s = seen->settings;
  EXPECT_EQ(s.senderEmail, "de@x.com");
  EXPECT_EQ(s.server, "smtp.x.com");
  EXPECT_EQ(s.login, "usuario");
  EXPECT_EQ(s.password, "senha");
  EXPECT_EQ(s.subject, "Assunto");
  EXPECT_EQ(s.message, "Mensagem");
  EXPECT_EQ(s.port, 2525);
  EXPECT_TRUE(s.authentication);
  EXPECT_EQ(s.bcc, "cco@x.com");
  EXPECT_EQ(s.cc, "cc@x.com");
  EXPECT_EQ(s.timeout, 1500);
  EXPECT_TRUE(s.isContentHtml);
  EXPECT_EQ(seen->to, "para@x.com");
  EXPECT_EQ(seen->attachments, "/tmp/a.xml\r\n");
}

}  // namespace
}  // namespace zel::govx
