// The base government component: configuration round trips, server lists,
// logs, schema validation, the transport hook against local servers, the
// print driver calls and e-mail through a real SMTP server.
#include "legacy/zelCustomGov.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../support/other_account.h"
#include "../support/write_steps.h"
#include "../support/zel_test.h"
#include "zel/platform/secret.h"
#include "../zelgovx/smtp_test_server.h"
#include "signer/cert_factory.h"
#include "zel/platform/base64.h"
#include "legacy/zelHttpRequest.h"
#include "legacy/zelSOAPClient.h"
#include "legacy/zelWebUtils.h"
#include "zel/platform/codepage.h"

namespace zel::gov {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using zel::test::ReadAll;
using zel::test::ScopedEnv;
using zel::test::TempDir;
using zel::test::WriteFile;

class TzelGovTeste : public TzelCustomGov {
 public:
  TzelGovTeste() { Initialize(); }
  std::string GetDefaultConfigFile() override { return "govteste.ini"; }
  int defaults = 0;

 protected:
  void InitializeDefaults() override {
    ++defaults;
    GetLocalList().Add("SP=35");
    GetLocalList().Add("RJ=33");
    SetArquivoServidoresHom("outro.ini");
  }
};

class CustomGov : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHostFolder(dir.Path());
    std::filesystem::create_directories(dir.Path() + "certs");
  }
  void TearDown() override { SetHostFolder(""); }

  TempDir dir;
  ScopedEnv key{"ZEL_KEY_FILE", dir.Path() + "secret.key"};
  ScopedEnv store{"ZEL_CERT_STORE", dir.Path() + "certs"};
};

// Construction and small helpers ------------------------------------------------

TEST_F(CustomGov, StartsWithItsDefaults) {
  TzelGovTeste gov;
  EXPECT_EQ(gov.defaults, 1);
  EXPECT_EQ(gov.GetAmbiente(), akHomologacao);
  EXPECT_EQ(gov.GetTipoAmbiente(), "2");
  EXPECT_EQ(gov.GetLocal(), "SP");
  EXPECT_EQ(gov.GetLocalCode(), "35");
  EXPECT_EQ(gov.GetTimeOut(), 0);
  EXPECT_FALSE(gov.GetValidarEsquemaAntesEnvio());
  EXPECT_FALSE(gov.GetIgnoreInvalidCertificates());
  // The defaults replace what InitializeDefaults gave the server lists.
  EXPECT_EQ(gov.GetArquivoServidoresHom(), "nfeServidoresHom.ini");
  EXPECT_EQ(gov.GetArquivoServidoresProd(), "nfeServidoresProd.ini");
  TzelEmailSettings e;
  EXPECT_EQ(e.GetTimeOut(), 30000);
  EXPECT_EQ(e.GetPorta(), 0);
  EXPECT_FALSE(e.GetAutenticacao());
}

TEST_F(CustomGov, LocalMustBeInTheList) {
  TzelGovTeste gov;
  gov.SetLocal("RJ");
  EXPECT_EQ(gov.GetLocalCode(), "33");
  gov.SetLocalList(std::make_unique<TStringList>());
  EXPECT_THROW_MSG(gov.SetLocal("XX"), EzelException, "Valor inválido para Local: XX");
  EXPECT_EQ(gov.GetLocal(), "RJ");
}

TEST_F(CustomGov, TextHelpers) {
  TzelGovTeste gov;
  // UTF-8 bytes that were read one by one as 8-bit characters.
  EXPECT_EQ(gov.ConvertUTF8ToString(codepage::FromSystem("S\xC3\xA3o Jos\xC3\xA9")), "São José");
  EXPECT_EQ(gov.Escape("ação & <x>"), TzelEscUn::Escape("ação & <x>"));
  EXPECT_EQ(gov.UnEscape("a&ccedil;&#227;o"), "ação");
  EXPECT_EQ(gov.ObterCNPJCertificado(), "");
}

// Configuration ------------------------------------------------------------------

TEST_F(CustomGov, SetupConfigNamesAndMissingFiles) {
  TzelGovTeste gov;
  EXPECT_THROW_MSG(gov.SetupConfig("  " + dir.Path() + "falta.ini ", false), EzelException,
                   "Arquivo de configuração \"" + dir.Path() + "falta.ini\" não foi encontrado");
  EXPECT_EQ(gov.GetConfigINI(), nullptr);
  // A FIFO at the name is there, not missing: the read says what it is, at
  // once (in a child that an alarm ends).
  const std::string fifo = dir.Path() + "fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        ::alarm(10);
        try {
          gov.SetupConfig(fifo, false);
        } catch (const std::exception& e) {
          ::_exit(std::string(e.what()) == "Não foi possível ler o arquivo " + fifo + ": não é um arquivo regular" ? 0
                                                                                                                   : 2);
        }
        ::_exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  gov.SetupConfig("", true);
  ASSERT_NE(gov.GetConfigINI(), nullptr);
  EXPECT_EQ(gov.GetConfigPath(), dir.Path() + "govteste.ini");
  gov.TearDownConfig();
  EXPECT_EQ(gov.GetConfigINI(), nullptr);
}

