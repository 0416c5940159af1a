/*
 * Drives the XML wrapper classes and the free validation and reformatting functions with small
 * documents, many of them a "nota" element described by the two schemas of SchemaFolder. A test
 * loads text with SetXMl(), then either selects nodes and edits them, or gives a validator a
 * schema folder and reads back error texts, where an empty result means valid. A selection belongs
 * to the document loaded when it was made, so a reload ends it. The working directory, standard
 * error and the validation reporter belong to the whole process, so tests that change them put
 * them back before they end.
 */
#include "legacy/zelXMLUtils.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/zel_test.h"
#include "legacy/zelUtils.h"

namespace zel::gov {
namespace {

using zel::test::TempDir;
using zel::test::Utf16Bytes;
using zel::test::WriteFile;

// The schema texts below spell this URI out inside their literals. A change here has to be made
// there too, or the documents built with kNs no longer match the targetNamespace and fail for the
// wrong reason.
constexpr const char* kNs = "http://exemplo/nota";

// A schema folder: nota.xsd (namespace kNs) includes tipos/tipos.xsd by a
// relative location.
class SchemaFolder {
 public:
  // Path() ends with a slash, so names are appended directly. The subfolder is made before the
  // file that goes into it.
  SchemaFolder() {
    mkdir((dir_.Path() + "tipos").c_str(), 0700);
    // An XSD pattern has to match the whole value, so TNum takes exactly three digits: "123"
    // passes, while "12" and "x" fail. The tests count their errors on these values.
    WriteFile(dir_.Path() + "tipos/tipos.xsd",
              "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='http://exemplo/nota' "
              "xmlns='http://exemplo/nota' elementFormDefault='qualified'>"
              "<xs:simpleType name='TNum'><xs:restriction base='xs:string'><xs:pattern value='[0-9]{3}'/>"
              "</xs:restriction></xs:simpleType></xs:schema>");
    // maxOccurs='3' leaves room for two "num" elements in one note. Two bad values then give two
    // value errors and no error about the structure.
    WriteFile(dir_.Path() + "nota.xsd",
              "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='http://exemplo/nota' "
              "xmlns='http://exemplo/nota' elementFormDefault='qualified'>"
              "<xs:include schemaLocation='tipos/tipos.xsd'/>"
              "<xs:element name='nota'><xs:complexType><xs:sequence>"
              "<xs:element name='num' type='TNum' maxOccurs='3'/></xs:sequence></xs:complexType></xs:element>"
              "</xs:schema>");
  }
  std::string Path() const { return dir_.Path(); }

