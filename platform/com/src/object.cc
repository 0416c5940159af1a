// The class factory.
#include <new>

#include "zel/com/object.h"

namespace zel::com {

namespace {

// Each reference to the factory counts as a live object of the module.
class ClassFactory final : public RefCounted<IClassFactory> {
 public:
  ClassFactory(Module& module, CreateFn create) : RefCounted(&module), module_(module), create_(std::move(create)) {}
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
  Module& module_;
  // The creation function may be code of the server library: as a member it
  // goes before the base's count that keeps the library loaded.
  CreateFn create_;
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
