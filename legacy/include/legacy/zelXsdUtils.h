// Building blocks of the XSD-driven datasets: fields that remember where
// their value lives in an XML document, the client dataset made for each
// repeating element, the list that owns those datasets, handlers over one
// dataset, the mapping file, a loaded schema with its namespace table, and
// the XSD exception family.
//
// Paths are "/"-separated chains of local element names, optionally ending
// in an attribute step "@name" (a/b/c, a/b/@d); they never carry prefixes.
// Text is UTF-8 throughout. Nothing here is thread-safe.
#pragma once

#include "legacy/zelGovExport.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "legacy/zelXMLUtils.h"
#include "zel/platform/dataset.h"
#include "zel/platform/exception.h"
#include "zel/platform/format.h"
#include "zel/platform/strings.h"

struct _xmlNode;
struct _xmlDoc;

namespace zel::gov {

// XSD family: rooted at the platform's exception; nothing here writes a log.
class ZEL_GOV_EXPORT EzelXSDException : public zel::Exception {
 public:
  explicit EzelXSDException(std::string Msg) : Exception(std::move(Msg)) {}
  static EzelXSDException CreateFmt(std::string_view Msg, std::initializer_list<FormatArg> Args) {
    return EzelXSDException(Format(Msg, Args));
  }
  const char* ClassName() const noexcept override { return "EzelXSDException"; }
};

// An XML document whose root does not match the generated datasets.
ZEL_GOV_EXCEPTION(EzelXSDEmptyParent, EzelXSDException)
// The same met while reading a TX2 line, raised again with a prefix.
ZEL_GOV_EXCEPTION(EzelXSDTx2EmptyParent, EzelXSDEmptyParent)
ZEL_GOV_EXCEPTION(EzelXSDFileNotFound, EzelXSDException)
ZEL_GOV_EXCEPTION(EzelXSDStartNodeNotFound, EzelXSDException)

// The entry guard of an XSD builder and its dataset list. A call that loads,
// writes, generates or changes them holds it for its whole run; while it
// walks the datasets (reading, writing or generating, when host handlers and
// dataset events run) no such call is taken from the handlers, since it
// would free or move what the walk holds. Another thread finds the object
// in a call and is refused too: the objects belong to one thread, and
// waiting could hang on a handler that waits for that thread. A refused call
// changes nothing and throws EzelXSDException "operação em andamento" at
// once. Reading properties is never refused.
class ZEL_GOV_EXPORT TzelXsdEmUso {
 public:
  // A call that changes the object (or reaches it for use, with
  // aDuranteLeitura: allowed from a handler of a read or a write, never
  // from another thread during a call).
  class ZEL_GOV_EXPORT Entrada {
   public:
    explicit Entrada(TzelXsdEmUso& aUso, bool aDuranteLeitura = false);
    ~Entrada();
    Entrada(const Entrada&) = delete;
    Entrada& operator=(const Entrada&) = delete;

   private:
    TzelXsdEmUso& uso_;
  };
  // The walk of a call that holds an Entrada: what its handlers call is
  // refused (only reads and writes let handlers reach the datasets).
  class ZEL_GOV_EXPORT Percurso {
   public:
    Percurso(TzelXsdEmUso& aUso, bool aGeracao);
    ~Percurso();
    Percurso(const Percurso&) = delete;
    Percurso& operator=(const Percurso&) = delete;

   private:
    TzelXsdEmUso& uso_;
    bool geracao_;
  };

