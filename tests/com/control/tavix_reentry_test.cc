// Calls during a call on the Tavix control: with a sink connected, threads
// that are not inside an event wait for the member in progress; from inside
// an event the sink may read, work on a given document and call another
// control, while setters and device operations are refused at once; a
// thread the sink waits for is refused after a bounded wait, saying so; a
// property-bag load tells the caller's error log what it skipped, and fails
// as a whole when it cannot run. Every cell runs under a watchdog.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cfesat/print/fake_report_engine.h"
#include "cfesat/zelCFeSatEmUso.h"
#include "com/control/memory_bag.h"
#include "com/control/tavix_fixture.h"

namespace zel::control {
namespace {

// Runs one cell on a thread of its own (in the multithreaded apartment) and
// waits for it within `limit`; a cell still running then is a hang.
void Cell(const std::string& name, const std::function<void()>& body,
          std::chrono::seconds limit = std::chrono::seconds(120)) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread t([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    body();
    CoUninitialize();
    done.set_value();
  });
  if (finished.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "a célula \"%s\" não terminou: travou\n", name.c_str());
    std::fflush(stderr);
    std::abort();
  }
  t.join();
}

struct Outcome {
  HRESULT hr = S_OK;
  std::string text, error;
};
template <class F>
Outcome Call(F&& f) {
  Outcome o;
  Bstr out;
  o.hr = f(out);
  o.text = out.Utf8();
  o.error = TakeErrorInfo().description;
  return o;
}

class TavixReentry : public Tavix {
 protected:
  void TearDown() override {
    SetEsperaDuranteEvento(std::chrono::milliseconds(5000));
    Tavix::TearDown();
  }
  Outcome Sell(IzelTavix* t, LONG session) {
    return Call([&](Bstr& out) {
      Bstr venda(Venda());
      return t->EnviarDadosVenda(session, venda.get(), out.out());
    });
  }
};

// Two threads x 40 sales on one control with a sink that only counts: both
// sell 40, none is refused; each event reached the sink.
TEST_F(TavixReentry, TwoThreadsSellingWithACountingSinkBothSellEverything) {
  Configure(ctl_.get());
  DWORD cookie = 0;
  auto sink = Connect(ctl_.get(), &cookie);
  std::atomic<int> events{0};
  sink->on_event = [&](DISPID) { ++events; };
  std::atomic<int> sold[2] = {{0}, {0}};
  std::vector<std::string> errors;
  std::mutex mu;
  Cell("duas vendedoras", [&] {
    const auto seller = [&](int who) {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < 40; ++i) {
        const LONG session = 1000 * (who + 1) + i;
        const Outcome o = Sell(ctl_.get(), session);
        if (o.hr == S_OK && o.text.rfind(std::to_string(session) + "|06000|", 0) == 0) {
          ++sold[who];
        } else {
          const std::lock_guard<std::mutex> l(mu);
          errors.push_back(o.error);
        }
      }
      CoUninitialize();
    };
    std::thread a(seller, 0), b(seller, 1);
    a.join();
    b.join();
  });
  EXPECT_EQ(sold[0].load(), 40);
  EXPECT_EQ(sold[1].load(), 40);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_GE(events.load(), 80 * 4);
  sink->on_event = nullptr;
  point_->Unadvise(cookie);
}

// A settings thread writing QtdeCopias 200 times during sales with a
// counting sink: no write is refused, and every sale ends whole.
TEST_F(TavixReentry, ASettingsThreadDuringSalesIsNeverRefused) {
  Configure(ctl_.get());
  DWORD cookie = 0;
  auto sink = Connect(ctl_.get(), &cookie);
  sink->on_event = [](DISPID) {};
  std::atomic<int> writes{0}, sold{0};
  std::vector<std::string> errors;
  std::mutex mu;
  Cell("ajustes durante vendas", [&] {
    std::thread seller([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < 20; ++i)
        if (Sell(ctl_.get(), 300 + i).hr == S_OK) ++sold;
      CoUninitialize();
    });
    std::thread settings([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < 200; ++i) {
        if (ctl_->put_QtdeCopias(1 + i % 3) == S_OK) {
          ++writes;
        } else {
          const std::lock_guard<std::mutex> l(mu);
          errors.push_back(TakeErrorInfo().description);
        }
      }
      CoUninitialize();
    });
    seller.join();
    settings.join();
  });
  EXPECT_EQ(writes.load(), 200);
  EXPECT_EQ(sold.load(), 20);
  EXPECT_TRUE(errors.empty()) << errors.front();
  sink->on_event = nullptr;
  point_->Unadvise(cookie);
}

