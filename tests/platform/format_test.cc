// Message formatting: placeholders, literal percent signs, and caller text
// that must never be read as a pattern.
#include "zel/platform/format.h"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

// The actual text is computed while the row is built, so each Format call has run before the first
// comparison. The name and pattern serve only the failure message.
struct FormatCase {
  const char* name;
  std::string pattern;
  std::string expected;
  std::string actual;
};

// Placeholders take arguments from left to right, and one left without an argument stays as
// written: "%s and %s" with only "a" gives "a and %s". An unknown %x is copied and uses up
// nothing, so in "%x %s" the "a" still reaches %s.
TEST(FormatTest, TableOfPatterns) {
  const FormatCase cases[] = {
      {"no placeholder", "plain text", "plain text", Format("plain text", {})},
      {"one string", "file %s.", "file a.xml.", Format("file %s.", {"a.xml"})},
      {"one number", "line %d", "line 42", Format("line %d", {42})},
      {"negative", "%d", "-17", Format("%d", {-17})},
      {"long long", "%d", "-9000000000", Format("%d", {-9000000000LL})},
      {"unsigned", "%d", "4294967295", Format("%d", {4294967295U})},
      {"in order", "%s=%d;%s", "a=1;b", Format("%s=%d;%s", {"a", 1, std::string("b")})},
      {"percent", "100%% of %s", "100% of x", Format("100%% of %s", {"x"})},
      {"double percent only", "%%%%", "%%", Format("%%%%", {})},
      {"number as %s", "%s", "7", Format("%s", {7})},
      {"upper case letters", "%S/%D", "a/2", Format("%S/%D", {"a", 2})},
      {"missing argument", "%s and %s", "a and %s", Format("%s and %s", {"a"})},
      {"missing number", "n=%d", "n=%d", Format("n=%d", {})},
      {"unknown kept, no argument used", "%x %s", "%x a", Format("%x %s", {"a"})},
      {"lone percent at end", "50%", "50%", Format("50%", {})},
      {"extra arguments ignored", "%s", "a", Format("%s", {"a", "b"})},
      {"empty string argument", "[%s]", "[]", Format("[%s]", {""})},
      {"null char pointer", "[%s]", "[]", Format("[%s]", {static_cast<const char*>(nullptr)})},
      {"utf-8 text", "%s!", "ação!", Format("%s!", {"ação"})},
      {"embedded new lines", "a\r\n%s", "a\r\nb", Format("a\r\n%s", {"b"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.name << ": " << c.pattern;
  }
}

TEST(FormatTest, ArgumentTextIsNeverExpandedAgain) {
  // Caller text holding placeholders goes in literally and does not eat the
  // following arguments.
  EXPECT_EQ(Format("[%s] [%s]", {"%s%d%%", "next"}), "[%s%d%%] [next]");
  EXPECT_EQ(Format("%s", {"100%"}), "100%");
  // The two arguments join into a new %s in the output, which must stay, as output is not scanned
  // again.
  EXPECT_EQ(Format("%s%s", {"%", "s"}), "%s");
}

TEST(FormatTest, ArgumentText) {
  EXPECT_EQ(FormatArg(std::string_view("view")).AsText(), "view");
  // A literal 0 is also a null pointer constant; it must print as a number, not as empty text.
  EXPECT_EQ(FormatArg(0).AsText(), "0");
  EXPECT_EQ(FormatArg(-2147483647L - 1).AsText(), "-2147483648");
  // Above 2147483647, so passing through a signed 32-bit type would print a negative number.
  EXPECT_EQ(FormatArg(4000000000UL).AsText(), "4000000000");
}

}  // namespace
}  // namespace zel
