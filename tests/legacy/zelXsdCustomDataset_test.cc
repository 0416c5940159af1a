/*
 * Builds datasets from XSD texts written to a temporary folder and compares them with an expected
 * layout, which Describe() puts into text form. A test writes the schemas, gives the builder its
 * file and, where needed, a start node, ignored paths or a mapping, and only then calls
 * CreateXsdDataSet(); datasets, loaded schemas and log are read afterwards. A failed build has to
 * leave no datasets or schemas behind. Inputs deep enough to exhaust the stack run through
 * InChild(), so a crash becomes an exit code. The last test covers how the TX2 reader treats file
 * names.
 */
#include "legacy/zelXsdCustomDataset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "../support/zel_test.h"
#include "legacy/zelUtils.h"

namespace zel::gov {
namespace {

using zel::test::InChild;
using zel::test::TempDir;
using zel::test::WriteFile;

// Leaves the schema element open and gives no targetNamespace; the text appended to it has to end
// with "</xs:schema>".
const char* const kHead = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">)";

// One line per dataset: name[path]: field=path ..., link fields marked "+",
// handle fields "#".
std::string Describe(TzelCustomXsdDataset& builder) {
  // Datasets and fields are written in the order the builder holds them, so a comparison with this
  // text also checks their order.
  std::string text;
  for (int i = 0; i < builder.DataSetList().Count(); ++i) {
    TZelXSDClientDataSet* ds = builder.DataSetList()[i];
    text += ds->Name() + "[" + ds->XPath() + "]:";
    for (data::TField* field : ds->Fields()) {
      // The handle test comes first, so a field that fits both casts is marked "#". A detail
      // dataset reads like "obs[nota/item/obs]: #HANDLE= #HANDLE_item=nota/item/obs
      // Campo3=nota/item/obs".
      const char* mark = dynamic_cast<TZelHandleField*>(field) ? "#" : dynamic_cast<TZelFieldLink*>(field) ? "+" : "";
      text += " " + std::string(mark) + field->FieldName() + "=" + AsXSDField(field)->GetXPathText();
    }
    text += "\n";
  }
  return text;
}

class XsdBuilderTest : public ::testing::Test {
 protected:
  // The host folder is kept outside the fixture and outlives it, so TearDown() resets it for the
  // tests that follow. While it is set, relative names such as "a.xsd" are found in dir_.
  void SetUp() override { SetHostFolder(dir_.Path()); }
  void TearDown() override { SetHostFolder(""); }
  // Creates the folders on the way, so names such as "sub/b.xsd" work. The returned value is the
  // path that tests hand to SetXsdFile(); writing the same name again replaces the schema for the
  // next case.
  std::string Write(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(dir_.Path() + name).parent_path());
    return WriteFile(dir_.Path() + name, content);
  }
  TempDir dir_;
};

TEST_F(XsdBuilderTest, schemas_to_datasets) {
  // Unmapped fields are named "Campo" plus their position in the dataset, with handles and links
  // counted. In the first case "nota" holds the handle at 1, three values at 2 to 4 and the link
  // "item" at 5, so "total" becomes Campo6 and the attribute Campo7.
  const struct {
    const char* name;
    // In the first case only maxOccurs above 1 or "unbounded" opens a dataset of its own; "1" and
    // the unreadable "x" leave a plain field. A repeating element with a simple type, such as
    // "obs", becomes a dataset with one value whose path equals that of the dataset.
    std::string body;
    // Paths begin at the start node and not at the root: "nota/numero", without "envio/lote". The
    // start node becomes the main dataset although it repeats, and neither "versao" before it nor
    // "fim" after it gives a field.
    std::string startNode;
    // Compared without regard to case: "NOTA/b" takes out "nota/b" with its child "c" and its
    // attribute "d". An ignored repeating element leaves neither a dataset nor a link, and the
    // numbering closes up, so "e" is Campo3.
    std::vector<std::string> ignored;
    // For the simple types, a chain of restrictions, a union, an inline restriction and an element
    // without a type each give a field. The list type gives none, which is why "d" follows "b" as
    // Campo4.
    std::string expected;
  } cases[] = {
      {"occurrences",
       R"(<xs:element name="nota"><xs:complexType><xs:sequence>
            <xs:element name="numero" type="xs:string"/>
            <xs:element name="um" type="xs:string" maxOccurs="1"/>
            <xs:element name="x" type="xs:string" maxOccurs="x"/>
            <xs:element name="item" maxOccurs="unbounded"><xs:complexType><xs:sequence>
              <xs:element name="cod" type="xs:string"/>
              <xs:element name="obs" type="xs:string" maxOccurs="2"/>
            </xs:sequence><xs:attribute name="n" type="xs:int"/></xs:complexType></xs:element>
            <xs:element name="total" type="xs:decimal"/>
          </xs:sequence><xs:attribute name="versao" type="xs:string"/></xs:complexType></xs:element>)",
       "",
       {},
       "nota[]: #HANDLE= Campo2=nota/numero Campo3=nota/um Campo4=nota/x +item=nota/item Campo6=nota/total "
       "Campo7=nota/@versao\n"
       "item[nota/item]: #HANDLE= #HANDLE_nota=nota/item Campo3=nota/item/cod +obs=nota/item/obs "
       "Campo5=nota/item/@n\n"
       "obs[nota/item/obs]: #HANDLE= #HANDLE_item=nota/item/obs Campo3=nota/item/obs\n"},
      {"start node below, repeating, nothing after it",
       R"(<xs:element name="envio"><xs:complexType><xs:sequence>
            <xs:element name="versao" type="xs:string"/>
            <xs:element name="lote"><xs:complexType><xs:sequence>
              <xs:element name="nota" maxOccurs="unbounded"><xs:complexType><xs:sequence>
                <xs:element name="numero" type="xs:string"/>
              </xs:sequence></xs:complexType></xs:element>
              <xs:element name="fim" type="xs:string"/>
            </xs:sequence></xs:complexType></xs:element>
          </xs:sequence></xs:complexType></xs:element>)",
       "nota",
       {},
       "nota[]: #HANDLE= Campo2=nota/numero\n"},
      {"ignored paths take what lies below",
       R"(<xs:element name="nota"><xs:complexType><xs:sequence>
            <xs:element name="a" type="xs:string"/>
            <xs:element name="b"><xs:complexType><xs:sequence>
              <xs:element name="c" type="xs:string"/></xs:sequence>
              <xs:attribute name="d" type="xs:string"/></xs:complexType></xs:element>
            <xs:element name="item" maxOccurs="5" type="xs:string"/>
            <xs:element name="e" type="xs:string"/>
          </xs:sequence></xs:complexType></xs:element>)",
       "",
       {"NOTA/b", "nota/item"},
       "nota[]: #HANDLE= Campo2=nota/a Campo3=nota/e\n"},
      {"restriction, union, list",
       R"(<xs:simpleType name="TCod"><xs:restriction base="xs:string"><xs:maxLength value="3"/></xs:restriction></xs:simpleType>
          <xs:simpleType name="TCod2"><xs:restriction base="TCod"/></xs:simpleType>
          <xs:simpleType name="TL"><xs:list itemType="xs:int"/></xs:simpleType>
          <xs:element name="nota"><xs:complexType><xs:sequence>
            <xs:element name="a" type="TCod2"/>
            <xs:element name="b"><xs:simpleType><xs:union memberTypes="xs:int xs:date"/></xs:simpleType></xs:element>
            <xs:element name="c" type="TL"/>
            <xs:element name="d"><xs:simpleType><xs:restriction base="xs:token"/></xs:simpleType></xs:element>
            <xs:element name="e"><xs:annotation><xs:documentation>any</xs:documentation></xs:annotation></xs:element>
          </xs:sequence></xs:complexType></xs:element>)",
       "",
       {},
       "nota[]: #HANDLE= Campo2=nota/a Campo3=nota/b Campo4=nota/d Campo5=nota/e\n"},
      {"references and extensions",
       R"(<xs:element name="nota"><xs:complexType><xs:sequence>
            <xs:element ref="emit"/>
            <xs:element name="ext"><xs:complexType><xs:complexContent><xs:extension base="TBase">
              <xs:sequence><xs:element name="z" type="xs:string"/></xs:sequence>
            </xs:extension></xs:complexContent></xs:complexType></xs:element>
          </xs:sequence></xs:complexType></xs:element>
          <xs:complexType name="TBase"><xs:sequence><xs:element name="y" type="xs:string"/></xs:sequence></xs:complexType>
          <xs:element name="emit"><xs:complexType><xs:sequence>
            <xs:element name="cnpj" type="xs:string"/></xs:sequence></xs:complexType></xs:element>)",
       "",
       {},
       // The extension brings the base's content first, then its own.
       "nota[]: #HANDLE= Campo2=nota/emit/cnpj Campo3=nota/ext/y Campo4=nota/ext/z\n"},
  };
  for (const auto& c : cases) {
    TzelCustomXsdDataset builder;
    builder.SetXsdFile(Write("s.xsd", std::string(kHead) + c.body + "</xs:schema>"));
    builder.SetStartNode(c.startNode);
    TStringList ignored;
    for (const auto& path : c.ignored) ignored.Add(path);
    builder.SetIgnoredXPaths(ignored);
    // The build starts from a global element of the schema. The start node "nota" lies below
    // "envio" there, so the outer element is the one to pass.
    std::string top = c.startNode.empty() ? "nota" : "envio";
    builder.CreateXsdDataSet(top);
    EXPECT_EQ(Describe(builder), c.expected) << c.name;
    EXPECT_TRUE(builder.DataSetsGerados()) << c.name;
    EXPECT_EQ(builder.DsPrincipal(), builder.DataSetList()[0]) << c.name;
    EXPECT_EQ(builder.StartNode(), c.startNode) << c.name;
    // Nothing is logged as long as debug mode is off.
    EXPECT_EQ(builder.Log(), "") << c.name;
  }
}

