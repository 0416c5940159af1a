/*
 * Turns an XSD schema named in a mapping INI into datasets, fills them from a TX2 or XML source
 * and writes them back as XML. The load methods choose the file type and source, then meet in
 * LoadFromFile, which generates the datasets if needed and lets the converter fill them; AsXML
 * sends the same datasets through the converter the other way. The config section must be set
 * before the mapping file, because each setter reloads the configuration. Calls nest freely on one
 * thread through the shared entry guard, while a second thread is refused with an exception.
 */
#include "legacy/zelXsdDataset.h"

#include "legacy/zelUtils.h"
#include "xsd_xml.h"
#include "zel/platform/fs.h"
#include "zel/platform/ini.h"

namespace zel::gov {

TzelXSDDataset::TzelXSDDataset() : FHandlerList(std::make_unique<TzelXsdClientDatasetHandlerList>()) {
  SetOnBeforeReadRecord([this](TZelXSDClientDataSet& ds) { BeforeReadRecord(ds); });
}

TzelXSDDataset::TzelXSDDataset(const std::string& aMappingFile, const std::string& aConfigSection, bool ACreateDatasets)
    : TzelXSDDataset() {
  // CheckFile accepts an empty name and returns empty text, so the empty case has to be refused
  // here.
  if (aMappingFile.empty()) throw EzelXSDFileNotFound::CreateFmt("Arquivo não encontrado: \"%s\"", {aMappingFile});
  CheckFile(aMappingFile);
  // The section goes first: LoadConfig throws on an empty section but returns quietly while there
  // is no mapping file.
  SetConfigSection(aConfigSection);
  SetMappingFileName(aMappingFile);
  LoadConfig();
  if (ACreateDatasets) CreateXSDDataset();
  SetOnBeforeReadRecord([this](TZelXSDClientDataSet& ds) { BeforeReadRecord(ds); });
}

TzelXSDDataset::~TzelXSDDataset() {
  // The converter was built with a pointer to this object, so it goes while the object is still
  // whole.
  FConverter.reset();
  FHandlerList.reset();
}

void TzelXSDDataset::SetConfigSection(const std::string& aValue) {
  TzelXsdEmUso::Entrada entrada(EmUso());
  FConfigSection = aValue;
  LoadConfig();
}

void TzelXSDDataset::SetMappingFileName(const std::string& aValue) {
  TzelXsdEmUso::Entrada entrada(EmUso());
  TzelCustomXsdDataset::SetMappingFileName(aValue);
  LoadConfig();
}

void TzelXSDDataset::SetFileType(TzelFileType aValue) {
  TzelXsdEmUso::Entrada entrada(EmUso());
  if (aValue == FFileType) return;
  FFileType = aValue;
  // The cached converter belongs to the old type; GetConverter builds the new one on the next use.
  FConverter.reset();
}

void TzelXSDDataset::SetFileName(const std::string& aValue) {
  TzelXsdEmUso::Entrada entrada(EmUso());
  // The stored name is the expanded path, so this shortcut compares the raw argument with an
  // expanded one.
  if (aValue == FFilename) return;
  const std::string expanded = ExpandPath(aValue);
  if (aValue.empty() || !fs::FileExists(expanded)) {
    throw EzelXSDException::CreateFmt("Arquivo não encontrado: \"%s\"", {aValue});
  }
  FFilename = expanded;
}

void TzelXSDDataset::LoadConfig() {
  TzelXsdEmUso::Entrada entrada(EmUso());
  if (FConfigSection.empty()) throw EzelXSDException("Propriedade ConfigSection não configurada.");
  if (MappingFileName().empty()) return;
  ini::TMemIniFile ini(MappingFileName());
  // A missing section is not an error: the settings keep the values they had.
  if (!ini.SectionExists(FConfigSection)) return;
  std::string folder = ExpandPath(fs::ExtractFilePath(MappingFileName()));
  FixSlash(folder);
  // XsdFile is taken relative to the mapping file's folder, not to the working directory.
  SetXsdFile(folder + ini.ReadString(FConfigSection, "XsdFile", ""));
  TStringList ignored;
  for (std::string& path : xsd::SplitDelimited(ini.ReadString(FConfigSection, "IgnoredXPaths", ""), ';')) {
    ignored.Add(std::move(path));
  }
  SetIgnoredXPaths(ignored);
  FXSDElementName = ini.ReadString(FConfigSection, "XSDElementName", "");
  SetXMLHeader(ini.ReadString(FConfigSection, "XMLHeader", ""));
  FXSDStartNode = ini.ReadString(FConfigSection, "XSDStartNode", "");
  SetUseNamespacePrefixes(ini.ReadBool(FConfigSection, "UseNamespacePrefixes", false));
  TStringList attributes;
  // A value such as "a=1;b=2" becomes "a=1\rb=2", one attribute per line.
  attributes.SetText(ReplaceAll(ini.ReadString(FConfigSection, "RootAttributes", ""), ";", "\r"));
  SetRootAttributes(attributes);
}

void TzelXSDDataset::CreateXSDDataset() {
  TzelXsdEmUso::Entrada entrada(EmUso());
  SetStartNode(FXSDStartNode);
  CreateXsdDataSet(FXSDElementName);
}

TzelConvertFactory& TzelXSDDataset::GetConverter() {
  TzelXsdEmUso::Entrada entrada(EmUso());
  if (!FConverter) {
    FConverter = TzelConvertFactory::GetActionFactory(FFileType, this);
    if (!FConverter) throw EzelXSDException("Não há conversor para o tipo de arquivo informado.");
  }
  // The source is handed over again on every call, since it may have changed while the converter
  // stayed cached. A file name wins over content held in memory.
  if (!FFilename.empty()) {
    FConverter->SetFileName(FFilename);
  } else {
    FConverter->SetSharedContent(FFileContent);
  }
  return *FConverter;
}

void TzelXSDDataset::LoadFromFile() {
  TzelXsdEmUso::Entrada entrada(EmUso());
  if (!DataSetsGerados()) CreateXSDDataset();
  GetConverter().PopulaDataSet();
}

void TzelXSDDataset::LoadFromTx2(const std::string& Tx2FileName) {
  TzelXsdEmUso::Entrada entrada(EmUso());
  // Checked before SetFileType, so a missing file leaves the current type, converter and file name
  // as they were.
  if (Tx2FileName.empty() || !fs::FileExists(ExpandPath(Tx2FileName))) {
    throw EzelXSDException::CreateFmt("O arquivo TX2 \"%s\" não foi encontrado.", {Tx2FileName});
  }
  SetFileType(ftTx2);
  SetFileName(Tx2FileName);
  LoadFromFile();
}

void TzelXSDDataset::LoadFromXMLFile(const std::string& XMLFileName) {
  TzelXsdEmUso::Entrada entrada(EmUso());
  if (XMLFileName.empty() || !fs::FileExists(ExpandPath(XMLFileName))) {
    throw EzelXSDException::CreateFmt("O arquivo XML \"%s\" não foi encontrado.", {XMLFileName});
  }
  SetFileType(ftXml);
  SetFileName(XMLFileName);
  LoadFromFile();
}

void TzelXSDDataset::LoadFromXMLContent(const std::string& XML) {
  TzelXsdEmUso::Entrada entrada(EmUso());
  if (XML.empty()) throw EzelXSDException("XML não informado.");
  SetFileType(ftXml);
  SetFileContent(XML);
  LoadFromFile();
}

std::string TzelXSDDataset::AsXML() {
  TzelXsdEmUso::Entrada entrada(EmUso());
  if (!DataSetsGerados()) CreateXSDDataset();
  return GetConverter().GeraXMLEnvio();
}

TzelXsdClientDatasetHandler& TzelXSDDataset::DataSetByName(const std::string& DataSetName) {
  // The true flag admits this call while the same thread is walking the datasets, but not while it
  // is generating them.
  TzelXsdEmUso::Entrada entrada(EmUso(), true);
  TZelXSDClientDataSet* ds = GetDataSetByName(DataSetName);
  if (ds == nullptr) throw EzelXSDException::CreateFmt("DataSet %s não foi encontrado", {DataSetName});
  return FHandlerList->Load(DataSetList().Shared(DataSetList().IndexOf(ds)));
}

// Decides, for the record the dataset stands on, which fields go into the XML. Handle and link
// fields are skipped and so keep the false set in their constructors.
void TzelXSDDataset::BeforeReadRecord(TZelXSDClientDataSet& DataSet) {
  for (data::TField* field : DataSet.Fields()) {
    if (dynamic_cast<TZelHandleField*>(field) || dynamic_cast<TZelFieldLink*>(field)) continue;
    IzelXSDField* xsdField = AsXSDField(field);
    if (xsdField == nullptr) continue;
    // An empty value the input held is written back where the schema
    // accepts it empty.
    bool generate = !field->IsNull();
    if (!generate && xsdField->GetXPath().Count() > 0) {
      auto* custom = dynamic_cast<TZelXSDCustomField*>(field);
      // A null field is still written when its first XPath was marked present for this record and
      // the field accepts empty text; a field that is not a TZelXSDCustomField has no such
      // restriction.
      generate = (custom == nullptr || custom->EmptyAllowed()) && DataSet.Present(xsdField->GetXPath()[0]);
    }
    xsdField->SetGenerateFieldInXML(generate);
  }
}

}  // namespace zel::gov
