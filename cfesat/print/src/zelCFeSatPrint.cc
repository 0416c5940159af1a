#include <string>

#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatPrint.h"
#include "cfesat/zelCFeSatUtils.h"
#include "zelgov/zelGovX.h"

namespace zel {

TzelCFeSatPrint::TzelCFeSatPrint() : fDados(std::make_unique<TzelCFeSatPrintDados>()) {}

TzelCFeSatPrint::~TzelCFeSatPrint() {
  FGov.reset();
  fDados.reset();
}

TzelGovX& TzelCFeSatPrint::GetGov() {
  if (!FGov) {
    auto gov = std::make_unique<TzelGovX>();
    gov->PrintSettings().Copies = 1;
    FGov = std::move(gov);
  }
  return *FGov;
}

std::string TzelCFeSatPrint::GetXML() { return GetGov().PrintSettings().XML; }
void TzelCFeSatPrint::SetXML(const std::string& aValue) { GetGov().PrintSettings().XML = aValue; }
std::string TzelCFeSatPrint::GetParams() { return GetGov().PrintSettings().Params; }
void TzelCFeSatPrint::SetParams(const std::string& aValue) { GetGov().PrintSettings().Params = aValue; }

void TzelCFeSatPrint::PopulaDataSet() {
  TzelPrintSettings& ps = GetGov().PrintSettings();
  if (ps.XML.empty())
    throw EzelCFeSatPrintPopularDataSetCFeException("XML para impressão da CFe SAT está vazio.", "");
  fDados->SetXml(ps.XML);
  fDados->setXmlCanc(GetGovUtils().GetValueParam(ps.Params, "XmlCancelamento"));
  fDados->PopulaDataSet(ps.Params);

  // The fill leaves "Dados" on the last coupon.
  ps.Params += "\r\nBarcode=" + fDados->GetURLQrCode();
  const std::string qrCancelamento = fDados->GetAssinaturaQrCode();
  if (!qrCancelamento.empty()) ps.Params += "\r\nBarcode2=" + qrCancelamento;
  ps.DataSources = fDados->SerializarDataSources();
}

void TzelCFeSatPrint::ClearDataSet() {
  for (data::TDataSource* fonte : {fDados->DataSource(), fDados->DataSourceItens()}) {
    data::TDataSet& ds = *fonte->DataSet();
    ds.EmptyDataSet();
    ds.Close();
    ds.Open();
  }
}

}  // namespace zel
