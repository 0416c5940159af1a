// The XSD datasets' writer and the legacy ReformatXml, each timed on a small
// and a four times larger input in the same iteration. The counter "ratio" is
// the time of the large one over the small one: near 4 when the work grows
// linearly, far above it when it grows with the square. Each ratio takes the
// fastest run of each size, which a busy machine disturbs least.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "bench_support.h"
#include "legacy/zelUtils.h"
#include "legacy/zelXMLUtils.h"
#include "legacy/zelXsdDataset.h"

namespace {

namespace fsys = std::filesystem;
using zel::bench::ReadAll;
using zel::bench::ThreadCpuSeconds;

// A folder with the shipped sale schema and a mapping that names it.
struct SaleFolder {
  SaleFolder() {
    std::ofstream(folder + "EnviarDadosVenda.xsd")
        << ReadAll(std::string(ZEL_SOURCE_DIR) + "Esquemas/00.06/EnviarDadosVenda.xsd");
    std::ofstream(folder + "venda.ini") << "[Venda]\nXsdFile=EnviarDadosVenda.xsd\nXSDElementName=CFe\n";
  }
  zel::test::TempDir dir{"zel-xsd-bench"};
  std::string folder = dir.Path();
};

// The complete sample sale with its five items repeated to aItems items.
std::string SaleWithItems(const std::string& aSale, int aItems) {
  const std::size_t first = aSale.find("<det ");
  const std::size_t end = aSale.rfind("</det>") + 6;
  const std::string items = aSale.substr(first, end - first);
  std::string all;
  for (int i = 0; i < aItems / 5; ++i) all += items;
  return aSale.substr(0, first) + all + aSale.substr(end);
}

// The sale with only its first item.
std::string SaleOfOneItem(const std::string& aSale) {
  const std::size_t first = aSale.find("<det ");
  const std::size_t second = aSale.find("<det ", first + 1);
  const std::size_t end = aSale.rfind("</det>") + 6;
  return aSale.substr(0, second) + aSale.substr(end);
}

// Datasets filled with aCount items of one sale (aItems) or aCount sales of
// one item each; the time of AsXML alone.
double WriteSeconds(const SaleFolder& aFolder, const std::string& aSale, bool aItems, int aCount) {
  zel::gov::TzelXSDDataset ds(aFolder.folder + "venda.ini", "venda", true);
  if (aItems) {
    ds.LoadFromXMLContent(SaleWithItems(aSale, aCount));
  } else {
    const std::string one = SaleOfOneItem(aSale);
    for (int i = 0; i < aCount; ++i) ds.LoadFromXMLContent(one);
  }
  const double t0 = ThreadCpuSeconds();
  benchmark::DoNotOptimize(ds.AsXML());
  return ThreadCpuSeconds() - t0;
}

void BM_XsdWriter(benchmark::State& state) {
  SaleFolder folder;
  const std::string sale = ReadAll(std::string(ZEL_SOURCE_DIR) + "tests/cfesat/document/data/cfe_completo.xml");
  const bool items = state.range(0) == 0;
  const int small = static_cast<int>(state.range(1));
  double tSmall = 1e9, tLarge = 1e9;
  for (auto _ : state) {
    tSmall = std::min(tSmall, WriteSeconds(folder, sale, items, small));
    tLarge = std::min(tLarge, WriteSeconds(folder, sale, items, small * 4));
  }
  state.counters["cpu_ms_small"] = benchmark::Counter(tSmall * 1000);
  state.counters["cpu_ms_large"] = benchmark::Counter(tLarge * 1000);
  state.counters["ratio"] = benchmark::Counter(tLarge / tSmall);
}
// Items of one sale; sales of one item.
BENCHMARK(BM_XsdWriter)->Args({0, 1000})->Args({1, 400})->Unit(benchmark::kMillisecond)->Iterations(5);

// The shapes a generation is timed on: aCount group elements of one value
// each in one dataset, in a qualified schema; the same in a schema whose root
// states neither elementFormDefault nor targetNamespace (as the shipped sale
// schema); aCount repeating elements, each a dataset, in that plain one; and a
// chain of aCount named types, each an element holding the next.
enum class Shape { kQualifiedGroups, kPlainLeaves, kPlainRepeating, kDeepTypes };

// The time of the generation alone.
double GenerateSeconds(const std::string& aFolder, Shape aShape, int aCount) {
  std::string body;
  for (int i = 0; i < aCount; ++i) {
    const std::string n = std::to_string(i);
    switch (aShape) {
      case Shape::kQualifiedGroups:
        body += "<xs:element name=\"g" + n + "\"><xs:complexType><xs:sequence><xs:element name=\"v" + n +
                "\" type=\"xs:string\"/></xs:sequence></xs:complexType></xs:element>";
        break;
      case Shape::kPlainLeaves: body += "<xs:element name=\"v" + n + "\" type=\"xs:string\"/>"; break;
      case Shape::kPlainRepeating:
        body += "<xs:element name=\"r" + n + "\" maxOccurs=\"unbounded\"><xs:complexType><xs:sequence>" +
                "<xs:element name=\"v\" type=\"xs:string\"/></xs:sequence></xs:complexType></xs:element>";
        break;
      case Shape::kDeepTypes:
        body += "<xs:complexType name=\"T" + n + "\"><xs:sequence><xs:element name=\"e" + n + "\" type=\"" +
                (i + 1 < aCount ? "T" + std::to_string(i + 1) : std::string("xs:string")) +
                "\"/></xs:sequence></xs:complexType>";
        break;
    }
  }
  const std::string head = aShape == Shape::kQualifiedGroups
                               ? R"( xmlns="urn:g" targetNamespace="urn:g" elementFormDefault="qualified")"
                               : "";
  if (aShape == Shape::kDeepTypes) {
    std::ofstream(aFolder + "g.xsd") << R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">)" << body
                                     << R"(<xs:element name="root" type="T0"/></xs:schema>)";
  } else {
    std::ofstream(aFolder + "g.xsd") << R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema")" << head << ">"
                                     << R"(<xs:element name="root"><xs:complexType><xs:sequence>)" << body
                                     << "</xs:sequence></xs:complexType></xs:element></xs:schema>";
  }
  zel::gov::TzelCustomXsdDataset builder;
  builder.SetXsdFile(aFolder + "g.xsd");
  const double t0 = ThreadCpuSeconds();
  builder.CreateXsdDataSet("root");
  return ThreadCpuSeconds() - t0;
}

void BM_XsdGeneration(benchmark::State& state) {
  zel::test::TempDir dir{"zel-xsd-bench"};
  const auto shape = static_cast<Shape>(state.range(0));
  const int small = static_cast<int>(state.range(1));
  double tSmall = 1e9, tLarge = 1e9;
  for (auto _ : state) {
    tSmall = std::min(tSmall, GenerateSeconds(dir.Path(), shape, small));
    tLarge = std::min(tLarge, GenerateSeconds(dir.Path(), shape, small * 4));
  }
  state.counters["cpu_ms_small"] = benchmark::Counter(tSmall * 1000);
  state.counters["cpu_ms_large"] = benchmark::Counter(tLarge * 1000);
  state.counters["ratio"] = benchmark::Counter(tLarge / tSmall);
}
// Qualified groups; plain leaves; plain repeating elements; a chain of named
// types as deep as a document may nest (a generation refuses deeper ones).
BENCHMARK(BM_XsdGeneration)
    ->Args({0, 1000})
    ->Args({1, 2000})
    ->Args({2, 2000})
    ->Args({3, 60})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Peak memory of this process since the last call, above what it held
// then, in bytes (Linux: the high-water mark reset through clear_refs).
struct PeakMemory {
  PeakMemory() {
    // Free memory the allocator keeps would hide growth: handed back first.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    base = Read("VmRSS:");
  }
  static long Read(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
      if (word == key) {
        long kb = 0;
        status >> kb;
        return kb * 1024;
      }
    }
    return 0;
  }
  long Above() const { return Read("VmHWM:") - base; }
  // Bytes in use from the heap now above then (freed memory the allocator
  // keeps counts in the resident size, not here).
  long Held() const { return InUse() - inUse; }
  static long InUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
  }
  long inUse = InUse();
  long base;
};

