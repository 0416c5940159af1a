// System code page: choosing it, converting to and from windows-1252, UTF-8
// validation and the decoding of file text by byte-order mark.
#include "zel/platform/codepage.h"
#include "zel/platform/exception.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zel::codepage {
namespace {

using namespace std::string_literals;

// Leaves the process-wide setting as it found it.
class CodePageTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = SystemCodePage(); }
  void TearDown() override { SetSystemCodePage(saved_); }

 private:
  CodePage saved_ = CodePage::Utf8;
};

TEST_F(CodePageTest, SelectedCodePageIsKept) {
  for (const CodePage cp : {CodePage::Windows1252, CodePage::Utf8, CodePage::Windows1252}) {
    SetSystemCodePage(cp);
    EXPECT_EQ(SystemCodePage(), cp);
  }
}

TEST(CodePageOfCharsetTest, Table) {
  const struct {
    const char* charset;
    CodePage expected;
  } cases[] = {
      {"UTF-8", CodePage::Utf8},
      {"utf8", CodePage::Utf8},
      {"ANSI_X3.4-1968", CodePage::Utf8},
      {"", CodePage::Utf8},
      {"CP1252", CodePage::Windows1252},
      {"windows-1252", CodePage::Windows1252},
      {"ISO-8859-1", CodePage::Iso8859_1},
      {"iso88591", CodePage::Iso8859_1},
      {"LATIN1", CodePage::Iso8859_1},
      {"ISO-8859-15", CodePage::Iso8859_15},
      {"ISO_8859-15", CodePage::Iso8859_15},
      {"latin-9", CodePage::Iso8859_15},
      {"ISO-8859-2", CodePage::Utf8},
      {"CP1250", CodePage::Utf8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodePageOfCharset(c.charset), c.expected) << c.charset;
  }
}

// The default is looked up once per process, so each case runs in a fresh
// child process with its own environment.
TEST(SystemCodePageDeathTest, DefaultComesFromLocaleEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    CodePage expected;
  } cases[] = {
      {"C.UTF-8", "", "", CodePage::Utf8},
      {"C", "", "", CodePage::Utf8},
      {"", "", "", CodePage::Utf8},
      // Locales that are not installed still name their charset.
      {"pt_BR.CP1252", "", "", CodePage::Windows1252},
      {"pt_BR.ISO-8859-1", "", "", CodePage::Iso8859_1},
      {"pt_BR.iso885915@euro", "", "", CodePage::Iso8859_15},
      {"", "pt_BR.CP1252", "C.UTF-8", CodePage::Windows1252},
      {"", "", "pt_BR.CP1252", CodePage::Windows1252},
      {"C.UTF-8", "", "pt_BR.CP1252", CodePage::Utf8},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          ::setenv("LC_ALL", c.lc_all, 1);
          ::setenv("LC_CTYPE", c.lc_ctype, 1);
          ::setenv("LANG", c.lang, 1);
          std::exit(SystemCodePage() == c.expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.lc_all << " / " << c.lc_ctype << " / " << c.lang;
  }
}

TEST(Cp1252Test, BothDirections) {
  const struct {
    std::string utf8;
    std::string cp1252;
  } cases[] = {
      {"", ""},
      {"plain ASCII 123", "plain ASCII 123"},
      {"ção", "\xE7\xE3o"},
      {"AÇÃO", "A\xC7\xC3O"},
      {"€ 10,00", "\x80 10,00"},
      {"“aspas” – ‰ Ÿ",
       "\x93"
       "aspas\x94 \x96 \x89 \x9F"},
      {"\xC2\xA0¡ÿ", "\xA0\xA1\xFF"},
      {"a\0b"s, "a\0b"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
    EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8) << c.utf8;
  }
}

