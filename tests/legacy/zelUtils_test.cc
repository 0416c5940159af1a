#include "legacy/zelUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/write_steps.h"
#include "../support/zel_test.h"
#include "zel/platform/codepage.h"
#include "zel/platform/fs.h"

namespace zel::gov {
namespace {

using zel::test::ReadAll;
using zel::test::TempDir;
using zel::test::WriteFile;

// Puts the host folder in place for one test.
class HostFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { SetHostFolder(dir_.Path()); }
  void TearDown() override { SetHostFolder(""); }
  std::string Host() const { return dir_.Path(); }
  TempDir dir_;
};

// The legacy library's field reader: the component's class, same behaviour.
TEST(zelUtils_test, string_parse) {
  const struct {
    std::string delimiter, text;
    int count;
    std::vector<std::string> items;  // items 0 .. count+1
  } cases[] = {
      {",", "a,b,c", 3, {"", "a", "b", "c", ""}},
      {",", "a,,", 2, {"", "a", "", ""}},
      {"", "", 1, {"", "", ""}},  // the default ";"
  };
  for (const auto& c : cases) {
    zel::gov::TzelStringParse p;
    if (!c.delimiter.empty()) p.SetDemiliter(c.delimiter);
    p.SetText(c.text);
    EXPECT_EQ(p.Count(), c.count) << c.text;
    for (std::size_t i = 0; i < c.items.size(); ++i) EXPECT_EQ(p.GetItem(int(i)), c.items[i]) << c.text << " #" << i;
  }
}

TEST(zelUtils_test, fix_slash) {
  const struct { std::string in, out; } cases[] = {{"", ""}, {"a", "a/"}, {"a/", "a/"}, {"a\\", "a\\"}};
  for (const auto& c : cases) {
    std::string path = c.in;
    FixSlash(path);
    EXPECT_EQ(path, c.out) << c.in;
  }
}

TEST_F(HostFolderTest, paths_resolve_against_the_host_folder) {
  WriteFile(Host() + "conf.ini", "x");
  mkdir((Host() + "Esquemas").c_str(), 0700);
  EXPECT_EQ(GetActualDir(), Host());
  const struct {
    std::string in, out;
  } cases[] = {
      {"conf.ini", Host() + "conf.ini"},
      {"Esquemas", Host() + "Esquemas/"},
      {"Esquemas\\", Host() + "Esquemas/"},
      {"nada.txt", "nada.txt"},
      {Host() + "Esquemas", Host() + "Esquemas/"},
      {"\\Esquemas", Host() + "Esquemas/"},  // a root without a drive: the host folder's
      {"\\Templates\\", Host() + "Templates/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandPath(c.in), c.out) << c.in;
  EXPECT_EQ(GetDiretorioCompleto("Log/"), Host() + "Log/");
  EXPECT_EQ(GetDiretorioCompleto("/var/log/"), "/var/log/");
  EXPECT_EQ(GetDiretorioCompleto("C:\\dados"), "C:/dados");
  // A root without a drive, as Windows settings write it: the host folder's.
  EXPECT_EQ(GetDiretorioCompleto("\\Esquemas"), Host() + "Esquemas");
  EXPECT_EQ(GetDiretorioCompleto("\\\\servidor\\pasta"), "//servidor/pasta");
}

TEST(zelUtils_test, missing_host_folder_and_bad_kinds_raise) {
  SetHostFolder("/nao/existe/zel");
  EXPECT_THROW_MSG(GetActualDir(), EzelDirNotFoundException,
                   "Não foi possível encontrar o Diretório Atual: /nao/existe/zel/");
  SetHostFolder("");
  EXPECT_EQ(GetHostFolder(), fs::ExeDir());
  EXPECT_THROW_MSG(GetDiretoriosEspeciais(5), EzelException, "Valor inesperado 5. Utilize: 0,1,2,3 ou 4");
  EXPECT_NO_THROW(GetDiretoriosEspeciais(3));
}

TEST(zelUtils_test, bom_cases) {
  TempDir dir;
  const std::string bom = TBOMPreamble::GetUTF8();
  ASSERT_EQ(bom, "\xEF\xBB\xBF");
  WriteFile(dir.Path() + "bom.xml", bom + "<a/>");
  WriteFile(dir.Path() + "sem.xml", "<a/>");
  EXPECT_EQ(LoadFromFile(dir.Path() + "bom.xml", true), "<a/>");
  EXPECT_EQ(LoadFromFile(dir.Path() + "sem.xml", true), "<a/>");
  EXPECT_NE(LoadFromFile(dir.Path() + "bom.xml", false), "<a/>");
  const struct {
    std::string text, mark;
    bool starts;
    int offset;
  } cases[] = {{bom + "x", bom, true, 4}, {"x", bom, false, -1}, {"\xEF\xBB", bom, false, -1}, {"abc", "", false, -1}};
  for (const auto& c : cases) {
    int offset = -1;
    EXPECT_EQ(DataStartsWithBOM(c.text, c.mark, offset), c.starts);
    EXPECT_EQ(offset, c.offset);
  }
}

TEST(zelUtils_test, save_writes_crlf_lines_whole_and_private) {
  TempDir dir;
  const std::string file = dir.Path() + "saida.txt";
  SaveToFile("a\nb\r\nc", file);
  EXPECT_EQ(ReadAll(file), "a\r\nb\r\nc\r\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(LoadFromFile(file), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(FindInFile(file, "b"), 4);
  EXPECT_EQ(FindInFile(file, "z"), 0);
  EXPECT_EQ(FileSize(dir.Path() + "*.txt"), 9);
  EXPECT_EQ(FileSize(dir.Path() + "*.xml"), -1);
  EXPECT_TRUE(zelFindFile(dir.Path() + "sai*"));
  EXPECT_GT(FileAgeCreate(file), 0);
  EXPECT_EQ(FileAgeCreate(dir.Path()), -1);
}

TEST(zelUtils_test, waiting_for_a_held_file_is_bounded) {
  TempDir dir;
  const std::string file = WriteFile(dir.Path() + "preso.txt", "x");
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_TRUE(IsFileInUse(file));
  const int before = SetFileWaitLimit(200);
  EXPECT_THROW_MSG(LoadFromFile(file), EzelException, "O arquivo " + file + " está em uso por outro processo.");
  EXPECT_THROW_MSG(SaveToFile("y", file), EzelException, "O arquivo " + file + " está em uso por outro processo.");
  ::close(fd);
  EXPECT_FALSE(IsFileInUse(file));
  EXPECT_EQ(LoadFromFile(file), "x");
  SetFileWaitLimit(before);
}

// A FIFO at the name is neither waited on by the check for a holder nor
// read: the load fails at once, naming it.
TEST(zelUtils_test, load_of_a_fifo_fails_at_once) {
  TempDir dir;
  const std::string fifo = dir.Path() + "lote.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        ::alarm(10);
        try {
          LoadFromFile(fifo);
        } catch (const std::exception& e) {
          ::_exit(std::string(e.what()).find(fifo + ": não é um arquivo regular") != std::string::npos ? 0 : 2);
        }
        ::_exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(zelUtils_test, concurrent_appends_give_whole_lines) {
  TempDir dir;
  const std::string file = dir.Path() + "log.txt";
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) AppendToFile(std::string(50, static_cast<char>('a' + t)), file);
    });
  }
  for (auto& t : threads) t.join();
  TStringList lines;
  lines.SetText(ReadAll(file));
  ASSERT_EQ(lines.Count(), kThreads * kLines);
  for (const std::string& line : lines.Lines()) {
    ASSERT_EQ(line.size(), 50u);
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos);
  }
}

