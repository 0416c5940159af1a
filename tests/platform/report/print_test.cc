// Printing to a real cupsd of the test's own on 127.0.0.1: a queue that
// accepts gets one job holding the extract's PDF; a queue that refuses jobs
// fails the call with the printer's name and the server's reason.
#include <gmock/gmock.h>
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <string>

#include "../../support/cups_server.h"
#include "../../support/pdf_tools.h"
#include "../../support/zel_test.h"
#include "offscreen.h"
#include "zel/platform/exception.h"
#include "zel/report/report.h"

namespace zel::report {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string Falha(const Job& job) {
  try {
    Print(job);
  } catch (const EOleException& e) {
    return e.what();
  }
  return "(nenhuma)";
}

TEST(ReportPrint, AcceptedJobHoldsThePdfAndARefusedJobFails) {
  if (!test::CupsServer::Available()) GTEST_SKIP() << "cups-daemon and cups-client are needed";
  test::TempDir dir;
  test::CupsServer cups(dir.Path() + "cups/");
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  ASSERT_EQ(cups.AddQueue("aceita"), "");
  ASSERT_EQ(cups.AddQueue("rejeita"), "");
  cups.Reject("rejeita", "Sem papel na bobina");
  // libcups keeps the server it first used; an earlier test of this process
  // may have asked the default one.
  test::ScopedEnv servidor("CUPS_SERVER", cups.Address());
  cupsSetServer(cups.Address().c_str());

  Job job;
  job.templateFile =
      test::WriteFile(dir.Path() + "modelo.rtm",
                      "<?xml version=\"1.0\"?>\n<report>\n<text>Extrato impresso {$Marca}</text>\n</report>\n");
  job.params = "Marca=7f3a9c";
  job.printerName = "aceita";
  job.copies = 2;
  ASSERT_EQ(Falha(job), "(nenhuma)");
  EXPECT_THAT(cups.Jobs("aceita"), HasSubstr("aceita-1 "));
  const std::string documento = cups.Document(1);
  ASSERT_THAT(documento, StartsWith("%PDF-"));
  const std::string pdf = test::WriteFile(dir.Path() + "recebido.pdf", documento);
  EXPECT_THAT(test::PdfText(pdf), HasSubstr("Extrato impresso 7f3a9c"));

  job.printerName = "rejeita";
  const std::string recusa = Falha(job);
  EXPECT_THAT(recusa, StartsWith("A impressora \"rejeita\" não aceitou o trabalho de impressão: "));
  EXPECT_THAT(recusa, HasSubstr("not accepting jobs"));
  EXPECT_THAT(cups.Jobs("rejeita"), Not(HasSubstr("rejeita-")));
  EXPECT_THAT(cups.Log(), HasSubstr("server-error-not-accepting-jobs"));

  job.printerName = "nao-existe";
  EXPECT_EQ(Falha(job), "Impressora \"nao-existe\" não encontrada.");
  cupsSetServer(nullptr);
}

// A job the server takes and then refuses at the end (its answer to the
// document) is not printed: the call fails naming the printer.
TEST(ReportPrint, JobRefusedAfterItWasAcceptedFails) {
  if (!test::CupsServer::Available()) GTEST_SKIP() << "cups-daemon and cups-client are needed";
  test::TempDir dir;
  // Small requests pass (the job is created); the document does not.
  test::CupsServer cups(dir.Path() + "cups/", "MaxRequestSize 4k\n");
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  ASSERT_EQ(cups.AddQueue("pequena"), "");
  test::ScopedEnv servidor("CUPS_SERVER", cups.Address());
  cupsSetServer(cups.Address().c_str());
  Job job;
  job.templateFile = test::WriteFile(dir.Path() + "modelo.rtm",
                                     "<?xml version=\"1.0\"?>\n<report>\n<text>Extrato grande</text>\n</report>\n");
  job.printerName = "pequena";
  EXPECT_THAT(Falha(job), StartsWith("A impressora \"pequena\" não aceitou o trabalho de impressão: "));
  EXPECT_THAT(cups.Jobs("pequena"), HasSubstr("pequena-1 "));  // taken, then refused
  cupsSetServer(nullptr);
}

// A stopped queue (cupsdisable) still takes jobs and keeps them for ever:
// the operator would get neither paper nor a message. The call fails naming
// the printer and the reason the server gives, and leaves no job behind.
TEST(ReportPrint, StoppedQueueFailsNamingThePrinter) {
  if (!test::CupsServer::Available()) GTEST_SKIP() << "cups-daemon and cups-client are needed";
  test::TempDir dir;
  test::CupsServer cups(dir.Path() + "cups/");
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  test::ScopedEnv servidor("CUPS_SERVER", cups.Address());
  cupsSetServer(cups.Address().c_str());
  Job job;
  job.templateFile = test::WriteFile(dir.Path() + "modelo.rtm",
                                     "<?xml version=\"1.0\"?>\n<report>\n<text>Extrato</text>\n</report>\n");
  // Stopped without a reason, the server's own word for it ("Paused") is no reason.
  const struct {
    const char* fila;
    const char* motivo;
    const char* mensagem;
  } casos[] = {
      {"caixa-2", "Tampa aberta", "A impressora \"caixa-2\" está parada: Tampa aberta"},
      {"caixa-3", "", "A impressora \"caixa-3\" está parada: os trabalhos ficariam na fila sem imprimir."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.fila);
    ASSERT_EQ(cups.AddQueue(c.fila), "");
    cups.Pause(c.fila, c.motivo);
    job.printerName = c.fila;
    EXPECT_EQ(Falha(job), c.mensagem);
    EXPECT_THAT(cups.Jobs(c.fila), Not(HasSubstr(std::string(c.fila) + "-")));
  }
  cupsSetServer(nullptr);
}

// A class whose printers are all stopped takes the job and holds it for
// ever, enabled and accepting as it is itself: the call fails naming each
// stopped printer and its reason. One printer of the class that can print
// is enough.
TEST(ReportPrint, AClassWithEveryPrinterStoppedFailsNamingThem) {
  if (!test::CupsServer::Available()) GTEST_SKIP() << "cups-daemon and cups-client are needed";
  test::TempDir dir;
  test::CupsServer cups(dir.Path() + "cups/");
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  test::ScopedEnv servidor("CUPS_SERVER", cups.Address());
  cupsSetServer(cups.Address().c_str());
  Job job;
  job.templateFile = test::WriteFile(dir.Path() + "modelo.rtm",
                                     "<?xml version=\"1.0\"?>\n<report>\n<text>Extrato da classe</text>\n</report>\n");
  for (const char* fila : {"membro1", "membro2a", "membro2b", "membro3a", "membro3b"})
    ASSERT_EQ(cups.AddQueue(fila), "");
  ASSERT_EQ(cups.AddClass("classe1", {"membro1"}), "");
  ASSERT_EQ(cups.AddClass("classe2", {"membro2a", "membro2b"}), "");
  ASSERT_EQ(cups.AddClass("classe3", {"membro3a", "membro3b"}), "");
  cups.Pause("membro1", "Sem papel");
  cups.Pause("membro2a", "Tampa aberta");
  cups.Pause("membro2b", "");
  cups.Pause("membro3a", "Sem papel");
  const struct {
    const char* classe;
    const char* mensagem;
  } casos[] = {
      {"classe1",
       "A classe de impressoras \"classe1\" não tem impressora que possa imprimir: \"membro1\" está parada: "
       "Sem papel."},
      {"classe2",
       "A classe de impressoras \"classe2\" não tem impressora que possa imprimir: \"membro2a\" está "
       "parada: Tampa aberta; \"membro2b\" está parada: os trabalhos ficariam na fila sem imprimir."},
      {"classe3", "(nenhuma)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.classe);
    job.printerName = c.classe;
    EXPECT_EQ(Falha(job), c.mensagem);
  }
  EXPECT_THAT(cups.Jobs("classe1"), Not(HasSubstr("classe1-")));
  EXPECT_THAT(cups.Jobs("classe2"), Not(HasSubstr("classe2-")));
  EXPECT_THAT(cups.Jobs("classe3"), HasSubstr("classe3-1 "));
  const std::string pdf = test::WriteFile(dir.Path() + "recebido.pdf", cups.Document(1));
  EXPECT_THAT(test::PdfText(pdf), HasSubstr("Extrato da classe"));
  cupsSetServer(nullptr);
}

// With the print server down the message names the server and its state,
// not a missing printer.
TEST(ReportPrint, ServerDownIsNamedAsSuch) {
  test::TempDir dir;
  std::string endereco;
  {
    test::CupsServer cups(dir.Path() + "cups/");  // started and stopped: its port is now closed
    endereco = cups.Address();
  }
  if (!test::CupsServer::Available()) GTEST_SKIP() << "cups-daemon and cups-client are needed";
  test::ScopedEnv servidor("CUPS_SERVER", endereco);
  cupsSetServer(endereco.c_str());
  Job job;
  job.templateFile = test::WriteFile(dir.Path() + "modelo.rtm",
                                     "<?xml version=\"1.0\"?>\n<report>\n<text>Extrato</text>\n</report>\n");
  for (const std::string impressora : {"caixa-1", ""}) {
    SCOPED_TRACE(impressora);
    job.printerName = impressora;
    EXPECT_EQ(Falha(job),
              "O servidor de impressão (CUPS) em " + endereco + " não está respondendo: a impressão não foi enviada.");
  }
  cupsSetServer(nullptr);
}

}  // namespace
}  // namespace zel::report
