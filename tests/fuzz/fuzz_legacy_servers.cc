// Legacy server lists: the input's first part is the homologation list
// (nfeServidoresHom.ini), its second the production one. Each loads or is
// refused with the project's exception; the environment picks its own file;
// every key listed reads as the list says; and a plain "name=value" line
// under a plain "[section]" (the first of that name in the file) reads as
// its value trimmed of spaces and tabs, whatever else the file holds.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "legacy/zelCustomGov.h"
#include "legacy/zelUtils.h"

namespace {

class Gov : public zel::gov::TzelCustomGov {
 public:
  Gov() { Initialize(); }
  std::string GetDefaultConfigFile() override { return "gov.ini"; }

 protected:
  void InitializeDefaults() override { GetLocalList().Add("SP=35"); }
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool Plain(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string Trimmed(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The plain lines of an INI text: (section, key) in small letters -> value.
// A section written twice, or a line that may open a section without being
// a plain header, leaves the keys that follow out.
std::map<std::pair<std::string, std::string>, std::string> PlainValues(const std::string& text) {
  std::map<std::pair<std::string, std::string>, std::string> values;
  std::set<std::string> seen;
  std::set<std::pair<std::string, std::string>> keys;
  std::string section;
  bool known = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = Trimmed(line);
    if (!trimmed.empty() && trimmed.front() == '[') {
      // Whatever name the reader may take from it counts as seen.
      const std::string inner =
          trimmed.size() > 1 && trimmed.back() == ']' ? trimmed.substr(1, trimmed.size() - 2) : "";
      const std::size_t close = trimmed.find(']');
      if (close != std::string::npos) seen.insert(Lower(Trimmed(trimmed.substr(1, close - 1))));
      const bool fresh = seen.insert(Lower(Trimmed(inner))).second;
      known = fresh && line == trimmed && Plain(inner);
      section = known ? Lower(inner) : std::string();
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!known || eq == std::string::npos) continue;
    // The first line of a key counts, however its name is written.
    if (!keys.insert({section, Lower(Trimmed(line.substr(0, eq)))}).second || !Plain(line.substr(0, eq))) continue;
    const std::string value = line.substr(eq + 1);
    bool plainValue = true;
    for (char c : value) {
      plainValue = plainValue && (std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '\t' ||
                                  std::string_view(":/._-?&%").find(c) != std::string_view::npos);
    }
    if (plainValue) values[{section, Lower(line.substr(0, eq))}] = Trimmed(value);
  }
  return values;
}

// Every key of the list, as ReadSectionValues shows it, reads the same.
void CheckListed(zel::ini::TCustomIniFile& ini, const std::string& input) {
  for (const std::string& section : ini.ReadSections()) {
    const std::vector<std::string> names = ini.ReadSection(section);
    const std::vector<std::string> lines = ini.ReadSectionValues(section);
    zel::fuzz::Check(names.size() == lines.size(), "keys and key lines of a section differ", input);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string value = ini.ReadString(section, names[i], "\x01");
      zel::fuzz::Check(lines[i] == names[i] + "=" + value, "a key reads other than its section lists it",
                       input + "\n--\n" + section + "/" + lines[i] + " -> " + value);
    }
  }
}

void CheckPlain(zel::ini::TCustomIniFile& ini, const std::string& text, const std::string& input) {
  // Lines are followed in UTF-8 text whose only line ends are CR LF and LF.
  bool loneCr = false;
  for (std::size_t at = text.find('\r'); at != std::string::npos && !loneCr; at = text.find('\r', at + 1)) {
    loneCr = at + 1 == text.size() || text[at + 1] != '\n';
  }
  if (loneCr || !zel::codepage::IsValidUtf8(text) || text.find('\0') != std::string::npos ||
      text.starts_with("\xEF\xBB\xBF")) {
    return;
  }
  for (const auto& [key, value] : PlainValues(text)) {
    const std::string read = ini.ReadString(key.first, key.second, "\x01");
    zel::fuzz::Check(read == value, "a plain server line reads otherwise",
                     input + "\n--\n[" + key.first + "] " + key.second + "=" + value + " -> " + read);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zel::gov::SetHostFolder(zel::fuzz::TempFolder());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> parts = zel::fuzz::Parts(input);
  const std::string hom = parts[0];
  const std::string prod = parts.size() > 1 ? parts[1] : std::string("[SP]\nStatus=https://prod.exemplo/ws\n");
  const std::string dir = zel::fuzz::TempFolder();
  zel::fuzz::WriteBytes(dir + "nfeServidoresHom.ini", hom);
  zel::fuzz::WriteBytes(dir + "nfeServidoresProd.ini", prod);
  try {
    Gov gov;
    zel::ini::TCustomIniFile& homIni = gov.GetServersIni();
    zel::fuzz::Check(homIni.FileName() == dir + "nfeServidoresHom.ini", "homologation reads another list",
                     homIni.FileName());
    CheckListed(homIni, input);
    CheckPlain(homIni, hom, input);
    gov.SetAmbiente(zel::gov::akProducao);
    zel::ini::TCustomIniFile& prodIni = gov.GetServersIni();
    zel::fuzz::Check(prodIni.FileName() == dir + "nfeServidoresProd.ini", "production reads another list",
                     prodIni.FileName());
    CheckListed(prodIni, input);
    CheckPlain(prodIni, prod, input);
    gov.SetAmbiente(zel::gov::akHomologacao);
    CheckPlain(gov.GetServersIni(), hom, input);
  } catch (const zel::Exception&) {
    return 0;
  }
  return 0;
}
