#include "legacy/zelDataSets.h"

#include <gtest/gtest.h>

#include "../support/zel_test.h"

namespace zel::gov {
namespace {

using zel::test::TempDir;
using zel::test::WriteFile;

const char* const kDicionario = R"(<?xml version="1.0" encoding="UTF-8"?>
<dicionario>
  <I>
    <campos>
      <campo nome="handle" tamanho="10"/>
      <campo nome="cUF_B" tamanho="2" requerido="s" visible="s" tpnode="elemento" dica="Código da UF" display="UF"/>
      <campo nome="versao" tamanho="10" visible="s" tagvazia="s"/>
      <campo nome="tpAmb" tamanho="1" visible="s" tpnode="elemento" enum="1,2" dica="1 ou 2"/>
      <campo nome="xObs" tamanho="60" visible="s" tpnode="elemento" tagvazia="S"/>
      <campo nome="interno"/>
      <campo nome="modo" tamanho="5" visible="s" enum="a, b"/>
    </campos>
    <ligacao/>
  </I>
  <D>
    <campos>
      <campo nome="handle" tamanho="10"/>
      <campo nome="handle_ide"/>
      <campo nome="nItem" tamanho="3" visible="s"/>
      <campo nome="cProd" tamanho="20" visible="s" tpnode="elemento" requerido="s" display="Código"/>
      <campo nome="xProd" tamanho="60" visible="s" tpnode="elemento"/>
    </campos>
    <ligacao mastersource="I" masterfield="handle" keyfield="handle_ide"/>
  </D>
</dicionario>
)";

// Each test gets its own directory and dataset object, so handle counters and records start
// afresh. Members are destroyed in reverse order, so the dataset goes before the directory that
// held its dictionary.
class DataSetsTest : public ::testing::Test {
 protected:
  // The file name is appended straight to the path, so Path() has to end in a separator.
  void SetUp() override { ds.SetXMLDicionario(WriteFile(dir.Path() + "dic.xml", kDicionario)); }

  // The part is looked up on each call, and no reference to it is kept across a reload.
  TXmlDataSet& Ide() { return ds.FindDataSet("I"); }
  TXmlDataSet& Det() { return ds.FindDataSet("D"); }

  TempDir dir;
  TzelXMLDataSet ds;
};

// Runs f and returns the text of the E it throws, so a test can compare type and message in one
// expectation. An exception that is not an E or derived from it passes through and fails the test.
// If nothing is thrown, the marker text returned at the end shows up as a mismatch.
template <class E>
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(nothing raised)";
}

TEST_F(DataSetsTest, LoaderReadsFieldsAndLinks) {
  // ASSERT rather than EXPECT, because the next lines index the list and must not run on a shorter
  // one.
  ASSERT_EQ(ds.ListDataSets().size(), 2u);
  EXPECT_EQ(ds.ListDataSets()[0]->Name(), "I");
  EXPECT_EQ(ds.ListDataSets()[1]->Name(), "D");

  struct Row {
    const char* part;
    const char* field;
    int size;
    bool required, tagVazia, visible;
    const char* tpNode;
    const char* dica;
    const char* display;
    const char* enumText;
  };
  // "handle_ide" also has no "tamanho" and takes 10 from the "handle" before it. A missing display
  // falls back to the field's own name. Enum items are split at the comma only, so "a, b" gives
  // "a" and " b" with its blank.
  const Row rows[] = {
      {"I", "handle", 10, false, false, false, "", "", "handle", ""},
      {"I", "cUF_B", 2, true, false, true, "elemento", "Código da UF", "UF", ""},
      {"I", "versao", 10, false, true, true, "", "", "versao", ""},
      {"I", "tpAmb", 1, false, false, true, "elemento", "1 ou 2", "tpAmb", "1\r\n2\r\n"},
      // Only a lower-case "s" counts.
      {"I", "xObs", 60, false, false, true, "elemento", "", "xObs", ""},
      // No "tamanho": the previous field's size; no "visible": hidden.
      {"I", "interno", 60, false, false, false, "", "", "interno", ""},
      {"I", "modo", 5, false, false, true, "", "", "modo", "a\r\n b\r\n"},
      {"D", "handle_ide", 10, false, false, false, "", "", "handle_ide", ""},
      {"D", "cProd", 20, true, false, true, "elemento", "", "Código", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.field);
    TXmlDataSet& part = ds.FindDataSet(r.part);
    // The cast gives null both for a missing field and for one of another class; the assertion
    // stops the test before the pointer is used.
    auto* f = dynamic_cast<TXmlField*>(part.FindField(r.field));
    ASSERT_NE(f, nullptr);
    // The component name is part plus field, such as "IcUF_B", while FindField takes the bare
    // "cUF_B".
    EXPECT_EQ(f->Name(), std::string(r.part) + r.field);
    EXPECT_EQ(f->Size(), r.size);
    EXPECT_EQ(f->Required(), r.required);
    EXPECT_EQ(f->GeraTagVazia(), r.tagVazia);
    EXPECT_EQ(f->Visible(), r.visible);
    EXPECT_EQ(f->TpNode(), r.tpNode);
    EXPECT_EQ(f->Dica(), r.dica);
    EXPECT_EQ(f->DisplayLabel(), r.display);
    EXPECT_EQ(f->GetEnumText(), r.enumText);
  }
  EXPECT_EQ(Ide().XMLMasterSource(), "");
  EXPECT_EQ(Det().XMLMasterSource(), "I");
  EXPECT_EQ(Det().XMLMasterField(), "handle");
  EXPECT_EQ(Det().XMLKeyField(), "handle_ide");
  EXPECT_EQ(Det().DataSource()->DataSet(), &Det());
}