// What the sink does from inside an event of a sale, each at the OnLog and
// at the OnProgressLog events: a read and the document members work (with
// their own document's result), another control sells, setters and device
// operations are refused at once and change nothing.
TEST_F(TavixReentry, FromInsideAnEventTheSinkGetsWhatAnEventMayDo) {
  Configure(ctl_.get());
  test::ScopedFakeReportEngine engine;
  engine.exportar = [](const govx::ReportSettings& s) { return "PDF de " + s.saveAs; };
  ASSERT_EQ(WriteText(&IzelTavix::put_ModeloImpressao, test::WriteFile(dir_.Path() + "meu.rtm", "modelo")), S_OK);
  const std::string ad = test::Impressao("venda_sat.xml");
  const std::string tx2 = ReadAll(std::string(ZEL_SOURCE_DIR) + "samples/lote_exemplo.tx2");
  ComPtr<IzelTavix> other = New();
  Configure(other.get());
  Outcome batchAlone = Call([&](Bstr& out) {
    Bstr l(tx2), v("ve0006");
    return ctl_->ConverterLoteParaXml(l.get(), v.get(), out.out());
  });
  ASSERT_EQ(batchAlone.hr, S_OK);
  struct Work {
    const char* name;
    std::function<Outcome()> run;
    std::function<void(const Outcome&)> check;
  };
  const std::string pdf = dir_.Path() + "dentro.pdf";
  const std::vector<Work> works = {
      {"get_UF", [&] { return Call([&](Bstr& out) { return ctl_->get_UF(out.out()); }); },
       [](const Outcome& o) { EXPECT_EQ(o.text, "SP"); }},
      {"ExportarCFeSAT",
       [&] {
         return Call([&](Bstr&) {
           Bstr x(ad), m(""), p(pdf);
           return ctl_->ExportarCFeSAT(x.get(), m.get(), fePDF, p.get());
         });
       },
       [&](const Outcome& o) {
         EXPECT_EQ(o.hr, S_OK) << o.error;
         ASSERT_FALSE(engine.calls.empty()) << o.error;
         EXPECT_EQ(engine.calls.back().settings.xml, ad);
         EXPECT_EQ(ReadAll(pdf), "PDF de " + pdf);
       }},
      {"ConverterLoteParaXml",
       [&] {
         return Call([&](Bstr& out) {
           Bstr l(tx2), v("ve0006");
           return ctl_->ConverterLoteParaXml(l.get(), v.get(), out.out());
         });
       },
       [&](const Outcome& o) { EXPECT_EQ(o.text, batchAlone.text); }},
      {"GerarSignAC",
       [&] {
         return Call([&](Bstr& out) {
           Bstr a("11111111111111"), b("33333333333333");
           return ctl_->GerarSignAC(a.get(), b.get(), out.out());
         });
       },
       [](const Outcome& o) { EXPECT_EQ(o.text, "SIG(:3333333333333311111111111111)") << o.error; }},
      {"outro controle: EnviarDadosVenda", [&] { return Sell(other.get(), 77); },
       [](const Outcome& o) { EXPECT_EQ(o.text.rfind("77|06000|", 0), 0u) << o.error; }},
      {"put_QtdeCopias", [&] { return Call([&](Bstr&) { return ctl_->put_QtdeCopias(3); }); },
       [](const Outcome& o) {
         EXPECT_EQ(o.hr, E_UNEXPECTED);
         EXPECT_EQ(o.error, kOperacaoEmAndamento);
       }},
      {"put_UF",
       [&] {
         return Call([&](Bstr&) {
           Bstr v("RJ");
           return ctl_->put_UF(v.get());
         });
       },
       [](const Outcome& o) { EXPECT_EQ(o.error, kOperacaoEmAndamento); }},
      {"ConsultarSAT", [&] { return Call([&](Bstr& out) { return ctl_->ConsultarSAT(5, out.out()); }); },
       [](const Outcome& o) {
         EXPECT_EQ(o.hr, E_UNEXPECTED);
         EXPECT_EQ(o.error, kOperacaoEmAndamento);
         EXPECT_EQ(o.text, "");
       }},
      {"EnviarDadosVenda", [&] { return Sell(ctl_.get(), 78); },
       [](const Outcome& o) { EXPECT_EQ(o.error, kOperacaoEmAndamento); }},
  };
  DWORD cookie = 0;
  auto sink = Connect(ctl_.get(), &cookie);
  int cells = 0;
  for (DISPID point : {DISPID(201), DISPID(202)}) {
    for (const Work& w : works) {
      const std::string name = std::string(w.name) + (point == 201 ? " em OnLog" : " em OnProgressLog");
      SCOPED_TRACE(name);
      Cell(name, [&] {
        engine.calls.clear();
        bool done = false;
        Outcome got;
        sink->on_event = [&](DISPID id) {
          if (id != point || done) return;
          done = true;
          got = w.run();
        };
        const Outcome sale = Sell(ctl_.get(), 50);
        EXPECT_EQ(sale.text.rfind("50|06000|", 0), 0u) << sale.error;
        EXPECT_TRUE(done);
        w.check(got);
        sink->on_event = nullptr;
      });
      ++cells;
    }
  }
  EXPECT_EQ(cells, 2 * static_cast<int>(works.size()));
  int copies = 0;
  EXPECT_EQ(ctl_->get_QtdeCopias(&copies), S_OK);
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(ReadText(&IzelTavix::get_UF), "SP");
  point_->Unadvise(cookie);
}

