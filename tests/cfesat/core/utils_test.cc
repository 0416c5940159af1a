/*
 * Checks the free functions that take driver replies, sale batches, XML, paths and log names apart
 * or build them, mostly through tables of input and expected output. The batch tests compare two
 * routes over the same text: ByIndex asks for one item at a time, while OnePass collects them from
 * ForEachCFe and also holds GetCFes to the same result. The masking tests cover documents the
 * parser accepts and text it refuses, which follow different rules. Two pieces of state outlive a
 * single call: the system code page, which one test switches, and the counter of examined bytes,
 * which is read as a difference.
 */
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatUtils.h"
#include "test_support.h"
#include "zel/platform/codepage.h"
#include "zel/platform/fs.h"

namespace zel {
namespace {

using test::TempDir;

// Positions count from 1, so the first and last entries of items probe one place below and one
// above the valid range, and both must read as empty.
struct ParseCase {
  std::string delimiter, text;
  int count;
  std::vector<std::string> items;  // items 0 .. count+1
};

// A leading delimiter opens an empty item but a trailing one does not: "|x" counts 2 and "a|b|"
// also counts 2. Empty text still counts as one item. In the last row five delimiters end five
// items, the fifth being empty.
TEST(TzelStringParse, Table) {
  const ParseCase cases[] = {
      {"|", "a|b|c", 3, {"", "a", "b", "c", ""}},
      {"|", "a|b|", 2, {"", "a", "b", ""}},
      {"|", "|x", 2, {"", "", "x", ""}},
      {";", "", 1, {"", "", ""}},
      {"|", "1|06000|0000|Emitido||", 5, {"", "1", "06000", "0000", "Emitido", "", "", ""}},
  };
  for (const ParseCase& c : cases) {
    TzelStringParse p;
    p.SetDemiliter(c.delimiter);
    p.SetText(c.text);
    EXPECT_EQ(p.Count(), c.count) << c.text;
    for (std::size_t i = 0; i < c.items.size(); ++i) EXPECT_EQ(p.GetItem(int(i)), c.items[i]) << c.text << " #" << i;
  }
  TzelStringParse empty;
  EXPECT_EQ(empty.Delimiter(), ";");
  EXPECT_EQ(empty.GetItem(1), "");
  EXPECT_EQ(empty.GetItem(-1), "");
}

// Splitting "1|06000|0000|ok|||QUJD|x" at the bars puts QUJD in seventh place, after two empty
// fields. The error reply has just three fields, so asking for the seventh gives an empty string
// instead of failing, while the return code is still read from the second.
TEST(RetornaCampoRespostaSAT, FieldSevenOrEmpty) {
  EXPECT_EQ(RetornaCampoRespostaSAT("1|06000|0000|ok|||QUJD|x", TRetornoEnviarCancelarVenda::rcArquivoCFeSAT), "QUJD");
  EXPECT_EQ(RetornaCampoRespostaSAT("1|06001|erro", TRetornoEnviarCancelarVenda::rcArquivoCFeSAT), "");
  EXPECT_EQ(RetornaCampoRespostaSAT("1|06001|erro", TRetornoEnviarCancelarVenda::rcCodigoRetorno), "06001");
}

// In the last case E7 opens a three-byte UTF-8 sequence, but E3 is not a continuation byte, so the
// reply is not valid UTF-8. A null reply gives an empty string.
TEST(TrataRespostaDLL, DecodesUtf8AndKeepsInvalidBytes) {
  EXPECT_EQ(TrataRespostaDLL("1|08000|SAT em operação", false), "1|08000|SAT em operação");
  EXPECT_EQ(TrataRespostaDLL(nullptr, false), "");
  // Invalid UTF-8 is read as windows-1252 instead of being dropped.
  EXPECT_EQ(TrataRespostaDLL("fun\xE7\xE3o|QUJD", false), "função|QUJD");
}

// With the flag true the bytes are read in the system code page, so the same word arrives as
// different bytes in the two halves. The test leaves the setting at Utf8.
TEST(TrataRespostaDLL, EmulatorReadsSystemCodePage) {
  codepage::SetSystemCodePage(codepage::CodePage::Windows1252);
  EXPECT_EQ(TrataRespostaDLL("a\xE7\xE3o", true), "ação");
  codepage::SetSystemCodePage(codepage::CodePage::Utf8);
  EXPECT_EQ(TrataRespostaDLL("ação", true), "ação");
}

TEST(States, ListAndCodes) {
  const TStringArray ufs = GetListaUFs();
  // Stops the test on a wrong size, since ufs[19] below would otherwise read out of range.
  ASSERT_EQ(ufs.size(), 27u);
  EXPECT_EQ(ufs.front(), "RO");
  EXPECT_EQ(ufs[19], "SP");
  EXPECT_EQ(ufs.back(), "DF");
  // Mixed case on purpose: the lookup ignores it. The values are the IBGE state codes.
  const std::pair<const char*, int> codes[] = {{"sp", 35}, {"RJ", 33}, {"RO", 11}, {"df", 53}, {"Ms", 50}};
  for (auto [uf, code] : codes) EXPECT_EQ(GetCodigoUF(uf), code) << uf;
  EXPECT_THROW_MSG(GetCodigoUF("XX"), EzelCFeSatGetCodigoUFException, "Problema ao selecionar código da uf: XX");
}

// An ampersand that already starts an entity is left alone, so escaping twice does no harm: in
// "AT&T &amp; co" just the first one changes.
TEST(EscaparCaracteresEspeciaisXml, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"a & b", "a &amp; b"},
      {"&amp;", "&amp;"},
      {"<x>", "&lt;x&gt;"},
      {"'\"", "&apos;&quot;"},
      {"&lt;&gt;&quot;&apos;", "&lt;&gt;&quot;&apos;"},
      {"AT&T &amp; co", "AT&amp;T &amp; co"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(EscaparCaracteresEspeciaisXml(in), out) << in;
}

TEST(TextChecks, NumericCnpjAndKey) {
  // Empty text counts as numeric, so a caller that needs digits must also check the length.
  EXPECT_TRUE(StringNumerica(""));
  EXPECT_TRUE(StringNumerica("0123"));
  EXPECT_FALSE(StringNumerica("12a4"));
  EXPECT_TRUE(CnpjValido("11111111111111"));
  // One digit short, one too many, then values with a character that is not a digit. A leading
  // blank or plus sign would get through a conversion such as strtol, so the check has to look at
  // the characters themselves.
  for (const char* bad :
       {"1111111111111", "111111111111111", "1111111111111a", " 1111111111111", "+1111111111111", "$111111111111F"}) {
    EXPECT_FALSE(CnpjValido(bad)) << bad;
  }
  EXPECT_TRUE(ChaveAcessoValida(std::string(44, '3')));
  EXPECT_FALSE(ChaveAcessoValida(std::string(43, '3')));
  // The path is 22 characters long and 22 digits follow, so the text has the right length of 44
  // and must be refused for its characters.
  EXPECT_FALSE(ChaveAcessoValida("../../../../etc/passwd" + std::string(22, '1')));
}

TEST(Batch, CountAndIndex) {
  const std::string a = "<CFe><infCFe Id=\"CFe" + std::string(44, '1') + "\"></infCFe></CFe>";
  const std::string b = "<CFe><infCFe Id=\"CFe" + std::string(44, '2') + "\"></infCFe></CFe>";
  // The line breaks between the documents belong to neither item: the cuts below equal a and b
  // exactly.
  const std::string lote = a + "\n" + b + "\n";
  EXPECT_EQ(GetNumCFes(lote), 2);
  EXPECT_EQ(GetCFeByIndex(0, lote), a);
  EXPECT_EQ(GetCFeByIndex(1, lote), b);
  // Indexes start at 0, so 2 is just past the end. That case and a document with no closing tag
  // both give an empty string, without an exception.
  EXPECT_EQ(GetCFeByIndex(2, lote), "");
  EXPECT_EQ(GetCFeByIndex(0, "<CFe><infCFe>"), "");
  EXPECT_EQ(GetChaveXml(b), std::string(44, '2'));
  EXPECT_THROW_MSG(GetChaveXml("<CFe/>"), EzelCFeSatGetChaveXmlException, "Não foi encontrado chave no Xml.");
  // Read from the parsed document: any quotes and blanks, never a comment.
  const std::string chave(44, '7');
  for (const std::string& xml :
       {"<CFe><infCFe Id='CFe" + chave + "'/></CFe>", "<CFe><infCFe Id =\n\"CFe" + chave + "\"/></CFe>",
        "<CFe><!-- Id=\"CFe" + std::string(44, '1') + "\" --><infCFe Id=\"CFe" + chave + "\"/></CFe>"}) {
    EXPECT_EQ(GetChaveXml(xml), chave) << xml;
  }
  // The key has the right length, but the prefix must be CFe; another prefix is reported just like
  // a missing Id.
  EXPECT_THROW_MSG(GetChaveXml("<CFe><infCFe Id=\"NFe" + chave + "\"/></CFe>"), EzelCFeSatGetChaveXmlException,
                   "Não foi encontrado chave no Xml.");
  EXPECT_EQ(GetChaveCanceladaXml("<CFeCanc><infCFe chCanc = 'CFe" + chave + "'/></CFeCanc>"), chave);
  // A missing chCanc gives an empty string, whereas a missing Id makes GetChaveXml throw.
  EXPECT_EQ(GetChaveCanceladaXml("<CFeCanc><infCFe/></CFeCanc>"), "");
}

// What walking a batch by index gives: GetCFeByIndex(i) for every i below
// GetNumCFes.
std::vector<std::string> ByIndex(const std::string& lote) {
  std::vector<std::string> out;
  for (int i = 0, n = GetNumCFes(lote); i < n; ++i) out.push_back(GetCFeByIndex(i, lote));
  return out;
}

// Collects the items of a single walk and checks on the way that the callback's index runs 0, 1, 2
// without gaps: out.size() is read before the item is added. The views are copied into strings, so
// the result does not depend on lote staying alive.
std::vector<std::string> OnePass(const std::string& lote) {
  std::vector<std::string> out;
  ForEachCFe(lote, [&](int i, std::string_view cfe) {
    EXPECT_EQ(i, static_cast<int>(out.size()));
    out.emplace_back(cfe);
  });
  EXPECT_EQ(GetCFes(lote), out);
  return out;
}

TEST(Batch, OnePassCutsAsByIndex) {
  const std::string venda = "<CFe><infCFe><ide/><obs>Sabão</obs></infCFe></CFe>";
  // Awkward inputs matter here because both routes must agree even on malformed text. In the two
  // rows about nine characters, the second start sits at offset 6 and at offset 9.
  const std::string cases[] = {
      "",
      " \r\n\t ",
      "</CFe>",
      "<CFe",
      "abc<CFe",
      "<CFe>",
      "<CFe></CFe>",
      venda,
      venda + "\r\n" + venda + "\r\n" + venda + "\r\n",
      venda + venda + venda,    // several on one line
      "<CFe><infCFe>",          // no closing tag
      venda + "<CFe><infCFe>",  // the last one open
      "<CFe><infCFe>" + venda,  // two starts, one end
      "<CFe>x<CFe>y</CFe>",     // a start within nine characters is skipped
      "<CFe>xyzw<CFe>y</CFe>",  // nine characters on: found
      "<CFe<CFe<CFe<CFe</CFe>",
      "<CFe><a>&lt;CFe&gt;</a><b>text <CFe in text</b></CFe>",   // "<CFe" inside the text
      "<CFe><obs><![CDATA[<CFe>x</CFe>]]></obs></CFe>" + venda,  // and in CDATA
      "<CFe a=\"<CFe\" b='</CFe>'>x</CFe>",                      // and in attributes
      "<CFeCanc><infCFe/></CFeCanc>" + venda,
      "<cfe></cfe>" + venda + "<CFE></CFE>",  // case matters
      "</CFe></CFe><CFe>a</CFe></CFe><CFe>b",
  };
  for (const std::string& lote : cases) {
    EXPECT_EQ(OnePass(lote), ByIndex(lote)) << lote;
    EXPECT_EQ(GetCFeByIndex(GetNumCFes(lote), lote), "") << lote;
  }
  // Literal results, since the comparison above would also pass if both routes were wrong in the
  // same way. With two starts and one end, both items run to the same closing tag, so the first
  // contains the second. A last start without an end still counts, as an empty item.
  EXPECT_EQ(OnePass(venda + " " + venda), (std::vector<std::string>{venda, venda}));
  EXPECT_EQ(OnePass("<CFe><infCFe>" + venda), (std::vector<std::string>{"<CFe><infCFe>" + venda, venda}));
  EXPECT_EQ(OnePass(venda + "<CFe><infCFe>"), (std::vector<std::string>{venda, ""}));
}

TEST(Batch, OnePassCutsAsByIndexOnRandomBatches) {
  // Fragments as well as whole tags, so that "<", "C", "F", "e" can join into a start by chance
  // and tags can end up cut short or nested.
  const std::string pieces[] = {"<CFe", "</CFe>", "<CFe>", "x", "\n", "<", "/", "C", "F", "e", ">", "<![CDATA[<CFe>]]>",
                                "é",    "</CF",   "<CF"};
  // The fixed seed makes the engine repeat its output on each run, so a failing batch can be
  // reproduced.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::string lote;
    const int length = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < length; ++i) lote += pieces[rng() % std::size(pieces)];
    ASSERT_EQ(OnePass(lote), ByIndex(lote)) << lote;
  }
}