 private:
  std::atomic<std::thread::id> dono_{};
  int profundidade_ = 0;  // Entradas held by the owner
  int percursos_ = 0;
  int geracoes_ = 0;
};

enum TzelFileType { ftTx2, ftRec, ftXml };
enum TzelXSDFormDefaultType { fdtQualified, fdtUnqualified };

class TZelXSDClientDataSet;
using TzelXsdDataSetNotifyEvent = std::function<void(TZelXSDClientDataSet& aDataSet)>;
// The handler may change aChosenPath, the index of the path to write.
using TzelXsdBeforeGenerateNode = std::function<void(data::TField& aField, int& aChosenPath)>;

// The XSD vocabulary the builder branches on, in this order.
extern ZEL_GOV_EXPORT const std::array<std::string_view, 7> XSDDECLARATIONS;
// The built-in datatypes of XML Schema 1.0 (primitive and derived), "string" first.
extern ZEL_GOV_EXPORT const std::array<std::string_view, 44> XSDSIMPLETYPES;

// Where a field's value lives in the XML, and whether the writer emits it.
class ZEL_GOV_EXPORT IzelXSDField {
 public:
  virtual ~IzelXSDField() = default;
  // The path list, owned by the field; callers read and add lines.
  virtual TStringList& GetXPath() = 0;
  virtual const TStringList& GetXPath() const = 0;
  virtual void SetXPath(const TStringList& Value) = 0;
  virtual bool GetGenerateFieldInXML() const = 0;
  virtual void SetGenerateFieldInXML(bool Value) = 0;
  // ExtractXpathText of the path list.
  virtual std::string GetXPathText() const = 0;
};

// The IzelXSDField members over one of the engine's field classes.
template <class Base>
class ZEL_GOV_EXPORT TzelXSDFieldOf : public Base, public IzelXSDField {
 public:
  template <class... Args>
  explicit TzelXSDFieldOf(Args&&... args) : Base(std::forward<Args>(args)...) {}

  TStringList& GetXPath() override { return FXPath; }
  const TStringList& GetXPath() const override { return FXPath; }
  void SetXPath(const TStringList& Value) override { FXPath = Value; }
  bool GetGenerateFieldInXML() const override { return FGenerateFieldInXML; }
  void SetGenerateFieldInXML(bool Value) override { FGenerateFieldInXML = Value; }
  std::string GetXPathText() const override;

  TStringList& XPath() { return FXPath; }
  bool GenerateFieldInXML() const { return FGenerateFieldInXML; }
  std::string XPathText() const { return GetXPathText(); }

 private:
  TStringList FXPath;
  bool FGenerateFieldInXML = true;
};

// The class that handler lookups return; the builder's data fields.
class ZEL_GOV_EXPORT TZelXSDCustomField : public TzelXSDFieldOf<data::TStringField> {
 public:
  explicit TZelXSDCustomField(std::string aFieldName, int aSize = data::TStringField::kDefaultSize)
      : TzelXSDFieldOf(std::move(aFieldName), aSize) {}
  // Whether the schema accepts an empty value here (its type and facets).
  bool EmptyAllowed() const noexcept { return FEmptyAllowed; }
  void SetEmptyAllowed(bool aValue) noexcept { FEmptyAllowed = aValue; }

 private:
  bool FEmptyAllowed = true;
};
class ZEL_GOV_EXPORT TZelXSDStringField : public TZelXSDCustomField {
 public:
  using TZelXSDCustomField::TZelXSDCustomField;
};
class ZEL_GOV_EXPORT TZelXSDIntegerField : public TzelXSDFieldOf<data::TIntegerField> {
 public:
  explicit TZelXSDIntegerField(std::string aFieldName) : TzelXSDFieldOf(std::move(aFieldName)) {}
};
// The engine keeps every value as text; these two keep the class names for
// columns of those kinds.
class ZEL_GOV_EXPORT TZelXSDCurrencyField : public TzelXSDFieldOf<data::TStringField> {
 public:
  explicit TZelXSDCurrencyField(std::string aFieldName, int aSize = 0) : TzelXSDFieldOf(std::move(aFieldName), aSize) {}
};
class ZEL_GOV_EXPORT TZelXSDDateTimeField : public TzelXSDFieldOf<data::TStringField> {
 public:
  explicit TZelXSDDateTimeField(std::string aFieldName, int aSize = 0) : TzelXSDFieldOf(std::move(aFieldName), aSize) {}
};

// In a master dataset, stands for one detail dataset (the last step of its
// path names it). Never written as a value.
class ZEL_GOV_EXPORT TZelFieldLink : public TZelXSDStringField {
 public:
  explicit TZelFieldLink(std::string aFieldName, int aSize = data::TStringField::kDefaultSize);
};

// HANDLE of every dataset, and in a detail the link "HANDLE_<master>". On a
// new record it copies the current HANDLE of DataSetLink (another dataset);
// for a dataset's own HANDLE the link is the dataset itself. Borrowed: the
// linked dataset lives in the same list and goes with it.
class ZEL_GOV_EXPORT TZelHandleField : public TZelXSDIntegerField {
 public:
  explicit TZelHandleField(std::string aFieldName);
  TZelXSDClientDataSet* DataSetLink() const noexcept { return FDataSetLinkName; }
  void SetDataSetLink(TZelXSDClientDataSet* aDataSet) noexcept { FDataSetLinkName = aDataSet; }