TEST_F(DataSetsTest, LoaderFailures) {
  // A separate object, so failed loads leave the fixture's parts alone.
  TzelXMLDataSet other;
  const std::string missing = dir.Path() + "nao.xml";
  EXPECT_EQ(MessageOf<EzelDataSetFileNotFoundException>([&] { other.SetXMLDicionario(missing); }),
            "Arquivo:  " + missing + " não encontrado.");
  const std::string bad = WriteFile(dir.Path() + "bad.xml", "<dic><I>");
  EXPECT_EQ(MessageOf<EzelDataSetLoadTemplateException>([&] { other.SetXMLDicionario(bad); }),
            "Erro no arquivo " + bad + " .");
  // MessageOf returns only the message, so the load is repeated here to reach the cause inside the
  // exception. That the load throws is already checked just above.
  try {
    other.SetXMLDicionario(bad);
  } catch (const EzelDataSetLoadTemplateException& e) {
    EXPECT_NE(zel::test::CauseOf(e), "") << "the parser's complaint is kept";
  }
  // An entity-declaring dictionary is refused before anything is read.
  const std::string xxe =
      WriteFile(dir.Path() + "xxe.xml",
                "<!DOCTYPE d [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><d><P><c><f nome=\"&e;\"/></c><l/></P></d>");
  EXPECT_THROW(other.SetXMLDicionario(xxe), EzelDataSetLoadTemplateException);

  // The parts built before a broken one stay; empty text keeps the parts.
  const std::string half =
      WriteFile(dir.Path() + "half.xml", "<d><A><c><f nome=\"handle\"/></c><l/></A><B><c/></B></d>");
  // B has a field list but no link element after it, so loading stops there with A already built.
  // The short tag names in A load as well, so these elements are not matched by the names used in
  // the main dictionary.
  EXPECT_THROW(other.SetXMLDicionario(half), EzelDataSetException);
  ASSERT_EQ(other.ListDataSets().size(), 1u);
  other.SetXMLDicionario("");
  EXPECT_EQ(other.ListDataSets().size(), 1u);
}

TEST_F(DataSetsTest, FindDataSetAndCampo) {
  // Part names match in any letter case, and the error message shows the name in upper case.
  EXPECT_EQ(&ds.FindDataSet("d"), &Det());
  EXPECT_EQ(MessageOf<EzelDataSetException>([&] { ds.FindDataSet("emit"); }), "Parte EMIT não encontrada.");
  EXPECT_EQ(&ds.Campo("cProd"), Det().FindField("cProd"));
  // "handle" is in both parts: the first part wins.
  EXPECT_EQ(&ds.Campo("handle"), Ide().FindField("handle"));
  EXPECT_EQ(MessageOf<EzelDataSetFieldNotFoundException>([&] { ds.Campo("xNome"); }), "Campo xNome não encontrado");
}

