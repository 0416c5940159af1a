// The sample host's main job, shared with its test and the benchmark: a TX2
// batch converted into CF-e sale XML, each sale sent to the device.
#pragma once

#include <functional>
#include <string>

#include "cfesat/zelCFeSat.h"

namespace zel::sample {

// Converts the TX2 batch file aArquivoTx2 and sends each CF-e through
// aSat.EnviarDadosVenda with session numbers aPrimeiraSessao, aPrimeiraSessao
// + 1, ... (back to 1 after 999999). The batch is cut in one pass, so the
// time grows with its size, not its square. aAoConverter (may be empty) gets
// the number of CF-e before the first is sent; aAoResponder (may be empty)
// the index from 0 and the answer of each. Returns the number of CF-e sent.
// A failure stops the job and passes on.
// REQUIRES: 1 <= aPrimeiraSessao <= 999999.
int EnviarLoteTx2(TzelCFeSat& aSat, const std::string& aArquivoTx2, int aPrimeiraSessao,
                  const std::function<void(int)>& aAoConverter,
                  const std::function<void(int, const std::string&)>& aAoResponder);

}  // namespace zel::sample
