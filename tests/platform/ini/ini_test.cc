// INI files: name matching, order, duplicates, trimming, number and flag
// reading, encodings of hand-written files, whole-file rewrites and the
// difference between the file-backed and the in-memory object.
#include "zel/platform/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../support/write_steps.h"
#include "../../support/zel_test.h"
#include "zel/platform/exception.h"

namespace zel::ini {
namespace {

namespace stdfs = std::filesystem;
using Strings = std::vector<std::string>;

class IniTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + name; }

  static void WriteRaw(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  static ino_t InodeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_ino;
  }
  std::size_t EntryCount() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir_)) ++n;
    return n;
  }

  static std::unique_ptr<TMemIniFile> Mem(const std::string& text) {
    auto ini = std::make_unique<TMemIniFile>();
    ini->SetStrings(text);
    return ini;
  }

  test::TempDir tmp_{"zelini"};
  std::string dir_ = tmp_.Path();
};

TEST_F(IniTest, SectionsAndKeysMatchWithoutLetterCase) {
  auto ini = Mem("[CfeSat]\nNomeDllSat=sat.so\n");
  EXPECT_EQ(ini->ReadString("CFESAT", "nomedllsat", "x"), "sat.so");
  EXPECT_EQ(ini->ReadString("cfesat", "NOMEDLLSAT", "x"), "sat.so");
  EXPECT_TRUE(ini->SectionExists("CFESAT"));
  EXPECT_TRUE(ini->ValueExists("cfesat", "NomeDLLSat"));
  ini->WriteString("CFESAT", "NOMEDLLSAT", "other.so");
  // The existing line is changed, keeping the file's spelling of the names.
  EXPECT_EQ(ini->GetStrings(), "[CfeSat]\nNomeDllSat=other.so\n");
}

TEST_F(IniTest, FileOrderIsKept) {
  auto ini = Mem("[Z]\nb=1\na=2\nc=3\n[A]\nx=1\n[M]\n");
  EXPECT_EQ(ini->ReadSections(), (Strings{"Z", "A", "M"}));
  EXPECT_EQ(ini->ReadSection("z"), (Strings{"b", "a", "c"}));
  ini->WriteString("Z", "d", "4");
  ini->WriteString("B", "k", "v");
  EXPECT_EQ(ini->ReadSection("Z"), (Strings{"b", "a", "c", "d"}));
  EXPECT_EQ(ini->ReadSections(), (Strings{"Z", "A", "M", "B"}));
  EXPECT_EQ(ini->GetStrings(), "[Z]\nb=1\na=2\nc=3\nd=4\n[A]\nx=1\n[M]\n\n[B]\nk=v\n");
}

TEST_F(IniTest, FirstOfTwoEqualKeysWins) {
  auto ini = Mem("[A]\nk=first\nK=second\n");
  EXPECT_EQ(ini->ReadString("A", "k", ""), "first");
  EXPECT_EQ(ini->ReadSection("A"), (Strings{"k"}));
  EXPECT_EQ(ini->ReadSectionValues("A"), (Strings{"k=first"}));
  ini->WriteString("A", "K", "changed");
  EXPECT_EQ(ini->GetStrings(), "[A]\nk=changed\n");
  // Deleting removes both, so the second never shows through.
  ini->SetStrings("[A]\nk=first\nK=second\n");
  ini->DeleteKey("A", "k");
  EXPECT_FALSE(ini->ValueExists("A", "k"));
  EXPECT_EQ(ini->ReadString("A", "k", "def"), "def");
}

// A write drops the later lines of its key, in every block of the section:
// an old password in clear below the one written would stay in the file.
TEST_F(IniTest, WriteDropsTheLaterCopiesOfItsKey) {
  const std::string path = Path("dup.ini");
  WriteRaw(path, "[S]\nSenha=velha\n; nota\n[T]\nx=1\n[s]\n senha = outra-velha\ny=2\n");
  TIniFile ini(path);
  ini.WriteString("S", "SENHA", "nova");
  EXPECT_EQ(test::ReadAll(path), "[S]\nSenha=nova\n; nota\n[T]\nx=1\n[s]\ny=2\n");
}

TEST_F(IniTest, RepeatedSectionHeadersFormOneSection) {
  auto ini = Mem("[A]\nx=1\n[B]\ny=2\n[a]\nx=3\nz=4\n");
  EXPECT_EQ(ini->ReadSections(), (Strings{"A", "B"}));
  EXPECT_EQ(ini->ReadSection("A"), (Strings{"x", "z"}));
  EXPECT_EQ(ini->ReadString("A", "x", ""), "1");
  EXPECT_EQ(ini->ReadString("A", "z", ""), "4");
  ini->EraseSection("a");
  EXPECT_EQ(ini->GetStrings(), "[B]\ny=2\n");
}