TEST_F(CustomGov, ConfigRoundTrip) {
  const std::string ini = dir.Path() + "gov.ini";
  {
    TzelGovTeste gov;
    gov.SetSectionINI("GOV");
    gov.SetupConfig(ini, true);
    gov.SetCNPJ("11222333000181");
    gov.SetAmbiente(akProducao);
    gov.SetArquivoServidoresProd("servidores/prod.ini");
    gov.SetDiretorioLog("logs/");
    gov.SetValidarEsquemaAntesEnvio(true);
    TzelEmailSettings& e = gov.GetEmailSettings();
    e.SetServidorSmtp("smtp.exemplo.com.br");
    e.SetEmailRemetente("loja@exemplo.com.br");
    e.setEmailDestinatario("cliente@exemplo.com.br");
    e.SetAssunto("Nota fiscal – ação");
    e.SetMensagem("Segue a nota.");
    e.SetUsuario("loja");
    e.SetSenha("s3nh@ do e-mail");
    e.SetPorta(587);
    e.SetAutenticacao(true);
    e.SetTimeOut(12000);
    e.SetCCo("arquivo@exemplo.com.br");
    e.SetCC("gerente@exemplo.com.br");
    gov.SaveConfig();
  }
  const std::string text = ReadAll(ini);
  EXPECT_THAT(text, HasSubstr("Ambiente=1"));
  EXPECT_THAT(text, HasSubstr("ValidarEsquema=1"));
  EXPECT_THAT(text, HasSubstr("Autenticacao=1"));
  EXPECT_THAT(text, Not(HasSubstr("s3nh@")));
  EXPECT_THAT(text, HasSubstr("Senha=zelenc2:"));
  // The proxy keys are read only.
  EXPECT_THAT(text, Not(HasSubstr("Proxy")));
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TzelGovTeste gov;
  gov.SetSectionINI("GOV");
  gov.SetupConfig(ini, false);
  gov.LoadConfig();
  EXPECT_EQ(gov.GetCNPJ(), "11222333000181");
  EXPECT_EQ(gov.GetAmbiente(), akProducao);
  EXPECT_EQ(gov.GetTipoAmbiente(), "1");
  EXPECT_TRUE(gov.GetValidarEsquemaAntesEnvio());
  TzelEmailSettings& e = gov.GetEmailSettings();
  EXPECT_EQ(e.GetServidorSmtp(), "smtp.exemplo.com.br");
  EXPECT_EQ(e.GetEmailRemetente(), "loja@exemplo.com.br");
  EXPECT_EQ(e.GetEmailDestinatario(), "cliente@exemplo.com.br");
  EXPECT_EQ(e.GetAssunto(), "Nota fiscal – ação");
  EXPECT_EQ(e.GetMensagem(), "Segue a nota.");
  EXPECT_EQ(e.GetUsuario(), "loja");
  EXPECT_EQ(e.GetSenha(), "s3nh@ do e-mail");
  EXPECT_EQ(e.GetPorta(), 587);
  EXPECT_TRUE(e.GetAutenticacao());
  EXPECT_EQ(e.GetTimeOut(), 12000);
  EXPECT_EQ(e.GetCCo(), "arquivo@exemplo.com.br");
  EXPECT_EQ(e.GetCC(), "gerente@exemplo.com.br");

  // Saved again, the stored values stay as they were (not expanded).
  gov.SaveConfig();
  const std::string again = ReadAll(ini);
  EXPECT_THAT(again, HasSubstr("ArquivoServidoresProd=servidores/prod.ini"));
  EXPECT_THAT(again, HasSubstr("DiretorioLog=logs/"));
}

// A save is one whole-file write, so a kill at any point leaves the old
// configuration or the new one, never a mix of keys.
TEST_F(CustomGov, SaveIsOneWholeFileWrite) {
  const std::string ini = WriteFile(dir.Path() + "um.ini", "[GOV]\nCNPJ=antigo\n");
  TzelGovTeste gov;
  gov.SetSectionINI("GOV");
  gov.SetupConfig(ini, false);
  gov.SetCNPJ("11222333000181");
  gov.GetEmailSettings().SetSenha("s3nh@");
  zel::test::WriteStepRecorder passos;
  gov.SaveConfig();
  EXPECT_EQ(zel::test::WriteStepRecorder::Under(ini), (std::vector<std::string>{"rename"}));
  EXPECT_THAT(ReadAll(ini), HasSubstr("CNPJ=11222333000181"));
}

// The README's set-up with two real accounts, through the legacy component:
// pdv.ini handed to the point of sale's account (nobody:nogroup 0640) stays
// its own across the set-up's save as root, and that account loads it.
TEST_F(CustomGov, TheSetUpSavesAsRootAndThePointOfSaleLoadsAsItsOwnAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two accounts";
  ScopedEnv semChave("ZEL_KEY_FILE", "");
  ScopedEnv maquina("ZEL_MACHINE_KEY_FILE", zel::test::InstallSharedMachineKey(dir.Path() + "etc"));
  zel::test::OpenWayFor(dir.Path());
  const std::string ini = WriteFile(dir.Path() + "pdv.ini", "[GOV]\nCNPJ=antigo\n");
  ASSERT_EQ(::chown(ini.c_str(), zel::test::kNobody, zel::test::kNogroup), 0);
  ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
  {
    TzelGovTeste gov;
    gov.SetSectionINI("GOV");
    gov.SetupConfig(ini, false);
    gov.SetCNPJ("11222333000181");
    gov.GetEmailSettings().SetSenha("s3nh@");
    gov.SaveConfig();
  }
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, zel::test::kNobody);
  EXPECT_EQ(st.st_gid, zel::test::kNogroup);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(zel::test::AsNobody([&] {
              zel::secret::ResetKeyCache();
              TzelGovTeste pdv;
              pdv.SetSectionINI("GOV");
              pdv.SetupConfig(ini, false);
              try {
                pdv.LoadConfig();
              } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                return 2;
              }
              return pdv.GetCNPJ() == "11222333000181" && pdv.GetEmailSettings().GetSenha() == "s3nh@" ? 0 : 1;
            }),
            0);
}

