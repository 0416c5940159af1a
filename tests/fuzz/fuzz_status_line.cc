// The transport's status line: a loopback server answers with the input's
// first line as its status line, then a short body. A well-formed line of a
// final answer (HTTP/1.0 or 1.1, a code of 2xx, 4xx or 5xx, a reason of
// printable text) gives that code, that reason and the body; any other line
// gives an answer or a failure with a message, never a crash or a hang, and
// the reason kept never holds a line break or a NUL.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "zel/platform/http.h"

namespace {

int Listener(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// One connection: the request's head is read whole before the answer goes
// out, and the client's close awaited after it, so the answer is never cut
// by a reset.
void Serve(int listener, const std::string& answer) {
  if (!Readable(listener, 5000)) return;
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && Readable(fd, 5000)) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  std::size_t sent = 0;
  while (sent < answer.size()) {
    const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  while (Readable(fd, 5000) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  ::close(fd);
}

bool Printable(const std::string& text) {
  for (char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::string Trim(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The code of a well-formed final status line with its reason; -1 otherwise.
long WellFormed(const std::string& line, std::string* reason) {
  if (line.size() < 12 || (line.compare(0, 9, "HTTP/1.1 ") != 0 && line.compare(0, 9, "HTTP/1.0 ") != 0)) return -1;
  for (std::size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
  }
  const long code = std::strtol(line.substr(9, 3).c_str(), nullptr, 10);
  if (!((code >= 200 && code < 300) || (code >= 400 && code < 600))) return -1;
  if (line.size() > 12 && line[12] != ' ') return -1;
  *reason = line.size() > 13 ? line.substr(13) : std::string();
  return Printable(*reason) ? code : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static int port = 0;
  static const int listener = Listener(&port);
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::string answer = line + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

  zel::http::Request request;
  request.post = false;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  request.connectTimeoutMs = 3000;
  request.receiveTimeoutMs = 3000;
  request.totalTimeoutMs = 8000;
  zel::http::Response response;
  {
    std::thread server(Serve, listener, answer);
    zel::http::Session session;
    response = session.Perform(request);
    server.join();
  }
  const std::string detail = line + "\n--\n" + response.error + "\n--\n" + response.statusText;
  zel::fuzz::Check(response.statusText.find_first_of(std::string("\r\n\0", 3)) == std::string::npos,
                   "the reason holds a line break or a NUL", detail);
  zel::fuzz::Check(response.outcome == zel::http::Outcome::kOk || !response.error.empty(),
                   "a failure without a message", detail);
  std::string reason;
  const long code = WellFormed(line, &reason);
  if (code < 0) return 0;
  zel::fuzz::Check(response.outcome == zel::http::Outcome::kOk, "a well-formed status line failed", detail);
  zel::fuzz::Check(response.status == code, "the status is not the line's",
                   detail + "\n--\n" + std::to_string(response.status));
  zel::fuzz::Check(Trim(response.statusText) == Trim(reason), "the reason is not the line's", detail);
  // A 204 answer has no body, whatever its header says.
  zel::fuzz::Check(code == 204 || response.body == "ok", "the body is not the answer's",
                   detail + "\n--\n" + response.body);
  return 0;
}
