// The class factory.
#include <atomic>
#include <new>

#include "zel/com/object.h"

namespace zel::com {

namespace {

class ClassFactory final : public IClassFactory {
 public:
  ClassFactory(Module& module, CreateFn create) : module_(module), create_(std::move(create)) { module_.AddObject(); }
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IClassFactory)) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    try {
      return create_(module_, outer, iid, ppv);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) module_.Lock();
    else module_.Unlock();
    return S_OK;
  }

 private:
  // The creation function may be code of the server library: it goes
  // before the count that keeps the library loaded.
  ~ClassFactory() {
    create_ = nullptr;
    module_.RemoveObject();
  }

  Module& module_;
  CreateFn create_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT NewClassFactory(Module& module, CreateFn create, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* f = new (std::nothrow) ClassFactory(module, std::move(create));
  if (!f) return E_OUTOFMEMORY;
  const HRESULT hr = f->QueryInterface(iid, ppv);
  f->Release();
  return hr;
}

}  // namespace zel::com
