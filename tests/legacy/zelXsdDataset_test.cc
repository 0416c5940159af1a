#include "legacy/zelXsdDataset.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../support/zel_test.h"
#include "legacy/zelUtils.h"
#include "legacy/zelXMLUtils.h"

namespace zel::gov {
namespace {

using zel::test::ReadAll;
using zel::test::TempDir;
using zel::test::WriteFile;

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

const char* const kExpected =
    R"(<?xml version="1.0" encoding="UTF-8"?><nota xmlns="urn:n" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
    R"(xsi:schemaLocation="urn:n nota.xsd" versao="0.06"><numero>10</numero><item n="1"><cod>A&amp;B</cod></item>)"
    R"(<item n="2"><cod>ção &lt;x&gt;</cod><desc>d</desc></item><total>5.00</total></nota>)";

class XsdDatasetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHostFolder(dir_.Path());
    WriteFile(dir_.Path() + "nota.xsd", kSchema);
    mapping_ = WriteFile(dir_.Path() + "map.ini", kMapping);
  }
  void TearDown() override { SetHostFolder(""); }
  std::string Write(const std::string& name, const std::string& text) { return WriteFile(dir_.Path() + name, text); }
  TempDir dir_;
  std::string mapping_;
};

TEST_F(XsdDatasetTest, configuration_keys) {
  TzelXSDDataset ds(mapping_, "config", false);
  EXPECT_EQ(ds.XsdFile(), dir_.Path() + "nota.xsd");
  EXPECT_EQ(ds.XSDElementName(), "nota");
  EXPECT_EQ(ds.XSDStartNode(), "");
  EXPECT_EQ(ds.XMLHeader(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  EXPECT_EQ(ds.IgnoredXPaths().Lines(), (std::vector<std::string>{"nota/interno", "nota/nada"}));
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
  EXPECT_THROW_MSG(TzelXSDDataset(dir_.Path() + "falta.ini", "config", false), EzelXSDFileNotFound,
                   "Arquivo não encontrado: \"" + dir_.Path() + "falta.ini\"");
  EXPECT_THROW_MSG(TzelXSDDataset(mapping_, "", false), EzelXSDException, "Propriedade ConfigSection não configurada.");
}

TEST_F(XsdDatasetTest, as_xml_right_after_construction_is_the_empty_root) {
  TzelXSDDataset ds(mapping_, "config", false);
  EXPECT_EQ(
      ds.AsXML(),
      R"(<?xml version="1.0" encoding="UTF-8"?><nota xmlns="urn:n" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
      R"(xsi:schemaLocation="urn:n nota.xsd"/>)");
  EXPECT_TRUE(ds.DataSetsGerados());
}

TEST_F(XsdDatasetTest, tx2_to_xml_and_back_through_the_xml_reader) {
  TzelXSDDataset ds(mapping_, "config", true);
  ds.LoadFromTx2(Write("lote.tx2", kTx2));
  EXPECT_EQ(ds.AsXML(), kExpected);
  EXPECT_EQ(ds.DataSetByName("ITEM").Count(), 2);

  TzelXSDDataset back(mapping_, "config", true);
  back.LoadFromXMLContent(std::string(kExpected));
  EXPECT_EQ(back.AsXML(), kExpected);
  // A second read appends.
  back.LoadFromXMLContent(std::string(kExpected));
  EXPECT_EQ(back.DataSetByName("nota").Count(), 2);
}

// Characters XML cannot hold are dropped from values, so the document
// stays readable.
TEST_F(XsdDatasetTest, control_characters_in_values_are_dropped) {
  TzelXSDDataset ds(mapping_, "config", true);
  ds.LoadFromTx2(Write("ctl.tx2",
                       "NOTA\nnumero=1\x04\x01\nversao=a\x1f"
                       "b\ntotal=2\tx\nFIM NOTA\n"));
  const std::string xml = ds.AsXML();
  EXPECT_TRUE(IsValidXml(xml)) << xml;
  EXPECT_NE(xml.find("versao=\"ab\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<numero>1</numero>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<total>2\tx</total>"), std::string::npos) << xml;
}

TEST_F(XsdDatasetTest, namespace_prefixes_on_the_root) {
  Write("map.ini", std::string(kMapping) + "[Pref]\nXsdFile=p.xsd\nXSDElementName=nota\nUseNamespacePrefixes=1\n");
  Write("p.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:n="urn:n" xmlns="urn:n"
      targetNamespace="urn:n" elementFormDefault="qualified" xmlns:o="urn:o">
      <xs:import namespace="urn:o" schemaLocation="o.xsd"/>
      <xs:element name="nota"><xs:complexType><xs:sequence>
        <xs:element name="numero" type="xs:string"/><xs:element name="outro" type="o:TO"/>
      </xs:sequence></xs:complexType></xs:element></xs:schema>)");
  Write("o.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:o">
      <xs:complexType name="TO"><xs:sequence><xs:element name="v" type="xs:string"/></xs:sequence></xs:complexType>
      </xs:schema>)");
  TzelXSDDataset ds(mapping_, "pref", true);
  TzelXsdClientDatasetHandler& nota = ds.DataSetByName("nota");
  nota.Incluir();
  nota.Campo("numero").SetAsString("1");
  nota.Campo("Campo3").SetAsString("2");
  nota.Salvar();
  // The first declaration of a namespace in the main schema gives its prefix.
  EXPECT_EQ(
      ds.AsXML(),
      R"(<n:nota xmlns:n="urn:n" xmlns:o="urn:o"><n:numero>1</n:numero><n:outro><o:v>2</o:v></n:outro></n:nota>)");
  ds.SetUseNamespacePrefixes(false);
  EXPECT_EQ(ds.AsXML(), R"(<nota xmlns="urn:n"><numero>1</numero><outro><v xmlns="urn:o">2</v></outro></nota>)");
}

TEST_F(XsdDatasetTest, multi_path_chooser) {
  TzelXSDDataset ds(mapping_, "config", true);
  TzelXsdClientDatasetHandler& nota = ds.DataSetByName("nota");
  nota.Incluir();
  nota.Campo("numero").SetAsString("7");
  nota.Campo("numero").GetXPath().Add("nota/total");
  nota.Campo("numero").GetXPath().Add("nota/@versao");
  nota.Salvar();
  EXPECT_THROW_MSG(ds.AsXML(), EzelXSDException, "Campo \"numero\" possui mais de um XPath.");
  const struct {
    int choice;
    std::string expected;
  } cases[] = {
      {2, R"(<nota xmlns="urn:n" versao="7")"},
      {1, R"(<nota xmlns="urn:n"><total>7</total></nota>)"},
      {-1, "XPath não escolhido para o campo \"numero\"."},
      {3, "XPath escolhido para o campo \"numero\" inexistente."},
  };
  ds.SetRootAttributes(TStringList());
  ds.SetXMLHeader("");
  for (const auto& c : cases) {
    ds.SetOnBeforeGenerateNode([&](data::TField&, int& chosen) { chosen = c.choice; });
    try {
      std::string xml = ds.AsXML();
      EXPECT_EQ(xml.substr(0, c.expected.size()), c.expected) << c.choice;
    } catch (const EzelXSDException& e) {
      EXPECT_EQ(e.Message(), c.expected) << c.choice;
    }
  }
}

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
      ds.LoadFromXMLContent("<x/>");  // wrong type on purpose: switch back below
    } catch (const EzelXSDException&) {
    }
    ds.SetFileType(ftTx2);
    try {
      ds.SetFileContent(c.tx2);
      ds.LoadFromTx2(Write("t.tx2", c.tx2));
      EXPECT_EQ(c.error, "") << c.tx2;
      EXPECT_EQ(ds.DataSetByName("item").Count(), c.items) << c.tx2;
    } catch (const EzelXSDException& e) {
      EXPECT_EQ(e.Message(), c.error) << c.tx2;
    }
  }
}