// The sample sale with aItems items read into the datasets and written back,
// in a child process of its own (memory freed earlier in this one would hide
// the peak): the peak of each step above what the process held before it,
// and what the datasets hold after reading, as multiples of the document's
// size.
void BM_XsdMemory(benchmark::State& state) {
  SaleFolder folder;
  const std::string sale = SaleWithItems(
      ReadAll(std::string(ZEL_SOURCE_DIR) + "tests/cfesat/document/data/cfe_completo.xml"), int(state.range(0)));
  double measured[3] = {0, 0, 0};  // read peak, held after reading, write peak
  for (auto _ : state) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      double result[3] = {0, 0, 0};
      {
        zel::gov::TzelXSDDataset ds(folder.folder + "venda.ini", "venda", true);
        PeakMemory read;
        ds.LoadFromXMLContent(sale);
        result[0] = double(read.Above()) / double(sale.size());
        result[1] = double(read.Held()) / double(sale.size());
        PeakMemory write;
        benchmark::DoNotOptimize(ds.AsXML());
        result[2] = double(write.Above()) / double(sale.size());
      }
      const bool sent = ::write(pipeEnds[1], result, sizeof result) == static_cast<ssize_t>(sizeof result);
      ::_exit(sent ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    const bool read =
        child > 0 && ::read(pipeEnds[0], measured, sizeof measured) == static_cast<ssize_t>(sizeof measured);
    ::close(pipeEnds[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    if (!read) {
      state.SkipWithError("the measuring child failed");
      return;
    }
  }
  state.counters["document_mb"] = benchmark::Counter(double(sale.size()) / 1e6);
  state.counters["read_peak_x"] = benchmark::Counter(measured[0]);
  state.counters["held_x"] = benchmark::Counter(measured[1]);
  state.counters["write_peak_x"] = benchmark::Counter(measured[2]);
  // The most the datasets' work asks at once: reading, or writing over what
  // reading left held.
  state.counters["peak_x"] = benchmark::Counter(std::max(measured[0], measured[1] + measured[2]));
}
BENCHMARK(BM_XsdMemory)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReformatXml(benchmark::State& state) {
  const int small = static_cast<int>(state.range(0));
  const auto text = [](int tags) {
    std::string t = "<r>";
    for (int i = 0; i < tags; ++i) t += "<a>x</a>";
    return t + "</r>";
  };
  const std::string a = text(small), b = text(small * 4);
  double tSmall = 1e9, tLarge = 1e9;
  for (auto _ : state) {
    double t0 = ThreadCpuSeconds();
    benchmark::DoNotOptimize(zel::gov::ReformatXml(a));
    double t1 = ThreadCpuSeconds();
    benchmark::DoNotOptimize(zel::gov::ReformatXml(b));
    tSmall = std::min(tSmall, t1 - t0);
    tLarge = std::min(tLarge, ThreadCpuSeconds() - t1);
  }
  state.counters["cpu_ms_small"] = benchmark::Counter(tSmall * 1000);
  state.counters["cpu_ms_large"] = benchmark::Counter(tLarge * 1000);
  state.counters["ratio"] = benchmark::Counter(tLarge / tSmall);
}
BENCHMARK(BM_ReformatXml)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
