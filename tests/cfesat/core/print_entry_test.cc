// Print, preview, edit and export entry points of the component: the
// parameter lines each hands over, the settings that reach the report engine,
// and the failures with their classes and messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../print/fake_report_engine.h"
#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatUtils.h"
#include "test_support.h"
#include "zelgov/zelGovX.h"

namespace zel {
namespace {

using test::Capturar;
using test::ComponentTest;
using test::Falha;
using test::ReadAll;

// Text the parameter block must end with for a sale: access key, timestamp, total, customer
// document and QR signature, joined by bars. The values have to agree with venda_sat.xml, so
// changing that sample means changing this line too.
const std::string kBarcodeVenda =
    "Barcode=35261211111111111111599000123450001236543210|20261217101500|1234.56|52998224725|QRSIGVENDA123+/==";
// Differs from the sale's line in name, key, time and signature, while total and customer document
// are the same. In a cancellation it follows the sale's line and does not replace it.
const std::string kBarcodeCanc =
    "Barcode2=35261211111111111111599000123450001247777771|20261217102233|1234.56|52998224725|QRSIGCANC456==";

using test::Impressao;

// The device's cancellation as a person would lay it out: one element a line.
std::string CancelamentoIndentado() {
  // Puts a line break and two spaces between each pair of tags that touch, and leaves text inside
  // elements alone. The result gives the cancellation entry points input with line breaks in it,
  // which must not reach the one-line xmlCancelamento parameter.
  std::string xml = Impressao("cancelamento_sat.xml");
  // The two characters found become six, with the opening bracket now at p + 5, so the search
  // resumes at p + 4, just before it. For "<a><b>" the match is at 2, the bracket moves to 7 and
  // the next search starts at 6. The pair just split cannot match again, so the loop ends.
  for (std::size_t p = xml.find("><"); p != std::string::npos; p = xml.find("><", p + 4)) xml.replace(p, 2, ">\r\n  <");
  return xml;
}

// Fixture shared by the tests below: a configured component, a template file on disk, a fake
// report engine that records what it receives, and one sale with its cancellation.
class PrintEntry : public ComponentTest {
 protected:
  // The base set-up runs first because the lines after it use the directory and component
  // inherited from it. The template has to exist as a file, since a missing one makes a call fail
  // before it reaches the engine. Its content does not matter to the fake.
  void SetUp() override {
    ComponentTest::SetUp();
    modelo = test::WriteFile(dir.Path() + "meu.rtm", "modelo");
    TConfigImpressaoCFe& c = sat.ConfigImpressaoCFe();
    // These settings reappear as literals in Base() and in the checks on copies and logo, so both
    // places must change together.
    c.setQtdeCopias(2);
    c.setLogotipoEmitente("logo.bmp");
    c.SetLineDelimiter("|");
    c.SetExibirDetalhamento(true);
  }

  // Lines expected at the start of every parameter block, in this exact order, each ended by a
  // carriage return and line feed. A true ExibirDetalhamento is written as -1, and an empty
  // ParamsAvancados still gets its line, unlike an empty printer name, which gets none.
  std::string Base() const {
    return "QtdeCopias=2\r\nLogotipoEmitente=logo.bmp\r\nLineDelimiter=|\r\nParamsAvancados=\r\n"
           "ExibirDetalhamento=-1\r\nModeloImpressao=" +
           modelo + "\r\n";
  }

