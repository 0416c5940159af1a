// TzelCFeSatConverter: turns a TX2 batch (commands and name=value field
// lines) into a batch of CF-e sale XML texts through the dataset model.
//
// Calls during a call (zelCFeSatEmUso.h): one call at a time; another thread
// waits for the call in progress to end. From a handler of the progress
// event another batch may be converted (with a model of its own); the
// setters are refused there with EzelCFeSatConverterException "operação em
// andamento" and change nothing. A call keeps nothing of its arguments once
// it returns.
#pragma once

#include "cfesat/zelCFeSatExport.h"

#include <memory>
#include <string>
#include <string_view>

#include "cfesat/zelCFeSatEmUso.h"
#include "cfesat/zelCFeSatType.h"

namespace zel {

class TzelCFeSatDataSets;

class ZEL_CFESAT_EXPORT TzelCFeSatConverter {
 public:
  TzelCFeSatConverter();
  ~TzelCFeSatConverter();
  TzelCFeSatConverter(const TzelCFeSatConverter&) = delete;
  TzelCFeSatConverter& operator=(const TzelCFeSatConverter&) = delete;

  // Folder of the "Conversor/CFeSatDataSets.xml" template, ending with "/".
  const std::string& DiretorioTemplates() const { return FDiretorioTemplates; }
  void SetDiretorioTemplates(const std::string& aValue) {
    const TzelEmUso::Entrada entrada = Entrar();
    FDiretorioTemplates = aValue;
  }
  const std::string& DiretorioLogErro() const { return FDiretorioLogErro; }
  void SetDiretorioLogErro(const std::string& aValue) {
    const TzelEmUso::Entrada entrada = Entrar();
    FDiretorioLogErro = aValue;
  }
  const TOnProgressLog& OnProgressLog() const { return FOnProgressLog; }
  void SetOnProgressLog(TOnProgressLog aValue) {
    const TzelEmUso::Entrada entrada = Entrar();
    FOnProgressLog = std::move(aValue);
  }

  // aTX2 is a file name when it has no line break and names a regular file;
  // otherwise it is the TX2 text. Both are read alike: a byte-order mark
  // decides, else UTF-8 when valid, else windows-1252. Returns each CF-e XML
  // followed by CR LF.
  std::string ConverterTx2ParaXml(const std::string& aTX2, TVersaoEsquema aVersaoEsquema);

 private:
  TzelEmUso::Entrada Entrar(TzelEmUso::Tipo aTipo = TzelEmUso::Tipo::Alteracao);
  TzelCFeSatDataSets& DataSets();
  void DoOnProgressLog(const std::string& aMensagem);
  // The TX2 text to read: aTX2 itself, or aConteudo holding what was read
  // or decoded from it.
  std::string_view CarregarTx2(const std::string& aTX2, std::string& aConteudo);
  void Interpretar(std::string_view aTX2, std::string& aLote);
  void RecolherLote(std::string& aLote);

  TOnProgressLog FOnProgressLog;
  std::unique_ptr<TzelCFeSatDataSets> FCFeSatDataSets;
  std::string FDiretorioTemplates;
  std::string FDiretorioLogErro;
  bool FConvertendo = false;  // a conversion is in progress (its handler may start another)
  TzelEmUso FEmUso;
};

}  // namespace zel
