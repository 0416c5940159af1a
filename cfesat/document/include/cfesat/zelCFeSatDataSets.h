// The CF-e dataset model: a sale being built is held as one in-memory part
// (TParteConversorXmlCFeSat) per part of the CF-e document, built from the
// converter template "CFeSatDataSets.xml", whose fields (TCampoXmlCFeSat) know
// how they are written in the XML.
//
//   TzelDataSetCFeSat            the engine: template loader, record rules,
//                                lookups and rendering of fields and parts;
//   TzelConversorCFeSat          the CF-e sale writer of layout 0.06 and the
//                                states of the document being built;
//   TzelConversor_ve0006_CFeSat  the writer that is instantiated;
//   TzelCFeSatDataSets           the facade that programs use.
//
// Values are UTF-8 text; sizes count characters. Values are XML-escaped when a
// field is rendered, so no caller can inject markup, and a field refuses what
// XML cannot carry (see TCampoXmlCFeSat::Normalize). None of these classes is
// thread-safe.
#pragma once

#include "cfesat/zelCFeSatExport.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cfesat/zelCFeSatType.h"
#include "zel/platform/dataset.h"
#include "zel/platform/strings.h"

namespace zel {

// Field and part classes ------------------------------------------------------

// A string field that knows its XML form: node kind, empty-tag flag,
// permitted values and the hint shown in validation messages.
class ZEL_CFESAT_EXPORT TCampoXmlCFeSat : public data::TStringField {
 public:
  explicit TCampoXmlCFeSat(std::string aFieldName = {}, int aSize = kDefaultSize);
  ~TCampoXmlCFeSat() override;

  virtual std::string GetDica() const;
  virtual bool GetGeraTagVazia() const;
  virtual std::string GetTagXML() const;
  virtual std::string GetTpNode() const;
  virtual void SetTpNode(const std::string& Value);
  virtual void SetTagXml(const std::string& Value);
  virtual void SetGeraTagVazia(bool Value);
  virtual void SetDica(const std::string& Value);
  // Each permitted value followed by CR LF.
  virtual std::string GetEnumText() const;
  // Appends the ","-separated items; the list is never cleared.
  virtual void SetEnum(const std::string& Value);
  // Raises EzelCFeSatConteudoInvalidoException when the value is not empty
  // and not among the permitted values (letter case ignored).
  virtual void ValidarConteudo();

  // "elemento": written as an element; any other text: as an attribute.
  std::string TpNode() const { return GetTpNode(); }
  std::string TagXml() const { return GetTagXML(); }
  bool GeraTagVazia() const { return GetGeraTagVazia(); }
  std::string Dica() const { return GetDica(); }
  const std::string& DiretorioLogErro() const { return FDiretorioLogErro; }
  void SetDiretorioLogErro(const std::string& Value) { FDiretorioLogErro = Value; }
  const TStringList& Enum() const { return FEnum; }
  // TpNode is exactly "elemento" (as last set through SetTpNode).
  bool EhElemento() const noexcept { return FElemento; }
  // Free text (names, descriptions, notes) is cut to Size at a character
  // boundary; in any other field (numbers, codes, dates, identifiers) a
  // longer value is refused, never cut. False after creation.
  bool TextoLivre() const noexcept { return FTextoLivre; }
  void SetTextoLivre(bool Value) { FTextoLivre = Value; }

 protected:
  // Every value reaches the XML, so: bytes that are not UTF-8 are read as
  // windows-1252 (the rule for TX2 files); a character that XML 1.0 forbids
  // and a value too long for a field that is not free text raise
  // EzelCFeSatConteudoInvalidoException naming the part and the field.
  std::string Normalize(std::string_view value) const override;

 private:
  std::string NormalizarNaoAscii(std::string_view value) const;
  [[noreturn]] void RecusarCaractere(char32_t aCaractere) const;
  [[noreturn]] void RecusarTamanho(std::size_t aCaracteres) const;