 private:
  TempDir dir_;
};

std::string Nota(const std::string& body, bool named = false) {
  std::string root = std::string("<nota xmlns='") + kNs + "'";
  if (named) {
    root +=
        std::string(" xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:schemaLocation='") + kNs + " nota.xsd'";
  }
  return root + ">" + body + "</nota>";
}

TEST(zelXMLUtils_test, xpath_with_namespaces) {
  TzelXPath x;
  x.SetXMl("<a:r xmlns:a='urn:a'><a:i n='1'>um</a:i><a:i n='2'>dois</a:i><!-- fim --></a:r>");
  // The prefix "p" differs from the document's "a" on purpose: XPath compares namespace URIs, so
  // "//p:i" finds the "a:i" elements, and NodeName() still answers with the document's own prefix.
  x.AddNameSpace("xmlns:p='urn:a'");
  ASSERT_TRUE(x.SelectNodes("//p:i"));
  ASSERT_EQ(x.SelectedNodes().size(), 2u);
  EXPECT_EQ(x.SelectedNodes()[1].Text(), "dois");
  EXPECT_EQ(x.SelectedNodes()[1].Attribute("n"), "2");
  EXPECT_EQ(x.SelectedNodes()[0].NodeName(), "a:i");
  // The second argument is the context node. "p:i" has no leading slashes, so it looks only at the
  // children of the root.
  ASSERT_TRUE(x.SelectSingleNode("p:i[@n='2']", x.DocumentElement()));
  // The declaration of "a" stands on the root, yet the node's own text repeats it; without it the
  // fragment could not be parsed alone.
  EXPECT_EQ(x.SelectedNode().Xml(), "<a:i xmlns:a=\"urn:a\" n=\"2\">dois</a:i>");
  // A search that finds nothing returns false and also drops the earlier selection: the node found
  // two lines above is null afterwards, and the two nodes of SelectNodes() are gone as well.
  EXPECT_FALSE(x.SelectSingleNode("//p:nada"));
  EXPECT_TRUE(x.SelectedNode().IsNull());
  EXPECT_FALSE(x.SelectNodes("//p:nada"));
  EXPECT_TRUE(x.SelectedNodes().empty());
  EXPECT_EQ(x.GetNode().LocalName(), "r");  // the last child of the document
  // An expression that cannot be evaluated, here for an undeclared prefix, throws instead of
  // returning false, so a caller can tell it from an empty result. A declaration without a prefix
  // is refused too, because in XPath 1.0 a name without a prefix means no namespace.
  EXPECT_THROW(x.SelectNodes("//q:i"), EOleException);
  EXPECT_THROW(x.AddNameSpace("xmlns='urn:a'"), EOleException);
  // An unknown function is named in the message, and nothing reaches standard error.
  ::testing::internal::CaptureStderr();
  // A hyphen is a legal name character in XPath, so "cal-name" is one function name and not a
  // subtraction. The message has to hold it whole.
  try {
    x.SelectNodes("cal-name()");
    ADD_FAILURE() << "an unknown function was taken";
  } catch (const EOleException& e) {
    EXPECT_NE(std::string(e.what()).find("cal-name"), std::string::npos) << e.what();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Text set on a node is text: entities and markup in it are written escaped
// and read back as given.
TEST(zelXMLUtils_test, set_text_keeps_text_as_text) {
  TzelXPath x;
  x.SetXMl("<a><b>antes</b></a>");
  ASSERT_TRUE(x.SelectSingleNode("/a/b"));
  // Each text would change if it were taken as markup: "&#65;" has to come back as five characters
  // and not as "A". The same node is set three times, which works because setting its text
  // replaces only what lies below it.
  for (const std::string text : {"AT&amp;T <x/>", "&lt; & > \"'", "&#65;"}) {
    x.SelectedNode().SetText(text);
    EXPECT_EQ(x.SelectedNode().Text(), text);
    // Reading the node back from memory would not show an escaping mistake in the written
    // document, so a second object parses the output. ChildNodes() leaves text nodes out, hence an
    // empty list means that "<x/>" did not turn into an element.
    TzelXPath again;
    again.SetXMl(x.GetXml());
    ASSERT_TRUE(again.SelectSingleNode("/a/b"));
    EXPECT_EQ(again.SelectedNode().Text(), text) << x.GetXml();
    EXPECT_TRUE(again.SelectedNode().ChildNodes().empty());
  }
  // Bytes that are not UTF-8 would make a document no parser reads: refused
  // naming the node, the text it had kept.
  EXPECT_THROW_MSG(x.SelectedNode().SetText("Caf\xE9"), Exception, "Texto que não é UTF-8 válido para o nó \"b\".");
  // "&#65;" is the last text of the loop, so the refused call was turned down before it changed
  // the node.
  EXPECT_EQ(x.SelectedNode().Text(), "&#65;");
  EXPECT_TRUE(IsValidXml(x.GetXml())) << x.GetXml();
}

// Characters XML cannot hold are refused naming the node, as text that is
// not UTF-8 is; the node keeps its text.
TEST(zelXMLUtils_test, set_text_refuses_characters_xml_cannot_hold) {
  TzelXPath x;
  x.SetXMl("<a><b n='1'>antes</b></a>");
  ASSERT_TRUE(x.SelectSingleNode("/a/b"));
  // The length 5 is given because a plain C string would end at the NUL and leave the harmless
  // "nul". The last two texts hold U+FFFE and U+FFFF, which are well-formed UTF-8 but outside the
  // characters of XML 1.0; that is why the message differs from the one for broken UTF-8.
  for (const std::string& text : {std::string("ok\x01ctl"), std::string("nul\0x", 5), std::string("\x1f"),
                                  std::string("a\xEF\xBF\xBE"), std::string("\xEF\xBF\xBF")}) {
    EXPECT_THROW_MSG(x.SelectedNode().SetText(text), Exception, "Caractere que o XML não aceita no texto do nó \"b\".");
    EXPECT_EQ(x.SelectedNode().Text(), "antes");
  }
  // An attribute is a node like an element here, and the message names the attribute, not the
  // element that holds it.
  ASSERT_TRUE(x.SelectSingleNode("/a/b/@n"));
  EXPECT_THROW_MSG(x.SelectedNode().SetText("\x02"), Exception, "Caractere que o XML não aceita no texto do nó \"n\".");
  // Tab, line feed, carriage return and the characters around the refused ones stay.
  const std::string kept = "\t\n\r \xEF\xBF\xBD\xF0\x9F\x98\x80\xC2\x85";
  // The selection is still the attribute "n". U+FFFD in this text sits directly below the refused
  // U+FFFE, and U+1F600 lies beyond 16 bits, so a check that is off by one or works on 16-bit
  // units would show.
  x.SelectedNode().SetText(kept);
  EXPECT_EQ(x.SelectedNode().Text(), kept);
  EXPECT_TRUE(IsValidXml(x.GetXml())) << x.GetXml();
}

// A node whose element is gone (the document reloaded or freed, a parent's
// text set over it) is never read: every use is refused, the selections of
// the object that reloaded are cleared.
TEST(zelXMLUtils_test, nodes_whose_element_is_gone_are_refused) {
  const std::string gone = "O nó XML não existe mais no documento.";
  // One entry for each way to use a node. Results are cast to void because only the exception
  // counts; a new method that reads the element belongs in this table.
  const std::vector<std::pair<const char*, std::function<void(TzelXmlNode&)>>> uses = {
      {"NodeName", [](TzelXmlNode& n) { (void)n.NodeName(); }},
      {"LocalName", [](TzelXmlNode& n) { (void)n.LocalName(); }},
      {"NamespaceURI", [](TzelXmlNode& n) { (void)n.NamespaceURI(); }},
      {"Text", [](TzelXmlNode& n) { (void)n.Text(); }},
      {"SetText", [](TzelXmlNode& n) { n.SetText("x"); }},
      {"Xml", [](TzelXmlNode& n) { (void)n.Xml(); }},
      {"Attribute", [](TzelXmlNode& n) { (void)n.Attribute("n"); }},
      {"IsElement", [](TzelXmlNode& n) { (void)n.IsElement(); }},
      {"ChildNodes", [](TzelXmlNode& n) { (void)n.ChildNodes(); }},
      {"ParentNode", [](TzelXmlNode& n) { (void)n.ParentNode(); }},
      {"Handle", [](TzelXmlNode& n) { (void)n.Handle(); }},
  };
  // The "b" element has an attribute, two child elements and their texts, and "e" stands outside
  // it, so setting the text of "b" splits the nodes into those that go and those that stay.
  const char* const doc = "<a xmlns:p='urn:p'><b n='1'><c>um</c><p:d>dois</p:d></b><e>tres</e></a>";
  for (const auto& [name, use] : uses) {
    SCOPED_TRACE(name);
    // Reloaded: the object's own selection is cleared, copies kept are gone.
    TzelXPath x;
    x.SetXMl(doc);
    ASSERT_TRUE(x.SelectSingleNode("//c"));
    ASSERT_TRUE(x.SelectNodes("//b/*"));
    // Copies are taken before the reload, since the object clears its own selection then. Only a
    // copy can still point to an element of the old document.
    TzelXmlNode kept = x.SelectedNode();
    std::vector<TzelXmlNode> keptAll = x.SelectedNodes();
    TzelXmlNode root = x.DocumentElement();
    TzelXmlNode last = x.GetNode();
    x.SetXMl("<z/>");
    EXPECT_TRUE(x.SelectedNode().IsNull());
    EXPECT_TRUE(x.SelectedNodes().empty());
    // A cleared selection is a null node, which answers with an empty name. That is a different
    // state from a node whose element is gone, which throws.
    EXPECT_EQ(x.SelectedNode().NodeName(), "");
    for (TzelXmlNode* n : {&kept, &keptAll[0], &keptAll[1], &root, &last}) {
      EXPECT_THROW_MSG(use(*n), Exception, gone);
    }
    // A gone node is refused as the context of a search too, not only when its own methods are
    // called.
    EXPECT_THROW_MSG(x.SelectSingleNode("*", kept), Exception, gone);
    EXPECT_EQ(x.DocumentElement().NodeName(), "z");

    // The text of a parent set over them: its children are gone, the parent
    // and the nodes elsewhere stay.
    x.SetXMl(doc);
    // The union comes back in document order: 0 is @n, 1 is "c", 2 its text "um", 3 is "p:d", 4
    // its text "dois" and 5 is "e". The loop below relies on this when it takes 1 to 4 as the
    // nodes that vanish.
    ASSERT_TRUE(x.SelectNodes("//b/* | //b/*/text() | //b/@n | //e"));
    ASSERT_EQ(x.SelectedNodes().size(), 6u);
    std::vector<TzelXmlNode> nodes = x.SelectedNodes();
    ASSERT_TRUE(x.SelectSingleNode("//b"));
    TzelXmlNode b = x.SelectedNode();
    b.SetText("novo");
    EXPECT_EQ(b.Text(), "novo");
    EXPECT_EQ(nodes[0].Attribute("n"), "");  // the attribute is no child: it stays
    EXPECT_EQ(nodes[0].NodeName(), "n");
    for (std::size_t i = 1; i < 5; ++i) {
      SCOPED_TRACE(i);
      EXPECT_THROW_MSG(use(nodes[i]), Exception, gone);
    }
    EXPECT_EQ(nodes[5].Text(), "tres");
    // An attribute's text set: the attribute stays.
    nodes[0].SetText("2");
    EXPECT_EQ(nodes[0].Text(), "2");
    // The new value was set through a copy of the attribute node and is read here through its
    // element, so both see the same document.
    EXPECT_EQ(b.Attribute("n"), "2");
  }
  // The document freed with its object.
  TzelXmlNode orphan;
  {
    TzelXPath x;
    x.SetXMl(doc);
    // Index 0 is "b" and index 1 below it is "p:d". The node is declared outside the block so that
    // it outlives the object that owns the document.
    orphan = x.DocumentElement().ChildNodes()[0].ChildNodes()[1];
    EXPECT_EQ(orphan.NodeName(), "p:d");
    EXPECT_EQ(orphan.ParentNode().NodeName(), "b");
  }
  // IsNull() tells only that the node was once given an element; it stays false after that element
  // is gone, so it is no test of whether the node can be used.
  EXPECT_FALSE(orphan.IsNull());
  EXPECT_THROW_MSG((void)orphan.NodeName(), Exception, gone);
}

TEST(zelXMLUtils_test, load_failure_names_reason_and_line) {
  TzelCustomXML x;
  // Handlers are tried in order, so EzelException comes first: a load failure has to be an
  // Exception that is not an EzelException.
  try {
    x.SetXMl("<a>\n<b></a>");
    ADD_FAILURE();
  } catch (const EzelException&) {
    ADD_FAILURE() << "not of the family";
  } catch (const Exception& e) {
    const std::string m = e.what();
    EXPECT_EQ(m.rfind("could not load xml line 2: ", 0), 0u) << m;
    EXPECT_NE(m.find("[<b></a>]"), std::string::npos) << m;
  }
  EXPECT_EQ(x.GetXml(), "");
}

TEST(zelXMLUtils_test, an_external_entity_reads_no_file) {
  TempDir dir;
  WriteFile(dir.Path() + "segredo.txt", "SEGREDO");
  const std::string xml = "<!DOCTYPE a [<!ENTITY e SYSTEM 'file://" + dir.Path() + "segredo.txt'>]><a>&e;</a>";
  EXPECT_FALSE(IsValidXml(xml));
  TzelXPath x;
  try {
    x.SetXMl(xml);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()).find("SEGREDO"), std::string::npos);
  }
  EXPECT_EQ(x.GetXml(), "");
}

TEST(zelXMLUtils_test, validation_collects_every_error) {
  SchemaFolder schemas;
  TzelSchemaValidator v;
  v.SetSchemaFolder(schemas.Path());
  v.AddSchema(kNs, "nota.xsd");
  v.SetXMl(Nota("<num>123</num>"));
  EXPECT_EQ(v.Validate(), "");
  // The schema added above stays when another document is loaded. Both values break the pattern of
  // TNum, one error each.
  v.SetXMl(Nota("<num>12</num><num>x</num>"));
  std::vector<std::string> errors = v.GetAllErrors();
  ASSERT_EQ(errors.size(), 2u);
  // Validate() is the error texts joined without a separator.
  EXPECT_EQ(v.Validate(), errors[0] + errors[1]);
  TStringList list;
  list.Add("antes");
  // Errors are appended, not put in place of what the list holds: one line before plus two errors
  // gives three. A null list is accepted in the call that follows.
  v.BuildErrorList(&list);
  EXPECT_EQ(list.Count(), 3);
  v.BuildErrorList(nullptr);
}

TEST(zelXMLUtils_test, no_schema_is_a_failure) {
  SchemaFolder schemas;
  TzelSchemaValidator v;
  v.SetSchemaFolder(schemas.Path());
  v.SetXMl(Nota("<num>123</num>"));  // names no schema
  // The content is right, but nothing checked it. An empty result would read as valid, so the lack
  // of a schema is itself an error.
  EXPECT_NE(v.Validate(), "");
  v.SetXMl(std::string("<nota xmlns='") + kNs +
           "' xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:schemaLocation='" + kNs +
           " http://exemplo/nota.xsd'><num>123</num></nota>");
  EXPECT_NE(v.Validate(), "");  // a remote schema is never fetched
  EXPECT_THROW_MSG(v.SetSchemaFolder("/nao/ha"), EzelException,
                   "Invalid Schema Folder /nao/ha. Directory doesn´t exist.");
}

// A document names its schemas, but only files inside the schema folder are
// read, and none with a DOCTYPE; libxml2 says nothing on stderr. Each
// refused schema accepts the document: only the refusal makes it fail, as
// the same schema inside the folder and without DOCTYPE shows.
TEST(zelXMLUtils_test, schemas_stay_inside_their_folder) {
  SchemaFolder schemas;
  TempDir outside;
  // Accepts anything: a document validated against it would always pass.
  const std::string livre =
      "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='http://exemplo/nota'>"
      "<xs:element name='nota'><xs:complexType mixed='true'><xs:sequence><xs:any processContents='skip' "
      "minOccurs='0' maxOccurs='unbounded'/></xs:sequence></xs:complexType></xs:element>"
      "<xs:annotation><xs:documentation>TEXTO</xs:documentation></xs:annotation></xs:schema>";
  // Puts a text into the documentation element of the open schema. The "&e;" passed below
  // therefore stands where the schema allows free text, and the entity is the only thing that
  // differs.
  const auto with = [&](const std::string& aText) { return ReplaceAll(livre, "TEXTO", aText); };
  WriteFile(outside.Path() + "livre.xsd", with(""));
  WriteFile(schemas.Path() + "dentro.xsd", with(""));
  WriteFile(schemas.Path() + "segredo.txt", "SEGREDO");
  WriteFile(schemas.Path() + "entidade.xsd", "<!DOCTYPE xs:schema [<!ENTITY e SYSTEM 'segredo.txt'>]>" + with("&e;"));
  WriteFile(schemas.Path() + "doctype.xsd", "<!DOCTYPE xs:schema>" + with(""));
  WriteFile(
      schemas.Path() + "utf16.xsd",
      Utf16Bytes("<?xml version='1.0' encoding='UTF-16'?><!DOCTYPE xs:schema [<!ENTITY e SYSTEM 'segredo.txt'>]>" +
                 with("&e;")));
  // Has no DOCTYPE itself and reaches the refused file through an include, so the check has to
  // cover files that are loaded on the way.
  WriteFile(schemas.Path() + "inclui.xsd",
            "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='http://exemplo/nota'>"
            "<xs:include schemaLocation='utf16.xsd'/></xs:schema>");
  std::string up;
  // Adds one "/.." for each slash of the folder's path. For "/tmp/x/" that is three, and with the
  // leading ".." the location climbs four levels, more than the path has; at the root ".." stays
  // at the root, so the outside path that follows is reached.
  for (char c : schemas.Path()) up += c == '/' ? "/.." : "";
  const struct {
    const char* name;
    std::string location;
    bool valid;
  } cases[] = {
      {"the same schema inside the folder", "dentro.xsd", true},
      {"an absolute path", outside.Path() + "livre.xsd", false},
      {"a path above the folder", ".." + up + outside.Path() + "livre.xsd", false},
      {"a local file that is no schema", "/etc/passwd", false},
      {"a schema with an entity", "entidade.xsd", false},
      {"a schema with a DOCTYPE", "doctype.xsd", false},
      {"a UTF-16 schema with a DOCTYPE", "utf16.xsd", false},
      {"an include of a UTF-16 schema with a DOCTYPE", "inclui.xsd", false},
  };
  for (const auto& c : cases) {
    // Text and an unknown element "x" are taken by the open schema only; the schema of
    // SchemaFolder would reject both.
    const std::string xml = std::string("<nota xmlns='") + kNs +
                            "' xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:schemaLocation='" + kNs + " " +
                            c.location + "'>SEGREDO<x/></nota>";
    TzelSchemaValidator v;
    v.SetSchemaFolder(schemas.Path());
    v.SetXMl(xml);
    ::testing::internal::CaptureStderr();
    const std::string errors = v.Validate();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(errors.empty(), c.valid) << c.name << ": " << errors;
    // "root:" would come from the content of /etc/passwd. A parser message that quotes the
    // offending line would carry it into the error text.
    EXPECT_EQ(errors.find("root:"), std::string::npos) << c.name << ": " << errors;
  }
}

// Schemas added from two trees: each resolves only inside its own folder,
// never inside the folder the two share.
TEST(zelXMLUtils_test, schemas_added_from_two_trees_stay_in_their_own_folders) {
  SchemaFolder schemas;
  // Made below the working directory while the other two use the default place, so the folder
  // shared by both schema trees lies higher up.
  TempDir other("zeltest", std::filesystem::current_path());
  TempDir beside;
  WriteFile(beside.Path() + "livre.xsd",
            "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:outro'>"
            "<xs:element name='x' type='xs:string'/></xs:schema>");
  const auto outro = [&](const std::string& aInclude) {
    WriteFile(other.Path() + "outro.xsd",
              "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:outro'>" + aInclude +
                  "<xs:element name='y' type='xs:string'/></xs:schema>");
    TzelSchemaValidator v;
    v.SetSchemaFolder(schemas.Path());
    // The document uses only the first namespace. A fault in the second schema still has to fail
    // the validation, since added schemas are loaded together.
    v.SetXMl(Nota("<num>123</num>"));
    v.AddSchema(kNs, "nota.xsd");
    v.AddSchema("urn:outro", other.Path() + "outro.xsd");
    return v.Validate();
  };
  // The same pair without the include passes, so the failure below comes from the include alone.
  EXPECT_EQ(outro(""), "");
  const std::string errors = outro("<xs:include schemaLocation='" + beside.Path() + "livre.xsd'/>");
  EXPECT_NE(errors.find("outside the schema folder"), std::string::npos) << errors;
}

TEST(zelXMLUtils_test, check_schema_and_create_attached) {
  SchemaFolder schemas;
  TzelXPath doc;
  doc.SetXMl(Nota("<num>12</num>"));
  // The validator looks at the document of `doc` and keeps no copy: a later doc.SetXMl() changes
  // what it validates. `doc` is declared first and so is destroyed after it.
  std::unique_ptr<TzelSchemaValidator> v = TzelSchemaValidator::CreateAttached(doc);
  v->SetSchemaFolder(schemas.Path());
  v->AddSchema(kNs, "nota.xsd");
  EXPECT_EQ(v->GetAllErrors().size(), 1u);  // nothing attached: the document names no schema
  // Only from this call on are the schemas given by AddSchema() used for the attached document;
  // the single error then names the value "12" instead of the lack of a schema.
  v->CheckSchema();
  std::vector<std::string> errors = v->GetAllErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("'12'"), std::string::npos) << errors[0];
  doc.SetXMl(Nota("<num>123</num>"));
  EXPECT_TRUE(v->GetAllErrors().empty());
  EXPECT_EQ(v->Xml(), doc.Xml());
}

TEST(zelXMLUtils_test, relative_includes_resolve_against_the_schema_folder_from_anywhere) {
  SchemaFolder schemas;
  TempDir elsewhere;
  // With a null buffer getcwd() allocates the result, which is why both strings are freed at the
  // end.
  char* before = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(elsewhere.Path().c_str()), 0);
  // The working directory is one for all threads. If validation switched it to resolve
  // "tipos/tipos.xsd", two threads doing so at once would disturb each other, and the repetition
  // makes that likely to show.
  auto check = [&] {
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(ValidarEsquemaXML(Nota("<num>123</num>", true), schemas.Path()), "");
      EXPECT_EQ(ValidarEsquemaXML(Nota("<num>456</num>"), kNs, schemas.Path() + "nota.xsd"), "");
    }
  };
  std::thread a(check), b(check);
  a.join();
  b.join();
  char* after = getcwd(nullptr, 0);
  EXPECT_EQ(std::string(after) + "/", elsewhere.Path());
  ASSERT_EQ(chdir(before), 0);
  free(before);
  free(after);
}

