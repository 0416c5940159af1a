/*
 * Prints, previews, edits or exports the extract of a batch of coupons, keeping the XML, the
 * parameter lines and the report options in the print settings of one TzelGovX created on first
 * use. The four operations go through Executar: LoadParams turns the parameter lines into
 * settings, PopulaDataSet fills the data object and appends the QR lines, the TzelGovX report
 * method runs, and ClearDataSet empties the main datasets. XML and parameters must be set before
 * an operation is called.
 */
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatPrint.h"
#include "cfesat/zelCFeSatUtils.h"
#include "zel/platform/exception.h"
#include "zel/platform/fs.h"
#include "zelgov/zelGovX.h"

namespace zel {

TzelCFeSatPrint::TzelCFeSatPrint() : FDados(std::make_unique<TzelCFeSatPrintDados>()) {}

TzelCFeSatPrint::~TzelCFeSatPrint() {
  FGov.reset();
  FDados.reset();
}

void TzelCFeSatPrint::SetDados(std::unique_ptr<TzelCFeSatPrintDados> aValue) {
  if (!aValue) throw Exception("Objeto de dados de impressão não informado.");
  FDados = std::move(aValue);
}

TzelGovX& TzelCFeSatPrint::GetGov() {
  if (!FGov) {
    // The object is configured through a local pointer and stored last, so a failure on the way
    // leaves FGov null and the next call starts over.
    auto gov = std::make_unique<TzelGovX>();
    gov->PrintSettings().Copies = 1;
    FGov = std::move(gov);
  }
  return *FGov;
}

std::string TzelCFeSatPrint::GetXML() { return GetGov().PrintSettings().XML; }
void TzelCFeSatPrint::SetXML(const std::string& aValue) { GetGov().PrintSettings().XML = aValue; }
std::string TzelCFeSatPrint::GetParams() { return GetGov().PrintSettings().Params; }
void TzelCFeSatPrint::SetParams(const std::string& aValue) { GetGov().PrintSettings().Params = aValue; }

void TzelCFeSatPrint::PopulaDataSet() {
  TzelPrintSettings& ps = GetGov().PrintSettings();
  // Tested before the data object is touched, so a call without XML leaves its earlier content
  // alone.
  if (ps.XML.empty()) throw EzelCFeSatPrintPopularDataSetCFeException("XML para impressão da CFe SAT está vazio.", "");
  FDados->SetXml(ps.XML);
  FDados->setXmlCanc(GetGovUtils().GetValueParam(ps.Params, "XmlCancelamento"));
  FDados->PopulaDataSet(ps.Params);

  // The fill leaves "Dados" on the last coupon.
  ps.Params += "\r\nBarcode=" + FDados->GetURLQrCode();
  // Both QR texts are read while "Dados" still stands on its last record; DataSetsRelatorio below
  // walks the dataset to its end. An empty text means no cancellation was given, and no
  // "Barcode2=" line is written.
  const std::string qrCancelamento = FDados->GetAssinaturaQrCode();
  if (!qrCancelamento.empty()) ps.Params += "\r\nBarcode2=" + qrCancelamento;
  ps.DataSources = FDados->SerializarDataSources();
  ps.Data = FDados->DataSetsRelatorio();
}

void TzelCFeSatPrint::ClearDataSet() {
  for (data::TDataSource* fonte : {FDados->DataSource(), FDados->DataSourceItens()}) {
    data::TDataSet& ds = *fonte->DataSet();
    ds.EmptyDataSet();
    ds.Close();
    ds.Open();
  }
}

namespace {

// A parameter value that does not convert to what its line needs.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EConvertError"; }
};

std::string Trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

[[noreturn]] void ValorInvalido(const std::string& aValor, const char* aTipo) {
  throw EConvertError("\"" + aValor + "\" não é um valor " + aTipo + " válido.");
}

// The whole text must be a number once blanks are trimmed. from_chars takes no plus sign, so one
// is stepped over: " +2 " gives 2. For "2x" it stops before fim and the value is refused, as is
// one too large for int.
int ParaInteiro(const std::string& aValor) {
  const std::string t = Trim(aValor);
  int valor = 0;
  const char* fim = t.data() + t.size();
  const char* inicio = t.data() + (!t.empty() && t[0] == '+' ? 1 : 0);
  const auto [p, ec] = std::from_chars(inicio, fim, valor);
  if (t.empty() || ec != std::errc() || p != fim) ValorInvalido(aValor, "inteiro");
  return valor;
}

bool SemCaixaIgual(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// "0" is False, any other integer True; "True" and "False" in any case.
bool ParaBooleano(const std::string& aValor) {
  const std::string t = Trim(aValor);
  if (SemCaixaIgual(t, "true")) return true;
  if (SemCaixaIgual(t, "false")) return false;
  try {
    return ParaInteiro(t) != 0;
  } catch (const EConvertError&) {
    // Raised anew so that the message quotes the value as it was given and asks for a boolean,
    // where ParaInteiro would have asked for an integer.
    ValorInvalido(aValor, "booleano");
  }
}

}  // namespace

std::string TzelCFeSatPrint::GetArquivoRTM() {
  TzelGovUtils& utils = GetGovUtils();
  return utils.ExpandPath(utils.GetValueParam(GetParams(), "ModeloImpressao"));
}

void TzelCFeSatPrint::LoadParams() {
  TzelGovUtils& utils = GetGovUtils();
  TzelPrintSettings& ps = GetGov().PrintSettings();
  const auto valor = [&](const char* aNome) { return utils.GetValueParam(ps.Params, aNome); };

  // A missing "QtdeCopias" line leaves Copies as it stands, which is 1 from GetGov unless
  // something changed it.
  const std::string copias = valor("QtdeCopias");
  if (!copias.empty()) {
    const int n = ParaInteiro(copias);
    // Zero or negative copies would print nothing and still report success.
    if (n < 1) throw EConvertError("Quantidade de cópias inválida: \"" + copias + "\". Informe 1 ou mais.");
    ps.Copies = n;
  }
  const std::string detalhamento = valor("ExibirDetalhamento");
  if (!detalhamento.empty()) FDados->SetExibirDetalhamento(ParaBooleano(detalhamento));
  // The component writes its delimiter on every call; no line means none.
  FDados->SetLineDelimiter(valor("LineDelimiter"));
  ps.Logo = valor("LogotipoEmitente");
  // No line (print, preview, edit) means PDF; any other value is refused
  // rather than silently exported as PDF.
  const std::string formato = Trim(valor("FormatoExportacao"));
  if (formato.empty() || formato == "1") {
    ps.ReportFormat = 1;
  } else if (formato == "2") {
    ps.ReportFormat = 2;
  } else {
    throw EConvertError("Formato de exportação inválido: \"" + formato + "\". Use 1 (PDF) ou 2 (HTML).");
  }
  ps.RTMFile = GetArquivoRTM();
  const std::string impressora = valor("Impressora");
  // An empty printer line keeps the printer already in the settings, whereas SaveAs and Logo are
  // overwritten even with an empty value.
  if (!impressora.empty()) ps.PrinterName = impressora;
  ps.SaveAs = valor("SalvarComo");

  const std::string modelo = ps.RTMFile;
  if (!fs::FileExists(modelo))
    throw EzelCFeSatPrintArquivoRTMNaoEncontradoException::CreateFmt("Arquivo \"%s\" não encontrado.", {modelo}, "");
}

template <typename E, typename Relatorio>
void TzelCFeSatPrint::Executar(Relatorio aRelatorio) {
  // One handler covers the parameters, the fill, the report and the clearing, so a caller meets a
  // single class E per operation. When the report fails ClearDataSet is skipped and the records
  // stay until the next fill, which empties the datasets first. Solta lets go of ps.Data on both
  // paths.
  try {
    LoadParams();
    PopulaDataSet();
    // The data in memory serves this call only; a later report of the
    // settings' DataSources alone must not meet it.
    struct Solta {
      TzelPrintSettings& ps;
      ~Solta() { ps.Data.reset(); }
    } solta{GetGov().PrintSettings()};
    (GetGov().*aRelatorio)();
    ClearDataSet();
  } catch (const std::exception& e) {
    throw E(e.what(), "");
  }
}

void TzelCFeSatPrint::Imprimir() { Executar<EzelCFeSatPrintImprimirException>(&TzelGovX::PrintReport); }
void TzelCFeSatPrint::Visualizar() { Executar<EzelCFeSatPrintVisualizarException>(&TzelGovX::PreviewReport); }
void TzelCFeSatPrint::Editar() { Executar<EzelCFeSatPrintEditarException>(&TzelGovX::EditReport); }
void TzelCFeSatPrint::Exportar() { Executar<EzelCFeSatPrintExportarException>(&TzelGovX::ExportReport); }

namespace {
// Loading this layer makes it the component's print side.
[[maybe_unused]] const bool kImpressorInstalado =
    (InstalarFabricaImpressor(
         []() -> std::unique_ptr<IzelCFeSatImpressor> { return std::make_unique<TzelCFeSatPrint>(); }),
     true);
}  // namespace

}  // namespace zel