TEST_F(DataSetsTest, ConvertFieldTable) {
  ds.Incluir();
  struct Row {
    const char* field;
    const char* value;
    const char* xml;
  };
  // With tpnode "elemento" a value becomes a tag, otherwise name="value". The tag name stops at
  // the underscore, so "cUF_B" gives cUF. "null" in either case shown writes nothing, even for
  // "versao", which does write an empty value. Accents are dropped and markup characters escaped,
  // but "&amp;" and "&#231;" are kept as they are, while "&aacute;" has its ampersand escaped.
  const Row rows[] = {
      {"cUF_B", "35", "<cUF>35</cUF>"},
      {"versao", "0.08", "versao=\"0.08\""},
      {"versao", "", "versao=\"\""},  // attribute written empty
      {"xObs", "", ""},               // "S" is not "s"
      {"versao", "null", ""},
      {"versao", "Null", ""},
      {"interno", "x", ""},  // hidden
      {"xObs", "Ação São", "<xObs>Acao Sao</xObs>"},
      {"xObs", "a<b & c>d", "<xObs>a&lt;b &amp; c&gt;d</xObs>"},
      {"xObs", "</xObs><x>", "<xObs>&lt;/xObs&gt;&lt;x&gt;</xObs>"},
      {"xObs", "P&amp;G &#231; &aacute;", "<xObs>P&amp;G &#231; &amp;aacute;</xObs>"},
      {"versao", "1\" a=\"2", "versao=\"1&quot; a=&quot;2\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.field) + "=" + r.value);
    Ide().FieldByName(r.field).SetAsString(r.value);
    EXPECT_EQ(ds.ConvertFieldParaXML(Ide(), r.field), r.xml);
  }
  EXPECT_THROW(ds.ConvertFieldParaXML(Ide(), "nada"), EzelDataSetFieldNotFoundException);
  Ide().FieldByName("versao").SetAsString("0.08");
  // Output follows the order of the list passed in, not the dictionary, where "cUF_B" comes before
  // "versao".
  EXPECT_EQ(ds.ConvertFieldsParaXML(Ide(), {"versao", "cUF_B"}), "versao=\"0.08\"<cUF>35</cUF>");
  EXPECT_EQ(ds.ConvertFieldsParaXML(Ide(), {}), "");
}

TEST_F(DataSetsTest, ConvertDataSet) {
  ds.Incluir();
  ds.IncluirPart("D");
  // Only the hidden handle and key: nothing to write.
  EXPECT_EQ(ds.ConvertDataSetParaXML(Det()), "");
  // "cProd" is set before "nItem", yet "nItem" is written first: a whole part comes out in
  // dictionary order. The empty "xProd" is left out.
  Det().FieldByName("cProd").SetAsString("7891");
  Det().FieldByName("nItem").SetAsString("1");
  EXPECT_EQ(ds.ConvertDataSetParaXML(Det()), "nItem=\"1\"<cProd>7891</cProd>");
  Det().SetTagXML("prod");
  EXPECT_EQ(ds.ConvertDataSetParaXML(Det()), "<prod>nItem=\"1\"<cProd>7891</cProd></prod>");
}

TEST_F(DataSetsTest, Templates) {
  ds.Incluir();
  Ide().FieldByName("cUF_B").SetAsString("35");
  Ide().FieldByName("versao").SetAsString("0.08");
  ds.SalvarPart("I");
  // D stays unsaved from here on, so the templates read values from a pending record as well as
  // from the saved one in I.
  ds.IncluirPart("D");
  Det().FieldByName("nItem").SetAsString("1");
  Det().FieldByName("cProd").SetAsString("A&B");

  struct Row {
    const char* tmpl;
    const char* xml;
  };
  // "@Part(field)" is replaced by the converted field and "*" stands for the whole part; the part
  // name may be in either case. Parentheses outside a reference are dropped from the text. A
  // reference with no closing parenthesis vanishes without a lookup, so its unknown field raises
  // nothing.
  const Row rows[] = {
      {"<CFe @I(versao)><ide>@I(cUF_B)</ide></CFe>", "<CFe versao=\"0.08\"><ide><cUF>35</cUF></ide></CFe>"},
      {"<det @D(nItem)>@d(cProd)</det>", "<det nItem=\"1\"><cProd>A&amp;B</cProd></det>"},
      {"<x>@D(*)</x>", "<x>nItem=\"1\"<cProd>A&amp;B</cProd></x>"},
      {"texto (entre) parênteses)", "texto entre parênteses"},
      {"<a>@I(xProd_inexistente", "<a>"},
      {"", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tmpl);
    EXPECT_EQ(ds.ParserConverter(r.tmpl), r.xml);
  }
  EXPECT_EQ(MessageOf<EzelDataSetFieldNotFoundException>([&] { ds.ParserConverter("@I(nada)"); }),
            "Campo nada não encontrado");
  EXPECT_EQ(MessageOf<EzelDataSetException>([&] { ds.ParserConverter("@Q(*)"); }), "Parte Q não encontrada.");
}

// Follows the counters: each new record takes the next handle of its part, and a detail copies the
// master's current handle into "handle_ide". A dropped record still uses up its number, so D runs
// 1 (dropped), 2 (saved), 3 (discarded by the second Incluir) and 4.
TEST_F(DataSetsTest, MasterDetailKeysAndHandles) {
  ds.Incluir();
  EXPECT_EQ(Ide().FieldByName("handle").AsString(), "1");
  Ide().FieldByName("cUF_B").SetAsString("35");
  ds.SalvarPart("I");

  ds.IncluirPart("D");
  EXPECT_EQ(Det().FieldByName("handle").AsString(), "1");
  EXPECT_EQ(Det().FieldByName("handle_ide").AsString(), "1");
  // A pending record with nothing but handle and key is dropped.
  ds.IncluirPart("D");
  EXPECT_EQ(Det().RecordCount(), 0);
  EXPECT_EQ(Det().FieldByName("handle").AsString(), "2");
  Det().FieldByName("cProd").SetAsString("1");
  ds.IncluirPart("D");
  EXPECT_EQ(Det().RecordCount(), 1);
  EXPECT_EQ(Det().FieldByName("handle").AsString(), "3");

  // Handles keep growing across documents.
  ds.Incluir();
  EXPECT_EQ(Ide().FieldByName("handle").AsString(), "2");
  EXPECT_EQ(Det().RecordCount(), 0);
  EXPECT_EQ(Det().State(), data::dsBrowse);
  ds.IncluirPart("D");
  EXPECT_EQ(Det().FieldByName("handle").AsString(), "4");
  EXPECT_EQ(Det().FieldByName("handle_ide").AsString(), "2");
  EXPECT_EQ(ds.Handles().Text(), "I=2\r\nD=4\r\n");
  // With false the call gives the last number handed out, 4, and not the next one.
  EXPECT_EQ(ds.GetHandle(Det(), false), 4);
}

TEST_F(DataSetsTest, ActiveMasterSourceShowsTheMastersDetails) {
  ds.SetActiveMasterSource(true);
  EXPECT_EQ(Det().MasterSource(), Ide().DataSource());
  EXPECT_EQ(Det().MasterFields(), "handle");
  EXPECT_EQ(Det().IndexFieldNames(), "handle_ide");
  ds.Incluir();
  Ide().FieldByName("cUF_B").SetAsString("35");
  ds.SalvarPart("I");
  for (const char* cProd : {"a", "b"}) {
    ds.IncluirPart("D");
    Det().FieldByName("cProd").SetAsString(cProd);
    ds.SalvarPart("D");
  }
  EXPECT_EQ(Det().RecordCount(), 2);
  // Append is called on the part itself because Incluir would start a new document and empty D.
  Ide().Append();  // a second master record: its details are none yet
  EXPECT_EQ(Det().RecordCount(), 0);
  // Cancelling makes the saved master current again, and its two details reappear.
  Ide().Cancel();
  EXPECT_EQ(Det().RecordCount(), 2);
  ds.SetActiveMasterSource(false);
  EXPECT_EQ(Det().MasterSource(), nullptr);
  EXPECT_EQ(Det().IndexFieldNames(), "");
}

TEST_F(DataSetsTest, ChecksOnSave) {
  ds.Incluir();
  // Required and blank.
  Ide().FieldByName("cUF_B").SetAsString("  ");
  EXPECT_EQ(MessageOf<EzelDataSetException>([&] { ds.SalvarPart("I"); }),
            "O Campo [cUF_B] referente a [UF] deve ser preenchido.\r\nDica: Código da UF");
  // A refused save leaves the record in insert state, so the value can be corrected and saved
  // again.
  EXPECT_EQ(Ide().State(), data::dsInsert);
  Ide().FieldByName("cUF_B").SetAsString("35");

  struct Row {
    const char* field;
    const char* value;
    bool ok;
  };
  // Values are compared without regard to case but with blanks counted: "A" passes, " b" passes,
  // "b" does not. An empty value passes because neither field is required.
  const Row rows[] = {
      {"tpAmb", "1", true}, {"tpAmb", "3", false}, {"modo", "a", true}, {"modo", " b", true},
      {"modo", "b", false}, {"modo", "A", true},   {"tpAmb", "", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.field) + "=" + r.value);
    Ide().FieldByName(r.field).SetAsString(r.value);
    if (r.ok) {
      EXPECT_NO_THROW(ds.SalvarPart("I"));
      // A successful save closes the record, so it is reopened for the next row; a refused one is
      // still open.
      Ide().Edit();
    } else {
      EXPECT_THROW(ds.SalvarPart("I"), EzelDataSetException);
    }
    // Clears the value so that it can't spoil the next row: a leftover "3" in "tpAmb" would make
    // the save of "modo" fail.
    Ide().FieldByName(r.field).SetAsString("");
  }
  Ide().FieldByName("tpAmb").SetAsString("9");
  EXPECT_EQ(MessageOf<EzelDataSetException>([&] { ds.SalvarPart("I"); }),
            "Conteúdo 9 é inválido para o campo tpAmb [tpAmb].\r\nDica: 1 ou 2");

  // IncluirPart saves a pending record that holds data, so the checks apply.
  ds.IncluirPart("D");
  Det().FieldByName("xProd").SetAsString("sem código");
  EXPECT_THROW(ds.IncluirPart("D"), EzelDataSetException);
  EXPECT_EQ(Det().RecordCount(), 0);
}