TEST(zelXMLUtils_test, validar_esquema_messages) {
  SchemaFolder schemas;
  try {
    // Both values are wrong, but the exception carries only the first error: '1' is in the message
    // and '2' is not.
    ValidarEsquemaXML(Nota("<num>1</num><num>2</num>", true), schemas.Path());
    ADD_FAILURE();
  } catch (const EzelException& e) {
    const std::string m = e.what();
    EXPECT_EQ(m.rfind("O arquivo contém 1 ou mais erros no de validação de esquema ", 0), 0u);
    EXPECT_NE(m.find("'1'"), std::string::npos) << m;
    EXPECT_EQ(m.find("'2'"), std::string::npos) << m;
  }
  // Both calls below pass an empty URI. The missing file is reported here, so the file is checked
  // before the URI.
  EXPECT_THROW_MSG(ValidarEsquemaXML("<a/>", "", "/nao/ha.xsd"), EzelFileNotFoundException,
                   "Arquivo de esquema: /nao/ha.xsd não encontrado.");
  EXPECT_THROW_MSG(ValidarEsquemaXML("<a/>", "", schemas.Path() + "nota.xsd"), EzelCheckParams,
                   "URI deve ser informado para realizar a validação de Esquema");
}

TEST(zelXMLUtils_test, errors_go_to_the_replaceable_reporter) {
  SchemaFolder schemas;
  std::vector<std::string> seen;
  // The setter returns the reporter it replaces. The new one refers to the local `seen`, so the
  // old one has to be put back before the function ends.
  TValidationReporter before = SetValidationReporter([&](const std::string& r) { seen.push_back(r); });
  EXPECT_TRUE(ValidateXMLDoc(Nota("<num>123</num>"), schemas.Path() + "nota.xsd", kNs));
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(ValidateXMLDoc(Nota("<num>1</num><num>2</num>"), schemas.Path() + "nota.xsd", kNs));
  // The reporter is called once for each error, not once for each document.
  EXPECT_EQ(seen.size(), 2u);
  seen.clear();
  // A schema file that is not there is reported the same way and gives false; no exception leaves
  // ValidateXMLDoc().
  EXPECT_FALSE(ValidateXMLDoc(Nota("<num>123</num>"), schemas.Path() + "falta.xsd", kNs));
  EXPECT_EQ(seen.size(), 1u);
  SetValidationReporter(before);
}

