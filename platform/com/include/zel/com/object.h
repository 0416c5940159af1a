// Server-side building blocks: the module's counts, reference-counted
// objects answering a list of interfaces, IDispatch from the default
// interface's member table, error information, and the class factory.
//
//   class Sample final : public zel::com::Automation<IzelSample> {
//    public:
//     explicit Sample(zel::com::Module& m) : Automation(m, kSampleClass) {}
//     HRESULT get_Name(BSTR* v) override {
//       return Guard([&] { *v = zel::com::Utf8ToBstr(name_); });
//     }
//     ...
//   };
//
// Every member body runs inside Guard: an exception never crosses the COM
// boundary; it becomes a failure HRESULT with the thread's error information
// set (source: the class's ProgID; GUID: the default interface's IID).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "zel/com/abi.h"
#include "zel/com/com_export.h"
#include "zel/com/dispatch.h"
#include "zel/platform/exception.h"

namespace zel::com {

// Live objects and locks of one server library; each library defines one.
// DllCanUnloadNow answers CanUnloadNow().
class Module {
 public:
  void AddObject() { objects_.fetch_add(1); }
  void RemoveObject() { objects_.fetch_sub(1); }
  void Lock() { locks_.fetch_add(1); }
  void Unlock() { locks_.fetch_sub(1); }
  long Objects() const { return objects_.load(); }
  long Locks() const { return locks_.load(); }
  HRESULT CanUnloadNow() const { return Objects() == 0 && Locks() == 0 ? S_OK : S_FALSE; }

 private:
  std::atomic<long> objects_{0};
  std::atomic<long> locks_{0};
};

// A failure that carries its own HRESULT (an OLE error code), reported as
// that code rather than E_UNEXPECTED.
class ZEL_COM_EXPORT EOleSysError : public zel::Exception {
 public:
  EOleSysError(std::string message, HRESULT code, DWORD help_context = 0)
      : Exception(std::move(message)), code_(code), help_context_(help_context) {}
  HRESULT Code() const { return code_; }
  DWORD HelpContext() const { return help_context_; }
  const char* ClassName() const noexcept override { return "EOleSysError"; }

 private:
  HRESULT code_;
  DWORD help_context_;
};

// An argument the member refuses before doing anything: E_INVALIDARG.
class ZEL_COM_EXPORT EInvalidArgument : public EOleSysError {
 public:
  explicit EInvalidArgument(std::string message) : EOleSysError(std::move(message), E_INVALIDARG) {}
  const char* ClassName() const noexcept override { return "EInvalidArgument"; }
};

// The text of a BSTR that names a file, folder, library, printer or server.
// The system reads such a name only up to a NUL, so a text holding one is
// refused (EInvalidArgument naming `what`) instead of being taken for the
// part before it.
ZEL_COM_EXPORT std::string BstrToName(BSTR b, std::string_view what);

// The silent abort: reported as 0xA0004004.
class ZEL_COM_EXPORT EAbort : public zel::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EAbort"; }
};

// Turns the exception being handled into a result and the thread's error
// information (call only inside a catch block): the code of an EOleSysError
// with a negative code, E_SILENT_ABORT for EAbort, else E_UNEXPECTED. The
// description is the message (none for a thrown non-exception, whose help
// context is then -1). When the error object cannot be made, E_UNEXPECTED
// and no information.
ZEL_COM_EXPORT HRESULT ReportCurrentException(const IID& iid, std::string_view source) noexcept;
// Sets the thread's error information directly; returns `hr`.
ZEL_COM_EXPORT HRESULT ReportError(HRESULT hr, const IID& iid, std::string_view source,
                                   std::string_view description) noexcept;

// Inside a catch block, for a class whose object could not be made:
// E_UNEXPECTED, and error information with the failure's message ending
// with a full stop (source: the class's ProgID; GUID: its default
// interface's IID).
ZEL_COM_EXPORT HRESULT ReportCreationFailure(const CoClassDesc& cls) noexcept;

// After a failed creation, as the message box of a desktop host would show
// it: the thread's error information goes to `reporter`, or to standard error
// as "DAX Error: <message>" when it is null. The error information stays for
// the caller.
ZEL_COM_EXPORT void ReportCreationFailureToHost(void (*reporter)(const char* message)) noexcept;

// A failure with no error information of its own (a null out-pointer, a
// malformed late-bound call): the thread's is cleared, so a client never
// reads an earlier, unrelated failure there. Returns `hr`.
inline HRESULT FailWithoutErrorInfo(HRESULT hr) noexcept {
  SetErrorInfo(0, nullptr);
  return hr;
}

// Runs `body` (void or HRESULT); S_OK when it returns normally.
template <class F>
HRESULT GuardCall(const IID& iid, std::string_view source, F&& body) noexcept {
  try {
    if constexpr (std::is_same_v<decltype(body()), void>) {
      body();
      return S_OK;
    } else {
      return body();
    }
  } catch (...) {
    return ReportCurrentException(iid, source);
  }
}

