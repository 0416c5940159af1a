// Print data of the extract: five in-memory datasets of text, linked master to
// detail, filled from the XML of a batch of coupons (and, for the
// cancellation extract, from the cancellation XML).
//
//   "Dados"            one record per coupon
//   "DadosItens"       its items
//   "DadosPagamentos"  its payments
//   "ItensObsFisco"    the fiscal notes of an item  (linked to DadosItens by Item)
//   "InfAdicObsFisco"  the fiscal notes of infAdic
//
// Every dataset ends with "SequenciaCupom", the coupon's place in the batch
// (1, 2 ...), which the links use besides nCFe and Item, so that each coupon
// sees only its own details even when coupons share a number. "Dados" also
// has "nCFeCancelamento", the cancellation's own number, before it.
//
// Values are read from the parsed XML (entities already decoded), never by
// searching the text; amounts are shown in the Brazilian form (1.234,56).
// One object belongs to one thread.
#pragma once

#include <memory>

#include "zel/report/report.h"
#include <string>
#include <vector>

#include "cfesat/zelCFeSatExport.h"
#include "cfesat/zelCFeSatImpressor.h"
#include "zelgov/zelDataSet2.h"

namespace zel {

class TzelGovX;
namespace govx {
struct XmlElement;
}

class ZEL_CFESAT_EXPORT TzelCFeSatPrintDados {
 public:
  TzelCFeSatPrintDados();
  virtual ~TzelCFeSatPrintDados();
  TzelCFeSatPrintDados(const TzelCFeSatPrintDados&) = delete;
  TzelCFeSatPrintDados& operator=(const TzelCFeSatPrintDados&) = delete;

  data::TDataSource* DataSource() const noexcept { return FDataSource.get(); }
  data::TDataSource* DataSourceItens() const noexcept { return FDataSourceItens.get(); }
  data::TDataSource* DataSourcePagamentos() const noexcept { return FDataSourcePagamentos.get(); }
  data::TDataSource* DataSourceItemObservacaoFisco() const noexcept { return FDataSourceItemObservacaoFisco.get(); }
  data::TDataSource* DataSourceInfAdicObservacaoFisco() const noexcept {
    return FDataSourceInfAdicObservacaoFisco.get();
  }

  // One coupon or a batch. A fill leaves its prepared form here: every XML
  // declaration and byte-order mark removed, the coupons inside "<root>".
  const std::string& Xml() const noexcept { return FXml; }
  void SetXml(const std::string& aValue) { FXml = aValue; }
  const std::string& XmlCanc() const noexcept { return FXmlCFeCanc; }
  void setXmlCanc(const std::string& aValue) { FXmlCFeCanc = aValue; }
  // Each occurrence inside a product description becomes a CR.
  const std::string& LineDelimiter() const noexcept { return FLineDelimiter; }
  void SetLineDelimiter(const std::string& aValue) { FLineDelimiter = aValue; }
  bool ExibirDetalhamento() const noexcept { return FExibirDetalhamento; }
  void SetExibirDetalhamento(bool aValue) { FExibirDetalhamento = aValue; }

  // Empties the five datasets and fills them from Xml and XmlCanc; "Dados"
  // ends on the last coupon. Every record gets its own "URLQRCode".
  // aParamsAvancados is not consulted. An empty Xml, or one without any
  // coupon, raises EzelCFeSatPrintPopularDataSetCFeException; XML that does
  // not parse raises the utility object's EOleException.
  void PopulaDataSet(const std::string& aParamsAvancados);
  // Sale QR text of the current "Dados" record:
  // key|date time|total with a decimal point|buyer document|QR signature.
  std::string GetURLQrCode() const;
  // Cancellation QR text of the current "Dados" record; empty for a sale.
  std::string GetAssinaturaQrCode() const;
  // The data-sources JSON handed to the report engine: "Dados" with its
  // details nested under each record (compact form of zelSerializer3).
  std::string SerializarDataSources();
  // The same data in memory, for the report engine without the JSON text.
  std::shared_ptr<const report::DataSets> DataSetsRelatorio();

  // Number of infCFe elements of Xml.
  virtual int GetNumNotas();
  // Access key and ide fields of the current "Dados" record.
  virtual void GetDadosIdCFe();
  // Each writes the current (pending) record of its dataset from one element.
  virtual void GetDadosPagamento(const std::string& aXml, const std::string& aNumero);
  virtual void GetDadosItemObsFisco(const std::string& aXml, const std::string& aNumero);
  virtual void GetDadosInfAdicObsFisco(const std::string& aXml, const std::string& aNumero);
  virtual void GetDadosItem(const std::string& aXml, const std::string& aItem);

