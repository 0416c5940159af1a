// The one reader of outside XML: documents, templates and schemas, with the
// entity, DOCTYPE, network and folder rules, and libxml2's messages kept off
// standard error.
#include "zel/platform/xml.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../../support/zel_test.h"

namespace zel::xml {
namespace {

using zel::test::TempDir;
using zel::test::Utf16Bytes;
using zel::test::WriteFile;

// Feeds small documents and schemas to the reader and compares the text, events, errors or
// messages that come out. Tree and streaming parsing get the same table of inputs and must agree
// on each. The schema tests share a fixture with a temporary folder: they write their files first,
// because compiling reads them from disk, then compile and, in several cases, validate a short and
// a too long value. Where silence matters, standard error is captured around the calls and must be
// empty. This constant opens a schema without a target namespace; whatever is appended must close
// it.
const char* const kHead = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">)";

TEST(XmlReader, refuses_entities_and_optionally_any_doctype) {
  const struct {
    std::string text;
    bool refuseDoctype;
    bool accepted;
    // What the exception's Doctype() must say. It is compared only when the text is refused, so
    // the accepted DOCTYPE row, where the option is off, leaves it false.
    bool doctype;
  } cases[] = {
      {"<a>x</a>", true, true, false},
      {"<!DOCTYPE a><a>x</a>", false, true, false},
      {"<!DOCTYPE a><a>x</a>", true, false, true},
      {R"(<!DOCTYPE a [<!ENTITY e "x">]><a>&e;</a>)", false, false, false},
      {R"(<!DOCTYPE a [<!ENTITY e SYSTEM "file:///etc/hostname">]><a>&e;</a>)", false, false, false},
      {R"(<!DOCTYPE a SYSTEM "http://127.0.0.1:1/a.dtd"><a/>)", false, true, false},
      {"<a>", false, false, false},
      {"", false, false, false},
      // A NUL is no character of XML, not after the root either: the text
      // is not a document, whatever follows it.
      {std::string("<a>x</a>\0<b>", 12), false, false, false},
      {std::string("<a>x</a>\0", 9), false, false, false},
      {std::string("<a>x</a> \0 ", 11), false, false, false},
      // Four bytes that read as UCS-4, then bytes no decoder takes: libxml2
      // reports that without the parser's handler.
      {std::string("<\0\0\0\xFF?+m\n", 9), false, false, false},
  };
  for (const auto& c : cases) {
    ParseOptions options;
    options.refuseDoctype = c.refuseDoctype;
    ::testing::internal::CaptureStderr();
    // Carries the tree parser's message over to the streaming check below; it stays empty when the
    // text was accepted.
    std::string message;
    try {
      DocPtr doc = ParseXml(c.text, options);
      EXPECT_TRUE(c.accepted) << c.text;
      // Accepted texts hold either "x" in the root or an empty root, so the expected content can
      // be derived from the text itself.
      const std::string expected = c.text.find(">x<") != std::string::npos ? "x" : "";
      EXPECT_EQ(TakeString(xmlNodeGetContent(xmlDocGetRootElement(doc.get()))), expected) << c.text;
    } catch (const ParseError& e) {
      EXPECT_FALSE(c.accepted) << c.text;
      EXPECT_EQ(e.Doctype(), c.doctype) << c.text;
      // rfind with position 0 can match only at the start, so this is a test for the prefix.
      EXPECT_EQ(e.Message().rfind("Invalid XML: ", 0), 0u);
      message = e.Message();
    }
    // The streaming reader refuses the same, in the same words.
    try {
      // Without a sink only acceptance or refusal is observed; the content was checked above.
      StreamXml(c.text, options, nullptr);
      EXPECT_TRUE(c.accepted) << c.text;
    } catch (const ParseError& e) {
      EXPECT_FALSE(c.accepted) << c.text;
      EXPECT_EQ(e.Doctype(), c.doctype) << c.text;
      EXPECT_EQ(e.Message(), message) << c.text;
    }
    // The capture spans both readers, so a message printed by either one fails the row.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.text;
  }
}

// Writes what it is handed: each start with its attributes and declarations
// and what its parent holds then; each end with its content.
struct Recorder : ElementSink {
  void Start(_xmlNode* element) override {
    std::string held;
    if (element->parent != nullptr && element->parent->type == XML_ELEMENT_NODE) {
      // Adds one "?" for each earlier sibling the parent still holds. The expected logs have none:
      // what came before, text included, is gone when the next element starts. The root is skipped
      // above because its parent is the document node.
      for (xmlNode* c = element->parent->children; c != element && c != nullptr; c = c->next) held += "?";
    }
    log += "<" + ToString(element->name) + held;
    // libxml2 lists namespace declarations apart from attributes, hence two loops: xmlns="urn:r"
    // shows as " ns=urn:r" and a="1" as " a=1".
    for (xmlNs* d = element->nsDef; d != nullptr; d = d->next) log += " ns=" + ToString(d->href);
    for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
      log += " " + ToString(a->name) + "=" + TakeString(xmlNodeGetContent(reinterpret_cast<xmlNode*>(a)));
    }
    // Logged first, then counted, so the element whose start throws is still in the log. With 2,
    // the second start throws; the default of -1 only moves further from zero.
    if (--startsLeft == 0) throw EOleException("enough");
  }
  void End(_xmlNode* element) override {
    for (xmlNode* c = element->children; c != nullptr; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) log += "!";  // never: ended elements are freed
    }
    // Only what the element still holds at its end is logged. For the root of the stream test that
    // is "tail": the blank before x and "mid" after it were dropped as later children started.
    log += "[" + TakeString(xmlNodeGetContent(element)) + "]";
  }
  std::string log;
  int startsLeft = -1;
};

TEST(XmlReader, stream_hands_each_element_complete_and_keeps_no_tree) {
  const std::string text =
      R"(<r xmlns="urn:r" a="1"> <x>t<!--c--><![CDATA[<u>]]>&amp;</x>mid<y b="2"/><z>v</z>tail</r>)";
  Recorder all;
  StreamXml(text, {}, &all);
  // In x the comment vanishes, while the plain text, the CDATA section and the &amp; run together
  // as "t<u>&". The empty y still gets its end, written as "[]".
  EXPECT_EQ(all.log, "<r ns=urn:r a=1<x[t<u>&]<y b=2[]<z[v][tail]");
  // The sink's exception ends the reading and comes out as it was thrown.
  Recorder some;
  some.startsLeft = 2;
  EXPECT_THROW(StreamXml(text, {}, &some), EOleException);
  // The first start brings startsLeft from 2 to 1, the second to 0. No end is logged, not even for
  // the elements left open.
  EXPECT_EQ(some.log, "<r ns=urn:r a=1<x");
  // Too large or not well-formed after its first elements: refused, and the
  // sink saw only those.
  ParseOptions small;
  // The text is longer than 8 bytes, so it is refused before the sink hears of its root.
  small.maxBytes = 8;
  Recorder none;
  EXPECT_THROW(StreamXml(text, small, &none), ParseError);
  EXPECT_EQ(none.log, "");
  Recorder broken;
  EXPECT_THROW(StreamXml("<r><x>1</x><y></r>", {}, &broken), ParseError);
  // x was complete and y had started before </r> failed to match, so these events stand although
  // the document is refused. A sink must be ready to discard what it gathered when the reading
  // throws.
  EXPECT_EQ(broken.log, "<r<x[1]<y");
}

TEST(XmlReader, size_limit) {
  ParseOptions options;
  // The text is 17 bytes: 3 for the start tag, 10 digits and 4 for the end tag. It is over a limit
  // of 8 and within one of 64.
  options.maxBytes = 8;
  EXPECT_THROW(ParseXml("<a>0123456789</a>", options), ParseError);
  options.maxBytes = 64;
  EXPECT_NE(ParseXml("<a>0123456789</a>", options), nullptr);
}

// Latin-1 text as UTF-16 LE bytes behind their mark.
std::string Utf16Le(const std::string& latin1) {
  std::string out = "\xFF\xFE";
  for (char c : latin1) {
    out.push_back(c);
    // A Latin-1 byte equals its code point, so the high byte is zero: 0xE3 becomes E3 00.
    out.push_back('\0');
  }
  return out;
}

// UTF-8 input comes back byte for byte, less its mark, and no declaration is added where there was
// none. Input in another encoding is written anew, which changes the declaration to UTF-8 and puts
// a line break after it and at the end.
TEST(XmlReader, document_text_in_utf8_from_the_encoding_it_declares) {
  const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>P\xC3\xA3o</a>";
  struct Case {
    const char* name;
    std::string bytes, text;
  } cases[] = {
      {"UTF-8 as it is", utf8, utf8},
      {"no declaration", "<a>P\xC3\xA3o</a>", "<a>P\xC3\xA3o</a>"},
      {"UTF-8 mark dropped", "\xEF\xBB\xBF" + utf8, utf8},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>P\xE3o</a>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>P\xC3\xA3o</a>\n"},
      {"UTF-16 LE", Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>P\xE3o</a>"),
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>P\xC3\xA3o</a>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DocumentTextUtf8(c.bytes), c.text);
  }
  // Text already in UTF-8 is checked for well-formedness too, even though it would be returned
  // unchanged.
  EXPECT_THROW(DocumentTextUtf8("<a>"), ParseError);
  // UTF-16 without its mark or declaration is no document the reader takes.
  const std::string semMarca = Utf16Le("<a>P\xE3o</a>").substr(2);
  EXPECT_THROW(DocumentTextUtf8(semMarca), ParseError);
}

TEST(XmlReader, inside_folder) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() + "sub");
  // A link that lies inside the folder but leads out of it: "fora/passwd" looks like an inner path
  // and must be judged by where it really ends.
  std::filesystem::create_symlink("/etc", dir.Path() + "fora");
  // The file was never created; the answer doesn't depend on its existence.
  EXPECT_TRUE(InsideFolder(dir.Path() + "a.xsd", dir.Path()));
  EXPECT_TRUE(InsideFolder(dir.Path() + "sub/../a.xsd", dir.Path()));
  EXPECT_FALSE(InsideFolder(dir.Path() + "../a.xsd", dir.Path()));
  EXPECT_FALSE(InsideFolder(dir.Path() + "fora/passwd", dir.Path()));
  EXPECT_FALSE(InsideFolder("/etc/passwd", dir.Path()));
  // The folder's path ends in a slash. Dropping it and adding "x" names a sibling, as
  // "/tmp/dx/a.xsd" is to "/tmp/d/", which a bare comparison of prefixes would let in.
  EXPECT_FALSE(InsideFolder(dir.Path().substr(0, dir.Path().size() - 1) + "x/a.xsd", dir.Path()));
}

