// C++ helpers over the ABI: owning wrappers for BSTR, VARIANT and interface
// pointers, UTF-8 <-> UTF-16 conversion and GUID text. Nothing here is part of
// the binary interface; servers and hosts use them to keep ownership in types.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "zel/com/abi.h"
#include "zel/com/com_export.h"
#include "zel/platform/codepage.h"

namespace zel::com {

// UTF-8 <-> UTF-16: the platform's; a byte that is not UTF-8 and a lone
// surrogate become U+FFFD.
using codepage::Utf16ToUtf8;
using codepage::Utf8ToUtf16;

// The text of a BSTR (null is the empty text).
inline std::u16string_view BstrView(BSTR b) {
  return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view();
}
ZEL_COM_EXPORT std::string BstrToUtf8(BSTR b);
// A new BSTR holding the text; the caller owns it.
ZEL_COM_EXPORT BSTR Utf8ToBstr(std::string_view utf8);
ZEL_COM_EXPORT BSTR Utf16ToBstr(std::u16string_view utf16);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
ZEL_COM_EXPORT std::string GuidToString(const GUID& g);
// Accepts the braced form in either case; false otherwise.
ZEL_COM_EXPORT bool GuidFromString(std::string_view text, GUID* out);

// Owns one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::string_view utf8) : b_(Utf8ToBstr(utf8)) {}
  explicit Bstr(std::u16string_view utf16) : b_(Utf16ToBstr(utf16)) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(Bstr&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  Bstr& operator=(Bstr&& o) noexcept {
    if (this != &o) {
      SysFreeString(b_);
      b_ = std::exchange(o.b_, nullptr);
    }
    return *this;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;

  // Takes ownership of `b`.
  static Bstr Attach(BSTR b) {
    Bstr r;
    r.b_ = b;
    return r;
  }
  BSTR get() const { return b_; }
  // For an output argument: frees the held text first.
  BSTR* out() {
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  BSTR Detach() { return std::exchange(b_, nullptr); }
  std::string Utf8() const { return BstrToUtf8(b_); }
  std::u16string_view View() const { return BstrView(b_); }

 private:
  BSTR b_ = nullptr;
};

// Owns one VARIANT (cleared on destruction).
class ZEL_COM_EXPORT Variant {
 public:
  Variant() { VariantInit(&v_); }
  ~Variant() { VariantClear(&v_); }
  Variant(Variant&& o) noexcept : v_(o.v_) { VariantInit(&o.v_); }
  Variant& operator=(Variant&& o) noexcept {
    if (this != &o) {
      VariantClear(&v_);
      v_ = o.v_;
      VariantInit(&o.v_);
    }
    return *this;
  }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  static Variant Text(std::string_view utf8);
  static Variant Long(LONG value);
  static Variant Bool(bool value);
  // The "argument omitted" marker of late-bound calls.
  static Variant Missing();
  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }
  VARIANT* out() {
    VariantClear(&v_);
    return &v_;
  }

 private:
  VARIANT v_;
};

// Holds one counted interface reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Adds a reference to `p`.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  static ComPtr Attach(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** out() {
    Reset();
    return &p_;
  }
  void** out_void() { return reinterpret_cast<void**>(out()); }
  T* Detach() { return std::exchange(p_, nullptr); }
  // QueryInterface for `iid` into `dest`.
  template <class U>
  HRESULT As(REFIID iid, ComPtr<U>* dest) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid, dest->out_void());
  }

 private:
  T* p_ = nullptr;
};

// The thread's error information, taken (and cleared) in one step.
struct ErrorRecord {
  bool present = false;
  GUID guid = GUID_NULL;
  std::string source;
  std::string description;
  std::string help_file;
  DWORD help_context = 0;
};
ZEL_COM_EXPORT ErrorRecord TakeErrorInfo();

// Number of BSTRs allocated and not yet freed in the process: a host (or a
// test) checks with it that a piece of work leaves none behind.
ZEL_COM_EXPORT long LiveBstrCount();

}  // namespace zel::com
