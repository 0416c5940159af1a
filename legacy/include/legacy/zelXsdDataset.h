// The XSD dataset component: one section of the mapping INI file names the
// schema, the element, the start node, the header and root attributes of
// written documents and the paths to leave out. Datasets are generated on
// first need, filled from a TX2 file, an XML file or an XML text, reached
// through handlers, and written back as XML.
//
// Handlers handed out by DataSetByName live as long as the component. After
// a new generation a handler refuses to work until DataSetByName is asked
// for it again, which binds it to the new dataset of that name.
//
// From the handlers of a read or a write (OnBeforeReadRecord,
// OnBeforeGenerateNode, dataset events) a host may read properties and ask
// DataSetByName; loading, writing, generating, clearing and setters are
// refused at once with EzelXSDException "operação em andamento", as is every
// call of another thread while a call runs.
#pragma once

#include "legacy/zelGovExport.h"

#include <memory>
#include <string>

#include "legacy/zelXsdCustomDataset.h"

namespace zel::gov {

class ZEL_GOV_EXPORT TzelXSDDataset : public TzelCustomXsdDataset {
 public:
  TzelXSDDataset();
  // aMappingFile must exist (EzelXSDFileNotFound); the section is read, and
  // with ACreateDatasets the datasets are generated.
  TzelXSDDataset(const std::string& aMappingFile, const std::string& aConfigSection, bool ACreateDatasets);
  ~TzelXSDDataset() override;

  const std::string& XSDElementName() const noexcept { return FXSDElementName; }
  void SetXSDElementName(std::string aValue) {
    TzelXsdEmUso::Entrada entrada(EmUso());
    FXSDElementName = std::move(aValue);
  }
  const std::string& XSDStartNode() const noexcept { return FXSDStartNode; }
  void SetXSDStartNode(std::string aValue) {
    TzelXsdEmUso::Entrada entrada(EmUso());
    FXSDStartNode = std::move(aValue);
  }
  const std::string& FileName() const noexcept { return FFilename; }
  // Expanded against the host folder; must name an existing file
  // (EzelXSDException "Arquivo não encontrado: "%s""). Equal names: nothing.
  void SetFileName(const std::string& aValue);
  TzelFileType FileType() const noexcept { return FFileType; }
  // A different type drops the current reader.
  void SetFileType(TzelFileType aValue);
  const std::string& FileContent() const noexcept { return *FFileContent; }
  // Held once: the reader shares it.
  void SetFileContent(std::string aValue) {
    TzelXsdEmUso::Entrada entrada(EmUso());
    FFileContent = std::make_shared<const std::string>(std::move(aValue));
  }
  const std::string& ConfigSection() const noexcept { return FConfigSection; }
  // Stores, then LoadConfig.
  void SetConfigSection(const std::string& aValue);
  void SetMappingFileName(const std::string& aValue) override;
  TzelXsdClientDatasetHandlerList& HandlerList() noexcept { return *FHandlerList; }

  // Reads the seven keys of the configuration section, when it exists.
  void LoadConfig();
  void CreateXSDDataset();
  void LoadFromTx2(const std::string& Tx2FileName);
  void LoadFromXMLFile(const std::string& XMLFileName);
  void LoadFromXMLContent(const std::string& XML);
  // Generates when needed, then the document of the datasets.
  std::string AsXML();
  // The handler of a generated dataset (ASCII case ignored);
  // EzelXSDException "DataSet %s não foi encontrado".
  TzelXsdClientDatasetHandler& DataSetByName(const std::string& DataSetName);
  // Default OnBeforeReadRecord: only fields with text are written.
  void BeforeReadRecord(TZelXSDClientDataSet& DataSet);

 protected:
  // The reader of the current file type, given the input again.
  TzelConvertFactory& GetConverter();
  void LoadFromFile();

 private:
  std::string FFilename;
  std::unique_ptr<TzelConvertFactory> FConverter;
  std::string FXSDElementName;
  std::string FXSDStartNode;
  TzelFileType FFileType = ftTx2;
  std::shared_ptr<const std::string> FFileContent = std::make_shared<const std::string>();
  std::unique_ptr<TzelXsdClientDatasetHandlerList> FHandlerList;
  std::string FConfigSection;
};

}  // namespace zel::gov