  // Display forms. VirgulaDecimal: decimal point to comma, thousands dots
  // ("1234.56" gives "1.234,56"); no decimal separator: unchanged. The fixed
  // forms take a decimal-comma text and pad or cut (never round) its
  // decimals to 2, 3 or 4 places; a text without a comma after its first
  // character is returned unchanged.
  static std::string VirgulaDecimal(const std::string& aValor);
  static std::string FormataValorDuasCasas(const std::string& aValor);
  static std::string FormataValorTresCasas(const std::string& aValor);
  static std::string FormataValorQuatroCasas(const std::string& aValor);

 private:
  void LimparDataSets();
  void GetDadosCancelamento();
  void GetCodigoBarraCFe();
  void GetDadosEmitente();
  void GetDadosDestinatario();
  void GetDadosEntrega();
  void GetDadosTotal();
  void GetDadosAdicionais();
  void GetDetalhes();
  // LineDelimiter replaced by CR.
  std::string TratarDelimitador(std::string aValor) const;
  // The element of an XML text a record method was given: the one the fill
  // read when it is that text, else aXml read into aLido.
  const govx::XmlElement& ElementoDe(const std::string& aXml, std::unique_ptr<govx::XmlElement>& aLido) const;

  std::unique_ptr<zelDataSet2::TzelDataSet> FDataSet;
  std::unique_ptr<zelDataSet2::TzelDataSet> FDataSetItens;
  std::unique_ptr<zelDataSet2::TzelDataSet> FDataSetPagamentos;
  std::unique_ptr<zelDataSet2::TzelDataSet> FDataSetItemObservacaoFisco;
  std::unique_ptr<zelDataSet2::TzelDataSet> FDataSetInfAdicObservacaoFisco;
  std::unique_ptr<data::TDataSource> FDataSource;
  std::unique_ptr<data::TDataSource> FDataSourceItens;
  std::unique_ptr<data::TDataSource> FDataSourcePagamentos;
  std::unique_ptr<data::TDataSource> FDataSourceItemObservacaoFisco;
  std::unique_ptr<data::TDataSource> FDataSourceInfAdicObservacaoFisco;
  // During a fill: the batch and the cancellation read once, the coupon
  // being filled and the element handed to a record method.
  std::unique_ptr<govx::XmlElement> FLote;
  std::unique_ptr<govx::XmlElement> FCancelamento;
  const govx::XmlElement* FCupom = nullptr;
  const govx::XmlElement* FElementoAtual = nullptr;
  std::string FXmlCFeCanc;
  std::string FXml;
  std::string FLineDelimiter;
  bool FExibirDetalhamento = false;
};

// The print side of the component: keeps the XML to print and the print
// parameter lines in the print settings of a zelGovX main object of its own,
// and turns them into the data the report engine reads. Not thread-safe.
class ZEL_CFESAT_EXPORT TzelCFeSatPrint : public IzelCFeSatImpressor {
 public:
  TzelCFeSatPrint();
  ~TzelCFeSatPrint() override;
  TzelCFeSatPrint(const TzelCFeSatPrint&) = delete;
  TzelCFeSatPrint& operator=(const TzelCFeSatPrint&) = delete;

  TzelCFeSatPrintDados& Dados() const noexcept { return *FDados; }
  // Puts a print data object of the host's (a subclass that reads more, for
  // instance) in place of the current one, which is released; the component
  // owns the new one. A null object is refused.
  void SetDados(std::unique_ptr<TzelCFeSatPrintDados> aValue);
  std::string GetXML();
  void SetXML(const std::string& aValue) override;
  std::string GetParams();
  void SetParams(const std::string& aValue) override;
  // The main object, created (with Copies 1) on first use.
  TzelGovX& GetGov();

  // Fills Dados from XML and the "XmlCancelamento" line, appends the lines
  // "Barcode=" (sale QR text of the last coupon) and, for a cancellation,
  // "Barcode2=" to Params, and sets the print settings' DataSources. An
  // empty XML raises EzelCFeSatPrintPopularDataSetCFeException.
  void PopulaDataSet();
  // After a report call: "Dados" and "DadosItens" emptied, both left open.
  void ClearDataSet();

  // Print, preview, open in the designer, export: LoadParams, PopulaDataSet,
  // the report call, ClearDataSet. Any failure is raised again as the
  // operation's own class (EzelCFeSatPrintImprimirException ...) with the
  // message unchanged.
  void Imprimir() override;
  void Visualizar() override;
  void Editar() override;
  void Exportar() override;

 private:
  // Reads the parameter lines into the print settings and Dados. A missing
  // template, copies below 1, a format other than 1 or 2 (no line: 1), or a
  // value that does not convert fail.
  void LoadParams();
  // "ModeloImpressao", expanded.
  std::string GetArquivoRTM();
  template <typename E, typename Relatorio>
  void Executar(Relatorio aRelatorio);

  std::unique_ptr<TzelGovX> FGov;
  std::unique_ptr<TzelCFeSatPrintDados> FDados;
};

}  // namespace zel
