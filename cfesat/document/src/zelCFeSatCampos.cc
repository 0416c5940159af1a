// Field and part classes of the CF-e dataset model.
#include "cfesat/zelCFeSatDataSets.h"
#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatUtils.h"
#include "zel/platform/format.h"
#include "zelCFeSatDataSetsInterno.h"
#include "zelgov/zelGovX.h"

namespace zel {

// TCampoXmlCFeSat ------------------------------------------------------------------

TCampoXmlCFeSat::TCampoXmlCFeSat(std::string aFieldName, int aSize)
    : data::TStringField(std::move(aFieldName), aSize) {}

TCampoXmlCFeSat::~TCampoXmlCFeSat() = default;

std::string TCampoXmlCFeSat::GetDica() const { return fDica; }
bool TCampoXmlCFeSat::GetGeraTagVazia() const { return FGeraTagVazia; }
std::string TCampoXmlCFeSat::GetTagXML() const { return FTagXML; }
std::string TCampoXmlCFeSat::GetTpNode() const { return FTpNode; }
void TCampoXmlCFeSat::SetTpNode(const std::string& Value) {
  FTpNode = Value;
  fElemento = Value == "elemento";
}
void TCampoXmlCFeSat::SetTagXml(const std::string& Value) { FTagXML = Value; }
void TCampoXmlCFeSat::SetGeraTagVazia(bool Value) { FGeraTagVazia = Value; }
void TCampoXmlCFeSat::SetDica(const std::string& Value) { fDica = Value; }

std::string TCampoXmlCFeSat::GetEnumText() const { return fEnum.Text(); }

void TCampoXmlCFeSat::SetEnum(const std::string& Value) {
  for (std::string& item : GetGovUtils().ParseString(Value, ",")) {
    fEnumDobrado.push_back(detail::FoldCase(item));
    fEnum.Add(std::move(item));
  }
}

void TCampoXmlCFeSat::ValidarConteudo() {
  if (fEnum.Count() == 0) return;
  const std::string_view value = AsStringView();
  if (value.empty()) return;
  for (const std::string& item : fEnumDobrado) {
    if (detail::IgualDobrado(value, item)) return;
  }
  throw EzelCFeSatConteudoInvalidoException(
      Format("Conteúdo %s é inválido para o campo %s [%s].\r\nDica: %s",
             {std::string(value), FieldName(), DisplayLabel(), GetDica()}),
      FDiretorioLogErro);
}

// TParteConversorXmlCFeSat ------------------------------------------------------------

TParteConversorXmlCFeSat::TParteConversorXmlCFeSat(std::string aName)
    : data::TClientDataSet(std::move(aName)), FDataSource(std::make_unique<data::TDataSource>(this)) {}

TParteConversorXmlCFeSat::~TParteConversorXmlCFeSat() {
  if (FDataSource) {
    if (FDataSource->DataSet() == this) FDataSource->SetDataSet(nullptr);
    FDataSource.reset();
  }
}

data::TDataSource* TParteConversorXmlCFeSat::GetDataSource() const { return FDataSource.get(); }
std::string TParteConversorXmlCFeSat::GetTagXML() const { return FTagXML; }
std::string TParteConversorXmlCFeSat::GetXMLKeyField() const { return FXMLKeyField; }
std::string TParteConversorXmlCFeSat::GetXMLMasterField() const { return FXMLMasterField; }
std::string TParteConversorXmlCFeSat::GetXmlMasterSource() const { return FXmlMasterSource; }
void TParteConversorXmlCFeSat::SetTagXML(const std::string& Value) { FTagXML = Value; }

void TParteConversorXmlCFeSat::SetXMLMasterField(const std::string& Value) {
  FXMLMasterField = Value;
  DescartarCache();
}

void TParteConversorXmlCFeSat::SetXmlMasterSource(const std::string& Value) {
  FXmlMasterSource = Value;
  DescartarCache();
}

void TParteConversorXmlCFeSat::SetXMLKeyField(const std::string& Value) {
  FXMLKeyField = Value;
  DescartarCache();
}

void TParteConversorXmlCFeSat::DescartarCache() { fCache.reset(); }

void TParteConversorXmlCFeSat::SetDataSource(std::unique_ptr<data::TDataSource> Value) {
  if (FDataSource) FDataSourcesAnteriores.push_back(std::move(FDataSource));
  FDataSource = std::move(Value);
}

}  // namespace zel