TEST(zelUtils_test, a_failed_append_carries_its_cause) {
  TempDir dir;
  const std::string bad = dir.Path() + "nao/existe/log.txt";
  try {
    AppendToFile("x", bad);
    ADD_FAILURE() << "no exception";
  } catch (const EzelLogException& e) {
    EXPECT_EQ(std::string(e.what()), "Não foi possível gravar o log no arquivo " + bad + ".");
    const std::string cause = zel::test::CauseOf(e);
    EXPECT_NE(cause.find(bad), std::string::npos) << cause;
    EXPECT_NE(cause.find("arquivo ou pasta inexistente"), std::string::npos) << cause;
  }
}

TEST(zelUtils_test, a_failed_append_raises_and_does_not_block_the_next) {
  TempDir dir;
  const std::string bad = dir.Path() + "nao/existe/log.txt";
  EXPECT_THROW_MSG(AppendToFile("x", bad), EzelLogException, "Não foi possível gravar o log no arquivo " + bad + ".");
  std::thread other([&] { AppendToFile("ok", dir.Path() + "log.txt"); });
  other.join();
  EXPECT_EQ(ReadAll(dir.Path() + "log.txt"), "ok\r\n");
}

TEST(zelUtils_test, a_file_created_by_an_append_is_private) {
  TempDir dir;
  const std::string file = dir.Path() + "novo.log";
  AppendToFile("linha", file);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "logs may hold buyers' data";
  EXPECT_EQ(ReadAll(file), "linha\r\n");
}

