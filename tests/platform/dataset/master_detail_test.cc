/*
 * Checks that detail datasets show just the records matching the current record of their master,
 * and that the links survive edits, renames and destruction. A detail points to a data source, the
 * source points to the master, and pairs of field names tell which values must be equal. A move or
 * a link change in the master first settles pending detail records, then narrows the detail and
 * puts it on its first match; a detail that is itself a master passes this on. Appending to a
 * detail copies the master's link value into the new record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "zel/platform/dataset.h"

namespace zel::data {
namespace {

// Collects one field over the records that the link and filter let through. It moves the cursor
// and leaves ds at Eof, so datasets linked below ds move too; a test that cares about position has
// to set it again afterwards.
std::vector<std::string> Column(TDataSet& ds, const std::string& field) {
  std::vector<std::string> values;
  ds.First();
  while (!ds.Eof()) {
    values.push_back(ds.FieldByName(field).AsString());
    ds.Next();
  }
  return values;
}

// Coupons -> items -> item notes, plus payments under coupons.
class MasterDetailTest : public ::testing::Test {
 protected:
  // The fields are added and the tables created before linking, because naming a link field that
  // the dataset lacks throws. Items and payments share one source, so a single move of the coupons
  // drives both.
  void SetUp() override {
    coupons.AddStringField("nCFe", 6);
    coupons.AddStringField("Total", 10);
    coupons.CreateDataSet();

    items.AddStringField("nCFe", 6);
    items.AddStringField("Item", 10);
    items.AddStringField("Descricao", 20);
    items.CreateDataSet();
    Link(items, couponsSource, "nCFe", "nCFe");

    payments.AddStringField("nCFe", 6);
    payments.AddStringField("Valor", 10);
    payments.CreateDataSet();
    Link(payments, couponsSource, "nCFe", "nCFe");

    notes.AddStringField("Item", 10);
    notes.AddStringField("Texto", 20);
    notes.CreateDataSet();
    Link(notes, itemsSource, "Item", "Item");
  }

  // The two name lists pair up by position: the first index field of the detail is compared with
  // the first master field, and so on.
  static void Link(TDataSet& detail, TDataSource& source, const std::string& index, const std::string& master) {
    detail.SetMasterSource(&source);
    detail.SetIndexFieldNames(index);
    detail.SetMasterFields(master);
  }

  // The items' nCFe is not set here: Append copies it from the coupon just posted, which is still
  // current. For n = "1" and two items this makes "1-1" and "1-2". The new coupon stays current on
  // return, so tests begin on the last one added, and a count of 0 leaves the items empty.
  void AddCoupon(const std::string& n, int itemCount) {
    coupons.Append();
    coupons.FieldByName("nCFe").SetAsString(n);
    coupons.Post();
    for (int i = 1; i <= itemCount; ++i) {
      items.Append();
      items.FieldByName("Item").SetAsString(n + "-" + std::to_string(i));
      items.Post();
    }
  }

  TClientDataSet coupons{"Dados"};
  TClientDataSet items{"DadosItens"};
  TClientDataSet payments{"DadosPagamentos"};
  TClientDataSet notes{"ItensObsFisco"};
  // The sources are declared after the datasets they point to, so they are built after them and
  // destroyed before them.
  TDataSource couponsSource{&coupons};
  TDataSource itemsSource{&items};
};

// A master closed, its fields renamed and given a new one, and opened
// again links its open details anew: they follow the field that now
// carries the master field's name.
TEST_F(MasterDetailTest, FieldsChangedOnAClosedMasterRelinkItsDetailsWhenItOpens) {
  // Coupon 1 gets the Total "2". After the swap of names, the field called nCFe is the old Total,
  // so the first coupon now links with "2" and shows the item "2-1". A link still bound to the old
  // field would show "1-1" and "1-2".
  AddCoupon("1", 2);
  AddCoupon("2", 1);
  coupons.First();
  coupons.Edit();
  coupons.FieldByName("Total").SetAsString("2");
  coupons.Post();
  ASSERT_EQ(Column(items, "Item"), (std::vector<std::string>{"1-1", "1-2"}));
  coupons.Close();
  ASSERT_TRUE(items.Active());
  coupons.FieldByName("nCFe").SetFieldName("Numero");
  coupons.FieldByName("Total").SetFieldName("nCFe");
  coupons.AddStringField("Serie", 3);
  coupons.Open();
  coupons.First();
  EXPECT_EQ(Column(items, "Item"), (std::vector<std::string>{"2-1"}));
}

TEST_F(MasterDetailTest, DetailFollowsMaster) {
  AddCoupon("1", 2);
  AddCoupon("2", 3);
  AddCoupon("3", 0);
  EXPECT_EQ(items.RecordCount(), 0);  // coupon 3 is current
  coupons.First();
  EXPECT_EQ(Column(items, "Item"), (std::vector<std::string>{"1-1", "1-2"}));
  coupons.Next();
  EXPECT_EQ(items.RecordCount(), 3);
  EXPECT_EQ(items.RecNo(), 1);  // moved to its first matching record
  EXPECT_EQ(items.FieldByName("Item").AsString(), "2-1");
  EXPECT_EQ(Column(items, "nCFe"), (std::vector<std::string>{"2", "2", "2"}));
  // Puts the items on their last record, so that the RecNo of 1 below proves that coming back to
  // the coupon moves them to the first match.
  items.Last();
  coupons.Prior();
  coupons.Next();
  EXPECT_EQ(items.RecNo(), 1);
  EXPECT_TRUE(coupons.Locate("nCFe", {"1"}));
  EXPECT_EQ(items.RecordCount(), 2);
  coupons.SetRecNo(3);
  EXPECT_TRUE(items.IsEmpty());
  // With no matching record the detail is at Eof and its fields read as empty text; they don't
  // keep the last values shown.
  EXPECT_TRUE(items.Eof());
  EXPECT_EQ(items.FieldByName("Item").AsString(), "");
}

TEST_F(MasterDetailTest, AppendedDetailTakesMasterValue) {
  AddCoupon("7", 0);
  items.Append();
  EXPECT_EQ(items.FieldByName("nCFe").AsString(), "7");
  EXPECT_FALSE(items.Modified());  // the link value is not a user change
  items.Post();
  // An empty list of values still gets the link value, and the record is posted at once.
  payments.AppendRecord({});
  EXPECT_EQ(payments.FieldByName("nCFe").AsString(), "7");
  EXPECT_EQ(payments.RecordCount(), 1);
}

TEST_F(MasterDetailTest, UnpostedMasterRecordDrivesDetail) {
  AddCoupon("1", 2);
  coupons.Append();
  EXPECT_EQ(items.RecordCount(), 0);  // empty link value: nothing matches
  coupons.FieldByName("nCFe").SetAsString("1");
  EXPECT_EQ(items.RecordCount(), 2);  // the pending value counts
  coupons.FieldByName("nCFe").SetAsString("2");
  EXPECT_EQ(items.RecordCount(), 0);
  items.Append();
  EXPECT_EQ(items.FieldByName("nCFe").AsString(), "2");
  items.FieldByName("Item").SetAsString("2-1");
  items.Post();
  EXPECT_EQ(items.RecordCount(), 1);
  // Cancel drops the pending coupon but not the item already posted under it. "2-1" stays stored,
  // and shows again when another pending coupon takes the number 2.
  coupons.Cancel();  // back to coupon 1
  EXPECT_EQ(Column(items, "Item"), (std::vector<std::string>{"1-1", "1-2"}));
  coupons.Append();
  coupons.FieldByName("nCFe").SetAsString("2");
  EXPECT_EQ(Column(items, "Item"), (std::vector<std::string>{"2-1"}));
  coupons.Post();
  EXPECT_EQ(items.RecordCount(), 1);
  // Editing the link value of the current master record.
  coupons.Edit();
  coupons.FieldByName("nCFe").SetAsString("1");
  EXPECT_EQ(items.RecordCount(), 2);
  // Cancel gives the coupon its "2" back, and the detail follows without any move of the master:
  // from two items to one.
  coupons.Cancel();
  EXPECT_EQ(items.RecordCount(), 1);
  // A change to a field outside the link leaves the detail where it is.
  items.Append();
  items.FieldByName("Item").SetAsString("2-2");
  items.Post();
  items.First();
  coupons.Edit();
  coupons.FieldByName("Total").SetAsString("10");
  EXPECT_EQ(items.RecNo(), 1);
  items.Next();
  // The detail is on its second record, so a needless refresh would show up as a jump back to
  // record 1.
  coupons.FieldByName("Total").SetAsString("11");
  EXPECT_EQ(items.RecNo(), 2);
  coupons.Post();
}

TEST_F(MasterDetailTest, ThreeLevelsWithPendingRecords) {
  // The order of a reader that rebuilds nested data: master appended, its
  // details appended and posted, the master posted last.
  for (int c = 1; c <= 3; ++c) {
    // Coupon c gets c items and item i gets i notes, so coupon 3 has the items 3.1 to 3.3 with 1 +
    // 2 + 3 = 6 notes. The whole tree has 1 + 3 + 6 = 10 notes, the length of the list expected
    // below.
    coupons.Append();
    coupons.FieldByName("nCFe").SetAsString(std::to_string(c));
    for (int i = 1; i <= c; ++i) {
      items.Append();
      items.FieldByName("Item").SetAsString(std::to_string(c) + "." + std::to_string(i));
      for (int n = 1; n <= i; ++n) {
        // The item above is still unposted. The note takes its link value from the pending text,
        // and posting the item afterwards must not lose the notes.
        notes.Append();
        EXPECT_EQ(notes.FieldByName("Item").AsString(), std::to_string(c) + "." + std::to_string(i));
        notes.FieldByName("Texto").SetAsString("nota " + std::to_string(n));
        notes.Post();
      }
      EXPECT_EQ(notes.RecordCount(), i);
      items.Post();
    }
    EXPECT_EQ(items.RecordCount(), c);
    coupons.Post();
  }
  coupons.First();
  std::vector<std::string> walked;
  while (!coupons.Eof()) {
    // Each level is walked in full before the one above it moves. Moving an upper level resets the
    // cursors below it, so the loops can't be interleaved in another order.
    items.First();
    while (!items.Eof()) {
      notes.First();
      while (!notes.Eof()) {
        walked.push_back(items.FieldByName("Item").AsString() + ":" + notes.FieldByName("Texto").AsString());
        notes.Next();
      }
      items.Next();
    }
    coupons.Next();
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"1.1:nota 1", "2.1:nota 1", "2.2:nota 1", "2.2:nota 2", "3.1:nota 1",
                                              "3.2:nota 1", "3.2:nota 2", "3.3:nota 1", "3.3:nota 2", "3.3:nota 3"}));
  // Moving the top level refreshes the bottom level through the middle one.
  coupons.First();
  EXPECT_EQ(items.FieldByName("Item").AsString(), "1.1");
  EXPECT_EQ(notes.RecordCount(), 1);
  coupons.Last();
  EXPECT_EQ(items.FieldByName("Item").AsString(), "3.1");
  EXPECT_EQ(notes.RecordCount(), 1);
  items.Last();
  EXPECT_EQ(notes.RecordCount(), 3);
  // A new pending top record leaves both levels below empty.
  coupons.Append();
  EXPECT_TRUE(items.IsEmpty());
  EXPECT_TRUE(notes.IsEmpty());
  coupons.Cancel();
  EXPECT_EQ(items.RecordCount(), 3);
  // Cancel returns to coupon 3, but the items start again at 3.1, which has one note. The 3 seen
  // before belonged to 3.3.
  EXPECT_EQ(notes.RecordCount(), 1);
}

TEST_F(MasterDetailTest, PendingDetailIsSettledBeforeMasterMoves) {
  AddCoupon("1", 1);
  AddCoupon("2", 0);
  // Coupon 2 is current, as it was added last, so this pending item gets its number.
  items.Append();
  items.FieldByName("Item").SetAsString("2-1");
  coupons.First();  // modified: posted under coupon 2
  EXPECT_EQ(items.State(), dsBrowse);
  coupons.Last();
  EXPECT_EQ(Column(items, "Item"), (std::vector<std::string>{"2-1"}));
  items.Append();  // untouched: cancelled
  coupons.First();
  coupons.Last();
  EXPECT_EQ(items.RecordCount(), 1);

  // A detail that refuses its post stops the master from moving.
  items.SetBeforePost([](TDataSet&) { throw EDatabaseError("item inválido"); });
  items.Append();
  items.FieldByName("Item").SetAsString("2-2");
  // The error from the detail's BeforePost comes out of the master's First. Details are settled
  // before the master moves, so the coupon is still 2 and the item is still being inserted.
  EXPECT_THROW(coupons.First(), EDatabaseError);
  EXPECT_EQ(coupons.FieldByName("nCFe").AsString(), "2");
  EXPECT_EQ(items.State(), dsInsert);
  coupons.Edit();
  // A new link value would change which items show, so the pending item has to be settled here as
  // well. Its refusal undoes the assignment: the coupon keeps "2".
  EXPECT_THROW(coupons.FieldByName("nCFe").SetAsString("9"), EDatabaseError);
  EXPECT_EQ(coupons.FieldByName("nCFe").AsString(), "2");
  coupons.FieldByName("Total").SetAsString("5");  // not a link field: allowed
  coupons.Post();
  items.SetBeforePost(nullptr);
  items.Cancel();
}

TEST_F(MasterDetailTest, LinkOnFieldsOfOtherNamesAndSeveralFields) {
  TClientDataSet master("M");
  master.AddStringField("Serie");
  master.AddStringField("Numero");
  master.CreateDataSet();
  TDataSource source(&master);
  TClientDataSet detail("D");
  detail.AddStringField("S");
  detail.AddStringField("N");
  detail.AddStringField("Extra");
  detail.CreateDataSet();
  detail.SetMasterSource(&source);
  detail.SetIndexFieldNames("S;N;Extra");  // only the first two are used
  detail.SetMasterFields("Serie;Numero");
  master.AppendRecord({"1", "10"});
  detail.AppendRecord({});
  EXPECT_EQ(detail.FieldByName("S").AsString(), "1");
  EXPECT_EQ(detail.FieldByName("N").AsString(), "10");
  // Joined without a separator, "1" + "10", "11" + "0" and "110" + "" all give "110". The three
  // masters must still count as different keys, so the link has to compare field by field.
  master.AppendRecord({"11", "0"});
  detail.AppendRecord({});
  master.AppendRecord({"1", "10"});  // same key as the first one
  // The third master repeats the key of the first, so it shows the detail record that was added
  // under the first.
  EXPECT_EQ(detail.RecordCount(), 1);
  master.AppendRecord({"110", ""});
  EXPECT_EQ(detail.RecordCount(), 0);
  master.First();
  EXPECT_EQ(detail.RecordCount(), 1);
  master.Next();
  EXPECT_EQ(detail.FieldByName("S").AsString(), "11");
  EXPECT_EQ(detail.RecordCount(), 1);
  // DetailFields takes precedence over IndexFieldNames.
  detail.SetDetailFields("Extra;N");
  master.First();
  // Extra is empty in both detail records and can't equal the Serie "1", so nothing matches.
  // Clearing DetailFields brings the pairing by S and N back.
  EXPECT_EQ(detail.RecordCount(), 0);
  detail.SetDetailFields("");
  EXPECT_EQ(detail.RecordCount(), 1);
  // Four master fields can't pair with three index fields, so the list is refused; so is a name
  // the master lacks. Fewer master fields than index fields are fine.
  EXPECT_THROW(detail.SetMasterFields("Serie;Numero;Serie;Numero"), EDatabaseError);
  EXPECT_THROW(detail.SetMasterFields("Inexistente"), EDatabaseError);
  detail.SetMasterFields("Serie;Numero");
  EXPECT_EQ(detail.RecordCount(), 1);
}

TEST_F(MasterDetailTest, DetailRecordMovesBetweenMastersWhenItsLinkChanges) {
  AddCoupon("1", 2);
  AddCoupon("2", 0);
  coupons.First();
  items.First();
  items.Edit();
  items.FieldByName("nCFe").SetAsString("2");
  items.Post();
  // After Post the edited record no longer matches coupon 1, so it leaves the view and the cursor
  // stands on the next item.
  EXPECT_EQ(items.RecordCount(), 1);
  EXPECT_EQ(items.FieldByName("Item").AsString(), "1-2");
  coupons.Last();
  // The moved item keeps its own text "1-1"; just its link value says that it now belongs to
  // coupon 2.
  EXPECT_EQ(Column(items, "Item"), (std::vector<std::string>{"1-1"}));
  // Appending to a detail keeps appended order within a master.
  items.Append();
  items.FieldByName("Item").SetAsString("2-9");
  items.Post();
  EXPECT_EQ(Column(items, "Item"), (std::vector<std::string>{"1-1", "2-9"}));
  // Deleting a master record does not delete its details.
  coupons.Delete();
  // Deleting the last coupon makes the one before it current, and the items follow. The two items
  // of coupon 2 stay stored with no coupon to show them.
  EXPECT_EQ(coupons.FieldByName("nCFe").AsString(), "1");
  EXPECT_EQ(Column(items, "Item"), (std::vector<std::string>{"1-2"}));
}

TEST_F(MasterDetailTest, LinkOfRenamedFieldsIsResolvedAgain) {
  AddCoupon("1", 2);
  AddCoupon("2", 1);
  EXPECT_EQ(Column(items, "Item"), (std::vector<std::string>{"2-1"}));
  coupons.Close();
  coupons.FieldByName("nCFe").SetFieldName("Numero");
  EXPECT_THROW(coupons.Open(), EDatabaseError);  // the links name a missing field
  // Items and payments both name the old field, so both need the new name before the master's
  // links can be resolved.
  items.SetMasterFields("Numero");
  payments.SetMasterFields("Numero");
  coupons.First();
  EXPECT_EQ(Column(items, "Item"), (std::vector<std::string>{"1-1", "1-2"}));
  items.Close();
  items.FieldByName("nCFe").SetFieldName("Cupom");
  EXPECT_THROW(items.Open(), EDatabaseError);
  // A detail whose own link field is missing stays closed after the failed Open. Once the index
  // field is named anew, the next Open succeeds.
  EXPECT_FALSE(items.Active());
  items.SetIndexFieldNames("Cupom");
  items.Open();
  EXPECT_EQ(Column(items, "Item"), (std::vector<std::string>{"1-1", "1-2"}));
}

TEST_F(MasterDetailTest, LinkIndexFollowsEveryChange) {
  // Items kept aside as (coupon, item), checked against what the detail shows.
  std::vector<std::pair<std::string, std::string>> expected;
  // Walks the coupons and compares each one's items with the pairs in expected. The pairs are kept
  // in record order, so the comparison checks the order as well as the content. Column moves just
  // the items, so the walk over the coupons isn't disturbed.
  auto check = [&] {
    coupons.First();
    while (!coupons.Eof()) {
      const std::string n = coupons.FieldByName("nCFe").AsString();
      std::vector<std::string> want;
      for (const auto& [coupon, item] : expected) {
        if (coupon == n) want.push_back(item);
      }
      EXPECT_EQ(Column(items, "Item"), want) << "coupon " << n;
      coupons.Next();
    }
  };
  for (int round = 0; round < 3; ++round) {
    // The link is taken off, both datasets are emptied and the link is set again, so the later
    // rounds also test a link made anew over datasets that were used before.
    items.SetMasterSource(nullptr);
    items.EmptyDataSet();
    coupons.EmptyDataSet();
    Link(items, couponsSource, "nCFe", "nCFe");
    expected.clear();
    for (int c = 1; c <= 60; ++c) {
      // The offset keeps the keys of the rounds apart: 1 to 60, then 1001 to 1060, then 2001 to
      // 2060. A key left over from an earlier round can't match by chance.
      const std::string n = std::to_string(round * 1000 + c);
      // c % 4 gives 0 to 3 items, so the 60 coupons have 90 items in all and 15 of them have none.
      AddCoupon(n, c % 4);
      for (int i = 1; i <= c % 4; ++i) expected.emplace_back(n, n + "-" + std::to_string(i));
    }
    check();
    // Emptying most coupons leaves many keys without records.
    coupons.First();
    while (!coupons.Eof()) {
      const std::string n = coupons.FieldByName("nCFe").AsString();
      // Delete removes the item shown, and the link shows those of this coupon, so the loop ends
      // when the coupon has none left. Numbers divisible by 5 are spared: 12 coupons, of which
      // those ending in 20, 40 and 60 had no items, leaving 9 with records.
      if (std::stoi(n) % 5 != 0) {
        while (!items.IsEmpty()) items.Delete();
        std::erase_if(expected, [&n](const auto& e) { return e.first == n; });
      }
      coupons.Next();
    }
    check();
    // Items moved to another coupon land in record order.
    const std::string target = std::to_string(round * 1000 + 7);
    coupons.First();
    while (!coupons.Eof()) {
      // Arriving at a coupon puts the items on their first record, so one item per coupon moves.
      // In the first round coupon 5 hands "5-1" to coupon 7; when the walk reaches 7, that item is
      // given the number it already has, which changes nothing.
      if (!items.IsEmpty()) {
        const std::string item = items.FieldByName("Item").AsString();
        items.Edit();
        items.FieldByName("nCFe").SetAsString(target);
        items.Post();
        // The item text is unique within a round, so it finds the pair. Changing the pair in place
        // keeps its position, just as the moved record keeps its place in the dataset.
        for (auto& e : expected) {
          if (e.second == item) e.first = target;
        }
      }
      coupons.Next();
    }
    std::stable_partition(expected.begin(), expected.end(), [](const auto&) { return true; });
    check();
  }
}

TEST_F(MasterDetailTest, DetailOfEmptyOrClosedMaster) {
  AddCoupon("1", 2);
  coupons.EmptyDataSet();
  EXPECT_TRUE(items.IsEmpty());  // no current master record
  items.AppendRecord({});        // gets an empty link value, and shows
  EXPECT_EQ(items.RecordCount(), 1);
  coupons.Close();
  // The three are the two items of coupon 1, which emptying the coupons left behind, and the one
  // with the empty link value.
  EXPECT_EQ(items.RecordCount(), 3);  // master closed: every record shows
  coupons.Open();
  // Open again but without records, the master counts as having an empty link value, which just
  // the last item matches.
  EXPECT_EQ(items.RecordCount(), 1);
  items.Close();
  coupons.AppendRecord({"1"});
  // The coupon was added while the items were closed; opening them picks up the master's current
  // record, so "1-1" and "1-2" show.
  items.Open();
  EXPECT_EQ(items.RecordCount(), 2);
}

TEST_F(MasterDetailTest, DetailDataSetsInLinkOrder) {
  TClientDataSet extra("InfAdicObsFisco");
  extra.AddStringField("nCFe");
  extra.CreateDataSet();
  Link(extra, couponsSource, "nCFe", "nCFe");
  // Filled beforehand to show that GetDetailDataSets replaces the content of the list and doesn't
  // add to it.
  std::vector<TDataSet*> list{&notes};
  coupons.GetDetailDataSets(list);
  EXPECT_EQ(list, (std::vector<TDataSet*>{&items, &payments, &extra}));
  items.GetDetailDataSets(list);
  // Direct details are listed, not those further down: notes belong to the items and are missing
  // from the coupons' list above.
  EXPECT_EQ(list, (std::vector<TDataSet*>{&notes}));
  notes.GetDetailDataSets(list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(items.MasterSource(), &couponsSource);
  EXPECT_EQ(items.MasterFields(), "nCFe");
  EXPECT_EQ(items.IndexFieldNames(), "nCFe");
  // A second data source of the same master adds to the same list.
  TDataSource second(&coupons);
  TClientDataSet other("Outro");
  other.AddStringField("nCFe");
  other.CreateDataSet();
  Link(other, second, "nCFe", "nCFe");
  // Details of the second source come after those of the first, and taking one out keeps the order
  // of the rest.
  EXPECT_EQ(coupons.DetailDataSets(), (std::vector<TDataSet*>{&items, &payments, &extra, &other}));
  payments.SetMasterSource(nullptr);
  EXPECT_EQ(coupons.DetailDataSets(), (std::vector<TDataSet*>{&items, &extra, &other}));
  other.SetMasterSource(nullptr);
}

TEST_F(MasterDetailTest, CircularLinksAreRefused) {
  // The items already depend on the coupons, so this would close a loop in which each refresh sets
  // off the next.
  EXPECT_THROW(coupons.SetMasterSource(&itemsSource), EDatabaseError);
  TDataSource self(&notes);
  EXPECT_THROW(notes.SetMasterSource(&self), EDatabaseError);
  // The loop can also be closed from the source's side: notes read from itemsSource, so pointing
  // it at notes would make them their own master. The refusal leaves the earlier links in place,
  // as the last two lines check.
  EXPECT_THROW(itemsSource.SetDataSet(&notes), EDatabaseError);
  EXPECT_EQ(coupons.MasterSource(), nullptr);
  EXPECT_EQ(itemsSource.DataSet(), &items);
}

TEST_F(MasterDetailTest, DataSourceRetargetsItsDetails) {
  AddCoupon("1", 1);
  TClientDataSet otherItems("Outros");
  otherItems.AddStringField("Item", 10);
  otherItems.CreateDataSet();
  otherItems.AppendRecord({"1-1"});
  otherItems.AppendRecord({"x"});
  // Retargeting the source moves notes to the new master without touching the notes' own settings.
  // The field names are looked up in the new master, so it must have an "Item" field too.
  itemsSource.SetDataSet(&otherItems);
  EXPECT_EQ(notes.RecordCount(), 0);
  EXPECT_EQ(otherItems.DetailDataSets(), (std::vector<TDataSet*>{&notes}));
  EXPECT_TRUE(items.DetailDataSets().empty());
  otherItems.First();
  notes.AppendRecord({});
  EXPECT_EQ(notes.FieldByName("Item").AsString(), "1-1");
  itemsSource.SetDataSet(nullptr);
  EXPECT_EQ(itemsSource.State(), dsInactive);
  EXPECT_EQ(notes.RecordCount(), 1);  // no master: everything shows
}

TEST_F(MasterDetailTest, DisabledControlsHoldDetailsBack) {
  AddCoupon("1", 1);
  AddCoupon("2", 2);
  coupons.DisableControls();
  // While controls are disabled the master moves alone and the items stay as they were.
  // EnableControls then brings them to the current coupon in one step, so code in between can't
  // rely on the details.
  coupons.First();
  EXPECT_EQ(items.RecordCount(), 2);  // still coupon 2's items
  coupons.EnableControls();
  EXPECT_EQ(items.RecordCount(), 1);
}

TEST_F(MasterDetailTest, DetailFilterCombinesWithLink) {
  AddCoupon("1", 3);
  items.SetFilter("Item <> '1-2'");
  items.SetFiltered(true);
  EXPECT_EQ(Column(items, "Item"), (std::vector<std::string>{"1-1", "1-3"}));
  AddCoupon("2", 2);
  // The filter stays on when the master moves. It rejects neither item of coupon 2, so both show.
  EXPECT_EQ(Column(items, "Item"), (std::vector<std::string>{"2-1", "2-2"}));
}

TEST_F(MasterDetailTest, AfterScrollOfDetailRunsOnRefresh) {
  AddCoupon("1", 1);
  AddCoupon("2", 1);
  int scrolls = 0;
  // Set after the coupons are built, so that the count covers just the one move below: one master
  // move gives one scroll of the detail, not one per record skipped.
  items.SetAfterScroll([&scrolls](TDataSet&) { ++scrolls; });
  coupons.First();
  EXPECT_EQ(scrolls, 1);
}

TEST(MasterDetailLifetimeTest, MasterDestroyedBeforeDetail) {
  // Held by pointer so that the test can choose the order in which the objects die.
  auto detail = std::make_unique<TClientDataSet>("D");
  detail->AddStringField("K");
  detail->CreateDataSet();
  auto source = std::make_unique<TDataSource>();
  {
    TClientDataSet master("M");
    master.AddStringField("K");
    master.CreateDataSet();
    source->SetDataSet(&master);
    detail->SetMasterSource(source.get());
    // No index or detail fields are named, so the master's K is paired with the detail's field of
    // the same name.
    detail->SetMasterFields("K");
    master.AppendRecord({"a"});
    detail->AppendRecord({});
    master.AppendRecord({"b"});
    detail->AppendRecord({});
    EXPECT_EQ(detail->RecordCount(), 1);
  }
  // The destroyed master has cleared the source's pointer to it, but the detail still holds the
  // source, which could be given another dataset.
  EXPECT_EQ(source->DataSet(), nullptr);
  EXPECT_EQ(detail->MasterSource(), source.get());
  EXPECT_EQ(detail->RecordCount(), 2);  // no master any more: all records
  // With no master there is no link value to copy, so the value given here is what the record
  // gets.
  detail->AppendRecord({"c"});
  EXPECT_EQ(detail->RecordCount(), 3);
  // Destroying the source clears the detail's pointer to it in turn. The detail stays usable, as
  // First shows.
  source.reset();
  EXPECT_EQ(detail->MasterSource(), nullptr);
  detail->First();
  detail.reset();
}

TEST(MasterDetailLifetimeTest, DetailDestroyedBeforeMaster) {
  TClientDataSet master("M");
  master.AddStringField("K");
  master.CreateDataSet();
  TDataSource source(&master);
  {
    TClientDataSet detail("D");
    detail.AddStringField("K");
    detail.CreateDataSet();
    detail.SetMasterSource(&source);
    detail.SetMasterFields("K");
    TClientDataSet grandChild("G");
    grandChild.AddStringField("K");
    grandChild.CreateDataSet();
    TDataSource detailSource(&detail);
    grandChild.SetMasterSource(&detailSource);
    grandChild.SetMasterFields("K");
    // Just the direct detail is counted; grandChild hangs below it through detailSource.
    EXPECT_EQ(master.DetailDataSets().size(), 1u);
    // Leaving the scope destroys detailSource, then grandChild, then detail.
  }
  EXPECT_TRUE(master.DetailDataSets().empty());
  // Appending and moving refresh the details, so these calls would reach the destroyed datasets if
  // the master still listed them.
  master.AppendRecord({"a"});
  master.First();
}

TEST(MasterDetailLifetimeTest, SourceDestroyedWhileBothLive) {
  TClientDataSet master("M");
  master.AddStringField("K");
  master.CreateDataSet();
  TClientDataSet detail("D");
  detail.AddStringField("K");
  detail.CreateDataSet();
  master.AppendRecord({"a"});
  detail.AppendRecord({"a"});
  detail.AppendRecord({"b"});
  {
    TDataSource source(&master);
    detail.SetMasterSource(&source);
    detail.SetMasterFields("K");
    EXPECT_EQ(detail.RecordCount(), 1);
  }
  // Here the source dies between two live datasets and both ends have to let go: the detail shows
  // its two records again, and the master lists no details.
  EXPECT_EQ(detail.MasterSource(), nullptr);
  EXPECT_TRUE(master.DetailDataSets().empty());
  EXPECT_EQ(detail.RecordCount(), 2);
  master.AppendRecord({"b"});
  master.First();
}

TEST(MasterDetailLifetimeTest, DataSetDestroyedWhileInDetailEdit) {
  TClientDataSet detail("D");
  detail.AddStringField("K");
  detail.CreateDataSet();
  TDataSource source;
  // The source has no dataset yet, so "K" can't be checked against a master at this point. The
  // link takes effect once SetDataSet supplies one below.
  detail.SetMasterSource(&source);
  detail.SetMasterFields("K");
  {
    TClientDataSet master("M");
    master.AddStringField("K");
    master.CreateDataSet();
    source.SetDataSet(&master);
    master.AppendRecord({"a"});
    detail.Append();
    detail.FieldByName("K").SetAsString("a");
  }
  // Losing the master neither posts nor cancels the pending detail record; it stays in insert
  // state and can be posted as usual.
  EXPECT_EQ(detail.State(), dsInsert);
  detail.Post();
  EXPECT_EQ(detail.RecordCount(), 1);
}

// A dataset that owns the data source through which its details link to it.
class TPart : public TClientDataSet {
 public:
  // The base class is complete before source_ is made, so the source gets a usable dataset. On
  // destruction source_ goes first, while the base part of the dataset still exists to be detached
  // from.
  explicit TPart(std::string name) : TClientDataSet(std::move(name)), source_(std::make_unique<TDataSource>(this)) {}
  // The pointer stays owned by this object and becomes invalid with it; callers must not delete
  // it.
  TDataSource* Source() const { return source_.get(); }

 private:
  std::unique_ptr<TDataSource> source_;
};

TEST(MasterDetailLifetimeTest, DataSetOwningItsDataSource) {
  auto master = std::make_unique<TPart>("A");
  master->AddStringField("handle");
  master->CreateDataSet();
  auto detail = std::make_unique<TPart>("B");
  detail->AddStringField("handle");
  detail->AddStringField("handle_A");
  detail->CreateDataSet();
  detail->SetMasterSource(master->Source());
  detail->SetIndexFieldNames("handle_A");
  detail->SetMasterFields("handle");
  int counter = 0;
  // Both datasets share the counter, so handles are unique across the two: the master gets 1 and
  // the detail 2. The handler must not outlive the counter, which it holds by reference.
  auto number = [&counter](TDataSet& d) { d.FieldByName("handle").SetAsInteger(++counter); };
  master->SetAfterInsert(number);
  detail->SetAfterInsert(number);
  master->Append();
  // The master is still unposted, but its handle was set by AfterInsert, so the detail already
  // finds the 1 to copy into handle_A. Without a handler that runs during Append, the link value
  // would be empty.
  detail->Append();
  EXPECT_EQ(detail->FieldByName("handle_A").AsString(), "1");
  EXPECT_EQ(detail->FieldByName("handle").AsString(), "2");
  detail->Post();
  master->Post();
  EXPECT_EQ(detail->RecordCount(), 1);
  // The source goes with its owner, so the detail loses its master source altogether, unlike the
  // case above where a separate source outlives the master.
  master.reset();
  EXPECT_EQ(detail->MasterSource(), nullptr);
  EXPECT_EQ(detail->RecordCount(), 1);
  detail.reset();
}

}  // namespace
}  // namespace zel::data