  TStringList FEnum;
  // fEnum folded to lower case, for ValidarConteudo.
  std::vector<std::string> FEnumDobrado;
  std::string FTpNode;
  bool FElemento = false;
  std::string FTagXML;
  bool FGeraTagVazia = false;
  std::string FDica;
  std::string FDiretorioLogErro;
  bool FTextoLivre = false;
};

// One part of the CF-e: a client dataset with its own data source (which its
// detail parts use as master source) and the link settings of the template.
class ZEL_CFESAT_EXPORT TParteConversorXmlCFeSat : public data::TClientDataSet {
 public:
  explicit TParteConversorXmlCFeSat(std::string aName = {});
  ~TParteConversorXmlCFeSat() override;

  virtual data::TDataSource* GetDataSource() const;
  virtual std::string GetTagXML() const;
  virtual std::string GetXMLKeyField() const;
  virtual std::string GetXMLMasterField() const;
  virtual std::string GetXmlMasterSource() const;
  virtual void SetTagXML(const std::string& Value);
  virtual void SetXMLMasterField(const std::string& Value);
  virtual void SetXmlMasterSource(const std::string& Value);
  virtual void SetXMLKeyField(const std::string& Value);
  // The part owns the data source it is given. The one it replaces stays
  // alive (details may still be linked to it) until the part is destroyed.
  virtual void SetDataSource(std::unique_ptr<data::TDataSource> Value);

  data::TDataSource* DataSource() const { return GetDataSource(); }
  // When not empty, the part's XML is wrapped in an element of this name.
  std::string TagXML() const { return GetTagXML(); }
  // Name of the master part; empty for a top-level part.
  std::string XMLMasterSource() const { return GetXmlMasterSource(); }
  // Field of the master whose value links a record to its master.
  std::string XMLMasterField() const { return GetXMLMasterField(); }
  // Field of this part that receives the master's link value.
  std::string XMLKeyField() const { return GetXMLKeyField(); }

 private:
  friend class TzelDataSetCFeSat;
  // What the record rules look up for this part, kept between records.
  struct TCache;
  void DescartarCache();

  std::string FTagXML;
  std::string FXMLMasterField;
  std::string FXmlMasterSource;
  std::unique_ptr<data::TDataSource> FDataSource;
  std::vector<std::unique_ptr<data::TDataSource>> FDataSourcesAnteriores;
  std::string FXMLKeyField;
  std::unique_ptr<TCache> FCache;
};

// The parts in template order; the list owns them.
using TListaPartesCFeSat = std::vector<std::unique_ptr<TParteConversorXmlCFeSat>>;

// One element of the converter template: its name, its attributes in
// document order and its child elements (text, comments and processing
// instructions are not kept).
struct ZEL_CFESAT_EXPORT TNoConversorXml {
  std::string Nome;
  std::vector<std::pair<std::string, std::string>> Atributos;
  std::vector<TNoConversorXml> Filhos;

  bool HasAttribute(std::string_view aNome) const { return Atributo(aNome) != nullptr; }
  // nullptr when the node lacks the attribute.
  const std::string* Atributo(std::string_view aNome) const;
};

struct ZEL_CFESAT_EXPORT TDocumentoConversorXml {
  TNoConversorXml DocumentElement;
};

// Dataset-model engine -----------------------------------------------------------

class ZEL_CFESAT_EXPORT TzelDataSetCFeSat {
 public:
  TzelDataSetCFeSat();
  virtual ~TzelDataSetCFeSat();
  TzelDataSetCFeSat(const TzelDataSetCFeSat&) = delete;
  TzelDataSetCFeSat& operator=(const TzelDataSetCFeSat&) = delete;

  // Properties -------------------------------------------------------------------
  const TListaPartesCFeSat& ListDataSets() const { return GetListDataSets(); }
  std::string ArquivoConversorXml() const { return GetArquivoConversorXml(); }
  const std::string& DiretorioLogErro() const { return FDiretorioLogErro; }
  // Also handed to the fields already built, whose messages then log there.
  void SetDiretorioLogErro(const std::string& Value);

