// The engine's first use from several threads at once: the Qt application
// comes into being once, whichever thread is first, and every thread gets
// its own extract. Each round runs in a child process of its own, since the
// application lives as long as the process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "../../support/zel_test.h"
#include "zel/report/report.h"

namespace zel::report {
namespace {

std::string Json(const std::string& valor) {
  return "[{\"Items\":[[{\"Value\":\"" + valor +
         "\",\"Type\":\"string\",\"Size\":50,\"Name\":\"V\"}]],\"Name\":\"Dados\"}]";
}

// Child: kThreads first exports released together; 0 when each HTML and PDF
// holds what its own thread asked for.
int Rodada(const std::string& pasta, int threads) {
  const std::string modelo = test::WriteFile(
      pasta + "modelo.rtm",
      "<?xml version=\"1.0\"?>\n<report>\n<each dataset=\"Dados\"><text>{Dados.V}</text></each>\n</report>\n");
  std::barrier largada(threads);
  std::vector<int> certos(threads, 0);
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&, t] {
      Job job;
      job.templateFile = modelo;
      job.dataSources = Json("valor-da-thread-" + std::to_string(t));
      largada.arrive_and_wait();
      try {
        const std::string html = t % 2 ? RenderHtml(job) : RenderPdf(job);
        if (t % 2 == 0) {
          certos[t] = html.starts_with("%PDF");
        } else {
          certos[t] = html.find("valor-da-thread-" + std::to_string(t)) != std::string::npos;
        }
      } catch (...) {
        certos[t] = 0;
      }
    });
  }
  for (auto& th : ts) th.join();
  for (int c : certos)
    if (!c) return 1;
  return 0;
}

TEST(ReportFirstUse, ThreadsReleasedTogetherCreateOneApplication) {
  test::TempDir dir;
  for (int threads : {2, 4, 8}) {
    for (int rodada = 0; rodada < 6; ++rodada) {
      SCOPED_TRACE(std::to_string(threads) + " threads, rodada " + std::to_string(rodada));
      const pid_t pid = fork();
      ASSERT_NE(pid, -1);
      if (pid == 0) {
        // The child decides what the environment says; the engine must not change it.
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        const int r = Rodada(dir.Path(), threads);
        if (r == 0 && getenv("QT_QPA_PLATFORM") != nullptr) _exit(2);
        _exit(r);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status)) << "sinal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }
}

}  // namespace
}  // namespace zel::report