  std::string modelo;
  // Stands in for the report engine while the fixture lives. Tests read the recorded requests from
  // calls and put a text in falha to make the engine fail with it. As a member of the derived
  // class it is destroyed before the inherited component.
  test::ScopedFakeReportEngine engine;
  const std::string venda = Impressao("venda_sat.xml");
  const std::string adc = CancelamentoIndentado();
};

// Runs each entry point with valid input and compares everything the engine was given, plus the
// progress messages, with a table. The rows depend on their order, because the printer name set by
// one call is still there in later ones.
TEST_F(PrintEntry, EachEntryPointHandsOverItsLinesAndSettings) {
  // The cancellation is expected in compressed form, as a single line. The assertion after it
  // checks that premise: with a line break left in, the value would spread over several lines of
  // the parameter block.
  const std::string xmlCanc = GetGovUtils().CompressXml(adc);
  ASSERT_EQ(xmlCanc.find_first_of("\r\n"), std::string::npos);
  const std::string saida = dir.Path() + "extrato.pdf";
  struct Caso {
    const char* nome;
    std::function<void()> chamar;
    const char* acao;
    std::string linhas;  // after the common ones, before the QR lines
    std::string xml;
    int formato;
    // Printer name and target path the engine holds after the call, not what the call passed.
    // Preview, edit and export name no printer, so they expect the one from the last print: "Caixa
    // 1" until the cancellation print sets "Caixa 2". The path does not linger: the print that
    // follows the first export expects it empty.
    std::string impressora, salvarComo;
    // Complete list of messages in order, so an added, missing or moved message fails the row.
    std::vector<std::string> progresso;
  } casos[] = {
      {"ImprimirCFeSAT",
       [&] { sat.ImprimirCFeSAT(venda, modelo, "Caixa 1"); },
       "print",
       "Impressora=Caixa 1\r\n",
       venda,
       1,
       "Caixa 1",
       "",
       {"Iniciando a impressão do CFe SAT.", "Carregando configurações de impressão CFe.",
        "Selecionando arquivo modelo de impressão.", "Arquivo modelo selecionado: " + modelo,
        "Impressora selecionada: Caixa 1", "Imprimindo.", "Finalizando a impressão do CFe SAT."}},
      // No printer: no line, no message, and the engine keeps its last printer.
      {"ImprimirCFeSAT sem impressora",
       [&] { sat.ImprimirCFeSAT(venda, modelo, ""); },
       "print",
       "",
       venda,
       1,
       "Caixa 1",
       "",
       {"Iniciando a impressão do CFe SAT.", "Carregando configurações de impressão CFe.",
        "Selecionando arquivo modelo de impressão.", "Arquivo modelo selecionado: " + modelo, "Imprimindo.",
        "Finalizando a impressão do CFe SAT."}},
      {"VisualizarCFeSAT",
       [&] { sat.VisualizarCFeSAT(venda, modelo); },
       "preview",
       "",
       venda,
       1,
       "Caixa 1",
       "",
       {"Iniciando a visualização do CFe SAT.", "Carregando configurações de impressão CFe.",
        "Selecionando arquivo modelo de impressão.", "Arquivo modelo selecionado: " + modelo, "Visualizando",
        "Finalizando a visualização do CFe SAT."}},
      {"EditarCFeSAT",
       [&] { sat.EditarCFeSAT(venda, modelo); },
       "edit",
       "",
       venda,
       1,
       "Caixa 1",
       "",
       {"Iniciando a edição do CFe SAT.", "Carregando configurações de impressão CFe.",
        "Selecionando arquivo modelo de impressão.", "Arquivo modelo selecionado: " + modelo, "abrindo edição",
        "Finalizando a edição do CFe SAT."}},
      {"ExportarCFeSAT",
       [&] { sat.ExportarCFeSAT(venda, modelo, TFormatoExportacao::feHTML, "  " + saida + " \t"); },
       "export",
       "FormatoExportacao=2\r\nSalvarComo=" + saida + "\r\n",
       venda,
       2,
       "Caixa 1",
       saida,
       {"Iniciando a exportação do CFe SAT", "Carregando configurações de impressão CFe.",
        "Selecionando arquivo modelo de impressão.", "Arquivo modelo selecionado: " + modelo,
        "Exportando para o arquivo: " + saida, "Finalizando a exportação do CFe SAT."}},
      {"ImprimirCFeSATCancelada",
       [&] { sat.ImprimirCFeSATCancelada(venda, adc, modelo, "Caixa 2"); },
       "print",
       "Impressora=Caixa 2\r\nxmlCancelamento=" + xmlCanc + "\r\n",
       venda,
       1,
       "Caixa 2",
       "",
       {"Iniciando a impressão do CFe SAT Cancelado.", "Carregando configurações de impressão CFe.",
        "Selecionando arquivo modelo de impressão.", "Arquivo modelo selecionado: " + modelo,
        "Impressora selecionada: Caixa 2", "Imprimindo Cancelamento.",
        "Finalizando a impressão do CFe SAT Cancelado."}},
      {"VisualizarCFeSATCancelada",
       [&] { sat.VisualizarCFeSATCancelada(venda, adc, modelo); },
       "preview",
       "xmlCancelamento=" + xmlCanc + "\r\n",
       venda,
       1,
       "Caixa 2",
       "",
       {"Iniciando a visualização do CFe SAT Cancelado.", "Carregando configurações de impressão CFe.",
        "Selecionando arquivo modelo de impressão.", "Arquivo modelo selecionado: " + modelo,
        "Visualizando CFE Cancelado", "Finalizando a visualização do CFe SAT Cancelado."}},
      {"EditarCFeSATCancelada",
       [&] { sat.EditarCFeSATCancelada(venda, adc, modelo); },
       "edit",
       "xmlCancelamento=" + xmlCanc + "\r\n",
       venda,
       1,
       "Caixa 2",
       "",
       {"Iniciando a edição do CFe SAT de cancelamento.", "Carregando configurações de impressão CFe.",
        "Selecionando arquivo modelo de impressão.", "Arquivo modelo selecionado: " + modelo, "abrindo edição",
        "Finalizando a edição do CFe SAT de cancelamento."}},
      {"ExportarCFeSATCancelada",
       [&] { sat.ExportarCFeSATCancelada(venda, adc, modelo, TFormatoExportacao::fePDF, saida); },
       "export",
       "FormatoExportacao=1\r\nSalvarComo=" + saida + "\r\nxmlCancelamento=" + xmlCanc + "\r\n",
       venda,
       1,
       "Caixa 2",
       saida,
       {"Iniciando a exportação do CFe SAT Cancelado", "Carregando configurações de impressão CFe.",
        "Selecionando arquivo modelo de impressão.", "Arquivo modelo selecionado: " + modelo,
        "Exportando para o arquivo: " + saida, "Finalizando a exportação do CFe SAT Cancelado."}},
  };
  // One component throughout: no line of a call survives into the next.
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // Calls and progress would otherwise pile up over the rows, and the checks below expect only
    // what this call produced.
    engine.calls.clear();
    progress.clear();
    caso.chamar();
    // Must stop the test on failure, because the next line reads the first element.
    ASSERT_EQ(engine.calls.size(), 1u);
    const govx::ReportSettings& s = engine.calls[0].settings;
    // Derived from the expected lines, so a row needs no flag of its own: whichever row expects an
    // xmlCancelamento line also expects the second QR line and the cancellation's signature.
    const bool cancelada = caso.linhas.find("xmlCancelamento=") != std::string::npos;
    EXPECT_EQ(engine.calls[0].acao, caso.acao);
    // Compares the whole block, so order and line ends count. For the first row it is the common
    // lines, "Impressora=Caixa 1", an empty line, then the sale's QR line with no line end after
    // it. A cancellation adds a line end and its own QR line.
    EXPECT_EQ(s.params, Base() + caso.linhas + "\r\n" + kBarcodeVenda + (cancelada ? "\r\n" + kBarcodeCanc : ""));
    // Cancellations also expect the sale's XML here, unchanged; the cancellation itself travels in
    // the parameters.
    EXPECT_EQ(s.xml, caso.xml);
    EXPECT_EQ(s.copies, 2);
    EXPECT_EQ(s.logo, "logo.bmp");
    EXPECT_EQ(s.rtmFile, modelo);
    EXPECT_EQ(s.reportFormat, caso.formato);
    EXPECT_EQ(s.printerName, caso.impressora);
    // The first export passes its path with spaces and a tab around it and expects it trimmed
    // here, in the SalvarComo line and in the progress message.
    EXPECT_EQ(s.saveAs, caso.salvarComo);
    // The data sources must carry the signature of the document being reported: the cancellation's
    // when there is one, otherwise the sale's.
    EXPECT_NE(s.dataSources.find(cancelada ? "QRSIGCANC456" : "QRSIGVENDA123"), std::string::npos);
    EXPECT_EQ(progress, caso.progresso);
  }
}

// A blank target is not an error: the call returns normally, and its last progress message says
// the export was cancelled.
TEST_F(PrintEntry, ExportWithoutATargetEndsWithoutExporting) {
  // Empty, spaces only, and mixed white space including line breaks. The last shows that trimming
  // comes before the check that rejects line breaks in parameter values, or the call would throw.
  for (const std::string alvo : {"", "   ", " \t\r\n"}) {
    SCOPED_TRACE("[" + alvo + "]");
    progress.clear();
    sat.ExportarCFeSAT(venda, modelo, TFormatoExportacao::fePDF, alvo);
    // Guards the call to back(), which is undefined on an empty list.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "Exportação do CFe SAT cancelada pois não foi definido um arquivo de saida.");
    progress.clear();
    sat.ExportarCFeSATCancelada(venda, adc, modelo, TFormatoExportacao::feHTML, alvo);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "Exportação do CFe SAT cancelada pois não foi definido um arquivo de saida.");
  }
  // The recorded calls are not cleared inside the loop, so this covers both export forms for every
  // target.
  EXPECT_TRUE(engine.calls.empty());
}

