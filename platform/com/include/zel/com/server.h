// What an in-process server library exports, built from its type library
// description: DllGetClassObject, DllCanUnloadNow, registration (machine or
// current user) and DllInstall.
//
//   zel::com::Module g_module;
//   const zel::com::ServerClass kClasses[] = {
//       {&kSampleClass, zel::com::CreateObject<Sample>, {}},
//   };
//   zel::com::Server g_server{g_module, kSampleLib, kClasses};
//   extern "C" HRESULT DllGetClassObject(REFCLSID c, REFIID i, void** p) {
//     return g_server.GetClassObject(c, i, p);
//   }
//   ... DllCanUnloadNow, DllRegisterServer, DllUnregisterServer, DllInstall
//   forward to g_server likewise.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zel/com/abi.h"
#include "zel/com/com_export.h"
#include "zel/com/dispatch.h"
#include "zel/com/object.h"

namespace zel::com {

// A key a class adds below its class key; `value` is its default value
// (none: the key alone). Registration writes them in order, unregistration
// deletes them in reverse order.
struct ExtraKey {
  std::string subkey;                // below "CLSID\{...}", e.g. "MiscStatus\1"
  std::optional<std::string> value;  // "%s" is replaced by the server's path
};

struct ServerClass {
  const CoClassDesc* desc;
  CreateFn create;
  std::vector<ExtraKey> extra_keys;
  std::string threading_model;  // empty: the class's own
};

// Where registration writes: the machine's classes root, or the current
// user's "Software\Classes".
enum class Scope { kMachine, kUser };

// Writes the type library's entries ("TypeLib\{libid}\<major>.<minor>" with
// "0\win64", "FLAGS" and "HELPDIR", and "Interface\{iid}" for each of its
// interfaces) below the scope's classes root.
ZEL_COM_EXPORT void RegisterTypeLib(const TypeLibDesc& lib, const std::string& path, const std::string& help_dir,
                                    Scope scope);
ZEL_COM_EXPORT void UnregisterTypeLib(const TypeLibDesc& lib, Scope scope);

class ZEL_COM_EXPORT Server {
 public:
  Server(Module& module, const TypeLibDesc& lib, std::span<const ServerClass> classes)
      : module_(module), lib_(lib), classes_(classes) {
    AttachTypeLib(lib_, module_);
  }
  ~Server() { DetachTypeLib(lib_); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
  HRESULT CanUnloadNow() const { return module_.CanUnloadNow(); }
  // S_OK, or E_FAIL when anything fails (what was written stays).
  HRESULT Register(Scope scope);
  HRESULT Unregister(Scope scope);
  // Per-user when `cmd_line` is "user" in any case; installing unregisters
  // again when registering fails (the result stays E_FAIL).
  HRESULT Install(BOOL install, LPCOLESTR cmd_line);
  // The file of the library holding this object (dladdr).
  std::string LibraryPath() const;

 private:
  Module& module_;
  const TypeLibDesc& lib_;
  std::span<const ServerClass> classes_;
};

// The version information of a server library, exported as data (there is
// no resource section here): its numbers, and named texts among which
// "OleSelfRegister" marks a self-registering server.
struct VersionEntry {
  const char* name;
  const char* value;
};
struct VersionInfo {
  WORD file_version[4];
  WORD product_version[4];
  const VersionEntry* entries;
  int entry_count;
};

}  // namespace zel::com
