// Turns one element of an XML schema (with its imports and includes) into a
// tree of in-memory datasets: a root dataset for the start element, a detail
// dataset for every element below it that may repeat, a text field for
// every simple value (element or attribute), a link field in the master for
// each detail, and integer HANDLE fields that tie detail records to their
// master record. Every field and dataset remembers its element's path; the
// namespace of each qualified element is recorded per path.
//
// Schemas are read from local files only. A failed generation leaves no
// datasets and no schemas behind. One caller thread: while a call loads,
// writes or generates, a handler of it (or another thread) may read
// properties, and every call that would change the object is refused with
// EzelXSDException "operação em andamento" (see TzelXsdEmUso).
#pragma once

#include "legacy/zelGovExport.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "legacy/zelXsdUtils.h"

namespace zel::gov {

class ZEL_GOV_EXPORT TzelCustomXsdDataset {
 public:
  TzelCustomXsdDataset();
  virtual ~TzelCustomXsdDataset();
  TzelCustomXsdDataset(const TzelCustomXsdDataset&) = delete;
  TzelCustomXsdDataset& operator=(const TzelCustomXsdDataset&) = delete;

  // --- settings ---
  const std::string& XsdFile() const noexcept { return FXsdFile; }
  // CheckFile: a missing file raises EzelXSDFileNotFound before anything is stored.
  virtual void SetXsdFile(const std::string& aValue);
  const std::string& MappingFileName() const noexcept { return FMappingFileName; }
  // CheckFile; a new name is stored and its mapping loaded.
  virtual void SetMappingFileName(const std::string& aValue);
  const TStringList& IgnoredXPaths() const noexcept { return FIgnoredXPaths; }
  void SetIgnoredXPaths(const TStringList& aValue) {
    TzelXsdEmUso::Entrada entrada(FEmUso);
    FIgnoredXPaths = aValue;
  }
  const std::string& StartNode() const noexcept { return FStartNode; }
  void SetStartNode(std::string aValue) {
    TzelXsdEmUso::Entrada entrada(FEmUso);
    FStartNode = std::move(aValue);
  }
  const std::string& XMLHeader() const noexcept { return FXMLHeader; }
  void SetXMLHeader(std::string aValue) {
    TzelXsdEmUso::Entrada entrada(FEmUso);
    FXMLHeader = std::move(aValue);
  }
  const TStringList& RootAttributes() const noexcept { return FRootAttributes; }
  void SetRootAttributes(const TStringList& aValue) {
    TzelXsdEmUso::Entrada entrada(FEmUso);
    FRootAttributes = aValue;
  }
  // The lines joined with ";", trimmed, without double quotes.
  std::string RootAttributesText() const;
  bool UseNamespacePrefixes() const noexcept { return FUseNamespacePrefixes; }
  void SetUseNamespacePrefixes(bool aValue) {
    TzelXsdEmUso::Entrada entrada(FEmUso);
    FUseNamespacePrefixes = aValue;
  }
  bool IgnoreUnknownElements() const noexcept { return FIgnoreUnknownElements; }
  void SetIgnoreUnknownElements(bool aValue) {
    TzelXsdEmUso::Entrada entrada(FEmUso);
    FIgnoreUnknownElements = aValue;
  }
  bool DebugMode() const noexcept { return FDebugMode; }
  void SetDebugMode(bool aValue) {
    TzelXsdEmUso::Entrada entrada(FEmUso);
    FDebugMode = aValue;
  }

