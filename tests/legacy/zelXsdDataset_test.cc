/*
 * Checks TzelXSDDataset, which builds datasets from an XML schema, fills them from Tx2 text, XML
 * or field by field, and writes them back as XML. XsdDatasetTest gives each test a fresh folder
 * holding a schema and a mapping file and makes that folder the host folder, since schema names in
 * the mapping are relative. XsdProbeTest builds on it with one small schema per construct and a
 * round trip that validates input and output with libxml2. The usual path is: write the schema and
 * ini, construct, load or edit through handlers, call AsXML, then compare text, canonical form or
 * record counts. Failures are compared with exact message texts, so the wording of messages is
 * part of what is kept fixed.
 */
#include "legacy/zelXsdDataset.h"

#include <gtest/gtest.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>

#include <filesystem>
#include <memory>

#include "../support/zel_test.h"
#include "legacy/zelUtils.h"
#include "legacy/zelXMLUtils.h"
#include "zel/platform/xml.h"

namespace zel::gov {
namespace {

using zel::test::ReadAll;
using zel::test::TempDir;
using zel::test::WriteFile;

// The namespace is urn:n and local elements are qualified, so output needs one xmlns on the root.
// Because item may repeat it becomes a detail dataset, while numero, total and the versao
// attribute stay fields of nota. The optional desc and interno let tests leave a value out.
const char* const kSchema = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:n="urn:n"
    targetNamespace="urn:n" elementFormDefault="qualified">
  <xs:element name="nota"><xs:complexType><xs:sequence>
    <xs:element name="numero" type="xs:string"/>
    <xs:element name="item" maxOccurs="unbounded"><xs:complexType><xs:sequence>
      <xs:element name="cod" type="xs:string"/>
      <xs:element name="desc" type="xs:string" minOccurs="0"/>
    </xs:sequence><xs:attribute name="n" type="xs:string"/></xs:complexType></xs:element>
    <xs:element name="total" type="xs:string"/>
    <xs:element name="interno" type="xs:string" minOccurs="0"/>
  </xs:sequence><xs:attribute name="versao" type="xs:string"/></xs:complexType></xs:element>
</xs:schema>)";

// The comandos section pairs the line that opens a record with the line that closes it. The nota
// section gives fields their names by XPath, and it serves both datasets: cod lands in item
// because its path passes through nota/item. A path such as nota/nada may be listed as ignored
// although the schema has no such element. The text ends inside Vazia, so anything appended must
// open a section of its own.
const char* const kMapping = R"([comandos]
nota.insert=NOTA
nota.post=FIM NOTA
item.insert=ITEM
item.post=FIM ITEM
[nota]
numero=nota/numero
versao=nota/@versao
total=nota/total
cod=nota/item/cod
desc=nota/item/desc
nitem=nota/item/@n
[Config]
XsdFile=nota.xsd
XSDElementName=nota
XMLHeader=<?xml version="1.0" encoding="UTF-8"?>
RootAttributes=xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance";xsi:schemaLocation="urn:n nota.xsd"
IgnoredXPaths=nota/interno;nota/nada
UseNamespacePrefixes=0
[Vazia]
)";

// Field lines fill the dataset of the last command: the root's come first.
const char* const kTx2 =
    "cabecalho ignorado\nNOTA\nnumero=10\nversao=0.06\ntotal=5.00\nITEM\nnitem=1\ncod=A&B\n"
    "FIM ITEM\nitem\nnitem=2\ncod=ção <x>\ndesc=d\nFIM ITEM\nFIM NOTA\n";

// Elements follow the order of the schema, not that of the Tx2 text: total is given before the
// items but written after them. The configured root attributes come before versao, and the raw
// ampersand and angle brackets of the input appear escaped. The first item has no desc line, so no
// desc element appears for it.
const char* const kExpected =
    R"(<?xml version="1.0" encoding="UTF-8"?><nota xmlns="urn:n" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
    R"(xsi:schemaLocation="urn:n nota.xsd" versao="0.06"><numero>10</numero><item n="1"><cod>A&amp;B</cod></item>)"
    R"(<item n="2"><cod>ção &lt;x&gt;</cod><desc>d</desc></item><total>5.00</total></nota>)";

// Shared by the tests that use the nota schema, and the base of the probe fixture. File names are
// appended directly to the folder's path, so that path has to end with a separator.
class XsdDatasetTest : public ::testing::Test {
 protected:
  // The host folder must be set before a component is constructed, because XsdFile=nota.xsd in the
  // mapping carries no folder. With it set, the component reports the schema as the temporary
  // folder plus nota.xsd.
  void SetUp() override {
    SetHostFolder(dir_.Path());
    WriteFile(dir_.Path() + "nota.xsd", kSchema);
    mapping_ = WriteFile(dir_.Path() + "map.ini", kMapping);
  }
  // The host folder is a setting outside the fixture object, so it would otherwise still name this
  // test's folder when the next test begins.
  void TearDown() override { SetHostFolder(""); }
  // Returns the full path of the written file, which lets a test pass the result straight to a
  // loader. Writing map.ini again changes what mapping_ refers to, since only the path is held.
  std::string Write(const std::string& name, const std::string& text) { return WriteFile(dir_.Path() + name, text); }
  // Owns the folder where the schemas, ini files and input documents of one test are written.
  TempDir dir_;
  std::string mapping_;
};

