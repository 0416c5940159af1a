// Calls from dataset handlers into the datasets they belong to: every event
// and field handler x every kind of call, on its own dataset and on its
// master/detail, made directly or by another thread the handler waits for.
// Each cell works or is refused at once; none recurses without end, hangs,
// crashes or leaves a dataset whose records no longer hold together.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../support/watchdog.h"
#include "zel/platform/dataset.h"

namespace zel::data {
namespace {

// Compared as an exact string with the message of the caught exception, so it must match the
// dataset's own wording, accents included.
constexpr const char* kBusy = "operação em andamento";

using zel::test::Watchdog;

// Master M (K) with detail D (K, V) linked by K.
struct Family {
  TClientDataSet master{"M"};
  TClientDataSet detail{"D"};
  TDataSource source{&master};
  // Both datasets are open before they are linked. The rows are chosen so that the masters differ
  // in their number of details: "a" has two, "b" and "c" have one each. The final First puts the
  // master on "a", so the detail shows the values "1" and "2".
  Family() {
    master.AddStringField("K");
    master.AddStringField("V");
    master.CreateDataSet();
    detail.AddStringField("K");
    detail.AddStringField("V");
    detail.CreateDataSet();
    detail.SetMasterSource(&source);
    detail.SetMasterFields("K");
    for (const char* k : {"a", "b", "c"}) master.AppendRecord({k, k});
    for (auto [k, v] : {std::pair{"a", "1"}, {"a", "2"}, {"b", "3"}, {"c", "4"}}) detail.AppendRecord({k, v});
    master.First();
  }
};

// The order must match kSiteNames, which is indexed by these values. kSites comes last and serves
// as the count for loops.
enum Site {
  BeforeOpen,
  AfterOpen,
  BeforeClose,
  AfterClose,
  BeforeInsert,
  AfterInsert,
  BeforeEdit,
  AfterEdit,
  BeforePost,
  AfterPost,
  BeforeCancel,
  AfterCancel,
  BeforeDelete,
  AfterDelete,
  BeforeScroll,
  AfterScroll,
  OnValidate,
  OnChange,
  kSites
};
// The names do more than label failures: the sweep test recognizes After handlers by the prefix
// "After", so renaming an entry can change what is checked.
const char* const kSiteNames[] = {"BeforeOpen",   "AfterOpen",   "BeforeClose",  "AfterClose",  "BeforeInsert",
                                  "AfterInsert",  "BeforeEdit",  "AfterEdit",    "BeforePost",  "AfterPost",
                                  "BeforeCancel", "AfterCancel", "BeforeDelete", "AfterDelete", "BeforeScroll",
                                  "AfterScroll",  "OnValidate",  "OnChange"};

// Puts one handler type behind both dataset events and field events. The field events belong to V,
// so both datasets need a field of that name.
void Install(TDataSet& ds, Site site, TDataSetNotifyEvent handler) {
  TField& v = ds.FieldByName("V");
  switch (site) {
    case BeforeOpen: ds.SetBeforeOpen(handler); break;
    case AfterOpen: ds.SetAfterOpen(handler); break;
    case BeforeClose: ds.SetBeforeClose(handler); break;
    case AfterClose: ds.SetAfterClose(handler); break;
    case BeforeInsert: ds.SetBeforeInsert(handler); break;
    case AfterInsert: ds.SetAfterInsert(handler); break;
    case BeforeEdit: ds.SetBeforeEdit(handler); break;
    case AfterEdit: ds.SetAfterEdit(handler); break;
    case BeforePost: ds.SetBeforePost(handler); break;
    case AfterPost: ds.SetAfterPost(handler); break;
    case BeforeCancel: ds.SetBeforeCancel(handler); break;
    case AfterCancel: ds.SetAfterCancel(handler); break;
    case BeforeDelete: ds.SetBeforeDelete(handler); break;
    case AfterDelete: ds.SetAfterDelete(handler); break;
    case BeforeScroll: ds.SetBeforeScroll(handler); break;
    case AfterScroll: ds.SetAfterScroll(handler); break;
    // Field events have other signatures, so the handler is wrapped and given the field's dataset.
    // The wrapper itself is not null even when the handler inside is.
    case OnValidate: v.SetOnValidate([handler](TField& f, const std::string&) { handler(*f.DataSet()); }); break;
    case OnChange: v.SetOnChange([handler](TField& f) { handler(*f.DataSet()); }); break;
    default: break;
  }
}

// Clears every site by installing a null handler. For the two field events that would leave a
// wrapper around nothing, which would fail when called, so they are then reset directly.
void Uninstall(TDataSet& ds) {
  for (int s = 0; s < kSites; ++s) Install(ds, static_cast<Site>(s), nullptr);
  ds.FieldByName("V").SetOnValidate(nullptr);
  ds.FieldByName("V").SetOnChange(nullptr);
}

// The operation that makes the site's handler run.
void Trigger(TDataSet& ds, Site site) {
  switch (site) {
    case BeforeOpen:
    case AfterOpen:
      // The family's datasets start out open, so the dataset must be closed first for Open to run
      // its events.
      ds.Close();
      ds.Open();
      break;
    case BeforeClose:
    case AfterClose: ds.Close(); break;
    case BeforeInsert:
    case AfterInsert:
      // Carries the insert through to Post, so a handler also runs in the middle of a sequence
      // whose later steps still have to work or be refused.
      ds.Append();
      ds.FieldByName("V").SetAsString("n");
      ds.Post();
      break;
    case BeforeCancel:
    case AfterCancel:
      ds.Edit();
      ds.FieldByName("V").SetAsString("e");
      ds.Cancel();
      break;
    case BeforeDelete:
    case AfterDelete: ds.Delete(); break;
    case BeforeScroll:
    case AfterScroll: ds.Next(); break;
    default:
      // One edit, assignment and post passes through all the sites left over: BeforeEdit and
      // AfterEdit, OnValidate and OnChange on the assignment, then BeforePost and AfterPost.
      ds.Edit();
      ds.FieldByName("V").SetAsString("e");
      ds.Post();
      break;
  }
}

// As with Site, the order must match kActionNames, and kActions is the count.
enum Action {
  Read,
  Post,
  Cancel,
  Edit,
  Append,
  AppendRecord,
  Delete,
  Next,
  First,
  Last,
  Locate,
  Close,
  Reopen,
  Empty,
  Filter,
  SetField,
  kActions
};
const char* const kActionNames[] = {"lê",    "Post", "Cancel", "Edit",  "Append", "AppendRecord", "Delete", "Next",
                                    "First", "Last", "Locate", "Close", "reabre", "esvazia",      "filtra", "atribui"};

void Do(TDataSet& ds, Action action) {
  switch (action) {
    // The text is thrown away. What matters is that counters, state and field values can be read
    // at this moment without an error or a crash.
    case Read: {
      std::string all = std::to_string(ds.RecordCount()) + std::to_string(ds.RecNo()) + std::to_string(ds.State());
      for (TField* f : ds.Fields()) all += f->AsString();
      break;
    }
    case Post: ds.Post(); break;
    case Cancel: ds.Cancel(); break;
    case Edit: ds.Edit(); break;
    case Append: ds.Append(); break;
    case AppendRecord: ds.AppendRecord({"a", "r"}); break;
    case Delete: ds.Delete(); break;
    case Next: ds.Next(); break;
    case First: ds.First(); break;
    case Last: ds.Last(); break;
    // The value "2" exists in one detail record of master "a". In the master V repeats the key, so
    // there the same call searches for a value that the starting rows lack.
    case Locate: ds.Locate("V", {"2"}); break;
    case Close: ds.Close(); break;
    case Reopen:
      ds.Close();
      ds.Open();
      break;
    case Empty: ds.EmptyDataSet(); break;
    case Filter:
      // The filter hides the record that Locate looks for. The flag is toggled, so a second call
      // from a nested handler takes the filter off again.
      ds.SetFilter("V <> '2'");
      ds.SetFiltered(!ds.Filtered());
      break;
    case SetField: ds.FieldByName("V").SetAsString("h"); break;
    default: break;
  }
}

// What a dataset must still hold after any cell: a pending record readable
// field by field, a walk that visits RecordCount records in order, and
// details showing only their master's records.
void ExpectWhole(Family& f, const std::string& cell) {
  // Handlers go first; otherwise the opens, cancels and moves below would fire them again and
  // change what is being checked.
  Uninstall(f.master);
  Uninstall(f.detail);
  for (TDataSet* ds : {static_cast<TDataSet*>(&f.master), static_cast<TDataSet*>(&f.detail)}) {
    if (!ds->Active()) ds->Open();
    ASSERT_EQ(ds->FieldCount(), 2) << cell;
    // The cell may have left an insert or edit pending. Its fields are read before it is
    // cancelled, because a pending record with broken storage would show up here.
    if (ds->State() != dsBrowse) {
      for (TField* field : ds->Fields()) (void)field->AsString();
      ds->Cancel();
    }
    ASSERT_EQ(ds->State(), dsBrowse) << cell;
  }
  // A cell may have switched a filter on. With both off, the walks cover the hidden records too.
  f.master.SetFiltered(false);
  f.detail.SetFiltered(false);
  int masters = 0;
  for (f.master.First(); !f.master.Eof(); f.master.Next()) {
    // The bound turns a walk that never reaches Eof into a failure instead of a hang; a cell's few
    // records stay far below it. The same counter is then the expected RecNo, so a skipped or
    // repeated position is caught.
    ASSERT_LT(++masters, 50) << cell;
    ASSERT_EQ(f.master.RecNo(), masters) << cell;
    const std::string key = f.master.FieldByName("K").AsString();
    int details = 0;
    // Moving the master should have re-selected the details, so each one seen here must carry the
    // current key. For an untouched family the inner walk counts 2, 1 and 1.
    for (f.detail.First(); !f.detail.Eof(); f.detail.Next()) {
      ASSERT_LT(++details, 50) << cell;
      ASSERT_EQ(f.detail.RecNo(), details) << cell;
      ASSERT_EQ(f.detail.FieldByName("K").AsString(), key) << cell;
      (void)f.detail.FieldByName("V").AsString();
    }
    ASSERT_EQ(details, f.detail.RecordCount()) << cell;
  }
  ASSERT_EQ(masters, f.master.RecordCount()) << cell;
}

// What one cell reports back: the message that came out of the trigger, and whether the handler
// nested too deeply.
struct Outcome {
  std::string error;  // empty when the trigger returned normally
  bool recursed = false;
};

// Runs one cell on a fresh Family, so no cell sees another's leftovers. The handler goes on the
// owner and performs the action on the target, which is either the owner itself or the other half
// of the pair. The caller gets the outcome of the trigger, while the state of the records is
// asserted here.
Outcome RunCell(Site site, bool onDetail, bool sameDataSet, Action action, bool viaThread, const std::string& cell) {
  Outcome outcome;
  Watchdog(cell, [&] {
    Family f;
    TDataSet& owner = onDetail ? static_cast<TDataSet&>(f.detail) : f.master;
    TDataSet& target = sameDataSet ? owner : (onDetail ? static_cast<TDataSet&>(f.master) : f.detail);
    int depth = 0;
    Install(owner, site, [&](TDataSet&) {
      // Eight nested calls are allowed and the ninth throws, which unwinds the recursion before
      // the stack runs out. The guard object doesn't exist yet at this point, so depth is lowered
      // by hand.
      if (++depth > 8) {
        outcome.recursed = true;
        --depth;
        throw EDatabaseError("recursão sem fim");
      }
      // Lowers depth again however the handler ends, including when the action throws. Without it,
      // handlers that run one after the other would be mistaken for nested ones.
      struct Leave {
        int& d;
        ~Leave() { --d; }
      } leave{depth};
      if (!viaThread) {
        Do(target, action);
        return;
      }
      // An exception that leaves a thread's function ends the program, so it is caught in the
      // helper, carried over and thrown again on the handler's own thread. The dataset then sees
      // the same refusal as in a direct call.
      std::exception_ptr failure;
      std::thread helper([&] {
        try {
          Do(target, action);
        } catch (...) {
          failure = std::current_exception();
        }
      });
      // The handler waits here, so a dataset that made the helper wait for the running operation
      // would deadlock. The join also makes it safe to read failure afterwards.
      helper.join();
      if (failure) std::rethrow_exception(failure);
    });
    try {
      Trigger(owner, site);
    } catch (const EDatabaseError& e) {
      outcome.error = e.Message();
      // An empty error stands for success, so an exception without a message needs a text of its
      // own to stay visible.
      if (outcome.error.empty()) outcome.error = "(sem mensagem)";
    }
    // Runs whether the trigger succeeded or threw, because a refused call must leave the records
    // whole too.
    ExpectWhole(f, cell);
  });
  return outcome;
}

// The sweep covers 18 sites, 2 owners, 2 targets, 16 actions and 2 ways of calling, which makes
// 2304 cells. It doesn't fix the answer of each one; it asks for no endless recursion outside
// After handlers and for whole records afterwards.
TEST(DataSetReentryTest, EveryHandlerTimesEveryCallWorksOrIsRefused) {
  int refused = 0;
  int cells = 0;
  for (int s = 0; s < kSites; ++s) {
    for (bool onDetail : {false, true}) {
      for (bool same : {true, false}) {
        for (int a = 0; a < kActions; ++a) {
          for (bool viaThread : {false, true}) {
            const std::string cell = std::string(kSiteNames[s]) + (onDetail ? " do detalhe" : " do mestre") + " x " +
                                     kActionNames[a] + (same ? " no mesmo" : " no outro") +
                                     (viaThread ? " por outro thread" : "");
            const Outcome o = RunCell(static_cast<Site>(s), onDetail, same, static_cast<Action>(a), viaThread, cell);
            ++cells;
            // An After handler that repeats the operation that fired it loops
            // by its own choice (bounded here); a Before handler must not.
            const bool after = std::string(kSiteNames[s]).rfind("After", 0) == 0;
            if (!after) {
              EXPECT_FALSE(o.recursed) << cell;
            }
            if (o.error == kBusy) ++refused;
            // An ASSERT inside a helper leaves just that helper, so the test has to look for a
            // fatal failure itself and stop at the first broken cell.
            if (::testing::Test::HasFatalFailure()) return;
          }
        }
      }
    }
  }
  // If handlers were not run, or refusals had another text, the sweep could pass without testing
  // much. At least one refusal must have been seen.
  EXPECT_GT(refused, 0);
  EXPECT_EQ(cells, kSites * 2 * 2 * kActions * 2);
}

// The cells whose answer is fixed: what a handler may do, and what it is
// refused because the operation it is called from is not finished.
TEST(DataSetReentryTest, KnownCells) {
  // The error is compared exactly with the one RunCell returns, and it is the same whether the
  // call is made directly or through another thread.
  struct Case {
    Site site;
    Action action;
    const char* error;
  };
  const Case cases[] = {
      {BeforePost, Post, kBusy},     {BeforeInsert, Append, kBusy}, {BeforeEdit, Edit, kBusy},
      {BeforeCancel, Cancel, kBusy}, {BeforeDelete, Delete, kBusy}, {BeforeDelete, Next, kBusy},
      {BeforeClose, Close, kBusy},   {BeforeOpen, Reopen, kBusy},   {BeforeScroll, Next, kBusy},
      {BeforeScroll, Empty, kBusy},  {OnValidate, Post, kBusy},     {OnValidate, Cancel, kBusy},
      {OnValidate, Delete, kBusy},   {OnValidate, SetField, kBusy}, {AfterPost, Append, ""},
      {AfterPost, Read, ""},         {BeforePost, Read, ""},        {BeforePost, SetField, ""},
      {AfterScroll, Next, ""},       {OnChange, SetField, ""},      {AfterInsert, SetField, ""},
      {BeforeInsert, Cancel, ""},    {AfterDelete, First, ""},
  };
  for (const Case& c : cases) {
    for (bool viaThread : {false, true}) {
      const std::string cell = std::string(kSiteNames[c.site]) + " x " + kActionNames[c.action];
      // These cells put the handler on the master and aim the action at the same dataset.
      const Outcome o = RunCell(c.site, false, true, c.action, viaThread, cell);
      EXPECT_FALSE(o.recursed) << cell;
      EXPECT_EQ(o.error, c.error) << cell;
    }
  }
}

// A master may not move while a detail's handler is choosing what to delete
// or where to scroll: the detail's operation would act on another record.
TEST(DataSetReentryTest, MasterRefusedWhileDetailIsBetweenBeforeAndAfter) {
  // The three sites lie inside a detail operation that has already settled on its record. The four
  // actions would each move, remove or close the master record beneath it, so the refusal must
  // travel out through the detail's trigger.
  for (Site site : {BeforeDelete, BeforeScroll, OnValidate}) {
    for (Action action : {Next, Delete, Empty, Close}) {
      const std::string cell = std::string(kSiteNames[site]) + " do detalhe x " + kActionNames[action] + " no mestre";
      const Outcome o = RunCell(site, true, false, action, false, cell);
      EXPECT_EQ(o.error, kBusy) << cell;
    }
  }
}

}  // namespace
}  // namespace zel::data