  // Called with each dataset after its last field, before it is opened.
  const TzelXsdDataSetNotifyEvent& OnBeforeCreateNewDataSet() const noexcept { return FBeforeCreateNewDataSet; }
  void SetOnBeforeCreateNewDataSet(TzelXsdDataSetNotifyEvent aEvent) {
    TzelXsdEmUso::Entrada entrada(FEmUso);
    FBeforeCreateNewDataSet = std::move(aEvent);
  }
  const TzelXsdDataSetNotifyEvent& OnBeforeReadRecord() const noexcept { return FBeforeReadRecord; }
  void SetOnBeforeReadRecord(TzelXsdDataSetNotifyEvent aEvent) {
    TzelXsdEmUso::Entrada entrada(FEmUso);
    FBeforeReadRecord = std::move(aEvent);
  }
  const TzelXsdBeforeGenerateNode& OnBeforeGenerateNode() const noexcept { return FBeforeGenerateNode; }
  void SetOnBeforeGenerateNode(TzelXsdBeforeGenerateNode aEvent) {
    TzelXsdEmUso::Entrada entrada(FEmUso);
    FBeforeGenerateNode = std::move(aEvent);
  }

  // --- results ---
  // "xmlns" or "xmlns:p" = "namespace" (in double quotes), one per namespace used.
  const TStringList& UsedNamespaces() const noexcept { return FUsedNamespaces; }
  void SetUsedNamespaces(const TStringList& aValue) {
    TzelXsdEmUso::Entrada entrada(FEmUso);
    FUsedNamespaces = aValue;
  }
  TzelXmlSchemaList& XmlSchemas() noexcept { return *FXmlSchemas; }
  TzelXsdDatasetList& DataSetList() noexcept { return *FDataSetList; }
  const TzelXsdDatasetList& DataSetList() const noexcept { return *FDataSetList; }
  TZelXSDClientDataSet* DsPrincipal() const noexcept { return FDsPrincipal; }
  bool DataSetsGerados() const noexcept { return FDataSetsGerados; }
  // The generation log (empty unless DebugMode).
  std::string Log() const { return FLog.Text(); }
  const TzelMappingFile& Mapping() const noexcept { return *FMapping; }

  // Builds the datasets for the top-level element ElementName of the main
  // schema. Failures reset the object and pass on.
  virtual void CreateXsdDataSet(const std::string& ElementName);
  TZelXSDClientDataSet* GetDataSetByName(std::string_view aName) const;
  // The namespace recorded for the element path (ASCII case ignored); "".
  std::string GetXPathNamespace(std::string_view aXPath) const;
  // "p:" for the path's namespace; a default namespace (declared by plain
  // "xmlns" in the main schema) gives "default:", or "" with BlankIfDefault.
  // "" when no namespace is recorded for the path.
  std::string GetXPathNodePrefix(std::string_view aXPath, bool BlankIfDefault) const;
  void RelateXPathToNamespace(const std::string& aXPath, const std::string& aNamespace);
  void RelateNodeToNsPrefix(const std::string& aNodeName, const std::string& aNsPrefix);

  // The step an element (aLocalName) or attribute ("@" and its name) of
  // aNamespace takes below aParentPath: its name, or, where one of another
  // namespace took that path first, the name qualified by a prefix ("p:v",
  // "@p:a") so that both keep a place of their own.
  std::string PathStep(std::string_view aParentPath, std::string_view aNamespace, std::string_view aLocalName) const;

  // Path, "/", Name (either alone when the other is empty).
  static std::string AddPath(const std::string& Path, const std::string& Name);

  // The guard every call that loads, writes, generates or changes this
  // object holds (the readers and the writer included).
  TzelXsdEmUso& EmUso() const noexcept { return FEmUso; }

 protected:
  // Empties datasets, schemas, log and namespace tables.
  virtual void Reset();
  virtual bool IsQualifiedElement(const std::string& Name) const;