// Another program saves while the component loads: the load reads one
// version of the file, in the certificate holder's, the XML extension's and
// the component's keys alike.
TEST_F(CustomGov, LoadWhileAnotherProcessSavesReadsOneVersion) {
  const std::string ini = dir.Path() + "gov.ini";
  TzelGovTeste escritor;
  escritor.SetSectionINI("GOV");
  escritor.SetupConfig(ini, true);
  const auto salvar = [&](const std::string& v) {
    escritor.SetPinCode("pin-" + v);
    escritor.SetDiretorioEsquemas(dir.Path() + "esquemas-" + v + "/");
    escritor.SetCNPJ(v == "a" ? "11222333000181" : "99888777000166");
    escritor.GetEmailSettings().SetAssunto("assunto-" + v);
    escritor.GetEmailSettings().SetSenha("senha-" + v);
    escritor.SaveConfig();
  };
  salvar("a");
  bool b = false;
  zel::test::RepeatingChild outro([&] { salvar((b = !b) ? "b" : "a"); });
  for (int i = 0; i < 200; ++i) {
    TzelGovTeste gov;
    gov.SetSectionINI("GOV");
    gov.SetupConfig(ini, false);
    gov.LoadConfig();
    const std::string v = gov.GetPinCode().substr(4);
    const std::string lido = gov.GetPinCode() + "|" + gov.GetDiretorioEsquemas() + "|" + gov.GetCNPJ() + "|" +
                             gov.GetEmailSettings().GetAssunto() + "|" + gov.GetEmailSettings().GetSenha();
    ASSERT_EQ(lido, "pin-" + v + "|" + dir.Path() + "esquemas-" + v + "/|" +
                        (v == "a" ? "11222333000181" : "99888777000166") + "|assunto-" + v + "|senha-" + v)
        << "load " << i;
  }
}

// A message of several lines, a value that is not UTF-8, one with blanks at
// its ends: stored escaped as the component stores them, and read back as
// they were.
TEST_F(CustomGov, ValuesTheFileCannotHoldAsTheyStandAreEscaped) {
  const std::string ini = WriteFile(dir.Path() + "gov.ini", "[MAIL]\nAssunto=São Paulo\n");
  TzelGovTeste gov;
  gov.SetSectionINI("GOV");
  gov.SetupConfig(ini, false);
  TzelEmailSettings& e = gov.GetEmailSettings();
  e.SetMensagem("Olá,\r\nsegue o cupom.\n\nAtt, \\loja\\ ");
  e.SetAssunto("S\xE3o Paulo");
  e.SetCC(" gerente@exemplo.com.br");
  gov.SetDiretorioEsquemas(dir.Path() + "esquemas\n2/");
  gov.SaveConfig();
  const std::string text = ReadAll(ini);
  EXPECT_TRUE(zel::codepage::IsValidUtf8(text)) << text;
  EXPECT_THAT(text, HasSubstr("\nMensagem=zeltxt1:Olá,\\r\\nsegue o cupom.\\n\\nAtt, \\\\loja\\\\\\x20\n"));
  EXPECT_THAT(text, HasSubstr("\nAssunto=zeltxt1:S\\xE3o Paulo\n"));
  TzelGovTeste outro;
  outro.SetSectionINI("GOV");
  outro.SetupConfig(ini, false);
  outro.LoadConfig();
  EXPECT_EQ(outro.GetEmailSettings().GetMensagem(), "Olá,\r\nsegue o cupom.\n\nAtt, \\loja\\ ");
  EXPECT_EQ(outro.GetEmailSettings().GetAssunto(), "S\xE3o Paulo");
  EXPECT_EQ(outro.GetEmailSettings().GetCC(), " gerente@exemplo.com.br");
  EXPECT_EQ(outro.GetDiretorioEsquemas(), dir.Path() + "esquemas\n2/");
}

// A save that fails leaves the file as it was, and says why in Portuguese.
TEST_F(CustomGov, FailedSaveLeavesTheFile) {
  const std::string ini = WriteFile(dir.Path() + "gov.ini", "[MAIL]\nAssunto=São Paulo\n");
  TzelGovTeste gov;
  gov.SetSectionINI("G]OV");
  gov.SetupConfig(ini, false);
  gov.GetEmailSettings().SetMensagem("duas\nlinhas");
  try {
    gov.SaveConfig();
    ADD_FAILURE() << "saved under a section name the file cannot hold";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Nome de seção inválido em " + ini);
  }
  EXPECT_EQ(ReadAll(ini), "[MAIL]\nAssunto=São Paulo\n");
}

// The XML extension saved alone writes its keys and the certificate
// holder's in one whole-file write.
TEST_F(CustomGov, ExtensionSaveIsOneWholeFileWrite) {
  const std::string ini = WriteFile(dir.Path() + "ext.ini", "[NFE]\nDiretorioTemplates=antigo\n");
  zel::ini::TIniFile arquivo(ini);
  TzelXMLExtension ext;
  ext.SetConfigINI(&arquivo);
  ext.SetSectionINI("NFE");
  ext.SetDiretorioTemplates("modelos");
  ext.SetDiretorioEsquemas(dir.Path() + "esquemas/");
  zel::test::WriteStepRecorder passos;
  ext.SaveConfig();
  EXPECT_EQ(zel::test::WriteStepRecorder::Under(ini), (std::vector<std::string>{"rename"}));
  EXPECT_THAT(ReadAll(ini), HasSubstr("DiretorioTemplates=modelos/\n"));
  EXPECT_THAT(ReadAll(ini), HasSubstr("DiretorioEsquemas=" + dir.Path() + "esquemas/\n"));
}

TEST_F(CustomGov, FreshComponentKeepsHomologation) {
  const std::string ini = WriteFile(dir.Path() + "vazio.ini", "");
  {
    TzelGovTeste gov;
    gov.SetSectionINI("GOV");
    gov.SetupConfig(ini, false);
    gov.SaveConfig();
  }
  EXPECT_THAT(ReadAll(ini), HasSubstr("Ambiente=2"));
  TzelGovTeste gov;
  gov.SetSectionINI("GOV");
  gov.SetAmbiente(akProducao);
  gov.SetupConfig(ini, false);
  gov.LoadConfig();
  EXPECT_EQ(gov.GetAmbiente(), akHomologacao);
}