// Reads the configuration without generating datasets, then goes through the ways a configuration
// can be missing: no such section, a section without a schema name, no such file, and no section
// name.
TEST_F(XsdDatasetTest, configuration_keys) {
  // The section is written as Config in the file and asked for as config, so section names match
  // whatever their case. With false as the last argument the configuration is read but no dataset
  // exists yet, as DataSetsGerados confirms below.
  TzelXSDDataset ds(mapping_, "config", false);
  EXPECT_EQ(ds.XsdFile(), dir_.Path() + "nota.xsd");
  EXPECT_EQ(ds.XSDElementName(), "nota");
  EXPECT_EQ(ds.XSDStartNode(), "");
  EXPECT_EQ(ds.XMLHeader(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  // A list is kept on one ini line with semicolons between its entries: nota/interno;nota/nada
  // becomes two lines.
  EXPECT_EQ(ds.IgnoredXPaths().Lines(), (std::vector<std::string>{"nota/interno", "nota/nada"}));
  // The split is at semicolons alone. The second attribute contains a blank between urn:n and
  // nota.xsd and still stays one entry, with its quotes kept as written.
  EXPECT_EQ(ds.RootAttributes().Lines(),
            (std::vector<std::string>{"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
                                      "xsi:schemaLocation=\"urn:n nota.xsd\""}));
  EXPECT_FALSE(ds.UseNamespacePrefixes());
  EXPECT_FALSE(ds.DataSetsGerados());

  // A section that does not exist reads nothing and raises nothing.
  TzelXSDDataset other(mapping_, "outra", false);
  EXPECT_EQ(other.XsdFile(), "");
  EXPECT_EQ(other.XSDElementName(), "");
  // A section without XsdFile names only the folder.
  EXPECT_THROW(TzelXSDDataset(mapping_, "Vazia", false), EzelXSDFileNotFound);
  // The message holds the full path in quotes, so a host can show which configuration file was
  // looked for.
  EXPECT_THROW_MSG(TzelXSDDataset(dir_.Path() + "falta.ini", "config", false), EzelXSDFileNotFound,
                   "Arquivo não encontrado: \"" + dir_.Path() + "falta.ini\"");
  // An empty section name is a different error from a section that is absent: the absent one above
  // constructs quietly, this one throws at once.
  EXPECT_THROW_MSG(TzelXSDDataset(mapping_, "", false), EzelXSDException, "Propriedade ConfigSection não configurada.");
}

// No datasets were asked for at construction, so AsXML has to generate them itself before writing.
// With no record the root is still written, with the header, its namespace and the configured
// attributes, but without versao, which belongs to a record.
TEST_F(XsdDatasetTest, as_xml_right_after_construction_is_the_empty_root) {
  TzelXSDDataset ds(mapping_, "config", false);
  EXPECT_EQ(
      ds.AsXML(),
      R"(<?xml version="1.0" encoding="UTF-8"?><nota xmlns="urn:n" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
      R"(xsi:schemaLocation="urn:n nota.xsd"/>)");
  EXPECT_TRUE(ds.DataSetsGerados());
}

// Follows one document from Tx2 into the datasets, out as XML, into a second component and out
// again. Comparing both outputs with the same constant shows that the two readers fill the
// datasets alike.
TEST_F(XsdDatasetTest, tx2_to_xml_and_back_through_the_xml_reader) {
  TzelXSDDataset ds(mapping_, "config", true);
  ds.LoadFromTx2(Write("lote.tx2", kTx2));
  EXPECT_EQ(ds.AsXML(), kExpected);
  // The lookup uses ITEM although the schema says item. Both records count, the one opened by ITEM
  // and the one opened by item in lower case.
  EXPECT_EQ(ds.DataSetByName("ITEM").Count(), 2);

  TzelXSDDataset back(mapping_, "config", true);
  back.LoadFromXMLContent(std::string(kExpected));
  EXPECT_EQ(back.AsXML(), kExpected);
  // A second read appends.
  back.LoadFromXMLContent(std::string(kExpected));
  // Loading does not clear what is there: after two loads of a document with one root there are
  // two root records. A caller who wants a replacement has to start from new datasets.
  EXPECT_EQ(back.DataSetByName("nota").Count(), 2);
}

// Characters XML cannot hold (control characters other than tab, line feed
// and carriage return, U+FFFE, U+FFFF) are refused naming the field and its
// dataset, as bytes that are not UTF-8 are; tab, line feed and carriage
// return go through.
TEST_F(XsdDatasetTest, characters_xml_cannot_hold_are_refused_naming_the_field) {
  // The message gives both the field's name and, in brackets, the last name of its XPath. They
  // differ for nitem, whose path nota/item/@n gives the label n. The byte sequences EF BF BE and
  // EF BF BF are U+FFFE and U+FFFF. The zero character needs an explicit length, since a plain
  // literal would end at it and give an empty string.
  const struct {
    std::string dataset, field, label, value;
  } cases[] = {
      {"nota", "numero", "numero", "ok\x01ctl"},
      {"nota", "versao", "versao", "a\x1f"},
      {"item", "cod", "cod", "\x04"},
      {"item", "desc", "desc", "x\xEF\xBF\xBE"},
      {"nota", "total", "total", "\xEF\xBF\xBFy"},
      {"item", "nitem", "n", std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // A new component for each case keeps the refused value of one case from causing the error
    // expected in the next.
    TzelXSDDataset ds(mapping_, "config", true);
    ds.LoadFromTx2(Write("lote.tx2", kTx2));
    TzelXsdClientDatasetHandler& handler = ds.DataSetByName(c.dataset);
    // For item this is the second of two records, so the writer has already gone past a good
    // record when it meets the refused value.
    handler.Last();
    // A field is changed between Editar and Salvar. Setting the value is accepted here, and the
    // refusal comes later, from AsXML.
    handler.Editar();
    handler.Campo(c.field).SetAsString(c.value);
    handler.Salvar();
    EXPECT_THROW_MSG(
        ds.AsXML(), EzelXSDException,
        "Caractere que o XML não aceita no campo " + c.field + " [" + c.label + "] do dataset " + c.dataset + ".");
  }
  TzelXSDDataset ds(mapping_, "config", true);
  // The first line ends in carriage return and line feed, the others in line feed alone, and a tab
  // stands inside two values. The value of versao is U+0085 followed by U+FFFD, both of which XML
  // 1.0 allows although they lie close to refused characters.
  ds.LoadFromTx2(Write("ctl.tx2", "NOTA\nnumero=1\t2\r\nversao=\xC2\x85\xEF\xBF\xBD\ntotal=2\tx\nFIM NOTA\n"));
  const std::string xml = ds.AsXML();
  EXPECT_TRUE(IsValidXml(xml)) << xml;
  // In an attribute these two characters are written as numeric references, here &#x85; and
  // &#xFFFD;.
  EXPECT_NE(xml.find("versao=\"&#x85;&#xFFFD;\""), std::string::npos) << xml;
  // In element text a tab is written as itself, not as a reference.
  EXPECT_NE(xml.find("<total>2\tx</total>"), std::string::npos) << xml;
  TStringList attributes;
  // Root attributes are set as ready name="value" text and belong to no field, so the same check
  // has to cover them separately. The message then names the attribute, obs, in place of a field
  // and dataset.
  attributes.Add("obs=\"a\x01\"");
  ds.SetRootAttributes(attributes);
  EXPECT_THROW_MSG(ds.AsXML(), EzelXSDException, "Caractere que o XML não aceita no atributo obs da raiz.");
}

// Bytes that are not UTF-8 would make a document no parser reads: the
// writer refuses them naming the field, and writes nothing.
TEST_F(XsdDatasetTest, values_that_are_not_utf8_are_refused_naming_the_field) {
  // The cases cover an element of the root, an attribute of the root and an element of a detail
  // record, so the places a value can be written from are each checked.
  const struct {
    std::string dataset, field, message;
  } cases[] = {
      {"nota", "numero", "Texto que não é UTF-8 válido no campo numero [numero] do dataset nota."},
      {"nota", "versao", "Texto que não é UTF-8 válido no campo versao [versao] do dataset nota."},
      {"item", "cod", "Texto que não é UTF-8 válido no campo cod [cod] do dataset item."},
  };
  for (const auto& c : cases) {
    TzelXSDDataset ds(mapping_, "config", true);
    ds.LoadFromTx2(Write("lote.tx2", kTx2));
    TzelXsdClientDatasetHandler& handler = ds.DataSetByName(c.dataset);
    // The bad bytes go into the first record, so for item a good record still follows the one that
    // is refused.
    handler.First();
    handler.Editar();
    // Two kinds of malformed bytes in one value: E9 announces a three-byte sequence but a blank
    // follows, and C3 announces a two-byte one but the text ends.
    handler.Campo(c.field).SetAsString("Caf\xE9 \xC3");
    handler.Salvar();
    EXPECT_THROW_MSG(ds.AsXML(), EzelXSDException, c.message);
    // Valid UTF-8 of every length goes through unchanged.
    handler.Editar();
    // The value holds sequences of two, three and four bytes beside plain ASCII.
    handler.Campo(c.field).SetAsString("Café \xE2\x82\xAC \xF0\x9F\x98\x80");
    handler.Salvar();
    TzelXSDDataset back(mapping_, "config", true);
    back.LoadFromXMLContent(ds.AsXML());
    // A load gives no promise here about which record is current, so the test moves to the first
    // before reading the field.
    back.DataSetByName(c.dataset).First();
    EXPECT_EQ(back.DataSetByName(c.dataset).Campo(c.field).AsString(), "Café \xE2\x82\xAC \xF0\x9F\x98\x80");
  }
  TzelXSDDataset ds(mapping_, "config", true);
  TStringList attributes;
  attributes.Add("obs=\"Caf\xE9\"");
  ds.SetRootAttributes(attributes);
  EXPECT_THROW_MSG(ds.AsXML(), EzelXSDException, "Texto que não é UTF-8 válido no atributo obs da raiz.");
}

// One set of datasets is written twice, with and without prefixes, to show that the mode affects
// the form of the output and not the data. The root's type comes from one namespace and the
// content of outro from another.
TEST_F(XsdDatasetTest, namespace_prefixes_on_the_root) {
  // The added section goes into the same map.ini, so mapping_ still points at the right file and
  // the field names of the nota section keep working. It sets neither a header nor root
  // attributes, which is why the expected texts begin at the root.
  Write("map.ini", std::string(kMapping) + "[Pref]\nXsdFile=p.xsd\nXSDElementName=nota\nUseNamespacePrefixes=1\n");
  // The namespace urn:n is declared twice, first with the prefix n and then as the default. The
  // element outro belongs to urn:n, but its type comes from urn:o, so the v inside it is in urn:o.
  Write("p.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:n="urn:n" xmlns="urn:n"
      targetNamespace="urn:n" elementFormDefault="qualified" xmlns:o="urn:o">
      <xs:import namespace="urn:o" schemaLocation="o.xsd"/>
      <xs:element name="nota"><xs:complexType><xs:sequence>
        <xs:element name="numero" type="xs:string"/><xs:element name="outro" type="o:TO"/>
      </xs:sequence></xs:complexType></xs:element></xs:schema>)");
  Write("o.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:o"
      elementFormDefault="qualified">
      <xs:complexType name="TO"><xs:sequence><xs:element name="v" type="xs:string"/></xs:sequence></xs:complexType>
      </xs:schema>)");
  TzelXSDDataset ds(mapping_, "pref", true);
  TzelXsdClientDatasetHandler& nota = ds.DataSetByName("nota");
  nota.Incluir();
  nota.Campo("numero").SetAsString("1");
  // A value without a line in the mapping gets a name made of Campo and a number. The first value
  // of a dataset has number 2, so v, the second one, is Campo3; numero takes its name from the
  // mapping instead.
  nota.Campo("Campo3").SetAsString("2");
  nota.Salvar();
  // The first declaration of a namespace in the main schema gives its prefix.
  EXPECT_EQ(
      ds.AsXML(),
      R"(<n:nota xmlns:n="urn:n" xmlns:o="urn:o"><n:numero>1</n:numero><n:outro><o:v>2</o:v></n:outro></n:nota>)");
  // Without prefixes, a change of namespace is written as a new default declaration on the element
  // where it happens. Here that is v, and outro still inherits urn:n from the root.
  ds.SetUseNamespacePrefixes(false);
  EXPECT_EQ(ds.AsXML(), R"(<nota xmlns="urn:n"><numero>1</numero><outro><v xmlns="urn:o">2</v></outro></nota>)");
}

// A field may hold several XPaths, and then a callback must pick the one to write to. The test
// covers no callback, two good choices and two bad ones.
TEST_F(XsdDatasetTest, multi_path_chooser) {
  TzelXSDDataset ds(mapping_, "config", true);
  TzelXsdClientDatasetHandler& nota = ds.DataSetByName("nota");
  nota.Incluir();
  nota.Campo("numero").SetAsString("7");
  // The mapped path nota/numero is entry 0, so the added ones become entries 1 and 2. The choices
  // in the table below are these positions.
  nota.Campo("numero").GetXPath().Add("nota/total");
  nota.Campo("numero").GetXPath().Add("nota/@versao");
  nota.Salvar();
  // With more than one path and no callback there is no default: the writer refuses instead of
  // taking the first.
  EXPECT_THROW_MSG(ds.AsXML(), EzelXSDException, "Campo \"numero\" possui mais de um XPath.");
  // The column expected holds either the start of the document or the error message. Choice 2
  // writes 7 as versao and choice 1 writes it as total, while numero itself disappears from the
  // output. The value -1 means nothing was chosen, and 3 is one past the last position.
  const struct {
    int choice;
    std::string expected;
  } cases[] = {
      {2, R"(<nota xmlns="urn:n" versao="7")"},
      {1, R"(<nota xmlns="urn:n"><total>7</total></nota>)"},
      {-1, "XPath não escolhido para o campo \"numero\"."},
      {3, "XPath escolhido para o campo \"numero\" inexistente."},
  };
  // Header and root attributes are cleared so that the output begins with the root element, as the
  // expected starts do.
  ds.SetRootAttributes(TStringList());
  ds.SetXMLHeader("");
  for (const auto& c : cases) {
    ds.SetOnBeforeGenerateNode([&](data::TField&, int& chosen) { chosen = c.choice; });
    try {
      std::string xml = ds.AsXML();
      // Only the start is compared, which is enough to see where the value went. If a bad choice
      // were accepted, the document would be compared with the error message and the test would
      // fail, so both outcomes share one table.
      EXPECT_EQ(xml.substr(0, c.expected.size()), c.expected) << c.choice;
    } catch (const EzelXSDException& e) {
      EXPECT_EQ(e.Message(), c.expected) << c.choice;
    }
  }
}

// The document is written out as it is made; a path that leads back into
// an element written before (here the first item, or the number) still
// reaches it.
TEST_F(XsdDatasetTest, a_path_back_into_an_element_written_before_reaches_it) {
  // The part before the first item is the same in the three cases, because total comes after the
  // items in the schema and is written when they are already out.
  const std::string head =
      R"(<?xml version="1.0" encoding="UTF-8"?><nota xmlns="urn:n" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
      R"(xsi:schemaLocation="urn:n nota.xsd" versao="0.06"><numero>10</numero>)";
  // Each case sends the 5.00 of total elsewhere. The first item has no desc, so the value fills it
  // there, and the d of the second item is not touched. For nota/numero the 10 already written
  // stays, and for nota/item/@n the 1 stays, so in those two cases 5.00 appears nowhere. No case
  // leaves a total element behind.
  const struct {
    std::string totalPath;
    std::string expected;
  } cases[] = {
      {"nota/item/desc", head + R"(<item n="1"><cod>A&amp;B</cod><desc>5.00</desc></item>)"
                                R"(<item n="2"><cod>ção &lt;x&gt;</cod><desc>d</desc></item></nota>)"},
      // A value never replaces one written.
      {"nota/numero", head + R"(<item n="1"><cod>A&amp;B</cod></item>)"
                             R"(<item n="2"><cod>ção &lt;x&gt;</cod><desc>d</desc></item></nota>)"},
      {"nota/item/@n", head + R"(<item n="1"><cod>A&amp;B</cod></item>)"
                              R"(<item n="2"><cod>ção &lt;x&gt;</cod><desc>d</desc></item></nota>)"},
  };
  for (const auto& c : cases) {
    TzelXSDDataset ds(mapping_, "config", true);
    ds.LoadFromTx2(Write("lote.tx2", kTx2));
    // The path is added after loading, so it becomes entry 1 behind nota/total and affects writing
    // alone.
    ds.DataSetByName("nota").Campo("total").GetXPath().Add(c.totalPath);
    // Once set, the callback is asked about fields in general, so it answers 0, the mapped path,
    // for those other than total.
    ds.SetOnBeforeGenerateNode([](data::TField& field, int& chosen) { chosen = field.FieldName() == "total" ? 1 : 0; });
    EXPECT_EQ(ds.AsXML(), c.expected) << c.totalPath;
  }
}

// Each row gives a Tx2 text with the error or the number of items it leads to. Field lines are
// checked against the dataset opened by the last command, and line numbers in messages start at 1
// and count blank lines and lines before the first command.
TEST_F(XsdDatasetTest, tx2_reader_table) {
  const struct {
    std::string tx2;
    bool ignoreUnknown;
    std::string error;  // "" when it reads
    int items;
  } cases[] = {
      {"xyz=1\nNOTA\nITEM\ncod=1\nFIM ITEM\nFIM NOTA\n", false, "", 1},
      {"NOTA\n\nxyz=1\n", false, "Campo inválido: xyz\rLinha 3", 0},
      {"a\nb\nNOTA\nITEM \n", false, "Campo inválido: \rLinha 4", 0},
      {"NOTA\nxyz=1\nITEM\ncod=2\nFIM ITEM\n", true, "", 1},
      {"nota\nitem\nCOD=3\nnumero=3\n", false, "Campo \"numero\" não encontrado no DataSet \"item\".", 0},
      {"sem comando\n", false, "Nenhum comando encontrado no arquivo Tx2.", 0},
      {"", false, "Arquivo Tx2 não atribuído.", 0},
  };
  for (const auto& c : cases) {
    TzelXSDDataset ds(mapping_, "config", true);
    ds.SetIgnoreUnknownElements(c.ignoreUnknown);
    ds.SetFileContent(c.tx2);
    try {
      // This call is made for its side effect of leaving the component set up for XML. Its outcome
      // doesn't matter, so an exception is swallowed, and the row then shows that the change to
      // Tx2 works from that state.
      ds.LoadFromXMLContent("<x/>");  // wrong type on purpose: switch back below
    } catch (const EzelXSDException&) {
    }
    // The type is set before the content, so the text that follows is meant for the Tx2 reader.
    ds.SetFileType(ftTx2);
    try {
      ds.SetFileContent(c.tx2);
      ds.LoadFromTx2(Write("t.tx2", c.tx2));
      // This line is reached when nothing was thrown, so a row that expects an error fails here by
      // comparing its message with the empty text.
      EXPECT_EQ(c.error, "") << c.tx2;
      EXPECT_EQ(ds.DataSetByName("item").Count(), c.items) << c.tx2;
    } catch (const EzelXSDException& e) {
      EXPECT_EQ(e.Message(), c.error) << c.tx2;
    }
  }
}

// The value of a line is what follows the first equals sign, with further copies of the field's
// own name and sign taken out: cod=a cod=b leaves a b.
TEST_F(XsdDatasetTest, tx2_value_loses_the_repeated_name_and_commands_ignore_case) {
  TzelXSDDataset ds(mapping_, "config", true);
  ds.LoadFromTx2(Write("t.tx2", "nota\nitem\ncod=a cod=b\nfim item\nFim Nota\n"));
  TzelXsdClientDatasetHandler& item = ds.DataSetByName("item");
  item.First();
  EXPECT_EQ(item.Campo("cod").AsString(), "a b");
  // The closing command posts the record. The browse state shows that no insertion is still open
  // once the text has been read.
  EXPECT_EQ(item.State(), data::dsBrowse);
}

// One component goes through a series of refused documents and then loads a good one, so the test
// also shows that a refusal leaves it usable.
TEST_F(XsdDatasetTest, xml_reader_rules) {
  TzelXSDDataset ds(mapping_, "config", true);
  // A root of another name is recognised as not matching the schema, with an exception type of its
  // own, and no record of nota is left over from the attempt.
  EXPECT_THROW_MSG(ds.LoadFromXMLContent("<outra/>"), EzelXSDEmptyParent,
                   "Estrutura do XML não corresponde à estrutura da lista de datasets gerada");
  EXPECT_EQ(ds.DataSetByName("nota").Count(), 0);
  // Empty content is caught before parsing, which gives a clearer message than the parser's error
  // for the unfinished tag in the next check.
  EXPECT_THROW_MSG(ds.LoadFromXMLContent(""), EzelXSDException, "XML não informado.");
  EXPECT_THROW(ds.LoadFromXMLContent("<nota"), zel::Exception);
  // A document that declares an external entity and refers to it is refused as a whole, instead of
  // being read with the entity left out or replaced.
  EXPECT_THROW(ds.LoadFromXMLContent("<!DOCTYPE nota [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><nota>&e;</nota>"),
               zel::Exception);
  // An element named like a detail starts a record wherever it stands; an
  // empty attribute on a dataset element sets nothing.
  ds.LoadFromXMLContent(
      R"(<nota xmlns="urn:n" versao=""><numero>1</numero><x><item n=""><cod>9</cod></item></x></nota>)");
  TzelXsdClientDatasetHandler& item = ds.DataSetByName("item");
  item.First();
  // The wrapper x is unknown to the schema, yet the item inside it becomes a record. Its empty n
  // attribute leaves nitem reading as empty text.
  EXPECT_EQ(item.Count(), 1);
  EXPECT_EQ(item.Campo("nitem").AsString(), "");
}

// An empty element is a record (or a value holder) with its attributes.
TEST_F(XsdDatasetTest, empty_elements_keep_their_attributes) {
  // An attribute alone is enough to make a record: the root with versao="2" and no content counts,
  // unlike a root with neither. In the second input the first item has just its attribute, and it
  // must still come before the second in the values 3 and 4.
  const struct {
    std::string input;
    std::string dataset, field;
    std::vector<std::string> values;
  } cases[] = {
      {R"(<nota xmlns="urn:n" versao="2"/>)", "nota", "versao", {"2"}},
      {R"(<nota xmlns="urn:n"><numero>5</numero><item n="3"/><item n="4"><cod>x</cod></item></nota>)",
       "item",
       "nitem",
       {"3", "4"}},
  };
  for (const auto& c : cases) {
    TzelXSDDataset ds(mapping_, "config", true);
    // With the header and root attributes gone, the output can be compared with the input text
    // itself.
    ds.SetXMLHeader("");
    ds.SetRootAttributes(TStringList());
    ds.LoadFromXMLContent(c.input);
    TzelXsdClientDatasetHandler& h = ds.DataSetByName(c.dataset);
    std::vector<std::string> values;
    // Eof turns true after moving past the last record, so this loop also works on a dataset
    // without records.
    for (h.First(); !h.Eof(); h.Next()) values.push_back(h.Campo(c.field).AsString());
    EXPECT_EQ(values, c.values) << c.input;
    EXPECT_EQ(ds.AsXML(), c.input);
  }
}

// Covers which source a load uses when both a file and a text have been given, the messages for
// missing files, and what a file type without a reader does.
TEST_F(XsdDatasetTest, file_wins_over_content_and_file_type_changes_make_new_readers) {
  TzelXSDDataset ds(mapping_, "config", true);
  std::string file = Write("nota.xml", R"(<nota><numero>1</numero></nota>)");
  // The document has no namespace although the schema has one; the reader accepts it all the same.
  ds.LoadFromXMLFile(file);
  ds.LoadFromXMLContent(R"(<nota><numero>2</numero></nota>)");
  TzelXsdClientDatasetHandler& nota = ds.DataSetByName("nota");
  std::vector<std::string> numbers;
  for (nota.First(); !nota.Eof(); nota.Next()) numbers.push_back(nota.Campo("numero").AsString());
  // The file name set by the first load remains in force, so the second load reads the file again
  // and not the text it was given. That gives 1 twice and no 2.
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "1"}));
  // The two loaders and the plain setter each report a missing file in their own words, which is
  // why three messages are checked.
  EXPECT_THROW_MSG(ds.LoadFromXMLFile("falta.xml"), EzelXSDException,
                   "O arquivo XML \"falta.xml\" não foi encontrado.");
  EXPECT_THROW_MSG(ds.LoadFromTx2("falta.tx2"), EzelXSDException, "O arquivo TX2 \"falta.tx2\" não foi encontrado.");
  EXPECT_THROW_MSG(ds.SetFileName("falta"), EzelXSDException, "Arquivo não encontrado: \"falta\"");
  // Setting the type alone raises nothing. The converter is looked up when it is needed, so the
  // error appears in AsXML.
  ds.SetFileType(ftRec);
  EXPECT_THROW_MSG(ds.AsXML(), EzelXSDException, "Não há conversor para o tipo de arquivo informado.");
}

