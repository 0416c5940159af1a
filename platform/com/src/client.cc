// The client side: per-thread initialisation, ProgIDs, and in-process
// servers loaded from their InprocServer32 entry.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>
#include <mutex>
#include <string>

#include "zel/com/abi.h"
#include "zel/com/dispatch.h"
#include "zel/com/registry.h"
#include "zel/com/support.h"
#include "zel/platform/dynlib.h"

namespace zel::com {

namespace {

struct ThreadInit {
  int count = 0;
  DWORD model = 0;
};
thread_local ThreadInit thread_init;

struct Server {
  void* handle = nullptr;
  DllGetClassObjectFn get_class_object = nullptr;
  DllCanUnloadNowFn can_unload_now = nullptr;
  // Threads between finding the library and leaving its DllGetClassObject:
  // until the factory exists, nothing the library counts keeps it loaded.
  int pins = 0;
  // Unused since `idle_since` as far as the last CoFreeUnusedLibrariesEx saw.
  bool candidate = false;
  std::chrono::steady_clock::time_point idle_since;
};

std::mutex servers_mu;
std::map<std::string, Server>& Servers() {
  static auto* servers = new std::map<std::string, Server>;  // lives until exit
  return *servers;
}

// The server library at `path`, loaded once (call under servers_mu).
Server* LoadServer(const std::string& path, HRESULT* hr) {
  auto& servers = Servers();
  auto it = servers.find(path);
  if (it == servers.end()) {
    // RTLD_LOCAL: two servers may export the same names. A path with a NUL
    // (a damaged hive) or a FIFO at it is refused, not loaded or waited on.
    void* h = sys::OpenLibrary(path);
    if (!h) {
      *hr = CO_E_DLLNOTFOUND;
      return nullptr;
    }
    Server s;
    s.handle = h;
    s.get_class_object = reinterpret_cast<DllGetClassObjectFn>(dlsym(h, "DllGetClassObject"));
    s.can_unload_now = reinterpret_cast<DllCanUnloadNowFn>(dlsym(h, "DllCanUnloadNow"));
    if (!s.get_class_object) {
      dlclose(h);
      *hr = CO_E_ERRORINDLL;
      return nullptr;
    }
    it = servers.emplace(path, s).first;
  }
  it->second.candidate = false;  // in use again
  *hr = S_OK;
  return &it->second;
}

// "M.m" as two numbers.
bool ParseVersion(const std::string& text, unsigned* major, unsigned* minor) {
  const auto dot = text.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != dot && (text[i] < '0' || text[i] > '9')) return false;
  if (text.size() > 12) return false;
  *major = static_cast<unsigned>(std::stoul(text.substr(0, dot)));
  *minor = static_cast<unsigned>(std::stoul(text.substr(dot + 1)));
  return true;
}

std::optional<std::string> ClassesValueSafe(const std::string& key) {
  try {
    return registry::ClassesValue(key, "");
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" {

HRESULT CoInitializeEx(void*, DWORD co_init) {
  const DWORD model = co_init & COINIT_APARTMENTTHREADED;
  if (thread_init.count > 0 && thread_init.model != model) return RPC_E_CHANGED_MODE;
  thread_init.model = model;
  return ++thread_init.count == 1 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (thread_init.count > 0) --thread_init.count;
}

HRESULT CLSIDFromProgID(LPCOLESTR prog_id, CLSID* clsid) {
  if (!prog_id || !clsid) return E_INVALIDARG;
  *clsid = GUID_NULL;
  const std::string name = Utf16ToUtf8(prog_id);
  if (name.empty() || name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
  std::optional<std::string> text;
  try {
    text = registry::ClassesValue(name + "\\Clsid", "");
  } catch (...) {
    return REGDB_E_READREGDB;
  }
  if (!text || !GuidFromString(*text, clsid)) return CO_E_CLASSSTRING;
  return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  const auto prog = ClassesValueSafe("CLSID\\" + GuidToString(clsid) + "\\ProgID");
  if (!prog) return REGDB_E_CLASSNOTREG;
  const std::u16string w = Utf8ToUtf16(*prog);
  auto* mem = static_cast<OLECHAR*>(CoTaskMemAlloc((w.size() + 1) * sizeof(OLECHAR)));
  if (!mem) return E_OUTOFMEMORY;
  std::copy(w.begin(), w.end(), mem);
  mem[w.size()] = 0;
  *out = mem;
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (thread_init.count == 0) return CO_E_NOTINITIALIZED;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  const auto path = ClassesValueSafe("CLSID\\" + GuidToString(clsid) + "\\InprocServer32");
  if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
  DllGetClassObjectFn get = nullptr;
  Server* pinned = nullptr;  // map entries stay where they are while present
  {
    std::lock_guard<std::mutex> lock(servers_mu);
    HRESULT hr = S_OK;
    pinned = LoadServer(*path, &hr);
    if (!pinned) return hr;
    get = pinned->get_class_object;
    ++pinned->pins;
  }
  const HRESULT hr = get(clsid, iid, ppv);
  std::lock_guard<std::mutex> lock(servers_mu);
  --pinned->pins;
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, ppv);
  factory->Release();
  return hr;
}

void CoFreeUnusedLibrariesEx(DWORD unload_delay, DWORD) {
  if (unload_delay == INFINITE) unload_delay = ZEL_COM_DEFAULT_UNLOAD_DELAY_MS;
  const auto delay = std::chrono::milliseconds(unload_delay);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(servers_mu);
  auto& servers = Servers();
  for (auto it = servers.begin(); it != servers.end();) {
    Server& s = it->second;
    if (s.pins != 0 || !s.can_unload_now || s.can_unload_now() != S_OK) {
      s.candidate = false;
      ++it;
      continue;
    }
    if (!s.candidate) {
      s.candidate = true;
      s.idle_since = now;
    }
    if (now - s.idle_since >= delay) {
      dlclose(s.handle);
      it = servers.erase(it);
    } else {
      ++it;
    }
  }
}

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(INFINITE, 0); }

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  const std::string base = "TypeLib\\" + GuidToString(libid);
  std::string version;
  unsigned best_minor = 0;
  std::vector<std::string> versions;
  try {
    versions = registry::ClassesSubKeys(base);
  } catch (...) {
    return REGDB_E_READREGDB;
  }
  for (const std::string& v : versions) {
    unsigned ma = 0, mi = 0;
    if (!ParseVersion(v, &ma, &mi) || ma != major || mi < minor) continue;
    if (version.empty() || mi > best_minor) {
      version = v;
      best_minor = mi;
    }
  }
  if (version.empty()) return TYPE_E_LIBNOTREGISTERED;
  // The locale asked for, else the neutral one, else any registered.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(lcid));
  std::optional<std::string> path;
  std::vector<std::string> locales{hex, "0", "409"};
  try {
    for (const std::string& l : registry::ClassesSubKeys(base + "\\" + version)) locales.push_back(l);
  } catch (...) {
  }
  for (const std::string& l : locales) {
    path = ClassesValueSafe(base + "\\" + version + "\\" + l + "\\win64");
    if (path && !path->empty()) break;
  }
  if (!path || path->empty()) return TYPE_E_LIBNOTREGISTERED;
  std::lock_guard<std::mutex> lock(servers_mu);
  HRESULT hr = S_OK;
  if (!LoadServer(*path, &hr)) return hr;
  const TypeLibDesc* lib = FindAttachedTypeLib(libid, major, static_cast<WORD>(best_minor));
  if (!lib) return TYPE_E_LIBNOTREGISTERED;
  // The type library counts as a live object: the library stays loaded.
  return NewTypeLib(*lib, out);
}

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** out) {
  if (!out || !file) return E_INVALIDARG;
  *out = nullptr;
  const std::string path = Utf16ToUtf8(file);
  std::lock_guard<std::mutex> lock(servers_mu);
  HRESULT hr = S_OK;
  if (!LoadServer(path, &hr)) return hr;
  const TypeLibDesc* lib = FindAttachedTypeLibInFile(path);
  if (!lib) return TYPE_E_ELEMENTNOTFOUND;
  return NewTypeLib(*lib, out);
}

void* CoTaskMemAlloc(std::size_t cb) { return std::malloc(cb ? cb : 1); }
void CoTaskMemFree(void* pv) { std::free(pv); }

}  // extern "C"

}  // namespace zel::com
