#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatPrint.h"
#include "cfesat/zelCFeSatUtils.h"
#include "zelgov/zelGovX.h"
#include "zelgov/zelSerializer.h"

namespace zel {

namespace {

constexpr int kTamanhoDados = 500;
constexpr int kTamanhoDetalhe = 255;

const char* const kCamposDados[] = {
    "CodBarra", "URLQRCode", "cUF", "cNF", "mod", "NumeroSerieSAT", "nCFe", "DataEmissao",
    "HoraEmissao", "DigitoVerificador", "tpAmb", "CNPJSoftwareHouse", "SignAC", "assinaturaQRCODE",
    "numeroCaixa", "EmitCNPJ", "EmitNome", "EmitFantasia", "EmitLogradouro", "EmitNumero", "EmitEnd",
    "EmitComplemento", "EmitBairro", "EmitMun", "EmitCep", "EmitIE", "EmitIM", "EmitCodRegTrib",
    "EmitCodRegTribISSQN", "EmitIndRatISSQN", "DocDestinatario", "DestNome", "EntregaEnd",
    "EntregaNumero", "EntregaComplemento", "EntregaBairro", "EntregaMun", "EntregaUF", "TOTALvCFe",
    "TOTALvDescSubTot", "TOTALvAcresSubtot", "TOTALvCFeLei12741", "ICMSTOTvICMS", "ICMSTOTvProd",
    "ICMSTOTvDesc", "ICMSTOTvPIS", "ICMSTOTvCOFINS", "ICMSTOTvPISST", "ICMSTOTvCOFINSST",
    "ICMSTOTvOutro", "ISSQNTOTvBC", "ISSQNTOTvISS", "ISSQNTOTvPIS", "ISSQNTOTvCOFINS",
    "ISSQNTOTvPISST", "ISSQNTOTvCOFINSST", "InfAdicInfCPL", "PagamentoValorTroco",
    "QuantidadeItensNota", "Chave", "LogotipoEmitente", "DataCancelamento", "HoraCancelamento",
    "ChaveCancelamento", "CPFCancelamento", "CNPJCancelamento", "AssinaturaQRCodeCancelamento",
    "NumSatCancelamento", "ChaveEnvioCancelamento", "ExibirDetalhamento", "SequenciaCupom"};

const char* const kCamposItens[] = {
    "nCFe", "Item", "ItemCodigo", "ItemEAN", "ItemDescricao", "ItemNCM", "ItemCFOP", "ItemUnidade",
    "ItemQuantidade", "ItemVUnit", "ItemVTotal", "ItemIndRegra", "ItemVDesc", "ItemVOutro",
    "ItemVItem", "ItemVRatDesc", "ItemVRatAcr", "ImpostoVItem12741", "IteminfAdProd", "ICMSOrig",
    "ICMSCST", "ICMSCSOSN", "ICMSAliqIcms", "ICMSVIcms", "ISSQNvDeducao", "ISSQNvBC", "ISSQNvAliq",
    "ISSQNcMunFG", "ISSQNcListServ", "ISSQNcServTribMun", "ISSQNcNatOp", "ISSQNindIncFisc",
    "PISCST", "PISvBC", "PISPorcentagem", "PISvPIS", "PISqBCProd", "PISvAliqProd", "PISSTvBC",
    "PISSTPorcentagem", "PISSTvPIS", "PISSTqBCProd", "PISSTvAliqProd", "COFINSCSTCOFINS",
    "COFINSbCalcCOFINS", "COFINSAliqCOFINS", "COFINSvCOFINS", "COFINSqBCProdCOFINS",
    "COFINSvAliqProdCOFINS", "COFINSSTCSTCOFINS", "COFINSSTbCalcCOFINS", "COFINSSTAliqCOFINS",
    "COFINSSTvCOFINS", "COFINSSTqBCProdCOFINS", "COFINSSTvAliqProdCOFINS", "SequenciaCupom"};

const char* const kCamposPagamentos[] = {"nCFe", "NumeroPagamento", "PagamentoCodMP",
                                         "PagamentoValorMP", "PagamentoCredenciadora",
                                         "SequenciaCupom"};

const char* const kCamposItensObsFisco[] = {"Item", "NumeroObservacaoFiscoDoItem", "ItemObsFiscoTexto",
                                            "SequenciaCupom"};

const char* const kCamposInfAdicObsFisco[] = {"nCFe", "NumeroObservacaoFiscoDaInfAdic",
                                              "InfAdicObsFiscoTexto", "InfAdicObsFiscoCampo",
                                              "SequenciaCupom"};

// "SequenciaCupom" (1, 2 ... in the batch) ties every detail to its own
// coupon: coupons of one batch may share an nCFe (the converter writes none),
// and item numbers repeat from coupon to coupon.
constexpr const char* kLigacaoCupom = "nCFe;SequenciaCupom";
constexpr const char* kLigacaoItem = "SequenciaCupom;Item";

template <std::size_t N>
void CriarCampos(data::TDataSet& aDataSet, const char* const (&aNomes)[N], int aTamanho) {
  aDataSet.FieldDefs().Clear();
  for (const char* nome : aNomes) aDataSet.FieldDefs().Add(nome, aTamanho, false);
  aDataSet.CreateDataSet();
}

std::string PorNomeLocal(const std::string& aNome) {
  return "//*[local-name()=\"" + aNome + "\"]";
}

// XML of the first element of that local name, or "" (also for "" given).
std::string GrupoXml(const std::string& aNome, const std::string& aXml) {
  if (aXml.empty()) return {};
  std::string valor;
  if (!GetGovUtils().XPathSelectSingleNode(aXml, PorNomeLocal(aNome), valor, "", false)) return {};
  return valor;
}

// Text of the first element of that local name, entities decoded by the parser.
std::string Valor(const std::string& aTag, const std::string& aXml) {
  if (aXml.empty()) return {};
  std::string valor;
  if (!GetGovUtils().XPathSelectSingleNode(aXml, PorNomeLocal(aTag), valor, "", true)) return {};
  return valor;
}

std::string ValorAtributo(const std::string& aXml, const std::string& aXPath) {
  if (aXml.empty()) return {};
  std::string valor;
  if (!GetGovUtils().XPathSelectSingleNode(aXml, aXPath, valor, "", true)) return {};
  return valor;
}

std::vector<std::string> Nos(const std::string& aXml, const std::string& aXPath) {
  std::vector<std::string> nos;
  if (aXml.empty()) return nos;
  if (!GetGovUtils().XPathSelectNodes(aXml, aXPath, nos, "", false)) nos.clear();
  return nos;
}

// Device backups carry a declaration each and the converter writes none; a
// batch mixing both is read as one document only with every declaration and
// byte-order mark gone and one root around the coupons.
std::string SemDeclaracoes(const std::string& aXml) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::string texto;
  texto.reserve(aXml.size());
  std::size_t pos = 0;
  while (pos < aXml.size()) {
    // A mark that starts the text, a line or a document; U+FEFF inside a
    // value stays.
    if (aXml.compare(pos, kBom.size(), kBom) == 0 &&
        (pos == 0 || aXml[pos - 1] == '\n' || aXml[pos - 1] == '\r' ||
         aXml.compare(pos + kBom.size(), 5, "<?xml") == 0)) {
      pos += kBom.size();
      continue;
    }
    if (aXml.compare(pos, 5, "<?xml") == 0 &&
        (pos + 5 >= aXml.size() || aXml[pos + 5] == ' ' || aXml[pos + 5] == '\t' ||
         aXml[pos + 5] == '\r' || aXml[pos + 5] == '\n' || aXml[pos + 5] == '?')) {
      const std::size_t fim = aXml.find("?>", pos + 5);
      if (fim == std::string::npos) break;
      pos = fim + 2;
      continue;
    }
    texto.push_back(aXml[pos]);
    ++pos;
  }
  return texto;
}

bool SoEspacos(const std::string& aTexto) {
  return aTexto.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string PrepararLote(const std::string& aXml) {
  static constexpr std::string_view kAbre = "<root>";
  static constexpr std::string_view kFecha = "</root>";
  std::string texto = SemDeclaracoes(aXml);
  // Already prepared by an earlier fill.
  if (texto.size() >= kAbre.size() + kFecha.size() && texto.starts_with(kAbre) &&
      texto.ends_with(kFecha) && aXml.size() == texto.size())
    return texto;
  return std::string(kAbre) + texto + std::string(kFecha);
}

std::string SemPrefixoCFe(const std::string& aId, std::size_t aTamanho) {
  if (aId.size() <= 3) return {};
  return aId.substr(3, aTamanho);
}

enum TForma { fmTexto, fmVirgula, fmDuas, fmTres, fmQuatro };

std::string Formatar(const std::string& aValor, TForma aForma) {
  switch (aForma) {
    case fmTexto:
      return aValor;
    case fmVirgula:
      return TzelCFeSatPrintDados::VirgulaDecimal(aValor);
    case fmDuas:
      return TzelCFeSatPrintDados::FormataValorDuasCasas(TzelCFeSatPrintDados::VirgulaDecimal(aValor));
    case fmTres:
      return TzelCFeSatPrintDados::FormataValorTresCasas(TzelCFeSatPrintDados::VirgulaDecimal(aValor));
    case fmQuatro:
      return TzelCFeSatPrintDados::FormataValorQuatroCasas(TzelCFeSatPrintDados::VirgulaDecimal(aValor));
  }
  return aValor;
}

struct TOrigem {
  const char* campo;
  const char* grupo;  // nullptr: the whole XML given
  const char* tag;
  TForma forma;
};

// The text of every element of one XML by local name (the first in document
// order wins), read in one pass: a record takes up to fifty values from the
// same group, and parsing it once per value would dominate the fill.
class TValores {
 public:
  explicit TValores(const std::string& aXml) {
    if (aXml.empty()) return;
    std::vector<std::string> elementos;
    std::vector<std::string> textos;
    GetGovUtils().XPathSelectNodes(aXml, "//*", elementos, "", false);
    GetGovUtils().XPathSelectNodes(aXml, "//*", textos, "", true);
    if (elementos.size() != textos.size()) return;
    for (std::size_t i = 0; i < elementos.size(); ++i) valores_.try_emplace(NomeLocal(elementos[i]), textos[i]);
  }
  std::string Valor(const std::string& aTag) const {
    const auto it = valores_.find(aTag);
    return it == valores_.end() ? std::string() : it->second;
  }

 private:
  // The name in the start tag as the parser wrote the element back.
  static std::string NomeLocal(const std::string& aElemento) {
    const std::size_t fim = aElemento.find_first_of(" \t\r\n/>", 1);
    std::string nome = aElemento.substr(1, fim == std::string::npos ? std::string::npos : fim - 1);
    const std::size_t doisPontos = nome.find(':');
    return doisPontos == std::string::npos ? nome : nome.substr(doisPontos + 1);
  }
  std::unordered_map<std::string, std::string> valores_;
};

void Preencher(data::TDataSet& aDataSet, const std::string& aXml, const TOrigem* aOrigens,
               std::size_t aQuantidade) {
  const TValores todos(aXml);
  std::string grupoAtual;
  std::unique_ptr<TValores> doGrupo;
  for (std::size_t i = 0; i < aQuantidade; ++i) {
    const TOrigem& o = aOrigens[i];
    const TValores* valores = &todos;
    if (o.grupo != nullptr) {
      if (!doGrupo || grupoAtual != o.grupo) {
        grupoAtual = o.grupo;
        doGrupo = std::make_unique<TValores>(GrupoXml(grupoAtual, aXml));
      }
      valores = doGrupo.get();
    }
    aDataSet.FieldByName(o.campo).SetAsString(Formatar(valores->Valor(o.tag), o.forma));
  }
}

std::string FormataCasas(const std::string& aValor, int aCasas, const char* aZeros) {
  const std::size_t virgula = aValor.find(',');
  if (virgula == std::string::npos || virgula == 0) return aValor;
  return (aValor + aZeros).substr(0, virgula + 1 + static_cast<std::size_t>(aCasas));
}

}  // namespace

TzelCFeSatPrintDados::TzelCFeSatPrintDados() {
  FDataSet = std::make_unique<zelDataSet2::TzelDataSet>("Dados");
  FDataSetItens = std::make_unique<zelDataSet2::TzelDataSet>("DadosItens");
  FDataSetPagamentos = std::make_unique<zelDataSet2::TzelDataSet>("DadosPagamentos");
  FDataSetItemObservacaoFisco = std::make_unique<zelDataSet2::TzelDataSet>("ItensObsFisco");
  FDataSetInfAdicObservacaoFisco = std::make_unique<zelDataSet2::TzelDataSet>("InfAdicObsFisco");

  FDataSource = std::make_unique<data::TDataSource>(FDataSet.get());
  FDataSourceItens = std::make_unique<data::TDataSource>(FDataSetItens.get());
  FDataSourcePagamentos = std::make_unique<data::TDataSource>(FDataSetPagamentos.get());
  FDataSourceItemObservacaoFisco = std::make_unique<data::TDataSource>(FDataSetItemObservacaoFisco.get());
  FDataSourceInfAdicObservacaoFisco =
      std::make_unique<data::TDataSource>(FDataSetInfAdicObservacaoFisco.get());

  CriarCampos(*FDataSet, kCamposDados, kTamanhoDados);
  CriarCampos(*FDataSetItens, kCamposItens, kTamanhoDetalhe);
  CriarCampos(*FDataSetPagamentos, kCamposPagamentos, kTamanhoDetalhe);
  CriarCampos(*FDataSetItemObservacaoFisco, kCamposItensObsFisco, kTamanhoDetalhe);
  CriarCampos(*FDataSetInfAdicObservacaoFisco, kCamposInfAdicObsFisco, kTamanhoDetalhe);

  auto ligar = [](data::TDataSet& aDetalhe, data::TDataSource* aMestre, const char* aCampos) {
    aDetalhe.SetMasterSource(aMestre);
    aDetalhe.SetIndexFieldNames(aCampos);
    aDetalhe.SetMasterFields(aCampos);
  };
  ligar(*FDataSetItens, FDataSource.get(), kLigacaoCupom);
  ligar(*FDataSetPagamentos, FDataSource.get(), kLigacaoCupom);
  ligar(*FDataSetItemObservacaoFisco, FDataSourceItens.get(), kLigacaoItem);
  ligar(*FDataSetInfAdicObservacaoFisco, FDataSource.get(), kLigacaoCupom);
}

TzelCFeSatPrintDados::~TzelCFeSatPrintDados() {
  FDataSet.reset();
  FDataSetItens.reset();
  FDataSetPagamentos.reset();
  FDataSetItemObservacaoFisco.reset();
  FDataSetInfAdicObservacaoFisco.reset();
}

void TzelCFeSatPrintDados::LimparDataSets() {
  // Details first, so that emptying a master refreshes nothing worth keeping.
  FDataSetItemObservacaoFisco->EmptyDataSet();
  FDataSetInfAdicObservacaoFisco->EmptyDataSet();
  FDataSetPagamentos->EmptyDataSet();
  FDataSetItens->EmptyDataSet();
  FDataSet->EmptyDataSet();
}

// Number forms -------------------------------------------------------------------

std::string TzelCFeSatPrintDados::VirgulaDecimal(const std::string& aValor) {
  if (aValor.empty()) return {};
  std::string texto = aValor;
  for (char& c : texto)
    if (c == '.') c = ',';
  const std::size_t virgula = texto.find(',');
  if (virgula == std::string::npos) return texto;
  const std::string inteiro = texto.substr(0, virgula);
  std::string agrupado;
  agrupado.reserve(inteiro.size() + inteiro.size() / 3);
  for (std::size_t i = 0; i < inteiro.size(); ++i) {
    const std::size_t restantes = inteiro.size() - i;
    if (i > 0 && restantes % 3 == 0) agrupado.push_back('.');
    agrupado.push_back(inteiro[i]);
  }
  return agrupado + texto.substr(virgula);
}

std::string TzelCFeSatPrintDados::FormataValorDuasCasas(const std::string& aValor) {
  return FormataCasas(aValor, 2, "00");
}

std::string TzelCFeSatPrintDados::FormataValorTresCasas(const std::string& aValor) {
  return FormataCasas(aValor, 3, "0000");
}

std::string TzelCFeSatPrintDados::FormataValorQuatroCasas(const std::string& aValor) {
  return FormataCasas(aValor, 4, "0000");
}

// Reading ----------------------------------------------------------------------

std::string TzelCFeSatPrintDados::GetValueTagTratado(const std::string& aTag, const std::string& aXml,
                                                     bool aTratarDelimitador) const {
  std::string valor = Valor(aTag, aXml);
  if (!aTratarDelimitador || fLineDelimiter.empty()) return valor;
  std::string tratado;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t achado = valor.find(fLineDelimiter, pos);
    if (achado == std::string::npos) break;
    tratado.append(valor, pos, achado - pos);
    tratado.push_back('\r');
    pos = achado + fLineDelimiter.size();
  }
  tratado.append(valor, pos, std::string::npos);
  return tratado;
}