// Generating the datasets again destroys the old ones, but a host may still hold a handler
// reference. The handler is kept and merely detached, so using it gives an exception instead of
// reaching a destroyed dataset.
TEST_F(XsdDatasetTest, handlers_survive_regeneration_without_touching_freed_datasets) {
  TzelXSDDataset ds(mapping_, "config", true);
  TzelXsdClientDatasetHandler& item = ds.DataSetByName("Item");
  // The handler's name is made from the schema's spelling of the element, not from the Item used
  // in the lookup.
  EXPECT_EQ(item.Name(), "hndlitem");
  EXPECT_THROW_MSG(ds.DataSetByName("nada"), EzelXSDException, "DataSet nada não foi encontrado");
  ds.CreateXSDDataset();
  // Regeneration leaves the handler without a dataset. It is not attached to the new one until the
  // next lookup by name.
  EXPECT_EQ(item.DataSet(), nullptr);
  EXPECT_THROW(item.Incluir(), EzelXSDException);
  EXPECT_THROW(item.Count(), EzelXSDException);
  TzelXsdClientDatasetHandler& again = ds.DataSetByName("item");
  // The lookup finds the existing handler and attaches it to the new dataset, so references taken
  // earlier become usable again.
  EXPECT_EQ(&again, &item);
  EXPECT_EQ(item.DataSet(), ds.GetDataSetByName("item"));
  item.Incluir();
  // Inserting a detail when the root has no record creates the root record as well, since a detail
  // cannot stand without its master.
  EXPECT_EQ(ds.DataSetByName("nota").Count(), 1);
}

// By default, whether an empty value is written depends on whether the input held it. The test
// then replaces that rule with a callback that runs before each record is read for writing.
TEST_F(XsdDatasetTest, default_record_rule_and_a_replaced_one) {
  TzelXSDDataset ds(mapping_, "config", true);
  ds.SetRootAttributes(TStringList());
  ds.SetXMLHeader("");
  // An empty value the input held is kept (total), one it did not hold is
  // not written (versao).
  ds.LoadFromXMLContent(R"(<nota><numero>1</numero><total></total></nota>)");
  EXPECT_EQ(ds.AsXML(), R"(<nota xmlns="urn:n"><numero>1</numero><total/></nota>)");
  ds.SetOnBeforeReadRecord([](TZelXSDClientDataSet& d) {
    for (data::TField* f : d.Fields()) {
      // Link fields stand for detail datasets, not values, and the type test before the second
      // cast also lets them through. They have to be sorted out here so that the flag is set on
      // value fields alone.
      if (auto* x = dynamic_cast<TZelXSDStringField*>(f); x && !dynamic_cast<TZelFieldLink*>(f)) {
        x->SetGenerateFieldInXML(true);
      }
    }
  });
  // The new rule makes versao appear empty, although the input had no such attribute. The datasets
  // were not loaded again between the two calls.
  EXPECT_EQ(ds.AsXML(), R"(<nota xmlns="urn:n" versao=""><numero>1</numero><total/></nota>)");
}

// A realistic sale goes through the schema that ships with the program. The output is compared
// with a second pass over itself, because the first pass may change the text form without changing
// the content.
TEST_F(XsdDatasetTest, sale_round_trip_on_the_shipped_schema) {
  // The schema is copied to the temporary folder because the ini names it without a path and names
  // are resolved against the host folder.
  Write("EnviarDadosVenda.xsd", ReadAll(std::string(ZEL_SOURCE_DIR) + "Esquemas/00.06/EnviarDadosVenda.xsd"));
  Write("venda.ini", "[Venda]\nXsdFile=EnviarDadosVenda.xsd\nXSDElementName=CFe\n");
  TzelXSDDataset ds(dir_.Path() + "venda.ini", "venda", true);
  const std::string input = ReadAll(std::string(ZEL_SOURCE_DIR) + "tests/cfesat/document/data/cfe_completo.xml");
  ds.LoadFromXMLContent(input);
  EXPECT_EQ(ds.DataSetByName("det").Count(), 5);
  const std::string once = ds.AsXML();
  TzelXSDDataset again(dir_.Path() + "venda.ini", "venda", true);
  again.LoadFromXMLContent(once);
  // Loading the output and writing it again must change nothing, so the form the writer gives is
  // one the reader keeps.
  EXPECT_EQ(again.AsXML(), once);
  // A stable round trip could still have lost data in the first pass, so these searches check
  // selected content: an attribute of a detail, a group with its own attribute, accented letters
  // and escaped characters.
  EXPECT_NE(once.find(R"(<det nItem="1"><prod><cProd>0001</cProd>)"), std::string::npos) << once;
  EXPECT_NE(once.find(R"(<obsFiscoDet xCampoDet="Lote"><xTextoDet>L42</xTextoDet></obsFiscoDet></prod>)"),
            std::string::npos);
  EXPECT_NE(once.find("<xProd>Maçã Fuji</xProd>"), std::string::npos);
  EXPECT_NE(once.find("<infAdProd>Produto &amp; frescor &lt;orgânico&gt;</infAdProd>"), std::string::npos);
}