TEST(zelXMLUtils_test, text_reformatting) {
  // Unindenting strips the blanks before a tag but leaves one before text, so "  texto" becomes "
  // texto", and ends each line with CR LF even where the input had no line end. Compressing joins
  // the lines and also drops the tab between two tags, which unindenting keeps: "<a>\t</a>"
  // against "<a></a>".
  const struct {
    const char* in;
    const char* unindent;
    const char* compress;
  } cases[] = {
      {"", "", ""},
      {"<a>\n  <b>x</b>\n  texto\n</a>", "<a>\r\n<b>x</b>\r\n texto\r\n</a>\r\n", "<a><b>x</b> texto</a>"},
      {"\t<a>\t</a>\t", "<a>\t</a>\r\n", "<a></a>"},
      // A byte order mark stays in front: it is no text of the first line.
      {"\xEF\xBB\xBF<a>\n x\n</a>", "\xEF\xBB\xBF<a>\r\n x\r\n</a>\r\n", "\xEF\xBB\xBF<a> x</a>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnindentXml(c.in), c.unindent) << c.in;
    EXPECT_EQ(CompressXML(c.in), c.compress) << c.in;
  }
  std::string br = "a<br>b<br>";
  XmlFixBrTag(br);
  EXPECT_EQ(br, "a\nb\n");
  // A line break goes between neighbouring tags, but none after the last. The next call shows that
  // the text need not be well-formed: the open "b" simply stays on its own line.
  EXPECT_EQ(ReformatXml("<a>\n <b>1</b><c/>\n</a>"), "<a>\n<b>1</b>\n<c/>\n</a>");
  EXPECT_EQ(ReformatXml("<a><b></a>"), "<a>\n<b>\n</a>");
  EXPECT_TRUE(IsValidXml("<x/>"));
  EXPECT_FALSE(IsValidXml(""));
}

// Reformatted text stays in the encoding it came in (a UTF-8 byte order
// mark kept in front, UTF-16 as UTF-16 with its mark) and is well-formed.
TEST(zelXMLUtils_test, reformatting_keeps_the_encoding_and_stays_well_formed) {
  const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n <b>ção</b>\n</a>";
  const std::string declared16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a>\n <b>ção</b>\n</a>";
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"UTF-8 with a mark", bom + "<a>\n <b>ção</b><c/>\n</a>", bom + "<a>\n<b>ção</b>\n<c/>\n</a>"},
      {"UTF-8 with a mark and a declaration", bom + declared,
       bom + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n<b>ção</b>\n</a>"},
      {"UTF-16 LE with a declaration", Utf16Bytes(declared16, true),
       Utf16Bytes("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a>\n<b>ção</b>\n</a>", true)},
      {"UTF-16 BE", Utf16Bytes("<a>\n <b>ção</b></a>", false), Utf16Bytes("<a>\n<b>ção</b>\n</a>", false)},
      {"UTF-16 LE not well-formed", Utf16Bytes("<a><b></a>", true), Utf16Bytes("<a>\n<b>\n</a>", true)},
  };
  for (const auto& c : cases) {
    const std::string out = ReformatXml(c.in);
    EXPECT_EQ(out, c.out) << c.name;
    // Leaves out the case whose "b" is not closed, since it cannot be parsed again. In UTF-16 LE
    // "<b>" and a line feed take eight bytes with zeros among them, so the length is passed
    // explicitly.
    if (c.out.find("<b>\n") != std::string::npos || c.out.find(std::string("<\0b\0>\0\n\0", 8)) != std::string::npos) {
      continue;
    }
    xmlDocPtr doc = xmlReadMemory(out.data(), static_cast<int>(out.size()), nullptr, nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr) << c.name;
    // libxml2 hands out text in UTF-8 whatever the document's encoding, so one expected text
    // serves all cases. The line breaks around "b" count as content, and "<c/>" brings one more.
    // The string and the document are both owned here and freed below.
    xmlChar* text = xmlNodeGetContent(xmlDocGetRootElement(doc));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)),
              "\nção\n" + std::string(c.out.find("<c/>") != std::string::npos ? "\n" : ""))
        << c.name;
    xmlFree(text);
    xmlFreeDoc(doc);
  }
}

}  // namespace
}  // namespace zel::gov
