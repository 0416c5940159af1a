// The ActiveX component base, through a sample control server that the test
// (a container) loads by ProgID: ambient user mode, the placeholder,
// FreezeEvents, the registry keys, the connection rules and property bags.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <utility>
#include <map>
#include <string>
#include <vector>

#include "memory_bag.h"
#include "sample_control_iface.h"
#include "support/zel_test.h"
#include "zel/com/ole.h"
#include "zel/com/registry.h"
#include "zel/com/support.h"

namespace samplectl {
namespace {

// Runs the registration tool on the sample library in a child process and waits for it. Gives the
// tool's exit code, or -1 when it did not exit normally, so callers compare with 0.
int RunRegsvr(const std::string& args) {
  const std::string cmd = std::string(ZEL_REGSVR) + " /s " + args + " " + ZEL_SAMPLE_CONTROL;
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Counted COM object whose lifetime the test controls; `destroyed` tells.
template <class... I>
class TestObject : public I... {
 public:
  // The count starts at 1 for the creator, so a new object is adopted with ComPtr::Attach, which
  // adds no reference. Adding one would leave the object alive for good.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The result is kept in a local because refs_ no longer exists once the object has deleted
    // itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Tries the interfaces of the pack in order and stops at the first whose IID matches and which
  // answers accepts. The output is null on refusal, and a reference is added only on success.
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    *ppv = nullptr;
    // IUnknown is reached through the first interface of the pack, both because the cast would be
    // ambiguous with several bases and because COM wants the same pointer for each such query. It
    // does not pass through answers.
    if (iid == IID_IUnknown)
      *ppv = static_cast<IUnknown*>(static_cast<std::tuple_element_t<0, std::tuple<I...>>*>(this));
    else if (void* p = nullptr;
             ((iid == Iid(static_cast<I*>(nullptr)) && answers(iid) && (p = static_cast<I*>(this))) || ...))
      *ppv = p;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // Lets a test make the object deny an interface it implements; by default it denies none.
  std::function<bool(REFIID)> answers = [](REFIID) { return true; };
  ULONG RefCount() const { return refs_; }

 protected:
  // Virtual because Release deletes through this base, and the members of the derived class must
  // go too.
  virtual ~TestObject() = default;
  // Overloads chosen by the type of a null pointer, which is not read. An interface used in the
  // pack needs its overload here, or QueryInterface does not compile.
  static const IID& Iid(IOleClientSite*) { return IID_IOleClientSite; }
  static const IID& Iid(IDispatch*) { return IID_IDispatch; }
  static const IID& Iid(IPropertyBag*) { return IID_IPropertyBag; }
  static const IID& Iid(IPropertyNotifySink*) { return IID_IPropertyNotifySink; }

 private:
  std::atomic<ULONG> refs_{1};
};

// The container's site; its IDispatch answers the ambient properties.
class Site final : public TestObject<IOleClientSite, IDispatch> {
 public:
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    // Recorded before any check, so reads also counts requests that are then refused or made to
    // fail.
    reads.push_back(id);
    // The hook is taken out of the member before it runs, so it runs once even if it leads to
    // another read. The caller must hold a reference to the site, as its members are still used
    // afterwards.
    if (on_read) std::exchange(on_read, nullptr)();
    if (id != DISPID_AMBIENT_USERMODE || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    if (FAILED(read_result)) return read_result;
    result->vt = VT_BOOL;
    result->boolVal = user_mode;
    return S_OK;
  }
  VARIANT_BOOL user_mode = VARIANT_TRUE;
  // A failure set here is returned without touching the result, as from a container that cannot
  // answer.
  HRESULT read_result = S_OK;
  std::vector<DISPID> reads;
  std::function<void()> on_read;  // once, inside the next read
};

// Event receiver that writes down what the control fires and can be told to refuse the connection
// or to fail each event.
class EventSink final : public TestObject<IDispatch> {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    // The events interface is called through IDispatch but has an IID of its own, which the base
    // does not know, so it is answered here. With answer_events off, the query falls through to
    // the base and is refused.
    if (iid == IID_ISampleCtlEvents && answer_events) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return TestObject::QueryInterface(iid, ppv);
  }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    // Kept as "id:text", such as "201:evento", or "201:" without arguments. The argument is taken
    // to be a BSTR; COM passes arguments in reverse, so index 0 is the last one.
    calls.push_back(std::to_string(id) + ":" + (p->cArgs ? BstrToUtf8(p->rgvarg[0].bstrVal) : ""));
    return result;
  }
  bool answer_events = true;
  HRESULT result = S_OK;
  std::vector<std::string> calls;
};

class Bag final : public zel::test::MemoryBag<TestObject<IPropertyBag>> {};

// Each test gets a registry of its own in a temporary folder, registers the sample library there
// and creates the control through COM. The teardown then checks that neither the library nor any
// string stayed behind.
class AxComponent : public ::testing::Test {
 protected:
  // The order matters: strings are counted before any are made, and the library is registered
  // before its ProgID is looked up.
  void SetUp() override {
    bstrs_ = LiveBstrCount();
    ASSERT_EQ(RunRegsvr(""), 0);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ZelSample.Control", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, ISampleCtl::kIid, ctl_.out_void()), S_OK);
  }
  void TearDown() override {
    // The control must go before the library can be unloaded, and both before COM is closed.
    ctl_.Reset();
    // A delay of 0 asks for unused libraries to be unloaded at once; with the usual delay the
    // library could still be loaded at the check below.
    CoFreeUnusedLibrariesEx(0, 0);
    CoUninitialize();
    // RTLD_NOLOAD loads nothing: it gives a handle only if the library is still in the process.
    // That handle counts as one more use, so it is closed again below.
    void* h = dlopen(ZEL_SAMPLE_CONTROL, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(h, nullptr) << "control library still loaded";
    if (h) dlclose(h);
    EXPECT_EQ(LiveBstrCount(), bstrs_) << "BSTRs left behind";
  }
  std::string Placeholder() {
    Bstr b;
    EXPECT_EQ(ctl_->get_Placeholder(b.out()), S_OK);
    return b.Utf8();
  }
  // The type and the IID are given separately, so the caller has to pair them correctly.
  template <class I>
  ComPtr<I> As(const IID& iid) {
    ComPtr<I> p;
    EXPECT_EQ(ctl_.As(iid, &p), S_OK);
    return p;
  }

  zel::test::TempDir dir_;
  // Must come after dir_, whose path it uses. Being a member, it is set before SetUp runs, so the
  // registration tool inherits it.
  zel::test::ScopedEnv env_{"ZEL_COM_REGISTRY", dir_.Path()};
  long bstrs_ = 0;
  ComPtr<ISampleCtl> ctl_;
};

// Beginnings of the placeholder text, compared as prefixes because more text may follow. The two
// modes differ in visible, designing and runtime; bitmap, size and style stay the same.
constexpr const char* kRunMode = "visible=0 designing=0 runtime=1 bitmap=1 size=26x26 style=15";
constexpr const char* kDesignMode = "visible=1 designing=1 runtime=0 bitmap=1 size=26x26 style=15";

TEST_F(AxComponent, RunModeUntilTheContainerSaysOtherwise) {
  VARIANT_BOOL mode = 0;
  EXPECT_EQ(ctl_->get_UserMode(&mode), S_OK);
  EXPECT_EQ(mode, VARIANT_TRUE);
  EXPECT_EQ(Placeholder().rfind(kRunMode, 0), 0u) << Placeholder();
  // A site alone changes nothing: only ambient changes are read.
  auto site = ComPtr<Site>::Attach(new Site);
  site->user_mode = VARIANT_FALSE;
  ASSERT_EQ(As<IOleObject>(IID_IOleObject)->SetClientSite(site.get()), S_OK);
  EXPECT_EQ(Placeholder().rfind(kRunMode, 0), 0u);
  EXPECT_TRUE(site->reads.empty());
  ASSERT_EQ(As<IOleObject>(IID_IOleObject)->SetClientSite(nullptr), S_OK);
}

// Each row notifies a new control of one ambient change and checks whether it asked the site, and
// which mode it ended in. A mode that could not be read leaves the control in run mode.
TEST_F(AxComponent, AmbientUserModeTable) {
  struct Case {
    // -709 is the user mode itself. -1 says that any property may have changed, so the mode is
    // read as well. -701 is another property and must cause no read.
    DISPID changed;
    VARIANT_BOOL ambient;
    HRESULT read_result;
    bool site_has_dispatch;
    bool read_expected;
    // The container's value is kept as given: 1 stays 1 and is not turned into VARIANT_TRUE, which
    // is -1.
    VARIANT_BOOL user_mode_after;
    const char* placeholder;
  };
  const Case cases[] = {
      {-709, VARIANT_FALSE, S_OK, true, true, VARIANT_FALSE, kDesignMode},
      {-1, VARIANT_FALSE, S_OK, true, true, VARIANT_FALSE, kDesignMode},
      {-701, VARIANT_FALSE, S_OK, true, false, VARIANT_TRUE, kRunMode},
      {-709, VARIANT_FALSE, S_OK, false, false, VARIANT_TRUE, kRunMode},
      {-709, VARIANT_FALSE, E_FAIL, true, true, VARIANT_TRUE, kRunMode},
      {-709, 1, S_OK, true, true, 1, kRunMode},  // any non-zero is run mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changed);
    ComPtr<ISampleCtl> fresh;
    ASSERT_EQ(CoCreateInstance(CLSID_SampleCtl, nullptr, CLSCTX_INPROC_SERVER, ISampleCtl::kIid, fresh.out_void()),
              S_OK);
    auto site = ComPtr<Site>::Attach(new Site);
    site->user_mode = c.ambient;
    site->read_result = c.read_result;
    const bool has_dispatch = c.site_has_dispatch;
    // Turns IDispatch off for a site that offers no ambient properties; other interfaces are still
    // answered. The flag is captured by value, so the function does not depend on the loop's
    // variables.
    site->answers = [has_dispatch](REFIID iid) { return has_dispatch || !(iid == IID_IDispatch); };
    ComPtr<IOleObject> ole;
    ASSERT_EQ(fresh.As(IID_IOleObject, &ole), S_OK);
    ComPtr<IOleControl> control;
    ASSERT_EQ(fresh.As(IID_IOleControl, &control), S_OK);
    ASSERT_EQ(ole->SetClientSite(site.get()), S_OK);
    // Succeeds in each row, even when the site has no IDispatch or its read fails.
    EXPECT_EQ(control->OnAmbientPropertyChange(c.changed), S_OK);
    EXPECT_EQ(!site->reads.empty(), c.read_expected);
    VARIANT_BOOL mode = 0;
    fresh->get_UserMode(&mode);
    EXPECT_EQ(mode, c.user_mode_after);
    Bstr p;
    fresh->get_Placeholder(p.out());
    EXPECT_EQ(p.Utf8().rfind(c.placeholder, 0), 0u) << p.Utf8();
    // Back to run mode when the container runs.
    site->user_mode = VARIANT_TRUE;
    site->read_result = S_OK;
    control->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE);
    fresh->get_Placeholder(p.out());
    if (c.site_has_dispatch) {
      EXPECT_EQ(p.Utf8().rfind(kRunMode, 0), 0u) << p.Utf8();
    }
    // Makes the control drop its reference to the site before both go out of scope.
    ole->SetClientSite(nullptr);
  }
  // Without a site nothing is read.
  EXPECT_EQ(As<IOleControl>(IID_IOleControl)->OnAmbientPropertyChange(-709), S_OK);
}

// A container that lets go of its last reference to the control while it
// answers the ambient read: the control applies the change, then goes.
TEST_F(AxComponent, ContainerLettingGoDuringAnAmbientReadLeavesNoControlInUse) {
  auto site = ComPtr<Site>::Attach(new Site);
  site->user_mode = VARIANT_FALSE;
  ComPtr<IOleObject> ole = As<IOleObject>(IID_IOleObject);
  ASSERT_EQ(ole->SetClientSite(site.get()), S_OK);
  ole.Reset();
  // Detach keeps the reference without an owner. With ole and ctl_ reset, this raw pointer is the
  // last outside reference to the control.
  IOleControl* control = As<IOleControl>(IID_IOleControl).Detach();
  ctl_.Reset();
  // Runs while the control is inside its own call, so the control has to keep itself alive until
  // that call is done.
  site->on_read = [control] { control->Release(); };
  // Once this returns the control is gone, and the pointer must not be used again.
  EXPECT_EQ(control->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE), S_OK);
  EXPECT_EQ(site->reads.size(), 1u);
  EXPECT_EQ(site->RefCount(), 1u) << "the control gave its site back as it went";
}

