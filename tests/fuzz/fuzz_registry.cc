// The registry files: whatever a file holds, reading it either gives a tree
// or fails with a message naming the file and the line; a tree written out
// and read again is the same tree; and a user's file that does not parse
// hides nothing of the machine's file and is never overwritten.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "zel/com/registry.h"
#include "zel/platform/exception.h"
#include "zel/platform/fs.h"

using namespace zel::com::registry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool env = [] {
    setenv("ZEL_COM_REGISTRY", zel::fuzz::TempFolder().c_str(), 1);
    Update(Hive::kMachine, [](Tree& t) { t.SetValue("Software\\Classes\\Fuzz.Maquina\\Clsid", "", "maquina"); });
    return true;
  }();
  (void)env;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = "hive.reg";
  bool parsed = false;
  try {
    const Tree t = Tree::Parse(text, path);
    parsed = true;
    const std::string once = t.Serialize();
    const Tree again = Tree::Parse(once, path);
    zel::fuzz::Check(again.Serialize() == once, "a tree read back is another tree", text);
  } catch (const zel::Exception& e) {
    const std::string why = e.what();
    zel::fuzz::Check(why.rfind("registry file hive.reg: line ", 0) == 0, "a failure that names no file and line", why);
  }

  // The same text as the user's file.
  const std::string user = HivePath(Hive::kUser);
  zel::fs::WriteFileAtomic(user, text, 0600);
  std::string failure;
  if (!parsed) {
    zel::fuzz::Check(ClassesValue("Fuzz.Maquina\\Clsid", "") == std::string("maquina"),
                     "a damaged user's file hid the machine's class", text);
    try {
      Update(Hive::kUser, [](Tree& t) { t.SetValue("Software\\Classes\\Fuzz.Usuario", "", "x"); });
      zel::fuzz::Fail("a damaged user's file was written over", text);
    } catch (const zel::Exception& e) {
      failure = e.what();
    }
    zel::fuzz::Check(failure.find(user) != std::string::npos, "the write's failure does not name the file", failure);
    zel::fuzz::Check(zel::fs::ReadFile(user) == text, "a damaged user's file changed");
  }
  return 0;
}
