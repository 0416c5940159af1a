// The extract's speed: one sale rendered to PDF, and a batch of 100 sales to
// one PDF (template, data, layout and PDF writing, no file written).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "zel/report/report.h"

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

}  // namespace