// The hook is counted on unfreezing only. The second FreezeEvents(0) has no freeze to match it and
// still counts, which gives 2.
TEST_F(AxComponent, FreezeEventsCallsTheHookOncePerUnfreeze) {
  auto control = As<IOleControl>(IID_IOleControl);
  // Starts at -1 so that the 0 expected below can only come from the control.
  LONG unfrozen = -1;
  EXPECT_EQ(control->FreezeEvents(TRUE), S_OK);
  ctl_->get_Unfrozen(&unfrozen);
  EXPECT_EQ(unfrozen, 0);
  // Events still reach the sink while frozen.
  auto cpc = As<IConnectionPointContainer>(IID_IConnectionPointContainer);
  ComPtr<IConnectionPoint> cp;
  ASSERT_EQ(cpc->FindConnectionPoint(IID_ISampleCtlEvents, cp.out()), S_OK);
  auto sink = ComPtr<EventSink>::Attach(new EventSink);
  DWORD cookie = 0;
  ASSERT_EQ(cp->Advise(sink.get(), &cookie), S_OK);
  Bstr t("congelado");
  ctl_->Log(t.get());
  EXPECT_EQ(sink->calls, std::vector<std::string>{"201:congelado"});
  EXPECT_EQ(control->FreezeEvents(FALSE), S_OK);
  EXPECT_EQ(control->FreezeEvents(0), S_OK);
  ctl_->get_Unfrozen(&unfrozen);
  EXPECT_EQ(unfrozen, 2);
  EXPECT_EQ(cp->Unadvise(cookie), S_OK);
  CONTROLINFO ci{};
  EXPECT_EQ(control->GetControlInfo(&ci), S_OK);
  EXPECT_EQ(ci.cAccel, 0);
}

