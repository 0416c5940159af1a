// The extract's speed: one sale rendered to PDF, a batch of 100 sales to one
// PDF (template, data, layout and PDF writing, no file written), and sales of
// 10, 100 and 400 items from their XML (print data and PDF) in the same run.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "cfesat/zelCFeSatPrint.h"
#include "zel/report/report.h"
#include "zelgov/zelGovX.h"

namespace {

using zel::bench::ReadAll;
using zel::bench::ThreadCpuSeconds;

zel::report::Job VendaJob(int coupons) {
  const std::string one = ReadAll(std::string(ZEL_SOURCE_DIR) + "tests/cfesat/print/data/venda_sat.json");
  const std::string head = "[{\"Items\":[", tail = "],\"Name\":\"Dados\"}]";
  const std::string record = one.substr(head.size(), one.size() - head.size() - tail.size());
  std::string json = head;
  for (int i = 0; i < coupons; ++i) json += (i ? "," : "") + record;
  zel::report::Job job;
  job.templateFile = std::string(ZEL_SOURCE_DIR) + "Templates/Impressao/retrato.rtm";
  job.dataSources = json + tail;
  job.params =
      "Barcode=35261211111111111111599000123450001236543210|20261217101500|1234.56|52998224725|QRSIGVENDA123+/==";
  job.format = 1;
  return job;
}

void BM_ExtratoPdf(benchmark::State& state) {
  const zel::report::Job job = VendaJob(static_cast<int>(state.range(0)));
  zel::report::RenderPdf(job);  // Qt and its fonts start outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(zel::report::RenderPdf(job));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExtratoPdf)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

// The test sale with its first item repeated up to aItens items.
std::string VendaComItens(int aItens) {
  const std::string venda = ReadAll(std::string(ZEL_SOURCE_DIR) + "tests/cfesat/print/data/venda_sat.xml");
  const std::size_t inicio = venda.find("<det nItem=\"1\">");
  const std::size_t fim = venda.find("<total>");
  const std::string det = venda.substr(inicio, venda.find("</det>", inicio) + 6 - inicio);
  std::string itens;
  for (int i = 1; i <= aItens; ++i) {
    std::string d = det;
    d.replace(0, std::string("<det nItem=\"1\">").size(), "<det nItem=\"" + std::to_string(i) + "\">");
    itens += d;
  }
  return venda.substr(0, inicio) + itens + venda.substr(fim);
}

struct Tempos {
  double dados = 0, pdf = 0;
  double Total() const { return dados + pdf; }
};

// Print data from the XML, then the PDF, as an export does; CPU seconds of each.
Tempos Extrato(const std::string& aXml) {
  Tempos t;
  const double t0 = ThreadCpuSeconds();
  zel::TzelCFeSatPrint p;
  p.SetXML(aXml);
  p.SetParams("LineDelimiter=|\r\nExibirDetalhamento=1");
  p.Dados().SetExibirDetalhamento(true);
  p.PopulaDataSet();
  zel::report::Job job;
  job.templateFile = std::string(ZEL_SOURCE_DIR) + "Templates/Impressao/retrato.rtm";
  job.data = p.GetGov().PrintSettings().Data;  // in memory, as the component hands it
  job.params = p.GetParams();
  const double t1 = ThreadCpuSeconds();
  benchmark::DoNotOptimize(zel::report::RenderPdf(job));
  t.dados = t1 - t0;
  t.pdf = ThreadCpuSeconds() - t1;
  return t;
}

// 10, 100 and 400 items in each iteration: the CPU time of each (print data
// and PDF apart) and the ratios to 10 items. Flat work per item gives ratios
// up to the item counts' ratio; the fixed part of an extract keeps them below.
void BM_ExtratoItens(benchmark::State& state) {
  const int tamanhos[] = {10, 100, 400};
  std::string xml[3];
  for (int i = 0; i < 3; ++i) xml[i] = VendaComItens(tamanhos[i]);
  Extrato(xml[0]);  // Qt and its fonts start outside the timing
  Tempos soma[3];
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      const Tempos t = Extrato(xml[i]);
      soma[i].dados += t.dados;
      soma[i].pdf += t.pdf;
    }
  }
  const double n = static_cast<double>(state.iterations());
  for (int i = 0; i < 3; ++i) {
    const std::string k = std::to_string(tamanhos[i]);
    state.counters["cpu_ms_" + k] = 1000 * soma[i].Total() / n;
    state.counters["dados_ms_" + k] = 1000 * soma[i].dados / n;
    state.counters["pdf_ms_" + k] = 1000 * soma[i].pdf / n;
  }
  state.counters["razao_100_10"] = soma[1].Total() / soma[0].Total();
  state.counters["razao_400_10"] = soma[2].Total() / soma[0].Total();
}
BENCHMARK(BM_ExtratoItens)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One extract of that many items per call, for counting its instructions
// (repeatable on a busy machine, where times are not):
//   valgrind --tool=callgrind --toggle-collect='*ExtratoMedido*' build/bench/zel_bench
//   --benchmark_filter='BM_ExtratoContado/10$' --benchmark_min_time=0
// gives the instructions of every call in "Collected"; the run prints the
// calls made (iterations).
[[gnu::noinline]] void ExtratoMedido(const std::string& aXml) {
  const Tempos t = Extrato(aXml);
  benchmark::DoNotOptimize(t);
}

void BM_ExtratoContado(benchmark::State& state) {
  const std::string xml = VendaComItens(static_cast<int>(state.range(0)));
  Extrato(xml);  // Qt and its fonts start outside the count
  for (auto _ : state) ExtratoMedido(xml);
}
BENCHMARK(BM_ExtratoContado)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
