// Registration of an in-process server and its type library.
#include "zel/com/server.h"

#include <dlfcn.h>

#include "zel/com/registry.h"
#include "zel/platform/fs.h"

namespace zel::com {

namespace {

// Writes and removes the registry entries of a server library and hands out factories for its
// classes. Install picks the scope and calls Register or Unregister; each handles the type library
// in one registry update and the classes in a second, so a failure between them leaves the first
// in place. Both sides build the same key names from the descriptors, and a change to a name in
// one must be made in the other. Exceptions stop at Register and Unregister, which turn them into
// failure codes.
registry::Hive HiveOf(Scope s) { return s == Scope::kUser ? registry::Hive::kUser : registry::Hive::kMachine; }

// Both scopes end in "Software\Classes" of their hive: the machine's classes
// root is the machine hive's, as on the platform it stands in for.
const std::string kClasses = "Software\\Classes\\";

std::string Version(const TypeLibDesc& lib) { return std::to_string(lib.major) + "." + std::to_string(lib.minor); }

// Replaces the first "%s" only: "%s,1" with the path "/opt/a.so" gives "/opt/a.so,1". A text
// without it comes back unchanged.
std::string ReplacePath(const std::string& v, const std::string& path) {
  std::string out = v;
  const auto at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, path);
  return out;
}

}  // namespace

void RegisterTypeLib(const TypeLibDesc& lib, const std::string& path, const std::string& help_dir, Scope scope) {
  registry::Update(HiveOf(scope), [&](registry::Tree& t) {
    const std::string libid = GuidToString(lib.libid);
    const std::string base = kClasses + "TypeLib\\" + libid + "\\" + Version(lib);
    t.SetValue(base, "", lib.help_string.empty() ? lib.name : lib.help_string);
    char lcid[16];
    // The locale is written in hexadecimal without padding: 1033 gives the key "409", and 0 gives
    // "0".
    std::snprintf(lcid, sizeof lcid, "%x", lib.lcid);
    t.SetValue(base + "\\" + lcid + "\\win64", "", path);
    t.SetValue(base + "\\FLAGS", "", lib.control ? "2" : "0");
    t.SetValue(base + "\\HELPDIR", "", help_dir);
    for (const InterfaceDesc* itf : lib.interfaces) {
      const std::string key = kClasses + "Interface\\" + GuidToString(itf->iid);
      t.SetValue(key, "", itf->name);
      t.SetValue(key + "\\ProxyStubClsid32", "", GuidToString(CLSID_PSOAInterface));
      t.SetValue(key + "\\TypeLib", "", libid);
      t.SetValue(key + "\\TypeLib", "Version", Version(lib));
    }
  });
}

void UnregisterTypeLib(const TypeLibDesc& lib, Scope scope) {
  registry::Update(HiveOf(scope), [&](registry::Tree& t) {
    for (const InterfaceDesc* itf : lib.interfaces) t.DeleteTree(kClasses + "Interface\\" + GuidToString(itf->iid));
    const std::string libkey = kClasses + "TypeLib\\" + GuidToString(lib.libid);
    t.DeleteTree(libkey + "\\" + Version(lib));
    // Another version of the library may still be registered.
    if (t.SubKeys(libkey).empty()) t.DeleteTree(libkey);
  });
}

