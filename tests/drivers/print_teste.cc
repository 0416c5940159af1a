// Test print driver library: the four exports of a print driver. Each call
// appends one record to the file named by PRINTTEST_LOG:
//   <library tag> <export> <Params as UTF-8 with CR LF shown as \n> | <XML>
// The library tag tells two builds of this file apart.
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef PRINTTEST_TAG
#define PRINTTEST_TAG "print_teste"
#endif

namespace {

std::string Utf8(const char16_t* s) {
  std::string out;
  if (s == nullptr) return "<null>";
  for (; *s != 0; ++s) {
    char32_t c = *s;
    if (c >= 0xD800 && c < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
      ++s;
    }
    if (c == '\r') continue;
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void Record(const char* name, const char16_t* params, const char16_t* xml) {
  const char* log = std::getenv("PRINTTEST_LOG");
  if (log == nullptr) return;
  if (std::FILE* f = std::fopen(log, "ab")) {
    std::string line = std::string(PRINTTEST_TAG) + " " + name + " " + Utf8(params) + " | " + Utf8(xml) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

}  // namespace

#define PRINTTEST_EXPORT extern "C" __attribute__((visibility("default")))

PRINTTEST_EXPORT void Visualizar(const char16_t* Params, const char16_t* XML) { Record("Visualizar", Params, XML); }
PRINTTEST_EXPORT void Imprimir(const char16_t* Params, const char16_t* XML) { Record("Imprimir", Params, XML); }
PRINTTEST_EXPORT void Editar(const char16_t* Params, const char16_t* XML) { Record("Editar", Params, XML); }
PRINTTEST_EXPORT void Exportar(const char16_t* Params, const char16_t* XML) { Record("Exportar", Params, XML); }
