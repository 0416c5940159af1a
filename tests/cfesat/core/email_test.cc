// E-mail of a sale or a cancellation to the buyer: the attachments and their
// order, the private folder they live in and its removal on every way out,
// the failures with their classes and messages, and round trips through the
// component to a real SMTP server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../print/fake_report_engine.h"
#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatUtils.h"
#include "../../zelgovx/smtp_test_server.h"
#include "test_support.h"
#include "zel/platform/codepage.h"
#include "zel/platform/fs.h"
#include "zelgov/zelGovX.h"

namespace zel {
namespace {

using test::Capturar;
using test::ComponentTest;
using test::Falha;
using test::FilesIn;
using test::ReadAll;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kChaveAD = "35261211111111111111599000123450001236543210";
const std::string kChaveADC = "35261211111111111111599000123450001247777771";
const std::string kInicioVenda = "Iniciando o envio de e-mail do CFe Sat Destinatário (AD)";
const std::string kInicioCanc = "Iniciando o envio de e-mail do CFe Sat de Cancelamento Destinatário (ADC)";
const std::string kAnexando = "Anexando impressão ao envio de e-mail do CFe Sat Destinatário";
const std::string kFim = "Finalizando o envio de e-mail do CFe Sat Destinatário (AD)";
const std::string kPrefixo = "Ocorreu um problema ao enviar o e-mail: ";
const char kClasseVenda[] = "EzelCFeSatEnviarCFeSatDestinatarioException";
const char kClasseCanc[] = "EzelCFeSatEnviarCFeSATDestinatarioCanceladaException";

using test::Impressao;

std::string NomeDe(const std::string& caminho) { return std::filesystem::path(caminho).filename().string(); }

// What the fake engine writes as the PDF of a target: bytes no text
// conversion would keep, and the file's name.
std::string PdfDe(const std::string& caminho) {
  return std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n\0\r\n.\r\n", 21) + NomeDe(caminho) + "\n%%EOF";
}

mode_t ModoDe(const std::string& caminho) {
  struct stat st {};
  return ::stat(caminho.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string Substituir(std::string texto, const std::string& de, const std::string& para) {
  const std::size_t pos = texto.find(de);
  EXPECT_NE(pos, std::string::npos) << de;
  if (pos != std::string::npos) texto.replace(pos, de.size(), para);
  return texto;
}

// One attachment as the sender found it while sending.
struct AnexoVisto {
  std::string caminho, bytes;
  mode_t modo = 0;
};

struct EnvioVisto {
  std::string para, lista;
  govx::MailSettings settings;
  std::vector<AnexoVisto> anexos;
  mode_t modoPasta = 0;
};

// A sender that records each message with a copy of its attachments, and
// fails after recording when asked to.
class ScopedFakeMailer {
 public:
  ScopedFakeMailer() {
    previous_ = SetGovMailerFactory([this] { return std::make_unique<Mailer>(*this); });
  }
  ~ScopedFakeMailer() { SetGovMailerFactory(previous_); }
  ScopedFakeMailer(const ScopedFakeMailer&) = delete;
  ScopedFakeMailer& operator=(const ScopedFakeMailer&) = delete;

  std::vector<EnvioVisto> envios;
  std::string falha;

 private:
  class Mailer : public govx::IMailer {
   public:
    explicit Mailer(ScopedFakeMailer& owner) : owner_(owner) {}
    void SendEmail(const govx::MailSettings& s, const std::string& para, const std::string& lista) override {
      EnvioVisto envio{para, lista, s, {}, 0};
      TStringList linhas;
      linhas.SetText(lista);
      for (const std::string& caminho : linhas.Lines()) {
        envio.anexos.push_back({caminho, ReadAll(caminho), ModoDe(caminho)});
        envio.modoPasta = ModoDe(fs::ExtractFilePath(caminho));
      }
      owner_.envios.push_back(envio);
      if (!owner_.falha.empty()) throw EOleException(owner_.falha);
    }

   private:
    ScopedFakeMailer& owner_;
  };
  GovMailerFactory previous_;
};

// A component whose temporary folder is a test folder, with the print
// settings' model at hand and a recipient set.
class EmailBase : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    modelo = test::WriteFile(dir.Path() + "meu.rtm", "modelo");
    sat.ConfigImpressaoCFe().SetModeloImpressao(modelo);
    sat.EmailSettings().setEmailDestinatario("cliente@exemplo.com.br");
    engine.exportar = [](const govx::ReportSettings& s) { return PdfDe(s.saveAs); };
  }

  // Nothing of any call is left in the temporary folder.
  void ExpectTemporariaVazia() { EXPECT_THAT(FilesIn(tmp.Path()), ::testing::IsEmpty()); }

  std::vector<std::string> Exportados() const {
    std::vector<std::string> alvos;
    for (const auto& c : engine.calls) alvos.push_back(NomeDe(c.settings.saveAs));
    return alvos;
  }

  // Error-log lines go to the executable's folder.
  static std::string LogDoExecutavel() { return ReadAll(fs::ExeDir() + "cfesat_exception.log"); }

  test::TempDir tmp;
  test::ScopedEnv tmpdir{"TMPDIR", tmp.Path()};
  test::ScopedFakeReportEngine engine;
  std::string modelo;
  const std::string venda = Impressao("venda_sat.xml");
  const std::string adc = Impressao("cancelamento_sat.xml");
};

class Email : public EmailBase {
 protected:
  ScopedFakeMailer mailer;
};

TEST_F(Email, AttachmentsInTheirOrderFromAPrivateFolder) {
  const std::string arquivoVenda = test::WriteFile(dir.Path() + "venda.xml", venda);
  const std::string arquivoCanc = test::WriteFile(dir.Path() + "canc.xml", adc);
  const std::string xmlAD = "AD" + kChaveAD + ".xml", pdfAD = "AD" + kChaveAD + ".pdf";
  const std::string xmlADC = "ADC" + kChaveADC + ".xml", pdfADC = "ADC" + kChaveADC + ".pdf";
  struct Caso {
    const char* nome;
    std::function<void()> enviar;
    bool pdf;
    std::vector<std::string> anexos;
    std::vector<std::string> conteudos;  // of the XML files, in order
    std::vector<std::string> exportados;
  } casos[] = {
      {"venda com PDF", [&] { sat.EnviarCFeSATDestinatario(venda); }, true, {xmlAD, pdfAD}, {venda}, {pdfAD}},
      {"venda sem PDF", [&] { sat.EnviarCFeSATDestinatario(venda); }, false, {xmlAD}, {venda}, {}},
      {"venda de um arquivo",
       [&] { sat.EnviarCFeSATDestinatario(arquivoVenda); },
       true,
       {xmlAD, pdfAD},
       {venda},
       {pdfAD}},
      {"cancelamento com PDF",
       [&] { sat.EnviarCFeSATDestinatarioCancelada(adc, venda); },
       true,
       {xmlAD, xmlADC, pdfADC, pdfAD},
       {venda, adc},
       {pdfADC, pdfAD}},
      {"cancelamento sem PDF",
       [&] { sat.EnviarCFeSATDestinatarioCancelada(adc, venda); },
       false,
       {xmlAD, xmlADC},
       {venda, adc},
       {}},
      {"cancelamento de arquivos",
       [&] { sat.EnviarCFeSATDestinatarioCancelada(arquivoCanc, arquivoVenda); },
       true,
       {xmlAD, xmlADC, pdfADC, pdfAD},
       {venda, adc},
       {pdfADC, pdfAD}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    mailer.envios.clear();
    engine.calls.clear();
    progress.clear();
    sat.EmailSettings().SetAnexarImpressao(c.pdf);
    c.enviar();

    ASSERT_EQ(mailer.envios.size(), 1u);
    const EnvioVisto& e = mailer.envios[0];
    EXPECT_EQ(e.para, "cliente@exemplo.com.br");
    ASSERT_EQ(e.anexos.size(), c.anexos.size());
    std::string lista;
    const std::string pasta = fs::ExtractFilePath(e.anexos[0].caminho);
    EXPECT_EQ(fs::ExtractFilePath(pasta.substr(0, pasta.size() - 1)), tmp.Path());
    EXPECT_EQ(NomeDe(pasta.substr(0, pasta.size() - 1)).rfind("zelcfesat-email-", 0), 0u) << pasta;
    EXPECT_EQ(e.modoPasta, 0700u);
    for (std::size_t i = 0; i < c.anexos.size(); ++i) {
      const AnexoVisto& a = e.anexos[i];
      lista += a.caminho + "\r\n";
      EXPECT_EQ(a.caminho, pasta + c.anexos[i]);
      if (i < c.conteudos.size()) {
        EXPECT_EQ(a.bytes, c.conteudos[i]) << a.caminho;
        EXPECT_EQ(a.modo, 0600u) << a.caminho;
      } else {
        EXPECT_EQ(a.bytes, PdfDe(a.caminho));
      }
    }
    EXPECT_EQ(e.lista, lista);

    // The cancellation's extract comes from the pair, the sale's from the AD alone.
    EXPECT_EQ(Exportados(), c.exportados);
    for (const auto& chamada : engine.calls) {
      EXPECT_EQ(chamada.acao, "export");
      EXPECT_EQ(chamada.settings.rtmFile, modelo);
      EXPECT_EQ(chamada.settings.reportFormat, 1);
      EXPECT_EQ(chamada.settings.xml, venda);
      const bool doCancelamento = NomeDe(chamada.settings.saveAs).rfind("ADC", 0) == 0;
      EXPECT_EQ(chamada.settings.params.find("xmlCancelamento=") != std::string::npos, doCancelamento);
    }

    const bool cancelamento = c.conteudos.size() == 2;
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), cancelamento ? kInicioCanc : kInicioVenda);
    EXPECT_EQ(progress.back(), kFim);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), kAnexando), c.pdf ? 1 : 0);
    ExpectTemporariaVazia();
  }
}

