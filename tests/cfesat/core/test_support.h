// Shared fixture pieces of the component tests: temporary folders, scoped
// environment variables and a component wired to the test driver.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/zel_test.h"
#include "cfesat/zelCFeSat.h"
#include "zel/platform/clock.h"

namespace zel::test {

// A signed coupon (sale or cancellation) from the print tests' data.
inline std::string Impressao(const std::string& nome) {
  return ReadAll(std::string(ZEL_SOURCE_DIR) + "tests/cfesat/print/data/" + nome);
}

// A local time for the fixed clock.
inline sys::LocalTime At(int year, int month, int day, int hour, int minute, int second, int ms) {
  sys::LocalTime t;
  t.tm.tm_year = year - 1900;
  t.tm.tm_mon = month - 1;
  t.tm.tm_mday = day;
  t.tm.tm_hour = hour;
  t.tm.tm_min = minute;
  t.tm.tm_sec = second;
  t.milliseconds = ms;
  return t;
}

// Records of SATTEST_RECORD: fields split at 0x1F, records at 0x1E.
inline std::vector<std::vector<std::string>> ReadRecords(const std::string& path) {
  std::vector<std::vector<std::string>> out;
  std::string all = ReadAll(path);
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\x1e') {
      std::vector<std::string> fields;
      std::string rec = all.substr(start, i - start);
      std::size_t s = 0;
      for (std::size_t j = 0; j <= rec.size(); ++j) {
        if (j == rec.size() || rec[j] == '\x1f') {
          fields.push_back(rec.substr(s, j - s));
          s = j + 1;
        }
      }
      out.push_back(fields);
      start = i + 1;
    }
  }
  return out;
}

// A component configured for the test driver, logging into a temp folder.
class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sat.SetNomeDllSat(ZEL_TEST_DRIVER);
    sat.SetCnpjContribuinte("11111111111111");
    sat.SetCnpjSoftwareHouse("22222222222222");
    sat.SetUF("SP");
    sat.SetCodigoAtivacao("12345678");
    sat.SetDiretorioLog(dir.Path() + "Log/");
    sat.SetDiretorioLogErro(dir.Path() + "LogErro/");
    sat.SetDiretorioCopiaSeguranca(dir.Path() + "Copia/");
    sat.SetDiretorioTemplates(std::string(ZEL_SOURCE_DIR) + "Templates/");
    sat.SetDiretorioEsquemas(std::string(ZEL_CFESAT_TEST_DATA) + "Esquemas/");
    sat.SetOnProgressLog([this](const std::string& m) { progress.push_back(m); });
    sat.SetOnLog([this](const std::string& nome, const std::string& sessao, const std::string& arquivo,
                        const std::string& conteudo) {
      logs.push_back({nome, sessao, arquivo, conteudo});
    });
    sat.SetOnXmlCopiaSeguranca([this](const std::string& f) { backups.push_back(f); });
  }

  std::string LogDir() const { return dir.Path() + "Log/"; }
  std::string ErrorLog() const { return ReadAll(dir.Path() + "LogErro/cfesat_exception.log"); }

  struct LogEvent {
    std::string nome, sessao, arquivo, conteudo;
  };

  TempDir dir;
  TzelCFeSat sat;
  std::vector<std::string> progress;
  std::vector<LogEvent> logs;
  std::vector<std::string> backups;
};

}  // namespace zel::test