// Every leaf element of a real sale, one at a time, written twice: the
// reader refuses the document, and the datasets are left as they were
// before it (so a valid load after it gives what a fresh object gives).
// The same for a refusal of the host's, at each record the reader begins.
TEST_F(XsdDatasetTest, a_load_that_fails_leaves_the_datasets_as_they_were) {
  Write("EnviarDadosVenda.xsd", ReadAll(std::string(ZEL_SOURCE_DIR) + "Esquemas/00.06/EnviarDadosVenda.xsd"));
  Write("venda.ini", "[Venda]\nXsdFile=EnviarDadosVenda.xsd\nXSDElementName=CFe\n");
  const std::string sale = ReadAll(std::string(ZEL_SOURCE_DIR) + "tests/cfesat/document/data/cfe_completo.xml");
  // A second, much smaller sale. Having it loaded before a failing document shows whether earlier
  // records survive the failure.
  const std::string other =
      "<CFe><infCFe versaoDadosEnt=\"0.06\"><ide><CNPJ>1</CNPJ></ide><emit/><dest/><det nItem=\"1\"><prod>"
      "<cProd>9</cProd></prod></det><total/><pgto><MP><cMP>01</cMP></MP></pgto></infCFe></CFe>";
  // The outputs of components that never saw a failing document. Later results are compared with
  // them, so a trace left by a failed load would show as a difference.
  std::string fresh, freshOther;
  {
    TzelXSDDataset ds(dir_.Path() + "venda.ini", "venda", true);
    ds.LoadFromXMLContent(sale);
    fresh = ds.AsXML();
    TzelXSDDataset ds2(dir_.Path() + "venda.ini", "venda", true);
    ds2.LoadFromXMLContent(other);
    freshOther = ds2.AsXML();
  }
  // The sale with its n-th leaf element written twice; "" past the last.
  const auto planted = [&](int n) {
    // The sale is parsed anew on each call, so every result carries a single duplicate and not
    // those of earlier calls too.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(sale.data(), static_cast<int>(sale.size()), nullptr, nullptr, XML_PARSE_NONET), &xmlFreeDoc);
    // The vector is used as a stack in place of recursion. An element counts as a leaf when it has
    // no element children, so text, comments and empty content make no difference.
    std::vector<xmlNode*> pending{xmlDocGetRootElement(doc.get())}, leaves;
    while (!pending.empty()) {
      xmlNode* node = pending.back();
      pending.pop_back();
      bool leaf = true;
      std::vector<xmlNode*> children;
      for (xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) {
          leaf = false;
          children.push_back(c);
        }
      }
      if (leaf) leaves.push_back(node);
      // The children go in reversed, so the first child is taken off next and the leaves are
      // collected in document order.
      pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    if (n >= static_cast<int>(leaves.size())) return std::string();
    // The copy is deep and is placed straight after the original. From then on it belongs to the
    // document and is released with it.
    xmlAddNextSibling(leaves[static_cast<std::size_t>(n)], xmlCopyNode(leaves[static_cast<std::size_t>(n)], 1));
    xmlChar* text = nullptr;
    int size = 0;
    // libxml2 allocates the buffer, so the text is copied into a string first and the buffer then
    // given back with xmlFree.
    xmlDocDumpMemoryEnc(doc.get(), &text, &size, "UTF-8");
    std::string result(reinterpret_cast<char*>(text), static_cast<std::size_t>(size));
    xmlFree(text);
    return result;
  };
  int plantedCount = 0;
  // The number of leaves is not known beforehand; an empty result from planted means n has passed
  // the last of them.
  for (int n = 0;; ++n) {
    const std::string bad = planted(n);
    if (bad.empty()) break;
    ++plantedCount;
    SCOPED_TRACE(n);
    TzelXSDDataset ds(dir_.Path() + "venda.ini", "venda", true);
    // Before anything was read, and after a document was.
    try {
      ds.LoadFromXMLContent(bad);
      ADD_FAILURE() << "taken: " << bad;
    } catch (const EzelXSDException& e) {
      EXPECT_NE(e.Message().find("repetido"), std::string::npos) << e.Message();
    }
    // The component had no data before the failure, so it must write the empty root. A half-read
    // sale would leave records here.
    EXPECT_EQ(ds.AsXML(), "<CFe/>");
    ds.LoadFromXMLContent(other);
    EXPECT_THROW(ds.LoadFromXMLContent(bad), EzelXSDException);
    // The same failure on top of loaded data: the smaller sale is still there, unchanged and
    // without any part of the refused one.
    EXPECT_EQ(ds.AsXML(), freshOther);
    TzelXSDDataset again(dir_.Path() + "venda.ini", "venda", true);
    EXPECT_THROW(again.LoadFromXMLContent(bad), EzelXSDException);
    again.LoadFromXMLContent(sale);
    // A failure followed by the good sale gives what a fresh component gives, so no leftover state
    // disturbs the next load.
    EXPECT_EQ(again.AsXML(), fresh);
  }
  // Guards the loop itself: if planted returned an empty text too early, few or no documents would
  // have been tried and the test would pass without checking anything.
  EXPECT_GT(plantedCount, 100);
  // The host refuses the k-th record the reader posts (every dataset element).
  int records = 0;
  {
    TzelXSDDataset ds(dir_.Path() + "venda.ini", "venda", true);
    // The handler is attached to each dataset in the list, so the count covers the root and the
    // details at every depth.
    for (int i = 0; i < ds.DataSetList().Count(); ++i) {
      ds.DataSetList()[i]->SetBeforePost([&](data::TDataSet&) { ++records; });
    }
    ds.LoadFromXMLContent(sale);
  }
  ASSERT_GE(records, 10);
  // Refusing the first, the second and so on up to the last post stops the reader at each stage,
  // from the first record to one where nearly everything is already in place.
  for (int k = 1; k <= records; ++k) {
    SCOPED_TRACE(k);
    TzelXSDDataset ds(dir_.Path() + "venda.ini", "venda", true);
    int posted = 0;
    for (int i = 0; i < ds.DataSetList().Count(); ++i) {
      ds.DataSetList()[i]->SetBeforePost([&](data::TDataSet&) {
        if (++posted == k) throw EzelXSDException("recusado");
      });
    }
    EXPECT_THROW_MSG(ds.LoadFromXMLContent(sale), EzelXSDException, "recusado");
    EXPECT_EQ(ds.AsXML(), "<CFe/>");
    // The same handlers stay attached for the second load. Starting this far below zero keeps the
    // counter from reaching k, so nothing is refused this time.
    posted = -1000000;
    ds.LoadFromXMLContent(sale);
    EXPECT_EQ(ds.AsXML(), fresh);
  }
}

// The document's text is held once: the reader shares the component's.
TEST_F(XsdDatasetTest, the_text_given_is_held_once) {
  // The derived type opens GetConverter to the test and takes over the constructors, adding no
  // behaviour of its own.
  struct Exposed : TzelXSDDataset {
    using TzelXSDDataset::GetConverter;
    using TzelXSDDataset::TzelXSDDataset;
  };
  Exposed ds(mapping_, "config", true);
  ds.LoadFromXMLContent(std::string(kExpected));
  // The addresses are compared, not the texts, because a copy would have equal text in another
  // buffer. For a large document a second copy would double the memory used.
  EXPECT_EQ(ds.GetConverter().FileContent().data(), ds.FileContent().data());
  EXPECT_EQ(ds.AsXML(), kExpected);
  EXPECT_EQ(ds.GetConverter().FileContent().data(), ds.FileContent().data());
  ds.SetFileType(ftTx2);
  ds.SetFileContent(kTx2);
  // A change of file type brings another reader, which has to share the component's text in the
  // same way as the first.
  EXPECT_EQ(ds.GetConverter().FileContent().data(), ds.FileContent().data());
}

// An empty root written with blanks, comments or instructions reads as the
// empty root it is.
TEST_F(XsdDatasetTest, an_empty_root_with_blanks_or_comments_round_trips_as_empty) {
  Write("EnviarDadosVenda.xsd", ReadAll(std::string(ZEL_SOURCE_DIR) + "Esquemas/00.06/EnviarDadosVenda.xsd"));
  Write("venda.ini", "[Venda]\nXsdFile=EnviarDadosVenda.xsd\nXSDElementName=CFe\n");
  // Together these cover the short and long forms of an empty element, blanks of each kind, a
  // comment, a comment among line breaks and a processing instruction. None of them may count as
  // content that makes a record.
  for (const char* input : {"<CFe/>", "<CFe></CFe>", "<CFe>\n</CFe>", "<CFe> \t\r\n </CFe>", "<CFe><!-- nada --></CFe>",
                            "<CFe>\n  <!-- nada -->\n</CFe>", "<CFe><?pi x?></CFe>"}) {
    SCOPED_TRACE(input);
    TzelXSDDataset ds(dir_.Path() + "venda.ini", "venda", true);
    ds.LoadFromXMLContent(input);
    EXPECT_EQ(ds.DataSetByName("CFe").Count(), 0);
    EXPECT_EQ(ds.AsXML(), "<CFe/>");
  }
}

// Validates with libxml2 against the schema file; "" when valid.
std::string SchemaErrors(const std::string& xml, const std::string& schemaFile) {
  TzelSchemaValidator v;
  v.SetSchemaFolder(std::filesystem::path(schemaFile).parent_path().string());
  v.AddSchema("", schemaFile);
  v.SetXMl(xml);
  // The result is the text of the errors, so a test compares it with an empty string and a failure
  // shows the reason.
  return v.Validate();
}

// The sale keeps what group references stand for (PISOutr and COFINSOutr
// values, PISST, COFINSST), a sale without a buyer keeps its required empty
// dest, and both outputs validate against the shipped schema.
TEST_F(XsdDatasetTest, sale_keeps_group_values_and_required_empty_elements) {
  const std::string schema =
      Write("EnviarDadosVenda.xsd", ReadAll(std::string(ZEL_SOURCE_DIR) + "Esquemas/00.06/EnviarDadosVenda.xsd"));
  Write("venda.ini", "[Venda]\nXsdFile=EnviarDadosVenda.xsd\nXSDElementName=CFe\n");
  std::string input = ReadAll(std::string(ZEL_SOURCE_DIR) + "tests/cfesat/document/data/cfe_completo.xml");
  // The input is checked first, so that an error found in the output later can be put down to the
  // writer and not to the data.
  ASSERT_EQ(SchemaErrors(input, schema), "");
  std::string noBuyer = input;
  // The replaced range runs from the start of the opening tag to the end of the closing one; 7 is
  // the length of </dest>.
  noBuyer.replace(noBuyer.find("<dest>"), noBuyer.find("</dest>") + 7 - noBuyer.find("<dest>"), "<dest/>");
  ASSERT_EQ(SchemaErrors(noBuyer, schema), "");
  for (const std::string& sale : {input, noBuyer}) {
    TzelXSDDataset ds(dir_.Path() + "venda.ini", "venda", true);
    ds.LoadFromXMLContent(sale);
    const std::string out = ds.AsXML();
    EXPECT_EQ(SchemaErrors(out, schema), "") << out;
    // These groups are reached through references in the schema. Validation alone could miss the
    // loss of an optional group, so their full text is searched for as well.
    for (const char* part :
         {"<PISST><vBC>25.80</vBC><pPIS>0.0065</pPIS></PISST>",
          "<COFINSST><vBC>25.80</vBC><pCOFINS>0.0300</pCOFINS></COFINSST>",
          "<PISOutr><CST>99</CST><vBC>5.00</vBC><pPIS>0.0165</pPIS></PISOutr>",
          "<COFINSOutr><CST>99</CST><qBCProd>1.0000</qBCProd><vAliqProd>0.2000</vAliqProd></COFINSOutr>"}) {
      EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    }
    if (sale == noBuyer) {
      // The place counts as much as the presence: the empty dest must stand between emit and
      // entrega, where the schema expects it.
      EXPECT_NE(out.find("</emit><dest/><entrega>"), std::string::npos) << out;
    }
  }
}

