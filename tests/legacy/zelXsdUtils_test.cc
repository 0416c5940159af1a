/*
 * Exercises the XSD-bound datasets, their handlers and lists, the mapping file reader and the
 * schema reader, using small in-memory data and short files in a temporary folder. The dataset
 * tests start from NewDataSet, which wires handle, link and value fields the same way each time,
 * so expected names such as Campo2 and Campo3 follow from its field order. Mapping tests write
 * real files first and then load them. The schema tests feed text to SetXMl and then query
 * namespaces, form default and XPath selections, including after a load that failed.
 */
#include "legacy/zelXsdUtils.h"

#include <gtest/gtest.h>

#include "../support/zel_test.h"
#include "legacy/zelUtils.h"

namespace zel::gov {
namespace {

using zel::test::TempDir;
using zel::test::WriteFile;

// Builds an open dataset with its own HANDLE, an optional link to a master, and one string field
// bound to the path name/valor. The value field is numbered by its position: Campo2 without a
// master, Campo3 with one, because the link field takes second place. The master is passed as a
// raw pointer and the new dataset is linked to its data source, so the caller has to keep it
// alive.
std::shared_ptr<TZelXSDClientDataSet> NewDataSet(const std::string& name, TZelXSDClientDataSet* master = nullptr) {
  auto ds = std::make_shared<TZelXSDClientDataSet>(name);
  auto handle = std::make_unique<TZelHandleField>("HANDLE");
  handle->SetDataSetLink(ds.get());
  ds->AddField(std::move(handle));
  if (master != nullptr) {
    auto link = std::make_unique<TZelHandleField>("HANDLE_" + master->Name());
    // The link field points at the master's dataset, while HANDLE above points at its own; that is
    // what separates a foreign key from a row's own key.
    link->SetDataSetLink(master);
    ds->AddField(std::move(link));
    ds->SetMasterSource(master->DataSource());
    // The detail's HANDLE_<master> is paired with the master's HANDLE, which restricts the visible
    // detail rows to those of the current master record.
    ds->SetIndexFieldNames("HANDLE_" + master->Name());
    ds->SetMasterFields("HANDLE");
  }
  auto value = std::make_unique<TZelXSDStringField>("Campo" + std::to_string(ds->FieldCount() + 1), 0);
  value->GetXPath().Add(name + "/valor");
  ds->AddField(std::move(value));
  ds->CreateDataSet();
  return ds;
}

TEST(zelXsdUtils_test, handles_count_every_insert_and_survive_emptying) {
  auto ds = NewDataSet("itens");
  ds->Append();
  ds->Post();
  ds->Append();
  ds->Post();
  EXPECT_EQ(ds->FieldByName("HANDLE").AsInteger(), 2);
  // Emptying removes the rows but not the counter: after handles 1 and 2 the next insert gets 3,
  // so a handle is not reused within the dataset.
  ds->EmptyDataSet();
  ds->Append();
  EXPECT_EQ(ds->FieldByName("HANDLE").AsInteger(), 3);
  EXPECT_EQ(ds->LastHandle(), 3);
}

TEST(zelXsdUtils_test, detail_on_empty_master_posts_one_master_first) {
  auto master = NewDataSet("nota");
  auto detail = NewDataSet("item", master.get());
  // Only the detail is appended to, yet the empty master gains a posted record, because the new
  // row needs a master handle to copy into HANDLE_nota.
  detail->Append();
  EXPECT_EQ(master->RecordCount(), 1);
  EXPECT_EQ(master->State(), data::dsBrowse);
  EXPECT_EQ(detail->FieldByName("HANDLE_nota").AsInteger(), master->FieldByName("HANDLE").AsInteger());
  detail->Post();
  // A second master record shows none of the first one's details.
  master->Append();
  // The cursor now stands on the second master record, whose handle no detail carries; moving back
  // to the first brings its single detail into view again.
  master->Post();
  EXPECT_EQ(detail->RecordCount(), 0);
  master->First();
  EXPECT_EQ(detail->RecordCount(), 1);
}

TEST(zelXsdUtils_test, find_field_by_path_ignores_case) {
  auto ds = NewDataSet("nota");
  // The stored path is nota/valor. The assertion is fatal because the next line dereferences the
  // result.
  ASSERT_NE(ds->FindFieldByXPath("NOTA/Valor"), nullptr);
  EXPECT_EQ(ds->FindFieldByXPath("NOTA/Valor")->FieldName(), "Campo2");
  EXPECT_EQ(ds->FindFieldByXPath("nota/outro"), nullptr);
}

TEST(zelXsdUtils_test, fields_from_definitions_take_the_xsd_classes) {
  TZelXSDClientDataSet ds("defs");
  ds.FieldDefs().Add("texto", 10);
  ds.FieldDefs().Add("numero", 0, false, data::ftInteger);
  // No field objects were added by hand, so creating the dataset has to build them from the
  // definitions, choosing the class by data type.
  ds.CreateDataSet();
  EXPECT_NE(dynamic_cast<TZelXSDStringField*>(&ds.FieldByName("texto")), nullptr);
  EXPECT_NE(dynamic_cast<TZelXSDIntegerField*>(&ds.FieldByName("numero")), nullptr);
  EXPECT_TRUE(AsXSDField(&ds.FieldByName("texto"))->GetGenerateFieldInXML());
  EXPECT_FALSE(TZelFieldLink("x").GetGenerateFieldInXML());
  EXPECT_FALSE(TZelHandleField("HANDLE").GetGenerateFieldInXML());
}

TEST(zelXsdUtils_test, xpath_text_and_list_helpers) {
  TZelXSDStringField field("f");
  field.GetXPath().Add("a/b");
  field.GetXPath().Add("a/\"c\"");
  // The double quotes inside a path are dropped and the paths are joined with a comma, so a/"c"
  // comes out as a/c.
  EXPECT_EQ(field.GetXPathText(), "a/b,a/c");

  TzelXsdStringList list;
  list.Add("nota.insert=NOVA NOTA");
  list.Add("sem separador");
  list.Add("nota.post=fim");
  // The search compares only what follows the equals sign, ignoring case. An entry without a
  // separator has no value, so even its full text gives -1.
  EXPECT_EQ(list.IndexOfValue("nova nota"), 0);
  EXPECT_EQ(list.IndexOfValue("FIM"), 2);
  EXPECT_EQ(list.IndexOfValue("sem separador"), -1);
}

TEST(zelXsdUtils_test, handlers_by_name_index_and_after_their_dataset_is_gone) {
  TzelXsdClientDatasetHandlerList handlers;
  auto ds = NewDataSet("nota");
  TzelXsdClientDatasetHandler& h = handlers.Load(ds);
  EXPECT_EQ(h.Name(), "hndlnota");
  // Loading the same dataset twice returns the existing handler, which leaves one entry and makes
  // index 1 below out of range.
  EXPECT_EQ(&handlers.Load(ds), &h);
  EXPECT_EQ(handlers.GetHandlerByDataSet("nota"), &h);
  // Handler names are matched with case, unlike the field names passed to CampoExiste and Campo
  // further down.
  EXPECT_EQ(handlers.GetHandlerByName("HNDLNOTA"), nullptr);
  EXPECT_THROW_MSG(handlers.GetHandlerByIndex(1), EzelXSDException, "Indexador \"1\" não foi encontrado.");

  // The handle is hidden from CampoExiste and refused by Campo, although GetFieldList still names
  // it. Refusing it raises EzelXSDException, whereas an unknown field raises the database error.
  EXPECT_FALSE(h.CampoExiste("HANDLE"));
  EXPECT_TRUE(h.CampoExiste("campo2"));
  EXPECT_EQ(h.GetFieldList(), "HANDLE;Campo2");
  h.Incluir();
  h.Campo("campo2").SetAsString("x");
  h.Salvar();
  EXPECT_EQ(h.Count(), 1);
  EXPECT_THROW(h.Campo("HANDLE"), EzelXSDException);
  EXPECT_THROW(h.Campo("nada"), data::EDatabaseError);

  // The dataset is freed: the handler refuses to touch it, and the list binds
  // it to the new dataset of that name.
  ds.reset();
  EXPECT_EQ(h.DataSet(), nullptr);
  EXPECT_THROW_MSG(h.Incluir(), EzelXSDException, "DataSet do manipulador \"hndlnota\" não existe mais.");
  auto again = NewDataSet("nota");
  EXPECT_EQ(&handlers.Load(again), &h);
  EXPECT_EQ(h.DataSet(), again.get());
}

TEST(zelXsdUtils_test, dataset_list_lookups_and_bulk_operations) {
  TzelXsdDatasetList list;
  auto nota = NewDataSet("nota");
  auto item = NewDataSet("item", nota.get());
  list.Add(nota);
  list.Add(item);
  // Dropping the local pointers shows that the list shares ownership: both datasets, and the
  // master the detail depends on, stay usable through it.
  nota.reset();
  item.reset();
  EXPECT_EQ(list.GetDataSetByName("ITEM"), list[1]);
  EXPECT_EQ(list.GetDataSetByName("x"), nullptr);
  // Appending to the detail also posts a record in the empty nota, so the final check on list[0]
  // covers a row that really had to be cleaned.
  list[1]->Append();
  list[1]->FieldByName("Campo3").SetAsString("v");
  list.PostDataSetsInList();
  EXPECT_EQ(list[1]->RecordCount(), 1);
  list.CleanDataSetsInList();
  EXPECT_EQ(list[0]->RecordCount(), 0);
}

class MappingTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(MappingTest, rows_in_file_order_exact_lookups_and_cut_names) {
  // Ten characters over the 50 that a field name keeps, so the lookup below returns the first 50.
  std::string longName(60, 'n');
  std::string file =
      WriteFile(dir_.Path() + "map.ini", "[comandos]\nnota.insert=NOVA\nnota.post=FIM\n[nota]\nnumero=doc/nota/nNF\n" +
                                             longName + "=doc/nota/x\n");
  TzelMappingFile map;
  EXPECT_TRUE(map.IsEmpty());
  map.LoadMapping(file);
  EXPECT_FALSE(map.IsEmpty());
  EXPECT_EQ(map.FindFieldNameByXpath("nota", "doc/nota/nNF"), "numero");
  // Both the path and the section must match in case here, in contrast to FindFieldByXPath on a
  // dataset; a miss gives an empty string.
  EXPECT_EQ(map.FindFieldNameByXpath("nota", "doc/nota/NNF"), "");
  EXPECT_EQ(map.FindFieldNameByXpath("Nota", "doc/nota/nNF"), "");
  EXPECT_EQ(map.FindFieldNameByXpath("nota", "doc/nota/x"), std::string(50, 'n'));
  TStringList lines;
  // Seeded so that the comparison fails if reading a section appends to the list instead of
  // replacing its contents.
  lines.Add("stale");
  map.ReadSectionValues("comandos", lines);
  EXPECT_EQ(lines.Lines(), (std::vector<std::string>{"nota.insert=NOVA", "nota.post=FIM"}));

