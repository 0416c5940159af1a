// The registry stand-in: names without case, implied keys, the file form,
// locked atomic updates and the location from the environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "support/open_watch.h"
#include "support/stamp_times.h"
#include "support/zel_test.h"
#include "zel/com/abi.h"
#include "zel/com/registry.h"
#include "zel/com/support.h"
#include "zel/platform/exception.h"
#include "zel/platform/fs.h"

namespace zel::com::registry {
namespace {

TEST(ComRegistry, NamesMatchWithoutCaseAndKeepTheirCase) {
  Tree t;
  t.SetValue("Software\\Classes\\CLSID\\{A}", "ThreadingModel", "Both");
  EXPECT_EQ(t.GetValue("software\\CLASSES\\clsid\\{a}", "threadingmodel"), "Both");
  EXPECT_TRUE(t.KeyExists("SOFTWARE\\Classes"));
  EXPECT_EQ(t.SubKeys("software"), std::vector<std::string>{"Classes"});
  t.SetValue("SOFTWARE\\CLASSES\\CLSID\\{A}", "", "padrão");
  EXPECT_EQ(t.Values("Software\\Classes\\CLSID\\{A}"),
            (std::vector<std::pair<std::string, std::string>>{{"", "padrão"}, {"ThreadingModel", "Both"}}));
  EXPECT_FALSE(t.DeleteKey("Software\\Classes"));  // has subkeys
  EXPECT_TRUE(t.DeleteKey("software\\classes\\clsid\\{a}"));
  // Implied parents go with their last child.
  EXPECT_FALSE(t.KeyExists("Software"));
  EXPECT_TRUE(t.Empty());
}

TEST(ComRegistry, ExplicitEmptyKeysStay) {
  Tree t;
  t.CreateKey("A\\Control");
  t.SetValue("A\\Control\\Sub", "", "v");
  EXPECT_TRUE(t.DeleteKey("A\\Control\\Sub"));
  EXPECT_TRUE(t.KeyExists("A\\Control"));
  EXPECT_TRUE(t.KeyExists("A"));
  EXPECT_TRUE(t.DeleteTree("A"));
  EXPECT_FALSE(t.KeyExists("A\\Control"));
}

TEST(ComRegistry, FileFormRoundTrips) {
  Tree t;
  t.SetValue("K\\Sub", "", "line1\nline2 \"quoted\" back\\slash");
  t.SetValue("K\\Sub", "Name", "");
  t.CreateKey("K\\Empty");
  const std::string text = t.Serialize();
  Tree back = Tree::Parse(text, "x");
  EXPECT_EQ(back.Serialize(), text);
  EXPECT_EQ(back.GetValue("k\\sub", ""), "line1\nline2 \"quoted\" back\\slash");
  EXPECT_TRUE(back.KeyExists("K\\Empty"));
}

TEST(ComRegistry, DamagedFilesAreRefusedNamingTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"REGEDIT4\n", "line 1: not a registry file"},
      {"ZELREG 1\n@=\"x\"\n", "line 2: value outside a key"},
      {"ZELREG 1\n[K]\n\"a\"=\"unfinished\n", "line 3: unfinished quoted text"},
      {"ZELREG 1\n[K]\n\"a\"\"b\"\n", "line 3: expected ="},
      {"ZELREG 1\n[K\n", "line 2: bad key line"},
  };
  for (const auto& [text, why] : cases) {
    try {
      Tree::Parse(text, "hive.reg");
      ADD_FAILURE() << text;
    } catch (const zel::Exception& e) {
      EXPECT_EQ(std::string(e.what()), std::string("registry file hive.reg: ") + why);
    }
  }
}

