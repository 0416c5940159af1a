/*
 * Pins the legacy text helpers and the CPF and CNPJ validators to exact results, with no state
 * shared between tests. The later tests loop over local tables and print the failing input, so a
 * new case is usually one more row.
 */
#include <gtest/gtest.h>

#include <string>

#include "legacy/zelUtils.h"

namespace zel::gov {
namespace {

TEST(zelText_test, substring_helpers) {
  EXPECT_EQ(Czro("123", 5), "00123");
  EXPECT_EQ(Czro("123", 2), "123");
  EXPECT_EQ(strRepeatedCount("ab", "aabb"), 2);
  EXPECT_EQ(strRepeatedCount("", "aabb"), 0);
  // Just the first match goes; the second "a" stays.
  EXPECT_EQ(EraseSubStr("xaxa", "a"), "xxa");
  EXPECT_EQ(EraseSubStr("xx", "a"), "xx");
  // Positions count from 1, which leaves 0 to mean absent.
  EXPECT_EQ(PosStr("ão", "São"), 2);
  EXPECT_EQ(PosStr("z", "São"), 0);
  EXPECT_EQ(BuscaCaracteresValidos("12.345/6-é", "0123456789é"), "123456é");
  EXPECT_EQ(ElfHash(""), 0u);
  EXPECT_EQ(ElfHash("A"), 65u);
  std::string longText(100, 'z');
  longText += "😀";
  // The hash must stay within 28 bits, even after 100 letters and bytes above 127.
  EXPECT_LT(ElfHash(longText), 1u << 28);
}

TEST(zelText_test, accent_folding) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"São João", "Sao Joao"},
      {"AÇÃO ñ º ª", "ACAO n o a"},
      {"ý", "ý"},
      {"sem acento", "sem acento"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveAcentos(c.in), c.out) << c.in;
  EXPECT_EQ(RemoveCharEspecial("§ 1º"), "Par. 1o");
  // Existing entities are escaped again, so text must pass through once.
  EXPECT_EQ(RemoveCharEspecial("a-b/c & &amp;"), "a b c &amp; &amp;amp;");
}

// Repeated ones satisfy both check digits (540 mod 11 is 1, then 650 mod 11 is 1), so they need a
// separate rejection.
TEST(zelText_test, cpf_cases) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"529.982.247-25", true},
      {"52998224725", true},
      {"52998224725xyz", true},  // only eleven characters count
      {"52998224724", false},
      {"11111111111", false},
      {"123456789", false},  // nine characters: never read past the text
      {"1234567890", false},
      {"529.982.247", false},
      {"", false},
      {"5299822472a", false},
      {"529 982 247 25", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidaCPF(c.text), c.valid) << c.text;
}

// Unlike CPF, a surplus character after a valid number makes it invalid.
TEST(zelText_test, cnpj_cases) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"11.222.333/0001-81", true},
      {"11222333000181", true},
      {"11222333000182", false},
      {"00000000000000", false},
      {"1122233300018", false},
      {"112223330001811", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidaCNPJ(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace zel::gov