TEST(Batch, OnePassLooksAtEachByteAtMostTwice) {
  const std::string venda = "<CFe><infCFe><ide/>" + std::string(200, 'x') + "</infCFe></CFe>\r\n";
  std::string lote;
  for (int i = 0; i < 1000; ++i) lote += venda;
  // Starts with no closing tag after them must not send a search to the end each time.
  const std::string abertas = lote + std::string(1000, 'y') + [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "<CFe><infCFe>";
    return s;
  }();
  for (const std::string& l : {lote, abertas}) {
    // The counter keeps growing across calls, so only the difference counts. GetNumCFes is called
    // after the limit is checked, to keep its own scan out of the figure.
    const std::uint64_t antes = TEST_BytesExaminadosLote();
    const std::size_t n = GetCFes(l).size();
    EXPECT_LE(TEST_BytesExaminadosLote() - antes, 2 * l.size());
    EXPECT_EQ(static_cast<int>(n), GetNumCFes(l));
  }
  // Taking them by index scans from the start each time.
  const std::uint64_t antes = TEST_BytesExaminadosLote();
  ByIndex(lote);
  // With 1000 items, rescanning covers half the batch on average, some 500 batch lengths in total,
  // well above 100. This also shows that the counter really moves, without which the limit above
  // would prove nothing.
  EXPECT_GT(TEST_BytesExaminadosLote() - antes, 100 * lote.size());
}

