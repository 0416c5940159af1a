// The Tavix control's test fixture: loaded by ProgID from a temporary
// registry, with the test SAT driver behind the component, a stand-in
// signer and an events sink a test steers.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "cfesat/core/test_support.h"
#include "cfesat/zelCFeSat.h"
#include "zel/com/object.h"
#include "zel/com/ole.h"
#include "zel/com/registry.h"
#include "zel/com/support.h"
#include "zel/control/tavix.h"
#include "zelgov/zelGovX.h"
#include "zelgovx/signer.h"

namespace zel::control {
namespace {

using test::ReadAll;
using test::ReadRecords;
using test::ScopedEnv;
using test::TempDir;

// std::system returns a wait status, not the exit code, so it is decoded here: a child ending with
// exit(3) gives 3. A child killed by a signal, or one that could not be started, gives -1, which
// no exit code can equal.
inline int Run(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}
// The arguments go between the silent switch and the library path; an empty string, as SetUp
// passes, leaves the plain registration command.
inline int RunRegsvr(const std::string& args) { return Run(std::string(ZEL_REGSVR) + " /s " + args + " " + ZEL_TAVIX); }

// The events sink of a host; `on_event` runs inside each event.
class Sink final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    *ppv = nullptr;
    // The events interface is answered with the IDispatch pointer because events arrive through
    // Invoke alone.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IzelTavixEvents) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    std::string call = std::to_string(id);
    // rgvarg holds the arguments last first, so counting down restores call order: event 201 with
    // texts a and b is recorded as "201:a|b". An argument that is not a BSTR shows as "?", and an
    // event without arguments is the bare id.
    for (UINT i = p->cArgs; i-- > 0;) {
      call += i + 1 == p->cArgs ? ":" : "|";
      call += p->rgvarg[i].vt == VT_BSTR ? BstrToUtf8(p->rgvarg[i].bstrVal) : "?";
    }
    if (flags != DISPATCH_METHOD || p->cNamedArgs != 0) call += " (not a plain method call)";
    // Recorded before the hook runs, so on_event already finds its own event in calls, and events
    // fired from within the hook come after it.
    calls.push_back(call);
    if (on_event) on_event(id);
    return result;
  }

  std::vector<std::string> calls;
  // Runs on the thread that fires the event, before Invoke returns. A hook that captures a test's
  // locals by reference must be cleared before those locals go out of scope.
  std::function<void(DISPID)> on_event;
  // Handed back from each Invoke, so a test can play a host whose event handler fails.
  HRESULT result = S_OK;

 private:
  // Starts at 1 for the creator's own reference; Connect hands that one to a ComPtr with Attach
  // instead of adding another.
  std::atomic<ULONG> refs_{1};
};

// A component whose progress report throws what a test chooses when its
// certificate listing starts.
inline std::function<void()> g_throw;
class ThrowingComponent : public TzelCFeSat {
 protected:
  void DoOnProgressLog(const std::string& aLogMessage) override {
    // The match is on the exact text, so a changed wording of this message would silently disarm
    // the throw. When g_throw does throw, the base class never gets the message.
    if (g_throw && aLogMessage == "Iniciando a listagem dos certificados.") g_throw();
    TzelCFeSat::DoOnProgressLog(aLogMessage);
  }
};
inline TzelCFeSat* NewThrowingComponent() { return new ThrowingComponent; }
// The return type is there only to fit the factory hook's signature; no component is ever
// returned.
inline TzelCFeSat* FailToCreate() { throw zel::Exception("Sem memória para o componente"); }

class Signer final : public govx::ISigner {
 public:
  // Both inputs show in the result, so a test can check what was signed: an empty name and message
  // "X" give "SIG(:X)".
  std::string SignMessageSAT(const std::string& name, const std::string& message) override {
    return "SIG(" + name + ":" + message + ")";
  }
  std::vector<std::string> ListCertificates() override { return names; }
  // Static because the factory makes the Signer instances itself; a test sets the list without
  // holding one.
  static inline std::vector<std::string> names;
};

