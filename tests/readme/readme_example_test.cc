// The README's C++ example (written into readme_example.cc by the build) as
// a user would run it: a sale through the driver, its backup copy kept
// beside the program, no failure swallowed by its catch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../support/zel_test.h"

namespace readme {
void Exemplo(const std::string& codigo, const std::string& xmlDaVenda);
}

namespace {

namespace fs = std::filesystem;

// What the example makes beside the program.
void Limpar(const fs::path& pasta) {
  fs::remove_all(pasta / "Log");
  fs::remove_all(pasta / "CopiaSeguranca");
  fs::remove(pasta / "cfesat_exception.log");
}

TEST(ReadmeExample, SendsTheSaleAndKeepsItsBackupCopy) {
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  Limpar(here);

  readme::Exemplo("12345678", zel::test::ReadAll(ZEL_CFESAT_TEST_DATA "venda_valida.xml"));

  int copias = 0;
  for (const auto& e : fs::directory_iterator(here / "CopiaSeguranca")) {
    const std::string nome = e.path().filename().string();
    EXPECT_TRUE(nome.starts_with("AD") && nome.ends_with(".xml")) << nome;
    ++copias;
  }
  EXPECT_EQ(copias, 1);
  EXPECT_FALSE(fs::exists(here / "cfesat_exception.log"))
      << zel::test::ReadAll((here / "cfesat_exception.log").string());
  Limpar(here);
}

}  // namespace
