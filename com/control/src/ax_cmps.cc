// The placeholder window, the control's registration keys, property bags
// and creation failures.
#include "zel/control/ax_cmps.h"

#include <algorithm>
#include <exception>

namespace zel::control {

using namespace zel::com;

// The links between parent and child are plain pointers and own nothing; the destructor undoes
// this registration.
TControlWindow::TControlWindow(TControlWindow* owner) : parent_(owner) {
  if (parent_) parent_->children_.push_back(this);
}

// Unlinks both ways so that neither side keeps a dangling pointer. Children are not destroyed,
// only left without a parent.
TControlWindow::~TControlWindow() {
  if (parent_) {
    auto& c = parent_->children_;
    c.erase(std::remove(c.begin(), c.end(), this), c.end());
  }
  for (TControlWindow* child : children_) child->parent_ = nullptr;
}

// Reaches the whole subtree as it stands now; a child added later does not take over the state.
void TControlWindow::SetDesigning(bool d) {
  designing_ = d;
  for (TControlWindow* child : children_) child->SetDesigning(d);
}

// A maximum of zero or less means no limit. The minimum is applied last and wins a conflict: width
// 40 with maximum 30 and minimum 50 becomes 30, then 50.
void TControlWindow::SetBounds(int width, int height) {
  if (max_w_ > 0) width = std::min(width, max_w_);
  if (max_h_ > 0) height = std::min(height, max_h_);
  width_ = std::max(width, min_w_);
  height_ = std::max(height, min_h_);
}

void TControlWindow::SetConstraints(int min_w, int min_h, int max_w, int max_h) {
  min_w_ = min_w;
  min_h_ = min_h;
  max_w_ = max_w;
  max_h_ = max_h;
  // Fits the current size to the new limits at once instead of waiting for the next resize.
  SetBounds(width_, height_);
}

TActiveXComponentControl::TActiveXComponentControl(TControlWindow* owner) : TControlWindow(owner) {
  SetBounds(kSize, kSize);
  SetControlStyle(csOpaque | csFixedWidth | csFixedHeight | csNoStdEvents);
  // Equal minimum and maximum pin the control, so any later SetBounds ends at kSize again.
  SetConstraints(kSize, kSize, kSize, kSize);
  SetVisible(false);
  SetBitmapId(1);
}

void TActiveXComponentControl::SetRunTime(bool value) {
  SetVisible(!value);
  SetDesigning(!value);
  Invalidate();
}

// The base paints first, or it could cover the bitmap.
void TActiveXComponentControl::Paint() {
  TControlWindow::Paint();
  PaintBitmap();
}

// Bits are only added, never cleared: an input of 0 gives 0x32591, which ControlKeys would write
// as the decimal text 206225.
DWORD ControlMiscStatus(DWORD misc_status) {
  constexpr DWORD kPlaceholder = OLEMISC_SIMPLEFRAME | OLEMISC_ACTSLIKELABEL | OLEMISC_INVISIBLEATRUNTIME;
  constexpr DWORD kPlatform = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
                              OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST;
  static_assert(kPlaceholder == 0x12400 && kPlatform == 0x20191);
  return misc_status | kPlaceholder | kPlatform;
}

// Parent keys precede their subkeys, so deletion in reverse meets each subkey before its parent.
// The "%s" stays literal here for the caller to fill.
std::vector<ExtraKey> ControlKeys(DWORD misc_status, LONG toolbox_bitmap_id) {
  // Written in this order; unregistering deletes them from the last.
  return {
      {"MiscStatus", "0"},
      {"MiscStatus\\1", std::to_string(misc_status)},
      {"ToolboxBitmap32", "%s," + std::to_string(toolbox_bitmap_id)},
      {"Control", std::nullopt},
      {"Verb", std::nullopt},
      {"Verb\\0", "Properties,0,2"},
  };
}

namespace {

// The properties with both a read and a write entry, by DISPID.
std::vector<const MemberDesc*> ReadWriteProperties(const InterfaceDesc& desc) {
  // The pointers refer into desc.members, so desc must outlive the list and stay unchanged.
  std::vector<const MemberDesc*> out;
  for (const MemberDesc& m : desc.members) {
    if (m.kind != MemberKind::kPropGet) continue;
    for (const MemberDesc& p : desc.members)
      if (p.kind == MemberKind::kPropPut && p.dispid == m.dispid) out.push_back(&m);
  }
  return out;
}

}  // namespace

HRESULT SavePropertyBag(const InterfaceDesc& desc, void* itf, IPropertyBag* bag, const void* control,
                        SecretTest secret) {
  if (!bag) return E_POINTER;
  for (const MemberDesc* m : ReadWriteProperties(desc)) {
    // Tested before the getter runs, so a secret's value is not even fetched.
    if (secret(control, m->name)) continue;
    Variant value;
    HRESULT hr = InvokeMember(desc, itf, m->dispid, DISPATCH_PROPERTYGET, nullptr, value.out(), nullptr, nullptr);
    // The first failure ends the save, and properties already written stay in the bag.
    if (FAILED(hr)) return hr;
    std::u16string name = Utf8ToUtf16(m->name);
    hr = bag->Write(name.c_str(), value.get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT LoadPropertyBag(const InterfaceDesc& desc, void* itf, IPropertyBag* bag, IErrorLog* log, const void* control,
                        SecretTest secret) {
  if (!bag) return E_POINTER;
  for (const MemberDesc* m : ReadWriteProperties(desc)) {
    // A secret in a bag is not taken either: bags are plain files.
    if (secret(control, m->name)) continue;
    Variant value;
    std::u16string name = Utf8ToUtf16(m->name);
    // A property the bag cannot supply keeps its current value.
    if (FAILED(bag->Read(name.c_str(), value.out(), log))) continue;
    // A shallow copy: value still owns the contents, so arg must not be cleared.
    VARIANT arg = *value.get();
    // Automation requires a put's new value to be a named argument with this DISPID.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS dp{&arg, &put, 1, 1};
    // A property that fails to load is skipped, and the caller's log hears
    // which one and why.
    const HRESULT hr = InvokeMember(desc, itf, m->dispid, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr);
    if (FAILED(hr)) {
      const ErrorRecord e = TakeErrorInfo();
      if (log) {
        // These locals own the strings that info merely borrows, so they must live until AddError
        // returns.
        Bstr source(e.source), description(e.description);
        EXCEPINFO info{};
        info.bstrSource = source.get();
        info.bstrDescription = description.get();
        info.scode = hr;
        log->AddError(name.c_str(), &info);
      }
    }
  }
  return S_OK;
}

}  // namespace zel::control
