// Shared pieces of the fuzz harnesses: a private temporary folder per
// process, the oracle's failure and a well-formedness check through the
// project's own (safe) XML parsing.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../support/temp_dir.h"
#include "zel/platform/codepage.h"
#include "zel/platform/exception.h"
#include "zelgovx/utils.h"

namespace zel::fuzz {

// The harness's folder once made, until the exit handler removes it.
inline test::TempDir*& MadeFolder() {
  static test::TempDir* folder = nullptr;
  return folder;
}

// A folder removed at exit, or at an oracle's failure; ends with "/". Neither
// it nor its name is destroyed otherwise, so the harness may use them until
// then. One left by a crash or a kill goes when the next run makes its own.
// In memory (/dev/shm) where there is such a folder: the backups the
// harnesses write are forced to disk, and a disk's fsync would set the pace.
inline const std::string& TempFolder() {
  static const std::string* const path = [] {
    std::error_code ec;
    const bool memoria = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0;
    MadeFolder() = test::TempDir::Held(
                       "zelfuzz", memoria ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path())
                       .release();
    std::atexit([] { delete MadeFolder(); });
    return new std::string(MadeFolder()->Path());
  }();
  return *path;
}

// The oracle failed: print why and abort, so libFuzzer keeps the input.
[[noreturn]] inline void Fail(std::string_view why, std::string_view detail = {}) {
  // Written as bytes: a detail may hold NULs.
  std::fprintf(stderr, "FUZZ ORACLE: %.*s\n", static_cast<int>(why.size()), why.data());
  std::fwrite(detail.data(), 1, detail.size() > 16000 ? 16000 : detail.size(), stderr);
  std::fputc('\n', stderr);
  delete std::exchange(MadeFolder(), nullptr);
  std::abort();
}

inline void Check(bool ok, std::string_view why, std::string_view detail = {}) {
  if (!ok) Fail(why, detail);
}

// The bytes as they are, in a file of their own (the suite's text writers
// may re-encode).
inline void WriteBytes(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) Fail("cannot write", path);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) Fail("cannot write", path);
}

inline govx::IUtils& Utils() {
  static const auto utils = govx::NewUtils();
  return *utils;
}

// The input's parts, separated by lines "==".
inline std::vector<std::string> Parts(const std::string& input) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = input.find("\n==\n", start)) != std::string::npos; start = at + 4) {
    parts.push_back(input.substr(start, at - start));
  }
  parts.push_back(input.substr(start));
  return parts;
}

// Parsed by the project's parser (no entities, no network): well-formed.
inline bool WellFormed(const std::string& xml) {
  try {
    std::string value;
    Utils().XPathSelectSingleNode(xml, "/*", value, "", false);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace zel::fuzz
