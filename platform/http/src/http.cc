#include "zel/platform/http.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

#include "curl_support.h"
#include "zel/platform/http_text.h"

// libcurl's defaults are decisions; what each request sets, and why:
// - CURLOPT_FOLLOWLOCATION 0: redirects are followed in Run, by our rules
//   (method and body kept, https never left, credentials to one origin).
// - CURLOPT_PROTOCOLS_STR "http,https", CURLOPT_HTTP_VERSION 1.1: what the
//   peers speak; nothing else is ever reached through a URL.
// - TLS (curl_support.h): peer and host always verified, TLS 1.2 at least.
// - CURLOPT_NOSIGNAL 1: hosts call from any thread; no SIGALRM.
// - CURLOPT_CONNECTTIMEOUT_MS (default 30 s): TCP, proxy CONNECT and the TLS
//   handshake. libcurl's own default is 300 s.
// - Each wait for data (default 60 s) is timed by Drive's poll loop: the
//   progress callback and CURLOPT_LOW_SPEED_* look only once a second.
// - CURLOPT_TIMEOUT_MS (default 5 min, shared by the redirect hops): libcurl
//   has no limit, and a server trickling bytes passes every wait.
// - Retries: libcurl sends a request again on a new connection when a
//   reused one closes without answering. BeforeRequest allows that only
//   while nothing of the request was written: a fiscal request the server
//   may have read is never sent twice; the caller decides.
// - "Expect:" sent empty, a caller's Expect header left out: no
//   100-continue round trip before the body, and no 417 answer to it.
// - CURLOPT_SUPPRESS_CONNECT_HEADERS 1: a proxy's answer to CONNECT is not
//   the server's; its status never reaches the response.
// - Proxies: the request's own, with CURLOPT_NOPROXY always set (its bypass
//   list, even empty), so NO_PROXY never bypasses a configured proxy. A
//   request that names none takes libcurl's environment proxies
//   (http_proxy, HTTPS_PROXY, ALL_PROXY and NO_PROXY), as a host's
//   administrator set them; their passwords are masked like ours.
// - Sockets: opened and closed through Sockets, so each wait can count the
//   bytes the kernel moved (a header line trickling in moves them before
//   libcurl sees a whole line).
// - CURLOPT_ACCEPT_ENCODING gzip, deflate, with CURLOPT_MAXFILESIZE_LARGE
//   and WriteBody bounding the decoded answer.
// - Connections are kept per Session (its multi handle) and dropped when
//   the proxy, trust or client key changes.
namespace zel::http {

void GlobalInit() {
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK) throw Exception("Falha ao iniciar a biblioteca de transporte (libcurl).");
}

namespace {

using detail::Append;
using detail::CurlPtr;
using detail::SetOpt;
using detail::SlistPtr;

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string SchemeOf(const std::string& url) {
  std::size_t colon = url.find(':');
  return colon == std::string::npos ? std::string() : Lower(url.substr(0, colon));
}

// The URL with every "@" of its user-info written %40: the user-info ends
// at the last "@" of the authority (up to the first "/", "?" or "#"), so a
// password may hold "@", where libcurl would stop at the first.
std::string UserInfoEscaped(const std::string& url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  std::size_t start = scheme + 3;
  std::size_t authorityEnd = url.find_first_of("/?#", start);
  std::size_t at = url.substr(0, authorityEnd).rfind('@');
  if (at == std::string::npos || at < start) return url;
  std::string out = url.substr(0, start);
  for (std::size_t i = start; i < at; ++i) {
    if (url[i] == '@') {
      out += "%40";
    } else {
      out += url[i];
    }
  }
  return out + url.substr(at);
}

// scheme://host:port, as libcurl reads the URL ("" when it cannot).
std::string OriginOf(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return {};
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = Lower(scheme) + "://" + Lower(host) + ":" + port;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

using Clock = std::chrono::steady_clock;

std::uint32_t OrDefault(std::uint32_t ms, std::uint32_t fallback) { return ms > 0 ? ms : fallback; }

// The session's open sockets, whatever connection they carry: the kernel's
// count of bytes received and acknowledged on them is how a wait sees data
// moving before libcurl hands any of it over.
struct Sockets {
  std::vector<curl_socket_t> open;

  std::uint64_t Moved() const {
    std::uint64_t total = 0;
    for (curl_socket_t fd : open) {
      tcp_info info{};
      socklen_t size = sizeof info;
      if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
          size >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
        total += info.tcpi_bytes_received + info.tcpi_bytes_acked;
      }
    }
    return total;
  }
};

curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  curl_socket_t fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd != CURL_SOCKET_BAD) static_cast<Sockets*>(user)->open.push_back(fd);
  return fd;
}

