/*
 * Checks what building an exception of the EzelCFeSat family leaves on disk: its constructor
 * appends one stamped line to cfesat_exception.log in the folder it is given, whether or not the
 * object is thrown. The tests build exceptions with a temporary folder, read the file back and
 * compare it with a pattern or an expected text. The default error folder, the Gov utilities
 * factory and the clock outlast a single call, so a test that changes one puts it back. The typed
 * tests repeat the CreateFmt checks over a sample of the classes, and the last test reaches the
 * log through a whole sale.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <thread>
#include <type_traits>

#include "cfesat/zelCFeSatException.h"
#include "test_support.h"
#include "zel/platform/clock.h"
#include "zel/platform/fs.h"
#include "zelgov/zelGovX.h"

namespace zel {
namespace {

using test::At;
using test::ReadAll;
using test::TempDir;

// Splits on LF and drops it, so "a\nb\n" gives two lines and no empty third one. A CR stays in its
// line, which lets a test look for a stray one.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ErrorLog, LineHasStampThreadClassAndMessage) {
  TempDir dir;
  // Building the object is enough to write the line; nothing is thrown here.
  EzelCFeSatDataSetCampoNaoEncontradoException e("Campo X não encontrado.", dir.Path());
  const std::string log = ReadAll(dir.Path() + "cfesat_exception.log");
  // regex_match has to consume the whole file, so a second line, a byte order mark or a missing
  // final LF would fail the test. The stamp ends in three millisecond digits after a colon.
  const std::regex line(
      R"(\[\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}:\d{3}\] \d+ - EzelCFeSatDataSetCampoNaoEncontradoException : Campo X não encontrado\.\n)");
  EXPECT_TRUE(std::regex_match(log, line)) << log;
  EXPECT_STREQ(e.ClassName(), "EzelCFeSatDataSetCampoNaoEncontradoException");
  EXPECT_EQ(e.GetNomeLog(), "cfesat_exception.log");
}

TEST(ErrorLog, RootClassWritesNothing) {
  TempDir dir;
  // The root class is given a folder and still creates nothing there, in keeping with its empty
  // log name.
  EzelException e("só a mensagem", dir.Path());
  EXPECT_EQ(std::string(e.what()), "só a mensagem");
  EXPECT_EQ(e.GetNomeLog(), "");
  EXPECT_TRUE(test::FilesIn(dir.Path()).empty());
}

TEST(ErrorLog, FolderWithoutDelimiterRunsIntoTheFileName) {
  TempDir dir;
  // The folder given to a constructor is joined to the file name as it stands: "logs" plus
  // "cfesat_exception.log" becomes the file "logscfesat_exception.log" beside the intended folder.
  // Callers must therefore pass the trailing delimiter themselves.
  EzelCFeSatException e("m", dir.Path() + "logs");
  EXPECT_TRUE(fs::FileExists(dir.Path() + "logscfesat_exception.log"));
}

TEST(ErrorLog, EmptyFolderMeansExecutableFolder) {
  const std::string file = fs::ExeDir() + "cfesat_exception.log";
  // The executable's folder outlives the test run, so the file may already hold the marker from an
  // earlier one. Finding the marker is not proof by itself; the growth in size shows that this run
  // wrote a line.
  const std::string before = fs::FileExists(file) ? ReadAll(file) : "";
  EzelCFeSatGetChaveXmlException e("marca-exe-folder", "");
  const std::string after = ReadAll(file);
  EXPECT_NE(after.find("marca-exe-folder"), std::string::npos);
  EXPECT_GT(after.size(), before.size());
}

TEST(ErrorLog, UnwritableLogKeepsClassAndMessage) {
  // A folder that cannot be made (below a file): the line cannot be written.
  TempDir dir;
  // The temporary stream closes at the end of this statement, so the regular file is in place
  // before the constructor tries to make a folder below it.
  std::ofstream(dir.Path() + "arquivo") << "x";
  EzelCFeSatLogException e("mensagem própria", dir.Path() + "arquivo/erros/");
  EXPECT_STREQ(e.ClassName(), "EzelCFeSatLogException");
  EXPECT_EQ(std::string(e.what()), "mensagem própria");
}

// A host may name the folder of the lines whose exception names none (its
// executable's folder may be read-only); a component without DiretorioLogErro
// uses it too.
TEST(ErrorLog, DefaultFolderCanBeSet) {
  TempDir dir;
  // Given without a trailing delimiter, this default is still used as a folder: it comes back as
  // "padrao/" and the log lands inside it, unlike a folder passed straight to a constructor.
  SetDiretorioLogErroPadrao(dir.Path() + "padrao");
  EzelCFeSatGetChaveXmlException e("marca-pasta-padrao", "");
  TzelCFeSat sat;
  // Read while the default is still set, because the next statement takes it away again.
  const std::string pasta = sat.GetDiretorioLogErro();
  // An empty string returns the default to the executable's folder, as the last check confirms.
  // Without this, later tests in the process would log into a folder that is gone.
  SetDiretorioLogErroPadrao("");
  EXPECT_NE(ReadAll(dir.Path() + "padrao/cfesat_exception.log").find("marca-pasta-padrao"), std::string::npos);
  EXPECT_EQ(pasta, dir.Path() + "padrao/");
  EXPECT_EQ(GetDiretorioLogErroPadrao(), fs::ExeDir());
}

TEST(ErrorLog, UnreachableServerKeepsClassAndMessage) {
  TempDir dir;
  // The log line goes through the object this factory makes. With a factory that throws, no file
  // appears, yet the exception being built must come out with its own message and not as an
  // EOleException.
  auto previous =
      SetGovUtilsFactory([]() -> std::unique_ptr<govx::IUtils> { throw EOleException("servidor não registrado"); });
  try {
    throw EzelCFeSatParamsException("falha", dir.Path());
  } catch (const EzelCFeSatParamsException& e) {
    EXPECT_EQ(std::string(e.what()), "falha");
  }
  // The factory is process-wide, so it is put back before the checks.
  SetGovUtilsFactory(previous);
  EXPECT_FALSE(fs::FileExists(dir.Path() + "cfesat_exception.log"));
}

TEST(ErrorLog, HierarchyLetsCallersTellFailuresApart) {
  TempDir dir;
  // Each block throws a derived class and catches a wider one by reference. ClassName() still
  // gives the derived name, so a handler can catch broadly and tell the failures apart.
  try {
    throw EzelCFeSatConverterErroConverterLinhaException("linha", dir.Path());
  } catch (const EzelCFeSatConverterException& e) {
    EXPECT_STREQ(e.ClassName(), "EzelCFeSatConverterErroConverterLinhaException");
  }
  try {
    throw EzelCFeSatConteudoInvalidoException("c", dir.Path());
  } catch (const EzelCFeSatDataSetException& e) {
    EXPECT_STREQ(e.ClassName(), "EzelCFeSatConteudoInvalidoException");
  }
  try {
    throw EzelCFeSatUFInvalidaException("uf", dir.Path());
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EzelCFeSatUFInvalidaException");
  }
}

TEST(ErrorLog, LinesFromManyThreadsStayWhole) {
  TempDir dir;
  const std::string path = dir.Path();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([path, t] {
      // The 200 filler characters make a line long enough for two interleaved writes to show up as
      // a line that does not match.
      for (int i = 0; i < 50; ++i) EzelCFeSatException e("t" + std::to_string(t) + std::string(200, 'x'), path);
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(ReadAll(path + "cfesat_exception.log"));
  std::string line;
  int count = 0;
  // One digit after "t" is enough because the threads are numbered 0 to 7.
  const std::regex whole(R"(\[[^\]]+\] \d+ - EzelCFeSatException : t\dx{200})");
  while (std::getline(in, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
  }
  // 8 threads times 50 exceptions. A lost line lowers the count, a torn one fails the pattern
  // above.
  EXPECT_EQ(count, 400);
}

TEST(ErrorLog, StampHasTwoDigitFieldsAndThreeMillisecondDigits) {
  struct Case {
    sys::LocalTime at;
    const char* stamp;
  };
  // Milliseconds are padded to three digits: 7 gives 007, 70 gives 070 and 0 gives 000. Without
  // padding, 7 and 700 would be hard to tell apart by eye.
  const Case cases[] = {
      {At(2015, 9, 9, 10, 12, 53, 7), "[09/09/2015 10:12:53:007] "},
      {At(2015, 9, 9, 10, 12, 53, 70), "[09/09/2015 10:12:53:070] "},
      {At(2015, 9, 9, 10, 12, 53, 700), "[09/09/2015 10:12:53:700] "},
      {At(2024, 1, 2, 3, 4, 5, 0), "[02/01/2024 03:04:05:000] "},
      {At(1999, 12, 31, 23, 59, 59, 999), "[31/12/1999 23:59:59:999] "},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so the file begins with the line of this case.
    TempDir dir;
    {
      // The clock is fixed just for the inner block, which covers the moment the constructor takes
      // its stamp.
      sys::ScopedFixedLocalTime clock(c.at);
      EzelCFeSatException e("m", dir.Path());
    }
    const std::string log = ReadAll(dir.Path() + "cfesat_exception.log");
    // rfind with position 0 can match only at the start, so this means "begins with".
    EXPECT_EQ(log.rfind(c.stamp, 0), 0u) << log;
  }
}

TEST(ErrorLog, OneExceptionIsOneLine) {
  struct Case {
    const char* message;
    const char* logged;
  };
  // Each line break becomes " | ". CR LF counts as one break, so "a\r\n\r\nb" has two; LF CR is
  // not a pair, so "a\n\rb" has two as well. A break at the end leaves a trailing " | ".
  const Case cases[] = {
      {"linha 3: erro\nlinha 4: erro", "linha 3: erro | linha 4: erro"},
      {"campo inválido.\r\nDica: use números", "campo inválido. | Dica: use números"},
      {"versão inválida.\rUse ve0006", "versão inválida. | Use ve0006"},
      {"a\r\n\r\nb", "a |  | b"},
      {"a\n\rb", "a |  | b"},
      {"fim\n", "fim | "},
      {"\r\n", " | "},
      {"sem quebra", "sem quebra"},
  };
  // One folder serves all the cases, so line i of the log belongs to case i.
  TempDir dir;
  for (const Case& c : cases) {
    EzelCFeSatSchemaValidationException e(c.message, dir.Path());
    EXPECT_EQ(std::string(e.what()), c.message) << "the message itself is unchanged";
  }
  const std::vector<std::string> lines = LinesOf(ReadAll(dir.Path() + "cfesat_exception.log"));
  // An assertion that stops the test, because the loop below uses the line's index in cases.
  ASSERT_EQ(lines.size(), std::size(cases));
  const std::regex head(
      R"(\[\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}:\d{3}\] \d+ - EzelCFeSatSchemaValidationException : )");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    // match_continuous ties the header to the start of the line; what follows it, the suffix, is
    // the logged message.
    ASSERT_TRUE(std::regex_search(lines[i], m, head, std::regex_constants::match_continuous)) << lines[i];
    EXPECT_EQ(m.suffix().str(), cases[i].logged);
    EXPECT_EQ(lines[i].find('\r'), std::string::npos) << lines[i];
  }
}

TEST(ErrorLog, NewLogIsPrivate) {
  TempDir dir;
  EzelCFeSatLogException e("dados do comprador", dir.Path());
  // The folder is new, so the constructor created the file and its mode is the one asked for at
  // creation. The mask drops the file type bits and leaves the permissions.
  struct stat st {};
  ASSERT_EQ(stat((dir.Path() + "cfesat_exception.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// CreateFmt exists on every class, gives that class and writes one line.
template <typename E>
class CreateFmtTest : public ::testing::Test {};
using FamilySample =
    ::testing::Types<EzelCFeSatException, EzelCFeSatParamsException, EzelCFeSatGetChaveXmlException,
                     EzelCFeSatDataSetException, EzelCFeSatDataSetParteNaoEncontradaException,
                     EzelCFeSatConverterException, EzelCFeSatConverterArquivoTemplateNaoEncontradoException>;
TYPED_TEST_SUITE(CreateFmtTest, FamilySample);

TYPED_TEST(CreateFmtTest, FormatsTheMessageAndLogsIt) {
  TempDir dir;
  // Each class must return its own type and not a base, or the result would lose its class.
  // decltype does not evaluate the call, so no log line comes from here.
  static_assert(std::is_same_v<decltype(TypeParam::CreateFmt("", {}, "")), TypeParam>);
  const TypeParam e = TypeParam::CreateFmt("Parte %s não encontrada.", {"B"}, dir.Path());
  // The plain constructor logs too, which is why two lines are expected below. Its "%s" has to
  // survive, since a message may hold percent signs that are not placeholders.
  const TypeParam plain("sem %s", dir.Path());
  EXPECT_EQ(std::string(e.what()), "Parte B não encontrada.");
  EXPECT_EQ(std::string(plain.what()), "sem %s") << "the constructor takes the message as it stands";
  const std::vector<std::string> lines = LinesOf(ReadAll(dir.Path() + "cfesat_exception.log"));
  ASSERT_EQ(lines.size(), 2u);
  const std::string tail = std::string(" - ") + e.ClassName() + " : Parte B não encontrada.";
  // Compares the end of the line. The min keeps the subtraction from wrapping around when the line
  // is shorter than the expected tail, so a short line fails the comparison instead of throwing.
  EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), tail.size())), tail) << lines[0];
}

TEST(CreateFmt, PlaceholdersAndTheRootClass) {
  TempDir dir;
  // "%d" takes -5, "%s" takes the name and "%%" becomes a single "%".
  const auto e = EzelCFeSatNumeroSessaoInvalidoException::CreateFmt("Sessão %d inválida em %s (100%%)",
                                                                    {-5, "ConsultarSAT"}, dir.Path());
  EXPECT_EQ(std::string(e.what()), "Sessão -5 inválida em ConsultarSAT (100%)");
  EXPECT_STREQ(e.ClassName(), "EzelCFeSatNumeroSessaoInvalidoException");
  // An argument is text, never a pattern.
  const auto f = EzelCFeSatParamsException::CreateFmt("valor: %s", {"%d%s"}, dir.Path());
  EXPECT_EQ(std::string(f.what()), "valor: %d%s");

  TempDir quiet;
  // The root class formats in the same way but still leaves its folder empty.
  const EzelException root = EzelException::CreateFmt("Diretório %s", {"x/"}, quiet.Path());
  EXPECT_EQ(std::string(root.what()), "Diretório x/");
  EXPECT_TRUE(test::FilesIn(quiet.Path()).empty());
}

// The schema validator reports one error per line; the log still holds one
// stamped line for the one exception.
class ErrorLogOfComponent : public test::ComponentTest {};

TEST_F(ErrorLogOfComponent, SchemaErrorsAreOneErrorLogLine) {
  sat.SetValidarEsquemaAntesEnvio(true);
  std::string message;
  try {
    sat.EnviarDadosVenda(2, ReadAll(std::string(ZEL_CFESAT_TEST_DATA) + "venda_invalida.xml"));
    ADD_FAILURE() << "an invalid sale was accepted";
  } catch (const EzelCFeSatSchemaValidationException& e) {
    message = e.what();
  }
  // If the message had a single line, the count below would prove nothing, so this stops the test
  // first.
  ASSERT_NE(message.find('\n'), std::string::npos) << "the validator's message has several lines: " << message;
  const std::vector<std::string> lines = LinesOf(ErrorLog());
  ASSERT_FALSE(lines.empty());
  const std::regex stamped(R"(\[\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}:\d{3}\] \d+ - Ezel\w+ : .*)");
  // Lines of other Ezel classes may be in the log, but each line needs its stamp; a validator
  // message split over lines would leave some without one.
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("EzelCFeSatSchemaValidationException") != std::string::npos;
                          }),
            1);
}

}  // namespace
}  // namespace zel