  // A missing file does not throw; it leaves the mapping empty, discarding the rows loaded before.
  map.LoadMapping(dir_.Path() + "missing.ini");
  EXPECT_TRUE(map.IsEmpty());
}

TEST_F(MappingTest, check_file) {
  // The host folder is set outside the fixture and outlives the test, hence the reset at the end.
  // A relative name is resolved against it, while an empty name comes back empty without an error.
  SetHostFolder(dir_.Path());
  EXPECT_EQ(CheckFile(""), "");
  WriteFile(dir_.Path() + "a.xsd", "x");
  EXPECT_EQ(CheckFile("a.xsd"), dir_.Path() + "a.xsd");
  EXPECT_THROW_MSG(CheckFile(dir_.Path() + "b.xsd"), EzelXSDFileNotFound,
                   "Arquivo não encontrado: \"" + dir_.Path() + "b.xsd\"");
  SetHostFolder("");
}

TEST(zelXsdSchema_test, namespace_table) {
  // Each row pairs schema attributes with the expected prefix table. The xmlns row comes first
  // even when undeclared: it takes the target namespace, or stays empty if there is none. In the
  // first case both xmlns and xmlns:t map to urn:t, and the reverse lookup returns the earlier
  // one, xmlns.
  const struct {
    const char* name;
    std::string schemaAttributes;
    std::vector<std::pair<std::string, std::string>> rows;
    std::string defaultNs, prefixOfTarget;
    TzelXSDFormDefaultType form;
  } cases[] = {
      {"target without default",
       R"(xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:t="urn:t" targetNamespace="urn:t" elementFormDefault="qualified")",
       {{"xmlns", "urn:t"}, {"xmlns:xs", "http://www.w3.org/2001/XMLSchema"}, {"xmlns:t", "urn:t"}},
       "urn:t",
       "xmlns",
       fdtQualified},
      {"default declared",
       R"(xmlns="urn:d" xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:d" elementFormDefault="unqualified")",
       {{"xmlns", "urn:d"}, {"xmlns:xs", "http://www.w3.org/2001/XMLSchema"}},
       "urn:d",
       "xmlns",
       fdtUnqualified},
      {"no namespace",
       R"(xmlns:xs="http://www.w3.org/2001/XMLSchema")",
       {{"xmlns", ""}, {"xmlns:xs", "http://www.w3.org/2001/XMLSchema"}},
       "",
       "xmlns",
       fdtUnqualified},
  };
  for (const auto& c : cases) {
    TzelXmlSchema schema;
    schema.SetXMl("<xs:schema " + c.schemaAttributes + "/>");
    std::vector<std::pair<std::string, std::string>> rows;
    // Walking the table moves its cursor, which a const reference does not allow.
    auto& table = const_cast<data::TClientDataSet&>(schema.SchemaNamespaces());
    for (table.First(); !table.Eof(); table.Next()) {
      rows.emplace_back(table.FieldByName("NsPrefix").AsString(), table.FieldByName("Namespace").AsString());
    }
    EXPECT_EQ(rows, c.rows) << c.name;
    EXPECT_EQ(schema.NamespaceByPrefix(""), c.defaultNs) << c.name;
    EXPECT_EQ(schema.PrefixOfNamespace(schema.TargetNamespace()), c.prefixOfTarget) << c.name;
    EXPECT_EQ(schema.ElementFormDefault(), c.form) << c.name;
  }
  // One schema object loaded again answers for its new text; a text that
  // does not load leaves the answers of the one it keeps. The attributes
  // count wherever they stand first.
  TzelXmlSchema reloaded;
  for (const auto& c : cases) {
    reloaded.SetXMl("<xs:schema " + c.schemaAttributes + "/>");
    EXPECT_EQ(reloaded.ElementFormDefault(), c.form) << c.name;
    // The default namespace can stand in for the target here because the two are equal in all the
    // cases above.
    EXPECT_EQ(reloaded.TargetNamespace(), c.defaultNs) << c.name;
    EXPECT_THROW(reloaded.SetXMl("<xs:schema"), zel::Exception);
    EXPECT_EQ(reloaded.ElementFormDefault(), c.form) << c.name;
    EXPECT_EQ(reloaded.TargetNamespace(), c.defaultNs) << c.name;
  }
  // The root carries neither attribute, so the values come from the first element in document
  // order that has them: x supplies urn:x, and the later urn:y is ignored.
  reloaded.SetXMl(R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"><xs:annotation>
      <xs:appinfo><x elementFormDefault="qualified" targetNamespace="urn:x"/></xs:appinfo></xs:annotation>
      <s targetNamespace="urn:y"/></xs:schema>)");
  EXPECT_EQ(reloaded.ElementFormDefault(), fdtQualified);
  EXPECT_EQ(reloaded.TargetNamespace(), "urn:x");