TEST_F(CustomGov, ReadsPlainPasswordsAndProxyKeys) {
  const std::string ini = WriteFile(dir.Path() + "plain.ini",
                                    "[GOV]\r\nProxy=127.0.0.1:3128\r\nUsuario=proxyuser\r\nSenha=proxy-pw\r\n"
                                    "[MAIL]\r\nSenha=senha-simples\r\n");
  TzelGovTeste gov;
  gov.SetSectionINI("GOV");
  gov.SetupConfig(ini, false);
  gov.LoadConfig();
  EXPECT_EQ(gov.GetProxy(), "127.0.0.1:3128");
  EXPECT_EQ(gov.GetUsuario(), "proxyuser");
  EXPECT_EQ(gov.GetSenha(), "proxy-pw");
  EXPECT_EQ(gov.GetEmailSettings().GetSenha(), "senha-simples");
  EXPECT_EQ(gov.GetEmailSettings().GetTimeOut(), 30000);
  // Written back, the e-mail password is protected.
  gov.SaveConfig();
  EXPECT_THAT(ReadAll(ini), Not(HasSubstr("senha-simples")));
  TzelGovTeste other;
  other.SetSectionINI("GOV");
  other.SetupConfig(ini, false);
  other.LoadConfig();
  EXPECT_EQ(other.GetEmailSettings().GetSenha(), "senha-simples");
}

// Server lists --------------------------------------------------------------------

TEST_F(CustomGov, ServerListsFollowTheEnvironment) {
  WriteFile(dir.Path() + "nfeServidoresHom.ini", "[SP]\nStatus=https://hom.exemplo/ws\n");
  std::filesystem::create_directories(dir.Path() + "prod");
  WriteFile(dir.Path() + "prod/servidores.ini", "[SP]\nStatus=https://prod.exemplo/ws\n");
  TzelGovTeste gov;
  EXPECT_EQ(gov.GetServersIni().ReadString("SP", "Status", ""), "https://hom.exemplo/ws");
  gov.SetArquivoServidoresProd("prod/servidores.ini");
  gov.SetAmbiente(akProducao);
  EXPECT_EQ(gov.GetServersIni().ReadString("SP", "Status", ""), "https://prod.exemplo/ws");
  EXPECT_EQ(gov.GetServersIni().FileName(), dir.Path() + "prod/servidores.ini");
  gov.SetArquivoServidoresProd("falta.ini");
  EXPECT_THROW_MSG(gov.GetServersIni(), EzelFileNotFoundException,
                   "O arquivo de servidores informado não existe: " + dir.Path() + "falta.ini");
}

TEST_F(CustomGov, EnvironmentOutsideTheEnumerationLoadsNothing) {
  for (int value : {0, 3}) {
    const std::string ini = WriteFile(dir.Path() + "amb.ini", "[GOV]\nAmbiente=" + std::to_string(value) + "\n");
    TzelGovTeste gov;
    gov.SetSectionINI("GOV");
    gov.SetupConfig(ini, false);
    gov.LoadConfig();
    EXPECT_EQ(gov.GetTipoAmbiente(), "") << value;
    // No server file exists, yet nothing is loaded and nothing fails.
    EXPECT_NO_THROW(gov.GetServersIni()) << value;
  }
}

// Logs ----------------------------------------------------------------------------

