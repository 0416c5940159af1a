// Calls made from the handlers of the XSD datasets (the writer's record and
// node handlers, the builder's dataset handler, dataset events fired while a
// document is read) and of the threaded timer: each either works or is
// refused at once, and the call it interrupts ends as it would have.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "../support/watchdog.h"
#include "../support/zel_test.h"
#include "legacy/TimerThread.h"
#include "legacy/zelUtils.h"
#include "legacy/zelXsdDataset.h"

namespace zel::gov {
namespace {

using zel::test::TempDir;
using zel::test::WriteFile;

using zel::test::Watchdog;

// What a call gave: "ok" or the message it was refused with.
std::string Outcome(const std::function<void()>& call) {
  try {
    call();
    return "ok";
  } catch (const zel::Exception& e) {
    return e.Message();
  }
}

// Another thread makes the call; the handler waits for it.
std::string OnAnotherThread(const std::function<void()>& call) {
  std::string outcome;
  std::thread other([&] { outcome = Outcome(call); });
  other.join();
  return outcome;
}

const char* const kSchema = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:n="urn:n"
    targetNamespace="urn:n" elementFormDefault="qualified">
  <xs:element name="nota"><xs:complexType><xs:sequence>
    <xs:element name="numero" type="xs:string"/>
    <xs:element name="item" maxOccurs="unbounded"><xs:complexType><xs:sequence>
      <xs:element name="cod" type="xs:string"/>
      <xs:element name="desc" type="xs:string" minOccurs="0"/>
    </xs:sequence><xs:attribute name="n" type="xs:string"/></xs:complexType></xs:element>
    <xs:element name="total" type="xs:string"/>
  </xs:sequence><xs:attribute name="versao" type="xs:string"/></xs:complexType></xs:element>
</xs:schema>)";

const char* const kDocument = R"(<nota xmlns="urn:n" versao="0.06"><numero>10</numero><item n="1"><cod>A</cod></item>)"
                              R"(<item n="2"><cod>B</cod><desc>d</desc></item><total>5.00</total></nota>)";

// A TX2 text that makes the same document.
const char* const kTx2 =
    "NOTA\nnumero=10\nversao=0.06\ntotal=5.00\nITEM\nnitem=1\ncod=A\nFIM ITEM\nITEM\nnitem=2\ncod=B\ndesc=d\n"
    "FIM ITEM\nFIM NOTA\n";

enum class Site { BeforeReadRecord, BeforeGenerateNode, BeforeCreateNewDataSet, ReaderDatasetEvent, Tx2DatasetEvent };
enum class Act {
  Property,
  Load,
  Write,
  Rebuild,
  ClearList,
  EmptyList,
  Setter,
  FileType,
  Handler,
  Other,
  ThreadCall,
  ThreadProperty
};

const char* Name(Site s) {
  switch (s) {
    case Site::BeforeReadRecord: return "OnBeforeReadRecord";
    case Site::BeforeGenerateNode: return "OnBeforeGenerateNode";
    case Site::BeforeCreateNewDataSet: return "OnBeforeCreateNewDataSet";
    case Site::ReaderDatasetEvent: return "AfterInsert durante a leitura";
    case Site::Tx2DatasetEvent: return "AfterPost durante a leitura do TX2";
  }
  return "";
}

const char* Name(Act a) {
  switch (a) {
    case Act::Property: return "lê uma propriedade";
    case Act::Load: return "carrega";
    case Act::Write: return "grava";
    case Act::Rebuild: return "gera de novo";
    case Act::ClearList: return "limpa a lista";
    case Act::EmptyList: return "esvazia os datasets";
    case Act::Setter: return "muda uma propriedade";
    case Act::FileType: return "muda o tipo de arquivo";
    case Act::Handler: return "pede um manipulador";
    case Act::Other: return "usa outro objeto";
    case Act::ThreadCall: return "outro thread grava e espera";
    case Act::ThreadProperty: return "outro thread lê e espera";
  }
  return "";
}

class XsdReentryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHostFolder(dir_.Path());
    WriteFile(dir_.Path() + "nota.xsd", kSchema);
    mapping_ = WriteFile(dir_.Path() + "map.ini",
                         "[comandos]\nnota.insert=NOTA\nnota.post=FIM NOTA\nitem.insert=ITEM\nitem.post=FIM ITEM\n"
                         "[nota]\nnumero=nota/numero\nversao=nota/@versao\ntotal=nota/total\ncod=nota/item/cod\n"
                         "desc=nota/item/desc\nnitem=nota/item/@n\n"
                         "[Config]\nXsdFile=nota.xsd\nXSDElementName=nota\n");
    tx2_ = WriteFile(dir_.Path() + "nota.tx2", kTx2);
  }
  void TearDown() override { SetHostFolder(""); }
  std::unique_ptr<TzelXSDDataset> Make(bool generate = true) {
    return std::make_unique<TzelXSDDataset>(mapping_, "config", generate);
  }
  // The document a fresh object writes after reading kDocument.
  std::string Fresh() {
    auto ds = Make();
    ds->LoadFromXMLContent(kDocument);
    return ds->AsXML();
  }
  // What the handler does to `ds` (its own object) in the middle of a call.
  std::string Do(Act act, TzelXSDDataset& ds) {
    switch (act) {
      case Act::Property:
        return Outcome([&] {
          if (ds.XMLHeader() != "" || ds.XsdFile() != dir_.Path() + "nota.xsd") {
            throw zel::Exception("propriedade errada");
          }
        });
      case Act::Load: return Outcome([&] { ds.LoadFromXMLContent(kDocument); });
      case Act::Write: return Outcome([&] { (void)ds.AsXML(); });
      case Act::Rebuild: return Outcome([&] { ds.CreateXSDDataset(); });
      case Act::ClearList: return Outcome([&] { ds.DataSetList().Clear(); });
      case Act::EmptyList: return Outcome([&] { ds.DataSetList().CleanDataSetsInList(); });
      case Act::Setter: return Outcome([&] { ds.SetXMLHeader("<?xml version=\"1.0\"?>"); });
      case Act::FileType: return Outcome([&] { ds.SetFileType(ftTx2); });
      case Act::Handler: return Outcome([&] { (void)ds.DataSetByName("item").Count(); });
      case Act::Other:
        return Outcome([&] {
          auto other = Make();
          other->LoadFromXMLContent(kDocument);
          if (other->AsXML() != fresh_) throw zel::Exception("outro objeto errado");
        });
      case Act::ThreadCall: return OnAnotherThread([&] { (void)ds.AsXML(); });
      case Act::ThreadProperty:
        return OnAnotherThread([&] {
          if (ds.XMLHeader() != "" || ds.XsdFile() != dir_.Path() + "nota.xsd") {
            throw zel::Exception("propriedade errada");
          }
        });
    }
    return "";
  }

  TempDir dir_;
  std::string mapping_;
  std::string tx2_;
  std::string fresh_;
};

