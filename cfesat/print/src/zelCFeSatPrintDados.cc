/*
 * Turns the XML of a batch of coupons, and optionally of a cancellation, into five linked
 * in-memory datasets and hands them to the report engine as JSON or as objects. PopulaDataSet
 * strips declarations, wraps the batch in one root, parses it once, checks the required fields of
 * every coupon and only then appends records: the "Dados" record is posted first, then GetDetalhes
 * adds items, payments and notes under it. The methods share FLote, FCupom and FElementoAtual,
 * which point into the parsed tree and hold only during a fill. Tables of TOrigem rows drive most
 * of the copying from element to field.
 */
#include <algorithm>
#include <cctype>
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
#include "zelgovx/xml_tree.h"
#include "zel/platform/exception.h"
#include "zel/platform/xml.h"

namespace zel {

namespace {

// Each dataset's fields hold the longest value the sale layout allows in any
// of them, so no value of a valid coupon is cut: infCpl (5,000) in "Dados",
// infAdProd (500) in "DadosItens"; the other details stay well under 255.
constexpr int kTamanhoDados = 5000;
constexpr int kTamanhoItens = 500;
constexpr int kTamanhoDetalhe = 255;

// The fill reaches these fields by name through FieldByName, so a name changed here must also
// change in the tables kIde, kEmit, kEntrega and kTotal, or in the method that writes it. Chave,
// DataEmissao, HoraEmissao, TOTALvCFe, DocDestinatario and assinaturaQRCODE are also read back by
// GetURLQrCode.
const char* const kCamposDados[] = {"CodBarra",
                                    "URLQRCode",
                                    "cUF",
                                    "cNF",
                                    "mod",
                                    "NumeroSerieSAT",
                                    "nCFe",
                                    "DataEmissao",
                                    "HoraEmissao",
                                    "DigitoVerificador",
                                    "tpAmb",
                                    "CNPJSoftwareHouse",
                                    "SignAC",
                                    "assinaturaQRCODE",
                                    "numeroCaixa",
                                    "EmitCNPJ",
                                    "EmitNome",
                                    "EmitFantasia",
                                    "EmitLogradouro",
                                    "EmitNumero",
                                    "EmitEnd",
                                    "EmitComplemento",
                                    "EmitBairro",
                                    "EmitMun",
                                    "EmitCep",
                                    "EmitIE",
                                    "EmitIM",
                                    "EmitCodRegTrib",
                                    "EmitCodRegTribISSQN",
                                    "EmitIndRatISSQN",
                                    "DocDestinatario",
                                    "DestNome",
                                    "EntregaEnd",
                                    "EntregaNumero",
                                    "EntregaComplemento",
                                    "EntregaBairro",
                                    "EntregaMun",
                                    "EntregaUF",
                                    "TOTALvCFe",
                                    "TOTALvDescSubTot",
                                    "TOTALvAcresSubtot",
                                    "TOTALvCFeLei12741",
                                    "ICMSTOTvICMS",
                                    "ICMSTOTvProd",
                                    "ICMSTOTvDesc",
                                    "ICMSTOTvPIS",
                                    "ICMSTOTvCOFINS",
                                    "ICMSTOTvPISST",
                                    "ICMSTOTvCOFINSST",
                                    "ICMSTOTvOutro",
                                    "ISSQNTOTvBC",
                                    "ISSQNTOTvISS",
                                    "ISSQNTOTvPIS",
                                    "ISSQNTOTvCOFINS",
                                    "ISSQNTOTvPISST",
                                    "ISSQNTOTvCOFINSST",
                                    "InfAdicInfCPL",
                                    "PagamentoValorTroco",
                                    "QuantidadeItensNota",
                                    "Chave",
                                    "LogotipoEmitente",
                                    "DataCancelamento",
                                    "HoraCancelamento",
                                    "ChaveCancelamento",
                                    "CPFCancelamento",
                                    "CNPJCancelamento",
                                    "AssinaturaQRCodeCancelamento",
                                    "NumSatCancelamento",
                                    "ChaveEnvioCancelamento",
                                    "ExibirDetalhamento",
                                    "nCFeCancelamento",
                                    "SequenciaCupom"};

// GetDadosItem writes Item and the value fields but neither nCFe nor SequenciaCupom: those two
// belong to the link with "Dados".
const char* const kCamposItens[] = {"nCFe",
                                    "Item",
                                    "ItemCodigo",
                                    "ItemEAN",
                                    "ItemDescricao",
                                    "ItemNCM",
                                    "ItemCFOP",
                                    "ItemUnidade",
                                    "ItemQuantidade",
                                    "ItemVUnit",
                                    "ItemVTotal",
                                    "ItemIndRegra",
                                    "ItemVDesc",
                                    "ItemVOutro",
                                    "ItemVItem",
                                    "ItemVRatDesc",
                                    "ItemVRatAcr",
                                    "ImpostoVItem12741",
                                    "IteminfAdProd",
                                    "ICMSOrig",
                                    "ICMSCST",
                                    "ICMSCSOSN",
                                    "ICMSAliqIcms",
                                    "ICMSVIcms",
                                    "ISSQNvDeducao",
                                    "ISSQNvBC",
                                    "ISSQNvAliq",
                                    "ISSQNcMunFG",
                                    "ISSQNcListServ",
                                    "ISSQNcServTribMun",
                                    "ISSQNcNatOp",
                                    "ISSQNindIncFisc",
                                    "PISCST",
                                    "PISvBC",
                                    "PISPorcentagem",
                                    "PISvPIS",
                                    "PISqBCProd",
                                    "PISvAliqProd",
                                    "PISSTvBC",
                                    "PISSTPorcentagem",
                                    "PISSTvPIS",
                                    "PISSTqBCProd",
                                    "PISSTvAliqProd",
                                    "COFINSCSTCOFINS",
                                    "COFINSbCalcCOFINS",
                                    "COFINSAliqCOFINS",
                                    "COFINSvCOFINS",
                                    "COFINSqBCProdCOFINS",
                                    "COFINSvAliqProdCOFINS",
                                    "COFINSSTCSTCOFINS",
                                    "COFINSSTbCalcCOFINS",
                                    "COFINSSTAliqCOFINS",
                                    "COFINSSTvCOFINS",
                                    "COFINSSTqBCProdCOFINS",
                                    "COFINSSTvAliqProdCOFINS",
                                    "SequenciaCupom"};

const char* const kCamposPagamentos[] = {
    "nCFe", "NumeroPagamento", "PagamentoCodMP", "PagamentoValorMP", "PagamentoCredenciadora", "SequenciaCupom"};

const char* const kCamposItensObsFisco[] = {"Item", "NumeroObservacaoFiscoDoItem", "ItemObsFiscoTexto",
                                            "SequenciaCupom"};

const char* const kCamposInfAdicObsFisco[] = {"nCFe", "NumeroObservacaoFiscoDaInfAdic", "InfAdicObsFiscoTexto",
                                              "InfAdicObsFiscoCampo", "SequenciaCupom"};

// "SequenciaCupom" (1, 2 ... in the batch) ties every detail to its own
// coupon: coupons of one batch may share an nCFe (the converter writes none),
// and item numbers repeat from coupon to coupon.
constexpr const char* kLigacaoCupom = "nCFe;SequenciaCupom";
// Item 1 of the first coupon and item 1 of the second differ only in the first part of this key: 1
// and 1 against 2 and 1.
constexpr const char* kLigacaoItem = "SequenciaCupom;Item";

template <std::size_t N>
void CriarCampos(data::TDataSet& aDataSet, const char* const (&aNomes)[N], int aTamanho) {
  // The definitions must be complete before CreateDataSet, which builds the dataset from them. The
  // array is taken by reference so that N follows the list, and a name added to it needs no count
  // changed.
  aDataSet.FieldDefs().Clear();
  for (const char* nome : aNomes) aDataSet.FieldDefs().Add(nome, aTamanho, false);
  aDataSet.CreateDataSet();
}

using govx::XmlElement;

// The local names whose elements the fill hands to the per-record methods
// as XML text.
const std::vector<std::string> kComXml = {"det", "MP", "obsFisco", "obsFiscoDet"};

// Text of the first element of that local name (the element itself
// included), entities decoded; "" when there is none.
std::string Valor(std::string_view aTag, const XmlElement* aElemento) {
  // A null element counts as an absent one, so Valor(tag, Grupo(...)) can be written without a
  // test between the two calls, and a missing optional group ends as empty fields.
  if (aElemento == nullptr) return {};
  const XmlElement* e = aElemento->First(aTag);
  return e ? e->Text() : std::string();
}

const XmlElement* Grupo(std::string_view aNome, const XmlElement* aElemento) {
  return aElemento ? aElemento->First(aNome) : nullptr;
}

std::string Atributo(const XmlElement* aElemento, std::string_view aNome) {
  if (aElemento == nullptr) return {};
  // An absent attribute and one with an empty value both come back as "", so callers can't tell
  // them apart.
  const std::string* v = aElemento->Attribute(aNome);
  return v ? *v : std::string();
}

// Every element of that local name that lies below an element aPai without
// a namespace, in document order ("//pai//*[local-name()='nome']").
void Abaixo(const XmlElement& aElemento, std::string_view aPai, std::string_view aNome, bool aDentro,
            std::vector<const XmlElement*>& aSaida) {
  // aDentro is passed by value, so the scope opened by one child does not leak to its siblings. A
  // child is tested with the state of its parent before its own name can open the scope, hence an
  // element is not counted as lying below itself. Adding it before going down keeps document
  // order.
  for (const XmlElement& c : aElemento.children) {
    if (aDentro && c.name == aNome) aSaida.push_back(&c);
    Abaixo(c, aPai, aNome, aDentro || (c.name == aPai && !c.inNamespace), aSaida);
  }
}

std::vector<const XmlElement*> Abaixo(const XmlElement& aElemento, std::string_view aPai, std::string_view aNome) {
  std::vector<const XmlElement*> saida;
  // The starting element may itself be the parent asked for: GetDetalhes starts from a coupon that
  // can be a bare <infCFe> and looks for its <det> elements.
  Abaixo(aElemento, aPai, aNome, aElemento.name == aPai && !aElemento.inNamespace, saida);
  return saida;
}

// Every element of that local name, this one included, in document order;
// only those without a namespace when aSemNamespace.
void Todos(const XmlElement& aElemento, std::string_view aNome, bool aSemNamespace,
           std::vector<const XmlElement*>& aSaida) {
  if (aElemento.name == aNome && !(aSemNamespace && aElemento.inNamespace)) aSaida.push_back(&aElemento);
  for (const XmlElement& c : aElemento.children) Todos(c, aNome, aSemNamespace, aSaida);
}

// The pointers lead into the tree of aElemento and hold only as long as that tree does; for the
// batch this is FLote, released when the fill ends.
std::vector<const XmlElement*> Todos(const XmlElement& aElemento, std::string_view aNome, bool aSemNamespace) {
  std::vector<const XmlElement*> saida;
  Todos(aElemento, aNome, aSemNamespace, saida);
  return saida;
}

// Device backups carry a declaration each and the converter writes none; a
// batch mixing both is read as one document only with every declaration and
// byte-order mark gone and one root around the coupons.
std::string SemDeclaracoes(const std::string& aXml) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::string texto;
  texto.reserve(aXml.size());
  // The next place a mark or a declaration may start, each looked for again
  // only once passed: a long coupon is copied by runs between them, not tag
  // by tag.
  std::size_t marca = aXml.find(kBom), declaracao = aXml.find("<?xml");
  std::size_t pos = 0;
  // Each turn skips a mark, skips a declaration or copies a run up to the next candidate. For a
  // text of two declared coupons it skips the first declaration, copies the first coupon, skips
  // the second declaration and copies the second coupon.
  while (pos < aXml.size()) {
    // A mark that starts the text, a line or a document; U+FEFF inside a
    // value stays.
    if (aXml.compare(pos, kBom.size(), kBom) == 0 && (pos == 0 || aXml[pos - 1] == '\n' || aXml[pos - 1] == '\r' ||
                                                      aXml.compare(pos + kBom.size(), 5, "<?xml") == 0)) {
      pos += kBom.size();
      continue;
    }
    // The character after "<?xml" must be a blank or "?", so other instructions such as
    // "<?xml-stylesheet" are copied as text.
    if (aXml.compare(pos, 5, "<?xml") == 0 &&
        (pos + 5 >= aXml.size() || aXml[pos + 5] == ' ' || aXml[pos + 5] == '\t' || aXml[pos + 5] == '\r' ||
         aXml[pos + 5] == '\n' || aXml[pos + 5] == '?')) {
      const std::size_t fim = aXml.find("?>", pos + 5);
      // With no closing "?>" there is no place to resume, and the text gathered so far is the
      // result.
      if (fim == std::string::npos) break;
      pos = fim + 2;
      continue;
    }
    // Reaching this point means the text at pos is to be kept, even if it looks like a mark or a
    // declaration. Candidates at or before pos are therefore searched again from pos + 1, which
    // makes fim greater than pos and the loop advance.
    if (marca != std::string::npos && marca <= pos) marca = aXml.find(kBom, pos + 1);
    if (declaracao != std::string::npos && declaracao <= pos) declaracao = aXml.find("<?xml", pos + 1);
    const std::size_t fim = std::min({marca, declaracao, aXml.size()});
    texto.append(aXml, pos, fim - pos);
    pos = fim;
  }
  return texto;
}

// An empty text counts as blank too, since nothing other than a blank is found in it.
bool SoEspacos(const std::string& aTexto) { return aTexto.find_first_not_of(" \t\r\n") == std::string::npos; }

// aSemDeclaracoes: SemDeclaracoes(aXml).
std::string PrepararLote(const std::string& aXml, std::string aSemDeclaracoes) {
  static constexpr std::string_view kAbre = "<root>";
  static constexpr std::string_view kFecha = "</root>";
  // SemDeclaracoes only removes characters, so equal sizes below prove that it removed none. A
  // text like that, already between "<root>" and "</root>", is taken as it is; wrapping it again
  // would nest one more root at every fill of the same object.
  std::string texto = std::move(aSemDeclaracoes);
  // Already prepared by an earlier fill.
  if (texto.size() >= kAbre.size() + kFecha.size() && texto.starts_with(kAbre) && texto.ends_with(kFecha) &&
      aXml.size() == texto.size())
    return texto;
  return std::string(kAbre) + texto + std::string(kFecha);
}

std::string SemPrefixoCFe(const std::string& aId, std::size_t aTamanho) {
  // The first three characters are dropped whatever they are; for "CFe" and 44 digits the 44
  // digits remain. The length test comes first because substr throws when its start lies past the
  // end, and a short or missing Id gives "" instead.
  if (aId.size() <= 3) return {};
  return aId.substr(3, aTamanho);
}

// The first encoding other than UTF-8 that a declaration of the text names;
// "" when none does.
std::string OutraCodificacao(const std::string& aXml) {
  for (std::size_t p = aXml.find("<?xml"); p != std::string::npos; p = aXml.find("<?xml", p + 5)) {
    const std::size_t fim = aXml.find("?>", p);
    const std::size_t e = aXml.find("encoding", p);
    // An "encoding" found after this declaration's end belongs to something else, so the
    // declaration names none and the search goes on with the next one.
    if (fim == std::string::npos || e == std::string::npos || e > fim) continue;
    const std::size_t aspas = aXml.find_first_of("\"'", e);
    if (aspas == std::string::npos || aspas > fim) continue;
    // The closing quote must be the same character as the opening one, single or double.
    const std::size_t fecha = aXml.find(aXml[aspas], aspas + 1);
    if (fecha == std::string::npos || fecha > fim) continue;
    const std::string nome = aXml.substr(aspas + 1, fecha - aspas - 1);
    std::string maiusculas = nome;
    std::transform(maiusculas.begin(), maiusculas.end(), maiusculas.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Compared in upper case so that "utf-8" passes, yet returned as written:
    // encoding="iso-8859-1" yields iso-8859-1 for the message.
    if (maiusculas != "UTF-8" && maiusculas != "UTF8") return nome;
  }
  return {};
}

// The tree of a document to print; a text that does not read fails with the
// fill's class, the line and libxml2's reason in Portuguese. The declarations
// are gone from the text read, so what libxml2 would blame on them is told
// from the original: a DOCTYPE, an encoding other than UTF-8.
XmlElement LerArvore(const std::string& aXml, const char* aQual, const std::string& aOriginal,
                     const std::vector<std::string>& aComXml = {}) {
  try {
    return govx::ReadXmlTree(aXml, aComXml);
  } catch (const xml::ParseError& e) {
    // Told from the original text and before the parser's own reason, which would describe a
    // symptom in a text the caller never wrote.
    if (aOriginal.find("<!DOCTYPE") != std::string::npos)
      throw EzelCFeSatPrintPopularDataSetCFeException(std::string(aQual) + " inválido: DOCTYPE não é aceito.", "");
    if (const std::string outra = OutraCodificacao(aOriginal); !outra.empty())
      throw EzelCFeSatPrintPopularDataSetCFeException(std::string(aQual) +
                                                          " inválido: o documento declara a codificação " + outra +
                                                          "; o CF-e SAT é lido só em UTF-8.",
                                                      "");
    // The line is counted in the text that was parsed. It still fits the caller's text because
    // "<root>" adds no line break and a removed declaration leaves the break after it; only a
    // declaration spread over several lines shifts the count.
    throw EzelCFeSatPrintPopularDataSetCFeException(
        std::string(aQual) + " inválido, linha " + std::to_string(e.Line()) + ": " + xml::PortugueseReason(e) + ".",
        "");
  }
}

// "CFe" and the 44 digits of the key, as the SAT writes the Id.
bool IdComChave(const std::string& aId) {
  // The 47 characters are the 3 of "CFe" plus the 44 digits. The size is tested first, so begin()
  // + 3 stays inside the text.
  return aId.size() == 47 && aId.starts_with("CFe") &&
         std::all_of(aId.begin() + 3, aId.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

bool Branco(const std::string& aTexto) { return aTexto.find_first_not_of(" \t\r\n") == std::string::npos; }

// What an extract and its QR text are made from, in the order the extract
// shows it: a group, the key in <infCFe>'s Id ("Id"), or a value ("grupo/
// campo"), which blanks do not fill. "det/..." and "MP/..." are asked of
// every item and payment.
const char* const kDaVenda[] = {"ide",
                                "Id",
                                "ide/assinaturaQRCODE",
                                "ide/nCFe",
                                "ide/dEmi",
                                "ide/hEmi",
                                "ide/nserieSAT",
                                "emit",
                                "emit/CNPJ",
                                "emit/xNome",
                                "det",
                                "det/cProd",
                                "det/xProd",
                                "det/qCom",
                                "det/uCom",
                                "det/vUnCom",
                                "det/vProd",
                                "total",
                                "total/vCFe",
                                "ICMSTot/vProd",
                                "pgto",
                                "MP/cMP",
                                "MP/vMP"};
// Shorter than the sale's list: no issuer, items or payments. The buyer's document is not asked
// for, so a cancellation without one passes and leaves that part of its QR text empty.
const char* const kDoCancelamento[] = {"ide",      "Id",       "ide/assinaturaQRCODE", "ide/nCFe",
                                       "ide/dEmi", "ide/hEmi", "ide/nserieSAT",        "total/vCFe"};

// A document without one of them is no signed coupon: it would print blanks
// and a QR text with a field missing. Names the first one missing.
template <std::size_t N>
void ExigirCampos(const XmlElement* aDocumento, const std::string& aQual, const char* aOque,
                  const char* const (&aCampos)[N]) {
  // falhar always throws, so a line after a call to it runs only when the condition before it was
  // false; that is why IdComChave below can count on a non-empty Id.
  const auto falhar = [&](const std::string& falta) {
    throw EzelCFeSatPrintPopularDataSetCFeException(
        aQual + " não tem " + falta + ": não é " + aOque + " assinado pelo SAT.", "");
  };
  // The items and payments are listed once, not once per field asked of them.
  std::vector<const XmlElement*> dets, mps;
  bool listados = false;
  for (const char* c : aCampos) {
    const std::string_view campo(c);
    // An entry without a slash asks only that the group exists; "ide/nCFe" splits into the group
    // "ide" and the element "nCFe" and asks for a value that is not blank. Since "ide" stands
    // before its fields in the lists, a missing group is reported as such and not as a missing
    // field.
    const std::size_t barra = campo.find('/');
    if (campo == "Id") {
      const std::string id = Atributo(Grupo("infCFe", aDocumento), "Id");
      if (id.empty()) falhar("o atributo Id de <infCFe>");
      if (!IdComChave(id)) falhar("a chave do CF-e no atributo Id de <infCFe> (\"CFe\" e 44 dígitos)");
    } else if (barra == std::string_view::npos) {
      if (Grupo(campo, aDocumento) == nullptr) falhar("o grupo <" + std::string(campo) + ">");
    } else {
      const std::string_view grupo = campo.substr(0, barra), nome = campo.substr(barra + 1);
      const std::string falta = nome == "assinaturaQRCODE"
                                    ? "a assinatura do QR Code (<assinaturaQRCODE> de <ide>)"
                                    : "o campo <" + std::string(nome) + "> de <" + std::string(grupo) + ">";
      if (grupo == "det" || grupo == "MP") {
        // Reading an entry of "det" or "MP" needs every such element of the document, so both
        // lists are built at the first of these entries. An empty list has nothing to check and
        // passes: "det" is asked for as a group of its own beforehand, "MP" is not.
        if (!listados) {
          dets = Todos(*aDocumento, "det", false);
          mps = Todos(*aDocumento, "MP", false);
          listados = true;
        }
        const std::vector<const XmlElement*>& todos = grupo == "det" ? dets : mps;
        // The number in the message is the place in the document counted from 1, not the item
        // number written in the XML.
        for (std::size_t i = 0; i < todos.size(); ++i)
          if (Branco(Valor(nome, todos[i])))
            falhar(grupo == "det" ? "o campo <" + std::string(nome) + "> no item " + std::to_string(i + 1)
                                  : "o campo <" + std::string(nome) + "> no pagamento " + std::to_string(i + 1));
      } else if (Branco(Valor(nome, Grupo(grupo, aDocumento)))) {
        falhar(falta);
      }
    }
  }
}

// How a value is shown: as it is in the XML, with comma and thousands dots, or the latter with 2,
// 3 or 4 decimals.
enum TForma { fmTexto, fmVirgula, fmDuas, fmTres, fmQuatro };

// The fixed forms look for a comma, so the value goes through VirgulaDecimal first. With fmDuas
// "1234.5" becomes "1.234,5" and then "1.234,50"; with fmTres "2.5" becomes "2,5" and then
// "2,500".
std::string Formatar(const std::string& aValor, TForma aForma) {
  switch (aForma) {
    case fmTexto: return aValor;
    case fmVirgula: return TzelCFeSatPrintDados::VirgulaDecimal(aValor);
    case fmDuas: return TzelCFeSatPrintDados::FormataValorDuasCasas(TzelCFeSatPrintDados::VirgulaDecimal(aValor));
    case fmTres: return TzelCFeSatPrintDados::FormataValorTresCasas(TzelCFeSatPrintDados::VirgulaDecimal(aValor));
    case fmQuatro: return TzelCFeSatPrintDados::FormataValorQuatroCasas(TzelCFeSatPrintDados::VirgulaDecimal(aValor));
  }
  return aValor;
}

// One row of a copying table: the dataset field, where its element is looked for and how its text
// is shown. A group is named when the same tag occurs in more than one group of the element, as
// CST and vBC do in an item.
struct TOrigem {
  const char* campo;
  const char* grupo;  // nullptr: the whole XML given
  const char* tag;
  TForma forma;
};

// The first element of each local name in an element, itself included, in
// document order (what XmlElement::First finds), gathered in one walk: an
// item's fifty fields would each walk it again.
class Primeiros {
 public:
  // A null root leaves the index empty, so each lookup gives nullptr and Preencher writes empty
  // texts for a group the coupon lacks.
  explicit Primeiros(const XmlElement* aRaiz) {
    if (aRaiz != nullptr) Juntar(*aRaiz);
  }
  const XmlElement* operator[](std::string_view aNome) const {
    const Entrada* e = Achar(aNome);
    return e ? e->elemento : nullptr;
  }
  // What Grupo(aGrupo)->First(aNome) finds. The elements of a group follow
  // each other in document order: the first of the name in the whole
  // element is the group's when it lies among them; after them, the group
  // has none; only one before them needs the group walked.
  const XmlElement* NoGrupo(std::string_view aGrupo, std::string_view aNome) const {
    // Take det(imposto(ICMS(CST), PIS(CST, vBC))), numbered 0 to 6 in document order: ICMS covers
    // 2 to 3 with fim 4, PIS covers 4 to 6 with fim 7. vBC in PIS has place 6, inside the range,
    // and is returned at once. vBC in ICMS is past 4, so there is none. CST in PIS finds the first
    // CST at 3, before the group, and PIS itself has to be walked.
    const Entrada* g = Achar(aGrupo);
    const Entrada* e = g ? Achar(aNome) : nullptr;
    if (e == nullptr || e->ordem >= g->fim) return nullptr;
    return e->ordem >= g->ordem ? e->elemento : g->elemento->First(aNome);
  }

 private:
  struct Entrada {
    const XmlElement* elemento;
    std::size_t ordem, fim;  // its place in document order; just past its last descendant
  };
  const Entrada* Achar(std::string_view aNome) const {
    const auto it = FPrimeiro.find(aNome);
    return it == FPrimeiro.end() ? nullptr : &it->second;
  }
  void Juntar(const XmlElement& aElemento) {
    // try_emplace keeps the first entry of a name and ignores later ones. fim stays 0 until the
    // children have been counted; an element whose name was met before gets no entry but still
    // takes a place in the order, or the ranges of the groups around it would be wrong.
    const auto [it, novo] = FPrimeiro.try_emplace(aElemento.name, Entrada{&aElemento, FContados, 0});
    Entrada* primeiro = novo ? &it->second : nullptr;  // stays put while the map grows
    ++FContados;
    for (const XmlElement& c : aElemento.children) Juntar(c);
    // Everything below the element has been counted by now, so the counter stands just past its
    // last descendant.
    if (primeiro != nullptr) primeiro->fim = FContados;
  }
  // The keys are views of names held by the tree, so the index must not outlive it. Preencher
  // keeps one on the stack for a single call.
  std::unordered_map<std::string_view, Entrada> FPrimeiro;
  std::size_t FContados = 0;
};

void Preencher(data::TDataSet& aDataSet, const XmlElement* aElemento, const TOrigem* aOrigens,
               std::size_t aQuantidade) {
  // The element is walked once here, and most rows then cost a map lookup.
  const Primeiros primeiros(aElemento);
  for (std::size_t i = 0; i < aQuantidade; ++i) {
    const TOrigem& o = aOrigens[i];
    const XmlElement* e = o.grupo != nullptr ? primeiros.NoGrupo(o.grupo, o.tag) : primeiros[o.tag];
    // A missing element still writes its field, with an empty text; every format leaves "" as it
    // is, so no "0,00" appears for a value the coupon does not have.
    aDataSet.FieldByName(o.campo).SetAsString(Formatar(e ? e->Text() : std::string(), o.forma));
  }
}

std::string FormataCasas(const std::string& aValor, int aCasas, const char* aZeros) {
  const std::size_t virgula = aValor.find(',');
  // Without a comma there are no decimals to fix, so "12" stays "12"; a text that starts with the
  // comma is left alone as well.
  if (virgula == std::string::npos || virgula == 0) return aValor;
  // More zeros than can be needed are added and the result is cut at the wanted place. For "12,5"
  // and 2 places the comma is at 2: "12,500" cut to 5 characters gives "12,50", while "12,3456"
  // gives "12,34" without rounding. aZeros must hold at least aCasas zeros, or a text ending in
  // its comma would come out short.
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
  FDataSourceInfAdicObservacaoFisco = std::make_unique<data::TDataSource>(FDataSetInfAdicObservacaoFisco.get());

  // The fields have to exist before the links below, which name them.
  CriarCampos(*FDataSet, kCamposDados, kTamanhoDados);
  CriarCampos(*FDataSetItens, kCamposItens, kTamanhoItens);
  CriarCampos(*FDataSetPagamentos, kCamposPagamentos, kTamanhoDetalhe);
  CriarCampos(*FDataSetItemObservacaoFisco, kCamposItensObsFisco, kTamanhoDetalhe);
  CriarCampos(*FDataSetInfAdicObservacaoFisco, kCamposInfAdicObsFisco, kTamanhoDetalhe);

  // The same list serves as index and as master fields, so each field of the detail is paired with
  // the field of that name in its master.
  auto ligar = [](data::TDataSet& aDetalhe, data::TDataSource* aMestre, const char* aCampos) {
    aDetalhe.SetMasterSource(aMestre);
    aDetalhe.SetIndexFieldNames(aCampos);
    aDetalhe.SetMasterFields(aCampos);
  };
  ligar(*FDataSetItens, FDataSource.get(), kLigacaoCupom);
  ligar(*FDataSetPagamentos, FDataSource.get(), kLigacaoCupom);
  // A third level: these notes follow the current item, not the coupon directly, and so their key
  // includes Item.
  ligar(*FDataSetItemObservacaoFisco, FDataSourceItens.get(), kLigacaoItem);
  ligar(*FDataSetInfAdicObservacaoFisco, FDataSource.get(), kLigacaoCupom);
}

TzelCFeSatPrintDados::~TzelCFeSatPrintDados() {
  // Each linked dataset holds a pointer to its master's data source. Releasing the datasets here
  // keeps those sources alive meanwhile; left to the reverse order of the members, the sources
  // would go first.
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
  // Only a value with a separator is grouped: "1234" comes back as "1234", not as "1.234".
  if (virgula == std::string::npos) return texto;
  const std::string inteiro = texto.substr(0, virgula);
  std::string agrupado;
  agrupado.reserve(inteiro.size() + inteiro.size() / 3);
  for (std::size_t i = 0; i < inteiro.size(); ++i) {
    // A dot goes in wherever the digits still to write are a multiple of three, except before the
    // first one. For "1234567.89" the whole part has 7 digits, so dots fall with 6 and 3 left and
    // the result is "1.234.567,89"; "123.45" gets no dot.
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
  // Three places need only three zeros; the fourth falls to the cut in FormataCasas.
  return FormataCasas(aValor, 3, "0000");
}

std::string TzelCFeSatPrintDados::FormataValorQuatroCasas(const std::string& aValor) {
  return FormataCasas(aValor, 4, "0000");
}

// Reading ----------------------------------------------------------------------

std::string TzelCFeSatPrintDados::TratarDelimitador(std::string aValor) const {
  // find locates an empty text at every position without advancing, so the loop below would never
  // end with an empty delimiter.
  if (FLineDelimiter.empty()) return aValor;
  std::string tratado;
  std::size_t pos = 0;
  // Occurrences are taken from left to right without overlap, and the search resumes after the
  // delimiter. With the delimiter "||", "a||b" becomes "a", a CR and "b".
  for (;;) {
    const std::size_t achado = aValor.find(FLineDelimiter, pos);
    if (achado == std::string::npos) break;
    tratado.append(aValor, pos, achado - pos);
    tratado.push_back('\r');
    pos = achado + FLineDelimiter.size();
  }
  // Copies what follows the last delimiter, or the whole value when none was found.
  tratado.append(aValor, pos, std::string::npos);
  return tratado;
}

// It is the address of the text that is compared, not its content, so the shortcut works only when
// a subclass passes on the very reference it was given. A copy with the same characters is parsed
// again, with the same values as a result.
const XmlElement& TzelCFeSatPrintDados::ElementoDe(const std::string& aXml, std::unique_ptr<XmlElement>& aLido) const {
  // The fill hands over the XML of an element it has already read.
  if (FElementoAtual != nullptr && &aXml == &FElementoAtual->xml) return *FElementoAtual;
  // The tree belongs to the caller's aLido, so the reference returned holds only while that
  // pointer lives.
  aLido = std::make_unique<XmlElement>(govx::ReadXmlTree(aXml, kComXml));
  return *aLido;
}

int TzelCFeSatPrintDados::GetNumNotas() {
  // During a fill the count comes from the tree already parsed, and only elements without a
  // namespace count, the same choice as for the coupons themselves.
  if (FLote) return static_cast<int>(Todos(*FLote, "infCFe", true).size());
  // Outside a fill a blank text is zero coupons; it is settled here so that there is nothing to
  // parse.
  if (SoEspacos(FXml)) return 0;
  return GetNumNotasXPath(FXml);
}

// The fill -----------------------------------------------------------------------

void TzelCFeSatPrintDados::PopulaDataSet(const std::string& /*aParamsAvancados*/) {
  // Emptied before anything can fail, so an attempt refused by the checks leaves no records of the
  // previous batch to be printed by mistake.
  LimparDataSets();
  FLote.reset();
  FCancelamento.reset();
  std::string semDeclaracoes = SemDeclaracoes(FXml);
  // Tested after the declarations are gone, so a text made only of a declaration and blanks also
  // counts as empty.
  if (SoEspacos(semDeclaracoes))
    throw EzelCFeSatPrintPopularDataSetCFeException("XML para impressão da CFe SAT está vazio.", "");
  // FXml is about to be overwritten with the prepared form, and LerArvore needs the text as given
  // to name a foreign encoding.
  const std::string original = FXml;
  FXml = PrepararLote(FXml, std::move(semDeclaracoes));
  // The batch is read once; every value comes from that tree.
  FLote = std::make_unique<XmlElement>(LerArvore(FXml, "XML para impressão da CFe SAT", original, kComXml));
  // Runs on every way out, exceptions included. FCupom and FElementoAtual point into FLote, so
  // they are cleared before it is released; and with FLote null, a later GetNumNotas counts from
  // the text again.
  struct Limpeza {
    TzelCFeSatPrintDados& d;
    ~Limpeza() {
      d.FCupom = nullptr;
      d.FElementoAtual = nullptr;
      d.FLote.reset();
      d.FCancelamento.reset();
    }
  } limpeza{*this};
  // GetNumNotas is virtual, so a subclass can decide the number; the min below keeps a larger
  // answer from running past the coupons found.
  const int n = GetNumNotas();
  if (n <= 0)
    throw EzelCFeSatPrintPopularDataSetCFeException("XML para impressão da CFe SAT não contém nenhum CF-e.", "");
  if (!FXmlCFeCanc.empty()) {
    // The cancellation is a single document, so it is parsed without the "<root>" wrapping and
    // without asking for the XML text of inner elements.
    FCancelamento = std::make_unique<XmlElement>(
        LerArvore(SemDeclaracoes(FXmlCFeCanc), "XML do cancelamento para impressão", FXmlCFeCanc));
    ExigirCampos(FCancelamento.get(), "O XML do cancelamento para impressão", "um cancelamento", kDoCancelamento);
  }

  std::vector<const XmlElement*> cupons = Todos(*FLote, "CFe", true);
  // A batch may hold bare <infCFe> elements without their <CFe>. The methods still work, because
  // looking for "infCFe" in such an element finds the element itself.
  if (cupons.empty()) cupons = Todos(*FLote, "infCFe", true);
  const std::size_t quantidade = std::min(cupons.size(), static_cast<std::size_t>(n));
  // All coupons are checked before the first is appended, so one incomplete coupon refuses the
  // batch and no half-filled datasets remain.
  for (std::size_t i = 0; i < quantidade; ++i)
    ExigirCampos(cupons[i], "O CF-e " + std::to_string(i + 1) + " do XML para impressão", "um CF-e", kDaVenda);
  for (std::size_t i = 0; i < quantidade; ++i) {
    // The methods called below read the coupon through FCupom and write to the record just
    // appended. GetURLQrCode takes its parts back from that record, so it has to come after
    // GetDadosIdCFe, GetDadosDestinatario and GetDadosTotal.
    FCupom = cupons[i];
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
    FDataSet->FieldByName("ExibirDetalhamento").SetAsString(FExibirDetalhamento ? "T" : "F");
    // Each coupon of a batch carries its own QR text, not only the last one.
    FDataSet->FieldByName("URLQRCode").SetAsString(GetURLQrCode());
    // The coupon is posted before its details are added, because they are linked to the current
    // "Dados" record by nCFe and SequenciaCupom.
    FDataSet->Post();
    GetDetalhes();
  }
}

void TzelCFeSatPrintDados::GetDadosCancelamento() {
  // Without a cancellation its fields stay unwritten, which GetAssinaturaQrCode shows as an empty
  // text. With one, the same data goes into the record of each coupon in the batch.
  if (!FCancelamento) return;
  const XmlElement* canc = FCancelamento.get();
  // The cancellation's own date, time and buyer are in its ide and dest; the
  // dEmi and hEmi right under infCFe are the cancelled sale's.
  const XmlElement* ide = Grupo("ide", canc);
  const XmlElement* dest = Grupo("dest", canc);
  const XmlElement* total = Grupo("total", canc);
  const XmlElement* infCFe = Grupo("infCFe", canc);
  data::TDataSet& d = *FDataSet;
  // Two keys come from the attributes of infCFe: Id is the cancellation's own and goes into the QR
  // text, chCanc goes to ChaveCancelamento.
  const std::string chaveEnvio = SemPrefixoCFe(Atributo(infCFe, "Id"), 44);
  // Both documents are stored, but the QR text has room for one and takes the CNPJ when it is
  // there. Its total is the raw vCFe, which already has the decimal point, so nothing has to be
  // undone as in GetURLQrCode.
  const std::string cpf = Valor("CPF", dest);
  const std::string cnpj = Valor("CNPJ", dest);
  d.FieldByName("ChaveEnvioCancelamento").SetAsString(chaveEnvio);
  d.FieldByName("DataCancelamento").SetAsString(Valor("dEmi", ide));
  d.FieldByName("HoraCancelamento").SetAsString(Valor("hEmi", ide));
  d.FieldByName("ChaveCancelamento").SetAsString(SemPrefixoCFe(Atributo(infCFe, "chCanc"), 44));
  d.FieldByName("CPFCancelamento").SetAsString(cpf);
  d.FieldByName("CNPJCancelamento").SetAsString(cnpj);
  // The five fields a consumer's app reads from any extract's QR code (key,
  // date and time, total, buyer, QR signature), here all the cancellation's.
  d.FieldByName("AssinaturaQRCodeCancelamento")
      .SetAsString(chaveEnvio + "|" + Valor("dEmi", ide) + Valor("hEmi", ide) + "|" + Valor("vCFe", total) + "|" +
                   (cnpj.empty() ? cpf : cnpj) + "|" + Valor("assinaturaQRCODE", ide));
  d.FieldByName("NumSatCancelamento").SetAsString(Valor("nserieSAT", ide));
  // The cancellation extract carries the cancellation's own number.
  d.FieldByName("nCFeCancelamento").SetAsString(GetGovUtils().Czro(Valor("nCFe", ide), 6));
}

void TzelCFeSatPrintDados::GetDadosIdCFe() {
  data::TDataSet& d = *FDataSet;
  d.FieldByName("Chave").SetAsString(SemPrefixoCFe(Atributo(Grupo("infCFe", FCupom), "Id"), 44));
  // The rows below search from <ide>, so "CNPJ" gives the one inside that group and not the
  // issuer's, which lies in <emit>.
  const XmlElement* ide = Grupo("ide", FCupom);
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
  // cNF and nCFe go through Czro with 6 and therefore stay out of the table. nCFe is also part of
  // the link to the details, so it must be in place before they are added.
  d.FieldByName("cNF").SetAsString(GetGovUtils().Czro(Valor("cNF", ide), 6));
  d.FieldByName("nCFe").SetAsString(GetGovUtils().Czro(Valor("nCFe", ide), 6));
}

void TzelCFeSatPrintDados::GetCodigoBarraCFe() {
  FDataSet->FieldByName("CodBarra").SetAsString(SemPrefixoCFe(Atributo(Grupo("infCFe", FCupom), "Id"), 44));
}

void TzelCFeSatPrintDados::GetDadosEmitente() {
  // The rows name no group although the address lies deeper than the name: the index covers every
  // level below <emit>, so xLgr or CEP is found inside its inner group.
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
  const XmlElement* emit = Grupo("emit", FCupom);
  Preencher(*FDataSet, emit, kEmit, std::size(kEmit));
  // Street and number joined for one line, "Rua A" and "10" giving "Rua A, 10". Neither is
  // required by kDaVenda, and the comma is written even when one is missing.
  FDataSet->FieldByName("EmitEnd").SetAsString(Valor("xLgr", emit) + ", " + Valor("nro", emit));
}

void TzelCFeSatPrintDados::GetDadosDestinatario() {
  const XmlElement* dest = Grupo("dest", FCupom);
  // The CNPJ wins and the CPF is only the second choice. A coupon without <dest> passes the checks
  // and leaves both fields empty, and with them the buyer part of its QR text.
  std::string documento = Valor("CNPJ", dest);
  if (documento.empty()) documento = Valor("CPF", dest);
  FDataSet->FieldByName("DocDestinatario").SetAsString(documento);
  FDataSet->FieldByName("DestNome").SetAsString(Valor("xNome", dest));
}

void TzelCFeSatPrintDados::GetDadosEntrega() {
  static const TOrigem kEntrega[] = {
      {"EntregaEnd", nullptr, "xLgr", fmTexto},         {"EntregaNumero", nullptr, "nro", fmTexto},
      {"EntregaComplemento", nullptr, "xCpl", fmTexto}, {"EntregaBairro", nullptr, "xBairro", fmTexto},
      {"EntregaMun", nullptr, "xMun", fmTexto},         {"EntregaUF", nullptr, "UF", fmTexto},
  };
  // <entrega> is optional; without it Grupo gives nullptr and all the fields are written empty.
  Preencher(*FDataSet, Grupo("entrega", FCupom), kEntrega, std::size(kEntrega));
}

void TzelCFeSatPrintDados::GetDadosTotal() {
  // vPIS, vCOFINS, vPISST and vCOFINSST are asked of both ICMSTot and ISSQNtot, so those rows name
  // their group; searched in the whole of <total>, the first one met would answer for both. The
  // decimals stay as many as the XML has: "1234.50" is shown as "1.234,50".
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
  Preencher(*FDataSet, Grupo("total", FCupom), kTotal, std::size(kTotal));
}

void TzelCFeSatPrintDados::GetDadosAdicionais() {
  data::TDataSet& d = *FDataSet;
  d.FieldByName("InfAdicInfCPL").SetAsString(Valor("infCpl", Grupo("infAdic", FCupom)));
  d.FieldByName("PagamentoValorTroco").SetAsString(Valor("vTroco", Grupo("pgto", FCupom)));
  // Counts <det> at any depth and with or without a namespace, as ExigirCampos lists them.
  d.FieldByName("QuantidadeItensNota").SetAsString(std::to_string(FCupom ? Todos(*FCupom, "det", false).size() : 0));
}

std::string TzelCFeSatPrintDados::GetAssinaturaQrCode() const {
  // Reads the current record, so the answer depends on where "Dados" stands. Empty tells the
  // caller that there is no cancellation.
  return FDataSet->FieldByName("AssinaturaQRCodeCancelamento").AsString();
}

std::string TzelCFeSatPrintDados::GetURLQrCode() const {
  const data::TDataSet& d = *FDataSet;
  std::string total;
  // The field holds the display form, and the QR text needs the plain number: dots are dropped as
  // thousands marks and the comma becomes the point, so "1.234,56" gives "1234.56". The dots must
  // be dropped before the comma is turned into one.
  for (char c : d.FieldByName("TOTALvCFe").AsStringView()) {
    if (c == '.') continue;
    total.push_back(c == ',' ? '.' : c);
  }
  // Date and time are joined with no bar between them, as one part. An absent buyer leaves two
  // bars in a row, so the number of parts stays five.
  return d.FieldByName("Chave").AsString() + "|" + d.FieldByName("DataEmissao").AsString() +
         d.FieldByName("HoraEmissao").AsString() + "|" + total + "|" + d.FieldByName("DocDestinatario").AsString() +
         "|" + d.FieldByName("assinaturaQRCODE").AsString();
}

// Details --------------------------------------------------------------------------

void TzelCFeSatPrintDados::GetDetalhes() {
  if (FCupom == nullptr) return;
  // Each record method gets the element's XML; given that very text, the
  // base methods read the element already parsed.
  const auto com = [this](const XmlElement* aElemento) {
    // Remembers the element and returns the address of its own text. ElementoDe compares
    // addresses, so handing on a copy of the text would make it parse every record again. The text
    // is there because kComXml names the elements passed here.
    FElementoAtual = aElemento;
    return &aElemento->xml;
  };
  // Runs through the whole coupon and does not restart at each item: two notes on the first item
  // and one on the second are numbered 1, 2 and 3.
  int notaItem = 0;
  for (const XmlElement* det : Abaixo(*FCupom, "infCFe", "det")) {
    // The item number is taken from the first attribute, whatever its name, so a <det> with none
    // is refused before a record is opened for it.
    if (det->attributes.empty())
      throw EOleException("Attribute index 0 is out of range: the root element <" + det->name +
                          "> has 0 attribute(s).");
    FDataSetItens->Append();
    GetDadosItem(*com(det), det->attributes.front().second);
    // The item is posted before its notes are added, since they are linked to the current record
    // of "DadosItens" by SequenciaCupom and Item.
    FDataSetItens->Post();
    for (const XmlElement* obs : Abaixo(*det, "prod", "obsFiscoDet")) {
      ++notaItem;
      FDataSetItemObservacaoFisco->Append();
      GetDadosItemObsFisco(*com(obs), std::to_string(notaItem));
      FDataSetItemObservacaoFisco->Post();
    }
  }
  int numero = 0;
  for (const XmlElement* mp : Abaixo(*FCupom, "pgto", "MP")) {
    FDataSetPagamentos->Append();
    // The payment number is its place among the payments of this coupon, from 1; it restarts for
    // the next coupon because numero is local.
    GetDadosPagamento(*com(mp), std::to_string(++numero));
    FDataSetPagamentos->Post();
  }
  numero = 0;
  for (const XmlElement* obs : Abaixo(*FCupom, "infAdic", "obsFisco")) {
    FDataSetInfAdicObservacaoFisco->Append();
    GetDadosInfAdicObsFisco(*com(obs), std::to_string(++numero));
    FDataSetInfAdicObservacaoFisco->Post();
  }
  // From here on a record method called directly parses the text it is given, and nothing keeps
  // pointing to an element of the last coupon.
  FElementoAtual = nullptr;
}

void TzelCFeSatPrintDados::GetDadosItem(const std::string& aXml, const std::string& aItem) {
  // CST, vBC, qBCProd and vAliqProd recur from tax to tax, so their rows name the group. Quantity
  // is shown with 4 decimals, unit price with 3 and item amounts with 2, cut and not rounded:
  // vUnCom "2.5999" prints as "2,599". Tax values keep the decimals of the XML. The CST rows with
  // fmVirgula come out unchanged, since a code such as "01" has no decimal point.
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
  // Declared before det because it may own the tree that det refers to.
  std::unique_ptr<XmlElement> lido;
  const XmlElement& det = ElementoDe(aXml, lido);
  data::TDataSet& d = *FDataSetItens;
  // Item is the part of the link that the notes of this item share with it, so it must be written
  // before the record is posted.
  d.FieldByName("Item").SetAsString(aItem);
  // Kept out of the table because the description is the one value in which LineDelimiter is
  // replaced by line breaks.
  d.FieldByName("ItemDescricao").SetAsString(TratarDelimitador(Valor("xProd", &det)));
  Preencher(d, &det, kItem, std::size(kItem));
}

void TzelCFeSatPrintDados::GetDadosItemObsFisco(const std::string& aXml, const std::string& aNumero) {
  std::unique_ptr<XmlElement> lido;
  const XmlElement& obs = ElementoDe(aXml, lido);
  data::TDataSet& d = *FDataSetItemObservacaoFisco;
  // Only the number and the text are written here; Item and SequenciaCupom belong to the link with
  // the item.
  d.FieldByName("NumeroObservacaoFiscoDoItem").SetAsString(aNumero);
  d.FieldByName("ItemObsFiscoTexto").SetAsString(Valor("xTextoDet", &obs));
}

void TzelCFeSatPrintDados::GetDadosPagamento(const std::string& aXml, const std::string& aNumero) {
  std::unique_ptr<XmlElement> lido;
  const XmlElement& mp = ElementoDe(aXml, lido);
  data::TDataSet& d = *FDataSetPagamentos;
  d.FieldByName("NumeroPagamento").SetAsString(aNumero);
  d.FieldByName("PagamentoCodMP").SetAsString(Valor("cMP", &mp));
  // Comma and thousands dots only: "1234.5" is stored as "1.234,5", with no zeros added as for the
  // item amounts.
  d.FieldByName("PagamentoValorMP").SetAsString(VirgulaDecimal(Valor("vMP", &mp)));
  d.FieldByName("PagamentoCredenciadora").SetAsString(Valor("cAdmC", &mp));
}

void TzelCFeSatPrintDados::GetDadosInfAdicObsFisco(const std::string& aXml, const std::string& aNumero) {
  std::unique_ptr<XmlElement> lido;
  const XmlElement& obs = ElementoDe(aXml, lido);
  data::TDataSet& d = *FDataSetInfAdicObservacaoFisco;
  d.FieldByName("NumeroObservacaoFiscoDaInfAdic").SetAsString(aNumero);
  // The attribute sits on <obsFisco> itself. The search includes the starting element, so this
  // works when obs is that element and also when a caller passes XML that has it further inside.
  d.FieldByName("InfAdicObsFiscoCampo").SetAsString(Atributo(Grupo("obsFisco", &obs), "xCampo"));
  d.FieldByName("InfAdicObsFiscoTexto").SetAsString(Valor("xTexto", &obs));
}

// Data for the report engine ------------------------------------------------------

std::string TzelCFeSatPrintDados::SerializarDataSources() {
  // The same two sources as in DataSetsRelatorio; a change to one list belongs in the other, or
  // the JSON and the data in memory would differ.
  const std::vector<data::TDataSource*> lista = {FDataSource.get(), FDataSourceItens.get()};
  return zelSerializer3::SerializeTDataSourceList(lista);
}

namespace {

// Walks the datasets as the serializer writes them: every record with its
// fields, then its details' records for that record.
report::DataSet ConjuntoDe(data::TDataSet& aDataSet) {
  report::DataSet conjunto;
  conjunto.name = aDataSet.Name();
  std::vector<data::TDataSet*> detalhes;
  // Moves the dataset's own cursor from first to last and leaves it at the end, so anything that
  // depends on the current record must be read before this walk.
  aDataSet.First();
  while (!aDataSet.Eof()) {
    // The reference stays good until the next row is added to this same list. The recursive calls
    // below build lists of their own and do not disturb it.
    report::DataRecord& registro = conjunto.rows.emplace_back();
    registro.fields.reserve(aDataSet.Fields().size());
    for (const data::TField* campo : aDataSet.Fields())
      registro.fields.emplace_back(campo->FieldName(), campo->AsString());
    aDataSet.GetDetailDataSets(detalhes);
    // A linked detail shows only the records of the master's current one, so it has to be walked
    // before Next. For "Dados" this nests each coupon's items, payments and notes under it, and
    // under each item its own notes.
    for (data::TDataSet* detalhe : detalhes) registro.details.push_back(ConjuntoDe(*detalhe));
    aDataSet.Next();
  }
  return conjunto;
}

}  // namespace

std::shared_ptr<const report::DataSets> TzelCFeSatPrintDados::DataSetsRelatorio() {
  auto conjuntos = std::make_shared<report::DataSets>();
  const std::vector<data::TDataSource*> fontes = {FDataSource.get(), FDataSourceItens.get()};
  // A detail is written under its master's records only.
  std::vector<data::TDataSet*> detalhes, achados;
  // A first pass gathers every detail of the listed sources, so that the second can tell masters
  // from details whatever their order in the list.
  for (data::TDataSource* fonte : fontes) {
    fonte->DataSet()->GetDetailDataSets(achados);
    detalhes.insert(detalhes.end(), achados.begin(), achados.end());
  }
  for (data::TDataSource* fonte : fontes) {
    data::TDataSet& ds = *fonte->DataSet();
    // "DadosItens" is a detail of "Dados" and is skipped here; written at the top as well, its
    // records would appear twice.
    if (std::find(detalhes.begin(), detalhes.end(), &ds) != detalhes.end()) continue;
    conjuntos->push_back(ConjuntoDe(ds));
  }
  return conjuntos;
}

}  // namespace zel
