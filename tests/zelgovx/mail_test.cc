// SMTP sender against a real SMTP server (aiosmtpd, smtp_server.py) on
// 127.0.0.1 with STARTTLS, authentication and a CA made for the test.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "../support/silent_listener.h"
#include "../support/zel_test.h"
#include "smtp_test_server.h"
#include "zel/platform/clock.h"
#include "zel/platform/exception.h"
#include "zelgov/zelGovX.h"
#include "zelgovx/mail.h"

namespace zel::govx {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zel::govx::testing::All;
using zel::govx::testing::One;
using zel::govx::testing::Pki;
using zel::govx::testing::ReadSummary;
using zel::govx::testing::Slurp;
using zel::govx::testing::Spit;
using zel::govx::testing::TempDir;

const char kUser[] = "loja@exemplo.com.br";
const char kPassword[] = "s3nh@-Secreta-42";

// The server of these tests, with the account they log in with.
class SmtpServer : public zel::govx::testing::SmtpServer {
 public:
  SmtpServer(const std::string& tls, const Pki& pki, const std::filesystem::path& outdir)
      : zel::govx::testing::SmtpServer(tls, pki, outdir, kUser, kPassword) {}
};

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
            (std::vector<std::string>{"AD35170408723218000186599000040190000241213766.xml", "relatório ção.pdf"}));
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