// A sink that hands a call to another thread and waits for it: a read is
// answered at once (the UI thread of a host reads a setting); anything else
// is refused after a bounded wait, saying so; the sale ends whole and
// nothing hangs.
TEST_F(TavixReentry, AThreadTheSinkWaitsForIsRefusedAfterABoundedWait) {
  Configure(ctl_.get());
  SetEsperaDuranteEvento(std::chrono::milliseconds(200));
  struct Work {
    const char* name;
    std::function<HRESULT()> run;
  };
  const std::vector<Work> works = {
      {"ConverterLoteParaXml",
       [&] {
         Bstr l("INCLUIR"), v("ve0006"), out;
         return ctl_->ConverterLoteParaXml(l.get(), v.get(), out.out());
       }},
      {"put_QtdeCopias", [&] { return ctl_->put_QtdeCopias(2); }},
      {"ConsultarSAT",
       [&] {
         Bstr out;
         return ctl_->ConsultarSAT(6, out.out());
       }},
  };
  DWORD cookie = 0;
  auto sink = Connect(ctl_.get(), &cookie);
  Cell("get_UF e get_QtdeCopias", [&] {
    int reads = 0;
    sink->on_event = [&](DISPID) {
      std::thread([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        Bstr uf;
        int copies = 0;
        if (ctl_->get_UF(uf.out()) == S_OK && uf.Utf8() == "SP" && ctl_->get_QtdeCopias(&copies) == S_OK && copies == 1)
          ++reads;
        CoUninitialize();
      }).join();
    };
    EXPECT_EQ(Sell(ctl_.get(), 59).text.rfind("59|06000|", 0), 0u);
    EXPECT_GE(reads, 4);
    EXPECT_EQ(static_cast<std::size_t>(reads), sink->calls.size());
    sink->on_event = nullptr;
  });
  for (const Work& w : works) {
    Cell(w.name, [&] {
      bool done = false;
      HRESULT hr = S_OK;
      std::string error;
      sink->on_event = [&](DISPID) {
        if (std::exchange(done, true)) return;
        std::thread([&] {
          CoInitializeEx(nullptr, COINIT_MULTITHREADED);
          hr = w.run();
          error = TakeErrorInfo().description;
          CoUninitialize();
        }).join();
      };
      EXPECT_EQ(Sell(ctl_.get(), 60).text.rfind("60|06000|", 0), 0u);
      EXPECT_EQ(hr, E_UNEXPECTED) << w.name;
      EXPECT_EQ(error, kOperacaoEmAndamentoEsperaEsgotada) << w.name;
      sink->on_event = nullptr;
    });
  }
  int copies = 0;
  EXPECT_EQ(ctl_->get_QtdeCopias(&copies), S_OK);
  EXPECT_EQ(copies, 1);
  point_->Unadvise(cookie);
}

