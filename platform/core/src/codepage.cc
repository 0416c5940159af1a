// The process-wide system code page and the conversions between it and the
// suite's UTF-8 text. The 8-bit pages go through iconv; UTF-8 checking and
// UTF-16 decoding are done by hand so that broken input is handled the same
// way on every C library.
#include "zel/platform/codepage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <iterator>
#include <langinfo.h>
#include <locale.h>
#include <memory>
#include <system_error>

#include "error_text.h"
#include "zel/platform/exception.h"

namespace zel::codepage {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// -1 until first asked: the locale is only looked at when needed.
std::atomic<int> g_system_code_page{-1};

CodePage CodePageOfLocaleName(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return CodePage::Utf8;
  auto charset = name.substr(dot + 1);
  charset = charset.substr(0, charset.find('@'));
  return CodePageOfCharset(charset);
}

CodePage DetectFromLocale() {
  // A private locale object, so the host's setlocale() state stays as it is.
  if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    const char* charset = nl_langinfo_l(CODESET, loc);
    const CodePage cp = CodePageOfCharset(charset ? charset : "");
    freelocale(loc);
    return cp;
  }
  // The named locale is not installed: its name still says the charset.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') return CodePageOfLocaleName(value);
  }
  return CodePage::Utf8;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when there
// is none (overlong, surrogate, above U+10FFFF, bad or missing continuation).
std::size_t Utf8SequenceLength(std::string_view s) noexcept {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  if (b(1) < low || b(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return length;
}

std::string Utf16BytesToUtf8(std::string_view bytes, bool little_endian) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    units[i] = static_cast<char16_t>(little_endian ? (a | (b << 8)) : ((a << 8) | b));
  }
  std::string out = Utf16ToUtf8(units);
  if (bytes.size() % 2 != 0) out += kReplacement;
  return out;
}

// One iconv descriptor per thread and direction: descriptors carry state and
// must not be shared, and opening one per call is needlessly slow.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      // EINVAL: this iconv lacks one of the two encodings.
      const int erro = errno;
      throw Exception(std::string("Não foi possível converter o texto de ") + from + " para " + to + ": " +
                      (erro == EINVAL ? std::string("conversão não suportada") : detail::SystemErrorText(erro)));
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // `on_bad(rest)` is called where iconv stops on input it cannot take; it
  // appends a stand-in to the output and says how many bytes to skip.
  template <typename OnBad>
  std::string Run(std::string_view in, std::size_t size_hint, OnBad on_bad) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(size_hint);
    char buffer[4096];
    auto* in_ptr = const_cast<char*>(in.data());
    std::size_t in_left = in.size();
    while (in_left > 0) {
      char* out_ptr = buffer;
      std::size_t out_left = sizeof buffer;
      const std::size_t rc = iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
      const int error = errno;
      out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
      if (rc != static_cast<std::size_t>(-1) || error == E2BIG) continue;
      const std::size_t skip = std::max<std::size_t>(1, on_bad(std::string_view(in_ptr, in_left), out));
      in_ptr += std::min(skip, in_left);
      in_left -= std::min(skip, in_left);
    }
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &out_ptr, &out_left);
    out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
    return out;
  }

 private:
  iconv_t cd_;
};

const char* IconvName(CodePage cp) {
  switch (cp) {
    case CodePage::Iso8859_1: return "ISO-8859-1";
    case CodePage::Iso8859_15: return "ISO-8859-15";
    default: return "WINDOWS-1252";
  }
}

Converter& Encoder(CodePage cp = CodePage::Windows1252) {
  thread_local Converter cp1252("WINDOWS-1252", "UTF-8");
  if (cp == CodePage::Windows1252 || cp == CodePage::Utf8) return cp1252;
  // The ISO pages only when a locale asks for them.
  thread_local std::unique_ptr<Converter> iso[2];
  auto& c = iso[cp == CodePage::Iso8859_1 ? 0 : 1];
  if (!c) c = std::make_unique<Converter>(IconvName(cp), "UTF-8");
  return *c;
}

Converter& Decoder(CodePage cp = CodePage::Windows1252) {
  thread_local Converter cp1252("UTF-8", "WINDOWS-1252");
  if (cp == CodePage::Windows1252 || cp == CodePage::Utf8) return cp1252;
  thread_local std::unique_ptr<Converter> iso[2];
  auto& c = iso[cp == CodePage::Iso8859_1 ? 0 : 1];
  if (!c) c = std::make_unique<Converter>("UTF-8", IconvName(cp));
  return *c;
}

bool IsAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

