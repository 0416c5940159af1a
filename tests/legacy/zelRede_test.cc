/*
 * Tests the mapping of a network share to a drive letter, and the check that restores a missing
 * drive before files are read or saved. Most tests swap the process-wide mounter for a fake that
 * records its calls, while two put the real one back and run it against small shell scripts placed
 * first on the PATH. The fixture also points the host folder to a temporary one, where each test
 * writes the configuration it needs. Both settings are global, so they are put back after each
 * test.
 */
#include "legacy/zelRede.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "../support/zel_test.h"
#include "legacy/zelUtils.h"

namespace zel::gov {
namespace {

using zel::test::TempDir;
using zel::test::WriteFile;

// Records every call and answers as told.
class FakeMontador : public IzelMontador {
 public:
  int Conectar(const std::string& aPath, const std::string& aUnidade, const std::string& aUsuario,
               const std::string& aSenha) override {
    // The brackets keep an empty user or password visible in the recorded text, so "[] []" differs
    // from a missing argument.
    calls.push_back("conectar " + aPath + " " + aUnidade + " [" + aUsuario + "] [" + aSenha + "]");
    // The drive shows up when the connection succeeds and the fake is told to let it appear. With
    // appears false, a caller gets result 0 and still finds no drive, which is how the wait is
    // made to run out.
    if (result == 0 && appears) present = true;
    return result;
  }
  int Desconectar(const std::string& aUnidade) override {
    calls.push_back("desconectar " + aUnidade);
    return 0;
  }
  bool UnidadePresente(const std::string&) override { return present; }

  int result = 0;
  bool appears = true;
  bool present = false;
  std::vector<std::string> calls;
};

class RedeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHostFolder(dir_.Path());
    // SetMontador returns the mounter it replaces; it is kept to be restored in TearDown, and
    // tests that need the real one take it from here.
    before_ = SetMontador(fake_);
  }
  void TearDown() override {
    SetMontador(before_);
    SetHostFolder("");
  }
  void Config(const std::string& text) { WriteFile(dir_.Path() + "nfeconfig.ini", text); }

  TempDir dir_;
  std::shared_ptr<FakeMontador> fake_ = std::make_shared<FakeMontador>();
  std::shared_ptr<IzelMontador> before_;
};

TEST_F(RedeTest, properties) {
  TzelRede rede;
  rede.SetPath("\\\\srv\\nfe\\");
  // A trailing separator is dropped when the path is set, while the leading ones and the kind of
  // slash stay as typed.
  EXPECT_EQ(rede.GetPath(), "\\\\srv\\nfe");
  rede.SetPath("//srv/nfe");
  EXPECT_EQ(rede.GetPath(), "//srv/nfe");
  EXPECT_NO_THROW(rede.SetUnidade(""));
  EXPECT_THROW_MSG(rede.SetUnidade("ZZ"), EzelRedeException, "Informe somente uma letra para mapear a unidade.");
  // The refused "ZZ" was not stored, so the drive is still empty and this is the error reported.
  EXPECT_THROW_MSG(rede.CheckParams(), EzelRedeException, "A unidade nao foi informada.");
  rede.SetUnidade("Z");
  TzelRede semCaminho;
  semCaminho.SetUnidade("Z");
  EXPECT_THROW_MSG(semCaminho.Conectar(), EzelRedeException, "O caminho da rede nao foi informado.");
  EXPECT_TRUE(fake_->calls.empty());
}

// A drive is one letter: "." or "/" would make the mount point /mnt itself.
TEST_F(RedeTest, drive_is_one_letter) {
  TzelRede rede;
  for (const char* unidade : {".", "/", "-", "1", "\\", "ç"}) {
    SCOPED_TRACE(unidade);
    EXPECT_THROW_MSG(rede.SetUnidade(unidade), EzelRedeException, "Informe somente uma letra para mapear a unidade.");
  }
  rede.SetUnidade("z");
  EXPECT_EQ(rede.GetUnidade(), "z");
}