TEST_F(IniTest, ValuesAndNamesAreTrimmed) {
  auto ini = Mem("  [ Sec ]  \n \t key \t=  \t value with  inner spaces \t \nempty=\nblank=   \n");
  EXPECT_EQ(ini->ReadString("Sec", "key", ""), "value with  inner spaces");
  EXPECT_EQ(ini->ReadString(" sec ", " KEY ", ""), "value with  inner spaces");
  // A key that is there with no value is empty, not the default.
  EXPECT_EQ(ini->ReadString("Sec", "empty", "def"), "");
  EXPECT_EQ(ini->ReadString("Sec", "blank", "def"), "");
  EXPECT_EQ(ini->ReadString("Sec", "missing", "def"), "def");
  EXPECT_EQ(ini->ReadString("Nope", "key", "def"), "def");
  EXPECT_EQ(ini->ReadSectionValues("sec"), (Strings{"key=value with  inner spaces", "empty=", "blank="}));
}

TEST_F(IniTest, ValueMayHoldEqualSigns) {
  auto ini = Mem("[A]\nk=a=b==\n");
  EXPECT_EQ(ini->ReadString("A", "k", ""), "a=b==");
  ini->WriteString("A", "j", "x=y");
  EXPECT_EQ(ini->ReadString("A", "j", ""), "x=y");
}

