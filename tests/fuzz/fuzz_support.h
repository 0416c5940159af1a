// Shared pieces of the fuzz harnesses: a private temporary folder per
// process, the oracle's failure and a well-formedness check through the
// project's own (safe) XML parsing.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "zel/platform/codepage.h"
#include "zel/platform/exception.h"
#include "zelgovx/utils.h"

namespace zel::fuzz {

// The oracle failed: print why and abort, so libFuzzer keeps the input.
[[noreturn]] inline void Fail(std::string_view why, std::string_view detail = {}) {
  std::fprintf(stderr, "FUZZ ORACLE: %.*s\n%.*s\n", static_cast<int>(why.size()), why.data(),
               static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()), detail.data());
  std::abort();
}

inline void Check(bool ok, std::string_view why, std::string_view detail = {}) {
  if (!ok) Fail(why, detail);
}

// A folder removed at exit; ends with "/". Never destroyed itself, so the
// exit handler can still use it.
inline const std::string& TempFolder() {
  static const std::string* const path = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zelfuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    auto* folder = new std::string(tmpl + "/");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(TempFolder(), ec);
    });
    return folder;
  }();
  return *path;
}

inline govx::IUtils& Utils() {
  static const auto utils = govx::NewUtils();
  return *utils;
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
