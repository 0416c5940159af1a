/*
 * Checks the text and path functions mostly by tables, where a row holds an input and the exact
 * answer. A parameterised table has a case struct, a PrintTo that GoogleTest finds by argument
 * type to name the row in a failure, a fixture carrying the struct as its parameter, and one
 * TEST_P body run once for each row of the instantiation. To cover a new input it is enough to add
 * a row. ExpandPath and GetSpecialDirectories use plain tests, because their answers depend on the
 * executable's folder and on the environment.
 */
#include <cstdlib>
#include <optional>

#include "test_support.h"
#include "zel/platform/fs.h"

namespace zel::govx {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::OleMessage;

// Puts both decoders side by side on the same input, since they agree on complete text and differ
// on missing padding and URL-safe letters.
struct Base64Case {
  std::string input;
  std::optional<std::string> strict;    // nothing: rejected
  std::optional<std::string> emulator;  // nothing: rejected
};

// Prints the input quoted and with control bytes escaped, so rows that differ only in white space
// can be told apart.
void PrintTo(const Base64Case& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

class Base64Test : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Test, DecodesOrRejects) {
  auto utils = NewUtils();
  const Base64Case& c = GetParam();
  if (c.strict) {
    EXPECT_EQ(utils->DecodeBase64(c.input), *c.strict);
  } else {
    // Only the common beginning is checked here; the full wording of each reason has its own test
    // below.
    EXPECT_THAT(OleMessage([&] { utils->DecodeBase64(c.input); }), HasSubstr("Texto Base64 inválido"));
  }
  if (c.emulator) {
    EXPECT_EQ(utils->DecodeBase64EmuladorSAT(c.input), *c.emulator);
  } else {
    EXPECT_THAT(OleMessage([&] { utils->DecodeBase64EmuladorSAT(c.input); }), HasSubstr("Texto Base64 inválido"));
  }
}

// An empty optional means rejected, which is not the same as "", the correct result of decoding
// empty text.
const std::optional<std::string> kRejected;

// Four letters carry 24 bits. "TWF_" has the values 19, 22, 5 and 63, giving the bytes 4D 61 7F,
// that is "Ma\x7F". With padding left out, three letters still hold two bytes and two hold one, so
// the emulator can answer; a single letter has only 6 bits and is refused by both. White space is
// skipped anywhere, even between two '='. Anything but white space after the padding is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Base64Test,
    ::testing::Values(Base64Case{"", "", ""}, Base64Case{"TWFu", "Man", "Man"}, Base64Case{"TWE=", "Ma", "Ma"},
                      Base64Case{"TQ==", "M", "M"}, Base64Case{"PENGZT48L0NGZT4=", "<CFe></CFe>", "<CFe></CFe>"},
                      Base64Case{"TW\r\nFu\r\nTQ==\r\n", "ManM", "ManM"}, Base64Case{" T W\tF u ", "Man", "Man"},
                      Base64Case{"TQ= =", "M", "M"},
                      Base64Case{"AAEC", testing::Bytes("\0\1\2"), testing::Bytes("\0\1\2")},
                      Base64Case{"+/+/", "\xFB\xFF\xBF", "\xFB\xFF\xBF"},
                      // Padding left out: the emulator's answers.
                      Base64Case{"TWE", kRejected, "Ma"}, Base64Case{"TQ", kRejected, "M"},
                      Base64Case{"TQ=", kRejected, "M"},
                      // URL-safe letters: the emulator only.
                      Base64Case{"-_-_", kRejected, "\xFB\xFF\xBF"}, Base64Case{"TWF_", kRejected, "Ma\x7F"},
                      // Invalid everywhere.
                      Base64Case{"T", kRejected, kRejected}, Base64Case{"T===", kRejected, kRejected},
                      Base64Case{"TWFu=", kRejected, kRejected}, Base64Case{"TQ===", kRejected, kRejected},
                      Base64Case{"=", kRejected, kRejected}, Base64Case{"TW@u", kRejected, kRejected},
                      Base64Case{"TWFu\x01", kRejected, kRejected}, Base64Case{"TW\xC3\xA3u", kRejected, kRejected},
                      Base64Case{"TQ==TQ==", kRejected, kRejected}, Base64Case{"TQ=x", kRejected, kRejected}));