TEST_F(IniTest, ReadIntegerTable) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"12", 12},
      {"-7", -7},
      {"+3", 3},
      {"  42 ", 42},
      {"0", 0},
      {"007", 7},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", -1},
      {"99999999999", -1},
      {"abc", -1},
      {"12a", -1},
      {"1 2", -1},
      {"", -1},
      {"0x10", -1},
      {"$10", -1},
      {"1.5", -1},
      {"+-1", -1},
      {"--1", -1},
      {"+", -1},
      {"-", -1},
  };
  for (const auto& c : cases) {
    auto ini = Mem(std::string("[S]\nn=") + c.text + "\n");
    EXPECT_EQ(ini->ReadInteger("S", "n", -1), c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(Mem("")->ReadInteger("S", "n", 30000), 30000);
}

TEST_F(IniTest, ReadBoolTable) {
  const struct {
    const char* text;
    int expected;  // -1: the default
  } cases[] = {
      {"1", 1},     {"0", 0},      {"2", 1},    {"-1", 1},
      {"00", 0},    {"+0", 0},     {" 1 ", 1},  {"99999999999999999999", 1},
      {"true", -1}, {"False", -1}, {"yes", -1}, {"", -1},
      {"1a", -1},   {"0.0", -1},
  };
  for (const auto& c : cases) {
    auto ini = Mem(std::string("[S]\nb=") + c.text + "\n");
    if (c.expected < 0) {
      EXPECT_TRUE(ini->ReadBool("S", "b", true)) << '"' << c.text << '"';
      EXPECT_FALSE(ini->ReadBool("S", "b", false)) << '"' << c.text << '"';
    } else {
      EXPECT_EQ(ini->ReadBool("S", "b", c.expected == 0), c.expected == 1) << '"' << c.text << '"';
    }
  }
  EXPECT_TRUE(Mem("")->ReadBool("S", "b", true));
}

TEST_F(IniTest, NumbersAndFlagsAreWrittenAsDecimalAndOneOrZero) {
  TMemIniFile ini;
  ini.WriteInteger("S", "n", -30000);
  ini.WriteBool("S", "t", true);
  ini.WriteBool("S", "f", false);
  EXPECT_EQ(ini.GetStrings(), "[S]\nn=-30000\nt=1\nf=0\n");
  EXPECT_EQ(ini.ReadInteger("S", "n", 0), -30000);
  EXPECT_TRUE(ini.ReadBool("S", "t", false));
  EXPECT_FALSE(ini.ReadBool("S", "f", true));
}

TEST_F(IniTest, CommentsBlankLinesAndUnknownLinesSurviveRewrites) {
  const std::string text =
      "; written by hand\n"
      "orphan=before any section\n"
      "\n"
      "[A]\n"
      "# about k\n"
      "k=1\n"
      "not a key line\n"
      "; trailing comment\n"
      "\n"
      "[B]\n"
      "x=2\n";
  auto ini = Mem(text);
  EXPECT_EQ(ini->ReadSection("A"), (Strings{"k"}));
  EXPECT_EQ(ini->ReadSections(), (Strings{"A", "B"}));
  // Comment lines are never keys.
  EXPECT_FALSE(ini->ValueExists("A", "# about k"));
  EXPECT_EQ(ini->GetStrings(), text);
  ini->WriteString("A", "new", "v");
  ini->WriteString("A", "k", "9");
  EXPECT_EQ(ini->GetStrings(),
            "; written by hand\n"
            "orphan=before any section\n"
            "\n"
            "[A]\n"
            "# about k\n"
            "k=9\n"
            "new=v\n"
            "not a key line\n"
            "; trailing comment\n"
            "\n"
            "[B]\n"
            "x=2\n");
}

TEST_F(IniTest, EmptySectionExists) {
  auto ini = Mem("[Empty]\n[Full]\nk=v\n");
  EXPECT_TRUE(ini->SectionExists("empty"));
  EXPECT_TRUE(ini->ReadSection("Empty").empty());
  EXPECT_FALSE(ini->SectionExists("Other"));
  EXPECT_FALSE(ini->ValueExists("Empty", "k"));
  EXPECT_FALSE(ini->ValueExists("Other", "k"));
}

TEST_F(IniTest, EraseSectionAndDeleteKey) {
  auto ini = Mem("[A]\na=1\nb=2\n[B]\nc=3\n");
  ini->DeleteKey("a", "A");
  EXPECT_EQ(ini->ReadSection("A"), (Strings{"b"}));
  ini->DeleteKey("A", "missing");
  ini->EraseSection("b");
  ini->EraseSection("missing");
  EXPECT_EQ(ini->GetStrings(), "[A]\nb=2\n");
}

TEST_F(IniTest, CrLfAndLfAreBothRead) {
  auto ini = Mem("[A]\r\nk=crlf\r\n[B]\nk=lf\r\n");
  EXPECT_EQ(ini->ReadString("A", "k", ""), "crlf");
  EXPECT_EQ(ini->ReadString("B", "k", ""), "lf");
  EXPECT_EQ(ini->GetStrings(), "[A]\nk=crlf\n[B]\nk=lf\n");
}

TEST_F(IniTest, Windows1252FileIsRead) {
  const std::string path = Path("hand.ini");
  WriteRaw(path, "[MAIL]\r\nAssunto=Cupom fiscal eletr\xF4nico\r\nMensagem=A\xE7\xE3o\r\n");
  TMemIniFile ini(path);
  EXPECT_EQ(ini.ReadString("MAIL", "Assunto", ""), "Cupom fiscal eletr\xC3\xB4nico");
  EXPECT_EQ(ini.ReadString("MAIL", "Mensagem", ""), "A\xC3\xA7\xC3\xA3o");
}

// A UTF-8 file with one line in another encoding is refused by both
// classes, naming the file and the line, rather than read all wrong.
TEST_F(IniTest, FileOfMixedEncodingsIsRefusedNamingItsLine) {
  const std::string path = Path("misto.ini");
  WriteRaw(path, "[MAIL]\nAssunto=São Paulo\n[CFESATNETWORK]\nSSID=caf\xE9\n");
  const std::string message =
      "Não foi possível ler o arquivo " + path + ": a linha 4 não é UTF-8 como o resto do texto";
  EXPECT_THROW_MSG(TMemIniFile{path}, Exception, message);
  EXPECT_THROW_MSG(TIniFile{path}, Exception, message);
  WriteRaw(path, "[MAIL]\nAssunto=São Paulo\n");
  TIniFile ini(path);
  WriteRaw(path, "[MAIL]\nAssunto=S\xE3o Paulo \xE9 caf\xC3\xA9\n");
  EXPECT_THROW(ini.ReadString("MAIL", "Assunto", ""), Exception);
}

TEST_F(IniTest, Utf8FileWithByteOrderMarkIsRead) {
  const std::string path = Path("bom.ini");
  WriteRaw(path, "\xEF\xBB\xBF[CFESAT]\nUF=SP\nNome=Jo\xC3\xA3o\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadSections(), (Strings{"CFESAT"}));
  EXPECT_EQ(ini.ReadString("cfesat", "UF", ""), "SP");
  EXPECT_EQ(ini.ReadString("cfesat", "Nome", ""), "Jo\xC3\xA3o");
}

TEST_F(IniTest, RepeatedByteOrderMarksAreAllDropped) {
  // Once the marks are gone the text reads back the same each time.
  TMemIniFile ini;
  ini.SetStrings("\xEF\xBB\xBF\xEF\xBB\xBF[CFESAT]\nUF=SP\n");
  EXPECT_EQ(ini.ReadString("CFESAT", "UF", ""), "SP");
  TMemIniFile again;
  again.SetStrings(ini.GetStrings());
  EXPECT_EQ(again.GetStrings(), ini.GetStrings());
}

// A file written by hand, rewritten by one change: its line ends stay, its
// text becomes UTF-8 without a byte order mark.
TEST_F(IniTest, RewriteKeepsLineEndsAndWritesUtf8) {
  const struct {
    const char* name;
    std::string before;
    const char* section;
    const char* ident;
    const char* value;
    std::string after;
  } cases[] = {
      {"crlf", "[A]\r\nk=1\r\n", "A", "j", "2", "[A]\r\nk=1\r\nj=2\r\n"},
      {"windows-1252", "[A]\nk=S\xE3o Paulo\n", "A", "j", "x", "[A]\nk=S\xC3\xA3o Paulo\nj=x\n"},
      {"utf-8 with mark", "\xEF\xBB\xBF[CFESAT]\nUF=SP\nNome=Jo\xC3\xA3o\n", "CFESAT", "UF", "RJ",
       "[CFESAT]\nUF=RJ\nNome=Jo\xC3\xA3o\n"},
  };
  for (const auto& c : cases) {
    const std::string path = Path(std::string(c.name) + ".ini");
    WriteRaw(path, c.before);
    TIniFile ini(path);
    ini.WriteString(c.section, c.ident, c.value);
    EXPECT_EQ(test::ReadAll(path), c.after) << c.name;
  }
}

TEST_F(IniTest, IniFileWritesEveryChangeAtOnceWithMode0600) {
  const std::string path = Path("config.ini");
  TIniFile ini(path);
  EXPECT_EQ(ini.FileName(), path);
  EXPECT_FALSE(stdfs::exists(path));  // created by the first write
  ini.WriteString("CFESAT", "CodigoAtivacao", "secret");
  EXPECT_EQ(test::ReadAll(path), "[CFESAT]\nCodigoAtivacao=secret\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  ini.WriteInteger("MAIL", "Porta", 587);
  EXPECT_EQ(test::ReadAll(path), "[CFESAT]\nCodigoAtivacao=secret\n\n[MAIL]\nPorta=587\n");
  EXPECT_EQ(EntryCount(), 1u);  // no temporary file left
  ini.UpdateFile();
  EXPECT_EQ(test::ReadAll(path), "[CFESAT]\nCodigoAtivacao=secret\n\n[MAIL]\nPorta=587\n");
}

// The file's mode is its owner's choice (0640 for the point of sale's
// group, say): a save keeps it. A new file is 0600.
TEST_F(IniTest, RewriteReplacesTheFileWholeAndKeepsItsMode) {
  const std::string path = Path("config.ini");
  WriteRaw(path, "[A]\nk=1\n", 0640);
  const ino_t before = InodeOf(path);
  TIniFile ini(path);
  ini.WriteString("A", "k", "2");
  // A new file renamed over the old one: readers see the old or the new whole.
  EXPECT_NE(InodeOf(path), before);
  EXPECT_EQ(ModeOf(path), 0640u);
  TIniFile novo(Path("novo.ini"));
  novo.WriteString("A", "k", "1");
  EXPECT_EQ(ModeOf(Path("novo.ini")), 0600u);
  EXPECT_EQ(test::ReadAll(path), "[A]\nk=2\n");
  EXPECT_EQ(EntryCount(), 2u);
}

TEST_F(IniTest, IniFileSeesChangesMadeByOthers) {
  const std::string path = Path("shared.ini");
  WriteRaw(path, "[A]\nk=1\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("A", "k", ""), "1");
  WriteRaw(path, "[A]\nk=22\nother=3\n");
  EXPECT_EQ(ini.ReadString("A", "k", ""), "22");
  // A write starts from what is on disk, so the other key stays.
  ini.WriteString("A", "mine", "4");
  EXPECT_EQ(test::ReadAll(path), "[A]\nk=22\nother=3\nmine=4\n");
  stdfs::remove(path);
  EXPECT_EQ(ini.ReadString("A", "k", "gone"), "gone");
}

TEST_F(IniTest, IniFileSeesAQuickSameSizeRewrite) {
  const std::string path = Path("shared.ini");
  WriteRaw(path, "[A]\nk=1\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("A", "k", ""), "1");
  WriteRaw(path, "[A]\nk=2\n");  // same inode, same size, maybe same time stamp
  EXPECT_EQ(ini.ReadString("A", "k", ""), "2");
}

TEST_F(IniTest, IniFileSharedByThreadsKeepsEveryWrite) {
  const std::string path = Path("threads.ini");
  TIniFile ini(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&ini, t] {
      for (int i = 0; i < 25; ++i) {
        ini.WriteInteger("T" + std::to_string(t), "k" + std::to_string(i), i);
        EXPECT_EQ(ini.ReadInteger("T" + std::to_string(t), "k" + std::to_string(i), -1), i);
      }
    });
  }
  // Readers holding read scopes meanwhile: a write still starts from the
  // file, so none is lost, and every scope ends.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&ini] {
      for (int i = 0; i < 25; ++i) {
        ReadScope leitura(ini);
        (void)ini.ReadSections();
      }
    });
  }
  for (auto& th : threads) th.join();
  TMemIniFile check(path);
  EXPECT_EQ(check.ReadSections().size(), 4u);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(check.ReadSection("T" + std::to_string(t)).size(), 25u);
  WriteRaw(path, "[T0]\nk0=outro\n");
  EXPECT_EQ(ini.ReadString("T0", "k0", ""), "outro") << "a read scope was left open";
}

