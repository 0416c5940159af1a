/*
 * Exercises AppendToFile, SaveToFile and LoadFromFile on real files, in a TempDir that each test
 * makes for itself. ReadBytes and WriteBytes reach the same files without the methods under test,
 * so a save or an append is checked independently of LoadFromFile, except where a reader races a
 * writer. The two ways of writing treat an existing file differently: appending adds to it and
 * keeps its mode, saving puts a new file at the name. Failures must surface as EOleException, and
 * where a usable name was given the message has to contain it.
 */
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

#include "test_support.h"

namespace zel::govx {
namespace {

using testing::Bytes;
using ::testing::HasSubstr;
using testing::OleMessage;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Splits at '\n' and gives no empty item after a final line end: "a\nb\n" yields "a" and "b",
// because start then equals the size and the loop stops. The number of items is therefore the
// number of lines appended. A last line without its line end is still returned.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Gives bare names in the unspecified order of directory_iterator, so comparing against a list is
// only sound while a single entry is expected.
std::vector<std::filesystem::path> Entries(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> entries;
  for (const auto& e : std::filesystem::directory_iterator(dir)) entries.push_back(e.path().filename());
  return entries;
}

// The first call has to create the file. The empty text still adds its line end, which is why the
// expected content closes with two.
TEST(AppendToFileTest, CreatesTheFileAndAddsALineEnd) {
  TempDir dir;
  auto utils = NewUtils();
  std::string file = dir.File("cfesat_exception.log");
  utils->AppendToFile("[01/02/2024 10:11:12:013] 42 - EzelCFeSatException : primeira", file);
  utils->AppendToFile("segunda ção", file);
  utils->AppendToFile("", file);
  EXPECT_EQ(ReadBytes(file), "[01/02/2024 10:11:12:013] 42 - EzelCFeSatException : primeira\nsegunda ção\n\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "appended files are logs and may hold buyers' data";
}

// The mode is set by chmod, as the one WriteBytes leaves depends on the umask. 0640 also differs
// from the 0600 of a newly created log, so an append that reset the mode would show.
TEST(AppendToFileTest, AnExistingFileKeepsItsMode) {
  TempDir dir;
  auto utils = NewUtils();
  std::string file = dir.File("partilhado.log");
  WriteBytes(file, "antes\n");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  utils->AppendToFile("depois", file);
  EXPECT_EQ(ReadBytes(file), "antes\ndepois\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(AppendToFileTest, LinesFromManyThreadsStayWhole) {
  TempDir dir;
  std::string file = dir.File("concorrente.log");
  constexpr int kThreads = 8;
  constexpr int kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &file] {
      auto utils = NewUtils();  // one object per caller, as the exceptions do
      for (int i = 0; i < kLines; ++i) {
        std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + " ";
        // A run of 300 letters particular to the thread, 'a' for thread 0 up to 'h' for thread 7,
        // makes a line mixed from two writers differ from the one rebuilt below.
        line += std::string(300, static_cast<char>('a' + t));
        utils->AppendToFile(line, file);
      }
    });
  }
  for (auto& th : threads) th.join();

  std::vector<std::string> lines = Lines(ReadBytes(file));
  // 8 threads of 250 lines give 2000; a lost line end or a split line changes the count.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  // Holds the line number due next from each thread. Order is only required within one thread,
  // since the threads may interleave freely.
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d ", &t, &i), 2) << line;
    // Must stop the test here, because t comes from the file and indexes next below.
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]++) << "lines of one thread keep their order";
    std::string expected = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                           std::string(300, static_cast<char>('a' + t));
    EXPECT_EQ(line, expected);
  }
}

TEST(AppendToFileTest, FailuresThrow) {
  TempDir dir;
  auto utils = NewUtils();
  EXPECT_THROW(utils->AppendToFile("x", ""), EOleException);
  // The folder "nao" does not exist: appending creates a file but not the folders leading to it.
  EXPECT_THAT(OleMessage([&] { utils->AppendToFile("x", dir.File("nao/existe.log")); }), HasSubstr("nao/existe.log"));
  EXPECT_THROW(utils->AppendToFile("x", dir.path().string()), EOleException);  // a folder
}