// IUnknown for the interfaces `Itfs` (their kIidOf); IDispatch through the
// first of them that is a dispatch interface. The count starts at 1: the
// creator's reference. Given a module, the object is one of its live objects
// until this base is destroyed, after every member of the derived class: code
// of the server library never runs after its module says it may be unloaded.
template <class... Itfs>
class RefCounted : public Itfs... {
 public:
  explicit RefCounted(Module* module = nullptr) : module_(module) {
    if (module_) module_->AddObject();
  }
  virtual ~RefCounted() {
    if (module_) module_->RemoveObject();
  }
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid == IID_IUnknown) *ppv = Unknown();
    else if (void* p = nullptr; ((iid == kIidOf<Itfs> && (p = static_cast<Itfs*>(this))) || ...)) *ppv = p;
    else if (iid == IID_IDispatch) *ppv = FirstDispatch<Itfs...>();
    if (!*ppv) *ppv = QueryMore(iid);
    if (!*ppv) return E_NOINTERFACE;
    static_cast<IUnknown*>(*ppv)->AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  IUnknown* Unknown() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

 protected:
  // Interfaces a subclass answers beyond `Itfs` (already cast), or null.
  virtual void* QueryMore(REFIID) { return nullptr; }
  Module* counted_module() const { return module_; }

 private:
  using First = std::tuple_element_t<0, std::tuple<Itfs...>>;
  template <class L0, class... L>
  void* FirstDispatch() {
    if constexpr (std::is_base_of_v<IDispatch, L0>) return static_cast<IDispatch*>(static_cast<L0*>(this));
    else if constexpr (sizeof...(L) > 0) return FirstDispatch<L...>();
    else return nullptr;
  }

  Module* const module_;
  std::atomic<ULONG> refs_{1};
};

// An object of a server library answering IUnknown and the interfaces
// `Itfs`, counted as one of the module's live objects.
template <class... Itfs>
class ZEL_COM_EXPORT Object : public RefCounted<Itfs...> {
 public:
  explicit Object(Module& module) : RefCounted<Itfs...>(&module) {}
  Module& module() const { return *this->counted_module(); }
};

// An automation object of a class: IDispatch from the default interface's
// member table, IProvideClassInfo from the class, ISupportErrorInfo saying
// yes for each of its interfaces, and Guard for member bodies.
template <class Default, class... Others>
class ZEL_COM_EXPORT Automation : public Object<Default, ISupportErrorInfo, IProvideClassInfo, Others...> {
  using Base = Object<Default, ISupportErrorInfo, IProvideClassInfo, Others...>;

 public:
  Automation(Module& module, const CoClassDesc& cls) : Base(module), class_(cls) {}

  // IUnknown is one of the interfaces said to carry error information, and
  // every interface has its QueryInterface: a refusal clears it too.
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    const HRESULT hr = Base::QueryInterface(iid, ppv);
    return FAILED(hr) ? FailWithoutErrorInfo(hr) : hr;
  }

  HRESULT GetTypeInfoCount(UINT* n) override {
    if (!n) return FailWithoutErrorInfo(E_POINTER);
    *n = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
    if (!out) return FailWithoutErrorInfo(E_POINTER);
    *out = nullptr;
    if (index != 0) return FailWithoutErrorInfo(DISP_E_BADINDEX);
    const HRESULT hr = NewTypeInfo(Describe<Default>(), &this->module(), out);
    return FAILED(hr) ? FailWithoutErrorInfo(hr) : hr;
  }
  // `riid` is reserved: IID_NULL, the object's only late-bound view.
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!(riid == IID_NULL)) return FailWithoutErrorInfo(DISP_E_UNKNOWNINTERFACE);
    const HRESULT hr = GetIdsOfNames(Describe<Default>(), names, count, ids);
    return FAILED(hr) ? FailWithoutErrorInfo(hr) : hr;
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* arg_err) override {
    if (!(riid == IID_NULL)) {
      if (result) VariantInit(result);
      return FailWithoutErrorInfo(DISP_E_UNKNOWNINTERFACE);
    }
    return InvokeMember(Describe<Default>(), static_cast<Default*>(this), id, flags, params, result, excep, arg_err);
  }
  // Yes for every interface the object answers, IDispatch included: each
  // of its members that fails sets or clears the thread's information.
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override {
    void* itf = nullptr;
    if (FAILED(Base::QueryInterface(iid, &itf)) || !itf) return S_FALSE;
    static_cast<IUnknown*>(itf)->Release();
    return S_OK;
  }
  HRESULT GetClassInfo(ITypeInfo** out) override {
    if (!out) return FailWithoutErrorInfo(E_POINTER);
    const HRESULT hr = NewClassTypeInfo(class_, &this->module(), out);
    return FAILED(hr) ? FailWithoutErrorInfo(hr) : hr;
  }
  const CoClassDesc& class_desc() const { return class_; }

 protected:
  template <class F>
  HRESULT Guard(F&& body) noexcept {
    return GuardCall(kIidOf<Default>, class_.prog_id, std::forward<F>(body));
  }

 private:
  const CoClassDesc& class_;
};

// Makes a new object for a factory; the result goes through QueryInterface.
using CreateFn = std::function<HRESULT(Module& module, IUnknown* outer, REFIID iid, void** ppv)>;

// The factory of one class. Each reference to it counts as a live object of
// the module too, so a library whose factory a host still holds is not
// unloaded under it.
ZEL_COM_EXPORT HRESULT NewClassFactory(Module& module, CreateFn create, REFIID iid, void** ppv);

// A CreateFn for `T` constructed from the module (no aggregation).
template <class T>
HRESULT CreateObject(Module& module, IUnknown* outer, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  T* obj = new T(module);
  HRESULT hr = obj->QueryInterface(iid, ppv);
  obj->Release();
  return hr;
}

}  // namespace zel::com
