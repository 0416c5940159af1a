// Dictionary-driven datasets: a fiscal document described as in-memory parts
// (one dataset per part, one text field per field) declared in a dictionary
// XML file, filled record by record, checked on save, and turned into XML
// through a text template with placeholders "@P(field)" and "@P(*)", where P
// is the one-character part name.
//
// Dictionary layout: the root's child elements are the parts (upper-case
// names); a part's first child element holds one element per field (attributes
// "nome", "tamanho", "requerido", "tagvazia", "visible", "tpnode", "enum",
// "dica", "display"), its second child element is the link to the master part
// ("mastersource", "masterfield", "keyfield"). Every part declares a "handle"
// field, which numbering fills.
//
// Values are XML-escaped when rendered; references already in a value
// ("&amp;", "&#231;"...) are kept. One thread at a time.
#pragma once

#include "legacy/zelGovExport.h"

#include <memory>
#include <string>
#include <vector>

#include "legacy/zelException.h"
#include "legacy/zelXMLUtils.h"
#include "zel/platform/dataset.h"
#include "zel/platform/strings.h"

namespace zel::gov {

class ZEL_GOV_EXPORT TXmlField : public data::TStringField {
 public:
  explicit TXmlField(std::string aFieldName = {}, int aSize = 0) : TStringField(std::move(aFieldName), aSize) {}

  virtual std::string GetDica() const { return FDica; }
  virtual bool GetGeraTagVazia() const { return FGeraTagVazia; }
  virtual std::string GetTagXML() const { return FTagXML; }
  virtual std::string GetTpNode() const { return FTpNode; }
  virtual void SetTpNode(const std::string& aValue) { FTpNode = aValue; }
  virtual void SetTagXml(const std::string& aValue) { FTagXML = aValue; }
  virtual void SetGeraTagVazia(bool aValue) { FGeraTagVazia = aValue; }
  virtual void SetDica(const std::string& aValue) { FDica = aValue; }
  // The allowed values, one per line, lines separated by CR LF.
  virtual std::string GetEnumText() const;
  // Adds the ","-separated items, blanks kept, to the allowed values.
  virtual void SetEnum(const std::string& aValue);
  // A non-empty value outside the allowed values (letter case ignored)
  // raises EzelDataSetException.
  virtual void ValidarConteudo();

  std::string TpNode() const { return GetTpNode(); }
  std::string TagXml() const { return GetTagXML(); }
  bool GeraTagVazia() const { return GetGeraTagVazia(); }
  std::string Dica() const { return GetDica(); }
  const std::vector<std::string>& Enum() const noexcept { return FEnum; }

 private:
  std::vector<std::string> FEnum;
  std::string FTagXML;
  std::string FTpNode;
  std::string FDica;
  bool FGeraTagVazia = false;
};

class ZEL_GOV_EXPORT TXmlDataSet : public data::TClientDataSet {
 public:
  explicit TXmlDataSet(std::string aName = {});
  ~TXmlDataSet() override;

  virtual data::TDataSource* GetDataSource() const { return FDataSource; }
  virtual std::string GetTagXML() const { return FTagXML; }
  virtual std::string GetXMLKeyField() const { return FXMLKeyField; }
  virtual std::string GetXMLMasterField() const { return FXMLMasterField; }
  virtual std::string GetXmlMasterSource() const { return FXmlMasterSource; }
  virtual void SetTagXML(const std::string& aValue) { FTagXML = aValue; }
  virtual void SetXMLMasterField(const std::string& aValue) { FXMLMasterField = aValue; }
  virtual void SetXmlMasterSource(const std::string& aValue) { FXmlMasterSource = aValue; }
  virtual void SetXMLKeyField(const std::string& aValue) { FXMLKeyField = aValue; }
  // Borrowed: the caller keeps the source alive while it is set. The part's
  // own source stays owned by the part either way.
  virtual void SetDataSource(data::TDataSource* aValue) { FDataSource = aValue; }

  std::string TagXML() const { return GetTagXML(); }
  std::string XMLMasterSource() const { return GetXmlMasterSource(); }
  std::string XMLMasterField() const { return GetXMLMasterField(); }
  std::string XMLKeyField() const { return GetXMLKeyField(); }
  data::TDataSource* DataSource() const { return GetDataSource(); }