int CloseSocket(void* user, curl_socket_t fd) {
  auto& open = static_cast<Sockets*>(user)->open;
  open.erase(std::remove(open.begin(), open.end(), fd), open.end());
  return close(fd);
}

struct Transfer {
  const Request* r = nullptr;
  Response* out = nullptr;
  std::size_t offset = 0;
  bool readCalled = false;
  evp_pkey_st* key = nullptr;
  x509_st* cert = nullptr;
  int attempts = 0;            // requests libcurl started in this hop
  bool resendRefused = false;  // libcurl wanted to send the request again
  bool idleExpired = false;
  bool tooLarge = false;
  bool headersDone = false;  // the answer's blank line came
  CURL* handle = nullptr;
  long* serverHandshakes = nullptr;  // the session's count of TLS handshake messages from servers
};

// A header line's name in lower case.
std::string HeaderName(const std::string& line) {
  std::string name = Lower(line.substr(0, line.find_first_of(":;")));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  return name;
}

// Header names whose values are credentials: they stay with the first origin.
bool CarriesCredentials(const std::string& line) {
  std::string name = HeaderName(line);
  return name == "authorization" || name == "cookie" || name == "proxy-authorization";
}

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos);
}

// What cannot go on the wire as asked; "" when all is well. A line break
// in a header value would add header lines of the caller's choosing. The
// refusal names the header, never its value: it may be a credential.
std::string Malformed(const Request& r) {
  auto breaks = [](const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; };
  for (const std::string& line : r.headers) {
    if (breaks(line)) {
      // Only what a header name may hold (RFC 9110 token): a line without
      // its colon runs into the value through any other character.
      std::size_t end = 0;
      while (end < line.size() && IsTokenChar(line[end])) ++end;
      std::string name = line.substr(0, end);
      return "Cabeçalho HTTP inválido (contém quebra de linha): " + Excerpt(name, 80);
    }
  }
  if (breaks(r.agent)) return "Agente HTTP inválido (contém quebra de linha).";
  return {};
}

std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->readCalled = true;
  std::size_t left = t->r->body.size() - t->offset;
  std::size_t n = std::min({size * count, left, std::max<std::size_t>(t->r->uploadPiece, 1)});
  t->r->body.copy(buffer, n, t->offset);
  t->offset += n;
  return n;
}

// libcurl rewinds the body only to send it again after an answer (an
// authentication round); a resend on a new connection is refused before
// it gets here (BeforeRequest).
int SeekBody(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > t->r->body.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  t->offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t->out->body.size() + n > t->r->maxResponseBytes) {
    t->tooLarge = true;
    return 0;  // ends the transfer: nothing past the limit is kept
  }
  t->out->body.append(data, n);
  return n;
}

// Keeps the reason phrase of the last status line.
std::size_t Header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  t->headersDone = line.empty();
  if (line.rfind("HTTP/", 0) == 0) {
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    t->out->statusText = sp2 == std::string::npos ? std::string() : line.substr(sp2 + 1);
    // A bare CR or a NUL ends the phrase: what follows is no reason, and the
    // phrase goes into messages.
    t->out->statusText.resize(
        std::min(t->out->statusText.find_first_of(std::string("\r\0", 2)), t->out->statusText.size()));
  }
  return size * count;
}