int TzelCFeSatPrintDados::GetNumNotas() {
  if (SoEspacos(fXml)) return 0;
  return GetNumNotasXPath(fXml);
}

// The fill -----------------------------------------------------------------------

void TzelCFeSatPrintDados::PopulaDataSet(const std::string& /*aParamsAvancados*/) {
  LimparDataSets();
  if (SoEspacos(SemDeclaracoes(fXml)))
    throw EzelCFeSatPrintPopularDataSetCFeException("XML para impressão da CFe SAT está vazio.", "");
  fXml = PrepararLote(fXml);
  const int n = GetNumNotas();
  if (n <= 0)
    throw EzelCFeSatPrintPopularDataSetCFeException(
        "XML para impressão da CFe SAT não contém nenhum CF-e.", "");

  std::vector<std::string> cupons = Nos(fXml, ".//CFe");
  if (cupons.empty()) cupons = Nos(fXml, ".//infCFe");
  const std::size_t quantidade = std::min(cupons.size(), static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < quantidade; ++i) {
    fXmlCFe = std::move(cupons[i]);
    FDataSet->Append();
    FDataSet->FieldByName("SequenciaCupom").SetAsString(std::to_string(i + 1));
    GetDadosCancelamento();
    GetDadosIdCFe();
    GetCodigoBarraCFe();
    GetDadosEmitente();
    GetDadosDestinatario();
    GetDadosEntrega();
    GetDadosTotal();
    GetDadosAdicionais();
    FDataSet->FieldByName("ExibirDetalhamento").SetAsString(fExibirDetalhamento ? "T" : "F");
    // Each coupon of a batch carries its own QR text, not only the last one.
    FDataSet->FieldByName("URLQRCode").SetAsString(GetURLQrCode());
    FDataSet->Post();
    GetDetalhes();
  }
  fXmlCFe.clear();
}