// Checks class, message and log entry of each failure, and whether the engine had been reached by
// then.
TEST_F(PrintEntry, FailuresAreWrappedWithTheEntryPointsClass) {
  const std::string semModelo = dir.Path() + "nao-existe.rtm";
  const std::string saida = dir.Path() + "x.pdf";
  std::string outraVenda = venda;
  // Gives the sale a key that no longer matches the cancellation by changing its last two digits
  // from 10 to 99. The closing quote in the search text ties the match to the end of an attribute
  // value; only the 13 digits are overwritten. If the sample lacked this text, replace would throw
  // std::out_of_range.
  outraVenda.replace(outraVenda.find("0001236543210\""), 13, "0001236543299");
  struct Caso {
    const char* nome;
    // Puts one setting or the engine into the failing state, after the loop has restored the
    // defaults. Rows whose bad input is an argument leave it empty.
    std::function<void()> preparar;
    std::function<void()> chamar;
    std::string classe, mensagem;
    // True only where the engine itself fails, in which case its call has already been recorded.
    // The other rows are rejected earlier and rely on the default.
    bool chegaAoMotor = false;
  } casos[] = {
      {"modelo ausente", [] {}, [&] { sat.VisualizarCFeSAT(venda, semModelo); }, "EzelCFeSatVisualizarCFeSatException",
       "Problemas ao visualizar o CFe Sat: Arquivo \"" + semModelo + "\" não encontrado."},
      {"modelo padrão ausente", [] {}, [&] { sat.EditarCFeSAT(venda, ""); }, "EzelCFeSatEditarCFeSatException",
       "Problemas ao editar o CFe Sat: Arquivo \"" + ExpandPath("Templates/Impressao/retrato.rtm") +
           "\" não encontrado."},
      {"XML vazio", [] {}, [&] { sat.ImprimirCFeSAT("", modelo, ""); }, "EzelCFeSatImprimirCFeSatException",
       "Problemas ao imprimir o CFe Sat: XML para impressão da CFe SAT está vazio."},
      {"cópias zero", [&] { sat.ConfigImpressaoCFe().setQtdeCopias(0); },
       [&] { sat.ExportarCFeSAT(venda, modelo, TFormatoExportacao::fePDF, saida); },
       "EzelCFeSatExportarCFeSatException",
       "Problemas ao exportar o CFe Sat: Quantidade de cópias inválida: \"0\". Informe 1 ou mais."},
      {"formato desconhecido", [] {},
       [&] { sat.ExportarCFeSAT(venda, modelo, static_cast<TFormatoExportacao>(9), saida); },
       "EzelCFeSatExportarCFeSatException",
       "Problemas ao exportar o CFe Sat: Formato de exportação inválido: \"9\". Use 1 (PDF) ou 2 (HTML)."},
      {"quebra de linha na impressora", [] {}, [&] { sat.ImprimirCFeSAT(venda, modelo, "A\r\nQtdeCopias=99"); },
       "EzelCFeSatImprimirCFeSatException",
       "Problemas ao imprimir o CFe Sat: O valor do parâmetro de impressão \"Impressora\" não pode conter quebra de "
       "linha."},
      {"quebra de linha no logotipo", [&] { sat.ConfigImpressaoCFe().setLogotipoEmitente("a.bmp\nSalvarComo=/x"); },
       [&] { sat.VisualizarCFeSAT(venda, modelo); }, "EzelCFeSatVisualizarCFeSatException",
       "Problemas ao visualizar o CFe Sat: O valor do parâmetro de impressão \"LogotipoEmitente\" não pode conter "
       "quebra de linha."},
      {"quebra de linha nos parâmetros avançados", [&] { sat.ConfigImpressaoCFe().SetParamsAvancados("a=1\r\nb=2"); },
       [&] { sat.EditarCFeSAT(venda, modelo); }, "EzelCFeSatEditarCFeSatException",
       "Problemas ao editar o CFe Sat: O valor do parâmetro de impressão \"ParamsAvancados\" não pode conter quebra "
       "de linha."},
      {"quebra de linha no modelo", [] {}, [&] { sat.VisualizarCFeSAT(venda, modelo + "\nImpressora=B"); },
       "EzelCFeSatVisualizarCFeSatException",
       "Problemas ao visualizar o CFe Sat: O valor do parâmetro de impressão \"ModeloImpressao\" não pode conter "
       "quebra de linha."},
      {"quebra de linha no destino", [] {},
       [&] { sat.ExportarCFeSAT(venda, modelo, TFormatoExportacao::fePDF, saida + "\nQtdeCopias=5"); },
       "EzelCFeSatExportarCFeSatException",
       "Problemas ao exportar o CFe Sat: O valor do parâmetro de impressão \"SalvarComo\" não pode conter quebra de "
       "linha."},
      {"falha do motor", [&] { engine.falha = "sem papel"; },
       [&] { sat.ImprimirCFeSATCancelada(venda, adc, modelo, "Caixa"); }, "EzelCFeSatImprimirCFeSatException",
       "Problemas ao imprimir o CFe Sat Cancelado: sem papel", true},
      {"falha do motor na visualização", [&] { engine.falha = "sem tela"; },
       [&] { sat.VisualizarCFeSATCancelada(venda, adc, modelo); }, "EzelCFeSatVisualizarCFeSatException",
       "Problemas ao visualizar o CFe Sat Cancelado: sem tela", true},
      {"falha do motor na exportação", [&] { engine.falha = "disco cheio"; },
       [&] { sat.ExportarCFeSATCancelada(venda, adc, modelo, TFormatoExportacao::fePDF, saida); },
       "EzelCFeSatExportarCFeSatException", "Problemas ao exportar o CFe Sat: disco cheio", true},
      // The AD and ADC checks run before the wrapped region.
      {"AD sem assinatura", [] {}, [&] { sat.ImprimirCFeSATCancelada("<CFe><infCFe/></CFe>", adc, modelo, ""); },
       "EzelCFeSatADInvalidoException",
       "Não foi possível encontrar as tags <CFe> e <assinaturaQRCODE> no xml AD informado."},
      {"ADC de venda", [] {}, [&] { sat.VisualizarCFeSATCancelada(venda, venda, modelo); },
       "EzelCFeSatADCInvalidoException",
       "Não foi possível encontrar as tags <CFeCanc> e <assinaturaQRCODE> no xml ADC informado."},
      {"chaves diferentes", [] {}, [&] { sat.EditarCFeSATCancelada(outraVenda, adc, modelo); },
       "EzelCFeSatChaveADeADCDiferentesException", "Chave do ADC e AD informados são diferentes."},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    engine.calls.clear();
    // An engine failure set by one row would otherwise also hit the rows after it.
    engine.falha.clear();
    TzelCFeSat& s = sat;
    // Restores the three settings that rows alter, so that each row fails for its own reason. A
    // new row that changes another setting needs it reset here as well.
    s.ConfigImpressaoCFe().setQtdeCopias(2);
    s.ConfigImpressaoCFe().setLogotipoEmitente("logo.bmp");
    s.ConfigImpressaoCFe().SetParamsAvancados("");
    caso.preparar();
    // Turns the exception into its class name and message, so both can be compared as text.
    const Falha f = Capturar(caso.chamar);
    EXPECT_EQ(f.classe, caso.classe);
    EXPECT_EQ(f.mensagem, caso.mensagem);
    EXPECT_EQ(engine.calls.size(), caso.chegaAoMotor ? 1u : 0u);
    // The failure must also be logged as class, " : " and message. Only containment is checked, so
    // other entries in the log do no harm.
    EXPECT_NE(ErrorLog().find(caso.classe + " : " + caso.mensagem), std::string::npos) << ErrorLog();
  }
}

