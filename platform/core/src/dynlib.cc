#include "zel/platform/dynlib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::sys {

DynLib& DynLib::operator=(DynLib&& other) noexcept {
  if (this != &other) {
    Unload();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

namespace {

// Whether a name with "/" holds something other than a regular file. Opened
// non-blocking, so a FIFO is looked at, not waited on; a name that does not
// open is left to the loader, which says why.
bool NoRegularFile(const std::string& fileName) {
  if (fileName.find('/') == std::string::npos) return false;  // searched for by the loader
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return !regular;
}

}  // namespace

void* OpenLibrary(const std::string& fileName, std::string* error) {
  std::string reason;
  void* handle = nullptr;
  if (fileName.find('\0') != std::string::npos) {
    reason = fileName.substr(0, fileName.find('\0')) + "...: name holds a NUL character";
  } else if (NoRegularFile(fileName)) {
    reason = fileName + ": não é um arquivo regular";
  } else {
    handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* err = dlerror();
      reason = err ? err : "dlopen failed";
    }
  }
  if (error != nullptr) *error = std::move(reason);
  return handle;
}

bool DynLib::Load(const std::string& fileName) {
  Unload();
  handle_ = OpenLibrary(fileName, &lastError_);
  return handle_ != nullptr;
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
