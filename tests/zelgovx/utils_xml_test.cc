/*
 * Checks how an XML helper object selects nodes by XPath, reads root attributes by position and
 * rewrites XML onto one line, and how these calls refuse bad input. Each test builds its own
 * helper with NewUtils(), so tests share nothing but the constant documents kCupom and kPedido and
 * can run in any order. Value-parameterised suites hold the input and output tables, while plain
 * tests cover errors, entities and round trips. Failures are expected as EOleException, with the
 * message text read through OleMessage.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "test_support.h"

namespace zel::govx {
namespace {

using testing::DataFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::OleMessage;
using testing::ReadBytes;

// Indentation and line breaks sit around the two det elements but never inside them, so the det
// results expected below contain no layout whitespace. The first xProd holds an escaped ampersand,
// which separates decoded text from serialised markup.
const std::string kCupom =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<CFe>\n"
    "  <infCFe Id=\"CFe35150812345678000190599000001230000011234567\" versao=\"0.06\">\n"
    "    <ide><cUF>35</cUF><nCFe>000123</nCFe></ide>\n"
    "    <det nItem=\"1\"><prod><xProd>Café &amp; leite</xProd></prod></det>\n"
    "    <det nItem=\"2\"><prod><xProd>Pão</xProd></prod></det>\n"
    "  </infCFe>\n"
    "</CFe>\n";

struct SingleCase {
  std::string xpath;
  // True asks for the decoded text of the node, false for its markup: //cUF gives 35 or
  // <cUF>35</cUF>, and an attribute gives its bare value or name="value". Expressions yielding a
  // number or string are expected as plain text under either setting.
  bool textContent;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SingleCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const SingleCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.xpath) << " text=" << c.textContent;
}

class XPathSingleTest : public ::testing::TestWithParam<SingleCase> {};

// Several rows match more than one node, such as //xProd with two hits, and expect only the first.
// The assertion on the return value stops the test before a stale result is compared.
TEST_P(XPathSingleTest, SelectsFirstNodeInDocumentOrder) {
  auto utils = NewUtils();
  std::string value = "untouched";
  ASSERT_TRUE(utils->XPathSelectSingleNode(kCupom, GetParam().xpath, value, "", GetParam().textContent));
  EXPECT_EQ(value, GetParam().expected);
}

// The row (//det)[2]//xProd needs its parentheses: they index the whole node set, whereas //det[2]
// would count within each parent. count(//det) must come back as 2 with no decimals, and
// string(//nCFe) must keep its leading zeros.
INSTANTIATE_TEST_SUITE_P(
    Table, XPathSingleTest,
    ::testing::Values(SingleCase{"//infCFe/@Id", true, "CFe35150812345678000190599000001230000011234567"},
                      SingleCase{"//infCFe/@Id", false, "Id=\"CFe35150812345678000190599000001230000011234567\""},
                      SingleCase{"//cUF", true, "35"}, SingleCase{"//cUF", false, "<cUF>35</cUF>"},
                      SingleCase{"//cUF/text()", false, "35"}, SingleCase{"//xProd", true, "Café & leite"},
                      SingleCase{"//xProd", false, "<xProd>Café &amp; leite</xProd>"},
                      SingleCase{"(//det)[2]//xProd", true, "Pão"},
                      SingleCase{"//*[local-name()=\"det\"]", false,
                                 "<det nItem=\"1\"><prod><xProd>Café &amp; leite</xProd></prod></det>"},
                      SingleCase{"//det/@nItem", true, "1"}, SingleCase{"count(//det)", true, "2"},
                      SingleCase{"string(//nCFe)", false, "000123"}));

// The two selectors treat their output differently when nothing matches: the single value keeps
// its previous content, while the vector is emptied of its old entry.
TEST(XPathTest, NotFoundGivesFalseAndLeavesValue) {
  auto utils = NewUtils();
  std::string value = "untouched";
  EXPECT_FALSE(utils->XPathSelectSingleNode(kCupom, "//nada", value, "", true));
  EXPECT_EQ(value, "untouched");
  EXPECT_FALSE(utils->XPathSelectSingleNode(kCupom, "//infCFe/@chCanc", value, "", true));
  // string() of an empty node set is an empty string rather than an error, and that empty result
  // counts as not found.
  EXPECT_FALSE(utils->XPathSelectSingleNode(kCupom, "string(//nada)", value, "", true));
  std::vector<std::string> nodes{"old"};
  EXPECT_FALSE(utils->XPathSelectNodes(kCupom, "//nada", nodes, "", false));
  EXPECT_THAT(nodes, IsEmpty());
}

TEST(XPathTest, SelectNodesInDocumentOrder) {
  auto utils = NewUtils();
  std::vector<std::string> nodes;
  ASSERT_TRUE(utils->XPathSelectNodes(kCupom, "//xProd | //cUF", nodes, "", true));
  EXPECT_THAT(nodes, ElementsAre("35", "Café & leite", "Pão"));
  // The union names the second det first, yet nItem 1 is expected first: order follows the
  // document, not the expression. The vector is reused from the call above, so the exact match
  // also proves that earlier results are replaced, not appended to.
  ASSERT_TRUE(utils->XPathSelectNodes(kCupom, "(//det)[2]/@nItem | (//det)[1]/@nItem", nodes, "", false));
  EXPECT_THAT(nodes, ElementsAre("nItem=\"1\"", "nItem=\"2\""));
  ASSERT_TRUE(utils->XPathSelectNodes(kCupom, "//det", nodes, "", false));
  EXPECT_THAT(nodes, ElementsAre("<det nItem=\"1\"><prod><xProd>Café &amp; leite</xProd></prod></det>",
                                 "<det nItem=\"2\"><prod><xProd>Pão</xProd></prod></det>"));
  ASSERT_TRUE(utils->XPathSelectNodes(kCupom, "//det", nodes, "", true));
  EXPECT_THAT(nodes, ElementsAre("Café & leite", "Pão"));
  // Relative expressions start at the document.
  ASSERT_TRUE(utils->XPathSelectNodes(kCupom, ".//xProd", nodes, "", true));
  EXPECT_THAT(nodes, ElementsAre("Café & leite", "Pão"));
}

// In markup form the line feed stays &#10;, because a raw newline inside an attribute would be
// normalised to a space when parsed again. The apostrophe needs no escape since the value is
// delimited by double quotes.
TEST(XPathTest, AttributeValueIsEscaped) {
  auto utils = NewUtils();
  std::string value;
  ASSERT_TRUE(
      utils->XPathSelectSingleNode("<a v=\"x &quot;y&quot; &lt; z&#10;w &amp; 'q'\"/>", "/a/@v", value, "", false));
  EXPECT_EQ(value, "v=\"x &quot;y&quot; &lt; z&#10;w &amp; 'q'\"");
  ASSERT_TRUE(
      utils->XPathSelectSingleNode("<a v=\"x &quot;y&quot; &lt; z&#10;w &amp; 'q'\"/>", "/a/@v", value, "", true));
  EXPECT_EQ(value, "x \"y\" < z\nw & 'q'");
}

// Both children have the local name item but differ in namespace: the unprefixed one takes the
// default urn:b, and p:item is in urn:a. A query that ignored namespaces would therefore pick the
// wrong text.
const std::string kPedido =
    "<p:pedido xmlns:p=\"urn:a\" xmlns=\"urn:b\" xmlns:q=\"urn:q\">"
    "<item q:n=\"1\">um</item><p:item>dois</p:item></p:pedido>";

struct NsCase {
  std::string xpath;
  // Whitespace-separated xmlns:prefix="uri" declarations, in single or double quotes, that bind
  // the prefixes used in xpath. Only the URI has to agree with the document: a:item finds p:item
  // because both mean urn:a.
  std::string ns;
  bool textContent;
  std::string expected;
};

void PrintTo(const NsCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.xpath) << " ns=" << ::testing::PrintToString(c.ns) << " text=" << c.textContent;
}

class XPathNamespaceTest : public ::testing::TestWithParam<NsCase> {};

TEST_P(XPathNamespaceTest, PrefixesComeFromTheNamespaceText) {
  auto utils = NewUtils();
  std::string value;
  ASSERT_TRUE(utils->XPathSelectSingleNode(kPedido, GetParam().xpath, value, GetParam().ns, GetParam().textContent));
  EXPECT_EQ(value, GetParam().expected);
}

// Results keep the prefixes of the document, not those of the query, so @x:n comes back as
// q:n="1". The last row needs no declarations because local-name() compares the name without its
// namespace.
INSTANTIATE_TEST_SUITE_P(
    Table, XPathNamespaceTest,
    ::testing::Values(NsCase{"//a:item", "xmlns:a=\"urn:a\"", true, "dois"},
                      NsCase{"//b:item", "xmlns:a='urn:a'  xmlns:b=\"urn:b\"", true, "um"},
                      NsCase{"//b:item", "\r\n xmlns:b = \"urn:b\" ", true, "um"},
                      // An element on its own declares the namespaces it uses.
                      NsCase{"//b:item", "xmlns:b=\"urn:b\"", false,
                             "<item xmlns=\"urn:b\" xmlns:q=\"urn:q\" q:n=\"1\">um</item>"},
                      NsCase{"//a:item", "xmlns:a=\"urn:a\"", false, "<p:item xmlns:p=\"urn:a\">dois</p:item>"},
                      NsCase{"//b:item/@x:n", "xmlns:b=\"urn:b\" xmlns:x=\"urn:q\"", false, "q:n=\"1\""},
                      NsCase{"//*[local-name()='item'][2]", "", true, "dois"}));

// In XPath 1.0 an unprefixed name means no namespace at all, so //item misses even the element
// that is written without a prefix, which is in urn:b by default.
TEST(XPathTest, WithoutNamespaceTextNamespacedNodesAreNotMatched) {
  auto utils = NewUtils();
  std::string value;
  EXPECT_FALSE(utils->XPathSelectSingleNode(kPedido, "//item", value, "", true));
}

TEST(XPathTest, InvalidInputThrows) {
  auto utils = NewUtils();
  std::string value;
  std::vector<std::string> nodes;
  // In order: empty, blank, plain text, mismatched tags, an undeclared entity and two root
  // elements. Each must throw rather than return false, which is reserved for a valid query
  // without a match.
  const std::string badXml[] = {"", "   ", "not xml", "<a><b></a>", "<a>&foo;</a>", "<a/><b/>"};
  for (const std::string& xml : badXml) {
    SCOPED_TRACE(xml);
    EXPECT_THAT(OleMessage([&] { utils->XPathSelectSingleNode(xml, "/a", value, "", true); }),
                HasSubstr("Invalid XML"));
    EXPECT_THROW(utils->XPathSelectNodes(xml, "/a", nodes, "", true), EOleException);
  }
  EXPECT_THAT(OleMessage([&] { utils->XPathSelectSingleNode("<a><b></a>", "/a", value, "", true); }),
              HasSubstr("line 1"));
  // The last entry is well-formed XPath but fails because no namespace text binds the prefix p.
  const std::string badXPath[] = {"", "//[", "///", "//a[", "p:item"};
  for (const std::string& xpath : badXPath) {
    SCOPED_TRACE(xpath);
    EXPECT_THROW(utils->XPathSelectSingleNode("<a/>", xpath, value, "", true), EOleException);
  }
  EXPECT_THAT(OleMessage([&] { utils->XPathSelectNodes("<a/>", "//[", nodes, "", true); }),
              HasSubstr("Invalid XPath \"//[\": invalid expression"));
  EXPECT_THAT(OleMessage([&] { utils->XPathSelectNodes("<a/>", "p:a", nodes, "", true); }),
              HasSubstr("undefined namespace prefix"));
  // An unknown function: libxml2 names it on its own channel, which the message takes, not standard error.
  ::testing::internal::CaptureStderr();
  const std::string unknown = OleMessage([&] { utils->XPathSelectNodes("<a/>", "cal-name()", nodes, "", true); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(unknown, HasSubstr("cal-name"));
  const std::string badNs[] = {"p=\"urn:a\"",     "xmlns=\"urn:a\"",  "xmlns:p=urn:a",
                               "xmlns:p=\"urn:a", "xmlns:=\"urn:a\"", "xmlns:p=\"\""};
  for (const std::string& ns : badNs) {
    SCOPED_TRACE(ns);
    EXPECT_THAT(OleMessage([&] { utils->XPathSelectNodes(kPedido, "/*", nodes, ns, true); }),
                HasSubstr("Invalid namespace text"));
  }
}

TEST(EntityTest, BillionLaughsIsRefused) {
  auto utils = NewUtils();
  std::string xml = ReadBytes(DataFile("billion_laughs.xml"));
  // Confirms that the data file was really read, so the refusals below cannot come from an empty
  // or wrong document.
  ASSERT_THAT(xml, HasSubstr("lol9"));
  std::string value;
  EXPECT_THAT(OleMessage([&] { utils->XPathSelectSingleNode(xml, "//a", value, "", true); }),
              HasSubstr("entity declarations are not accepted"));
  EXPECT_THROW(utils->CompressXml(xml), EOleException);
  EXPECT_THROW(utils->GetXMLAttributeByIndex(xml, "", 0), EOleException);
  EXPECT_THROW(utils->ValidateSchema(xml, "", DataFile("schema/pedido.xsd")), EOleException);
}

TEST(EntityTest, ExternalEntitiesAreNeverRead) {
  auto utils = NewUtils();
  // Establishes that root: does occur in the file the leak checks look for. Otherwise its absence
  // from the messages would prove nothing.
  std::string passwd = ReadBytes("/etc/passwd");
  ASSERT_THAT(passwd, HasSubstr("root:"));
  for (const char* file : {"external_entity.xml", "external_parameter_entity.xml"}) {
    SCOPED_TRACE(file);
    std::string xml = ReadBytes(DataFile(file));
    std::string value;
    std::string message = OleMessage([&] { utils->XPathSelectSingleNode(xml, "//b", value, "", true); });
    EXPECT_THAT(message, HasSubstr("entity declarations are not accepted"));
    EXPECT_THAT(message, Not(HasSubstr("root:")));
    EXPECT_THAT(OleMessage([&] { utils->CompressXml(xml); }), Not(HasSubstr("root:")));
  }
}

// A DOCTYPE with only an external identifier is accepted and the document is still queried, but
// the identifier must not be fetched. The loopback listener detects a network fetch.
TEST(EntityTest, ExternalDtdIsNotLoaded) {
  // A listening socket nobody should connect to.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // Zero initialisation leaves the port at 0, so the kernel picks a free one. getsockname then
  // reads it back for the URL, which avoids clashes with other processes.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.dtd";

  auto utils = NewUtils();
  std::string value;
  EXPECT_TRUE(utils->XPathSelectSingleNode("<!DOCTYPE a SYSTEM \"" + url + "\"><a>x</a>", "/a", value, "", true));
  EXPECT_EQ(value, "x");
  EXPECT_TRUE(
      utils->XPathSelectSingleNode("<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a>x</a>", "/a", value, "", true));
  EXPECT_EQ(value, "x");

  // A connection made during parsing would be waiting in the listen backlog, so checking
  // afterwards is enough. Non-blocking mode makes accept return -1 with EAGAIN when the queue is
  // empty, where a blocking call would hang the test.
  fcntl(listener, F_SETFL, O_NONBLOCK);
  EXPECT_EQ(accept(listener, nullptr, nullptr), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  close(listener);
}

TEST(GetXMLAttributeByIndexTest, ReadsRootAttributesByPosition) {
  auto utils = NewUtils();
  // Namespace declarations do not count as attributes, so nItem is index 0 and p:b is index 1
  // although they are written second and fourth. Index 2 is out of range because the attribute of
  // the child prod is not considered.
  const std::string det = "<det xmlns=\"urn:x\" nItem=\"7\" xmlns:p=\"urn:p\" p:b=\"&lt;2&gt;\"><prod a=\"9\"/></det>";
  EXPECT_EQ(utils->GetXMLAttributeByIndex(det, "", 0), "7");
  EXPECT_EQ(utils->GetXMLAttributeByIndex(det, "", 1), "<2>");
  EXPECT_THAT(OleMessage([&] { utils->GetXMLAttributeByIndex(det, "", 2); }), HasSubstr("out of range"));
  EXPECT_THROW(utils->GetXMLAttributeByIndex(det, "", -1), EOleException);
  EXPECT_THROW(utils->GetXMLAttributeByIndex("<det/>", "", 0), EOleException);
  EXPECT_THROW(utils->GetXMLAttributeByIndex("<det", "", 0), EOleException);
  // Index 0 exists here, so the throw shows that malformed namespace text is rejected even when
  // the lookup needs no prefix. Valid text, as in the next call, leaves the positions unchanged.
  EXPECT_THROW(utils->GetXMLAttributeByIndex(det, "bad", 0), EOleException);
  EXPECT_EQ(utils->GetXMLAttributeByIndex(det, "xmlns:p=\"urn:p\"", 0), "7");
}

// Passing false for textContent is essential: it returns each det as markup that parses as a
// document of its own, with det as the root. The decoded text would not be XML.
TEST(GetXMLAttributeByIndexTest, WorksOnTheElementXmlOfAnXPathResult) {
  auto utils = NewUtils();
  std::vector<std::string> dets;
  ASSERT_TRUE(utils->XPathSelectNodes(kCupom, "//*[local-name()=\"det\"]", dets, "", false));
  ASSERT_EQ(dets.size(), 2u);
  EXPECT_EQ(utils->GetXMLAttributeByIndex(dets[0], "", 0), "1");
  EXPECT_EQ(utils->GetXMLAttributeByIndex(dets[1], "", 0), "2");
}

struct CompressCase {
  std::string input;
  std::string expected;
};

void PrintTo(const CompressCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

class CompressXmlTest : public ::testing::TestWithParam<CompressCase> {};

TEST_P(CompressXmlTest, WritesOneLine) {
  auto utils = NewUtils();
  std::string out = utils->CompressXml(GetParam().input);
  EXPECT_EQ(out, GetParam().expected);
  EXPECT_EQ(out.find_first_of("\r\n"), std::string::npos);
}

// Whitespace between elements is dropped, but kept text stores its line breaks as &#10;, with CRLF
// first read as a single line feed. Whitespace that is the sole content of an element, or lies
// under xml:space="preserve", survives. Comments and the DOCTYPE cannot hold character references,
// so a newline there becomes a space: the break plus two spaces before dois gives three. CDATA
// turns into escaped text, and the ISO-8859-1 input comes out as UTF-8 with its declaration
// changed to match.
INSTANTIATE_TEST_SUITE_P(
    Table, CompressXmlTest,
    ::testing::Values(
        CompressCase{"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n  <b>x</b>\n\t<c v=\"1\"></c>\n</a>\n",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><b>x</b><c v=\"1\"/></a>"},
        CompressCase{"<a>\r\n  <b> x y </b>\r\n</a>", "<a><b> x y </b></a>"},
        CompressCase{"<a>\n  <obs>linha 1\nlinha 2\r\nlinha 3</obs>\n</a>",
                     "<a><obs>linha 1&#10;linha 2&#10;linha 3</obs></a>"},
        CompressCase{"<a><obs>a&#13;&#10;b</obs></a>", "<a><obs>a&#13;&#10;b</obs></a>"},
        CompressCase{"<a v=\"x&#10;y\"/>", "<a v=\"x&#10;y\"/>"},
        CompressCase{"<a>\n  <b><![CDATA[x < y\nz]]></b>\n</a>", "<a><b>x &lt; y&#10;z</b></a>"},
        CompressCase{"<a>\n  <!-- um\n  dois -->\n  <b/>\n</a>", "<a><!-- um   dois --><b/></a>"},
        CompressCase{"<a xml:space=\"preserve\">\n  <b/>\n</a>", "<a xml:space=\"preserve\">&#10;  <b/>&#10;</a>"},
        CompressCase{"<a>\n</a>", "<a>&#10;</a>"},
        CompressCase{"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\n <b>P\xE3o</b>\n</a>",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><b>Pão</b></a>"},
        CompressCase{"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- topo -->\n<a/>\n",
                     "<?xml version=\"1.0\"?><!-- topo --><a/>"},
        CompressCase{"<?xml version=\"1.0\" standalone=\"yes\"?><a/>",
                     "<?xml version=\"1.0\" standalone=\"yes\"?><a/>"},
        CompressCase{"<!DOCTYPE a [\n<!ELEMENT a (#PCDATA)>\n]>\n<a>t</a>",
                     "<!DOCTYPE a [ <!ELEMENT a (#PCDATA)> ]><a>t</a>"}));

TEST(CompressXmlTest, TextSurvivesTheRoundTrip) {
  auto utils = NewUtils();
  const std::string xml =
      "<CFe>\n  <infAdic>\n    <infCpl>Linha um\nLinha dois &amp; três\r\nfim</infCpl>\n"
      "  </infAdic>\n  <v a=\"1\">  espaços  </v>\n</CFe>\n";
  std::string compressed = utils->CompressXml(xml);
  // The first two paths select elements holding only text, which must be identical before and
  // after. /CFe also gathers the indentation between its children, so its text legitimately
  // shrinks and is compared with a literal instead.
  for (const char* xpath : {"//infCpl", "//v", "/CFe"}) {
    SCOPED_TRACE(xpath);
    std::string before, after;
    ASSERT_TRUE(utils->XPathSelectSingleNode(xml, xpath, before, "", true));
    ASSERT_TRUE(utils->XPathSelectSingleNode(compressed, xpath, after, "", true));
    if (std::string(xpath) == "/CFe") {
      EXPECT_EQ(after, "Linha um\nLinha dois & três\nfim  espaços  ");  // layout gone, data kept
    } else {
      EXPECT_EQ(after, before);
    }
  }
  // Compressing again must change nothing: the &#10; references are parsed to line feeds and
  // written back as the same references.
  EXPECT_EQ(utils->CompressXml(compressed), compressed);
}

TEST(CompressXmlTest, InvalidXmlThrows) {
  auto utils = NewUtils();
  // The string literals are converted to std::string on each pass. The cases are empty input, an
  // unclosed element, a mismatched end tag and text without any element.
  for (const std::string xml : {"", "<a>", "<a></b>", "texto"}) {
    SCOPED_TRACE(xml);
    EXPECT_THAT(OleMessage([&] { utils->CompressXml(xml); }), HasSubstr("Invalid XML"));
  }
}

}  // namespace
}  // namespace zel::govx
