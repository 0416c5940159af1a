// Files and folders over POSIX calls. Whole-file writes go through a
// temporary file in the target folder so readers never see half a file, and
// appends are single write() calls so concurrent lines never interleave.
#include "zel/platform/fs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <memory>
#include <optional>
#include <set>
#include <sys/random.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "error_text.h"
#include "zel/platform/fs_write_hooks.h"
#include "zel/platform/exception.h"

// Weak: defined only in the suite's test programs, null everywhere else.
extern "C" __attribute__((weak, visibility("default"))) zel::fs::WriteHooks zel_fs_write_hooks;

namespace zel::fs {
namespace {

WriteHooks* TestHooks() { return &zel_fs_write_hooks; }

std::string ErrorText(int error) { return detail::SystemErrorText(error); }

// A name as a message shows it: a NUL in it would end the message's text
// there, reason and all.
std::string Shown(std::string_view path) {
  std::string shown;
  for (char c : path) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

[[noreturn]] void ThrowWrite(const std::string& path, int error) {
  throw Exception("Não foi possível gravar o arquivo " + Shown(path) + ": " + ErrorText(error));
}

[[noreturn]] void ThrowRead(const std::string& path, int error) {
  throw Exception("Não foi possível ler o arquivo " + Shown(path) + ": " + ErrorText(error));
}

// The system reads a name only up to a NUL: a name holding one would
// reach another file, so it names none.
bool HoldsNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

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

// 0, or the errno a test's fault hook fails the step with.
int Observe(WriteStep step, const std::string& path) {
  WriteHooks* hooks = TestHooks();
  if (!hooks) return 0;
  if (WriteObserver observer = hooks->observer.load(std::memory_order_acquire)) observer(step, path);
  if (WriteFault fault = hooks->fault.load(std::memory_order_acquire)) return fault(step, path);
  return 0;
}

int SyncFile(int fd, const std::string& path) {
  if (int error = Observe(WriteStep::kSyncFile, path)) return error;
  return ::fsync(fd) == 0 ? 0 : errno;
}

// rename() as a durability step. 0 or errno.
int RenameStep(const std::string& from, const std::string& to) {
  if (int error = Observe(WriteStep::kRename, to)) return error;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Temporary names are "." + target name + kTempMark + six random characters;
// FindLeftovers reads the target back from them. The mark is one no user
// gives a file of their own (".tmp" is: an editor's ".AD1.xml.tmpNOTES1"),
// since whatever bears it and has no live owner is swept away.
constexpr std::string_view kTempMark = ".zel-tmp~";
constexpr std::size_t kTempRandom = 6;
constexpr std::size_t kTempNameMax = 200;  // keeps the temporary name within NAME_MAX

// The temporary name of `target` up to its random part.
std::string TempBase(const std::string& target) {
  std::string folder = ExtractFilePath(target);
  const std::string name = target.substr(folder.size(), kTempNameMax);
  if (folder.empty()) folder = "./";
  return folder + "." + name + std::string(kTempMark);
}

// A filled (and synced, unless told otherwise) temporary file next to the
// target; removed again unless Release() is called. While it exists its
// writer holds an exclusive flock on it, so FindLeftovers can tell it from
// one whose writer was killed.
class TempFile {
 public:
  // Returns 0 or errno.
  int Create(const std::string& target, std::string_view content, mode_t mode, bool sync = true) {
    return Create(
        target, [&](int fd) { return WriteAll(fd, content); }, mode, sync);
  }
  // The same with the content written by `fill` (0 or errno).
  int Create(const std::string& target, const std::function<int(int fd)>& fill, mode_t mode, bool sync) {
    const std::string base = TempBase(target);
    for (int attempt = 0;; ++attempt) {
      if (attempt == 10) return EAGAIN;
      std::vector<char> pattern(base.begin(), base.end());
      pattern.insert(pattern.end(), kTempRandom, 'X');
      pattern.push_back('\0');
      const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
      if (fd < 0) return errno;
      fd_ = std::make_unique<Fd>(fd);
      path_ = pattern.data();
      if (::flock(fd, LOCK_EX) != 0) return errno;
      // A sweep of leftovers may have taken the name before the lock was
      // held: then start again under a new one.
      struct stat mine {
      }, named{};
      if (::fstat(fd, &mine) != 0) return errno;
      if (::lstat(path_.c_str(), &named) == 0 && named.st_ino == mine.st_ino && named.st_dev == mine.st_dev) break;
      path_.clear();
      fd_.reset();
    }
    if (int error = fill(fd_->get())) return error;
    if (keep_) {
      // The file it replaces keeps its owner and group (only root may give a
      // file away; a member of the group may still give it the group) and
      // its permission bits, never set-user or set-group bits over new content.
      struct stat mine {};
      if (::fstat(fd_->get(), &mine) != 0) return errno;
      if ((mine.st_uid != keep_->st_uid || mine.st_gid != keep_->st_gid) &&
          ::fchown(fd_->get(), keep_->st_uid, keep_->st_gid) != 0) {
        [[maybe_unused]] const int ignored = ::fchown(fd_->get(), static_cast<uid_t>(-1), keep_->st_gid);
      }
      if (keepMode_) mode = keep_->st_mode & 0777;
    }
    if (::fchmod(fd_->get(), mode) != 0) return errno;
    if (sync) return SyncFile(fd_->get(), path_);
    return 0;
  }
  // Before Create: the file comes out with `existing`'s owner and group, and
  // its bits instead of the mode asked when `keepMode`.
  void KeepOwnerOf(const struct stat& existing, bool keepMode) {
    keep_ = existing;
    keepMode_ = keepMode;
  }
  const std::string& path() const { return path_; }
  // The name now belongs to the target (after rename()); closing reports a lost write.
  int Release() {
    path_.clear();
    return fd_ ? fd_->Close() : 0;
  }
  // The target has its own name now (after link()): drops the temporary one
  // while the lock is still held, then closes.
  int Remove() {
    ::unlink(path_.c_str());
    return Release();
  }
  ~TempFile() {
    // Unlinked before the descriptor (and with it the lock) goes.
    if (!path_.empty()) ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  std::unique_ptr<Fd> fd_;
  std::optional<struct stat> keep_;
  bool keepMode_ = true;
};

// Makes new entries of a folder durable; best effort, the data is already safe.
void SyncFolder(const std::string& name) {
  Fd fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return;
  if (Observe(WriteStep::kSyncFolder, name) != 0) return;
  ::fsync(fd.get());
}

void SyncFolderOf(const std::string& path) {
  const std::string folder = ExtractFilePath(path);
  SyncFolder(folder.empty() ? "." : folder);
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
  if (HoldsNul(path)) return false;
  struct stat st;
  return ::stat(NormalizeDelimiters(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const std::string& path) {
  if (HoldsNul(path)) return false;
  struct stat st;
  return ::stat(NormalizeDelimiters(path).c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& path) {
  if (HoldsNul(path)) return false;
  struct stat st;
  return ::stat(NormalizeDelimiters(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path, mode_t mode) {
  std::string target = NormalizeDelimiters(path);
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (target.empty() || HoldsNul(target)) return false;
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
    if (::mkdir(it->c_str(), mode) != 0 && !(errno == EEXIST && DirectoryExists(*it))) {
      return false;
    }
  }
  return true;
}

std::string SystemErrorText(int error) { return detail::SystemErrorText(error); }

std::string ExtractFilePath(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsDelimiter(path[i - 1])) return std::string(path.substr(0, i));
  }
  return {};
}

namespace {

// The entries of `target`'s folder named as its temporary files are (of any
// writer, live or gone, and of any kind).
std::vector<std::string> TempNamesOf(const std::string& target) {
  std::string folder = ExtractFilePath(target);
  const std::string name = target.substr(folder.size());
  if (name.size() >= kTempNameMax) return {};  // cut to fit: not told apart from others
  if (folder.empty()) folder = "./";
  const std::string prefix = "." + name + std::string(kTempMark);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entryName(entry->d_name);
    if (entryName.size() == prefix.size() + kTempRandom && entryName.compare(0, prefix.size(), prefix) == 0) {
      found.push_back(folder + std::string(entryName));
    }
  }
  ::closedir(dir);
  return found;
}

// Temporary files that killed writers of `target` left: the new version is
// in place, so they are only in the way. Those of live writers stay.
void RemoveLeftoversOf(const std::string& target) {
  for (const std::string& leftover : TempNamesOf(target)) RemoveLeftover(leftover);
}

// The file a whole-file write lands in: `path` itself, or the file its chain
// of links leads to (which need not exist yet), so the rename replaces that
// file and the links stay. 0 or errno.
int FollowLinks(std::string& path) {
  constexpr int kMaxLinks = 40;  // the kernel follows this many, and fails with ELOOP beyond
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    if (hops == kMaxLinks) return ELOOP;
    std::vector<char> buffer(PATH_MAX);
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) >= buffer.size()) return ENAMETOOLONG;
    const std::string next(buffer.data(), static_cast<std::size_t>(n));
    path = !next.empty() && next[0] == '/' ? next : ExtractFilePath(path) + next;
  }
}

}  // namespace

std::string WriteTarget(const std::string& path) {
  if (HoldsNul(path)) ThrowWrite(path, EINVAL);
  std::string target = NormalizeDelimiters(path);
  if (int error = FollowLinks(target)) ThrowWrite(path, error);
  return target;
}

namespace {

// The temporary file is filled beside `target` and renamed onto it: rename()
// replaces whatever non-folder has the name, a link included, and never
// opens it. A regular file there keeps its owner, group and bits; where
// others may write in the folder (`onlyOwn`), only a file of the writer's
// own keeps its group, and it gets the mode asked: one of another account is
// replaced by a new one of the writer's.
void WriteWhole(const std::string& path, const std::string& target, std::string_view content, mode_t mode,
                bool onlyOwn) {
  TempFile temp;
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      (!onlyOwn || existing.st_uid == ::geteuid())) {
    temp.KeepOwnerOf(existing, !onlyOwn);
  }
  if (int error = temp.Create(target, content, mode)) ThrowWrite(path, error);
  if (int error = RenameStep(temp.path(), target)) ThrowWrite(path, error);
  if (int error = temp.Release()) ThrowWrite(path, error);
  SyncFolderOf(target);
  RemoveLeftoversOf(target);
}

}  // namespace

void WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  WriteWhole(path, WriteTarget(path), content, mode, false);
}

void WriteFileAtomicNoFollow(const std::string& path, std::string_view content, mode_t mode) {
  if (HoldsNul(path)) ThrowWrite(path, EINVAL);
  // Others may write in these folders: a file one of them put at the name
  // must not hand them what is written over it.
  WriteWhole(path, NormalizeDelimiters(path), content, mode, true);
}

namespace {

// An unnamed file in the folder, linked under its name once whole: no
// temporary name to create and remove. -1 when O_TMPFILE is not supported
// here; otherwise 1 (written), 0 (name taken) or throws.
int WriteExclusiveUnnamed(const std::string& target, std::string_view content, mode_t mode, bool sync) {
  if (WriteHooks* hooks = TestHooks(); hooks && hooks->namedTempOnly.load(std::memory_order_relaxed)) return -1;
  const std::string folder = ExtractFilePath(target);
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 0777));
  if (!fd.valid()) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return -1;
    ThrowWrite(target, errno);
  }
  if (int error = WriteAll(fd.get(), content)) ThrowWrite(target, error);
  if (::fchmod(fd.get(), mode) != 0) ThrowWrite(target, errno);
  if (sync) {
    if (int error = SyncFile(fd.get(), target)) ThrowWrite(target, error);
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  if (int error = Observe(WriteStep::kLink, target)) ThrowWrite(target, error);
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
  if (HoldsNul(path)) ThrowWrite(path, EINVAL);
  const std::string target = NormalizeDelimiters(path);
  if (const int written = WriteExclusiveUnnamed(target, content, mode, sync); written >= 0) {
    if (written == 1 && sync) SyncFolderOf(target);
    return written == 1;
  }
  TempFile temp;
  if (int error = temp.Create(target, content, mode, sync)) ThrowWrite(path, error);
  // link() never replaces an existing name, unlike rename().
  if (int error = Observe(WriteStep::kLink, target)) ThrowWrite(path, error);
  if (::link(temp.path().c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return false;
    ThrowWrite(path, errno);
  }
  if (int error = temp.Remove()) ThrowWrite(path, error);
  if (sync) SyncFolderOf(target);
  return true;
}

std::string NameWithSuffix(const std::string& path, int n) {
  const std::size_t folder = ExtractFilePath(path).size();
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < folder) return path + "-" + std::to_string(n);
  return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

namespace {

// Whether the regular file at `name` itself (no link followed, no FIFO
// waited on) holds exactly `content`. A folder, a link or an unreadable
// file at the name is simply not the same file.
bool HoldsExactly(const std::string& name, std::string_view content) {
  Fd fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size != static_cast<off_t>(content.size())) {
    return false;
  }
  char buffer[65536];
  std::size_t at = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return at == content.size();
    const auto got = static_cast<std::size_t>(n);
    if (at + got > content.size() || content.compare(at, got, std::string_view(buffer, got)) != 0) return false;
    at += got;
  }
}

}  // namespace

