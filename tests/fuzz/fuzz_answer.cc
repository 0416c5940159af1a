// Device answers: whatever the driver library returns, the component's
// answer is valid UTF-8 or a project exception; a sale's signed coupon
// (field 7) is never lost silently: it is saved as a backup copy, or the
// failure is reported.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cfesat/zelCFeSat.h"
#include "cfesat/zelCFeSatUtils.h"
#include "fuzz_support.h"
#include "zel/platform/base64.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Component {
  zel::TzelCFeSat sat;
  std::vector<std::string> progress;
  int backups = 0;
  std::string venda;

  Component() {
    const std::string dir = zel::fuzz::TempFolder();
    sat.SetNomeDllSat(ZEL_TEST_DRIVER);
    sat.SetCnpjContribuinte("11111111111111");
    sat.SetCnpjSoftwareHouse("22222222222222");
    sat.SetUF("SP");
    sat.SetCodigoAtivacao("12345678");
    sat.SetDiretorioLog(dir + "Log/");
    sat.SetDiretorioLogErro(dir + "LogErro/");
    sat.SetDiretorioCopiaSeguranca(dir + "Copia/");
    sat.SetDiretorioTemplates(std::string(ZEL_SOURCE_DIR) + "Templates/");
    sat.SetOnProgressLog([this](const std::string& m) { progress.push_back(m); });
    sat.SetOnXmlCopiaSeguranca([this](const std::string&) { ++backups; });
    venda = ReadAll(std::string(ZEL_SOURCE_DIR) + "tests/cfesat/data/venda_valida.xml");
  }

  // The logs and copies of earlier runs go, so the folder stays small.
  void Tidy() {
    for (const char* sub : {"Log/", "Copia/", "LogErro/"}) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(zel::fuzz::TempFolder() + sub, ec)) {
        std::filesystem::remove_all(entry.path(), ec);
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Component* c = new Component;
  static unsigned runs = 0;
  if (++runs % 256 == 0) c->Tidy();
  FuzzedDataProvider in(data, size);
  const int mode = in.ConsumeIntegralInRange(0, 2);
  std::string bytes = in.ConsumeRemainingBytesAsString();
  bytes = bytes.substr(0, bytes.find('\0'));  // an environment value ends at NUL
  unsetenv("SATTEST_ANSWER");
  unsetenv("SATTEST_FIELD7");
  c->progress.clear();
  c->backups = 0;

  if (mode == 0) {
    setenv("SATTEST_ANSWER", bytes.c_str(), 1);
    try {
      const std::string answer = c->sat.ConsultarSAT(1);
      zel::fuzz::Check(!bytes.empty(), "an empty answer was taken for an answer", answer);
      zel::fuzz::Check(zel::codepage::IsValidUtf8(answer), "the answer is not UTF-8", answer);
    } catch (const zel::Exception& e) {
      zel::fuzz::Check(zel::codepage::IsValidUtf8(e.what()), "the message is not UTF-8", e.what());
    }
    return 0;
  }

  std::string field7;
  if (mode == 1) {
    setenv("SATTEST_ANSWER", bytes.c_str(), 1);
  } else {
    // A signed coupon of any content, as the device would send it.
    field7 = zel::EncodeBase64(bytes);
    setenv("SATTEST_FIELD7", field7.c_str(), 1);
  }
  std::string answer;
  try {
    answer = c->sat.EnviarDadosVenda(2, c->venda);
  } catch (const zel::Exception& e) {
    zel::fuzz::Check(zel::codepage::IsValidUtf8(e.what()), "the message is not UTF-8", e.what());
    return 0;
  }
  zel::fuzz::Check(zel::codepage::IsValidUtf8(answer), "the answer is not UTF-8", answer);
  const std::string signed7 = zel::RetornaCampoRespostaSAT(answer, zel::TRetornoEnviarCancelarVenda::rcArquivoCFeSAT);
  if (mode == 2 && !signed7.empty()) {
    bool reported = c->backups > 0;
    for (const std::string& m : c->progress) {
      if (m.find("copia de segurança") != std::string::npos) reported = true;
    }
    zel::fuzz::Check(reported, "a signed coupon was neither saved nor reported", answer);
  }
  return 0;
}
