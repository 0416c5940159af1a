// The main job as the sample host runs it: a TX2 batch converted and every
// sale sent through the test driver, logs and backup copies on /dev/shm. It
// runs a small and a large batch in the same iteration and reports the time
// per sale of each and their ratio, which stays near 1 when the job grows
// linearly with the batch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "bench_support.h"
#include "cfesat/zelCFeSat.h"
#include "cfesat/zelCFeSatUtils.h"
#include "main_job.h"

namespace {

namespace fsys = std::filesystem;
using zel::bench::ReadAll;
using zel::bench::ThreadCpuSeconds;

// The sample batch (two sales) repeated up to aVendas sales, as a TX2 file.
std::string WriteTx2(const std::string& aPasta, int aVendas) {
  const std::string exemplo = ReadAll(std::string(ZEL_SOURCE_DIR) + "samples/lote_exemplo.tx2");
  const std::string caminho = aPasta + "lote-" + std::to_string(aVendas) + ".tx2";
  std::ofstream out(caminho, std::ios::binary);
  for (int i = 0; i < aVendas / 2; ++i) out << exemplo;
  return caminho;
}

// The sample host's job before it was cut in one pass: each sale taken by its
// index, searched from the start of the batch. Kept for comparison only.
int EnviarPorIndice(zel::TzelCFeSat& aSat, const std::string& aArquivoTx2) {
  const std::string lote = aSat.ConverterLoteParaXml(aArquivoTx2, zel::TVersaoEsquema::ve0006);
  const int total = zel::GetNumCFes(lote);
  for (int i = 0; i < total; ++i) benchmark::DoNotOptimize(aSat.EnviarDadosVenda(1 + i, zel::GetCFeByIndex(i, lote)));
  return total;
}

// Args: small and large number of sales; 0 = the sample host's job (one pass),
// 1 = by index as before.
void BM_TrabalhoPrincipal(benchmark::State& state) {
  const auto folder = zel::bench::TempFolderIn(state, "/dev/shm", "zel-bench-job");
  if (!folder) return;
  const std::string work = folder->Path();
  const int tamanhos[2] = {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
  const std::string tx2[2] = {WriteTx2(work, tamanhos[0]), WriteTx2(work, tamanhos[1])};
  const bool porIndice = state.range(2) == 1;
  const double sleep = zel::bench::MeasuredSleepSeconds();
  double porVenda[2] = {0, 0}, cpuPorVenda[2] = {0, 0};
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      zel::TzelCFeSat sat;
      zel::bench::UseTestDriver(sat, work);
      sat.SetDiretorioTemplates(std::string(ZEL_SOURCE_DIR) + "Templates/");
      const double c0 = ThreadCpuSeconds();
      const auto t0 = std::chrono::steady_clock::now();
      const int enviados =
          porIndice ? EnviarPorIndice(sat, tx2[k]) : zel::sample::EnviarLoteTx2(sat, tx2[k], 1, {}, {});
      const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
      const double cpu = ThreadCpuSeconds() - c0;
      if (enviados != tamanhos[k]) {
        state.SkipWithError("not every sale was sent");
        break;
      }
      porVenda[k] += d.count() / enviados;
      cpuPorVenda[k] += cpu / enviados;
      // Keep /dev/shm small between the runs.
      fsys::remove_all(work + "Log/");
      fsys::remove_all(work + "Copia/");
    }
  }
  const double n = double(state.iterations());
  const double pequeno = porVenda[0] / n, grande = porVenda[1] / n;
  state.counters["ms_per_sale_small"] = benchmark::Counter(pequeno * 1000);
  state.counters["ms_per_sale_large"] = benchmark::Counter(grande * 1000);
  state.counters["ratio"] = benchmark::Counter(grande / pequeno);
  // The log writer sleeps 1 ms before naming each of a sale's two files;
  // without those waits the ratio shows the component's own growth.
  state.counters["ratio_beyond_waits"] = benchmark::Counter((grande - 2 * sleep) / (pequeno - 2 * sleep));
  const double cpuPequeno = cpuPorVenda[0] / n, cpuGrande = cpuPorVenda[1] / n;
  state.counters["cpu_ms_per_sale_small"] = benchmark::Counter(cpuPequeno * 1000);
  state.counters["cpu_ms_per_sale_large"] = benchmark::Counter(cpuGrande * 1000);
  state.counters["cpu_ratio"] = benchmark::Counter(cpuGrande / cpuPequeno);
}
BENCHMARK(BM_TrabalhoPrincipal)
    ->Args({1000, 4000, 0})
    ->Args({1000, 4000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Cutting a batch of CF-e alone: args are the number of CF-e and 0 = in one
// pass, 1 = by index as before.
void BM_CortarLote(benchmark::State& state) {
  const std::string venda = ReadAll(std::string(ZEL_SOURCE_DIR) + "tests/cfesat/data/venda_valida.xml");
  std::string lote;
  for (int i = 0; i < state.range(0); ++i) lote += venda + "\r\n";
  for (auto _ : state) {
    if (state.range(1) == 0) {
      benchmark::DoNotOptimize(zel::GetCFes(lote));
    } else {
      for (int i = 0, n = zel::GetNumCFes(lote); i < n; ++i) benchmark::DoNotOptimize(zel::GetCFeByIndex(i, lote));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// By index only up to 2,000 CF-e: 4,000 already take seconds per pass.
BENCHMARK(BM_CortarLote)
    ->Args({1000, 0})
    ->Args({4000, 0})
    ->Args({1000, 1})
    ->Args({2000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