TEST_F(XsdReentryTest, every_handler_times_every_kind_of_call) {
  fresh_ = Fresh();
  const std::string refused = "operação em andamento";
  for (Site site : {Site::BeforeReadRecord, Site::BeforeGenerateNode, Site::BeforeCreateNewDataSet,
                    Site::ReaderDatasetEvent, Site::Tx2DatasetEvent}) {
    for (Act act : {Act::Property, Act::Load, Act::Write, Act::Rebuild, Act::ClearList, Act::EmptyList, Act::Setter,
                    Act::FileType, Act::Handler, Act::Other, Act::ThreadCall, Act::ThreadProperty}) {
      const std::string cell = std::string(Name(site)) + " × " + Name(act);
      SCOPED_TRACE(cell);
      // While datasets are made no handler of them is handed out.
      const bool generating = site == Site::BeforeCreateNewDataSet;
      const bool works = act == Act::Property || act == Act::Other || act == Act::ThreadProperty ||
                         (act == Act::Handler && !generating);
      Watchdog(cell, [&] {
        auto ds = Make(!generating);
        std::string outcome = "(não chamado)";
        bool first = true;
        auto once = [&] {
          if (!first) return;
          first = false;
          outcome = Do(act, *ds);
        };
        switch (site) {
          case Site::BeforeReadRecord:
            ds->LoadFromXMLContent(kDocument);
            ds->SetOnBeforeReadRecord([&](TZelXSDClientDataSet& d) {
              ds->BeforeReadRecord(d);
              once();
            });
            EXPECT_EQ(ds->AsXML(), fresh_);
            break;
          case Site::BeforeGenerateNode:
            ds->LoadFromXMLContent(kDocument);
            ds->SetOnBeforeGenerateNode([&](data::TField&, int&) { once(); });
            EXPECT_EQ(ds->AsXML(), fresh_);
            break;
          case Site::BeforeCreateNewDataSet:
            ds->SetOnBeforeCreateNewDataSet([&](TZelXSDClientDataSet&) { once(); });
            ds->CreateXSDDataset();
            ds->LoadFromXMLContent(kDocument);
            EXPECT_EQ(ds->AsXML(), fresh_);
            break;
          case Site::ReaderDatasetEvent:
            ds->GetDataSetByName("item")->SetAfterInsert([&](data::TDataSet&) { once(); });
            ds->LoadFromXMLContent(kDocument);
            EXPECT_EQ(ds->AsXML(), fresh_);
            break;
          case Site::Tx2DatasetEvent:
            ds->GetDataSetByName("item")->SetAfterPost([&](data::TDataSet&) { once(); });
            ds->LoadFromTx2(tx2_);
            EXPECT_EQ(ds->AsXML(), fresh_);
            break;
        }
        EXPECT_EQ(outcome, works ? "ok" : refused);
        // Once the call is over, the object takes every call again.
        ds->SetXMLHeader("");
        EXPECT_EQ(ds->AsXML(), fresh_);
      });
    }
  }
}