TEST_F(AxComponent, RegistryKeysOfAControl) {
  using namespace zel::com::registry;
  // A copy of the machine keys as they are now; what the tool changes later does not show in it.
  const Tree m = Read(Hive::kMachine);
  const std::string cls = "Software\\Classes\\CLSID\\" + GuidToString(CLSID_SampleCtl);
  EXPECT_EQ(m.GetValue(cls + "\\MiscStatus", ""), "0");
  // 206225 is 0x32591, the same number GetMiscStatus gives below. The subkey 1 is the content
  // aspect, DVASPECT_CONTENT.
  EXPECT_EQ(m.GetValue(cls + "\\MiscStatus\\1", ""), "206225");
  EXPECT_EQ(m.GetValue(cls + "\\ToolboxBitmap32", ""), std::string(ZEL_SAMPLE_CONTROL) + ",0");
  EXPECT_TRUE(m.KeyExists(cls + "\\Control"));
  // The key's presence alone is the mark, so it must exist without a default value.
  EXPECT_EQ(m.GetValue(cls + "\\Control", ""), std::nullopt);
  EXPECT_TRUE(m.KeyExists(cls + "\\Verb"));
  EXPECT_EQ(m.GetValue(cls + "\\Verb\\0", ""), "Properties,0,2");
  EXPECT_EQ(m.GetValue(cls + "\\InprocServer32", "ThreadingModel"), "Both");
  const std::string fail = "Software\\Classes\\CLSID\\" + GuidToString(CLSID_SampleCtlFail);
  EXPECT_EQ(m.GetValue(fail + "\\MiscStatus\\1", ""), "730513");  // 0x32591 | the caller's 0x80000
  // The number after the comma is the bitmap's index in the library: 3 for this class, 0 for the
  // other.
  EXPECT_EQ(m.GetValue(fail + "\\ToolboxBitmap32", ""), std::string(ZEL_SAMPLE_CONTROL) + ",3");
  EXPECT_EQ(m.GetValue("Software\\Classes\\TypeLib\\" + GuidToString(LIBID_SampleCtl) + "\\1.0\\FLAGS", ""), "2");
  DWORD status = 0;
  EXPECT_EQ(As<IOleObject>(IID_IOleObject)->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
  EXPECT_EQ(status, 0x32591u);
  // The control is released first, so that none is in use while its class is unregistered.
  ctl_.Reset();
  ASSERT_EQ(RunRegsvr("/u"), 0);
  // Removing the registration must leave nothing behind, not even the file that held the keys. The
  // registration after it shows that the library can be added again from nothing.
  EXPECT_FALSE(std::filesystem::exists(HivePath(Hive::kMachine)));
  ASSERT_EQ(RunRegsvr(""), 0);
}

// Fixes the exact answer for both lists. An interface the control starts to support must move from
// the refused list to the answered one.
TEST_F(AxComponent, WindowingInterfacesAreNotAnswered) {
  const IID answered[] = {IID_IUnknown,          IID_IDispatch,         ISampleCtl::kIid,
                          IID_IOleObject,        IID_IOleControl,       IID_IConnectionPointContainer,
                          IID_IProvideClassInfo, IID_ISupportErrorInfo, IID_IPersistPropertyBag,
                          IID_IPersist};
  for (const IID& iid : answered) {
    ComPtr<IUnknown> p;
    EXPECT_EQ(ctl_.As(iid, &p), S_OK) << GuidToString(iid);
  }
  const IID refused[] = {
      IID_IOleInPlaceObject,     IID_IOleInPlaceActiveObject, IID_IViewObject,      IID_IViewObject2,
      IID_IDataObject,           IID_IPersistStreamInit,      IID_IPersistStorage,  IID_IPerPropertyBrowsing,
      IID_ISpecifyPropertyPages, IID_IQuickActivate,          IID_ISimpleFrameSite, IID_IObjectSafety};
  for (const IID& iid : refused) {
    ComPtr<IUnknown> p;
    EXPECT_EQ(ctl_.As(iid, &p), E_NOINTERFACE) << GuidToString(iid);
  }
}

// The events point holds one sink at a time, and a sink that does not answer the events interface
// is turned away. The property-notify point has no such limit.
TEST_F(AxComponent, EventsPointRules) {
  auto cpc = As<IConnectionPointContainer>(IID_IConnectionPointContainer);
  ComPtr<IConnectionPoint> cp;
  ASSERT_EQ(cpc->FindConnectionPoint(IID_ISampleCtlEvents, cp.out()), S_OK);
  Bstr t("sem ouvinte");
  EXPECT_EQ(ctl_->Log(t.get()), S_OK);  // dropped

  auto deaf = ComPtr<EventSink>::Attach(new EventSink);
  deaf->answer_events = false;
  DWORD cookie = 0;
  EXPECT_EQ(cp->Advise(deaf.get(), &cookie), E_NOINTERFACE);
  auto failing = ComPtr<EventSink>::Attach(new EventSink);
  failing->result = E_FAIL;
  ASSERT_EQ(cp->Advise(failing.get(), &cookie), S_OK);
  // The refused sink used up no number: the first accepted connection still gets 1.
  EXPECT_EQ(cookie, 1u);
  auto other = ComPtr<EventSink>::Attach(new EventSink);
  DWORD c2 = 0;
  EXPECT_EQ(cp->Advise(other.get(), &c2), CONNECT_E_ADVISELIMIT);
  Bstr ev("evento");
  EXPECT_EQ(ctl_->Log(ev.get()), S_OK);  // the sink's failure stays with it
  EXPECT_EQ(failing->calls, std::vector<std::string>{"201:evento"});
  // 5 was not handed out, so nothing is disconnected.
  EXPECT_EQ(cp->Unadvise(5), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(cp->Unadvise(cookie), S_OK);
  ASSERT_EQ(cp->Advise(other.get(), &c2), S_OK);
  // The place is free again after Unadvise, but the old number is not reused.
  EXPECT_EQ(c2, 2u);
  EXPECT_EQ(cp->Unadvise(c2), S_OK);
  Bstr changes;
  ctl_->get_SinkChanges(changes.out());
  // One plus for each sink connected and one minus for each disconnected. The sinks refused by
  // Advise leave no mark.
  EXPECT_EQ(changes.Utf8(), "+-+-");

  // The property-notify point takes any number.
  ComPtr<IConnectionPoint> notify;
  ASSERT_EQ(cpc->FindConnectionPoint(IID_IPropertyNotifySink, notify.out()), S_OK);
  // Sink that lists the properties it is told about; agreeing in OnRequestEdit lets the change go
  // ahead.
  struct Notify final : TestObject<IPropertyNotifySink> {
    HRESULT OnChanged(DISPID id) override {
      ids.push_back(id);
      return S_OK;
    }
    HRESULT OnRequestEdit(DISPID) override { return S_OK; }
    std::vector<DISPID> ids;
  };
  auto n1 = ComPtr<Notify>::Attach(new Notify);
  auto n2 = ComPtr<Notify>::Attach(new Notify);
  DWORD k1 = 0, k2 = 0;
  ASSERT_EQ(notify->Advise(n1.get(), &k1), S_OK);
  ASSERT_EQ(notify->Advise(n2.get(), &k2), S_OK);
  Bstr name("novo");
  ctl_->put_Name(name.get());
  // One change of Name reaches both sinks, once each, with that property's id, 205.
  EXPECT_EQ(n1->ids, std::vector<DISPID>{205});
  EXPECT_EQ(n2->ids, std::vector<DISPID>{205});
  // Left connected: the control lets go of them when it goes.
}

// Senha must not cross the bag in either direction: it is not written on Save, and a value planted
// in the bag is ignored on Load.
TEST_F(AxComponent, PropertyBagLeavesSecretsOut) {
  Bstr name("Loja 1"), senha("segredo");
  ctl_->put_Name(name.get());
  ctl_->put_Count(7);
  ctl_->put_Senha(senha.get());
  auto persist = As<IPersistPropertyBag>(IID_IPersistPropertyBag);
  auto bag = ComPtr<Bag>::Attach(new Bag);
  // The last argument asks for all properties, including those at their default, and Senha is
  // still left out.
  ASSERT_EQ(persist->Save(bag.get(), TRUE, TRUE), S_OK);
  EXPECT_EQ(bag->values, (std::map<std::string, std::string>{{"Count", "7"}, {"Name", "Loja 1"}}));

  ComPtr<ISampleCtl> fresh;
  ASSERT_EQ(CoCreateInstance(CLSID_SampleCtl, nullptr, CLSCTX_INPROC_SERVER, ISampleCtl::kIid, fresh.out_void()), S_OK);
  ComPtr<IPersistPropertyBag> fp;
  ASSERT_EQ(fresh.As(IID_IPersistPropertyBag, &fp), S_OK);
  bag->values["Senha"] = "injetada";
  bag->values["Count"] = "não é número";  // fails to load: skipped
  ASSERT_EQ(fp->InitNew(), S_OK);
  // A value that cannot be converted does not fail the load. Name is still taken and Count stays
  // at 0.
  ASSERT_EQ(fp->Load(bag.get(), nullptr), S_OK);
  Bstr got;
  fresh->get_Name(got.out());
  EXPECT_EQ(got.Utf8(), "Loja 1");
  LONG count = -1;
  fresh->get_Count(&count);
  EXPECT_EQ(count, 0);
  fresh->get_Senha(got.out());
  EXPECT_EQ(got.Utf8(), "");
  // The skipped Count must leave no error record, which a caller could mistake for that of a later
  // call.
  EXPECT_FALSE(TakeErrorInfo().present);
  CLSID clsid{};
  EXPECT_EQ(fp->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_SampleCtl);
}

// The failure inside the control becomes E_UNEXPECTED, and its text travels separately in the
// error record, with the ProgID as source. No object is handed out.
TEST_F(AxComponent, CreationFailureGivesUnexpectedWithTheMessage) {
  ComPtr<IUnknown> u;
  EXPECT_EQ(CoCreateInstance(CLSID_SampleCtlFail, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, u.out_void()),
            E_UNEXPECTED);
  EXPECT_FALSE(u);
  ErrorRecord r = TakeErrorInfo();
  ASSERT_TRUE(r.present);
  EXPECT_EQ(r.description, "Falhou ao criar o componente.");
  EXPECT_EQ(r.source, "ZelSample.ControlFail");
}

// This class does not show the standard placeholder. The control still follows the container's
// user mode, but its window keeps the same text before and after the change.
TEST_F(AxComponent, AnotherWindowIsLeftAlone) {
  ComPtr<ISampleCtl> plain;
  ASSERT_EQ(CoCreateInstance(CLSID_SampleCtlPlain, nullptr, CLSCTX_INPROC_SERVER, ISampleCtl::kIid, plain.out_void()),
            S_OK);
  Bstr p;
  plain->get_Placeholder(p.out());
  EXPECT_EQ(p.Utf8(), "plain visible=1 designing=0");
  auto site = ComPtr<Site>::Attach(new Site);
  site->user_mode = VARIANT_FALSE;
  ComPtr<IOleObject> ole;
  ASSERT_EQ(plain.As(IID_IOleObject, &ole), S_OK);
  ole->SetClientSite(site.get());
  ComPtr<IOleControl> control;
  ASSERT_EQ(plain.As(IID_IOleControl, &control), S_OK);
  control->OnAmbientPropertyChange(-709);
  // -1 equals VARIANT_TRUE, so the VARIANT_FALSE expected below must have been written by the
  // control.
  VARIANT_BOOL mode = -1;
  plain->get_UserMode(&mode);
  EXPECT_EQ(mode, VARIANT_FALSE);
  plain->get_Placeholder(p.out());
  EXPECT_EQ(p.Utf8(), "plain visible=1 designing=0");
  ole->SetClientSite(nullptr);
}

}  // namespace
}  // namespace samplectl
