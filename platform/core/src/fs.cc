// Files and folders over POSIX calls. Whole-file writes go through a
// temporary file in the target folder so readers never see half a file, and
// appends are single write() calls so concurrent lines never interleave.
#include "zel/platform/fs.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "zel/platform/exception.h"

namespace zel::fs {
namespace {

std::string ErrorText(int error) {
  // std::error_code gives strerror's text without its thread-safety caveat.
  return std::error_code(error, std::generic_category()).message();
}

[[noreturn]] void ThrowWrite(const std::string& path, int error) {
  throw Exception("cannot write file " + path + ": " + ErrorText(error));
}

[[noreturn]] void ThrowRead(const std::string& path, int error) {
  throw Exception("cannot read file " + path + ": " + ErrorText(error));
}

// Closes the descriptor on every path out of a scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Returns 0 or the errno of close(); a failed close can mean lost data.
  int Close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Writes everything, going on after a signal or a short write. 0 or errno.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// A filled, synced temporary file next to the target; removed again unless
// Release() is called.
class TempFile {
 public:
  // Returns 0 or errno.
  int Create(const std::string& target, std::string_view content, mode_t mode, bool sync = true) {
    std::string folder = ExtractFilePath(target);
    // Keep the temporary name within NAME_MAX.
    const std::string name = target.substr(folder.size(), 200);
    if (folder.empty()) folder = "./";
    std::vector<char> pattern(folder.begin(), folder.end());
    const std::string suffix = "." + name + ".tmpXXXXXX";
    pattern.insert(pattern.end(), suffix.begin(), suffix.end());
    pattern.push_back('\0');
    Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd.valid()) return errno;
    path_ = pattern.data();
    if (int error = WriteAll(fd.get(), content)) return error;
    if (::fchmod(fd.get(), mode) != 0) return errno;
    if (sync && ::fsync(fd.get()) != 0) return errno;
    return fd.Close();
  }
  const std::string& path() const { return path_; }
  void Release() { path_.clear(); }
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

 private:
  std::string path_;
};

// Makes a new directory entry durable; best effort, the data is already safe.
void SyncFolderOf(const std::string& path) {
  const std::string folder = ExtractFilePath(path);
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

std::string NormalizeDelimiters(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string ExeDir() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "./";
    if (static_cast<std::size_t>(n) < buffer.size()) {
      std::string dir = ExtractFilePath(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      return dir.empty() ? "./" : dir;
    }
    buffer.resize(buffer.size() * 2);  // may have been cut short
  }
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(NormalizeDelimiters(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(NormalizeDelimiters(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
  std::string target = NormalizeDelimiters(path);
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (target.empty()) return false;
  if (DirectoryExists(target)) return true;
  // Walk up to the deepest folder that exists, then create downwards; asking
  // mkdir about folders that exist can fail with EACCES instead of EEXIST.
  std::vector<std::string> missing;
  std::string current = target;
  while (!current.empty() && !DirectoryExists(current)) {
    missing.push_back(current);
    const auto slash = current.find_last_of('/');
    if (slash == std::string::npos) break;
    current.resize(slash);
    while (current.size() > 1 && current.back() == '/') current.pop_back();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another process may create the same folder meanwhile: EEXIST is fine.
    if (::mkdir(it->c_str(), 0755) != 0 && !(errno == EEXIST && DirectoryExists(*it))) {
      return false;
    }
  }
  return true;
}

std::string ExtractFilePath(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsDelimiter(path[i - 1])) return std::string(path.substr(0, i));
  }
  return {};
}

void WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  const std::string target = NormalizeDelimiters(path);
  TempFile temp;
  if (int error = temp.Create(target, content, mode)) ThrowWrite(path, error);
  if (::rename(temp.path().c_str(), target.c_str()) != 0) ThrowWrite(path, errno);
  temp.Release();
  SyncFolderOf(target);
}

namespace {

// An unnamed file in the folder, linked under its name once whole: no
// temporary name to create and remove. -1 when O_TMPFILE is not supported
// here; otherwise 1 (written), 0 (name taken) or throws.
int WriteExclusiveUnnamed(const std::string& target, std::string_view content, mode_t mode, bool sync) {
  const std::string folder = ExtractFilePath(target);
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 0777));
  if (!fd.valid()) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return -1;
    ThrowWrite(target, errno);
  }
  if (int error = WriteAll(fd.get(), content)) ThrowWrite(target, error);
  if (::fchmod(fd.get(), mode) != 0) ThrowWrite(target, errno);
  if (sync && ::fsync(fd.get()) != 0) ThrowWrite(target, errno);
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    if (errno == EEXIST) return 0;
    if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return -1;  // no /proc
    ThrowWrite(target, errno);
  }
  if (int error = fd.Close()) ThrowWrite(target, error);
  return 1;
}

}  // namespace

bool WriteFileExclusive(const std::string& path, std::string_view content, mode_t mode, bool sync) {
  const std::string target = NormalizeDelimiters(path);
  if (const int written = WriteExclusiveUnnamed(target, content, mode, sync); written >= 0) {
    if (written == 1 && sync) SyncFolderOf(target);
    return written == 1;
  }
  TempFile temp;
  if (int error = temp.Create(target, content, mode, sync)) ThrowWrite(path, error);
  // link() never replaces an existing name, unlike rename().
  if (::link(temp.path().c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return false;
    ThrowWrite(path, errno);
  }
  if (sync) SyncFolderOf(target);
  return true;
}

void AppendFile(const std::string& path, std::string_view content, mode_t mode) {
  Fd fd(::open(NormalizeDelimiters(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode));
  if (!fd.valid()) ThrowWrite(path, errno);
  if (int error = WriteAll(fd.get(), content)) ThrowWrite(path, error);
  if (int error = fd.Close()) ThrowWrite(path, error);
}

std::string ReadFile(const std::string& path) {
  Fd fd(::open(NormalizeDelimiters(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) ThrowRead(path, errno);
  std::string content;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowRead(path, errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace zel::fs
