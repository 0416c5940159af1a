// Small helpers shared by the zelGovX utility tests.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../support/zel_test.h"
#include "zel/platform/exception.h"
#include "zelgovx/utils.h"

namespace zel::govx::testing {

using zel::test::TempDir;

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A literal with its embedded NUL bytes.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

inline std::string DataFile(const std::string& name) { return std::string(ZEL_TEST_DATA_DIR) + name; }

// Runs `fn`, expecting EOleException, and returns its message.
template <typename Fn>
std::string OleMessage(Fn&& fn) {
  try {
    fn();
  } catch (const zel::EOleException& e) {
    return e.what();
  }
  ADD_FAILURE() << "no EOleException thrown";
  return {};
}

}  // namespace zel::govx::testing