// The shipped cancellation schema: emit and total are required and empty.
TEST_F(XsdDatasetTest, cancellation_writes_its_required_empty_elements) {
  const std::string schema =
      Write("CancelarUltimaVenda.xsd", ReadAll(std::string(ZEL_SOURCE_DIR) + "Esquemas/00.06/CancelarUltimaVenda.xsd"));
  Write("canc.ini", "[Canc]\nXsdFile=CancelarUltimaVenda.xsd\nXSDElementName=CFeCanc\n");
  // The groups emit, dest and total hold nothing, so no field value can bring them into the
  // output. They come back because the writer keeps track of empty groups too.
  const std::string input =
      "<CFeCanc><infCFe chCanc=\"CFe35150811111111111111590000000000011234567890\"><ide><CNPJ>22222222222222</CNPJ>"
      "<signAC>SIG</signAC><numeroCaixa>001</numeroCaixa></ide><emit/><dest/><total/></infCFe></CFeCanc>";
  ASSERT_EQ(SchemaErrors(input, schema), "");
  TzelXSDDataset ds(dir_.Path() + "canc.ini", "canc", true);
  ds.LoadFromXMLContent(input);
  EXPECT_EQ(ds.AsXML(), input);
}

// Required empty groups are written where the schema puts them, also in
// detail records; optional ones, and required ones below an optional
// parent or in a choice, only when the input held them (x).
TEST_F(XsdDatasetTest, required_empty_groups_follow_the_schema) {
  // Each way an empty group can occur has one element: vazio is required, opcional is optional,
  // filho is required inside an optional parent, x and y are alternatives, and grupo is required
  // in each detail record. The plain values a and b around them show whether the order is kept.
  Write("g.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
    <xs:complexType name="TVazio"><xs:sequence/></xs:complexType>
    <xs:element name="nota"><xs:complexType><xs:sequence>
      <xs:element name="a" type="xs:string"/>
      <xs:element name="vazio" type="TVazio"/>
      <xs:element name="opcional" type="TVazio" minOccurs="0"/>
      <xs:element name="pai" minOccurs="0"><xs:complexType><xs:sequence>
        <xs:element name="filho" type="TVazio"/></xs:sequence></xs:complexType></xs:element>
      <xs:choice><xs:element name="x" type="TVazio"/><xs:element name="y" type="TVazio"/></xs:choice>
      <xs:element name="item" maxOccurs="unbounded"><xs:complexType><xs:sequence>
        <xs:element name="cod" type="xs:string"/>
        <xs:element name="grupo"><xs:complexType><xs:sequence>
          <xs:element name="v" type="xs:string" minOccurs="0"/></xs:sequence></xs:complexType></xs:element>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="b" type="xs:string"/>
    </xs:sequence></xs:complexType></xs:element></xs:schema>)");
  Write("g.ini", "[G]\nXsdFile=g.xsd\nXSDElementName=nota\n");
  // The first item has an empty grupo and the second one with a value, so the writer must decide
  // record by record whether the group is written empty.
  const std::string input =
      "<nota><a>1</a><vazio/><x/><item><cod>c1</cod><grupo/></item><item><cod>c2</cod><grupo><v>2</v></grupo></item>"
      "<b>3</b></nota>";
  TzelXSDDataset ds(dir_.Path() + "g.ini", "g", true);
  ds.LoadFromXMLContent(input);
  EXPECT_EQ(ds.AsXML(), input);
  TzelXSDDataset byHand(dir_.Path() + "g.ini", "g", true);
  TzelXsdClientDatasetHandler& nota = byHand.DataSetByName("nota");
  nota.Incluir();
  // Campo2 is the first value of the root, here a, as this ini has no mapping of names.
  nota.Campo("Campo2").SetAsString("1");
  nota.Salvar();
  // With no input to follow, only vazio is added, since the schema requires it directly under the
  // root. Neither alternative of the choice is picked, filho waits for its parent, and b is left
  // out because it was given no value.
  EXPECT_EQ(byHand.AsXML(), "<nota><a>1</a><vazio/></nota>");
}

// Schemas written to probe one construct each: "t.xsd" holds the body,
// "root" is the generated element unless the case says otherwise.
class XsdProbeTest : public XsdDatasetTest {
 protected:
  // The second argument goes into the opening tag of the schema, for namespace declarations and
  // defaults. Calling it again replaces t.xsd, so components made afterwards see the new schema.
  std::string Schema(const std::string& body, const std::string& head = "") {
    schema_ = Write("t.xsd",
                    R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" )" + head + ">" + body + "</xs:schema>");
    return schema_;
  }
  // Call Schema first: the ini names t.xsd, which must exist by the time the datasets are
  // generated. The ini is written anew on each call, since the root element can change between
  // calls.
  std::unique_ptr<TzelXSDDataset> Make(const std::string& element = "root") {
    Write("t.ini", "[T]\nXsdFile=t.xsd\nXSDElementName=" + element + "\n");
    return std::make_unique<TzelXSDDataset>(dir_.Path() + "t.ini", "t", true);
  }
  // Loads the document, writes it back and checks both against the schema.
  std::string RoundTrip(const std::string& input) {
    // Expectations are used instead of assertions because GoogleTest allows the fatal ones only in
    // functions that return nothing.
    EXPECT_EQ(SchemaErrors(input, schema_), "") << input;
    auto ds = Make(RootName(input));
    ds->LoadFromXMLContent(input);
    std::string out = ds->AsXML();
    EXPECT_EQ(SchemaErrors(out, schema_), "") << out;
    return out;
  }
  // Takes the name from the first tag, up to a blank, slash or closing bracket: <root k=""> has
  // its bracket at 0 and the blank at 5, which leaves the four letters of root. The text must
  // start with the root element, as an XML declaration would be taken for it. A prefix stays part
  // of the result.
  static std::string RootName(const std::string& xml) {
    std::size_t open = xml.find('<');
    std::size_t end = xml.find_first_of(" />", open);
    return xml.substr(open + 1, end - open - 1);
  }
  // Path of the schema last written by Schema, used by the validations.
  std::string schema_;
};

// Datasets are told apart by their place; where a lookup by name could not
// tell two apart, the schema is refused naming both places.
TEST_F(XsdProbeTest, repeating_elements_sharing_a_name_are_refused_naming_both_places) {
  // The pairs are a detail within one of the same name, a detail named like the root, two details
  // of one name under different parents, and x against X. The last is refused because lookup by
  // name ignores case.
  const struct {
    std::string body;
    std::string first, second;
  } cases[] = {
      {R"(<xs:element name="root"><xs:complexType><xs:sequence>
          <xs:element name="item" maxOccurs="unbounded"><xs:complexType><xs:sequence>
            <xs:element name="v" type="xs:string"/>
            <xs:element name="item" minOccurs="0" maxOccurs="unbounded" type="xs:string"/>
          </xs:sequence></xs:complexType></xs:element></xs:sequence></xs:complexType></xs:element>)",
       "root/item", "root/item/item"},
      {R"(<xs:element name="root"><xs:complexType><xs:sequence>
          <xs:element name="v" type="xs:string"/>
          <xs:element name="root" minOccurs="0" maxOccurs="3" type="xs:string"/>
          </xs:sequence></xs:complexType></xs:element>)",
       "root", "root/root"},
      {R"(<xs:element name="root"><xs:complexType><xs:sequence>
          <xs:element name="a" maxOccurs="2"><xs:complexType><xs:sequence>
            <xs:element name="x" maxOccurs="2" type="xs:string"/></xs:sequence></xs:complexType></xs:element>
          <xs:element name="b" maxOccurs="2"><xs:complexType><xs:sequence>
            <xs:element name="x" maxOccurs="2" type="xs:string"/></xs:sequence></xs:complexType></xs:element>
          </xs:sequence></xs:complexType></xs:element>)",
       "root/a/x", "root/b/x"},
      {R"(<xs:element name="root"><xs:complexType><xs:sequence>
          <xs:element name="a" maxOccurs="2"><xs:complexType><xs:sequence>
            <xs:element name="x" maxOccurs="2" type="xs:string"/></xs:sequence></xs:complexType></xs:element>
          <xs:element name="X" maxOccurs="2" type="xs:string"/>
          </xs:sequence></xs:complexType></xs:element>)",
       "root/a/x", "root/X"},
  };
  for (const auto& c : cases) {
    Schema(c.body);
    Write("t.ini", "[T]\nXsdFile=t.xsd\nXSDElementName=root\n");
    // Generation is held back at construction so that the exception comes from CreateXSDDataset,
    // and the object still exists to be examined afterwards.
    TzelXSDDataset ds(dir_.Path() + "t.ini", "t", false);
    EXPECT_THROW_MSG(ds.CreateXSDDataset(), EzelXSDException,
                     "Elementos repetidos de mesmo nome no Schema XML: \"" + c.first + "\" e \"" + c.second + "\"");
    // A refusal part way through leaves no dataset behind and the component still marked as not
    // generated.
    EXPECT_EQ(ds.DataSetList().Count(), 0) << c.second;
    EXPECT_FALSE(ds.DataSetsGerados()) << c.second;
  }
}

// What the datasets write, read back, writes the same: an empty root holds
// no record (with none, required empty groups are not written), and an
// empty group named like a dataset stays a group of its record.
TEST_F(XsdProbeTest, what_is_written_reads_back_the_same) {
  // An empty input means nothing is loaded and the writer works from no data. In the third case g
  // is missing from the input and is added, being a required empty group of an existing record. In
  // the fourth the inner r with its v is dropped and its s is left as an empty record, because the
  // schema has no r there.
  const struct {
    std::string body, element, input, written;
    int records;  // of the root, read back
    std::string head;
  } cases[] = {
      {R"(<xs:complexType name="TV"><xs:sequence/></xs:complexType>
          <xs:element name="r"><xs:complexType><xs:sequence>
            <xs:element name="s" type="TV"/><xs:element name="g" type="TV"/>
          </xs:sequence></xs:complexType></xs:element>)",
       "r", "", "<r/>", 0, ""},
      {R"(<xs:element name="root"><xs:complexType><xs:sequence>
          <xs:element name="item"><xs:complexType><xs:sequence>
            <xs:element name="item" minOccurs="0" maxOccurs="2" type="xs:string"/>
          </xs:sequence></xs:complexType></xs:element></xs:sequence></xs:complexType></xs:element>)",
       "root", "", "<root/>", 0, ""},
      {R"(<xs:complexType name="TV"><xs:sequence/></xs:complexType>
          <xs:element name="r"><xs:complexType><xs:sequence>
            <xs:element name="s" maxOccurs="unbounded"><xs:complexType><xs:sequence>
              <xs:element name="r" type="TV"/></xs:sequence></xs:complexType></xs:element>
            <xs:element name="g" type="TV"/>
          </xs:sequence></xs:complexType></xs:element>)",
       "r", "<r><s><r/></s><s><r/></s></r>", "<r><s><r/></s><s><r/></s><g/></r>", 1, ""},
      // Where the schema puts nothing, an element named like the root is no
      // second root record: the writer could not tell two apart.
      {R"(<xs:complexType name="TV"><xs:sequence/></xs:complexType>
          <xs:element name="r"><xs:complexType><xs:sequence>
            <xs:element name="s" maxOccurs="unbounded"><xs:complexType><xs:sequence>
              <xs:element name="v" type="xs:string" minOccurs="0"/></xs:sequence></xs:complexType></xs:element>
            <xs:element name="g" type="TV"/>
          </xs:sequence></xs:complexType></xs:element>)",
       "r", "<r><s><r><v>1</v></r></s><s><v>2</v></s><s/></r>", "<r><s/><s><v>2</v></s><s/><g/></r>", 1, ""},
      // An empty root read keeps the form it was read with.
      {R"(<xs:element name="r"><xs:complexType><xs:sequence>
            <xs:element name="v" type="xs:string" minOccurs="0"/></xs:sequence></xs:complexType></xs:element>)",
       "r", R"(<p:r xmlns:p="urn:n"/>)", R"(<p:r xmlns:p="urn:n"/>)", 0,
       R"(xmlns:n="urn:n" targetNamespace="urn:n" elementFormDefault="qualified")"},
  };
  for (const auto& c : cases) {
    Schema(c.body, c.head);
    auto ds = Make(c.element);
    if (!c.input.empty()) {
      ds->LoadFromXMLContent(c.input);
      EXPECT_EQ(ds->DataSetByName(c.element).Count(), c.records) << c.input;
    }
    // The written text is the starting point of the second half: it is loaded into a new component
    // and must produce itself again, with the same number of root records.
    const std::string written = ds->AsXML();
    EXPECT_EQ(written, c.written);
    auto back = Make(c.element);
    back->LoadFromXMLContent(written);
    EXPECT_EQ(back->AsXML(), written);
    EXPECT_EQ(back->DataSetByName(c.element).Count(), c.records) << written;
  }
}