void TzelCFeSatPrintDados::GetDadosCancelamento() {
  if (fXmlCFeCanc.empty()) return;
  const std::string canc = SemDeclaracoes(fXmlCFeCanc);
  // The cancellation's own date, time and buyer are in its ide and dest; the
  // dEmi and hEmi right under infCFe are the cancelled sale's.
  const std::string ide = GrupoXml("ide", canc);
  const std::string dest = GrupoXml("dest", canc);
  const std::string total = GrupoXml("total", canc);
  data::TDataSet& d = *FDataSet;
  const std::string chaveEnvio = SemPrefixoCFe(ValorAtributo(canc, "//*[local-name()=\"infCFe\"]/@Id"), 44);
  const std::string cpf = Valor("CPF", dest);
  const std::string cnpj = Valor("CNPJ", dest);
  d.FieldByName("ChaveEnvioCancelamento").SetAsString(chaveEnvio);
  d.FieldByName("DataCancelamento").SetAsString(Valor("dEmi", ide));
  d.FieldByName("HoraCancelamento").SetAsString(Valor("hEmi", ide));
  d.FieldByName("ChaveCancelamento")
      .SetAsString(SemPrefixoCFe(ValorAtributo(canc, "//*[local-name()=\"infCFe\"]/@chCanc"), 44));
  d.FieldByName("CPFCancelamento").SetAsString(cpf);
  d.FieldByName("CNPJCancelamento").SetAsString(cnpj);
  d.FieldByName("AssinaturaQRCodeCancelamento")
      .SetAsString(chaveEnvio + "|" + Valor("vCFe", total) + "|" + (cnpj.empty() ? cpf : cnpj) + "|" +
                   Valor("assinaturaQRCODE", ide));
  d.FieldByName("NumSatCancelamento").SetAsString(Valor("nserieSAT", ide));
}