TEST_F(XsdDatasetTest, tx2_value_loses_the_repeated_name_and_commands_ignore_case) {
  TzelXSDDataset ds(mapping_, "config", true);
  ds.LoadFromTx2(Write("t.tx2", "nota\nitem\ncod=a cod=b\nfim item\nFim Nota\n"));
  TzelXsdClientDatasetHandler& item = ds.DataSetByName("item");
  item.First();
  EXPECT_EQ(item.Campo("cod").AsString(), "a b");
  EXPECT_EQ(item.State(), data::dsBrowse);
}

TEST_F(XsdDatasetTest, xml_reader_rules) {
  TzelXSDDataset ds(mapping_, "config", true);
  EXPECT_THROW_MSG(ds.LoadFromXMLContent("<outra/>"), EzelXSDEmptyParent,
                   "Estrutura do XML não corresponde à estrutura da lista de datasets gerada");
  EXPECT_EQ(ds.DataSetByName("nota").Count(), 0);
  EXPECT_THROW_MSG(ds.LoadFromXMLContent(""), EzelXSDException, "XML não informado.");
  EXPECT_THROW(ds.LoadFromXMLContent("<nota"), zel::Exception);
  EXPECT_THROW(ds.LoadFromXMLContent("<!DOCTYPE nota [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><nota>&e;</nota>"),
               zel::Exception);
  // An element named like a detail starts a record wherever it stands; an
  // empty attribute on a dataset element sets nothing.
  ds.LoadFromXMLContent(
      R"(<nota xmlns="urn:n" versao=""><numero>1</numero><x><item n=""><cod>9</cod></item></x></nota>)");
  TzelXsdClientDatasetHandler& item = ds.DataSetByName("item");
  item.First();
  EXPECT_EQ(item.Count(), 1);
  EXPECT_EQ(item.Campo("nitem").AsString(), "");
}

