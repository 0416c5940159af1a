// The CF-e sale writer of layout 0.06: document states, element order and the
// ICMS, PIS and COFINS group tables.
#include <array>
#include <cstring>
#include <typeinfo>

#include "cfesat/zelCFeSatDataSets.h"
#include "cfesat/zelCFeSatException.h"
#include "zelCFeSatDataSetsInterno.h"

namespace zel {

namespace {

bool Editando(const data::TDataSet& dataSet) {
  // Both states mean a record is open; SalvarItem and Salvar post only the parts for which this is
  // true.
  return dataSet.State() == data::dsEdit || dataSet.State() == data::dsInsert;
}

template <std::size_t N>
bool Entre(std::string_view value, const std::array<const char*, N>& codes) {
  // The whole value must match exactly: "1" or "01 " does not match "01".
  for (const char* code : codes) {
    if (value == code) return true;
  }
  return false;
}

// PIS and COFINS groups by CST: the same rows for both taxes.
enum GrupoPisCofins { gpNenhum = -1, gpAliq, gpQtde, gpNT, gpSN, gpOutr, gpTotal };

GrupoPisCofins GrupoPorCst(std::string_view cst) {
  // The result is also the row index into both template tables. A code in none of the lists, an
  // empty one included, gives gpNenhum, which is -1 and must be tested before indexing.
  if (Entre(cst, std::array{"01", "02", "05"})) return gpAliq;
  if (cst == "03") return gpQtde;
  if (Entre(cst, std::array{"04", "06", "07", "08", "09"})) return gpNT;
  if (cst == "49") return gpSN;
  if (cst == "99") return gpOutr;
  return gpNenhum;
}

// The rows follow the order of GrupoPisCofins, so a new group needs its enum value, its row here
// and its row in kTemplatesCofins at the same position.
constexpr const char* kTemplatesPis[gpTotal] = {
    "<PISAliq>@q(CST_Q07)@q(vBC_Q08)@q(pPIS_Q09)</PISAliq>",
    "<PISQtde>@q(CST_Q07)@q(qBCProd_Q11)@q(vAliqProd_Q12)</PISQtde>",
    "<PISNT>@q(CST_Q07)</PISNT>",
    "<PISSN>@q(CST_Q07)</PISSN>",
    "<PISOutr>@q(CST_Q07)@q(vBC_Q08)@q(pPIS_Q09)@q(qBCProd_Q11)@q(vAliqProd_Q12)</PISOutr>",
};

// Indexed with the same group as kTemplatesPis; only the tag names and the fields, here those of
// part S, differ.
constexpr const char* kTemplatesCofins[gpTotal] = {
    "<COFINSAliq>@s(CST_S07)@s(vBC_S08)@s(pCOFINS_S09)</COFINSAliq>",
    "<COFINSQtde>@s(CST_S07)@s(qBCProd_S11)@s(vAliqProd_S12)</COFINSQtde>",
    "<COFINSNT>@s(CST_S07)</COFINSNT>",
    "<COFINSSN>@s(CST_S07)</COFINSSN>",
    "<COFINSOutr>@s(CST_S07)@s(vBC_S08)@s(pCOFINS_S09)@s(qBCProd_S11)@s(vAliqProd_S12)</COFINSOutr>",
};

struct TTabelaEscape {
  bool escapar[256] = {};
  constexpr TTabelaEscape() {
    // Line breaks are listed beside the markup characters, so a value holding one also leaves the
    // fast path of AppendFieldXml and goes through AppendNo.
    for (unsigned char c : {'&', '<', '>', '"', '\'', '\r', '\n'}) escapar[c] = true;
  }
};
constexpr TTabelaEscape kEscape;

bool PrecisaEscapar(std::string_view value) {
  for (char c : value) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be a
    // negative index.
    if (kEscape.escapar[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

// Names and values are short: blocks of eight (the last one overlapping)
// instead of a library call.
char* Copiar(char* destino, std::string_view texto) {
  const char* origem = texto.data();
  const std::size_t n = texto.size();
  // The destination must already have room for n bytes. With n = 10 the copies cover bytes 0-7 and
  // 2-9; with n = 5 the branch below covers 0-3 and 1-4. Nothing is written past n, and the
  // returned end is where the next piece starts.
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 < n; i += 8) std::memcpy(destino + i, origem + i, 8);
    std::memcpy(destino + n - 8, origem + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(destino, origem, 4);
    std::memcpy(destino + n - 4, origem + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) destino[i] = origem[i];
  }
  return destino + n;
}

}  // namespace

// The fields the writer names, and its text templates, resolved once per
// template file (a field the template lacks is nullptr and renders nothing).
struct TzelConversorCFeSat::TCamposEscritos {
  // These pointers are borrowed from the parts, so the whole structure has to be dropped before
  // the parts are; LiberarPartes does this first.
  TCampoXmlCFeSat* versaoDadosEnt = nullptr;
  TCampoXmlCFeSat *cnpjB = nullptr, *signAC = nullptr, *numeroCaixa = nullptr;
  TCampoXmlCFeSat *cnpjC = nullptr, *ie = nullptr, *im = nullptr, *cRegTribISSQN = nullptr, *indRatISSQN = nullptr;
  TCampoXmlCFeSat *cnpjE = nullptr, *cpf = nullptr, *xNome = nullptr;
  // Array order is output order: AppendPartI walks it from front to back.
  std::array<TCampoXmlCFeSat*, 11> prod{};
  TCampoXmlCFeSat *xCampoDet = nullptr, *xTextoDet = nullptr;
  TCampoXmlCFeSat* vItem12741 = nullptr;
  TCampoXmlCFeSat *orig = nullptr, *cstN = nullptr, *pICMS = nullptr, *csosn = nullptr;
  TCampoXmlCFeSat *cstQ = nullptr, *cstS = nullptr;
  TTemplateCompilado det;
  std::array<TTemplateCompilado, gpTotal> pis, cofins;
  TTemplateCompilado descAcres, lei12741, infCpl;
};

// Life cycle ------------------------------------------------------------------------------

TzelConversorCFeSat::TzelConversorCFeSat() : fLoteCFeSat(std::make_unique<TStringList>()) {
  SetActiveMasterSource(true);
}

TzelConversorCFeSat::~TzelConversorCFeSat() { TzelConversorCFeSat::LiberarPartes(); }

void TzelConversorCFeSat::SetLoteCFeSat(std::unique_ptr<TStringList> Value) {
  // A null list is replaced by an empty one, so Salvar can add to the batch without a test.
  fLoteCFeSat = Value ? std::move(Value) : std::make_unique<TStringList>();
}

std::unique_ptr<TCampoXmlCFeSat> TzelConversorCFeSat::CreateXmlField(TParteConversorXmlCFeSat&) {
  return std::make_unique<TCampoXmlCFeSat>();
}

void TzelConversorCFeSat::LiberarPartes() {
  // Everything that borrows from the parts is cleared before the base class does its own release,
  // so no pointer is left to a part that is gone. The empty fEscrita is also what makes
  // ConverterCFeCompleto refuse to write.
  fEscrita.reset();
  fA = fB = fC = fE = fG = fH = fI = fM = fN = fQ = fR = fS = fT = fU = fV = fW = fZ = nullptr;
  fObsFiscoDet = fPagamento = nullptr;
  fPartsCFeSat.clear();
  fPartsCFeSatItem.clear();
  TzelDataSetCFeSat::LiberarPartes();
}

void TzelConversorCFeSat::CriarListaDataSets() {
  TzelDataSetCFeSat::CriarListaDataSets();
  // The order counts: PrepararEscrita reads the part pointers set by the mapping, and
  // fObsFiscoDet, which is set only while the item list is built.
  MapeaDataSetsParaPropriedades();
  AddDataSetsListaCFeSat();
  AddDataSetsListaItemCFeSat();
  PrepararEscrita();
}

void TzelConversorCFeSat::SetListDataSets(TListaPartesCFeSat Value) {
  TzelDataSetCFeSat::SetListDataSets(std::move(Value));
  // An empty list means no template is loaded: the shortcuts are released and the part lookups,
  // which would have nothing to find, are skipped.
  if (ListDataSets().empty()) {
    LiberarPartes();
    return;
  }
  try {
    MapeaDataSetsParaPropriedades();
    AddDataSetsListaCFeSat();
    AddDataSetsListaItemCFeSat();
    PrepararEscrita();
  } catch (...) {
    // A failure halfway would leave some pointers set and others not, so everything is released
    // before the error goes on to the caller.
    LiberarPartes();
    throw;
  }
}

void TzelConversorCFeSat::MapeaDataSetsParaPropriedades() {
  fA = &FindDataSet("A");
  fB = &FindDataSet("B");
  fC = &FindDataSet("C");
  fE = &FindDataSet("E");
  fG = &FindDataSet("G");
  fH = &FindDataSet("H");
  fI = &FindDataSet("I");
  fM = &FindDataSet("M");
  fN = &FindDataSet("N");
  fQ = &FindDataSet("Q");
  fR = &FindDataSet("R");
  fS = &FindDataSet("S");
  fT = &FindDataSet("T");
  fU = &FindDataSet("U");
  fV = &FindDataSet("V");
  fW = &FindDataSet("W");
  fZ = &FindDataSet("Z");
}

std::string TzelConversorCFeSat::AddDataSetsListaCFeSat() {
  fPartsCFeSat.clear();
  // "PAGAMENTO" must stay last, because fPagamento is taken from the end of the list. Incluir and
  // Salvar go through the parts in this order.
  for (const char* nome : {"A", "B", "C", "E", "G", "W", "Z", "PAGAMENTO"}) {
    fPartsCFeSat.push_back(&FindDataSet(nome));
  }
  fPagamento = fPartsCFeSat.back();
  return {};
}

std::string TzelConversorCFeSat::AddDataSetsListaItemCFeSat() {
  fPartsCFeSatItem.clear();
  // Two positions are fixed: "H" comes first for IncluirItem, and "OBSFISCODET" must stay at index
  // 2, where fObsFiscoDet is read.
  for (const char* nome : {"H", "I", "OBSFISCODET", "M", "N", "Q", "R", "S", "T", "U", "V"}) {
    fPartsCFeSatItem.push_back(&FindDataSet(nome));
  }
  fObsFiscoDet = fPartsCFeSatItem[2];
  return {};
}

void TzelConversorCFeSat::PrepararEscrita() {
  // The structure is filled in a local and handed to fEscrita only at the end, so an exception on
  // the way leaves no half-filled structure in use.
  auto escrita = std::make_unique<TCamposEscritos>();
  auto campo = [](TParteConversorXmlCFeSat* parte, const char* nome) {
    // The cast turns both a missing field and a field of another class into nullptr, which
    // AppendFieldXml skips.
    return dynamic_cast<TCampoXmlCFeSat*>(parte->FindField(nome));
  };
  TCamposEscritos& e = *escrita;
  e.versaoDadosEnt = campo(fA, "versaoDadosEnt_A03");
  e.cnpjB = campo(fB, "CNPJ_B11");
  e.signAC = campo(fB, "signAC_B12");
  e.numeroCaixa = campo(fB, "numeroCaixa_B14");
  e.cnpjC = campo(fC, "CNPJ_C02");
  e.ie = campo(fC, "IE_C12");
  e.im = campo(fC, "IM_C13");
  e.cRegTribISSQN = campo(fC, "cRegTribISSQN_C15");
  e.indRatISSQN = campo(fC, "indRatISSQN_C16");
  e.cnpjE = campo(fE, "CNPJ_E02");
  e.cpf = campo(fE, "CPF_E03");
  e.xNome = campo(fE, "xNome_E04");
  const char* prod[] = {"cProd_I02", "cEAN_I03",   "xProd_I04",    "NCM_I05",   "CFOP_I06",  "uCom_I07",
                        "qCom_I08",  "vUnCom_I09", "indRegra_I11", "vDesc_I12", "vOutro_I13"};
  for (std::size_t i = 0; i < e.prod.size(); ++i) e.prod[i] = campo(fI, prod[i]);
  e.xCampoDet = campo(fObsFiscoDet, "xCampoDet_I18");
  e.xTextoDet = campo(fObsFiscoDet, "xTextoDet_I19");
  e.vItem12741 = campo(fM, "vItem12741_M02");
  e.orig = campo(fN, "Orig_N06");
  e.cstN = campo(fN, "CST_N07");
  e.pICMS = campo(fN, "pICMS_N08");
  e.csosn = campo(fN, "CSOSN_N10");
  e.cstQ = campo(fQ, "CST_Q07");
  e.cstS = campo(fS, "CST_S07");
  // Only the opening tag is a template, since it carries the item number as an attribute;
  // AppendItem writes the closing tag.
  e.det = CompilarTemplate("<det @h(nItem_H02)>");
  for (int i = 0; i < gpTotal; ++i) {
    e.pis[static_cast<std::size_t>(i)] = CompilarTemplate(kTemplatesPis[i]);
    e.cofins[static_cast<std::size_t>(i)] = CompilarTemplate(kTemplatesCofins[i]);
  }
  // Kept apart from lei12741 because ConvPartW has to know whether these two fields alone produced
  // any text before it writes their wrapper.
  e.descAcres = CompilarTemplate("@w(vDescSubtot_W20)@w(vAcresSubtot_W21)");
  e.lei12741 = CompilarTemplate("@w(vCFeLei12741_W22)");
  e.infCpl = CompilarTemplate("@z(infCpl_Z02)");
  fEscrita = std::move(escrita);
}

// Rendering -----------------------------------------------------------------------------------

void TzelConversorCFeSat::AppendFieldXml(std::string& aXml, TCampoXmlCFeSat* aField) {
  // A missing or invisible field adds nothing, so callers can pass every field unconditionally and
  // tell from the length of aXml whether something was written.
  if (!aField || !aField->Visible()) return;
  const std::string_view value = aField->AsStringView();
  // The text NULL, in any letter case, counts as no value and is dropped even when the field asks
  // for an empty tag.
  if (value.size() == 4 && detail::SameTextAscii(value, "NULL")) return;
  if (value.empty() && !aField->GeraTagVazia()) return;
  const std::string_view nome = detail::NomeXml(aField->FieldName());
  // The stored flag is trusted only for an object of exactly this class. A derived class is asked
  // through GetTpNode, so that its own answer counts if it gives one.
  const bool elemento =
      typeid(*aField) == typeid(TCampoXmlCFeSat) ? aField->EhElemento() : aField->GetTpNode() == "elemento";
  if (!PrecisaEscapar(value)) {
    // The usual case, written in one step.
    const std::size_t inicio = aXml.size();
    if (elemento) {
      // The 5 covers the characters < > < / >. CFOP with value 5102 needs 2*4 + 4 + 5 = 17 bytes,
      // the length of <CFOP>5102</CFOP>. The pointer is taken after the resize because growing may
      // move the buffer.
      aXml.resize(inicio + 2 * nome.size() + value.size() + 5);
      char* p = aXml.data() + inicio;
      *p++ = '<';
      p = Copiar(p, nome);
      *p++ = '>';
      p = Copiar(p, value);
      *p++ = '<';
      *p++ = '/';
      p = Copiar(p, nome);
      *p = '>';
    } else {
      // The 3 covers the equals sign and the two quotes: nItem with value 1 takes 5 + 1 + 3 = 9
      // bytes. No space is added, so the text before an attribute must already end in one.
      aXml.resize(inicio + nome.size() + value.size() + 3);
      char* p = aXml.data() + inicio;
      p = Copiar(p, nome);
      *p++ = '=';
      *p++ = '"';
      p = Copiar(p, value);
      *p = '"';
    }
    return;
  }
  AppendNo(aXml, elemento, nome, value);
}

std::string TzelConversorCFeSat::ConvertFieldParaXML(TCampoXmlCFeSat* aField) {
  std::string xml;
  AppendFieldXml(xml, aField);
  return xml;
}

void TzelConversorCFeSat::AppendCampos(std::string& aXml, std::initializer_list<TCampoXmlCFeSat*> aCampos) {
  for (TCampoXmlCFeSat* campo : aCampos) AppendFieldXml(aXml, campo);
}

TCampoXmlCFeSat& TzelConversorCFeSat::CampoLido(TParteConversorXmlCFeSat* aParte, TCampoXmlCFeSat* aCampo,
                                                const char* aNome) {
  // Used for the codes that choose a tax group. Unlike a field that is only rendered, these may
  // not be absent: the lookup by name raises the error instead of the group being dropped
  // silently.
  if (aCampo) return *aCampo;
  // Raises the platform's field-not-found error.
  return dynamic_cast<TCampoXmlCFeSat&>(aParte->FieldByName(aNome));
}

std::string TzelConversorCFeSat::ConvPartA() {
  // Both elements stay open here and are closed at the end of ConverterCFeCompleto. The trailing
  // space separates the tag name from the version attribute.
  std::string xml = "<CFe><infCFe ";
  AppendFieldXml(xml, fEscrita->versaoDadosEnt);
  xml += '>';
  return xml;
}

std::string TzelConversorCFeSat::ConvPartB() {
  // An empty part B stops the document, while parts C and E are written as empty elements when
  // none of their fields has a value.
  if (fB->IsEmpty()) {
    throw EzelCFeSatDataSetException("Parte B - Identificaçãcão do Cupom fiscal eletrônico não foi preenchida.",
                                     DiretorioLogErro());
  }
  std::string xml = "<ide>";
  AppendCampos(xml, {fEscrita->cnpjB, fEscrita->signAC, fEscrita->numeroCaixa});
  xml += "</ide>";
  return xml;
}

std::string TzelConversorCFeSat::ConvPartC() {
  std::string xml = "<emit>";
  const TCamposEscritos& e = *fEscrita;
  AppendCampos(xml, {e.cnpjC, e.ie, e.im, e.cRegTribISSQN, e.indRatISSQN});
  xml += "</emit>";
  return xml;
}

std::string TzelConversorCFeSat::ConvPartE() {
  std::string xml = "<dest>";
  AppendCampos(xml, {fEscrita->cnpjE, fEscrita->cpf, fEscrita->xNome});
  xml += "</dest>";
  return xml;
}

std::string TzelConversorCFeSat::ConvPartG() {
  // The tag is set again on each call because it is stored in the part, where other code can
  // change it.
  fG->SetTagXML("entrega");
  return ConvertDataSetParaXML(*fG);
}

std::string TzelConversorCFeSat::ConvPartItens() {
  std::string xml;
  // The length of the previous document's items is the first guess for this one, which saves
  // regrowing the string when sales are of similar size. It affects speed only.
  xml.reserve(fTamanhoItens);
  fH->First();
  while (!fH->Eof()) {
    AppendItem(xml);
    fH->Next();
  }
  fTamanhoItens = xml.size();
  return xml;
}

void TzelConversorCFeSat::AppendItem(std::string& aXml) {
  const TCamposEscritos& e = *fEscrita;
  // Opens the det element that the last line of this method closes. The calls in between fix the
  // element order, so a new group has to be inserted at its place in the layout.
  AppendTemplate(aXml, e.det);
  AppendPartI(aXml);
  aXml += "<imposto>";
  AppendFieldXml(aXml, e.vItem12741);
  AppendPartN(aXml);
  // U, R and T get their tag just before they are rendered; V is rendered with the tag it already
  // has.
  fU->SetTagXML("ISSQN");
  AppendDataSetXml(aXml, *fU);
  AppendPisCofins(aXml, fQ, e.cstQ, "CST_Q07", e.pis.data(), "PIS");
  fR->SetTagXML("PISST");
  AppendDataSetXml(aXml, *fR);
  AppendPisCofins(aXml, fS, e.cstS, "CST_S07", e.cofins.data(), "COFINS");
  fT->SetTagXML("COFINSST");
  AppendDataSetXml(aXml, *fT);
  aXml += "</imposto>";
  AppendDataSetXml(aXml, *fV);
  aXml += "</det>";
}

void TzelConversorCFeSat::AppendPartI(std::string& aXml) {
  aXml += "<prod>";
  for (TCampoXmlCFeSat* campo : fEscrita->prod) AppendFieldXml(aXml, campo);
  AppendObsFiscoDet(aXml);
  aXml += "</prod>";
}

void TzelConversorCFeSat::AppendObsFiscoDet(std::string& aXml) {
  fObsFiscoDet->First();
  while (!fObsFiscoDet->Eof()) {
    // The start is remembered so that an observation can be taken back once both fields are known
    // to be empty.
    const std::size_t inicio = aXml.size();
    aXml += "<obsFiscoDet ";
    const std::size_t antesCampo = aXml.size();
    AppendFieldXml(aXml, fEscrita->xCampoDet);
    // Emptiness is judged by what was written, not by the value, so a hidden field or one holding
    // NULL counts as empty too.
    const bool campoVazio = aXml.size() == antesCampo;
    aXml += '>';
    const std::size_t antesTexto = aXml.size();
    AppendFieldXml(aXml, fEscrita->xTextoDet);
    if (campoVazio && aXml.size() == antesTexto) {
      aXml.resize(inicio);  // both empty: no observation
    } else {
      aXml += "</obsFiscoDet>";
    }
    fObsFiscoDet->Next();
  }
}

void TzelConversorCFeSat::AppendPartN(std::string& aXml) {
  const TCamposEscritos& e = *fEscrita;
  const std::string_view cst = CampoLido(fN, e.cstN, "CST_N07").AsStringView();
  const std::string_view csosn = CampoLido(fN, e.csosn, "CSOSN_N10").AsStringView();
  enum { Nenhum, Icms00, Icms40, IcmsSN102, IcmsSN900 } grupo = Nenhum;
  // Several codes share a group: "20" and "90" also go into ICMS00, and the CST field inside it
  // tells them apart.
  if (Entre(cst, std::array{"00", "20", "90"})) {
    grupo = Icms00;
  } else if (Entre(cst, std::array{"40", "41", "50", "60"})) {
    grupo = Icms40;
  }
  // A Simples Nacional code replaces the group chosen by the CST.
  if (Entre(csosn, std::array{"102", "300", "500"})) {
    grupo = IcmsSN102;
  } else if (csosn == "900") {
    grupo = IcmsSN900;
  }
  switch (grupo) {
    // Neither code is known, so the item gets no ICMS element at all, not even an empty one.
    case Nenhum: return;
    case Icms00:
      aXml += "<ICMS><ICMS00>";
      AppendCampos(aXml, {e.orig, e.cstN, e.pICMS});
      aXml += "</ICMS00></ICMS>";
      return;
    case Icms40:
      aXml += "<ICMS><ICMS40>";
      AppendCampos(aXml, {e.orig, e.cstN});
      aXml += "</ICMS40></ICMS>";
      return;
    case IcmsSN102:
      aXml += "<ICMS><ICMSSN102>";
      AppendCampos(aXml, {e.orig, e.csosn});
      aXml += "</ICMSSN102></ICMS>";
      return;
    case IcmsSN900:
      aXml += "<ICMS><ICMSSN900>";
      AppendCampos(aXml, {e.orig, e.csosn, e.pICMS});
      aXml += "</ICMSSN900></ICMS>";
      return;
  }
}

void TzelConversorCFeSat::AppendPisCofins(std::string& aXml, TParteConversorXmlCFeSat* aParte, TCampoXmlCFeSat* aCst,
                                          const char* aNomeCst, const TTemplateCompilado* aTemplates,
                                          const char* aTag) {
  // CST "03" gives gpQtde, row 1 of the table, so the text becomes
  // <PIS><PISQtde>...</PISQtde></PIS>. An unknown code returns before anything is written.
  const GrupoPisCofins grupo = GrupoPorCst(CampoLido(aParte, aCst, aNomeCst).AsStringView());
  if (grupo == gpNenhum) return;
  const std::size_t inicio = aXml.size();
  aXml += '<';
  aXml += aTag;
  aXml += '>';
  const std::size_t antesGrupo = aXml.size();
  AppendTemplate(aXml, aTemplates[grupo]);
  // If the template added nothing, the opening tag is cut off again, so no empty outer element
  // remains.
  if (aXml.size() == antesGrupo) {
    aXml.resize(inicio);
    return;
  }
  aXml += "</";
  aXml += aTag;
  aXml += '>';
}

std::string TzelConversorCFeSat::ConvPartI() {
  std::string xml;
  // The single-part methods run the same Append code as AppendItem on the current records, so both
  // give the same text for a part.
  AppendPartI(xml);
  return xml;
}

std::string TzelConversorCFeSat::ConvObsFiscoDet() {
  std::string xml;
  AppendObsFiscoDet(xml);
  return xml;
}

std::string TzelConversorCFeSat::ConvPartM() {
  std::string xml;
  AppendFieldXml(xml, fEscrita->vItem12741);
  return xml;
}

std::string TzelConversorCFeSat::ConvPartN() {
  std::string xml;
  AppendPartN(xml);
  return xml;
}

std::string TzelConversorCFeSat::ConvPartU() {
  fU->SetTagXML("ISSQN");
  return ConvertDataSetParaXML(*fU);
}

std::string TzelConversorCFeSat::ConvPartQ() {
  std::string xml;
  AppendPisCofins(xml, fQ, fEscrita->cstQ, "CST_Q07", fEscrita->pis.data(), "PIS");
  return xml;
}

std::string TzelConversorCFeSat::ConvPartR() {
  fR->SetTagXML("PISST");
  return ConvertDataSetParaXML(*fR);
}

std::string TzelConversorCFeSat::ConvPartS() {
  std::string xml;
  AppendPisCofins(xml, fS, fEscrita->cstS, "CST_S07", fEscrita->cofins.data(), "COFINS");
  return xml;
}

std::string TzelConversorCFeSat::ConvPartT() {
  fT->SetTagXML("COFINSST");
  return ConvertDataSetParaXML(*fT);
}

std::string TzelConversorCFeSat::ConvPartV() { return ConvertDataSetParaXML(*fV); }

std::string TzelConversorCFeSat::ConvPartW() {
  std::string xml = "<total>";
  // Rendered apart first, so that DescAcrEntr appears only when there is a discount or surcharge
  // to hold. The total element itself is always written.
  std::string descAcres;
  AppendTemplate(descAcres, fEscrita->descAcres);
  if (!descAcres.empty()) {
    xml += "<DescAcrEntr>";
    xml += descAcres;
    xml += "</DescAcrEntr>";
  }
  AppendTemplate(xml, fEscrita->lei12741);
  xml += "</total>";
  return xml;
}

std::string TzelConversorCFeSat::ConvPartPagamentos() {
  std::string meios;
  fPagamento->First();
  while (!fPagamento->Eof()) {
    const std::string meio = ConvertDataSetParaXML(*fPagamento);
    // A payment record that renders to nothing gets no MP element, and if no record leaves any
    // text the pgto element is left out as well.
    if (!meio.empty()) {
      meios += "<MP>";
      meios += meio;
      meios += "</MP>";
    }
    fPagamento->Next();
  }
  if (meios.empty()) return {};
  return "<pgto>" + meios + "</pgto>";
}

std::string TzelConversorCFeSat::ConvPartZ() {
  std::string infCpl;
  AppendTemplate(infCpl, fEscrita->infCpl);
  if (infCpl.empty()) return {};
  return "<infAdic>" + infCpl + "</infAdic>";
}

std::string TzelConversorCFeSat::ConverterCFeCompleto() {
  // fEscrita is empty until a template has been loaded and again after LiberarPartes. The ConvPart
  // methods use it without a test, so this check has to come first.
  if (!fEscrita) {
    // No parts to write from: reported as a missing template.
    throw EzelCFeSatDataSetConversorXmlNaoEncontradoException("Arquivo Estrutura do XML não configurado.",
                                                              DiretorioLogErro());
  }
  SetActiveMasterSource(true);
  // The buffer is a member that is cleared rather than recreated, so the memory grown for one
  // document can serve the next.
  std::string& xml = fXml;
  xml.clear();
  xml += ConvPartA();
  xml += ConvPartB();
  xml += ConvPartC();
  xml += ConvPartE();
  xml += ConvPartG();
  xml += ConvPartItens();
  xml += ConvPartW();
  xml += ConvPartPagamentos();
  xml += ConvPartZ();
  xml += "</infCFe></CFe>";
  return xml;  // a copy of exactly its size
}

// Document states -----------------------------------------------------------------------------

void TzelConversorCFeSat::CheckParams() {
  // SalvarItem and Salvar call this before they post anything, so a missing template leaves the
  // open records as they are.
  if (ArquivoConversorXml().empty()) {
    throw EzelCFeSatDataSetConversorXmlNaoEncontradoException("Arquivo Estrutura do XML não configurado.",
                                                              DiretorioLogErro());
  }
}

void TzelConversorCFeSat::Incluir() {
  // Kept because fState is already dsInsert while the parts are being opened, and must go back if
  // one of them raises a dataset error.
  const data::TDataSetState anterior = fState;
  try {
    LimparListaDataSets();
    fState = data::dsInsert;
    for (TParteConversorXmlCFeSat* parte : fPartsCFeSat) parte->Append();
  } catch (const EzelCFeSatDataSetException&) {
    // Logged when it was raised; a CF-e that could not start must not look open.
    fState = anterior;
    throw;
  }
}

void TzelConversorCFeSat::IncluirItem() {
  // An open item has to go through SalvarItem or Cancelar first; appending over it would mix two
  // items.
  if (fStateItem == data::dsEdit || fStateItem == data::dsInsert) {
    throw EzelCFeSatDataSetException("Item não salvo", DiretorioLogErro());
  }
  // "H" first, so that the other item parts receive the new item's key.
  for (TParteConversorXmlCFeSat* parte : fPartsCFeSatItem) parte->Append();
  // Set only after each part has accepted its new record.
  fStateItem = data::dsInsert;
}

void TzelConversorCFeSat::SalvarItem() {
  CheckParams();
  for (TParteConversorXmlCFeSat* parte : fPartsCFeSatItem) {
    // Parts with no open record are skipped, so Salvar can call this even when the last item was
    // already saved.
    if (Editando(*parte)) parte->Post();
  }
  fStateItem = data::dsBrowse;
}

void TzelConversorCFeSat::Salvar() {
  CheckParams();
  // A CF-e already saved (or never started) would be written again.
  if (fState != data::dsInsert && fState != data::dsEdit) {
    throw EzelCFeSatDataSetException("Nenhum CFe SAT aberto para salvar.", DiretorioLogErro());
  }
  // No failure is swallowed: a CF-e must never silently miss from the batch.
  // Until the XML is in the batch, State stays as it was.
  SalvarItem();
  for (TParteConversorXmlCFeSat* parte : fPartsCFeSat) {
    if (Editando(*parte)) {
      parte->Post();
      // Puts the part on its first record before the conversion reads it.
      parte->First();
    }
  }
  fLoteCFeSat->Add(ConverterCFeCompleto());
  fState = data::dsBrowse;
}

void TzelConversorCFeSat::Cancelar() {
  const TListaPartesCFeSat& partes = ListDataSets();
  // Controls are off for all parts while they are emptied, and both ways out switch them on again;
  // a part left disabled would stay so after Cancelar returned.
  for (const auto& parte : partes) parte->DisableControls();
  try {
    LimparListaDataSets();
    fState = data::dsBrowse;
    fStateItem = data::dsBrowse;
  } catch (...) {
    for (const auto& parte : partes) parte->EnableControls();
    throw;
  }
  for (const auto& parte : partes) parte->EnableControls();
}

}  // namespace zel
