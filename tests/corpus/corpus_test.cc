// Ordinary input, kept: TX2 batches, configuration files as earlier releases
// wrote them, real signed documents and the sample host's flow, each beside
// the output the suite gives for it. A change in any output is a change of
// its kept file (ZEL_CORPUS_REGRAVAR=1 rewrites them; review the diff).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/zel_test.h"
#include "cfesat/zelCFeSat.h"
#include "cfesat/zelCFeSatConverter.h"
#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatPrint.h"
#include "zel/platform/codepage.h"
#include "zel/platform/exception.h"
#include "zel/platform/ini.h"
#include "zel/platform/secret.h"

namespace zel {
namespace {

namespace stdfs = std::filesystem;
using test::ReadAll;

// Runs the converter, the configuration loader, the print data and the sample host over kept
// inputs and compares each result with the text kept beside it. Each test reduces a result to one
// string and hands it to Conferir, which first rewrites the kept file when Regravar says so and
// then compares. Paths that differ between machines are cut or turned into markers before that, or
// the kept files would hold for one checkout only. Refusals are kept as well, as text that begins
// with "ERRO ".
const std::string kCorpus = std::string(ZEL_SOURCE_DIR) + "tests/corpus/";

// Just the exact value "1" turns rewriting on; unset, empty or "true" leaves the kept files alone.
bool Regravar() {
  const char* v = std::getenv("ZEL_CORPUS_REGRAVAR");
  return v != nullptr && std::string(v) == "1";
}

// The output against its kept file.
void Conferir(const std::string& guardado, const std::string& saida) {
  // Writing comes before the checks, so a rewriting run also creates a missing file and then
  // compares it with the same output.
  if (Regravar()) test::WriteFile(guardado, saida);
  // ASSERT leaves this helper alone, not the calling test, so the caller's loop goes on to its
  // next case.
  ASSERT_TRUE(stdfs::exists(guardado)) << guardado << " is missing: run with ZEL_CORPUS_REGRAVAR=1";
  EXPECT_TRUE(saida == ReadAll(guardado)) << guardado << " differs from the output:\n" << saida;
}

// Names come back without folder or extension, so callers can build both the input and the
// ".saida" path from one name. The extension is passed with its dot.
std::vector<std::string> Arquivos(const std::string& pasta, const std::string& extensao) {
  std::vector<std::string> nomes;
  for (const auto& e : stdfs::directory_iterator(kCorpus + pasta)) {
    if (e.path().extension() == extensao) nomes.push_back(e.path().stem().string());
  }
  // A directory iterator gives no fixed order; sorting makes runs and their failure messages
  // repeatable.
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" turns "aba" into "aabaa". The searched text must not be empty,
// since it would match at each position.
void Trocar(std::string& texto, const std::string& de, const std::string& para) {
  for (std::size_t p = texto.find(de); p != std::string::npos; p = texto.find(de, p + para.size())) {
    texto.replace(p, de.size(), para);
  }
}

// A value as the kept file shows it: bytes that are not UTF-8 and control
// characters as \xHH.
std::string Mostrar(const std::string& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size();) {
    const auto c = static_cast<unsigned char>(v[i]);
    std::size_t fim = i;
    codepage::NextCodePoint(v, fim);
    // A backslash is escaped too, so an escape in the output can't be mistaken for literal text.
    // From 0x80 up, a step of one byte means no valid sequence: a lone E7 is shown as \xE7, while
    // C3 A7 advances two bytes and is copied. A line break becomes \x0A, which keeps each setting
    // on one line.
    if (c < 0x20 || c == '\\' || (c >= 0x80 && fim == i + 1)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
      ++i;
    } else {
      out.append(v, i, fim - i);
      i = fim;
    }
  }
  return out;
}

// TX2 batches ------------------------------------------------------------------

std::string Converter(const std::string& arquivo, const std::string& pastaErro) {
  TzelCFeSatConverter conv;
  conv.SetDiretorioTemplates(std::string(ZEL_SOURCE_DIR) + "Templates/");
  conv.SetDiretorioLogErro(pastaErro);
  try {
    return conv.ConverterTx2ParaXml(arquivo, TVersaoEsquema::ve0006);
  } catch (const Exception& e) {
    // Class name and message both enter the kept text, so a change in either shows up. Exceptions
    // of other types are not caught here and fail the test.
    std::string m = std::string("ERRO ") + e.ClassName() + ": " + e.what() + "\n";
    Trocar(m, kCorpus, "");
    return m;
  }
}

TEST(Corpus, Tx2Batches) {
  test::TempDir dir;
  const std::vector<std::string> nomes = Arquivos("tx2", ".tx2");
  // Without a lower bound, an emptied folder would let the loop below pass with nothing checked.
  ASSERT_GE(nomes.size(), 8u);
  const std::string utf8 = Converter(kCorpus + "tx2/produtos_utf8.tx2", dir.Path());
  for (const std::string& nome : nomes) {
    SCOPED_TRACE(nome);
    const std::string saida = Converter(kCorpus + "tx2/" + nome + ".tx2", dir.Path());
    Conferir(kCorpus + "tx2/" + nome + ".saida", saida);
    // The same batch in every encoding converts byte for byte the same;
    // what is refused is refused.
    if (nome.starts_with("produtos_")) {
      // This check stands beside the kept files: rewriting them can't hide a difference between
      // two encodings.
      EXPECT_TRUE(saida == utf8) << saida;
    } else {
      // A batch whose name lacks the "produtos_" prefix has to be refused while loading, so the
      // name of a new file decides which outcome is required.
      EXPECT_TRUE(saida.starts_with("ERRO EzelCFeSatConverterCarregarTx2Exception: ")) << saida;
    }
  }
}

// Configuration files ------------------------------------------------------------

std::string Configuracoes(TzelCFeSat& s, const std::string& pasta) {
  std::string out;
  const auto linha = [&](const char* nome, const std::string& valor) {
    // Markers go in before Mostrar runs, because escaping could change a path and keep it from
    // being found.
    std::string v = valor;
    Trocar(v, pasta, "@PASTA@");
    Trocar(v, ZEL_SOURCE_DIR, "@FONTE@");
    out += std::string(nome) + "=" + Mostrar(v) + "\n";
  };
  const auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
  linha("DiretorioTemplates", s.GetDiretorioTemplates());
  linha("DiretorioEsquemas", s.GetDiretorioEsquemas());
  linha("DiretorioLog", s.GetDiretorioLog());
  linha("DiretorioCopiaSeguranca", s.GetDiretorioCopiaSeguranca());
  linha("CodigoAtivacao", s.CodigoAtivacao());
  linha("CnpjSoftwareHouse", s.CnpjSoftwareHouse());
  linha("CnpjContribuinte", s.CnpjContribuinte());
  linha("NomeCertificado", s.NomeCertificado().Text());
  linha("UF", s.UF());
  linha("ValidarEsquemaAntesEnvio", flag(s.ValidarEsquemaAntesEnvio()));
  linha("UtilizarEmuladorSefaz", flag(s.UtilizarEmuladorSefaz()));
  TConfigImpressaoCFe& p = s.ConfigImpressaoCFe();
  linha("LineDelimiter", p.LineDelimiter());
  linha("QtdeCopias", std::to_string(p.QtdeCopias()));
  linha("ParamsAvancados", p.ParamsAvancados());
  linha("ExibirDetalhamento", flag(p.ExibirDetalhamento()));
  TInterfaceRede& r = s.ConfiguracaoInterfaceDeRede();
  linha("TipoInter", r.TipoInter());
  linha("SSID", r.SSID());
  linha("Seg", r.Seg());
  linha("Codigo", r.Codigo());
  linha("TipoLan", r.TipoLan());
  linha("Usuario", r.Usuario());
  linha("Proxy", r.Proxy());
  TzelEmailSettings& e = s.EmailSettings();
  linha("ServidorSmtp", e.ServidorSmtp());
  linha("EmailRemetente", e.EmailRemetente());
  linha("Assunto", e.Assunto());
  linha("Mensagem", e.Mensagem());
  linha("Usuario", e.Usuario());
  linha("Senha", e.Senha());
  linha("Porta", std::to_string(e.Porta()));
  linha("Autenticacao", flag(e.Autenticacao()));
  linha("TimeOut", std::to_string(e.TimeOut()));
  linha("AnexarImpressaoPDF", flag(e.AnexarImpressaoPDF()));
  return out;
}

TEST(Corpus, ConfigurationFiles) {
  test::TempDir dir;
  test::ScopedEnv chave("ZEL_KEY_FILE", dir.Path() + "chave/secret.key");
  test::ScopedEnv maquina("ZEL_MACHINE_KEY_FILE", dir.Path() + "etc/secret.key");
  // The reset follows the two variables, so that keys are looked up under the temporary folder and
  // none cached by an earlier test is used.
  secret::ResetKeyCache();
  const std::vector<std::string> nomes = Arquivos("config", ".ini");
  ASSERT_GE(nomes.size(), 8u);
  for (const std::string& nome : nomes) {
    SCOPED_TRACE(nome);
    // The folders and the driver of this machine in place of the markers.
    std::string bytes = ReadAll(kCorpus + "config/" + nome + ".ini");
    const bool utf16 = bytes.starts_with("\xFF\xFE");
    // Markers are searched as plain bytes, and in UTF-16LE "@" is 40 00, so the text is turned
    // into UTF-8 without its mark and turned back after the replacements.
    if (utf16) bytes = *codepage::ConvertExact(bytes.substr(2), "UTF-16LE", "UTF-8");
    Trocar(bytes, "@DRIVER@", ZEL_TEST_DRIVER);
    Trocar(bytes, "@FONTE@", ZEL_SOURCE_DIR);
    Trocar(bytes, "@PASTA@", dir.Path());
    if (utf16) bytes = "\xFF\xFE" + *codepage::ConvertExact(bytes, "UTF-8", "UTF-16LE");
    const std::string arquivo = test::WriteFile(dir.Path() + nome + ".ini", bytes);
    std::string saida;
    TzelCFeSat sat;
    try {
      sat.LoadConfig(arquivo);
      saida = Configuracoes(sat, dir.Path());
    } catch (const Exception& e) {
      saida = std::string("ERRO ") + e.ClassName() + ": " + e.what() + "\n";
      Trocar(saida, dir.Path(), "@PASTA@");
    }
    Conferir(kCorpus + "config/" + nome + ".saida", saida);
    // Name and outcome must agree both ways: a "recusado_" file that loads fails here, and so does
    // another file that is refused.
    EXPECT_EQ(nome.starts_with("recusado_"), saida.starts_with("ERRO ")) << saida;
    if (saida.starts_with("ERRO ")) continue;
    // Saved over, the file is UTF-8 and loads every value the same.
    sat.SaveConfig(arquivo);
    EXPECT_TRUE(codepage::IsValidUtf8(ReadAll(arquivo)));
    TzelCFeSat outro;
    outro.LoadConfig(arquivo);
    // The expected text was taken before saving, so a value lost or altered by the save shows
    // here.
    EXPECT_EQ(Configuracoes(outro, dir.Path()), saida);
  }
  // Keys cached from the temporary folder must not reach later tests, as the folder goes away with
  // this one.
  secret::ResetKeyCache();
}

// Real signed documents ------------------------------------------------------------

TEST(Corpus, SignedDocumentsPrintData) {
  const std::string dados = std::string(ZEL_SOURCE_DIR) + "tests/cfesat/print/data/";
  const struct {
    const char* nome;
    const char* venda;
    const char* cancelamento;
  } casos[] = {
      {"venda_sat", "venda_sat.xml", nullptr},
      {"cancelamento_sat", "venda_sat.xml", "cancelamento_sat.xml"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TzelCFeSatPrintDados d;
    d.SetExibirDetalhamento(true);
    d.SetXml(ReadAll(dados + c.venda));
    // A case without a cancellation passes an empty text, and each case has its own object, so no
    // data carries over.
    d.setXmlCanc(c.cancelamento ? ReadAll(dados + c.cancelamento) : std::string());
    d.PopulaDataSet("");
    Conferir(kCorpus + "assinados/" + c.nome + ".json", d.SerializarDataSources());
  }
}

// The README's host flow --------------------------------------------------------------

std::string Saida(const std::string& comando) {
  std::string saida;
  // Error output is merged into the text that is compared. If the command can't be started the
  // result is empty, which then differs from a kept file that has content.
  if (FILE* p = popen((comando + " 2>&1").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) saida.append(buf, n);
    pclose(p);
  }
  return saida;
}

TEST(Corpus, SampleHostFlow) {
  const struct {
    const char* nome;
    std::string lote;
  } casos[] = {
      {"lote_exemplo", std::string(ZEL_SOURCE_DIR) + "samples/lote_exemplo.tx2"},
      {"produtos_windows1252", kCorpus + "tx2/produtos_windows1252.tx2"},
      {"recusado_utf8_com_linha_latin1", kCorpus + "tx2/recusado_utf8_com_linha_latin1.tx2"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    test::TempDir dir;
    const std::string pasta = dir.Path() + "trabalho";
    // The fixed clock keeps dates and keys stable, and a new process for each case starts the
    // driver's document counter afresh. The single quotes hold paths with spaces together.
    std::string saida = Saida("SATTEST_NOW=20240315103000 '" ZEL_SAMPLE_HOST "' '" ZEL_TEST_DRIVER "' '" + c.lote +
                              "' '" + pasta + "' '" ZEL_SOURCE_DIR "Templates'");
    Trocar(saida, pasta, "<pasta>");
    Trocar(saida, kCorpus, "");
    Conferir(kCorpus + "host/" + std::string(c.nome) + ".saida", saida);
  }
}

}  // namespace
}  // namespace zel
