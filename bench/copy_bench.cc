// A copy of 200 backups onto the last copy, against plain copying (no sync,
// no renames) and against writing each file whole and synced on its own, in
// the same run; range(0): 0 = on the temporary folder's disk, 1 = on
// /dev/shm (no disk: what the copy itself costs). The counter "razao" is our
// copy's time over the plain copy's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "zel/platform/fs.h"

namespace {

namespace fsys = std::filesystem;

double SecondsOf(const std::function<void()>& work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
  return d.count();
}

void BM_CopiaDuzentos(benchmark::State& state) {
  const auto folder = zel::bench::TempFolderIn(
      state, state.range(0) == 1 ? fsys::path("/dev/shm") : fsys::temp_directory_path(), "zel-bench-copia");
  if (!folder) return;
  const zel::test::TempDir& dir = *folder;
  const std::string src = dir.Path() + "src/";
  zel::fs::ForceDirectories(src);
  const std::string backup(6 * 1024, 'x');  // about a signed coupon's size
  for (int i = 0; i < 200; ++i) zel::fs::WriteFileAtomic(src + "AD" + std::to_string(i) + ".xml", backup, 0600);
  const std::string ours = dir.Path() + "nossa", plain = dir.Path() + "simples", each = dir.Path() + "cada/";
  zel::fs::CopyTree(src, ours);
  fsys::copy(src, plain, fsys::copy_options::recursive);
  zel::fs::ForceDirectories(each);
  double best[3] = {1e9, 1e9, 1e9};
  for (auto _ : state) {
    best[0] = std::min(best[0], SecondsOf([&] {
                         if (!zel::fs::CopyTree(src, ours)) state.SkipWithError("the copy failed");
                       }));
    best[1] = std::min(best[1], SecondsOf([&] {
                         fsys::copy(src, plain, fsys::copy_options::recursive | fsys::copy_options::overwrite_existing);
                       }));
    best[2] = std::min(best[2], SecondsOf([&] {
                         for (const auto& f : fsys::directory_iterator(src)) {
                           zel::fs::WriteFileAtomic(each + f.path().filename().string(),
                                                    zel::fs::ReadFile(f.path().string()), 0600);
                         }
                       }));
  }
  state.counters["nossa_ms"] = best[0] * 1e3;
  state.counters["simples_ms"] = best[1] * 1e3;
  state.counters["cada_arquivo_ms"] = best[2] * 1e3;
  state.counters["razao"] = best[0] / best[1];
  state.counters["razao_cada_arquivo"] = best[2] / best[1];
}
BENCHMARK(BM_CopiaDuzentos)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
