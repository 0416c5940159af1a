// Names of the request and answer logs, checked against a fixed clock.
#include <gtest/gtest.h>

#include "cfesat/zelCFeSatUtils.h"
#include "test_support.h"
#include "zel/platform/clock.h"
#include "zel/platform/fs.h"

namespace zel {
namespace {

using test::At;
using test::ReadAll;

TEST(LogFileNameAtFixedTime, MillisecondsWithoutLeadingZeros) {
  struct Case {
    sys::LocalTime at;
    const char* sessao;
    const char* nome;
  };
  // Milliseconds are written without padding, so 7, 70 and 700 give "-7-", "-70-" and "-700-" and
  // the names do not sort by time. A session of "-5" yields two dashes in a row, and an empty
  // session drops out together with its dash.
  const Case cases[] = {
      {At(2015, 9, 9, 10, 12, 53, 7), "123", "2015-09-09-10-12-53-7-123-ret-env-cfe.txt"},
      {At(2015, 9, 9, 10, 12, 53, 70), "123", "2015-09-09-10-12-53-70-123-ret-env-cfe.txt"},
      {At(2015, 9, 9, 10, 12, 53, 700), "123", "2015-09-09-10-12-53-700-123-ret-env-cfe.txt"},
      {At(2024, 1, 2, 3, 4, 5, 0), "0", "2024-01-02-03-04-05-0-0-ret-env-cfe.txt"},
      {At(2024, 1, 2, 3, 4, 5, 999), "-5", "2024-01-02-03-04-05-999--5-ret-env-cfe.txt"},
      {At(2024, 1, 2, 3, 4, 5, 10), "", "2024-01-02-03-04-05-10-ret-env-cfe.txt"},
  };
  for (const Case& c : cases) {
    sys::ScopedFixedLocalTime clock(c.at);
    EXPECT_EQ(GetLogFileNameSAT("ret-env-cfe", c.sessao, "txt"), c.nome);
  }
}

// The clock stands still for the whole test, so calls with the same session and suffix compete for
// one file name.
class LogsInOneMillisecond : public test::ComponentTest {
 protected:
  // The fixed time, session 123 and the suffix of ConsultarSAT's answer log; a test that uses this
  // name must call with session 123.
  static constexpr const char* kNome = "2015-09-09-10-12-53-7-123-ret-conssat-cfe";
  sys::ScopedFixedLocalTime clock_{At(2015, 9, 9, 10, 12, 53, 7)};
};

TEST_F(LogsInOneMillisecond, TakeNameThenDashOneThenDashTwo) {
  for (int i = 0; i < 3; ++i) sat.ConsultarSAT(123);
  const std::vector<std::string> expected = {std::string(kNome) + ".txt", std::string(kNome) + "-1.txt",
                                             std::string(kNome) + "-2.txt"};
  ASSERT_EQ(logs.size(), 3u);
  for (std::size_t i = 0; i < logs.size(); ++i) {
    EXPECT_EQ(logs[i].arquivo, expected[i]);
    // A log file is a UTF-8 byte order mark, the content and a final CR LF; the event carries the
    // content alone.
    EXPECT_EQ(ReadAll(LogDir() + expected[i]), "\xEF\xBB\xBF" + logs[i].conteudo + "\r\n");
  }
  // "-" sorts before ".", so the "-1" name comes ahead of the plain one. Comparing the full
  // listing also shows that no temporary file was left.
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(test::FilesIn(LogDir()), sorted);
}

TEST_F(LogsInOneMillisecond, AFileAlreadyThereIsNeverReplaced) {
  // The folder is made by hand because files are planted in it before the first call.
  ASSERT_TRUE(fs::ForceDirectories(LogDir()));
  test::WriteFile(LogDir() + kNome + ".txt", "alheio");
  test::WriteFile(LogDir() + kNome + "-1.txt", "alheio 1");
  sat.ConsultarSAT(123);
  ASSERT_EQ(logs.size(), 1u);
  // The plain name and "-1" are taken, so the log moves on to "-2", and the event reports the name
  // really used.
  EXPECT_EQ(logs[0].arquivo, std::string(kNome) + "-2.txt");
  EXPECT_EQ(ReadAll(LogDir() + kNome + ".txt"), "alheio");
  EXPECT_EQ(ReadAll(LogDir() + kNome + "-1.txt"), "alheio 1");
  EXPECT_EQ(ReadAll(LogDir() + kNome + "-2.txt"), "\xEF\xBB\xBF" + logs[0].conteudo + "\r\n");
}

}  // namespace
}  // namespace zel
