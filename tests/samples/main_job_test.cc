// The sample host's main job against the real test driver: every sale of the
// batch sent once, in order, the batch cut in one pass.
#include "main_job.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../cfesat/core/test_support.h"
#include "cfesat/zelCFeSatUtils.h"

namespace zel {
namespace {

using test::ComponentTest;
using test::ReadAll;
using test::ReadRecords;
using test::ScopedEnv;

class MainJob : public ComponentTest {
 protected:
  // The sample batch (two sales) aCopias times over, as one TX2 file.
  std::string Tx2(int aCopias) {
    const std::string exemplo = ReadAll(std::string(ZEL_SOURCE_DIR) + "samples/lote_exemplo.tx2");
    const std::string caminho = dir.Path() + "lote.tx2";
    std::ofstream out(caminho, std::ios::binary);
    for (int i = 0; i < aCopias; ++i) out << exemplo;
    return caminho;
  }
};

TEST_F(MainJob, SendsEverySaleOnceInOrderInOnePass) {
  const std::string tx2 = Tx2(40);
  const std::string lote = sat.ConverterLoteParaXml(tx2, TVersaoEsquema::ve0006);
  const TStringArray vendas = GetCFes(lote);
  ASSERT_EQ(vendas.size(), 80u);

  const std::string registro = dir.Path() + "record.bin";
  ScopedEnv rec("SATTEST_RECORD", registro);
  int convertidos = -1;
  std::vector<int> indices;
  const std::uint64_t antes = TEST_BytesExaminadosLote();
  const int enviados = sample::EnviarLoteTx2(
      sat, tx2, 999990, [&](int n) { convertidos = n; },
      [&](int i, const std::string& resposta) {
        indices.push_back(i);
        EXPECT_NE(resposta.find("|06000|"), std::string::npos) << resposta;
      });
  // By index it would look at about 40 times the batch.
  EXPECT_LE(TEST_BytesExaminadosLote() - antes, 3 * lote.size());

  EXPECT_EQ(enviados, 80);
  EXPECT_EQ(convertidos, 80);
  ASSERT_EQ(indices.size(), 80u);
  for (int i = 0; i < 80; ++i) EXPECT_EQ(indices[i], i);
  const auto chamadas = ReadRecords(registro);
  ASSERT_EQ(chamadas.size(), 80u);
  for (std::size_t i = 0; i < chamadas.size(); ++i) {
    ASSERT_EQ(chamadas[i].size(), 4u);
    EXPECT_EQ(chamadas[i][0], "EnviarDadosVenda");
    // Session numbers wrap from 999999 back to 1.
    EXPECT_EQ(chamadas[i][1], std::to_string((999989 + i) % 999999 + 1));
    EXPECT_EQ(chamadas[i][3], vendas[i]);
  }
}

}  // namespace
}  // namespace zel
