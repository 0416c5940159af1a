// The shop's two accounts in one test run as root: the set-up saves as root,
// the point of sale (here the account nobody, group nogroup) loads in a child
// process of its own.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace zel::test {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// Lets other accounts through every folder from `folder` up to the
// temporary folder (search permission only), as a shop's program folder is;
// folders of other owners, and the temporary folder itself, stay as they are.
inline void OpenWayFor(const std::string& folder) {
  const std::filesystem::path top = std::filesystem::temp_directory_path().lexically_normal();
  for (std::filesystem::path p = std::filesystem::path(folder).lexically_normal(); p.has_relative_path();
       p = p.parent_path()) {
    if (p.filename().empty()) p = p.parent_path();  // a trailing "/"
    if (p == top || p == p.parent_path()) break;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) break;
    ::chmod(p.c_str(), (st.st_mode & 07777) | 0111);
  }
}

// A machine key as the README installs it: `folder` root:nogroup 0750 and
// its secret.key root:nogroup 0640. Returns the key's path.
inline std::string InstallSharedMachineKey(const std::string& folder) {
  std::filesystem::create_directories(folder);
  ::chown(folder.c_str(), 0, kNogroup);
  ::chmod(folder.c_str(), 0750);
  const std::string key = folder + "/secret.key";
  const int fd = ::open(key.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const std::string bytes(32, 'm');
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
  }
  ::chown(key.c_str(), 0, kNogroup);
  ::chmod(key.c_str(), 0640);
  return key;
}

// Runs `work` in a child process as nobody:nogroup and returns what it
// returns; 125 when the account could not be taken, -1 when the child did
// not end by itself.
inline int AsNobody(const std::function<int()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    const gid_t groups[] = {kNogroup};
    if (::setgroups(1, groups) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) ::_exit(125);
    int code = 1;
    try {
      code = work();
    } catch (...) {
      code = 124;
    }
    ::_exit(code);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zel::test
