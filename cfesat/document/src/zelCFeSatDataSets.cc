// The dataset-model facade: the active version converter and the forwards.
#include "cfesat/zelCFeSatDataSets.h"

namespace zel {

// The forwards below dereference FActiveDSVersao without a null test, so a converter has to exist
// from the start.
TzelCFeSatDataSets::TzelCFeSatDataSets() : FActiveDSVersao(std::make_unique<TzelConversor_ve0006_CFeSat>()) {}

TzelCFeSatDataSets::~TzelCFeSatDataSets() = default;

void TzelCFeSatDataSets::SetVersaoEsquema(TVersaoEsquema Value) {
  FVersaoEsquema = Value;
  // Layout 0.06 is the only version: every value gives its converter.
  FActiveDSVersao.reset();
  FActiveDSVersao = std::make_unique<TzelConversor_ve0006_CFeSat>();
  // The converter just built knows no log directory, so the stored one is handed over again.
  FActiveDSVersao->SetDiretorioLogErro(FDiretorioLogErro);
}

void TzelCFeSatDataSets::SetArquivoConversorXml(const std::string& Value) {
  // Starts from a fresh converter, so nothing loaded from an earlier file remains and pointers got
  // from Parte no longer hold.
  SetVersaoEsquema(FVersaoEsquema);
  FActiveDSVersao->SetArquivoConversorXml(Value);
}

void TzelCFeSatDataSets::SetDiretorioLogErro(const std::string& Value) {
  FDiretorioLogErro = Value;
  FActiveDSVersao->SetDiretorioLogErro(Value);
}

TParteConversorXmlCFeSat* TzelCFeSatDataSets::Parte(const char* aLetra) {
  // Without a file set the caller gets nullptr, and FindDataSet is not asked.
  if (FActiveDSVersao->ArquivoConversorXml().empty()) return nullptr;
  return &FActiveDSVersao->FindDataSet(aLetra);
}

void TzelCFeSatDataSets::Incluir() { FActiveDSVersao->Incluir(); }

void TzelCFeSatDataSets::Salvar() { FActiveDSVersao->Salvar(); }

void TzelCFeSatDataSets::DoOnProgressLog(const std::string& aMessage) {
  if (FOnProgressLog) FOnProgressLog(aMessage);
}

}  // namespace zel
