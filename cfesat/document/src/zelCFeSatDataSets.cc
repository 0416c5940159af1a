// The dataset-model facade: the active version converter and the forwards.
#include "cfesat/zelCFeSatDataSets.h"

namespace zel {

TzelCFeSatDataSets::TzelCFeSatDataSets() : fActiveDSVersao(std::make_unique<TzelConversor_ve0006_CFeSat>()) {}

TzelCFeSatDataSets::~TzelCFeSatDataSets() = default;

void TzelCFeSatDataSets::SetVersaoEsquema(TVersaoEsquema Value) {
  fVersaoEsquema = Value;
  // Layout 0.06 is the only version: every value gives its converter.
  fActiveDSVersao.reset();
  fActiveDSVersao = std::make_unique<TzelConversor_ve0006_CFeSat>();
  fActiveDSVersao->SetDiretorioLogErro(fDiretorioLogErro);
}

void TzelCFeSatDataSets::SetArquivoConversorXml(const std::string& Value) {
  SetVersaoEsquema(fVersaoEsquema);
  fActiveDSVersao->SetArquivoConversorXml(Value);
}

void TzelCFeSatDataSets::SetDiretorioLogErro(const std::string& Value) {
  fDiretorioLogErro = Value;
  fActiveDSVersao->SetDiretorioLogErro(Value);
}

TParteConversorXmlCFeSat* TzelCFeSatDataSets::Parte(const char* aLetra) {
  if (fActiveDSVersao->ArquivoConversorXml().empty()) return nullptr;
  return &fActiveDSVersao->FindDataSet(aLetra);
}

void TzelCFeSatDataSets::Incluir() { fActiveDSVersao->Incluir(); }

void TzelCFeSatDataSets::Salvar() { fActiveDSVersao->Salvar(); }

void TzelCFeSatDataSets::DoOnProgressLog(const std::string& aMessage) {
  if (FOnProgressLog) FOnProgressLog(aMessage);
}

}  // namespace zel
