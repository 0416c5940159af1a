// The windowed programs started where no screen can be reached: they end
// with a message that says what to set, not with Qt's abort.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../support/temp_dir.h"
#include "../support/zel_test.h"

namespace {

struct Saida {
  int status = -1;
  std::string erro;
};

// Runs aPrograma with only the variables given (a clean HOME among them) and
// its standard error in a file; killed if it has not ended in 30 s.
Saida Rodar(const std::string& aPrograma, const std::vector<std::string>& aAmbiente, const std::string& aPasta) {
  const std::string arquivoErro = aPasta + "stderr.txt";
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&acoes, 2, arquivoErro.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> ambiente = aAmbiente;
  ambiente.push_back("HOME=" + aPasta);
  ambiente.push_back("XDG_CONFIG_HOME=" + aPasta + "config");
  ambiente.push_back("XDG_DATA_HOME=" + aPasta + "data");
  ambiente.push_back("XDG_RUNTIME_DIR=" + aPasta);
  ambiente.push_back("LC_ALL=C.UTF-8");
  // Under the sanitizers: the exit status and message are the point here,
  // not what Qt's failed platform plugin leaves allocated.
  ambiente.push_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<char*> envp;
  for (std::string& v : ambiente) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string nome = aPrograma;
  char* argv[] = {nome.data(), nullptr};
  pid_t pid = -1;
  Saida s;
  if (posix_spawn(&pid, aPrograma.c_str(), &acoes, nullptr, argv, envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&acoes);
    ADD_FAILURE() << "cannot start " << aPrograma;
    return s;
  }
  posix_spawn_file_actions_destroy(&acoes);
  for (int i = 0; i < 3000; ++i) {
    if (waitpid(pid, &s.status, WNOHANG) == pid) {
      s.erro = zel::test::ReadAll(arquivoErro);
      return s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &s.status, 0);
  ADD_FAILURE() << aPrograma << " still running after 30 s";
  s.erro = zel::test::ReadAll(arquivoErro);
  return s;
}

// A display number nobody serves here.
std::string DisplayLivre() {
  for (int n = 4711; n < 4800; ++n)
    if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0) return ":" + std::to_string(n);
  return ":4799";
}

TEST(ProgramasSemTela, EndWithAMessageNamingWhatToSet) {
  const std::vector<std::vector<std::string>> ambientes = {
      {},
      {"DISPLAY=" + DisplayLivre()},
      {"QT_QPA_PLATFORM=xcb"},
  };
  for (const char* programa : {ZEL_PELKOR, ZEL_BRENVIK}) {
    for (const auto& ambiente : ambientes) {
      SCOPED_TRACE(testing::Message() << programa << " " << (ambiente.empty() ? "-" : ambiente[0]));
      zel::test::TempDir pasta;
      const Saida s = Rodar(programa, ambiente, pasta.Path());
      ASSERT_TRUE(WIFEXITED(s.status)) << "signal " << (WIFSIGNALED(s.status) ? WTERMSIG(s.status) : 0) << "\n"
                                       << s.erro;
      EXPECT_EQ(WEXITSTATUS(s.status), 1);
      EXPECT_NE(s.erro.find("Não há tela disponível"), std::string::npos) << s.erro;
      EXPECT_NE(s.erro.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << s.erro;
      EXPECT_NE(s.erro.find("DISPLAY"), std::string::npos) << s.erro;
      EXPECT_TRUE(zel::test::FilesIn(pasta.Path() + "config").empty()) << "nothing written";
    }
  }
}

}  // namespace
