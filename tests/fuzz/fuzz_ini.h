// Configuration texts compared across saves: a protected value is written
// anew (another nonce) at every save, so texts are compared with each
// protected value masked (what it holds is compared as a setting).
#pragma once

#include <string>

#include "zel/platform/secret.h"

namespace zel::fuzz {

inline std::string TrimBlanks(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

inline std::string SecretsMasked(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // A file read with CR LF is written back so.
    const bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.pop_back();
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && secret::IsProtected(TrimBlanks(line.substr(eq + 1)))) {
      line = line.substr(0, eq + 1) + "(protegido)";
    }
    out += line + (cr ? "\r\n" : "\n");
  }
  return out;
}

}  // namespace zel::fuzz