std::string WriteFileNew(const std::string& path, std::string_view content, mode_t mode, bool sync, bool keepSame) {
  const std::string original = NormalizeDelimiters(path);
  constexpr int kMaxSuffix = 1000;
  for (int n = 0; n <= kMaxSuffix; ++n) {
    const std::string name = n == 0 ? original : NameWithSuffix(original, n);
    if (WriteFileExclusive(name, content, mode, sync)) return name;
    if (keepSame && HoldsExactly(name, content)) return name;
  }
  throw Exception("Não foi possível gravar o arquivo " + path + ": nenhum nome livre até -" +
                  std::to_string(kMaxSuffix));
}

std::vector<Leftover> FindLeftovers(const std::string& folder) {
  if (HoldsNul(folder)) return {};
  std::string base = NormalizeDelimiters(folder);
  if (base.empty()) base = "./";
  if (base.back() != '/') base += '/';
  std::vector<Leftover> found;
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    const std::size_t fixed = 1 + kTempMark.size() + kTempRandom;
    if (name.size() <= fixed || name.front() != '.') continue;
    if (name.substr(name.size() - kTempRandom - kTempMark.size(), kTempMark.size()) != kTempMark) continue;
    const std::string path = base + std::string(name);
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A writer still at work holds the lock.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    const std::string_view target = name.substr(1, name.size() - fixed);
    // A name cut to fit cannot be told back.
    found.push_back({path, target.size() >= kTempNameMax ? std::string() : base + std::string(target)});
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end(), [](const Leftover& a, const Leftover& b) { return a.path < b.path; });
  return found;
}

