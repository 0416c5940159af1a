// A sample in-process server: one creatable class with a dual interface, a
// one-sink events point and a property-notify point. The host test loads it
// only through the registry and CoCreateInstance.
#include <string>

#include "sample_iface.h"
#include "zel/com/connection.h"
#include "zel/com/object.h"
#include "zel/com/server.h"

namespace sample {
namespace {

// Defined ahead of g_server, which is built from it. Objects in one source file are initialized in
// order of definition and destroyed in reverse, so the module outlives the server.
Module g_module;

// The interface descriptors come from functions with static locals, so they are built on demand
// here and don't depend on initialization order between source files.
const CoClassDesc kSampleClass{
    CLSID_Sample, "Sample", "Sample server object", kProgId, &Describe<ISample>(), &SampleEventsDesc(), false, "Both"};

const TypeLibDesc kSampleLib{
    LIBID_Sample, "ZelSample", "", 1, 0, 1033, false, {&Describe<ISample>(), &SampleEventsDesc()}, {&kSampleClass}, {}};

class Sample final : public Automation<ISample, IConnectionPointContainer> {
 public:
  // The module reference goes to the base, and both connection points are registered in points_,
  // through which the container methods enumerate and find them. points_ is given the addresses of
  // members, so its entries are valid just as long as this object.
  explicit Sample(Module& m)
      : Automation(m, kSampleClass), events_(this, IID_ISampleEvents, 1), notify_(this, IID_IPropertyNotifySink, 0) {
    points_.Add(&events_);
    points_.Add(&notify_);
  }