 private:
  void LoadSchemas(const std::string& FileName);
  // One schema file, when not loaded yet: the files it imports and includes.
  std::vector<std::string> LoadSchema(const std::string& FileName);
  // ParseNode of a node met through a reference (or the top element),
  // refusing one already being expanded further up.
  void Expand(_xmlNode* Node, const std::string& Name, const std::string& XPath);
  void ParseNode(_xmlNode* Node, std::string Name, std::string XPath);
  void ParseElement(_xmlNode* Node, std::string XPath);
  void ParseAttribute(_xmlNode* Node, const std::string& XPath);
  _xmlNode* XpathsGetReferenceNode(const std::string& QName);
  // The first top-level declaration of that kind and name in the schema
  // element; null when none.
  _xmlNode* IndexedTopLevel(const _xmlNode* Schema, std::string_view Kind, std::string_view Name) const;
  // The same among top-level declarations of the given kinds.
  _xmlNode* FindReference(const std::string& QName, std::initializer_list<const char*> aKinds);
  // A group reference, an attribute group reference or a derivation: the
  // fields they stand for, in place.
  void ParseComposition(_xmlNode* Node, const std::string& Name, const std::string& XPath);
  // Particle: where the element's occurrences are stated (Node itself, or
  // the reference that led to it).
  bool NeedCreateNewDataset(_xmlNode* Node, _xmlNode* Particle) const;
  // Refuses a second dataset that a lookup by name could not tell apart.
  void CheckDatasetName(const std::string& Name, const std::string& XPath);
  // Whether an element declared at Node belongs to its schema's namespace.
  bool QualifiedDeclaration(_xmlNode* Node) const;
  bool QualifiedAttribute(_xmlNode* Node) const;
  // The loaded schema Node was read from.
  const TzelXmlSchema* DeclaringSchema(_xmlNode* Node) const;
  // PathStep, taking the path for this namespace when it is free.
  std::string PathStepFor(const std::string& Parent, const std::string& Namespace, const std::string& LocalName);
  static std::string StepKey(std::string_view Parent, std::string_view Namespace, std::string_view LocalName);
  void CreateField(const std::string& Name, const std::string& Kind, const std::string& XPath);
  void CreateNewDataset(const std::string& Name, const std::string& XPath);
  void CloseNewDataset(const std::string& Name);
  void AddLog(const std::string& aText);
  void OutputDebug(const std::string& aText);
  TzelXmlSchema& MainSchema() const;

  mutable TzelXsdEmUso FEmUso;
  TStringList FUsedNamespaces;
  std::unique_ptr<TzelXmlSchemaList> FXmlSchemas;
  TStringList FLog;
  std::unique_ptr<TzelXsdDatasetList> FDataSetList;
  std::string FXsdFile;
  std::string FMappingFileName;
  std::unique_ptr<TzelMappingFile> FMapping;
  int FLogLevel = 0;
  TStringList FIgnoredXPaths;
  std::string FStartNode;
  std::string FXMLHeader;
  TzelXsdDataSetNotifyEvent FBeforeCreateNewDataSet;
  TzelXsdDataSetNotifyEvent FBeforeReadRecord;
  TzelXsdBeforeGenerateNode FBeforeGenerateNode;
  TStringList FRootAttributes;
  TStringList FXpathsNamespaces;
  std::unordered_map<std::string, int> FXpathsIndex;  // lower-case path: its line
  TStringList FNodesNsPrefixes;
  bool FUseNamespacePrefixes = false;
  bool FIgnoreUnknownElements = false;
  bool FDataSetsGerados = false;
  TZelXSDClientDataSet* FOwnerDataset = nullptr;
  TZelXSDClientDataSet* FCurrentDataset = nullptr;
  TZelXSDClientDataSet* FDsPrincipal = nullptr;
  std::string FCurrentNsPrefix;
  TzelXmlSchema* FCurrentXmlSchema = nullptr;
  std::string FXpathStartNode;
  std::string FWalkStartNode;  // the start node until the root dataset opens
  bool FEndParsing = false;
  // Every element from the current dataset's element down to here is
  // required: a group element met now must be written even when empty.
  bool FRequiredChain = true;
  // Whether the simple type met so far on the way to the current value
  // accepts an empty value.
  bool FEmptyAllowed = true;
  // Lower-case paths of the fields made in each dataset.
  std::unordered_set<std::string> FFieldPaths;
  // Lower-case name of each dataset made so far: its place (the root's name).
  std::unordered_map<std::string, std::string> FDatasetPlaces;
  std::unordered_set<std::string> FLoadedSchemaFiles;  // normalised full paths
  // Lower-case element and attribute paths: the namespace that took each.
  std::unordered_map<std::string, std::string> FPathOwners;
  // StepKey: the qualified step of what found its path taken.
  std::unordered_map<std::string, std::string> FDistinctSteps;
  bool FDebugMode = false;
  // Schema nodes being expanded through a reference: meeting one again is a
  // content model that contains itself. At most kMaxReferenceDepth.
  std::vector<const _xmlNode*> FExpanding;
  static constexpr std::size_t kMaxReferenceDepth = 256;
  // Schema nodes the walk is inside, through references and nestings alike:
  // at most kMaxWalkDepth, which keeps its stack bounded (eight schema nodes
  // for each of the 256 levels a document can nest).
  std::size_t FWalkDepth = 0;
  static constexpr std::size_t kMaxWalkDepth = 2048;
  // Each schema element's top-level declarations: kind, '\0', name: the first.
  mutable std::unordered_map<const _xmlNode*, std::unordered_map<std::string, _xmlNode*>> FTopLevels;
  // The reference being expanded, for the global element it names.
  _xmlNode* FReferencingParticle = nullptr;
};

namespace xsd {
struct ReadForms;
}

// Common base of the XML and TX2 readers; holds the writer that turns the
// datasets of a builder back into one XML document. The builder is borrowed
// and must outlive the factory.
class ZEL_GOV_EXPORT TzelConvertFactory {
 public:
  explicit TzelConvertFactory(TzelCustomXsdDataset* aCustomXsdDataset);
  virtual ~TzelConvertFactory();
  TzelConvertFactory(const TzelConvertFactory&) = delete;
  TzelConvertFactory& operator=(const TzelConvertFactory&) = delete;

