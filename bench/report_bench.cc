// The extract's speed: one sale rendered to PDF, a batch of 100 sales to one
// PDF (template, data, layout and PDF writing, no file written), and sales of
// 10, 100 and 400 items from their XML (print data and PDF) in the same run.
#include <benchmark/benchmark.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "cfesat/zelCFeSatPrint.h"
#include "zel/report/report.h"
#include "zelgov/zelGovX.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

zel::report::Job VendaJob(int coupons) {
  const std::string one = Read(std::string(ZEL_SOURCE_DIR) + "tests/cfesat/print/data/venda_sat.json");
  const std::string head = "[{\"Items\":[", tail = "],\"Name\":\"Dados\"}]";
  const std::string record = one.substr(head.size(), one.size() - head.size() - tail.size());
  std::string json = head;
  for (int i = 0; i < coupons; ++i) json += (i ? "," : "") + record;
  zel::report::Job job;
  job.templateFile = std::string(ZEL_SOURCE_DIR) + "Templates/Impressao/retrato.rtm";
  job.dataSources = json + tail;
  job.params = "Barcode=35261211111111111111599000123450001236543210|20261217101500|1234.56|52998224725|QRSIGVENDA123+/==";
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

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The test sale with its first item repeated up to aItens items.
std::string VendaComItens(int aItens) {
  const std::string venda = Read(std::string(ZEL_SOURCE_DIR) + "tests/cfesat/print/data/venda_sat.xml");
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

// Print data from the XML, then the PDF, as an export does; CPU seconds.
double Extrato(const std::string& aXml) {
  const double t0 = ThreadCpuSeconds();
  zel::TzelCFeSatPrint p;
  p.SetXML(aXml);
  p.SetParams("LineDelimiter=|\r\nExibirDetalhamento=1");
  p.Dados().SetExibirDetalhamento(true);
  p.PopulaDataSet();
  zel::report::Job job;
  job.templateFile = std::string(ZEL_SOURCE_DIR) + "Templates/Impressao/retrato.rtm";
  job.dataSources = p.GetGov().PrintSettings().DataSources;
  job.params = p.GetParams();
  benchmark::DoNotOptimize(zel::report::RenderPdf(job));
  return ThreadCpuSeconds() - t0;
}

// 10, 100 and 400 items in each iteration: the CPU time of each and the
// ratios to 10 items, which stay near the item counts' ratio only when the
// work per item is flat; the fixed part of an extract keeps them below it.
void BM_ExtratoItens(benchmark::State& state) {
  const std::string x10 = VendaComItens(10), x100 = VendaComItens(100), x400 = VendaComItens(400);
  Extrato(x10);  // Qt and its fonts start outside the timing
  double c10 = 0, c100 = 0, c400 = 0;
  for (auto _ : state) {
    c10 += Extrato(x10);
    c100 += Extrato(x100);
    c400 += Extrato(x400);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_ms_10"] = 1000 * c10 / n;
  state.counters["cpu_ms_100"] = 1000 * c100 / n;
  state.counters["cpu_ms_400"] = 1000 * c400 / n;
  state.counters["razao_100_10"] = c100 / c10;
  state.counters["razao_400_10"] = c400 / c10;
}
BENCHMARK(BM_ExtratoItens)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