TEST(ComRegistry, LocationFromTheEnvironment) {
  zel::test::TempDir dir;
  zel::test::ScopedEnv env("ZEL_COM_REGISTRY", dir.Path() + "reg");
  EXPECT_EQ(HivePath(Hive::kMachine), dir.Path() + "reg/machine.reg");
  EXPECT_EQ(HivePath(Hive::kUser), dir.Path() + "reg/user.reg");
  Update(Hive::kUser, [](Tree& t) { t.SetValue("Software\\X", "", "1"); });
  struct stat st {};
  ASSERT_EQ(stat(HivePath(Hive::kUser).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Read(Hive::kUser).GetValue("Software\\X", ""), "1");
  EXPECT_FALSE(Read(Hive::kMachine).KeyExists("Software\\X"));
  EXPECT_EQ(ClassesValue("Nada", ""), std::nullopt);
  // The last key going removes the file, as before anything was written.
  Update(Hive::kUser, [](Tree& t) { t.DeleteTree("Software"); });
  EXPECT_NE(stat(HivePath(Hive::kUser).c_str(), &st), 0);
}

TEST(ComRegistry, ConcurrentUpdatesLoseNothing) {
  zel::test::TempDir dir;
  zel::test::ScopedEnv env("ZEL_COM_REGISTRY", dir.Path());
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i] {
      for (int k = 0; k < kEach; ++k) {
        Update(Hive::kMachine,
               [&](Tree& t) { t.SetValue("Software\\T" + std::to_string(i) + "\\K" + std::to_string(k), "", "v"); });
      }
    });
  }
  for (auto& t : threads) t.join();
  const Tree t = Read(Hive::kMachine);
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(t.SubKeys("Software\\T" + std::to_string(i)).size(), static_cast<std::size_t>(kEach));
}

TEST(ComRegistry, ClassesRootPrefersTheUser) {
  zel::test::TempDir dir;
  zel::test::ScopedEnv env("ZEL_COM_REGISTRY", dir.Path());
  Update(Hive::kMachine, [](Tree& t) { t.SetValue("Software\\Classes\\P.Q\\Clsid", "", "machine"); });
  EXPECT_EQ(ClassesValue("p.q\\clsid", ""), "machine");
  Update(Hive::kUser, [](Tree& t) { t.SetValue("Software\\Classes\\P.Q\\Clsid", "", "user"); });
  EXPECT_EQ(ClassesValue("P.Q\\Clsid", ""), "user");
}

// A damaged hive is passed over for reading, so the other one still answers,
// and is never overwritten by a write: the write fails naming the file.
TEST(ComRegistry, ADamagedHiveHidesNothingAndIsNotOverwritten) {
  zel::test::TempDir dir;
  zel::test::ScopedEnv env("ZEL_COM_REGISTRY", dir.Path());
  const std::string guid = "{3F1E7A12-52C4-4B8E-9A11-205D7C314401}";
  Update(Hive::kMachine, [&](Tree& t) { t.SetValue("Software\\Classes\\P.Q\\Clsid", "", guid); });
  const std::string damaged = "ZELREG 1\n[Software\\Classes\n\"x\"=\"\n";
  zel::test::WriteFile(HivePath(Hive::kUser), damaged);
  EXPECT_EQ(ClassesValue("P.Q\\Clsid", ""), guid);
  EXPECT_EQ(ClassesValue("Nada", ""), std::nullopt);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"P.Q", &clsid), S_OK);
  EXPECT_EQ(GuidToString(clsid), guid);
  try {
    Update(Hive::kUser, [](Tree& t) { t.SetValue("Software\\Classes\\R.S", "", "x"); });
    ADD_FAILURE() << "a damaged hive was written";
  } catch (const zel::Exception& e) {
    EXPECT_NE(std::string(e.what()).find(HivePath(Hive::kUser)), std::string::npos) << e.what();
  }
  EXPECT_EQ(zel::test::ReadAll(HivePath(Hive::kUser)), damaged);
  // The machine's damaged too: nothing answers.
  zel::test::WriteFile(HivePath(Hive::kMachine), "REGEDIT4\n");
  EXPECT_EQ(CLSIDFromProgID(u"P.Q", &clsid), REGDB_E_READREGDB);
}