TEST(Cp1252Test, CharactersWithoutWindows1252FormBecomeQuestionMarks) {
  const struct {
    std::string utf8;
    std::string cp1252;
  } cases[] = {
      {"Ω", "?"},
      {"aΩb", "a?b"},
      {"日本", "??"},
      {"😀 ok", "? ok"},
      {"ção Ω €", "\xE7\xE3o ? \x80"},
      {"\xEF\xBF\xBD", "?"},
      // Broken UTF-8: one mark per bad byte, the rest is kept.
      {"a\xFF"
       "b",
       "a?b"},
      {"a\xC3", "a?"},
      {"\xC0\xAF", "??"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
  }
}

TEST(Cp1252Test, UndefinedBytesDecodeToReplacementCharacter) {
  for (const char byte : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'}) {
    EXPECT_EQ(Cp1252ToUtf8("a"s + byte + "\xE7"),
              "a\xEF\xBF\xBD"
              "ç")
        << int(byte & 0xFF);
  }
}

TEST(Cp1252Test, LongTextCrossesConversionBuffer) {
  std::string utf8, cp1252, back;
  for (int i = 0; i < 5000; ++i) {
    utf8 += "ção€Ω";
    cp1252 += "\xE7\xE3o\x80?";
    back += "ção€?";
  }
  EXPECT_EQ(Utf8ToCp1252(utf8), cp1252);
  EXPECT_EQ(Cp1252ToUtf8(cp1252), back);
}

TEST(Cp1252Test, ThreadsConvertAtTheSameTime) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 500; ++i) {
        if (Utf8ToCp1252("ação € " + std::to_string(i)) != "a\xE7\xE3o \x80 " + std::to_string(i) ||
            Cp1252ToUtf8("\xE7\x80") != "ç€") {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const int f : failures) EXPECT_EQ(f, 0);
}

TEST_F(CodePageTest, SystemConversionsFollowSelectedCodePage) {
  const struct {
    CodePage cp;
    std::string utf8;
    std::string system;
  } cases[] = {
      {CodePage::Windows1252, "ção", "\xE7\xE3o"},
      {CodePage::Windows1252, "€", "\x80"},
      {CodePage::Utf8, "ção", "ção"},
      {CodePage::Utf8, "€", "€"},
  };
  for (const auto& c : cases) {
    SetSystemCodePage(c.cp);
    EXPECT_EQ(ToSystem(c.utf8), c.system) << c.utf8;
    EXPECT_EQ(FromSystem(ToSystem(c.utf8)), c.utf8) << c.utf8;
  }
}

TEST_F(CodePageTest, UnmappableCharacterOnlyChangesInWindows1252) {
  SetSystemCodePage(CodePage::Windows1252);
  EXPECT_EQ(ToSystem("aΩ"), "a?");
  EXPECT_EQ(FromSystem(ToSystem("aΩ")), "a?");
  SetSystemCodePage(CodePage::Utf8);
  EXPECT_EQ(ToSystem("aΩ"), "aΩ");
  EXPECT_EQ(FromSystem("\xE7"), "\xE7");  // bytes pass as they are
}

// The exact conversion refuses instead of writing "?", and says where.
TEST_F(CodePageTest, ExactConversionRefusesAndNamesTheFirstCharacter) {
  SetSystemCodePage(CodePage::Windows1252);
  EXPECT_EQ(ToSystemExact("Maçã € 1"), "Ma\xE7\xE3 \x80 1"s);
  EXPECT_EQ(ToSystemExact(""), ""s);
  const struct {
    std::string text;
    std::size_t offset;
    char32_t code_point;
    bool valid_utf8;
  } refused[] = {
      {"R$ 1 ₽ ₽", 5, 0x20BD, true},       {"ç\xC2\x81", 2, 0x81, true},  // a byte windows-1252 leaves undefined
      {"é\xF0\x9F\x98\x80", 2, 0x1F600, true}, {"ab\xFF", 2, 0xFF, false},   {"ção\xC3", 5, 0xC3, false},
  };
  for (const auto& c : refused) {
    Unconvertible where;
    EXPECT_EQ(ToSystemExact(c.text, &where), std::nullopt) << c.text;
    EXPECT_EQ(where.offset, c.offset) << c.text;
    EXPECT_EQ(where.code_point, c.code_point) << c.text;
    EXPECT_EQ(where.valid_utf8, c.valid_utf8) << c.text;
    EXPECT_EQ(ToSystemExact(c.text), std::nullopt);
  }
  SetSystemCodePage(CodePage::Utf8);
  EXPECT_EQ(ToSystemExact("R$ ₽ \xFF"), "R$ ₽ \xFF"s);
}