bool RemoveLeftover(const std::string& path) {
  if (HoldsNul(path)) return false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // Removed while the lock is held: a writer that created the file but has
  // not locked it yet sees its name gone once it has, and starts again.
  struct stat held {
  }, named{};
  if (::fstat(fd.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  if (held.st_ino != named.st_ino || held.st_dev != named.st_dev) return false;
  return ::unlink(path.c_str()) == 0;
}

std::string CreatePrivateFolder(const std::string& parent, std::string_view prefix) {
  if (HoldsNul(parent) || HoldsNul(prefix))
    throw Exception("Não foi possível criar uma pasta em " + Shown(parent) + ": " + ErrorText(EINVAL));
  std::string base = NormalizeDelimiters(parent);
  if (!base.empty() && base.back() != '/') base += '/';
  std::string pattern = base + std::string(prefix) + "XXXXXX";
  // mkdtemp makes the folder with mode 0700 and fails rather than reuse a name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw Exception("Não foi possível criar uma pasta em " + (base.empty() ? std::string("./") : base) + ": " +
                    ErrorText(errno));
  }
  return pattern + "/";
}

bool RemoveTree(const std::string& path) noexcept {
  // The part before a NUL would be removed instead.
  if (HoldsNul(path)) return false;
  try {
    std::error_code ec;
    std::filesystem::remove_all(NormalizeDelimiters(path), ec);
    return !ec;
  } catch (...) {
    return false;
  }
}

