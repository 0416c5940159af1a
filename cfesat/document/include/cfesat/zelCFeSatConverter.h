// TzelCFeSatConverter: turns a TX2 batch (commands and name=value field
// lines) into a batch of CF-e sale XML texts through the dataset model.
#pragma once

#include "cfesat/zelCFeSatExport.h"

#include <memory>
#include <string>
#include <string_view>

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
  void SetDiretorioTemplates(const std::string& aValue) { FDiretorioTemplates = aValue; }
  const std::string& DiretorioLogErro() const { return FDiretorioLogErro; }
  void SetDiretorioLogErro(const std::string& aValue) { FDiretorioLogErro = aValue; }
  const TOnProgressLog& OnProgressLog() const { return FOnProgressLog; }
  void SetOnProgressLog(TOnProgressLog aValue) { FOnProgressLog = std::move(aValue); }

  // aTX2 is a file name when it has no line break and names a regular file;
  // otherwise it is the TX2 text. Both are read alike: a byte-order mark
  // decides, else UTF-8 when valid, else windows-1252. Returns each CF-e XML
  // followed by CR LF.
  std::string ConverterTx2ParaXml(const std::string& aTX2, TVersaoEsquema aVersaoEsquema);

 private:
  TzelCFeSatDataSets& DataSets();
  void DoOnProgressLog(const std::string& aMensagem);
  void CarregarTx2(const std::string& aTX2);
  void Interpretar();
  void RecolherLote();

  TOnProgressLog FOnProgressLog;
  std::unique_ptr<TzelCFeSatDataSets> FCFeSatDataSets;
  // The TX2 being converted: the caller's text or the file's content, valid
  // during one call.
  std::string_view FTX2;
  std::string FConteudoArquivo;
  std::string FLote;  // the converted batch being built
  std::string FDiretorioTemplates;
  std::string FDiretorioLogErro;
};

}  // namespace zel