HRESULT Server::GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The first class with this clsid wins, and the factory gets its own copy of the creation
  // function.
  for (const ServerClass& c : classes_)
    if (c.desc->clsid == clsid) return NewClassFactory(module_, c.create, iid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

std::string Server::LibraryPath() const {
  Dl_info info{};
  // dladdr names the loaded library whose memory holds the given address, so lib_ must lie inside
  // the server's own image. An address in no library gives an empty path, which Register answers
  // with E_FAIL before writing anything.
  if (dladdr(static_cast<const void*>(&lib_), &info) && info.dli_fname) return info.dli_fname;
  return std::string();
}

HRESULT Server::Register(Scope scope) {
  try {
    const std::string path = LibraryPath();
    if (path.empty()) return E_FAIL;
    RegisterTypeLib(lib_, path, fs::ExtractFilePath(path), scope);
    registry::Update(HiveOf(scope), [&](registry::Tree& t) {
      for (const ServerClass& c : classes_) {
        const CoClassDesc& d = *c.desc;
        const std::string clsid = GuidToString(d.clsid);
        const std::string key = kClasses + "CLSID\\" + clsid;
        t.SetValue(key, "", d.description);
        // Paths here have no short form: the full path is written as it is.
        t.SetValue(key + "\\InprocServer32", "", path);
        // A threading model given for this server's class overrides the one in the class
        // description.
        t.SetValue(key + "\\InprocServer32", "ThreadingModel",
                   c.threading_model.empty() ? d.threading_model : c.threading_model);
        if (!d.prog_id.empty()) {
          // The two names point at each other: the ProgID key leads to the clsid, and the clsid's
          // key leads back to the ProgID.
          t.SetValue(kClasses + d.prog_id, "", d.description);
          t.SetValue(kClasses + d.prog_id + "\\Clsid", "", clsid);
          t.SetValue(key + "\\ProgID", "", d.prog_id);
        }
        t.SetValue(key + "\\Version", "", Version(lib_));
        t.SetValue(key + "\\TypeLib", "", GuidToString(lib_.libid));
        // These come last, so an extra key named like a standard one replaces its default value.
        // An entry without a value only creates the key, while an empty value is still written.
        for (const ExtraKey& x : c.extra_keys) {
          if (x.value) t.SetValue(key + "\\" + x.subkey, "", ReplacePath(*x.value, path));
          else t.CreateKey(key + "\\" + x.subkey);
        }
      }
    });
    return S_OK;
  } catch (const std::exception& e) {
    // Why, for the tool that asked (a damaged registry file names itself).
    return ReportError(E_FAIL, IID_NULL, "", e.what());
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT Server::Unregister(Scope scope) {
  try {
    UnregisterTypeLib(lib_, scope);
    registry::Update(HiveOf(scope), [&](registry::Tree& t) {
      for (const ServerClass& c : classes_) {
        const CoClassDesc& d = *c.desc;
        const std::string key = kClasses + "CLSID\\" + GuidToString(d.clsid);
        // DeleteKey refuses a key that still has subkeys, so children must go before parents. With
        // "A" listed before "A\B", the reverse order removes "A\B" first and then "A".
        for (auto it = c.extra_keys.rbegin(); it != c.extra_keys.rend(); ++it) t.DeleteKey(key + "\\" + it->subkey);
        t.DeleteKey(key + "\\TypeLib");
        t.DeleteKey(key + "\\Version");
        if (!d.prog_id.empty()) {
          t.DeleteKey(kClasses + d.prog_id + "\\Clsid");
          t.DeleteKey(kClasses + d.prog_id);
          t.DeleteKey(key + "\\ProgID");
        }
        t.DeleteKey(key + "\\InprocServer32");
        // This works only once the keys above are gone; a subkey added by someone else keeps the
        // class key in place. Results are ignored, so unregistering twice still succeeds.
        t.DeleteKey(key);
      }
    });
    return S_OK;
  } catch (const std::exception& e) {
    // Why, for the tool that asked (a damaged registry file names itself).
    return ReportError(E_FAIL, IID_NULL, "", e.what());
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT Server::Install(BOOL install, LPCOLESTR cmd_line) {
  std::string cmd = cmd_line ? Utf16ToUtf8(cmd_line) : std::string();
  for (char& c : cmd)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Only the exact word, in either case, selects the user's hive: "USER" does, while a null, empty
  // or other command line means the machine.
  const Scope scope = cmd == "user" ? Scope::kUser : Scope::kMachine;
  if (!install) return Unregister(scope);
  const HRESULT hr = Register(scope);
  // Register may have written the type library before the classes failed, so what is there is
  // taken out again. The caller still gets Register's result, not that of the cleanup.
  if (hr == E_FAIL) Unregister(scope);
  return hr;
}

}  // namespace zel::com