namespace {

std::string WithoutTrailingDelimiters(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Absolute, without ".", ".." or links in the part that exists.
std::string Resolved(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return {};
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? std::string() : WithoutTrailingDelimiters(resolved.lexically_normal().string());
}

// rename() of a whole new folder over the file or link at `to`: swapped in
// one step where the file system can, so the old entry stays until the new
// one is in place; the old one is then removed. 0 or errno.
int ReplaceWithFolder(const std::string& folder, const std::string& to) {
  if (int error = Observe(WriteStep::kRename, to)) return error;
  if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    RemoveTree(folder);  // the old entry, now under the temporary name
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::unlink(to.c_str()) != 0) return errno;
  return ::rename(folder.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// A link at `to` pointing at `target`; what is there (a file or a link) is
// replaced by a rename, never followed. 0 or errno.
int PlaceLink(const std::string& target, const std::string& to) {
  if (::symlink(target.c_str(), to.c_str()) == 0) return 0;
  if (errno != EEXIST) return errno;
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 10; ++attempt) {
    unsigned char random[kTempRandom];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return EAGAIN;
    std::string temp = TempBase(to);
    for (unsigned char c : random) temp += kLetters[c % (sizeof kLetters - 1)];
    if (::symlink(target.c_str(), temp.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    const int error = RenameStep(temp, to);
    if (error != 0) ::unlink(temp.c_str());
    return error;
  }
  return EEXIST;
}

// Copies the bytes of `in` to `out` up to the end. 0 or errno.
int CopyBytes(int in, int out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (int error = WriteAll(out, std::string_view(buffer, static_cast<std::size_t>(n)))) return error;
  }
}

// A folder made beside `to` to be filled and then put in its place, held
// (an exclusive flock on it) while its copy is at work, so another copy's
// sweep tells it from one a killed copy left. Removed unless released.
class StagingFolder {
 public:
  // 0 or errno.
  int Create(const std::string& to) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::string pattern = TempBase(to) + std::string(kTempRandom, 'X');
      if (::mkdtemp(pattern.data()) == nullptr) return errno;
      auto fd = std::make_unique<Fd>(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd->valid()) {
        if (errno == ENOENT) continue;  // swept before it was held
        return errno;
      }
      if (::flock(fd->get(), LOCK_EX) != 0) return errno;
      // A sweep may have taken the name before the lock was held.
      struct stat mine {
      }, named{};
      if (::fstat(fd->get(), &mine) != 0) return errno;
      if (::lstat(pattern.c_str(), &named) == 0 && named.st_ino == mine.st_ino && named.st_dev == mine.st_dev) {
        path_ = pattern;
        fd_ = std::move(fd);
        return 0;
      }
    }
    return EAGAIN;
  }
  const std::string& path() const { return path_; }
  // The folder has taken its name.
  void Release() {
    path_.clear();
    fd_.reset();
  }
  ~StagingFolder() {
    // Removed before the descriptor (and with it the lock) goes.
    if (!path_.empty()) RemoveTree(path_);
  }

 private:
  std::string path_;
  std::unique_ptr<Fd> fd_;
};

// The folders that copies killed before they took the name `to` left: named
// as ours and held by no live copy.
void RemoveStaleFolders(const std::string& to) {
  for (const std::string& path : TempNamesOf(to)) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat held {
    }, named{};
    if (::fstat(fd.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0) continue;
    if (held.st_ino != named.st_ino || held.st_dev != named.st_dev) continue;
    RemoveTree(path);  // while held: a copy that made it meanwhile starts again
  }
}

// The files of one copy are written whole beside their names first; then
// the disk is synced once and they are renamed over the old ones, and the
// folders made or staged for the copy are finished in the order they were
// filled. A kill leaves each name old or new; what the copy wrote but did
// not name yet stays beside it, held until then, for the next copy to sweep.
class CopyBatch {
 public:
  explicit CopyBatch(std::string root) : root_(std::move(root)) {
    const std::string folder = ExtractFilePath(root_);
    folders_.insert(folder.empty() ? "." : folder);
  }
  CopyBatch(const CopyBatch&) = delete;
  CopyBatch& operator=(const CopyBatch&) = delete;