// The real mounter, run against a "mount" of our own on the PATH: a share
// path that starts with "-" reaches it as an argument, never as an option.
TEST_F(RedeTest, share_path_never_becomes_a_mount_option) {
  // The fixture has installed the fake, so the real mounter is put back for this test; TearDown
  // does the same again, harmlessly.
  SetMontador(before_);
  TempDir bin;
  const std::string registro = bin.Path() + "args.txt";
  for (const char* programa : {"mount", "umount"}) {
    // The script writes one argument per line and truncates the file on each run, so after every
    // call the file holds the arguments of that call alone.
    WriteFile(bin.Path() + programa,
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + registro + "\nexit 0\n");
    ::chmod((bin.Path() + programa).c_str(), 0755);
  }
  zel::test::ScopedEnv path("PATH", bin.Path() + ":" + (getenv("PATH") ? getenv("PATH") : ""));
  TzelRede rede;
  rede.SetUnidade("Z");
  rede.SetPath("--bind");
  rede.Conectar();
  std::vector<std::string> args;
  std::istringstream in(zel::test::ReadAll(registro));
  for (std::string linha; std::getline(in, linha);) args.push_back(linha);
  // The checks below index from the end, so at least three arguments must exist. Options that come
  // before "--" are left open on purpose.
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[args.size() - 3], "--");
  EXPECT_EQ(args[args.size() - 2], "--bind");
  EXPECT_EQ(args.back(), "/mnt/z");
  rede.Desconectar();
  args.clear();
  std::istringstream in2(zel::test::ReadAll(registro));
  for (std::string linha; std::getline(in2, linha);) args.push_back(linha);
  EXPECT_EQ(args, (std::vector<std::string>{"-f", "--", "/mnt/z"}));
}

TEST_F(RedeTest, connection_results) {
  const struct {
    int code;
    const char* message;  // "" : no failure
  } cases[] = {
      {0, ""},
      {5, "Error 5 Acesso Negado."},
      {1326, "Error 1326 Usuario ou Senha incorretos."},
      {2138, "Error 2138 Rede não encontrada ou fora do ar."},
      {32, "Error 32 Falha ao conectar a unidade de rede."},  // every other non-zero result fails too
      {-1, "Error -1 Falha ao conectar a unidade de rede."},
  };
  for (const auto& c : cases) {
    // The fake keeps its state from one case to the next, so the result is set anew for each, and
    // a fresh TzelRede keeps the settings of one case out of another.
    fake_->result = c.code;
    TzelRede rede;
    rede.SetPath("//srv/nfe");
    rede.SetUnidade("Z");
    if (*c.message == '\0') {
      EXPECT_NO_THROW(rede.Conectar());
    } else {
      EXPECT_THROW_MSG(rede.Conectar(), EzelRedeException, c.message);
    }
  }
}

// A user name goes with its password, also an empty one; without a user
// name the current login's credentials are used, whatever the password.
TEST_F(RedeTest, user_goes_with_or_without_a_password) {
  TzelRede rede;
  rede.SetPath("//srv/nfe");
  rede.SetUnidade("Z");
  rede.SetUsuario("joao");
  rede.Conectar();
  rede.SetSenha("s3");
  rede.Conectar();
  rede.SetUsuario("");
  rede.Conectar();
  rede.Desconectar();
  EXPECT_EQ(fake_->calls,
            (std::vector<std::string>{"conectar //srv/nfe Z [joao] []", "conectar //srv/nfe Z [joao] [s3]",
                                      "conectar //srv/nfe Z [] []", "desconectar Z"}));
}

