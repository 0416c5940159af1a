// A sample ActiveX control server on the component base: a few properties
// (one a secret), one event, and read-only views of the base's state for
// the host test.
#include <string>

#include "sample_control_iface.h"
#include "zel/control/ax_cmps.h"

namespace samplectl {
namespace {

using zel::control::TActiveXComponent;
using zel::control::TActiveXComponentControl;
using zel::control::TControlWindow;

// Serves three COM classes from one template: the Variety argument picks the class description,
// whether initialisation throws, and which window is created. Calls through ISampleCtl run inside
// Guard and read or write plain members, while the overridden base hooks record what the base did,
// so a host can read that record back as properties. The class table pairs each description with a
// factory, g_server joins the table to the module and the type library, and the exported Dll
// functions forward to g_server.
Module g_module;

enum class Variety { kNormal, kFailing, kPlainWindow };

const CoClassDesc kClass{
    CLSID_SampleCtl,        "SampleCtl", "Sample control", "ZelSample.Control", &Describe<ISampleCtl>(),
    &SampleCtlEventsDesc(), true,        "Apartment"};
const CoClassDesc kFailClass{CLSID_SampleCtlFail,     "SampleCtlFail",        "",   "ZelSample.ControlFail",
                             &Describe<ISampleCtl>(), &SampleCtlEventsDesc(), true, "Apartment"};
const CoClassDesc kPlainClass{CLSID_SampleCtlPlain,    "SampleCtlPlain",       "",   "ZelSample.ControlPlain",
                              &Describe<ISampleCtl>(), &SampleCtlEventsDesc(), true, "Apartment"};
const TypeLibDesc kLib{LIBID_SampleCtl,
                       "ZelSampleCtl",
                       "",
                       1,
                       0,
                       1033,
                       true,
                       {&Describe<ISampleCtl>(), &SampleCtlEventsDesc()},
                       {&kClass, &kFailClass, &kPlainClass},
                       {}};

template <Variety V>
class SampleCtl final : public TActiveXComponent<ISampleCtl> {
 public:
  // The description is chosen from V alone; a Variety added later without its own branch here
  // would fall through to kPlainClass.
  explicit SampleCtl(Module& m)
      : TActiveXComponent(m, V == Variety::kNormal    ? kClass
                             : V == Variety::kFailing ? kFailClass
                                                      : kPlainClass) {}

  HRESULT get_UserMode(VARIANT_BOOL* v) override {
    return Guard([&] { *v = UserMode(); });
  }
  HRESULT get_Placeholder(BSTR* v) override {
    return Guard([&] {
      // Three outcomes: the cast succeeds and the full state is listed; it fails on an existing
      // window, giving the "plain ..." text; or Control() is null, the cast gives null too, and
      // "none" stays.
      auto* p = dynamic_cast<TActiveXComponentControl*>(Control());
      std::string s = "none";
      if (p)
        s = "visible=" + std::to_string(p->Visible()) + " designing=" + std::to_string(p->Designing()) +
            " runtime=" + std::to_string(p->RunTime()) + " bitmap=" + std::to_string(p->BitmapId()) +
            " size=" + std::to_string(p->Width()) + "x" + std::to_string(p->Height()) +
            " style=" + std::to_string(p->ControlStyle()) + " paints=" + std::to_string(p->BitmapPaints());
      else if (Control())
        s = "plain visible=" + std::to_string(Control()->Visible()) +
            " designing=" + std::to_string(Control()->Designing());
      *v = Utf8ToBstr(s);
    });
  }
  HRESULT get_Unfrozen(LONG* v) override {
    return Guard([&] { *v = unfrozen_; });
  }
  // One character for each sink change, in order: a sink set and then cleared reads "+-".
  HRESULT get_SinkChanges(BSTR* v) override {
    return Guard([&] { *v = Utf8ToBstr(sink_changes_); });
  }
  HRESULT get_Name(BSTR* v) override {
    return Guard([&] { *v = Utf8ToBstr(name_); });
  }
  HRESULT put_Name(BSTR v) override {
    return Guard([&] {
      name_ = BstrToUtf8(v);
      // 205 is the DISPID of Name in Describe<ISampleCtl>, so the two must change together. The
      // text is stored first, so a get_Name during the notification already gives the new value.
      PropertyChanged(205);
    });
  }
  HRESULT get_Count(LONG* v) override {
    return Guard([&] { *v = count_; });
  }
  HRESULT put_Count(LONG v) override {
    return Guard([&] { count_ = v; });
  }
  HRESULT get_Senha(BSTR* v) override {
    return Guard([&] { *v = Utf8ToBstr(senha_); });
  }
  HRESULT put_Senha(BSTR v) override {
    return Guard([&] { senha_ = BstrToUtf8(v); });
  }
  HRESULT Log(BSTR text) override {
    return Guard([&] {
      std::vector<Variant> args;
      // OnLog is described with a single BSTR, so exactly one text argument goes in.
      args.push_back(Variant::Text(BstrToUtf8(text)));
      FireEvent(kOnLog, args);
    });
  }

 protected:
  void InitializeControl() override {
    TActiveXComponent::InitializeControl();
    // Thrown after the base has initialised, and outside any Guard of this class, so the exception
    // passes to whoever called InitializeControl.
    if (V == Variety::kFailing) throw zel::Exception("Falhou ao criar o componente");
  }
  void EventsUnfrozen() override { ++unfrozen_; }
  void EventSinkChanged(IUnknown* sink) override { sink_changes_ += sink ? "+" : "-"; }
  // Exact, case-sensitive match with the name given in Describe<ISampleCtl>; renaming the property
  // there needs the same change here.
  bool IsSecretProperty(std::string_view name) const override { return name == "Senha"; }
  std::unique_ptr<TControlWindow> CreateControlWindow() override {
    // A bare TControlWindow makes the cast in get_Placeholder fail, which leads to its "plain"
    // text.
    if (V == Variety::kPlainWindow) return std::make_unique<TControlWindow>(nullptr);
    return TActiveXComponent::CreateControlWindow();
  }

 private:
  std::string name_, senha_, sink_changes_;
  LONG count_ = 0;
  LONG unfrozen_ = 0;
};

// Each row's template argument must select, in the constructor, the same description that is
// passed to the factory.
const ServerClass kClasses[] = {
    zel::control::TActiveXComponentFactory<SampleCtl<Variety::kNormal>>(kClass, 0, 0, "Both"),
    zel::control::TActiveXComponentFactory<SampleCtl<Variety::kFailing>>(kFailClass, 3, 0x80000, "Both"),
    zel::control::TActiveXComponentFactory<SampleCtl<Variety::kPlainWindow>>(kPlainClass, 0, 0, "Both"),
};
// Defined last because objects in one file are initialised from top to bottom: the module, library
// and class table exist before this constructor runs.
Server g_server{g_module, kLib, kClasses};

}  // namespace
}  // namespace samplectl

using namespace zel::com;

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  return samplectl::g_server.GetClassObject(clsid, iid, ppv);
}
extern "C" HRESULT DllCanUnloadNow() { return samplectl::g_server.CanUnloadNow(); }
extern "C" HRESULT DllRegisterServer() { return samplectl::g_server.Register(Scope::kMachine); }
extern "C" HRESULT DllUnregisterServer() { return samplectl::g_server.Unregister(Scope::kMachine); }
extern "C" HRESULT DllInstall(BOOL install, LPCOLESTR cmd) { return samplectl::g_server.Install(install, cmd); }
