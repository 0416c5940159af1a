// The shared temporary folder: private, emptied at the end, and a clear
// failure when the system cannot make it.
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <system_error>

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

}  // namespace
}  // namespace zel::test
