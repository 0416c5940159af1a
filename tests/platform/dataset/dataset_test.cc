/*
 * Exercises an in-memory dataset through its public calls: states, navigation, pending records,
 * events, search, filtering and closing. Most tests share a fixture that opens an empty
 * three-field dataset, add a few records and then compare ids, counts and positions. A recurring
 * rule is that an insert or edit stays pending until it is posted or cancelled, and that moving
 * away settles it. Other tests use event handlers that throw, cancel, replace themselves or
 * destroy the dataset, which pins down when handlers run and what a refusal leaves behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zel/platform/dataset.h"

namespace zel::data {
namespace {

// The dataset is a member of the fixture, and the framework builds a new fixture for each test, so
// no records or handlers carry over.
class DataSetTest : public ::testing::Test {
 protected:
  // CreateDataSet comes after the fields are defined and leaves the dataset open and empty, so
  // tests can append at once.
  void SetUp() override {
    ds.SetName("Clientes");
    ds.AddStringField("Id", 10);
    ds.AddStringField("Nome", 30);
    ds.AddStringField("UF", 2);
    ds.CreateDataSet();
  }
  void Add(const std::string& id, const std::string& name, const std::string& uf) { ds.AppendRecord({id, name, uf}); }
  std::string Id() const { return ds.FieldByName("Id").AsString(); }
  // Ids of the visible records, walked the way report writers walk them.
  std::vector<std::string> Walk() {
    std::vector<std::string> ids;
    // First settles a pending insert or edit before the walk starts. The walk ends with Eof set
    // and the last visible record current, so callers can't count on their earlier position.
    ds.First();
    while (!ds.Eof()) {
      ids.push_back(Id());
      ds.Next();
    }
    return ids;
  }
  TClientDataSet ds;
};

TEST_F(DataSetTest, StateTable) {
  // Defining a field doesn't open a dataset. Without CreateDataSet it stays inactive, and the
  // calls below that need records must throw.
  TClientDataSet closed;
  closed.AddStringField("A");
  EXPECT_EQ(closed.State(), dsInactive);
  EXPECT_FALSE(closed.Active());
  EXPECT_THROW(closed.Append(), EDatabaseError);
  EXPECT_THROW(closed.Edit(), EDatabaseError);
  EXPECT_THROW(closed.Post(), EDatabaseError);
  EXPECT_THROW(closed.Delete(), EDatabaseError);
  EXPECT_THROW(closed.First(), EDatabaseError);
  EXPECT_THROW(closed.Next(), EDatabaseError);
  EXPECT_THROW(closed.EmptyDataSet(), EDatabaseError);
  EXPECT_THROW(closed.Locate("A", {"x"}), EDatabaseError);
  try {
    closed.First();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Operação não permitida em um dataset fechado");
  }
  closed.Cancel();  // nothing pending: no effect
  // A closed dataset answers position queries with 0 instead of throwing.
  EXPECT_EQ(closed.RecNo(), 0);

  EXPECT_EQ(ds.State(), dsBrowse);
  ds.Append();
  EXPECT_EQ(ds.State(), dsInsert);
  ds.Post();
  EXPECT_EQ(ds.State(), dsBrowse);
  ds.Edit();
  EXPECT_EQ(ds.State(), dsEdit);
  ds.Edit();  // already editing
  EXPECT_EQ(ds.State(), dsEdit);
  ds.Cancel();
  EXPECT_EQ(ds.State(), dsBrowse);
  ds.Post();  // no-op in browse
  ds.Cancel();
  EXPECT_EQ(ds.State(), dsBrowse);
  // Switching Active off and on closes and reopens the dataset, which comes back in browse state.
  ds.SetActive(false);
  EXPECT_EQ(ds.State(), dsInactive);
  ds.SetActive(true);
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(DataSetTest, AppendPostCancelEditDelete) {
  Add("1", "Ana", "SP");
  Add("2", "Bia", "RJ");
  EXPECT_EQ(ds.RecordCount(), 2);
  // AppendRecord leaves the record it added current, hence position 2 after the second one.
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(Id(), "2");

  ds.Append();
  // While a new record is pending it has no position, so RecNo is 0 and its fields start out null.
  // RecordCount takes no notice of it until Post.
  EXPECT_EQ(ds.RecNo(), 0);
  EXPECT_TRUE(ds.FieldByName("Id").IsNull());
  ds.FieldByName("Id").SetAsString("3");
  EXPECT_TRUE(ds.Modified());
  ds.Cancel();
  EXPECT_FALSE(ds.Modified());
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(Id(), "2");  // back on the record current before Append

  ds.First();
  ds.Edit();
  // The edit is visible through the field straight away, but Cancel must bring the stored value
  // back. The same edit followed by Post then stays, and the record keeps its position.
  ds.FieldByName("Nome").SetAsString("Ana Maria");
  EXPECT_EQ(ds.FieldByName("Nome").AsString(), "Ana Maria");
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("Nome").AsString(), "Ana");
  ds.Edit();
  ds.FieldByName("Nome").SetAsString("Ana Maria");
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Nome").AsString(), "Ana Maria");
  EXPECT_EQ(ds.RecNo(), 1);

  // Insert is called with the first record current, yet the new one ends up last: the walk gives
  // 1, 2, 4.
  ds.Insert();  // appends
  ds.FieldByName("Id").SetAsString("4");
  ds.Post();
  EXPECT_EQ(Walk(), (std::vector<std::string>{"1", "2", "4"}));

  // Position 2 holds id 2. Deleting it moves 4 up into its place, and deleting 4, now the last
  // record, falls back to 1.
  ds.SetRecNo(2);
  ds.Delete();
  EXPECT_EQ(Id(), "4");  // the next record becomes current
  EXPECT_EQ(ds.RecordCount(), 2);
  ds.Delete();
  EXPECT_EQ(Id(), "1");  // the last one was deleted: the previous one
  ds.Edit();
  ds.FieldByName("Nome").SetAsString("x");
  ds.Delete();  // pending edits are dropped with the record
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.Bof());
  try {
    // With no record left there is nothing to delete, so the call must throw, and with a different
    // message from the one for a closed dataset.
    ds.Delete();
    FAIL() << "expected EDatabaseError";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Operação não permitida em um dataset vazio");
  }
  ds.Append();
  ds.Delete();  // in dsInsert, Delete cancels
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 0);
}

// With no current record to edit, Edit starts a new one, and the state must say so by reading
// dsInsert instead of dsEdit.
TEST_F(DataSetTest, EditOnEmptyDataSetAppends) {
  ds.Edit();
  EXPECT_EQ(ds.State(), dsInsert);
  ds.FieldByName("Id").SetAsString("9");
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
}

TEST_F(DataSetTest, NavigationOnEmptyDataSet) {
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 0);
  EXPECT_EQ(ds.RecordCount(), 0);
  // Moving in an empty dataset does nothing and doesn't throw. Bof and Eof stay true together, so
  // a loop that tests Eof first skips its body.
  ds.First();
  ds.Next();
  ds.Prior();
  ds.Last();
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(Id(), "");
  // Unlike the relative moves, an absolute position must exist, and here not even 1 does.
  EXPECT_THROW(ds.SetRecNo(1), EDatabaseError);
  ds.Append();
  EXPECT_FALSE(ds.IsEmpty());  // a pending new record counts
  EXPECT_EQ(ds.RecordCount(), 0);
}

TEST_F(DataSetTest, NavigationOnRecords) {
  Add("1", "Ana", "SP");
  Add("2", "Bia", "RJ");
  Add("3", "Caio", "SP");
  ds.First();
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 1);
  // Prior on the first record stays there and leaves Bof set.
  ds.Prior();
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(Id(), "1");
  ds.Next();
  EXPECT_FALSE(ds.Bof());
  EXPECT_EQ(Id(), "2");
  // Last sets Eof at once, without a further Next. A Next from there keeps record 3 current, and
  // one Prior clears Eof and goes to 2.
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 3);
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(Id(), "3");
  ds.Prior();
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(Id(), "2");
  ds.SetRecNo(1);
  EXPECT_EQ(Id(), "1");
  // Valid positions run from 1 to RecordCount, so with three records both 0 and 4 are refused.
  EXPECT_THROW(ds.SetRecNo(0), EDatabaseError);
  EXPECT_THROW(ds.SetRecNo(4), EDatabaseError);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"1", "2", "3"}));

  // One record: the body of a "repeat ... until Eof" loop runs once.
  TClientDataSet one;
  one.AddStringField("A");
  one.CreateDataSet();
  one.AppendRecord({"x"});
  one.First();
  int visits = 0;
  do {
    ++visits;
    one.Next();
  } while (!one.Eof());
  EXPECT_EQ(visits, 1);
}

// Leaving a pending record settles it without asking: a changed one is posted and an untouched one
// is dropped.
TEST_F(DataSetTest, MovingPostsModifiedAndCancelsUntouchedRecords) {
  Add("1", "Ana", "SP");
  ds.Append();
  ds.FieldByName("Id").SetAsString("2");
  // A field was assigned, so First posts the new record and the count goes from 1 to 2.
  ds.First();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 2);
  ds.Append();
  ds.First();  // nothing typed: discarded
  EXPECT_EQ(ds.RecordCount(), 2);
  ds.Edit();
  ds.FieldByName("Nome").SetAsString("Ana Paula");
  ds.Append();  // a pending record is posted before the new one
  EXPECT_EQ(ds.State(), dsInsert);
  // Cancel drops just the new record. The edit that Append had posted beforehand survives, as the
  // check below shows.
  ds.Cancel();
  ds.First();
  EXPECT_EQ(ds.FieldByName("Nome").AsString(), "Ana Paula");
}

// Records the exact order of events. Handlers may depend on it, so a change in the order is a
// change in behaviour even when the records end up the same.
TEST_F(DataSetTest, EventOrder) {
  std::vector<std::string> log;
  // The log is captured by reference, and name by value because it is a parameter that is gone
  // once this lambda returns.
  auto record = [&log](const char* name) { return [&log, name](TDataSet&) { log.push_back(name); }; };
  ds.SetBeforeInsert(record("BeforeInsert"));
  ds.SetAfterInsert(record("AfterInsert"));
  ds.SetBeforeEdit(record("BeforeEdit"));
  ds.SetAfterEdit(record("AfterEdit"));
  ds.SetBeforePost(record("BeforePost"));
  ds.SetAfterPost(record("AfterPost"));
  ds.SetBeforeCancel(record("BeforeCancel"));
  ds.SetAfterCancel(record("AfterCancel"));
  ds.SetBeforeDelete(record("BeforeDelete"));
  ds.SetAfterDelete(record("AfterDelete"));
  ds.SetBeforeScroll(record("BeforeScroll"));
  ds.SetAfterScroll(record("AfterScroll"));
  ds.SetBeforeClose(record("BeforeClose"));
  ds.SetAfterClose(record("AfterClose"));
  ds.SetBeforeOpen(record("BeforeOpen"));
  ds.SetAfterOpen(record("AfterOpen"));

  ds.Append();
  ds.FieldByName("Id").SetAsString("1");
  // BeforeInsert runs before the pending record is posted, so its handler still sees that record.
  // The post events follow, and the scroll events come after them.
  ds.Append();  // posts the first record
  // Cancelling an insert fires the two cancel events and no scroll events, even though the current
  // record changes.
  ds.Cancel();
  // Nothing is assigned between the two calls, yet the post events still run.
  ds.Edit();
  ds.Post();
  // Both Before events run ahead of the removal and both After events follow it, with the delete
  // event preceding the scroll event on each side.
  ds.Delete();
  ds.Close();
  ds.Open();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "BeforeInsert", "BeforeScroll", "AfterInsert", "AfterScroll", "BeforeInsert", "BeforePost",
                     "AfterPost",    "BeforeScroll", "AfterInsert", "AfterScroll", "BeforeCancel", "AfterCancel",
                     "BeforeEdit",   "AfterEdit",    "BeforePost",  "AfterPost",   "BeforeDelete", "BeforeScroll",
                     "AfterDelete",  "AfterScroll",  "BeforeClose", "AfterClose",  "BeforeOpen",   "AfterOpen"}));
  EXPECT_EQ(ds.BeforeInsert() != nullptr, true);
}

// An exception from a Before handler stops the operation and reaches the caller, and the dataset
// keeps the state it had before the call.
TEST_F(DataSetTest, BeforeEventsAbort) {
  Add("1", "Ana", "SP");
  ds.SetBeforeInsert([](TDataSet&) { throw EDatabaseError("não"); });
  EXPECT_THROW(ds.Append(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(Id(), "1");
  ds.SetBeforeInsert(nullptr);

  // The handler captures this flag by reference, so the test can lift the refusal later without
  // installing another handler.
  bool refuse = true;
  ds.SetBeforePost([&refuse](TDataSet& d) {
    if (refuse) throw EDatabaseError("recusado: " + d.FieldByName("Id").AsString());
  });
  ds.Append();
  ds.FieldByName("Id").SetAsString("2");
  try {
    ds.Post();
    FAIL() << "expected EDatabaseError";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "recusado: 2");
  }
  // The refused record stays pending with its values intact, so the user can correct it and post
  // again. It isn't counted yet.
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_EQ(Id(), "2");
  EXPECT_EQ(ds.RecordCount(), 1);
  // Append and First have to post the pending record first, so the refusal from BeforePost blocks
  // them as well.
  EXPECT_THROW(ds.Append(), EDatabaseError);  // the pending record cannot be posted
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_THROW(ds.First(), EDatabaseError);
  refuse = false;
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 2);

  // Cancel can be refused too, which leaves the edit open. The handler is taken off before the
  // second Cancel, or the state could not be left this way.
  ds.SetBeforeCancel([](TDataSet&) { throw EDatabaseError("fica"); });
  ds.Edit();
  EXPECT_THROW(ds.Cancel(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsEdit);
  ds.SetBeforeCancel(nullptr);
  ds.Cancel();

  ds.SetBeforeDelete([](TDataSet&) { throw EDatabaseError("não apaga"); });
  EXPECT_THROW(ds.Delete(), EDatabaseError);
  EXPECT_EQ(ds.RecordCount(), 2);
}

TEST_F(DataSetTest, BeforeInsertMayDiscardTheEmptyPendingRecord) {
  // The pattern of record models: an empty pending record is cancelled
  // instead of posted; then each new record is numbered.
  int counter = 0;
  ds.SetBeforeInsert([](TDataSet& d) {
    // The state check matters because BeforeInsert also runs when nothing is pending. When a new
    // record is pending, the handler can still see it and may cancel it.
    if (d.State() == dsInsert && d.FieldByName("Nome").IsNull()) d.Cancel();
  });
  ds.SetAfterInsert([&counter](TDataSet& d) { d.FieldByName("Id").SetAsInteger(++counter); });
  // Three appends give the numbers 1, 2 and 3. Record 1 has no name and is discarded by the second
  // Append, record 2 is named and gets posted by the third, and record 3 is cancelled. The walk
  // therefore finds just 2.
  ds.Append();
  ds.Append();  // only "Id" set: discarded
  ds.FieldByName("Nome").SetAsString("Ana");
  ds.Append();  // posted
  ds.Cancel();
  EXPECT_EQ(Walk(), (std::vector<std::string>{"2"}));
  EXPECT_EQ(counter, 3);
}

TEST_F(DataSetTest, HandlerMayReplaceItselfWhileRunning) {
  std::vector<std::string> calls;
  // A capture on the heap: freed too early, it would be read after release.
  ds.SetBeforeInsert([&calls, text = std::string(40, 'a')](TDataSet& d) {
    // Replacing the handler must not destroy the one that is running, because its captured text is
    // still read two lines below.
    d.SetBeforeInsert([&calls](TDataSet&) { calls.push_back("second"); });
    // The getter already answers with the replacement while the old handler is still executing.
    EXPECT_TRUE(static_cast<bool>(d.BeforeInsert()));
    calls.push_back(text.substr(0, 5));
  });
  ds.Append();
  ds.Cancel();
  // The replacement takes effect from the next insert, which adds "second" to the log.
  ds.Append();
  ds.Cancel();
  // A handler may also remove itself. The insert that called it still completes, and afterwards
  // the event is empty.
  ds.SetBeforeInsert([](TDataSet& d) { d.SetBeforeInsert(nullptr); });
  ds.Append();
  ds.Cancel();
  EXPECT_FALSE(static_cast<bool>(ds.BeforeInsert()));
  EXPECT_EQ(calls, (std::vector<std::string>{"aaaaa", "second"}));
}

TEST(DataSetLifetimeTest, HandlerMayDestroyItsDataSet) {
  auto owned = std::make_unique<TClientDataSet>("D");
  owned->AddStringField("A");
  owned->CreateDataSet();
  std::string seen;
  // The handler destroys the dataset whose Post is still on the call stack. Post may not touch the
  // object after the handler returns, and the handler's own captures must outlive the dataset.
  owned->SetAfterPost([&owned, &seen, text = std::string(40, 'x')](TDataSet&) {
    owned.reset();
    seen = text;  // still alive until the handler returns
  });
  owned->Append();
  owned->FieldByName("A").SetAsString("1");
  owned->Post();
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(seen, std::string(40, 'x'));
}

TEST_F(DataSetTest, EmptiedAndRefilledManyTimes) {
  // Record storage is reused between fillings; nothing of a previous
  // filling may show through.
  for (int round = 0; round < 5; ++round) {
    ds.EmptyDataSet();
    for (int i = 0; i < 30 + round; ++i) {
      ds.Append();
      // Ids are different in each round, for example 100 upwards in round 1, so a value left over
      // from an earlier filling can't pass for a correct one.
      ds.FieldByName("Id").SetAsInteger(round * 100 + i);
      // One record in three gets a name, of at most 24 characters in a field of 30. The others
      // must read as null, as must UF, which is left unset throughout.
      if (i % 3 == 0) ds.FieldByName("Nome").SetAsString("nome longo o bastante " + std::to_string(i));
      ds.Post();
    }
    ASSERT_EQ(ds.RecordCount(), 30 + round);
    ds.First();
    for (int i = 0; i < 30 + round; ++i, ds.Next()) {
      EXPECT_EQ(Id(), std::to_string(round * 100 + i));
      EXPECT_EQ(ds.FieldByName("Nome").IsNull(), i % 3 != 0);
      EXPECT_TRUE(ds.FieldByName("UF").IsNull());
    }
    // Deleting the last record just before appending gives the new one a chance to take over the
    // freed storage. In rounds 1 and 4 the deleted record has a name, since 30 and 33 divide by 3,
    // so a leftover would be seen.
    ds.Last();
    ds.Delete();
    ds.Append();
    EXPECT_TRUE(ds.FieldByName("Nome").IsNull());
    ds.Cancel();
  }
}

// Values are assigned in field order, and fields without a value stay null. More values than
// fields is an error that must add nothing: the count of 2 comes from the two accepted calls.
TEST_F(DataSetTest, AppendRecord) {
  ds.AppendRecord({"1", "Ana"});
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.FieldByName("Nome").AsString(), "Ana");
  EXPECT_TRUE(ds.FieldByName("UF").IsNull());
  EXPECT_THROW(ds.AppendRecord({"1", "2", "3", "4"}), EDatabaseError);
  ds.AppendRecord({});  // no values: an empty record
  EXPECT_EQ(ds.RecordCount(), 2);
}

TEST_F(DataSetTest, Locate) {
  Add("1", "João", "SP");
  Add("2", "Maria", "RJ");
  Add("3", "Marta", "RJ");
  ds.First();
  EXPECT_TRUE(ds.Locate("Nome", {"Maria"}));
  EXPECT_EQ(Id(), "2");
  // Matching respects case unless told otherwise, and a failed search must not move the current
  // record.
  EXPECT_FALSE(ds.Locate("Nome", {"maria"}));
  EXPECT_EQ(Id(), "2");  // position kept
  // The field name is matched without regard to case, and the option makes the value comparison
  // fold accented letters too.
  EXPECT_TRUE(ds.Locate("nome", {"JOÃO"}, loCaseInsensitive));
  EXPECT_EQ(Id(), "1");
  // The prefix fits both Maria and Marta, and the earlier record wins.
  EXPECT_TRUE(ds.Locate("Nome", {"Mar"}, loPartialKey));
  EXPECT_EQ(Id(), "2");
  // Options combine and apply across several fields. Both RJ records match on UF, but the prefix
  // "mart" leaves out Maria.
  EXPECT_TRUE(ds.Locate("UF;Nome", {"RJ", "mart"}, loPartialKey | loCaseInsensitive));
  EXPECT_EQ(Id(), "3");
  // The two values do exist, but in different records; a match needs both in the same one.
  EXPECT_FALSE(ds.Locate("UF;Nome", {"SP", "Maria"}));
  // The number of values must equal the number of fields listed, and an unknown field name is an
  // error instead of a failed search.
  EXPECT_THROW(ds.Locate("UF;Nome", {"SP"}), EDatabaseError);
  EXPECT_THROW(ds.Locate("Cidade", {"x"}), EDatabaseError);
  // A pending edit is posted first.
  ds.Edit();
  ds.FieldByName("Nome").SetAsString("Marta Silva");
  EXPECT_TRUE(ds.Locate("Id", {"1"}));
  // Finding the new name after moving to another record proves that the edit was posted and not
  // lost.
  EXPECT_TRUE(ds.Locate("Nome", {"Marta Silva"}));
}

TEST_F(DataSetTest, Filter) {
  Add("1", "Ana", "SP");
  Add("2", "O'Neil", "RJ");
  Add("3", "Caio", "SP");
  ds.SetFilter("UF = 'SP'");
  EXPECT_EQ(ds.RecordCount(), 3);  // not yet filtered
  ds.SetFiltered(true);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"1", "3"}));
  // With filtering already on, a new expression takes effect at once. Both conditions must hold,
  // which leaves record 3.
  ds.SetFilter("UF='SP' and Nome <> 'Ana'");
  EXPECT_EQ(Walk(), (std::vector<std::string>{"3"}));
  // Inside a quoted value, two quotes stand for one, so this matches O'Neil.
  ds.SetFilter("Nome = 'O''Neil'");
  EXPECT_EQ(Walk(), (std::vector<std::string>{"2"}));
  // A field name may be put in brackets, and a simple value may go without quotes.
  ds.SetFilter("[UF]=RJ");
  EXPECT_EQ(Walk(), (std::vector<std::string>{"2"}));
  ds.Append();
  ds.FieldByName("Id").SetAsString("4");
  ds.FieldByName("UF").SetAsString("MG");
  ds.Post();  // posted, but outside the filter
  // The posted record falls outside the filter, so the count covers just the visible one, and the
  // current record becomes 2 instead of the record just added.
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(Id(), "2");
  // A bad expression is rejected when it is set: a missing value, a missing operator, the
  // unsupported "or" and an unknown field. The previous filter stays in force, as the check on
  // Filter shows.
  EXPECT_THROW(ds.SetFilter("UF ="), EDatabaseError);
  EXPECT_THROW(ds.SetFilter("UF 'SP'"), EDatabaseError);
  EXPECT_THROW(ds.SetFilter("UF = 'SP' or UF = 'RJ'"), EDatabaseError);
  EXPECT_THROW(ds.SetFilter("Cidade = 'x'"), EDatabaseError);
  EXPECT_EQ(ds.Filter(), "[UF]=RJ");
  ds.SetFiltered(false);
  // Taking the filter off shows that the fourth record had been stored all along.
  EXPECT_EQ(ds.RecordCount(), 4);
  ds.SetFilter("");
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 4);
}

TEST_F(DataSetTest, CloseKeepsRecordsEmptyAndCreateDrop) {
  Add("1", "Ana", "SP");
  ds.Append();
  ds.FieldByName("Id").SetAsString("2");
  ds.Close();  // the pending record is dropped
  // A closed dataset reports no records although it still holds them; reopening brings back the
  // posted one but not the pending one.
  EXPECT_EQ(ds.RecordCount(), 0);
  ds.Open();
  EXPECT_EQ(Walk(), (std::vector<std::string>{"1"}));
  // Emptying the dataset also drops the pending insert and returns to browse state, so no cancel
  // is needed first.
  ds.Append();
  ds.EmptyDataSet();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_TRUE(ds.IsEmpty());
  Add("5", "Eva", "BA");
  // Calling it on a dataset that is already open starts afresh: the records go, the three fields
  // stay, and the dataset is left open.
  ds.CreateDataSet();
  EXPECT_TRUE(ds.Active());
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_EQ(ds.FieldCount(), 3);
}

TEST_F(DataSetTest, NamesAndControls) {
  EXPECT_EQ(ds.Name(), "Clientes");
  TClientDataSet named("Dados");
  EXPECT_EQ(named.Name(), "Dados");
  named.SetName("Outro");
  EXPECT_EQ(named.Name(), "Outro");
  EXPECT_FALSE(ds.ControlsDisabled());
  // Calls are counted, so nested callers can each disable and enable without knowing of one
  // another. After two disables, the first enable isn't enough.
  ds.DisableControls();
  ds.DisableControls();
  ds.EnableControls();
  EXPECT_TRUE(ds.ControlsDisabled());
  ds.EnableControls();
  EXPECT_FALSE(ds.ControlsDisabled());
  ds.EnableControls();  // extra calls are harmless
  EXPECT_FALSE(ds.ControlsDisabled());
}

}  // namespace
}  // namespace zel::data
