// Printing to a queue that asks for a password, from a program started on a
// terminal: libcups would prompt on the terminal and wait; the engine answers
// for the user, so the call fails at once naming the printer and the
// server's refusal. The print runs in a child on a pseudo-terminal of its
// own (and Qt starts in that child only).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "../../support/cups_server.h"
#include "../../support/zel_test.h"
#include "zel/platform/exception.h"
#include "zel/report/report.h"

namespace zel::report {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Everything the child wrote on its terminal until it ended or `seconds`
// passed (then it is killed); `ended` tells which.
std::string TerminalOf(int master, pid_t child, int seconds, bool& ended) {
  std::string out;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  ended = false;
  while (std::chrono::steady_clock::now() < limit) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[512];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      for (;;) {  // what is still buffered
        pollfd q{master, POLLIN, 0};
        char buf[512];
        if (poll(&q, 1, 50) <= 0) break;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
      }
      return out;
    }
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return out;
}

TEST(ReportPrintTerminal, QueueAskingForAPasswordFailsInsteadOfPrompting) {
  if (!test::CupsServer::Available()) GTEST_SKIP() << "cups-daemon and cups-client are needed";
  test::TempDir dir;
  test::CupsServer cups(dir.Path() + "cups/", test::CupsServer::AuthenticatedQueueConf("autenticada"));
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  ASSERT_EQ(cups.AddQueue("autenticada"), "");
  const std::string modelo = test::WriteFile(dir.Path() + "modelo.rtm",
                                             "<?xml version=\"1.0\"?>\n<report>\n<text>Extrato</text>\n</report>\n");

  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    setenv("CUPS_SERVER", cups.Address().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Job job;
    job.templateFile = modelo;
    job.printerName = "autenticada";
    std::string mensagem = "(nenhuma)";
    try {
      Print(job);
    } catch (const EOleException& e) {
      mensagem = e.what();
    }
    std::printf("\nFALHA[%s]\n", mensagem.c_str());
    std::fflush(stdout);
    _exit(0);
  }
  bool terminou = false;
  const std::string terminal = TerminalOf(master, pid, 20, terminou);
  close(master);
  EXPECT_TRUE(terminou) << "the print waits on the terminal:\n" << terminal;
  EXPECT_THAT(terminal, Not(HasSubstr("Password")));
  EXPECT_THAT(terminal,
              HasSubstr("FALHA[A impressora \"autenticada\" não aceitou o trabalho de impressão: Unauthorized]"));
  EXPECT_THAT(cups.Jobs("autenticada"), Not(HasSubstr("autenticada-")));
}

}  // namespace
}  // namespace zel::report
