// The names a shipped server library exports (its dynamic symbol table, as
// nm reads it), without the linker's own markers.
#pragma once

#include <cstdio>
#include <set>
#include <string>

namespace zel::test {

inline std::set<std::string> ExportedNames(const std::string& library) {
  std::set<std::string> names;
  FILE* p = popen(("nm -D --defined-only --format=posix '" + library + "'").c_str(), "r");
  if (!p) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string name(line);
    name = name.substr(0, name.find(' '));
    if (name.empty() || name == "_init" || name == "_fini" || name == "_edata" || name == "_end" ||
        name == "__bss_start" || name.rfind("__asan", 0) == 0 || name.rfind("__odr_asan", 0) == 0 ||
        name.rfind("__sancov", 0) == 0)
      continue;
    names.insert(name);
  }
  pclose(p);
  return names;
}

}  // namespace zel::test