  // ftTx2 and ftXml give a new reader; ftRec gives none (null).
  static std::unique_ptr<TzelConvertFactory> GetActionFactory(TzelFileType aType,
                                                              TzelCustomXsdDataset* aCustomXsdDataset);

  // The builder must exist, have generated datasets, hold at least one, and
  // (unless aName is empty or unknown elements are ignored) hold aName.
  static void CheckXsdDs(const TzelCustomXsdDataset* aCustomXsdDataset, std::string_view aName);

  // Loads the mapping's "comandos" and root sections, in small letters.
  virtual void FeedMaps();
  // Fills the datasets from the input; records are appended.
  virtual void PopulaDataSet() = 0;
  // XMLHeader followed by the document the datasets make.
  virtual std::string GeraXMLEnvio();
  virtual void CheckBeforeReadRecord(TZelXSDClientDataSet& DataSet);
  virtual void CheckBeforeGenerateNode(data::TField& Field, int& ChosenPath);

  const std::string& FileName() const noexcept { return FFileName; }
  virtual void SetFileName(const std::string& aValue) { FFileName = aValue; }
  const std::string& FileContent() const noexcept { return *FFileContent; }
  // A copy of the text as the input: SetSharedContent.
  virtual void SetFileContent(const std::string& aValue) {
    SetSharedContent(std::make_shared<const std::string>(aValue));
  }
  // The text as the input, shared with the caller (never copied).
  virtual void SetSharedContent(std::shared_ptr<const std::string> aValue);
  TzelCustomXsdDataset* CustomXsdDataSet() const noexcept { return FCustomXsdDataSet; }

 protected:
  TzelMappingFile FMapping;
  TzelXsdStringList FComandsList;
  TStringList FFieldsList;
  std::string FFileName;
  std::shared_ptr<const std::string> FFileContent;  // never null
  TzelCustomXsdDataset* FCustomXsdDataSet;
  // How the document last read wrote each element (prefix, namespace
  // declarations), by path: the writer writes them so again.
  std::shared_ptr<xsd::ReadForms> FReadForms;
  // What the datasets hold before a read, to undo a read that fails.
  struct Marca;
  std::shared_ptr<Marca> Marcar() const;
  // Back to the mark: datasets, and how the last document read wrote its elements.
  void Desfazer(const Marca& aMarca);
  // The builder's guard (the factory's own without a builder).
  TzelXsdEmUso& EmUso() noexcept { return FCustomXsdDataSet != nullptr ? FCustomXsdDataSet->EmUso() : FProprio; }