// A thread that is not in a handler and finds the object in a call is
// refused at once, and the call goes on unharmed.
TEST_F(XsdReentryTest, another_thread_during_a_write_is_refused_at_once) {
  fresh_ = Fresh();
  Watchdog("outro thread", [&] {
    auto ds = Make();
    ds->LoadFromXMLContent(kDocument);
    std::promise<void> inside, release;
    std::shared_future<void> go = release.get_future().share();
    bool first = true;
    ds->SetOnBeforeReadRecord([&](TZelXSDClientDataSet& d) {
      ds->BeforeReadRecord(d);
      if (!first) return;
      first = false;
      inside.set_value();
      go.wait();
    });
    std::string written;
    std::thread writer([&] { written = ds->AsXML(); });
    inside.get_future().wait();
    EXPECT_EQ(Outcome([&] { ds->LoadFromXMLContent(kDocument); }), "operação em andamento");
    EXPECT_EQ(Outcome([&] { (void)ds->AsXML(); }), "operação em andamento");
    EXPECT_EQ(Outcome([&] { (void)ds->DataSetByName("item"); }), "operação em andamento");
    EXPECT_EQ(ds->XMLHeader(), "");
    release.set_value();
    writer.join();
    EXPECT_EQ(written, fresh_);
  });
}

// The timer's handler: one run per tick, whatever it calls.
TEST(TimerReentryTest, a_handler_that_processes_pending_ticks_runs_once_per_tick) {
  enum class TimerAct { Property, Synchronize, Setter, Other, ThreadSetter };
  for (TimerAct act :
       {TimerAct::Property, TimerAct::Synchronize, TimerAct::Setter, TimerAct::Other, TimerAct::ThreadSetter}) {
    SCOPED_TRACE(static_cast<int>(act));
    Watchdog("timer", [&] {
      TThreadedTimer t;
      int depth = 0, deepest = 0, runs = 0;
      bool nested = true;
      t.SetOnTimer([&](TThreadedTimer& sender) {
        ++runs;
        deepest = std::max(deepest, ++depth);
        switch (act) {
          case TimerAct::Property: EXPECT_EQ(sender.Interval(), 1); break;
          case TimerAct::Synchronize:
            // What a handler that keeps a window alive does.
            nested = sender.CheckSynchronize(0) || sender.CheckSynchronize(20);
            break;
          case TimerAct::Setter: sender.SetInterval(2); break;
          case TimerAct::Other: {
            TThreadedTimer other;
            int ticks = 0;
            other.SetOnTimer([&](TThreadedTimer&) { ++ticks; });
            other.SetInterval(1);
            other.SetEnabled(true);
            EXPECT_TRUE(other.CheckSynchronize(10000));
            EXPECT_EQ(ticks, 1);
            break;
          }
          case TimerAct::ThreadSetter: std::thread([&] { sender.SetInterval(3); }).join(); break;
        }
        --depth;
      });
      t.SetInterval(1);
      t.SetEnabled(true);
      ASSERT_TRUE(t.CheckSynchronize(10000));
      ASSERT_TRUE(t.CheckSynchronize(10000));
      t.SetEnabled(false);
      EXPECT_EQ(deepest, 1);
      EXPECT_EQ(runs, 2);
      if (act == TimerAct::Synchronize) {
        EXPECT_FALSE(nested);
      }
    });
  }
}

}  // namespace
}  // namespace zel::gov