void TzelCFeSatPrintDados::GetDadosIdCFe() {
  data::TDataSet& d = *FDataSet;
  d.FieldByName("Chave").SetAsString(SemPrefixoCFe(ValorAtributo(fXmlCFe, "//*[local-name()=\"infCFe\"]/@Id"), 44));
  const std::string ide = GrupoXml("ide", fXmlCFe);
  static const TOrigem kIde[] = {
      {"cUF", nullptr, "cUF", fmTexto},
      {"mod", nullptr, "mod", fmTexto},
      {"NumeroSerieSAT", nullptr, "nserieSAT", fmTexto},
      {"DataEmissao", nullptr, "dEmi", fmTexto},
      {"HoraEmissao", nullptr, "hEmi", fmTexto},
      {"DigitoVerificador", nullptr, "cDV", fmTexto},
      {"tpAmb", nullptr, "tpAmb", fmTexto},
      {"CNPJSoftwareHouse", nullptr, "CNPJ", fmTexto},
      {"SignAC", nullptr, "signAC", fmTexto},
      {"assinaturaQRCODE", nullptr, "assinaturaQRCODE", fmTexto},
      {"numeroCaixa", nullptr, "numeroCaixa", fmTexto},
  };
  Preencher(d, ide, kIde, std::size(kIde));
  d.FieldByName("cNF").SetAsString(GetGovUtils().Czro(Valor("cNF", ide), 6));
  d.FieldByName("nCFe").SetAsString(GetGovUtils().Czro(Valor("nCFe", ide), 6));
}

