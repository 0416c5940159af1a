// Calls during a call on the component: at each of its event points (its
// three events during a sale, the converter's progress, an extract's own
// progress) a handler works on another document with every member that does
// so, and gets that document's own result while the call in progress ends as
// it does alone; device operations and setters are refused at once and
// change nothing; a thread that is not inside an event waits its turn, and
// one a handler waits for is refused after a bounded wait. Every cell runs
// under a watchdog: a hang fails the program instead of stalling it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../support/pdf_tools.h"
#include "../print/fake_report_engine.h"
#include "cfesat/zelCFeSatEmUso.h"
#include "cfesat/zelCFeSatException.h"
#include "test_support.h"
#include "zel/platform/fs.h"
#include "zel/platform/ini.h"
#include "zelgov/zelGovX.h"
#include "zelgovx/mail.h"
#include "zelgovx/signer.h"

namespace zel {
namespace {

using test::ComponentTest;
using test::Impressao;
using test::ReadAll;

// Runs one cell on a thread of its own and waits for it within `limite`; a
// cell still running then is a hang: the program ends saying which.
void Celula(const std::string& aNome, const std::function<void()>& aCorpo,
            std::chrono::seconds aLimite = std::chrono::seconds(120)) {
  std::promise<void> fim;
  std::future<void> terminou = fim.get_future();
  std::thread t([&] {
    try {
      aCorpo();
    } catch (const std::exception& e) {
      ADD_FAILURE() << aNome << ": " << e.what();
    }
    fim.set_value();
  });
  if (terminou.wait_for(aLimite) != std::future_status::ready) {
    std::fprintf(stderr, "a célula \"%s\" não terminou: travou\n", aNome.c_str());
    std::fflush(stderr);
    std::abort();
  }
  t.join();
}

// A signer whose signature names the message, so each call's own is known.
class Assinador final : public govx::ISigner {
 public:
  std::string SignMessageSAT(const std::string&, const std::string& aMensagem) override {
    return "SIG(" + aMensagem + ")";
  }
  std::vector<std::string> ListCertificates() override { return {"Certificado A", "Certificado B"}; }
};

// A sender that records the recipient and the attachments' names.
struct Envios {
  std::vector<std::string> anexos;
};
class Carteiro final : public govx::IMailer {
 public:
  explicit Carteiro(Envios& aEnvios) : envios_(aEnvios) {}
  void SendEmail(const govx::MailSettings&, const std::string&, const std::string& aAnexos) override {
    TStringList linhas;
    linhas.SetText(aAnexos);
    std::string nomes;
    for (const std::string& l : linhas.Lines()) nomes += std::filesystem::path(l).filename().string() + ";";
    envios_.anexos.push_back(nomes);
  }

 private:
  Envios& envios_;
};

const std::string kChaveAD = "35261211111111111111599000123450001236543210";
const std::string kChaveADC = "35261211111111111111599000123450001247777771";

class Reentrada : public ComponentTest {
 public:
  using ComponentTest::dir;
  using ComponentTest::ErrorLog;
  using ComponentTest::sat;

 protected:
  void SetUp() override {
    previousSigner_ = SetGovSignerFactory([] { return std::make_unique<Assinador>(); });
    previousMailer_ = SetGovMailerFactory([this] { return std::make_unique<Carteiro>(envios); });
    ComponentTest::SetUp();
    SetDiretorioLogErroPadrao(padrao.Path());
    engine.exportar = [](const govx::ReportSettings& s) { return "PDF de " + s.saveAs; };
    sat.ConfigImpressaoCFe().SetModeloImpressao(test::WriteFile(dir.Path() + "meu.rtm", "modelo"));
    sat.EmailSettings().setEmailDestinatario("cliente@exemplo.com.br");
  }
  void TearDown() override {
    SetDiretorioLogErroPadrao("");
    SetEsperaDuranteEvento(std::chrono::milliseconds(5000));
    SetGovSignerFactory(previousSigner_);
    SetGovMailerFactory(previousMailer_);
  }

