// INI and configuration: any file text loads into the component or fails
// with the project's exception; the protected settings written by the
// component read back as they were and never stand in the file in clear.
// Saved and loaded again, every setting comes back equal, text settings of
// any bytes too (line breaks, blanks at the ends, bytes that are not UTF-8:
// the escaped "zeltxt1:" form); and saving what was loaded from a save
// writes the same text (protected values, written anew each time, aside).
#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cfesat/zelCFeSat.h"
#include "cfesat/zelCFeSatException.h"
#include "fuzz_ini.h"
#include "fuzz_support.h"
#include "zel/platform/ini.h"
#include "zel/platform/secret.h"

namespace {

// Settings that would create folders or load a library elsewhere.
void Neutralise(zel::ini::TMemIniFile& ini) {
  const std::string dir = zel::fuzz::TempFolder();
  for (const char* key :
       {"DiretorioTemplates", "DiretorioEsquemas", "DiretorioLog", "DiretorioLogErro", "DiretorioCopiaSeguranca"}) {
    ini.WriteString("CFESAT", key, dir);
  }
  ini.WriteString("CFESAT", "NomeDllSat", ZEL_TEST_DRIVER);
}

struct Secrets {
  std::string codigoAtivacao, codigo, senha, proxySenha, emailSenha;
  bool operator==(const Secrets&) const = default;
};

// Text settings that may hold any bytes.
std::vector<std::string> Texts(zel::TzelCFeSat& sat) {
  return {sat.EmailSettings().GetAssunto(), sat.EmailSettings().GetMensagem(), sat.EmailSettings().GetUsuario(),
          sat.ConfigImpressaoCFe().LineDelimiter(), sat.ConfigImpressaoCFe().ParamsAvancados()};
}

void SetTexts(zel::TzelCFeSat& sat, const std::vector<std::string>& v) {
  sat.EmailSettings().SetAssunto(v[0]);
  sat.EmailSettings().SetMensagem(v[1]);
  sat.EmailSettings().SetUsuario(v[2]);
  sat.ConfigImpressaoCFe().SetLineDelimiter(v[3]);
  sat.ConfigImpressaoCFe().SetParamsAvancados(v[4]);
}

Secrets Of(zel::TzelCFeSat& sat) {
  return {sat.CodigoAtivacao(), sat.ConfiguracaoInterfaceDeRede().Codigo(), sat.ConfiguracaoInterfaceDeRede().Senha(),
          sat.ConfiguracaoInterfaceDeRede().Proxy_senha(), sat.EmailSettings().Senha()};
}

void Load(zel::TzelCFeSat& sat, zel::ini::TMemIniFile& ini) {
  // A load is all or nothing: one that fails leaves the defaults.
  try {
    sat.LoadConfig(&ini);
  } catch (const zel::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZEL_KEY_FILE", (zel::fuzz::TempFolder() + "secret.key").c_str(), 1);
  // Error-log lines stay in the harness's own folder, removed at exit.
  zel::SetDiretorioLogErroPadrao(zel::fuzz::TempFolder());
  // The driver stays mapped: the fuzzer keeps the coverage counters of every
  // module it has seen, and the components load and unload it at each input.
  dlopen(ZEL_TEST_DRIVER, RTLD_NOW | RTLD_NODELETE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The whole input is the INI text; its first line is also the secret.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string secretText = text.substr(0, std::min<std::size_t>(text.find('\n'), 40));

  // The bare INI layer: reading and writing back any text.
  zel::ini::TMemIniFile raw;
  raw.SetStrings(text);
  for (const std::string& section : raw.ReadSections()) {
    for (const std::string& line : raw.ReadSectionValues(section)) (void)line;
  }
  zel::ini::TMemIniFile again;
  again.SetStrings(raw.GetStrings());
  zel::fuzz::Check(again.GetStrings() == raw.GetStrings(), "INI text is not stable", raw.GetStrings());

  // A protected value round-trips through the INI text.
  try {
    zel::ini::TMemIniFile store;
    store.WriteString("S", "K", zel::secret::Protect(secretText, "S", "K"));
    zel::ini::TMemIniFile reread;
    reread.SetStrings(store.GetStrings());
    const std::string stored = reread.ReadString("S", "K", "");
    zel::fuzz::Check(zel::secret::Unprotect(stored, "S", "K") == secretText, "a protected value did not round-trip");
    // A value is bound to its section and key: pasted under another key it must not load.
    bool loadedElsewhere = true;
    try {
      (void)zel::secret::Unprotect(stored, "S", "OUTRA");
    } catch (const zel::Exception&) {
      loadedElsewhere = false;
    }
    zel::fuzz::Check(secretText.empty() || !loadedElsewhere, "a protected value loaded under another key");
  } catch (const zel::Exception& e) {
    zel::fuzz::Fail("protecting a value failed", e.what());
  }

  // The component's configuration from any text.
  zel::ini::TMemIniFile ini;
  ini.SetStrings(text);
  Neutralise(ini);
  zel::TzelCFeSat sat;
  Load(sat, ini);
  sat.ConfiguracaoInterfaceDeRede().SetSenha(secretText);
  // Any bytes of the input, with blanks at the ends and line breaks.
  const std::vector<std::string> parts = zel::fuzz::Parts(text);
  std::vector<std::string> texts = {" " + text.substr(0, 80) + "\t", secretText + "\r\n" + text.substr(0, 40),
                                    "zeltxt1:" + secretText, "\\x41 \\", "a" + secretText + " "};
  for (std::size_t i = 1; i < parts.size() && i <= texts.size(); ++i) texts[i - 1] = parts[i];
  SetTexts(sat, texts);
  zel::ini::TMemIniFile saved;
  try {
    sat.SaveConfig(&saved);
  } catch (const zel::Exception&) {
    return 0;
  }
  // The folders and the driver as every load here gets them.
  Neutralise(saved);
  const std::string savedText = saved.GetStrings();
  // Whatever bytes a value holds, the file stays UTF-8 text.
  zel::fuzz::Check(zel::codepage::IsValidUtf8(savedText), "the saved configuration is not UTF-8", savedText);
  const std::string stored = saved.ReadString("CFESATNETWORK", "Senha", "");
  zel::fuzz::Check(secretText.empty() || zel::secret::IsProtected(stored), "a secret was saved in clear", savedText);
  zel::TzelCFeSat back;
  zel::ini::TMemIniFile reread;
  reread.SetStrings(savedText);
  Neutralise(reread);
  Load(back, reread);
  zel::fuzz::Check(Of(back) == Of(sat), "protected settings did not round-trip", savedText);
  zel::fuzz::Check(Texts(back) == Texts(sat), "a text setting did not come back equal", savedText);
  zel::ini::TMemIniFile resaved;
  try {
    back.SaveConfig(&resaved);
  } catch (const zel::Exception& e) {
    zel::fuzz::Fail("what was loaded from a save does not save", savedText + "\n--\n" + e.what());
  }
  // The directories were set alike before each load; every other setting
  // must write the same line again.
  const std::string againText = resaved.GetStrings();
  zel::fuzz::Check(zel::fuzz::SecretsMasked(againText) == zel::fuzz::SecretsMasked(savedText),
                   "a setting did not come back equal: saving it again wrote other text",
                   savedText + "\n--\n" + againText);
  return 0;
}
