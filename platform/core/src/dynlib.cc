#include "zel/platform/dynlib.h"

#include <dlfcn.h>

namespace zel::sys {

DynLib& DynLib::operator=(DynLib&& other) noexcept {
  if (this != &other) {
    Unload();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

bool DynLib::Load(const std::string& fileName) {
  Unload();
  // RTLD_LOCAL keeps a driver's symbols from clashing with ours or another driver's.
  handle_ = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* err = dlerror();
    lastError_ = err ? err : "dlopen failed";
    return false;
  }
  lastError_.clear();
  return true;
}

void DynLib::Unload() noexcept {
  if (handle_ != nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}

void* DynLib::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}

}  // namespace zel::sys
