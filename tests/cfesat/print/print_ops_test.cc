// Print, preview, edit and export of the print component: what the report
// engine is handed, and how each failure reaches the caller.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <string>
#include <vector>

#include "../../support/zel_test.h"
#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatPrint.h"
#include "cfesat/zelCFeSatUtils.h"
#include "fake_report_engine.h"
#include "zelgov/zelGovX.h"

namespace zel {
namespace {

using test::Capturar;
using test::Falha;
using test::ReadAll;
using test::ScopedFakeReportEngine;

// Line the component is expected to add, after a CRLF, to the settings text when the data is
// venda_sat.xml. The tests compare the whole text, so a change to that sample's data must be
// repeated here.
const std::string kBarcodeVenda =
    "Barcode=35261211111111111111599000123450001236543210|20261217101500|1234.56|52998224725|QRSIGVENDA123+/==";

using test::Dados;

// One row per operation, so that a single test body can run each of them through a pointer to
// member: (p.*op.executar)().
struct Operacao {
  const char* nome;
  void (TzelCFeSatPrint::*executar)();
  const char* acao;    // as the engine records it
  const char* classe;  // what the operation raises
};

// A row added here is picked up by the tests that loop over the table. The cancellation and export
// format tests call Exportar directly and do not use it.
const Operacao kOperacoes[] = {
    {"Imprimir", &TzelCFeSatPrint::Imprimir, "print", "EzelCFeSatPrintImprimirException"},
    {"Visualizar", &TzelCFeSatPrint::Visualizar, "preview", "EzelCFeSatPrintVisualizarException"},
    {"Editar", &TzelCFeSatPrint::Editar, "edit", "EzelCFeSatPrintEditarException"},
    {"Exportar", &TzelCFeSatPrint::Exportar, "export", "EzelCFeSatPrintExportarException"},
};

// The fake engine stays in place for the whole test and records each report in engine.calls, so a
// test that loops must clear that list between rounds.
class PrintOps : public ::testing::Test {
 protected:
  // Writes the template on each call and gives back its path. The file has to exist, because a
  // missing template is a failure before the engine is reached.
  std::string Modelo() { return test::WriteFile(dir.Path() + "modelo.rtm", "modelo"); }