// Every reason, word for word, in Portuguese like the rest of the suite.
TEST(Base64Test, MessageSaysWhy) {
  auto utils = NewUtils();
  // Positions count from 1 and in characters of the input: '@' at index 2 is reported as 3, and
  // the second "TQ==" starts at index 4, reported as 5.
  const std::pair<std::string, std::string> cases[] = {
      {"TW@u", "Texto Base64 inválido: caractere inválido na posição 3."},
      {"TQ==TQ==", "Texto Base64 inválido: dados depois do preenchimento na posição 5."},
      {"T", "Texto Base64 inválido: tamanho errado: um caractere final sozinho."},
      {"TQ===", "Texto Base64 inválido: preenchimento errado."},
      {"TWE", "Texto Base64 inválido: tamanho errado: falta o preenchimento."},
  };
  for (const auto& c : cases) EXPECT_EQ(OleMessage([&] { utils->DecodeBase64(c.first); }), c.second);
}

struct ParamCase {
  std::string name;
  std::string expected;
};

void PrintTo(const ParamCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

class GetValueParamTest : public ::testing::TestWithParam<ParamCase> {};

TEST_P(GetValueParamTest, FindsByNameWithoutCase) {
  // Mixes CRLF, LF and a lone CR as line ends, and includes a value containing '=', an empty
  // value, a line without '=' and a repeated name.
  const std::string params =
      "RTMFile=c:\\modelos\\extrato.rtm\r\nPrinterName=HP = Laser\r\nCopies=2\nVazio=\r\n"
      "linha sem igual\r\nÇedilha=sim\r\nCopies=3\rultimo=fim";
  EXPECT_EQ(NewUtils()->GetValueParam(params, GetParam().name), GetParam().expected);
}

// The name ends at the first '=', so the rest of "HP = Laser" stays whole. The full name has to
// match: "Printer" does not find "PrinterName". An absent name, an empty value and a line without
// '=' all give "", so a caller cannot tell them apart.
INSTANTIATE_TEST_SUITE_P(Table, GetValueParamTest,
                         ::testing::Values(ParamCase{"rtmfile", "c:\\modelos\\extrato.rtm"},
                                           ParamCase{"PRINTERNAME", "HP = Laser"},
                                           ParamCase{"Copies", "2"},  // the first line wins
                                           ParamCase{"vazio", ""}, ParamCase{"ULTIMO", "fim"},
                                           ParamCase{"Çedilha", "sim"}, ParamCase{"Printer", ""},
                                           ParamCase{"linha sem igual", ""}, ParamCase{"ausente", ""},
                                           ParamCase{"", ""}));

struct SplitCase {
  std::string text;
  std::string delimiter;
  std::vector<std::string> expected;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text) << " by " << ::testing::PrintToString(c.delimiter);
}

class ParseStringTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ParseStringTest, ItemsInOrder) {
  EXPECT_THAT(NewUtils()->ParseString(GetParam().text, GetParam().delimiter), ElementsAreArray(GetParam().expected));
}

// A delimiter closes the item before it, so text after the last one counts only if there is some:
// "a,b," gives two items, "a,b,," a third, empty one, "," a single empty one, and empty text none.
// Items are not trimmed, and a longer delimiter such as "||" is matched as a whole.
INSTANTIATE_TEST_SUITE_P(Table, ParseStringTest,
                         ::testing::Values(SplitCase{"a,b,c", ",", {"a", "b", "c"}},
                                           SplitCase{"a,,b", ",", {"a", "", "b"}},
                                           SplitCase{"a,b,", ",", {"a", "b"}},  // a final delimiter ends the last item
                                           SplitCase{"a,b,,", ",", {"a", "b", ""}}, SplitCase{",a", ",", {"", "a"}},
                                           SplitCase{",", ",", {""}}, SplitCase{"", ",", {}},
                                           SplitCase{"a", ",", {"a"}}, SplitCase{" a , b ", ",", {" a ", " b "}},
                                           SplitCase{"a||b||c", "||", {"a", "b", "c"}},
                                           SplitCase{"a|b", ",", {"a|b"}}));