TEST_F(MailTest, ServerNamingAnotherHostIsRefusedBeforeLogin) {
  Pki otherHost = pki_;
  otherHost.certFile = pki_.otherHostCertFile;
  for (const std::string tls : {"starttls", "implicit"}) {
    SCOPED_TRACE(tls);
    SmtpServer server(tls, otherHost, dir_.path() / ("srv-" + tls));
    MailSettings s = Settings(server.Port());
    if (tls == "implicit") s.server = "smtps://127.0.0.1";
    try {
      NewMailer()->SendEmail(s, "cliente@exemplo.com.br", "");
      ADD_FAILURE() << "sent";
    } catch (const EOleException& e) {
      EXPECT_THAT(e.Message(), HasSubstr("Falha ao enviar o e-mail"));
    }
    EXPECT_FALSE(server.GotMessage());
    EXPECT_THAT(server.AuthLog(), Not(HasSubstr("AUTH")));
    EXPECT_THAT(server.AuthLog(), Not(HasSubstr(kUser)));
  }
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

// Long header lines are folded: the server refuses lines past 998 bytes.
TEST_F(MailTest, LongHeadersAreFoldedAndQuotedNamesKeepTheirCommas) {
  SmtpServer server("starttls", pki_, dir_.path() / "srv");
  MailSettings s = Settings(server.Port());
  std::vector<std::string> addresses;
  std::string to;
  for (int i = 0; i < 60; ++i) {
    addresses.push_back("cliente" + std::to_string(100 + i) + "@exemplo.com.br");
    to += (i > 0 ? "; " : "") + addresses.back();
  }
  to += "; \"Silva, Joao\" <j@x.com>";
  s.cc = "\"Souza; Maria\" <m@x.com>";
  std::string subject;
  while (subject.size() < 1500) subject += "Cupom fiscal " + std::to_string(subject.size()) + " ";
  s.subject = subject;
  NewMailer()->SendEmail(s, to, "");
  ASSERT_TRUE(server.GotMessage());
  auto summary = ReadSummary(server.Message(1));
  std::string expectedTo;
  for (const std::string& a : addresses) expectedTo += a + ", ";
  EXPECT_EQ(One(summary, "To"), expectedTo + "\"Silva, Joao\" <j@x.com>");
  EXPECT_EQ(One(summary, "Subject"), subject);
  std::string envelope = Slurp(server.Message(1) / "envelope.txt");
  EXPECT_THAT(envelope, HasSubstr("rcpt\tcliente159@exemplo.com.br\nrcpt\tj@x.com\nrcpt\tm@x.com\n"));
  std::istringstream raw(Slurp(server.Message(1) / "raw.eml"));
  // Our header lines within 78 columns (plus the CR), every line within 998.
  bool header = true;
  for (std::string line; std::getline(raw, line);) {
    if (line == "\r") header = false;
    EXPECT_LE(line.size(), 999u) << line.substr(0, 80);
    if (header && line.rfind("Content-Type:", 0) != 0) {
      EXPECT_LE(line.size(), 79u) << line.substr(0, 80);
    }
  }
  // A subject without a blank to fold at goes as encoded words.
  s.subject = std::string(1500, 'x');
  NewMailer()->SendEmail(s, "cliente@exemplo.com.br", "");
  ASSERT_TRUE(server.GotMessage());
  EXPECT_EQ(One(ReadSummary(server.Message(2)), "Subject"), s.subject);
}

// Every header line, ours and the parts', folds within 78 columns where a
// fold can go and never passes 998: long file names as RFC 2231
// continuations, long display names and subjects as encoded words.
TEST_F(MailTest, EveryHeaderLineFoldsWithin78Columns) {
  SmtpServer server("starttls", pki_, dir_.path() / "srv");
  MailSettings s = Settings(server.Port());
  std::string longName;
  for (int i = 0; i < 120; ++i) longName += "ç";
  const std::string names[] = {longName + ".xml", std::string(200, 'a') + ".pdf",
                               "nota fiscal " + std::string(70, 'b') + " ção.txt", "AD.xml"};
  std::string attachments;
  for (const std::string& name : names) {
    Spit(dir_.path() / name, "<x/>");
    attachments += (dir_.path() / name).string() + "\r\n";
  }
  std::string displayName;
  while (displayName.size() < 1000) displayName += "Loja de Conveniência São João ";
  std::string asciiName;
  while (asciiName.size() < 300) asciiName += "Fulano de Tal ";
  asciiName.pop_back();
  s.senderEmail = displayName + "<loja@exemplo.com.br>";
  s.subject = "Cupom fiscal eletronico " + std::string(100, 'x') + " de hoje";
  // A word too long for any line goes as encoded words (this reader keeps
  // the blanks between them: only its letters are compared).
  s.cc = "\"" + std::string(300, 'L') + "\" <c@exemplo.com.br>";
  NewMailer()->SendEmail(s, "\"" + asciiName + "\" <a@exemplo.com.br>, " + displayName + "<b@exemplo.com.br>",
                         attachments);
  ASSERT_TRUE(server.GotMessage());
  auto summary = ReadSummary(server.Message(1));
  EXPECT_EQ(All(summary, "Attachment"), (std::vector<std::string>(std::begin(names), std::end(names))));
  std::string trimmed = displayName.substr(0, displayName.size() - 1);
  EXPECT_EQ(One(summary, "From"), trimmed + " <loja@exemplo.com.br>");
  EXPECT_EQ(One(summary, "To"), asciiName + " <a@exemplo.com.br>, " + trimmed + " <b@exemplo.com.br>");
  EXPECT_EQ(One(summary, "Subject"), s.subject);
  std::string cc = One(summary, "Cc");
  cc.erase(std::remove(cc.begin(), cc.end(), ' '), cc.end());
  EXPECT_EQ(cc, std::string(300, 'L') + "<c@exemplo.com.br>");
  std::istringstream raw(Slurp(server.Message(1) / "raw.eml"));
  bool header = true;  // the message's headers, then the parts' headers
  for (std::string line; std::getline(raw, line);) {
    if (line == "\r") {
      header = false;
      continue;
    }
    if (line.rfind("--", 0) == 0) header = true;  // a boundary: part headers follow
    // libcurl writes the multipart type with its 40-character boundary.
    if (header && line.rfind("Content-Type: multipart/", 0) != 0) {
      EXPECT_LE(line.size(), 79u) << line.substr(0, 100);
    }
    EXPECT_LE(line.size(), 999u);
  }
}

// Display names reach the reader as typed: one that looks like an encoded
// word goes encoded (never read as "Falso"), and a quoted one keeps its
// escaped quotes.
TEST_F(MailTest, DisplayNamesAreReadAsTyped) {
  SmtpServer server("starttls", pki_, dir_.path() / "srv");
  MailSettings s = Settings(server.Port());
  s.senderEmail = "\"Loja \\\"Centro\\\" São\" <loja@exemplo.com.br>";
  NewMailer()->SendEmail(s, "=?utf-8?B?RmFsc28=?= <d@x.com>; \"=?utf-8?Q?Falso?=\" <e@x.com>; Ana <a@x.com>", "");
  ASSERT_TRUE(server.GotMessage());
  auto summary = ReadSummary(server.Message(1));
  EXPECT_EQ(One(summary, "From-names"), "Loja \"Centro\" São");
  EXPECT_EQ(One(summary, "To-names"), "=?utf-8?B?RmFsc28=?=|=?utf-8?Q?Falso?=|Ana");
  std::string envelope = Slurp(server.Message(1) / "envelope.txt");
  EXPECT_THAT(envelope, HasSubstr("rcpt\td@x.com\nrcpt\te@x.com\nrcpt\ta@x.com\n"));
}

// A log-in without a password may be a token: none of it is shown.
TEST_F(MailTest, ALogInWithoutAPasswordIsHiddenWhole) {
  MailSettings s = Settings(0);
  s.server = "smtp://MAILPWx77@127.0.0.1:1/x";
  try {
    NewMailer()->SendEmail(s, "cliente@exemplo.com.br", "");
    ADD_FAILURE() << "sent";
  } catch (const EOleException& e) {
    EXPECT_EQ("Servidor SMTP inválido: smtp://***@127.0.0.1:1/x", e.Message());
  }
}

TEST_F(MailTest, AServerWithCredentialsNeverShowsThePassword) {
  for (const std::string server :
       {"smtp://loja:Segredo2026@127.0.0.1", "smtp://loja:Se/gr#e?do@127.0.0.1", "loja:Segredo2026@127.0.0.1"}) {
    SCOPED_TRACE(server);
    MailSettings s = Settings(0);
    s.server = server;
    try {
      NewMailer()->SendEmail(s, "cliente@exemplo.com.br", "");
      ADD_FAILURE() << "sent";
    } catch (const EOleException& e) {
      EXPECT_THAT(e.Message(), HasSubstr("Servidor SMTP inválido: "));
      EXPECT_THAT(e.Message(), HasSubstr("***@127.0.0.1"));
      for (const char* secret : {"loja", "Segredo", "Se/gr", "e?do"}) EXPECT_THAT(e.Message(), Not(HasSubstr(secret)));
    }
  }
}

// Whatever the password holds and whatever follows it (no host, a host
// that is not ASCII, a list separator, a blank), the refusal never shows a
// piece of it.
TEST_F(MailTest, AServerWithALogInNeverShowsThePasswordWhateverFollows) {
  std::vector<std::string> servers = {"http://user:SegredoPw1Mid2End3@açaí.com.br/ws", "smtp://user:Pw1Mid2End3@",
                                      "smtp://user:Pw1Mid2End3@smtp.exemplo.com;x",
                                      "smtp://user:Pw1Mid2End3@smtp.exemplo.com,backup",
                                      "smtp://user:Pw1Mid2End3@ smtp.x.com"};
  std::mt19937 random(53);
  const std::vector<std::string> alphabet = {"a", "9", "@", "/", "?", "#", ":", ";", ",", " ", "'", "ç", "%", "["};
  const std::vector<std::string> hosts = {"", "smtp.exemplo.com", "açaí.com.br", "[::1]", " smtp.x.com", "127.0.0.1"};
  const std::vector<std::string> tails = {"", ";x", ",backup", "/", " ", "ç", ":587", "\t"};
  auto piece = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += alphabet[random() % alphabet.size()];
    return out;
  };
  for (int i = 0; i < 300; ++i) {
    servers.push_back(std::string(i % 2 == 0 ? "smtp://" : "") + "user:Pw1" + piece(random() % 4) + "Mid2" +
                      piece(random() % 4) + "End3@" + hosts[random() % hosts.size()] + tails[random() % tails.size()]);
  }
  for (const std::string& server : servers) {
    MailSettings s = Settings(0);
    s.server = server;
    try {
      NewMailer()->SendEmail(s, "cliente@exemplo.com.br", "");
      ADD_FAILURE() << "sent: " << server;
    } catch (const EOleException& e) {
      ASSERT_THAT(e.Message(), HasSubstr("***@")) << server;
      ASSERT_THAT(e.Message(), Not(HasSubstr("user:"))) << server;
      for (const char* mark : {"Pw1", "Mid2", "End3"}) ASSERT_THAT(e.Message(), Not(HasSubstr(mark))) << server;
    }
  }
}