TEST_F(XsdBuilderTest, imports_namespaces_and_same_file_names) {
  // Local elements take the namespace of the schema that declares them
  // when that schema qualifies them.
  Write("sub/b.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:b"
      elementFormDefault="qualified">
      <xs:complexType name="TB"><xs:sequence><xs:element name="x" type="xs:string"/></xs:sequence></xs:complexType>
    </xs:schema>)");
  // A file of the same name in another folder is another schema; one path
  // reached twice (here through "sub/../sub/") is loaded once.
  Write("other/b.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:o">
      <xs:complexType name="TO"><xs:sequence><xs:element name="y" type="xs:string"/></xs:sequence></xs:complexType>
    </xs:schema>)");
  // Element "b" is declared here but its type comes from sub/b.xsd, so "nota/b" belongs to urn:a
  // and "nota/b/x" to urn:b. The import of missing.xsd names a file that does not exist, and the
  // build goes on without it.
  Write("a.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:a="urn:a" xmlns:b="urn:b"
        xmlns:o="urn:o" targetNamespace="urn:a" elementFormDefault="qualified">
      <xs:import namespace="urn:b" schemaLocation="sub/b.xsd"/>
      <xs:import namespace="urn:o" schemaLocation="other/b.xsd"/>
      <xs:import namespace="urn:b" schemaLocation="sub/../sub/b.xsd"/>
      <xs:import namespace="urn:c" schemaLocation="missing.xsd"/>
      <xs:element name="nota"><xs:complexType><xs:sequence>
        <xs:element name="b" type="b:TB"/>
        <xs:element name="o" type="o:TO"/>
        <xs:element name="n" type="xs:string"/>
      </xs:sequence></xs:complexType></xs:element>
    </xs:schema>)");
  TzelCustomXsdDataset builder;
  builder.SetXsdFile("a.xsd");
  builder.CreateXsdDataSet("nota");
  EXPECT_EQ(Describe(builder), "nota[]: #HANDLE= Campo2=nota/b/x Campo3=nota/o/y Campo4=nota/n\n");
  // Five files are named in all, counting this one: the third import leads to a file already
  // loaded and the fourth to none, which leaves a.xsd and the two called b.xsd.
  ASSERT_EQ(builder.XmlSchemas().Count(), 3);
  EXPECT_EQ(builder.XmlSchemas().Items(1)->XmlSchemaName(), "b.xsd");
  EXPECT_EQ(builder.XmlSchemas().Items(2)->XmlSchemaName(), "b.xsd");
  EXPECT_EQ(builder.XmlSchemas().Items(2)->TargetNamespace(), "urn:o");
  EXPECT_EQ(builder.GetXPathNamespace("NOTA"), "urn:a");
  EXPECT_EQ(builder.GetXPathNamespace("nota/b/x"), "urn:b");
  // For the default namespace the second argument decides between the word "default:" and no
  // prefix at all. A namespace with a prefix of its own gives "b:", and an unknown path gives an
  // empty text instead of an exception.
  EXPECT_EQ(builder.GetXPathNodePrefix("nota", false), "default:");
  EXPECT_EQ(builder.GetXPathNodePrefix("nota", true), "");
  EXPECT_EQ(builder.GetXPathNodePrefix("nota/b/x", true), "b:");
  EXPECT_EQ(builder.GetXPathNodePrefix("nada", false), "");
  // urn:o is missing because other/b.xsd does not set elementFormDefault, so its local element "y"
  // has no namespace.
  EXPECT_EQ(builder.UsedNamespaces().Lines(), (std::vector<std::string>{"xmlns:b=\"urn:b\"", "xmlns=\"urn:a\""}));
  // A path's namespace replaced, then removed; the others stay.
  builder.RelateXPathToNamespace("nota/b/x", "urn:a");
  // Paths are found whatever their case, and the replacement took the place of the first entry
  // instead of adding a second.
  EXPECT_EQ(builder.GetXPathNamespace("NOTA/B/X"), "urn:a");
  builder.RelateXPathToNamespace("Nota/B/X", "");
  EXPECT_EQ(builder.GetXPathNamespace("nota/b/x"), "");
  EXPECT_EQ(builder.GetXPathNamespace("nota/n"), "urn:a");
  // Removing "nota/b/x" must not touch the paths above or beside it.
  EXPECT_EQ(builder.GetXPathNamespace("nota/b"), "urn:a");
}