 public:
  test::TempDir padrao;  // the executable's folder stand-in: nothing may land there
  test::TempDir tmp;
  test::ScopedEnv tmpdir{"TMPDIR", tmp.Path()};
  test::ScopedFakeReportEngine engine;
  Envios envios;
  GovSignerFactory previousSigner_;
  GovMailerFactory previousMailer_;
  const std::string venda = ReadAll(std::string(ZEL_CFESAT_TEST_DATA) + "venda_valida.xml");
  const std::string ad = Impressao("venda_sat.xml");
  const std::string adc = Impressao("cancelamento_sat.xml");
  const std::string tx2 = ReadAll(std::string(ZEL_SOURCE_DIR) + "samples/lote_exemplo.tx2");
  const std::string c14 = "11111111111111";
};

// A place where the component calls a host's handler, and the call in
// progress there: `armar` makes `acao` run at the first such event; `rodar`
// runs the call and checks that it ended as it does alone.
struct PontoDeEvento {
  const char* nome;
  std::function<void(TzelCFeSat&, std::function<void()>)> armar;
  std::function<void(Reentrada&)> rodar;
};

// A member that works on a given document, called from a handler; `conferir`
// checks that it got its own document's result.
struct TrabalhoDeDocumento {
  const char* nome;
  std::function<void(TzelCFeSat&, const std::string& aPasta)> fazer;
  std::function<void(Reentrada&, const std::string& aPasta)> conferir;
};

// Arms `acao` at the first progress message that starts with `inicio`.
std::function<void(TzelCFeSat&, std::function<void()>)> NoProgresso(std::string inicio) {
  return [inicio](TzelCFeSat& s, std::function<void()> acao) {
    auto feito = std::make_shared<bool>(false);
    s.SetOnProgressLog([=](const std::string& m) {
      if (!*feito && m.rfind(inicio, 0) == 0) {
        *feito = true;
        acao();
      }
    });
  };
}

class ReentradaFixture : public Reentrada {
 protected:
  std::vector<PontoDeEvento> Pontos() {
    const auto vendaInteira = [](Reentrada& r) {
      EXPECT_EQ(r.sat.EnviarDadosVenda(17, r.venda).rfind("17|06000|", 0), 0u);
    };
    return {
        {"OnProgressLog da venda", NoProgresso("Executando método EnviarDadosVenda"), vendaInteira},
        {"OnLog da venda",
         [](TzelCFeSat& s, std::function<void()> acao) {
           auto feito = std::make_shared<bool>(false);
           s.SetOnLog([=](const std::string&, const std::string&, const std::string&, const std::string&) {
             if (!*feito) {
               *feito = true;
               acao();
             }
           });
         },
         vendaInteira},
        {"OnXmlCopiaSeguranca da venda",
         [](TzelCFeSat& s, std::function<void()> acao) {
           s.SetOnXmlCopiaSeguranca([=](const std::string&) { acao(); });
         },
         vendaInteira},
        {"progresso do conversor", NoProgresso("Versão de esquema selecionada"),
         [this](Reentrada& r) { EXPECT_EQ(r.sat.ConverterLoteParaXml(r.tx2, TVersaoEsquema::ve0006), loteSozinho); }},
        {"progresso de uma exportação", NoProgresso("Exportando para o arquivo"),
         [](Reentrada& r) {
           const std::size_t antes = r.engine.calls.size();
           r.sat.ExportarCFeSATCancelada(r.ad, r.adc, "", TFormatoExportacao::fePDF, r.dir.Path() + "fora.pdf");
           // The call in progress exported its own document to its own file.
           ASSERT_GT(r.engine.calls.size(), antes);
           const test::ReportCall& fora = r.engine.calls.back();
           EXPECT_EQ(fora.settings.saveAs, r.dir.Path() + "fora.pdf");
           EXPECT_EQ(fora.settings.xml, r.ad);
           EXPECT_NE(fora.settings.params.find("xmlCancelamento="), std::string::npos);
         }},
    };
  }

