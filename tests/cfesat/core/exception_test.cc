#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "cfesat/zelCFeSatException.h"
#include "test_support.h"
#include "zel/platform/fs.h"
#include "zelgov/zelGovX.h"

namespace zel {
namespace {

using test::ReadAll;
using test::TempDir;

TEST(ErrorLog, LineHasStampThreadClassAndMessage) {
  TempDir dir;
  EzelCFeSatDataSetCampoNaoEncontradoException e("Campo X não encontrado.", dir.Path());
  const std::string log = ReadAll(dir.Path() + "cfesat_exception.log");
  const std::regex line(
      R"(\[\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}:\d{3}\] \d+ - EzelCFeSatDataSetCampoNaoEncontradoException : Campo X não encontrado\.\n)");
  EXPECT_TRUE(std::regex_match(log, line)) << log;
  EXPECT_STREQ(e.ClassName(), "EzelCFeSatDataSetCampoNaoEncontradoException");
  EXPECT_EQ(e.GetNomeLog(), "cfesat_exception.log");
}

TEST(ErrorLog, RootClassWritesNothing) {
  TempDir dir;
  EzelException e("só a mensagem", dir.Path());
  EXPECT_EQ(std::string(e.what()), "só a mensagem");
  EXPECT_EQ(e.GetNomeLog(), "");
  EXPECT_TRUE(test::FilesIn(dir.Path()).empty());
}

TEST(ErrorLog, FolderWithoutDelimiterRunsIntoTheFileName) {
  TempDir dir;
  EzelCFeSatException e("m", dir.Path() + "logs");
  EXPECT_TRUE(fs::FileExists(dir.Path() + "logscfesat_exception.log"));
}

TEST(ErrorLog, EmptyFolderMeansExecutableFolder) {
  const std::string file = fs::ExeDir() + "cfesat_exception.log";
  const std::string before = fs::FileExists(file) ? ReadAll(file) : "";
  EzelCFeSatGetChaveXmlException e("marca-exe-folder", "");
  const std::string after = ReadAll(file);
  EXPECT_NE(after.find("marca-exe-folder"), std::string::npos);
  EXPECT_GT(after.size(), before.size());
}

TEST(ErrorLog, UnwritableLogKeepsClassAndMessage) {
  // A folder that does not exist: the line cannot be written.
  EzelCFeSatLogException e("mensagem própria", "/nonexistent-folder-zel/");
  EXPECT_STREQ(e.ClassName(), "EzelCFeSatLogException");
  EXPECT_EQ(std::string(e.what()), "mensagem própria");
}

TEST(ErrorLog, UnreachableServerKeepsClassAndMessage) {
  TempDir dir;
  auto previous = SetGovUtilsFactory([]() -> std::unique_ptr<govx::IUtils> {
    throw EOleException("servidor não registrado");
  });
  try {
    throw EzelCFeSatParamsException("falha", dir.Path());
  } catch (const EzelCFeSatParamsException& e) {
    EXPECT_EQ(std::string(e.what()), "falha");
  }
  SetGovUtilsFactory(previous);
  EXPECT_FALSE(fs::FileExists(dir.Path() + "cfesat_exception.log"));
}

TEST(ErrorLog, HierarchyLetsCallersTellFailuresApart) {
  TempDir dir;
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
      for (int i = 0; i < 50; ++i) EzelCFeSatException e("t" + std::to_string(t) + std::string(200, 'x'), path);
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(ReadAll(path + "cfesat_exception.log"));
  std::string line;
  int count = 0;
  const std::regex whole(R"(\[[^\]]+\] \d+ - EzelCFeSatException : t\dx{200})");
  while (std::getline(in, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
  }
  EXPECT_EQ(count, 400);
}

}  // namespace
}  // namespace zel
