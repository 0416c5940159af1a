// Internals shared by the sources of the dataset model.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cfesat/zelCFeSatDataSets.h"

namespace zel {

// Valid while the model's parts (fGeracao) and the part's field count stay
// as they were when it was filled; the part's link setters drop it.
struct TParteConversorXmlCFeSat::TCache {
  std::uint64_t geracao = 0;
  int quantidadeCampos = -1;
  std::vector<TCampoXmlCFeSat*> campos;
  data::TField* handle = nullptr;    // nullptr: the part has none
  std::int64_t* contador = nullptr;  // the part's record counter
  std::string masterSource;          // XMLMasterSource
  TParteConversorXmlCFeSat* mestre = nullptr;
  data::TField* campoMestre = nullptr;
  data::TField* campoChave = nullptr;
  std::string masterField;  // XMLMasterField
  std::string keyField;     // XMLKeyField
};

}  // namespace zel

namespace zel::detail {

inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

inline std::string UpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = UpperAscii(c);
  return result;
}

inline std::string LowerAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = LowerAscii(c);
  return result;
}

inline std::uint64_t Carregar8(const char* p) {
  std::uint64_t valor;
  std::memcpy(&valor, p, 8);
  return valor;
}

inline std::uint32_t Carregar4(const char* p) {
  std::uint32_t valor;
  std::memcpy(&valor, p, 4);
  return valor;
}

// a == b without a library call: names and codes here are a few bytes long.
inline bool IgualCurto(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::size_t n = a.size();
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8) {
    for (; n > 8; n -= 8, p += 8, q += 8) {
      if (Carregar8(p) != Carregar8(q)) return false;
    }
    return Carregar8(p + n - 8) == Carregar8(q + n - 8);
  }
  if (n >= 4) return Carregar4(p) == Carregar4(q) && Carregar4(p + n - 4) == Carregar4(q + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

// Letters compared without case, as the component framework names them.
inline bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// ASCII letters and the Latin-1 letters of UTF-8 (U+00C0..U+00DE) folded to
// lower case, as the platform's text lists compare them.
inline std::string FoldCase(std::string_view text) {
  std::string result(text);
  for (std::size_t i = 0; i < result.size(); ++i) {
    const auto c = static_cast<unsigned char>(result[i]);
    if (c == 0xC3 && i + 1 < result.size()) {
      const auto n = static_cast<unsigned char>(result[i + 1]);
      if (n >= 0x80 && n <= 0x9E && n != 0x97) result[i + 1] = static_cast<char>(n + 0x20);
      ++i;
    } else {
      result[i] = LowerAscii(result[i]);
    }
  }
  return result;
}

// FoldCase(text) == folded, without building the folded copy.
inline bool IgualDobrado(std::string_view text, std::string_view folded) {
  if (text.size() != folded.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0xC3 && i + 1 < text.size()) {
      auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9E && n != 0x97) n = static_cast<unsigned char>(n + 0x20);
      if (folded[i] != text[i] || static_cast<unsigned char>(folded[i + 1]) != n) return false;
      ++i;
    } else if (LowerAscii(text[i]) != folded[i]) {
      return false;
    }
  }
  return true;
}

// Blank in the platform's sense: every character at or below the space.
inline std::string_view TrimControl(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// The XML name of a field: its name up to the first "_".
inline std::string_view NomeXml(std::string_view fieldName) {
  const std::size_t at = fieldName.find('_');
  return at == std::string_view::npos ? fieldName : fieldName.substr(0, at);
}

}  // namespace zel::detail