// The real mounter against a "mount" of our own that splits its options at
// every comma, as mount.cifs does: the credentials file reaches it whole,
// also from a temporary folder whose name holds a comma, and holds the user
// and the password (empty here); it is gone after the call.
TEST_F(RedeTest, credentials_file_reaches_mount_whole) {
  SetMontador(before_);
  TempDir bin;
  const std::string opcoes = bin.Path() + "opcoes.txt", credenciais = bin.Path() + "credenciais.txt";
  // Where it writes what it got comes from the environment it inherits.
  WriteFile(bin.Path() + "mount", R"(#!/bin/sh
while [ $# -gt 0 ]; do
  if [ "$1" = -o ]; then shift; printf '%s\n' "$1" | tr ',' '\n' > "$OPCOES"; fi
  shift
done
c=$(sed -n 's/^credentials=//p' "$OPCOES")
if [ -f "$c" ]; then cat "$c" > "$CREDENCIAIS"; echo "$c" >> "$OPCOES"; else echo ausente > "$CREDENCIAIS"; fi
exit 0
)");
  zel::test::ScopedEnv opcoesEnv("OPCOES", opcoes);
  zel::test::ScopedEnv credenciaisEnv("CREDENCIAIS", credenciais);
  ::chmod((bin.Path() + "mount").c_str(), 0755);
  zel::test::ScopedEnv path("PATH", bin.Path() + ":" + (getenv("PATH") ? getenv("PATH") : ""));
  // Joined unprotected into the option text, this folder name would be split at its comma and
  // leave a false uid option behind.
  const std::string temporaria = dir_.Path() + "tmp,uid=0/";
  ASSERT_EQ(::mkdir(temporaria.c_str(), 0700), 0);
  zel::test::ScopedEnv tmp("TMPDIR", temporaria);
  for (const std::string senha : {"s3", ""}) {
    SCOPED_TRACE("password \"" + senha + "\"");
    TzelRede rede;
    rede.SetUnidade("Z");
    rede.SetPath("//srv/nfe");
    rede.SetUsuario("joao");
    rede.SetSenha(senha);
    rede.Conectar();
    EXPECT_EQ(zel::test::ReadAll(credenciais), "username=joao\npassword=" + senha + "\n");
    std::vector<std::string> linhas;
    std::istringstream in(zel::test::ReadAll(opcoes));
    for (std::string linha; std::getline(in, linha);) linhas.push_back(linha);
    // Three lines are two options plus the path that the script appends when it finds the file
    // during the call. Had the file been missing or its name cut at the comma, there would not be
    // exactly these three.
    ASSERT_EQ(linhas.size(), 3u) << zel::test::ReadAll(opcoes);
    EXPECT_EQ(linhas[0], "rw");
    EXPECT_EQ(linhas[1], "credentials=" + linhas[2]);
    struct stat st {};
    EXPECT_NE(::stat(linhas[2].c_str(), &st), 0) << "the credentials file stays";
  }
}

// The pair goes to mount as lines of a credentials file: a line break or NUL
// in either would add lines of its own.
TEST_F(RedeTest, credentials_with_line_breaks_or_nul_are_refused) {
  // The strings with a NUL are built with an explicit length, because a plain literal would end at
  // the NUL and the case would test nothing.
  const struct {
    std::string usuario, senha;
  } cases[] = {
      {"joao\ndomain=outro", "s3"},      {"joao", "s3\nusername=root"},    {"joao\r", "s3"},
      {"joao", std::string("s3\0x", 4)}, {std::string("jo\0ao", 5), "s3"},
  };
  for (const auto& c : cases) {
    TzelRede rede;
    rede.SetPath("//srv/nfe");
    rede.SetUnidade("Z");
    rede.SetUsuario(c.usuario);
    rede.SetSenha(c.senha);
    EXPECT_THROW_MSG(rede.Conectar(), EzelRedeException,
                     "O usuário e a senha da rede não podem ter quebra de linha nem caractere nulo.");
  }
  EXPECT_TRUE(fake_->calls.empty());
}

TEST_F(RedeTest, assurance_does_nothing_without_a_drive_to_restore) {
  // The null entry stands first because it means that no configuration file exists yet; once
  // Config has written one, that state is gone.
  const char* configs[] = {nullptr, "[REDE]\nDIRETORIO=//srv/nfe\n", "[REDE]\nUNIDADE=Z\n"};
  for (const char* config : configs) {
    if (config != nullptr) Config(config);
    EXPECT_NO_THROW(AssegurarUnidadeRede());
  }
  Config("[REDE]\nDIRETORIO=//srv/nfe\nUNIDADE=Z\n");
  fake_->present = true;
  AssegurarUnidadeRede();
  EXPECT_TRUE(fake_->calls.empty());
}

TEST_F(RedeTest, assurance_connects_a_missing_drive_before_a_save) {
  zel::test::ScopedEnv key("ZEL_KEY_FILE", dir_.Path() + "secret.key");
  // The password is stored scrambled and must reach the mounter in plain text, and the trailing
  // slash of the folder must be gone by then.
  Config("[REDE]\nDIRETORIO=//srv/nfe/\nUNIDADE=Z\nUSUARIO=joao\nSENHA=" + TzelCriptografia::Encrypt("s3") + "\n");
  // Saving to a file runs the check first, so the drive is connected although the target folder is
  // not on that drive.
  SaveToFile("x", dir_.Path() + "a.txt");
  EXPECT_EQ(fake_->calls, (std::vector<std::string>{"conectar //srv/nfe Z [joao] [s3]"}));
}

TEST_F(RedeTest, assurance_gives_up_after_its_wait) {
  Config("[REDE]\nDIRETORIO=//srv/nfe\nUNIDADE=Z\n");
  fake_->appears = false;
  // Shortens the wait for the whole process and keeps the former value to restore it below. The
  // message still names 30 s, since its text does not follow the setting.
  const int before = SetEsperaUnidadeRede(100);
  EXPECT_THROW_MSG(AssegurarUnidadeRede(), EzelRedeException,
                   "Timeout(30s)! A conexão de rede ainda não foi reestabelecida.");
  TzelStringList list;
  EXPECT_THROW(list.LoadFromFile(dir_.Path() + "nfeconfig.ini"), EzelRedeException);
  SetEsperaUnidadeRede(before);
  // A malformed drive letter is reported at once by the setter, with its own message and not as a
  // timeout.
  Config("[REDE]\nUNIDADE=ZZ\n");
  EXPECT_THROW_MSG(AssegurarUnidadeRede(), EzelRedeException, "Informe somente uma letra para mapear a unidade.");
}

}  // namespace
}  // namespace zel::gov