// Called by libcurl before each request it sends in a hop. A second call
// means libcurl is about to send the request again, on a new connection,
// after the reused one closed: allowed only when nothing of the first try
// was written, since the server may have read and acted on it.
int BeforeRequest(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  long written = 0;
  curl_easy_getinfo(t->handle, CURLINFO_REQUEST_SIZE, &written);
  if (t->attempts++ > 0 && (written > 0 || t->readCalled)) {
    t->resendRefused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// Counts the handshake messages a server sends: a handshake that failed
// before the server said anything is a connection failure, one after it
// may be the server refusing the client's key. The count lives in the
// session, which outlives every connection.
void CountServerHandshake(int written, int, int contentType, const void*, std::size_t, SSL*, void* count) {
  if (written == 0 && contentType == SSL3_RT_HANDSHAKE) ++*static_cast<long*>(count);
}

CURLcode SslContext(CURL*, void* sslctx, void* user) {
  auto* t = static_cast<Transfer*>(user);
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  if (SSL_CTX_use_certificate(ctx, t->cert) != 1 || SSL_CTX_use_PrivateKey(ctx, t->key) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    return CURLE_SSL_CERTPROBLEM;
  }
  SSL_CTX_set_msg_callback(ctx, &CountServerHandshake);
  SSL_CTX_set_msg_callback_arg(ctx, t->serverHandshakes);
  return CURLE_OK;
}

// Whether a failure left the request unsent for a reason a second try may
// not meet: no connection, or one that broke before any of the request
// went out. A key, PIN or certificate failure never counts: trying again
// repeats it (on a token, one more PIN attempt).
bool ConnectionFailed(CURLcode rc, bool sent, bool withKey, bool serverSpoke) {
  if (sent || (withKey && serverSpoke)) return false;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR: return true;
    default: return false;
  }
}

bool IsPostRedirect(long status) { return status == 301 || status == 302 || status == 307 || status == 308; }

}  // namespace

struct MultiFree {
  void operator()(CURLM* m) const noexcept { curl_multi_cleanup(m); }
};

struct Session::Impl {
  // One transfer at a time, whichever thread calls: the turn is held only
  // while a transfer runs, never while a caller's code does (the key source
  // asks its PIN before taking it), and waited for within the request's
  // time-out.
  std::mutex turnLock;
  std::condition_variable turnFree;
  bool busy = false;
  std::thread::id owner;  // the thread whose transfer runs
  // Before the handles: closing them closes sockets through it.
  Sockets sockets;
  long serverHandshakes = 0;
  // The easy handle is driven through our own multi handle, which keeps the
  // open connections: the poll loop there times each wait to the
  // millisecond.
  std::unique_ptr<CURLM, MultiFree> multi;
  CurlPtr handle;
  std::string connectionKey;  // proxy, trust and client key of the open connections

  CURL* HandleFor(const Request& r) {
    std::string key = r.proxy + '\n' + r.proxyBypass + '\n' + r.proxyUser + '\n' + r.caFile + '\n' + r.crlFile + '\n' +
                      (r.clientKey ? "key:" + r.clientIdentity : std::string());
    // Another identity or trust never rides on a connection made for the
    // last: the connection cache goes with the handles.
    if (handle && key != connectionKey) {
      handle.reset();
      multi.reset();
    }
    if (!handle) {
      multi.reset(curl_multi_init());
      handle.reset(curl_easy_init());
      if (!handle || !multi) throw Exception("Falha ao iniciar a requisição HTTP (libcurl).");
    }
    connectionKey = key;
    return handle.get();
  }

  CURLcode Drive(CURL* h, Transfer& t);
  // One request to `url`; the answer's fields go to `out`.
  void Once(const Request& r, const std::string& url, bool sameOrigin, Clock::time_point deadline, Transfer& t,
            Response& out);
  Response Run(const Request& r, evp_pkey_st* key, x509_st* cert, Clock::time_point deadline);
  // Run in the session's turn, waited for until `deadline`.
  Response InTurn(const Request& r, evp_pkey_st* key, x509_st* cert, Clock::time_point deadline);
};

// Runs the transfer. libcurl times connecting (the handshake included) and
// the whole request; each wait for data is timed here, since libcurl's own
// means (progress callback, low-speed limit) look only about once a second.
CURLcode Session::Impl::Drive(CURL* h, Transfer& t) {
  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK)
    throw Exception("Falha ao iniciar a requisição HTTP (libcurl).");
  const auto sendLimit = std::chrono::milliseconds(OrDefault(t.r->sendTimeoutMs, kDefaultWaitTimeoutMs));
  const auto receiveLimit = std::chrono::milliseconds(OrDefault(t.r->receiveTimeoutMs, kDefaultWaitTimeoutMs));
  Clock::time_point lastMove = Clock::now();
  std::uint64_t lastMoved = 0;
  CURLcode rc = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      rc = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int left = 0;
      for (CURLMsg* m; (m = curl_multi_info_read(multi.get(), &left)) != nullptr;) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == h) rc = m->data.result;
      }
      break;
    }
    auto now = Clock::now();
    curl_off_t connected = 0, up = 0, down = 0, upTotal = -1;
    long headerBytes = 0;
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &connected);
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(h, CURLINFO_HEADER_SIZE, &headerBytes);
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &upTotal);
    // Connecting has libcurl's limit; a wait starts once the request goes
    // out. Bytes the kernel moved count before libcurl takes them.
    std::uint64_t moved = static_cast<std::uint64_t>(up + down + headerBytes) + sockets.Moved();
    if (connected == 0 || moved != lastMoved) {
      lastMoved = moved;
      lastMove = now;
    }
    auto limit = upTotal > 0 && up < upTotal ? sendLimit : receiveLimit;
    auto left = limit - (now - lastMove);
    if (left <= Clock::duration::zero()) {
      t.idleExpired = true;
      break;
    }
    long curlWait = -1;
    curl_multi_timeout(multi.get(), &curlWait);
    // Rounded up: waking a fraction early would only loop once more.
    long wait = std::min<long>(1000, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    if (curlWait >= 0) wait = std::min(wait, curlWait);
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait), nullptr);
  }
  // An unfinished transfer's connection is closed, never reused.
  curl_multi_remove_handle(multi.get(), h);
  return rc;
}