  // A file written whole under its temporary name, to be named `to`.
  void AddFile(std::unique_ptr<TempFile> temp, std::string to) {
    items_.push_back({std::move(temp), std::move(to), nullptr});
    // Each waiting file holds a descriptor (and its lock).
    if (++files_ >= kMaxWaiting) Flush();
  }
  // Runs once the files added before it have their names; false counts as a
  // failure of the copy.
  void Then(std::function<bool()> step) { items_.push_back({nullptr, {}, std::move(step)}); }
  bool ok() const { return ok_; }
  void Fail() { ok_ = false; }

  // Names everything still waiting and makes the names durable. False when
  // anything of the copy failed.
  bool Finish() {
    Flush();
    // A failed sync here only makes the names less durable: not reported.
    SyncDisks(WriteStep::kSyncFolder);
    return ok_;
  }

 private:
  static constexpr std::size_t kMaxWaiting = 256;
  struct Item {
    std::unique_ptr<TempFile> temp;
    std::string to;
    std::function<bool()> step;
  };

  // One sync of each disk the waiting files lie on (syncfs). 0 or errno.
  int SyncDisks(WriteStep step) {
    if (int error = Observe(step, root_)) return error;
    std::set<dev_t> synced;
    for (const std::string& folder : folders_) {
      Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat st {};
      if (!fd.valid() || ::fstat(fd.get(), &st) != 0) continue;
      if (!synced.insert(st.st_dev).second) continue;
      if (::syncfs(fd.get()) != 0) return errno;
    }
    return 0;
  }