void TzelCFeSatPrintDados::GetCodigoBarraCFe() {
  FDataSet->FieldByName("CodBarra")
      .SetAsString(SemPrefixoCFe(ValorAtributo(fXmlCFe, "//*[local-name()=\"infCFe\"]/@Id"), 44));
}

void TzelCFeSatPrintDados::GetDadosEmitente() {
  static const TOrigem kEmit[] = {
      {"EmitCNPJ", nullptr, "CNPJ", fmTexto},
      {"EmitNome", nullptr, "xNome", fmTexto},
      {"EmitFantasia", nullptr, "xFant", fmTexto},
      {"EmitLogradouro", nullptr, "xLgr", fmTexto},
      {"EmitNumero", nullptr, "nro", fmTexto},
      {"EmitComplemento", nullptr, "xCpl", fmTexto},
      {"EmitBairro", nullptr, "xBairro", fmTexto},
      {"EmitMun", nullptr, "xMun", fmTexto},
      {"EmitCep", nullptr, "CEP", fmTexto},
      {"EmitIE", nullptr, "IE", fmTexto},
      {"EmitIM", nullptr, "IM", fmTexto},
      {"EmitCodRegTrib", nullptr, "cRegTrib", fmTexto},
      {"EmitCodRegTribISSQN", nullptr, "cRegTribISSQN", fmTexto},
      {"EmitIndRatISSQN", nullptr, "indRatISSQN", fmTexto},
  };
  const std::string emit = GrupoXml("emit", fXmlCFe);
  Preencher(*FDataSet, emit, kEmit, std::size(kEmit));
  FDataSet->FieldByName("EmitEnd").SetAsString(Valor("xLgr", emit) + ", " + Valor("nro", emit));
}