TEST(zelUtils_test, ini_lookups_take_the_first_match) {
  EXPECT_EQ(GetINIValue("A=1\r\na=2", "a"), "1");
  EXPECT_EQ(GetValueParam("x=1\ny= 2 ", "Y"), " 2 ");
  EXPECT_EQ(GetINIValue("x=1", "z"), "");
  EXPECT_THROW_MSG(ValidateNotEmpty("", "CNPJ"), Exception,
                   "O arquivo nfeconfig.ini não possui o campo 'CNPJ' preenchido. Configure corretamente o arquivo "
                   "nfeconfig.ini para poder executar os testes.");
  EXPECT_THROW_MSG(ValidateFilePath("/nao/ha", "XML"), Exception,
                   "O arquivo indicado no campo 'XML' não existe: /nao/ha. Configure corretamente o arquivo "
                   "nfeconfig.ini para poder executar os testes. ");
}

// Runs a copy in a child process that may write no file over 1 MB and ends
// after 2 s: a copy that does not stop (into its own subfolder, say) fails
// the test at once instead of filling the disk. The copy's result.
bool CopiaLimitada(const std::function<bool()>& copiar) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit limite {
      1 << 20, 1 << 20
    };
    ::setrlimit(RLIMIT_FSIZE, &limite);
    ::alarm(2);
    bool ok = false;
    try {
      ok = copiar();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "the copy did not end by itself";
  EXPECT_NE(WEXITSTATUS(status), 2) << "the copy threw";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(zelUtils_test, copies_check_their_names_first) {
  TempDir dir;
  EXPECT_THROW_MSG(CopiaDirs("", "b"), EzelDirNotFoundException, "Diretório fonte não pode ficar em branco");
  EXPECT_THROW_MSG(CopiaDirs(dir.Path(), ""), EzelDirNotFoundException, "Diretório destino não pode ficar em branco");
  EXPECT_THROW_MSG(CopiaDirs("/nao/ha", "b"), EzelDirNotFoundException, "Diretório \"/nao/ha\" é inexistente");
  EXPECT_THROW_MSG(CopiaArquivos("", "b"), Exception, "Arquivo fonte inválido ou inexistente");
  EXPECT_THROW_MSG(CopiaArquivos("a", ""), Exception, "Arquivo/Diretório destino inválido ou inexistente");
  mkdir((dir.Path() + "src").c_str(), 0700);
  WriteFile(dir.Path() + "src/f.txt", "conteudo");
  EXPECT_TRUE(CopiaLimitada([&] { return CopiaDirs(dir.Path() + "src", dir.Path() + "dst"); }));
  EXPECT_EQ(ReadAll(dir.Path() + "dst/f.txt"), "conteudo");
}

// Kind of the entry itself ('l' link, 'd' folder, 'f' file, '-' none).
char KindOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return '-';
  return S_ISLNK(st.st_mode) ? 'l' : S_ISDIR(st.st_mode) ? 'd' : S_ISREG(st.st_mode) ? 'f' : '?';
}

