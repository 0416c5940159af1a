// Values as the INI file holds them: text that would break a line, is not
// UTF-8 or has blanks at its ends is written escaped behind a marker.
#include "zel/platform/codepage.h"
#include "zel/platform/ini.h"
#include "zel/platform/strings.h"

namespace zel::ini {

namespace {

// A plain value that happens to begin with this text is escaped too; otherwise UnescapeValue would
// take it for escaped text and change it.
constexpr std::string_view kMarker = "zeltxt1:";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Hex(unsigned char b) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string{'\\', 'x', kDigits[b >> 4], kDigits[b & 0xF]};
}

}  // namespace

// Values that need no escape come back unchanged, even with backslashes in them, because
// UnescapeValue interprets escapes only after the marker.
std::string EscapeValue(std::string_view v) {
  const bool edges = !v.empty() && (IsBlank(v.front()) || IsBlank(v.back()));
  if (!edges && v.find_first_of("\r\n") == std::string_view::npos && !v.starts_with(kMarker) &&
      v.find('\0') == std::string_view::npos && codepage::IsValidUtf8(v)) {
    return std::string(v);
  }
  // Blanks before first and from end on are written in hex: " a " gives first 1, end 2 and the
  // text \x20a\x20 after the marker. When v is all blanks, first is npos and end is 0, so every
  // byte goes out in hex.
  const std::size_t first = v.find_first_not_of(" \t");
  const std::size_t end = first == std::string_view::npos ? 0 : v.find_last_not_of(" \t") + 1;
  std::string out(kMarker);
  for (std::size_t i = 0; i < v.size();) {
    const char c = v[i];
    if (i < first || i >= end || c == '\0') {
      out += Hex(static_cast<unsigned char>(c));
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      std::size_t next = i;
      codepage::NextCodePoint(v, next);
      // A byte that starts no well-formed sequence moves by one alone.
      if (next == i + 1) {
        out += Hex(static_cast<unsigned char>(c));
      } else {
        out.append(v, i, next - i);
      }
      i = next;
      continue;
    }
    if (c == '\\') out += "\\\\";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
    ++i;
  }
  return out;
}

std::string UnescapeValue(std::string_view v) {
  if (!v.starts_with(kMarker)) return std::string(v);
  std::string out;
  for (std::size_t i = kMarker.size(); i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      const char n = v[++i];
      // Both hex digits must be present; otherwise the backslash is dropped and the x kept, so
      // \xZ1 reads as xZ1.
      if (n == 'x' && i + 2 < v.size() && HexDigitValue(v[i + 1]) >= 0 && HexDigitValue(v[i + 2]) >= 0) {
        out += static_cast<char>(HexDigitValue(v[i + 1]) * 16 + HexDigitValue(v[i + 2]));
        i += 2;
      } else {
        out += n == 'r' ? '\r' : n == 'n' ? '\n' : n;
      }
    } else {
      out += v[i];
    }
  }
  return out;
}

}  // namespace zel::ini