TEST_F(IniTest, MemIniFileWrittenByThreadsKeepsEveryKey) {
  constexpr int kThreads = 8;
  constexpr int kKeys = 400;
  TMemIniFile ini;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ini, &start, t] {
      start.arrive_and_wait();  // all at once, so the writes overlap
      for (int i = 0; i < kKeys; ++i) {
        const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
        ini.WriteInteger("Shared", key, i);                                                 // one section for all
        ini.WriteString("T" + std::to_string(t) + "-" + std::to_string(i % 20), key, "v");  // new sections
        if (i % 50 == 0) ini.ReadSection("Shared");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ini.ReadSection("Shared").size(), static_cast<std::size_t>(kThreads * kKeys));
  EXPECT_EQ(ini.ReadSections().size(), static_cast<std::size_t>(1 + kThreads * 20));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
      ASSERT_EQ(ini.ReadInteger("Shared", key, -1), i) << key;
      ASSERT_EQ(ini.ReadString("T" + std::to_string(t) + "-" + std::to_string(i % 20), key, ""), "v") << key;
    }
  }
}

TEST_F(IniTest, NormalizedNameIsHowNamesCompare) {
  EXPECT_EQ(NormalizedName(" CFeSat\t"), "cfesat");
  EXPECT_EQ(NormalizedName("Proxy_Senha"), "proxy_senha");
  EXPECT_EQ(NormalizedName("\xC3\x89"), "\xC3\x89");  // only ASCII letters change
}