  TzelXmlSchema schema;
  schema.SetXMl(R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"/>)");
  EXPECT_THROW_MSG(schema.NamespaceByPrefix("q"), EzelXSDException, "Não foi encontrado namespace com o prefixo \"q\"");
  EXPECT_THROW_MSG(schema.PrefixOfNamespace("urn:x"), EzelXSDException,
                   "Não foi encontrado prefixo para o namespace \"urn:x\"");
  EXPECT_THROW(schema.SetXMl("<xs:schema"), zel::Exception);
  // This text is well formed, so the failure comes from the document type declaration with its
  // entity and not from a syntax error.
  EXPECT_THROW(schema.SetXMl("<!DOCTYPE s [<!ENTITY e \"x\">]><s>&e;</s>"), zel::Exception);
}

// A loaded schema is a document like any other: selections with the "xsd"
// prefix, whatever prefix the schema itself uses, and its serialisation.
TEST(TzelXmlSchemaTest, SelectsWithXPath) {
  TzelXmlSchema schema;
  // Selections go through the base class reference but act on the same object, so they see
  // whatever SetXMl loaded.
  TzelXPath& xpath = schema;
  schema.SetXMl(R"(<s:schema xmlns:s="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:t">
    <s:element name="a"/><s:element name="b"/></s:schema>)");
  ASSERT_TRUE(xpath.SelectNodes("/xsd:schema/xsd:element/@name"));
  ASSERT_EQ(xpath.SelectedNodes().size(), 2u);
  EXPECT_EQ(xpath.SelectedNodes()[1].Text(), "b");
  EXPECT_EQ(schema.DocumentElement().Handle(), schema.SchemaElement());
  EXPECT_NE(schema.Xml().find("<s:element name=\"a\"/>"), std::string::npos);
  // A failed load keeps the document it had.
  EXPECT_THROW(schema.SetXMl("<s:schema"), zel::Exception);
  EXPECT_EQ(schema.TargetNamespace(), "urn:t");
  // Selecting again shows that the kept document can still be queried, beyond the target namespace
  // merely being remembered.
  EXPECT_TRUE(xpath.SelectSingleNode("/xsd:schema"));
}

}  // namespace
}  // namespace zel::gov
