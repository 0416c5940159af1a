/*
 * Checks how the legacy text helpers turn reserved and accented characters into references and
 * back, and how configuration values are scrambled or protected for storage. Tables drive the
 * static escape calls, while the member forms change a stream, a list or a string in place. The
 * storage test works on a key file in a temporary folder, so it drops the cached key before and
 * after itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "../support/zel_test.h"
#include "legacy/zelUtils.h"
#include "zel/platform/secret.h"

namespace zel::gov {
namespace {

TEST(zelEscUn_test, caracteres_parser) {
  // A doubly escaped quote loses both layers here, while the doubly escaped less-than sign in the
  // next case loses just one and stays a reference.
  EXPECT_EQ(CaracteresParser("&amp;quot;"), "\"");
  EXPECT_EQ(CaracteresParser("&amp;lt;"), "&lt;");
  EXPECT_EQ(CaracteresParser("&lt;a b=&#39;1&#39;&gt;"), "<a b='1'>");
}

TEST(zelEscUn_test, escape_table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a & b", "a &amp; b"},
      {"fim &", "fim &amp;"},
      {"&lt;&amp;&#65;", "&lt;&amp;&#65;"},
      {"&eacute;", "&#233;"},
      {"é", "&#233;"},
      {"<b>", "<b>"},
      {"&nbsp;", "&amp;nbsp;"},
      {"&foo;", "&amp;foo;"},
      {"😀", "&#128512;"},  // one reference, not two surrogate halves
  };
  for (const auto& c : cases) EXPECT_EQ(TzelEscUn::Escape(c.in), c.out) << c.in;
}

TEST(zelEscUn_test, unescape_table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"sem referencia", "sem referencia"},
      {"&#65;", "A"},
      {"&lt;&gt;&amp;&quot;", "<>&\""},
      {"a&nbsp;b", "a b"},
      {"&eacute;&Ccedil;", "éÇ"},
      {"x&desconhecido;y", "xy"},
      {"a & b", "a & b"},  // an "&" that no ";" closes stays
      {"R&D", "R&D"},
      {"fim &amp", "fim &amp"},
      {"&#128512;", "😀"},
      {"&#55357;&#56832;", "😀"},   // a pair of halves joins
      {"&#55357;x", "&#55357;x"},  // a lone half stays as written
      {"&#x41;", "A"},
      {"&#0;", "&#0;"},
  };
  for (const auto& c : cases) EXPECT_EQ(TzelEscUn::Unescape(c.in), c.out) << c.in;
}

TEST(zelEscUn_test, containers) {
  TzelEscUn esc;
  TzelStringStream stream;
  stream.WriteString("&eacute; &amp;lt;");
  esc.unescape(stream);
  EXPECT_EQ(stream.DataString(), "é &lt;");
  TStringList list;
  list.Add("a");
  list.Add("é");
  esc.escape(list);
  ASSERT_EQ(list.Count(), 1);
  // The two items come back as one: each line is followed by CR LF, the whole is escaped as a
  // single text, and it replaces the list's content. That is why the count is 1 and the text ends
  // in a line break.
  EXPECT_EQ(list[0], "a\r\n&#233;\r\n");
  std::string text = "&amp;";
  esc.unescape(text);
  EXPECT_EQ(text, "&");
}

TEST(zelEscUn_test, scrambled_values_round_trip_without_losing_characters) {
  const char* values[] = {"",
                          "A",
                          "Senha 123",
                          "ção+€~|{}\t",
                          "abcdefghijklmnopqrstuvwxyz0123456789",
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZ .,;:-_/@!?#",
                          "😀x"};
  for (const char* v : values) {
    const std::string enc = TzelCriptografia::Encrypt(v);
    EXPECT_EQ(TzelCriptografia::Decrypt(enc), v) << v;
    // Scrambling is idempotent: a value that is already scrambled comes back unchanged, so one
    // Decrypt is enough however often Encrypt ran.
    EXPECT_EQ(TzelCriptografia::Encrypt(enc), enc) << v;
    if (*v != '\0') {
      EXPECT_NE(enc, v);
      EXPECT_TRUE(TzelCriptografia::isCrypto(enc));
    }
    // Plain text passes through Decrypt untouched, which lets a caller read a value without
    // knowing its form first.
    EXPECT_EQ(TzelCriptografia::Decrypt(v), v) << v;
  }
}

TEST(zelEscUn_test, values_are_stored_protected_and_read_in_every_form) {
  zel::test::TempDir dir;
  zel::test::ScopedEnv key("ZEL_KEY_FILE", dir.Path() + "secret.key");
  secret::ResetKeyCache();
  const std::string stored = StoreValue("1234", "CERTIFICADO", "PIN");
  EXPECT_TRUE(secret::IsProtected(stored));
  EXPECT_EQ(stored.find("1234"), std::string::npos);
  EXPECT_EQ(ReadStoredValue(stored, "CERTIFICADO", "PIN"), "1234");
  EXPECT_EQ(ReadStoredValue(TzelCriptografia::Encrypt("1234"), "CERTIFICADO", "PIN"), "1234");
  EXPECT_EQ(ReadStoredValue("1234", "CERTIFICADO", "PIN"), "1234");
  EXPECT_EQ(StoreValue("", "CERTIFICADO", "PIN"), "");
  // The key name takes part in the protection, so a value stored under one name cannot be read
  // under another.
  EXPECT_THROW(ReadStoredValue(stored, "CERTIFICADO", "OUTRA"), secret::ESecretError);
  secret::ResetKeyCache();
}

}  // namespace
}  // namespace zel::gov