void TzelCFeSatPrintDados::GetDadosDestinatario() {
  const std::string dest = GrupoXml("dest", fXmlCFe);
  std::string documento = Valor("CNPJ", dest);
  if (documento.empty()) documento = Valor("CPF", dest);
  FDataSet->FieldByName("DocDestinatario").SetAsString(documento);
  FDataSet->FieldByName("DestNome").SetAsString(Valor("xNome", dest));
}

void TzelCFeSatPrintDados::GetDadosEntrega() {
  static const TOrigem kEntrega[] = {
      {"EntregaEnd", nullptr, "xLgr", fmTexto},
      {"EntregaNumero", nullptr, "nro", fmTexto},
      {"EntregaComplemento", nullptr, "xCpl", fmTexto},
      {"EntregaBairro", nullptr, "xBairro", fmTexto},
      {"EntregaMun", nullptr, "xMun", fmTexto},
      {"EntregaUF", nullptr, "UF", fmTexto},
  };
  Preencher(*FDataSet, GrupoXml("entrega", fXmlCFe), kEntrega, std::size(kEntrega));
}

void TzelCFeSatPrintDados::GetDadosTotal() {
  static const TOrigem kTotal[] = {
      {"TOTALvCFe", nullptr, "vCFe", fmVirgula},
      {"TOTALvDescSubTot", nullptr, "vDescSubtot", fmVirgula},
      {"TOTALvAcresSubtot", nullptr, "vAcresSubtot", fmVirgula},
      {"TOTALvCFeLei12741", nullptr, "vCFeLei12741", fmVirgula},
      {"ICMSTOTvICMS", "ICMSTot", "vICMS", fmVirgula},
      {"ICMSTOTvProd", "ICMSTot", "vProd", fmVirgula},
      {"ICMSTOTvDesc", "ICMSTot", "vDesc", fmVirgula},
      {"ICMSTOTvPIS", "ICMSTot", "vPIS", fmVirgula},
      {"ICMSTOTvCOFINS", "ICMSTot", "vCOFINS", fmVirgula},
      {"ICMSTOTvPISST", "ICMSTot", "vPISST", fmVirgula},
      {"ICMSTOTvCOFINSST", "ICMSTot", "vCOFINSST", fmVirgula},
      {"ICMSTOTvOutro", "ICMSTot", "vOutro", fmVirgula},
      {"ISSQNTOTvBC", "ISSQNtot", "vBC", fmVirgula},
      {"ISSQNTOTvISS", "ISSQNtot", "vISS", fmVirgula},
      {"ISSQNTOTvPIS", "ISSQNtot", "vPIS", fmVirgula},
      {"ISSQNTOTvCOFINS", "ISSQNtot", "vCOFINS", fmVirgula},
      {"ISSQNTOTvPISST", "ISSQNtot", "vPISST", fmVirgula},
      {"ISSQNTOTvCOFINSST", "ISSQNtot", "vCOFINSST", fmVirgula},
  };
  Preencher(*FDataSet, GrupoXml("total", fXmlCFe), kTotal, std::size(kTotal));
}