void Session::Impl::Once(const Request& r, const std::string& url, bool sameOrigin, Clock::time_point deadline,
                         Transfer& t, Response& out) {
  CURL* h = HandleFor(r);
  curl_easy_reset(h);  // keeps the TLS session cache; the connections stay in the multi handle
  char errbuf[CURL_ERROR_SIZE] = {};
  t.r = &r;
  t.out = &out;
  t.offset = 0;
  t.handle = h;
  t.attempts = 0;
  t.headersDone = false;
  t.serverHandshakes = &serverHandshakes;
  const long handshakesBefore = serverHandshakes;
  out.body.clear();
  out.statusText.clear();
  out.contentType.clear();
  out.status = 0;
  SetOpt(h, CURLOPT_ERRORBUFFER, errbuf);
  SetOpt(h, CURLOPT_URL, url.c_str());
  SetOpt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  SetOpt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, by our rules
  SetOpt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  SetOpt(h, CURLOPT_NOSIGNAL, 1L);
  SetOpt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  SetOpt(h, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  SetOpt(h, CURLOPT_OPENSOCKETDATA, &sockets);
  SetOpt(h, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
  SetOpt(h, CURLOPT_CLOSESOCKETDATA, &sockets);
  detail::SetTls(h, r.caFile, r.crlFile);
  if (!r.agent.empty()) SetOpt(h, CURLOPT_USERAGENT, r.agent.c_str());
  if (!r.proxy.empty()) {
    SetOpt(h, CURLOPT_PROXY, r.proxy.c_str());
    SetOpt(h, CURLOPT_NOPROXY, r.proxyBypass.c_str());  // even empty: NO_PROXY does not apply
    if (!r.proxyUser.empty()) SetOpt(h, CURLOPT_PROXYUSERNAME, r.proxyUser.c_str());
    if (!r.proxyPassword.empty()) SetOpt(h, CURLOPT_PROXYPASSWORD, r.proxyPassword.c_str());
  }
  if (sameOrigin) {
    if (!r.user.empty()) SetOpt(h, CURLOPT_USERNAME, r.user.c_str());
    if (!r.password.empty()) SetOpt(h, CURLOPT_PASSWORD, r.password.c_str());
  }
  SetOpt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(OrDefault(r.connectTimeoutMs, kDefaultConnectTimeoutMs)));
  // Rounded up, so the limit never fires before the deadline.
  auto total = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  SetOpt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(total, 1)));
  SetOpt(h, CURLOPT_PREREQFUNCTION, &BeforeRequest);
  SetOpt(h, CURLOPT_PREREQDATA, &t);
  SetOpt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  const auto announced = std::min<std::size_t>(r.maxResponseBytes, static_cast<std::size_t>(INT64_MAX));
  SetOpt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(announced));

  SlistPtr headers;
  for (const std::string& line : r.headers) {
    if (!sameOrigin && CarriesCredentials(line)) continue;
    if (HeaderName(line) == "expect") continue;  // ours goes below
    // libcurl drops a header given with no value; "Name;" sends it empty.
    std::string out = line;
    std::size_t colon = out.find(':');
    if (colon != std::string::npos && out.find_first_not_of(' ', colon + 1) == std::string::npos) {
      out = out.substr(0, colon) + ";";
    }
    Append(headers, out);
  }
  Append(headers, "Expect:");  // no 100-continue round trip
  SetOpt(h, CURLOPT_HTTPHEADER, headers.get());
  if (r.post && r.body.size() <= std::max<std::size_t>(r.uploadPiece, 1)) {
    // One send with the headers: a small body costs no extra write.
    SetOpt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    SetOpt(h, CURLOPT_POSTFIELDS, r.body.data());
  } else if (r.post) {
    SetOpt(h, CURLOPT_POST, 1L);
    SetOpt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    SetOpt(h, CURLOPT_READFUNCTION, &ReadBody);
    SetOpt(h, CURLOPT_READDATA, &t);
    SetOpt(h, CURLOPT_SEEKFUNCTION, &SeekBody);
    SetOpt(h, CURLOPT_SEEKDATA, &t);
  } else {
    SetOpt(h, CURLOPT_HTTPGET, 1L);
  }
  SetOpt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
  SetOpt(h, CURLOPT_WRITEDATA, &t);
  SetOpt(h, CURLOPT_HEADERFUNCTION, &Header);
  SetOpt(h, CURLOPT_HEADERDATA, &t);
  if (t.key != nullptr) {
    SetOpt(h, CURLOPT_SSL_CTX_FUNCTION, &SslContext);
    SetOpt(h, CURLOPT_SSL_CTX_DATA, &t);
  }

  CURLcode rc = Drive(h, t);
  long verify = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verify);
  long requestSize = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestSize);
  out.requestSent = out.requestSent || requestSize > 0 || t.readCalled || out.status > 0;
  out.connectionFailed = rc != CURLE_OK && !t.tooLarge && !t.resendRefused && !t.idleExpired &&
                         ConnectionFailed(rc, out.requestSent, t.key != nullptr, serverHandshakes != handshakesBefore);
  long connects = 0;
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
  out.newConnections += connects;
  const char* type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) out.contentType = type;
  // Nothing of a failed request's options outlives it.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

  if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    out.outcome = Outcome::kTooLarge;
    out.error = "A resposta passou do tamanho máximo de " + std::to_string(r.maxResponseBytes) + " bytes";
    out.body.clear();
  } else if (t.resendRefused) {
    out.outcome = Outcome::kFailed;
    out.requestSent = true;
    out.error = "A conexão foi fechada depois do envio da requisição; ela não foi enviada de novo";
    out.body.clear();
  } else if (t.idleExpired || rc == CURLE_OPERATION_TIMEDOUT) {
    out.outcome = Outcome::kTimedOut;
    out.error = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
  } else if (rc == CURLE_OUT_OF_MEMORY && out.status > 0 && !t.headersDone) {
    // libcurl's word for a header line past its limit.
    out.outcome = Outcome::kFailed;
    out.error = "Uma linha de cabeçalho da resposta passou do tamanho máximo de " +
                std::to_string(CURL_MAX_HTTP_HEADER) + " bytes";
    out.body.clear();
  } else if (rc == CURLE_OK && !t.headersDone) {
    // libcurl takes a connection closed inside the header section for the
    // end of an answer without a body: it is a cut answer.
    out.outcome = Outcome::kFailed;
    out.error = "A conexão foi fechada antes do fim dos cabeçalhos da resposta";
    out.body.clear();
  } else if (rc != CURLE_OK) {
    out.outcome = verify == X509_V_ERR_CERT_REVOKED ? Outcome::kCertificateRevoked : Outcome::kFailed;
    out.error = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  }
  // A failed request keeps no reason phrase nor any piece of a body: they
  // described no whole answer.
  if (out.outcome != Outcome::kOk) {
    out.statusText.clear();
    out.body.clear();
  }
}

