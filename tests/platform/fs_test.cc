// Files and folders: whole-file writes through temporary files, exclusive
// creation, concurrent appends, reads and the path helpers.
#include "zel/platform/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <csignal>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../support/stamp_times.h"
#include "../support/write_steps.h"
#include "../support/zel_test.h"
#include "zel/platform/dynlib.h"
#include "zel/platform/exception.h"

namespace zel::fs {
namespace {

namespace stdfs = std::filesystem;

// A fresh folder per test, removed with everything in it afterwards.
class FsTest : public ::testing::Test {
 protected:
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  test::TempDir tmp_{"zelfs"};
  std::string dir_ = tmp_.Path();
};

TEST_F(FsTest, WriteFileAtomicCreatesAndReplacesLeavingNoTemporaryFile) {
  const std::string path = dir_ + "cupom.xml";
  WriteFileAtomic(path, "first version, longer than the second");
  EXPECT_EQ(ReadFile(path), "first version, longer than the second");
  WriteFileAtomic(path, std::string("second\0binary", 13));
  EXPECT_EQ(ReadFile(path), std::string("second\0binary", 13));
  WriteFileAtomic(path, "");
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(Names(), std::vector<std::string>{"cupom.xml"});
}

TEST_F(FsTest, WriteFileAtomicHandlesLargeContent) {
  std::string content;
  for (int i = 0; content.size() < 3'000'000; ++i) content += std::to_string(i) + '\n';
  WriteFileAtomic(dir_ + "big.txt", content);
  EXPECT_EQ(ReadFile(dir_ + "big.txt"), content);
}

TEST_F(FsTest, WrittenFilesGetTheRequestedMode) {
  const struct {
    const char* name;
    mode_t mode;
  } cases[] = {{"secret", 0600}, {"public", 0644}, {"shared", 0664}};
  for (const auto& c : cases) {
    WriteFileAtomic(dir_ + c.name, "x", c.mode);
    EXPECT_EQ(ModeOf(dir_ + c.name), c.mode) << c.name;
    // A replacement keeps the mode the file has.
    WriteFileAtomic(dir_ + c.name, "y", 0640);
    EXPECT_EQ(ModeOf(dir_ + c.name), c.mode) << c.name;
    ASSERT_TRUE(WriteFileExclusive(dir_ + c.name + ".new", "z", c.mode));
    EXPECT_EQ(ModeOf(dir_ + c.name + ".new"), c.mode) << c.name;
  }
}

// A file the set-up saves as root for the account that sells keeps its
// owner, group and bits across every whole-file rewrite (through a link too);
// a new file is the writer's with the mode asked. Where others may write in
// the folder (no link followed), the file gets the mode asked and only a file
// of the writer's own keeps its group: one of another account gives way to a
// new one of the writer's.
TEST_F(FsTest, ARewrittenFileKeepsItsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  const uid_t nobody = 65534;
  const gid_t nogroup = 65534;
  const struct Row {
    bool noFollow;
    uid_t uid;
    mode_t mode;
    uid_t uidAfter;
    gid_t gidAfter;
    mode_t modeAfter;
  } rows[] = {
      {false, nobody, 0640, nobody, nogroup, 0640},
      {false, nobody, 0604, nobody, nogroup, 0604},
      {false, 0, 0644, 0, nogroup, 0644},
      {false, nobody, 04750, nobody, nogroup, 0750},
      {true, 0, 0644, 0, nogroup, 0600},
      {true, nobody, 0640, 0, 0, 0600},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(n));
    const std::string path = dir_ + "pdv" + std::to_string(n++) + ".ini";
    WriteFileAtomic(path, "antes", 0600);
    ASSERT_EQ(::chown(path.c_str(), row.uid, nogroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
    if (row.noFollow) {
      WriteFileAtomicNoFollow(path, "depois", 0600);
    } else {
      WriteFileAtomic(path, "depois", 0600);
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(ReadFile(path), "depois");
    EXPECT_EQ(st.st_uid, row.uidAfter);
    EXPECT_EQ(st.st_gid, row.gidAfter);
    EXPECT_EQ(st.st_mode & 07777, row.modeAfter);
  }
  // Through a link: the file it leads to keeps its own.
  const std::string alvo = dir_ + "alvo.ini";
  WriteFileAtomic(alvo, "antes", 0600);
  ASSERT_EQ(::chown(alvo.c_str(), nobody, nogroup), 0);
  ASSERT_EQ(::chmod(alvo.c_str(), 0640), 0);
  ASSERT_EQ(::symlink(alvo.c_str(), (dir_ + "elo.ini").c_str()), 0);
  WriteFileAtomic(dir_ + "elo.ini", "depois", 0600);
  struct stat st {};
  ASSERT_EQ(::stat(alvo.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A new file: the writer's, with the mode asked.
  WriteFileAtomic(dir_ + "novo.ini", "x", 0600);
  ASSERT_EQ(::stat((dir_ + "novo.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(FsTest, WriteFileAtomicFailureThrowsAndLeavesNothing) {
  // The target is a folder: rename() refuses to put a file there.
  ASSERT_TRUE(ForceDirectories(dir_ + "taken"));
  try {
    WriteFileAtomic(dir_ + "taken", "x");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Não foi possível gravar o arquivo " + dir_ + "taken: é uma pasta");
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"taken"});

  const std::string missing = dir_ + "no/such/folder/file.txt";
  try {
    WriteFileAtomic(missing, "x");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Não foi possível gravar o arquivo " + missing + ": arquivo ou pasta inexistente");
  }
}

// A whole-file write to a link writes the file the link leads to and keeps
// the link, also through a chain of links and a link whose file is missing.
TEST_F(FsTest, WriteFileAtomicWritesThroughLinks) {
  ASSERT_TRUE(ForceDirectories(dir_ + "dados"));
  std::ofstream(dir_ + "dados/real.xml") << "antigo";
  ASSERT_EQ(::chmod((dir_ + "dados/real.xml").c_str(), 0640), 0);
  const struct {
    const char* link;
    const char* leadsTo;  // as stored in the link
    const char* file;     // the file that gets the content
  } cases[] = {
      {"direto.xml", "dados/real.xml", "dados/real.xml"},   {"absoluto.xml", nullptr, "dados/real.xml"},
      {"cadeia.xml", "direto.xml", "dados/real.xml"},       {"dados/relativo.xml", "real.xml", "dados/real.xml"},
      {"pendente.xml", "dados/novo.xml", "dados/novo.xml"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string leadsTo = c.leadsTo != nullptr ? c.leadsTo : dir_ + "dados/real.xml";
    ASSERT_EQ(::symlink(leadsTo.c_str(), (dir_ + c.link).c_str()), 0) << c.link;
    const std::string content = "versão " + std::to_string(++n);
    WriteFileAtomic(dir_ + c.link, content, 0600);
    struct stat st {};
    ASSERT_EQ(::lstat((dir_ + c.link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.link;
    EXPECT_EQ(ReadFile(dir_ + c.file), content) << c.link;
    // The file there keeps its mode; a new one gets the mode asked.
    EXPECT_EQ(ModeOf(dir_ + c.file), std::string(c.file) == "dados/novo.xml" ? 0600u : 0640u) << c.link;
  }
  // A loop of links is an error, not a file in place of a link.
  ASSERT_EQ(::symlink("laco2", (dir_ + "laco1").c_str()), 0);
  ASSERT_EQ(::symlink("laco1", (dir_ + "laco2").c_str()), 0);
  EXPECT_THROW(WriteFileAtomic(dir_ + "laco1", "x"), Exception);
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ + "laco1").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The write for buyers' files replaces whatever stands at the name, there
// from the start or put there by another process just before the rename: a
// link is never written through, a FIFO never opened. The file a link led to
// stays as it was, and the name ends up a file of its own with the content.
TEST_F(FsTest, WriteFileAtomicNoFollowReplacesWhatStandsAtTheName) {
  const std::string vitima = dir_ + "vitima.txt", pendente = dir_ + "nao-existia.txt";
  const struct {
    const char* name;
    std::function<void(const std::string&)> plant;
  } kinds[] = {
      {"link to a file", [&](const std::string& p) { ASSERT_EQ(::symlink(vitima.c_str(), p.c_str()), 0); }},
      {"dangling link", [&](const std::string& p) { ASSERT_EQ(::symlink(pendente.c_str(), p.c_str()), 0); }},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  int n = 0;
  for (const auto& kind : kinds) {
    for (const bool late : {false, true}) {
      SCOPED_TRACE(std::string(kind.name) + (late ? ", put there just before the rename" : ", there before"));
      std::ofstream(vitima) << "antigo";
      ASSERT_EQ(::chmod(vitima.c_str(), 0644), 0);
      stdfs::remove(pendente);
      const std::string name = dir_ + "extrato-" + std::to_string(++n) + ".pdf";
      const std::string content = "%PDF " + std::to_string(n);
      if (!late) kind.plant(name);
      test::BeforeWriteStep step(WriteStep::kRename, name, [&] {
        if (late) kind.plant(name);
      });
      WriteFileAtomicNoFollow(name, content, 0600);
      EXPECT_TRUE(step.Ran());
      struct stat st {};
      ASSERT_EQ(::lstat(name.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(ReadFile(name), content);
      EXPECT_EQ(ReadFile(vitima), "antigo");
      EXPECT_EQ(ModeOf(vitima), 0644u);
      EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(pendente)));
      EXPECT_TRUE(FindLeftovers(dir_).empty());
    }
  }
  // A folder at the name is no file to replace.
  ASSERT_TRUE(ForceDirectories(dir_ + "pasta.pdf"));
  EXPECT_THROW(WriteFileAtomicNoFollow(dir_ + "pasta.pdf", "x", 0600), Exception);
  EXPECT_TRUE(DirectoryExists(dir_ + "pasta.pdf"));
  EXPECT_TRUE(FindLeftovers(dir_).empty());
}

TEST_F(FsTest, WriteFileExclusiveRefusesExistingName) {
  const std::string path = dir_ + "0001.xml";
  EXPECT_TRUE(WriteFileExclusive(path, "original", 0644));
  EXPECT_FALSE(WriteFileExclusive(path, "intruder", 0644));
  EXPECT_EQ(ReadFile(path), "original");
  EXPECT_EQ(Names(), std::vector<std::string>{"0001.xml"});

  const std::string missing = dir_ + "none/0002.xml";
  EXPECT_THROW(WriteFileExclusive(missing, "x", 0644), Exception);
}

TEST_F(FsTest, WriteFileExclusiveHasOneWinnerAmongThreads) {
  const std::string path = dir_ + "race.xml";
  std::vector<int> won(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] { won[t] = WriteFileExclusive(path, "thread " + std::to_string(t), 0644); });
  }
  for (auto& thread : threads) thread.join();
  int winners = 0, winner = -1;
  for (int t = 0; t < 8; ++t) {
    if (won[t]) ++winners, winner = t;
  }
  ASSERT_EQ(winners, 1);
  EXPECT_EQ(ReadFile(path), "thread " + std::to_string(winner));
  EXPECT_EQ(Names(), std::vector<std::string>{"race.xml"});
}

// Each synced whole-file write makes its data durable before the name
// points at it, and the name durable after: fsync of the file, then the
// rename or link, then fsync of the folder. Unsynced writes sync nothing.
TEST_F(FsTest, SyncedWritesSyncTheFileBeforeTheNameAndTheFolderAfter) {
  const struct {
    const char* name;
    bool namedTempOnly;
    std::function<void(const std::string&)> write;
    std::vector<std::string> steps;
  } cases[] = {
      {"atomic",
       false,
       [](const std::string& p) { WriteFileAtomic(p, "x"); },
       {"fsync file", "rename", "fsync folder"}},
      {"atomic, named temporary",
       true,
       [](const std::string& p) { WriteFileAtomic(p, "x"); },
       {"fsync file", "rename", "fsync folder"}},
      {"exclusive",
       false,
       [](const std::string& p) { WriteFileExclusive(p, "x", 0600); },
       {"fsync file", "link", "fsync folder"}},
      {"exclusive, named temporary",
       true,
       [](const std::string& p) { WriteFileExclusive(p, "x", 0600); },
       {"fsync file", "link", "fsync folder"}},
      {"new",
       false,
       [](const std::string& p) { WriteFileNew(p, "x", 0600, true, false); },
       {"fsync file", "link", "fsync folder"}},
      {"exclusive unsynced", false, [](const std::string& p) { WriteFileExclusive(p, "x", 0600, false); }, {"link"}},
      {"exclusive unsynced, named temporary",
       true,
       [](const std::string& p) { WriteFileExclusive(p, "x", 0600, false); },
       {"link"}},
  };
  for (const auto& c : cases) {
    const std::string sub = dir_ + std::string(c.name) + "/";
    ASSERT_TRUE(ForceDirectories(sub));
    test::WriteStepRecorder recorder(c.namedTempOnly);
    c.write(sub + "file");
    EXPECT_EQ(test::WriteStepRecorder::Under(sub), c.steps) << c.name;
    EXPECT_EQ(ReadFile(sub + "file"), "x") << c.name;
  }
}

TEST(NameWithSuffixTest, Table) {
  const struct {
    const char* path;
    int n;
    const char* expected;
  } cases[] = {
      {"/a/AD1.xml", 1, "/a/AD1-1.xml"},
      {"/a/2015-09-09-10-12-53-7-123-ret-env-cfe.txt", 12, "/a/2015-09-09-10-12-53-7-123-ret-env-cfe-12.txt"},
      {"/a.b/semextensao", 2, "/a.b/semextensao-2"},
      {"x.tar.gz", 3, "x.tar-3.gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameWithSuffix(c.path, c.n), c.expected) << c.path;
}

TEST_F(FsTest, WriteFileNewNeverReplacesAFile) {
  const std::string path = dir_ + "AD1.xml";
  EXPECT_EQ(WriteFileNew(path, "um", 0600, true, true), path);
  // The same content again: the file as it is.
  EXPECT_EQ(WriteFileNew(path, "um", 0600, true, true), path);
  // Different content: the next free suffix, also past a suffix already taken.
  EXPECT_EQ(WriteFileNew(path, "dois", 0600, true, true), dir_ + "AD1-1.xml");
  EXPECT_EQ(WriteFileNew(path, "tres", 0600, true, true), dir_ + "AD1-2.xml");
  EXPECT_EQ(WriteFileNew(path, "dois", 0600, true, true), dir_ + "AD1-1.xml");
  // Without keepSame even the same content takes a new name.
  EXPECT_EQ(WriteFileNew(path, "um", 0600, false, false), dir_ + "AD1-3.xml");
  EXPECT_EQ(ReadFile(path), "um");
  EXPECT_EQ(ReadFile(dir_ + "AD1-1.xml"), "dois");
  EXPECT_EQ(ReadFile(dir_ + "AD1-2.xml"), "tres");
  EXPECT_EQ(ModeOf(dir_ + "AD1-2.xml"), 0600u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"AD1-1.xml", "AD1-2.xml", "AD1-3.xml", "AD1.xml"}));
}

// Only a regular file at the name itself counts as the same: a link to a
// file of the same content, or a FIFO, is passed over (and never waited on).
TEST_F(FsTest, WriteFileNewTakesNoLinkForTheSameFile) {
  const std::string fora = dir_ + "fora/";
  ASSERT_TRUE(ForceDirectories(fora));
  const std::string igual = WriteFileNew(fora + "igual.xml", "um", 0600, false, false);
  const std::string pasta = dir_ + "copia/";
  ASSERT_TRUE(ForceDirectories(pasta));
  ASSERT_EQ(::symlink(igual.c_str(), (pasta + "AD1.xml").c_str()), 0);
  ASSERT_EQ(::mkfifo((pasta + "AD1-1.xml").c_str(), 0600), 0);
  EXPECT_EQ(WriteFileNew(pasta + "AD1.xml", "um", 0600, true, true), pasta + "AD1-2.xml");
  EXPECT_EQ(ReadFile(pasta + "AD1-2.xml"), "um");
}

// Only a name of ours counts: a user's ".AD1.xml.tmpNOTES1" (an editor's
// note, say) is no leftover, whoever holds it.
TEST_F(FsTest, FindLeftoversListsTemporaryFilesOfGoneWriters) {
  const std::string longName(210, 'n');
  for (const std::string& name : std::vector<std::string>{
           ".AD1.xml.zel-tmp~AbC123", ".b.zel-tmp~zzzzzz", "." + longName + ".zel-tmp~000000", "AD2.xml",
           ".AD3.xml.zel-tmp~12", ".oculto", "a.zel-tmp~AbC123", ".AD1.xml.tmpNOTES1", ".AD1.xml.tmpAbC123"}) {
    std::ofstream(dir_ + name) << "x";
  }
  ASSERT_TRUE(ForceDirectories(dir_ + ".pasta.zel-tmp~AAAAAA"));
  // One still held by its writer.
  std::ofstream(dir_ + ".vivo.xml.zel-tmp~QwErTy") << "x";
  const int held = ::open((dir_ + ".vivo.xml.zel-tmp~QwErTy").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const auto found = FindLeftovers(dir_);
  ::close(held);
  std::vector<std::pair<std::string, std::string>> got;
  for (const Leftover& l : found) got.emplace_back(l.path, l.target);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {dir_ + ".AD1.xml.zel-tmp~AbC123", dir_ + "AD1.xml"},
                     {dir_ + ".b.zel-tmp~zzzzzz", dir_ + "b"},
                     {dir_ + "." + longName + ".zel-tmp~000000", ""},
                 }));
  EXPECT_EQ(FindLeftovers(dir_).size(), 4u);  // the writer is gone now
  EXPECT_TRUE(RemoveLeftover(dir_ + ".vivo.xml.zel-tmp~QwErTy"));
  EXPECT_FALSE(FileExists(dir_ + ".vivo.xml.zel-tmp~QwErTy"));
  EXPECT_TRUE(FindLeftovers(dir_ + "nenhuma/").empty());
  // A whole-file write of the target sweeps what is ours beside it, only.
  WriteFileAtomic(dir_ + "AD1.xml", "novo");
  EXPECT_FALSE(FileExists(dir_ + ".AD1.xml.zel-tmp~AbC123"));
  EXPECT_EQ(ReadFile(dir_ + ".AD1.xml.tmpNOTES1"), "x");
  EXPECT_EQ(ReadFile(dir_ + ".AD1.xml.tmpAbC123"), "x");
}

// A writer killed between a whole, synced temporary file and its name
// leaves that file, which FindLeftovers then reports for its target.
TEST_F(FsTest, WriterKilledBeforeTheNameLeavesAWholeLeftover) {
  static std::string killAt;
  killAt = dir_ + "cupom.xml";
  const std::string content(100000, 'c');
  EXPECT_EXIT(
      {
        fs::SetNamedTempOnly(true);
        fs::SetWriteObserver([](WriteStep step, const std::string& path) {
          if (step == WriteStep::kLink && path == killAt) ::_exit(3);
        });
        WriteFileExclusive(killAt, content, 0600);
      },
      ::testing::ExitedWithCode(3), "");
  const auto found = FindLeftovers(dir_);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].target, killAt);
  EXPECT_EQ(ReadFile(found[0].path), content);
  EXPECT_FALSE(FileExists(killAt));
}

// A whole-file write killed before its rename leaves its temporary file; the
// next write of the same target takes it away, and leaves others' alone.
TEST_F(FsTest, WriteFileAtomicRemovesLeftoversOfItsTarget) {
  const std::string killAt = dir_ + "extrato.pdf";
  for (const std::string& alvo : {killAt, dir_ + "outro.pdf"}) {
    EXPECT_EXIT(
        {
          fs::SetWriteObserver([](WriteStep step, const std::string&) {
            if (step == WriteStep::kRename) ::_exit(3);
          });
          WriteFileAtomic(alvo, std::string(100000, 'p'), 0600);
        },
        ::testing::ExitedWithCode(3), "");
  }
  ASSERT_EQ(FindLeftovers(dir_).size(), 2u);
  WriteFileAtomic(killAt, "inteiro", 0600);
  EXPECT_EQ(ReadFile(killAt), "inteiro");
  const auto left = FindLeftovers(dir_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].target, dir_ + "outro.pdf");
}

// A writer never loses its temporary file to a sweep running at the same time.
TEST_F(FsTest, SweepingWhileWritingLosesNoWrite) {
  std::atomic<bool> done{false};
  std::thread sweeper([&] {
    while (!done) {
      for (const Leftover& l : FindLeftovers(dir_)) RemoveLeftover(l.path);
    }
  });
  SetNamedTempOnly(true);
  for (int i = 0; i < 300; ++i) {
    const std::string name = dir_ + std::to_string(i);
    if (i % 2 == 0) {
      WriteFileAtomic(name, "a" + std::to_string(i));
    } else {
      EXPECT_TRUE(WriteFileExclusive(name, "e" + std::to_string(i), 0600, false));
    }
  }
  SetNamedTempOnly(false);
  done = true;
  sweeper.join();
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(ReadFile(dir_ + std::to_string(i)), (i % 2 == 0 ? "a" : "e") + std::to_string(i));
  }
  EXPECT_TRUE(FindLeftovers(dir_).empty());
}

// Appends go only to a regular file: a link planted at the name is not
// followed, and a FIFO there fails at once instead of blocking the writer.
TEST_F(FsTest, AppendFileFollowsNoLinkAndWaitsOnNoFifo) {
  const std::string fora = dir_ + "fora.txt";
  AppendFile(fora, "fora\n");
  const std::string log = dir_ + "erros.log";
  ASSERT_EQ(::symlink(fora.c_str(), log.c_str()), 0);
  EXPECT_THROW(AppendFile(log, "linha\n"), Exception);
  EXPECT_EQ(ReadFile(fora), "fora\n");
  ASSERT_EQ(::unlink(log.c_str()), 0);
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        ::alarm(5);
        try {
          AppendFile(log, "linha\n");
        } catch (const Exception& e) {
          ::_exit(std::string(e.what()).find("não é um arquivo regular") != std::string::npos ? 0 : 2);
        }
        ::_exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  // With a reader at the other end the open succeeds: the check of what was
  // opened refuses it, and the reader receives nothing.
  const int leitor = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(leitor, 0);
  try {
    AppendFile(log, "linha\n");
    ADD_FAILURE() << "appended to a FIFO";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Não foi possível gravar o arquivo " + log + ": não é um arquivo regular");
  }
  char recebido[16];
  EXPECT_LE(::read(leitor, recebido, sizeof recebido), 0) << "the reader received bytes";
  ::close(leitor);
}

// A read takes only a regular file (or a link to one): a FIFO at the name
// fails at once instead of waiting for a writer, and so do a folder and a
// device, each with a message naming the file.
TEST_F(FsTest, ReadFileRefusesWhatIsNotARegularFile) {
  const std::string fifo = dir_ + "config.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string pasta = dir_ + "pasta.ini";
  ASSERT_EQ(::mkdir(pasta.c_str(), 0700), 0);
  const std::string elo = dir_ + "elo.ini";
  ASSERT_EQ(::symlink("/dev/null", elo.c_str()), 0);
  // In a child that an alarm ends, so a wait fails the test instead of hanging it.
  const std::pair<std::string, std::string> casos[] = {{fifo, "não é um arquivo regular"},
                                                       {pasta, "é uma pasta"},
                                                       {elo, "não é um arquivo regular"},
                                                       {"/dev/null", "não é um arquivo regular"}};
  EXPECT_EXIT(
      {
        ::alarm(10);
        for (const auto& [nome, motivo] : casos) {
          try {
            ReadFile(nome);
            ::_exit(2);
          } catch (const Exception& e) {
            if (std::string(e.what()) != "Não foi possível ler o arquivo " + nome + ": " + motivo) ::_exit(3);
          }
        }
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string alvo = dir_ + "alvo.ini";
  AppendFile(alvo, "[A]\n");
  const std::string bom = dir_ + "bom.ini";
  ASSERT_EQ(::symlink(alvo.c_str(), bom.c_str()), 0);
  EXPECT_EQ(ReadFile(bom), "[A]\n");
}

// A chain of links is followed as far as the kernel follows one (40 links),
// and refused, like the kernel refuses it, one link beyond.
TEST_F(FsTest, WriteFileAtomicFollowsAsManyLinksAsTheKernel) {
  for (const int elos : {40, 41}) {
    SCOPED_TRACE(std::to_string(elos) + " links");
    const std::string alvo = dir_ + "alvo" + std::to_string(elos);
    AppendFile(alvo, "antes");
    std::string proximo = alvo;
    for (int i = elos; i >= 1; --i) {
      const std::string elo = dir_ + "elo" + std::to_string(elos) + "-" + std::to_string(i);
      ASSERT_EQ(::symlink(proximo.c_str(), elo.c_str()), 0);
      proximo = elo;
    }
    const bool kernelSegue = ::access(proximo.c_str(), F_OK) == 0;
    EXPECT_EQ(kernelSegue, elos == 40);
    if (kernelSegue) {
      WriteFileAtomic(proximo, "depois", 0600);
      EXPECT_EQ(ReadFile(alvo), "depois");
    } else {
      EXPECT_THROW(WriteFileAtomic(proximo, "depois", 0600), Exception);
      EXPECT_EQ(ReadFile(alvo), "antes");
    }
  }
}

TEST_F(FsTest, AppendFileFromManyThreadsKeepsLinesWhole) {
  const std::string path = dir_ + "log.txt";
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Lines long enough that interleaving would be visible.
      const std::string body(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        AppendFile(path, std::to_string(t) + ":" + std::to_string(i) + ":" + body + "\r\n");
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const std::string content = ReadFile(path);
  std::map<int, int> next_line;  // per thread, lines arrive in order
  int lines = 0;
  for (std::size_t start = 0; start < content.size();) {
    const auto end = content.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = content.substr(start, end - start);
    const auto first = line.find(':'), second = line.find(':', first + 1);
    ASSERT_NE(second, std::string::npos) << line;
    const int t = std::stoi(line.substr(0, first));
    const int i = std::stoi(line.substr(first + 1, second - first - 1));
    EXPECT_EQ(line.substr(second + 1), std::string(300, static_cast<char>('a' + t)));
    EXPECT_EQ(i, next_line[t]++);
    ++lines;
    start = end + 2;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

// An append that the file system cuts short (here a file-size limit, as a
// full disk would) leaves the file as it was, so the next record starts on a
// line of its own.
TEST_F(FsTest, AppendFileCutShortLeavesTheFileAsItWas) {
  const std::string path = dir_ + "erros.log";
  AppendFile(path, "primeira\r\n", 0600);
  const std::string record(10000, 'r');
  EXPECT_EXIT(
      {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 100;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
          AppendFile(path, record + "\r\n");
        } catch (const Exception&) {
          ::_exit(7);
        }
        ::_exit(0);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(ReadFile(path), "primeira\r\n");
  AppendFile(path, "segunda\r\n");
  EXPECT_EQ(ReadFile(path), "primeira\r\nsegunda\r\n");
}

TEST_F(FsTest, AppendFileCreatesWithModeAndAppends) {
  const std::string path = dir_ + "new.log";
  AppendFile(path, "one\n", 0600);
  AppendFile(path, "");
  AppendFile(path, "two\n");
  EXPECT_EQ(ReadFile(path), "one\ntwo\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  try {
    AppendFile(dir_ + "none/x.log", "x");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Não foi possível gravar o arquivo " + dir_ + "none/x.log: arquivo ou pasta inexistente");
  }
}

// A bounded read stops one byte past the bound: the caller tells a larger
// file without reading it whole.
TEST_F(FsTest, ReadFileWithALimitReadsOneBytePastIt) {
  const std::string path = dir_ + "grande.bin";
  WriteFileAtomic(path, std::string(200000, 'g'));
  for (const std::size_t limit : {std::size_t{0}, std::size_t{10}, std::size_t{65536}, std::size_t{199999},
                                  std::size_t{200000}, std::size_t{300000}})
    EXPECT_EQ(ReadFile(path, limit).size(), std::min<std::size_t>(limit + 1, 200000)) << limit;
}

TEST_F(FsTest, ReadFileErrorsNameTheFileAndReason) {
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {dir_ + "missing.txt", "arquivo ou pasta inexistente"},
      {dir_, "é uma pasta"},
  };
  for (const auto& c : cases) {
    try {
      ReadFile(c.path);
      ADD_FAILURE() << "no exception for " << c.path;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Não foi possível ler o arquivo " + c.path + ": " + c.reason);
    }
  }
}

TEST_F(FsTest, BackslashCountsAsDelimiter) {
  ASSERT_TRUE(ForceDirectories(dir_ + "a\\b"));
  EXPECT_TRUE(DirectoryExists(dir_ + "a/b"));
  WriteFileAtomic(dir_ + "a\\b\\c.txt", "c");
  EXPECT_TRUE(FileExists(dir_ + "a/b/c.txt"));
  EXPECT_TRUE(FileExists(dir_ + "a\\b\\c.txt"));
  EXPECT_EQ(ReadFile(dir_ + "a\\b\\c.txt"), "c");
  EXPECT_EQ(NormalizeDelimiters("C:\\dados\\cfe/x.xml"), "C:/dados/cfe/x.xml");
}

TEST_F(FsTest, ForceDirectoriesCreatesNestedFolders) {
  const std::string nested = dir_ + "one/two/three/";
  EXPECT_TRUE(ForceDirectories(nested));
  EXPECT_TRUE(DirectoryExists(nested));
  EXPECT_EQ(ModeOf(dir_ + "one") & 0700, 0700u);
  EXPECT_TRUE(ForceDirectories(nested));  // already there
  EXPECT_TRUE(ForceDirectories(dir_ + "one//two/four"));
  EXPECT_TRUE(DirectoryExists(dir_ + "one/two/four"));

  WriteFileAtomic(dir_ + "file", "x");
  EXPECT_FALSE(ForceDirectories(dir_ + "file"));
  EXPECT_FALSE(ForceDirectories(dir_ + "file/sub"));
  EXPECT_FALSE(ForceDirectories(""));
}

TEST_F(FsTest, ExistenceChecksFollowLinks) {
  WriteFileAtomic(dir_ + "file", "x");
  ASSERT_TRUE(ForceDirectories(dir_ + "folder"));
  stdfs::create_symlink(dir_ + "file", dir_ + "link-to-file");
  stdfs::create_symlink(dir_ + "folder", dir_ + "link-to-folder");
  stdfs::create_symlink(dir_ + "gone", dir_ + "dangling");
  const struct {
    const char* name;
    bool file;
    bool folder;
  } cases[] = {
      {"file", true, false},           {"folder", false, true},    {"link-to-file", true, false},
      {"link-to-folder", false, true}, {"dangling", false, false}, {"missing", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileExists(dir_ + c.name), c.file) << c.name;
    EXPECT_EQ(DirectoryExists(dir_ + c.name), c.folder) << c.name;
  }
}

TEST_F(FsTest, CreatePrivateFolderIsOwnerOnlyAndNeverReused) {
  const mode_t old = ::umask(0);  // a lax umask must not open the folder up
  const std::string a = CreatePrivateFolder(dir_, "envio-");
  const std::string b = CreatePrivateFolder(dir_.substr(0, dir_.size() - 1), "envio-");
  ::umask(old);
  EXPECT_NE(a, b);
  for (const std::string& f : {a, b}) {
    ASSERT_EQ(f.back(), '/');
    EXPECT_EQ(ExtractFilePath(f.substr(0, f.size() - 1)), dir_);
    EXPECT_EQ(stdfs::path(f.substr(0, f.size() - 1)).filename().string().rfind("envio-", 0), 0u) << f;
    EXPECT_EQ(ModeOf(f), 0700u);
  }
  try {
    CreatePrivateFolder(dir_ + "nao-existe/", "envio-");
    ADD_FAILURE() << "created";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Não foi possível criar uma pasta em " + dir_ + "nao-existe/: ", 0), 0u)
        << e.what();
  }
}

TEST_F(FsTest, RemoveTreeTakesEverythingButFollowsNoLink) {
  const std::string outside = dir_ + "fora.txt";
  WriteFileAtomic(outside, "fica");
  const std::string tree = CreatePrivateFolder(dir_, "envio-");
  WriteFileAtomic(tree + "AD.xml", "<CFe/>", 0600);
  ASSERT_TRUE(ForceDirectories(tree + "sub/mais"));
  WriteFileAtomic(tree + "sub/mais/x.pdf", "%PDF");
  stdfs::create_symlink(outside, tree + "link");
  stdfs::create_directory_symlink(dir_, tree + "sub/pai");
  EXPECT_TRUE(RemoveTree(tree));
  EXPECT_FALSE(DirectoryExists(tree));
  EXPECT_EQ(ReadFile(outside), "fica");
  EXPECT_EQ(Names(), std::vector<std::string>{"fora.txt"});
  EXPECT_TRUE(RemoveTree(tree));  // already gone
}

// A name holding a NUL names no file: the system would read only the part
// before it, here a file and a folder that exist. Nothing is read, written or
// loaded in their place.
TEST_F(FsTest, ANameWithANulNamesNothing) {
  const std::string file = dir_ + "a.txt";
  WriteFileAtomic(file, "antes");
  const std::string tail("\0/../b", 6);
  EXPECT_FALSE(FileExists(file + tail));
  EXPECT_FALSE(Exists(file + tail));
  EXPECT_FALSE(DirectoryExists(dir_ + tail));
  EXPECT_FALSE(ForceDirectories(dir_ + "novo" + tail));
  EXPECT_FALSE(StampOf(file + tail).has_value());
  EXPECT_THROW(ReadFile(file + tail), Exception);
  EXPECT_THROW(WriteFileAtomic(file + tail, "depois"), Exception);
  EXPECT_THROW(WriteFileExclusive(dir_ + "c.txt" + tail, "depois", 0644), Exception);
  EXPECT_THROW(AppendFile(file + tail, "depois"), Exception);
  EXPECT_THROW(CreatePrivateFolder(dir_ + tail, "p"), Exception);
  EXPECT_FALSE(RemoveTree(dir_ + tail));
  EXPECT_FALSE(RemoveLeftover(file + tail));
  EXPECT_TRUE(FindLeftovers(dir_ + tail).empty());
  EXPECT_FALSE(CopyTree(file + tail, dir_ + "copia.txt"));
  EXPECT_FALSE(CopyTree(file, dir_ + "copia.txt" + tail));
  EXPECT_EQ(ReadFile(file), "antes");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.txt"});

  sys::DynLib lib;
  EXPECT_FALSE(lib.Load("libc.so.6" + tail));
  EXPECT_FALSE(lib.Loaded());
  EXPECT_NE(lib.LastError(), "");
  EXPECT_TRUE(lib.Load("libc.so.6"));
}

// A NUL after a link's name: the system would read the link's name alone and
// write through it. Refused, and the file the link leads to stays as it was.
TEST_F(FsTest, ANulAfterALinksNameWritesNothingThroughTheLink) {
  const std::string alvo = dir_ + "alvo.txt";
  WriteFileAtomic(alvo, "antes");
  ASSERT_EQ(::symlink(alvo.c_str(), (dir_ + "elo").c_str()), 0);
  const std::string nome = dir_ + "elo" + std::string("\0x", 2);
  // The message shows the NUL rather than end there.
  EXPECT_THROW_MSG(WriteFileAtomic(nome, "depois"), Exception,
                   "Não foi possível gravar o arquivo " + dir_ + "elo\\0x: argumento inválido");
  EXPECT_THROW(WriteFileAtomicNoFollow(nome, "depois", 0600), Exception);
  EXPECT_THROW(WriteTarget(nome), Exception);
  EXPECT_EQ(ReadFile(alvo), "antes");
  EXPECT_EQ(Names(), (std::vector<std::string>{"alvo.txt", "elo"}));
}

// The loader opens a library without O_NONBLOCK: a FIFO at its name (a
// driver named in the configuration) would hold the caller for ever. It is
// refused at once, and so is anything else that is not a regular file, with
// the name in the reason; a link to a library still loads.
TEST_F(FsTest, ALibraryNameThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string fifo = dir_ + "driver.so";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string pasta = dir_ + "pasta.so";
  ASSERT_EQ(::mkdir(pasta.c_str(), 0700), 0);
  const std::string elo = dir_ + "elo.so";
  ASSERT_EQ(::symlink(fifo.c_str(), elo.c_str()), 0);
  // In a child that an alarm ends, so a wait fails the test instead of hanging it.
  EXPECT_EXIT(
      {
        ::alarm(10);
        for (const std::string& nome : {fifo, pasta, elo, std::string("/dev/null")}) {
          sys::DynLib lib;
          if (lib.Load(nome) || lib.Loaded()) ::_exit(2);
          if (lib.LastError() != nome + ": não é um arquivo regular") ::_exit(3);
          std::string erro;
          if (sys::OpenLibrary(nome, &erro) != nullptr || erro != lib.LastError()) ::_exit(4);
        }
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  Dl_info libc{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::getpid), &libc), 0);
  const std::string elo2 = dir_ + "libc.so";
  ASSERT_EQ(::symlink(libc.dli_fname, elo2.c_str()), 0);
  sys::DynLib lib;
  EXPECT_TRUE(lib.Load(elo2)) << lib.LastError();
}

// A stamp tells a later version of the file only once the file's times lie
// further behind the clock than its file system keeps them apart: before
// that, it matches nothing, not even the file unchanged.
TEST_F(FsTest, AStampIsTrustedOnlyOnceTheFileSystemCanTellTheNextChange) {
  const std::string path = dir_ + "colmeia.reg";
  WriteFileAtomic(path, "versao 1");
  const struct Row {
    bool whole_seconds;
    long long after_ns;
    bool settled;
  } rows[] = {
      {true, 0, false},         {true, 200000000, false}, {true, 1900000000, false},
      {true, 2500000000, true}, {false, 1000000, false},  {false, 50000000, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.whole_seconds) + " " + std::to_string(row.after_ns));
    test::StampTimes times(row.whole_seconds, row.after_ns);
    const std::optional<FileStamp> stamp = StampOf(path);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->settled, row.settled);
    EXPECT_EQ(stamp->SameAs(StampOf(path)), row.settled);
  }
  // Rewritten in place to the same size within one second: with whole-second
  // times nothing else tells the versions apart.
  test::StampTimes whole(true);
  const std::optional<FileStamp> before = StampOf(path);
  {
    std::ofstream out(path, std::ios::binary | std::ios::in);
    out << "versao 2";
  }
  ASSERT_EQ(ReadFile(path), "versao 2");
  EXPECT_FALSE(before->SameAs(StampOf(path)));
}

// A file dated ahead of the clock (a clock stepped back, a share whose server
// runs ahead) is trusted once its stamp has been seen unchanged for longer
// than its file system keeps times apart, whatever its date; the stamps taken
// before that match nothing, and a change starts the wait again.
TEST_F(FsTest, AStampAheadOfTheClockIsTrustedOnceSeenUnchangedLongerThanItsGranularity) {
  constexpr long long kSecond = 1000000000;
  const struct Row {
    bool whole_seconds;
    long long ahead_ns;
    long long passed_ns;
    bool settled;
  } rows[] = {
      {true, 3600 * kSecond, 0, false},          {true, 3600 * kSecond, 1900000000, false},
      {true, 3600 * kSecond, 2500000000, true},  {true, kSecond, 2500000000, true},
      {false, 3600 * kSecond, 1000000, false},   {false, 3600 * kSecond, 50000000, true},
      {false, 5 * 60 * kSecond, 50000000, true}, {true, 0, 2500000000, true},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.whole_seconds) + " " + std::to_string(row.ahead_ns) + " " +
                 std::to_string(row.passed_ns));
    // A file of its own per row, all kept: no row sees another's inode.
    const std::string path = dir_ + "colmeia" + std::to_string(n++) + ".reg";
    WriteFileAtomic(path, "versao 1");
    test::StampTimes times(row.whole_seconds, -row.ahead_ns);
    const std::optional<FileStamp> first = StampOf(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->settled);
    EXPECT_FALSE(first->SameAs(StampOf(path)));
    times.Pass(row.passed_ns);
    const std::optional<FileStamp> later = StampOf(path);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->settled, row.settled);
    EXPECT_EQ(later->SameAs(StampOf(path)), row.settled);
    EXPECT_FALSE(first->SameAs(later));
  }
  // Changed after it was first seen: the wait starts from the new version.
  const std::string path = dir_ + "mudou.reg";
  WriteFileAtomic(path, "versao 1");
  test::StampTimes times(true, -3600 * kSecond);
  EXPECT_FALSE(StampOf(path)->settled);
  times.Pass(1500000000);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << "+";
  }
  EXPECT_FALSE(StampOf(path)->settled);
  times.Pass(1500000000);
  EXPECT_FALSE(StampOf(path)->settled);
  times.Pass(1000000000);
  const std::optional<FileStamp> settled = StampOf(path);
  EXPECT_TRUE(settled->settled);
  EXPECT_TRUE(settled->SameAs(StampOf(path)));
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << "+";
  }
  EXPECT_FALSE(settled->SameAs(StampOf(path)));
}

// A file first seen, then the clock stepped back (NTP on a till): the time
// of that first sighting lies ahead of the clock now, and the wait starts
// again from the step instead of lasting until the clock catches up.
TEST_F(FsTest, AStampFirstSeenBeforeTheClockSteppedBackIsTrustedAfterTheWait) {
  const std::string path = dir_ + "recuou.reg";
  WriteFileAtomic(path, "versao 1");
  {
    // Seen as the file is written, by a clock that then steps back.
    test::StampTimes before(false, 0);
    EXPECT_FALSE(StampOf(path)->settled);
  }
  test::StampTimes stepped(false, -3600LL * 1000000000);
  EXPECT_FALSE(StampOf(path)->settled);
  stepped.Pass(50000000);
  const std::optional<FileStamp> later = StampOf(path);
  EXPECT_TRUE(later->settled);
  EXPECT_TRUE(later->SameAs(StampOf(path)));
}

TEST(ExtractFilePathTest, Table) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/var/log/zel/erro.log", "/var/log/zel/"},
      {"/var/log/zel/", "/var/log/zel/"},
      {"relative/file.txt", "relative/"},
      {"file.txt", ""},
      {"", ""},
      {"/", "/"},
      {"C:\\Dados\\CFe\\x.xml", "C:\\Dados\\CFe\\"},
      {"mixed\\a/b\\c.txt", "mixed\\a/b\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.path), c.folder) << c.path;
  }
}

TEST(ExeDirTest, IsTheFolderOfThisProgram) {
  const std::string dir = ExeDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(DirectoryExists(dir));
  EXPECT_EQ(stdfs::path(dir), stdfs::canonical("/proc/self/exe").parent_path() / "");
}

}  // namespace
}  // namespace zel::fs