  HRESULT get_Name(BSTR* v) override {
    return Guard([&] { *v = Utf8ToBstr(name_); });
  }
  // The new name is stored before the sinks are told, so a sink that reads Name back from its
  // OnChanged sees the new value.
  HRESULT put_Name(BSTR v) override {
    return Guard([&] {
      name_ = BstrToUtf8(v);
      Changed(201);
    });
  }
  HRESULT get_Count(LONG* v) override {
    return Guard([&] { *v = count_; });
  }
  HRESULT put_Count(LONG v) override {
    return Guard([&] {
      count_ = v;
      Changed(202);
    });
  }
  HRESULT get_Flag(VARIANT_BOOL* v) override {
    return Guard([&] { *v = flag_ ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  // A nonzero input counts as true and the getter normalizes it: storing 1 reads back as
  // VARIANT_TRUE, which is -1. Unlike Name and Count, this setter sends no change notification.
  HRESULT put_Flag(VARIANT_BOOL v) override {
    return Guard([&] { flag_ = v != 0; });
  }
  // The separator follows every copy, the last one included: "x", "-" and 2 give "x-x-". With
  // times at zero or below the loop is skipped and the result is an empty text.
  HRESULT Join(BSTR a, BSTR sep, LONG times, BSTR* result) override {
    return Guard([&] {
      std::string out;
      for (LONG i = 0; i < times; ++i) out += BstrToUtf8(a) + BstrToUtf8(sep);
      *result = Utf8ToBstr(out);
    });
  }
  // The result is cleared before the throw, so the caller doesn't find an uninitialized pointer
  // that it might try to free.
  HRESULT Fail(BSTR message, BSTR* result) override {
    *result = nullptr;
    return Guard([&] { throw zel::Exception(BstrToUtf8(message)); });
  }
  HRESULT FailWithCode(LONG code) override {
    return Guard([&] { throw EOleSysError("falhou com código", static_cast<HRESULT>(code)); });
  }
  // Fires OnText and then OnTwo, with a separate argument list for each. The number sent with
  // OnTwo is the length of the BSTR view, not the byte length of its UTF-8 form.
  HRESULT Raise(BSTR text) override {
    return Guard([&] {
      std::vector<Variant> args;
      args.push_back(Variant::Text(BstrToUtf8(text)));
      events_.FireDispatch(kOnText, args);
      std::vector<Variant> two;
      two.push_back(Variant::Text(BstrToUtf8(text)));
      two.push_back(Variant::Long(static_cast<LONG>(BstrView(text).size())));
      events_.FireDispatch(kOnTwo, two);
    });
  }
  // A value outside the enumeration is answered with "other" instead of an error.
  HRESULT KindName(SampleKind kind, BSTR* result) override {
    return Guard([&] { *result = Utf8ToBstr(kind == kKindOne ? "one" : kind == kKindTwo ? "two" : "other"); });
  }
  // The child is created in the same module as its parent and has no link back to it, so the two
  // live and die independently.
  HRESULT NewChild(ISample** child) override {
    return Guard([&] {
      auto* s = new Sample(module());
      *child = s;  // the creator's reference passes to the caller
    });
  }
  HRESULT get_Secret(BSTR* v) override {
    return Guard([&] { *v = Utf8ToBstr(secret_); });
  }
  HRESULT put_Secret(BSTR v) override {
    return Guard([&] { secret_ = BstrToUtf8(v); });
  }
  // The texts show how each type is formatted: VARIANT_TRUE comes out as -1, and a double gets six
  // decimals, so 1.5 becomes 1.500000. The VARIANT is first converted to a BSTR held by a local
  // Variant, and a failed conversion is reported with the argument's name.
  HRESULT Nine(BSTR a, LONG b, VARIANT_BOOL c, double d, BSTR e, LONG f, VARIANT g, BSTR h, LONG i,
               BSTR* result) override {
    return Guard([&] {
      Variant text;
      if (FAILED(VariantChangeType(text.out(), &g, 0, VT_BSTR))) throw zel::Exception("g");
      *result = Utf8ToBstr(BstrToUtf8(a) + "|" + std::to_string(b) + "|" + std::to_string(c) + "|" + std::to_string(d) +
                           "|" + BstrToUtf8(e) + "|" + std::to_string(f) + "|" + BstrToUtf8(text.get()->bstrVal) + "|" +
                           BstrToUtf8(h) + "|" + std::to_string(i));
    });
  }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override { return points_.Enum(out); }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override { return points_.Find(iid, out); }

 private:
  // Being private, the destructor keeps outside code from deleting a Sample directly or placing
  // one on the stack. Sinks are disconnected while the object's members still exist.
  ~Sample() override {
    events_.DisconnectAll();
    notify_.DisconnectAll();
  }
  // The cast relies on notify_ having been created for IID_IPropertyNotifySink. The HRESULT of
  // OnChanged is ignored, so one failing sink doesn't stop the others from being told.
  void Changed(DISPID id) {
    for (const auto& sink : notify_.Sinks()) static_cast<IPropertyNotifySink*>(sink.get())->OnChanged(id);
  }

  std::string name_;
  std::string secret_;
  LONG count_ = 0;
  bool flag_ = false;
  // Both points are declared before points_, which refers to them. Destruction runs in reverse, so
  // the collection goes first and doesn't outlive what it points to.
  ConnectionPoint events_;
  ConnectionPoint notify_;
  ConnectionPoints points_;
};

// Links the class description to the factory function that creates a Sample. A further creatable
// class would need a row here and an entry in kSampleLib's class list.
const ServerClass kClasses[] = {{&kSampleClass, CreateObject<Sample>, {}, ""}};
Server g_server{g_module, kSampleLib, kClasses};

}  // namespace
}  // namespace sample

using namespace zel::com;

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  return sample::g_server.GetClassObject(clsid, iid, ppv);
}
extern "C" HRESULT DllCanUnloadNow() { return sample::g_server.CanUnloadNow(); }
// Registration through the two standard entry points is machine-wide, while DllInstall hands its
// flag and command line to the server.
extern "C" HRESULT DllRegisterServer() { return sample::g_server.Register(Scope::kMachine); }
extern "C" HRESULT DllUnregisterServer() { return sample::g_server.Unregister(Scope::kMachine); }
extern "C" HRESULT DllInstall(BOOL install, LPCOLESTR cmd) { return sample::g_server.Install(install, cmd); }
// Test hook: the module's counts, so the host can check them.
extern "C" long SampleLiveObjects() { return sample::g_module.Objects(); }