  // The report call the nested member made: the one before the outer
  // call's own when the outer call is an export.
  static const test::ReportCall* Aninhada(Reentrada& r, const char* acao) {
    for (const test::ReportCall& c : r.engine.calls)
      if (c.acao == std::string(acao) && c.settings.saveAs != r.dir.Path() + "fora.pdf") return &c;
    return nullptr;
  }
  static std::function<void(Reentrada&, const std::string&)> Relatorio(const char* acao, bool cancelamento) {
    return [acao, cancelamento](Reentrada& r, const std::string& pasta) {
      const test::ReportCall* c = Aninhada(r, acao);
      ASSERT_NE(c, nullptr) << acao;
      EXPECT_EQ(c->settings.xml, r.ad);
      EXPECT_EQ(c->settings.params.find("xmlCancelamento=") != std::string::npos, cancelamento);
      if (std::string(acao) == "export") {
        EXPECT_EQ(c->settings.saveAs, pasta + (cancelamento ? "dentro_c.pdf" : "dentro.pdf"));
        EXPECT_EQ(ReadAll(c->settings.saveAs), "PDF de " + c->settings.saveAs);
      }
    };
  }

  std::vector<TrabalhoDeDocumento> Trabalhos() {
    return {
        {"ExportarCFeSAT",
         [this](TzelCFeSat& s, const std::string& p) {
           s.ExportarCFeSAT(ad, "", TFormatoExportacao::fePDF, p + "dentro.pdf");
         },
         Relatorio("export", false)},
        {"ExportarCFeSATCancelada",
         [this](TzelCFeSat& s, const std::string& p) {
           s.ExportarCFeSATCancelada(ad, adc, "", TFormatoExportacao::fePDF, p + "dentro_c.pdf");
         },
         Relatorio("export", true)},
        {"ImprimirCFeSAT", [this](TzelCFeSat& s, const std::string&) { s.ImprimirCFeSAT(ad, "", "Balcao"); },
         Relatorio("print", false)},
        {"ImprimirCFeSATCancelada",
         [this](TzelCFeSat& s, const std::string&) { s.ImprimirCFeSATCancelada(ad, adc, "", "Balcao"); },
         Relatorio("print", true)},
        {"VisualizarCFeSAT", [this](TzelCFeSat& s, const std::string&) { s.VisualizarCFeSAT(ad, ""); },
         Relatorio("preview", false)},
        {"VisualizarCFeSATCancelada",
         [this](TzelCFeSat& s, const std::string&) { s.VisualizarCFeSATCancelada(ad, adc, ""); },
         Relatorio("preview", true)},
        {"EditarCFeSAT", [this](TzelCFeSat& s, const std::string&) { s.EditarCFeSAT(ad, ""); },
         Relatorio("edit", false)},
        {"EditarCFeSATCancelada", [this](TzelCFeSat& s, const std::string&) { s.EditarCFeSATCancelada(ad, adc, ""); },
         Relatorio("edit", true)},
        {"EnviarCFeSATDestinatario", [this](TzelCFeSat& s, const std::string&) { s.EnviarCFeSATDestinatario(ad); },
         [](Reentrada& r, const std::string&) {
           ASSERT_EQ(r.envios.anexos.size(), 1u);
           EXPECT_EQ(r.envios.anexos[0], "AD" + kChaveAD + ".xml;AD" + kChaveAD + ".pdf;");
         }},
        {"EnviarCFeSATDestinatarioCancelada",
         [this](TzelCFeSat& s, const std::string&) { s.EnviarCFeSATDestinatarioCancelada(adc, ad); },
         [](Reentrada& r, const std::string&) {
           ASSERT_EQ(r.envios.anexos.size(), 1u);
           EXPECT_EQ(r.envios.anexos[0], "AD" + kChaveAD + ".xml;ADC" + kChaveADC + ".xml;ADC" + kChaveADC + ".pdf;AD" +
                                             kChaveAD + ".pdf;");
         }},
        {"GerarSignAC", [this](TzelCFeSat& s, const std::string&) { resultado = s.GerarSignAC(c14, "33333333333333"); },
         [](Reentrada&, const std::string&) {}},
        {"ListarCertificados",
         [this](TzelCFeSat& s, const std::string&) {
           TStringList l;
           s.ListarCertificados(&l);
           resultado = l.Text();
         },
         [](Reentrada&, const std::string&) {}},
        {"ConverterLoteParaXml (outro lote)",
         [this](TzelCFeSat& s, const std::string&) {
           resultado = s.ConverterLoteParaXml(outroTx2, TVersaoEsquema::ve0006);
         },
         [](Reentrada&, const std::string&) {}},
    };
  }