TEST(XPath, KeysOfSaleAndCancellation) {
  const std::string key = "35150911111111111111591234567890001234567890";
  const std::string venda = "<CFe><infCFe Id=\"CFe" + key + "\" versao=\"0.06\"><ide/></infCFe></CFe>";
  EXPECT_EQ(getIDNotaXPath(venda, false), key);
  // The flag decides whether the CFe prefix stays in front of the key.
  EXPECT_EQ(getIDNotaXPath(venda, true), "CFe" + key);
  EXPECT_EQ(getchCancNotaXPath(venda, false), "");
  // Id and chCanc carry different keys, so returning the wrong attribute would show.
  const std::string canc =
      "<CFeCanc><infCFe Id=\"CFe" + std::string(44, '9') + "\" chCanc=\"CFe" + key + "\"/></CFeCanc>";
  EXPECT_EQ(getchCancNotaXPath(canc, false), key);
  EXPECT_EQ(GetNumNotasXPath(venda), 1);
  EXPECT_EQ(getXmlNotaXPath(0, venda, "ide"), "<ide/>");
  EXPECT_EQ(getXmlNotaXPath(1, venda, "ide"), "");
}

TEST(GetValueTag, PlainSearch) {
  const std::string xml = "<a><vCFe>10.00</vCFe><b><x>1</x></b><x>2</x></a>";
  EXPECT_EQ(GetValueTag("vCFe", xml), "10.00");
  // The first match in the text wins, at whatever depth: the x inside b comes before its sibling.
  EXPECT_EQ(GetValueTag("x", xml), "1");
  EXPECT_EQ(GetValueTag("x", xml, "b"), "1");
  EXPECT_EQ(GetValueTag("nada", xml), "");
  // A closing tag that comes before the opening one does not count as its end.
  EXPECT_EQ(GetValueTag("x", "</x><x>"), "");
}