// A link a host turned back to an enclosing dataset ends the writing with
// a message, not a walk without end.
TEST_F(XsdDatasetTest, a_link_led_back_to_an_enclosing_dataset_is_refused) {
  TzelXSDDataset ds(mapping_, "config", true);
  ds.LoadFromTx2(Write("lote.tx2", kTx2));
  // The link field of the root normally leads to item. Adding the path nota makes it point at the
  // dataset that contains it, so following it would enter nota again without end.
  AsXSDField(ds.DsPrincipal()->FindField("item"))->GetXPath().Add("nota");
  EXPECT_THROW_MSG(ds.AsXML(), EzelXSDException, "DataSet \"nota\" contém a si mesmo.");
}

// An element named like a dataset but standing elsewhere keeps its values.
TEST_F(XsdProbeTest, elements_named_like_a_dataset_elsewhere_keep_their_values) {
  // In the first two schemas the names r and s occur at two levels, once as containers and once
  // deeper as a group and a leaf, with s repeating only in the first. In the third the root holds
  // a group of its own name, and the two v values must not be mixed up.
  const struct {
    std::string body;
    std::string input;
  } cases[] = {
      {R"(<xs:element name="r"><xs:complexType><xs:sequence>
          <xs:element name="s" maxOccurs="unbounded"><xs:complexType><xs:sequence>
            <xs:element name="r"><xs:complexType><xs:sequence><xs:element name="s" type="xs:string"/>
            </xs:sequence></xs:complexType></xs:element></xs:sequence></xs:complexType></xs:element>
          </xs:sequence></xs:complexType></xs:element>)",
       "<r><s><r><s>1</s></r></s><s><r><s>2</s></r></s></r>"},
      {R"(<xs:element name="r"><xs:complexType><xs:sequence>
          <xs:element name="s"><xs:complexType><xs:sequence>
            <xs:element name="r"><xs:complexType><xs:sequence><xs:element name="s" type="xs:string"/>
            </xs:sequence></xs:complexType></xs:element></xs:sequence></xs:complexType></xs:element>
          </xs:sequence></xs:complexType></xs:element>)",
       "<r><s><r><s>1</s></r></s></r>"},
      {R"(<xs:element name="root"><xs:complexType><xs:sequence>
          <xs:element name="v" type="xs:string"/>
          <xs:element name="root"><xs:complexType><xs:sequence><xs:element name="v" type="xs:string"/>
          </xs:sequence></xs:complexType></xs:element></xs:sequence></xs:complexType></xs:element>)",
       "<root><v>1</v><root><v>2</v></root></root>"},
  };
  for (const auto& c : cases) {
    Schema(c.body);
    EXPECT_EQ(RoundTrip(c.input), c.input);
    auto ds = Make(RootName(c.input));
    ds->LoadFromXMLContent(c.input);
    // The inner element of the root's name must not be counted as a second root record, even
    // though its values were kept.
    EXPECT_EQ(ds->DataSetByName(RootName(c.input)).Count(), 1) << c.input;
  }
}

// A leaf's value is its text content, whatever nodes carry it.
TEST_F(XsdProbeTest, leaf_text_split_by_comments_instructions_or_cdata_is_kept) {
  Schema(R"(<xs:element name="root"><xs:complexType><xs:sequence>
      <xs:element name="xProd" type="xs:string"/><xs:element name="obs" type="xs:string"/>
      </xs:sequence></xs:complexType></xs:element>)");
  // Comments and instructions vanish and the text on both sides is joined, so ARROZ<!-- n --> 5KG
  // becomes ARROZ 5KG. CDATA is written back as ordinary escaped text. In the third row the blanks
  // on both sides of the instruction add up to two.
  const struct {
    std::string xProd, obs;
    std::string expected;
  } cases[] = {
      {"ARROZ<!-- n --> 5KG", "a<?pi x?>b", "<root><xProd>ARROZ 5KG</xProd><obs>ab</obs></root>"},
      {"text <![CDATA[&x]]> more", "<![CDATA[<y>]]>",
       "<root><xProd>text &amp;x more</xProd><obs>&lt;y&gt;</obs></root>"},
      // Blanks beside CDATA, comments and instructions are text too.
      {"  <![CDATA[a]]>  ", " <?pi x?> ", "<root><xProd>  a  </xProd><obs>  </obs></root>"},
      {"\n\t<!-- c -->b ", "<![CDATA[ ]]>", "<root><xProd>\n\tb </xProd><obs> </obs></root>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundTrip("<root><xProd>" + c.xProd + "</xProd><obs>" + c.obs + "</obs></root>"), c.expected);
  }
}

// Empty occurrences of a repeating element are records, written back.
TEST_F(XsdProbeTest, empty_occurrences_are_records_and_written_back) {
  Schema(R"(<xs:element name="root"><xs:complexType><xs:sequence>
      <xs:element name="sub" minOccurs="0" maxOccurs="unbounded"><xs:complexType><xs:sequence>
        <xs:element name="v" type="xs:string" minOccurs="0"/></xs:sequence>
        <xs:attribute name="k" type="xs:string"/></xs:complexType></xs:element>
      <xs:element name="obs" type="xs:string" minOccurs="0" maxOccurs="3"/>
      </xs:sequence></xs:complexType></xs:element>)");
  // The count is that of sub, so the row made of obs elements expects 0 while its text still has
  // to return with the empty one in the middle. In the third row an attribute held empty is
  // written again, as k="".
  const struct {
    std::string input;
    int records;
  } cases[] = {
      {"<root><sub/><sub/><sub/></root>", 3},
      {"<root><obs>a</obs><obs/><obs>c</obs></root>", 0},
      {R"(<root><sub k=""/><sub k="3"/></root>)", 2},
      {"<root><sub/><sub><v>2</v></sub><sub/></root>", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundTrip(c.input), c.input);
    auto ds = Make();
    ds->LoadFromXMLContent(c.input);
    EXPECT_EQ(ds->DataSetByName("sub").Count(), c.records) << c.input;
  }
}

// What the input held empty, the output holds, where the schema allows it
// there; an empty value the schema forbids is not written.
TEST_F(XsdProbeTest, empty_content_of_the_input_is_kept_where_the_schema_allows_it) {
  // The types differ in whether they accept empty text: TCheio asks for at least one character,
  // TLivre for none, and xs:decimal has no empty form. TVazio has no content at all, so its
  // elements are empty by definition.
  Schema(R"(<xs:complexType name="TVazio"><xs:sequence/></xs:complexType>
      <xs:simpleType name="TCheio"><xs:restriction base="xs:string"><xs:minLength value="1"/></xs:restriction>
      </xs:simpleType>
      <xs:simpleType name="TLivre"><xs:restriction base="xs:string"><xs:minLength value="0"/>
        <xs:maxLength value="5"/></xs:restriction></xs:simpleType>
      <xs:element name="root"><xs:complexType><xs:sequence>
      <xs:element name="dest" type="xs:string"/>
      <xs:element name="pai" minOccurs="0"><xs:complexType><xs:sequence>
        <xs:element name="filho" type="TVazio"/></xs:sequence></xs:complexType></xs:element>
      <xs:choice><xs:element name="x" type="TVazio"/><xs:element name="y" type="xs:string"/></xs:choice>
      <xs:element name="cheio" type="TCheio" minOccurs="0"/>
      <xs:element name="livre" type="TLivre" minOccurs="0"/>
      <xs:element name="num" type="xs:decimal" minOccurs="0"/>
      <xs:element name="infAdic" minOccurs="0"><xs:complexType><xs:sequence>
        <xs:element name="obs" type="TCheio" minOccurs="0"/></xs:sequence></xs:complexType></xs:element>
      </xs:sequence><xs:attribute name="k" type="xs:string"/></xs:complexType></xs:element>)");
  // An empty expected text means the output equals the input. The second row needs its own because
  // the long form of an empty element is written in the short form.
  const struct {
    std::string input, expected;
  } cases[] = {
      {R"(<root k=""><dest/><pai><filho/></pai><x/><infAdic/></root>)", ""},
      {"<root><dest></dest><y></y></root>", "<root><dest/><y/></root>"},
      {"<root><dest>d</dest><x/><infAdic/></root>", ""},
      {"<root><dest>d</dest><x/><livre/></root>", ""},  // a zero minimum length forbids nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundTrip(c.input), c.expected.empty() ? c.input : c.expected);
  }
  // Forbidden empty values are left out, so the output validates.
  auto ds = Make();
  // This input is itself invalid, so RoundTrip cannot be used. The empty cheio, num and obs are
  // forbidden by their types and disappear, while infAdic stays because a group may be empty and
  // the input held it.
  ds->LoadFromXMLContent("<root><dest/><x/><cheio/><num/><infAdic><obs/></infAdic></root>");
  const std::string out = ds->AsXML();
  EXPECT_EQ(out, "<root><dest/><x/><infAdic/></root>");
  EXPECT_EQ(SchemaErrors(out, schema_), "") << out;
}

// Facets that still accept the empty text keep an empty element: a zero
// length, a pattern or an enumeration that matches "".
TEST_F(XsdProbeTest, facets_that_accept_empty_text_keep_empty_elements) {
  Schema(R"(<xs:element name="root"><xs:complexType><xs:sequence>
      <xs:element name="zero" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string">
        <xs:minLength value="0"/><xs:maxLength value="5"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="len" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string">
        <xs:length value="0"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="pat" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string">
        <xs:pattern value="[0-9]*"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="enum" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string">
        <xs:enumeration value="A"/><xs:enumeration value=""/></xs:restriction></xs:simpleType></xs:element>
      </xs:sequence></xs:complexType></xs:element>)");
  // The element len accepts nothing but empty text, pat accepts any number of digits including
  // none, and enum lists the empty text beside A.
  const std::string input = "<root><zero/><len/><pat/><enum/></root>";
  EXPECT_EQ(RoundTrip(input), input);
}

// A repeating sequence or choice whose values the record cannot hold makes
// the reader fail naming the element, never keep only the last values.
TEST_F(XsdProbeTest, repeated_compositor_values_are_never_dropped) {
  Schema(R"(<xs:element name="root"><xs:complexType><xs:sequence>
      <xs:sequence maxOccurs="unbounded"><xs:element name="a" type="xs:string"/><xs:element name="b" type="xs:string"/>
      </xs:sequence>
      <xs:choice minOccurs="2" maxOccurs="2"><xs:element name="vBC" type="xs:string"/>
        <xs:element name="pPIS" type="xs:string"/></xs:choice>
      </xs:sequence></xs:complexType></xs:element>)");
  // A single pass through the sequence and two different branches of the choice give each element
  // one value, which fits in one record although the compositors may repeat.
  EXPECT_EQ(RoundTrip("<root><a>a1</a><b>b1</b><vBC>30</vBC><pPIS>1</pPIS></root>"),
            "<root><a>a1</a><b>b1</b><vBC>30</vBC><pPIS>1</pPIS></root>");
  // In the first input the second a is the first value without room, so it is the one reported,
  // before b is reached. In the second the choice takes the same branch twice.
  const struct {
    std::string input, element;
  } cases[] = {
      {"<root><a>a1</a><b>b1</b><a>a2</a><b>b2</b><vBC>1</vBC><pPIS>2</pPIS></root>", "root/a"},
      {"<root><a>a1</a><b>b1</b><vBC>30</vBC><vBC>31</vBC></root>", "root/vBC"},
  };
  for (const auto& c : cases) {
    // The documents are valid by the schema, so the refusal comes from what a record can hold and
    // not from an error in the input.
    ASSERT_EQ(SchemaErrors(c.input, schema_), "") << c.input;
    auto ds = Make();
    EXPECT_THROW_MSG(ds->LoadFromXMLContent(c.input), EzelXSDException,
                     "Elemento \"" + c.element + "\" repetido: o dataset \"root\" guarda um valor por registro.");
  }
}

// An element's namespace comes from the schema that declares it: a global
// element of an imported schema is qualified whatever the main schema says.
TEST_F(XsdProbeTest, imported_elements_keep_their_namespace) {
  const char* const ds = "http://www.w3.org/2000/09/xmldsig#";
  // The text stops before the closing bracket of SignatureValue, and the table adds the rest.
  const std::string sig = std::string("<Signature xmlns=\"") + ds + "\"><SignatureValue";
  // In the unqualified form SignatureValue belongs to no namespace while Signature, a global
  // element, still does. The input has to give Signature a prefix then, since a default
  // declaration would draw the child into the namespace as well.
  const struct {
    std::string importedForm, input, expected;
  } cases[] = {
      {"qualified", "<root><a>1</a>" + sig + ">c2ln</SignatureValue></Signature></root>", ""},
      {"unqualified",
       std::string("<root><a>1</a><ds:Signature xmlns:ds=\"") + ds +
           "\"><SignatureValue>c2ln</SignatureValue></ds:Signature></root>",
       ""},
  };
  for (const auto& c : cases) {
    // The imported schema is written again in each round, because the default form of its local
    // elements is what varies.
    Write("ds.xsd", std::string(R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace=")") + ds +
                        "\" elementFormDefault=\"" + c.importedForm + R"(">
        <xs:element name="Signature"><xs:complexType><xs:sequence>
          <xs:element name="SignatureValue" type="xs:base64Binary"/></xs:sequence></xs:complexType></xs:element>
        </xs:schema>)");
    Schema(std::string(R"(<xs:import namespace=")") + ds + R"(" schemaLocation="ds.xsd"/>
        <xs:element name="root"><xs:complexType><xs:sequence><xs:element name="a" type="xs:string"/>
        <xs:element ref="ds:Signature"/></xs:sequence></xs:complexType></xs:element>)",
           std::string("xmlns:ds=\"") + ds + "\"");
    EXPECT_EQ(RoundTrip(c.input), c.expected.empty() ? c.input : c.expected);
  }
}

// The content of a document as canonical XML gives it (blank text between
// elements dropped): equal content compares equal whatever its text form.
std::string Canonical(const std::string& text) {
  // Blank text between elements is removed while parsing, so indentation makes no difference to
  // the comparison.
  xml::DocPtr doc = xml::ParseXml(text, XML_PARSE_NOBLANKS);
  xmlChar* out = nullptr;
  // No node set is given, so the whole document is taken, in inclusive form and without comments.
  // The inclusive form keeps namespace declarations and prefixes, which means a lost or renamed
  // one shows up as a difference.
  const int size = xmlC14NDocDumpMemory(doc.get(), nullptr, XML_C14N_1_0, nullptr, 0, &out);
  // A negative size reports failure, and then there may be no buffer to build a string from, so a
  // fixed text is returned instead.
  std::string result = size < 0 ? std::string("(no canonical form)") : std::string(reinterpret_cast<char*>(out), size);
  xmlFree(out);
  return result;
}

// The signed cancellation the device returns, as far as the print data
// test's document holds it; the signature is the xmldsig element.
const char* const kSignedCancellationSchema = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
    xmlns:ds="http://www.w3.org/2000/09/xmldsig#">
  <xs:import namespace="http://www.w3.org/2000/09/xmldsig#" schemaLocation="ds.xsd"/>
  <xs:element name="CFeCanc"><xs:complexType><xs:sequence>
    <xs:element name="infCFe"><xs:complexType><xs:sequence>
      <xs:element name="dEmi" type="xs:string"/><xs:element name="hEmi" type="xs:string"/>
      <xs:element name="ide"><xs:complexType><xs:sequence>
        <xs:element name="cUF" type="xs:string"/><xs:element name="cNF" type="xs:string"/>
        <xs:element name="mod" type="xs:string"/><xs:element name="nserieSAT" type="xs:string"/>
        <xs:element name="nCFe" type="xs:string"/><xs:element name="dEmi" type="xs:string"/>
        <xs:element name="hEmi" type="xs:string"/><xs:element name="cDV" type="xs:string"/>
        <xs:element name="CNPJ" type="xs:string"/><xs:element name="signAC" type="xs:string"/>
        <xs:element name="assinaturaQRCODE" type="xs:string"/><xs:element name="numeroCaixa" type="xs:string"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="emit"><xs:complexType><xs:sequence>
        <xs:element name="CNPJ" type="xs:string"/><xs:element name="xNome" type="xs:string"/>
        <xs:element name="enderEmit"><xs:complexType><xs:sequence>
          <xs:element name="xLgr" type="xs:string"/><xs:element name="nro" type="xs:string"/>
          <xs:element name="xBairro" type="xs:string"/><xs:element name="xMun" type="xs:string"/>
          <xs:element name="CEP" type="xs:string"/></xs:sequence></xs:complexType></xs:element>
        <xs:element name="IE" type="xs:string"/><xs:element name="IM" type="xs:string"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="dest"><xs:complexType><xs:choice minOccurs="0">
        <xs:element name="CNPJ" type="xs:string"/><xs:element name="CPF" type="xs:string"/>
      </xs:choice></xs:complexType></xs:element>
      <xs:element name="total"><xs:complexType><xs:sequence><xs:element name="vCFe" type="xs:string"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="infAdic" minOccurs="0"><xs:complexType><xs:sequence>
        <xs:element name="obsFisco" minOccurs="0" maxOccurs="10"><xs:complexType><xs:sequence>
          <xs:element name="xTexto" type="xs:string"/></xs:sequence>
          <xs:attribute name="xCampo" type="xs:string" use="required"/></xs:complexType></xs:element>
      </xs:sequence></xs:complexType></xs:element>
    </xs:sequence>
    <xs:attribute name="Id" type="xs:string"/><xs:attribute name="chCanc" type="xs:string"/>
    <xs:attribute name="versao" type="xs:string"/></xs:complexType></xs:element>
    <xs:element ref="ds:Signature"/>
  </xs:sequence></xs:complexType></xs:element></xs:schema>)";