void TzelCFeSatPrintDados::GetDadosAdicionais() {
  data::TDataSet& d = *FDataSet;
  d.FieldByName("InfAdicInfCPL").SetAsString(Valor("infCpl", GrupoXml("infAdic", fXmlCFe)));
  d.FieldByName("PagamentoValorTroco").SetAsString(Valor("vTroco", GrupoXml("pgto", fXmlCFe)));
  d.FieldByName("QuantidadeItensNota").SetAsString(std::to_string(Nos(fXmlCFe, PorNomeLocal("det")).size()));
}

std::string TzelCFeSatPrintDados::GetAssinaturaQrCode() const {
  return FDataSet->FieldByName("AssinaturaQRCodeCancelamento").AsString();
}

std::string TzelCFeSatPrintDados::GetURLQrCode() const {
  const data::TDataSet& d = *FDataSet;
  std::string total;
  for (char c : d.FieldByName("TOTALvCFe").AsStringView()) {
    if (c == '.') continue;
    total.push_back(c == ',' ? '.' : c);
  }
  return d.FieldByName("Chave").AsString() + "|" + d.FieldByName("DataEmissao").AsString() +
         d.FieldByName("HoraEmissao").AsString() + "|" + total + "|" +
         d.FieldByName("DocDestinatario").AsString() + "|" + d.FieldByName("assinaturaQRCODE").AsString();
}

// Details --------------------------------------------------------------------------

void TzelCFeSatPrintDados::GetDetalhes() {
  int notaItem = 0;
  for (const std::string& det : Nos(fXmlCFe, "//infCFe" + PorNomeLocal("det"))) {
    FDataSetItens->Append();
    const std::string item = GetGovUtils().GetXMLAttributeByIndex(det, "", 0);
    GetDadosItem(det, item);
    FDataSetItens->Post();
    for (const std::string& obs : Nos(det, "//prod" + PorNomeLocal("obsFiscoDet"))) {
      ++notaItem;
      FDataSetItemObservacaoFisco->Append();
      GetDadosItemObsFisco(obs, std::to_string(notaItem));
      FDataSetItemObservacaoFisco->Post();
    }
  }
  int numero = 0;
  for (const std::string& mp : Nos(fXmlCFe, "//pgto" + PorNomeLocal("MP"))) {
    FDataSetPagamentos->Append();
    GetDadosPagamento(mp, std::to_string(++numero));
    FDataSetPagamentos->Post();
  }
  numero = 0;
  for (const std::string& obs : Nos(fXmlCFe, "//infAdic" + PorNomeLocal("obsFisco"))) {
    FDataSetInfAdicObservacaoFisco->Append();
    GetDadosInfAdicObsFisco(obs, std::to_string(++numero));
    FDataSetInfAdicObservacaoFisco->Post();
  }
}