Response Session::Impl::Run(const Request& r, evp_pkey_st* key, x509_st* cert, Clock::time_point deadline) {
  Response out;
  Transfer t;
  t.key = key;
  t.cert = cert;
  std::string url = UserInfoEscaped(r.url);
  // Every URL and proxy string given, masked wherever a message quotes it.
  std::vector<std::string> given = {r.url, url, r.proxy};
  if (r.proxy.empty()) detail::AddEnvironmentProxies(r.url, given);
  std::string bad = Malformed(r);
  if (bad.empty()) bad = AmbiguousUserInfo(r.url);
  if (!bad.empty()) {
    out.outcome = Outcome::kFailed;
    out.error = MaskCredentials(bad, given);
    out.url = MaskCredentials(url, given);
    return out;
  }
  const bool startedSecure = SchemeOf(r.url) == "https";
  std::string origin;  // worked out at the first redirect
  for (int hop = 0;; ++hop) {
    if (hop == 1) origin = OriginOf(UserInfoEscaped(r.url));
    Once(r, url, hop == 0 || OriginOf(url) == origin, deadline, t, out);
    out.url = MaskCredentials(url, given);
    if (out.outcome != Outcome::kOk) break;
    if (out.status < 300 || out.status > 399) break;
    char* location = nullptr;
    curl_easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr) break;  // an answer of its own, as the caller reads it
    std::string target = location;
    std::string scheme = SchemeOf(target);
    std::string why;
    if (scheme != "http" && scheme != "https") {
      why = "só http e https são seguidos";
    } else if (startedSecure && scheme != "https") {
      why = "uma requisição https não segue para outro esquema";
    } else if (r.post && !IsPostRedirect(out.status)) {
      why = "a mensagem não seria reenviada";
    } else if (hop + 1 > kMaxRedirects) {
      why = "redirecionamentos demais";
    }
    if (!why.empty()) {
      out.outcome = Outcome::kRedirectRefused;
      // Masked before it is cut: a cut password is no URL the masker knows.
      out.error = "Redirecionamento HTTP " + std::to_string(out.status) + " para " +
                  Excerpt(MaskCredentials(target, {target})) + " recusado: " + why;
      out.body.clear();
      break;
    }
    url = target;
    given.push_back(target);
  }
  if (!out.error.empty()) out.error = MaskCredentials(out.error, given);
  return out;
}