// An empty delimiter can mark no end of an item, so it is an error rather than a single item.
TEST(ParseStringTest, EmptyDelimiterThrows) { EXPECT_THROW(NewUtils()->ParseString("a,b", ""), EOleException); }

// Plain input and output pair, shared by the RemoveAccents and Unescape tables.
struct MapCase {
  std::string input;
  std::string expected;
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

class RemoveAccentsTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(RemoveAccentsTest, PlainLetters) { EXPECT_EQ(NewUtils()->RemoveAccents(GetParam().input), GetParam().expected); }

// Only accented letters change; signs such as º, ª, € and × and the letters Æ and ß stay. In the
// decomposed form the combining mark CC 81 is dropped and its base letter kept. A lone \xC3, the
// start of an unfinished UTF-8 sequence, passes through unchanged.
INSTANTIATE_TEST_SUITE_P(Table, RemoveAccentsTest,
                         ::testing::Values(MapCase{"Ação", "Acao"}, MapCase{"Pão de açúcar", "Pao de acucar"},
                                           MapCase{"ÁÀÂÃÄ áàâãä", "AAAAA aaaaa"}, MapCase{"ÉÈÊË éèêë", "EEEE eeee"},
                                           MapCase{"ÍÌÎÏ íìîï", "IIII iiii"}, MapCase{"ÓÒÔÕÖ óòôõö", "OOOOO ooooo"},
                                           MapCase{"ÚÙÛÜ úùûü", "UUUU uuuu"}, MapCase{"Çç Ññ Ýýÿ", "Cc Nn Yyy"},
                                           MapCase{"a\xCC\x81gua", "agua"},  // decomposed á
                                           MapCase{"R$ 1,00 nº 2ª € Æ ß ×", "R$ 1,00 nº 2ª € Æ ß ×"},
                                           MapCase{"plain ASCII <x/>", "plain ASCII <x/>"}, MapCase{"\xC3", "\xC3"},
                                           MapCase{"", ""}));

class UnescapeTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(UnescapeTest, EntitiesAndCharacterReferences) {
  EXPECT_EQ(NewUtils()->Unescape(GetParam().input), GetParam().expected);
}

// References that cannot be resolved are copied as written instead of failing: unknown names, a
// surrogate such as D800, zero, values above 10FFFF, and missing or malformed digits. Entity names
// are case-sensitive, so "&LT;" stays, while the hexadecimal mark may be x or X. Characters beyond
// ASCII come out as UTF-8: 128512 is U+1F600, the four bytes F0 9F 98 80.
INSTANTIATE_TEST_SUITE_P(
    Table, UnescapeTest,
    ::testing::Values(MapCase{"&lt;a&gt; &amp; &quot;x&quot; &apos;y&apos;", "<a> & \"x\" 'y'"},
                      MapCase{"&#65;&#x42;&#X43;&#x0044;", "ABCD"}, MapCase{"P&#xE3;o &#231;", "Pão ç"},
                      MapCase{"&#8364; &#128512;", "€ \xF0\x9F\x98\x80"}, MapCase{"a&#xD;&#10;b", "a\r\nb"},
                      MapCase{"&amp;lt;", "&lt;"},  // one pass only
                      MapCase{"&nbsp;&LT;", "&nbsp;&LT;"},
                      MapCase{"&#xD800;&#0;&#x110000;&#;&#x;&#12a;", "&#xD800;&#0;&#x110000;&#;&#x;&#12a;"},
                      // Characters XML cannot hold stay as written.
                      MapCase{"&#1;&#x1F;&#xFFFE;&#xFFFF;&#65534;", "&#1;&#x1F;&#xFFFE;&#xFFFF;&#65534;"},
                      MapCase{"a & b; c &", "a & b; c &"}, MapCase{"sem entidades", "sem entidades"}));

struct CzroCase {
  std::string text;
  int length;
  std::string expected;
};

void PrintTo(const CzroCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text) << " to " << c.length; }

