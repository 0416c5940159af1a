// Turns one element of an XML schema (with its imports and includes) into a
// tree of in-memory datasets: a root dataset for the start element, a detail
// dataset for every element below it that may repeat, a text field for
// every simple value (element or attribute), a link field in the master for
// each detail, and integer HANDLE fields that tie detail records to their
// master record. Every field and dataset remembers its element's path; the
// namespace of each qualified element is recorded per path.
//
// Schemas are read from local files only. A failed generation leaves no
// datasets and no schemas behind. One caller thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "legacy/zelXsdUtils.h"

namespace zel::gov {

class TzelCustomXsdDataset {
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
  void SetIgnoredXPaths(const TStringList& aValue) { FIgnoredXPaths = aValue; }
  const std::string& StartNode() const noexcept { return FStartNode; }
  void SetStartNode(std::string aValue) { FStartNode = std::move(aValue); }
  const std::string& XMLHeader() const noexcept { return FXMLHeader; }
  void SetXMLHeader(std::string aValue) { FXMLHeader = std::move(aValue); }
  const TStringList& RootAttributes() const noexcept { return FRootAttributes; }
  void SetRootAttributes(const TStringList& aValue) { FRootAttributes = aValue; }
  // The lines joined with ";", trimmed, without double quotes.
  std::string RootAttributesText() const;
  bool UseNamespacePrefixes() const noexcept { return FUseNamespacePrefixes; }
  void SetUseNamespacePrefixes(bool aValue) noexcept { FUseNamespacePrefixes = aValue; }
  bool IgnoreUnknownElements() const noexcept { return FIgnoreUnknownElements; }
  void SetIgnoreUnknownElements(bool aValue) noexcept { FIgnoreUnknownElements = aValue; }
  bool DebugMode() const noexcept { return FDebugMode; }
  void SetDebugMode(bool aValue) noexcept { FDebugMode = aValue; }

  // Called with each dataset after its last field, before it is opened.
  const TzelXsdDataSetNotifyEvent& OnBeforeCreateNewDataSet() const noexcept { return FBeforeCreateNewDataSet; }
  void SetOnBeforeCreateNewDataSet(TzelXsdDataSetNotifyEvent aEvent) { FBeforeCreateNewDataSet = std::move(aEvent); }
  const TzelXsdDataSetNotifyEvent& OnBeforeReadRecord() const noexcept { return FBeforeReadRecord; }
  void SetOnBeforeReadRecord(TzelXsdDataSetNotifyEvent aEvent) { FBeforeReadRecord = std::move(aEvent); }
  const TzelXsdBeforeGenerateNode& OnBeforeGenerateNode() const noexcept { return FBeforeGenerateNode; }
  void SetOnBeforeGenerateNode(TzelXsdBeforeGenerateNode aEvent) { FBeforeGenerateNode = std::move(aEvent); }

  // --- results ---
  // "xmlns" or "xmlns:p" = "namespace" (in double quotes), one per namespace used.
  const TStringList& UsedNamespaces() const noexcept { return FUsedNamespaces; }
  void SetUsedNamespaces(const TStringList& aValue) { FUsedNamespaces = aValue; }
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

  // Path, "/", Name (either alone when the other is empty).
  static std::string AddPath(const std::string& Path, const std::string& Name);

 protected:
  // Empties datasets, schemas, log and namespace tables.
  virtual void Reset();
  virtual bool IsQualifiedElement(const std::string& Name) const;

 private:
  void LoadSchemas(const std::string& FileName);
  // ParseNode of a node met through a reference (or the top element),
  // refusing one already being expanded further up.
  void Expand(_xmlNode* Node, const std::string& Name, const std::string& XPath);
  void ParseNode(_xmlNode* Node, std::string Name, std::string XPath);
  void ParseElement(_xmlNode* Node, std::string XPath);
  void ParseAttribute(_xmlNode* Node, const std::string& XPath);
  _xmlNode* XpathsGetReferenceNode(const std::string& QName);
  bool NeedCreateNewDataset(_xmlNode* Node) const;
  void CreateField(const std::string& Name, const std::string& Kind, const std::string& XPath);
  void CreateNewDataset(const std::string& Name, const std::string& XPath);
  void CloseNewDataset(const std::string& Name);
  void AddLog(const std::string& aText);
  void OutputDebug(const std::string& aText);
  TzelXmlSchema& MainSchema() const;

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
  std::string walkStartNode_;  // the start node until the root dataset opens
  bool FEndParsing = false;
  bool FDebugMode = false;
  // Schema nodes being expanded through a reference: meeting one again is a
  // content model that contains itself.
  std::vector<const _xmlNode*> FExpanding;
};

}  // namespace zel::gov
