// The "system code page": the process-wide 8-bit text encoding that the SAT
// driver and other 8-bit peers speak. Inside the suite all text is UTF-8;
// these functions convert at the edges (iconv).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zel/platform/platform_export.h"

namespace zel::codepage {

// The 8-bit pages are windows-1252 and the two ISO pages of western
// locales, each with its own table (the euro sign is 0x80, none and 0xA4).
enum class CodePage { Utf8, Windows1252, Iso8859_1, Iso8859_15 };

// Default: the locale's charset (windows-1252 only when the locale says so),
// looked up once from LC_ALL / LC_CTYPE / LANG without touching the process
// locale. Thread-safe.
ZEL_PLATFORM_EXPORT CodePage SystemCodePage();
ZEL_PLATFORM_EXPORT void SetSystemCodePage(CodePage cp);

// The code page for a locale charset name: windows-1252 for CP1252 and
// windows-1252, ISO-8859-1 for ISO-8859-1 and LATIN1, ISO-8859-15 for
// ISO-8859-15 and LATIN9 (any case, "-" and "_" ignored); UTF-8 for
// everything else.
ZEL_PLATFORM_EXPORT CodePage CodePageOfCharset(std::string_view charset);

ZEL_PLATFORM_EXPORT bool IsValidUtf8(std::string_view bytes);

// Appends the UTF-8 form of one code point (REQUIRES: cp <= 0x10FFFF).
ZEL_PLATFORM_EXPORT void AppendUtf8(std::string& out, char32_t cp);

// The code point at `at` in UTF-8 text, `at` moved past it; a byte that does
// not start a well-formed sequence gives U+FFFD and moves `at` by one.
// REQUIRES: at < utf8.size().
ZEL_PLATFORM_EXPORT char32_t NextCodePoint(std::string_view utf8, std::size_t& at) noexcept;

// UTF-8 <-> code points and UTF-16. A byte that is not UTF-8 becomes U+FFFD,
// and so does a UTF-16 surrogate that is not part of a pair.
ZEL_PLATFORM_EXPORT std::u32string DecodeUtf8(std::string_view utf8);
ZEL_PLATFORM_EXPORT std::string EncodeUtf8(std::u32string_view text);
ZEL_PLATFORM_EXPORT std::u16string Utf8ToUtf16(std::string_view utf8);
ZEL_PLATFORM_EXPORT std::string Utf16ToUtf8(std::u16string_view utf16);

// A character XML 1.0 allows (in text and as a character reference).
constexpr bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// UTF-8 -> windows-1252; characters that have no windows-1252 form become "?",
// and so does each byte that is not valid UTF-8.
ZEL_PLATFORM_EXPORT std::string Utf8ToCp1252(std::string_view utf8);
// windows-1252 -> UTF-8; the five undefined bytes map to U+FFFD.
ZEL_PLATFORM_EXPORT std::string Cp1252ToUtf8(std::string_view bytes);

// UTF-8 -> bytes of an 8-bit code page and back, as the windows-1252 pair
// above ("?" for what the page lacks); unchanged for UTF-8.
ZEL_PLATFORM_EXPORT std::string Utf8ToPage(CodePage cp, std::string_view utf8);
ZEL_PLATFORM_EXPORT std::string PageToUtf8(CodePage cp, std::string_view bytes);

// UTF-8 text -> bytes of the system code page, and back (unchanged when the
// system code page is UTF-8). A character the page lacks becomes "?".
ZEL_PLATFORM_EXPORT std::string ToSystem(std::string_view utf8);
ZEL_PLATFORM_EXPORT std::string FromSystem(std::string_view bytes);

// Where an exact conversion stopped: the offset in the UTF-8 text and the
// character there (`valid_utf8` false: a byte that is not UTF-8, `code_point`
// then holds that byte).
struct Unconvertible {
  std::size_t offset = 0;
  char32_t code_point = 0;
  bool valid_utf8 = true;
};

// ToSystem without stand-ins: nothing when some character has no form in
// the system code page (or a byte is not UTF-8), with the first such place
// in `where`. Under UTF-8 the text is returned unchanged.
ZEL_PLATFORM_EXPORT std::optional<std::string> ToSystemExact(std::string_view utf8, Unconvertible* where = nullptr);

// How 8-bit text without a byte-order mark reads: UTF-8 when valid;
// windows-1252 when it holds no valid multi-byte UTF-8 sequence (a text
// wholly in an 8-bit page); mixed when it holds valid multi-byte UTF-8
// sequences and bytes that are not UTF-8 (a UTF-8 file with one Latin-1
// line, a lone surrogate "ED A0 80"): no single reading of it is right.
// `firstBad` gets the offset of the first byte that is not UTF-8.
enum class TextEncoding { kUtf8, kWindows1252, kMixed };
ZEL_PLATFORM_EXPORT TextEncoding GuessTextEncoding(std::string_view bytes, std::size_t* firstBad = nullptr) noexcept;

// The bytes converted whole from one charset to another, named as iconv
// names them ("UTF-16LE", "ISO-8859-1", "UTF-8"...): nothing when a byte
// sequence is not of `from`, a character has no form in `to`, or iconv
// lacks either charset.
ZEL_PLATFORM_EXPORT std::optional<std::string> ConvertExact(std::string_view bytes, const std::string& from,
                                                            const std::string& to);

// Text of a file "in the system code page": a byte-order mark (UTF-8,
// UTF-16 LE/BE) decides and is dropped; else UTF-8 when valid; else
// windows-1252 when wholly so (GuessTextEncoding). Broken UTF-16 (lone
// surrogates, odd last byte) gives U+FFFD. Mixed text throws zel::Exception
// "Não foi possível ler <what>: a linha <n> não é UTF-8 como o resto do
// texto", n counting from 1 (CR LF, LF and CR end lines); `what` names the
// source, e.g. "o arquivo x.ini".
ZEL_PLATFORM_EXPORT std::string DecodeFileText(std::string_view bytes, std::string_view what = "o texto");

}  // namespace zel::codepage