// A hive that is a link keeps being one: writes, the last key going too,
// reach the file it leads to.
TEST(ComRegistry, ALinkedHiveStaysALinkAndItsTargetFollowsEveryEdit) {
  zel::test::TempDir dir;
  zel::test::ScopedEnv env("ZEL_COM_REGISTRY", dir.Path() + "reg");
  ASSERT_EQ(mkdir((dir.Path() + "reg").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir.Path() + "shared").c_str(), 0755), 0);
  const std::string target = dir.Path() + "shared/machine.reg";
  ASSERT_EQ(symlink(target.c_str(), HivePath(Hive::kMachine).c_str()), 0);
  auto is_link = [&] {
    struct stat st {};
    return lstat(HivePath(Hive::kMachine).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };
  Update(Hive::kMachine, [](Tree& t) { t.SetValue("CLSID\\{A}\\InprocServer32", "", "/lib/a.so"); });
  EXPECT_TRUE(is_link());
  EXPECT_EQ(Tree::Parse(zel::test::ReadAll(target), target).GetValue("clsid\\{a}\\InprocServer32", ""), "/lib/a.so");
  Update(Hive::kMachine, [](Tree& t) { t.DeleteTree("CLSID"); });
  EXPECT_TRUE(is_link());
  EXPECT_TRUE(Tree::Parse(zel::test::ReadAll(target), target).Empty()) << "a stale registration stayed in the target";
  EXPECT_FALSE(Read(Hive::kMachine).KeyExists("CLSID\\{A}"));
}