// ---- property bags ------------------------------------------------------------------------------

class Bag final : public test::MemoryBag<IPropertyBag> {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    *ppv = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IPropertyBag)) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }  // lives on the test's stack
  ULONG Release() override { return 1; }
};

// A container's error log: each property it was told of, with the reason.
class ErrorLog final : public IErrorLog {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    *ppv = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IErrorLog)) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT AddError(LPCOLESTR name, EXCEPINFO* info) override {
    entries.push_back(Utf16ToUtf8(name) + ": " + (info ? BstrToUtf8(info->bstrDescription) : "?") + " (" +
                      (info && FAILED(info->scode) ? "falha" : "?") + ")");
    return S_OK;
  }
  std::vector<std::string> entries;
};

// A bag whose values a property refuses: each refused property is told to
// the caller's log with its reason, the others load.
TEST_F(TavixReentry, ABagLoadTellsTheErrorLogWhatItSkipped) {
  ComPtr<IPersistPropertyBag> persist;
  ASSERT_EQ(ctl_.As(IID_IPersistPropertyBag, &persist), S_OK);
  Bag bag;
  bag.values["UF"] = "rj";
  bag.values["NomeDllSat"] = std::string("driver\0.so", 10);
  bag.values["DiretorioTemplates"] = std::string("Tem\0plates/", 11);
  ErrorLog log;
  ASSERT_EQ(persist->Load(&bag, &log), S_OK);
  EXPECT_EQ(ReadText(&IzelTavix::get_UF), "RJ");
  EXPECT_EQ(ReadText(&IzelTavix::get_NomeDllSat), "");
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].rfind("DiretorioTemplates: ", 0), 0u) << log.entries[0];
  EXPECT_EQ(log.entries[1].rfind("NomeDllSat: ", 0), 0u) << log.entries[1];
  for (const std::string& e : log.entries) {
    EXPECT_NE(e.find("não pode conter o caractere nulo (U+0000)."), std::string::npos) << e;
    EXPECT_NE(e.find("(falha)"), std::string::npos) << e;
  }
}

// A load called from inside an event cannot run at all: it fails as a
// whole with error information and changes nothing; from another thread
// it waits for the member in progress and then loads.
TEST_F(TavixReentry, ABagLoadFromInsideAnEventFailsAsAWhole) {
  Configure(ctl_.get());
  ComPtr<IPersistPropertyBag> persist;
  ASSERT_EQ(ctl_.As(IID_IPersistPropertyBag, &persist), S_OK);
  Bag bag;
  bag.values["UF"] = "rj";
  ErrorLog log;
  DWORD cookie = 0;
  auto sink = Connect(ctl_.get(), &cookie);
  HRESULT inside = S_OK;
  std::string error;
  bool done = false;
  Cell("Load dentro de um evento", [&] {
    sink->on_event = [&](DISPID) {
      if (std::exchange(done, true)) return;
      inside = persist->Load(&bag, &log);
      error = TakeErrorInfo().description;
    };
    EXPECT_EQ(Sell(ctl_.get(), 70).text.rfind("70|06000|", 0), 0u);
  });
  sink->on_event = nullptr;
  EXPECT_EQ(inside, E_UNEXPECTED);
  EXPECT_EQ(error, kOperacaoEmAndamento);
  EXPECT_TRUE(log.entries.empty());
  EXPECT_EQ(ReadText(&IzelTavix::get_UF), "SP");
  // Outside an event the same load goes in whole.
  ASSERT_EQ(persist->Load(&bag, &log), S_OK);
  EXPECT_EQ(ReadText(&IzelTavix::get_UF), "RJ");
  point_->Unadvise(cookie);
}

}  // namespace
}  // namespace zel::control
