// The engine's first use from several threads at once: the Qt application
// comes into being once, whichever thread is first, and every thread gets
// its own extract; a window asked for from a thread other than the
// application's fails at once instead of hanging. Each round runs in a child
// process of its own, since the application lives as long as the process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../support/zel_test.h"
#include "zel/platform/exception.h"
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

// Runs `child` in a process of its own with the environment given (nullptr:
// unset) and a watchdog; its exit status, or 128 + the signal that ended it.
int EmFilho(const std::vector<std::pair<const char*, const char*>>& ambiente, const std::function<int()>& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [nome, valor] : ambiente) {
      if (valor) setenv(nome, valor, 1);
      else unsetenv(nome);
    }
    alarm(30);  // a hang ends as SIGALRM
    _exit(child());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const std::vector<std::pair<const char*, const char*>> kSemTela = {
    {"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}};

// The message of the window's failure, or "(nenhuma)".
std::string FalhaDaJanela(void (*janela)(const Job&), const Job& job) {
  try {
    janela(job);
  } catch (const EOleException& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("outra: ") + e.what();
  }
  return "(nenhuma)";
}

// A host whose first export runs on a worker and which then previews from its
// UI thread, and the reverse: the window cannot live on the caller's thread,
// so the call fails at once naming the cause.
TEST(ReportFirstUse, WindowFromAThreadOtherThanQtsFailsAtOnce) {
  test::TempDir dir;
  const std::string modelo =
      test::WriteFile(dir.Path() + "modelo.rtm", "<?xml version=\"1.0\"?>\n<report>\n<text>x</text>\n</report>\n");
  Job job;
  job.templateFile = modelo;
  job.dataSources = Json("v");
  struct Caso {
    const char* nome;
    bool exportaNoTrabalhador;
    void (*janela)(const Job&);
    const char* esperado;
  } casos[] = {
      {"visualizar na thread da interface", true, Preview,
       "O Qt deste programa foi iniciado em outra thread: o extrato só pode ser visualizado na thread da aplicação "
       "Qt."},
      {"editar na thread da interface", true, Edit,
       "O Qt deste programa foi iniciado em outra thread: o modelo de relatório só pode ser editado na thread da "
       "aplicação Qt."},
      {"visualizar num trabalhador", false, Preview,
       "O Qt deste programa foi iniciado em outra thread: o extrato só pode ser visualizado na thread da aplicação "
       "Qt."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string saida = dir.Path() + "mensagem";
    const int r = EmFilho(kSemTela, [&] {
      std::string mensagem;
      if (c.exportaNoTrabalhador) {
        std::thread([&] { RenderHtml(job); }).join();
        mensagem = FalhaDaJanela(c.janela, job);
      } else {
        RenderHtml(job);
        std::thread([&] { mensagem = FalhaDaJanela(c.janela, job); }).join();
      }
      test::WriteFile(saida, mensagem);
      return 0;
    });
    ASSERT_EQ(r, 0);
    EXPECT_EQ(test::ReadAll(saida), c.esperado);
  }
}

// An empty QT_QPA_PLATFORM is no platform at all: without a display the
// first export runs offscreen instead of aborting the host.
TEST(ReportFirstUse, EmptyPlatformVariableCountsAsUnset) {
  test::TempDir dir;
  const std::string modelo = test::WriteFile(
      dir.Path() + "modelo.rtm",
      "<?xml version=\"1.0\"?>\n<report>\n<each dataset=\"Dados\"><text>{Dados.V}</text></each>\n</report>\n");
  for (const char* display : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(display ? "DISPLAY vazio" : "sem DISPLAY");
    const int r = EmFilho({{"QT_QPA_PLATFORM", ""}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", nullptr}}, [&] {
      Job job;
      job.templateFile = modelo;
      job.dataSources = Json("valor-vazio");
      try {
        if (RenderHtml(job).find("valor-vazio") == std::string::npos) return 1;
        // Still no display: the windows fail with the message, they do not abort.
        if (FalhaDaJanela(Preview, job) != "Não há tela disponível: o extrato não pode ser visualizado.") return 3;
      } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 2;
      }
      return getenv("QT_QPA_PLATFORM") && std::string(getenv("QT_QPA_PLATFORM")).empty() ? 0 : 4;
    });
    EXPECT_EQ(r, 0);
  }
}

}  // namespace
}  // namespace zel::report