 private:
  TZelXSDClientDataSet* FDataSetLinkName = nullptr;
};

// The IzelXSDField of a field, or null when it has none.
ZEL_GOV_EXPORT IzelXSDField* AsXSDField(data::TField* aField) noexcept;

// One record stands for one XML element at XPath (empty for the root).
class ZEL_GOV_EXPORT TZelXSDClientDataSet : public data::TClientDataSet {
 public:
  explicit TZelXSDClientDataSet(std::string aName = {});
  ~TZelXSDClientDataSet() override;

  const std::string& XPath() const noexcept { return FXPath; }
  void SetXPath(std::string aValue) { FXPath = std::move(aValue); }
  // Counts the records ever inserted; never reset while the dataset lives.
  int LastHandle() const noexcept { return FLastHandle; }
  // The source bound to this dataset (its own until replaced); details use
  // it as their master source.
  data::TDataSource* DataSource() const noexcept { return FDataSource; }
  void SetDataSource(data::TDataSource* aSource) noexcept { FDataSource = aSource; }

  // The first field, in field order, whose path list holds anXPath (ASCII
  // case ignored); null when none.
  data::TField* FindFieldByXPath(std::string_view anXPath) const;

  // As the engine's, with fields from definitions taking the XSD classes.
  void CreateDataSet();

  // Elements that hold no value of their own (groups), at their place in
  // schema order (the number of fields that come before them). A required
  // one is written in every record, even when empty; the others when the
  // record holds them (see MarkPresent).
  struct GroupElement {
    int place;
    std::string path;
    bool required;
  };
  const std::vector<GroupElement>& GroupElements() const noexcept { return FGroupElements; }
  void AddGroupElement(int aPlace, std::string aPath, bool aRequired) {
    FGroupElements.push_back({aPlace, std::move(aPath), aRequired});
  }

  // Paths the input held in the current record without a value (an empty
  // element or attribute, a group): written back where the schema allows
  // it. Kept by the record's HANDLE, so they follow the record.
  void MarkPresent(std::string_view aPath);
  bool Present(std::string_view aPath) const;

  // The class of a field built from a definition of that type.
  static std::unique_ptr<data::TField> GetFieldClass(const data::TFieldDef& aDef);

  // Back to what the dataset held when LastHandle was aLastHandle: a pending
  // record cancelled, every record appended since dropped, the count set
  // back. Undoes a load that failed (records are only appended by it).
  void DropSince(int aLastHandle);

 protected:
  void DoBeforeOpen() override;
  // An empty, browsing master first gets one empty record, so the new
  // detail record has a master to link to.
  void DoBeforeInsert() override;
  // New record: the handle count grows, HANDLE takes it, and every link
  // handle takes its master's current HANDLE.
  void DoAfterInsert() override;

 private:
  void BuildXsdFields();

  std::string FXPath;
  std::vector<GroupElement> FGroupElements;
  // Each path once, by number; each record (by HANDLE) the numbers it holds.
  std::unordered_map<std::string, int> FPresentPaths;
  std::unordered_map<std::int64_t, std::vector<int>> FPresent;
  int FLastHandle = 0;
  std::unique_ptr<data::TDataSource> FOwnSource;
  data::TDataSource* FDataSource = nullptr;
};

// The generated datasets in creation order, root first; owns them.
// Datasets are shared so that handlers can tell when one was freed.
class ZEL_GOV_EXPORT TzelXsdDatasetList {
 public:
  TzelXsdDatasetList() = default;
  ~TzelXsdDatasetList();
  TzelXsdDatasetList(const TzelXsdDatasetList&) = delete;
  TzelXsdDatasetList& operator=(const TzelXsdDatasetList&) = delete;

  int Add(std::shared_ptr<TZelXSDClientDataSet> aXSDClientDataSet);
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  TZelXSDClientDataSet* Items(int i) const { return FItems.at(static_cast<std::size_t>(i)).get(); }
  TZelXSDClientDataSet* operator[](int i) const { return Items(i); }
  const std::shared_ptr<TZelXSDClientDataSet>& Shared(int i) const { return FItems.at(static_cast<std::size_t>(i)); }
  int IndexOf(const TZelXSDClientDataSet* aDataSet) const noexcept;
  // Frees every dataset (details first).
  void Clear();

