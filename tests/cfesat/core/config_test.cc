/*
 * Checks that SaveConfig and LoadConfig carry a whole configuration through an ini file or a
 * caller's ini object, and that secrets never stand in it in clear once saved. The usual path is
 * to set values on `sat`, save, look at the raw text, then load into a second component, so that
 * the values can only have come from what was written. Another group feeds damaged, oddly encoded
 * or foreign input and expects an error that leaves component and file as they were. The last
 * group saves and loads from several threads and processes, or kills a save midway, and accepts
 * only one whole configuration. All of them depend on the fixture's key paths and on clearing the
 * cached key whenever the key in force should change.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatUtils.h"
#include "test_support.h"
#include "../../support/other_account.h"
#include "../../support/write_steps.h"
#include "zel/platform/codepage.h"
#include "zel/platform/fs.h"
#include "zel/platform/ini.h"
#include "zel/platform/secret.h"

namespace zel {
namespace {

using test::ComponentTest;
using test::ReadAll;
using test::ScopedEnv;

// Gives each test its own key locations inside the temp folder, so that protecting a secret does
// not depend on a key of the account running the tests.
class Config : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    // The variables are already set here, because members are built before SetUp runs. A key
    // cached by an earlier test would otherwise be used in spite of them.
    secret::ResetKeyCache();
  }
  void TearDown() override { secret::ResetKeyCache(); }
  // `dir` belongs to the base class and is therefore already built when this initialiser reads its
  // path.
  ScopedEnv key_{"ZEL_KEY_FILE", dir.Path() + "chave/secret.key"};
  ScopedEnv machineKey_{"ZEL_MACHINE_KEY_FILE", dir.Path() + "etc/secret.key"};  // absent unless installed
};

TEST_F(Config, SaveThenLoadRestoresEverything) {
  sat.SetCodigoAtivacao("codigo-secreto-1");
  sat.SetUF("rj");
  sat.SetValidarEsquemaAntesEnvio(true);
  sat.NomeCertificado().SetText("Primeiro\r\nSegundo\r\n");
  sat.ConfigImpressaoCFe().setQtdeCopias(3);
  // A line break inside a value has to survive a format that gives each key one line. The mail
  // text below goes further and mixes CR LF with a lone LF, and both must come back as they were.
  sat.ConfigImpressaoCFe().SetParamsAvancados("a=1\r\nb=2");
  TInterfaceRede& r = sat.ConfiguracaoInterfaceDeRede();
  r.SetTipoInter("WIFI");
  r.SetCodigo("wifi-secreto");
  r.SetSenha("pppoe-secreto");
  r.SetProxy_senha("proxy-secreto");
  sat.EmailSettings().SetSenha("smtp-secreto");
  sat.EmailSettings().SetMensagem("Olá,\r\nsegue o cupom.\nAtt");
  sat.EmailSettings().SetPorta(587);
  sat.EmailSettings().SetAnexarImpressao(false);
  const std::string arquivo = dir.Path() + "config.ini";
  sat.SaveConfig(arquivo);

  const std::string texto = ReadAll(arquivo);
  // The saved text is searched for the start of each secret, so "codigo-secreto" also finds
  // "codigo-secreto-1".
  for (const char* segredo : {"codigo-secreto", "wifi-secreto", "pppoe-secreto", "proxy-secreto", "smtp-secreto"}) {
    EXPECT_EQ(texto.find(segredo), std::string::npos) << segredo;
  }
  struct stat st {};
  ASSERT_EQ(stat(arquivo.c_str(), &st), 0);
  // The file holds protected secrets and is created for its owner alone: no bits for group or
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TzelCFeSat outro;
  outro.LoadConfig(arquivo);
  EXPECT_EQ(outro.CodigoAtivacao(), "codigo-secreto-1");
  EXPECT_EQ(outro.UF(), "RJ");
  EXPECT_EQ(outro.NomeDllSat(), ZEL_TEST_DRIVER);
  // No operation has been called on `outro`, so it is the load itself that loaded the driver.
  EXPECT_TRUE(outro.DllCarregada());
  EXPECT_EQ(outro.CnpjContribuinte(), "11111111111111");
  EXPECT_EQ(outro.CnpjSoftwareHouse(), "22222222222222");
  EXPECT_TRUE(outro.ValidarEsquemaAntesEnvio());
  EXPECT_EQ(outro.NomeCertificado().Lines(), (std::vector<std::string>{"Primeiro", "Segundo"}));
  EXPECT_EQ(outro.DiretorioLog(), sat.DiretorioLog());
  EXPECT_EQ(outro.DiretorioLogErro(), sat.DiretorioLogErro());
  EXPECT_EQ(outro.DiretorioTemplates(), sat.DiretorioTemplates());
  EXPECT_EQ(outro.ConfigImpressaoCFe().QtdeCopias(), 3);
  EXPECT_EQ(outro.ConfigImpressaoCFe().ParamsAvancados(), "a=1\r\nb=2");
  EXPECT_EQ(outro.ConfiguracaoInterfaceDeRede().TipoInter(), "WIFI");
  EXPECT_EQ(outro.ConfiguracaoInterfaceDeRede().Codigo(), "wifi-secreto");
  EXPECT_EQ(outro.ConfiguracaoInterfaceDeRede().Senha(), "pppoe-secreto");
  EXPECT_EQ(outro.ConfiguracaoInterfaceDeRede().Proxy_senha(), "proxy-secreto");
  EXPECT_EQ(outro.EmailSettings().Senha(), "smtp-secreto");
  EXPECT_EQ(outro.EmailSettings().Mensagem(), "Olá,\r\nsegue o cupom.\nAtt");
  EXPECT_EQ(outro.EmailSettings().Porta(), 587);
  EXPECT_FALSE(outro.EmailSettings().AnexarImpressaoPDF());
}

// Two names need some form that fits on one line, while a single name is stored as plain text that
// a person can read and edit. The in-memory object shows the stored strings without a file, among
// them the boolean written as "0".
TEST_F(Config, SingleCertificateNameIsWrittenAsItStands) {
  sat.NomeCertificado().SetText("Loja Exemplo LTDA");
  ini::TMemIniFile mem;
  sat.SaveConfig(&mem);
  EXPECT_EQ(mem.ReadString("CFESAT", "NomeCertificado", "?"), "Loja Exemplo LTDA");
  EXPECT_EQ(mem.ReadString("CFESAT", "UF", "?"), "SP");
  EXPECT_EQ(mem.ReadString("CFESAT", "ValidarEsquemaAntesEnvio", "?"), "0");
}

TEST_F(Config, HandWrittenPlainSecretsLoad) {
  const std::string arquivo = dir.Path() + "manual.ini";
  // A secret without the protection mark is taken as plain text. The section name is in lower case
  // and blanks surround the `=` and the value: neither may matter, so " plain-code " loads as
  // "plain-code".
  std::ofstream(arquivo) << "[cfesat]\r\nNomeDllSat=" << ZEL_TEST_DRIVER
                         << "\r\nCodigoAtivacao = plain-code \r\n[MAIL]\r\nSenha=plain-smtp\r\n"
                            "[CFESATNETWORK]\r\nproxy_senha=plain-proxy\r\n";
  sat.LoadConfig(arquivo);
  EXPECT_EQ(sat.CodigoAtivacao(), "plain-code");
  EXPECT_EQ(sat.EmailSettings().Senha(), "plain-smtp");
  EXPECT_EQ(sat.ConfiguracaoInterfaceDeRede().Proxy_senha(), "plain-proxy");
}

// A hand-written file may hold a secret twice: the save protects the first
// line and drops the later ones, so no copy stays in clear.
TEST_F(Config, PlainSecretInADuplicateLineIsGoneAfterASave) {
  const std::string arquivo = dir.Path() + "manual.ini";
  std::ofstream(arquivo) << "[CFESAT]\nNomeDllSat=" << ZEL_TEST_DRIVER
                         << "\nCodigoAtivacao=codigo-um\n[MAIL]\nSenha=smtp-um\n[cfesat]\ncodigoativacao=codigo-dois\n"
                            "[mail]\nSENHA=smtp-dois\n";
  sat.LoadConfig(arquivo);
  // [CFESAT] and [cfesat] are one section and the key's case does not count either, so the file
  // holds the code twice and the first one is used.
  EXPECT_EQ(sat.CodigoAtivacao(), "codigo-um");
  sat.SaveConfig(arquivo);
  const std::string texto = ReadAll(arquivo);
  for (const char* segredo : {"codigo-um", "codigo-dois", "smtp-um", "smtp-dois"}) {
    EXPECT_EQ(texto.find(segredo), std::string::npos) << segredo << "\n" << texto;
  }
  TzelCFeSat outro;
  outro.LoadConfig(arquivo);
  EXPECT_EQ(outro.CodigoAtivacao(), "codigo-um");
  EXPECT_EQ(outro.EmailSettings().Senha(), "smtp-um");
}

// Every text comes back byte for byte, also one that is not UTF-8 and one
// with blanks at its ends; the file stays UTF-8, so a value that is not
// never changes how the others read, save after save.
TEST_F(Config, EveryValueComesBackAsItWas) {
  TInterfaceRede& r = sat.ConfiguracaoInterfaceDeRede();
  // A lone E9 byte is é in Latin-1 but is not valid UTF-8, so it cannot go into the file as it
  // stands.
  r.SetSSID("caf\xE9");
  // The three bytes encode a surrogate, which UTF-8 forbids. The `\x41` after them is plain text
  // of four characters and must not come back as the letter A.
  r.SetUsuario("\xED\xA0\x80 e \\x41");
  sat.EmailSettings().SetAssunto("São Paulo");
  // Blanks and tabs at the ends would be lost to the trimming an ini read does, so such a value
  // needs the escaped form although it is valid UTF-8.
  sat.EmailSettings().SetMensagem("  Olá\tmundo\t");
  sat.ConfigImpressaoCFe().SetLineDelimiter(" ");
  sat.ConfigImpressaoCFe().SetParamsAvancados("\ta=1 ");
  sat.NomeCertificado().SetText("Loja São João:11111111111111");
  // The value itself begins with the mark of an escaped text. It has to come back whole, not with
  // the mark taken off.
  sat.SetCnpjSoftwareHouse("zeltxt1:literal");
  const auto conferir = [](TzelCFeSat& s) {
    EXPECT_EQ(s.ConfiguracaoInterfaceDeRede().SSID(), "caf\xE9");
    EXPECT_EQ(s.ConfiguracaoInterfaceDeRede().Usuario(), "\xED\xA0\x80 e \\x41");
    EXPECT_EQ(s.EmailSettings().Assunto(), "São Paulo");
    EXPECT_EQ(s.EmailSettings().Mensagem(), "  Olá\tmundo\t");
    EXPECT_EQ(s.ConfigImpressaoCFe().LineDelimiter(), " ");
    EXPECT_EQ(s.ConfigImpressaoCFe().ParamsAvancados(), "\ta=1 ");
    // The certificate names are a list of lines, so a text set without a final break reads back
    // with CR LF added.
    EXPECT_EQ(s.NomeCertificado().Text(), "Loja São João:11111111111111\r\n");
    EXPECT_EQ(s.CnpjSoftwareHouse(), "zeltxt1:literal");
  };
  const std::string arquivo = dir.Path() + "config.ini";
  sat.SaveConfig(arquivo);
  const std::string texto = ReadAll(arquivo);
  // Shows the stored form: the mark, then the text with each troublesome byte as `\x` and two hex
  // digits. A value that needs none of this, like the subject below, stays readable and has no
  // mark.
  EXPECT_NE(texto.find("\nSSID=zeltxt1:caf\\xE9\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find("\nLineDelimiter=zeltxt1:\\x20\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find("\nAssunto=São Paulo\n"), std::string::npos) << texto;
  // Each round loads the file and saves over it, so an escape applied twice, such as a backslash
  // doubled at every save, would show up in the second or third round.
  for (int vez = 0; vez < 3; ++vez) {
    SCOPED_TRACE("save " + std::to_string(vez));
    EXPECT_TRUE(codepage::IsValidUtf8(ReadAll(arquivo)));
    TzelCFeSat outro;
    outro.LoadConfig(arquivo);
    conferir(outro);
    outro.SaveConfig(arquivo);
  }
  ini::TMemIniFile memoria;
  sat.SaveConfig(&memoria);
  TzelCFeSat outro;
  outro.LoadConfig(&memoria);
  conferir(outro);
}

// A file an earlier release wrote: a raw Latin-1 network name beside UTF-8
// text. It loads with every value as that release held it, and a save onto
// it writes a UTF-8 file that loads the same.
TEST_F(Config, FileOfAnEarlierReleaseLoadsAndIsSavedOver) {
  const std::string arquivo = dir.Path() + "anterior.ini";
  // The comment and the two network values hold single-byte letters, while the subject is UTF-8,
  // so no single encoding fits the whole text. The blanks around the network name are trimmed, the
  // E9 byte is kept.
  std::ofstream(arquivo) << "; configura\xE7\xE3o da loja\n[CFESAT]\nNomeDllSat=" << ZEL_TEST_DRIVER
                         << "\n[MAIL]\nAssunto=São Paulo\n[CFESATNETWORK]\nSSID= caf\xE9 \nUsuario=jos\xE9\n"
                            "[EXTRA]\nchave=valor\n";
  sat.LoadConfig(arquivo);
  EXPECT_EQ(sat.EmailSettings().Assunto(), "São Paulo");
  EXPECT_EQ(sat.ConfiguracaoInterfaceDeRede().SSID(), "caf\xE9");
  EXPECT_EQ(sat.ConfiguracaoInterfaceDeRede().Usuario(), "jos\xE9");
  sat.SaveConfig(arquivo);
  const std::string texto = ReadAll(arquivo);
  EXPECT_TRUE(codepage::IsValidUtf8(texto)) << texto;
  // The comment line is converted to UTF-8, whereas the network name keeps its byte in escaped
  // form, since a setting must not change its value.
  EXPECT_NE(texto.find("; configuração da loja\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find("\nSSID=zeltxt1:caf\\xE9\n"), std::string::npos) << texto;
  // A section the component knows nothing about is carried over by the save.
  EXPECT_NE(texto.find("[EXTRA]\nchave=valor\n"), std::string::npos) << texto;
  TzelCFeSat outro;
  outro.LoadConfig(arquivo);
  EXPECT_EQ(outro.EmailSettings().Assunto(), "São Paulo");
  EXPECT_EQ(outro.ConfiguracaoInterfaceDeRede().SSID(), "caf\xE9");
}

// What such a file cannot hold as a value is refused naming its line; a
// save onto any file succeeds whatever the old text, and the load after it
// reads what was saved.
TEST_F(Config, SaveOntoAFileThatDoesNotReadSucceeds) {
  const std::string arquivo = dir.Path() + "ilegivel.ini";
  const std::string driver = std::string("[CFESAT]\nNomeDllSat=") + ZEL_TEST_DRIVER + "\n";
  const struct {
    const char* name;
    std::string bytes;
    std::string load;  // the load's message
  } cases[] = {
      {"latin-1 section name", driver + "[MAIL]\nAssunto=São Paulo\n[CONEX\xC3O]\nx=1\n",
       "Problema ao carregar configurações: Não foi possível ler o arquivo " + arquivo +
           ": a linha 5 não é UTF-8 como o resto do texto"},
      {"utf-8 mark before latin-1", "\xEF\xBB\xBF" + driver + "[MAIL]\nAssunto=S\xE3o Paulo\n",
       "Problema ao carregar configurações: Não foi possível ler o arquivo " + arquivo +
           ": a linha 4 não é UTF-8, e o texto começa com a marca de UTF-8"},
      {"binary", std::string("\x00\xFF\xFE\x01\xC3\xA7\x80\n", 8),
       "Problema ao carregar configurações: Não foi possível ler o arquivo " + arquivo +
           ": a linha 1 não é UTF-8 como o resto do texto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the unreadable bytes back for each case, as the save of the previous round replaced
    // them with a good file.
    test::WriteFile(arquivo, c.bytes);
    EXPECT_THROW_MSG(sat.LoadConfig(arquivo), EzelCFeSatLoadConfigException, c.load);
    // A load needs a driver it can load, so the saved file has to name one for the last load of
    // the round to succeed.
    sat.SetNomeDllSat(ZEL_TEST_DRIVER);
    sat.EmailSettings().SetAssunto("Cupom de São Paulo");
    EXPECT_NO_THROW(sat.SaveConfig(arquivo));
    EXPECT_TRUE(codepage::IsValidUtf8(ReadAll(arquivo)));
    TzelCFeSat outro;
    outro.LoadConfig(arquivo);
    EXPECT_EQ(outro.EmailSettings().Assunto(), "Cupom de São Paulo");
  }
}

// A text setting holding a NUL is refused by the save as the load refuses
// it, the file left as it was: every file a save writes loads.
TEST_F(Config, SaveRefusesANulTheLoadWouldRefuse) {
  const std::string arquivo = dir.Path() + "cfesatConfig.ini";
  // Hides the fixture's `sat`, so the file is written from a component that holds nothing but its
  // defaults and the driver's name.
  TzelCFeSat sat;
  sat.SetNomeDllSat(ZEL_TEST_DRIVER);
  sat.SaveConfig(arquivo);
  const std::string antes = ReadAll(arquivo);
  // The explicit length of 7 keeps the NUL and the x; without it the string would stop at "Cupom"
  // and there would be nothing to refuse.
  sat.EmailSettings().SetAssunto(std::string("Cupom\0x", 7));
  EXPECT_THROW_MSG(sat.SaveConfig(arquivo), EzelCFeSatSaveConfigException,
                   "Problema ao salvar configurações: O valor da chave Assunto da seção [MAIL] contém o caractere NUL "
                   "(\\x00)");
  EXPECT_EQ(ReadAll(arquivo), antes);
  // A secret is stored protected, whatever bytes it holds, and comes back.
  sat.EmailSettings().SetAssunto("Cupom");
  sat.EmailSettings().SetSenha(std::string("a\0b", 3));
  sat.SaveConfig(arquivo);
  TzelCFeSat outro;
  outro.LoadConfig(arquivo);
  EXPECT_EQ(outro.EmailSettings().Senha(), std::string("a\0b", 3));
}

// A configuration written in windows-1252 by hand (Notepad) loads, its
// chance UTF-8 pairs ("É”") read as the windows-1252 letters they are.
TEST_F(Config, WindowsFileLoadsWhateverPairsItHolds) {
  const std::string arquivo = dir.Path() + "cfesatConfig.ini";
  // The last two bytes of the message, C9 94, happen to form one valid UTF-8 character, but 93 and
  // the C3 before an O do not. The line must therefore be read as windows-1252 throughout, giving
  // É and a closing quote instead of that one character.
  std::ofstream(arquivo) << "[CFESAT]\r\nNomeDllSat=" << ZEL_TEST_DRIVER
                         << "\r\n[MAIL]\r\nAssunto=Cupom fiscal eletr\xF4nico\r\n"
                            "Mensagem=Atenciosamente, \x93PADARIA S\xC3O JOS\xC9\x94\r\n";
  sat.LoadConfig(arquivo);
  // The values come out as UTF-8 here, unlike the raw E9 of the earlier-release test, whose file
  // also held real UTF-8 text.
  EXPECT_EQ(sat.EmailSettings().Mensagem(), "Atenciosamente, “PADARIA SÃO JOSÉ”");
  EXPECT_EQ(sat.EmailSettings().Assunto(), "Cupom fiscal eletrônico");
}

// A save to a bare name that exists nowhere writes that name beside the
// executable, where a load of the same name finds it; the default file is
// written only when it is the one named.
TEST_F(Config, SaveToANewNameNeverWritesTheDefaultFile) {
  const std::string exe = fs::ExeDir();
  const std::string padrao = exe + "cfesatConfig.ini";
  const std::string novo = "zel-teste-loja2.ini";
  // Both checks stand before `limpeza` exists: if one fails, the test ends without deleting a file
  // it did not create.
  ASSERT_FALSE(fs::Exists(padrao));
  ASSERT_FALSE(fs::Exists(exe + novo));
  test::WriteFile(padrao, "[MAIL]\nAssunto=padrao\n");
  // Removes both files from the executable's folder however the test ends, since other tests count
  // on the default file not being there.
  struct Limpeza {
    std::string a, b;
    ~Limpeza() {
      std::remove(a.c_str());
      std::remove(b.c_str());
    }
  } limpeza{padrao, exe + novo};
  sat.SetNomeDllSat(ZEL_TEST_DRIVER);
  sat.EmailSettings().SetAssunto("loja 2");
  sat.SaveConfig(novo);
  // Its content is compared whole: the save under another name must neither rewrite the default
  // file nor add a line to it.
  EXPECT_EQ(ReadAll(padrao), "[MAIL]\nAssunto=padrao\n");
  EXPECT_NE(ReadAll(exe + novo).find("\nAssunto=loja 2\n"), std::string::npos);
  TzelCFeSat outro;
  outro.LoadConfig(novo);
  EXPECT_EQ(outro.EmailSettings().Assunto(), "loja 2");
  // A missing folder: the name beside the executable as well.
  sat.EmailSettings().SetAssunto("loja 2, de novo");
  // The folder `nao` does not exist and is not created. Save and load both drop it and meet at the
  // same name beside the executable.
  sat.SaveConfig(dir.Path() + "nao/" + novo);
  outro.LoadConfig(dir.Path() + "nao/" + novo);
  EXPECT_EQ(outro.EmailSettings().Assunto(), "loja 2, de novo");
  EXPECT_EQ(ReadAll(padrao), "[MAIL]\nAssunto=padrao\n");
  // A folder is no file name.
  EXPECT_THROW_MSG(sat.SaveConfig(dir.Path()), EzelCFeSatSaveConfigException,
                   "Problema ao salvar configurações: O caminho " + dir.Path() + " não nomeia um arquivo");
  // Named, the default file is written.
  sat.SaveConfig("");
  EXPECT_NE(ReadAll(padrao).find("\nAssunto=loja 2, de novo\n"), std::string::npos);
}

// An escaped NUL in a value is refused naming the key, never taken as the
// text before it (a driver loaded under a shorter name).
TEST_F(Config, EscapedNulIsRefusedNamingTheKey) {
  const std::string arquivo = dir.Path() + "nul.ini";
  const std::string antes = sat.NomeDllSat();
  // The doubled backslash puts the four characters `\x00` into the file, not a NUL byte; only
  // undoing the escape would produce one. The first text spoils the driver's name and the second a
  // password, and `senha` picks the key and section the message must name.
  for (const std::string& linha :
       {"[CFESAT]\nNomeDllSat=zeltxt1:" + std::string(ZEL_TEST_DRIVER) + "\\x00x\n",
        "[CFESAT]\nNomeDllSat=" + std::string(ZEL_TEST_DRIVER) + "\n[MAIL]\nSenha=zeltxt1:a\\x00b\n"}) {
    test::WriteFile(arquivo, linha);
    const bool senha = linha.find("Senha") != std::string::npos;
    EXPECT_THROW_MSG(sat.LoadConfig(arquivo), EzelCFeSatLoadConfigException,
                     std::string("Problema ao carregar configurações: O valor da chave ") +
                         (senha ? "Senha da seção [MAIL]" : "NomeDllSat da seção [CFESAT]") +
                         " contém o caractere NUL (\\x00)");
  }
  EXPECT_EQ(sat.NomeDllSat(), antes);
}

// Absent keys fall back in two ways. UF, activation code, folders and mail settings take their
// defaults, while the line delimiter and the network name keep what the component held, hence "#"
// and "atual" below.
TEST_F(Config, OnlyTheLibraryNameLoadsEveryDefault) {
  sat.ConfiguracaoInterfaceDeRede().SetSSID("atual");
  sat.ConfigImpressaoCFe().SetLineDelimiter("#");
  const std::string arquivo = dir.Path() + "minimo.ini";
  std::ofstream(arquivo) << "[CFESAT]\nNomeDllSat=" << ZEL_TEST_DRIVER << "\n";
  sat.LoadConfig(arquivo);
  const std::string exe = fs::ExeDir();
  EXPECT_EQ(sat.UF(), "SP");
  EXPECT_EQ(sat.CodigoAtivacao(), "");
  EXPECT_EQ(sat.DiretorioLog(), exe + "Log/");
  EXPECT_EQ(sat.DiretorioTemplates(), exe + "Templates/");
  EXPECT_EQ(sat.DiretorioLogErro(), exe);
  EXPECT_EQ(sat.ConfigImpressaoCFe().QtdeCopias(), 1);
  EXPECT_EQ(sat.ConfigImpressaoCFe().LineDelimiter(), "#");
  EXPECT_EQ(sat.ConfiguracaoInterfaceDeRede().SSID(), "atual");
  EXPECT_EQ(sat.EmailSettings().TimeOut(), 30000);
  EXPECT_TRUE(sat.EmailSettings().AnexarImpressaoPDF());
}

TEST_F(Config, MissingLibraryFailsAndAppliesNothing) {
  const std::string arquivo = dir.Path() + "semdll.ini";
  // UF and CNPJ in this file are good, so finding the old ones afterwards shows that nothing is
  // applied once the driver fails.
  std::ofstream(arquivo) << "[CFESAT]\nNomeDllSat=" << dir.Path()
                         << "nao-existe.so\nUF=RS\nCnpjContribuinte=33333333333333\n";
  try {
    sat.LoadConfig(arquivo);
    ADD_FAILURE();
  } catch (const EzelCFeSatLoadConfigException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Problema ao carregar configurações: ", 0), 0u);
  }
  EXPECT_EQ(sat.UF(), "SP");
  EXPECT_EQ(sat.CnpjContribuinte(), "11111111111111");
  EXPECT_EQ(sat.NomeDllSat(), ZEL_TEST_DRIVER);
}

// Everything a load may change, as text, to compare before and after.
std::vector<std::string> Estado(TzelCFeSat& s) {
  TConfigImpressaoCFe& p = s.ConfigImpressaoCFe();
  TInterfaceRede& r = s.ConfiguracaoInterfaceDeRede();
  TzelEmailSettings& e = s.EmailSettings();
  return {s.NomeDllSat(),
          s.CodigoAtivacao(),
          s.CnpjContribuinte(),
          s.CnpjSoftwareHouse(),
          s.UF(),
          s.DiretorioTemplates(),
          s.DiretorioEsquemas(),
          s.DiretorioLog(),
          s.DiretorioLogErro(),
          s.DiretorioCopiaSeguranca(),
          s.NomeCertificado().Text(),
          std::to_string(s.ValidarEsquemaAntesEnvio()),
          std::to_string(s.UtilizarEmuladorSefaz()),
          p.LogotipoEmitente(),
          p.LineDelimiter(),
          std::to_string(p.QtdeCopias()),
          p.ParamsAvancados(),
          r.SSID(),
          r.Codigo(),
          r.Senha(),
          r.Proxy_senha(),
          e.ServidorSmtp(),
          e.Senha(),
          std::to_string(e.TimeOut()),
          std::to_string(e.AnexarImpressaoPDF()),
          std::to_string(s.DllCarregada())};
}

TEST_F(Config, FailedLoadLeavesTheComponentAsItWas) {
  // Loads the driver first, so there is a working one that a failed load could wrongly release.
  sat.LoadDllFunctions();
  sat.EmailSettings().SetSenha("smtp-atual");
  sat.ConfiguracaoInterfaceDeRede().SetSSID("rede-atual");
  sat.NomeCertificado().SetText("Atual");
  const std::vector<std::string> antes = Estado(sat);
  const std::string novo = dir.Path() + "novo/";

  // Each case spoils one thing in a file that is otherwise good, which pins the failure to that
  // thing.
  struct Caso {
    const char* nome;
    std::function<void(ini::TCustomIniFile&)> estragar;
  };
  const Caso casos[] = {
      {"altered activation code",
       [](ini::TCustomIniFile& f) {
         std::string v = f.ReadString("CFESAT", "CodigoAtivacao", "");
         // Swaps one character near the end for A, or for B if it is an A already, so the value is
         // certain to differ from the protected one.
         v[v.size() - 3] = v[v.size() - 3] == 'A' ? 'B' : 'A';
         f.WriteString("CFESAT", "CodigoAtivacao", v);
       }},
      {"SMTP password moved from another key, the last value read",
       [](ini::TCustomIniFile& f) { f.WriteString("MAIL", "Senha", f.ReadString("CFESATNETWORK", "Senha", "")); }},
      {"driver without a function",
       [](ini::TCustomIniFile& f) { f.WriteString("CFESAT", "NomeDllSat", ZEL_TEST_DRIVER_SEM_ATUALIZAR); }},
      {"driver that is not a library",
       [](ini::TCustomIniFile& f) { f.WriteString("CFESAT", "NomeDllSat", ZEL_TEST_NOT_A_LIBRARY); }},
      {"no driver named", [](ini::TCustomIniFile& f) { f.WriteString("CFESAT", "NomeDllSat", ""); }},
  };
  for (const Caso& caso : casos) {
    const std::string arquivo = dir.Path() + "estragado.ini";
    // Starts each round from no file, so the damage of the round before cannot remain.
    std::remove(arquivo.c_str());
    {
      ini::TIniFile f(arquivo);
      // The three folders do not exist, and the setters of such paths create them. A load that set
      // the folders before meeting the bad value would leave them on disk, which the exists check
      // below would find.
      f.WriteString("CFESAT", "DiretorioLog", novo + "Log/");
      f.WriteString("CFESAT", "DiretorioLogErro", novo + "LogErro/");
      f.WriteString("CFESAT", "DiretorioCopiaSeguranca", novo + "Copia/");
      f.WriteString("CFESAT", "NomeDllSat", ZEL_TEST_DRIVER);
      f.WriteString("CFESAT", "CodigoAtivacao", secret::Protect("codigo-novo", "CFESAT", "CodigoAtivacao"));
      f.WriteString("CFESAT", "UF", "RS");
      f.WriteString("CFESAT", "NomeCertificado", "Novo");
      f.WriteString("CFESATPRINT", "QtdeCopias", "4");
      f.WriteString("CFESATNETWORK", "SSID", "rede-nova");
      f.WriteString("CFESATNETWORK", "Senha", secret::Protect("pppoe-novo", "CFESATNETWORK", "Senha"));
      f.WriteString("MAIL", "Senha", secret::Protect("smtp-novo", "MAIL", "Senha"));
      caso.estragar(f);
    }
    progress.clear();
    EXPECT_THROW(sat.LoadConfig(arquivo), EzelCFeSatLoadConfigException) << caso.nome;
    EXPECT_EQ(Estado(sat), antes) << caso.nome;
    EXPECT_FALSE(std::filesystem::exists(novo)) << caso.nome;
    // If a round did create the folders, they go now, so that the next round is not blamed for
    // them.
    std::filesystem::remove_all(novo);
    // The entries still point into the driver that stayed loaded.
    std::string resposta;
    EXPECT_NO_THROW(resposta = sat.ConsultarSAT(7)) << caso.nome;
    EXPECT_NE(resposta.find("7|08000|"), std::string::npos) << caso.nome;
  }
  // The same file without damage loads whole.
  {
    ini::TIniFile f(dir.Path() + "estragado.ini");
    // The last case emptied the driver's name, and putting it back is all the file needs to be
    // good again.
    f.WriteString("CFESAT", "NomeDllSat", ZEL_TEST_DRIVER);
  }
  sat.LoadConfig(dir.Path() + "estragado.ini");
  EXPECT_EQ(sat.UF(), "RS");
  EXPECT_EQ(sat.DiretorioLog(), novo + "Log/");
  EXPECT_TRUE(std::filesystem::exists(novo + "Log/"));
  EXPECT_TRUE(sat.DllCarregada());
}

TEST_F(Config, ProtectedValueMovedToAnotherKeyIsRefused) {
  ini::TMemIniFile mem;
  sat.SetCodigoAtivacao("codigo-original");
  sat.EmailSettings().SetSenha("smtp-secreto");
  sat.SaveConfig(&mem);
  const std::string senha = mem.ReadString("MAIL", "Senha", "");
  // Without the mark the moved value would load as plain text and the test would prove nothing
  // about protection.
  ASSERT_TRUE(senha.starts_with(secret::kMark));
  // Protect is given the section and key along with the secret, so a value is good only where it
  // was made. Here the mail password stands in the place of the activation code.
  mem.WriteString("CFESAT", "CodigoAtivacao", senha);
  TzelCFeSat outro;
  try {
    outro.LoadConfig(&mem);
    ADD_FAILURE() << "loaded the SMTP password as the activation code";
  } catch (const EzelCFeSatLoadConfigException& e) {
    const std::string mensagem = e.what();
    // The message may name the key at fault but must not show the secret.
    EXPECT_EQ(mensagem.find("smtp-secreto"), std::string::npos) << mensagem;
    EXPECT_NE(mensagem.find("CodigoAtivacao"), std::string::npos) << mensagem;
  }
  EXPECT_EQ(outro.CodigoAtivacao(), "");
  // Under its own key the password was still good, yet it is not taken over either, because the
  // load failed as a whole.
  EXPECT_EQ(outro.EmailSettings().Senha(), "");
}

// The set-up wizard saves under one account and the point of sale loads
// under another: with a machine key neither needs a key of its own.
TEST_F(Config, SavedUnderOneAccountLoadsUnderAnother) {
  // Clears the path to a key of the account's own, which the fixture had set. What is left is the
  // machine key, written below at the path that the fixture's second variable names.
  ScopedEnv semChave("ZEL_KEY_FILE", "");
  ScopedEnv xdg("XDG_CONFIG_HOME", "");
  ScopedEnv home("HOME", dir.Path() + "assistente");
  std::filesystem::create_directories(dir.Path() + "etc");
  ::chmod((dir.Path() + "etc").c_str(), 0750);
  test::WriteFile(dir.Path() + "etc/secret.key", std::string(32, 'k'));
  ::chmod((dir.Path() + "etc/secret.key").c_str(), 0640);

  sat.SetCodigoAtivacao("codigo-da-loja");
  sat.ConfiguracaoInterfaceDeRede().SetCodigo("wifi-da-loja");
  const std::string arquivo = dir.Path() + "loja.ini";
  sat.SaveConfig(arquivo);

  ScopedEnv outraConta("HOME", dir.Path() + "pdv");
  // Without this the load would use the key still in memory from the save, and would succeed
  // whether or not the second account could find one.
  secret::ResetKeyCache();
  TzelCFeSat pdv;
  pdv.LoadConfig(arquivo);
  EXPECT_EQ(pdv.CodigoAtivacao(), "codigo-da-loja");
  EXPECT_EQ(pdv.ConfiguracaoInterfaceDeRede().Codigo(), "wifi-da-loja");
  // Neither home folder came into being, so no key was written for either account.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "assistente"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "pdv"));
}

// The README's set-up with two real accounts: the installer saves as root,
// the file is handed to the point of sale's account (nobody:nogroup 0640),
// the set-up wizard saves again as root, and the point of sale still loads
// what it saved; the file keeps its owner, group and mode across the save.
TEST_F(Config, TheSetUpSavesAsRootAndThePointOfSaleLoadsAsItsOwnAccount) {
  // Handing the file to another owner and then acting as that account both need root, so under
  // other accounts the test is skipped, not failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two accounts";
  ScopedEnv semChave("ZEL_KEY_FILE", "");
  ScopedEnv xdg("XDG_CONFIG_HOME", "");
  ScopedEnv home("HOME", dir.Path() + "assistente");
  test::InstallSharedMachineKey(dir.Path() + "etc");
  test::OpenWayFor(dir.Path());
  const std::string pasta = dir.Path() + "pdv/";
  std::filesystem::create_directories(pasta);
  ::chmod(pasta.c_str(), 0755);
  const std::string arquivo = pasta + "cfesatConfig.ini";

  sat.SetCodigoAtivacao("codigo-do-instalador");
  sat.SaveConfig(arquivo);
  struct stat st {};
  ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // a new file
  ASSERT_EQ(::chown(arquivo.c_str(), test::kNobody, test::kNogroup), 0);
  ASSERT_EQ(::chmod(arquivo.c_str(), 0640), 0);

  sat.SetCodigoAtivacao("codigo-do-assistente");
  sat.SetUF("RJ");
  // A save ends in a rename, so the name gets a new file. Owner, group and mode have to be carried
  // over to it, or the point of sale would be left with a 0600 file of root that it cannot read.
  sat.SaveConfig(arquivo);
  ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, test::kNobody);
  EXPECT_EQ(st.st_gid, test::kNogroup);
  // The wider mask also covers the set-id and sticky bits, so none of them may appear.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // 0: loaded what the wizard saved; 1: other values; 2: the load failed.
  EXPECT_EQ(test::AsNobody([&] {
              ::setenv("HOME", (dir.Path() + "pdv-home").c_str(), 1);
              // Drops the key read as root, so this account has to read the machine key with its
              // own rights.
              secret::ResetKeyCache();
              TzelCFeSat pdv;
              try {
                pdv.LoadConfig(arquivo);
              } catch (const std::exception& e) {
                // Only a number goes back to the test, so the reason of a failed load is printed
                // here.
                std::fprintf(stderr, "%s\n", e.what());
                return 2;
              }
              return pdv.CodigoAtivacao() == "codigo-do-assistente" && pdv.UF() == "RJ" ? 0 : 1;
            }),
            0);
}

// One configuration object shared by threads (the host's): one thread saves
// two configurations in turn into it, another loads from it; every load is
// one whole configuration, in a file-backed object and an in-memory one.
TEST_F(Config, LoadsFromAnObjectAnotherThreadSavesIntoSeeOneWholeSave) {
  const std::string arquivo = dir.Path() + "compartilhado.ini";
  for (const bool emArquivo : {true, false}) {
    SCOPED_TRACE(emArquivo ? "TIniFile" : "TMemIniFile");
    std::unique_ptr<ini::TCustomIniFile> compartilhado;
    if (emArquivo) {
      compartilhado = std::make_unique<ini::TIniFile>(arquivo);
    } else {
      compartilhado = std::make_unique<ini::TMemIniFile>();
    }
    // The first save is made before the thread starts, so even the earliest load finds a whole
    // configuration.
    sat.SetCodigoAtivacao("codigo-A");
    sat.SetUF("SP");
    sat.SaveConfig(compartilhado.get());
    std::atomic<bool> parar{false};
    std::thread gravador([&] {
      // The thread has a component of its own; the ini object is the only thing both sides touch,
      // apart from the stop flag.
      TzelCFeSat outro;
      outro.SetNomeDllSat(ZEL_TEST_DRIVER);
      for (int i = 0; !parar; ++i) {
        // Code and UF change together: even rounds write codigo-B with RJ, odd ones codigo-A with
        // SP. A load that gives codigo-A with RJ has therefore read from two saves and is counted
        // as mixed.
        outro.SetCodigoAtivacao(i % 2 ? "codigo-A" : "codigo-B");
        outro.SetUF(i % 2 ? "SP" : "RJ");
        outro.SaveConfig(compartilhado.get());
      }
    });
    int misturadas = 0;
    TzelCFeSat pdv;
    for (int carga = 0; carga < 100; ++carga) {
      pdv.LoadConfig(compartilhado.get());
      const bool a = pdv.CodigoAtivacao() == "codigo-A" && pdv.UF() == "SP";
      const bool b = pdv.CodigoAtivacao() == "codigo-B" && pdv.UF() == "RJ";
      if (!a && !b) ++misturadas;
    }
    // The thread has to be joined before this round ends, as it still uses the flag and the shared
    // object, both of which go away with the round.
    parar = true;
    gravador.join();
    EXPECT_EQ(misturadas, 0);
  }
}

TEST_F(Config, MissingFileAndNilObjects) {
  const std::string arquivo = dir.Path() + "nada/x.ini";
  // The folder is missing and no x.ini lies beside the executable, so the load falls back to the
  // default file. That is why the message names the default file and not the one asked for.
  EXPECT_THROW_MSG(
      sat.LoadConfig(arquivo), EzelCFeSatLoadConfigException,
      "Problema ao carregar configurações: Arquivo " + fs::ExeDir() + "cfesatConfig.ini não foi encontrado");
  // The cast picks the overload that takes an ini object; a bare nullptr could also mean the one
  // that takes a file name.
  EXPECT_THROW_MSG(sat.LoadConfig(static_cast<ini::TCustomIniFile*>(nullptr)), EzelCFeSatLoadConfigException,
                   "Problema ao carregar configurações: O parâmetro não pode ser nil para realizar o LoadConfig");
  EXPECT_THROW_MSG(sat.SaveConfig(static_cast<ini::TCustomIniFile*>(nullptr)), EzelCFeSatSaveConfigException,
                   "Problema ao salvar configurações: Parâmetro não pode ser nil para realizar o SaveConfig");
}

TEST_F(Config, CallersObjectIsNeverFreed) {
  // The unique_ptr stays the owner throughout. If the component freed the object, the later reads
  // and writes would touch freed memory and it would be deleted twice.
  auto mem = std::make_unique<ini::TMemIniFile>();
  mem->WriteString("CFESAT", "NomeDllSat", ZEL_TEST_DRIVER);
  mem->WriteString("CFESAT", "UF", "ba");
  sat.LoadConfig(mem.get());
  EXPECT_EQ(sat.UF(), "BA");
  // The fixture's component had a CNPJ, so an absent key does clear the old value for this
  // setting.
  EXPECT_EQ(sat.CnpjContribuinte(), "");  // absent: the default
  sat.SetCnpjContribuinte("11111111111111");
  sat.SaveConfig(mem.get());
  mem->WriteString("CFESAT", "UF", "PE");  // still alive and ours
  EXPECT_EQ(mem->ReadString("CFESAT", "CnpjContribuinte", ""), "11111111111111");
  // A failing load through the object also leaves it to the caller.
  mem->WriteString("CFESAT", "NomeDllSat", "");
  EXPECT_THROW(sat.LoadConfig(mem.get()), EzelCFeSatLoadConfigException);
  EXPECT_EQ(mem->ReadString("CFESAT", "UF", ""), "PE");
}

TEST_F(Config, TamperedSecretIsAnError) {
  ini::TMemIniFile mem;
  sat.SetCodigoAtivacao("codigo-original");
  sat.SaveConfig(&mem);
  std::string protegido = mem.ReadString("CFESAT", "CodigoAtivacao", "");
  // Makes sure there is a protected value to damage, as a plain one would simply load with one
  // letter changed.
  ASSERT_TRUE(secret::IsProtected(protegido));
  protegido[protegido.size() - 3] = protegido[protegido.size() - 3] == 'A' ? 'B' : 'A';
  mem.WriteString("CFESAT", "CodigoAtivacao", protegido);
  TzelCFeSat outro;
  try {
    outro.LoadConfig(&mem);
    ADD_FAILURE();
  } catch (const EzelCFeSatLoadConfigException& e) {
    EXPECT_EQ(std::string(e.what()).find("codigo-original"), std::string::npos);
  }
  EXPECT_EQ(outro.CodigoAtivacao(), "");
}

// Two configurations that differ in every protected and plain setting a
// mix would show.
struct Perfil {
  // Lido and Esperado join the fields in this order, so a new field must be added to both and to
  // Aplicar.
  std::string codigo, cnpj, uf, senhaSmtp, chaveWifi;
};
const Perfil kPerfilA{"codigo-antigo-1", "33333333333333", "RJ", "smtp-antigo", "wifi-antigo"};
const Perfil kPerfilB{"codigo-novo-22", "44444444444444", "MG", "smtp-novo", "wifi-novo"};

void Aplicar(TzelCFeSat& s, const Perfil& p) {
  s.SetCodigoAtivacao(p.codigo);
  s.SetCnpjContribuinte(p.cnpj);
  s.SetUF(p.uf);
  s.EmailSettings().SetSenha(p.senhaSmtp);
  s.ConfiguracaoInterfaceDeRede().SetCodigo(p.chaveWifi);
}

// Loads into a fresh component, so the result reflects only the file. The UF in the profiles must
// be in upper case, because the component returns it that way.
std::string Lido(const std::string& arquivo) {
  TzelCFeSat s;
  s.LoadConfig(arquivo);
  return s.CodigoAtivacao() + "|" + s.CnpjContribuinte() + "|" + s.UF() + "|" + s.EmailSettings().Senha() + "|" +
         s.ConfiguracaoInterfaceDeRede().Codigo();
}

std::string Esperado(const Perfil& p) {
  return p.codigo + "|" + p.cnpj + "|" + p.uf + "|" + p.senhaSmtp + "|" + p.chaveWifi;
}

int g_passo = 0;
// Set in the parent before each child starts, which inherits it. The counter above is advanced
// only in the child, and the observer can read both without capturing anything.
int g_matarNoPasso = 0;

// A save killed at each of its write steps (a real SIGKILL in a child
// process) leaves the old configuration or the new one, never a mix; and a
// save is one whole-file write.
TEST_F(Config, KilledSaveLeavesTheOldOrTheNewConfiguration) {
  const std::string arquivo = dir.Path() + "config.ini";
  Aplicar(sat, kPerfilA);
  sat.SaveConfig(arquivo);
  ASSERT_EQ(Lido(arquivo), Esperado(kPerfilA));
  int passos = 0;
  {
    test::WriteStepRecorder gravacoes;
    sat.SaveConfig(arquivo);
    // The loop below takes its range from the steps really recorded, so each step of a save gets
    // its turn to be the last.
    passos = static_cast<int>(test::WriteStepRecorder::All().size());
  }
  EXPECT_EQ(passos, 3) << "fsync, rename, fsync of the folder: once per save";
  for (int alvo = 1; alvo <= passos; ++alvo) {
    SCOPED_TRACE("killed before write step " + std::to_string(alvo));
    g_matarNoPasso = alvo;
    // The block runs in a child process, so neither the observer nor profile B reaches the
    // parent's `sat`. If the step is not reached, the child ends normally, which does not count as
    // killed and fails the test.
    EXPECT_EXIT(
        {
          g_passo = 0;
          fs::SetWriteObserver([](fs::WriteStep, const std::string&) {
            if (++g_passo == g_matarNoPasso) ::kill(::getpid(), SIGKILL);
          });
          Aplicar(sat, kPerfilB);
          sat.SaveConfig(arquivo);
          ::_exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    // With targets 1 and 2 the child dies before the rename and the old file still has the name;
    // with target 3 the rename is done and the new one has it. The check accepts either one each
    // time but no mixture.
    const std::string lido = Lido(arquivo);
    EXPECT_TRUE(lido == Esperado(kPerfilA) || lido == Esperado(kPerfilB)) << lido;
    Aplicar(sat, kPerfilA);
    // Restores profile A for the next round and shows that whatever the killed save left in the
    // folder does not stop a later one.
    sat.SaveConfig(arquivo);
  }
}

// The wizard saves while the point of sale loads: each load reads one
// version of the file, never keys of two.
TEST_F(Config, LoadWhileAnotherProcessSavesReadsOneVersion) {
  const std::string arquivo = dir.Path() + "config.ini";
  Aplicar(sat, kPerfilA);
  sat.SaveConfig(arquivo);
  bool b = false;
  test::RepeatingChild assistente([&] {
    // The flag flips on each run, so the child saves B first and then A and B in turn. Any mixed
    // load therefore matches neither profile.
    Aplicar(sat, (b = !b) ? kPerfilB : kPerfilA);
    sat.SaveConfig(arquivo);
  });
  for (int i = 0; i < 40; ++i) {
    const std::string lido = Lido(arquivo);
    ASSERT_TRUE(lido == Esperado(kPerfilA) || lido == Esperado(kPerfilB)) << "load " << i << ": " << lido;
  }
}

// A FIFO at the file's name fails the save and the load at once, each
// naming the file and saying what it is (it is there, not missing), and
// stays where it is.
TEST_F(Config, FifoAtTheFileNameFailsSaveAndLoadAtOnce) {
  const std::string arquivo = dir.Path() + "config.ini";
  ASSERT_EQ(::mkfifo(arquivo.c_str(), 0600), 0);
  const std::string motivo = "Não foi possível ler o arquivo " + arquivo + ": não é um arquivo regular";
  // Opening a FIFO that has no writer can block for good, so the work runs in a child whose alarm
  // ends it after ten seconds. Exit codes tell the failures apart: 2 and 4 are a wrong message
  // from save and load, 3 and 5 a call that returned without an error.
  EXPECT_EXIT(
      {
        ::alarm(10);
        try {
          sat.SaveConfig(arquivo);
          ::_exit(3);
        } catch (const EzelCFeSatSaveConfigException& e) {
          if (std::string(e.what()) != "Problema ao salvar configurações: " + motivo) ::_exit(2);
        }
        try {
          sat.LoadConfig(arquivo);
          ::_exit(5);
        } catch (const EzelCFeSatLoadConfigException& e) {
          if (std::string(e.what()) != "Problema ao carregar configurações: " + motivo) ::_exit(4);
        }
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  struct stat st {};
  // Looks at the name itself without following a link. A save that went through to its rename
  // would have put a regular file in place of the FIFO.
  ASSERT_EQ(::lstat(arquivo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

struct PathCase {
  std::string path;  // relative to the temp folder when it starts with "@"
  std::string expected;
};

TEST_F(Config, GetINIFilePathTable) {
  struct Sat : TzelCFeSat {
    using TzelCFeSat::GetINIFilePath;
  } s;
  const std::string exe = fs::ExeDir();
  std::ofstream(dir.Path() + "existe.ini") << "";
  // Puts a file beside the executable for the rows that name it under a folder that does not
  // exist: the folder is dropped and the bare name found there. The last line of the test removes
  // it.
  std::ofstream(exe + "zel-teste-ini-exe.ini") << "";
  const std::pair<std::string, std::string> cases[] = {
      {"", exe + "cfesatConfig.ini"},
      {dir.Path() + "existe.ini", dir.Path() + "existe.ini"},
      {dir.Path() + "novo.ini", dir.Path() + "novo.ini"},
      {dir.Path() + "nao/novo.ini", exe + "cfesatConfig.ini"},
      {"/pasta/que/nao/existe/zel-teste-ini-exe.ini", exe + "zel-teste-ini-exe.ini"},
      {dir.Path(), exe + "cfesatConfig.ini"},
  };
  // For a load, a new name in an existing folder is kept as given although no such file exists;
  // with the folder missing too, or when the path is itself a folder, the default file is used.
  for (const auto& [in, out] : cases) EXPECT_EQ(s.GetINIFilePath(in), out) << in;
  // For a save, a name found nowhere is never the default file.
  const std::pair<std::string, std::string> saves[] = {
      {"", exe + "cfesatConfig.ini"},
      {"novo.ini", exe + "novo.ini"},
      {dir.Path() + "nao/novo.ini", exe + "novo.ini"},
      {"/pasta/que/nao/existe/zel-teste-ini-exe.ini", exe + "zel-teste-ini-exe.ini"},
      {dir.Path() + "novo.ini", dir.Path() + "novo.ini"},
  };
  for (const auto& [in, out] : saves) EXPECT_EQ(s.GetINIFilePath(in, true), out) << in;
  // The same folder path gives a load the default file, but a save must refuse it, or it would
  // overwrite a file the caller did not name.
  EXPECT_THROW(s.GetINIFilePath(dir.Path(), true), EzelCFeSatConfigINIException);
  std::remove((exe + "zel-teste-ini-exe.ini").c_str());
}

}  // namespace
}  // namespace zel
