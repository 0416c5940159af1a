/*
 * Links three data sets in a chain and checks that moving a cursor narrows the levels below it.
 * Documents lead items by nCFe and items lead notes by Item. The chain is filled first, then
 * walked in full, then reached by direct jumps.
 */
#include <gtest/gtest.h>

#include <string>

#include "zel/platform/dataset.h"

namespace zel::data {
namespace {

// A batch of documents: each lookup goes through the link index, so this
// stays linear in the number of records.
TEST(DataSetScaleTest, FiveThousandMastersWithTenDetailsEach) {
  constexpr int kMasters = 5000;
  constexpr int kDetails = 10;
  TClientDataSet master("Dados");
  master.AddStringField("nCFe", 10);
  master.AddStringField("Total", 10);
  master.CreateDataSet();
  TDataSource masterSource(&master);
  TClientDataSet detail("DadosItens");
  detail.AddStringField("nCFe", 10);
  detail.AddStringField("Item", 10);
  detail.AddStringField("Valor", 10);
  detail.CreateDataSet();
  detail.SetMasterSource(&masterSource);
  detail.SetIndexFieldNames("nCFe");
  detail.SetMasterFields("nCFe");
  TDataSource detailSource(&detail);
  TClientDataSet notes("ItensObsFisco");
  notes.AddStringField("Item", 20);
  notes.AddStringField("Texto", 20);
  notes.CreateDataSet();
  notes.SetMasterSource(&detailSource);
  notes.SetMasterFields("Item");

  for (int m = 0; m < kMasters; ++m) {
    master.Append();
    // Set before the items are appended: they never set nCFe themselves and take it from this
    // still unposted record.
    master.FieldByName("nCFe").SetAsInteger(m);
    for (int d = 0; d < kDetails; ++d) {
      detail.Append();
      // Notes link by Item alone, so it carries the document number: a bare 0 would match the
      // first item of every document.
      detail.FieldByName("Item").SetAsString(std::to_string(m) + "." + std::to_string(d));
      detail.FieldByName("Valor").SetAsInteger(d);
      detail.Post();
      if (d == 0) {
        notes.Append();  // AppendRecord would overwrite the link value
        notes.FieldByName("Texto").SetAsString("nota");
        notes.Post();
      }
    }
    master.Post();
  }
  ASSERT_EQ(master.RecordCount(), kMasters);

  long long documents = 0;
  long long details = 0;
  long long noteCount = 0;
  master.First();
  while (!master.Eof()) {
    ++documents;
    EXPECT_EQ(detail.RecordCount(), kDetails);
    detail.First();
    while (!detail.Eof()) {
      ++details;
      // Adds 1 on the item ending in .0 and 0 on the other nine, so one per document.
      noteCount += notes.RecordCount();
      detail.Next();
    }
    master.Next();
  }
  EXPECT_EQ(documents, kMasters);
  EXPECT_EQ(details, static_cast<long long>(kMasters) * kDetails);
  EXPECT_EQ(noteCount, kMasters);

  EXPECT_TRUE(master.Locate("nCFe", {"4321"}));
  EXPECT_EQ(detail.FieldByName("Item").AsString(), "4321.0");
  // Record numbers start at 1 and nCFe at 0, so record 17 holds 16.
  master.SetRecNo(17);
  EXPECT_EQ(detail.FieldByName("nCFe").AsString(), "16");
  detail.SetMasterSource(nullptr);
  EXPECT_EQ(detail.RecordCount(), kMasters * kDetails);
}

}  // namespace
}  // namespace zel::data
