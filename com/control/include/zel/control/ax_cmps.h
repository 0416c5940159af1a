// The ActiveX component base: offers a non-visual component to COM hosts as
// an ActiveX control.
//
// TActiveXComponent<I> is the control object (I: the class's dual default
// interface). It follows the container's ambient user mode, answers
// IOleControl, IOleObject (the client site and the misc-status bits),
// IConnectionPointContainer (one events point taking one sink, one
// property-notify point taking any number), IPersistPropertyBag,
// IProvideClassInfo, ISupportErrorInfo and IDispatch. The interfaces only a
// windowing container uses (IOleInPlaceObject, IOleInPlaceActiveObject,
// IViewObject, IViewObject2, IDataObject, IPersistStreamInit,
// IPersistStorage, IPerPropertyBrowsing, ISpecifyPropertyPages,
// IQuickActivate, ISimpleFrameSite) answer E_NOINTERFACE, and so does every
// object-safety interface.
//
// The base knows nothing of the component: a subclass overrides
// InitializeControl (calling the base's first) to create and own it, and
// EventSinkChanged to learn of the host's events sink. The placeholder
// window has no screen here: TActiveXComponentControl keeps the state a
// host form would see (visible, designing, size, picture number).
//
//   class TzelSample final : public TActiveXComponent<IzelSample> {
//    public:
//     explicit TzelSample(zel::com::Module& m) : TActiveXComponent(m, kClass) {}
//    protected:
//     void InitializeControl() override {
//       TActiveXComponent::InitializeControl();
//       component_ = std::make_unique<Component>();
//     }
//   };
//   const ServerClass kClasses[] = {
//       TActiveXComponentFactory<TzelSample>(kClass, 0, 0, "Both")};
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zel/com/connection.h"
#include "zel/com/object.h"
#include "zel/com/ole.h"
#include "zel/com/server.h"

namespace zel::control {

namespace com = zel::com;
using DWORD = com::DWORD;

// The window a control shows on its host's form.
class TControlWindow {
 public:
  enum Style : unsigned {
    csOpaque = 1u << 0,
    csFixedWidth = 1u << 1,
    csFixedHeight = 1u << 2,
    csNoStdEvents = 1u << 3,
  };

  explicit TControlWindow(TControlWindow* owner);
  virtual ~TControlWindow();
  TControlWindow(const TControlWindow&) = delete;
  TControlWindow& operator=(const TControlWindow&) = delete;

  TControlWindow* Parent() const { return parent_; }
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  // The designing state of the window and of its children.
  bool Designing() const { return designing_; }
  void SetDesigning(bool d);
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Sizes outside the constraints are held to them.
  void SetBounds(int width, int height);
  void SetConstraints(int min_w, int min_h, int max_w, int max_h);
  unsigned ControlStyle() const { return style_; }
  void SetControlStyle(unsigned s) { style_ = s; }
  // Repaints now (there is no message loop to defer it to).
  void Invalidate() { Paint(); }
  virtual void Paint() {}

 private:
  TControlWindow* parent_ = nullptr;
  std::vector<TControlWindow*> children_;
  bool visible_ = true;
  bool designing_ = false;
  int width_ = 0, height_ = 0;
  int min_w_ = 0, min_h_ = 0, max_w_ = 0, max_h_ = 0;
  unsigned style_ = 0;
};

// The placeholder: 26 by 26, hidden in run mode, visible and designing in
// design mode.
class TActiveXComponentControl : public TControlWindow {
 public:
  static constexpr int kSize = 26;
  explicit TActiveXComponentControl(TControlWindow* owner);

  int BitmapId() const { return bitmap_id_; }
  void SetBitmapId(int id) { bitmap_id_ = id; }
  bool RunTime() const { return !Designing(); }
  void SetRunTime(bool value);
  void Paint() override;
  // No picture resources exist on this platform: the placeholder counts its
  // paintings and draws nothing.
  virtual void PaintBitmap() { ++bitmap_paints_; }
  int BitmapPaints() const { return bitmap_paints_; }