  // Virtual operations, in the order of the original class -----------------------
  // A new field; the caller attaches it to the part, which then owns it.
  virtual std::unique_ptr<TCampoXmlCFeSat> CreateXmlField(TParteConversorXmlCFeSat& aParte);
  // "tpnode", "enum", "dica" and "display", those the node has, in this order.
  virtual void GetAtributosComplementares(const TNoConversorXml& aNode, TCampoXmlCFeSat& aField);
  virtual data::TDataSetState GetState() const;
  virtual void SetState(data::TDataSetState Value);
  virtual bool GetActiveMasterSource() const;
  virtual const TListaPartesCFeSat& GetListDataSets() const;
  virtual std::string GetArquivoConversorXml() const;
  // Frees the parts it replaces.
  virtual void SetListDataSets(TListaPartesCFeSat Value);
  // Stores the name; when not empty, frees the parts and builds new ones from
  // that file. A failed build leaves the model without parts and without name.
  virtual void SetArquivoConversorXml(const std::string& Value);
  virtual void SetActiveMasterSource(bool Value);
  virtual std::unique_ptr<TDocumentoConversorXml> CarregarConversorXml();
  // Record rules attached to every part.
  virtual void AntesDeSalvar(TParteConversorXmlCFeSat& aParte);
  virtual void AntesDeIncluir(TParteConversorXmlCFeSat& aParte);
  virtual void DepoisDeIncluir(TParteConversorXmlCFeSat& aParte);
  virtual void CriarListaDataSets();
  virtual void LimparListaDataSets();
  // Copies the template, replacing each "@x(name)" by the rendering of field
  // "name" of part "x" and each "@x(*)" by the rendering of part "x".
  virtual std::string ParserConverter(const std::string& aTemplate);
  virtual std::string ConvertDataSetParaXML(TParteConversorXmlCFeSat& aParte);
  virtual std::string ConvertFieldParaXML(TCampoXmlCFeSat* aField);
  virtual std::string ConvertFieldParaXML(TParteConversorXmlCFeSat& aParte, const std::string& aNome);
  virtual std::string ConvertFieldsParaXML(TParteConversorXmlCFeSat& aParte, const std::vector<std::string>& aNomes);
  virtual bool isCamposComValor(TParteConversorXmlCFeSat& aParte);
  virtual std::int64_t GetHandle(TParteConversorXmlCFeSat& aParte, bool aIncrementar);
  // Name compared after upper-casing the argument.
  virtual TParteConversorXmlCFeSat& FindDataSet(const std::string& aName);
  virtual void IncluirPart(const std::string& aPartXml);
  virtual void SalvarPart(const std::string& aPartXml);
  virtual void Incluir();
  // The first field, in part order, of that name (letter case ignored).
  virtual TCampoXmlCFeSat& Campo(const std::string& aNome);

  bool getAtributoBooleanXml(const TNoConversorXml& aNode, const std::string& aName) const;

 protected:
  // Appends the rendering of one field to aXml; every rendering of fields
  // goes through here, so a subclass changes the form in one place.
  virtual void AppendFieldXml(std::string& aXml, TCampoXmlCFeSat* aField);
  void AppendDataSetXml(std::string& aXml, TParteConversorXmlCFeSat& aParte);
  // Frees every part; subclasses drop what they keep about the parts.
  virtual void LiberarPartes();

  // A text template of ParserConverter, resolved once against the parts.
  struct TTemplateCompilado {
    struct Trecho {
      std::string texto;                          // literal text
      TParteConversorXmlCFeSat* parte = nullptr;  // reference: its part
      TCampoXmlCFeSat* campo = nullptr;           // field, or nullptr
      std::string nomeCampo;                      // field name; "*": whole part
    };
    std::vector<Trecho> trechos;
  };
  TTemplateCompilado CompilarTemplate(std::string_view aTemplate);
  void AppendTemplate(std::string& aXml, const TTemplateCompilado& aTemplate);

  static void AppendEscapado(std::string& aXml, const std::string& aValor);
  static void AppendEscapado(std::string& aXml, std::string_view aValor);
  // <nome>valor</nome> for an element, nome="valor" for an attribute; escaped.
  static void AppendNo(std::string& aXml, bool aElemento, std::string_view aNome, std::string_view aValor);
  // The fields of the part that are TCampoXmlCFeSat, in field order.
  const std::vector<TCampoXmlCFeSat*>& CamposXml(TParteConversorXmlCFeSat& aParte);