TEST_F(XsdBuilderTest, mapping_names_fields_by_their_full_path) {
  const std::string builderSchema_ =
      Write("s.xsd", std::string(kHead) + R"(<xs:element name="envio"><xs:complexType><xs:sequence>
        <xs:element name="nota"><xs:complexType><xs:sequence>
          <xs:element name="numero" type="xs:string"/>
          <xs:element name="item" maxOccurs="9"><xs:complexType><xs:sequence>
            <xs:element name="cod" type="xs:string"/></xs:sequence></xs:complexType></xs:element>
        </xs:sequence></xs:complexType></xs:element>
      </xs:sequence></xs:complexType></xs:element></xs:schema>)");
  TzelCustomXsdDataset builder;
  // Values in the mapping are full paths from the root element, so they keep "envio" although the
  // start node removes it from the field paths. "codigo" stands in section [nota] and names a
  // field of the dataset "item"; the same path in [outra] is not taken.
  builder.SetMappingFileName(Write("map.ini",
                                   "[nota]\nnumero=envio/nota/numero\ncodigo=envio/nota/item/cod\n"
                                   "[outra]\nerrado=envio/nota/item/cod\n"));
  builder.SetXsdFile(builderSchema_);
  builder.SetStartNode("nota");
  // Mapping file, schema and start node have to be in place before this call, since the fields are
  // named while they are created.
  builder.CreateXsdDataSet("envio");
  EXPECT_EQ(Describe(builder),
            "nota[]: #HANDLE= numero=nota/numero +item=nota/item\n"
            "item[nota/item]: #HANDLE= #HANDLE_nota=nota/item codigo=nota/item/cod\n");
  // The mapping changes the field's name only; the label keeps the element's name from the schema.
  // Without a maxLength in the schema the size is 0.
  EXPECT_EQ(builder.DataSetList()[1]->FieldByName("codigo").DisplayLabel(), "cod");
  EXPECT_EQ(builder.DataSetList()[1]->FieldByName("codigo").Size(), 0);
}

