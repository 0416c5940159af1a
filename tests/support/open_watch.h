// Counts the opens of watched files and folders (inotify), to tell a cache
// that kept what it read from one that read the file again.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

namespace zel::test {

class OpenWatch {
 public:
  OpenWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  void Add(const std::filesystem::path& aPath) { watches_[inotify_add_watch(fd_, aPath.c_str(), IN_OPEN)] = aPath; }
  // Opens since the last call: of each watched path, and of a folder itself
  // (not of the files in it), by file name.
  std::map<std::string, int> Take() {
    std::map<std::string, int> opens;
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->len == 0) ++opens[watches_[event->wd].filename().string()];
        at += sizeof(inotify_event) + event->len;
      }
    }
    return opens;
  }

 private:
  int fd_;
  std::map<int, std::filesystem::path> watches_;
};

}  // namespace zel::test
