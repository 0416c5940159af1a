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

// How 8-bit text without a byte-order mark reads. Valid UTF-8 is UTF-8.
// Otherwise the text is windows-1252 unless a line of it says UTF-8: a
// valid multi-byte sequence decoding to a character Portuguese text written
// in UTF-8 holds (a letter or sign of Latin-1, U+00A0-U+00FF, or a sign
// windows-1252 adds: quotes, dashes, €, ™...). A windows-1252 text makes
// valid pairs only by chance, an accented capital followed by a sign, and
// they decode to letters no such text holds (É® is U+026E, É” U+0254): they
// say nothing. So does Ã after a letter and followed by ” ™ ® ° – — ’ … »
// or a non-breaking space (a word ending in Ã; Ã” would be Ô). A text
// holding both, lines that say UTF-8 and bytes that are not UTF-8, is mixed:
// no single reading of it is right. `firstBad` gets the offset of the first
// byte that is not UTF-8; `misplaced`, for mixed text, what is out of place:
// the first line that holds both, else the first line of the fewer kind (a
// line that is not UTF-8 on a tie).
enum class TextEncoding { kUtf8, kWindows1252, kMixed };
struct MixedText {
  enum class Place { kNotUtf8Line, kUtf8Line, kBoth };
  std::size_t offset = 0;  // its first byte that is not UTF-8, or that says UTF-8
  std::size_t line = 0;    // from 1; CR LF, LF and CR end lines
  Place place = Place::kNotUtf8Line;
};
ZEL_PLATFORM_EXPORT TextEncoding GuessTextEncoding(std::string_view bytes, std::size_t* firstBad = nullptr,
                                                   MixedText* misplaced = nullptr) noexcept;

// The bytes converted whole from one charset to another, named as iconv
// names them ("UTF-16LE", "ISO-8859-1", "UTF-8"...): nothing when a byte
// sequence is not of `from`, a character has no form in `to`, or iconv
// lacks either charset.
ZEL_PLATFORM_EXPORT std::optional<std::string> ConvertExact(std::string_view bytes, const std::string& from,
                                                            const std::string& to);

// Text of a file "in the system code page": a byte-order mark (UTF-8,
// UTF-16 LE/BE) decides and is dropped; else as GuessTextEncoding reads it.
// Broken UTF-16 (lone surrogates, odd last byte) gives U+FFFD. A refusal
// throws zel::Exception "Não foi possível ler <what>: a linha <n> " and
// "não é UTF-8 como o resto do texto" (a stray byte in UTF-8 text), "é
// UTF-8, e o resto do texto não é" (a UTF-8 line in 8-bit text), "mistura
// UTF-8 e outra codificação" (both on one line) or, after a UTF-8 mark,
// "não é UTF-8, e o texto começa com a marca de UTF-8"; `what` names the
// source, e.g. "o arquivo x.ini".
ZEL_PLATFORM_EXPORT std::string DecodeFileText(std::string_view bytes, std::string_view what = "o texto");

}  // namespace zel::codepage
