// The shared temporary folder: private, emptied at the end, and a clear
// failure when the system cannot make it.
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "zel_test.h"

namespace zel::test {
namespace {

namespace stdfs = std::filesystem;

TEST(TempDirTest, MakesAPrivateFolderAndRemovesItWithItsContent) {
  stdfs::path kept;
  {
    TempDir dir("zelsupport");
    kept = dir.path();
    struct stat st {};
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(dir.path().filename().string().rfind("zelsupport-", 0), 0u);
    EXPECT_EQ(dir.Path(), dir.path().string() + "/");
    EXPECT_EQ(dir.File("a.txt"), dir.Path() + "a.txt");
    EXPECT_EQ(dir / "a.txt", dir.path() / "a.txt");
    stdfs::create_directories(dir / "sub/deeper");
    std::ofstream(dir.File("sub/deeper/x.xml")) << "<x/>";
    stdfs::permissions(dir.path(), stdfs::perms::owner_read | stdfs::perms::owner_exec);
  }
  EXPECT_FALSE(stdfs::exists(kept));
}

TEST(TempDirTest, EachObjectHasItsOwnFolder) {
  TempDir a, b;
  EXPECT_NE(a.path(), b.path());
}

// /proc takes no new folders, not even from root.
TEST(TempDirTest, AFolderThatCannotBeMadeIsAClearFailure) {
  ScopedEnv tmpdir("TMPDIR", "/proc");
  try {
    TempDir dir("zelsupport");
    ADD_FAILURE() << "made " << dir.Path();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(std::string(e.what()).rfind("cannot create temporary folder /proc/zelsupport-XXXXXX: ", 0), 0u)
        << e.what();
  }
}

std::vector<std::string> FoldersIn(const stdfs::path& parent) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(parent)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A held folder (the fuzz harnesses' and benchmarks' on /dev/shm) whose
// process ended without its destructor goes when the next one of its name is
// made; one whose process still lives stays, as does a folder not held.
TEST(TempDirTest, AHeldFolderAnAbortLeftGoesWithTheNextOne) {
  TempDir parent("zelsupport");
  TempDir plain("zelheld", parent.path());
  EXPECT_EQ(InChild([&] {
              TempDir::Held("zelheld", parent.path()).release();
              std::abort();
              return 0;
            }),
            128 + SIGABRT);
  std::vector<std::string> before = FoldersIn(parent.path());
  ASSERT_EQ(before.size(), 2u);
  const std::string abandoned = before[0] == plain.path().filename() ? before[1] : before[0];

  // A second process holds its own folder while the next one is made.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto held = TempDir::Held("zelheld", parent.path());
    char c = 1;
    if (::write(ready[1], &c, 1) != 1 || ::read(done[0], &c, 1) < 0) ::_exit(1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const std::vector<std::string> withLive = FoldersIn(parent.path());
  {
    const auto next = TempDir::Held("zelheld", parent.path());
    const std::vector<std::string> now = FoldersIn(parent.path());
    EXPECT_EQ(now.size(), 3u);
    EXPECT_EQ(std::count(now.begin(), now.end(), abandoned), 0);
    EXPECT_EQ(std::count(now.begin(), now.end(), plain.path().filename()), 1);
    EXPECT_EQ(std::count(now.begin(), now.end(), next->path().filename()), 1);
    for (const std::string& name : withLive) {
      if (name != abandoned) {
        EXPECT_EQ(std::count(now.begin(), now.end(), name), 1) << name;
      }
    }
  }
  EXPECT_EQ(::write(done[1], &c, 1), 1);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
}  // namespace zel::test