 private:
  struct Writer;
  TzelXsdEmUso FProprio;
};

// Fills the datasets from an XML document shaped by the schema: elements
// named like a dataset start a record, values go to the innermost record's
// field with the value's path. Namespaces play no part.
class ZEL_GOV_EXPORT TZelConvertXMLToDataSet : public TzelConvertFactory {
 public:
  explicit TZelConvertXMLToDataSet(TzelCustomXsdDataset* aCustomXsdDataset);
  ~TZelConvertXMLToDataSet() override;

  // Reads and checks the file (when the name is not empty).
  void SetFileName(const std::string& aValue) override;
  // Checks the text; "" leaves no document.
  void SetSharedContent(std::shared_ptr<const std::string> aValue) override;
  // The input is read element by element into the datasets; the checked
  // input waiting is let go when they were filled from it, or before they
  // are written: the datasets hold what it said.
  void PopulaDataSet() override;
  std::string GeraXMLEnvio() override;

 private:
  struct Doc;
  struct Elements;
  // An element begins: its record, its form, its path for what it holds.
  void SetarCampos(_xmlNode* Node);
  // The element ends: its value, its attributes, its record posted.
  void FechaCampos(_xmlNode* Node);
  // A record of `aDs` begins, the current one until it is posted.
  void BeginRecord(TZelXSDClientDataSet* aDs);
  // Where the schema puts each dataset and each value.
  void MapPlaces();
  void SetarAtributo(_xmlNode* Node, const std::string& Path, bool EmptySets);
  TZelXSDClientDataSet* DatasetNode(std::string_view Name) const;
  // The dataset whose record the element at Path starts, or null.
  TZelXSDClientDataSet* DatasetAt(_xmlNode* Node, const std::string& Path) const;
  // The current dataset's field with that path (ASCII case ignored), or null.
  data::TField* FieldAt(const std::string& Path) const;
  // Gives the field its value, once per record.
  void Assign(data::TField& Field, const std::string& Path, const std::string& Value);

  std::unique_ptr<Doc> FXml;
  Elements* FElements = nullptr;             // only while PopulaDataSet runs
  TZelXSDClientDataSet* FDsAtual = nullptr;  // only while PopulaDataSet runs
  // Made for each PopulaDataSet: the detail datasets by their element's
  // path, every element path the datasets know, and the fields given a
  // value in each record being read (innermost last).
  std::unordered_map<std::string, TZelXSDClientDataSet*> FDatasetPlaces;
  std::unordered_set<std::string> FKnownPlaces;
  std::unordered_map<std::string, data::TField*> FFieldPlaces;  // path key: the field
  std::vector<std::unordered_set<const data::TField*>> FAssigned;
};

// Fills the datasets from TX2 text through the mapping file: command lines
// ("comandos" values) append or post a record of a dataset, name=value lines
// whose names the root section lists fill its fields.
class ZEL_GOV_EXPORT TZelConvertTx2ToDataSet : public TzelConvertFactory {
 public:
  // REQUIRES: the builder's datasets are generated when it has a mapping.
  explicit TZelConvertTx2ToDataSet(TzelCustomXsdDataset* aCustomXsdDataset);

  void SetFileName(const std::string& aValue) override;
  void SetSharedContent(std::shared_ptr<const std::string> aValue) override;
  void PopulaDataSet() override;
  const TStringList& Lines() const noexcept { return FTxt2File; }

 protected:
  // The dataset position of the command at Index (-1 for an unknown
  // dataset that is ignored).
  virtual int SetDataSetCommand(int Index);
  virtual bool SetFieldValue(int DataSetIndex, const std::string& Line);

 private:
  void Populate();
  TStringList FTxt2File;
};

}  // namespace zel::gov