TEST(SchemaVersion, Texts) {
  // The two directions use different spellings: the text written has an underscore, the text read
  // has none, so one cannot be fed to the other. Reading is also case-sensitive.
  EXPECT_EQ(VersaoEsquemaToStr(TVersaoEsquema::ve0006), "ve_0006");
  EXPECT_EQ(StrToVersaoEsquema("ve0006"), TVersaoEsquema::ve0006);
  EXPECT_THROW_MSG(StrToVersaoEsquema("VE0006"), EzelCFeSatStrToVersaoEsquemaException,
                   "Versão de Esquema informado: VE0006 não é suportada. \rUtilize: ve0006");
}

TEST(Paths, ExpandPathAndFolders) {
  const std::string exe = fs::ExeDir();
  EXPECT_EQ(GetActualDir(), exe);
  EXPECT_EQ(ExpandPath(""), exe);
  TempDir dir;
  // The folder has to exist first: ExpandPath adds the closing slash to an existing folder and
  // leaves an unknown path as it was.
  fs::ForceDirectories(dir.Path() + "sub");
  EXPECT_EQ(ExpandPath(dir.Path() + "sub"), dir.Path() + "sub/");
  EXPECT_EQ(ExpandPath(dir.Path() + "nao-existe"), dir.Path() + "nao-existe");
  // Relative paths hang from the executable's folder, not the working directory, and backslashes
  // become slashes.
  EXPECT_EQ(ExpandPath("relativo/x.ini"), exe + "relativo/x.ini");
  EXPECT_EQ(ExpandPath("rel\\x.ini"), exe + "rel/x.ini");
  std::string p = "a";
  FixSlash(p);
  EXPECT_EQ(p, "a/");
  FixSlash(p);
  EXPECT_EQ(p, "a/");
  EXPECT_TRUE(zelDirectoryExists(dir.Path()));
  EXPECT_FALSE(zelDirectoryExists(dir.Path() + "nao-existe"));
}