  void Flush() {
    for (const Item& item : items_) {
      if (item.temp) {
        const std::string folder = ExtractFilePath(item.to);
        folders_.insert(folder.empty() ? "." : folder);
      }
    }
    // Without the data on disk no name may change: the old files stay.
    const int synced = files_ > 0 ? SyncDisks(WriteStep::kSyncFile) : 0;
    if (synced != 0) ok_ = false;
    for (Item& item : items_) {
      if (item.temp) {
        if (synced != 0 || RenameStep(item.temp->path(), item.to) != 0 || item.temp->Release() != 0) ok_ = false;
      } else if (!item.step()) {
        ok_ = false;
      }
    }
    items_.clear();
    files_ = 0;
  }

  std::string root_;
  std::vector<Item> items_;
  std::size_t files_ = 0;
  std::set<std::string> folders_;
  bool ok_ = true;
};

// The copy is written beside its name, to be renamed over the old one once
// the batch is synced: a copy that fails (a full disk) leaves the old file.
bool CopyFileBytes(const std::string& from, const struct stat& source, const std::string& to, CopyBatch& batch) {
  Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (!in.valid() || ::fstat(in.get(), &opened) != 0 || opened.st_ino != source.st_ino ||
      opened.st_dev != source.st_dev) {
    return false;
  }
  auto temp = std::make_unique<TempFile>();
  if (temp->Create(
          to, [&](int out) { return CopyBytes(in.get(), out); }, source.st_mode & 07777, false) != 0) {
    return false;
  }
  batch.AddFile(std::move(temp), to);
  return true;
}

bool CopyEntry(const std::string& from, const std::string& to, CopyBatch& batch);

// A folder's content into `to`: an existing folder takes the copy in; a new
// one is made private while it fills and given the source's bits at the end;
// a file or link at the name is replaced only by the whole new folder.
bool CopyFolder(const std::string& from, const struct stat& source, const std::string& to, bool exists,
                bool folderThere, CopyBatch& batch) {
  std::string into = to;
  std::shared_ptr<StagingFolder> staging;
  if (!exists) {
    if (::mkdir(to.c_str(), 0700) != 0) return false;
  } else if (!folderThere) {
    RemoveStaleFolders(to);
    staging = std::make_shared<StagingFolder>();
    if (staging->Create(to) != 0) return false;
    into = staging->path();
  }
  DIR* dir = ::opendir(from.c_str());
  bool ok = dir != nullptr;
  std::set<std::string> copied;
  while (const dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr) {
    const std::string name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (CopyEntry(from + "/" + name, into + "/" + name, batch)) {
      copied.insert(into + "/" + name);
    } else {
      ok = false;
    }
  }
  if (dir != nullptr) ::closedir(dir);
  // What copies killed before their rename left beside these names (this
  // copy's own files still waiting are held, and stay).
  if (folderThere) {
    for (const Leftover& leftover : FindLeftovers(into)) {
      if (copied.count(leftover.target) != 0) RemoveLeftover(leftover.path);
    }
  }
  const mode_t mode = source.st_mode & 07777;
  if (into == to) {
    if (!folderThere) batch.Then([to, mode] { return ::chmod(to.c_str(), mode) == 0; });
    return ok;
  }
  // Put in place only whole, once its files have their names.
  batch.Then([staging, to, mode, ok, &batch] {
    if (!ok || !batch.ok()) return false;
    if (::chmod(staging->path().c_str(), mode) != 0 || ReplaceWithFolder(staging->path(), to) != 0) return false;
    staging->Release();
    return true;
  });
  return ok;
}

bool CopyEntry(const std::string& from, const std::string& to, CopyBatch& batch) {
  struct stat source {};
  if (::lstat(from.c_str(), &source) != 0) return false;
  struct stat there {};
  const bool exists = ::lstat(to.c_str(), &there) == 0;
  if (!exists && errno != ENOENT) return false;
  const bool folderThere = exists && S_ISDIR(there.st_mode);
  if (S_ISDIR(source.st_mode)) return CopyFolder(from, source, to, exists, folderThere, batch);
  if (folderThere) return false;  // a folder is never replaced by a file
  if (S_ISLNK(source.st_mode)) {
    std::vector<char> target(static_cast<std::size_t>(source.st_size > 0 ? source.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return false;
    return PlaceLink(std::string(target.data(), static_cast<std::size_t>(n)), to) == 0;
  }
  if (S_ISREG(source.st_mode)) return CopyFileBytes(from, source, to, batch);
  return false;  // devices, pipes, sockets are not copied
}

}  // namespace

namespace {

constexpr long long kSecondNs = 1000000000;
// The kernel stamps files from a clock that advances by ticks (HZ 100 or more).
constexpr long long kTickNs = 10000000;

long long Ns(const timespec& t) { return static_cast<long long>(t.tv_sec) * kSecondNs + t.tv_nsec; }

// How coarsely a file system keeps a time, judged by its trailing zeros:
// whole seconds may be FAT's two.
long long GranularityNs(const timespec& t) {
  if (t.tv_nsec == 0) return 2 * kSecondNs;
  long long granularity = 1;
  for (long n = t.tv_nsec; n % 10 == 0; n /= 10) granularity *= 10;
  return granularity;
}

// A change after `now` gets a later time than `t`.
bool Settled(const timespec& t, const timespec& now) { return Ns(now) - Ns(t) >= GranularityNs(t) + kTickNs; }

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameVersion(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && SameTime(a.modified, b.modified) &&
         SameTime(a.changed, b.changed) && a.regular == b.regular;
}

// Stamps not settled by their date, with the clock's reading when each was
// first seen. A file dated ahead of the clock (a clock stepped back, a share
// whose server runs ahead, an archive from such a machine) is never settled
// by its date; once its stamp has been seen unchanged for longer than its
// granularity, the clock of whoever dates its changes has moved past that
// granularity too, so a later change gets other times.
class SeenStamps {
 public:
  // Whether `stamp`, taken at `now`, was first seen unchanged long enough ago.
  bool SettledBySight(const FileStamp& stamp, const timespec& now) {
    const std::pair<dev_t, ino_t> key{stamp.device, stamp.inode};
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = seen_.find(key);
    if (it != seen_.end() && SameVersion(it->second.stamp, stamp)) {
      // The clock stepped back since the first sighting: the wait starts
      // again from now, not when the clock is back where it was.
      if (Ns(now) < it->second.firstNs) {
        it->second.firstNs = Ns(now);
        return false;
      }
      const long long granularity = std::max(GranularityNs(stamp.modified), GranularityNs(stamp.changed));
      return Ns(now) - it->second.firstNs >= granularity + kTickNs;
    }
    // A process watches a few files; one that somehow meets many starts over.
    if (it == seen_.end() && seen_.size() >= kMaxFiles) seen_.clear();
    seen_[key] = {stamp, Ns(now)};
    return false;
  }

 private:
  static constexpr std::size_t kMaxFiles = 1024;
  struct Seen {
    FileStamp stamp;
    long long firstNs;
  };
  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, Seen> seen_;
};

SeenStamps& Seen() {
  static auto* seen = new SeenStamps;  // lives until exit: caches are asked late
  return *seen;
}

}  // namespace

bool FileStamp::SameAs(const FileStamp& later) const { return settled && SameVersion(*this, later); }

std::optional<FileStamp> StampOf(const std::string& path) {
  if (HoldsNul(path)) return std::nullopt;
  // The clock is read before the file: whatever changes the file after it
  // was asked does so after this reading.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct stat st {};
  if (::stat(NormalizeDelimiters(path).c_str(), &st) != 0) return std::nullopt;
  FileStamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, S_ISREG(st.st_mode)};
  if (WriteHooks* hooks = TestHooks()) {
    if (StampTimes times = hooks->stampTimes.load(std::memory_order_acquire)) times(stamp.modified, stamp.changed, now);
  }
  stamp.settled = (Settled(stamp.modified, now) && Settled(stamp.changed, now)) || Seen().SettledBySight(stamp, now);
  return stamp;
}

bool CopyTree(const std::string& from, const std::string& to) {
  const std::string source = WithoutTrailingDelimiters(NormalizeDelimiters(from));
  std::string target = WithoutTrailingDelimiters(NormalizeDelimiters(to));
  if (source.empty() || target.empty() || HoldsNul(source) || HoldsNul(target)) return false;
  // The destination named by the caller may be a link (to a backup disk, say):
  // the copy goes where it leads. Links inside it are replaced, not followed.
  if (FollowLinks(target) != 0) return false;
  const std::string resolvedSource = Resolved(source);
  const std::string resolvedTarget = Resolved(target);
  if (resolvedSource.empty() || resolvedTarget.empty()) return false;
  // Compared as the system sees them, so a link or ".." cannot hide the
  // destination inside the source.
  if (resolvedTarget == resolvedSource ||
      resolvedTarget.compare(0, resolvedSource.size() + 1, resolvedSource + "/") == 0 || resolvedSource == "/") {
    return false;
  }
  struct stat source_st {};
  const bool folder = ::lstat(source.c_str(), &source_st) == 0 && S_ISDIR(source_st.st_mode);
  CopyBatch batch(target);
  bool ok = CopyEntry(source, target, batch);
  if (!batch.Finish()) ok = false;
  if (ok && !folder) RemoveLeftoversOf(target);
  return ok;
}

void AppendFile(const std::string& path, std::string_view content, mode_t mode) {
  if (HoldsNul(path)) ThrowWrite(path, EINVAL);
  // A link planted at the name is not followed, and a FIFO or device there
  // is refused at once instead of waited on.
  Fd fd(::open(NormalizeDelimiters(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
               mode));
  if (!fd.valid()) {
    if (errno == ELOOP) throw Exception("Não foi possível gravar o arquivo " + path + ": um link não é seguido");
    if (errno == ENXIO)
      throw Exception("Não foi possível gravar o arquivo " + path + ": não é um arquivo regular");  // a FIFO
    ThrowWrite(path, errno);
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) ThrowWrite(path, errno);
  if (!S_ISREG(opened.st_mode))
    throw Exception("Não foi possível gravar o arquivo " + path + ": não é um arquivo regular");
  off_t start = -1;  // where this record begins, once a piece of it is written
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      // A record cut short (disk full) is taken out again, so the next one
      // does not run into it; unless another writer has appended since.
      struct stat st {};
      if (start >= 0 && ::fstat(fd.get(), &st) == 0 && st.st_size == start + static_cast<off_t>(written)) {
        (void)::ftruncate(fd.get(), start);
      }
      ThrowWrite(path, error);
    }
    if (written == 0) start = ::lseek(fd.get(), 0, SEEK_CUR) - n;
    written += static_cast<std::size_t>(n);
  }
  if (int error = fd.Close()) ThrowWrite(path, error);
}

std::string ReadFile(const std::string& path) { return ReadFile(path, std::string().max_size() - 1); }

std::string ReadFile(const std::string& path, std::size_t limit) {
  if (HoldsNul(path)) ThrowRead(path, EINVAL);
  // Non-blocking, so a FIFO at the name is refused below instead of waited
  // on; the flag changes nothing for a regular file.
  Fd fd(::open(NormalizeDelimiters(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) ThrowRead(path, errno);
  std::string content;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) ThrowRead(path, errno);
  if (S_ISDIR(st.st_mode)) ThrowRead(path, EISDIR);
  if (!S_ISREG(st.st_mode)) throw Exception("Não foi possível ler o arquivo " + path + ": não é um arquivo regular");
  if (st.st_size > 0) content.reserve(std::min(static_cast<std::size_t>(st.st_size), limit + 1));
  char buffer[65536];
  while (content.size() <= limit) {
    const ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, limit + 1 - content.size()));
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
