// Legacy component configuration: any file text loads or is refused with the
// project's exception. Loaded, saved into the same file and loaded again,
// every setting comes back equal; saving that again writes the same text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_ini.h"
#include "fuzz_support.h"
#include "legacy/zelCustomGov.h"
#include "legacy/zelUtils.h"
#include "zel/platform/fs.h"

namespace {

class Gov : public zel::gov::TzelCustomGov {
 public:
  // Initialize runs from this constructor because virtual calls made while the base is being
  // constructed would not reach the overrides below.
  Gov() { Initialize(); }
  std::string GetDefaultConfigFile() override { return "gov.ini"; }

 protected:
  void InitializeDefaults() override {
    GetLocalList().Add("SP=35");
    GetLocalList().Add("RJ=33");
  }
};

// Every setting the load fills, one a line.
std::vector<std::string> Settings(Gov& g) {
  // Both loads are compared through this list by position. A setting left out here could be lost
  // in a save without being noticed.
  zel::gov::TzelEmailSettings& e = g.GetEmailSettings();
  return {g.GetCNPJ(),
          g.GetArquivoServidoresHom(),
          g.GetArquivoServidoresProd(),
          g.GetDiretorioLog(),
          std::to_string(static_cast<int>(g.GetAmbiente())),
          std::to_string(g.GetValidarEsquemaAntesEnvio()),
          g.GetProxy(),
          g.GetUsuario(),
          g.GetSenha(),
          std::to_string(static_cast<int>(g.GetTipoCertificado())),
          g.GetNomeCertificado().Text(),
          g.GetPinCode(),
          g.GetDiretorioTemplates(),
          g.GetDiretorioEsquemas(),
          e.GetServidorSmtp(),
          e.GetEmailRemetente(),
          e.GetEmailDestinatario(),
          e.GetAssunto(),
          e.GetMensagem(),
          e.GetUsuario(),
          e.GetSenha(),
          std::to_string(e.GetPorta()),
          std::to_string(e.GetAutenticacao()),
          std::to_string(e.GetTimeOut()),
          e.GetCCo(),
          e.GetCC()};
}

// Serves the failure report only. A value holding a line break would blur the borders between
// settings, so the comparison uses the vectors.
std::string Lines(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& v : values) text += v + "\n";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = zel::fuzz::TempFolder();
  // libFuzzer calls this once before the first input, so the key file and certificate folder are
  // set before a Gov exists.
  setenv("ZEL_KEY_FILE", (dir + "secret.key").c_str(), 1);
  std::filesystem::create_directories(dir + "certs");
  setenv("ZEL_CERT_STORE", (dir + "certs").c_str(), 1);
  zel::gov::SetHostFolder(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string file = zel::fuzz::TempFolder() + "gov.ini";
  // Rewritten for each input, so what an earlier input saved does not carry over.
  zel::fuzz::WriteBytes(file, text);
  std::vector<std::string> first;
  try {
    Gov gov;
    gov.SetSectionINI("GOV");
    gov.SetupConfig(file, false);
    gov.LoadConfig();
    // Read after the load and before the save, so it holds what the input itself gave. An
    // exception from any step in this block, the save included, ends the input as a refusal.
    first = Settings(gov);
    gov.SaveConfig();
  } catch (const zel::Exception&) {
    return 0;
  }
  // Kept now because the second save below overwrites the same file.
  const std::string saved = zel::fs::ReadFile(file);
  try {
    Gov again;
    again.SetSectionINI("GOV");
    again.SetupConfig(file, false);
    again.LoadConfig();
    // The section and file are set up as in the first load, so a difference comes from the save or
    // the reload.
    zel::fuzz::Check(Settings(again) == first, "a setting did not come back equal",
                     text + "\n--\n" + saved + "\n--\n" + Lines(first) + "--\n" + Lines(Settings(again)));
    again.SaveConfig();
  } catch (const zel::Exception& e) {
    // Unlike the first block, an exception here is a failure: the text being loaded is the
    // component's own.
    zel::fuzz::Fail("the saved configuration does not load", saved + "\n--\n" + e.what());
  }
  // Protected values are written anew each time: compared by what they hold.
  const std::string resaved = zel::fs::ReadFile(file);
  // The two saves are compared with each other, not with the input, whose layout the first save
  // may change.
  zel::fuzz::Check(zel::fuzz::SecretsMasked(resaved) == zel::fuzz::SecretsMasked(saved),
                   "saving what was loaded from a save wrote other text", saved + "\n--\n" + resaved);
  return 0;
}
