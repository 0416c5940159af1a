// The dataset model's speed: 1,000 CF-e of 10 items, filled field by field as
// the TX2 converter does, with the batch kept (range 1) or dropped after each
// CF-e (range 0). Each iteration is a new model and 1,000 CF-e.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "cfesat/zelCFeSatDataSets.h"

namespace {

using Linhas = std::vector<std::pair<std::string, std::string>>;

// Per CF-e the order is fixed: Incluir, the header fields, ten items each between IncluirItem and
// SalvarItem, the payment part, then Salvar. That sets 8 + 10 × 20 + 2 = 210 fields by name, or
// 210,000 per iteration.
void BM_MilCFeDeDezItens(benchmark::State& state) {
  const bool manterLote = state.range(0) == 1;
  const Linhas cabecalho = {{"versaoDadosEnt_A03", "0.06"},
                            {"CNPJ_B11", "22222222222222"},
                            {"signAC_B12", "SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT"},
                            {"numeroCaixa_B14", "001"},
                            {"CNPJ_C02", "11111111111111"},
                            {"IE_C12", "111111111111"},
                            {"indRatISSQN_C16", "N"},
                            {"CPF_E03", "52998224725"}};
  // The 19 fields that are the same in each item; nItem_H02 changes with the item, so the loop
  // sets it apart.
  const Linhas item = {{"cProd_I02", "0001"},
                       {"cEAN_I03", "7891000001011"},
                       {"xProd_I04", "Sabão em pó 1kg"},
                       {"NCM_I05", "34022000"},
                       {"CFOP_I06", "5102"},
                       {"uCom_I07", "UN"},
                       {"qCom_I08", "1.0000"},
                       {"vUnCom_I09", "12.90"},
                       {"indRegra_I11", "A"},
                       {"vItem12741_M02", "2.45"},
                       {"Orig_N06", "0"},
                       {"CST_N07", "00"},
                       {"pICMS_N08", "18.00"},
                       {"CST_Q07", "01"},
                       {"vBC_Q08", "12.90"},
                       {"pPIS_Q09", "0.0165"},
                       {"CST_S07", "01"},
                       {"vBC_S08", "12.90"},
                       {"pCOFINS_S09", "0.0760"}};
  constexpr int kDocumentos = 1000;
  // Declared before the model so that it is destroyed after it: the error log folder outlives its
  // user.
  zel::test::TempDir dir("zel-bench-model");
  std::unique_ptr<zel::TzelCFeSatDataSets> ds;
  for (auto _ : state) {
    // Neither the last model's destruction nor the new one's set-up is timed.
    state.PauseTiming();
    // Freed before the next is built; assigning straight over it would hold two models, and two
    // kept batches, in memory at once.
    ds.reset();
    ds = std::make_unique<zel::TzelCFeSatDataSets>();
    ds->SetDiretorioLogErro(dir.Path());
    ds->SetArquivoConversorXml(std::string(ZEL_SOURCE_DIR) + "Templates/Conversor/CFeSatDataSets.xml");
    state.ResumeTiming();
    for (int d = 0; d < kDocumentos; ++d) {
      ds->Incluir();
      for (const auto& [campo, valor] : cabecalho) ds->Campo(campo).SetAsString(valor);
      for (int i = 1; i <= 10; ++i) {
        ds->IncluirItem();
        ds->Campo("nItem_H02").SetAsString(std::to_string(i));
        for (const auto& [campo, valor] : item) ds->Campo(campo).SetAsString(valor);
        ds->SalvarItem();
      }
      ds->IncluirPart("PAGAMENTO");
      ds->Campo("cMP_WA03").SetAsString("01");
      ds->Campo("vMP_WA04").SetAsString("200.00");
      ds->Salvar();
      // Dropping after Salvar keeps the batch from growing, so the gap between the two ranges is
      // the cost of keeping 1,000 CF-e.
      if (!manterLote) ds->LoteCFeSat().Clear();
    }
    // Checked only when the batch is kept, as the other range empties it. SkipWithError doesn't
    // leave the loop by itself, hence the break.
    if (manterLote && ds->LoteCFeSat().Count() != kDocumentos) {
      state.SkipWithError("the batch lost CF-e");
      break;
    }
  }
  ds.reset();
  // An item here is a whole CF-e, not one of its ten lines: 3 iterations count as 3,000.
  state.SetItemsProcessed(state.iterations() * kDocumentos);
}
BENCHMARK(BM_MilCFeDeDezItens)->ArgName("lote")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
