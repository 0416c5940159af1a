// Shared pieces of the dataset-model tests: temporary folders, template files
// written on the fly, the shipped template and exception checks.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cfesat/zelCFeSatDataSets.h"
#include "cfesat/zelCFeSatException.h"

namespace zel::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zeldocument-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Ends with "/".
  std::string Path() const { return path_ + "/"; }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  return path;
}

// The converter template shipped with the suite.
inline std::string TemplateDaSuite() { return std::string(ZEL_SOURCE_DIR) + "Templates/Conversor/CFeSatDataSets.xml"; }
// The writer's parts with few fields, no permitted values and no required fields.
inline std::string TemplateSimples() { return std::string(ZEL_TEST_DATA_DIR) + "CFeSatDataSetsSimples.xml"; }
inline std::string EsquemaVenda() {
  return std::string(ZEL_SOURCE_DIR) + "tests/cfesat/data/Esquemas/00.06/EnviarDadosVenda.xsd";
}

// Expects `statement` to throw exactly class E with message `msg`.
#define EXPECT_THROW_MSG(statement, E, msg)                               \
  do {                                                                    \
    try {                                                                 \
      statement;                                                          \
      ADD_FAILURE() << "no exception";                                    \
    } catch (const E& e) {                                                \
      EXPECT_STREQ(e.ClassName(), #E);                                    \
      EXPECT_EQ(std::string(e.what()), std::string(msg));                 \
    } catch (const std::exception& e) {                                   \
      ADD_FAILURE() << "other exception: " << e.what();                   \
    }                                                                     \
  } while (0)

}  // namespace zel::test
