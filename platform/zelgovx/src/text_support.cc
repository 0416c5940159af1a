/*
 * Cuts, looks up and rewrites short texts, working byte by byte on views and returning new
 * strings. The functions keep no changing state, so they can be called in any order. Name lookup
 * compares through EqualsNoCase, and unescaping hands numeric references to CharRef, which answers
 * nullopt for what it cannot decode so that the caller keeps the original text. Path resolution is
 * purely textual too: it rebuilds the path from its parts.
 */
#include "text_support.h"
#include "zel/platform/codepage.h"

#include <array>
#include <cstdint>

namespace zel::govx::detail {
namespace {

// Changes only A to Z, whatever the locale, so the bytes of a UTF-8 sequence pass through
// untouched.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// "#65" or "#x41" (without "&" and ";") to a code point.
std::optional<std::uint32_t> CharRef(std::string_view body) {
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  bool hex = body[1] == 'x' || body[1] == 'X';
  std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t cp = 0;
  for (char c : digits) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return std::nullopt;
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
    // Checked after each digit: cp is at most 0x10FFFF before the next multiplication, so the
    // 32-bit value cannot wrap. "#x41" goes 4, then 4 * 16 + 1 = 65.
    if (cp > 0x10FFFF) return std::nullopt;
  }
  if (!codepage::IsXmlChar(cp)) return std::nullopt;
  return cp;
}

// Plain letters for U+00C0..U+00FF; '\0' where the character is no accented letter.
constexpr std::string_view kLatin1Plain{
    "AAAAAA\0CEEEEIIII\0NOOOOO\0\0UUUUY\0\0"  // C0..DF
    "aaaaaa\0ceeeeiiii\0nooooo\0\0uuuuy\0y",  // E0..FF
    64};

}  // namespace

// Empty items between delimiters are kept, but a delimiter at the end adds none: "a,,b," gives
// "a", "" and "b". Empty text gives no items.
std::vector<std::string> Split(std::string_view text, std::string_view delimiter) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t at = text.find(delimiter, start);
    if (at == std::string_view::npos) {
      items.emplace_back(text.substr(start));
      break;
    }
    items.emplace_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
  return items;
}

// The first matching line wins, and its value is everything after the first "=", untrimmed:
// "A=1=2" gives "1=2". A missing name and an empty value both return an empty string.
std::string ValueParam(std::string_view params, std::string_view name) {
  if (name.empty()) return {};
  std::size_t pos = 0;
  while (pos <= params.size()) {
    std::size_t end = params.find_first_of("\r\n", pos);
    std::string_view line = params.substr(pos, end == std::string_view::npos ? params.npos : end - pos);
    std::size_t eq = line.find('=');
    if (eq != std::string_view::npos && EqualsNoCase(line.substr(0, eq), name)) {
      return std::string(line.substr(eq + 1));
    }
    if (end == std::string_view::npos) break;
    // For "\r\n" this leaves an empty line between the two characters, which has no "=" and is
    // passed over.
    pos = end + 1;
  }
  return {};
}

std::string StripAccents(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b0 = static_cast<unsigned char>(text[i]);
    if (i + 1 < text.size()) {
      auto b1 = static_cast<unsigned char>(text[i + 1]);
      if ((b0 == 0xC3) && (b1 & 0xC0) == 0x80) {
        std::uint32_t cp = 0xC0 | (b1 & 0x3F);  // U+00C0..U+00FF
        // For "ç" (C3 A7), cp is 0xE7 and index 39 holds 'c'. A '\0' entry falls through, and both
        // bytes are copied unchanged.
        char plain = kLatin1Plain[cp - 0xC0];
        if (plain != '\0') {
          out += plain;
          ++i;
          continue;
        }
      }
      // Combining diacritical marks (U+0300..U+036F), as in decomposed text.
      if ((b0 == 0xCC && b1 >= 0x80 && b1 <= 0xBF) || (b0 == 0xCD && b1 >= 0x80 && b1 <= 0xAF)) {
        // Dropping the mark is enough, since its base letter is already in the output.
        ++i;
        continue;
      }
    }
    out += static_cast<char>(b0);
  }
  return out;
}

// One pass, with decoded output never scanned again: "&amp;lt;" becomes "&lt;", not "<". Unknown
// references stay as written.
std::string UnescapeXml(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed{
      {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}}};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '&') {
      std::size_t semi = text.find(';', i + 1);
      // A reference is short; a far ";" belongs to something else.
      if (semi != std::string_view::npos && semi - i <= 12) {
        std::string_view body = text.substr(i + 1, semi - i - 1);
        bool done = false;
        for (const auto& [name, c] : kNamed) {
          if (body == name) {
            out += c;
            done = true;
            break;
          }
        }
        if (!done) {
          if (auto cp = CharRef(body)) {
            codepage::AppendUtf8(out, *cp);
            done = true;
          }
        }
        if (done) {
          i = semi + 1;
          continue;
        }
      }
    }
    // Only one character is consumed, so a real reference after a stray "&" is still found.
    out += text[i++];
  }
  return out;
}

std::string ZeroFill(std::string_view text, int length) {
  std::string out;
  // The sign is tested first because a negative length would become huge as size_t. Longer text is
  // never cut.
  if (length > 0 && text.size() < static_cast<std::size_t>(length)) {
    out.assign(static_cast<std::size_t>(length) - text.size(), '0');
  }
  out += text;
  return out;
}

// With base "/a/b/", the path "..\c\" becomes "/a/c/": ".." removes "b", and the closing separator
// is kept.
std::string LexicalFullPath(std::string_view path, std::string_view base) {
  std::string full;
  bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
  if (!absolute) full = std::string(base) + "/";
  full += path;
  for (char& c : full) {
    if (c == '\\') c = '/';
  }
  bool trailing = path.empty() || path.back() == '/' || path.back() == '\\';
  std::vector<std::string_view> parts;
  std::string_view rest = full;
  std::string_view last;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Recorded before "." and ".." are dropped, because the ending test below needs them.
    if (!part.empty()) last = part;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." of the root is the root
      continue;
    }
    parts.push_back(part);
  }
  // "x/." and "x/.." always name folders.
  if (last == "." || last == "..") trailing = true;
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  if (out.empty() || trailing) out += '/';
  return out;
}

}  // namespace zel::govx::detail