// Uses one call for each action: print, preview, edit and export. A factory that returns a null
// engine must lead to the usual wrapped exception of that entry point.
TEST_F(PrintEntry, WithoutAReportEngineEveryEntryPointFailsCleanly) {
  // A server whose engine cannot be had (the fixture's fake is restored afterwards).
  SetGovReportFactory([] { return std::unique_ptr<govx::IReportEngine>(); });
  const std::string saida = dir.Path() + "x.pdf";
  // Follows the entry point's own prefix in each expected message.
  const std::string sem = govx::kReportEngineUnavailable;
  struct Caso {
    std::function<void()> chamar;
    std::string classe, mensagem;
  } casos[] = {
      {[&] { sat.ImprimirCFeSAT(venda, modelo, "Caixa"); }, "EzelCFeSatImprimirCFeSatException",
       "Problemas ao imprimir o CFe Sat: " + sem},
      {[&] { sat.VisualizarCFeSAT(venda, modelo); }, "EzelCFeSatVisualizarCFeSatException",
       "Problemas ao visualizar o CFe Sat: " + sem},
      {[&] { sat.EditarCFeSATCancelada(venda, adc, modelo); }, "EzelCFeSatEditarCFeSatException",
       "Problemas ao editar o CFe Sat: " + sem},
      {[&] { sat.ExportarCFeSAT(venda, modelo, TFormatoExportacao::feHTML, saida); },
       "EzelCFeSatExportarCFeSatException", "Problemas ao exportar o CFe Sat: " + sem},
  };
  for (const Caso& caso : casos) {
    const Falha f = Capturar(caso.chamar);
    EXPECT_EQ(f.classe, caso.classe);
    EXPECT_EQ(f.mensagem, caso.mensagem);
  }
  // The export must not leave a file behind when there is no engine to write it.
  EXPECT_FALSE(std::filesystem::exists(saida));
}

}  // namespace
}  // namespace zel