inline std::string Upper(std::string s) {
  // The cast to unsigned char matters for UTF-8 text: passing a negative char to toupper is
  // undefined.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
inline std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class Tavix : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the control exists, as the baseline TearDown compares with.
    bstrs_ = LiveBstrCount();
    // Registration has to come before New, which finds the class by its ProgID.
    ASSERT_EQ(RunRegsvr(""), 0);
    // S_OK exactly: S_FALSE would mean that COM was still initialized on this thread, for instance
    // by an earlier test.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // Held open so the test hooks stay reachable between controls.
    lib_ = dlopen(ZEL_TAVIX, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    set_factory_ = reinterpret_cast<void (*)(TzelCFeSat * (*)())>(dlsym(lib_, "TEST_TavixSetComponentFactory"));
    set_reporter_ = reinterpret_cast<SetCreationReporterFn>(dlsym(lib_, "TavixSetCreationReporter"));
    ASSERT_NE(set_factory_, nullptr);
    ASSERT_NE(set_reporter_, nullptr);
    previous_signer_ = SetGovSignerFactory([] { return std::make_unique<Signer>(); });
    ctl_ = New();
    ASSERT_TRUE(ctl_);
  }
  void TearDown() override {
    // The control goes first, since releasing it runs code in the library, which must still be
    // loaded. The hooks are cleared next, while their addresses are valid, and dlclose comes last.
    ctl_.Reset();
    set_factory_(nullptr);
    set_reporter_(nullptr);
    SetGovSignerFactory(previous_signer_);
    g_throw = nullptr;
    TakeErrorInfo();
    CoFreeUnusedLibrariesEx(0, 0);
    CoUninitialize();
    if (lib_) dlclose(lib_);
    EXPECT_EQ(LiveBstrCount(), bstrs_) << "BSTRs left behind";
  }

  // A test that makes creation fail passes the HRESULT it expects; the mismatch is reported here,
  // and the caller still has to check the pointer before using it.
  ComPtr<IzelTavix> New(HRESULT expected = S_OK) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Tavix.zelTavix", &clsid), S_OK);
    ComPtr<IzelTavix> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IzelTavix::kIid, p.out_void()), expected);
    return p;
  }
  // Settings that pass the component's parameter check, with the test driver.
  void Configure(IzelTavix* t) {
    // ASSERT_EQ leaves only this lambda, so after a refused value the remaining settings are still
    // written.
    auto put = [&](HRESULT (IzelTavix::*f)(BSTR), const std::string& v) {
      Bstr b(v);
      ASSERT_EQ((t->*f)(b.get()), S_OK) << v;
    };
    put(&IzelTavix::put_NomeDllSat, ZEL_TEST_DRIVER);
    put(&IzelTavix::put_CNPJContribuinte, "11111111111111");
    put(&IzelTavix::put_CnpjSoftwareHouse, "22222222222222");
    put(&IzelTavix::put_UF, "SP");
    put(&IzelTavix::put_CodigoAtivacao, "12345678");
    put(&IzelTavix::put_DiretorioLog, dir_.Path() + "Log/");
    put(&IzelTavix::put_DiretorioLogErro, dir_.Path() + "LogErro/");
    put(&IzelTavix::put_DiretorioCopiaSeguranca, dir_.Path() + "Copia/");
    put(&IzelTavix::put_DiretorioTemplates, std::string(ZEL_SOURCE_DIR) + "Templates/");
  }
  // The caller gets the sink and the cookie, while point_ keeps the connection point for the later
  // Unadvise. A second Connect replaces point_, so a test with two connections must keep the first
  // one itself.
  ComPtr<Sink> Connect(IzelTavix* t, DWORD* cookie) {
    ComPtr<IConnectionPointContainer> cpc;
    EXPECT_EQ(ComPtr<IzelTavix>(t).As(IID_IConnectionPointContainer, &cpc), S_OK);
    EXPECT_EQ(cpc->FindConnectionPoint(IID_IzelTavixEvents, point_.out()), S_OK);
    auto sink = ComPtr<Sink>::Attach(new Sink);
    EXPECT_EQ(point_->Advise(sink.get(), cookie), S_OK);
    return sink;
  }
  std::string Venda() { return ReadAll(std::string(ZEL_CFESAT_TEST_DATA) + "venda_valida.xml"); }
  std::vector<std::vector<std::string>> DriverCalls() { return ReadRecords(record_); }
  std::string ReadText(HRESULT (IzelTavix::*get)(BSTR*)) {
    Bstr b;
    EXPECT_EQ((ctl_.get()->*get)(b.out()), S_OK);
    return b.Utf8();
  }
  // Returns the HRESULT unchecked, unlike ReadText, so that tests can also assert refusals.
  HRESULT WriteText(HRESULT (IzelTavix::*put)(BSTR), const std::string& v) {
    Bstr b(v);
    return (ctl_.get()->*put)(b.get());
  }
  // Late-bound call by name (in the letter case given).
  HRESULT Late(const std::string& name, WORD flags, std::vector<Variant> args, Variant* result,
               EXCEPINFO* excep = nullptr) {
    return CallByName(ctl_.get(), name, flags, args, result ? result->out() : nullptr, excep);
  }
  std::string LateText(const std::string& name) {
    Variant v;
    EXPECT_EQ(Late(name, DISPATCH_PROPERTYGET, {}, &v), S_OK) << name;
    Variant t;
    // Converting to text lets numeric and boolean properties be compared as strings too.
    EXPECT_EQ(VariantChangeType(t.out(), v.get(), 0, VT_BSTR), S_OK);
    return BstrToUtf8(t.get()->bstrVal);
  }

  // Declaration order matters: the members below build their values from dir_, and as destruction
  // runs in reverse, the environment guards go before the directory does.
  TempDir dir_;
  ScopedEnv env_{"ZEL_COM_REGISTRY", dir_.Path()};
  std::string record_ = dir_.Path() + "record.bin";
  ScopedEnv record_env_{"SATTEST_RECORD", record_};
  long bstrs_ = 0;
  void* lib_ = nullptr;
  void (*set_factory_)(TzelCFeSat* (*)()) = nullptr;
  SetCreationReporterFn set_reporter_ = nullptr;
  GovSignerFactory previous_signer_;
  ComPtr<IConnectionPoint> point_;
  ComPtr<IzelTavix> ctl_;
};

}  // namespace
}  // namespace zel::control