TEST(LogFileName, FormatAndDistinctNames) {
  // The group after the six date and time fields accepts 0 to 999 without leading zeros: 7 fits,
  // 007 does not.
  const std::regex form(R"(\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}-([1-9]\d{0,2}|0)-123-ret-env-cfe\.txt)");
  const std::string a = GetLogFileNameSAT("ret-env-cfe", "123", "txt");
  const std::string b = GetLogFileNameSAT("ret-env-cfe", "123", "txt");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  // Two calls in quick succession with the same arguments must still differ, or one log would
  // overwrite the other.
  EXPECT_NE(a, b);
  // Session -5 shows a double hyphen, the separator plus the sign. Session 0 is written like any
  // other, but an empty one drops out together with its separator.
  EXPECT_NE(GetLogFileNameSAT("x", "-5", "xml").find("--5-x.xml"), std::string::npos);
  EXPECT_NE(GetLogFileNameSAT("x", "0", "xml").find("-0-x.xml"), std::string::npos);
  EXPECT_EQ(GetLogFileNameSAT("x", "", "xml").find("--"), std::string::npos);
}

TEST(PreencherTemplate, OwnSubstitutionOnly) {
  // Inserted values are not scanned again, so a "%s" inside a value stays as text. Missing values
  // become empty, "%%" becomes "%" and "%d" is left alone.
  EXPECT_EQ(PreencherTemplate("<a>%s</a><b>%s</b>", {"1", "%s%d"}), "<a>1</a><b>%s%d</b>");
  EXPECT_EQ(PreencherTemplate("%s|%s|%s", {"x"}), "x||");
  EXPECT_EQ(PreencherTemplate("100%% %d", {}), "100% %d");
}

TEST(MascararSegredosRede, Table) {
  // Names match in full, whatever their case or namespace prefix, so senhas stays visible. The
  // mask has a fixed width of eight, which hides the length, and even an empty element gets it,
  // though a self-closing one does not. A closing tag inside CDATA does not end the element, and
  // an unclosed one is masked to the end.
  const std::pair<std::string, std::string> cases[] = {
      {"<config><codigo>segredo1</codigo></config>", "<config><codigo>********</codigo></config>"},
      {"<SENHA tipo=\"x\">segredo1</SENHA>", "<SENHA tipo=\"x\">********</SENHA>"},
      {"<proxy_senha><![CDATA[seg</proxy_senha>redo]]></proxy_senha>", "<proxy_senha>********</proxy_senha>"},
      {"<n:senha>segredo1</n:senha>", "<n:senha>********</n:senha>"},
      {"<senha>segredo1", "<senha>********"},
      {"<config><senhas>visivel</senhas><usuario>u</usuario></config>",
       "<config><senhas>visivel</senhas><usuario>u</usuario></config>"},
      {"<senha/><codigo></codigo>", "<senha/><codigo>********</codigo>"},
  };
  for (const auto& [in, out] : cases) {
    const std::string masked = MascararSegredosRede(in);
    EXPECT_EQ(masked, out) << in;
    EXPECT_EQ(masked.find("segredo"), std::string::npos) << in;
  }
}