bool ParseUrl(const std::string& url, UrlParts& out) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, UserInfoEscaped(url).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  auto part = [u](CURLUPart which) {
    char* text = nullptr;
    std::string value;
    if (curl_url_get(u, which, &text, 0) == CURLUE_OK && text != nullptr) value = text;
    curl_free(text);
    return value;
  };
  if (ok) {
    out.scheme = Lower(part(CURLUPART_SCHEME));
    out.host = part(CURLUPART_HOST);
    out.port = part(CURLUPART_PORT);
    out.path = part(CURLUPART_PATH);
    out.query = part(CURLUPART_QUERY);
  }
  curl_url_cleanup(u);
  return ok;
}

Session::Session() : impl_(std::make_unique<Impl>()) {}
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

Response Session::Impl::InTurn(const Request& r, evp_pkey_st* key, x509_st* cert, Clock::time_point deadline) {
  auto refused = [&](Outcome outcome, const std::string& why) {
    Response out;
    out.outcome = outcome;
    std::vector<std::string> given = {r.url, r.proxy};
    out.error = MaskCredentials(why, given);
    out.url = MaskCredentials(r.url, given);
    return out;
  };
  // Only a transfer of this thread holds the turn, and it runs no caller's
  // code: a call that finds its own thread there came back through a path
  // that would wait for itself.
  {
    std::unique_lock<std::mutex> hold(turnLock);
    if (busy && owner == std::this_thread::get_id()) return refused(Outcome::kFailed, "operação em andamento");
    if (!turnFree.wait_until(hold, deadline, [this] { return !busy; })) {
      return refused(Outcome::kTimedOut,
                     "O tempo limite acabou à espera de outra requisição do mesmo cliente; esta não foi enviada.");
    }
    busy = true;
    owner = std::this_thread::get_id();
  }
  struct Release {
    Impl& impl;
    ~Release() {
      {
        std::lock_guard<std::mutex> hold(impl.turnLock);
        impl.busy = false;
        impl.owner = std::thread::id();
      }
      impl.turnFree.notify_one();
    }
  } release{*this};
  return Run(r, key, cert, deadline);
}

Response Session::Perform(const Request& request) {
  GlobalInit();
  // The time-out counts from here, the wait for the turn included; the key
  // source's own time (a PIN typed by the operator) is not ours to count.
  const auto budget = std::chrono::milliseconds(OrDefault(request.totalTimeoutMs, kDefaultTotalTimeoutMs));
  const auto start = Clock::now();
  if (!request.clientKey) return impl_->InTurn(request, nullptr, nullptr, start + budget);
  Response out;
  bool used = false;
  request.clientKey([&](evp_pkey_st* key, x509_st* cert) {
    used = true;
    out = impl_->InTurn(request, key, cert, Clock::now() + budget);
  });
  // A source that returns without a key has sent nothing: that is no answer.
  if (!used) {
    out = Response{};
    out.outcome = Outcome::kFailed;
    out.error = "O certificado do cliente não foi entregue; a requisição não foi enviada.";
  }
  return out;
}

}  // namespace zel::http
