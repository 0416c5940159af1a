// The extract made wherever a host may run: each case is a child process of
// its own (the Qt application lives as long as the process) with the
// platform and runtime folder a host may inherit. Each child exports the
// sale, prints it to a queue of a private cupsd and e-mails it through the
// component with the real report engine; every PDF is read back with
// pdftotext, or the call failed with its message. Nothing reaches the
// host's stderr and no folder is made outside those given.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../support/cups_server.h"
#include "../../support/pdf_tools.h"
#include "../../support/zel_test.h"
#include "cfesat/zelCFeSat.h"
#include "zel/platform/exception.h"
#include "zelgov/zelGovX.h"

namespace zel {
namespace {

using Ambiente = std::vector<std::pair<const char*, const char*>>;

// Runs `child` in a process of its own with the environment given (nullptr:
// unset), its stderr into `erros`, and a watchdog; its exit status, or 128 +
// the signal that ended it.
int EmFilho(const Ambiente& ambiente, const std::string& erros, const std::function<int()>& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [nome, valor] : ambiente) {
      if (valor) setenv(nome, valor, 1);
      else unsetenv(nome);
    }
    const int fd = open(erros.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    alarm(60);  // a hang ends as SIGALRM
    _exit(child());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Keeps a copy of every PDF the component hands over for sending.
class CopiaDoEmail : public govx::IMailer {
 public:
  explicit CopiaDoEmail(std::string destino) : destino_(std::move(destino)) {}
  void SendEmail(const govx::MailSettings&, const std::string&, const std::string& anexos) override {
    TStringList linhas;
    linhas.SetText(anexos);
    for (const std::string& anexo : linhas.Lines())
      if (anexo.ends_with(".pdf")) test::WriteFile(destino_, test::ReadAll(anexo));
  }

 private:
  std::string destino_;
};

// The message of a call's failure, or "" when it returned.
std::string Falha(const std::function<void()>& chamada) {
  try {
    chamada();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

constexpr char kFalhaSemFontes[] =
    "O Qt deste programa não tem fontes (plataforma \"minimal\"): o extrato sairia sem texto legível e não foi "
    "gerado.";

class ExtratoEmCadaPlataforma : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("pdftotext")) GTEST_SKIP() << "poppler-utils is needed";
    if (!test::CupsServer::Available()) GTEST_SKIP() << "cupsd is needed";
    cups = std::make_unique<test::CupsServer>(dir.Path() + "cups/");
    ASSERT_TRUE(cups->Ready()) << cups->Log();
    cups->AddQueue("fila");
  }

  struct Caso {
    std::string nome;
    Ambiente ambiente;
    bool qtDoHost = false;  // the host makes its own QGuiApplication on "minimal"
  };

  // The three outputs of the sale in a child; the messages of the calls
  // that failed, or "" for each that returned.
  std::vector<std::string> Rodar(const Caso& c, int n) {
    const std::string pasta = dir.Path() + "caso" + std::to_string(n) + "/";
    std::filesystem::create_directories(pasta);
    const std::string erros = pasta + "stderr", falhas = pasta + "falhas";
    Ambiente ambiente = {{"DISPLAY", nullptr},
                         {"WAYLAND_DISPLAY", nullptr},
                         {"QT_QPA_PLATFORM", nullptr},
                         {"XDG_RUNTIME_DIR", nullptr},
                         {"CUPS_SERVER", cups->Address().c_str()}};
    for (const auto& v : c.ambiente) ambiente.push_back(v);
    const int r = EmFilho(ambiente, erros, [&] {
      std::unique_ptr<QGuiApplication> app;
      static int argc = 3;
      static char nome[] = "host", opcao[] = "-platform", plataforma[] = "minimal";
      static char* argv[] = {nome, opcao, plataforma, nullptr};
      if (c.qtDoHost) app = std::make_unique<QGuiApplication>(argc, argv);
      SetGovReportFactory({});  // the real engine
      SetGovMailerFactory([pasta] { return std::make_unique<CopiaDoEmail>(pasta + "email.pdf"); });
      TzelCFeSat sat;
      sat.SetDiretorioLogErro(pasta + "LogErro/");
      sat.ConfigImpressaoCFe().setLogotipoEmitente("");
      sat.ConfigImpressaoCFe().SetModeloImpressao(modelo);
      sat.EmailSettings().setEmailDestinatario("cliente@exemplo.com.br");
      const std::string venda = test::Dados("venda_sat.xml");
      std::string log;
      log += Falha([&] { sat.ExportarCFeSAT(venda, modelo, TFormatoExportacao::fePDF, pasta + "exportado.pdf"); });
      log += "\n" + Falha([&] { sat.ImprimirCFeSAT(venda, modelo, "fila"); });
      log += "\n" + Falha([&] { sat.EnviarCFeSATDestinatario(venda); });
      test::WriteFile(falhas, log);
      return 0;
    });
    EXPECT_EQ(r, 0) << "128 + 6: Qt aborted the host";
    EXPECT_EQ(test::ReadAll(erros), "") << "stderr of the host";
    std::vector<std::string> saida;
    std::string log = test::ReadAll(falhas);
    for (std::size_t p = 0; p <= log.size();) {
      const std::size_t fim = std::min(log.find('\n', p), log.size());
      saida.push_back(log.substr(p, fim - p));
      p = fim + 1;
    }
    return saida;
  }

  // What pdftotext reads of the export, the printed job and the e-mail.
  std::vector<std::string> Textos(int n) {
    const std::string pasta = dir.Path() + "caso" + std::to_string(n) + "/";
    std::vector<std::string> documentos;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path() + "cups/spool"))
      if (e.path().filename().string().starts_with("d")) documentos.push_back(e.path().string());
    std::sort(documentos.begin(), documentos.end());
    const std::string impresso = pasta + "impresso.pdf";
    if (documentos.size() > impressos_) {
      test::WriteFile(impresso, test::ReadAll(documentos.back()));
      impressos_ = documentos.size();
    }
    std::vector<std::string> textos;
    for (const std::string& pdf : {pasta + "exportado.pdf", impresso, pasta + "email.pdf"})
      textos.push_back(std::filesystem::exists(pdf) ? test::PdfText(pdf) : "(nenhum PDF)");
    return textos;
  }