class SchemaTest : public ::testing::Test {
 protected:
  // Makes the parent folders as needed and returns the full path, ready to hand to the compiler.
  std::string Write(const std::string& name, const std::string& body) {
    std::filesystem::create_directories(std::filesystem::path(dir_.Path() + name).parent_path());
    return WriteFile(dir_.Path() + name, body);
  }
  // Only this subfolder is given as the schema folder, so a file written directly in dir_ counts
  // as outside while still being under the fixture's control.
  std::string Folder() const { return dir_.Path() + "esquemas"; }
  // Google Test builds a new fixture for each test, so no schema file is carried from one to the
  // next.
  TempDir dir_;
};

TEST_F(SchemaTest, compiles_inside_its_folder_and_validates) {
  Write("esquemas/tipos.xsd", std::string(kHead) + R"(<xs:simpleType name="T"><xs:restriction base="xs:string">
      <xs:maxLength value="3"/></xs:restriction></xs:simpleType></xs:schema>)");
  // The element's type comes from the included file, so refusing "abcd" proves that the include
  // was read: its limit is 3 characters.
  std::string main = Write("esquemas/a.xsd", std::string(kHead) + R"(<xs:include schemaLocation="tipos.xsd"/>
      <xs:element name="a" type="T"/></xs:schema>)");
  ErrorCollector errors;
  auto schema = CompileSchemaFile(main, Folder(), errors);
  ASSERT_NE(schema, nullptr) << errors.Text();
  ErrorCollector none;
  // The parsed document is a temporary that lives until the whole expression ends, long enough for
  // the validation.
  EXPECT_TRUE(ValidateDocument(schema.get(), ParseXml("<a>abc</a>").get(), none)) << none.Text();
  ErrorCollector invalid;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ValidateDocument(schema.get(), ParseXml("<a>abcd</a>").get(), invalid));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(invalid.Text().find("maxLength"), std::string::npos) << invalid.Text();
}