  // Name compared ignoring ASCII case; null when none.
  TZelXSDClientDataSet* GetDataSetByName(std::string_view aDatasetName) const;
  // Last to first, posts each one in edit or insert state.
  void PostDataSetsInList();
  void CancelDataSetsInList();
  void CleanDataSetsInList();

  // The guard of the builder that owns the list (changes through the list
  // are refused while it is in a call's walk); none for a list of its own.
  void SetEmUso(TzelXsdEmUso* aUso) noexcept { FEmUso = aUso; }

 private:
  std::vector<std::shared_ptr<TZelXSDClientDataSet>> FItems;
  TzelXsdEmUso FProprio;
  TzelXsdEmUso* FEmUso = &FProprio;
};

// A small facade over one dataset. It does not own the dataset: once the
// dataset is freed (a new generation), every use raises EzelXSDException
// until the handler list binds it to the new dataset of the same name.
class ZEL_GOV_EXPORT TzelXsdClientDatasetHandler {
 public:
  explicit TzelXsdClientDatasetHandler(std::shared_ptr<TZelXSDClientDataSet> aXsdClientDataSet);

  const std::string& Name() const noexcept { return FName; }
  void SetName(std::string aName) { FName = std::move(aName); }
  // The dataset, or null once it was freed.
  TZelXSDClientDataSet* DataSet() const noexcept { return FXSDClientDataset.lock().get(); }
  void Bind(std::shared_ptr<TZelXSDClientDataSet> aDataSet) { FXSDClientDataset = aDataSet; }

  // The field of that name (ASCII case ignored). Unknown name: the engine's
  // EDatabaseError; a HANDLE field: EzelXSDException.
  TZelXSDCustomField& Campo(std::string_view ANome) const;
  // True for any field definition but the first (HANDLE).
  bool CampoExiste(std::string_view ANome) const;
  void Incluir();
  void Editar();
  void Salvar();
  void Cancelar();
  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const;
  int Count() const;
  data::TDataSetState State() const;
  // Field names separated by ";".
  std::string GetFieldList() const;

 private:
  TZelXSDClientDataSet& Ds() const;

  std::weak_ptr<TZelXSDClientDataSet> FXSDClientDataset;
  std::string FName;
};

class ZEL_GOV_EXPORT TzelXsdClientDatasetHandlerList {
 public:
  TzelXsdClientDatasetHandlerList() = default;
  TzelXsdClientDatasetHandlerList(const TzelXsdClientDatasetHandlerList&) = delete;
  TzelXsdClientDatasetHandlerList& operator=(const TzelXsdClientDatasetHandlerList&) = delete;

  // The handler "hndl<dataset name>", created on first request; a handler of
  // that name whose dataset was freed is bound to this one. The handler
  // stays valid as long as the list (Clear frees it).
  TzelXsdClientDatasetHandler& Load(const std::shared_ptr<TZelXSDClientDataSet>& XSDClientDataset);
  // Exact name; null when none.
  TzelXsdClientDatasetHandler* GetHandlerByName(std::string_view aName) const;
  TzelXsdClientDatasetHandler* GetHandlerByDataSet(std::string_view aDataSetName) const;
  // EzelXSDException "Indexador "%d" não foi encontrado." out of range.
  TzelXsdClientDatasetHandler& GetHandlerByIndex(int aIndex) const;
  void Clear() noexcept { FList.clear(); }
  int Count() const noexcept { return static_cast<int>(FList.size()); }

 private:
  std::vector<std::unique_ptr<TzelXsdClientDatasetHandler>> FList;
};

class ZEL_GOV_EXPORT TzelXsdStringList : public TStringList {
 public:
  // First line holding "=" whose text after the first "=" equals Value
  // (ASCII case ignored); -1 when none.
  int IndexOfValue(std::string_view Value) const;
};

// One record per key of the mapping INI file: Section (50), Name (50) and
// Value (512 characters; longer texts are cut when loaded).
class ZEL_GOV_EXPORT TzelMappingFile {
 public:
  TzelMappingFile();
  ~TzelMappingFile();
  TzelMappingFile(const TzelMappingFile&) = delete;
  TzelMappingFile& operator=(const TzelMappingFile&) = delete;