TEST(SaveToFileTest, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto utils = NewUtils();
  std::string file = dir.File("AD35150812345678000190599000001230000011234567.xml");
  // Longer than what is saved next, so any old bytes left behind would show.
  WriteBytes(file, std::string(10000, 'x'));
  const std::string content = Bytes("<CFe>\r\n\0bytes\xC3\xA3</CFe>");
  utils->SaveToFile(content, file);
  EXPECT_EQ(ReadBytes(file), content);
  // Empty content must leave an empty file, not remove it. ReadBytes returns "" for a missing file
  // too, so it is the folder listing below that proves the file is there.
  utils->SaveToFile("", file);
  EXPECT_EQ(ReadBytes(file), "");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::filesystem::path>{std::filesystem::path(file).filename()});
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "saved files are backups and exports of buyers' data";
}

TEST(SaveToFileTest, ReadersSeeOneWholeVersionOrTheOther) {
  TempDir dir;
  auto utils = NewUtils();
  std::string file = dir.File("copia.xml");
  // The versions differ in both letter and length, so a mixed or cut read equals neither of them.
  const std::string a(200000, 'a');
  const std::string b(150000, 'b');
  // Saved before the writer starts, so the reader finds a file at the name from its first load.
  utils->SaveToFile(a, file);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    auto own = NewUtils();
    for (int i = 0; i < 60; ++i) own->SaveToFile(i % 2 == 0 ? b : a, file);
    done = true;
  });
  int reads = 0;
  // The second condition forces at least one read even if the writer has finished before the loop
  // begins.
  while (!done || reads == 0) {
    std::string seen = utils->LoadFromFile(file);
    ASSERT_TRUE(seen == a || seen == b) << "partial content of " << seen.size() << " bytes";
    ++reads;
  }
  writer.join();
  EXPECT_EQ(Entries(dir.path()).size(), 1u);
}

// A backup or export lands at its name whatever stands there: a link to
// another file (or to none) is replaced, the file it led to stays as it was.
TEST(SaveToFileTest, ALinkAtTheNameIsReplacedNeverWrittenThrough) {
  TempDir dir;
  auto utils = NewUtils();
  // The first target exists, while the second is never created and so makes a dangling link.
  const std::string outro = dir.File("outro.txt"), longe = dir.File("longe.xml");
  WriteBytes(outro, "dados de outra pessoa");
  ASSERT_EQ(chmod(outro.c_str(), 0644), 0);
  for (const std::string& destino : {outro, longe}) {
    SCOPED_TRACE(destino);
    const std::string file = dir.File("copia.xml");
    // On the second pass the regular file saved by the first still has this name, and
    // create_symlink fails on a name already taken.
    std::filesystem::remove(file);
    std::filesystem::create_symlink(destino, file);
    utils->SaveToFile("<CFe/>", file);
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(ReadBytes(file), "<CFe/>");
    EXPECT_EQ(ReadBytes(outro), "dados de outra pessoa");
    struct stat st {};
    ASSERT_EQ(stat(outro.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(std::filesystem::exists(longe));
  }
}

TEST(SaveToFileTest, MissingFolderThrows) {
  TempDir dir;
  auto utils = NewUtils();
  EXPECT_THAT(OleMessage([&] { utils->SaveToFile("x", dir.File("nao/existe.xml")); }), HasSubstr("nao/existe.xml"));
  EXPECT_THROW(utils->SaveToFile("x", ""), EOleException);
}

TEST(LoadFromFileTest, ReturnsTheBytesAsTheyAre) {
  TempDir dir;
  auto utils = NewUtils();
  std::string file = dir.File("modelo.xml");
  // A byte order mark, a CRLF, a NUL and a lone 0xE3, which is not valid UTF-8, would each expose
  // stripping, line end translation, cutting at NUL or re-encoding.
  const std::string bytes = Bytes("\xEF\xBB\xBF<a>\r\n\0\xE3</a>\n");
  WriteBytes(file, bytes);
  EXPECT_EQ(utils->LoadFromFile(file), bytes);
  EXPECT_THAT(OleMessage([&] { utils->LoadFromFile(dir.File("ausente.xml")); }), HasSubstr("ausente.xml"));
  EXPECT_THROW(utils->LoadFromFile(""), EOleException);
}

}  // namespace
}  // namespace zel::govx