// A document the parser accepts: the content of every codigo, senha and
// proxy_senha element is masked and every other byte stays as written.
TEST(MascararSegredosRede, ParsedDocumentMasksElementTextOnly) {
  // The quote and "<" inside the comment, and the "<senha>" inside the processing instruction,
  // must not be taken for markup. Nested content collapses into one mask: the inner </senha> does
  // not end the outer element.
  const std::pair<std::string, std::string> cases[] = {
      {"<config><!-- rede <d'Avila --><codigo>K</codigo><senha>P</senha></config>",
       "<config><!-- rede <d'Avila --><codigo>********</codigo><senha>********</senha></config>"},
      {"<?xml version=\"1.0\"?><?pi <senha>x?><config><senha>d'Avila</senha></config>",
       "<?xml version=\"1.0\"?><?pi <senha>x?><config><senha>********</senha></config>"},
      {"<config><senha>a<!-- b -->c<?d e?><x>f</x><senha>g</senha></senha><usuario>u</usuario></config>",
       "<config><senha>********</senha><usuario>u</usuario></config>"},
      {"<c:config xmlns:c=\"urn:x\"><c:senha a=\"1\"><![CDATA[<P>]]></c:senha ></c:config>",
       "<c:config xmlns:c=\"urn:x\"><c:senha a=\"1\">********</c:senha ></c:config>"},
      // Attributes, comments and other elements are not a secret element's text.
      {"<config senha=\"v1\" codigo='v2'>\n  <ssid a = 'x>y'>Loja &amp; Cia</ssid>\n  <!-- <senha>v3</senha> -->\n"
       "  <lanIP>192.168.0.10</lanIP><x:proxy_senha xmlns:x=\"urn:y\">1</x:proxy_senha>\n</config>",
       "<config senha=\"v1\" codigo='v2'>\n  <ssid a = 'x>y'>Loja &amp; Cia</ssid>\n  <!-- <senha>v3</senha> -->\n"
       "  <lanIP>192.168.0.10</lanIP><x:proxy_senha xmlns:x=\"urn:y\">********</x:proxy_senha>\n</config>"},
      {"<config><senha/><codigo></codigo><Proxy_Senha>&#80;</Proxy_Senha></config>",
       "<config><senha/><codigo>********</codigo><Proxy_Senha>********</Proxy_Senha></config>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MascararSegredosRede(in), out) << in;
}

// Text the parser refuses: every run of text between tags that stand on their
// own is masked, whatever element it may belong to.
TEST(MascararSegredosRede, UnparsedTextMasksEveryElementText) {
  // The unquoted a=1 is not well-formed XML and is what sends those rows down this path; the tag
  // itself is then masked as text. Harmless elements such as usuario lose their content too,
  // unlike in a parsed document. In the row with a='<' the opening tag and its text merge into one
  // masked run, and empty input stays empty.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"senha=P", "********"},
      {"<config><senha>P</config>", "<config><senha>********</config>"},
      {"<config><!-- rede <d'Avila --><codigo>K</codigo><usuario>u</usuario>",
       "<config>********<codigo>********</codigo><usuario>********</usuario>"},
      {"<config a=1><senha>P</senha></config>", "********<senha>********</senha></config>"},
      {"<!DOCTYPE c [<!ENTITY e \"P\">]><c><senha>&e;</senha></c>", "********<c><senha>********</senha></c>"},
      {"<c><senha a='<'>P</senha></c>", "<c>********</senha></c>"},
      // What looks like a tag inside CDATA, a comment or a processing
      // instruction is text all the same.
      {"<config a=1><senha><![CDATA[<K>]]></senha></config>", "********<senha>********</senha></config>"},
      {"<config a=1><senha><!-- <K> --></senha></config>", "********<senha>********</senha></config>"},
      {"<config a=1><senha><?p <K>?></senha></config>", "********<senha>********</senha></config>"},
      {"<config a=1><senha><![CDATA[<K>", "********<senha>********"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MascararSegredosRede(in), out) << in;
}

}  // namespace
}  // namespace zel