TEST_F(IniTest, IniFileEraseOfNothingCreatesNoFile) {
  const std::string path = Path("none.ini");
  TIniFile ini(path);
  ini.EraseSection("A");
  ini.DeleteKey("A", "k");
  EXPECT_FALSE(stdfs::exists(path));
  ini.WriteString("A", "k", "1");
  ini.WriteString("B", "k", "1");
  ini.EraseSection("A");
  EXPECT_EQ(test::ReadAll(path), "[B]\nk=1\n");
  ini.DeleteKey("b", "K");
  EXPECT_EQ(test::ReadAll(path), "[B]\n");
}

TEST_F(IniTest, MemIniFileWritesOnlyOnUpdateFile) {
  const std::string path = Path("mem.ini");
  TMemIniFile ini(path);  // missing file: empty
  EXPECT_TRUE(ini.ReadSections().empty());
  ini.WriteString("A", "k", "v");
  EXPECT_FALSE(stdfs::exists(path));
  ini.UpdateFile();
  EXPECT_EQ(test::ReadAll(path), "[A]\nk=v\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  // Later changes on disk are not seen: the object holds its own copy.
  WriteRaw(path, "[A]\nk=disk\n");
  EXPECT_EQ(ini.ReadString("A", "k", ""), "v");
  TMemIniFile reread(path);
  EXPECT_EQ(reread.ReadString("A", "k", ""), "disk");
}

TEST_F(IniTest, MemIniFileWithoutNameNeverTouchesDisk) {
  TMemIniFile ini;
  EXPECT_EQ(ini.FileName(), "");
  ini.WriteString("A", "k", "v");
  ini.UpdateFile();
  EXPECT_EQ(EntryCount(), 0u);
  ini.Clear();
  EXPECT_TRUE(ini.ReadSections().empty());
  ini.SetStrings(Strings{"[S]", "a=1", "b = 2"});
  EXPECT_EQ(ini.ReadSectionValues("S"), (Strings{"a=1", "b=2"}));
}

// A saved configuration is on disk before its name points at it, and the
// name is on disk after: fsync of the file, the rename, fsync of the folder.
TEST_F(IniTest, SaveSyncsTheFileBeforeTheRenameAndTheFolderAfter) {
  const struct {
    const char* nome;
    std::function<void(const std::string&)> salvar;
  } casos[] = {
      {"TIniFile", [](const std::string& path) { TIniFile(path).WriteString("S", "k", "v"); }},
      {"TMemIniFile",
       [](const std::string& path) {
         TMemIniFile ini(path);
         ini.WriteString("S", "k", "v");
         ini.UpdateFile();
       }},
  };
  for (const auto& c : casos) {
    test::WriteStepRecorder passos;
    c.salvar(Path(std::string(c.nome) + ".ini"));
    EXPECT_EQ(test::WriteStepRecorder::Under(dir_), (std::vector<std::string>{"fsync file", "rename", "fsync folder"}))
        << c.nome;
    EXPECT_EQ(TIniFile(Path(std::string(c.nome) + ".ini")).ReadString("S", "k", ""), "v") << c.nome;
  }
}

// Many keys written inside an UpdateScope reach the file as one whole-file
// write at Commit; a scope left by an exception leaves the file as it was,
// and the object reads the file again afterwards.
TEST_F(IniTest, UpdateScopeWritesManyKeysAtOnce) {
  const std::string path = Path("lote.ini");
  WriteRaw(path, "[S]\nk0=antigo\n");
  TIniFile ini(path);
  {
    test::WriteStepRecorder passos;
    UpdateScope lote(ini);
    for (int i = 0; i < 20; ++i) ini.WriteString("S", "k" + std::to_string(i), "novo" + std::to_string(i));
    EXPECT_EQ(ini.ReadString("S", "k19", ""), "novo19") << "reads see the writes held";
    EXPECT_EQ(test::ReadAll(path), "[S]\nk0=antigo\n") << "nothing on disk before Commit";
    lote.Commit();
    EXPECT_EQ(test::WriteStepRecorder::Under(dir_), (Strings{"fsync file", "rename", "fsync folder"}));
  }
  EXPECT_EQ(TIniFile(path).ReadString("S", "k7", ""), "novo7");
  const std::string antes = test::ReadAll(path);
  try {
    UpdateScope lote(ini);
    ini.WriteString("S", "k0", "perdido");
    throw std::runtime_error("falha no meio");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(test::ReadAll(path), antes);
  EXPECT_EQ(ini.ReadString("S", "k0", ""), "novo0");
  // An in-memory object: a committed scope keeps its writes, one left
  // without Commit drops them.
  auto mem = Mem("[S]\n");
  {
    UpdateScope lote(*mem);
    mem->WriteString("S", "x", "1");
    lote.Commit();
  }
  {
    UpdateScope lote(*mem);
    mem->WriteString("S", "x", "2");
  }
  EXPECT_EQ(mem->ReadString("S", "x", ""), "1");
}

// While an update scope is open the object does not read the file again:
// the writes held in memory would be lost.
TEST_F(IniTest, UpdateScopeKeepsItsWritesWhenAnotherWriterChangesTheFile) {
  const std::string path = Path("held.ini");
  WriteRaw(path, "[S]\nk=velho\n");
  TIniFile ini(path);
  UpdateScope lote(ini);
  ini.WriteString("S", "k", "novo");
  TIniFile(path).WriteString("S", "outro", "x");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "novo");
  EXPECT_EQ(ini.ReadString("S", "outro", "-"), "-");
  lote.Commit();
  EXPECT_EQ(TIniFile(path).ReadString("S", "k", ""), "novo");
}

// After an inner scope was cancelled, the scopes around it cannot commit:
// their Commit throws, and no write of theirs reaches the file, neither
// before nor after the cancel, nor one at a time.
TEST_F(IniTest, CancelledInnerScopeMakesTheOuterCommitThrow) {
  const std::string path = Path("nested.ini");
  const std::string inicial = "[S]\nk=velho\n";
  WriteRaw(path, inicial);
  TIniFile arquivo(path);
  TMemIniFile memoria;
  memoria.SetStrings(inicial);
  for (TCustomIniFile* ini : std::initializer_list<TCustomIniFile*>{&arquivo, &memoria}) {
    SCOPED_TRACE(ini == &arquivo ? "TIniFile" : "TMemIniFile");
    const std::string disco = test::ReadAll(path);
    {
      UpdateScope externo(*ini);
      ini->WriteString("S", "antes", "1");
      try {
        UpdateScope interno(*ini);
        ini->WriteString("S", "dentro", "2");
        throw std::runtime_error("falha no meio");
      } catch (const std::runtime_error&) {
      }
      ini->WriteString("S", "depois", "3");
      EXPECT_EQ(test::ReadAll(path), disco) << "a write went to disk alone";
      EXPECT_THROW(externo.Commit(), Exception);
    }
    EXPECT_EQ(test::ReadAll(path), disco);
    for (const char* key : {"antes", "dentro", "depois"}) EXPECT_EQ(ini->ReadString("S", key, "-"), "-") << key;
    // The object works as before once every scope has ended.
    UpdateScope lote(*ini);
    ini->WriteString("S", "k", "novo");
    lote.Commit();
    EXPECT_EQ(ini->ReadString("S", "k", ""), "novo");
  }
  EXPECT_EQ(test::ReadAll(path), "[S]\nk=novo\n");
}

// Inside a read scope every read sees the file as it was when the scope
// began, however often another writer replaces it; a write through the
// object still starts from the file on disk.
TEST_F(IniTest, ReadScopeSeesOneVersionOfTheFile) {
  const std::string path = Path("snapshot.ini");
  WriteRaw(path, "[S]\na=1\nb=1\n");
  TIniFile ini(path);
  {
    ReadScope leitura(ini);
    EXPECT_EQ(ini.ReadString("S", "a", ""), "1");
    WriteRaw(path, "[S]\na=2\nb=2\nc=2\n");
    {
      ReadScope aninhada(ini);
      EXPECT_EQ(ini.ReadString("S", "b", ""), "1");
    }
    EXPECT_EQ(ini.ReadString("S", "b", ""), "1");
    EXPECT_EQ(ini.ReadSection("S"), (Strings{"a", "b"}));
    EXPECT_FALSE(ini.ValueExists("S", "c"));
  }
  EXPECT_EQ(ini.ReadString("S", "b", ""), "2");
  ReadScope leitura(ini);
  WriteRaw(path, "[S]\na=3\n");
  ini.WriteString("S", "d", "4");
  EXPECT_EQ(test::ReadAll(path), "[S]\na=3\nd=4\n");
}

TEST_F(IniTest, UsableThroughTheAbstractClass) {
  const std::string path = Path("poly.ini");
  std::unique_ptr<TCustomIniFile> objects[] = {std::make_unique<TIniFile>(path), std::make_unique<TMemIniFile>()};
  for (auto& ini : objects) {
    ini->WriteString("A", "s", "text");
    ini->WriteBool("A", "b", true);
    ini->WriteInteger("A", "i", 5);
    EXPECT_EQ(ini->ReadString("a", "S", ""), "text");
    EXPECT_TRUE(ini->ReadBool("a", "B", false));
    EXPECT_EQ(ini->ReadInteger("a", "I", 0), 5);
    ini->UpdateFile();
  }
  EXPECT_EQ(test::ReadAll(path), "[A]\ns=text\nb=1\ni=5\n");
}

TEST_F(IniTest, ValueWithLineBreakIsRefusedWithoutShowingIt) {
  const std::string path = Path("config.ini");
  TIniFile ini(path);
  ini.WriteString("A", "k", "1");
  for (const char* bad : {"top\r\nsecret", "top\nsecret", "top\rsecret"}) {
    try {
      ini.WriteString("A", "k", bad);
      FAIL() << "accepted a line break";
    } catch (const Exception& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
  }
  EXPECT_EQ(test::ReadAll(path), "[A]\nk=1\n");
  TMemIniFile mem;
  EXPECT_THROW(mem.WriteString("A", "k", "a\nb"), Exception);
  EXPECT_TRUE(mem.ReadSections().empty());
}

// The file is UTF-8 text: a value or name that is not would make the next
// read take the whole file for windows-1252, every accented value with it.
TEST_F(IniTest, TextThatIsNotUtf8IsRefusedWithoutShowingIt) {
  const std::string path = Path("config.ini");
  TIniFile arquivo(path);
  arquivo.WriteString("MAIL", "Assunto", "São Paulo");
  const std::string antes = test::ReadAll(path);
  TMemIniFile memoria;
  for (TCustomIniFile* ini : std::initializer_list<TCustomIniFile*>{&arquivo, &memoria}) {
    try {
      ini->WriteString("REDE", "SSID", "caf\xE9-secreto");
      ADD_FAILURE() << "accepted bytes that are not UTF-8";
    } catch (const Exception& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("SSID"), std::string::npos) << message;
      EXPECT_NE(message.find("UTF-8"), std::string::npos) << message;
      EXPECT_EQ(message.find("secreto"), std::string::npos) << message;
    }
    for (const char* lone : {"\xED\xA0\x80", "\xC3", "\xC0\xAF"}) {
      EXPECT_THROW(ini->WriteString("REDE", "SSID", lone), Exception);
      EXPECT_THROW(ini->WriteString(std::string("S") + lone, "k", "v"), Exception);
      EXPECT_THROW(ini->WriteString("S", std::string("k") + lone, "v"), Exception);
    }
  }
  EXPECT_EQ(test::ReadAll(path), antes);
  EXPECT_EQ(TIniFile(path).ReadString("MAIL", "Assunto", ""), "São Paulo");
  EXPECT_TRUE(memoria.ReadSections().empty());
}

TEST_F(IniTest, NamesThatWouldBreakTheFileAreRefused) {
  TMemIniFile ini;
  for (const char* section : {"", "  ", "a]b", "a\nb"}) {
    EXPECT_THROW(ini.WriteString(section, "k", "v"), Exception) << section;
  }
  for (const char* ident : {"", " ", "a=b", "[k", ";k", "#k", "a\rb"}) {
    EXPECT_THROW(ini.WriteString("S", ident, "v"), Exception) << ident;
  }
  EXPECT_EQ(ini.GetStrings(), "");
}

TEST_F(IniTest, FailuresNameTheFile) {
  // A folder where the file should be cannot be read.
  const std::string folder = Path("folder.ini");
  stdfs::create_directory(folder);
  try {
    TMemIniFile ini(folder);
    FAIL() << "read a folder";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find(folder), std::string::npos) << e.what();
  }
  // A missing folder: reading is fine (empty), writing fails.
  const std::string path = Path("missing/config.ini");
  TIniFile ini(path);
  try {
    ini.WriteString("A", "Senha", "hunter2");
    FAIL() << "wrote into a missing folder";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace zel::ini

namespace zel::ini {
namespace {

// Every refusal of the INI layer, word for word, in Portuguese like the rest
// of the suite.
TEST_F(IniTest, RefusalsAreInPortuguese) {
  const std::string path = Path("mensagens.ini");
  TIniFile arquivo(path);
  TMemIniFile memoria;
  for (TCustomIniFile* ini : std::initializer_list<TCustomIniFile*>{&arquivo, &memoria}) {
    const std::string onde = ini == &arquivo ? path : "(memória)";
    SCOPED_TRACE(onde);
    const struct {
      std::function<void()> write;
      std::string message;
    } cases[] = {
        {[&] { ini->WriteString("MAIL", "Mensagem", "duas\nlinhas"); },
         "Não foi possível gravar a chave Mensagem da seção [MAIL] em " + onde + ": o valor tem uma quebra de linha"},
        {[&] { ini->WriteString("REDE", "SSID", "caf\xE9"); },
         "Não foi possível gravar a chave SSID da seção [REDE] em " + onde + ": o valor não é texto UTF-8"},
        {[&] { ini->WriteString("a]b", "k", "v"); }, "Nome de seção inválido em " + onde},
        {[&] { ini->WriteString("S", "a=b", "v"); }, "Nome de chave inválido em " + onde},
        {[&] {
           UpdateScope externo(*ini);
           { UpdateScope interno(*ini); }
           externo.Commit();
         },
         "Não foi possível gravar " + onde + ": uma atualização dentro desta foi cancelada"},
    };
    for (const auto& c : cases) EXPECT_THROW_MSG(c.write(), Exception, c.message);
  }
  EXPECT_THROW_MSG(TIniFile(""), Exception, "Arquivo INI sem nome");
}

// What the file cannot hold as it stands is escaped, and comes back byte for
// byte; every other value is written as it stands.
TEST(IniValueText, EscapeTable) {
  const struct {
    std::string value;
    std::string stored;
  } cases[] = {
      {"", ""},
      {"São Paulo", "São Paulo"},
      {"C:\\zel\\Log\\", "C:\\zel\\Log\\"},
      {"Olá,\r\nsegue\n\\fim", "zeltxt1:Olá,\\r\\nsegue\\n\\\\fim"},
      {"caf\xE9", "zeltxt1:caf\\xE9"},
      {" a b\t", "zeltxt1:\\x20a b\\x09"},
      {"zeltxt1:x", "zeltxt1:zeltxt1:x"},
      {std::string("lib.so\0x", 8), "zeltxt1:lib.so\\x00x"},
      {"\xED\xA0\x80", "zeltxt1:\\xED\\xA0\\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeValue(c.value), c.stored) << c.value;
    EXPECT_EQ(UnescapeValue(c.stored), c.value) << c.stored;
  }
  // A hand-written value without the marker stands as it is.
  EXPECT_EQ(UnescapeValue("C:\\x41\\n"), "C:\\x41\\n");
}

}  // namespace
}  // namespace zel::ini