// Saved as ds.xsd, the name under which the schema above imports it. It declares just the parts of
// a signature that those documents contain.
const char* const kSignatureSchema = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
    targetNamespace="http://www.w3.org/2000/09/xmldsig#" elementFormDefault="qualified">
  <xs:element name="Signature"><xs:complexType><xs:sequence>
    <xs:element name="SignatureValue" type="xs:base64Binary"/></xs:sequence></xs:complexType></xs:element>
</xs:schema>)";

// Every document the tests hold, with the schema it answers to, and the same
// with its optional parts empty: loaded and written back it keeps its
// content and still validates.
TEST_F(XsdProbeTest, documents_the_tests_hold_round_trip_to_the_same_content) {
  const std::string source = ZEL_SOURCE_DIR;
  Write("EnviarDadosVenda.xsd", ReadAll(source + "Esquemas/00.06/EnviarDadosVenda.xsd"));
  Write("CancelarUltimaVenda.xsd", ReadAll(source + "Esquemas/00.06/CancelarUltimaVenda.xsd"));
  Write("CFeCancSat.xsd", kSignedCancellationSchema);
  Write("ds.xsd", kSignatureSchema);
  const std::string sale = ReadAll(source + "tests/cfesat/document/data/cfe_completo.xml");
  const std::string signedCancellation = ReadAll(source + "tests/cfesat/print/data/cancelamento_sat.xml");
  // Replaces the first occurrence. If the text is not found, the expectation fails; otherwise a
  // changed test document could turn a variant into an unnoticed repeat of the original.
  const auto replace = [](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // The variants drop the content of optional parts: the sale loses a text, the signed
  // cancellation first its buyer and then also its additional data, whose empty element remains.
  // They are made from the stored documents by replacement, so they follow those documents in the
  // rest.
  const struct {
    std::string schema, element, document;
  } cases[] = {
      {"EnviarDadosVenda.xsd", "CFe", sale},
      {"EnviarDadosVenda.xsd", "CFe", ReadAll(source + "tests/cfesat/data/venda_valida.xml")},
      {"EnviarDadosVenda.xsd", "CFe",
       replace(sale, "<infCpl>Obrigado pela preferência! Troca em até 7 dias &amp; sem custo.</infCpl>", "")},
      {"CancelarUltimaVenda.xsd", "CFeCanc",
       "<CFeCanc><infCFe chCanc=\"CFe35150811111111111111590000000000011234567890\"><ide><CNPJ>22222222222222</CNPJ>"
       "<signAC>SIG</signAC><numeroCaixa>001</numeroCaixa></ide><emit/><dest/><total/><infAdic/></infCFe></CFeCanc>"},
      {"CFeCancSat.xsd", "CFeCanc", signedCancellation},
      {"CFeCancSat.xsd", "CFeCanc", replace(signedCancellation, "<dest><CPF>52998224725</CPF></dest>", "<dest/>")},
      {"CFeCancSat.xsd", "CFeCanc",
       replace(replace(signedCancellation, "<dest><CPF>52998224725</CPF></dest>", "<dest/>"),
               "<infAdic><obsFisco xCampo=\"xCampo\"><xTexto>xTexto</xTexto></obsFisco></infAdic>", "<infAdic/>")},
  };
  for (const auto& c : cases) {
    const std::string& document = c.document;
    const std::string schema = dir_.Path() + c.schema;
    // A document that does not match its schema would make the later comparison meaningless, so
    // the test stops here.
    ASSERT_EQ(SchemaErrors(document, schema), "") << c.schema << "\n" << document;
    Write("p.ini", "[P]\nXsdFile=" + c.schema + "\nXSDElementName=" + c.element + "\n");
    TzelXSDDataset ds(dir_.Path() + "p.ini", "p", true);
    ds.LoadFromXMLContent(document);
    const std::string out = ds.AsXML();
    // Canonical forms are compared because the stored documents may be indented or write empty
    // elements in the long form.
    EXPECT_EQ(Canonical(out), Canonical(document)) << c.schema;
    EXPECT_EQ(SchemaErrors(out, schema), "") << out;
  }
}

// Values are told apart by namespace and name: two leaves of one local name
// in two namespaces are two fields, each read and written in its own
// namespace; a qualified attribute is written qualified.
TEST_F(XsdProbeTest, one_local_name_in_two_namespaces_keeps_both_values) {
  // The files a.xsd and b.xsd differ only in their namespace, so v and the w inside g exist twice
  // with the same local names.
  for (const char* ns : {"a", "b"}) {
    Write(std::string(ns) + ".xsd", std::string(R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" )") +
                                        "targetNamespace=\"urn:" + ns + "\" elementFormDefault=\"qualified\">" +
                                        R"(<xs:element name="v" type="xs:string"/><xs:element name="g">
        <xs:complexType><xs:sequence><xs:element name="w" type="xs:string"/></xs:sequence></xs:complexType>
        </xs:element></xs:schema>)");
  }
  Schema(R"(<xs:import namespace="urn:a" schemaLocation="a.xsd"/><xs:import namespace="urn:b" schemaLocation="b.xsd"/>
      <xs:element name="r"><xs:complexType><xs:sequence>
        <xs:element ref="a:v"/><xs:element ref="b:v"/><xs:element ref="a:g"/><xs:element ref="b:g"/>
      </xs:sequence></xs:complexType></xs:element>)",
         R"(xmlns:a="urn:a" xmlns:b="urn:b")");
  const std::string input =
      R"(<r><v xmlns="urn:a">A</v><v xmlns="urn:b">B</v><g xmlns="urn:a"><w>AW</w></g><g xmlns="urn:b"><w>BW</w></g></r>)";
  EXPECT_EQ(RoundTrip(input), input);
  auto ds = Make("r");
  ds->LoadFromXMLContent(input);
  TzelXsdClientDatasetHandler& r = ds->DataSetByName("r");
  r.First();
  std::vector<std::string> values;
  // The field at position 0 is not one of the four values, so reading starts at 1. Going by
  // position avoids the names, which cannot tell the two v apart.
  for (int i = 1; i < ds->DsPrincipal()->FieldCount(); ++i) values.push_back(ds->DsPrincipal()->Field(i).AsString());
  EXPECT_EQ(values, (std::vector<std::string>{"A", "B", "AW", "BW"}));
  // What was read keeps its form in either mode; values set anew take the
  // mode's.
  ds->SetUseNamespacePrefixes(true);
  EXPECT_EQ(ds->AsXML(), input);
  auto fresh = Make("r");
  fresh->SetUseNamespacePrefixes(true);
  TzelXsdClientDatasetHandler& novo = fresh->DataSetByName("r");
  novo.Incluir();
  for (int i = 1; i < fresh->DsPrincipal()->FieldCount(); ++i) {
    // The values start at index 0 and the fields at 1, hence the difference of one.
    fresh->DsPrincipal()->Field(i).SetAsString(values[static_cast<std::size_t>(i - 1)]);
  }
  novo.Salvar();
  const std::string prefixed = fresh->AsXML();
  EXPECT_EQ(SchemaErrors(prefixed, schema_), "") << prefixed;
  // Values set by hand have no form to keep, so the prefixes a and b of the main schema are used
  // and declared once on the root.
  EXPECT_EQ(prefixed, R"(<r xmlns:a="urn:a" xmlns:b="urn:b"><a:v>A</a:v><b:v>B</b:v><a:g><a:w>AW</a:w></a:g>)"
                      R"(<b:g><b:w>BW</b:w></b:g></r>)");
  // The same in a schema whose attributes are qualified.
  Schema(R"(<xs:element name="r"><xs:complexType><xs:sequence><xs:element name="x" type="xs:string"/>
      </xs:sequence><xs:attribute name="at" type="xs:string"/><xs:attribute name="loc" type="xs:string"
      form="unqualified"/></xs:complexType></xs:element>)",
         R"(xmlns:q="urn:q" targetNamespace="urn:q" elementFormDefault="qualified" attributeFormDefault="qualified")");
  // An attribute without a prefix belongs to no namespace, even under a default declaration. The
  // qualified at therefore needs q: although the elements do without it, and loc, declared
  // unqualified, must stay bare.
  const std::string qualified = R"(<r xmlns="urn:q" xmlns:q="urn:q" q:at="1" loc="2"><x>v</x></r>)";
  EXPECT_EQ(RoundTrip(qualified), qualified);
  // One schema: a qualified and an unqualified local element of one name.
  Schema(R"(<xs:element name="item"><xs:complexType><xs:sequence><xs:element name="v" type="xs:string"/>
      </xs:sequence></xs:complexType></xs:element><xs:element name="r"><xs:complexType><xs:sequence>
      <xs:element name="v" form="qualified" type="xs:string"/><xs:element name="v" type="xs:string"/>
      <xs:element ref="q:item" maxOccurs="unbounded"/></xs:sequence></xs:complexType></xs:element>)",
         R"(xmlns:q="urn:q" targetNamespace="urn:q")");
  // The schema sets no default form, so local elements are unqualified unless they say otherwise.
  // The second v and those inside item cancel the inherited default with xmlns="", while the first
  // v is qualified and keeps it.
  const std::string forms =
      R"(<r xmlns="urn:q"><v>a</v><v xmlns="">b</v><item><v xmlns="">1</v></item><item><v xmlns="">2</v></item></r>)";
  EXPECT_EQ(RoundTrip(forms), forms);
}