// Any two charsets iconv knows, converted whole or not at all: a byte that
// is not of the source, a character the target lacks, an odd UTF-16 length
// or an unknown charset give nothing.
TEST(ConvertExact, ConvertsWholeOrNotAtAll) {
  const struct {
    std::string bytes, from, to;
    std::optional<std::string> out;
  } rows[] = {
      {"<a>ç€</a>", "UTF-8", "UTF-16LE", "<\0a\0>\0\xE7\0\xAC\x20<\0/\0a\0>\0"s},
      {"\0<\0\xE7"s, "UTF-16BE", "UTF-8", "<ç"},
      {"a\xE7", "ISO-8859-1", "UTF-8", "aç"},
      {"aç", "UTF-8", "ISO-8859-1", "a\xE7"},
      {"", "UTF-8", "UTF-16BE", ""},
      {"a€", "UTF-8", "ISO-8859-1", std::nullopt},
      {"a\xFF", "UTF-8", "UTF-16LE", std::nullopt},
      {"<\0a"s, "UTF-16LE", "UTF-8", std::nullopt},
      {"a", "NAO-EXISTE", "UTF-8", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(ConvertExact(row.bytes, row.from, row.to), row.out) << row.from << row.to;
}

// The ISO pages have tables of their own: the euro sign is 0xA4 in
// ISO-8859-15 and has no form in ISO-8859-1, where it becomes "?" (never one
// of the control codes 0x80 to 0x9F).
TEST_F(CodePageTest, IsoPagesHaveTheirOwnTables) {
  const struct {
    CodePage cp;
    std::string utf8;
    std::string bytes;
    std::string back;
  } cases[] = {
      {CodePage::Iso8859_15, "€ 10,00 ção", "\xA4 10,00 \xE7\xE3o", "€ 10,00 ção"},
      {CodePage::Iso8859_15, "Š ¤", "\xA6 ?", "Š ?"},
      {CodePage::Iso8859_1, "€ 10,00 ção", "? 10,00 \xE7\xE3o", "? 10,00 ção"},
      {CodePage::Iso8859_1, "¤ “x”", "\xA4 ?x?", "¤ ?x?"},
      {CodePage::Windows1252, "€ “x”", "\x80 \x93x\x94", "€ “x”"},
  };
  for (const auto& c : cases) {
    SetSystemCodePage(c.cp);
    EXPECT_EQ(ToSystem(c.utf8), c.bytes) << c.utf8;
    EXPECT_EQ(FromSystem(ToSystem(c.utf8)), c.back) << c.utf8;
    for (const char b : ToSystem(c.utf8)) {
      const auto u = static_cast<unsigned char>(b);
      if (c.cp != CodePage::Windows1252) {
        EXPECT_FALSE(u >= 0x80 && u <= 0x9F) << c.utf8;
      }
    }
  }
  SetSystemCodePage(CodePage::Iso8859_1);
  Unconvertible at;
  EXPECT_EQ(ToSystemExact("a€", &at), std::nullopt);
  EXPECT_EQ(at.code_point, U'€');
  SetSystemCodePage(CodePage::Iso8859_15);
  EXPECT_EQ(ToSystemExact("a€"), std::optional<std::string>("a\xA4"));
}

TEST(IsValidUtf8Test, Table) {
  const struct {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ascii", "abc", true},
      {"nul", "a\0b"s, true},
      {"two bytes", "ção", true},
      {"three bytes", "€", true},
      {"four bytes", "😀", true},
      {"last code point", "\xF4\x8F\xBF\xBF", true},
      {"last before surrogates", "\xED\x9F\xBF", true},
      {"first after surrogates", "\xEE\x80\x80", true},
      {"lone continuation", "\x80", false},
      {"overlong slash 2", "\xC0\xAF", false},
      {"overlong C1", "\xC1\xBF", false},
      {"overlong 3", "\xE0\x80\xAF", false},
      {"overlong 4", "\xF0\x80\x80\xAF", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"FF byte", "\xFF", false},
      {"truncated 2", "a\xC3", false},
      {"truncated 3", "\xE2\x82", false},
      {"truncated 4", "\xF0\x9F\x98", false},
      {"bad continuation", "\xC3\x28", false},
      {"cp1252 text", "\xE7\xE3o", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.name;
    // The same between ASCII runs of every length around the 8-byte steps.
    for (std::size_t n = 1; n <= 17; ++n) {
      const std::string ascii(n, 'x');
      EXPECT_EQ(IsValidUtf8(ascii + c.bytes + ascii), c.valid) << c.name << " " << n;
    }
  }
}

TEST_F(CodePageTest, DecodeFileTextTable) {
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"empty", "", ""},
      {"utf-8 bom",
       "\xEF\xBB\xBF"
       "ção",
       "ção"},
      {"utf-8 bom only", "\xEF\xBB\xBF", ""},
      {"utf-16le bom",
       "\xFF\xFE"
       "\xE7\x00\xE3\x00o\x00\xAC\x20"s,
       "ção€"},
      {"utf-16be bom",
       "\xFE\xFF"
       "\x00\xE7\x00\xE3\x00o\x20\xAC"s,
       "ção€"},
      {"utf-16le pair",
       "\xFF\xFE"
       "\x3D\xD8\x00\xDE"s,
       "😀"},
      {"utf-16le lone surrogate",
       "\xFF\xFE"
       "\x3D\xD8"
       "a\x00"s,
       "\xEF\xBF\xBD"
       "a"},
      {"utf-16le odd length",
       "\xFF\xFE"
       "a\x00"
       "b"s,
       "a\xEF\xBF\xBD"},
      {"plain utf-8", "ação € ok", "ação € ok"},
      {"cp1252 bytes", "a\xE7\xE3o \x80", "ação €"},
      {"cp1252 undefined byte", "\xE7\x81", "ç\xEF\xBF\xBD"},
  };
  // The result does not depend on the selected code page.
  for (const CodePage cp : {CodePage::Utf8, CodePage::Windows1252}) {
    SetSystemCodePage(cp);
    for (const auto& c : cases) {
      EXPECT_EQ(DecodeFileText(c.bytes), c.text) << c.name;
    }
  }
}

// A text without a byte-order mark that holds valid multi-byte UTF-8 and
// bytes that are not UTF-8 is mixed: no single reading of it is right, so
// it is refused, naming its first line that is not UTF-8.
TEST_F(CodePageTest, MixedTextIsRefusedNamingItsFirstBadLine) {
  const struct {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
    std::size_t firstBad;
  } cases[] = {
      {"ascii", "a=1\n", TextEncoding::kUtf8, 0},
      {"utf-8", "xProd=Maçã\n", TextEncoding::kUtf8, 0},
      {"cp1252", "xProd=Ma\xE7\xE3\nobs=ca\xE7\xE3o\n", TextEncoding::kWindows1252, 8},
      {"cp1252 with a lone surrogate", "a=\xED\xA0\x80\n", TextEncoding::kWindows1252, 2},
      {"utf-8 with a latin-1 line", "xProd=Maçã\r\nobs=x\r\ninfCpl=ca\xE7\xE3o\r\n", TextEncoding::kMixed, 30},
      {"latin-1 line first", "infCpl=ca\xE7\xE3o\nxProd=Maçã\n", TextEncoding::kMixed, 9},
      {"utf-8 with a lone surrogate", "xProd=Maçã\ra=\xED\xA0\x80\r", TextEncoding::kMixed, 15},
      {"utf-8 cut short", "xProd=Maçã\na=\xC3", TextEncoding::kMixed, 15},
  };
  for (const auto& c : cases) {
    std::size_t firstBad = 0;
    EXPECT_EQ(GuessTextEncoding(c.bytes, &firstBad), c.encoding) << c.name;
    if (c.encoding != TextEncoding::kUtf8) {
      EXPECT_EQ(firstBad, c.firstBad) << c.name;
    }
  }
  const std::pair<std::string, std::string> refused[] = {
      {cases[4].bytes, "Não foi possível ler o arquivo lote.tx2: a linha 3 não é UTF-8 como o resto do texto"},
      {cases[5].bytes, "Não foi possível ler o arquivo lote.tx2: a linha 1 não é UTF-8 como o resto do texto"},
      {cases[6].bytes, "Não foi possível ler o arquivo lote.tx2: a linha 2 não é UTF-8 como o resto do texto"},
      {cases[7].bytes, "Não foi possível ler o arquivo lote.tx2: a linha 2 não é UTF-8 como o resto do texto"},
      // A UTF-8 mark before bytes that are not UTF-8, wholly or in part.
      {"\xEF\xBB\xBF" + cases[2].bytes,
       "Não foi possível ler o arquivo lote.tx2: a linha 1 não é UTF-8, e o texto começa com a marca de UTF-8"},
      {"\xEF\xBB\xBFINCLUIR\r\nSALVAR\xFF\xFF\r\n",
       "Não foi possível ler o arquivo lote.tx2: a linha 2 não é UTF-8, e o texto começa com a marca de UTF-8"},
  };
  for (const auto& [bytes, message] : refused) {
    try {
      DecodeFileText(bytes, "o arquivo lote.tx2");
      ADD_FAILURE() << "read a mixed text: " << bytes;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // A byte-order mark still decides.
  EXPECT_EQ(DecodeFileText("\xEF\xBB\xBF" + cases[0].bytes), "a=1\n");
}

// Product names a store writes in windows-1252: an accented capital
// followed by ® ™ “ ” – ° or a non-breaking space is by chance a valid UTF-8
// pair. A text wholly in windows-1252 is read so whatever pairs it holds.
TEST_F(CodePageTest, WindowsTextWithChancePairsIsWindows1252) {
  const std::string names[] = {
      "xProd_I04=NESCAF\xC9\xAE ORIGINAL 50G",        // É® = U+026E
      "xProd_I04=BOLO \x93P\xC3O DE L\xD3\x94 300G",  // Ó” = U+04D4
      "xProd_I04=CAF\xC9 SOL\xDAVEL NESCAF\xC9\x99",  // É™ = U+0259
      "xProd_I04=CAF\xC9\xA0SOL\xDAVEL",              // É NBSP = U+0260
      "Mensagem=Atenciosamente, \x93PADARIA S\xC3O JOS\xC9\x94",
      "xProd_I04=L\xC3\xA0"
      "DE A\xC7O",                                      // Ã NBSP after a letter
      "xProd_I04=SUCO DE MA\xC7\xC3\x94 1L",            // Ã” after a letter
      "xProd_I04=IRM\xC3\x99 GEL 2\xAA LINHA",          // Ã™
      "xProd_I04=\xC1GUA T\xD4NICA\xAE 350ML N\xBA 1",  // no pair at all
  };
  std::string file;
  for (const auto& name : names) {
    // Each name alone after an ordinary line, and all of them together.
    const std::string text = "xNome=PADARIA S\xC3O JOS\xC9\r\n" + name + "\r\n";
    std::size_t bad = 0;
    EXPECT_EQ(GuessTextEncoding(text, &bad), TextEncoding::kWindows1252) << name;
    EXPECT_EQ(bad, 15u) << name;
    EXPECT_EQ(DecodeFileText(text, "o arquivo lote.tx2"), Cp1252ToUtf8(text)) << name;
    file += text;
  }
  EXPECT_EQ(DecodeFileText(file), Cp1252ToUtf8(file));
  EXPECT_EQ(Cp1252ToUtf8(names[0]), "xProd_I04=NESCAFÉ® ORIGINAL 50G");
  EXPECT_EQ(Cp1252ToUtf8(names[4]), "Mensagem=Atenciosamente, “PADARIA SÃO JOSÉ”");
}

// A stray byte in UTF-8 text is still refused, and the refusal names the line
// that holds what is out of place, whichever kind of line is fewer.
TEST_F(CodePageTest, MixedTextNamesTheLineOutOfPlace) {
  std::string windows;  // 2,000 lines of windows-1252
  for (int i = 0; i < 2000; ++i) windows += "xProd_I04=CAF\xC9 SOL\xDAVEL N\xBA " + std::to_string(i) + "\r\n";
  std::string utf8;  // 2,000 lines of UTF-8
  for (int i = 0; i < 2000; ++i) utf8 += "xProd_I04=Café solúvel nº " + std::to_string(i) + "\r\n";
  const auto insert = [](std::string text, int line, const std::string& what) {
    std::size_t at = 0;
    for (int i = 1; i < line; ++i) at = text.find('\n', at) + 1;
    return text.insert(at, what + "\r\n");
  };
  const struct {
    const char* name;
    std::string bytes;
    std::size_t line;
    const char* why;
  } cases[] = {
      {"stray byte in utf-8", insert(utf8, 1555, "infCpl=ca\xE7\xE3o"), 1555, "não é UTF-8 como o resto do texto"},
      {"stray byte in utf-8, one line", "a=1\nxProd=Maçã\nb=\xE9\n", 3, "não é UTF-8 como o resto do texto"},
      {"utf-8 line in windows-1252", insert(windows, 1555, "xProd_I04=Café"), 1555,
       "é UTF-8, e o resto do texto não é"},
      {"utf-8 quotes in windows-1252", insert(windows, 13, "infCpl=“ok”"), 13, "é UTF-8, e o resto do texto não é"},
      {"both on one line", insert(windows, 1555, "xProd_I04=Maçã \xE9"), 1555, "mistura UTF-8 e outra codificação"},
      {"both on the only line", "xProd=Maçã \xE9", 1, "mistura UTF-8 e outra codificação"},
      {"ã after a blank says utf-8", "a=\xE9\nb= \xC3\xA0 vista\n", 1, "não é UTF-8 como o resto do texto"},
      {"â says utf-8 after a letter", "a=\xE9\nb=voc\xC3\xAA\n", 1, "não é UTF-8 como o resto do texto"},
      {"º says utf-8", "a=\xE9\nb=N\xC2\xBA\n", 1, "não é UTF-8 como o resto do texto"},
  };
  for (const auto& c : cases) {
    MixedText misplaced;
    EXPECT_EQ(GuessTextEncoding(c.bytes, nullptr, &misplaced), TextEncoding::kMixed) << c.name;
    EXPECT_EQ(misplaced.line, c.line) << c.name;
    try {
      DecodeFileText(c.bytes, "o arquivo lote.tx2");
      ADD_FAILURE() << "read a mixed text: " << c.name;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                "Não foi possível ler o arquivo lote.tx2: a linha " + std::to_string(c.line) + " " + c.why)
          << c.name;
    }
  }
}

TEST(Utf8CodecTest, DecodeEncodeAndUtf16Table) {
  const std::string kBad = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string bytes;
    std::u32string points;  // each byte that is not UTF-8 is one U+FFFD
    std::u16string utf16;
  } cases[] = {
      {"empty", "", U"", u""},
      {"ascii and nul", "a\0b"s, U"a\0b"s, u"a\0b"s},
      {"two to four bytes", "ç€😀", U"ç€😀", u"ç€😀"},
      {"last code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF", u"\U0010FFFF"},
      {"lone continuation",
       "a\x80"
       "b",
       U"a\uFFFD"
       "b",
       u"a\uFFFD"
       "b"},
      {"overlong, byte by byte", "\xC0\xAF", U"\uFFFD\uFFFD", u"\uFFFD\uFFFD"},
      {"surrogate, byte by byte", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at the end", "x\xE2\x82", U"x\uFFFD\uFFFD", u"x\uFFFD\uFFFD"},
      {"bad continuation", "\xC3(", U"\uFFFD(", u"\uFFFD("},
      {"cp1252 byte",
       "\xE7"
       "a",
       U"\uFFFD"
       "a",
       u"\uFFFD"
       "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeUtf8(c.bytes), c.points) << c.name;
    EXPECT_EQ(Utf8ToUtf16(c.bytes), c.utf16) << c.name;
    // Back to UTF-8: the text itself when it was valid, with U+FFFD otherwise.
    std::string back;
    for (const char32_t cp : c.points) AppendUtf8(back, cp);
    EXPECT_EQ(EncodeUtf8(c.points), back) << c.name;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), back) << c.name;
    if (IsValidUtf8(c.bytes)) {
      EXPECT_EQ(back, c.bytes) << c.name;
    }
  }
  // Surrogates that are not a pair become U+FFFD one unit each.
  EXPECT_EQ(Utf16ToUtf8(u"a\xD83D"
                        "b"),
            "a" + kBad + "b");
  EXPECT_EQ(Utf16ToUtf8(u"\xDE00\xD83D"), kBad + kBad);
}

TEST(IsXmlCharTest, Table) {
  const struct {
    char32_t cp;
    bool allowed;
  } cases[] = {
      {0x0, false},   {0x8, false},    {0x9, true},     {0xA, true},     {0xB, false},     {0xD, true},
      {0x1F, false},  {0x20, true},    {0xD7FF, true},  {0xD800, false}, {0xDFFF, false},  {0xE000, true},
      {0xFFFD, true}, {0xFFFE, false}, {0xFFFF, false}, {0x10000, true}, {0x10FFFF, true}, {0x110000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsXmlChar(c.cp), c.allowed) << std::hex << static_cast<std::uint32_t>(c.cp);
}

}  // namespace
}  // namespace zel::codepage
