// A fresh private folder under the system temporary folder (TMPDIR), removed
// with everything in it when the object goes. Shared by the test programs,
// the fuzz harnesses and the benchmarks; it needs no test framework.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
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
    if (held_ >= 0) ::close(held_);
  }

  // For a folder outside a run's private TMPDIR (the fuzz harnesses' and the
  // benchmarks' /dev/shm), which an abort, a crash or a timeout's kill would
  // leave behind: its process holds a lock on it, which the system lets go
  // however the process ends, and a mark inside tells it from other folders.
  // Making one first removes those of the same prefix that nobody holds.
  static std::unique_ptr<TempDir> Held(const std::string& prefix, const std::filesystem::path& parent) {
    RemoveAbandoned(prefix, parent);
    auto dir = std::make_unique<TempDir>(prefix, parent);
    dir->held_ = ::open(dir->path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir->held_ < 0 || ::flock(dir->held_, LOCK_EX | LOCK_NB) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot lock temporary folder " + dir->path_.string());
    // The mark comes once the lock is held: a folder with it and no holder is abandoned.
    const int mark = ::open((dir->path_ / kHeldMark).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (mark < 0)
      throw std::system_error(errno, std::generic_category(), "cannot mark temporary folder " + dir->path_.string());
    ::close(mark);
    return dir;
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
  static constexpr const char* kHeldMark = ".held";

  static void RemoveAbandoned(const std::string& prefix, const std::filesystem::path& parent) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
      const std::filesystem::path& path = entry.path();
      if (path.filename().string().rfind(prefix + "-", 0) != 0 || !entry.is_directory(ec) || entry.is_symlink(ec) ||
          !std::filesystem::is_regular_file(std::filesystem::symlink_status(path / kHeldMark, ec)))
        continue;
      const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) std::filesystem::remove_all(path, ec);
      ::close(fd);
    }
  }

  std::filesystem::path path_;
  int held_ = -1;
};

}  // namespace zel::test
