// TX2 to XML: a batch of 1,000 CF-e of 10 items each, in CF-e per second.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "cfesat/zelCFeSatConverter.h"

namespace {

// Builds the batch in memory, so the benchmark reads no input file; apart from the item number,
// every document and item is identical.
std::string LoteTx2(int documentos, int itens) {
  std::string tx2;
  // Room for the whole text up front, so appending does not reallocate: 1,000 documents of 10
  // items reserve 1,000 * (600 + 4,200) = 4.8 MB.
  tx2.reserve(static_cast<std::size_t>(documentos) * (600 + itens * 420));
  for (int d = 0; d < documentos; ++d) {
    tx2 +=
        "INCLUIR\r\nversaoDadosEnt_A03=0.06\r\nCNPJ_B11=22222222222222\r\n"
        "signAC_B12=SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT\r\nnumeroCaixa_B14=001\r\n"
        "CNPJ_C02=11111111111111\r\nIE_C12=111111111111\r\nindRatISSQN_C16=N\r\nCPF_E03=52998224725\r\n";
    for (int i = 1; i <= itens; ++i) {
      tx2 += "INCLUIRITEM\r\nnItem_H02=" + std::to_string(i) +
             "\r\ncProd_I02=0001\r\ncEAN_I03=7891000001011\r\nxProd_I04=Sabão em pó 1kg & amaciante\r\n"
             "NCM_I05=34022000\r\nCFOP_I06=5102\r\nuCom_I07=UN\r\nqCom_I08=1.0000\r\nvUnCom_I09=12.90\r\n"
             "indRegra_I11=A\r\nvItem12741_M02=2.45\r\nOrig_N06=0\r\nCST_N07=00\r\npICMS_N08=18.00\r\n"
             "CST_Q07=01\r\nvBC_Q08=12.90\r\npPIS_Q09=0.0165\r\nCST_S07=01\r\nvBC_S08=12.90\r\n"
             "pCOFINS_S09=0.0760\r\nSALVARITEM\r\n";
    }
    // The payment of 200.00 covers ten items of 12.90, 129.00 in all; a much larger itens would
    // exceed it.
    tx2 += "INCLUIRPARTE=PAGAMENTO\r\ncMP_WA03=01\r\nvMP_WA04=200.00\r\nSALVAR\r\n";
  }
  return tx2;
}

// A high-water mark, in kilobytes on Linux: it never falls when memory is freed.
long MaxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_ConverterTx2ParaXml(benchmark::State& state) {
  const int documentos = static_cast<int>(state.range(0));
  const std::string tx2 = LoteTx2(documentos, 10);
  zel::TzelCFeSatConverter conv;
  // ZEL_SOURCE_DIR must end with a slash, since the folder name is appended directly.
  conv.SetDiretorioTemplates(std::string(ZEL_SOURCE_DIR) + "Templates/");
  std::size_t saida = 0;
  // Read after the input is built, so the input's own memory is not counted as growth.
  const long antes = MaxRssKb();
  for (auto _ : state) {
    std::string lote = conv.ConverterTx2ParaXml(tx2, zel::TVersaoEsquema::ve0006);
    saida = lote.size();
    benchmark::DoNotOptimize(lote);
  }
  // Counts documents, not batches, so the reported rate is CF-e per second.
  state.SetItemsProcessed(state.iterations() * documentos);
  state.counters["output_MB"] = benchmark::Counter(double(saida) / 1e6);
  // Peak memory growth during the runs, to compare with the output's size.
  state.counters["rss_growth_MB"] = benchmark::Counter(double(MaxRssKb() - antes) / 1024);
}
BENCHMARK(BM_ConverterTx2ParaXml)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
