// Helpers the benchmarks share: whole-file reads, the thread's CPU time, the
// real length of a short sleep, a temporary folder on a given disk, and the
// component set up on the test driver.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "../tests/support/temp_dir.h"
#include "zel/platform/fs.h"

#ifdef ZEL_TEST_DRIVER
#include "cfesat/zelCFeSat.h"
#endif

namespace zel::bench {

inline std::string ReadAll(const std::string& path) { return zel::fs::ReadFile(path); }

// CPU time of this thread (user and system), which other processes on a busy
// machine disturb far less than the elapsed time.
inline double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// What one 1 ms sleep really takes here (the scheduler overshoots it).
inline double MeasuredSleepSeconds() {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
  return d.count() / 200;
}

// A new temporary folder inside `parent`; null, with the benchmark skipped,
// when this machine has no such folder (/dev/shm is not everywhere). Held:
// one an interrupted run left goes with the next run's.
inline std::unique_ptr<zel::test::TempDir> TempFolderIn(benchmark::State& state, const std::filesystem::path& parent,
                                                        const std::string& prefix) {
  if (!std::filesystem::is_directory(parent)) {
    state.SkipWithError((parent.string() + " not available").c_str());
    return nullptr;
  }
  return zel::test::TempDir::Held(prefix, parent);
}

// Dates the file (and, for a folder, everything in it) `seconds` away from
// the clock, ahead when positive, as a clock stepped back or an archive from a
// machine running ahead leaves it: the modification time only, the change
// time is the system's. Not on a whole second, so a cache may trust the
// stamp after a clock tick.
inline void DateFiles(const std::filesystem::path& path, long seconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const timespec times[2] = {{now.tv_sec + seconds, 123456789}, {now.tv_sec + seconds, 123456789}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
  if (std::filesystem::is_directory(path)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
      utimensat(AT_FDCWD, entry.path().c_str(), times, 0);
    }
  }
}

// The wait after which a cache trusts the stamp of a file dated ahead of
// the clock once it has been read (a clock tick and then some).
inline void WaitForStamps() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

#ifdef ZEL_TEST_DRIVER
// The component on the test driver, its logs, error log and backup copies
// in `work`.
inline void UseTestDriver(zel::TzelCFeSat& sat, const std::string& work) {
  sat.SetNomeDllSat(ZEL_TEST_DRIVER);
  sat.SetCnpjContribuinte("11111111111111");
  sat.SetCnpjSoftwareHouse("22222222222222");
  sat.SetUF("SP");
  sat.SetCodigoAtivacao("12345678");
  sat.SetDiretorioLog(work + "Log/");
  sat.SetDiretorioLogErro(work);
  sat.SetDiretorioCopiaSeguranca(work + "Copia/");
}
#endif

}  // namespace zel::bench
