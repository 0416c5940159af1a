// The COM layer's speed: class lookups against a large registry, and late
// binding beside the vtable call on the shipped Tavix control.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "bench_support.h"
#include "zel/com/registry.h"
#include "zel/com/support.h"
#include "zel/control/tavix_abi.h"

namespace {

using namespace zel::com;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A machine hive holding `others` class keys beside Tavix's own.
std::string HiveText(int others, const std::string& tavix_keys) {
  registry::Tree t = registry::Tree::Parse(tavix_keys, "tavix");
  for (int i = 0; i < others; ++i) {
    const std::string key = "CLSID\\{" + std::to_string(100000 + i) + "-0000-0000-0000-000000000000}";
    t.SetValue(key, "", "Outro " + std::to_string(i));
    t.SetValue(key + "\\InprocServer32", "", "/usr/lib/outro" + std::to_string(i) + ".so");
    t.SetValue(key + "\\InprocServer32", "ThreadingModel", "Both");
  }
  return t.Serialize();
}

// The shipped control registered in a temporary registry: the registry's
// text as Tavix writes it.
struct Registered {
  explicit Registered(const std::string& dir) {
    setenv("ZEL_COM_REGISTRY", dir.c_str(), 1);
    lib = dlopen(ZEL_TAVIX, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    auto reg = reinterpret_cast<DllRegisterServerFn>(dlsym(lib, "DllRegisterServer"));
    ok = reg && reg() == S_OK;
  }
  ~Registered() {
    if (lib) {
      auto unreg = reinterpret_cast<DllUnregisterServerFn>(dlsym(lib, "DllUnregisterServer"));
      if (unreg) unreg();
      dlclose(lib);
    }
    unsetenv("ZEL_COM_REGISTRY");
  }
  void* lib = nullptr;
  bool ok = false;
};

// Parsing a hive of 1,000 and of 16,000 other classes in the same run, and
// CoCreateInstance of Tavix against each: the first after the hive changed
// (which reads it) and the next ones. A parse ratio near 16 means parsing
// grows with the keys (it was near 256 when each key scanned all others);
// the next creations find the parsed hive kept while its file is unchanged,
// so they cost the same at either size.
void BM_RegistroGrande(benchmark::State& state) {
  zel::test::TempDir dir("zel-bench-reg");
  Registered r(dir.Path());
  if (!r.ok) {
    state.SkipWithError("Tavix did not register");
    return;
  }
  const std::string path = registry::HivePath(registry::Hive::kMachine);
  const std::string tavix = zel::bench::ReadAll(path);
  const std::string small = HiveText(1000, tavix), large = HiveText(16000, tavix);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  double parse_small = 0, parse_large = 0, first_small = 0, first_large = 0, create_small = 0, create_large = 0;
  constexpr int kCreates = 50;
  auto create_one = [&] {
    ComPtr<zel::control::IzelTavix> t;
    CoCreateInstance(zel::control::CLSID_zelTavix, nullptr, CLSCTX_INPROC_SERVER, zel::control::IID_IzelTavix,
                     t.out_void());
    if (!t) state.SkipWithError("CoCreateInstance failed");
  };
  // The first creation after the hive changed reads it; the others find it
  // parsed.
  auto create = [&](const std::string& text, double* parse, double* first, double* created) {
    zel::fs::WriteFileAtomic(path, text);
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(registry::Tree::Parse(text, path));
    *parse += Seconds(Clock::now() - t0);
    t0 = Clock::now();
    create_one();
    *first += Seconds(Clock::now() - t0);
    t0 = Clock::now();
    for (int i = 0; i < kCreates; ++i) create_one();
    *created += Seconds(Clock::now() - t0) / kCreates;
  };
  for (auto _ : state) {
    create(small, &parse_small, &first_small, &create_small);
    create(large, &parse_large, &first_large, &create_large);
  }
  CoFreeUnusedLibrariesEx(0, 0);
  CoUninitialize();
  zel::fs::WriteFileAtomic(path, tavix);
  const double n = double(state.iterations());
  state.counters["parse_ms_1k"] = parse_small * 1000 / n;
  state.counters["parse_ms_16k"] = parse_large * 1000 / n;
  state.counters["parse_razao"] = parse_large / parse_small;
  state.counters["primeira_ms_1k"] = first_small * 1000 / n;
  state.counters["primeira_ms_16k"] = first_large * 1000 / n;
  state.counters["criar_us_1k"] = create_small * 1e6 / n;
  state.counters["criar_us_16k"] = create_large * 1e6 / n;
  state.counters["criar_razao"] = create_large / create_small;
}
BENCHMARK(BM_RegistroGrande)->Unit(benchmark::kMillisecond)->Iterations(5);

// CoCreateInstance of Tavix against a hive of 4,000 other classes dated an
// hour behind the clock and an hour ahead of it (a till whose clock was
// stepped back), in the same run: "razao" near 1 when the parsed hive is kept
// for either, far above it when each creation parses the hive again.
void BM_RegistroAdiantado(benchmark::State& state) {
  zel::test::TempDir dir("zel-bench-reg");
  Registered r(dir.Path());
  if (!r.ok) {
    state.SkipWithError("Tavix did not register");
    return;
  }
  const std::string path = registry::HivePath(registry::Hive::kMachine);
  const std::string tavix = zel::bench::ReadAll(path);
  zel::fs::WriteFileAtomic(path, HiveText(4000, tavix));
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  auto create_one = [&] {
    ComPtr<zel::control::IzelTavix> t;
    CoCreateInstance(zel::control::CLSID_zelTavix, nullptr, CLSCTX_INPROC_SERVER, zel::control::IID_IzelTavix,
                     t.out_void());
    if (!t) state.SkipWithError("CoCreateInstance failed");
  };
  constexpr int kCreates = 200;
  double best[2] = {1e9, 1e9};
  for (auto _ : state) {
    for (int ahead = 0; ahead < 2; ++ahead) {
      zel::bench::DateFiles(path, ahead ? 3600 : -3600);
      create_one();
      zel::bench::WaitForStamps();
      create_one();
      const auto t0 = Clock::now();
      for (int i = 0; i < kCreates; ++i) create_one();
      best[ahead] = std::min(best[ahead], Seconds(Clock::now() - t0) / kCreates);
    }
  }
  CoFreeUnusedLibrariesEx(0, 0);
  CoUninitialize();
  zel::fs::WriteFileAtomic(path, tavix);
  state.counters["atras_us"] = best[0] * 1e6;
  state.counters["adiante_us"] = best[1] * 1e6;
  state.counters["razao"] = best[1] / best[0];
}
BENCHMARK(BM_RegistroAdiantado)->Unit(benchmark::kMillisecond)->Iterations(5);

// Late binding beside the vtable call, on one control in the same run:
// read and write of QtdeCopias (an int), read of an empty text, and a script
// host's GetIDsOfNames + Invoke per call. Counters: CPU ns per call and the
// ratio of each to its vtable call (the by-name call to the vtable read).
void BM_LateBinding(benchmark::State& state) {
  zel::test::TempDir dir("zel-bench-late");
  Registered r(dir.Path());
  if (!r.ok) {
    state.SkipWithError("Tavix did not register");
    return;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    ComPtr<zel::control::IzelTavix> t;
    CoCreateInstance(zel::control::CLSID_zelTavix, nullptr, CLSCTX_INPROC_SERVER, zel::control::IID_IzelTavix,
                     t.out_void());
    if (!t) {
      state.SkipWithError("CoCreateInstance failed");
      CoUninitialize();
      return;
    }
    constexpr DISPID kQtdeCopias = 242, kParamsAvancados = 282;
    constexpr int kCalls = 100000;
    double vt_get = 0, vt_put = 0, vt_text = 0, late_get = 0, late_put = 0, late_text = 0, by_name = 0;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = 2;
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS put{&value, &put_id, 1, 1};
    std::u16string name = u"qtdecopias";
    LPOLESTR names[] = {name.data()};
    // CPU time of this thread: other processes on a busy machine disturb
    // it far less than the elapsed time.
    auto time = [&](double* total, auto&& call) {
      const double t0 = zel::bench::ThreadCpuSeconds();
      for (int i = 0; i < kCalls; ++i) call();
      *total += zel::bench::ThreadCpuSeconds() - t0;
    };
    for (auto _ : state) {
      int copias = 0;
      BSTR text = nullptr;
      VARIANT result;
      VariantInit(&result);
      time(&vt_get, [&] { t->get_QtdeCopias(&copias); });
      time(&vt_put, [&] { t->put_QtdeCopias(2); });
      time(&vt_text, [&] {
        t->get_ParamsAvancados(&text);
        SysFreeString(text);
      });
      time(&late_get,
           [&] { t->Invoke(kQtdeCopias, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr); });
      time(&late_put,
           [&] { t->Invoke(kQtdeCopias, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr); });
      time(&late_text, [&] {
        t->Invoke(kParamsAvancados, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
        VariantClear(&result);
      });
      time(&by_name, [&] {
        DISPID id = 0;
        t->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
        t->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
      });
      benchmark::DoNotOptimize(copias);
    }
    const double calls = double(state.iterations()) * kCalls;
    auto ns = [&](double total) { return total * 1e9 / calls; };
    state.counters["vtable_get_ns"] = ns(vt_get);
    state.counters["vtable_put_ns"] = ns(vt_put);
    state.counters["invoke_put_ns"] = ns(late_put);
    state.counters["invoke_get_razao"] = late_get / vt_get;
    state.counters["invoke_put_razao"] = late_put / vt_put;
    state.counters["invoke_texto_razao"] = late_text / vt_text;
    state.counters["nomes_invoke_razao"] = by_name / vt_get;
    state.counters["nomes_invoke_ns"] = ns(by_name);
  }
  CoFreeUnusedLibrariesEx(0, 0);
  CoUninitialize();
}
BENCHMARK(BM_LateBinding)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