TEST_F(XsdBuilderTest, failures_leave_nothing_behind) {
  // Several declarations here cannot be built, yet "ok" can: a reference is followed only when the
  // walk reaches it. In "nota" the walk stops at "TRuim", so "q:T" is not the one named.
  std::string good = Write("s.xsd", std::string(kHead) + R"(<xs:element name="nota"><xs:complexType><xs:sequence>
        <xs:element name="a" type="TRuim"/><xs:element name="b" type="q:T"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="ok" type="xs:string"/>
      <xs:element name="loop" type="TLoop"/>
      <xs:complexType name="TLoop"><xs:sequence><xs:element name="filho" type="TLoop"/></xs:sequence></xs:complexType>
      <xs:element name="eu"><xs:complexType><xs:sequence><xs:element ref="eu"/></xs:sequence></xs:complexType></xs:element>
      </xs:schema>)");
  const struct {
    std::string element, startNode;
    const char* className;
    std::string message;
  } cases[] = {
      {"nota", "", "EzelXSDException", "Referência \"TRuim\" não encontrada"},
      {"nada", "", "EzelXSDException", "Nome do elemento \"nada\" não encontrado no Schema XML"},
      {"nota", "nenhum", "EzelXSDStartNodeNotFound", "Nó de início \"nenhum\" não encontrado no Schema XML"},
  };
  for (const auto& c : cases) {
    TzelCustomXsdDataset builder;
    builder.SetXsdFile(good);
    // A successful build comes first, so that the failing one has datasets and schemas to clear.
    // On a fresh builder the checks for empty lists would pass without proving it.
    builder.CreateXsdDataSet("ok");
    ASSERT_EQ(builder.DataSetList().Count(), 1);
    builder.SetStartNode(c.startNode);
    try {
      builder.CreateXsdDataSet(c.element);
      ADD_FAILURE() << c.element << ": no failure";
    } catch (const EzelXSDException& e) {
      // The handler takes the base class, so the exact class is compared by name. The missing
      // start node has a class of its own.
      EXPECT_STREQ(e.ClassName(), c.className) << c.element;
      EXPECT_EQ(e.Message(), c.message) << c.element;
    }
    EXPECT_EQ(builder.DataSetList().Count(), 0) << c.element;
    EXPECT_EQ(builder.XmlSchemas().Count(), 0) << c.element;
    EXPECT_FALSE(builder.DataSetsGerados()) << c.element;
    // The main dataset is a pointer into the cleared list, so it has to be reset together with it.
    EXPECT_EQ(builder.DsPrincipal(), nullptr) << c.element;
  }
  TzelCustomXsdDataset builder;
  EXPECT_THROW_MSG(builder.CreateXsdDataSet("nota"), EzelXSDException, "Arquivo XSD não configurado.");
  // A name that is not found is refused at once, not at build time, and is not stored: XsdFile()
  // stays empty.
  EXPECT_THROW_MSG(builder.SetXsdFile("falta.xsd"), EzelXSDFileNotFound, "Arquivo não encontrado: \"falta.xsd\"");
  EXPECT_EQ(builder.XsdFile(), "");
}

// Group references, attribute group references and derivations stand for
// the fields they bring, in place and in schema order.
TEST_F(XsdBuilderTest, groups_attribute_groups_and_extensions_give_their_fields) {
  TzelCustomXsdDataset builder;
  // Fields from the group get the path of the element that refers to it, "nota/PISOutr/vBC", with
  // no trace of the group's name. For "item" the base type comes first with its attribute, so "@n"
  // stands before "desc". "desc" has simple content and gives two fields, its value and "@lang".
  builder.SetXsdFile(Write("s.xsd", std::string(kHead) + R"(
      <xs:group name="GValores"><xs:sequence>
        <xs:element name="vBC" type="xs:string"/><xs:element name="pPIS" type="xs:string"/>
      </xs:sequence></xs:group>
      <xs:attributeGroup name="AVersao"><xs:attribute name="versao" type="xs:string"/></xs:attributeGroup>
      <xs:complexType name="TBase"><xs:sequence><xs:element name="cod" type="xs:string"/></xs:sequence>
        <xs:attribute name="n" type="xs:string"/></xs:complexType>
      <xs:complexType name="TTexto"><xs:simpleContent><xs:extension base="xs:string">
        <xs:attribute name="lang" type="xs:string"/></xs:extension></xs:simpleContent></xs:complexType>
      <xs:element name="nota"><xs:complexType><xs:sequence>
        <xs:element name="PISOutr"><xs:complexType><xs:sequence>
          <xs:element name="CST" type="xs:string"/><xs:group ref="GValores"/>
        </xs:sequence></xs:complexType></xs:element>
        <xs:element name="item" maxOccurs="unbounded"><xs:complexType><xs:complexContent>
          <xs:extension base="TBase"><xs:sequence><xs:element name="desc" type="TTexto"/></xs:sequence>
          </xs:extension></xs:complexContent></xs:complexType></xs:element>
      </xs:sequence><xs:attributeGroup ref="AVersao"/></xs:complexType></xs:element></xs:schema>)"));
  builder.CreateXsdDataSet("nota");
  EXPECT_EQ(Describe(builder),
            "nota[]: #HANDLE= Campo2=nota/PISOutr/CST Campo3=nota/PISOutr/vBC Campo4=nota/PISOutr/pPIS "
            "+item=nota/item Campo6=nota/@versao\n"
            "item[nota/item]: #HANDLE= #HANDLE_nota=nota/item Campo3=nota/item/cod Campo4=nota/item/@n "
            "Campo5=nota/item/desc Campo6=nota/item/desc/@lang\n");
}

// Found by fuzzing the builder: a repeating element without a name took the
// root's branch and a later close ran on no dataset.
TEST_F(XsdBuilderTest, nameless_repeating_element_is_refused_naming_its_place) {
  // A dataset takes its name from the element, so a repeating element without one cannot have a
  // dataset. One case places it below a plain element and the other inside a detail dataset.
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"below the root",
       R"(<xs:element name="nota"><xs:complexType><xs:sequence>
            <xs:element name="grupo"><xs:complexType><xs:sequence>
              <xs:element maxOccurs="unbounded" type="xs:string"/>
            </xs:sequence></xs:complexType></xs:element>
            <xs:element name="fim" type="xs:string"/>
          </xs:sequence></xs:complexType></xs:element>)"},
      {"inside a detail",
       R"(<xs:element name="nota"><xs:complexType><xs:sequence>
            <xs:element name="item" maxOccurs="2"><xs:complexType><xs:sequence>
              <xs:element maxOccurs="3"><xs:complexType><xs:sequence>
                <xs:element name="a" type="xs:string"/></xs:sequence></xs:complexType></xs:element>
            </xs:sequence></xs:complexType></xs:element>
          </xs:sequence></xs:complexType></xs:element>)"},
  };
  // Matched to the cases by index. The place named is the path of the closest element with a name,
  // since the faulty one has none to show.
  const char* const places[] = {"nota/grupo", "nota/item"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TzelCustomXsdDataset builder;
    builder.SetXsdFile(Write("s.xsd", std::string(kHead) + cases[i].body + "</xs:schema>"));
    EXPECT_THROW_MSG(builder.CreateXsdDataSet("nota"), EzelXSDException,
                     std::string("Elemento repetido sem nome no Schema XML em \"") + places[i] + "\"");
    // In the second case the walk fails while the dataset "item" is being built, and that one must
    // be gone as well.
    EXPECT_EQ(builder.DataSetList().Count(), 0);
  }
}