 private:
  struct THashSemCaixa {
    using is_transparent = void;
    std::size_t operator()(std::string_view aTexto) const noexcept;
  };
  struct TIgualSemCaixa {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
  };

  void IndexarPartes();
  void LigarEventos(TParteConversorXmlCFeSat& aParte);
  TParteConversorXmlCFeSat* ProcurarParte(const std::string& aNomeMaiusculo) const;
  // The field indexed under that name (letter case ignored), or nullptr.
  TCampoXmlCFeSat* ProcurarCampo(std::string_view aNome) const;
  TParteConversorXmlCFeSat::TCache& Cache(TParteConversorXmlCFeSat& aParte);
  TParteConversorXmlCFeSat::TCache& PreencherCache(TParteConversorXmlCFeSat& aParte);

  // Record counters by part name.
  std::unordered_map<std::string, std::int64_t> FHandles;
  TListaPartesCFeSat FListDataSets;
  std::string FArquivoConversorXml;
  bool FActiveMasterSource = false;
  data::TDataSetState FState = data::dsInactive;
  std::string FDiretorioLogErro;

  // Lookups built with the parts: part by name, field by name (letter
  // case ignored); fGeracao changes whenever the parts do.
  std::unordered_map<std::string, TParteConversorXmlCFeSat*> FPartesPorNome;
  // Open addressing (a power of two of slots, at most half used); the first
  // field of a name wins.
  struct TEntradaCampo {
    std::size_t hash = 0;
    TCampoXmlCFeSat* campo = nullptr;  // nullptr: free slot
    std::string nome;
  };
  std::vector<TEntradaCampo> FCamposPorNome;
  std::uint64_t FGeracao = 0;
};

// CF-e writer ---------------------------------------------------------------------

class ZEL_CFESAT_EXPORT TzelConversorCFeSat : public TzelDataSetCFeSat {
 public:
  // Master/detail links are active from creation.
  TzelConversorCFeSat();
  ~TzelConversorCFeSat() override;

  // The finished CF-e XML texts, one per line, in the order saved.
  TStringList& LoteCFeSat() { return *fLoteCFeSat; }
  const TStringList& LoteCFeSat() const { return *fLoteCFeSat; }
  // Replaces the batch list (an empty one when given none).
  void SetLoteCFeSat(std::unique_ptr<TStringList> Value);
  // dsInactive from creation, then dsBrowse or dsInsert.
  data::TDataSetState State() const { return fState; }
  data::TDataSetState StateItem() const { return fStateItem; }

  virtual std::string ConvPartA();
  virtual std::string ConvPartB();
  virtual std::string ConvPartC();
  virtual std::string ConvPartE();
  virtual std::string ConvPartG();
  // Each item is written through the same code as ConvPartI to ConvPartV.
  virtual std::string ConvPartItens();
  virtual std::string ConvObsFiscoDet();
  virtual std::string ConvPartI();
  virtual std::string ConvPartM();
  virtual std::string ConvPartN();
  virtual std::string ConvPartQ();
  virtual std::string ConvPartR();
  virtual std::string ConvPartS();
  virtual std::string ConvPartT();
  virtual std::string ConvPartU();
  virtual std::string ConvPartV();
  virtual std::string ConvPartW();
  virtual std::string ConvPartPagamentos();
  virtual std::string ConvPartZ();
  virtual std::string AddDataSetsListaItemCFeSat();
  virtual std::string AddDataSetsListaCFeSat();
  // The CF-e being built as one line of XML, without declaration.
  virtual std::string ConverterCFeCompleto();

  std::unique_ptr<TCampoXmlCFeSat> CreateXmlField(TParteConversorXmlCFeSat& aParte) override;
  void CriarListaDataSets() override;
  void SetListDataSets(TListaPartesCFeSat Value) override;
  using TzelDataSetCFeSat::ConvertFieldParaXML;
  // No field gives empty text; the value is written with its accents.
  std::string ConvertFieldParaXML(TCampoXmlCFeSat* aField) override;
  // Starts a CF-e: every part emptied, one record in each CF-e-level part.
  void Incluir() override;

