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
  // The loader would read the name only up to a NUL: another library.
  if (fileName.find('\0') != std::string::npos) {
    lastError_ = fileName.substr(0, fileName.find('\0')) + "...: name holds a NUL character";
    return false;
  }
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
