// The engine's first use from several threads at once: the Qt application
// comes into being once, whichever thread is first, and every thread gets
// its own extract; a window asked for from a thread other than the
// application's fails at once instead of hanging; the template editor, on a
// private Xvfb, asks before dropping edits and saves only what fills. Each
// round runs in a child process of its own, since the application lives as
// long as the process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QKeyEvent>

#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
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

// A template that shows the field V of every "Dados" record.
constexpr char kModeloDoValor[] =
    "<?xml version=\"1.0\"?>\n<report>\n<each dataset=\"Dados\"><text>{Dados.V}</text></each>\n</report>\n";
std::string ModeloDoValor(const std::string& pasta) { return test::WriteFile(pasta + "modelo.rtm", kModeloDoValor); }

// Child: kThreads first exports released together; 0 when each HTML and PDF
// holds what its own thread asked for.
int Rodada(const std::string& pasta, int threads) {
  const std::string modelo = ModeloDoValor(pasta);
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
  const std::string modelo = ModeloDoValor(dir.Path());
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

// A host that inherits a desktop's QT_QPA_PLATFORM but has no display (a
// service started from a session), or an embedded image's EGL platform
// without its device: Qt would abort the process on the platform it cannot
// start. Exports and prints run offscreen or fail with a message; the
// windows fail with theirs.
TEST(ReportFirstUse, APlatformThatCannotStartNeverAbortsTheHost) {
  test::TempDir dir;
  const std::string modelo = ModeloDoValor(dir.Path());
  const std::string semServidor = dir.Path() + "sem-cups.sock";
  for (const char* plataforma : {"xcb", "wayland", "plataforma-que-nao-existe", "xcb;wayland", "eglfs", "minimalegl",
                                 "EGLFS:size=800x600;xcb"}) {
    SCOPED_TRACE(plataforma);
    const std::string saida = dir.Path() + "saida.pdf", mensagens = dir.Path() + "mensagens";
    const int r =
        EmFilho({{"QT_QPA_PLATFORM", plataforma},
                 {"DISPLAY", nullptr},
                 {"WAYLAND_DISPLAY", nullptr},
                 {"CUPS_SERVER", semServidor.c_str()}},
                [&] {
                  Job job;
                  job.templateFile = modelo;
                  job.dataSources = Json("valor-sem-tela");
                  job.saveAs = saida;
                  std::string log;
                  try {
                    Export(job);
                  } catch (const std::exception& e) {
                    log += std::string("[exportar:") + e.what() + "]";
                  }
                  job.printerName = "fila";
                  log += "[imprimir:" + FalhaDaJanela(Print, job) + "]";
                  log += "[visualizar:" + FalhaDaJanela(Preview, job) + "]";
                  test::WriteFile(mensagens, log);
                  // The host's setting is its own.
                  return getenv("QT_QPA_PLATFORM") && std::string(getenv("QT_QPA_PLATFORM")) == plataforma ? 0 : 4;
                });
    ASSERT_EQ(r, 0) << "128 + 6: Qt aborted the host";
    EXPECT_TRUE(test::ReadAll(saida).starts_with("%PDF"));
    EXPECT_EQ(test::ReadAll(mensagens),
              "[imprimir:O servidor de impressão (CUPS) em " + semServidor +
                  " não está respondendo: a impressão não foi enviada.][visualizar:Não há tela disponível: o extrato "
                  "não pode ser visualizado.]");
  }
}

// A host without XDG_RUNTIME_DIR (a service, a cron job): Qt's start asks
// for its runtime folder, warns on stderr that the variable is not set and
// makes "runtime-<user>" in TMPDIR. The first extract writes nothing on the
// host's stderr, and in a process with no other thread it makes nothing in
// the host's temporary folder; the host's environment is its own before and
// after, and Qt reads it afresh. A display platform the host names without
// its display (xcb without DISPLAY) is not tried. With another thread
// running, or a display platform to try (which starts threads of its own),
// the environment is never touched (another thread may be reading it), so
// Qt makes its folder. Nor does a platform of the host's that cannot start
// and is passed over for "offscreen" say so there.
TEST(ReportFirstUse, TheFirstExtractMakesNoFolderAndWritesNothingOnTheHostsStderr) {
  test::TempDir dir;
  const std::string modelo = ModeloDoValor(dir.Path());
  const std::string erros = dir.Path() + "stderr";
  const struct {
    const char* plataforma;
    bool outraThread;
    bool fazPasta;
  } casos[] = {{"offscreen", false, false}, {"offscreen:fontconfig;offscreen", false, false},
               {nullptr, false, false},     {nullptr, true, true},
               {"xcb", false, false},       {"minimal", false, false},
               {"linuxfb", false, false},   {"plataforma-que-nao-existe", false, false}};
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.plataforma ? c.plataforma : "(sem QT_QPA_PLATFORM)") +
                 (c.outraThread ? ", com outra thread" : ""));
    const std::string temporaria = dir.Path() + "tmp" + std::to_string(++n);
    ASSERT_EQ(mkdir(temporaria.c_str(), 0700), 0);
    const std::string saida = dir.Path() + "extrato" + std::to_string(n) + ".pdf";
    const int r = EmFilho({{"QT_QPA_PLATFORM", c.plataforma},
                           {"XDG_RUNTIME_DIR", nullptr},
                           {"TMPDIR", temporaria.c_str()},
                           {"DISPLAY", nullptr},
                           {"WAYLAND_DISPLAY", nullptr}},
                          [&] {
                            const int fd = open(erros.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                            dup2(fd, 2);
                            close(fd);
                            std::mutex m;
                            std::condition_variable cv;
                            bool fim = false;
                            std::thread outra;
                            if (c.outraThread)
                              outra = std::thread([&] {
                                std::unique_lock lock(m);
                                cv.wait(lock, [&] { return fim; });
                              });
                            Job job;
                            job.templateFile = modelo;
                            job.dataSources = Json("v");
                            job.saveAs = saida;
                            Export(job);
                            if (outra.joinable()) {
                              {
                                std::lock_guard lock(m);
                                fim = true;
                              }
                              cv.notify_one();
                              outra.join();
                            }
                            if (!getenv("TMPDIR") || getenv("TMPDIR") != temporaria) return 2;
                            if (getenv("XDG_RUNTIME_DIR")) return 3;
                            if (QDir::tempPath().toStdString() != temporaria) return 4;
                            return 0;
                          });
    ASSERT_EQ(r, 0);
    EXPECT_TRUE(test::ReadAll(saida).starts_with("%PDF"));
    EXPECT_EQ(test::ReadAll(erros), "");
    std::vector<std::string> feitas;
    for (const auto& e : std::filesystem::directory_iterator(temporaria)) feitas.push_back(e.path().filename());
    EXPECT_EQ(feitas.size(), c.fazPasta ? 1u : 0u);
  }
}

