/*
 * Checks six serializer units that turn a list of data sources into JSON text and back into new
 * datasets. A table of units lets one scenario run through each unit's writer and reader; the
 * units differ in text form and in the class of dataset they build. Details are written inside
 * each master row and come back linked to the rebuilt master. Reading reverses the order of
 * fields, so repeated texts are compared two reads apart. Datasets carry a cursor that writing and
 * row collection move, so the tests reposition the master before they look at a detail.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "zelgov/zelDataSet.h"
#include "zelgov/zelDataSet2.h"
#include "zelgov/zelSerializer.h"
#include "zel/platform/codepage.h"

namespace zel {
namespace {

using data::TClientDataSet;
using data::TDataSet;
using data::TDataSource;
using Sources = std::vector<TDataSource*>;

// Binary mode keeps line ends and control bytes as stored, since the result is compared byte for
// byte. A missing file is a non-fatal failure, because ASSERT needs a void function, and gives
// empty text.
std::string ReadGolden(const std::string& name) {
  std::ifstream in(std::string(ZEL_TEST_DATA_DIR) + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One row per serializer unit, with its two functions and what sets it apart: bytePerChar marks
// the form that writes each byte of a UTF-8 value as a character of its own, and builds tells
// which kind of dataset the reader must create.
struct Unit {
  const char* name;
  std::function<std::string(const Sources*)> write;
  std::function<TzelDataSourceList(std::string_view)> read;
  bool bytePerChar;
  enum { kClient, kWrapper, kZelDataSet2 } builds;
};

// Built once on first use. The write functions take a pointer so that a missing list can be passed
// as null.
const std::vector<Unit>& Units() {
  static const std::vector<Unit> units = {
      {"zelSerializer", [](const Sources* l) { return zelSerializer::SerializeTDataSourceList(l); },
       [](std::string_view t) { return zelSerializer::DeSerializeTDataSourceList(t); }, true, Unit::kClient},
      {"zelSerializer2", [](const Sources* l) { return zelSerializer2::SerializeTDataSourceList(l); },
       [](std::string_view t) { return zelSerializer2::DeSerializeTDataSourceList(t); }, false, Unit::kClient},
      {"zelSerializer3", [](const Sources* l) { return zelSerializer3::SerializeTDataSourceList(l); },
       [](std::string_view t) { return zelSerializer3::DeSerializeTDataSourceList(t); }, false, Unit::kWrapper},
      {"zelSerializer4", [](const Sources* l) { return zelSerializer4::SerializeTDataSourceList(l); },
       [](std::string_view t) { return zelSerializer4::DeSerializeTDataSourceList(t); }, false, Unit::kWrapper},
      {"zelSerializer5", [](const Sources* l) { return zelSerializer5::SerializeTDataSourceList(l); },
       [](std::string_view t) { return zelSerializer5::DeSerializeTDataSourceList(t); }, false, Unit::kZelDataSet2},
      {"zelSerializer6", [](const Sources* l) { return zelSerializer6::SerializeTDataSourceList(l); },
       [](std::string_view t) { return zelSerializer6::DeSerializeTDataSourceList(t); }, false, Unit::kZelDataSet2},
  };
  return units;
}

// The length is given because the literal holds a NUL at its second position; without it the
// string would end after "x".
const std::string kTextoDois = std::string("x\0y\t\x1f", 5) + "ç";

// "Dados" (nCFe, Texto) with the detail "DadosItens" (nCFe, Item as an
// integer field, Descr) linked on nCFe. Coupon 1 has two items, coupon 2
// none. The values hold "/", a line feed, a NUL, a tab, a unit separator,
// quotes, backslashes and non-ASCII letters.
struct MasterDetail {
  // The order matters: each source is built after the dataset it points to, and the master's
  // source outlives the detail linked to it.
  TClientDataSet dados{"Dados"};
  TDataSource dsDados{&dados};
  TClientDataSet itens{"DadosItens"};
  TDataSource dsItens{&itens};

  MasterDetail() {
    dados.AddStringField("nCFe", 6);
    dados.AddStringField("Texto", 20);
    dados.CreateDataSet();
    itens.AddStringField("nCFe", 6);
    itens.AddField(std::make_unique<data::TIntegerField>("Item"));
    itens.AddStringField("Descr", 30);
    itens.SetMasterSource(&dsDados);
    itens.SetMasterFields("nCFe");
    itens.SetIndexFieldNames("nCFe");
    itens.CreateDataSet();
    // Each detail row is added while its coupon is the current master row. The constructor leaves
    // the cursor on coupon 2, which has no items, so tests that look at items go back first.
    dados.AppendRecord({"1", "a/b\nc"});
    itens.AppendRecord({"1", "7", "Pão"});
    itens.AppendRecord({"1", "8", "q\"\\"});
    dados.AppendRecord({"2", kTextoDois});
  }
};

std::vector<std::string> FieldNames(const TDataSet& dataSet) {
  std::vector<std::string> names;
  for (const data::TField* field : dataSet.Fields()) names.push_back(field->FieldName());
  return names;
}

// Walks the dataset to its end and leaves the cursor there. On a detail it sees only the rows of
// the current master row, so callers position the master first; on a master it changes what the
// details show.
std::vector<std::vector<std::string>> Rows(TDataSet& dataSet, const std::vector<std::string>& fields) {
  std::vector<std::vector<std::string>> rows;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
    std::vector<std::string> row;
    for (const std::string& f : fields) row.push_back(dataSet.FieldByName(f).AsString());
    rows.push_back(row);
  }
  return rows;
}

// ------------------------------------------------------------------ writer

TEST(SerializerWriteTest, CompactFormIsByteExact) {
  const std::string golden = ReadGolden("master_detail_compact.json");
  for (const Unit& unit : Units()) {
    if (unit.bytePerChar) continue;
    MasterDetail md;
    const Sources list{&md.dsDados, &md.dsItens};
    EXPECT_EQ(unit.write(&list), golden) << unit.name;
  }
}

TEST(SerializerWriteTest, BytePerCharFormIsByteExact) {
  MasterDetail md;
  const Sources list{&md.dsDados, &md.dsItens};
  EXPECT_EQ(zelSerializer::SerializeTDataSourceList(list), ReadGolden("master_detail_bytes.json"));
}

TEST(SerializerWriteTest, NoListOrEmptyListGivesEmptyText) {
  for (const Unit& unit : Units()) {
    const Sources empty;
    // A null list and a list without entries both give an empty string, not "[]"; the readers
    // accept that string as an empty list.
    EXPECT_EQ(unit.write(nullptr), "") << unit.name;
    EXPECT_EQ(unit.write(&empty), "") << unit.name;
  }
}

TEST(SerializerWriteTest, DetailInTheListIsWrittenOnlyInsideItsMaster) {
  const std::string golden = ReadGolden("master_detail_compact.json");
  MasterDetail md;
  // The detail comes first and must still not appear at top level: the place in the list makes no
  // difference to the text.
  const Sources detailFirst{&md.dsItens, &md.dsDados};
  EXPECT_EQ(zelSerializer3::SerializeTDataSourceList(detailFirst), golden);
  MasterDetail other;
  const Sources masterOnly{&other.dsDados};  // details are found through the master
  EXPECT_EQ(zelSerializer3::SerializeTDataSourceList(masterOnly), golden);
}

TEST(SerializerWriteTest, DetailWithoutItsMasterInTheListIsTopLevel) {
  MasterDetail md;
  md.dados.First();  // the detail shows coupon 1's items
  const Sources list{&md.dsItens};
  // Only the two rows linked to the current master row are written. Item is an integer field, yet
  // its type is written as string, with size 0.
  EXPECT_EQ(zelSerializer2::SerializeTDataSourceList(list),
            "[{\"Items\":["
            "[{\"Value\":\"1\",\"Type\":\"string\",\"Size\":6,\"Name\":\"nCFe\"},"
            "{\"Value\":\"7\",\"Type\":\"string\",\"Size\":0,\"Name\":\"Item\"},"
            "{\"Value\":\"Pão\",\"Type\":\"string\",\"Size\":30,\"Name\":\"Descr\"}],"
            "[{\"Value\":\"1\",\"Type\":\"string\",\"Size\":6,\"Name\":\"nCFe\"},"
            "{\"Value\":\"8\",\"Type\":\"string\",\"Size\":0,\"Name\":\"Item\"},"
            "{\"Value\":\"q\\\"\\\\\",\"Type\":\"string\",\"Size\":30,\"Name\":\"Descr\"}]"
            "],\"Name\":\"DadosItens\"}]");
  // The first 36 characters are enough to show that this unit puts Name before Items; the compact
  // units write Items first.
  EXPECT_EQ(zelSerializer::SerializeTDataSourceList(list).substr(0, 36), "[{\"Name\":\"DadosItens\",\"Items\":[[{\"Na");
}

// With no rows the writer still puts out one record, which carries the field names and sizes into
// the text.
TEST(SerializerWriteTest, EmptyDataSetIsOneRecordOfEmptyValues) {
  TClientDataSet vazio("Vazio");
  vazio.AddStringField("A", 3);
  vazio.CreateDataSet();
  TDataSource source(&vazio);
  const Sources list{&source};
  EXPECT_EQ(zelSerializer5::SerializeTDataSourceList(list),
            "[{\"Items\":[[{\"Value\":\"\",\"Type\":\"string\",\"Size\":3,\"Name\":\"A\"}]],\"Name\":\"Vazio\"}]");
  EXPECT_EQ(zelSerializer::SerializeTDataSourceList(list),
            "[{\"Name\":\"Vazio\",\"Items\":[[{\"Name\":\"A\",\"Value\":\"\",\"Size\":3,\"Type\":\"string\"}]]}]");
}

// The writer leaves the cursor past the last row, with that row's values still readable; callers
// that go on using the dataset have to reposition it.
TEST(SerializerWriteTest, DataSetsAreLeftAtTheirEnd) {
  MasterDetail md;
  md.dados.First();
  const Sources list{&md.dsDados};
  zelSerializer3::SerializeTDataSourceList(list);
  EXPECT_TRUE(md.dados.Eof());
  EXPECT_EQ(md.dados.FieldByName("nCFe").AsString(), "2");
}

TEST(SerializerWriteTest, BytePerCharEscapesEveryControlCharacter) {
  TClientDataSet ds("T");
  ds.AddStringField("V", 0);
  ds.CreateDataSet();
  // Of the same value, the byte-per-character form escapes the control characters below 0x20 but
  // leaves 0x7F raw; the compact form leaves them all raw. Both escape the slash. The euro sign's
  // E2 82 AC becomes U+00E2, U+0082 and U+00AC, each two bytes in UTF-8.
  ds.AppendRecord({std::string("\b\f\r\x01\x7f/\xe2\x82\xac", 9)});
  TDataSource source(&ds);
  const Sources list{&source};
  // The euro sign's three bytes become three characters.
  EXPECT_EQ(zelSerializer::SerializeTDataSourceList(list),
            "[{\"Name\":\"T\",\"Items\":[[{\"Name\":\"V\",\"Value\":\"\\b\\f\\r\\u0001\x7f\\/"
            "\xc3\xa2\xc2\x82\xc2\xac\",\"Size\":0,\"Type\":\"string\"}]]}]");
  EXPECT_EQ(zelSerializer2::SerializeTDataSourceList(list),
            "[{\"Items\":[[{\"Value\":\"\b\f\r\x01\x7f\\/\xe2\x82\xac\",\"Type\":\"string\","
            "\"Size\":0,\"Name\":\"V\"}]],\"Name\":\"T\"}]");
}

TEST(SerializerWriteTest, DataSourceWithoutDataSetOrClosedDataSetFails) {
  TDataSource orphan;
  const Sources list{&orphan};
  EXPECT_THROW(zelSerializer3::SerializeTDataSourceList(list), EzelSerializerException);
  // A null entry inside a list is an error, unlike a null list, which gives empty text.
  const Sources withNull{nullptr};
  EXPECT_THROW(zelSerializer3::SerializeTDataSourceList(withNull), EzelSerializerException);
  TClientDataSet closed("Fechado");
  closed.AddStringField("A");
  TDataSource source(&closed);
  const Sources closedList{&source};
  EXPECT_THROW(zelSerializer3::SerializeTDataSourceList(closedList), data::EDatabaseError);
}

// ------------------------------------------------------------------ reader

void ExpectClass(const Unit& unit, const TzelDataSourceList& list, int index) {
  TDataSet* dataSet = list.Items(index)->DataSet();
  ASSERT_NE(dataSet, nullptr);
  EXPECT_NE(dynamic_cast<TClientDataSet*>(dataSet), nullptr);
  const bool isZel2 = dynamic_cast<zelDataSet2::TzelDataSet*>(dataSet) != nullptr;
  EXPECT_EQ(isZel2, unit.builds == Unit::kZelDataSet2) << unit.name;
  if (unit.builds == Unit::kWrapper) {
    auto* wrapper = dynamic_cast<zelDataSet::TzelDataSet*>(list.Wrapper(index));
    ASSERT_NE(wrapper, nullptr) << unit.name;
    EXPECT_EQ(&wrapper->GetDataSet(), dataSet);
  } else {
    EXPECT_EQ(list.Wrapper(index), nullptr) << unit.name;
  }
}

TEST(SerializerReadTest, EmptyTextGivesEmptyList) {
  for (const Unit& unit : Units()) EXPECT_EQ(unit.read("").Count(), 0) << unit.name;
}

TEST(SerializerReadTest, ReadsWhatItsWriterWrote) {
  for (const Unit& unit : Units()) {
    SCOPED_TRACE(unit.name);
    MasterDetail md;
    // Only the master is listed, yet two entries come back: the detail travels inside the master's
    // records.
    const Sources source{&md.dsDados};
    const TzelDataSourceList list = unit.read(unit.write(&source));
    ASSERT_EQ(list.Count(), 2);
    ExpectClass(unit, list, 0);
    ExpectClass(unit, list, 1);
    TDataSet& dados = *list[0]->DataSet();
    TDataSet& itens = *list[1]->DataSet();
    EXPECT_EQ(dados.Name(), "Dados");
    EXPECT_EQ(itens.Name(), "DadosItens");
    EXPECT_EQ(itens.MasterSource(), list[0]);
    EXPECT_EQ(itens.MasterFields(), "nCFe");
    EXPECT_EQ(itens.IndexFieldNames(), "nCFe");
    // Fields stand in the reverse order of the entries.
    EXPECT_EQ(FieldNames(dados), (std::vector<std::string>{"Texto", "nCFe"}));
    EXPECT_EQ(FieldNames(itens), (std::vector<std::string>{"Descr", "Item", "nCFe"}));
    const data::TField& item = itens.FieldByName("Item");
    EXPECT_EQ(item.DataType(), data::ftString);
    EXPECT_EQ(item.Size(), data::TStringField::kDefaultSize);  // "Size" 0 keeps the default
    EXPECT_EQ(item.DisplayWidth(), 20);
    EXPECT_EQ(item.Name(), "Item");
    EXPECT_EQ(item.DisplayLabel(), "Item");
    EXPECT_EQ(itens.FieldByName("Descr").Size(), 30);

    EXPECT_EQ(Rows(dados, {"nCFe", "Texto"}),
              (std::vector<std::vector<std::string>>{{"1", "a/b\nc"}, {"2", kTextoDois}}));
    // Collecting the master's rows left it on coupon 2, where the detail shows nothing.
    dados.First();
    EXPECT_EQ(Rows(itens, {"nCFe", "Item", "Descr"}),
              (std::vector<std::vector<std::string>>{{"1", "7", "Pão"}, {"1", "8", "q\"\\"}}));
    // Coupon 2's empty detail entry came back as one row of empty values,
    // which no coupon shows.
    dados.Last();
    EXPECT_TRUE(itens.IsEmpty());
  }
}

TEST(SerializerReadTest, DoubleRoundTripGivesTheSameText) {
  for (const Unit& unit : Units()) {
    SCOPED_TRACE(unit.name);
    MasterDetail md;
    const Sources source{&md.dsDados};
    const TzelDataSourceList once = unit.read(unit.write(&source));
    // The first text is not the yardstick: on reading it, sizes of 0 become the default size and
    // the fields are reversed. From the second text on the sizes are settled, and two more reads
    // restore its field order.
    const std::string second = unit.write(&once.DataSources());
    const TzelDataSourceList twice = unit.read(second);
    const TzelDataSourceList thrice = unit.read(unit.write(&twice.DataSources()));
    EXPECT_EQ(unit.write(&thrice.DataSources()), second);
  }
}

TEST(SerializerReadTest, ReadsGoldenTextsOfItsForm) {
  for (const Unit& unit : Units()) {
    SCOPED_TRACE(unit.name);
    const std::string text = ReadGolden(unit.bytePerChar ? "master_detail_bytes.json" : "master_detail_compact.json");
    const TzelDataSourceList list = unit.read(text);
    ASSERT_EQ(list.Count(), 2);
    TDataSet& dados = *list[0]->DataSet();
    dados.Last();
    EXPECT_EQ(dados.FieldByName("Texto").AsString(), kTextoDois);
  }
}

TEST(SerializerReadTest, BytePerCharReaderAlsoTakesPlainUtf8) {
  // Here "ç" is one character, U+00E7, and not the two characters this unit writes for its bytes
  // C3 A7. The reader has to return the same two bytes for either form.
  const TzelDataSourceList list = zelSerializer::DeSerializeTDataSourceList(ReadGolden("master_detail_compact.json"));
  TDataSet& dados = *list[0]->DataSet();
  dados.Last();
  EXPECT_EQ(dados.FieldByName("Texto").AsString(), kTextoDois);
}

// Two details: each detail entry fills the dataset built from that entry,
// though the master lists the rebuilt details in reverse order.
TEST(SerializerReadTest, EachDetailEntryFillsItsOwnDataSet) {
  TClientDataSet master("M");
  master.AddStringField("K", 2);
  master.CreateDataSet();
  TDataSource ms(&master);
  TClientDataSet d1("D1"), d2("D2"), g("G");
  TDataSource s1(&d1), s2(&d2), sg(&g);
  // Both details hang on the same key of M, and G hangs on D1, which gives a third level. D1 and
  // D2 differ in their second field, so a row put into the wrong dataset would fail on the field
  // name.
  for (TClientDataSet* d : {&d1, &d2}) {
    d->AddStringField("K", 2);
    d->AddStringField(d == &d1 ? "A" : "B", 5);
    d->SetMasterSource(&ms);
    d->SetMasterFields("K");
    d->SetIndexFieldNames("K");
    d->CreateDataSet();
  }
  g.AddStringField("A", 5);
  g.AddStringField("Nota", 5);
  g.SetMasterSource(&s1);
  g.SetMasterFields("A");
  g.SetIndexFieldNames("A");
  g.CreateDataSet();
  // Rows go in from the master down, so that each level has its matching parent row current. D1's
  // "dois" has no row in G, so the text there holds a record of empty values.
  master.AppendRecord({"1"});
  d1.AppendRecord({"1", "um"});
  g.AppendRecord({"um", "n1"});
  d2.AppendRecord({"1", "b1"});
  d2.AppendRecord({"1", "b2"});
  master.AppendRecord({"2"});
  d1.AppendRecord({"2", "dois"});
  d2.AppendRecord({"2", "b3"});
  const Sources list{&ms, &s1, &s2, &sg};
  const std::string text = zelSerializer6::SerializeTDataSourceList(list);
  for (const Unit& unit : Units()) {
    SCOPED_TRACE(unit.name);
    const TzelDataSourceList read = unit.read(unit.bytePerChar ? zelSerializer::SerializeTDataSourceList(list) : text);
    ASSERT_EQ(read.Count(), 4);
    std::vector<std::string> names;
    for (TDataSource* s : read.DataSources()) names.push_back(s->DataSet()->Name());
    // D2 precedes D1 because the rebuilt details stand in reverse; G follows the dataset it
    // belongs to.
    EXPECT_EQ(names, (std::vector<std::string>{"M", "D2", "D1", "G"}));
    TDataSet& m = *read[0]->DataSet();
    TDataSet& rd2 = *read[1]->DataSet();
    TDataSet& rd1 = *read[2]->DataSet();
    TDataSet& rg = *read[3]->DataSet();
    m.First();
    EXPECT_EQ(Rows(rd1, {"K", "A"}), (std::vector<std::vector<std::string>>{{"1", "um"}}));
    EXPECT_EQ(Rows(rd2, {"K", "B"}), (std::vector<std::vector<std::string>>{{"1", "b1"}, {"1", "b2"}}));
    rd1.First();
    EXPECT_EQ(Rows(rg, {"A", "Nota"}), (std::vector<std::vector<std::string>>{{"um", "n1"}}));
    m.Next();
    EXPECT_EQ(Rows(rd1, {"K", "A"}), (std::vector<std::vector<std::string>>{{"2", "dois"}}));
    EXPECT_EQ(Rows(rd2, {"K", "B"}), (std::vector<std::vector<std::string>>{{"2", "b3"}}));
  }
}

TEST(SerializerReadTest, AcceptsBlanksEscapesAndRawControlCharacters) {
  const std::string text = std::string(
                               " [ { \"Name\" : \"T\" , \"Items\" : [ [ { \"Type\" : \"string\", \"Size\" : 0.0 ,"
                               " \"Name\" : \"V\", \"Value\" : \"\\ud83d\\ude00\\u00e7\\t\\/raw:\n\r\t") +
                           std::string(1, '\0') + "\" } ] ] } ]\n";
  const TzelDataSourceList list = zelSerializer2::DeSerializeTDataSourceList(text);
  TDataSet& t = *list[0]->DataSet();
  t.First();
  // The pair D83D DE00 joins into U+1F600, four bytes in UTF-8: F0 9F 98 80. Control characters
  // that stand unescaped in the text are kept.
  EXPECT_EQ(t.FieldByName("V").AsString(), std::string("\xf0\x9f\x98\x80\xc3\xa7\t/raw:\n\r\t") + '\0');
}

// A number too small for a double is zero, whatever its sign and however it
// is written: "Size" of such a number keeps the default size.
TEST(SerializerReadTest, NumbersTooSmallToHoldAreZero) {
  // Each of these is either smaller in magnitude than a double can hold or zero outright, like
  // 0e-400. The result is treated like a written size of 0.
  for (const char* size : {"1e-400", "-1e-400", "0.00000000001e-320", "123.45e-999999999999", "0e-400"}) {
    SCOPED_TRACE(size);
    const std::string text = std::string("[{\"Name\":\"T\",\"Items\":[[{\"Type\":\"string\",\"Size\":") + size +
                             ",\"Name\":\"V\",\"Value\":\"x\"}]]}]";
    const TzelDataSourceList list = zelSerializer2::DeSerializeTDataSourceList(text);
    EXPECT_EQ(list[0]->DataSet()->FieldByName("V").Size(), data::TStringField::kDefaultSize);
  }
  // Small but within range: the whole part of it (0), as before.
  const TzelDataSourceList list = zelSerializer2::DeSerializeTDataSourceList(
      "[{\"Name\":\"T\",\"Items\":[[{\"Type\":\"string\",\"Size\":12e0,\"Name\":\"V\",\"Value\":\"x\"}]]}]");
  EXPECT_EQ(list[0]->DataSet()->FieldByName("V").Size(), 12);
}

// Bytes outside UTF-8 are escaped as U+DC80..U+DCFF: the text stays valid
// UTF-8 and reads back byte for byte, next to normal text.
TEST(SerializerRoundTripTest, BytesOutsideUtf8ComeBackAsWritten) {
  // The cases cover a byte that cannot occur in UTF-8 (FF), lone Latin-1 letters, a lead byte with
  // nothing or the wrong byte after it, an encoded surrogate, an overlong slash, a value above
  // U+10FFFF and stray continuation bytes. Literals are split because a hex escape takes in the
  // hex digits that follow: "\xe7a" would be one escape.
  const std::vector<std::string> values = {"a\xff",
                                           "\xe7"
                                           "a\xe7\xe3"
                                           "o",
                                           "\xc3",
                                           "\xc3(",
                                           "\xed\xa0\x80",
                                           "\xc0\xaf",
                                           "\xf4\x90\x80\x80",
                                           "ç\x80\x81ç",
                                           std::string("\x00\xfe/\"\\\n", 6) + "€"};
  for (const Unit& unit : Units()) {
    SCOPED_TRACE(unit.name);
    TClientDataSet ds("T");
    ds.AddStringField("V", 0);
    ds.CreateDataSet();
    for (const std::string& v : values) ds.AppendRecord({v});
    TDataSource source(&ds);
    const Sources list{&source};
    const std::string text = unit.write(&list);
    EXPECT_TRUE(codepage::IsValidUtf8(text)) << text;
    const TzelDataSourceList read = unit.read(text);
    ASSERT_EQ(read.Count(), 1);
    EXPECT_EQ(Rows(*read[0]->DataSet(), {"V"}), Rows(ds, {"V"}));
  }
  TClientDataSet ds("T");
  ds.AddStringField("V", 0);
  ds.CreateDataSet();
  ds.AppendRecord({"ç\xff"});
  TDataSource source(&ds);
  const Sources list{&source};
  // The byte FF becomes U+DC00 + FF = U+DCFF. The compact form keeps the valid "ç" as it is; the
  // byte-per-character form writes its bytes C3 A7 as two characters, and its hex digits are upper
  // case.
  EXPECT_EQ(zelSerializer2::SerializeTDataSourceList(list),
            "[{\"Items\":[[{\"Value\":\"ç\\udcff\",\"Type\":\"string\",\"Size\":0,\"Name\":\"V\"}]],"
            "\"Name\":\"T\"}]");
  EXPECT_EQ(zelSerializer::SerializeTDataSourceList(list),
            "[{\"Name\":\"T\",\"Items\":[[{\"Name\":\"V\",\"Value\":\"\xc3\x83\xc2\xa7\\uDCFF\",\"Size\":0,"
            "\"Type\":\"string\"}]]}]");
}

// Two master rows with the same link value show the same detail rows, and
// the writer repeats them under each; reading must not add them twice.
TEST(SerializerRoundTripTest, MasterRowsSharingALinkValueKeepTheirDetailRows) {
  TClientDataSet master("M");
  master.AddStringField("K", 2);
  master.AddStringField("X", 2);
  master.CreateDataSet();
  TDataSource ms(&master);
  TClientDataSet detail("D");
  TDataSource ds(&detail);
  detail.AddStringField("K", 2);
  detail.AddStringField("A", 5);
  detail.SetMasterSource(&ms);
  detail.SetMasterFields("K");
  detail.SetIndexFieldNames("K");
  detail.CreateDataSet();
  // Rows a and b of M share the key 1, so the text holds um and dois twice. The rebuilt detail
  // must still hold them once.
  master.AppendRecord({"1", "a"});
  detail.AppendRecord({"1", "um"});
  detail.AppendRecord({"1", "dois"});
  master.AppendRecord({"1", "b"});
  master.AppendRecord({"2", "c"});
  detail.AppendRecord({"2", "tres"});
  const Sources list{&ms};
  for (const Unit& unit : Units()) {
    SCOPED_TRACE(unit.name);
    // Each read reverses the fields, so every second text is the same.
    std::vector<std::string> texts{unit.write(&list)};
    TzelDataSourceList read = unit.read(texts.back());
    for (int round = 0; round < 4; ++round) {
      ASSERT_EQ(read.Count(), 2);
      TDataSet& m = *read[0]->DataSet();
      TDataSet& d = *read[1]->DataSet();
      m.First();
      EXPECT_EQ(Rows(d, {"K", "A"}), (std::vector<std::vector<std::string>>{{"1", "um"}, {"1", "dois"}}));
      m.Last();
      EXPECT_EQ(Rows(d, {"K", "A"}), (std::vector<std::vector<std::string>>{{"2", "tres"}}));
      texts.push_back(unit.write(&read.DataSources()));
      // The newest text is compared with the one two before it, as two reversals bring the fields
      // back to the same order. Round 0 has only two texts and skips this.
      if (texts.size() > 2) {
        EXPECT_EQ(texts.back(), texts[texts.size() - 3]);
      }
      read = unit.read(texts.back());
    }
  }
}

// ---------------------------------------------------------- reader failures

void ExpectReadFails(std::string_view text, const char* why) {
  for (const Unit& unit : Units()) {
    EXPECT_THROW(unit.read(text), EzelSerializerException) << unit.name << ": " << why;
  }
}

TEST(SerializerReadTest, RefusesMalformedText) {
  ExpectReadFails("[", "unterminated");
  ExpectReadFails("[{\"Name\":\"T\",\"Items\":[[]]}] x", "trailing text");
  ExpectReadFails("{}", "not an array");
  ExpectReadFails("[1]", "not a dataset object");
  ExpectReadFails("[{\"Name\":\"T\"}]", "no Items");
  ExpectReadFails("[{\"Name\":\"T\",\"Items\":[]}]", "empty Items");
  ExpectReadFails("[{\"Name\":\"T\",\"Items\":[[{\"Type\":\"string\",\"Name\":\"V\",\"Size\":1}]]}]", "no Value");
  ExpectReadFails("[{\"Name\":\"T\",\"Items\":[[{\"Type\":\"string\",\"Name\":\"V\",\"Value\":\"\\ud800\"}]]}]",
                  "lone surrogate");
  ExpectReadFails("[{\"Name\":\"T\",\"Items\":[[{\"Type\":\"string\",\"Name\":\"V\",\"Value\":\"\\q\"}]]}]",
                  "unknown escape");
}

TEST(SerializerReadTest, BoundsNesting) {
  // 100000 levels are far above the limit of 512 that the message names, so the reader has to stop
  // by counting levels and not by running out of stack.
  const std::string deep(100000, '[');
  ExpectReadFails(deep, "deep arrays");
  std::string deepObjects;
  for (int i = 0; i < 100000; ++i) deepObjects += "{\"a\":";
  ExpectReadFails(deepObjects, "deep objects");
  try {
    zelSerializer3::DeSerializeTDataSourceList(deep);
  } catch (const EzelSerializerException& e) {
    EXPECT_EQ(e.Message(), "JSON aninhado além de 512 níveis");
  }
}

TEST(SerializerReadTest, RefusesInvalidComponentNames) {
  // A leading digit, a hyphen and a letter outside ASCII each make a name invalid. The check
  // covers dataset and field names alike, and the message quotes the name.
  ExpectReadFails("[{\"Name\":\"1T\",\"Items\":[[{\"Type\":\"string\",\"Name\":\"V\",\"Size\":1,\"Value\":\"\"}]]}]",
                  "dataset name");
  ExpectReadFails("[{\"Name\":\"T\",\"Items\":[[{\"Type\":\"string\",\"Name\":\"V-1\",\"Size\":1,\"Value\":\"\"}]]}]",
                  "field name");
  try {
    zelSerializer2::DeSerializeTDataSourceList(
        "[{\"Name\":\"T\",\"Items\":[[{\"Type\":\"string\",\"Name\":\"Preço\",\"Size\":1,\"Value\":\"\"}]]}]");
    FAIL() << "no exception";
  } catch (const EzelSerializerException& e) {
    EXPECT_EQ(e.Message(), "Nome de componente inválido: \"Preço\"");
  }
}

TEST(SerializerReadTest, UnknownFieldInALaterRecordFailsWithTheDataSetError) {
  // W is missing from the first record, whose entries give the dataset its fields. The second
  // record then looks up a field that does not exist, and the dataset's error comes through.
  const std::string text =
      "[{\"Name\":\"T\",\"Items\":["
      "[{\"Type\":\"string\",\"Name\":\"V\",\"Size\":1,\"Value\":\"a\"}],"
      "[{\"Type\":\"string\",\"Name\":\"W\",\"Size\":1,\"Value\":\"b\"}]]}]";
  for (const Unit& unit : Units()) EXPECT_THROW(unit.read(text), data::EDatabaseError) << unit.name;
}

TEST(SerializerReadTest, ABadLinkFailsAsTheDataSetDoes) {
  // The detail's IndexFieldNames is valid, but MasterFields names Nada, which M lacks.
  const std::string text =
      "[{\"Name\":\"M\",\"Items\":[[{\"Type\":\"string\",\"Name\":\"K\",\"Size\":1,\"Value\":\"a\"},"
      "{\"Type\":\"dataset\",\"Name\":\"D\",\"IndexFieldNames\":\"K\",\"MasterFields\":\"Nada\","
      "\"Items\":[[{\"Type\":\"string\",\"Name\":\"K\",\"Size\":1,\"Value\":\"a\"}]]}]]}]";
  for (const Unit& unit : Units()) EXPECT_THROW(unit.read(text), data::EDatabaseError) << unit.name;
}

}  // namespace
}  // namespace zel
