// The main road's speed: a sale through the test driver with logs and
// backup copy, and the schema validation of one CF-e.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "bench_support.h"
#include "cfesat/zelCFeSat.h"
#include "cfesat/zelCFeSatUtils.h"
#include "zelgov/zelGovX.h"

namespace {

using zel::bench::ReadAll;

const std::string kData = std::string(ZEL_SOURCE_DIR) + "tests/cfesat/data/";

// range(0): 0 = logs and backups on the temporary folder's disk (the backup
// copy is forced to disk: two fsyncs per sale); 1 = on /dev/shm, which shows
// the component's own cost without the disk.
void BM_EnviarDadosVenda(benchmark::State& state) {
  const double sleep = zel::bench::MeasuredSleepSeconds();
  const std::filesystem::path base =
      state.range(0) == 1 ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
  const auto folder = zel::bench::TempFolderIn(state, base, "zel-bench");
  if (!folder) return;
  const std::string work = folder->Path();
  zel::TzelCFeSat sat;
  zel::bench::UseTestDriver(sat, work);
  const std::string venda = ReadAll(kData + "venda_valida.xml");
  int sessao = 0;
  double beyondWaits = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sat.EnviarDadosVenda(++sessao % 999999, venda));
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    // The log writer sleeps 1 ms before naming each of its two files.
    beyondWaits += d.count() - 2 * sleep;
  }
  state.counters["ms_beyond_waits"] = benchmark::Counter(beyondWaits * 1000 / double(state.iterations()));
}
BENCHMARK(BM_EnviarDadosVenda)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ValidarEsquema(benchmark::State& state) {
  const std::string venda = ReadAll(kData + "venda_valida.xml");
  const std::string xsd = kData + "Esquemas/00.06/EnviarDadosVenda.xsd";
  zel::TzelGovUtils& utils = zel::GetGovUtils();
  for (auto _ : state) utils.ValidateSchema(venda, "", xsd);
}
BENCHMARK(BM_ValidarEsquema)->Unit(benchmark::kMicrosecond);

// The same validation against the schemas dated an hour behind the clock and
// an hour ahead of it (a till whose clock was stepped back), in the same run:
// "razao" near 1 when the compiled schema is kept for either.
void BM_ValidarEsquemaAdiantado(benchmark::State& state) {
  const std::string venda = ReadAll(kData + "venda_valida.xml");
  zel::test::TempDir dir("zel-bench-xsd");
  zel::TzelGovUtils& utils = zel::GetGovUtils();
  std::string xsd[2];
  for (int ahead = 0; ahead < 2; ++ahead) {
    const std::filesystem::path folder = std::filesystem::path(dir.Path()) / (ahead ? "adiante" : "atras");
    std::filesystem::copy(kData + "Esquemas/00.06", folder, std::filesystem::copy_options::recursive);
    zel::bench::DateFiles(folder, ahead ? 3600 : -3600);
    xsd[ahead] = (folder / "EnviarDadosVenda.xsd").string();
    utils.ValidateSchema(venda, "", xsd[ahead]);
  }
  zel::bench::WaitForStamps();
  constexpr int kValidations = 200;
  double best[2] = {1e9, 1e9};
  for (auto _ : state) {
    for (int ahead = 0; ahead < 2; ++ahead) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kValidations; ++i) utils.ValidateSchema(venda, "", xsd[ahead]);
      const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
      best[ahead] = std::min(best[ahead], d.count() / kValidations);
    }
  }
  state.counters["atras_us"] = best[0] * 1e6;
  state.counters["adiante_us"] = best[1] * 1e6;
  state.counters["razao"] = best[1] / best[0];
}
BENCHMARK(BM_ValidarEsquemaAdiantado)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