// A private X server for the windows, started by the test and ended by it;
// empty display when Xvfb is not installed or does not start.
class Xvfb {
 public:
  Xvfb() {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return;
    // Xvfb picks a free display itself and writes its number to the pipe.
    // It keeps its socket in /tmp/.X11-unix (without it, as "-nolisten unix",
    // clients of servers started side by side failed now and then).
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string numero;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') numero.push_back(c);
    close(fds[0]);
    if (!numero.empty()) display_ = ":" + numero;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      // The socket folder goes once no server holds a socket in it (a
      // folder in use is not empty, and rmdir leaves it).
      rmdir("/tmp/.X11-unix");
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Steps run one after the other on Qt's thread while the editor is open,
// each once the window before it is up; what they saw is kept in `log`.
class Roteiro {
 public:
  void Passo(std::function<void(QWidget* modal)> passo) { passos_.push_back(std::move(passo)); }
  void Iniciar() { Agendar(0); }
  std::string log;

 private:
  void Agendar(std::size_t i) {
    if (i >= passos_.size()) return;
    QTimer::singleShot(150, [this, i] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) {
        log += "[sem janela no passo " + std::to_string(i) + "]";
        return;
      }
      // The next step is armed first: a step may open a modal box of its own.
      Agendar(i + 1);
      passos_[i](modal);
    });
  }
  std::vector<std::function<void(QWidget*)>> passos_;
};