// An empty element is a record (or a value holder) with its attributes.
TEST_F(XsdDatasetTest, empty_elements_keep_their_attributes) {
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
    ds.SetXMLHeader("");
    ds.SetRootAttributes(TStringList());
    ds.LoadFromXMLContent(c.input);
    TzelXsdClientDatasetHandler& h = ds.DataSetByName(c.dataset);
    std::vector<std::string> values;
    for (h.First(); !h.Eof(); h.Next()) values.push_back(h.Campo(c.field).AsString());
    EXPECT_EQ(values, c.values) << c.input;
    EXPECT_EQ(ds.AsXML(), c.input);
  }
}

TEST_F(XsdDatasetTest, file_wins_over_content_and_file_type_changes_make_new_readers) {
  TzelXSDDataset ds(mapping_, "config", true);
  std::string file = Write("nota.xml", R"(<nota><numero>1</numero></nota>)");
  ds.LoadFromXMLFile(file);
  ds.LoadFromXMLContent(R"(<nota><numero>2</numero></nota>)");
  TzelXsdClientDatasetHandler& nota = ds.DataSetByName("nota");
  std::vector<std::string> numbers;
  for (nota.First(); !nota.Eof(); nota.Next()) numbers.push_back(nota.Campo("numero").AsString());
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "1"}));
  EXPECT_THROW_MSG(ds.LoadFromXMLFile("falta.xml"), EzelXSDException,
                   "O arquivo XML \"falta.xml\" não foi encontrado.");
  EXPECT_THROW_MSG(ds.LoadFromTx2("falta.tx2"), EzelXSDException, "O arquivo TX2 \"falta.tx2\" não foi encontrado.");
  EXPECT_THROW_MSG(ds.SetFileName("falta"), EzelXSDException, "Arquivo não encontrado: \"falta\"");
  ds.SetFileType(ftRec);
  EXPECT_THROW_MSG(ds.AsXML(), EzelXSDException, "Não há conversor para o tipo de arquivo informado.");
}

TEST_F(XsdDatasetTest, handlers_survive_regeneration_without_touching_freed_datasets) {
  TzelXSDDataset ds(mapping_, "config", true);
  TzelXsdClientDatasetHandler& item = ds.DataSetByName("Item");
  EXPECT_EQ(item.Name(), "hndlitem");
  EXPECT_THROW_MSG(ds.DataSetByName("nada"), EzelXSDException, "DataSet nada não foi encontrado");
  ds.CreateXSDDataset();
  EXPECT_EQ(item.DataSet(), nullptr);
  EXPECT_THROW(item.Incluir(), EzelXSDException);
  EXPECT_THROW(item.Count(), EzelXSDException);
  TzelXsdClientDatasetHandler& again = ds.DataSetByName("item");
  EXPECT_EQ(&again, &item);
  EXPECT_EQ(item.DataSet(), ds.GetDataSetByName("item"));
  item.Incluir();
  EXPECT_EQ(ds.DataSetByName("nota").Count(), 1);
}

TEST_F(XsdDatasetTest, default_record_rule_and_a_replaced_one) {
  TzelXSDDataset ds(mapping_, "config", true);
  ds.SetRootAttributes(TStringList());
  ds.SetXMLHeader("");
  ds.LoadFromXMLContent(R"(<nota><numero>1</numero><total></total></nota>)");
  EXPECT_EQ(ds.AsXML(), R"(<nota xmlns="urn:n"><numero>1</numero></nota>)");
  ds.SetOnBeforeReadRecord([](TZelXSDClientDataSet& d) {
    for (data::TField* f : d.Fields()) {
      if (auto* x = dynamic_cast<TZelXSDStringField*>(f); x && !dynamic_cast<TZelFieldLink*>(f)) {
        x->SetGenerateFieldInXML(true);
      }
    }
  });
  EXPECT_EQ(ds.AsXML(), R"(<nota xmlns="urn:n" versao=""><numero>1</numero><total/></nota>)");
}

