// A fresh private folder under the system temporary folder (TMPDIR), removed
// with everything in it when the object goes. Shared by the test programs,
// the fuzz harnesses and the benchmarks; it needs no test framework.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace zel::test {

class TempDir {
 public:
  // Throws std::system_error naming the folder when it cannot be made, so a
  // test fails there and not later on an empty path.
  explicit TempDir(const std::string& prefix = "zeltest") : TempDir(prefix, std::filesystem::temp_directory_path()) {}
  // Under `parent` instead (a benchmark's /dev/shm).
  TempDir(const std::string& prefix, const std::filesystem::path& parent) {
    const std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    std::string name = pattern;  // mkdtemp fills it in, even when it fails
    if (::mkdtemp(name.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "cannot create temporary folder " + pattern);
    path_ = name;
  }
  ~TempDir() {
    // A test may leave the folder read-only; its owner can still empty it.
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Ends with "/".
  std::string Path() const { return path_.string() + "/"; }
  std::string File(const std::string& name) const { return Path() + name; }
  // Without the final "/".
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace zel::test