// An included schema that is a FIFO is refused at once, naming it.
TEST_F(SchemaTest, included_fifo_is_refused_at_once) {
  const std::string fifo = dir_.Path() + "esquemas/tipos.xsd";
  // Writing the main schema also creates the folder, so this must come before mkfifo.
  std::string main = Write("esquemas/a.xsd", std::string(kHead) + R"(<xs:include schemaLocation="tipos.xsd"/>
      <xs:element name="a" type="xs:string"/></xs:schema>)");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO that nobody writes to would block, so the compile runs in a child under a 10
  // second alarm. If it hangs, the signal ends the child and the expected exit code 0 is missed; 2
  // means that it compiled or that the message didn't name the file.
  EXPECT_EXIT(
      {
        ::alarm(10);
        ErrorCollector errors;
        const bool compiled = CompileSchemaFile(main, Folder(), errors) != nullptr;
        ::_exit(!compiled && errors.Text().find(fifo + ": não é um arquivo regular") != std::string::npos ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// A long chain of includes (each schema including the next) is read
// without recursion: it compiles and validates, in a child process so that
// an overflowing stack ends the child, not the test.
TEST_F(SchemaTest, a_long_chain_of_includes_compiles) {
  constexpr int kLength = 10000;
  for (int i = kLength - 1; i >= 0; --i) {
    // s0 includes s1 and so on up to s9999, which includes nothing and ends the chain.
    const std::string next =
        i + 1 < kLength ? "<xs:include schemaLocation=\"s" + std::to_string(i + 1) + ".xsd\"/>" : std::string();
    // Only s0 declares the element, and with the type from the last file, T9999. It can't compile
    // unless the whole chain was read.
    const std::string element = i == 0 ? "<xs:element name=\"a\" type=\"T" + std::to_string(kLength - 1) + "\"/>" : "";
    Write("esquemas/s" + std::to_string(i) + ".xsd",
          std::string(kHead) + next + "<xs:simpleType name=\"T" + std::to_string(i) +
              "\"><xs:restriction base=\"xs:string\"><xs:maxLength value=\"3\"/></xs:restriction></xs:simpleType>" +
              element + "</xs:schema>");
  }
  const std::string main = dir_.Path() + "esquemas/s0.xsd";
  const int ended = zel::test::InChild([&]() {
    ErrorCollector errors;
    // Each entry gives a namespace, a file and the folder that file must stay in; the empty
    // namespace stands for a schema without a target.
    auto schema = CompileSchemaFiles({{"", main, Folder()}}, errors);
    if (schema == nullptr) {
      // The child's error text is lost to the parent, so its first 500 bytes are printed here.
      std::fprintf(stderr, "%s\n", errors.Text().substr(0, 500).c_str());
      return 1;
    }
    ErrorCollector none, invalid;
    const bool valid = ValidateDocument(schema.get(), ParseXml("<a>abc</a>").get(), none);
    const bool tooLong = ValidateDocument(schema.get(), ParseXml("<a>abcd</a>").get(), invalid);
    // Success needs both answers: "abc" accepted and "abcd" refused.
    return valid && !tooLong ? 0 : 2;
  });
  EXPECT_EQ(ended, 0) << "1: not compiled; 2: wrong validation; above 128: ended by a signal";
}

// An import must be of another namespace than the importer's, so the imported files open with this
// head and the included ones with kHead.
const char* const kTyped = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:t">)";

// What a schema includes or imports must lie in the folder and carry no
// DOCTYPE, in whatever encoding; the entity in a schema is never expanded;
// nothing reaches standard error. Each case is valid but for the one thing
// it is refused for: the same schema with a clean include compiles.
TEST_F(SchemaTest, refuses_what_lies_outside_or_carries_a_doctype) {
  const std::string element = R"(<xs:element name="a" type="xs:string"/></xs:schema>)";
  Write("fora.xsd", std::string(kHead) + element);
  Write("esquemas/limpo.xsd", std::string(kHead) + element);
  // Bait: the entity in utf16.xsd points at this file, and its text must not turn up in an error
  // message.
  Write("esquemas/segredo.txt", "SEGREDO");
  Write("esquemas/entidade.xsd", std::string(R"(<!DOCTYPE xs:schema [<!ENTITY e SYSTEM "/etc/hostname">]>)") + kHead +
                                     R"(<xs:element name="a" type="xs:string"/><xs:annotation><xs:documentation>&e;)"
                                     R"(</xs:documentation></xs:annotation></xs:schema>)");
  Write("esquemas/doctype.xsd", "<!DOCTYPE xs:schema>" + std::string(kHead) + element);
  // In UTF-16 the letters of DOCTYPE have zero bytes between them, so a search of the raw bytes
  // for the word would miss it.
  Write("esquemas/utf16.xsd",
        Utf16Bytes(R"(<?xml version="1.0" encoding="UTF-16"?>)"
                   R"(<!DOCTYPE xs:schema [<!ENTITY i "x"><!ENTITY e SYSTEM "segredo.txt">]>)" +
                   std::string(kHead) +
                   R"(<xs:element name="a" type="xs:string" fixed="&i;"/><xs:annotation><xs:documentation>&e;)"
                   R"(</xs:documentation></xs:annotation></xs:schema>)"));
  Write("esquemas/utf16-limpo.xsd",
        Utf16Bytes(R"(<?xml version="1.0" encoding="UTF-16"?>)" + std::string(kHead) + element));
  // Carries no DOCTYPE itself; the one it leads to is two includes away from the main file.
  Write("esquemas/aninhado.xsd", std::string(kHead) + R"(<xs:include schemaLocation="utf16.xsd"/></xs:schema>)");
  Write("esquemas/importado.xsd",
        "<!DOCTYPE xs:schema>" + std::string(kTyped) + R"(<xs:element name="t" type="xs:string"/></xs:schema>)");
  Write("esquemas/importado-limpo.xsd", std::string(kTyped) + R"(<xs:element name="t" type="xs:string"/></xs:schema>)");
  const auto including = [](const std::string& location) {
    // Declares b, not a, so the main schema doesn't clash with the element of the file it
    // includes.
    return std::string(kHead) + "<xs:include schemaLocation=\"" + location +
           "\"/><xs:element name=\"b\" type=\"xs:string\"/></xs:schema>";
  };
  const auto importing = [](const std::string& location) {
    return std::string(kHead) + "<xs:import namespace=\"urn:t\" schemaLocation=\"" + location +
           "\"/><xs:element name=\"b\" type=\"xs:string\"/></xs:schema>";
  };
  const struct {
    const char* name;
    std::string file;
    std::string text;  // written to the file when not empty
    const char* why;   // empty: compiles
  } cases[] = {
      {"a clean include", "esquemas/a.xsd", including("limpo.xsd"), ""},
      {"a clean UTF-16 include", "esquemas/a.xsd", including("utf16-limpo.xsd"), ""},
      {"a clean import", "esquemas/a.xsd", importing("importado-limpo.xsd"), ""},
      {"include above the folder", "esquemas/a.xsd", including("../fora.xsd"), "outside the schema folder"},
      {"include by absolute path", "esquemas/a.xsd", including("/etc/passwd"), "outside the schema folder"},
      {"include over the network", "esquemas/a.xsd", including("http://127.0.0.1:1/x.xsd"), "not a local file"},
      {"include with an entity", "esquemas/a.xsd", including("entidade.xsd"), "DOCTYPE"},
      {"include with a DOCTYPE", "esquemas/a.xsd", including("doctype.xsd"), "DOCTYPE"},
      {"UTF-16 include with a DOCTYPE", "esquemas/a.xsd", including("utf16.xsd"), "DOCTYPE"},
      {"include of an include with a DOCTYPE", "esquemas/a.xsd", including("aninhado.xsd"), "DOCTYPE"},
      {"import with a DOCTYPE", "esquemas/a.xsd", importing("importado.xsd"), "DOCTYPE"},
      {"the main file outside", "fora.xsd", "", "outside the schema folder"},
      {"the main file with an entity", "esquemas/entidade.xsd", "", "DOCTYPE"},
      {"the main file in UTF-16 with a DOCTYPE", "esquemas/utf16.xsd", "", "DOCTYPE"},
  };
  for (const auto& c : cases) {
    // Cases with text overwrite the same a.xsd, so each must be compiled before the next one
    // writes. Those without text use a file written above as the main schema.
    if (!c.text.empty()) Write(c.file, c.text);
    ErrorCollector errors;
    ::testing::internal::CaptureStderr();
    auto schema = CompileSchemaFile(dir_.Path() + c.file, Folder(), errors);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    if (*c.why == '\0') {
      EXPECT_NE(schema, nullptr) << c.name << ": " << errors.Text();
      continue;
    }
    EXPECT_EQ(schema, nullptr) << c.name;
    // The reason is checked as well as the refusal, so a schema that fails for some other cause
    // doesn't pass for a refused one.
    EXPECT_NE(errors.Text().find(c.why), std::string::npos) << c.name << ": " << errors.Text();
    EXPECT_EQ(errors.Text().find("SEGREDO"), std::string::npos) << c.name;
  }
}

// Schemas from two trees compiled as one: each resolves inside its own
// folder, not inside the folder the two have in common.
TEST_F(SchemaTest, each_schema_of_a_set_stays_in_its_own_folder) {
  // Placed under the working directory, away from the default temporary folder, so that the two
  // trees have little of their paths in common.
  TempDir other("zeltest", std::filesystem::current_path());
  TempDir beside;
  Write("esquemas/a.xsd", std::string(kHead) + R"(<xs:element name="a" type="xs:string"/></xs:schema>)");
  // Has the same target namespace as b.xsd, as an include requires, so its place is the only thing
  // wrong with it.
  WriteFile(beside.Path() + "livre.xsd",
            std::string(kTyped) + R"(<xs:element name="t" type="xs:string"/></xs:schema>)");
  // Inside the folder the two trees share ("/"), outside b.xsd's own.
  WriteFile(other.Path() + "b.xsd", std::string(kTyped) + "<xs:include schemaLocation=\"" + beside.Path() +
                                        "livre.xsd" + "\"/><xs:element name=\"b\" type=\"xs:string\"/></xs:schema>");
  WriteFile(other.Path() + "c.xsd", std::string(kTyped) + R"(<xs:element name="c" type="xs:string"/></xs:schema>)");
  const std::string a = dir_.Path() + "esquemas/a.xsd";
  {
    ErrorCollector errors;
    // Both files sit in their own folders, so the set compiles. Validating a t:c element then
    // shows that the second schema really became part of it.
    auto schema = CompileSchemaFiles({{"", a, Folder()}, {"urn:t", other.Path() + "c.xsd", other.Path()}}, errors);
    ASSERT_NE(schema, nullptr) << errors.Text();
    ErrorCollector none;
    EXPECT_TRUE(ValidateDocument(schema.get(), ParseXml("<t:c xmlns:t='urn:t'>x</t:c>").get(), none)) << none.Text();
  }
  ErrorCollector errors;
  ::testing::internal::CaptureStderr();
  // The same set with b.xsd in place of c.xsd: one member reaching out of its folder makes the
  // whole compile return null.
  auto schema = CompileSchemaFiles({{"", a, Folder()}, {"urn:t", other.Path() + "b.xsd", other.Path()}}, errors);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(schema, nullptr);
  EXPECT_NE(errors.Text().find("outside the schema folder"), std::string::npos) << errors.Text();
}

TEST(XmlMessages, capture_takes_libxml2_messages_off_standard_error_and_nests) {
  ErrorCollector outer, inner;
  ::testing::internal::CaptureStderr();
  {
    MessageCapture a(outer);
    {
      // While this second capture lives, messages go to inner. When its block ends, the first
      // takes over again, so the captures must end in the reverse of the order they began.
      MessageCapture b(inner);
      // Options 0 leave libxml2's own error printing on, which is what the capture has to divert.
      // The unclosed element yields a null document, which xmlFreeDoc accepts.
      xmlFreeDoc(xmlReadMemory("<a>", 3, nullptr, nullptr, 0));
    }
    xmlFreeDoc(xmlReadMemory("<b>", 3, nullptr, nullptr, 0));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(inner.Empty());
  EXPECT_FALSE(outer.Empty());
  // The message about the unclosed <b> went to outer, after the inner capture had ended.
  EXPECT_NE(outer.Text().find("b"), std::string::npos);
}

}  // namespace
}  // namespace zel::xml