CodePage CodePageOfCharset(std::string_view charset) {
  std::string key;
  for (const char c : charset) {
    if (c == '-' || c == '_') continue;
    key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (key == "CP1252" || key == "WINDOWS1252") return CodePage::Windows1252;
  if (key == "ISO88591" || key == "LATIN1") return CodePage::Iso8859_1;
  if (key == "ISO885915" || key == "LATIN9") return CodePage::Iso8859_15;
  return CodePage::Utf8;
}

CodePage SystemCodePage() {
  int value = g_system_code_page.load(std::memory_order_acquire);
  if (value < 0) {
    int unset = -1;
    g_system_code_page.compare_exchange_strong(unset, static_cast<int>(DetectFromLocale()), std::memory_order_acq_rel);
    value = g_system_code_page.load(std::memory_order_acquire);
  }
  return static_cast<CodePage>(value);
}

void SetSystemCodePage(CodePage cp) { g_system_code_page.store(static_cast<int>(cp), std::memory_order_release); }

bool IsValidUtf8(std::string_view bytes) {
  // Text is mostly ASCII: runs of it are skipped eight bytes at a time.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    for (std::uint64_t word; i + 8 <= size; i += 8) {
      std::memcpy(&word, data + i, 8);
      if (word & kHighBits) break;
    }
    while (i < size && static_cast<unsigned char>(data[i]) < 0x80) ++i;
    if (i == size) break;
    const std::size_t length = Utf8SequenceLength(bytes.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Utf8ToPage(CodePage cp, std::string_view utf8) {
  if (cp == CodePage::Utf8 || IsAscii(utf8)) return std::string(utf8);
  return Encoder(cp).Run(utf8, utf8.size(), [](std::string_view rest, std::string& out) {
    // A well-formed character the page lacks is skipped whole; a broken
    // byte is skipped alone.
    out += '?';
    return Utf8SequenceLength(rest);
  });
}

std::string PageToUtf8(CodePage cp, std::string_view bytes) {
  if (cp == CodePage::Utf8 || IsAscii(bytes)) return std::string(bytes);
  return Decoder(cp).Run(bytes, bytes.size() * 2, [](std::string_view, std::string& out) {
    // windows-1252 has no character for 0x81, 0x8D, 0x8F, 0x90 and 0x9D.
    out += kReplacement;
    return std::size_t{1};
  });
}

std::string Utf8ToCp1252(std::string_view utf8) { return Utf8ToPage(CodePage::Windows1252, utf8); }

std::string Cp1252ToUtf8(std::string_view bytes) { return PageToUtf8(CodePage::Windows1252, bytes); }

std::string ToSystem(std::string_view utf8) { return Utf8ToPage(SystemCodePage(), utf8); }

std::optional<std::string> ToSystemExact(std::string_view utf8, Unconvertible* where) {
  const CodePage cp = SystemCodePage();
  if (cp == CodePage::Utf8 || IsAscii(utf8)) return std::string(utf8);
  bool refused = false;
  std::string out = Encoder(cp).Run(utf8, utf8.size(), [&](std::string_view rest, std::string&) {
    if (!refused && where != nullptr) {
      Unconvertible at;
      at.offset = utf8.size() - rest.size();
      at.valid_utf8 = Utf8SequenceLength(rest) != 0;
      std::size_t next = 0;
      at.code_point = at.valid_utf8 ? NextCodePoint(rest, next) : static_cast<unsigned char>(rest[0]);
      *where = at;
    }
    refused = true;
    return rest.size();  // the first one is enough
  });
  if (refused) return std::nullopt;
  return out;
}

std::optional<std::string> ConvertExact(std::string_view bytes, const std::string& from, const std::string& to) {
  std::unique_ptr<Converter> converter;
  try {
    converter = std::make_unique<Converter>(to.c_str(), from.c_str());
  } catch (const Exception&) {
    return std::nullopt;
  }
  bool refused = false;
  std::string out = converter->Run(bytes, bytes.size() * 2, [&](std::string_view rest, std::string&) {
    refused = true;
    return rest.size();
  });
  if (refused) return std::nullopt;
  return out;
}

std::string FromSystem(std::string_view bytes) { return PageToUtf8(SystemCodePage(), bytes); }

namespace {

// A character UTF-8 text written in Portuguese holds: a letter or sign of
// Latin-1, or one of the signs windows-1252 adds (quotes, dashes, €, ™...).
bool PortugueseTextCharacter(char32_t cp) {
  // What windows-1252 holds at 0x80-0x9F, in order.
  static constexpr char32_t kSigns[] = {0x152,  0x153,  0x160,  0x161,  0x178,  0x17D,  0x17E,  0x192,  0x2C6,
                                        0x2DC,  0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D, 0x201E,
                                        0x2020, 0x2021, 0x2022, 0x2026, 0x2030, 0x2039, 0x203A, 0x20AC, 0x2122};
  return (cp >= 0xA0 && cp <= 0xFF) || std::binary_search(std::begin(kSigns), std::end(kSigns), cp);
}

// Whether the valid sequence at `at` says the text is UTF-8. In windows-1252
// an accented capital followed by a sign is by chance a valid pair; it
// decodes to a letter no Portuguese text holds (É® is U+026E), except after
// Ã, where a word ending in Ã and then ” ™ ® ° – — ’ … » or a non-breaking
// space decodes to a Latin-1 letter (Ã” is Ô): after a letter such a pair
// says nothing.
bool SaysUtf8(std::string_view bytes, std::size_t at, std::size_t length) {
  std::size_t next = at;
  if (!PortugueseTextCharacter(NextCodePoint(bytes, next))) return false;
  if (length != 2 || static_cast<unsigned char>(bytes[at]) != 0xC3) return true;
  static constexpr std::string_view kWordEnds = "\x85\x92\x94\x96\x97\x99\xA0\xAE\xB0\xBB";
  if (kWordEnds.find(bytes[at + 1]) == std::string_view::npos || at == 0) return true;
  const auto before = static_cast<unsigned char>(bytes[at - 1]);
  const bool letter = (before >= 'A' && before <= 'Z') || (before >= 'a' && before <= 'z') || before >= 0x80;
  return !letter;
}

}  // namespace

TextEncoding GuessTextEncoding(std::string_view bytes, std::size_t* firstBad, MixedText* misplaced) noexcept {
  if (IsValidUtf8(bytes)) return TextEncoding::kUtf8;
  // Line by line: a line is UTF-8 when a sequence in it says so, not UTF-8
  // when it holds a byte that is not; a line may be both.
  struct Kind {
    std::size_t count = 0;
    std::size_t offset = 0;
    std::size_t line = 0;
  } utf8, other, both;
  std::optional<std::size_t> bad;
  std::size_t line = 1;
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t lineBad = kNone, lineUtf8 = kNone;
  const auto endLine = [&] {
    const bool isBad = lineBad != kNone, isUtf8 = lineUtf8 != kNone;
    Kind* kind = isBad && isUtf8 ? &both : isBad ? &other : isUtf8 ? &utf8 : nullptr;
    if (kind != nullptr && kind->count++ == 0) {
      kind->offset = kind == &utf8 ? lineUtf8 : lineBad;
      kind->line = line;
    }
    lineBad = lineUtf8 = kNone;
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      if (byte == '\n' || (byte == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n'))) {
        endLine();
        ++line;
      }
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(bytes.substr(i));
    if (length == 0) {
      if (!bad) bad = i;
      if (lineBad == kNone) lineBad = i;
      ++i;
    } else {
      if (lineUtf8 == kNone && SaysUtf8(bytes, i, length)) lineUtf8 = i;
      i += length;
    }
  }
  endLine();
  if (firstBad != nullptr) *firstBad = bad.value_or(0);
  if (utf8.count == 0 && both.count == 0) return TextEncoding::kWindows1252;
  if (misplaced != nullptr) {
    // What is out of place: a line of both, else the first line of the
    // fewer kind (a stray byte in UTF-8 text, a UTF-8 line in 8-bit text).
    if (both.count > 0) {
      *misplaced = {both.offset, both.line, MixedText::Place::kBoth};
    } else if (utf8.count < other.count) {
      *misplaced = {utf8.offset, utf8.line, MixedText::Place::kUtf8Line};
    } else {
      *misplaced = {other.offset, other.line, MixedText::Place::kNotUtf8Line};
    }
  }
  return TextEncoding::kMixed;
}

std::string DecodeFileText(std::string_view bytes, std::string_view what) {
  const auto lineOf = [](std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
      if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
    }
    return line;
  };
  const auto refuse = [&](std::size_t line, std::string_view why) {
    return Exception("Não foi possível ler " + std::string(what) + ": a linha " + std::to_string(line) + " " +
                     std::string(why));
  };
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    // The mark says UTF-8: bytes that are not are refused, never passed on.
    const std::string_view text = bytes.substr(3);
    std::size_t bad = 0;
    if (GuessTextEncoding(text, &bad) != TextEncoding::kUtf8) {
      throw refuse(lineOf(text, bad), "não é UTF-8, e o texto começa com a marca de UTF-8");
    }
    return std::string(text);
  }
  if (bytes.starts_with("\xFF\xFE")) return Utf16BytesToUtf8(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return Utf16BytesToUtf8(bytes.substr(2), false);
  MixedText misplaced;
  switch (GuessTextEncoding(bytes, nullptr, &misplaced)) {
    case TextEncoding::kUtf8: return std::string(bytes);
    case TextEncoding::kWindows1252: return Cp1252ToUtf8(bytes);
    case TextEncoding::kMixed: break;
  }
  // Read either way, some of its lines would change: refused whole.
  switch (misplaced.place) {
    case MixedText::Place::kBoth: throw refuse(misplaced.line, "mistura UTF-8 e outra codificação");
    case MixedText::Place::kUtf8Line: throw refuse(misplaced.line, "é UTF-8, e o resto do texto não é");
    case MixedText::Place::kNotUtf8Line: break;
  }
  throw refuse(misplaced.line, "não é UTF-8 como o resto do texto");
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t NextCodePoint(std::string_view utf8, std::size_t& at) noexcept {
  const std::size_t length = Utf8SequenceLength(utf8.substr(at));
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[at + i])); };
  if (length == 0) {
    ++at;
    return 0xFFFD;
  }
  char32_t cp = length == 1 ? byte(0) : byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
  at += length;
  return cp;
}

std::u32string DecodeUtf8(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) out.push_back(NextCodePoint(utf8, at));
  return out;
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t cp : text) AppendUtf8(out, cp);
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t cp = NextCodePoint(utf8, at);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace zel::codepage