// A proxy from the environment (the sender names none) is masked like any
// other credential.
TEST_F(MailTest, AnEnvironmentProxyNeverShowsItsPassword) {
  SmtpServer server("starttls", pki_, dir_.path() / "srv");
  // libcurl reads the scheme's own variable first, in either case.
  for (const char* name : {"ALL_PROXY", "all_proxy", "smtp_proxy", "SMTP_PROXY"}) {
    SCOPED_TRACE(name);
    zel::test::ScopedEnv proxy(name, "http://pu:env s3cret@127.0.0.1:1");
    try {
      NewMailer()->SendEmail(Settings(server.Port()), "cliente@exemplo.com.br", "");
      ADD_FAILURE() << "sent";
    } catch (const EOleException& e) {
      EXPECT_THAT(e.Message(), HasSubstr("Falha ao enviar o e-mail"));
      EXPECT_THAT(e.Message(), Not(HasSubstr("s3cret")));
      EXPECT_THAT(e.Message(), Not(HasSubstr("env s")));
    }
  }
  EXPECT_FALSE(server.GotMessage());
}

using zel::test::SilentListener;

// A port on 127.0.0.1 with nothing listening.
int ClosedPort() {
  SilentListener l;
  return l.Port();
}

struct FailCase {
  const char* name;
  const char* serverTls;  // "" when no server is needed
  std::function<void(MailSettings&, std::string& to, std::string& attachments, const TempDir&)> change;
  const char* message;  // part of the failure message
  bool connects;        // false: refused before any connection
  bool mayAuth;         // false: the server must never see AUTH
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

INSTANTIATE_TEST_SUITE_P(Table, MailFailureTest,
                         ::testing::Values(FailCase{"WrongPassword", "starttls",
                                                    [](MailSettings& s, std::string&, std::string&, const TempDir&) {
                                                      s.password = "errada-123";
                                                    },
                                                    "Login denied (resposta do servidor 535)", true, true},
                                           FailCase{"ServerWithoutStartTls", "none", NoChange,
                                                    "Falha ao enviar o e-mail", true, false},
                                           FailCase{"ServerWithoutStartTlsNoAuth", "none",
                                                    [](MailSettings& s, std::string&, std::string&, const TempDir&) {
                                                      s.authentication = false;
                                                    },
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
                                                    "O campo remetente do e-mail contém quebra de linha.", false,
                                                    false},
                                           FailCase{"LineBreakInRecipient", "starttls",
                                                    [](MailSettings&, std::string& to, std::string&, const TempDir&) {
                                                      to += "\nX-A: b";
                                                    },
                                                    "O campo destinatário do e-mail contém quebra de linha.", false,
                                                    false},
                                           FailCase{"LineBreakInCc", "starttls",
                                                    [](MailSettings& s, std::string&, std::string&, const TempDir&) {
                                                      s.cc = "a@b.c\r";
                                                    },
                                                    "O campo CC do e-mail contém quebra de linha.", false, false},
                                           FailCase{"LineBreakInBcc", "starttls",
                                                    [](MailSettings& s, std::string&, std::string&, const TempDir&) {
                                                      s.bcc = "a@b.c\nb@c.d";
                                                    },
                                                    "O campo CCo do e-mail contém quebra de linha.", false, false},
                                           FailCase{"LineBreakInSubject", "starttls",
                                                    [](MailSettings& s, std::string&, std::string&, const TempDir&) {
                                                      s.subject = "Cupom\r\nX-Injetado: 1";
                                                    },
                                                    "O campo assunto do e-mail contém quebra de linha.", false, false},
                                           FailCase{
                                               "LineBreakInAttachmentName", "starttls",
                                               [](MailSettings&, std::string&, std::string& att, const TempDir& dir) {
                                                 att = (dir / "AD\r123.xml").string();
                                                 Spit(att, "<x/>");
                                               },
                                               "O campo nome do anexo do e-mail contém quebra de linha.", false, false},
                                           FailCase{"EmptyRecipient", "starttls",
                                                    [](MailSettings&, std::string& to, std::string&, const TempDir&) {
                                                      to = "";
                                                    },
                                                    "O destinatário do e-mail não foi informado.", false, false},
                                           FailCase{"BlankRecipientList", "starttls",
                                                    [](MailSettings&,
                                                       std::string& to, std::string&, const TempDir&) { to = " ; , "; },
                                                    "O destinatário do e-mail não foi informado.", false, false},
                                           FailCase{"RecipientWithoutDomain", "starttls",
                                                    [](MailSettings&, std::string& to, std::string&, const TempDir&) {
                                                      to = "cliente";
                                                    },
                                                    "Endereço de e-mail inválido no campo destinatário: cliente", false,
                                                    false},
                                           FailCase{"EmptySender", "starttls",
                                                    [](MailSettings& s, std::string&, std::string&, const TempDir&) {
                                                      s.senderEmail = " ";
                                                    },
                                                    "O remetente do e-mail não foi informado.", false, false},
                                           FailCase{
                                               "MissingAttachment", "starttls",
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
                                                    "Falha ao enviar o e-mail por smtp://127.0.0.1:", false, false}));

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
    e = {"de@x.com", "smtp.x.com", "usuario",   "senha",    "Assunto", "Mensagem",
         2525,       true,         "cco@x.com", "cc@x.com", 1500,      true};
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
