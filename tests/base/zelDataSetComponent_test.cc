/*
 * Exercises the dataset wrappers, which own a dataset and forward calls to it, and a second
 * dataset class that is itself a client dataset. The tests take a table from creation through
 * editing, navigation, filtering and closing, then link details to a master through data sources.
 * The remaining wrapper cases replace the wrapped dataset: with none, members throw an exception
 * that names the wrapper class; with one of another class, members that need a client dataset
 * throw a cast error instead.
 */
#include <gtest/gtest.h>

#include <memory>

#include "zelgov/zelDataSet.h"
#include "zelgov/zelDataSet2.h"

namespace zel {
namespace {

using data::TDataSource;

// A dataset that is not a client dataset.
class PlainDataSet : public data::TDataSet {
 public:
  PlainDataSet() = default;
};

// Takes the base type and declares both columns before CreateDataSet, which also leaves the table
// open: callers see it active right after.
void MakeTable(TzelBaseDataSetComponent& wrapper) {
  wrapper.GetDataSet().AddStringField("Id", 5);
  wrapper.GetDataSet().AddStringField("Nome", 20);
  wrapper.CreateDataSet();
}

TEST(TzelCDSDataSetComponentTest, NameReachesTheWrappedDataSet) {
  TzelCDSDataSetComponent wrapper;
  EXPECT_EQ(wrapper.GetName(), "");
  wrapper.SetName("Itens");
  EXPECT_EQ(wrapper.GetName(), "Itens");
  EXPECT_EQ(wrapper.GetDataSet().Name(), "Itens");
  EXPECT_NE(dynamic_cast<data::TClientDataSet*>(&wrapper.GetDataSet()), nullptr);
}

// An open table with no rows is in browse state, at its end and empty at once; the two columns
// exist although there are no records.
TEST(TzelCDSDataSetComponentTest, ClosedAndEmptyStates) {
  zelDataSet::TzelDataSet wrapper;
  EXPECT_EQ(wrapper.GetState(), data::dsInactive);
  EXPECT_FALSE(wrapper.GetActive());
  MakeTable(wrapper);
  EXPECT_TRUE(wrapper.GetActive());
  EXPECT_EQ(wrapper.GetState(), data::dsBrowse);
  EXPECT_TRUE(wrapper.Eof());
  EXPECT_TRUE(wrapper.IsEmpty());
  EXPECT_EQ(wrapper.GetFieldCount(), 2);
  EXPECT_EQ(wrapper.GetRecordCount(), 0);
}

TEST(TzelCDSDataSetComponentTest, ForwardsEditingAndNavigation) {
  zelDataSet::TzelDataSet wrapper;
  MakeTable(wrapper);
  wrapper.AppendRecord({"1", "um"});
  wrapper.Append();
  EXPECT_EQ(wrapper.GetState(), data::dsInsert);
  wrapper.FieldByName("Id").SetAsString("2");
  wrapper.FieldByName("Nome").SetAsString("dois");
  wrapper.Post();
  // The cancelled third row must leave no trace: one AppendRecord plus one posted Append makes 2
  // records.
  wrapper.Insert();
  wrapper.FieldByName("Id").SetAsString("3");
  wrapper.Cancel();
  EXPECT_EQ(wrapper.GetRecordCount(), 2);

  wrapper.First();
  EXPECT_EQ(wrapper.GetRecNo(), 1);
  wrapper.Next();
  EXPECT_EQ(wrapper.FieldByName("Nome").AsString(), "dois");
  wrapper.Prior();
  EXPECT_EQ(wrapper.FieldByName("Nome").AsString(), "um");
  wrapper.Last();
  EXPECT_EQ(wrapper.GetRecNo(), 2);
  wrapper.SetRecNo(1);
  wrapper.Edit();
  wrapper.FieldByName("Nome").SetAsString("UM");
  wrapper.Post();
  EXPECT_TRUE(wrapper.Locate("Nome", {"UM"}));
  EXPECT_EQ(wrapper.GetRecNo(), 1);
  EXPECT_EQ(wrapper.FindField("Ausente"), nullptr);
  EXPECT_NE(wrapper.FindField("Id"), nullptr);
  EXPECT_THROW(wrapper.FieldByName("Ausente"), data::EDatabaseError);
  ASSERT_EQ(wrapper.GetFieldList().size(), 2u);
  EXPECT_EQ(wrapper.GetField()[1]->FieldName(), "Nome");

  // Setting the filter text and switching it on are separate steps. Of the rows "1" and "2" only
  // the second matches, so the record count drops from 2 to 1 while the filter is on.
  wrapper.SetFilter("Id = '2'");
  EXPECT_EQ(wrapper.Getfilter(), "Id = '2'");
  wrapper.SetFiltered(true);
  EXPECT_TRUE(wrapper.GetFiltered());
  EXPECT_EQ(wrapper.GetRecordCount(), 1);
  wrapper.SetFiltered(false);

  wrapper.EmptyDataSet();
  EXPECT_TRUE(wrapper.IsEmpty());
  wrapper.Close();
  EXPECT_FALSE(wrapper.GetActive());
  wrapper.Open();
  EXPECT_TRUE(wrapper.GetActive());
  wrapper.SetActive(false);
  EXPECT_EQ(wrapper.GetState(), data::dsInactive);
}

// Here the field comes from a definition alone, with no AddStringField call; its size of 10 shows
// that the definition was carried into the created table.
TEST(TzelCDSDataSetComponentTest, FieldDefsBuildTheTable) {
  TzelCDSDataSetComponent wrapper;
  data::TFieldDefs defs;
  defs.Add("Codigo", 10);
  wrapper.SetFieldDefs(defs);
  EXPECT_EQ(wrapper.GetFieldDefs().Count(), 1);
  wrapper.CreateDataSet();
  EXPECT_EQ(wrapper.FieldByName("Codigo").Size(), 10);
}

TEST(TzelCDSDataSetComponentTest, MasterDetailThroughTheWrapper) {
  zelDataSet::TzelDataSet master;
  MakeTable(master);
  TDataSource masterSource(&master.GetDataSet());
  zelDataSet::TzelDataSet first;
  zelDataSet::TzelDataSet second;
  for (zelDataSet::TzelDataSet* detail : {&first, &second}) {
    detail->GetDataSet().AddStringField("Id", 5);
    detail->GetDataSet().AddStringField("Valor", 5);
    // Master and detail share the key Id: SetMasterFields names it on the master's side and
    // SetIndexFieldNames on the detail's own.
    detail->SetMasterDataSource(&masterSource);
    detail->SetMasterFields("Id");
    detail->SetIndexFieldNames("Id");
    detail->CreateDataSet();
  }
  EXPECT_EQ(first.GetMasterDataSource(), &masterSource);
  EXPECT_EQ(first.GetMasterFields(), "Id");
  EXPECT_EQ(first.GetIndexFieldNames(), "Id");

  std::vector<data::TDataSet*> details;
  master.GetDetailDataSets(details);
  ASSERT_EQ(details.size(), 2u);
  // Details are reported in the order in which they were linked, as the inner datasets and not as
  // wrappers.
  EXPECT_EQ(details[0], &first.GetDataSet());
  EXPECT_EQ(details[1], &second.GetDataSet());

  master.AppendRecord({"7", "sete"});
  first.Append();
  EXPECT_EQ(first.FieldByName("Id").AsString(), "7");  // link from the master
  first.FieldByName("Valor").SetAsString("a");
  first.Post();
  // Moving the master to "8" hides the row posted under "7"; going back to the first master row
  // below shows it again.
  master.AppendRecord({"8", "oito"});
  EXPECT_TRUE(first.IsEmpty());
  master.First();
  EXPECT_EQ(first.GetRecordCount(), 1);
}

TEST(TzelCDSDataSetComponentTest, DestroyingTheWrapperFreesItsDataSet) {
  auto wrapper = std::make_unique<zelDataSet::TzelDataSet>();
  // The data source only points at the dataset, which belongs to the wrapper. Once that is gone,
  // the source must read null rather than keep a dangling pointer.
  TDataSource source(&wrapper->GetDataSet());
  ASSERT_NE(source.DataSet(), nullptr);
  wrapper.reset();
  EXPECT_EQ(source.DataSet(), nullptr);
}

TEST(TzelCDSDataSetComponentTest, WithoutDataSetEveryMemberFails) {
  TzelCDSDataSetComponent wrapper;
  wrapper.SetDataSet(nullptr);
  const std::string message = "FDataSet não está instanciado em TzelCDSDataSetComponent";
  try {
    wrapper.Open();
    FAIL() << "no exception";
  } catch (const EzelDataSetException& e) {
    EXPECT_EQ(e.Message(), message);
    EXPECT_STREQ(e.ClassName(), "EzelDataSetException");
  }
  EXPECT_THROW(wrapper.GetName(), EzelDataSetException);
  EXPECT_THROW(wrapper.Eof(), EzelDataSetException);
  EXPECT_THROW(wrapper.GetFieldCount(), EzelDataSetException);
  EXPECT_THROW(wrapper.GetMasterFields(), EzelDataSetException);
  EXPECT_THROW(wrapper.CreateDataSet(), EzelDataSetException);
  std::vector<data::TDataSet*> details;
  EXPECT_THROW(wrapper.GetDetailDataSets(details), EzelDataSetException);
  // Setting a dataset again makes it usable; the wrapper ends quietly either way.
  wrapper.SetDataSet(std::make_unique<data::TClientDataSet>("Novo"));
  EXPECT_EQ(wrapper.GetName(), "Novo");
}

TEST(TzelCDSDataSetComponentTest, MessageNamesTheRunTimeClass) {
  // The message uses the class name of the object itself, without its namespace, so it differs
  // from the one expected above.
  zelDataSet::TzelDataSet wrapper;
  wrapper.SetDataSet(nullptr);
  try {
    wrapper.First();
    FAIL() << "no exception";
  } catch (const EzelDataSetException& e) {
    EXPECT_EQ(e.Message(), "FDataSet não está instanciado em TzelDataSet");
  }
}

TEST(TzelCDSDataSetComponentTest, ClientMembersRefuseAnotherDataSetClass) {
  TzelCDSDataSetComponent wrapper;
  wrapper.SetDataSet(std::make_unique<PlainDataSet>());
  wrapper.SetName("Outro");  // plain dataset members still work
  EXPECT_EQ(wrapper.GetName(), "Outro");
  // A dataset is present here, so the failure is a bad cast and not the missing-dataset exception
  // of the tests above.
  EXPECT_THROW(wrapper.GetMasterFields(), EInvalidCast);
  EXPECT_THROW(wrapper.SetIndexFieldNames("Id"), EInvalidCast);
  EXPECT_THROW(wrapper.GetMasterDataSource(), EInvalidCast);
  EXPECT_THROW(wrapper.CreateDataSet(), EInvalidCast);
  EXPECT_THROW(wrapper.EmptyDataSet(), EInvalidCast);
}

TEST(zelDataSet2Test, IsAClientDataSetUnderItsOwnName) {
  zelDataSet2::TzelDataSet dados("Dados");
  // This class is a client dataset by inheritance, not a wrapper around one; the reference binding
  // compiles only because of that.
  data::TClientDataSet& asClient = dados;
  EXPECT_EQ(asClient.Name(), "Dados");
  dados.AddStringField("nCFe", 6);
  dados.CreateDataSet();
  dados.AppendRecord({"123"});
  EXPECT_EQ(dados.RecordCount(), 1);
  EXPECT_EQ(dados.FieldByName("nCFe").AsString(), "123");
  zelDataSet2::TzelDataSet unnamed;
  EXPECT_EQ(unnamed.Name(), "");
}

}  // namespace
}  // namespace zel
