/*
 * Drives the SAT component through its public interface: what a fresh object reads back, how
 * setters change or create things, how the driver's functions are bound, and which checks stop a
 * call before the driver is reached. The plain tests build a bare TzelCFeSat, while the
 * ComponentTest ones work on the fixture's `sat`, its temp folder `dir`, the recorded `progress`
 * messages and the log helpers. Driver tests swap library files through SetNomeDllSat and watch
 * DllCarregada, the answers, and the exception's class and text. Messages are mostly compared
 * whole, so a change of wording in the component fails here.
 */
#include <gtest/gtest.h>

#include <functional>

#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatUtils.h"
#include "test_support.h"
#include "zel/platform/fs.h"
#include "zel/platform/ini.h"
#include "zelgov/zelGovX.h"

namespace zel {
namespace {

using test::ComponentTest;
using test::ReadAll;
using test::ScopedEnv;
using test::TempDir;

TEST(TzelCFeSatProperties, Defaults) {
  TzelCFeSat sat;
  const std::string exe = fs::ExeDir();
  EXPECT_EQ(sat.NomeDllSat(), "");
  EXPECT_EQ(sat.Versao(), "1.7.4.42192");
  // The setter takes the value and drops it: the version still reads as the built-in one.
  sat.SetVersao("9");
  EXPECT_EQ(sat.Versao(), "1.7.4.42192");
  EXPECT_EQ(sat.DiretorioLogErro(), exe);
  EXPECT_FALSE(sat.ValidarEsquemaAntesEnvio());
  EXPECT_FALSE(sat.UtilizarEmuladorSefaz());
  EXPECT_FALSE(sat.DllCarregada());
  // Defaults below the executable's folder: only the folder part is returned,
  // so a folder that does not exist and has a delimiter reads back as itself.
  EXPECT_EQ(sat.DiretorioTemplates(), exe + "Templates/");
  EXPECT_EQ(sat.DiretorioEsquemas(), exe + "Esquemas/");
  EXPECT_EQ(sat.DiretorioLog(), exe + "Log/");
  EXPECT_EQ(sat.DiretorioCopiaSeguranca(), exe + "CopiaSeguranca/");
  // Two calls must give the same object. If the getter built a new one, a chained call such as
  // EmailSettings().SetPorta(587) would change a temporary and be lost.
  EXPECT_EQ(&sat.EmailSettings(), &sat.EmailSettings());
  EXPECT_EQ(&sat.ConfigImpressaoCFe(), &sat.ConfigImpressaoCFe());
  EXPECT_EQ(sat.ConfigImpressaoCFe().QtdeCopias(), 1);
  EXPECT_EQ(sat.ConfigImpressaoCFe().LineDelimiter(), "|");
  EXPECT_EQ(sat.ConfigImpressaoCFe().ModeloImpressao(), "Templates/Impressao/retrato.rtm");
  EXPECT_TRUE(sat.EmailSettings().AnexarImpressaoPDF());
  EXPECT_EQ(sat.EmailSettings().Porta(), 0);
}

TEST(TzelCFeSatProperties, UFUpperCasedAndFoldersCreated) {
  TempDir dir;
  TzelCFeSat sat;
  sat.SetUF("sp");
  EXPECT_EQ(sat.UF(), "SP");
  // Neither `a` nor `b` exists yet, so the setter has to create the whole chain. As the folder
  // then exists, it reads back entire, with a delimiter added at its end.
  sat.SetDiretorioLog(dir.Path() + "a/b/log");
  EXPECT_TRUE(fs::DirectoryExists(dir.Path() + "a/b/log"));
  EXPECT_EQ(sat.DiretorioLog(), dir.Path() + "a/b/log/");
  // The backslash counts as a folder delimiter here: the result is a folder `dentro` inside
  // `copia`, not one folder with a backslash in its name.
  sat.SetDiretorioCopiaSeguranca(dir.Path() + "copia\\dentro");
  EXPECT_TRUE(fs::DirectoryExists(dir.Path() + "copia/dentro"));
  // Not created by their setters: without a delimiter they read back as the parent.
  sat.SetDiretorioTemplates(dir.Path() + "nao/existe");
  EXPECT_EQ(sat.DiretorioTemplates(), dir.Path() + "nao/");
  EXPECT_FALSE(fs::DirectoryExists(dir.Path() + "nao"));
}

TEST(TzelCFeSatProperties, ConfigObjectsCanBeReplaced) {
  TzelCFeSat sat;
  auto rede = std::make_unique<TInterfaceRede>();
  rede->SetSSID("loja");
  // Ownership passes to the component and `rede` is null from here on, so the value is read back
  // through the getter.
  sat.SetConfiguracaoInterfaceDeRede(std::move(rede));
  EXPECT_EQ(sat.ConfiguracaoInterfaceDeRede().SSID(), "loja");
}

TEST(TInterfaceRede, TagsOnlyForSetValuesUnescaped) {
  TInterfaceRede r;
  r.SetTipoInter("ETHE");
  EXPECT_EQ(r.GetTagTipoInter(), "<tipoInter>ETHE</tipoInter>");
  EXPECT_EQ(r.GetTagSSID(), "");
  EXPECT_EQ(r.GetTagProxy_senha(), "");
  // One proxy setting must not bring out the tag of another: the password's tag stays empty until
  // the password itself is set.
  r.SetProxy_ip("10.0.0.1");
  EXPECT_EQ(r.GetTagProxy_senha(), "");
  // The value goes between the tags byte for byte: `<` and `&` are not turned into entities.
  r.SetProxy_senha("a<&b");
  EXPECT_EQ(r.GetTagProxy_senha(), "<proxy_senha>a<&b</proxy_senha>");
}

TEST(TConfigImpressaoCFe, ModelDefaultAndParams) {
  TConfigImpressaoCFe c;
  // A setting without a value still gives its line, and every line, the last one too, ends in CR
  // LF.
  EXPECT_EQ(c.GetParams(), "LogotipoEmitente=\r\nQtdeCopias=1\r\n");
  c.SetModeloImpressao("");
  EXPECT_EQ(c.GetModeloImpressao(), "Templates/Impressao/retrato.rtm");
}

// GetGov copies the component's settings into the object it returns. The local struct only makes
// GetGov callable from the test, and the settings are then compared field by field under their
// names on the other side.
TEST(GetGov, PushesCertificateAndEmailSettings) {
  // The signer is not reached: only the pushed settings are read back.
  struct Sat : TzelCFeSat {
    using TzelCFeSat::GetGov;
  } sat;
  sat.NomeCertificado().SetText("Loja Exemplo\r\n");
  sat.EmailSettings().SetServidorSmtp("smtp.exemplo");
  sat.EmailSettings().SetPorta(587);
  sat.EmailSettings().SetAutenticacao(true);
  sat.EmailSettings().SetCCo("oculto@exemplo");
  TzelGovX& gov = sat.GetGov();
  EXPECT_EQ(gov.SignerSettings().CertificateName, "Loja Exemplo\r\n");
  EXPECT_EQ(gov.EmailSettings().Server, "smtp.exemplo");
  EXPECT_EQ(gov.EmailSettings().Port, 587);
  EXPECT_TRUE(gov.EmailSettings().Authentication);
  EXPECT_EQ(gov.EmailSettings().BCC, "oculto@exemplo");
  // The copy is made again by each GetGov call, so a setting changed after the first call shows in
  // the next one.
  sat.EmailSettings().SetServidorSmtp("outro");
  EXPECT_EQ(sat.GetGov().EmailSettings().Server, "outro");
}

// Driver binding ------------------------------------------------------------------------

TEST_F(ComponentTest, LoadsAllFifteenFunctions) {
  sat.LoadDllFunctions();
  EXPECT_TRUE(sat.DllCarregada());
  // The whole list is compared: exactly these two messages, in this order, with nothing reported
  // for the single functions.
  EXPECT_EQ(progress, (std::vector<std::string>{"Iniciando carregamento dos métodos da DLL SAT.",
                                                "Finalizando carregamento dos métodos da DLL SAT."}));
  EXPECT_NE(sat.ConsultarSAT(42).find("42|08000|"), std::string::npos);
}

TEST_F(ComponentTest, MissingFunctionIsNamed) {
  sat.SetNomeDllSat(ZEL_TEST_DRIVER_SEM_ATUALIZAR);
  EXPECT_THROW_MSG(sat.LoadDllFunctions(), EzelCFeSatLoadDLLFunctionsException,
                   std::string("Não encontrou a função AtualizarSoftwareSAT na DLL ") + ZEL_TEST_DRIVER_SEM_ATUALIZAR);
  EXPECT_NE(ErrorLog().find("EzelCFeSatLoadDLLFunctionsException : Não encontrou a função AtualizarSoftwareSAT"),
            std::string::npos);
  // The library stays loaded with the other entries resolved, and is not loaded again.
  EXPECT_TRUE(sat.DllCarregada());
  // ConsultarSAT works although the load threw, so a caller that catches the exception can go on
  // using the functions that were found.
  EXPECT_NE(sat.ConsultarSAT(1).find("|08000|"), std::string::npos);
  // The unresolved entry is never called: the failure is the operation's.
  try {
    sat.AtualizarSoftwareSAT(1);
    ADD_FAILURE();
  } catch (const EzelCFeSatAtualizarSoftwareSATException& e) {
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test. The rest of the message is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Problema ao solicitar atualização do SAT: ", 0), 0u) << e.what();
  }
}

TEST_F(ComponentTest, FileThatIsNoLibrary) {
  sat.SetNomeDllSat(ZEL_TEST_NOT_A_LIBRARY);
  // The second round shows that a failed load leaves nothing behind that passes for a loaded
  // library: the call tries again and fails with the same message.
  for (int i = 0; i < 2; ++i) {
    // The message names the file: the operator sees which one would not load.
    EXPECT_THROW_MSG(
        sat.ConsultarSAT(1), EzelCFeSatLoadDLLFunctionsException,
        std::string("Não foi possível carregar a DLL. Verifique o nome da DLL informada: ") + ZEL_TEST_NOT_A_LIBRARY);
    EXPECT_FALSE(sat.DllCarregada());
  }
}

TEST_F(ComponentTest, EmptyLibraryName) {
  sat.SetNomeDllSat("");
  // An operation runs the parameter check first and reports the file as not found; the two blanks
  // in the message surround the empty name. LoadDllFunctions called directly skips that check and
  // has its own class and text.
  EXPECT_THROW_MSG(sat.ConsultarSAT(1), EzelCFeSatNomeDllVazioException, "A DLL:  não foi encontrada.");
  EXPECT_THROW_MSG(sat.LoadDllFunctions(), EzelCFeSatLoadDLLFunctionsException,
                   "Problema ao carregar funções da DLL: O nome da dll não foi configurado.");
}

TEST_F(ComponentTest, SettingTheNameReleasesTheLibrary) {
  sat.LoadDllFunctions();
  sat.SetNomeDllSat(ZEL_TEST_DRIVER_SEM_ATUALIZAR);
  EXPECT_FALSE(sat.DllCarregada());
  // No explicit load is needed after the name changes: the operation loads the new library itself,
  // so a missing function surfaces at the first call, even though ConsultarSAT is not the one
  // missing.
  EXPECT_THROW(sat.ConsultarSAT(1), EzelCFeSatLoadDLLFunctionsException);
  sat.SetNomeDllSat(ZEL_TEST_DRIVER);
  // Calls the very function the previous driver lacked, to show that its unresolved entry did not
  // outlive the change of name.
  EXPECT_NO_THROW(sat.AtualizarSoftwareSAT(1));
}

TEST_F(ComponentTest, NullAnswerIsAFailureOfTheCall) {
  // A null answer has to come out as the blocking operation's own exception, with its prefix, and
  // not as an empty answer or a crash.
  ScopedEnv null("SATTEST_NULL", "1");
  try {
    sat.BloquearSAT(5);
    ADD_FAILURE();
  } catch (const EzelCFeSatBloquearSatException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Problema ao bloquear o SAT: ", 0), 0u);
  }
}

// Parameter check -------------------------------------------------------------------------

struct CheckCase {
  // Printed with a failing row, as the loop below gives no other hint of which one it was.
  const char* what;
  std::string cnpjContribuinte, cnpjSoftwareHouse, uf, codigo;
  int sessao;
  const char* erro;  // nullptr: passes
};

// Each row departs from the good one in at most one value, so a message can come only from the
// check meant. The session limit counts six characters with the sign: 999999 and -99999 pass,
// 1000000 and -100000 do not. The eight accented letters take 16 bytes in UTF-8; both 8 and 16 lie
// between 8 and 32, so that row passes whichever is counted.
TEST_F(ComponentTest, CheckParamsTable) {
  const std::string c14 = "11111111111111";
  const CheckCase cases[] = {
      {"ok", c14, c14, "SP", "12345678", 1, nullptr},
      {"lower uf", c14, c14, "sp", "12345678", 1, nullptr},
      {"cnpj 13", "1111111111111", c14, "SP", "12345678", 1, "O CNPJ do contribuinte deve conter 14 dígitos."},
      {"cnpj letter", "1111111111111a", c14, "SP", "12345678", 1, "O CNPJ do contribuinte deve conter 14 dígitos."},
      {"sh cnpj", c14, "2222", "SP", "12345678", 1, "O CNPJ da software house deve conter 14 dígitos."},
      {"uf XX", c14, c14, "XX", "12345678", 1, "A UF: XX configurada é inválida. Utilizar sigla da UF. Ex: SP"},
      {"uf SPA", c14, c14, "SPA", "12345678", 1, "A UF: SPA configurada é inválida. Utilizar sigla da UF. Ex: SP"},
      {"code 7", c14, c14, "SP", "1234567", 1, "Código de ativação deve conter de 8 à 32 caracteres."},
      {"code 33", c14, c14, "SP", std::string(33, 'a'), 1, "Código de ativação deve conter de 8 à 32 caracteres."},
      {"code 32", c14, c14, "SP", std::string(32, 'a'), 1, nullptr},
      {"code empty", c14, c14, "SP", "", 1, "Código de ativação deve conter de 8 à 32 caracteres."},
      {"code accents", c14, c14, "SP", "çççççççç", 1, nullptr},
      {"session 999999", c14, c14, "SP", "12345678", 999999, nullptr},
      {"session -99999", c14, c14, "SP", "12345678", -99999, nullptr},
      {"session 1000000", c14, c14, "SP", "12345678", 1000000,
       "O número de sessão não deve possuir mais do que 6 dígitos."},
      {"session -100000", c14, c14, "SP", "12345678", -100000,
       "O número de sessão não deve possuir mais do que 6 dígitos."},
  };
  for (const CheckCase& c : cases) {
    sat.SetCnpjContribuinte(c.cnpjContribuinte);
    sat.SetCnpjSoftwareHouse(c.cnpjSoftwareHouse);
    sat.SetUF(c.uf);
    sat.SetCodigoAtivacao(c.codigo);
    try {
      sat.ConsultarSAT(c.sessao);
      // Reached only when the call did not throw, so a row that expects a message fails here.
      EXPECT_EQ(c.erro, nullptr) << c.what;
    } catch (const EzelCFeSatException& e) {
      // Has to come before the comparison below, which would build on a null pointer when a row
      // meant to pass throws. Being an ASSERT, it ends the whole table.
      ASSERT_NE(c.erro, nullptr) << c.what << ": " << e.what();
      EXPECT_EQ(std::string(e.what()), c.erro) << c.what;
    }
  }
}

TEST_F(ComponentTest, ChecksRunInOrderAndRaiseTheirOwnClasses) {
  sat.SetNomeDllSat(dir.Path() + "nao-existe.so");
  // Library and CNPJ are both wrong now, and the library's error is the one raised: its check
  // comes first. After that each value is put right before the next is spoilt.
  sat.SetCnpjContribuinte("1");
  EXPECT_THROW_MSG(sat.ConsultarSAT(1), EzelCFeSatNomeDllVazioException,
                   "A DLL: " + dir.Path() + "nao-existe.so não foi encontrada.");
  sat.SetNomeDllSat(ZEL_TEST_DRIVER);
  EXPECT_THROW(sat.ConsultarSAT(1), EzelCFeSatCNPJContribuinteInvalidoException);
  sat.SetCnpjContribuinte("11111111111111");
  sat.SetUF("ZZ");
  EXPECT_THROW(sat.ConsultarSAT(1), EzelCFeSatUFInvalidaException);
  sat.SetUF("RJ");
  sat.SetCodigoAtivacao("x");
  EXPECT_THROW(sat.ConsultarSAT(1), EzelCFeSatCodigoAtivacaoInvalidoException);
  sat.SetCodigoAtivacao("12345678");
  EXPECT_THROW(sat.ConsultarSAT(1234567), EzelCFeSatNumeroSessaoInvalidoException);
  // No log file was written by a failed check.
  EXPECT_TRUE(test::FilesIn(LogDir()).empty());
}

TEST_F(ComponentTest, SignACTwinChecksArgumentsFirst) {
  // With no library named, an argument's error can appear only if the arguments are checked before
  // the library. The library's own error shows up once all three arguments pass.
  sat.SetNomeDllSat("");
  const std::string c14 = "11111111111111";
  EXPECT_THROW_MSG(sat.AssociarAssinaturaSignAC(1, "1", c14, "x"), EzelCFeSatAssociarAssinaturaException,
                   "O CNPJ do contribuinte deve conter 14 dígitos.");
  EXPECT_THROW_MSG(sat.AssociarAssinaturaSignAC(1, c14, "1", "x"), EzelCFeSatAssociarAssinaturaException,
                   "O CNPJ da software house deve conter 14 dígitos.");
  EXPECT_THROW_MSG(sat.AssociarAssinaturaSignAC(1, c14, c14, ""), EzelCFeSatAssociarAssinaturaException,
                   "A assinatura SignAC deve ser informada.");
  EXPECT_THROW_MSG(sat.AssociarAssinaturaSignAC(1, c14, c14, "x"), EzelCFeSatNomeDllVazioException,
                   "A DLL:  não foi encontrada.");
  // The component's own CNPJs are not checked here.
  sat.SetNomeDllSat(ZEL_TEST_DRIVER);
  sat.SetCnpjContribuinte("");
  EXPECT_NO_THROW(sat.AssociarAssinaturaSignAC(1, c14, c14, "assinatura"));
  // The activation code is not among the arguments, so the component's own one is still checked
  // for this call.
  sat.SetCodigoAtivacao("");
  EXPECT_THROW(sat.AssociarAssinaturaSignAC(1, c14, c14, "x"), EzelCFeSatCodigoAtivacaoInvalidoException);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

using test::ComponentTest;

TEST_F(ComponentTest, BareNameIsTheFileInTheCurrentFolder) {
  // The current folder belongs to the whole process, so it is kept here and put back on the last
  // line. The checks between are EXPECTs, which do not leave the test early.
  const std::string antes = std::filesystem::current_path().string();
  std::filesystem::current_path(std::filesystem::path(ZEL_TEST_DRIVER).parent_path());
  // Given a name without a slash, the system loader looks in its own search paths and not in the
  // current folder, so the component has to turn the bare name into a path for this to work.
  sat.SetNomeDllSat(std::filesystem::path(ZEL_TEST_DRIVER).filename().string());
  EXPECT_NO_THROW(sat.ConsultarSAT(1));
  EXPECT_TRUE(sat.DllCarregada());
  std::filesystem::current_path(antes);
}

}  // namespace
}  // namespace zel