  // Every section and key in file order; a missing file gives an empty
  // table. Failure: EzelXSDException "Erro ao carregar arquivo de Mapping."
  void LoadMapping(const std::string& FileName);
  // Name of the first row of that section with that value (both exact).
  std::string FindFieldNameByXpath(std::string_view DatasetName, std::string_view Xpath) const;
  bool IsEmpty() const;
  // Clears Strings, then one "Name=Value" line per row of the section.
  void ReadSectionValues(std::string_view Section, TStringList& Strings) const;
  const data::TClientDataSet& DataSet() const noexcept { return *FDataset; }

 private:
  struct Row {
    std::string section, name, value;
  };
  std::unique_ptr<data::TClientDataSet> FDataset;
  std::vector<Row> FRows;  // what the table holds, for lookups
};

// One loaded XSD document with the namespace table of its schema element.
class ZEL_GOV_EXPORT TzelXmlSchema : public TzelXPath {
 public:
  TzelXmlSchema();
  ~TzelXmlSchema() override;
  TzelXmlSchema(const TzelXmlSchema&) = delete;
  TzelXmlSchema& operator=(const TzelXmlSchema&) = delete;

  // Parses the text (no network, entities or DTD; a text that does not parse
  // throws zel::EOleException) and rebuilds the namespace table: first, when
  // no default namespace is declared, ("xmlns", targetNamespace or ""); then
  // one row per declaration on the schema element, in document order.
  // The prefix "xsd" is set for selections.
  void SetXMl(const std::string& aXml) override;
  const std::string& XmlSchemaName() const noexcept { return FXmlSchemaName; }
  void SetXmlSchemaName(std::string aName) { FXmlSchemaName = std::move(aName); }

  // EzelXSDException "Não foi encontrado namespace com o prefixo "%s"".
  std::string NamespaceByPrefix(std::string_view aNsPrefix) const;
  // The declaring attribute's name ("xmlns" or "xmlns:p"); EzelXSDException
  // "Não foi encontrado prefixo para o namespace "%s"".
  std::string PrefixOfNamespace(std::string_view aNamespace) const;
  // Whether some row of the namespace table holds aNamespace.
  bool DeclaresNamespace(std::string_view aNamespace) const;
  // The first "elementFormDefault" and "targetNamespace" attributes of the
  // document, wherever they stand, as of the last load.
  TzelXSDFormDefaultType ElementFormDefault() const;
  const std::string& TargetNamespace() const;
  // The same for "attributeFormDefault".
  TzelXSDFormDefaultType AttributeFormDefault() const noexcept { return FAttributeFormDefault; }
  // The prefix p of the first "xmlns:p" row holding aNamespace; "" when none.
  std::string NamedPrefixOf(std::string_view aNamespace) const;
  const data::TClientDataSet& SchemaNamespaces() const noexcept { return *FSchemaNamespaces; }

  // The schema element (null before SetXMl); valid until the next SetXMl.
  _xmlNode* SchemaElement() const noexcept;

 private:
  std::unique_ptr<data::TClientDataSet> FSchemaNamespaces;
  void ReadSchemaAttributes();

  std::vector<std::pair<std::string, std::string>> FRows;  // prefix attribute, namespace
  std::string FXmlSchemaName;
  TzelXSDFormDefaultType FElementFormDefault = fdtUnqualified;
  TzelXSDFormDefaultType FAttributeFormDefault = fdtUnqualified;
  std::string FTargetNamespace;
};

// The loaded schemas; item 0 is the main one. Owns them.
class ZEL_GOV_EXPORT TzelXmlSchemaList {
 public:
  int Add(std::unique_ptr<TzelXmlSchema> aSchemaXml);
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  TzelXmlSchema* Items(int i) const { return FItems.at(static_cast<std::size_t>(i)).get(); }
  void Clear() noexcept { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TzelXmlSchema>> FItems;
};

// The lines joined with ",", trimmed, every double quote removed.
ZEL_GOV_EXPORT std::string ExtractXpathText(const TStringList& aList);
// "" for ""; else the name expanded against the host folder, which must be
// an existing file: EzelXSDFileNotFound "Arquivo não encontrado: "%s"".
ZEL_GOV_EXPORT std::string CheckFile(const std::string& FileName);

template <class Base>
std::string TzelXSDFieldOf<Base>::GetXPathText() const {
  return ExtractXpathText(FXPath);
}

}  // namespace zel::gov