// A log write killed (SIGKILL, in a child) before its file has its name, on a
// file system without unnamed temporary files, leaves nothing once the next
// log is written in that folder; what other programs left there stays, and so
// does a user's file whose name only looks like a log's temporary one.
TEST_F(CustomGov, KilledLogWriteIsSweptByTheNextLog) {
  TzelGovTeste gov;
  std::filesystem::create_directories(dir.Path() + "Log");
  WriteFile(dir.Path() + "Log/.cupom.xml.zel-tmp~AbC123", "de outro programa");
  // Named like a log's temporary file by a user: not ours at all.
  const std::string doUsuario = dir.Path() + "Log/.2024-01-02-03-04-05-1-env.xml.tmpNOTES1";
  WriteFile(doUsuario, "notas");
  EXPECT_EXIT(
      {
        zel::fs::SetNamedTempOnly(true);
        zel::fs::SetWriteObserver([](zel::fs::WriteStep step, const std::string&) {
          if (step == zel::fs::WriteStep::kLink) ::kill(::getpid(), SIGKILL);
        });
        gov.Log("<env/>", "env", "1");
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  ASSERT_EQ(zel::fs::FindLeftovers(dir.Path() + "Log/").size(), 2u);
  gov.Log("<ret/>", "ret", "2");
  const auto sobras = zel::fs::FindLeftovers(dir.Path() + "Log/");
  ASSERT_EQ(sobras.size(), 1u);
  EXPECT_EQ(sobras[0].path, dir.Path() + "Log/.cupom.xml.zel-tmp~AbC123");
  EXPECT_EQ(zel::fs::ReadFile(doUsuario), "notas");
}

TEST_F(CustomGov, LogWritesNamedFilesAndTellsTheHost) {
  TzelGovTeste gov;
  std::vector<std::string> seen;
  gov.SetOnLog([&](const std::string& n, const std::string& id, const std::string& f) {
    seen.push_back(n + "|" + id + "|" + f);
  });
  const std::string first = gov.Log("<env/>", "env", "35");
  const std::string second = gov.Log("<ret/>", "ret", "");
  EXPECT_EQ(std::filesystem::path(first).parent_path().string() + "/", dir.Path() + "Log/");
  EXPECT_THAT(std::filesystem::path(first).filename().string(),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{1,3}-35-env\\.xml"));
  EXPECT_THAT(std::filesystem::path(second).filename().string(),
              ::testing::MatchesRegex("[0-9-]+-[0-9]{1,3}-ret\\.xml"));
  EXPECT_EQ(ReadAll(first), "<env/>\r\n");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "env|35|" + first);
  struct stat st {};
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir.Path() + "Log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the log folder it creates is private too";

  // A given file name is appended to.
  const std::string fixed = gov.Log("um", "lote", "1", "lote.xml");
  gov.Log("dois", "lote", "1", "lote.xml");
  EXPECT_EQ(ReadAll(fixed), "um\r\ndois\r\n");
}

TEST_F(CustomGov, LoggedDocumentsKeepTheirDeclaredEncoding) {
  // Under a windows-1252 system code page, as on a Windows shop's machine.
  codepage::SetSystemCodePage(codepage::CodePage::Windows1252);
  struct Restore {
    ~Restore() { codepage::SetSystemCodePage(codepage::CodePage::Utf8); }
  } restore;
  TzelGovTeste gov;
  const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>中文 ção €</a>";
  const std::string bare = "\xEF\xBB\xBF  <a>中文 ção</a>";
  const std::string latin = "<?xml version='1.0' encoding='windows-1252'?><a>ção €</a>";
  struct Case {
    std::string content, bytes;
  };
  const std::vector<Case> cases = {
      {utf8, utf8},
      {bare, bare},
      {latin, "<?xml version='1.0' encoding='windows-1252'?><a>\xE7\xE3o \x80</a>"},
      {"texto ção", "texto \xE7\xE3o"},  // not a document: the system code page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(ReadAll(gov.Log(c.content, "env", "1")), c.bytes + "\r\n");
  }
  const std::string fixed = gov.Log(utf8, "lote", "1", "lote.xml");
  gov.Log(latin, "lote", "1", "lote.xml");
  EXPECT_EQ(ReadAll(fixed), utf8 + "\r\n" + cases[2].bytes + "\r\n");
}

TEST_F(CustomGov, LogNamesNeverCollide) {
  TzelGovTeste gov;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back(gov.Log("x" + std::to_string(i), "env", "35"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  std::vector<std::string> contents;
  for (const std::string& n : names) contents.push_back(ReadAll(n));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(std::unique(contents.begin(), contents.end()), contents.end());
}

TEST_F(CustomGov, LogIdentifierCarriesNoPathDelimiter) {
  TzelGovTeste gov;
  const std::string file = gov.Log("x", "env", "../../fora/35");
  const std::string name = std::filesystem::path(file).filename().string();
  EXPECT_THAT(name, Not(HasSubstr("/")));
  EXPECT_THAT(name, HasSubstr("-.._.._fora_35-env.xml"));
  EXPECT_EQ(std::filesystem::path(file).parent_path().string() + "/", dir.Path() + "Log/");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "../fora"));
  const std::string given = gov.Log("x", "env", "", "../escapou.xml");
  EXPECT_EQ(std::filesystem::path(given).parent_path().string() + "/", dir.Path() + "Log/");
}

TEST_F(CustomGov, EmptyLogFolderMeansTheHostFolder) {
  TzelGovTeste gov;
  gov.SetDiretorioLog("");
  const std::string file = gov.Log("x", "env", "1");
  EXPECT_EQ(std::filesystem::path(file).parent_path().string() + "/", dir.Path());
}

TEST_F(CustomGov, LogFolderThatCannotBeMade) {
  WriteFile(dir.Path() + "arquivo", "");
  TzelGovTeste gov;
  gov.SetDiretorioLog("arquivo/sub/");
  EXPECT_THROW(gov.Log("x", "env", "1"), EzelLogException);
}

TEST_F(CustomGov, LogThatCannotBeWrittenNamesTheFileAndItsCause) {
  TzelGovTeste gov;
  const std::string nome(300, 'n');  // longer than a file name may be
  try {
    gov.Log("x", nome, "1");
    ADD_FAILURE() << "no exception";
  } catch (const EzelLogException& e) {
    const std::string message = e.what();
    EXPECT_THAT(message, StartsWith("Não foi possível gravar o log no arquivo " + dir.Path() + "Log/"));
    EXPECT_THAT(message, ::testing::EndsWith("-1-" + nome + ".xml."));
    EXPECT_THAT(zel::test::CauseOf(e), HasSubstr("nome de arquivo longo demais"));
  }
}

// Validation ----------------------------------------------------------------------

class Validation : public CustomGov {
 protected:
  void SetUp() override {
    CustomGov::SetUp();
    std::filesystem::create_directories(dir.Path() + "Esquemas");
    for (const char* f : {"pedido.xsd", "comum.xsd"}) {
      std::filesystem::copy_file(std::string(ZEL_SOURCE_DIR) + "tests/zelgovx/data/schema/" + f,
                                 dir.Path() + "Esquemas/" + f);
    }
    gov.SetDiretorioEsquemas("Esquemas");
  }
  std::string Documento(const std::string& name, bool withLocation) {
    std::string xml = ReadAll(std::string(ZEL_SOURCE_DIR) + "tests/zelgovx/data/" + name);
    if (withLocation) {
      const std::string root = "<pedido xmlns=\"urn:zel:teste:pedido\"";
      xml.replace(xml.find(root), root.size(),
                  root +
                      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                      " xsi:schemaLocation=\"urn:zel:teste:pedido pedido.xsd\"");
    }
    return xml;
  }
  TzelGovTeste gov;
};

TEST_F(Validation, SwitchedOffClearsTheErrors) {
  gov.GetErrosValidador().Add("antigo");
  EXPECT_NO_THROW(gov.ValidarXML(Documento("pedido_invalido.xml", true)));
  EXPECT_EQ(gov.GetErrosValidador().Count(), 0);
  EXPECT_NO_THROW(gov.ValidarXML("<nada", "urn:x", "falta.xsd"));
}

TEST_F(Validation, AgainstTheSchemaFolder) {
  gov.SetValidarEsquemaAntesEnvio(true);
  EXPECT_NO_THROW(gov.ValidarXML(Documento("pedido_valido.xml", true)));
  EXPECT_EQ(gov.GetErrosValidador().Count(), 0);
  try {
    gov.ValidarXML(Documento("pedido_invalido.xml", true));
    FAIL() << "no exception";
  } catch (const EzelException& e) {
    ASSERT_GE(gov.GetErrosValidador().Count(), 2);
    EXPECT_EQ(std::string(e.what()),
              "O arquivo contém 1 ou mais erros no de validação de esquema " + gov.GetErrosValidador()[0]);
  }
}

TEST_F(Validation, AgainstOneSchemaFile) {
  gov.SetValidarEsquemaAntesEnvio(true);
  EXPECT_NO_THROW(gov.ValidarXML(Documento("pedido_valido.xml", false), "urn:zel:teste:pedido", "Esquemas/pedido.xsd"));
  EXPECT_THROW(gov.ValidarXML(Documento("pedido_invalido.xml", false), "urn:zel:teste:pedido", "Esquemas/pedido.xsd"),
               EzelException);
  EXPECT_GE(gov.GetErrosValidador().Count(), 2);
  EXPECT_THROW(gov.ValidarXML("<a/>", "urn:zel:teste:pedido", "Esquemas/falta.xsd"), EzelFileNotFoundException);
}

// Transport hook -------------------------------------------------------------------

// A TCP server on 127.0.0.1 that accepts one connection and either never
// answers (stalling) or records the request head and answers 200.
class LocalServer {
 public:
  explicit LocalServer(bool answer) : answer_(answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~LocalServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  std::string Request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  void Run() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    while (!stop_ && request_.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request_.append(buf, static_cast<std::size_t>(n));
    }
    // The body too: closing with unread bytes would reset the connection.
    std::size_t head = request_.find("\r\n\r\n");
    std::size_t at = request_.find("Content-Length: ");
    if (head != std::string::npos && at != std::string::npos && at < head) {
      std::size_t want = head + 4 + std::stoul(request_.substr(at + 16));
      while (!stop_ && request_.size() < want) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request_.append(buf, static_cast<std::size_t>(n));
      }
    }
    if (answer_) {
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
    } else {
      // Holds the connection until the client gives up.
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
    }
    ::close(c);
  }
  bool answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::string request_;
  std::thread thread_;
};

std::string Url(int aPort, const std::string& aScheme = "http") {
  return aScheme + "://127.0.0.1:" + std::to_string(aPort) + "/ws";
}

// A SOAP client whose certificate hook is the component's.
std::unique_ptr<TzelSOAPClient> HookedClient(TzelCustomGov& aGov, const std::string& aUrl) {
  auto client = std::make_unique<TzelSOAPClient>();
  client->SetURL(aUrl);
  client->SetResultTag("");
  client->SetOnGetCertificate(aGov.TransportHook());
  return client;
}

TEST_F(CustomGov, HookWithNothingSetPostsThroughTheSOAPClient) {
  // The hook once took its Data for a libcurl handle and crashed here.
  LocalServer server(true);
  TzelGovTeste gov;
  auto client = HookedClient(gov, Url(server.Port()));
  EXPECT_EQ(client->Post("<soap/>"), "");
  EXPECT_THAT(server.Request(), StartsWith("POST /ws HTTP/1.1\r\n"));
}

TEST_F(CustomGov, HookTimeOutStopsAStallingServer) {
  LocalServer server(false);
  TzelGovTeste gov;
  gov.SetTimeOut(300);
  auto client = HookedClient(gov, Url(server.Port()));
  try {
    client->Post("<soap/>");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_THAT(e.what(), StartsWith("Timeout was reached - URL:"));
  }
}

TEST_F(CustomGov, HookTimeOutSetsEveryWaitOfTheRequest) {
  TzelGovTeste gov;
  TzelHttpRequest request;
  gov.GetValidCertificate(nullptr, &request);
  EXPECT_EQ(request.ConnectTimeout, 0u);  // TimeOut 0 leaves the client's own
  gov.SetTimeOut(1500);
  gov.GetValidCertificate(nullptr, &request);
  EXPECT_EQ(request.ConnectTimeout, 1500u);
  EXPECT_EQ(request.SendTimeout, 1500u);
  EXPECT_EQ(request.ReceiveTimeout, 1500u);
  // A negative TimeOut is no huge wait: the transport's defaults stay.
  TzelHttpRequest fresh;
  gov.SetTimeOut(-1);
  gov.GetValidCertificate(nullptr, &fresh);
  EXPECT_EQ(fresh.ConnectTimeout, 0u);
  EXPECT_EQ(fresh.ReceiveTimeout, 0u);
  EXPECT_THROW(gov.GetValidCertificate(nullptr, nullptr), EzelCheckParams);
}

TEST_F(CustomGov, HookSendsTheRequestThroughTheConfiguredProxy) {
  LocalServer proxy(true);
  TzelGovTeste gov;
  gov.SetProxy("127.0.0.1:" + std::to_string(proxy.Port()));
  gov.SetUsuario("usuario");
  gov.SetSenha("senha-proxy");
  gov.SetIgnoreInvalidCertificates(true);
  THTTPReqResp req;
  TzelHttpRequest request;
  gov.GetValidCertificate(&req, &request);
  EXPECT_EQ(req.Agent, "Vantrel SOAP 1.2");
  EXPECT_EQ(req.Proxy, gov.GetProxy());
  EXPECT_EQ(req.UserName, "usuario");
  EXPECT_EQ(req.Password, "senha-proxy");
  EXPECT_EQ(request.Proxy, gov.GetProxy());

  auto client = HookedClient(gov, "http://servico.invalid/ws");
  EXPECT_EQ(client->Post("<soap/>"), "");
  const std::string head = proxy.Request();
  EXPECT_THAT(head, StartsWith("POST http://servico.invalid/ws HTTP/1.1\r\n"));
  EXPECT_THAT(head, HasSubstr("Proxy-Authorization: Basic " + EncodeBase64("usuario:senha-proxy") + "\r\n"));
  EXPECT_THAT(head, HasSubstr("User-Agent: Vantrel SOAP 1.2\r\n"));
}

TEST_F(CustomGov, HookReachesTheHttpClientToo) {
  LocalServer proxy(true);
  TzelGovTeste gov;
  gov.SetProxy("127.0.0.1:" + std::to_string(proxy.Port()));
  gov.SetUsuario("usuario");
  gov.SetSenha("senha-proxy");
  TzelHTTP http;
  http.SetOnGetCertificate(gov.TransportHook());
  http.SetURI("http://servico.invalid/form");
  std::string answer;
  EXPECT_TRUE(http.Post("a=1", answer));
  const std::string head = proxy.Request();
  EXPECT_THAT(head, StartsWith("POST http://servico.invalid/form HTTP/1.1\r\n"));
  EXPECT_THAT(head, HasSubstr("Proxy-Authorization: Basic " + EncodeBase64("usuario:senha-proxy") + "\r\n"));
}

TEST_F(CustomGov, HookWithoutProxyLeavesTheTransportAlone) {
  TzelGovTeste gov;
  THTTPReqResp req;
  TzelHttpRequest request;
  gov.GetValidCertificate(&req, &request);
  EXPECT_EQ(req.Agent, "");
  EXPECT_EQ(req.Proxy, "");
  EXPECT_EQ(request.Proxy, "");
  EXPECT_EQ(request.ClientCertProvider, "");
}

// An HTTPS server that requires a client certificate, run as a child process.
class TlsEchoServer {
 public:
  TlsEchoServer(const std::string& dir, const std::string& cert, const std::string& key, const std::string& ca) {
    const std::string ready = dir + "tls-ready";
    std::filesystem::remove(ready);
    std::vector<std::string> args = {ZEL_SMTP_PYTHON, ZEL_SOURCE_DIR "tests/legacy/tls_echo_server.py",
                                     "--cert",        cert,
                                     "--key",         key,
                                     "--ca",          ca,
                                     "--ready",       ready};
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    for (int i = 0; i < 600 && port_ == 0; ++i) {
      if (std::filesystem::exists(ready)) {
        port_ = std::stoi(ReadAll(ready));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  ~TlsEchoServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(CustomGov, HookPresentsTheChosenCertificateAndVerifiesTheServer) {
  namespace t = zel::govx::testing;
  t::Key caKey = t::NewEcKey();
  t::Cert ca = t::MakeCert({"CA de Teste", 1, -3600, 86400, true}, caKey.get());
  t::Key serverKey = t::NewEcKey();
  t::Cert server = t::MakeCert({"127.0.0.1", 2}, serverKey.get(), ca.get(), caKey.get(), "IP:127.0.0.1");
  t::Key clientKey = t::NewRsaKey();
  t::Cert client = t::MakeCert({"Empresa Teste:11222333000181", 3}, clientKey.get(), ca.get(), caKey.get());
  t::Key otherKey = t::NewEcKey();
  t::Cert other = t::MakeCert({"Outra CA", 4, -3600, 86400, true}, otherKey.get());
  WriteFile(dir.Path() + "ca.pem", t::CertPem(ca.get()));
  WriteFile(dir.Path() + "outra.pem", t::CertPem(other.get()));
  WriteFile(dir.Path() + "server.pem", t::CertPem(server.get()));
  WriteFile(dir.Path() + "server.key", t::ClearKeyPem(serverKey.get()));
  WriteFile(dir.Path() + "certs/empresa.crt", t::CertPem(client.get()));
  WriteFile(dir.Path() + "certs/empresa.key", t::EncryptedKeyPem(clientKey.get(), "senha-A1"));

  TzelGovTeste gov;
  gov.SetPinCode("senha-A1");
  gov.GetNomeCertificado().SetText("CN=Empresa Teste:11222333000181, O=ICP-Teste, C=BR");
  EXPECT_EQ(gov.ObterCNPJCertificado(), "11222333000181");
  gov.SetIgnoreInvalidCertificates(true);

  for (bool trusted : {true, false}) {
    TlsEchoServer echo(dir.Path(), dir.Path() + "server.pem", dir.Path() + "server.key", dir.Path() + "ca.pem");
    ASSERT_NE(echo.Port(), 0);
    auto client = HookedClient(gov, Url(echo.Port(), "https"));
    client->SetCAFile(dir.Path() + (trusted ? "ca.pem" : "outra.pem"));
    if (trusted) {
      EXPECT_EQ(client->Post("<soap/>"), "Empresa Teste:11222333000181");
    } else {
      // An untrusted server is refused even with IgnoreInvalidCertificates set.
      EXPECT_THROW(client->Post("<soap/>"), Exception);
    }
  }
  // The HTTP client presents it as well.
  TlsEchoServer echo(dir.Path(), dir.Path() + "server.pem", dir.Path() + "server.key", dir.Path() + "ca.pem");
  ASSERT_NE(echo.Port(), 0);
  TzelHTTP http;
  http.SetCAFile(dir.Path() + "ca.pem");
  http.SetOnGetCertificate(gov.TransportHook());
  http.SetURI(Url(echo.Port(), "https"));
  std::string answer;
  ASSERT_TRUE(http.Post("a=1", answer));
  EXPECT_EQ(answer, "Empresa Teste:11222333000181");
}

// Print driver ---------------------------------------------------------------------

class Printing : public CustomGov {
 protected:
  void SetUp() override {
    CustomGov::SetUp();
    UnloadPrintDriver();
  }
  void TearDown() override {
    UnloadPrintDriver();
    CustomGov::TearDown();
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    std::istringstream in(ReadAll(log));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::string log = dir.Path() + "print.log";
  ScopedEnv logEnv{"PRINTTEST_LOG", log};
};

TEST_F(Printing, NoDriverConfigured) {
  TzelGovTeste gov;
  EXPECT_THROW_MSG(gov.Imprimir("<a/>"), EzelCheckParams, "Driver de impressão não está configurado.");
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(Printing, EachEntryCallsItsExport) {
  TzelGovTeste gov;
  gov.GetPrintSettings().SetDriverDLL(ZEL_TEST_PRINT_DRIVER);
  gov.GetPrintSettings().GetParams().Add("Copias=2");
  gov.GetPrintSettings().GetParams().Add("Titulo=Nota de serviço");
  gov.Visualizar("<v/>");
  gov.Imprimir("<i>ç</i>");
  gov.Editar("<e/>");
  gov.Exportar("<x/>");
  gov.ExecutarMetodoDLL(ZEL_TEST_PRINT_DRIVER, "imprimir", "<min/>");
  const std::string p = "Copias=2\\nTitulo=Nota de serviço\\n";
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "print_teste Visualizar " + p + " | <v/>",
                         "print_teste Imprimir " + p + " | <i>ç</i>",
                         "print_teste Editar " + p + " | <e/>",
                         "print_teste Exportar " + p + " | <x/>",
                         "print_teste Imprimir " + p + " | <min/>",
                     }));
}

TEST_F(Printing, UnknownMethodAndUnloadableLibrary) {
  TzelGovTeste gov;
  gov.GetPrintSettings().SetDriverDLL(ZEL_TEST_PRINT_DRIVER);
  EXPECT_THROW(gov.ExecutarMetodoDLL(ZEL_TEST_PRINT_DRIVER, "Salvar", "<a/>"), EzelException);
  UnloadPrintDriver();
  gov.GetPrintSettings().SetDriverDLL(dir.Path() + "nao_existe.so");
  try {
    gov.Imprimir("<a/>");
    FAIL() << "no exception";
  } catch (const EzelException& e) {
    EXPECT_STREQ(e.ClassName(), "EzelException");
  }
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(Printing, TheFirstLoadedLibraryServesEveryComponent) {
  TzelGovTeste first;
  first.GetPrintSettings().SetDriverDLL(ZEL_TEST_PRINT_DRIVER);
  TzelGovTeste second;
  second.GetPrintSettings().SetDriverDLL(ZEL_TEST_PRINT_DRIVER_OUTRO);
  first.Imprimir("<1/>");
  second.Imprimir("<2/>");
  UnloadPrintDriver();
  second.Imprimir("<3/>");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"print_teste Imprimir  | <1/>", "print_teste Imprimir  | <2/>",
                                               "print_teste_outro Imprimir  | <3/>"}));
}

// E-mail ---------------------------------------------------------------------------

TEST_F(CustomGov, EmailNeedsTheAttachmentList) {
  TzelGovTeste gov;
  EXPECT_THROW_MSG(gov.EnviarEmail("a@b.c", nullptr), EzelCheckParams, "Anexos não foi instanciado");
}

TEST_F(CustomGov, EmailServerWithCredentialsNeverShowsThePassword) {
  TzelGovTeste gov;
  TzelEmailSettings& e = gov.GetEmailSettings();
  e.SetServidorSmtp("smtp://loja:Segredo2026@127.0.0.1");
  e.SetEmailRemetente("loja@exemplo.com.br");
  TStringList anexos;
  try {
    gov.EnviarEmail("cliente@exemplo.com.br", &anexos);
    ADD_FAILURE() << "sent";
  } catch (const std::exception& ex) {
    EXPECT_THAT(ex.what(), HasSubstr("Servidor SMTP inválido: smtp://***@127.0.0.1"));
    EXPECT_THAT(ex.what(), Not(HasSubstr("Segredo2026")));
  }
}

TEST_F(CustomGov, EmailRoundTripThroughTheSuiteSender) {
  govx::testing::Pki pki{std::filesystem::path(dir.Path())};
  ScopedEnv ca{"ZEL_SMTP_CA_FILE", pki.caFile};
  const std::string user = "loja@exemplo.com.br";
  const std::string password = "s3nh@-Do-Gov-9";
  govx::testing::SmtpServer server("starttls", pki, dir.Path() + "smtp", user, password);

  TzelGovTeste gov;
  TzelEmailSettings& e = gov.GetEmailSettings();
  e.SetServidorSmtp("127.0.0.1");
  e.SetPorta(server.Port());
  e.SetEmailRemetente(user);
  e.setEmailDestinatario("nao-usado@exemplo.com.br");
  e.SetUsuario(user);
  e.SetSenha(password);
  e.SetAutenticacao(true);
  e.SetAssunto("Documento fiscal – envio");
  e.SetMensagem("Olá,\nsegue o documento.");
  e.SetCC("gerente@exemplo.com.br");
  e.SetTimeOut(10000);
  const std::string anexo = WriteFile(dir.Path() + "nota.xml", "<nota/>");
  TStringList anexos;
  anexos.Add(anexo);
  EXPECT_TRUE(gov.EnviarEmail("cliente@exemplo.com.br", &anexos));

  ASSERT_TRUE(server.GotMessage());
  const auto resumo = govx::testing::ReadSummary(server.Message(1));
  EXPECT_EQ(govx::testing::One(resumo, "To"), "cliente@exemplo.com.br");
  EXPECT_EQ(govx::testing::One(resumo, "Cc"), "gerente@exemplo.com.br");
  EXPECT_EQ(govx::testing::One(resumo, "Subject"), "Documento fiscal – envio");
  EXPECT_THAT(server.AuthLog(), HasSubstr(user));
  EXPECT_THAT(govx::testing::Slurp(server.Message(1) / "summary.txt"), HasSubstr("nota.xml"));
}

}  // namespace
}  // namespace zel::gov