TEST_F(XsdDatasetTest, sale_round_trip_on_the_shipped_schema) {
  Write("EnviarDadosVenda.xsd", ReadAll(std::string(ZEL_SOURCE_DIR) + "Esquemas/00.06/EnviarDadosVenda.xsd"));
  Write("venda.ini", "[Venda]\nXsdFile=EnviarDadosVenda.xsd\nXSDElementName=CFe\n");
  TzelXSDDataset ds(dir_.Path() + "venda.ini", "venda", true);
  const std::string input = ReadAll(std::string(ZEL_SOURCE_DIR) + "tests/cfesat/document/data/cfe_completo.xml");
  ds.LoadFromXMLContent(input);
  EXPECT_EQ(ds.DataSetByName("det").Count(), 5);
  const std::string once = ds.AsXML();
  TzelXSDDataset again(dir_.Path() + "venda.ini", "venda", true);
  again.LoadFromXMLContent(once);
  EXPECT_EQ(again.AsXML(), once);
  EXPECT_NE(once.find(R"(<det nItem="1"><prod><cProd>0001</cProd>)"), std::string::npos) << once;
  EXPECT_NE(once.find(R"(<obsFiscoDet xCampoDet="Lote"><xTextoDet>L42</xTextoDet></obsFiscoDet></prod>)"),
            std::string::npos);
  EXPECT_NE(once.find("<xProd>Maçã Fuji</xProd>"), std::string::npos);
  EXPECT_NE(once.find("<infAdProd>Produto &amp; frescor &lt;orgânico&gt;</infAdProd>"), std::string::npos);
}

// Validates with libxml2 against the schema file; "" when valid.
std::string SchemaErrors(const std::string& xml, const std::string& schemaFile) {
  TzelSchemaValidator v;
  v.SetSchemaFolder(std::filesystem::path(schemaFile).parent_path().string());
  v.AddSchema("", schemaFile);
  v.SetXMl(xml);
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
  ASSERT_EQ(SchemaErrors(input, schema), "");
  std::string noBuyer = input;
  noBuyer.replace(noBuyer.find("<dest>"), noBuyer.find("</dest>") + 7 - noBuyer.find("<dest>"), "<dest/>");
  ASSERT_EQ(SchemaErrors(noBuyer, schema), "");
  for (const std::string& sale : {input, noBuyer}) {
    TzelXSDDataset ds(dir_.Path() + "venda.ini", "venda", true);
    ds.LoadFromXMLContent(sale);
    const std::string out = ds.AsXML();
    EXPECT_EQ(SchemaErrors(out, schema), "") << out;
    for (const char* part :
         {"<PISST><vBC>25.80</vBC><pPIS>0.0065</pPIS></PISST>",
          "<COFINSST><vBC>25.80</vBC><pCOFINS>0.0300</pCOFINS></COFINSST>",
          "<PISOutr><CST>99</CST><vBC>5.00</vBC><pPIS>0.0165</pPIS></PISOutr>",
          "<COFINSOutr><CST>99</CST><qBCProd>1.0000</qBCProd><vAliqProd>0.2000</vAliqProd></COFINSOutr>"}) {
      EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    }
    if (sale == noBuyer) {
      EXPECT_NE(out.find("</emit><dest/><entrega>"), std::string::npos) << out;
    }
  }
}

// The shipped cancellation schema: emit and total are required and empty.
TEST_F(XsdDatasetTest, cancellation_writes_its_required_empty_elements) {
  const std::string schema =
      Write("CancelarUltimaVenda.xsd", ReadAll(std::string(ZEL_SOURCE_DIR) + "Esquemas/00.06/CancelarUltimaVenda.xsd"));
  Write("canc.ini", "[Canc]\nXsdFile=CancelarUltimaVenda.xsd\nXSDElementName=CFeCanc\n");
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
// parent or in a choice, are not.
TEST_F(XsdDatasetTest, required_empty_groups_follow_the_schema) {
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
  const std::string input =
      "<nota><a>1</a><vazio/><x/><item><cod>c1</cod><grupo/></item><item><cod>c2</cod><grupo><v>2</v></grupo></item>"
      "<b>3</b></nota>";
  TzelXSDDataset ds(dir_.Path() + "g.ini", "g", true);
  ds.LoadFromXMLContent(input);
  EXPECT_EQ(ds.AsXML(),
            "<nota><a>1</a><vazio/><item><cod>c1</cod><grupo/></item><item><cod>c2</cod><grupo><v>2</v></grupo></item>"
            "<b>3</b></nota>");
}

}  // namespace
}  // namespace zel::gov