// An element given by a reference that may repeat is a detail dataset of
// its own, as a declared one is: each occurrence a record.
TEST_F(XsdProbeTest, repeating_references_are_detail_datasets) {
  // The elements are declared globally and the repetition stands on the reference. The element fim
  // after them checks that the detail records are written before the value that follows.
  Schema(R"(<xs:element name="item"><xs:complexType><xs:sequence><xs:element name="v" type="xs:string"/>
      </xs:sequence><xs:attribute name="n" type="xs:string"/></xs:complexType></xs:element>
      <xs:element name="obs" type="xs:string"/>
      <xs:element name="root"><xs:complexType><xs:sequence>
        <xs:element ref="a:item" maxOccurs="unbounded"/>
        <xs:element ref="a:obs" minOccurs="0" maxOccurs="3"/>
        <xs:element name="fim" type="xs:string"/>
      </xs:sequence></xs:complexType></xs:element>)",
         R"(xmlns:a="urn:a" targetNamespace="urn:a" elementFormDefault="qualified")");
  // The second item of the first input has no n, and it comes back without one. In the second
  // input obs is absent, which leaves an existing dataset with no records.
  const struct {
    std::string input;
    int items, obs;
  } cases[] = {
      {R"(<root xmlns="urn:a"><item n="1"><v>a</v></item><item><v>b</v></item><obs>x</obs><obs>y</obs>)"
       "<fim>f</fim></root>",
       2, 2},
      {R"(<root xmlns="urn:a"><item><v>a</v></item><fim>f</fim></root>)", 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundTrip(c.input), c.input);
    auto ds = Make();
    ds->LoadFromXMLContent(c.input);
    EXPECT_EQ(ds->DataSetByName("item").Count(), c.items) << c.input;
    EXPECT_EQ(ds->DataSetByName("obs").Count(), c.obs) << c.input;
  }
}

// Each element keeps the prefix and the namespace declarations it was read
// with, in either prefix mode: the canonical form of the document, and so of
// a signature's SignedInfo and of the namespaces it inherits, is unchanged.
TEST_F(XsdProbeTest, prefixes_and_namespace_declarations_are_kept_as_read) {
  const std::string ds = "http://www.w3.org/2000/09/xmldsig#";
  // This schema has more levels than the one above, so that prefixes and declarations can change
  // below Signature. It takes the place of ds.xsd in this test's own folder.
  Write("ds.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
      targetNamespace="http://www.w3.org/2000/09/xmldsig#" elementFormDefault="qualified">
    <xs:element name="Signature"><xs:complexType><xs:sequence>
      <xs:element name="SignedInfo"><xs:complexType><xs:sequence>
        <xs:element name="Reference"><xs:complexType><xs:sequence>
          <xs:element name="DigestValue" type="xs:base64Binary"/></xs:sequence>
          <xs:attribute name="URI" type="xs:string"/></xs:complexType></xs:element>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="SignatureValue" type="xs:base64Binary"/></xs:sequence></xs:complexType></xs:element>
    </xs:schema>)");
  Schema(R"(<xs:import namespace="http://www.w3.org/2000/09/xmldsig#" schemaLocation="ds.xsd"/>
      <xs:element name="root"><xs:complexType><xs:sequence><xs:element name="a" type="xs:string"/>
      <xs:element ref="ds:Signature"/></xs:sequence></xs:complexType></xs:element>)",
         "xmlns:ds=\"" + ds + "\"");
  // Builds the content of a signature and its closing tag with one prefix. The opening tag is left
  // to the inputs, since that is where the namespace declarations differ.
  const auto signature = [](const std::string& p) {
    return "<" + p + "SignedInfo><" + p + "Reference URI=\"#a\"><" + p + "DigestValue>ZGln</" + p + "DigestValue></" +
           p + "Reference></" + p + "SignedInfo><" + p + "SignatureValue>c2ln</" + p + "SignatureValue></" + p +
           "Signature>";
  };
  // The namespace is declared on the root, on Signature with a prefix, and as the default. The
  // fourth input adds declarations that no element uses, and the last has two prefixes for one
  // namespace, changing from s to t and back.
  const std::string inputs[] = {
      "<root xmlns:ds=\"" + ds + "\"><a>1</a><ds:Signature>" + signature("ds:") + "</root>",
      "<root><a>1</a><ds:Signature xmlns:ds=\"" + ds + "\">" + signature("ds:") + "</root>",
      "<root><a>1</a><Signature xmlns=\"" + ds + "\">" + signature("") + "</root>",
      "<root xmlns:x=\"urn:x\"><a>1</a><Signature xmlns=\"" + ds + "\" xmlns:y=\"urn:y\">" + signature("") + "</root>",
      "<root><a>1</a><s:Signature xmlns:s=\"" + ds + "\"><s:SignedInfo xmlns:t=\"" + ds +
          "\"><t:Reference URI=\"#a\"><s:DigestValue>ZGln</s:DigestValue></t:Reference></s:SignedInfo>"
          "<s:SignatureValue>c2ln</s:SignatureValue></s:Signature></root>",
  };
  for (const char* prefixes : {"0", "1"}) {
    // The ini is written here directly because Make has no setting for prefixes. It keeps the name
    // t.ini and the same root.
    Write("t.ini", std::string("[T]\nXsdFile=t.xsd\nXSDElementName=root\nUseNamespacePrefixes=") + prefixes + "\n");
    for (const std::string& input : inputs) {
      ASSERT_EQ(SchemaErrors(input, schema_), "") << input;
      TzelXSDDataset dataset(dir_.Path() + "t.ini", "t", true);
      dataset.LoadFromXMLContent(input);
      const std::string out = dataset.AsXML();
      // A changed prefix or a dropped declaration, even an unused one such as xmlns:y, alters the
      // canonical form, and with it the bytes a signature is computed over.
      EXPECT_EQ(Canonical(out), Canonical(input)) << "prefixes " << prefixes << "\n" << input << "\n" << out;
      EXPECT_EQ(SchemaErrors(out, schema_), "") << out;
    }
  }
}

// A global element of a schema imported by an imported one keeps its
// namespace, although the main schema declares no prefix for it.
TEST_F(XsdProbeTest, elements_of_a_namespace_the_main_schema_does_not_declare_keep_it) {
  // No default form is set, but F is a global element and so belongs to urn:b regardless.
  Write("b.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:b">
      <xs:element name="F" type="xs:string"/></xs:schema>)");
  // The prefix b is declared in this schema and not in the main one, so the writer cannot take the
  // namespace of F from the main schema's declarations.
  Write("a.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:b="urn:b" targetNamespace="urn:a">
      <xs:import namespace="urn:b" schemaLocation="b.xsd"/>
      <xs:element name="E"><xs:complexType><xs:sequence><xs:element ref="b:F"/></xs:sequence></xs:complexType>
      </xs:element></xs:schema>)");
  Schema(R"(<xs:import namespace="urn:a" schemaLocation="a.xsd"/>
      <xs:element name="root"><xs:complexType><xs:sequence><xs:element ref="a:E"/></xs:sequence></xs:complexType>
      </xs:element>)",
         R"(xmlns:a="urn:a")");
  // Both E and F carry a default declaration of their own, because the root is in no namespace and
  // the other two are in different ones.
  const std::string input = R"(<root><E xmlns="urn:a"><F xmlns="urn:b">v</F></E></root>)";
  EXPECT_EQ(RoundTrip(input), input);
}

}  // namespace
}  // namespace zel::gov
