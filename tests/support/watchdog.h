// The watchdog of the calls-during-a-call tables: one cell runs on a thread
// of its own; a cell that has not ended within its limit stops the whole
// program naming it (a hang fails, never stalls the run). What the cell
// throws reaches the caller.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace zel::test {

inline void Watchdog(const std::string& cell, const std::function<void()>& body,
                     std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::packaged_task<void()> task(body);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "A célula \"%s\" não terminou em %lld s.\n", cell.c_str(),
                 static_cast<long long>(limit.count()));
    std::abort();
  }
  runner.join();
  done.get();
}

}  // namespace zel::test