void TzelCFeSatPrintDados::GetDadosItem(const std::string& aXml, const std::string& aItem) {
  static const TOrigem kItem[] = {
      {"ItemCodigo", nullptr, "cProd", fmTexto},
      {"ItemEAN", nullptr, "cEAN", fmTexto},
      {"ItemNCM", nullptr, "NCM", fmTexto},
      {"ItemCFOP", nullptr, "CFOP", fmTexto},
      {"ItemUnidade", nullptr, "uCom", fmTexto},
      {"ItemQuantidade", nullptr, "qCom", fmQuatro},
      {"ItemVUnit", nullptr, "vUnCom", fmTres},
      {"ItemVTotal", nullptr, "vProd", fmDuas},
      {"ItemIndRegra", nullptr, "indRegra", fmTexto},
      {"ItemVDesc", nullptr, "vDesc", fmDuas},
      {"ItemVOutro", nullptr, "vOutro", fmDuas},
      {"ItemVItem", nullptr, "vItem", fmDuas},
      {"ItemVRatDesc", nullptr, "vRatDesc", fmDuas},
      {"ItemVRatAcr", nullptr, "vRatAcr", fmDuas},
      {"ImpostoVItem12741", nullptr, "vItem12741", fmDuas},
      {"IteminfAdProd", nullptr, "infAdProd", fmTexto},
      {"ICMSOrig", "ICMS", "Orig", fmTexto},
      {"ICMSCST", "ICMS", "CST", fmTexto},
      {"ICMSCSOSN", "ICMS", "CSOSN", fmTexto},
      {"ICMSAliqIcms", "ICMS", "pICMS", fmVirgula},
      {"ICMSVIcms", "ICMS", "vICMS", fmVirgula},
      {"ISSQNvDeducao", "ISSQN", "vDeducISSQN", fmVirgula},
      {"ISSQNvBC", "ISSQN", "vBC", fmVirgula},
      {"ISSQNvAliq", "ISSQN", "vAliq", fmVirgula},
      {"ISSQNcMunFG", "ISSQN", "cMunFG", fmTexto},
      {"ISSQNcListServ", "ISSQN", "cListServ", fmTexto},
      {"ISSQNcServTribMun", "ISSQN", "cServTribMun", fmTexto},
      {"ISSQNcNatOp", "ISSQN", "cNatOp", fmTexto},
      {"ISSQNindIncFisc", "ISSQN", "indIncFisc", fmTexto},
      {"PISCST", "PIS", "CST", fmTexto},
      {"PISvBC", "PIS", "vBC", fmVirgula},
      {"PISPorcentagem", "PIS", "pPIS", fmVirgula},
      {"PISvPIS", "PIS", "vPIS", fmVirgula},
      {"PISqBCProd", "PIS", "qBCProd", fmTexto},
      {"PISvAliqProd", "PIS", "vAliqProd", fmVirgula},
      {"PISSTvBC", "PISST", "vBC", fmVirgula},
      {"PISSTPorcentagem", "PISST", "pPIS", fmVirgula},
      {"PISSTvPIS", "PISST", "vPIS", fmVirgula},
      {"PISSTqBCProd", "PISST", "qBCProd", fmTexto},
      {"PISSTvAliqProd", "PISST", "vAliqProd", fmVirgula},
      {"COFINSCSTCOFINS", "COFINS", "CST", fmVirgula},
      {"COFINSbCalcCOFINS", "COFINS", "vBC", fmVirgula},
      {"COFINSAliqCOFINS", "COFINS", "pCOFINS", fmVirgula},
      {"COFINSvCOFINS", "COFINS", "vCOFINS", fmVirgula},
      {"COFINSqBCProdCOFINS", "COFINS", "qBCProd", fmVirgula},
      {"COFINSvAliqProdCOFINS", "COFINS", "vAliqProd", fmVirgula},
      {"COFINSSTCSTCOFINS", "COFINSST", "CST", fmVirgula},
      {"COFINSSTbCalcCOFINS", "COFINSST", "vBC", fmVirgula},
      {"COFINSSTAliqCOFINS", "COFINSST", "pCOFINS", fmVirgula},
      {"COFINSSTvCOFINS", "COFINSST", "vCOFINS", fmVirgula},
      {"COFINSSTqBCProdCOFINS", "COFINSST", "qBCProd", fmVirgula},
      {"COFINSSTvAliqProdCOFINS", "COFINSST", "vAliqProd", fmVirgula},
  };
  data::TDataSet& d = *FDataSetItens;
  d.FieldByName("Item").SetAsString(aItem);
  d.FieldByName("ItemDescricao").SetAsString(GetValueTagTratado("xProd", aXml, true));
  Preencher(d, aXml, kItem, std::size(kItem));
}

void TzelCFeSatPrintDados::GetDadosItemObsFisco(const std::string& aXml, const std::string& aNumero) {
  data::TDataSet& d = *FDataSetItemObservacaoFisco;
  d.FieldByName("NumeroObservacaoFiscoDoItem").SetAsString(aNumero);
  d.FieldByName("ItemObsFiscoTexto").SetAsString(Valor("xTextoDet", aXml));
}

void TzelCFeSatPrintDados::GetDadosPagamento(const std::string& aXml, const std::string& aNumero) {
  data::TDataSet& d = *FDataSetPagamentos;
  d.FieldByName("NumeroPagamento").SetAsString(aNumero);
  d.FieldByName("PagamentoCodMP").SetAsString(Valor("cMP", aXml));
  d.FieldByName("PagamentoValorMP").SetAsString(VirgulaDecimal(Valor("vMP", aXml)));
  d.FieldByName("PagamentoCredenciadora").SetAsString(Valor("cAdmC", aXml));
}

void TzelCFeSatPrintDados::GetDadosInfAdicObsFisco(const std::string& aXml, const std::string& aNumero) {
  data::TDataSet& d = *FDataSetInfAdicObservacaoFisco;
  d.FieldByName("NumeroObservacaoFiscoDaInfAdic").SetAsString(aNumero);
  d.FieldByName("InfAdicObsFiscoCampo")
      .SetAsString(ValorAtributo(aXml, "//*[local-name()=\"obsFisco\"]/@xCampo"));
  d.FieldByName("InfAdicObsFiscoTexto").SetAsString(Valor("xTexto", aXml));
}

// Data for the report engine ------------------------------------------------------

std::string TzelCFeSatPrintDados::SerializarDataSources() {
  const std::vector<data::TDataSource*> lista = {FDataSource.get(), FDataSourceItens.get()};
  return zelSerializer3::SerializeTDataSourceList(lista);
}

}  // namespace zel