TEST_F(Email, SaleProgressRunsThroughTheExport) {
  sat.EnviarCFeSATDestinatario(venda);
  ASSERT_EQ(mailer.envios.size(), 1u);
  const std::string pdf = mailer.envios[0].anexos.at(1).caminho;
  EXPECT_EQ(progress, (std::vector<std::string>{
                          kInicioVenda, kAnexando, "Iniciando a exportação do CFe SAT",
                          "Carregando configurações de impressão CFe.", "Selecionando arquivo modelo de impressão.",
                          "Arquivo modelo selecionado: " + modelo, "Exportando para o arquivo: " + pdf,
                          "Finalizando a exportação do CFe SAT.", kFim}));
}

// Whatever the way out, the private folder and every file in it are gone.
TEST_F(Email, NothingIsLeftBehindOnAnyWayOut) {
  struct Caso {
    const char* nome;
    bool cancelamento;
    std::function<void()> preparar;
    bool exportaSemArquivo;
    std::string classe, mensagem;  // empty class: success
    std::size_t envios;
  } casos[] = {
      {"venda enviada", false, [] {}, false, "", "", 1},
      {"venda, envio falha", false, [&] { mailer.falha = "Servidor recusou."; }, false, kClasseVenda,
       kPrefixo + "Servidor recusou.", 1},
      {"venda, exportação falha", false, [&] { engine.falha = "Disco cheio."; }, false, kClasseVenda,
       kPrefixo + "Problemas ao exportar o CFe Sat: Disco cheio.", 0},
      {"venda, PDF não gerado", false, [] {}, true, kClasseVenda,
       kPrefixo + "Não foi encontrado o PDF gerado {pasta}AD" + kChaveAD + ".pdf para anexar ao e-mail.", 0},
      {"cancelamento enviado", true, [] {}, false, "", "", 1},
      {"cancelamento, envio falha", true, [&] { mailer.falha = "Servidor recusou."; }, false, kClasseCanc,
       kPrefixo + "Servidor recusou.", 1},
      {"cancelamento, exportação falha", true, [&] { engine.falha = "Disco cheio."; }, false, kClasseCanc,
       kPrefixo + "Problemas ao exportar o CFe Sat: Disco cheio.", 0},
      {"cancelamento, PDF não gerado", true, [] {}, true, kClasseCanc,
       kPrefixo + "Não foi encontrado o PDF gerado {pasta}ADC" + kChaveADC + ".pdf para anexar ao e-mail.", 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    mailer.envios.clear();
    mailer.falha.clear();
    engine.falha.clear();
    engine.calls.clear();
    engine.exportar = [](const govx::ReportSettings& s) { return PdfDe(s.saveAs); };
    if (c.exportaSemArquivo) engine.exportar = nullptr;
    c.preparar();
    const Falha f = Capturar([&] {
      if (c.cancelamento) sat.EnviarCFeSATDestinatarioCancelada(adc, venda);
      else sat.EnviarCFeSATDestinatario(venda);
    });
    ASSERT_EQ(mailer.envios.size(), c.envios);
    if (c.classe.empty()) {
      EXPECT_EQ(f.classe, "(nenhuma)") << f.mensagem;
    } else {
      EXPECT_EQ(f.classe, c.classe);
      // The folder's name is random: it is read back from the export.
      ASSERT_FALSE(engine.calls.empty());
      const std::string pasta = fs::ExtractFilePath(engine.calls[0].settings.saveAs);
      std::string esperada = c.mensagem;
      if (esperada.find("{pasta}") != std::string::npos) esperada = Substituir(esperada, "{pasta}", pasta);
      EXPECT_EQ(f.mensagem, esperada);
    }
    // The files were there while the message went out.
    for (const auto& e : mailer.envios) {
      for (const auto& a : e.anexos) EXPECT_FALSE(a.bytes.empty()) << a.caminho;
    }
    ExpectTemporariaVazia();
  }
}

TEST_F(Email, FailuresWithTheirClassesAndMessages) {
  const std::string outraVenda = Substituir(venda, kChaveAD, "35261211111111111111599000123450001239999999");
  const std::string semId = Substituir(venda, "Id=\"CFe", "Ref=\"CFe");
  const std::string chaveComCaminho = Substituir(venda, "Id=\"CFe" + kChaveAD, "Id=\"CFe/../../../../home/x/AD");
  const std::string chaveCurta = "<CFe><infCFe Id=\"CFe3526\"></infCFe></CFe>";
  const std::string adcSemId = Substituir(adc, "Id=\"CFe" + kChaveADC, "Id=\"X" + kChaveADC);
  const std::string adcChaveLetras = Substituir(adc, "Id=\"CFe" + kChaveADC, "Id=\"CFe" + std::string(44, 'a'));
  const std::string adcSemChCanc = Substituir(adc, "chCanc=", "chCancelada=");
  const auto venda_ = [&](const std::string& xml) { return [&, xml] { sat.EnviarCFeSATDestinatario(xml); }; };
  const auto canc = [&](const std::string& xmlADC, const std::string& xmlAD) {
    return [&, xmlADC, xmlAD] { sat.EnviarCFeSATDestinatarioCancelada(xmlADC, xmlAD); };
  };
  const std::string chaves =
      "XML AD e ADC não se referem à mesma chave.Por favor passe os Xmls AD e ADC referentes a mesma chave.";
  struct Caso {
    const char* nome;
    std::function<void()> chamar;
    std::string destinatario;
    std::string classe, mensagem;
    bool iniciou;  // the start message came out
  } casos[] = {
      {"venda vazia", venda_(""), "cliente@exemplo.com.br", kClasseVenda, "O xml destinatário não pode ser vazio.",
       false},
      {"venda que não é AD", venda_("não é um AD"), "cliente@exemplo.com.br", kClasseVenda,
       kPrefixo + "O conteúdo não é um XML AD válido.", true},
      {"arquivo que não existe", venda_(dir.Path() + "AD.xml"), "cliente@exemplo.com.br", kClasseVenda,
       kPrefixo + "O conteúdo não é um XML AD válido.", true},
      {"ADC no lugar da venda", venda_(adc), "cliente@exemplo.com.br", kClasseVenda,
       kPrefixo + "O conteúdo não é um XML AD válido.", true},
      {"venda sem Id", venda_(semId), "cliente@exemplo.com.br", "EzelCFeSatGetChaveXmlException",
       "Não foi encontrado chave no Xml.", true},
      {"chave com caminho", venda_(chaveComCaminho), "cliente@exemplo.com.br", kClasseVenda,
       kPrefixo + "Chave de acesso inválida no XML AD.", true},
      {"chave curta", venda_(chaveCurta), "cliente@exemplo.com.br", kClasseVenda,
       kPrefixo + "Chave de acesso inválida no XML AD.", true},
      {"venda sem destinatário", venda_(venda), "", kClasseVenda,
       kPrefixo + "O destinatário do e-mail não foi informado.", true},
      {"venda com destinatário em branco", venda_(venda), " ; , ", kClasseVenda,
       kPrefixo + "O destinatário do e-mail não foi informado.", true},
      {"ADC vazio", canc("", venda), "cliente@exemplo.com.br", kClasseCanc, "Os Xmls destinatários estão vazios.",
       false},
      {"AD vazio", canc(adc, ""), "cliente@exemplo.com.br", kClasseCanc, "Os Xmls destinatários estão vazios.", false},
      {"argumentos trocados", canc(venda, adc), "cliente@exemplo.com.br", kClasseCanc,
       kPrefixo + "O conteúdo não é um XML AD válido.", true},
      {"ADC que não é ADC", canc(venda, venda), "cliente@exemplo.com.br", kClasseCanc,
       kPrefixo + "O conteúdo não é um XML ADC válido.", true},
      {"AD de outra venda", canc(adc, outraVenda), "cliente@exemplo.com.br", kClasseCanc, kPrefixo + chaves, true},
      {"ADC sem chCanc", canc(adcSemChCanc, venda), "cliente@exemplo.com.br", kClasseCanc, kPrefixo + chaves, true},
      {"AD sem Id", canc(adc, semId), "cliente@exemplo.com.br", "EzelCFeSatGetChaveXmlException",
       "Não foi encontrado chave no Xml.", true},
      {"ADC sem Id", canc(adcSemId, venda), "cliente@exemplo.com.br", "EzelCFeSatGetChaveXmlException",
       "Não foi encontrado chave no Xml.", true},
      {"AD com chave com caminho", canc(adc, chaveComCaminho), "cliente@exemplo.com.br", kClasseCanc,
       kPrefixo + "Chave de acesso inválida no XML AD.", true},
      {"ADC com chave de letras", canc(adcChaveLetras, venda), "cliente@exemplo.com.br", kClasseCanc,
       kPrefixo + "Chave de acesso inválida no XML ADC.", true},
      {"cancelamento sem destinatário", canc(adc, venda), "", kClasseCanc,
       kPrefixo + "O destinatário do e-mail não foi informado.", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    progress.clear();
    sat.EmailSettings().setEmailDestinatario(c.destinatario);
    const Falha f = Capturar(c.chamar);
    EXPECT_EQ(f.classe, c.classe);
    EXPECT_EQ(f.mensagem, c.mensagem);
    EXPECT_EQ(!progress.empty(), c.iniciou);
    if (!progress.empty()) {
      EXPECT_THAT(progress.front(), HasSubstr("Iniciando o envio de e-mail"));
    }
    // Nothing was exported, written or sent.
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_TRUE(mailer.envios.empty());
    ExpectTemporariaVazia();
    EXPECT_THAT(LogDoExecutavel(), HasSubstr(" - " + c.classe + " : " + c.mensagem + "\n"));
  }
}

// Devices return signed documents indented, with line breaks between the
// elements: the checks read the document, not its spacing.
TEST_F(Email, IndentedAndCompactDocumentsAreBothSent) {
  const auto indentar = [](std::string xml) {
    for (const char* marca : {"<infCFe", "<ide>", "<emit>", "<Signature", "</CFe>", "</CFeCanc>"}) {
      const std::size_t pos = xml.find(marca);
      if (pos != std::string::npos) xml.insert(pos, "\r\n    ");
    }
    return xml;
  };
  const std::string vendaIndentada = indentar(venda), adcIndentado = indentar(adc);
  ASSERT_NE(vendaIndentada.find("<CFe>\r\n    <infCFe"), std::string::npos);
  ASSERT_NE(adcIndentado.find("<CFeCanc>\r\n    <infCFe"), std::string::npos);
  struct Caso {
    const char* nome;
    std::function<void()> enviar;
    std::string xmlAD;
  } casos[] = {
      {"venda compacta", [&] { sat.EnviarCFeSATDestinatario(venda); }, venda},
      {"venda indentada", [&] { sat.EnviarCFeSATDestinatario(vendaIndentada); }, vendaIndentada},
      {"venda indentada de um arquivo",
       [&] { sat.EnviarCFeSATDestinatario(test::WriteFile(dir.Path() + "AD.xml", vendaIndentada)); }, vendaIndentada},
      {"cancelamento indentado", [&] { sat.EnviarCFeSATDestinatarioCancelada(adcIndentado, vendaIndentada); },
       vendaIndentada},
      {"cancelamento misto", [&] { sat.EnviarCFeSATDestinatarioCancelada(adcIndentado, venda); }, venda},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    mailer.envios.clear();
    const Falha f = Capturar(c.enviar);
    EXPECT_EQ(f.classe, "(nenhuma)") << f.mensagem;
    ASSERT_EQ(mailer.envios.size(), 1u);
    ASSERT_FALSE(mailer.envios[0].anexos.empty());
    EXPECT_EQ(mailer.envios[0].anexos[0].bytes, c.xmlAD);
  }
  // What is not an AD or ADC fails as before, spaced or not.
  struct Recusa {
    const char* nome;
    std::function<void()> enviar;
    std::string classe, mensagem;
  } recusas[] = {
      {"outra raiz",
       [&] { sat.EnviarCFeSATDestinatario(Substituir(Substituir(venda, "<CFe>", "<NFe>"), "</CFe>", "</NFe>")); },
       kClasseVenda, kPrefixo + "O conteúdo não é um XML AD válido."},
      {"infCFe fora da raiz",
       [&] { sat.EnviarCFeSATDestinatario("<CFe><ide/><infCFe Id=\"CFe" + kChaveAD + "\"/></CFe>"); }, kClasseVenda,
       kPrefixo + "O conteúdo não é um XML AD válido."},
      {"texto com as marcas mas sem XML", [&] { sat.EnviarCFeSATDestinatario("<CFe><infCFe Id=\"CFe" + kChaveAD); },
       kClasseVenda, kPrefixo + "O conteúdo não é um XML AD válido."},
      {"ADC com venda indentada", [&] { sat.EnviarCFeSATDestinatarioCancelada(vendaIndentada, vendaIndentada); },
       kClasseCanc, kPrefixo + "O conteúdo não é um XML ADC válido."},
  };
  for (const Recusa& r : recusas) {
    SCOPED_TRACE(r.nome);
    const Falha f = Capturar(r.enviar);
    EXPECT_EQ(f.classe, r.classe);
    EXPECT_EQ(f.mensagem, r.mensagem);
  }
}

// The keys come from the parsed document, however its attributes are
// quoted or spaced, and never from a look-alike in a comment.
TEST_F(Email, KeysAreReadFromTheParsedDocument) {
  const std::string idAD = "Id=\"CFe" + kChaveAD + "\"", idADC = "Id=\"CFe" + kChaveADC + "\"";
  const std::string chCanc = "chCanc=\"CFe" + kChaveAD + "\"";
  const std::string isca = "<!-- Id=\"CFe" + std::string(44, '9') + "\" chCanc=\"CFe" + std::string(44, '8') + "\" -->";
  struct Caso {
    const char* nome;
    std::string ad, adc;  // adc empty: a sale
  } casos[] = {
      {"aspas simples", Substituir(venda, idAD, "Id='CFe" + kChaveAD + "'"), ""},
      {"espaços em volta do igual", Substituir(venda, idAD, "Id = \"CFe" + kChaveAD + "\""), ""},
      {"chave falsa num comentário", Substituir(venda, "<CFe>", "<CFe>" + isca), ""},
      {"cancelamento com aspas simples", venda,
       Substituir(Substituir(adc, chCanc, "chCanc='CFe" + kChaveAD + "'"), idADC, "Id='CFe" + kChaveADC + "'")},
      {"cancelamento espaçado e com comentário", Substituir(venda, "<CFe>", "<CFe>" + isca),
       Substituir(
           Substituir(Substituir(adc, "<CFeCanc>", "<CFeCanc>" + isca), chCanc, "chCanc =\t'CFe" + kChaveAD + "'"),
           idADC, "Id\n=\"CFe" + kChaveADC + "\"")},
  };
  sat.EmailSettings().SetAnexarImpressao(false);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    mailer.envios.clear();
    const Falha f = Capturar([&] {
      if (c.adc.empty()) sat.EnviarCFeSATDestinatario(c.ad);
      else sat.EnviarCFeSATDestinatarioCancelada(c.adc, c.ad);
    });
    ASSERT_EQ(f.classe, "(nenhuma)") << f.mensagem;
    ASSERT_EQ(mailer.envios.size(), 1u);
    const auto& anexos = mailer.envios[0].anexos;
    ASSERT_EQ(anexos.size(), c.adc.empty() ? 1u : 2u);
    EXPECT_EQ(NomeDe(anexos[0].caminho), "AD" + kChaveAD + ".xml");
    EXPECT_EQ(anexos[0].bytes, c.ad);
    if (!c.adc.empty()) {
      EXPECT_EQ(NomeDe(anexos[1].caminho), "ADC" + kChaveADC + ".xml");
      EXPECT_EQ(anexos[1].bytes, c.adc);
    }
  }
  // A document without the attribute still fails with the key's own class.
  const Falha semId = Capturar([&] { sat.EnviarCFeSATDestinatario(Substituir(venda, idAD, "nada=\"1\"")); });
  EXPECT_EQ(semId.classe, "EzelCFeSatGetChaveXmlException");
  EXPECT_EQ(semId.mensagem, "Não foi encontrado chave no Xml.");
}

// A coupon given as a file is attached as the file is, and read in the
// encoding it declares for the key and the extract.
TEST_F(Email, FilesAreAttachedByteForByteAndReadInTheirOwnEncoding) {
  const std::string kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  // ISO-8859-1: "Pão de queijo" as the file's own bytes.
  const std::string latin1 =
      Substituir(Substituir(venda, kDeclaracao, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
                 "Televisor 50 polegadas", "P\xE3o de queijo");
  // UTF-16 LE with its byte-order mark.
  const std::u16string u16 = codepage::Utf8ToUtf16(
      "\xEF\xBB\xBF" + Substituir(Substituir(venda, kDeclaracao, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"),
                                  "Televisor 50 polegadas", "P\xC3\xA3o de queijo"));
  std::string utf16;
  for (char16_t ch : u16) {
    utf16.push_back(static_cast<char>(ch & 0xFF));
    utf16.push_back(static_cast<char>(ch >> 8));
  }
  ASSERT_TRUE(utf16.starts_with("\xFF\xFE<\0?\0"));
  struct Caso {
    const char* nome;
    std::string bytes;
  } casos[] = {{"ISO-8859-1", latin1}, {"UTF-16", utf16}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string arquivo = test::WriteFile(dir.Path() + "cupom.xml", c.bytes);
    for (const bool cancelamento : {false, true}) {
      SCOPED_TRACE(cancelamento ? "cancelamento" : "venda");
      mailer.envios.clear();
      engine.calls.clear();
      const Falha f = Capturar([&] {
        if (cancelamento) sat.EnviarCFeSATDestinatarioCancelada(adc, arquivo);
        else sat.EnviarCFeSATDestinatario(arquivo);
      });
      ASSERT_EQ(f.classe, "(nenhuma)") << f.mensagem;
      ASSERT_EQ(mailer.envios.size(), 1u);
      const auto& anexos = mailer.envios[0].anexos;
      ASSERT_FALSE(anexos.empty());
      EXPECT_EQ(NomeDe(anexos[0].caminho), "AD" + kChaveAD + ".xml");
      EXPECT_EQ(anexos[0].bytes, c.bytes);
      // The extract reads the same characters the buyer sees.
      ASSERT_FALSE(engine.calls.empty());
      for (const auto& chamada : engine.calls) {
        EXPECT_THAT(chamada.settings.xml, HasSubstr("<xProd>P\xC3\xA3o de queijo</xProd>"));
        EXPECT_THAT(chamada.settings.xml, Not(HasSubstr("P\xC3\x83\xC2\xA3o")));
      }
    }
  }
}

// Round trips through the component to smtp_server.py over TLS, with
// authentication and a CA made for the test.
class EmailSmtp : public EmailBase {
 protected:
  void SetUp() override {
    EmailBase::SetUp();
    ConfigurarEmail();
  }

  void ConfigurarEmail() {
    TzelEmailSettings& e = sat.EmailSettings();
    e.setEmailDestinatario("cliente@exemplo.com.br");
    e.SetConteudoHtml(false);
    e.SetEmailRemetente("Mercado Bom Preço <loja@exemplo.com.br>");
    e.SetServidorSmtp("127.0.0.1");
    e.SetAutenticacao(true);
    e.SetUsuario(kUsuario);
    e.SetSenha(kSenha);
    e.SetAssunto("Seu cupom fiscal eletrônico – obrigado pela preferência");
    e.SetMensagem("Olá,\nsegue o seu cupom.");
    e.SetCC("Gerência <gerencia@exemplo.com.br>");
    e.SetCCo("arquivo@exemplo.com.br");
    e.SetTimeOut(10000);
  }

  std::unique_ptr<govx::testing::SmtpServer> Servidor(const std::string& tls) {
    auto s = std::make_unique<govx::testing::SmtpServer>(tls, pki, dir.Path() + "smtp", kUsuario, kSenha);
    sat.EmailSettings().SetPorta(s->Port());
    return s;
  }

  static constexpr const char* kUsuario = "loja@exemplo.com.br";
  static constexpr const char* kSenha = "s3nh@-Do-Caixa-7";
  // Made in the test's own folder, not in the temporary folder under watch.
  govx::testing::Pki pki{std::filesystem::path(dir.Path())};
  test::ScopedEnv ca{"ZEL_SMTP_CA_FILE", pki.caFile};
};

TEST_F(EmailSmtp, SaleOverStartTls) {
  auto server = Servidor("starttls");
  sat.EnviarCFeSATDestinatario(venda);

  ASSERT_TRUE(server->GotMessage());
  const auto msg = server->Message(1);
  const auto resumo = govx::testing::ReadSummary(msg);
  using govx::testing::All;
  using govx::testing::One;
  using govx::testing::Slurp;
  EXPECT_EQ(One(resumo, "From"), "Mercado Bom Preço <loja@exemplo.com.br>");
  EXPECT_EQ(One(resumo, "To"), "cliente@exemplo.com.br");
  EXPECT_EQ(One(resumo, "Cc"), "Gerência <gerencia@exemplo.com.br>");
  EXPECT_EQ(One(resumo, "Subject"), "Seu cupom fiscal eletrônico – obrigado pela preferência");
  EXPECT_EQ(One(resumo, "Bcc-present"), "0");
  EXPECT_EQ(One(resumo, "Body-type"), "text/plain");
  EXPECT_EQ(Slurp(msg / "body.txt"), "Olá,\r\nsegue o seu cupom.");
  EXPECT_EQ(Slurp(msg / "envelope.txt"),
            "from\tloja@exemplo.com.br\n"
            "rcpt\tcliente@exemplo.com.br\n"
            "rcpt\tgerencia@exemplo.com.br\n"
            "rcpt\tarquivo@exemplo.com.br\n");
  EXPECT_THAT(Slurp(msg / "raw.eml"), Not(HasSubstr("arquivo@")));
  const std::string pdf = "AD" + kChaveAD + ".pdf";
  EXPECT_EQ(All(resumo, "Attachment"), (std::vector<std::string>{"AD" + kChaveAD + ".xml", pdf}));
  EXPECT_EQ(Slurp(msg / "att-0.bin"), venda);
  EXPECT_EQ(Slurp(msg / "att-1.bin"), PdfDe(pdf));
  EXPECT_THAT(server->AuthLog(), HasSubstr(std::string("login ") + kUsuario + " ok"));
  ExpectTemporariaVazia();
}

TEST_F(EmailSmtp, CancellationOverImplicitTlsWithHtmlBody) {
  auto server = Servidor("implicit");
  sat.EmailSettings().SetServidorSmtp("smtps://127.0.0.1");
  sat.EmailSettings().SetConteudoHtml(true);
  sat.EmailSettings().SetMensagem("<p>Seu cupom foi <b>cancelado</b>.</p>");
  sat.EmailSettings().SetCC("");
  sat.EnviarCFeSATDestinatarioCancelada(adc, venda);

  ASSERT_TRUE(server->GotMessage());
  const auto msg = server->Message(1);
  const auto resumo = govx::testing::ReadSummary(msg);
  using govx::testing::All;
  using govx::testing::One;
  using govx::testing::Slurp;
  EXPECT_EQ(One(resumo, "Cc"), "<absent>");
  EXPECT_EQ(One(resumo, "Body-type"), "text/html");
  EXPECT_EQ(Slurp(msg / "body.txt"), "<p>Seu cupom foi <b>cancelado</b>.</p>");
  const std::vector<std::string> nomes = {"AD" + kChaveAD + ".xml", "ADC" + kChaveADC + ".xml",
                                          "ADC" + kChaveADC + ".pdf", "AD" + kChaveAD + ".pdf"};
  EXPECT_EQ(All(resumo, "Attachment"), nomes);
  EXPECT_EQ(Slurp(msg / "att-0.bin"), venda);
  EXPECT_EQ(Slurp(msg / "att-1.bin"), adc);
  EXPECT_EQ(Slurp(msg / "att-2.bin"), PdfDe(nomes[2]));
  EXPECT_EQ(Slurp(msg / "att-3.bin"), PdfDe(nomes[3]));
  EXPECT_EQ(Slurp(msg / "envelope.txt"),
            "from\tloja@exemplo.com.br\n"
            "rcpt\tcliente@exemplo.com.br\n"
            "rcpt\tarquivo@exemplo.com.br\n");
  ExpectTemporariaVazia();
}

// Refusals of the sender reach the caller wrapped, never carry the password,
// and leave nothing behind; the credentials never travel in clear.
TEST_F(EmailSmtp, RefusalsThroughTheComponent) {
  struct Caso {
    const char* nome;
    const char* tls;
    std::function<void(TzelEmailSettings&)> mudar;
    std::string mensagem;  // after the prefix; the start of it
    bool conecta;
  } casos[] = {
      {"quebra de linha no destinatário", "starttls",
       [](TzelEmailSettings& e) { e.setEmailDestinatario("cliente@exemplo.com.br\r\nBcc: x@y.z"); },
       "O campo destinatário do e-mail contém quebra de linha.", false},
      {"quebra de linha no assunto", "starttls", [](TzelEmailSettings& e) { e.SetAssunto("Cupom\nX-Injetado: 1"); },
       "O campo assunto do e-mail contém quebra de linha.", false},
      {"quebra de linha na cópia oculta", "starttls", [](TzelEmailSettings& e) { e.SetCCo("a@b.c\nd@e.f"); },
       "O campo CCo do e-mail contém quebra de linha.", false},
      {"servidor sem STARTTLS", "none", [](TzelEmailSettings&) {},
       "Falha ao enviar o e-mail por smtp://127.0.0.1:", true},
      {"senha errada", "starttls", [](TzelEmailSettings& e) { e.SetSenha("errada-123"); },
       "Falha ao enviar o e-mail por smtp://127.0.0.1:", true},
      {"senha no endereço do servidor", "starttls",
       [](TzelEmailSettings& e) { e.SetServidorSmtp("smtp://loja:Segredo2026@127.0.0.1"); },
       "Servidor SMTP inválido: smtp://***@127.0.0.1", false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::filesystem::remove_all(dir.Path() + "smtp");
    ConfigurarEmail();
    auto server = Servidor(c.tls);
    c.mudar(sat.EmailSettings());
    const std::size_t logAntes = LogDoExecutavel().size();
    const Falha f = Capturar([&] { sat.EnviarCFeSATDestinatario(venda); });
    EXPECT_EQ(f.classe, kClasseVenda);
    EXPECT_EQ(f.mensagem.rfind(kPrefixo + c.mensagem, 0), 0u) << f.mensagem;
    EXPECT_THAT(f.mensagem, Not(HasSubstr(kSenha)));
    EXPECT_THAT(f.mensagem, Not(HasSubstr("Segredo2026")));
    EXPECT_THAT(LogDoExecutavel().substr(logAntes), Not(HasSubstr("Segredo2026")));
    EXPECT_FALSE(server->GotMessage());
    EXPECT_EQ(server->Connected(), c.conecta);
    if (std::string(c.tls) == "none") {
      EXPECT_THAT(server->AuthLog(), Not(HasSubstr("AUTH")));
    }
    ExpectTemporariaVazia();
  }
}

}  // namespace
}  // namespace zel