  // Starts an item; "Item não salvo" while another one is open.
  void IncluirItem();
  void SalvarItem();
  // Saves the CF-e and adds its XML to the batch; "Nenhum CFe SAT aberto
  // para salvar." when none was started since the last save or cancel. A
  // failure leaves the batch and State as they were and is raised.
  void Salvar();
  void Cancelar();
  void CheckParams();
  void MapeaDataSetsParaPropriedades();

 protected:
  void AppendFieldXml(std::string& aXml, TCampoXmlCFeSat* aField) override;
  void LiberarPartes() override;

  TParteConversorXmlCFeSat* fA = nullptr;
  TParteConversorXmlCFeSat* fB = nullptr;
  TParteConversorXmlCFeSat* fC = nullptr;
  TParteConversorXmlCFeSat* fE = nullptr;
  TParteConversorXmlCFeSat* fG = nullptr;
  TParteConversorXmlCFeSat* fH = nullptr;
  TParteConversorXmlCFeSat* fI = nullptr;
  TParteConversorXmlCFeSat* fM = nullptr;
  TParteConversorXmlCFeSat* fN = nullptr;
  TParteConversorXmlCFeSat* fQ = nullptr;
  TParteConversorXmlCFeSat* fR = nullptr;
  TParteConversorXmlCFeSat* fS = nullptr;
  TParteConversorXmlCFeSat* fT = nullptr;
  TParteConversorXmlCFeSat* fU = nullptr;
  TParteConversorXmlCFeSat* fV = nullptr;
  TParteConversorXmlCFeSat* fW = nullptr;
  TParteConversorXmlCFeSat* fZ = nullptr;
  // "H", "I", "OBSFISCODET", "M", "N", "Q", "R", "S", "T", "U", "V".
  std::vector<TParteConversorXmlCFeSat*> fPartsCFeSatItem;
  std::unique_ptr<TStringList> fLoteCFeSat;
  data::TDataSetState fStateItem = data::dsInactive;
  data::TDataSetState fState = data::dsInactive;
  // "A", "B", "C", "E", "G", "W", "Z", "PAGAMENTO".
  std::vector<TParteConversorXmlCFeSat*> fPartsCFeSat;

 private:
  struct TCamposEscritos;
  void PrepararEscrita();
  TCampoXmlCFeSat& CampoLido(TParteConversorXmlCFeSat* aParte, TCampoXmlCFeSat* aCampo, const char* aNome);
  void AppendCampos(std::string& aXml, std::initializer_list<TCampoXmlCFeSat*> aCampos);
  // The current item, appended to aXml.
  void AppendItem(std::string& aXml);
  void AppendPartI(std::string& aXml);
  void AppendObsFiscoDet(std::string& aXml);
  void AppendPartN(std::string& aXml);
  // The PIS (Q) or COFINS (S) group; aTemplates: one per group of the table.
  void AppendPisCofins(std::string& aXml, TParteConversorXmlCFeSat* aParte, TCampoXmlCFeSat* aCst, const char* aNomeCst,
                       const TTemplateCompilado* aTemplates, const char* aTag);

  TParteConversorXmlCFeSat* fObsFiscoDet = nullptr;
  TParteConversorXmlCFeSat* fPagamento = nullptr;
  std::unique_ptr<TCamposEscritos> fEscrita;
  // Reused between documents, so that only the finished text is new memory.
  std::string fXml;
  std::size_t fTamanhoItens = 0;
};

// The writer of layout 0.06.
class ZEL_CFESAT_EXPORT TzelConversor_ve0006_CFeSat final : public TzelConversorCFeSat {};

// Facade -------------------------------------------------------------------------------

// Holds the active version converter and forwards to it.
class ZEL_CFESAT_EXPORT TzelCFeSatDataSets {
 public:
  TzelCFeSatDataSets();
  virtual ~TzelCFeSatDataSets();
  TzelCFeSatDataSets(const TzelCFeSatDataSets&) = delete;
  TzelCFeSatDataSets& operator=(const TzelCFeSatDataSets&) = delete;

