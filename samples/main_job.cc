/*
 * Converts the whole batch before the first sale goes out, so a conversion failure sends nothing,
 * and reports the answer to one sale before sending the next.
 */
#include "main_job.h"

#include "cfesat/zelCFeSatUtils.h"

namespace zel::sample {

int EnviarLoteTx2(TzelCFeSat& aSat, const std::string& aArquivoTx2, int aPrimeiraSessao,
                  const std::function<void(int)>& aAoConverter,
                  const std::function<void(int, const std::string&)>& aAoResponder) {
  const std::string lote = aSat.ConverterLoteParaXml(aArquivoTx2, TVersaoEsquema::ve0006);
  if (aAoConverter) aAoConverter(GetNumCFes(lote));
  int enviados = 0;
  // Starting at 999999, index 0 gives 999998 % 999999 + 1 = 999999 and index 1 gives 1.
  ForEachCFe(lote, [&](int i, std::string_view cfe) {
    // Session numbers have at most six digits: wrap back to 1.
    const int sessao = static_cast<int>((static_cast<long long>(aPrimeiraSessao) - 1 + i) % 999999) + 1;
    const std::string resposta = aSat.EnviarDadosVenda(sessao, std::string(cfe));
    ++enviados;
    if (aAoResponder) aAoResponder(i, resposta);
  });
  return enviados;
}

}  // namespace zel::sample
