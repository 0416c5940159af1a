// Throughput of the model: 1,000 CF-e of 10 items, filled field by field as
// the TX2 converter does. Disabled by default (timing depends on the build);
// run with --gtest_also_run_disabled_tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "document_support.h"

namespace zel {
namespace {

using Linhas = std::vector<std::pair<std::string, std::string>>;

// One run: a new model, 1,000 CF-e built and written; the elapsed seconds.
double Rodada(bool manterLote) {
  test::TempDir dir;
  TzelCFeSatDataSets ds;
  ds.SetDiretorioLogErro(dir.Path());
  ds.SetArquivoConversorXml(test::TemplateDaSuite());
  const Linhas cabecalho = {{"versaoDadosEnt_A03", "0.06"}, {"CNPJ_B11", "22222222222222"},
                            {"signAC_B12", "SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT"},
                            {"numeroCaixa_B14", "001"}, {"CNPJ_C02", "11111111111111"}, {"IE_C12", "111111111111"},
                            {"indRatISSQN_C16", "N"}, {"CPF_E03", "52998224725"}};
  // nItem_H02 is missing here because it changes with each item and is set in the loop.
  const Linhas item = {{"cProd_I02", "0001"}, {"cEAN_I03", "7891000001011"}, {"xProd_I04", "Sabão em pó 1kg"},
                       {"NCM_I05", "34022000"}, {"CFOP_I06", "5102"}, {"uCom_I07", "UN"},
                       {"qCom_I08", "1.0000"}, {"vUnCom_I09", "12.90"}, {"indRegra_I11", "A"},
                       {"vItem12741_M02", "2.45"}, {"Orig_N06", "0"}, {"CST_N07", "00"}, {"pICMS_N08", "18.00"},
                       {"CST_Q07", "01"}, {"vBC_Q08", "12.90"}, {"pPIS_Q09", "0.0165"}, {"CST_S07", "01"},
                       {"vBC_S08", "12.90"}, {"pCOFINS_S09", "0.0760"}};
  constexpr int kDocumentos = 1000;
  // Starts after the model has its folder and template, so those calls are not timed.
  const auto inicio = std::chrono::steady_clock::now();
  for (int d = 0; d < kDocumentos; ++d) {
    ds.Incluir();
    for (const auto& [campo, valor] : cabecalho) ds.Campo(campo).SetAsString(valor);
    for (int i = 1; i <= 10; ++i) {
      // Fields are looked up by name each time, as part of what is measured: 8 + 10 × 20 + 2 = 210
      // lookups per sale.
      ds.IncluirItem();
      ds.Campo("nItem_H02").SetAsString(std::to_string(i));
      for (const auto& [campo, valor] : item) ds.Campo(campo).SetAsString(valor);
      ds.SalvarItem();
    }
    ds.IncluirPart("PAGAMENTO");
    ds.Campo("cMP_WA03").SetAsString("01");
    // Exceeds the items' total of 10 × 12.90 = 129.00.
    ds.Campo("vMP_WA04").SetAsString("200.00");
    ds.Salvar();
    if (!manterLote) ds.LoteCFeSat().Clear();
  }
  const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  // The count is checked after the clock is read, and only when the batch was kept, since
  // otherwise it has been cleared.
  if (manterLote) {
    EXPECT_EQ(ds.LoteCFeSat().Count(), kDocumentos);
  }
  return segundos;
}

TEST(Desempenho, DISABLED_MilCFeDeDezItens) {
  for (bool manterLote : {true, false}) {
    // Starts above any real time so the first run replaces it. The best of five is least disturbed
    // by other load.
    double melhor = 1e9;
    for (int i = 0; i < 5; ++i) melhor = std::min(melhor, Rodada(manterLote));
    // The 1000 in the rate is the number of sales per run and must follow kDocumentos. A best run
    // of 0.5 s prints 500.0 ms and 2000 CF-e/s.
    std::printf("1000 CF-e (%s): best of 5 %.1f ms, %.0f CF-e/s\n", manterLote ? "batch kept" : "batch dropped",
                melhor * 1000, 1000 / melhor);
  }
}

}  // namespace
}  // namespace zel