class CzroTest : public ::testing::TestWithParam<CzroCase> {};

TEST_P(CzroTest, LeftFillsWithZeros) {
  EXPECT_EQ(NewUtils()->Czro(GetParam().text, GetParam().length), GetParam().expected);
}

// The length is a minimum: "123" to 5 gains two zeros, while text already as long or longer is
// never cut. Zero and negative lengths add nothing.
INSTANTIATE_TEST_SUITE_P(Table, CzroTest,
                         ::testing::Values(CzroCase{"123", 5, "00123"}, CzroCase{"123", 2, "123"},
                                           CzroCase{"123", 3, "123"}, CzroCase{"", 6, "000000"}, CzroCase{"7", 0, "7"},
                                           CzroCase{"7", -1, "7"}, CzroCase{"1234567", 6, "1234567"}));

// The executable's folder without its last component, e.g. "/a/b/" for "/a/b/c/".
std::string ParentOf(const std::string& dir) {
  // Drops the final slash and then cuts after the one before it: "/a/b/c/" becomes "/a/b/c", then
  // "/a/b/". The argument must not be empty and must end in a slash.
  std::string d = dir.substr(0, dir.size() - 1);
  return d.substr(0, d.rfind('/') + 1);
}

TEST(ExpandPathTest, Table) {
  auto utils = NewUtils();
  const std::string exe = fs::ExeDir();
  // The expected values below append straight to this folder, and ParentOf needs its final slash,
  // so the test stops here if any of the three does not hold.
  ASSERT_FALSE(exe.empty());
  ASSERT_EQ(exe.front(), '/');
  ASSERT_EQ(exe.back(), '/');
  struct Case {
    std::string path;
    std::string expected;
  };
  // Relative paths start from the executable's folder, and backslashes count as slashes. A final
  // delimiter is kept if given and not added otherwise: "Log\\" ends in a slash and "Log" does
  // not. Repeated slashes collapse, "." and ".." are resolved, and going above the root stays at
  // "/".
  const Case cases[] = {
      {"", exe},
      {"Log\\", exe + "Log/"},
      {"Log", exe + "Log"},
      {"Templates\\SP\\envio.xml", exe + "Templates/SP/envio.xml"},
      {"a/./b/../c", exe + "a/c"},
      {".", exe},
      {"a/..", exe},
      {"../x", ParentOf(exe) + "x"},
      {"/var/tmp/../log/", "/var/log/"},
      {"\\var\\log", "/var/log"},
      {"//var///log//", "/var/log/"},
      {"/..", "/"},
      {"/../../etc", "/etc"},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(utils->ExpandPath(c.path), c.expected);
  }
}

TEST(GetSpecialDirectoriesTest, TemporaryFolderEndsWithDelimiter) {
  auto utils = NewUtils();
  // Made before the first change, while TMPDIR still has the value the test started with.
  zel::test::ScopedEnv guard("TMPDIR");
  unsetenv("TMPDIR");
  EXPECT_EQ(utils->GetSpecialDirectories(1), "/tmp/");
  // The last argument, 1, allows overwriting; with 0 the later calls would leave the earlier value
  // in place.
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(utils->GetSpecialDirectories(1), "/var/tmp/");
  setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(utils->GetSpecialDirectories(1), "/var/tmp/");
  // An empty variable counts as unset and gives the default folder, not a bare "/".
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(utils->GetSpecialDirectories(1), "/tmp/");
  // Code 1 is the only one accepted here; its neighbours, a negative and a large one must throw,
  // with the refused code in the message.
  for (int other : {0, 2, -1, 100}) {
    EXPECT_THAT(OleMessage([&] { utils->GetSpecialDirectories(other); }), HasSubstr(std::to_string(other)));
  }
}

}  // namespace
}  // namespace zel::govx