std::string LinkOf(const std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// The shell's copy: a link given as the source is followed, and copying
// into a folder that exists puts the copy inside it, with or without a
// trailing "/".
TEST(zelUtils_test, copies_follow_a_source_link_and_go_into_an_existing_folder) {
  TempDir dir;
  const std::string src = dir.Path() + "src/";
  mkdir(src.c_str(), 0700);
  WriteFile(src + "a.txt", "a");
  ASSERT_EQ(symlink(src.c_str(), (dir.Path() + "atalho").c_str()), 0);
  ASSERT_EQ(symlink((src + "a.txt").c_str(), (dir.Path() + "atalho.txt").c_str()), 0);

  EXPECT_TRUE(CopiaLimitada([&] { return CopiaDirs(dir.Path() + "atalho", dir.Path() + "nova"); }));
  EXPECT_EQ(KindOf(dir.Path() + "nova"), 'd');
  EXPECT_EQ(ReadAll(dir.Path() + "nova/a.txt"), "a");

  for (const char* barra : {"", "/"}) {
    SCOPED_TRACE(std::string("destination given as \"existe") + barra + "\"");
    const std::string existe = dir.Path() + "existe";
    zel::fs::RemoveTree(existe);
    mkdir(existe.c_str(), 0700);
    EXPECT_TRUE(CopiaLimitada([&] { return CopiaDirs(src, existe + barra); }));
    EXPECT_EQ(ReadAll(existe + "/src/a.txt"), "a");
    EXPECT_TRUE(CopiaLimitada([&] { return CopiaArquivos(src + "a.txt", existe + barra); }));
    EXPECT_EQ(ReadAll(existe + "/a.txt"), "a");
    EXPECT_TRUE(CopiaLimitada([&] { return CopiaArquivos(dir.Path() + "atalho.txt", existe + barra); }));
    EXPECT_EQ(KindOf(existe + "/atalho.txt"), 'f');
    EXPECT_EQ(ReadAll(existe + "/atalho.txt"), "a");
  }
}

TEST(zelUtils_test, copies_take_links_as_links_and_stay_in_the_source) {
  TempDir dir;
  const std::string src = dir.Path() + "src/", fora = dir.Path() + "fora/";
  mkdir(src.c_str(), 0700);
  mkdir((src + "sub").c_str(), 0700);
  mkdir(fora.c_str(), 0700);
  WriteFile(fora + "segredo.txt", "fora");
  WriteFile(src + "a.txt", "a");
  WriteFile(src + "sub/b.txt", "b");
  ASSERT_EQ(symlink(fora.c_str(), (src + "etc").c_str()), 0);
  ASSERT_EQ(symlink(".", (src + "sub/loop").c_str()), 0);
  ASSERT_EQ(symlink("nada", (src + "quebrado").c_str()), 0);
  ASSERT_EQ(symlink("a.txt", (src + "atalho").c_str()), 0);

  const std::string dst = dir.Path() + "dst/";
  EXPECT_TRUE(CopiaLimitada([&] { return CopiaDirs(src, dst); }));
  const struct {
    std::string name;
    char kind;
    std::string content;  // of a file; the target of a link
  } cases[] = {
      {"a.txt", 'f', "a"},    {"sub", 'd', ""},          {"sub/b.txt", 'f', "b"},  {"etc", 'l', fora},
      {"sub/loop", 'l', "."}, {"quebrado", 'l', "nada"}, {"atalho", 'l', "a.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KindOf(dst + c.name), c.kind) << c.name;
    EXPECT_EQ(c.kind == 'l' ? LinkOf(dst + c.name) : c.kind == 'f' ? ReadAll(dst + c.name) : "", c.content) << c.name;
  }
  EXPECT_EQ(zel::test::FilesIn(dst).size(), 5u);
  EXPECT_EQ(zel::test::FilesIn(dst + "sub").size(), 2u);

  // A link given as the thing to copy is followed, as the shell does.
  EXPECT_TRUE(CopiaLimitada([&] { return CopiaArquivos(src + "etc", dir.Path() + "ligacao"); }));
  EXPECT_EQ(KindOf(dir.Path() + "ligacao"), 'd');
  EXPECT_EQ(ReadAll(dir.Path() + "ligacao/segredo.txt"), "fora");
  EXPECT_TRUE(CopiaLimitada([&] { return CopiaArquivos(src + "a.txt", dir.Path() + "copia.txt"); }));
  EXPECT_EQ(ReadAll(dir.Path() + "copia.txt"), "a");

  // A destination given as a link is where the copy goes; the link stays.
  mkdir((dir.Path() + "disco").c_str(), 0700);
  ASSERT_EQ(symlink((dir.Path() + "disco").c_str(), (dir.Path() + "backup").c_str()), 0);
  EXPECT_TRUE(CopiaLimitada([&] { return CopiaDirs(src + "sub", dir.Path() + "backup"); }));
  EXPECT_EQ(KindOf(dir.Path() + "backup"), 'l');
  EXPECT_EQ(ReadAll(dir.Path() + "disco/sub/b.txt"), "b");

  // Into itself: refused before anything is written.
  EXPECT_FALSE(CopiaLimitada([&] { return CopiaDirs(src, src + "sub/dentro"); }));
  EXPECT_FALSE(CopiaLimitada([&] { return CopiaArquivos(src, src + "dentro"); }));
  EXPECT_FALSE(CopiaLimitada([&] { return CopiaDirs(src, src); }));
  EXPECT_FALSE(CopiaLimitada([&] { return CopiaDirs(src, src + "sub"); }));
  EXPECT_EQ(KindOf(src + "sub/dentro"), '-');
  EXPECT_EQ(KindOf(src + "dentro"), '-');

  // A file that cannot be copied (a folder holds its name) fails the copy;
  // the rest is still copied.
  const std::string parcial = dir.Path() + "parcial/";
  mkdir(parcial.c_str(), 0700);
  mkdir((parcial + "src").c_str(), 0700);
  mkdir((parcial + "src/a.txt").c_str(), 0700);
  WriteFile((parcial + "src/a.txt/x"), "x");
  EXPECT_FALSE(CopiaLimitada([&] { return CopiaDirs(src, parcial); }));
  EXPECT_EQ(ReadAll(parcial + "src/sub/b.txt"), "b");
}

// A copy made again onto an older copy, as onto a backup disk. Each entry of
// the old copy holds one text, the new one another; the new "d" is a folder
// where the old one was a file, and "f.xml" is new.
class CopiaSobreAntiga {
 public:
  // The copy goes to aDestino, or beside the source.
  explicit CopiaSobreAntiga(const std::string& aPasta, const std::string& aDestino = "")
      : pasta_(aPasta), destino_(aDestino.empty() ? aPasta + "backup/" : aDestino) {
    const std::string src = Origem();
    mkdir(src.c_str(), 0700);
    mkdir((src + "sub").c_str(), 0700);
    mkdir((src + "d").c_str(), 0700);
    for (const Entrada& e : Entradas()) {
      if (!e.novo.empty()) WriteFile(src + e.nomeNovo, e.novo);
    }
  }
  std::string Origem() const { return pasta_ + "src/"; }
  std::string Destino() const { return destino_; }
  // The old copy, written anew.
  void Antiga() const {
    zel::fs::RemoveTree(Destino());
    const std::string copia = Destino() + "src/";
    zel::fs::ForceDirectories(copia + "sub");
    for (const Entrada& e : Entradas()) {
      if (!e.velho.empty()) WriteFile(copia + e.nome, e.velho);
    }
  }
  // Each entry old or new, nothing else in the copy (no temporary file).
  void ConfereVelhoOuNovo() const {
    const std::string copia = Destino() + "src/";
    for (const Entrada& e : Entradas()) {
      const std::string agora = ReadAll(copia + e.nomeNovo);
      const bool velho = e.velho.empty() ? KindOf(copia + e.nome) == '-' : ReadAll(copia + e.nome) == e.velho;
      EXPECT_TRUE(velho || agora == e.novo) << e.nome << " is neither old nor new";
    }
    std::vector<std::string> nomes;
    for (const auto& f : std::filesystem::recursive_directory_iterator(copia)) {
      nomes.push_back(f.path().string().substr(copia.size()));
    }
    std::sort(nomes.begin(), nomes.end());
    for (const std::string& n : nomes) {
      EXPECT_TRUE(n == "sub" || n == "d" || n == "d/e.xml" || n == "a.xml" || n == "b.xml" || n == "f.xml" ||
                  n == "sub/c.xml")
          << "left in the copy: " << n;
    }
  }
  // The whole new copy.
  void ConfereNova() const {
    for (const Entrada& e : Entradas()) EXPECT_EQ(ReadAll(Destino() + "src/" + e.nomeNovo), e.novo) << e.nomeNovo;
  }

 private:
  struct Entrada {
    std::string nome, nomeNovo, velho, novo;
  };
  static const std::vector<Entrada>& Entradas() {
    static const std::vector<Entrada> entradas = {
        {"a.xml", "a.xml", "velho a", "novo a"},
        {"b.xml", "b.xml", "velho b", std::string(300 * 1024, 'b')},
        {"sub/c.xml", "sub/c.xml", "velho c", "novo c"},
        {"d", "d/e.xml", "velho d", "novo e"},
        {"f.xml", "f.xml", "", "novo f"},
    };
    return entradas;
  }
  std::string pasta_, destino_;
};

// Onto a disk that fills up (here: no file over 100 KB may be written) the
// copy fails, and the old copy of the file that did not fit stays.
TEST(zelUtils_test, copy_onto_a_full_disk_leaves_the_old_copy) {
  TempDir dir;
  CopiaSobreAntiga copia(dir.Path());
  copia.Antiga();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    struct rlimit limite {
      100 * 1024, 100 * 1024
    };
    ::setrlimit(RLIMIT_FSIZE, &limite);
    ::alarm(10);
    bool ok = true;
    try {
      ok = CopiaDirs(copia.Origem(), copia.Destino());
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the copy must report the failure";
  EXPECT_EQ(ReadAll(copia.Destino() + "src/b.xml"), "velho b");
  copia.ConfereVelhoOuNovo();
  // With room again, the next copy is whole.
  EXPECT_TRUE(CopiaDirs(copia.Origem(), copia.Destino()));
  copia.ConfereNova();
  copia.ConfereVelhoOuNovo();
}

// A real full disk: a 64 KB file system, filled to each level before the
// copy onto the old copy there. Runs where a mount namespace of our own can
// be made (root, or user namespaces allowed).
TEST(zelUtils_test, copy_onto_a_small_disk_filled_to_each_level_leaves_the_old_copy) {
  TempDir dir;
  const std::string disco = dir.Path() + "disco/";
  ASSERT_EQ(::mkdir(disco.c_str(), 0700), 0);
  CopiaSobreAntiga copia(dir.Path(), disco + "backup/");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int flags = ::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
    if (::unshare(flags) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("zeltest", disco.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
      ::_exit(77);
    }
    ::alarm(20);
    for (int enchimento = 0; enchimento <= 64; enchimento += 8) {
      SCOPED_TRACE("filled with " + std::to_string(enchimento) + " KB");
      copia.Antiga();
      ::unlink((disco + "enchimento").c_str());
      WriteFile(disco + "enchimento", std::string(static_cast<std::size_t>(enchimento) * 1024, 'e'));
      bool ok = true;
      try {
        ok = CopiaDirs(copia.Origem(), copia.Destino());
      } catch (...) {
        ADD_FAILURE() << "the copy threw";
      }
      EXPECT_FALSE(ok) << "300 KB cannot fit";
      EXPECT_EQ(ReadAll(copia.Destino() + "src/b.xml"), "velho b");
      copia.ConfereVelhoOuNovo();
    }
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of our own here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the failures above";
}

// A copy of many files writes them all, syncs the disk once, then renames
// each over its name and syncs the names once: not a sync per file.
TEST(zelUtils_test, copy_of_many_files_syncs_once_before_its_renames) {
  TempDir dir;
  const std::string src = dir.Path() + "src/";
  ASSERT_TRUE(zel::fs::ForceDirectories(src + "sub"));
  for (int i = 0; i < 100; ++i) WriteFile(src + (i % 2 ? "sub/" : "") + "AD" + std::to_string(i) + ".xml", "novo");
  ASSERT_TRUE(CopiaDirs(src, dir.Path() + "backup"));  // new, then over the old copy
  zel::test::WriteStepRecorder passos;
  EXPECT_TRUE(CopiaDirs(src, dir.Path() + "backup"));
  std::vector<std::string> esperados = {"fsync file"};
  esperados.insert(esperados.end(), 100, "rename");
  esperados.push_back("fsync folder");
  EXPECT_EQ(zel::test::WriteStepRecorder::Under(dir.Path()), esperados);
  EXPECT_EQ(ReadAll(dir.Path() + "backup/src/sub/AD99.xml"), "novo");
}

// A file is synced before it takes its name, and its folder after.
TEST(zelUtils_test, copied_file_is_synced_then_renamed) {
  TempDir dir;
  WriteFile(dir.Path() + "a.xml", "novo");
  WriteFile(dir.Path() + "copia.xml", "velho");
  zel::test::WriteStepRecorder passos;
  EXPECT_TRUE(CopiaArquivos(dir.Path() + "a.xml", dir.Path() + "copia.xml"));
  std::vector<std::string> nomes;
  for (const auto& p : zel::test::WriteStepRecorder::All()) nomes.push_back(p.name);
  EXPECT_EQ(nomes, (std::vector<std::string>{"fsync file", "rename", "fsync folder"}));
  EXPECT_EQ(ReadAll(dir.Path() + "copia.xml"), "novo");
}

// Any write step of the copy that fails (fsync, rename) leaves each file of
// the old copy old or new, and the copy reports it; a failed sync of a
// folder only makes the names less durable and is not reported.
TEST(zelUtils_test, copy_failing_at_each_write_step_leaves_each_file_old_or_new) {
  TempDir dir;
  CopiaSobreAntiga copia(dir.Path());
  int passo = 1;
  for (;; ++passo) {
    ASSERT_LT(passo, 100);
    copia.Antiga();
    zel::test::WriteStepFault falha(passo);
    const bool ok = CopiaDirs(copia.Origem(), copia.Destino());
    if (!falha.Fired()) {
      EXPECT_TRUE(ok);
      copia.ConfereNova();
      break;
    }
    SCOPED_TRACE("failed step " + std::to_string(passo) + ": " + falha.Step());
    if (falha.Step().rfind("fsync folder", 0) != 0) {
      EXPECT_FALSE(ok);
    }
    copia.ConfereVelhoOuNovo();
  }
  EXPECT_EQ(passo, 9) << "one sync, five files and a folder renamed, one sync of the names";
}

// Two copies onto the same old copy at once (two threads, as two programs
// copying to one backup disk): whatever either reports, every file there is
// old or new and no temporary file of either is left.
TEST(zelUtils_test, two_copies_at_once_leave_each_file_old_or_new) {
  TempDir dir;
  CopiaSobreAntiga copia(dir.Path());
  for (int rodada = 0; rodada < 20; ++rodada) {
    SCOPED_TRACE("round " + std::to_string(rodada));
    copia.Antiga();
    std::thread outra([&] { CopiaDirs(copia.Origem(), copia.Destino()); });
    CopiaDirs(copia.Origem(), copia.Destino());
    outra.join();
    copia.ConfereVelhoOuNovo();
  }
  EXPECT_TRUE(CopiaDirs(copia.Origem(), copia.Destino()));
  copia.ConfereNova();
}

// A copy killed (SIGKILL) at each of its write steps in turn leaves each file
// of the old copy old or new; what it wrote but did not name yet stays beside
// the names, and the next copy there removes it.
TEST(zelUtils_test, copy_killed_at_each_write_step_leaves_each_file_old_or_new) {
  static int passo = 0;
  TempDir dir;
  CopiaSobreAntiga copia(dir.Path());
  bool sobrou = false;
  for (passo = 1;; ++passo) {
    ASSERT_LT(passo, 20);
    SCOPED_TRACE("killed at step " + std::to_string(passo));
    copia.Antiga();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(10);
      zel::fs::SetWriteObserver([](zel::fs::WriteStep, const std::string&) {
        static int visto = 0;
        if (++visto == passo) ::kill(::getpid(), SIGKILL);
      });
      ::_exit(CopiaDirs(copia.Origem(), copia.Destino()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    for (const auto& f : std::filesystem::recursive_directory_iterator(copia.Destino())) {
      sobrou = sobrou || f.path().filename().string().find(".zel-tmp~") != std::string::npos;
    }
    const std::string c = copia.Destino() + "src/";
    const auto oneOf = [](const std::string& nome, const std::string& velho, const std::string& novo) {
      const std::string agora = KindOf(nome) == 'f' ? ReadAll(nome) : std::string();
      EXPECT_TRUE(agora == velho || agora == novo) << nome << " is neither old nor new";
    };
    oneOf(c + "a.xml", "velho a", "novo a");
    oneOf(c + "b.xml", "velho b", std::string(300 * 1024, 'b'));
    oneOf(c + "sub/c.xml", "velho c", "novo c");
    oneOf(c + "f.xml", "", "novo f");
    if (KindOf(c + "d") == 'd') {
      EXPECT_EQ(ReadAll(c + "d/e.xml"), "novo e");
    } else {
      EXPECT_EQ(ReadAll(c + "d"), "velho d");
    }
    EXPECT_TRUE(CopiaDirs(copia.Origem(), copia.Destino()));
    copia.ConfereNova();
    copia.ConfereVelhoOuNovo();
  }
  EXPECT_EQ(passo, 9);
  EXPECT_TRUE(sobrou) << "no kill left anything beside a name";
}

// Two copies at once onto a name that is a file: each fills a folder of its
// own and puts it in place whole; neither's sweep takes the other's folder
// at work, and both report the copy made.
TEST(zelUtils_test, two_copies_at_once_onto_a_file_both_copy_everything) {
  TempDir dir;
  const std::string src = dir.Path() + "src/";
  ASSERT_TRUE(zel::fs::ForceDirectories(src));
  for (int i = 0; i < 300; ++i) WriteFile(src + "AD" + std::to_string(i) + ".xml", "cupom " + std::to_string(i));
  const std::string destino = dir.Path() + "backup";
  for (int rodada = 0; rodada < 10; ++rodada) {
    SCOPED_TRACE("round " + std::to_string(rodada));
    zel::fs::RemoveTree(destino);
    WriteFile(destino, "um arquivo");
    bool outraOk = false;
    std::thread outra([&] { outraOk = CopiaArquivos(src, destino); });
    const bool ok = CopiaArquivos(src, destino);
    outra.join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(outraOk);
    // The copy that came second finds a folder there and copies into it,
    // as the shell's copy does.
    ASSERT_EQ(KindOf(destino), 'd');
    for (const std::string& pasta : {destino, destino + "/src"}) {
      if (pasta != destino && KindOf(pasta) != 'd') continue;
      int copiados = 0;
      for (const auto& f : std::filesystem::directory_iterator(pasta)) {
        const std::string nome = f.path().filename().string();
        if (nome == "src") continue;
        EXPECT_EQ(ReadAll(f.path().string()), "cupom " + nome.substr(2, nome.size() - 6)) << nome;
        ++copiados;
      }
      EXPECT_EQ(copiados, 300) << pasta;
    }
    std::vector<std::string> sobras;
    for (const auto& f : std::filesystem::directory_iterator(dir.Path())) {
      if (f.path().filename().string().find(".zel-tmp~") != std::string::npos) sobras.push_back(f.path());
    }
    EXPECT_EQ(sobras, std::vector<std::string>{});
  }
}

// What only looks like a copy's leftover is a user's: an editor's
// ".AD1.xml.tmpNOTES1" beside a copied file, a folder ".backup.tmpNOTES1"
// beside a file the copy replaces with a folder. Both stay as they were.
TEST(zelUtils_test, copies_leave_a_users_files_named_like_temporary_ones) {
  TempDir dir;
  const std::string src = dir.Path() + "src/";
  ASSERT_TRUE(zel::fs::ForceDirectories(src));
  WriteFile(src + "AD1.xml", "novo");
  const std::string destino = dir.Path() + "copia/";
  ASSERT_TRUE(zel::fs::ForceDirectories(destino));
  WriteFile(destino + "AD1.xml", "velho");
  WriteFile(destino + ".AD1.xml.tmpNOTES1", "notas");
  EXPECT_TRUE(CopiaArquivos(src, destino));
  EXPECT_TRUE(CopiaArquivos(src + "AD1.xml", destino + "AD1.xml"));
  EXPECT_EQ(ReadAll(destino + "src/AD1.xml"), "novo");
  EXPECT_EQ(ReadAll(destino + "AD1.xml"), "novo");
  EXPECT_EQ(ReadAll(destino + ".AD1.xml.tmpNOTES1"), "notas");

  WriteFile(dir.Path() + "backup", "um arquivo");
  ASSERT_TRUE(zel::fs::ForceDirectories(dir.Path() + ".backup.tmpNOTES1"));
  WriteFile(dir.Path() + ".backup.tmpNOTES1/nota.txt", "notas");
  EXPECT_TRUE(CopiaArquivos(src, dir.Path() + "backup"));
  EXPECT_EQ(ReadAll(dir.Path() + "backup/AD1.xml"), "novo");
  EXPECT_EQ(ReadAll(dir.Path() + ".backup.tmpNOTES1/nota.txt"), "notas");
}

// A folder holding a link, copied; the link retargeted and the folder copied
// again onto the same copy: the copied link names the new target.
TEST(zelUtils_test, copy_again_after_a_link_was_retargeted_takes_the_new_target) {
  TempDir dir;
  const std::string src = dir.Path() + "src/";
  ASSERT_TRUE(zel::fs::ForceDirectories(src));
  WriteFile(dir.Path() + "um.xml", "um");
  WriteFile(dir.Path() + "dois.xml", "dois");
  ASSERT_EQ(::symlink((dir.Path() + "um.xml").c_str(), (src + "atual.xml").c_str()), 0);
  const std::string destino = dir.Path() + "backup/";
  ASSERT_TRUE(zel::fs::ForceDirectories(destino));
  EXPECT_TRUE(CopiaDirs(src, destino));
  EXPECT_EQ(LinkOf(destino + "src/atual.xml"), dir.Path() + "um.xml");
  ASSERT_EQ(::unlink((src + "atual.xml").c_str()), 0);
  ASSERT_EQ(::symlink((dir.Path() + "dois.xml").c_str(), (src + "atual.xml").c_str()), 0);
  EXPECT_TRUE(CopiaDirs(src, destino));
  EXPECT_EQ(LinkOf(destino + "src/atual.xml"), dir.Path() + "dois.xml");
  EXPECT_EQ(ReadAll(dir.Path() + "um.xml"), "um");
}

TEST(zelUtils_test, string_stream_lines_end_with_cr) {
  TzelStringStream s;
  s.Add("x");
  s.Add("y");
  EXPECT_EQ(s.Count(), 2);
  EXPECT_EQ(s.Items(0), "x");
  EXPECT_EQ(s.Items(1), "y");
  EXPECT_EQ(s.Items(2), "");
  EXPECT_EQ(s.DataString(), "x\ry\r");
}

TEST(zelUtils_test, cert_string_announces_its_text) {
  TzelCertString list;
  std::string seen;
  list.SetOnSetText([&](const std::string& t) { seen = t; });
  list.SetText("a\r\nb");
  EXPECT_EQ(seen, "a\r\nb");
  EXPECT_EQ(list.Count(), 2);
}

}  // namespace
}  // namespace zel::gov
