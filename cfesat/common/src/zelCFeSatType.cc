/*
 * Supplies the print settings with a default template on first read and renders two of them as
 * key=value lines.
 */
#include "cfesat/zelCFeSatType.h"

namespace zel {

const std::string& TConfigImpressaoCFe::GetModeloImpressao() {
  if (fModeloImpressao.empty()) fModeloImpressao = "Templates/Impressao/retrato.rtm";
  return fModeloImpressao;
}

std::string TConfigImpressaoCFe::GetParams() const {
  return "LogotipoEmitente=" + fLogotipoEmitente + "\r\nQtdeCopias=" + std::to_string(fQtdeCopias) + "\r\n";
}

}  // namespace zel