// Two processes that reach one hive through two links (each its own
// ZEL_COM_REGISTRY folder) exclude each other: every registration of both,
// each made and taken back and made again, is in the file at the end.
TEST(ComRegistry, TwoProcessesThroughTwoLinksToOneHiveLoseNothing) {
  zel::test::TempDir dir;
  const std::string target = dir.Path() + "shared/machine.reg";
  ASSERT_EQ(mkdir((dir.Path() + "shared").c_str(), 0755), 0);
  for (const char* link : {"a", "b"}) {
    ASSERT_EQ(mkdir((dir.Path() + link).c_str(), 0755), 0);
    ASSERT_EQ(symlink(target.c_str(), (dir.Path() + link + "/machine.reg").c_str()), 0);
  }
  constexpr int kEach = 150;
  auto work = [&](const char* link) {
    zel::test::ScopedEnv env("ZEL_COM_REGISTRY", dir.Path() + link);
    for (int k = 0; k < kEach; ++k) {
      const std::string key = std::string("CLSID\\") + link + std::to_string(k);
      Update(Hive::kMachine, [&](Tree& t) { t.SetValue(key, "", "x"); });
      Update(Hive::kMachine, [&](Tree& t) { t.DeleteTree(key); });
      Update(Hive::kMachine, [&](Tree& t) { t.SetValue(key, "", link); });
    }
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      work("b");
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  work("a");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const Tree t = Tree::Parse(zel::test::ReadAll(target), target);
  std::vector<std::string> lost;
  for (const char* link : {"a", "b"})
    for (int k = 0; k < kEach; ++k)
      if (t.GetValue(std::string("CLSID\\") + link + std::to_string(k), "") != link)
        lost.push_back(link + std::to_string(k));
  EXPECT_TRUE(lost.empty()) << lost.size() << " registrations lost, the first " << lost.front();
}

// A read-only hive is refused for writing, naming the file, and keeps its
// content and mode; a writable one keeps its mode and owner.
TEST(ComRegistry, ReadOnlyHiveIsRefusedAndHivesKeepModeAndOwner) {
  zel::test::TempDir dir;
  zel::test::ScopedEnv env("ZEL_COM_REGISTRY", dir.Path());
  const std::string path = HivePath(Hive::kMachine);
  Update(Hive::kMachine, [](Tree& t) { t.SetValue("CLSID\\{A}", "", "a"); });
  const std::string before = zel::test::ReadAll(path);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  try {
    Update(Hive::kMachine, [](Tree& t) { t.SetValue("CLSID\\{B}", "", "b"); });
    ADD_FAILURE() << "a read-only hive was written";
  } catch (const zel::Exception& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(zel::test::ReadAll(path), before);

  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
  }
  Update(Hive::kMachine, [](Tree& t) { t.SetValue("CLSID\\{B}", "", "b"); });
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  EXPECT_EQ(Read(Hive::kMachine).GetValue("CLSID\\{B}", ""), "b");
}

// Windows editors save with a byte-order mark.
TEST(ComRegistry, AHiveStartingWithAByteOrderMarkIsRead) {
  const Tree t = Tree::Parse("\xEF\xBB\xBFZELREG 1\r\n[K]\r\n@=\"v\"\r\n", "bom.reg");
  EXPECT_EQ(t.GetValue("K", ""), "v");
}

// Lookups keep the parsed hive only while its file is the same: a hive
// rewritten by another program, also to the same size, or removed, is seen
// at once.
TEST(ComRegistry, LookupsSeeEveryNewVersionOfTheHive) {
  zel::test::TempDir dir;
  zel::test::ScopedEnv env("ZEL_COM_REGISTRY", dir.Path());
  const std::string path = HivePath(Hive::kMachine);
  for (const char* valor : {"um", "do", "tr"}) {
    zel::fs::WriteFileAtomic(path, std::string("ZELREG 1\n[Software\\Classes\\P.Q\\Clsid]\n@=\"") + valor + "\"\n");
    EXPECT_EQ(ClassesValue("P.Q\\Clsid", ""), valor);
    EXPECT_EQ(ClassesValue("P.Q\\Clsid", ""), valor);
  }
  Update(Hive::kMachine, [](Tree& t) { t.SetValue("Software\\Classes\\P.Q\\Clsid", "", "quatro"); });
  EXPECT_EQ(ClassesValue("P.Q\\Clsid", ""), "quatro");
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(ClassesValue("P.Q\\Clsid", ""), std::nullopt);
}

// On a file system with whole-second times, a hive rewritten in place to
// the same size within the second of the last lookup is read again.
TEST(ComRegistry, AHiveRewrittenInPlaceWithinOneSecondIsReadAgain) {
  zel::test::TempDir dir;
  zel::test::ScopedEnv env("ZEL_COM_REGISTRY", dir.Path());
  zel::test::StampTimes whole(true);
  const std::string path = HivePath(Hive::kMachine);
  auto hive = [](const char* valor) {
    return std::string("ZELREG 1\n[Software\\Classes\\P.Q\\Clsid]\n@=\"") + valor + "\"\n";
  };
  zel::test::WriteFile(path, hive("um"));
  EXPECT_EQ(ClassesValue("P.Q\\Clsid", ""), "um");
  for (const char* valor : {"do", "tr"}) {
    {
      std::ofstream out(path, std::ios::binary | std::ios::in);
      out << hive(valor);
    }
    EXPECT_EQ(ClassesValue("P.Q\\Clsid", ""), valor);
  }
}

// A hive dated ahead of the clock (a till whose clock was stepped back) is
// parsed again only until its stamp has been seen unchanged for longer than
// its times' granularity; then lookups find it kept, and a change shows.
TEST(ComRegistry, AHiveDatedAheadOfTheClockIsKeptOnceSeenUnchanged) {
  const struct Row {
    bool whole_seconds;
    long long passed_ns;
  } rows[] = {{false, 50000000}, {true, 2500000000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.whole_seconds);
    zel::test::TempDir dir;
    zel::test::ScopedEnv env("ZEL_COM_REGISTRY", dir.Path());
    const std::string path = HivePath(Hive::kMachine);
    auto hive = [](const std::string& valor) {
      return std::string("ZELREG 1\n[Software\\Classes\\P.Q\\Clsid]\n@=\"") + valor + "\"\n";
    };
    zel::test::WriteFile(path, hive("um"));
    zel::test::StampTimes ahead(row.whole_seconds, -3600LL * 1000000000);
    EXPECT_EQ(ClassesValue("P.Q\\Clsid", ""), "um");
    ahead.Pass(row.passed_ns);
    EXPECT_EQ(ClassesValue("P.Q\\Clsid", ""), "um");
    zel::test::OpenWatch watch;
    watch.Add(path);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ClassesValue("P.Q\\Clsid", ""), "um");
    EXPECT_EQ(watch.Take(), (std::map<std::string, int>{}));
    {
      std::ofstream out(path, std::ios::binary | std::ios::app);
      out << "[Software\\Classes\\R.S\\Clsid]\n@=\"dois\"\n";
    }
    EXPECT_EQ(ClassesValue("R.S\\Clsid", ""), "dois");
    EXPECT_EQ(watch.Take()[path.substr(path.rfind('/') + 1)], 1);
  }
}