  test::TempDir dir;
  ScopedFakeReportEngine engine;
};

TEST_F(PrintOps, EachOperationHandsTheEngineItsSettings) {
  for (const Operacao& op : kOperacoes) {
    SCOPED_TRACE(op.nome);
    // The engine outlives the round, so without this the size check below would also count the
    // reports of earlier operations.
    engine.calls.clear();
    TzelCFeSatPrint p;
    // The text mixes filled settings with empty ones (LineDelimiter, ParamsAvancados) to show that
    // the empty lines also survive into the text the engine gets. ExibirDetalhamento=-1 must be
    // read as true.
    const std::string params =
        "QtdeCopias=3\r\nLogotipoEmitente=/img/logo.bmp\r\nLineDelimiter=\r\n"
        "ParamsAvancados=\r\nExibirDetalhamento=-1\r\nModeloImpressao=" +
        Modelo() + "\r\nImpressora=Caixa 1\r\nFormatoExportacao=2\r\nSalvarComo=" + dir.Path() + "extrato.html";
    p.SetParams(params);
    p.SetXML(Dados("venda_sat.xml"));
    (p.*op.executar)();

    // Fatal on purpose: calls[0] must not be touched when nothing was recorded.
    ASSERT_EQ(engine.calls.size(), 1u);
    const test::ReportCall& c = engine.calls[0];
    EXPECT_EQ(c.acao, op.acao);
    EXPECT_EQ(c.settings.copies, 3);
    EXPECT_EQ(c.settings.logo, "/img/logo.bmp");
    EXPECT_EQ(c.settings.rtmFile, dir.Path() + "modelo.rtm");
    EXPECT_EQ(c.settings.printerName, "Caixa 1");
    EXPECT_EQ(c.settings.reportFormat, 2);
    EXPECT_EQ(c.settings.saveAs, dir.Path() + "extrato.html");
    EXPECT_EQ(c.settings.xml, Dados("venda_sat.xml"));
    // The caller's text arrives unchanged and in its own order; the barcode line is only appended.
    EXPECT_EQ(c.settings.params, params + "\r\n" + kBarcodeVenda);
    EXPECT_EQ(c.settings.dataSources, Dados("venda_sat.json"));
    EXPECT_TRUE(p.Dados().ExibirDetalhamento());
    // Cleared after the report returned.
    EXPECT_TRUE(p.Dados().DataSource()->DataSet()->IsEmpty());
    EXPECT_TRUE(p.Dados().DataSourceItens()->DataSet()->IsEmpty());
  }
}

// The engine gets the print data in memory beside its JSON text, for that
// call only: a later report of the settings alone goes by DataSources.
TEST_F(PrintOps, EachOperationHandsTheDataInMemoryForThatCallOnly) {
  for (const Operacao& op : kOperacoes) {
    SCOPED_TRACE(op.nome);
    engine.calls.clear();
    TzelCFeSatPrint p;
    p.SetParams("ModeloImpressao=" + Modelo());
    p.SetXML(Dados("venda_sat.xml"));
    (p.*op.executar)();
    ASSERT_EQ(engine.calls.size(), 1u);
    // Holding a shared pointer keeps the rows readable here, after the component has let go of its
    // own.
    const std::shared_ptr<const report::DataSets> dados = engine.calls[0].settings.data;
    ASSERT_NE(dados, nullptr);
    ASSERT_EQ(dados->size(), 1u);
    EXPECT_EQ(dados->front().name, "Dados");
    ASSERT_EQ(dados->front().rows.size(), 1u);
    const auto& campos = dados->front().rows[0].fields;
    // Fields are name and value pairs of text, which is why the leading zeros of 000123 must still
    // be there.
    EXPECT_NE(std::find(campos.begin(), campos.end(), std::make_pair(std::string("nCFe"), std::string("000123"))),
              campos.end());
    EXPECT_EQ(p.GetGov().PrintSettings().Data, nullptr);
  }
}

// The sale comes in through SetXML and its cancellation as a settings line. The barcodes then
// follow in the order sale, cancellation, while the data sources are those of the cancellation.
TEST_F(PrintOps, CancellationAddsTheSecondBarcode) {
  TzelCFeSatPrint p;
  const std::string canc = Dados("cancelamento_sat.xml");
  p.SetParams("ModeloImpressao=" + Modelo() + "\r\nXMLCANCELAMENTO=" + canc);
  p.SetXML(Dados("venda_sat.xml"));
  p.Exportar();
  ASSERT_EQ(engine.calls.size(), 1u);
  EXPECT_EQ(engine.calls[0].settings.params,
            "ModeloImpressao=" + dir.Path() + "modelo.rtm\r\nXMLCANCELAMENTO=" + canc + "\r\n" + kBarcodeVenda +
                "\r\nBarcode2=35261211111111111111599000123450001247777771|20261217102233|1234.56|52998224725|"
                "QRSIGCANC456==");
  EXPECT_EQ(engine.calls[0].settings.dataSources, Dados("cancelamento_sat.json"));
}

// The name is matched whatever its case and a blank before the number is ignored, so
// "formatoexportacao= 2" gives 2. An empty value and an absent line both give 1.
TEST_F(PrintOps, ExportFormatFromItsLine) {
  struct Caso {
    const char* linha;
    int formato;
  } casos[] = {{"FormatoExportacao=1", 1},
               {"FormatoExportacao=2", 2},
               {"formatoexportacao= 2", 2},
               {"FormatoExportacao=", 1},
               {"", 1}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.linha);
    engine.calls.clear();
    // A new component for each case, since settings left empty keep earlier values and would carry
    // one case into the next.
    TzelCFeSatPrint p;
    p.SetParams("ModeloImpressao=" + Modelo() + "\r\n" + caso.linha);
    p.SetXML(Dados("venda_sat.xml"));
    p.Exportar();
    ASSERT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(engine.calls[0].settings.reportFormat, caso.formato);
  }
}

TEST_F(PrintOps, SettingsLeftEmptyKeepTheirLastValues) {
  TzelCFeSatPrint p;
  EXPECT_EQ(p.GetGov().PrintSettings().Copies, 1);
  p.SetXML(Dados("venda_sat.xml"));
  p.SetParams("ModeloImpressao=" + Modelo() + "\r\nQtdeCopias=2\r\nImpressora=A\r\nExibirDetalhamento=True");
  p.Imprimir();
  // Covers both ways of leaving a setting out: Impressora is present but empty, QtdeCopias and
  // ExibirDetalhamento are absent. In both, the values of the first report (A, 2 and true) stay.
  p.SetParams("ModeloImpressao=" + Modelo() + "\r\nImpressora=\r\nLogotipoEmitente=\r\nSalvarComo=");
  p.Imprimir();
  ASSERT_EQ(engine.calls.size(), 2u);
  EXPECT_EQ(engine.calls[1].settings.copies, 2);
  EXPECT_EQ(engine.calls[1].settings.printerName, "A");
  // SalvarComo was not given a value in either text, so what it keeps is its empty start.
  EXPECT_EQ(engine.calls[1].settings.saveAs, "");
  EXPECT_TRUE(p.Dados().ExibirDetalhamento());
}

// Each failure reaches the caller as the operation's class, message unchanged;
// nothing reaches the engine unless it is the engine that failed.
TEST_F(PrintOps, FailuresRaiseTheOperationsClass) {
  const std::string semModelo = dir.Path() + "nao-existe.rtm";
  struct Caso {
    std::string params;  // "@" stands for an existing template
    std::string xml;
    // Text the fake engine fails with; empty lets it succeed.
    std::string falhaDoMotor;
    std::string mensagem;
  } casos[] = {
      {"ModeloImpressao=" + semModelo, Dados("venda_sat.xml"), "", "Arquivo \"" + semModelo + "\" não encontrado."},
      {"", Dados("venda_sat.xml"), "", "Arquivo \"" + GetGovUtils().ExpandPath("") + "\" não encontrado."},
      {"@", "", "", "XML para impressão da CFe SAT está vazio."},
      {"@\r\nQtdeCopias=abc", Dados("venda_sat.xml"), "", "\"abc\" não é um valor inteiro válido."},
      {"@\r\nQtdeCopias=0", Dados("venda_sat.xml"), "", "Quantidade de cópias inválida: \"0\". Informe 1 ou mais."},
      {"@\r\nQtdeCopias=-2", Dados("venda_sat.xml"), "", "Quantidade de cópias inválida: \"-2\". Informe 1 ou mais."},
      {"@\r\nFormatoExportacao=9", Dados("venda_sat.xml"), "",
       "Formato de exportação inválido: \"9\". Use 1 (PDF) ou 2 (HTML)."},
      {"@\r\nFormatoExportacao=3", Dados("venda_sat.xml"), "",
       "Formato de exportação inválido: \"3\". Use 1 (PDF) ou 2 (HTML)."},
      {"@\r\nExibirDetalhamento=talvez", Dados("venda_sat.xml"), "", "\"talvez\" não é um valor booleano válido."},
      {"@", Dados("venda_sat.xml"), "impressora recusou o trabalho", "impressora recusou o trabalho"},
  };
  for (const Operacao& op : kOperacoes) {
    // The full product is run, 4 operations by 10 cases, because the checks do not depend on the
    // operation: a bad FormatoExportacao stops Imprimir as well as Exportar.
    for (const Caso& caso : casos) {
      SCOPED_TRACE(std::string(op.nome) + " / " + caso.params + " / " + caso.mensagem);
      engine.calls.clear();
      // Set in each round, so that an empty text also removes the failure left by the last case of
      // the previous operation.
      engine.falha = caso.falhaDoMotor;
      std::string params = caso.params;
      // rfind at position 0 tests for a prefix. Only the mark is replaced: "@\r\nQtdeCopias=0"
      // becomes the ModeloImpressao line followed by QtdeCopias=0.
      if (params.rfind("@", 0) == 0) params.replace(0, 1, "ModeloImpressao=" + Modelo());
      TzelCFeSatPrint p;
      p.SetParams(params);
      p.SetXML(caso.xml);
      const Falha f = Capturar([&] { (p.*op.executar)(); });
      EXPECT_EQ(f.classe, op.classe);
      EXPECT_EQ(f.mensagem, caso.mensagem);
      // A report the engine refuses is still recorded, hence 1 there; the other cases must stop
      // before the engine and leave 0.
      EXPECT_EQ(engine.calls.size(), caso.falhaDoMotor.empty() ? 0u : 1u);
    }
  }
}

TEST(PrintSemMotor, EveryOperationFailsCleanly) {
  // A server whose engine cannot be had.
  const GovReportFactory previous = SetGovReportFactory([] { return std::unique_ptr<govx::IReportEngine>(); });
  // The factory is shared by the whole process, so it is put back by a destructor, which runs
  // however the test ends. Otherwise later tests would have no engine.
  struct Restore {
    GovReportFactory f;
    ~Restore() { SetGovReportFactory(f); }
  } restore{previous};
  test::TempDir dir;
  const std::string modelo = test::WriteFile(dir.Path() + "modelo.rtm", "modelo");
  for (const Operacao& op : kOperacoes) {
    SCOPED_TRACE(op.nome);
    TzelCFeSatPrint p;
    p.SetParams("ModeloImpressao=" + modelo);
    p.SetXML(Dados("venda_sat.xml"));
    const Falha f = Capturar([&] { (p.*op.executar)(); });
    EXPECT_EQ(f.classe, op.classe);
    EXPECT_EQ(f.mensagem, govx::kReportEngineUnavailable);
    // Nothing was printed: the data of the failed call stays until the next fill.
    EXPECT_FALSE(p.Dados().DataSource()->DataSet()->IsEmpty());
  }
}

// The server checks what it is handed, whoever calls it.
TEST(PrintServidor, RefusesCopiesBelowOneAndUnknownFormats) {
  ScopedFakeReportEngine engine;
  struct Caso {
    int copias, formato;
    // Takes the server as an argument because each case builds its own inside the loop.
    std::function<void(TzelGovX&)> chamar;
    std::string mensagem;
  } casos[] = {
      {0, 1, [](TzelGovX& g) { g.PrintReport(); }, "Quantidade de cópias inválida: 0. Informe 1 ou mais."},
      {-1, 1, [](TzelGovX& g) { g.PreviewReport(); }, "Quantidade de cópias inválida: -1. Informe 1 ou mais."},
      {1, 3, [](TzelGovX& g) { g.ExportReport(); }, "Formato de exportação inválido: 3. Use 1 (PDF) ou 2 (HTML)."},
      {1, 0, [](TzelGovX& g) { g.ExportReport(); }, "Formato de exportação inválido: 0. Use 1 (PDF) ou 2 (HTML)."},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.mensagem);
    TzelGovX gov;
    // The settings are written straight into the server, so the component's own parsing and checks
    // play no part here.
    gov.PrintSettings().Copies = caso.copias;
    gov.PrintSettings().ReportFormat = caso.formato;
    const Falha f = Capturar([&] { caso.chamar(gov); });
    // Raised by the server itself, so the class is not one of the component's, and the message
    // shows the number without quotes.
    EXPECT_EQ(f.classe, "EOleException");
    EXPECT_EQ(f.mensagem, caso.mensagem);
  }
  // The list is not cleared in the loop, so this one check covers the four refused calls.
  EXPECT_TRUE(engine.calls.empty());
  // The counterpart: with a known format, and copies left at their starting value, the same server
  // does reach the engine.
  TzelGovX gov;
  gov.PrintSettings().ReportFormat = 2;
  gov.ExportReport();
  ASSERT_EQ(engine.calls.size(), 1u);
  EXPECT_EQ(engine.calls[0].acao, "export");
}

}  // namespace
}  // namespace zel