// SetEnum reads its list with the field reader: a trailing "," ends the last
// item and adds no empty one; calls add to each other.
TEST(TXmlFieldTest, EnumListsReadWithTheFieldReader) {
  data::TClientDataSet part;
  // The part takes ownership of the field and returns a reference to it. The static_cast is valid
  // because the object was created as a TXmlField in the same expression.
  auto& f = static_cast<TXmlField&>(part.AddField(std::make_unique<TXmlField>("f", 5)));
  f.SetEnum("1,2,");
  f.SetEnum("3");
  EXPECT_EQ(f.GetEnumText(), "1\r\n2\r\n3\r\n");
  // The dataset is created after its field is added, and Append opens a record so that the field
  // can take a value.
  part.CreateDataSet();
  part.Append();
  f.SetAsString("");
  EXPECT_NO_THROW(f.ValidarConteudo());
  f.SetAsString("3");
  EXPECT_NO_THROW(f.ValidarConteudo());
}

TEST(TXmlFieldTest, EmptyEnumRefusesEveryValue) {
  data::TClientDataSet part;
  auto& f = static_cast<TXmlField&>(part.AddField(std::make_unique<TXmlField>("f", 5)));
  // Setting an empty list still turns the check on, with no item to match. A field whose enum was
  // never set takes any value, as "cProd" does in the tests above.
  f.SetEnum("");
  part.CreateDataSet();
  part.Append();
  EXPECT_NO_THROW(f.ValidarConteudo());
  f.SetAsString("x");
  EXPECT_THROW(f.ValidarConteudo(), EzelDataSetException);
}

// A failure of the dataset branch while a document starts reaches the caller.
TEST_F(DataSetsTest, IncluirLetsFailuresThrough) {
  // Incluir calls the virtual ClearDataSets, so this override makes it fail at that step.
  struct Falha : TzelXMLDataSet {
    void ClearDataSets() override { throw EzelDataSetException("Erro ao Liberar memória para próxima NFe em (I) "); }
  } falha;
  falha.SetXMLDicionario(ds.XMLDicionario());
  EXPECT_THROW(falha.Incluir(), EzelDataSetException);

  struct SemHandle : TzelXMLDataSet {
  } semHandle;
  const std::string dic =
      WriteFile(dir.Path() + "semhandle.xml", "<d><A><c><f nome=\"x\" visible=\"s\"/></c><l/></A></d>");
  semHandle.SetXMLDicionario(dic);
  // Part A has no "handle" field to number, so Incluir fails with the data layer's own exception
  // type.
  EXPECT_THROW(semHandle.Incluir(), data::EDatabaseError);
}

}  // namespace
}  // namespace zel::gov
