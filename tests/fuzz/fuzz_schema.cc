// Schema files with their includes and imports: the input holds up to four
// files separated by lines "==" (esquemas/a.xsd, the one compiled,
// esquemas/b.xsd, esquemas/sub/c.xsd and fora.xsd beside the folder, a valid
// schema a reference may name). Any input compiles or fails with messages,
// never a crash, and no file outside esquemas/ is opened while it compiles:
// every open of this process is watched.
#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zel/platform/xml.h"

namespace {

// Paths opened while `watching` is set.
bool watching = false;
std::vector<std::string>* opened = new std::vector<std::string>();

void Seen(const char* path) {
  if (watching && path != nullptr) opened->emplace_back(path);
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

// Every way this process opens a file by name passes through here first.
extern "C" {
int open(const char* path, int flags, ...) {
  Seen(path);
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  va_end(args);
  return Next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  Seen(path);
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  va_end(args);
  return Next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
  Seen(path);
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  va_end(args);
  return Next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...) {
  Seen(path);
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  va_end(args);
  return Next<int (*)(int, const char*, int, ...)>("openat64")(dir, path, flags, mode);
}
FILE* fopen(const char* path, const char* mode) {
  Seen(path);
  return Next<FILE* (*)(const char*, const char*)>("fopen")(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
  Seen(path);
  return Next<FILE* (*)(const char*, const char*)>("fopen64")(path, mode);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = zel::fuzz::Parts(std::string(reinterpret_cast<const char*>(data), size));
  const std::string& dir = zel::fuzz::TempFolder();
  const std::string folder = dir + "esquemas";
  std::filesystem::create_directories(folder + "/sub");
  const char* const names[] = {"esquemas/a.xsd", "esquemas/b.xsd", "esquemas/sub/c.xsd", "fora.xsd"};
  for (std::size_t i = 0; i < 4; ++i) {
    Write(dir + names[i], i < parts.size() ? parts[i]
                          : i == 3         ? "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                             "<xs:element name=\"fora\" type=\"xs:string\"/></xs:schema>"
                                           : std::string());
  }
  zel::xml::ErrorCollector errors;
  opened->clear();
  watching = true;
  auto schema = zel::xml::CompileSchemaFile(dir + names[0], folder, errors);
  if (schema) {
    zel::xml::ErrorCollector messages;
    zel::xml::ValidateDocument(schema.get(), zel::xml::ParseXml("<a/>").get(), messages);
  }
  watching = false;
  for (const std::string& path : *opened) {
    zel::fuzz::Check(zel::xml::InsideFolder(path, folder), "a file outside the schema folder was opened",
                     path + "\n--\n" + errors.Text());
  }
  zel::fuzz::Check(schema != nullptr || !errors.Empty(), "a schema failed without a message");
  return 0;
}