void Esc(QWidget* w) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

QPushButton* Botao(QWidget* janela, const QString& texto) {
  for (QPushButton* b : janela->findChildren<QPushButton*>())
    if (b->text().remove('&') == texto) return b;
  return nullptr;
}

// The editor asks before it drops edits, saves only a template that fills
// from the coupon it was opened with, and says why in Portuguese.
TEST(ReportWindows, EditorAsksBeforeDiscardingAndSavesOnlyWhatFills) {
  Xvfb x;
  if (x.Display().empty()) GTEST_SKIP() << "Xvfb is needed";
  test::TempDir dir;
  const std::string original = kModeloDoValor;
  const std::string modelo = test::WriteFile(dir.Path() + "modelo.rtm", original);
  const std::string saida = dir.Path() + "log";
  const int r =
      EmFilho({{"DISPLAY", x.Display().c_str()}, {"QT_QPA_PLATFORM", nullptr}, {"WAYLAND_DISPLAY", nullptr}}, [&] {
        static int argc = 1;
        static char nome[] = "host";
        static char* argv[] = {nome, nullptr};
        QApplication app(argc, argv);  // a host that runs Qt
        Roteiro roteiro;
        const auto texto = [](QWidget* w, const std::string& t) {
          // As typed: the document counts as changed.
          auto* editor = w->findChild<QPlainTextEdit*>();
          editor->selectAll();
          editor->insertPlainText(QString::fromStdString(t));
        };
        const auto registrar = [&](QWidget* w) {
          auto* box = qobject_cast<QMessageBox*>(w);
          roteiro.log +=
              box ? "[caixa:" + (box->text() + " " + box->informativeText()).toStdString() + "]" : "[editor]";
        };
        // An unknown field: refused with the reason.
        roteiro.Passo([&](QWidget* w) {
          texto(w, "<report><each dataset=\"Dados\"><text>{Dados.NomeErrado}</text></each></report>");
          Botao(w, "Salvar")->click();
        });
        roteiro.Passo([&](QWidget* w) {
          registrar(w);
          qobject_cast<QDialog*>(w)->accept();
        });
        // Text that does not read: refused, in Portuguese.
        roteiro.Passo([&](QWidget* w) {
          texto(w, "<report><text>sem fim</report>");
          Botao(w, "Salvar")->click();
        });
        roteiro.Passo([&](QWidget* w) {
          registrar(w);
          qobject_cast<QDialog*>(w)->accept();
        });
        // Esc with edits: asked; "Continuar editando" keeps the window.
        roteiro.Passo([&](QWidget* w) { Esc(w); });
        roteiro.Passo([&](QWidget* w) {
          registrar(w);
          Botao(w, "Continuar editando")->click();
        });
        roteiro.Passo([&](QWidget* w) {
          registrar(w);
          Botao(w, "Fechar")->click();
        });
        roteiro.Passo([&](QWidget* w) {
          registrar(w);
          Botao(w, "Descartar")->click();
        });
        roteiro.Iniciar();
        Job job;
        job.templateFile = modelo;
        job.dataSources = Json("v");
        try {
          Edit(job);
        } catch (const std::exception& e) {
          roteiro.log += std::string("[falha:") + e.what() + "]";
        }
        test::WriteFile(saida, roteiro.log);
        return 0;
      });
  ASSERT_EQ(r, 0);
  const std::string log = test::ReadAll(saida);
  EXPECT_EQ(test::ReadAll(modelo), original);  // nothing saved
  const std::size_t desconhecido =
      log.find("[caixa:Modelo de relatório, linha 1: o campo \"Dados.NomeErrado\" não existe.");
  EXPECT_NE(desconhecido, std::string::npos) << log;
  const std::size_t malformado = log.find("[caixa:Modelo de relatório \"" + modelo + "\" inválido, linha 1:");
  EXPECT_NE(malformado, std::string::npos) << log;
  for (const char* ingles : {"Opening", "ending", "tag", "mismatch", "Premature", "expected"})
    EXPECT_EQ(log.find(ingles), std::string::npos) << ingles << "\n" << log;
  EXPECT_NE(log.find("[caixa:O modelo foi alterado e não foi salvo. Descartar as alterações?][editor][caixa:O modelo "
                     "foi alterado e não foi salvo. Descartar as alterações?]"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("[sem janela"), std::string::npos) << log;
}

// A template that only its group may read stays so once the editor saves
// it: the save replaces the text, not who may read it.
TEST(ReportWindows, EditorSaveKeepsTheTemplatesMode) {
  Xvfb x;
  if (x.Display().empty()) GTEST_SKIP() << "Xvfb is needed";
  test::TempDir dir;
  const std::string modelo = ModeloDoValor(dir.Path());
  const std::string novo = "<report><each dataset=\"Dados\"><text>novo {Dados.V}</text></each></report>";
  for (const mode_t modo : {mode_t{0640}, mode_t{0600}, mode_t{0664}}) {
    SCOPED_TRACE(modo);
    ASSERT_EQ(chmod(modelo.c_str(), modo), 0);
    const int r =
        EmFilho({{"DISPLAY", x.Display().c_str()}, {"QT_QPA_PLATFORM", nullptr}, {"WAYLAND_DISPLAY", nullptr}}, [&] {
          Roteiro roteiro;
          roteiro.Passo([&](QWidget* w) {
            auto* editor = w->findChild<QPlainTextEdit*>();
            editor->selectAll();
            editor->insertPlainText(QString::fromStdString(novo));
            Botao(w, "Salvar")->click();
          });
          roteiro.Passo([&](QWidget* w) { Botao(w, "Fechar")->click(); });
          Job job;
          job.templateFile = modelo;
          job.dataSources = Json("v");
          // The engine's own application: the steps are armed once it exists.
          RenderHtml(job);
          roteiro.Iniciar();
          Edit(job);
          return roteiro.log.empty() ? 0 : 1;
        });
    ASSERT_EQ(r, 0);
    EXPECT_EQ(test::ReadAll(modelo), novo);
    struct stat st {};
    ASSERT_EQ(stat(modelo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, modo);
  }
}

// On a real display: a host whose UI thread runs Qt and whose worker asks
// for the preview (the window Qt would refuse to parent, exec() waiting for
// ever). The worker's call fails at once; the UI thread's own preview opens.
TEST(ReportWindows, PreviewFromAWorkerOfAHostWithADisplayFailsAtOnce) {
  Xvfb x;
  if (x.Display().empty()) GTEST_SKIP() << "Xvfb is needed";
  test::TempDir dir;
  const std::string modelo = ModeloDoValor(dir.Path());
  const std::string saida = dir.Path() + "log";
  const int r =
      EmFilho({{"DISPLAY", x.Display().c_str()}, {"QT_QPA_PLATFORM", nullptr}, {"WAYLAND_DISPLAY", nullptr}}, [&] {
        static int argc = 1;
        static char nome[] = "host";
        static char* argv[] = {nome, nullptr};
        QApplication app(argc, argv);
        Job job;
        job.templateFile = modelo;
        job.dataSources = Json("v");
        std::string log;
        std::thread([&] { log += "[trabalhador:" + FalhaDaJanela(Preview, job) + "]"; }).join();
        Roteiro roteiro;
        roteiro.Passo([&](QWidget* w) {
          roteiro.log += "[janela]";
          qobject_cast<QDialog*>(w)->reject();
        });
        roteiro.Iniciar();
        log += "[interface:" + FalhaDaJanela(Preview, job) + "]" + roteiro.log;
        test::WriteFile(saida, log);
        return 0;
      });
  ASSERT_EQ(r, 0) << "128 + SIGALRM: the window hung";
  EXPECT_EQ(
      test::ReadAll(saida),
      "[trabalhador:O Qt deste programa foi iniciado em outra thread: o extrato só pode ser visualizado na thread "
      "da aplicação Qt.][interface:(nenhuma)][janela]");
}

}  // namespace
}  // namespace zel::report