 private:
  std::unique_ptr<data::TDataSource> FOwnDataSource;
  data::TDataSource* FDataSource = nullptr;
  std::string FTagXML;
  std::string FXMLKeyField;
  std::string FXMLMasterField;
  std::string FXmlMasterSource;
};

class ZEL_GOV_EXPORT TzelXMLDataSet {
 public:
  using TListDataSets = std::vector<std::unique_ptr<TXmlDataSet>>;

  TzelXMLDataSet();
  virtual ~TzelXMLDataSet();
  TzelXMLDataSet(const TzelXMLDataSet&) = delete;
  TzelXMLDataSet& operator=(const TzelXMLDataSet&) = delete;

  // A new field owned by the part (not yet added to it).
  virtual std::unique_ptr<TXmlField> CreateXmlField(TXmlDataSet& aPart);
  // "tpnode", "enum", "dica", "display", each only when present.
  virtual void GetAtributosComplementares(const TzelXmlNode& aNode, TXmlField& aField);
  virtual data::TDataSetState GetState() const { return fState; }
  virtual void SetState(data::TDataSetState aValue) { fState = aValue; }
  virtual bool GetActiveMasterSource() const { return fActiveMasterSource; }
  virtual TListDataSets& GetListDataSets() { return fListDataSets; }
  virtual std::string GetXMLDicionario() const { return fXMLDicionario; }
  // Takes the list over; the parts it held before are freed.
  virtual void SetListDataSets(TListDataSets aValue);
  // Stores the name; when not empty, rebuilds every part from the file.
  virtual void SetXMLDicionario(const std::string& aValue);
  // Links (true) or unlinks (false) every detail part to its master part.
  virtual void SetActiveMasterSource(bool aValue);
  // EzelDataSetFileNotFoundException when the file is missing,
  // EzelDataSetLoadTemplateException when it does not load.
  virtual std::unique_ptr<TzelCustomXML> LoadDicXML();
  virtual void AntesDeSalvar(data::TDataSet& aPart);
  virtual void AntesDeIncluir(data::TDataSet& aPart);
  virtual void DepoisDeIncluir(data::TDataSet& aPart);
  virtual void CreateListDataSets();
  // Empties every part; EzelDataSetException when records remain.
  virtual void ClearDataSets();
  // Fills the template from the current records.
  virtual std::string ParserConverter(const std::string& aTemplate);
  // "" when no visible field has a value.
  virtual std::string ConvertDataSetParaXML(TXmlDataSet& aPart);
  virtual std::string ConvertFieldParaXML(TXmlField& aField);
  // EzelDataSetFieldNotFoundException when the part has no such field.
  virtual std::string ConvertFieldParaXML(TXmlDataSet& aPart, const std::string& aFieldName);
  virtual std::string ConvertFieldsParaXML(TXmlDataSet& aPart, const std::vector<std::string>& aFieldNames);
  // Whether the current record holds data beyond its handle and its link.
  virtual bool PossuiDadosCampo(TXmlDataSet& aPart);
  virtual std::int64_t GetHandle(TXmlDataSet& aPart, bool aIncrement);
  // Letter case of aName ignored; EzelDataSetException when absent.
  virtual TXmlDataSet& FindDataSet(const std::string& aName);
  virtual void IncluirPart(const std::string& aPartXml);
  virtual void SalvarPart(const std::string& aPartXml);
  // Empties every part and appends one record to each root part.
  virtual void Incluir();
  // The first part's field of that name; EzelDataSetFieldNotFoundException.
  virtual TXmlField& Campo(const std::string& aNome);

  TListDataSets& ListDataSets() { return GetListDataSets(); }
  std::string XMLDicionario() const { return GetXMLDicionario(); }
  bool ActiveMasterSource() const { return GetActiveMasterSource(); }
  const TStringList& Handles() const noexcept { return fHandles; }

 private:
  TListDataSets fListDataSets;
  std::string fXMLDicionario;
  TStringList fHandles;
  data::TDataSetState fState = data::dsInactive;
  bool fActiveMasterSource = false;
};

// The text escaped for XML content or an attribute value in double quotes;
// "&" that starts a well-formed reference is kept, characters XML does not
// allow are dropped.
ZEL_GOV_EXPORT std::string EscapeXmlValue(const std::string& aValue);

}  // namespace zel::gov