  std::string loteSozinho, outroTx2, outroSozinho, resultado;
};

// Every event point x every member that works on a given document: the
// member works with its own document and the call in progress ends whole.
TEST_F(ReentradaFixture, FromEveryEventEveryDocumentMemberWorks) {
  loteSozinho = sat.ConverterLoteParaXml(tx2, TVersaoEsquema::ve0006);
  outroTx2 = ReadAll(std::string(ZEL_SOURCE_DIR) + "samples/lote_exemplo.tx2");
  // Another batch: the same text with another number of the coupon's cash register.
  const std::size_t caixa = outroTx2.find("numeroCaixa_B14=");
  ASSERT_NE(caixa, std::string::npos);
  outroTx2.replace(caixa, std::string("numeroCaixa_B14=").size() + 3, "numeroCaixa_B14=777");
  outroSozinho = sat.ConverterLoteParaXml(outroTx2, TVersaoEsquema::ve0006);
  ASSERT_NE(outroSozinho, loteSozinho);
  const std::map<std::string, std::string> esperado = {
      {"GerarSignAC", "SIG(33333333333333" + c14 + ")"},
      {"ListarCertificados", "Certificado A\r\nCertificado B\r\n"},
      {"ConverterLoteParaXml (outro lote)", outroSozinho},
  };
  int celulas = 0;
  for (const PontoDeEvento& ponto : Pontos()) {
    for (const TrabalhoDeDocumento& trabalho : Trabalhos()) {
      const std::string nome = std::string(trabalho.nome) + " em " + ponto.nome;
      SCOPED_TRACE(nome);
      Celula(nome, [&] {
        const std::string pasta = dir.Path() + "c" + std::to_string(celulas) + "/";
        fs::ForceDirectories(pasta);
        engine.calls.clear();
        envios.anexos.clear();
        resultado.clear();
        bool feito = false;
        std::string falha = "(nenhuma)";
        ponto.armar(sat, [&] {
          feito = true;
          try {
            trabalho.fazer(sat, pasta);
          } catch (const std::exception& e) {
            falha = e.what();
          }
        });
        ponto.rodar(*this);
        EXPECT_TRUE(feito);
        EXPECT_EQ(falha, "(nenhuma)");
        trabalho.conferir(*this, pasta);
        if (esperado.count(trabalho.nome)) {
          EXPECT_EQ(resultado, esperado.at(trabalho.nome));
        }
        sat.SetOnProgressLog(nullptr);
        sat.SetOnLog(nullptr);
        sat.SetOnXmlCopiaSeguranca(nullptr);
      });
      ++celulas;
    }
  }
  EXPECT_EQ(celulas, 5 * 13);
}

// Every operation that is neither a read nor work on a given document.
struct Alteracao {
  const char* nome;
  std::function<void(TzelCFeSat&)> chamar;
};
std::vector<Alteracao> Alteracoes(const std::string& pasta) {
  const std::string venda = ReadAll(std::string(ZEL_CFESAT_TEST_DATA) + "venda_valida.xml");
  const std::string c14 = "11111111111111";
  return {
      {"LoadConfig(arquivo)", [=](TzelCFeSat& s) { s.LoadConfig(pasta + "c.ini"); }},
      {"LoadConfig(objeto)",
       [](TzelCFeSat& s) {
         ini::TMemIniFile i;
         s.LoadConfig(&i);
       }},
      {"SaveConfig(arquivo)", [=](TzelCFeSat& s) { s.SaveConfig(pasta + "d.ini"); }},
      {"SaveConfig(objeto)",
       [](TzelCFeSat& s) {
         ini::TMemIniFile i;
         s.SaveConfig(&i);
       }},
      {"LoadDllFunctions", [](TzelCFeSat& s) { s.LoadDllFunctions(); }},
      {"EnviarDadosVenda", [=](TzelCFeSat& s) { s.EnviarDadosVenda(90, venda); }},
      {"CancelarUltimaVenda", [=](TzelCFeSat& s) { s.CancelarUltimaVenda(90, "CFe1", c14, "", "001", "SIG"); }},
      {"AtivarSAT", [](TzelCFeSat& s) { s.AtivarSAT(90, TCertificadoAtivacaoSat::caACSATSEFAZ); }},
      {"AtualizarSoftwareSAT", [](TzelCFeSat& s) { s.AtualizarSoftwareSAT(90); }},
      {"BloquearSAT", [](TzelCFeSat& s) { s.BloquearSAT(90); }},
      {"DesbloquearSAT", [](TzelCFeSat& s) { s.DesbloquearSAT(90); }},
      {"ComunicarCertificadoICPBRASIL", [](TzelCFeSat& s) { s.ComunicarCertificadoICPBRASIL(90, "CERT"); }},
      {"ConfigurarInterfaceDeRede", [](TzelCFeSat& s) { s.ConfigurarInterfaceDeRede(90, "<config/>"); }},
      {"ConsultarNumeroSessao", [](TzelCFeSat& s) { s.ConsultarNumeroSessao(90, 1); }},
      {"ConsultarSAT", [](TzelCFeSat& s) { s.ConsultarSAT(90); }},
      {"ConsultarStatusOperacional", [](TzelCFeSat& s) { s.ConsultarStatusOperacional(90); }},
      {"ExtrairLogs", [](TzelCFeSat& s) { s.ExtrairLogs(90); }},
      {"TesteFimAFim", [=](TzelCFeSat& s) { s.TesteFimAFim(90, venda); }},
      {"TrocarCodigoDeAtivacao",
       [](TzelCFeSat& s) { s.TrocarCodigoDeAtivacao(90, TOpcaoCodigoAtivacaoSat::caNormal, "87654321", "87654321"); }},
      {"AssociarAssinatura", [](TzelCFeSat& s) { s.AssociarAssinatura(90); }},
      {"AssociarAssinaturaSignAC", [=](TzelCFeSat& s) { s.AssociarAssinaturaSignAC(90, c14, c14, "SIG"); }},
      {"SetOnProgressLog", [](TzelCFeSat& s) { s.SetOnProgressLog(nullptr); }},
      {"SetOnLog", [](TzelCFeSat& s) { s.SetOnLog(nullptr); }},
      {"SetOnXmlCopiaSeguranca", [](TzelCFeSat& s) { s.SetOnXmlCopiaSeguranca(nullptr); }},
      {"SetConfigImpressaoCFe",
       [](TzelCFeSat& s) { s.SetConfigImpressaoCFe(std::make_unique<TConfigImpressaoCFe>()); }},
      {"SetConfiguracaoInterfaceDeRede",
       [](TzelCFeSat& s) { s.SetConfiguracaoInterfaceDeRede(std::make_unique<TInterfaceRede>()); }},
      {"SetNomeDllSat", [](TzelCFeSat& s) { s.SetNomeDllSat("outra.so"); }},
      {"SetCodigoAtivacao", [](TzelCFeSat& s) { s.SetCodigoAtivacao("00000000"); }},
      {"SetCnpjContribuinte", [](TzelCFeSat& s) { s.SetCnpjContribuinte("0"); }},
      {"SetCnpjSoftwareHouse", [](TzelCFeSat& s) { s.SetCnpjSoftwareHouse("0"); }},
      {"SetUF", [](TzelCFeSat& s) { s.SetUF("rj"); }},
      {"SetDiretorioTemplates", [=](TzelCFeSat& s) { s.SetDiretorioTemplates(pasta); }},
      {"SetDiretorioEsquemas", [=](TzelCFeSat& s) { s.SetDiretorioEsquemas(pasta); }},
      {"SetDiretorioLog", [=](TzelCFeSat& s) { s.SetDiretorioLog(pasta + "L/"); }},
      {"SetDiretorioLogErro", [=](TzelCFeSat& s) { s.SetDiretorioLogErro(pasta + "E/"); }},
      {"SetDiretorioCopiaSeguranca", [=](TzelCFeSat& s) { s.SetDiretorioCopiaSeguranca(pasta + "C/"); }},
      {"SetValidarEsquemaAntesEnvio", [](TzelCFeSat& s) { s.SetValidarEsquemaAntesEnvio(true); }},
      {"SetUtilizarEmuladorSefaz", [](TzelCFeSat& s) { s.SetUtilizarEmuladorSefaz(true); }},
  };
}

// What a call gave: "aceita", or the message of the component's refusal.
std::string Tentar(const std::function<void()>& f) {
  try {
    f();
  } catch (const EzelCFeSatException& e) {
    return e.what();
  }
  return "aceita";
}

// At every event of a sale, a conversion, an export and a configuration
// load, every device operation, setter and configuration call is refused at
// once from the handler, a read works, and nothing refused took effect.
TEST_F(ReentradaFixture, FromEveryEventChangesAreRefusedAtOnceAndChangeNothing) {
  sat.SaveConfig(dir.Path() + "c.ini");
  loteSozinho = sat.ConverterLoteParaXml(tx2, TVersaoEsquema::ve0006);
  const std::vector<Alteracao> alteracoes = Alteracoes(dir.Path());
  int casos = 0;
  std::string ponto;
  const auto tentarTodas = [&] {
    EXPECT_EQ(sat.UF(), "SP") << "a leitura em " << ponto;
    EXPECT_EQ(sat.DiretorioLogErro(), dir.Path() + "LogErro/") << "a leitura em " << ponto;
    for (const Alteracao& a : alteracoes) {
      EXPECT_EQ(Tentar([&] { a.chamar(sat); }), kOperacaoEmAndamento) << a.nome << " em " << ponto;
      ++casos;
    }
  };
  sat.SetOnProgressLog([&](const std::string& m) {
    ponto = m;
    tentarTodas();
  });
  sat.SetOnLog([&](const std::string& nome, const std::string&, const std::string&, const std::string&) {
    ponto = "OnLog " + nome;
    tentarTodas();
  });
  sat.SetOnXmlCopiaSeguranca([&](const std::string& f) {
    ponto = "OnXmlCopiaSeguranca " + f;
    tentarTodas();
  });
  Celula("alterações recusadas", [&] {
    EXPECT_EQ(sat.EnviarDadosVenda(17, venda).rfind("17|06000|", 0), 0u);
    EXPECT_EQ(sat.ConverterLoteParaXml(tx2, TVersaoEsquema::ve0006), loteSozinho);
    EXPECT_NO_THROW(sat.ExportarCFeSAT(ad, "", TFormatoExportacao::fePDF, dir.Path() + "x.pdf"));
    EXPECT_NO_THROW(sat.LoadConfig(dir.Path() + "c.ini"));
  });
  EXPECT_GE(casos, 20 * static_cast<int>(alteracoes.size()));
  EXPECT_EQ(sat.UF(), "SP");
  EXPECT_EQ(sat.NomeDllSat(), ZEL_TEST_DRIVER);
  EXPECT_FALSE(sat.ValidarEsquemaAntesEnvio());
  EXPECT_FALSE(fs::FileExists(dir.Path() + "d.ini"));
  EXPECT_TRUE(sat.OnProgressLog() && sat.OnLog() && sat.OnXmlCopiaSeguranca());
  // The refusals went where the component's errors go, a burst bounded: the
  // first of each call, then how many more.
  const std::string log = ErrorLog();
  std::size_t linhas = 0, contagens = 0;
  for (std::size_t p = 0; (p = log.find(kOperacaoEmAndamento, p)) != std::string::npos; ++p) ++linhas;
  for (std::size_t p = 0; (p = log.find("chamadas recusadas com", p)) != std::string::npos; ++p) ++contagens;
  EXPECT_EQ(contagens, 4u) << log;
  EXPECT_EQ(linhas, 8u) << log;
  EXPECT_FALSE(fs::FileExists(padrao.Path() + "cfesat_exception.log"));
}

// A handler that hands a call to another thread and waits for it: that
// thread waits its turn, bounded while the event is out, then is refused
// saying so, whatever it calls; the sale ends whole.
TEST_F(ReentradaFixture, AThreadAHandlerWaitsForIsRefusedAfterABoundedWait) {
  SetEsperaDuranteEvento(std::chrono::milliseconds(200));
  struct Caso {
    const char* nome;
    std::function<void(TzelCFeSat&)> chamar;
  } casos[] = {
      {"ExportarCFeSAT",
       [&](TzelCFeSat& s) { s.ExportarCFeSAT(ad, "", TFormatoExportacao::fePDF, dir.Path() + "y.pdf"); }},
      {"ConsultarSAT", [](TzelCFeSat& s) { s.ConsultarSAT(5); }},
      {"SetUF", [](TzelCFeSat& s) { s.SetUF("rj"); }},
  };
  for (const Caso& c : casos) {
    Celula(c.nome, [&] {
      std::string deOutro;
      sat.SetOnXmlCopiaSeguranca(
          [&](const std::string&) { std::thread([&] { deOutro = Tentar([&] { c.chamar(sat); }); }).join(); });
      EXPECT_EQ(sat.EnviarDadosVenda(17, venda).rfind("17|06000|", 0), 0u);
      EXPECT_EQ(deOutro, kOperacaoEmAndamentoEsperaEsgotada) << c.nome;
      sat.SetOnXmlCopiaSeguranca(nullptr);
    });
  }
  EXPECT_EQ(sat.UF(), "SP");
  EXPECT_NE(ErrorLog().find(kOperacaoEmAndamentoEsperaEsgotada), std::string::npos);
}

// A handler whose document call raises the same event again: a few levels
// go in, the next is refused at once, and the stack never runs out.
TEST_F(ReentradaFixture, AHandlerThatRecursesIsStoppedAfterAFewLevels) {
  int niveis = 0;
  std::string recusa;
  sat.SetOnProgressLog([&](const std::string& m) {
    if (m != "Iniciando a exportação do CFe SAT") return;
    ++niveis;
    const std::string r = Tentar([&] { sat.ExportarCFeSAT(ad, "", TFormatoExportacao::fePDF, dir.Path() + "r.pdf"); });
    if (r != "aceita" && recusa.empty()) recusa = r;
  });
  Celula("tratador recursivo", [&] { sat.ExportarCFeSAT(ad, "", TFormatoExportacao::fePDF, dir.Path() + "r.pdf"); });
  EXPECT_EQ(niveis, 8);
  EXPECT_EQ(recusa, kOperacaoEmAndamento);
  EXPECT_EQ(ReadAll(dir.Path() + "r.pdf"), "PDF de " + dir.Path() + "r.pdf");
}

// Threads that are not inside an event wait their turn: a second thread's
// status queries during slow sales and a settings thread are never refused,
// and every sale ends whole.
TEST_F(ReentradaFixture, ThreadsOutsideEventsWaitTheirTurn) {
  test::ScopedEnv lento{"SATTEST_DELAY_MS", "20"};
  int contados = 0;
  sat.SetOnProgressLog([&](const std::string&) { ++contados; });
  Celula("vendas, consultas e ajustes", [&] {
    std::atomic<int> vendas{0}, consultas{0}, ajustes{0};
    std::vector<std::string> recusas;
    std::mutex mu;
    const auto contar = [&](std::atomic<int>& aceitas, const std::function<void()>& f) {
      const std::string r = Tentar(f);
      if (r == "aceita") {
        ++aceitas;
        return;
      }
      const std::lock_guard<std::mutex> l(mu);
      recusas.push_back(r);
    };
    std::thread vendedor([&] {
      for (int i = 0; i < 10; ++i)
        contar(vendas, [&] {
          EXPECT_EQ(sat.EnviarDadosVenda(100 + i, venda).rfind(std::to_string(100 + i) + "|06000|", 0), 0u);
        });
    });
    std::thread consultor([&] {
      for (int i = 0; i < 10; ++i) contar(consultas, [&] { sat.ConsultarStatusOperacional(200 + i); });
    });
    std::thread ajustador([&] {
      for (int i = 0; i < 10; ++i) contar(ajustes, [&] { sat.SetValidarEsquemaAntesEnvio(false); });
    });
    vendedor.join();
    consultor.join();
    ajustador.join();
    EXPECT_EQ(vendas.load(), 10);
    EXPECT_EQ(consultas.load(), 10);
    EXPECT_EQ(ajustes.load(), 10);
    EXPECT_TRUE(recusas.empty()) << recusas.front();
  });
  EXPECT_GT(contados, 0);
}

// Two threads converting on one component: each gets the whole batch.
TEST_F(ReentradaFixture, TwoThreadsConvertingEachGetTheWholeBatch) {
  sat.SetOnProgressLog(nullptr);
  const std::string esperado = sat.ConverterLoteParaXml(tx2, TVersaoEsquema::ve0006);
  Celula("dois conversores", [&] {
    std::atomic<int> inteiros{0};
    const auto vez = [&] {
      for (int i = 0; i < 20; ++i)
        if (sat.ConverterLoteParaXml(tx2, TVersaoEsquema::ve0006) == esperado) ++inteiros;
    };
    std::thread a(vez), b(vez);
    a.join();
    b.join();
    EXPECT_EQ(inteiros.load(), 40);
  });
}

// "Print the coupon when its backup is saved": the handler exports the
// coupon it is given with the real report engine, and the PDF reads back.
TEST_F(Reentrada, TheBackupEventExportsItsCouponToAPdfThatReadsBack) {
  if (!test::HaveTool("pdftotext")) GTEST_SKIP() << "poppler-utils is needed";
  const GovReportFactory falso = SetGovReportFactory({});  // the real engine
  TzelCFeSat real;
  real.SetNomeDllSat(ZEL_TEST_DRIVER);
  real.SetCnpjContribuinte(c14);
  real.SetCnpjSoftwareHouse("22222222222222");
  real.SetUF("SP");
  real.SetCodigoAtivacao("12345678");
  real.SetDiretorioLog(dir.Path() + "Log/");
  real.SetDiretorioLogErro(dir.Path() + "LogErro/");
  real.SetDiretorioCopiaSeguranca(dir.Path() + "Copia/");
  real.SetDiretorioTemplates(std::string(ZEL_SOURCE_DIR) + "Templates/");
  real.ConfigImpressaoCFe().setLogotipoEmitente("");
  const std::string modelo = std::string(ZEL_SOURCE_DIR) + "Templates/Impressao/retrato.rtm";
  std::string pdf, chave, falha = "(nenhuma)";
  real.SetOnXmlCopiaSeguranca([&](const std::string& arquivo) {
    pdf = dir.Path() + "extrato.pdf";
    chave = std::filesystem::path(arquivo).filename().string();
    try {
      real.ExportarCFeSAT(ReadAll(arquivo), modelo, TFormatoExportacao::fePDF, pdf);
    } catch (const std::exception& e) {
      falha = e.what();
    }
  });
  Celula("extrato no evento da cópia de segurança",
         [&] { EXPECT_EQ(real.EnviarDadosVenda(17, venda).rfind("17|06000|", 0), 0u); });
  SetGovReportFactory(falso);
  EXPECT_EQ(falha, "(nenhuma)");
  ASSERT_TRUE(fs::FileExists(pdf));
  const std::string texto = test::PdfText(pdf);
  EXPECT_NE(texto.find("CUPOM FISCAL ELETRÔNICO - SAT"), std::string::npos) << texto;
  EXPECT_NE(texto.find("CNPJ 11.111.111/1111-11"), std::string::npos) << texto << chave;
}

}  // namespace
}  // namespace zel