  void ExpectLegiveis(const Caso& c, const std::vector<std::string>& falhas, int n) {
    ASSERT_EQ(falhas.size(), 3u);
    const std::vector<std::string> textos = Textos(n);
    const char* chamadas[] = {"exportar", "imprimir", "e-mail"};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(chamadas[i]);
      if (!falhas[i].empty()) {
        EXPECT_TRUE(c.qtDoHost) << falhas[i];
        EXPECT_NE(falhas[i].find(kFalhaSemFontes), std::string::npos) << falhas[i];
        continue;
      }
      EXPECT_FALSE(c.qtDoHost) << "an unreadable extract reported done";
      for (const char* esperado :
           {"Mercado Bom Preço & Cia Ltda", "1.234,56", "3526 1211 1111 1111 1111 5990 0012 3450 0012 3654 3210"})
        EXPECT_NE(textos[i].find(esperado), std::string::npos) << esperado << "\n" << textos[i];
    }
  }

  test::TempDir dir;
  std::unique_ptr<test::CupsServer> cups;
  const std::string modelo = std::string(ZEL_SOURCE_DIR) + "Templates/Impressao/retrato.rtm";
  std::size_t impressos_ = 0;
};

// Every platform a host may inherit, with no runtime folder given (a
// service): the extract reads back, or the call fails saying why.
TEST_F(ExtratoEmCadaPlataforma, ReadableOrFailedAndSilentWithoutARuntimeFolder) {
  const std::string runtimeDoHost = dir.Path() + "runtime-do-host";
  ASSERT_EQ(mkdir(runtimeDoHost.c_str(), 0700), 0);
  const std::vector<Caso> casos = {
      {"minimal", {{"QT_QPA_PLATFORM", "minimal"}}},
      {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}},
      {"xcb sem tela", {{"QT_QPA_PLATFORM", "xcb"}}},
      {"linuxfb", {{"QT_QPA_PLATFORM", "linuxfb"}}},
      {"vnc", {{"QT_QPA_PLATFORM", "vnc"}}},
      {"desconhecida", {{"QT_QPA_PLATFORM", "plataforma-que-nao-existe"}}},
      {"nenhuma", {}},
      // The host's own application: its start is the host's, with a
      // runtime folder of its own.
      {"aplicação do host em minimal", {{"XDG_RUNTIME_DIR", runtimeDoHost.c_str()}}, true},
  };
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ++n;
    const std::string temporaria = dir.Path() + "tmp" + std::to_string(n);
    ASSERT_EQ(mkdir(temporaria.c_str(), 0700), 0);
    Caso comTmp = c;
    comTmp.ambiente.push_back({"TMPDIR", temporaria.c_str()});
    const std::vector<std::string> falhas = Rodar(comTmp, n);
    ExpectLegiveis(c, falhas, n);
    EXPECT_TRUE(std::filesystem::is_empty(temporaria)) << "a folder in TMPDIR";
  }
}

// A runtime folder the host names that is missing, open to others or
// another user's: Qt would make it, or warn and make its own in TMPDIR.
TEST_F(ExtratoEmCadaPlataforma, ARuntimeFolderQtCannotUseLeavesNoTrace) {
  const std::string naoExiste = dir.Path() + "runtime-que-nao-existe";
  const std::string aberta = dir.Path() + "runtime-aberta";
  const std::string deOutro = dir.Path() + "runtime-de-outro";
  ASSERT_EQ(mkdir(aberta.c_str(), 0755), 0);
  ASSERT_EQ(chmod(aberta.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(deOutro.c_str(), 0700), 0);
  const bool outroDono = geteuid() == 0 && chown(deOutro.c_str(), 65534, 65534) == 0;
  struct Pasta {
    const char* nome;
    std::string caminho;
  };
  std::vector<Pasta> pastas = {{"que não existe", naoExiste}, {"aberta a outros", aberta}};
  if (outroDono) pastas.push_back({"de outro usuário", deOutro});
  int n = 100;
  for (const Pasta& p : pastas) {
    for (const char* plataforma : {"offscreen", "xcb", "minimal", "linuxfb"}) {
      SCOPED_TRACE(std::string(p.nome) + ", " + plataforma);
      ++n;
      const std::string temporaria = dir.Path() + "tmp" + std::to_string(n);
      ASSERT_EQ(mkdir(temporaria.c_str(), 0700), 0);
      const Caso c{
          plataforma,
          {{"QT_QPA_PLATFORM", plataforma}, {"XDG_RUNTIME_DIR", p.caminho.c_str()}, {"TMPDIR", temporaria.c_str()}}};
      ExpectLegiveis(c, Rodar(c, n), n);
      EXPECT_TRUE(std::filesystem::is_empty(temporaria)) << "a folder in TMPDIR";
      EXPECT_FALSE(std::filesystem::exists(naoExiste)) << "the runtime folder was made";
    }
  }
}

}  // namespace
}  // namespace zel