  // Properties ---------------------------------------------------------------------
  TStringList& LoteCFeSat() { return FActiveDSVersao->LoteCFeSat(); }
  void SetLoteCFeSat(std::unique_ptr<TStringList> Value) { FActiveDSVersao->SetLoteCFeSat(std::move(Value)); }
  TVersaoEsquema VersaoEsquema() const { return FVersaoEsquema; }
  // Always a new converter: no template, no parts, empty batch, new counters.
  virtual void SetVersaoEsquema(TVersaoEsquema Value);
  std::string ArquivoConversorXml() const { return FActiveDSVersao->ArquivoConversorXml(); }
  // A new converter, then its parts built from the file (when named).
  void SetArquivoConversorXml(const std::string& Value);
  data::TDataSetState State() const { return FActiveDSVersao->State(); }
  data::TDataSetState StateItem() const { return FActiveDSVersao->StateItem(); }
  const TListaPartesCFeSat& ListDataSets() const { return FActiveDSVersao->ListDataSets(); }
  const std::string& DiretorioLogErro() const { return FDiretorioLogErro; }
  void SetDiretorioLogErro(const std::string& Value);
  const TOnProgressLog& OnProgressLog() const { return FOnProgressLog; }
  void SetOnProgressLog(TOnProgressLog Value) { FOnProgressLog = std::move(Value); }
  TzelConversor_ve0006_CFeSat& ActiveDSVersao() { return *FActiveDSVersao; }

  // The parts of those letters; nullptr while no template is set.
  TParteConversorXmlCFeSat* A() { return Parte("A"); }
  TParteConversorXmlCFeSat* B() { return Parte("B"); }
  TParteConversorXmlCFeSat* C() { return Parte("C"); }
  TParteConversorXmlCFeSat* E() { return Parte("E"); }
  TParteConversorXmlCFeSat* G() { return Parte("G"); }
  TParteConversorXmlCFeSat* H() { return Parte("H"); }
  TParteConversorXmlCFeSat* I() { return Parte("I"); }
  TParteConversorXmlCFeSat* M() { return Parte("M"); }
  TParteConversorXmlCFeSat* N() { return Parte("N"); }
  TParteConversorXmlCFeSat* Q() { return Parte("Q"); }
  TParteConversorXmlCFeSat* R() { return Parte("R"); }
  TParteConversorXmlCFeSat* S() { return Parte("S"); }
  TParteConversorXmlCFeSat* T() { return Parte("T"); }
  TParteConversorXmlCFeSat* U() { return Parte("U"); }
  TParteConversorXmlCFeSat* V() { return Parte("V"); }
  TParteConversorXmlCFeSat* W() { return Parte("W"); }
  TParteConversorXmlCFeSat* Z() { return Parte("Z"); }

  // Forwarded to the active converter -------------------------------------------------
  TParteConversorXmlCFeSat& FindDataSet(const std::string& aName) { return FActiveDSVersao->FindDataSet(aName); }
  TCampoXmlCFeSat& Campo(const std::string& aNome) { return FActiveDSVersao->Campo(aNome); }
  virtual void Incluir();
  void IncluirItem() { FActiveDSVersao->IncluirItem(); }
  void IncluirPart(const std::string& aPartXml) { FActiveDSVersao->IncluirPart(aPartXml); }
  virtual void Salvar();
  void SalvarItem() { FActiveDSVersao->SalvarItem(); }
  void SalvarPart(const std::string& aPartXml) { FActiveDSVersao->SalvarPart(aPartXml); }
  void Cancelar() { FActiveDSVersao->Cancelar(); }

 protected:
  void DoOnProgressLog(const std::string& aMessage);

 private:
  TParteConversorXmlCFeSat* Parte(const char* aLetra);

  TOnProgressLog FOnProgressLog;
  std::unique_ptr<TzelConversor_ve0006_CFeSat> FActiveDSVersao;
  TVersaoEsquema FVersaoEsquema = TVersaoEsquema::ve0006;
  std::string FDiretorioLogErro;
};

}  // namespace zel
