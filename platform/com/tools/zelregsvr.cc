// zelregsvr: registers or unregisters an in-process server library.
//
//   zelregsvr [/u] [/i[:cmdline]] [/n] [/s] <library>
//
// Options may also start with "-".//
// Without /i it calls DllRegisterServer (DllUnregisterServer with /u). With
// /i it calls DllInstall(install, cmdline) too, so "/i:user" registers for
// the current user; /n leaves DllRegisterServer out (use it with /i). /s
// prints nothing. Exit status 0 on success, 1 for bad usage, 3 when the
// library does not load, 4 when an entry point is missing, 5 when the call
// fails.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "zel/com/abi.h"
#include "zel/com/support.h"
#include "zel/platform/dynlib.h"

using namespace zel::com;

namespace {

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false, install = false, no_register = false, silent = false;
  std::string cmd_line, library;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // "/x" is an option only when it names one: paths start with "/" too.
    const std::string opt = a.size() > 1 ? a.substr(1) : std::string();
    const bool known = strcasecmp(opt.c_str(), "u") == 0 || strcasecmp(opt.c_str(), "n") == 0 ||
                       strcasecmp(opt.c_str(), "s") == 0 || strcasecmp(opt.c_str(), "i") == 0 ||
                       StartsWithNoCase(opt, "i:");
    // "/word" with no further "/" naming no file is a mistyped option, not
    // a library at the root.
    const bool option_like = a[0] == '/' && a.find('/', 1) == std::string::npos && access(a.c_str(), F_OK) != 0;
    if (a.size() > 1 && (a[0] == '-' || (a[0] == '/' && (known || option_like)))) {
      if (strcasecmp(opt.c_str(), "u") == 0) unregister = true;
      else if (strcasecmp(opt.c_str(), "n") == 0) no_register = true;
      else if (strcasecmp(opt.c_str(), "s") == 0) silent = true;
      else if (strcasecmp(opt.c_str(), "i") == 0 || StartsWithNoCase(opt, "i:")) {
        install = true;
        if (opt.size() > 2) cmd_line = opt.substr(2);
      } else {
        std::fprintf(stderr, "zelregsvr: unknown option %s\n", argv[i]);
        return 1;
      }
    } else if (library.empty()) {
      library = a;
    } else {
      std::fprintf(stderr, "zelregsvr: only one library at a time (%s, %s)\n", library.c_str(), argv[i]);
      return 1;
    }
  }
  if (library.empty() || (no_register && !install)) {
    std::fprintf(stderr, "usage: zelregsvr [/u] [/i[:cmdline]] [/n] [/s] <library>\n");
    return 1;
  }
  std::string why;
  void* h = zel::sys::OpenLibrary(library, &why);
  if (!h) {
    std::fprintf(stderr, "zelregsvr: cannot load %s: %s\n", library.c_str(), why.c_str());
    return 3;
  }
  struct Close {
    void* h;
    ~Close() { dlclose(h); }
  } close{h};

  auto fail = [&](const char* entry, HRESULT hr) {
    std::fprintf(stderr, "zelregsvr: %s in %s failed: 0x%08X\n", entry, library.c_str(), static_cast<unsigned>(hr));
    const ErrorRecord why = TakeErrorInfo();
    if (why.present && !why.description.empty()) std::fprintf(stderr, "zelregsvr: %s\n", why.description.c_str());
    return 5;
  };
  auto missing = [&](const char* entry) {
    std::fprintf(stderr, "zelregsvr: %s has no entry point %s\n", library.c_str(), entry);
    return 4;
  };

  // As the classic tool: registering runs DllRegisterServer then DllInstall;
  // unregistering runs DllInstall first, then DllUnregisterServer.
  const char* reg_name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto reg = reinterpret_cast<DllRegisterServerFn>(dlsym(h, reg_name));
  auto inst = reinterpret_cast<DllInstallFn>(dlsym(h, "DllInstall"));
  if (!no_register && !reg) return missing(reg_name);
  if (install && !inst) return missing("DllInstall");
  const std::u16string wide = Utf8ToUtf16(cmd_line);
  if (unregister && install) {
    if (HRESULT hr = inst(FALSE, wide.c_str()); FAILED(hr)) return fail("DllInstall", hr);
  }
  if (!no_register) {
    if (HRESULT hr = reg(); FAILED(hr)) return fail(reg_name, hr);
  }
  if (!unregister && install) {
    if (HRESULT hr = inst(TRUE, wide.c_str()); FAILED(hr)) return fail("DllInstall", hr);
  }
  if (!silent) std::printf("%s in %s succeeded.\n", install && no_register ? "DllInstall" : reg_name, library.c_str());
  return 0;
}
