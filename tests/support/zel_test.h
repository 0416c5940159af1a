// Test helpers shared by the component's test programs: temporary folders,
// scoped environment variables, whole-file reads and writes, and a check of
// an exception's exact class and message.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "temp_dir.h"

namespace zel::test {

// Restores an environment variable, set or not, when the scope ends.
class ScopedEnv {
 public:
  // Leaves the value as it is; the test may change it.
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

#ifdef ZEL_TEST_DATA_DIR
// A file of the test program's own data folder.
inline std::string Dados(const std::string& name) { return ReadAll(std::string(ZEL_TEST_DATA_DIR) + name); }
#endif

inline std::string WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  return path;
}

// UTF-16 bytes of UTF-8 text, little or big endian, behind a byte order
// mark: what a file written in UTF-16 holds.
inline std::string Utf16Bytes(const std::string& utf8, bool littleEndian = true) {
  std::u16string units;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
    if (code >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(code);
    }
    i += length;
  }
  std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t unit : units) {
    const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
    out += littleEndian ? low : high;
    out += littleEndian ? high : low;
  }
  return out;
}

// A second process that runs `step` over and over (a writer racing the
// test's reads) until the object goes: it is then killed and waited for.
// The constructor returns once the first step has run; a step that throws
// ends the child with status 1, which the destructor reports.
class RepeatingChild {
 public:
  explicit RepeatingChild(const std::function<void()>& step) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ == 0) {
      ::close(ready[0]);
      try {
        step();
        if (::write(ready[1], "1", 1) != 1) ::_exit(1);
        for (;;) step();
      } catch (...) {
        ::_exit(1);
      }
    }
    ::close(ready[1]);
    char c = 0;
    started_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~RepeatingChild() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    EXPECT_TRUE(started_ && WIFSIGNALED(status)) << "the repeating child failed";
  }
  RepeatingChild(const RepeatingChild&) = delete;
  RepeatingChild& operator=(const RepeatingChild&) = delete;

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

inline std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The message of the cause `e` carries (std::throw_with_nested); "" when it
// carries none.
inline std::string CauseOf(const std::exception& e) {
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& cause) {
    return cause.what();
  } catch (...) {
    return "(a cause that is no std::exception)";
  }
  return "";
}

// Runs `body` in a child process and returns how it ended: its exit code
// (3 when it threw), or 128 plus the signal that ended it; -1 when no child
// could run. A crash there (a stack overflow, a walk without end) ends the
// child, not the test process, which keeps its temporary folders to clean up.
inline int InChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 3;
    try {
      code = body();
    } catch (...) {
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zel::test

// Expects `statement` to throw exactly class E with message `msg`.
#define EXPECT_THROW_MSG(statement, E, msg)               \
  do {                                                    \
    try {                                                 \
      statement;                                          \
      ADD_FAILURE() << "no exception";                    \
    } catch (const E& e) {                                \
      EXPECT_STREQ(e.ClassName(), #E);                    \
      EXPECT_EQ(std::string(e.what()), std::string(msg)); \
    } catch (const std::exception& e) {                   \
      ADD_FAILURE() << "other exception: " << e.what();   \
    }                                                     \
  } while (0)
