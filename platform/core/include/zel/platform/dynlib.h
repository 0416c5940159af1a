// A dynamically loaded shared library (dlopen/dlsym). Move-only; the
// destructor unloads it.
#pragma once

#include <string>

#include "zel/platform/platform_export.h"

namespace zel::sys {

// dlopen(fileName, RTLD_NOW | RTLD_LOCAL) (RTLD_LOCAL keeps a library's
// symbols from clashing with ours or another library's). A name holding a
// NUL, and a name with "/" that is not a regular file (or a link to one),
// are refused before the loader sees them: it would read the name only up
// to the NUL, and it opens files without O_NONBLOCK, so a FIFO there would
// hold the caller for ever. Null on failure, with the reason (naming the
// file) in *error.
ZEL_PLATFORM_EXPORT void* OpenLibrary(const std::string& fileName, std::string* error = nullptr);

class ZEL_PLATFORM_EXPORT DynLib {
 public:
  DynLib() = default;
  ~DynLib() { Unload(); }
  DynLib(DynLib&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  DynLib& operator=(DynLib&& other) noexcept;
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;

  // Loads the file through OpenLibrary (the loader's search rules apply to a
  // name without "/"). False, with LastError() set, when it cannot be loaded.
  bool Load(const std::string& fileName);
  void Unload() noexcept;
  bool Loaded() const { return handle_ != nullptr; }
  // Address of an exported symbol, or nullptr.
  void* Symbol(const char* name) const;
  const std::string& LastError() const { return lastError_; }

 private:
  void* handle_ = nullptr;
  std::string lastError_;
};

}  // namespace zel::sys