 private:
  int bitmap_id_ = 1;
  int bitmap_paints_ = 0;
};

// Misc-status bits a control registers: the caller's, the placeholder's
// (simple frame, acts like a label, invisible at run time) and the
// platform's (recompose on resize, can't link inside, inside-out, activate
// when visible, set client site first).
DWORD ControlMiscStatus(DWORD misc_status);
// The keys below the class key that mark a control.
std::vector<com::ExtraKey> ControlKeys(DWORD misc_status, com::LONG toolbox_bitmap_id);

// Property-bag persistence over a dual interface's table: every property
// that can be read and written, under its name, except the secrets.
using SecretTest = bool (*)(const void* control, std::string_view name);
com::HRESULT SavePropertyBag(const com::InterfaceDesc& desc, void* itf, com::IPropertyBag* bag, const void* control,
                             SecretTest secret);
com::HRESULT LoadPropertyBag(const com::InterfaceDesc& desc, void* itf, com::IPropertyBag* bag, com::IErrorLog* log,
                             const void* control, SecretTest secret);

template <class Default>
class TActiveXComponent : public com::Automation<Default, com::IConnectionPointContainer, com::IOleObject,
                                                 com::IOleControl, com::IPersistPropertyBag> {
  using Base = com::Automation<Default, com::IConnectionPointContainer, com::IOleObject, com::IOleControl,
                               com::IPersistPropertyBag>;

 public:
  TActiveXComponent(com::Module& module, const com::CoClassDesc& cls)
      : Base(module, cls), property_notify_(this, com::IID_IPropertyNotifySink, 0) {
    if (cls.source_interface) {
      events_ = std::make_unique<com::ConnectionPoint>(this, cls.source_interface->iid, 1);
      events_->SetOnChange([this](com::IUnknown* sink) { EventSinkChanged(sink); });
      points_.Add(events_.get());
    }
    points_.Add(&property_notify_);
  }
  ~TActiveXComponent() override {
    if (events_) events_->DisconnectAll();
    property_notify_.DisconnectAll();
  }

  com::VARIANT_BOOL UserMode() const { return user_mode_; }
  // Creation, in order: user mode true; the placeholder window;
  // InitializeControl; UserModeChanged. Failures throw.
  void Initialize() {
    user_mode_ = com::VARIANT_TRUE;
    window_ = CreateControlWindow();
    InitializeControl();
    UserModeChanged();
  }
  void SetMiscStatus(DWORD bits) { misc_status_ = bits; }
  TControlWindow* Control() const { return window_.get(); }
  int EventsFrozen() const { return events_frozen_; }

  // IConnectionPointContainer
  com::HRESULT EnumConnectionPoints(com::IEnumConnectionPoints** out) override {
    return WithoutErrorInfo(points_.Enum(out));
  }
  com::HRESULT FindConnectionPoint(com::REFIID iid, com::IConnectionPoint** out) override {
    return WithoutErrorInfo(points_.Find(iid, out));
  }

  // IOleControl
  com::HRESULT GetControlInfo(com::CONTROLINFO* ci) override {
    if (!ci) return com::FailWithoutErrorInfo(com::E_POINTER);
    ci->cb = sizeof(com::CONTROLINFO);
    ci->hAccel = nullptr;
    ci->cAccel = 0;
    ci->dwFlags = 0;
    return com::S_OK;
  }
  com::HRESULT OnMnemonic(com::MSG*) override { return com::FailWithoutErrorInfo(com::E_NOTIMPL); }
  com::HRESULT OnAmbientPropertyChange(com::DISPID id) override {
    // The platform's handling (ambient font and colours) has nothing to do
    // without a window; its result is S_OK.
    const com::HRESULT result = com::S_OK;
    // The container may let go of its last reference while it answers: the
    // control lives until the change is applied.
    const com::ComPtr<Default> alive(static_cast<Default*>(this));
    if ((id == com::DISPID_UNKNOWN || id == com::DISPID_AMBIENT_USERMODE) && site_) {
      com::ComPtr<com::IDispatch> ambient;
      if (com::SUCCEEDED(site_.As(com::IID_IDispatch, &ambient)) && ambient) {
        com::Variant value;
        com::DISPPARAMS none{nullptr, nullptr, 0, 0};
        const com::HRESULT hr = ambient->Invoke(com::DISPID_AMBIENT_USERMODE, com::IID_NULL, 0,
                                                com::DISPATCH_PROPERTYGET, &none, value.out(), nullptr, nullptr);
        com::Variant as_bool;
        // A failed read keeps the last value read.
        if (com::SUCCEEDED(hr) && com::SUCCEEDED(com::VariantChangeType(as_bool.out(), value.get(), 0, com::VT_BOOL))) {
          user_mode_ = as_bool.get()->boolVal;
          UserModeChanged();
        }
      }
    }
    return result;
  }
  com::HRESULT FreezeEvents(com::BOOL freeze) override {
    // Recorded only: a subclass fires its events frozen or not.
    events_frozen_ += freeze ? 1 : -1;
    if (!freeze) EventsUnfrozen();
    return com::S_OK;
  }

  // IOleObject: the site and the misc-status bits; the rest is windowing.
  com::HRESULT SetClientSite(com::IOleClientSite* site) override {
    site_ = com::ComPtr<com::IOleClientSite>(site);
    return com::S_OK;
  }
  com::HRESULT GetClientSite(com::IOleClientSite** out) override {
    if (!out) return com::FailWithoutErrorInfo(com::E_POINTER);
    *out = com::ComPtr<com::IOleClientSite>(site_).Detach();
    return com::S_OK;
  }
  com::HRESULT SetHostNames(com::LPCOLESTR, com::LPCOLESTR) override { return com::S_OK; }
  com::HRESULT Close(DWORD) override { return com::S_OK; }
  com::HRESULT SetMoniker(DWORD, com::IMoniker*) override { return com::FailWithoutErrorInfo(com::E_NOTIMPL); }
  com::HRESULT GetMoniker(DWORD, DWORD, com::IMoniker** out) override {
    if (out) *out = nullptr;
    return com::FailWithoutErrorInfo(com::E_NOTIMPL);
  }
  com::HRESULT InitFromData(com::IDataObject*, com::BOOL, DWORD) override {
    return com::FailWithoutErrorInfo(com::E_NOTIMPL);
  }
  com::HRESULT GetClipboardData(DWORD, com::IDataObject** out) override {
    if (out) *out = nullptr;
    return com::FailWithoutErrorInfo(com::E_NOTIMPL);
  }
  com::HRESULT DoVerb(com::LONG, com::MSG*, com::IOleClientSite*, com::LONG, com::HWND, const com::RECT*) override {
    return com::FailWithoutErrorInfo(com::E_NOTIMPL);
  }
  com::HRESULT EnumVerbs(com::IEnumOLEVERB** out) override {
    if (out) *out = nullptr;
    return com::FailWithoutErrorInfo(com::E_NOTIMPL);
  }
  com::HRESULT Update() override { return com::S_OK; }
  com::HRESULT IsUpToDate() override { return com::S_OK; }
  com::HRESULT GetUserClassID(com::CLSID* clsid) override {
    if (!clsid) return com::FailWithoutErrorInfo(com::E_POINTER);
    *clsid = this->class_desc().clsid;
    return com::S_OK;
  }
  com::HRESULT GetUserType(DWORD, com::LPOLESTR* out) override {
    if (out) *out = nullptr;
    return com::FailWithoutErrorInfo(com::E_NOTIMPL);
  }
  com::HRESULT SetExtent(DWORD, com::SIZEL*) override { return com::FailWithoutErrorInfo(com::E_NOTIMPL); }
  com::HRESULT GetExtent(DWORD, com::SIZEL*) override { return com::FailWithoutErrorInfo(com::E_NOTIMPL); }
  com::HRESULT Advise(com::IAdviseSink*, DWORD* cookie) override {
    if (cookie) *cookie = 0;
    return com::FailWithoutErrorInfo(com::E_NOTIMPL);
  }
  com::HRESULT Unadvise(DWORD) override { return com::FailWithoutErrorInfo(com::E_NOTIMPL); }
  com::HRESULT EnumAdvise(com::IEnumSTATDATA** out) override {
    if (out) *out = nullptr;
    return com::FailWithoutErrorInfo(com::E_NOTIMPL);
  }
  com::HRESULT GetMiscStatus(DWORD, DWORD* status) override {
    if (!status) return com::FailWithoutErrorInfo(com::E_POINTER);
    *status = misc_status_;
    return com::S_OK;
  }
  com::HRESULT SetColorScheme(com::LOGPALETTE*) override { return com::FailWithoutErrorInfo(com::E_NOTIMPL); }

  // IPersistPropertyBag
  com::HRESULT GetClassID(com::CLSID* clsid) override { return GetUserClassID(clsid); }
  com::HRESULT InitNew() override { return com::S_OK; }
  // A failure is the failing property's or the bag's, never an earlier one.
  com::HRESULT Load(com::IPropertyBag* bag, com::IErrorLog* log) override {
    com::SetErrorInfo(0, nullptr);
    return LoadPropertyBag(com::Describe<Default>(), static_cast<Default*>(this), bag, log, this, &SecretThunk);
  }
  com::HRESULT Save(com::IPropertyBag* bag, com::BOOL, com::BOOL) override {
    com::SetErrorInfo(0, nullptr);
    return SavePropertyBag(com::Describe<Default>(), static_cast<Default*>(this), bag, this, &SecretThunk);
  }

 protected:
  void* QueryMore(com::REFIID iid) override {
    if (iid == com::IID_IPersist) return static_cast<com::IPersist*>(static_cast<com::IPersistPropertyBag*>(this));
    return nullptr;
  }
  // Runs the platform's (nothing), then numbers the placeholder's picture.
  virtual void InitializeControl() {
    if (auto* p = dynamic_cast<TActiveXComponentControl*>(window_.get())) p->SetBitmapId(1);
  }
  // Brings the placeholder in line with UserMode.
  virtual void UserModeChanged() {
    if (auto* p = dynamic_cast<TActiveXComponentControl*>(window_.get())) p->SetRunTime(user_mode_ != 0);
  }
  // Called each time the container unfreezes events.
  virtual void EventsUnfrozen() {}
  // The host's events sink (as queried for the events interface) on
  // connection, null on disconnection.
  virtual void EventSinkChanged(com::IUnknown*) {}
  // The base names no property pages.
  virtual void DefinePropertyPages() {}
  // Properties property bags never hold (activation codes, keys, passwords).
  virtual bool IsSecretProperty(std::string_view) const { return false; }
  // The window the factory gives every control: the placeholder.
  virtual std::unique_ptr<TControlWindow> CreateControlWindow() {
    return std::make_unique<TActiveXComponentControl>(nullptr);
  }
  // Whether a sink is connected to the events point now.
  bool EventSinkConnected() const { return events_ && events_->HasSinks(); }
  // Calls the events sink's method `id` with `args`; the sink's results and
  // failures are ignored, and without a sink nothing happens.
  void FireEvent(com::DISPID id, std::vector<com::Variant>& args) {
    if (events_) events_->FireDispatch(id, args);
  }
  // Tells the property-notify sinks that property `id` changed.
  void PropertyChanged(com::DISPID id) {
    for (const auto& sink : property_notify_.Sinks()) static_cast<com::IPropertyNotifySink*>(sink.get())->OnChanged(id);
  }

 private:
  // Failures of the OLE interfaces carry no error information of their own:
  // the thread's is cleared, so a host never reads an earlier failure's.
  static com::HRESULT WithoutErrorInfo(com::HRESULT hr) { return com::FAILED(hr) ? com::FailWithoutErrorInfo(hr) : hr; }
  static bool SecretThunk(const void* control, std::string_view name) {
    return static_cast<const TActiveXComponent*>(control)->IsSecretProperty(name);
  }

  com::VARIANT_BOOL user_mode_ = com::VARIANT_TRUE;
  std::unique_ptr<TControlWindow> window_;
  com::ComPtr<com::IOleClientSite> site_;
  DWORD misc_status_ = 0;
  int events_frozen_ = 0;
  std::unique_ptr<com::ConnectionPoint> events_;
  com::ConnectionPoint property_notify_;
  com::ConnectionPoints points_;
};

// A class entry for a control class `T` (a TActiveXComponent): each request
// makes a new control, initialized before it is handed out; its misc-status
// bits are ControlMiscStatus(misc_status) and registration adds the control
// keys. A failure while creating gives E_UNEXPECTED with the failure's
// message, ending with a full stop, as the thread's error information.
template <class T>
com::ServerClass TActiveXComponentFactory(const com::CoClassDesc& cls, com::LONG toolbox_bitmap_id, DWORD misc_status,
                                          std::string threading_model) {
  const DWORD bits = ControlMiscStatus(misc_status);
  const com::CoClassDesc* desc = &cls;
  com::CreateFn create = [bits, desc](com::Module& module, com::IUnknown* outer, com::REFIID iid,
                                      void** ppv) -> com::HRESULT {
    if (!ppv) return com::E_POINTER;
    *ppv = nullptr;
    if (outer) return com::CLASS_E_NOAGGREGATION;
    T* obj = nullptr;
    try {
      obj = new T(module);
      obj->SetMiscStatus(bits);
      obj->Initialize();
    } catch (...) {
      if (obj) obj->Release();
      return com::ReportCreationFailure(*desc);
    }
    const com::HRESULT hr = obj->QueryInterface(iid, ppv);
    obj->Release();
    return hr;
  };
  return com::ServerClass{&cls, std::move(create), ControlKeys(bits, toolbox_bitmap_id), std::move(threading_model)};
}

}  // namespace zel::control
