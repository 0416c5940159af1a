// A private cupsd for the print tests: its own configuration, spool and logs
// in a test folder, listening on 127.0.0.1 only; it keeps the document of
// every job in its spool. Started by the test, stopped (SIGTERM to its own process id) on
// destruction. Clients reach it through CUPS_SERVER.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "pdf_tools.h"
#include "zel_test.h"

namespace zel::test {

class CupsServer {
 public:
  static bool Available() { return HaveTool("lpadmin") && std::system("test -x /usr/sbin/cupsd") == 0; }

  // `dir` ends with "/"; `extraConf` is added to cupsd.conf (locations,
  // limits).
  explicit CupsServer(const std::string& dir, const std::string& extraConf = "") : dir_(dir) {
    port_ = FreePort();
    address_ = "127.0.0.1:" + std::to_string(port_);
    for (const char* sub : {"spool", "tmp", "cache", "state", "log"}) Run("mkdir -p '" + dir_ + sub + "'");
    WriteFile(dir_ + "cupsd.conf",
              "Listen " + address_ +
                  "\nLogLevel debug\nPreserveJobFiles Yes\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n" +
                  extraConf);
    WriteFile(dir_ + "cups-files.conf", "ServerRoot " + dir_ + "\nRequestRoot " + dir_ + "spool\nTempDir " + dir_ +
                                            "tmp\nCacheDir " + dir_ + "cache\nStateDir " + dir_ + "state\nErrorLog " +
                                            dir_ + "log/error_log\nAccessLog " + dir_ + "log/access_log\nPageLog " +
                                            dir_ +
                                            "log/page_log\nFileDevice Yes\nSystemGroup root\n"
                                            "ServerBin /usr/lib/cups\nDataDir /usr/share/cups\n");
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (dir_ + "cupsd.conf").c_str(), "-s",
            (dir_ + "cups-files.conf").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && !Ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~CupsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  // cupsd.conf lines that make the queue `name` ask every client for a
  // user and password.
  static std::string AuthenticatedQueueConf(const std::string& name) {
    return "<Location /printers/" + name +
           ">\n  AuthType Basic\n  Require valid-user\n  Order allow,deny\n  Allow all\n</Location>\n";
  }

  bool Ready() const { return Run("lpstat -h " + address_ + " -r 2>&1").find("is running") != std::string::npos; }
  const std::string& Address() const { return address_; }
  std::string Log() const { return ReadAll(dir_ + "log/error_log"); }

  // A raw queue that sends nowhere; the server keeps each job's document.
  std::string AddQueue(const std::string& name) const {
    return Run("lpadmin -h " + address_ + " -p " + name +
               " -E -v file:///dev/null -m raw 2>&1 | grep -v -i deprecated");
  }
  // A class of the queues given (each added first), enabled and accepting.
  std::string AddClass(const std::string& name, const std::vector<std::string>& members) const {
    std::string out;
    for (const std::string& member : members)
      out += Run("lpadmin -h " + address_ + " -p " + member + " -c " + name + " 2>&1 | grep -v -i deprecated");
    out += Run("cupsenable -h " + address_ + " " + name + " 2>&1");
    out += Run("cupsaccept -h " + address_ + " " + name + " 2>&1");
    return out;
  }
  // The document of job `id` as the server received it.
  std::string Document(int id) const {
    char name[32];
    std::snprintf(name, sizeof name, "spool/d%05d-001", id);
    return ReadAll(dir_ + name);
  }
  void Reject(const std::string& name, const std::string& reason) const {
    Run("cupsreject -h " + address_ + " -r '" + reason + "' " + name + " 2>&1");
  }
  // Stops the queue (cupsdisable): it still takes jobs, which wait in it.
  // Stops the queue (cupsdisable), with `reason` when it is not empty.
  void Pause(const std::string& name, const std::string& reason) const {
    Run("cupsdisable -h " + address_ + (reason.empty() ? "" : " -r '" + reason + "'") + " " + name + " 2>&1");
  }
  // "lpstat -W all -o" of the queue: one line per job it holds or held.
  std::string Jobs(const std::string& name) const {
    return Run("lpstat -h " + address_ + " -W all -o " + name + " 2>&1");
  }

 private:
  static int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
  }

  std::string dir_, address_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace zel::test