// A hive larger than 16 MB, or holding a text larger than 1 MB, is passed
// over as a damaged one is, naming the file; the limits themselves are read.
// No writer stores what readers would pass over.
TEST(ComRegistry, HivesAndValuesBeyondTheirLimitsArePassedOver) {
  zel::test::TempDir dir;
  zel::test::ScopedEnv env("ZEL_COM_REGISTRY", dir.Path());
  constexpr std::size_t kHive = 16 << 20, kValue = 1 << 20;
  Update(Hive::kMachine, [](Tree& t) { t.SetValue("Software\\Classes\\P.Q\\Clsid", "", "machine"); });
  const std::string user = HivePath(Hive::kUser);
  const std::string head = "ZELREG 1\n[Software\\Classes\\P.Q\\Clsid]\n@=\"user\"\n";
  // A comment line fills the hive to the size wanted.
  auto filled = [&](std::size_t size) { return head + ";" + std::string(size - head.size() - 2, 'x') + "\n"; };
  auto valued = [&](std::size_t size) { return head + "\"v\"=\"" + std::string(size, 'v') + "\"\n"; };
  const struct Row {
    const char* what;
    std::string hive;
    bool read;
  } rows[] = {
      {"hive of 16 MB", filled(kHive), true},
      {"hive beyond 16 MB", filled(kHive + 1), false},
      {"value of 1 MB", valued(kValue), true},
      {"value beyond 1 MB", valued(kValue + 1), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    zel::fs::WriteFileAtomic(user, row.hive, 0600);
    EXPECT_EQ(ClassesValue("P.Q\\Clsid", ""), row.read ? "user" : "machine");
    if (row.read) continue;
    try {
      Read(Hive::kUser);
      ADD_FAILURE() << "read";
    } catch (const zel::Exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind("registry file " + user + ": ", 0), 0u) << e.what();
    }
  }
  const std::string before = zel::test::ReadAll(HivePath(Hive::kMachine));
  EXPECT_THROW(Update(Hive::kMachine, [&](Tree& t) { t.SetValue("CLSID\\{A}", "", std::string(kValue + 1, 'v')); }),
               zel::Exception);
  EXPECT_EQ(zel::test::ReadAll(HivePath(Hive::kMachine)), before);
  // Many values, each within its limit, make no hive beyond its own.
  EXPECT_THROW(Update(Hive::kMachine,
                      [&](Tree& t) {
                        for (int i = 0; i < 17; ++i)
                          t.SetValue("CLSID\\{B}", std::to_string(i), std::string(kValue, 'v'));
                      }),
               zel::Exception);
  EXPECT_EQ(zel::test::ReadAll(HivePath(Hive::kMachine)), before);
}

}  // namespace
}  // namespace zel::com::registry
