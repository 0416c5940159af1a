/*
 * Checks how dataset fields store, cut, validate and convert their text, and how the dataset
 * guards its list of fields. Most tests follow one path: fields are added, CreateDataSet builds
 * and opens the table, Append starts a record, an assignment passes the field's checks, and Post
 * runs a second round of checks before the record is kept. Fields hold no value without a current
 * record, so the order of these calls matters: writes need an insert or edit under way, while
 * changes of structure need a closed dataset.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zel/platform/dataset.h"

namespace zel::data {
namespace {

// A field that refuses some values on assignment and checks others on post.
class TCheckedField : public TStringField {
 public:
  using TStringField::TStringField;
  int postChecks = 0;

  // Runs from Post. The counter goes up before the check, so a refused post is counted too; that
  // is how the test tells one attempt from two.
  void ValidatePost() override {
    ++postChecks;
    if (AsString() == "proibido") throw EDatabaseError("valor proibido em " + FieldName());
    TStringField::ValidatePost();
  }

 protected:
  // Runs on assignment, before the value is stored, so a throw here leaves the field with what it
  // had.
  void Validate(const std::string& value) override {
    if (value == "x") throw EDatabaseError("x recusado");
    TStringField::Validate(value);
  }
};

// Gives each test an open, empty dataset in browse state, so a test has to call Append before it
// writes. The dataset owns both fields; the pointers stay usable through Close, renaming and
// reopening, but not beyond the life of ds.
class FieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.SetName("Dados");
    name = &ds.AddStringField("Nome", 3);
    code = &ds.AddStringField("Codigo", 10, true);
    ds.CreateDataSet();
  }
  TClientDataSet ds;
  TField* name = nullptr;
  TField* code = nullptr;
};

TEST_F(FieldTest, PropertiesAndDefaults) {
  EXPECT_EQ(name->FieldName(), "Nome");
  EXPECT_EQ(name->DisplayLabel(), "Nome");
  name->SetDisplayLabel("Nome do cliente");
  EXPECT_EQ(name->DisplayLabel(), "Nome do cliente");
  EXPECT_EQ(name->Size(), 3);
  EXPECT_EQ(name->DisplayWidth(), 3);
  EXPECT_FALSE(name->Required());
  EXPECT_TRUE(code->Required());
  EXPECT_TRUE(name->Visible());
  name->SetVisible(false);
  EXPECT_FALSE(name->Visible());
  EXPECT_EQ(name->Index(), 0);
  EXPECT_EQ(code->Index(), 1);
  EXPECT_EQ(name->DataSet(), &ds);
  EXPECT_EQ(name->DataType(), ftString);
  EXPECT_EQ(ds.Fields().size(), 2u);
  EXPECT_EQ(&ds.Field(1), code);
  EXPECT_THROW(ds.Field(2), EDatabaseError);
  // A field outside a dataset can still be read, as empty and null, but has index -1 and refuses
  // writes, since there is no record to hold the value.
  TStringField standalone("Livre");
  EXPECT_EQ(standalone.Size(), TStringField::kDefaultSize);
  EXPECT_EQ(standalone.Index(), -1);
  EXPECT_EQ(standalone.DataSet(), nullptr);
  EXPECT_EQ(standalone.AsString(), "");
  EXPECT_TRUE(standalone.IsNull());
  EXPECT_THROW(standalone.SetAsString("a"), EDatabaseError);
}

TEST_F(FieldTest, SizeCutsAtCharacterBoundary) {
  ds.Append();
  name->SetAsString("coração");
  EXPECT_EQ(name->AsString(), "cor");
  // The size counts characters, not bytes: this text takes five bytes in UTF-8 yet fits a size of
  // 3. A cut by bytes would split the second letter.
  name->SetAsString("ção");
  EXPECT_EQ(name->AsString(), "ção");
  name->SetAsString("çãoé");
  EXPECT_EQ(name->AsString(), "ção");
  name->SetAsString("a€😀b");  // 3-byte and 4-byte sequences stay whole
  EXPECT_EQ(name->AsString(), "a€😀");
  name->SetAsString("ab\xC3");  // a truncated sequence counts as one character
  EXPECT_EQ(name->AsString(), "ab\xC3");
  // Bytes that can't start a UTF-8 sequence count as one character each, so three of them fill the
  // size and the z is dropped.
  name->SetAsString("\xFF\xFE\xFDz");
  EXPECT_EQ(name->AsString(), "\xFF\xFE\xFD");
  ds.Post();
  EXPECT_EQ(name->AsString(), "\xFF\xFE\xFD");
}

TEST_F(FieldTest, ZeroSizeMeansUnlimited) {
  TClientDataSet other;
  // A size of 0 switches the cut off, so 5000 characters come back whole.
  auto& text = other.AddStringField("Texto", 0);
  other.CreateDataSet();
  other.Append();
  std::string big(5000, 'a');
  text.SetAsString(big);
  EXPECT_EQ(text.AsString(), big);
}

TEST_F(FieldTest, WritingOutsideEditModeFails) {
  try {
    name->SetAsString("a");
    FAIL() << "expected EDatabaseError";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Dataset não está em modo de edição ou inserção");
    EXPECT_STREQ(e.ClassName(), "EDatabaseError");
  }
  ds.Close();
  EXPECT_THROW(name->SetAsString("a"), EDatabaseError);
  // Reading stays lenient where writing throws: a closed dataset gives empty text.
  EXPECT_EQ(name->AsString(), "");
}

TEST_F(FieldTest, EmptyTextIsNull) {
  ds.Append();
  EXPECT_TRUE(name->IsNull());
  name->SetAsString("ab");
  EXPECT_FALSE(name->IsNull());
  name->Clear();
  EXPECT_TRUE(name->IsNull());
  name->SetAsString("ab");
  // Assigning empty text has the same result as Clear: no separate state exists for a value that
  // is empty but not null.
  name->SetAsString("");
  EXPECT_TRUE(name->IsNull());
  EXPECT_EQ(name->AsString(), "");
}

TEST_F(FieldTest, AsStringViewShowsTheCurrentText) {
  EXPECT_TRUE(code->AsStringView().empty());  // no current record
  ds.Append();
  code->SetAsString("123");
  EXPECT_EQ(code->AsStringView(), "123");
  ds.Post();
  EXPECT_EQ(code->AsStringView(), "123");
  ds.Close();
  EXPECT_TRUE(code->AsStringView().empty());
  TStringField loose("Solto");
  EXPECT_TRUE(loose.AsStringView().empty());
}

TEST_F(FieldTest, NumericConveniences) {
  ds.Append();
  EXPECT_EQ(code->AsInteger(), 0);
  EXPECT_EQ(code->AsFloat(), 0.0);
  code->SetAsInteger(-42);
  EXPECT_EQ(code->AsString(), "-42");
  EXPECT_EQ(code->AsInteger(), -42);
  // A decimal comma is accepted when reading a number, so this gives 10.5. The text is not a whole
  // number, so AsInteger throws instead of rounding. SetAsFloat writes a point, as the 2.25 below
  // shows.
  code->SetAsString("10,50");
  EXPECT_DOUBLE_EQ(code->AsFloat(), 10.5);
  EXPECT_THROW(code->AsInteger(), EDatabaseError);
  code->SetAsFloat(2.25);
  EXPECT_EQ(code->AsString(), "2.25");
  code->SetAsString("abc");
  EXPECT_THROW(code->AsFloat(), EDatabaseError);
  try {
    code->AsInteger();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "'abc' não é um valor inteiro válido");
  }
}

TEST(IntegerFieldTest, NormalizesAndRefuses) {
  TClientDataSet ds;
  auto& number = ds.AddField(std::make_unique<TIntegerField>("Numero"));
  ds.CreateDataSet();
  ds.Append();
  // Integer fields store the normalized number, not the text typed: blanks, the plus sign and
  // leading zeros go, leaving 7.
  number.SetAsString(" +007 ");
  EXPECT_EQ(number.AsString(), "7");
  EXPECT_EQ(number.DataType(), ftInteger);
  EXPECT_EQ(number.Size(), 0);
  EXPECT_THROW(number.SetAsString("7a"), EDatabaseError);
  // The refused text has not replaced the earlier value.
  EXPECT_EQ(number.AsString(), "7");
  number.SetAsString("");
  EXPECT_TRUE(number.IsNull());
}

TEST(CustomFieldTest, ValidationHooks) {
  TClientDataSet ds;
  // AddField returns the base type, so the cast is needed to reach postChecks. It holds because
  // the object added is a TCheckedField.
  auto& checked = static_cast<TCheckedField&>(ds.AddField(std::make_unique<TCheckedField>("Campo", 10)));
  ds.CreateDataSet();
  ds.Append();
  EXPECT_THROW(checked.SetAsString("x"), EDatabaseError);
  EXPECT_TRUE(checked.IsNull());
  std::string seen;
  checked.SetOnValidate([&](TField&, const std::string& value) { seen = value; });
  checked.SetAsString("proibidoXYZ");  // cut to 10 before validation
  EXPECT_EQ(seen, "proibidoXY");
  checked.SetOnValidate(nullptr);
  int changes = 0;
  checked.SetOnChange([&](TField& f) {
    ++changes;
    EXPECT_EQ(f.AsString(), "proibido");
  });
  checked.SetAsString("proibido");
  // The handler expects one exact text, so it has to come off before the field is set to "ok"
  // further down.
  checked.SetOnChange(nullptr);
  EXPECT_EQ(changes, 1);
  // A throw from ValidatePost leaves the record pending in insert state. It can be corrected and
  // posted again, which brings the counter to 2.
  EXPECT_THROW(ds.Post(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_EQ(checked.postChecks, 1);
  checked.SetAsString("ok");
  ds.Post();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(checked.postChecks, 2);
}

TEST_F(FieldTest, RequiredIsOnlyEnforcedOnRequest) {
  EXPECT_FALSE(ds.CheckRequired());
  ds.Append();
  ds.Post();  // Codigo is required but empty: accepted by default
  EXPECT_EQ(ds.RecordCount(), 1);
  ds.SetCheckRequired(true);
  // The error message quotes the display label, not the field name, so the accented form must
  // appear in it.
  code->SetDisplayLabel("Código");
  ds.Append();
  try {
    ds.Post();
    FAIL() << "expected EDatabaseError";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Campo 'Código' deve ser preenchido");
  }
  EXPECT_EQ(ds.State(), dsInsert);
  code->SetAsString("1");
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 2);
}

TEST_F(FieldTest, LookupByName) {
  // Names match in any letter case. For an unknown name FindField returns null and FieldByName
  // throws.
  EXPECT_EQ(&ds.FieldByName("nome"), name);
  EXPECT_EQ(&ds.FieldByName("CODIGO"), code);
  EXPECT_EQ(ds.FindField("codigo"), code);
  EXPECT_EQ(ds.FindField("Outro"), nullptr);
  try {
    ds.FieldByName("Outro");
    FAIL() << "expected EDatabaseError";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Campo 'Outro' não encontrado");
  }
}

TEST_F(FieldTest, StructureChangesNeedAClosedDataSet) {
  EXPECT_THROW(ds.AddStringField("Mais"), EDatabaseError);
  EXPECT_THROW(name->SetSize(5), EDatabaseError);
  EXPECT_THROW(name->SetFieldName("Outro"), EDatabaseError);
  ds.Append();
  name->SetAsString("abc");
  ds.Post();
  ds.Close();
  EXPECT_THROW(ds.AddStringField("NOME"), EDatabaseError);  // duplicate, any letter case
  EXPECT_THROW(ds.AddStringField(""), EDatabaseError);
  EXPECT_THROW(ds.AddField(nullptr), EDatabaseError);
  auto& extra = ds.AddStringField("Mais", 5);
  // Renaming has the same duplicate check as adding, again ignoring letter case: "mais" collides
  // with the new "Mais".
  EXPECT_THROW(code->SetFieldName("mais"), EDatabaseError);
  name->SetFieldName("Apelido");
  EXPECT_EQ(ds.FindField("Nome"), nullptr);
  EXPECT_EQ(&ds.FieldByName("apelido"), name);
  // Reopening keeps the posted record. Its value follows the renamed field, and the field added
  // since then is null in it.
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(name->AsString(), "abc");
  EXPECT_TRUE(extra.IsNull());
}

TEST(FieldDefsTest, CreateDataSetBuildsFields) {
  TClientDataSet ds("Defs");
  ds.FieldDefs().Add("A", 5, true);
  // With no size given, the field gets the default size of a string field, not the unlimited 0.
  ds.FieldDefs().Add("B");
  ds.FieldDefs().Add("N", 0, false, ftInteger);
  EXPECT_EQ(ds.FieldDefs().Count(), 3);
  ds.CreateDataSet();
  // Asserted, not just expected, because the lines below index the fields and Field throws when
  // out of range.
  ASSERT_EQ(ds.FieldCount(), 3);
  EXPECT_EQ(ds.Field(0).FieldName(), "A");
  EXPECT_EQ(ds.Field(0).Size(), 5);
  EXPECT_TRUE(ds.Field(0).Required());
  EXPECT_EQ(ds.Field(1).Size(), TStringField::kDefaultSize);
  EXPECT_EQ(ds.Field(2).DataType(), ftInteger);
  TFieldDefs defs;
  defs.Add("X", 1);
  TClientDataSet copy;
  copy.SetFieldDefs(defs);
  copy.Open();  // opening a never-created table creates it
  EXPECT_EQ(copy.FieldCount(), 1);
  TClientDataSet none;
  // With neither fields nor definitions there is nothing to build from, so both calls throw and
  // the dataset stays inactive.
  EXPECT_THROW(none.CreateDataSet(), EDatabaseError);
  EXPECT_THROW(none.Open(), EDatabaseError);
  EXPECT_FALSE(none.Active());
}

}  // namespace
}  // namespace zel::data