TEST_F(XsdBuilderTest, imports_stay_in_the_schema_folder) {
  // The included file exists and declares the type that "nota" needs, so its place is the only
  // reason to refuse it. It lies in the host folder, which does not help: the limit is the folder
  // of the main schema.
  Write("fora.xsd", std::string(kHead) + R"(<xs:complexType name="T"><xs:sequence>
      <xs:element name="x" type="xs:string"/></xs:sequence></xs:complexType></xs:schema>)");
  TzelCustomXsdDataset builder;
  builder.SetXsdFile(Write("esquemas/s.xsd", std::string(kHead) + R"(<xs:include schemaLocation="../fora.xsd"/>
      <xs:element name="nota" type="T"/></xs:schema>)"));
  // The path in the message is the joined one, with "../" still in it.
  EXPECT_THROW_MSG(builder.CreateXsdDataSet("nota"), EzelXSDException,
                   "Schema fora da pasta do Schema XML: \"" + dir_.Path() + "esquemas/../fora.xsd\"");
  EXPECT_EQ(builder.DataSetList().Count(), 0);
}

// A DOCTYPE in any schema file is refused, whatever its encoding; without it
// the same files build.
TEST_F(XsdBuilderTest, schemas_with_a_doctype_are_refused_in_any_encoding) {
  // Closes the schema that kHead opens, so the two cases and the accepted version below share the
  // same content.
  const std::string included = R"(<xs:complexType name="T"><xs:sequence>
      <xs:element name="x" type="xs:string"/></xs:sequence></xs:complexType></xs:schema>)";
  // Writes the little-endian byte order mark and then a zero after each byte, so "A" becomes 41
  // 00. That is right for ASCII only, which is all these texts hold. A search for the bytes of
  // "<!DOCTYPE" would not find them in this form.
  auto utf16 = [](const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  const std::string decl16 = R"(<?xml version="1.0" encoding="UTF-16"?>)";
  struct Case {
    const char* name;
    std::string inc;
  };
  const Case cases[] = {
      {"utf-8", "<!DOCTYPE xs:schema>" + std::string(kHead) + included},
      {"utf-16", utf16(decl16 + "<!DOCTYPE xs:schema>" + kHead + included)},
  };
  // The DOCTYPE is in the included file and not in the main one, so the check has to be made on
  // each file as it is read.
  for (const Case& c : cases) {
    Write("inc.xsd", c.inc);
    TzelCustomXsdDataset builder;
    builder.SetXsdFile(Write("s.xsd", std::string(kHead) + R"(<xs:include schemaLocation="inc.xsd"/>
      <xs:element name="nota" type="T"/></xs:schema>)"));
    EXPECT_THROW(builder.CreateXsdDataSet("nota"), zel::Exception) << c.name;
    EXPECT_EQ(builder.DataSetList().Count(), 0) << c.name;
  }
  // Writing the file again without the DOCTYPE makes the same pair build, so nothing else in it
  // caused the refusals.
  Write("inc.xsd", std::string(kHead) + included);
  TzelCustomXsdDataset builder;
  builder.SetXsdFile(Write("s.xsd", std::string(kHead) + R"(<xs:include schemaLocation="inc.xsd"/>
      <xs:element name="nota" type="T"/></xs:schema>)"));
  EXPECT_NO_THROW(builder.CreateXsdDataSet("nota"));
}

TEST_F(XsdBuilderTest, debug_log_and_dataset_event) {
  TzelCustomXsdDataset builder;
  builder.SetXsdFile(Write("s.xsd", std::string(kHead) + R"(<xs:element name="nota"><xs:complexType><xs:sequence>
        <xs:element name="item" maxOccurs="2" type="xs:string"/></xs:sequence></xs:complexType></xs:element></xs:schema>)"));
  std::vector<std::string> seen;
  // The handler gets each dataset while it is still closed, when its fields can still be changed.
  builder.SetOnBeforeCreateNewDataSet([&](TZelXSDClientDataSet& ds) {
    EXPECT_FALSE(ds.Active());
    seen.push_back(ds.Name());
  });
  // Has to be on before the build, because the log is written while the datasets are made.
  builder.SetDebugMode(true);
  builder.CreateXsdDataSet("nota");
  // The event comes for the detail before its master, the reverse of DataSetList(), where the main
  // dataset stands first. A handler cannot count on the master having been announced already.
  EXPECT_EQ(seen, (std::vector<std::string>{"item", "nota"}));
  const std::string log = builder.Log();
  EXPECT_NE(log.find("HISTÓRICO DE GERAÇÃO DO DATASET:"), std::string::npos);
  EXPECT_NE(log.find("\tNOVO DATASET - nome: item, xpath: nota/item"), std::string::npos);
  // The dataset "item" has its own handle at 1 and the master's at 2, so its single value becomes
  // Campo3.
  EXPECT_NE(log.find("Create Field - nome: Campo3, tipo: xs:string, xpath: nota/item, prefix: "), std::string::npos);
}

TEST_F(XsdBuilderTest, shipped_sale_schema) {
  TzelCustomXsdDataset builder;
  // ZEL_SOURCE_DIR comes from the build, and the path made from it does not depend on the host
  // folder of the fixture.
  builder.SetXsdFile(std::string(ZEL_SOURCE_DIR) + "Esquemas/00.06/EnviarDadosVenda.xsd");
  builder.CreateXsdDataSet("CFe");
  std::vector<std::string> names;
  for (int i = 0; i < builder.DataSetList().Count(); ++i) names.push_back(builder.DataSetList()[i]->Name());
  // Pins the repeating elements of the shipped schema and their order; a schema edit that makes
  // another element repeat changes this list.
  EXPECT_EQ(names, (std::vector<std::string>{"CFe", "det", "obsFiscoDet", "MP"}));
  // Datasets are found by name without regard to case: "DET" gives "det". Paths are looked up on
  // the dataset that holds the field, so "@nItem" is asked of "det" and "@versaoDadosEnt" of the
  // main one.
  TZelXSDClientDataSet* det = builder.GetDataSetByName("DET");
  ASSERT_NE(det, nullptr);
  EXPECT_EQ(det->XPath(), "CFe/infCFe/det");
  EXPECT_NE(det->FindFieldByXPath("CFe/infCFe/det/@nItem"), nullptr);
  EXPECT_NE(det->FindFieldByXPath("CFe/infCFe/det/prod/cProd"), nullptr);
  EXPECT_NE(builder.DsPrincipal()->FindFieldByXPath("CFe/infCFe/@versaoDadosEnt"), nullptr);
}

// A long chain of includes is read without recursion: the schema at its
// end gives the element its type. In a child process, where an overflowing
// stack ends only the child.
TEST_F(XsdBuilderTest, a_long_chain_of_includes_is_read) {
  constexpr int kLength = 40000;
  for (int i = 0; i < kLength; ++i) {
    // Each file includes the next and the last one includes nothing. The first declares "nota" and
    // only the last declares its type T, so the build succeeds only if the whole chain was read.
    const std::string next =
        i + 1 < kLength ? "<xs:include schemaLocation=\"s" + std::to_string(i + 1) + ".xsd\"/>" : std::string();
    const std::string body = i == 0 ? "<xs:element name=\"nota\" type=\"T\"/>"
                             : i + 1 == kLength
                                 ? "<xs:complexType name=\"T\"><xs:sequence><xs:element name=\"v\" type=\"xs:string\"/>"
                                   "</xs:sequence></xs:complexType>"
                                 : "";
    Write("s" + std::to_string(i) + ".xsd", std::string(kHead) + next + body + "</xs:schema>");
  }
  // The files are written by the parent; the child only builds and turns the outcome into its exit
  // code.
  const int ended = InChild([&]() {
    TzelCustomXsdDataset builder;
    builder.SetXsdFile("s0.xsd");
    builder.CreateXsdDataSet("nota");
    // The count shows that each file of the chain was loaded, and the description shows that the
    // type from the last one was used.
    return builder.XmlSchemas().Count() == kLength && Describe(builder) == "nota[]: #HANDLE= Campo2=nota/v\n" ? 0 : 1;
  });
  EXPECT_EQ(ended, 0) << "1: wrong datasets; 3: refused; above 128: ended by a signal";
}

// Builds "raiz" of a deep schema in a child: 0 when made with its one value,
// 5 when refused with a message starting with `aRefusal` and nothing left;
// 1 or 2 when wrong, above 128 when ended by a signal.
int DeepRootMadeOrRefused(const std::string& aSchema, const std::string& aRefusal) {
  // A refusal counts as 5 only when the lists of datasets and schemas are both empty; with the
  // right message but something left behind the result is 2.
  return InChild([&]() {
    TzelCustomXsdDataset builder;
    builder.SetXsdFile(aSchema);
    try {
      builder.CreateXsdDataSet("raiz");
    } catch (const EzelXSDException& e) {
      if (e.Message().starts_with(aRefusal) && builder.DataSetList().Count() == 0 &&
          builder.XmlSchemas().Count() == 0) {
        return 5;
      }
      // Cut to 300 bytes, since a path in a deep schema can make the message very long.
      std::fprintf(stderr, "%s\n", e.Message().substr(0, 300).c_str());
      return 2;
    }
    const TZelXSDClientDataSet* root = builder.DsPrincipal();
    // Two fields are the handle and the one value. A chain that was cut short without an exception
    // would lack the value and give 1.
    return root != nullptr && root->FieldCount() == 2 && AsXSDField(root->Fields()[1]) != nullptr ? 0 : 1;
  });
}

// Chains of references deeper than a document can nest (named types in
// elements, extensions, groups, simple types) are refused naming where the
// walk stopped, leaving nothing behind; as deep as a document can nest, they
// give their fields. In a child process, where an overflowing stack ends
// only the child.
TEST_F(XsdBuilderTest, chains_of_references_deeper_than_a_document_are_refused) {
  // aLength named declarations, each leading to the next; the last holds one value.
  const auto chain = [](int aLength, const std::function<std::string(const std::string&, const std::string&)>& aLink,
                        const std::string& aLast) {
    // For a length of 3 the result is link(T0, T1), link(T1, T2) and then aLast, which has to
    // declare T2 itself.
    std::string body;
    for (int i = 0; i + 1 < aLength; ++i) body += aLink("T" + std::to_string(i), "T" + std::to_string(i + 1));
    return body + aLast;
  };
  // Each link refers to the next name in another way, because a limit kept on only one kind of
  // reference would let the others through.
  const struct {
    std::string name;
    std::function<std::string(const std::string&, const std::string&)> link;
  } cases[] = {
      {"elements",
       [](const std::string& t, const std::string& next) {
         return "<xs:complexType name=\"" + t + "\"><xs:sequence><xs:element name=\"e\" type=\"" + next +
                "\"/></xs:sequence></xs:complexType>";
       }},
      {"extensions",
       [](const std::string& t, const std::string& next) {
         return "<xs:complexType name=\"" + t + "\"><xs:complexContent><xs:extension base=\"" + next +
                "\"/></xs:complexContent></xs:complexType>";
       }},
      {"groups",
       [](const std::string& t, const std::string& next) {
         return "<xs:group name=\"" + t + "\"><xs:sequence><xs:group ref=\"" + next + "\"/></xs:sequence></xs:group>";
       }},
      {"simple types",
       [](const std::string& t, const std::string& next) {
         return "<xs:simpleType name=\"" + t + "\"><xs:restriction base=\"" + next + "\"/></xs:simpleType>";
       }},
  };
  // Declares the last name of the chain and the element "raiz" that enters it at T0. Groups and
  // simple types cannot be the content of an element directly, so those two wrap the entry in a
  // complex type.
  const auto lastOf = [](const std::string& name, int length) {
    const std::string t = "T" + std::to_string(length - 1);
    if (name == "groups") {
      return "<xs:group name=\"" + t + "\"><xs:sequence><xs:element name=\"v\" type=\"xs:string\"/></xs:sequence>" +
             "</xs:group><xs:element name=\"raiz\"><xs:complexType><xs:group "
             "ref=\"T0\"/></xs:complexType></xs:element>";
    }
    if (name == "simple types") {
      return "<xs:simpleType name=\"" + t +
             "\"><xs:restriction base=\"xs:string\"/></xs:simpleType><xs:element name=\"raiz\"><xs:complexType>" +
             "<xs:sequence><xs:element name=\"v\" type=\"T0\"/></xs:sequence></xs:complexType></xs:element>";
    }
    return "<xs:complexType name=\"" + t + "\"><xs:sequence><xs:element name=\"v\" type=\"xs:string\"/>" +
           "</xs:sequence></xs:complexType><xs:element name=\"raiz\" type=\"T0\"/>";
  };
  for (const auto& c : cases) {
    // The limit named in the message is 256 references: 200 stays below it and has to build, while
    // 20000 is far above it and has to be refused.
    for (const int length : {200, 20000}) {
      const std::string schema =
          Write("deep.xsd", std::string(kHead) + chain(length, c.link, lastOf(c.name, length)) + "</xs:schema>");
      EXPECT_EQ(DeepRootMadeOrRefused(schema, "Referências aninhadas em mais de 256 níveis no Schema XML: \"T"),
                length > 256 ? 5 : 0)
          << c.name << " " << length << " (0: made; 5: refused; 1, 2: wrong; above 128: ended by a signal)";
    }
  }
}

// Few references, each leading through a deep nesting of its own: the walk
// is as deep as all of them together, refused before the stack runs out.
TEST_F(XsdBuilderTest, deep_nestings_between_references_are_refused) {
  // Kept below the limit of 256 references, so the only limit these schemas can reach is the one
  // on the depth of the whole walk.
  constexpr int kTypes = 250;
  // `link` takes four values in the order number, opening tags, next number, closing tags; `last`
  // takes one number. `open` and `close` are repeated together, so the text stays balanced.
  const struct {
    std::string name, open, close, link, last, root;
  } cases[] = {
      {"elements", "<xs:element name=\"n\"><xs:complexType><xs:sequence>",
       "</xs:sequence></xs:complexType></xs:element>",
       "<xs:complexType name=\"T%d\"><xs:sequence>%s<xs:element name=\"e\" type=\"T%d\"/>%s</xs:sequence>"
       "</xs:complexType>",
       "<xs:complexType name=\"T%d\"><xs:sequence><xs:element name=\"v\" type=\"xs:string\"/></xs:sequence>"
       "</xs:complexType>",
       "<xs:element name=\"raiz\" type=\"T0\"/>"},
      {"sequences", "<xs:sequence>", "</xs:sequence>",
       "<xs:group name=\"T%d\"><xs:sequence>%s<xs:group ref=\"T%d\"/>%s</xs:sequence></xs:group>",
       "<xs:group name=\"T%d\"><xs:sequence><xs:element name=\"v\" type=\"xs:string\"/></xs:sequence></xs:group>",
       "<xs:element name=\"raiz\"><xs:complexType><xs:group ref=\"T0\"/></xs:complexType></xs:element>"},
  };
  // Replaces the first "%" and the letter after it, once for each value. The values hold no "%"
  // themselves, so the next search finds the next placeholder. One value too many would make
  // replace() throw, as find_first_of() then returns npos.
  const auto format = [](std::string text, const std::vector<std::string>& values) {
    for (const std::string& value : values) text.replace(text.find_first_of('%'), 2, value);
    return text;
  };
  for (const auto& c : cases) {
    // For "elements" a nesting of 1 puts six tags inside each other per link, so 249 links make
    // 1494, below the limit of 2048. With 80 it is 243 tags per link and about 60000 in all,
    // although no single declaration is deeper than 243.
    for (const int nesting : {1, 80}) {
      std::string open, close;
      for (int k = 0; k < nesting; ++k) open += c.open, close += c.close;
      std::string body;
      for (int i = 0; i + 1 < kTypes; ++i)
        body += format(c.link, {std::to_string(i), open, std::to_string(i + 1), close});
      body += format(c.last, {std::to_string(kTypes - 1)}) + c.root;
      const std::string schema = Write("deep.xsd", std::string(kHead) + body + "</xs:schema>");
      EXPECT_EQ(DeepRootMadeOrRefused(schema, "Schema XML aninhado em mais de 2048 níveis em \"T"), nesting > 1 ? 5 : 0)
          << c.name << " " << nesting << " (0: made; 5: refused; 1, 2: wrong; above 128: ended by a signal)";
    }
  }
}

// Every way a content model can contain itself is refused by the walk,
// naming the declaration met again, and leaves nothing behind.
TEST_F(XsdBuilderTest, content_models_that_contain_themselves_are_refused) {
  // TB leads to TA, which is declared in the including file and leads back to TB. The circle is
  // visible only across both files.
  Write("inc.xsd", std::string(kHead) + R"(<xs:complexType name="TB"><xs:sequence>
      <xs:element name="a" type="TA"/></xs:sequence></xs:complexType></xs:schema>)");
  // Each global element enters one circle: through a type, an element reference, a group, an
  // attribute group, an extension, a simple type or the included file. "repetido" enters one
  // through a repeating element, so the walk fails while a detail dataset is open.
  const std::string schema = Write("s.xsd", std::string(kHead) + R"(<xs:include schemaLocation="inc.xsd"/>
      <xs:element name="ok" type="xs:string"/>
      <xs:complexType name="TLoop"><xs:sequence><xs:element name="filho" type="TLoop"/></xs:sequence></xs:complexType>
      <xs:element name="tipo" type="TLoop"/>
      <xs:element name="eu"><xs:complexType><xs:sequence><xs:element ref="eu"/></xs:sequence></xs:complexType></xs:element>
      <xs:group name="G"><xs:sequence><xs:element name="v" type="xs:string"/><xs:group ref="G"/></xs:sequence></xs:group>
      <xs:element name="grupo"><xs:complexType><xs:group ref="G"/></xs:complexType></xs:element>
      <xs:attributeGroup name="AG"><xs:attribute name="k" type="xs:string"/><xs:attributeGroup ref="AG"/>
      </xs:attributeGroup>
      <xs:element name="atributos"><xs:complexType><xs:attributeGroup ref="AG"/></xs:complexType></xs:element>
      <xs:complexType name="TExt"><xs:complexContent><xs:extension base="TExt"><xs:sequence>
        <xs:element name="w" type="xs:string"/></xs:sequence></xs:extension></xs:complexContent></xs:complexType>
      <xs:element name="extensao" type="TExt"/>
      <xs:simpleType name="S"><xs:restriction base="S"/></xs:simpleType>
      <xs:element name="simples" type="S"/>
      <xs:complexType name="TA"><xs:sequence><xs:element name="b" type="TB"/></xs:sequence></xs:complexType>
      <xs:element name="incluido" type="TA"/>
      <xs:element name="repetido"><xs:complexType><xs:sequence>
        <xs:element name="item" type="TLoop" maxOccurs="unbounded"/></xs:sequence></xs:complexType></xs:element>
      </xs:schema>)");
  // `again` is the declaration met a second time, which need not be the element asked for:
  // "incluido" goes TA, TB, TA and is reported as "TA", while "eu" refers to itself.
  const struct {
    std::string element, again;
  } cases[] = {
      {"tipo", "TLoop"},    {"eu", "eu"},     {"grupo", "G"},     {"atributos", "AG"},
      {"extensao", "TExt"}, {"simples", "S"}, {"incluido", "TA"}, {"repetido", "TLoop"},
  };
  for (const auto& c : cases) {
    const int ended = InChild([&]() {
      TzelCustomXsdDataset builder;
      builder.SetXsdFile(schema);
      // Shows that the circles do no harm until the walk enters one, and gives the failing build
      // something to clear.
      builder.CreateXsdDataSet("ok");
      try {
        builder.CreateXsdDataSet(c.element);
      } catch (const EzelXSDException& e) {
        const std::string expected = "Modelo de conteúdo recursivo no Schema XML: \"" + c.again + "\"";
        if (e.Message() != expected) {
          std::fprintf(stderr, "%s: %s\n", c.element.c_str(), e.Message().c_str());
          return 1;
        }
        // The four checks belong together: a list that is emptied while the main dataset or the
        // flag stays set would still tell callers that there is a result.
        return builder.DataSetList().Count() == 0 && builder.XmlSchemas().Count() == 0 &&
                       builder.DsPrincipal() == nullptr && !builder.DataSetsGerados()
                   ? 0
                   : 2;
      }
      return 4;  // not refused
    });
    EXPECT_EQ(ended, 0) << c.element << " (4: not refused; above 128: ended by a signal)";
  }
}

}  // namespace
// The TX2 reader: a name that is there but is no regular file (a FIFO, a
// folder) is refused saying what it is, never "not found".
TEST(Tx2Reader, FifoOrFolderAtTheNameIsRefused) {
  // The suite does not use the fixture, so no host folder is set and the names passed are full
  // paths.
  TempDir dir;
  const std::string fifo = dir.Path() + "lote.tx2";
  // Opening a FIFO for reading blocks until somebody writes to it, and nobody does here. A reader
  // that opened the file before looking at its kind would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir.Path() + "pasta.tx2");
  TzelCustomXsdDataset builder;
  // The reader is given a pointer to the builder, so the builder is declared first and is
  // destroyed last.
  TZelConvertTx2ToDataSet reader(&builder);
  EXPECT_THROW_MSG(reader.SetFileName(fifo), EzelXSDException,
                   "Não foi possível ler o arquivo " + fifo + ": não é um arquivo regular");
  // A folder's name is expanded as a folder's, with its delimiter.
  EXPECT_THROW_MSG(reader.SetFileName(dir.Path() + "pasta.tx2"), EzelXSDException,
                   "Não foi possível ler o arquivo " + dir.Path() + "pasta.tx2/: é uma pasta");
  // Only a name with nothing behind it gets the "não encontrado" message, which keeps the two
  // refusals above distinct from a mistyped name.
  EXPECT_THROW_MSG(reader.SetFileName(dir.Path() + "falta.tx2"), EzelXSDException,
                   "Arquivo " + dir.Path() + "falta.tx2 não encontrado");
}

}  // namespace zel::gov
