/*
 * Runs one HTTP request through libcurl and writes the outcome back into the CurlTransfer it was
 * given. Perform prepares the library, then calls Run directly or, when a client certificate is
 * named, inside the callback that lends its key. Run sets the options and blocks until the
 * transfer ends; meanwhile libcurl calls back into the functions here, which share one State with
 * the read position, the idle clock and the borrowed key. A transfer that fails returns normally
 * with rc and error set, while a failed setup throws.
 */
#include "zelCurl.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "legacy/zelException.h"
#include "zelgovx/certstore.h"

namespace zel::gov::detail {
namespace {

struct CurlFree {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// call_once runs the setup a single time even with several threads, and rc is static so that later
// callers also see a failure, which is not retried.
void GlobalInit() {
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK) throw Exception("Falha ao iniciar a biblioteca HTTP (libcurl).");
}

struct State {
  CurlTransfer* t = nullptr;
  std::size_t offset = 0;
  bool readCalled = false;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::chrono::steady_clock::time_point lastMove;
  // -1 differs from the first counts reported, so the first Progress call is taken as movement and
  // starts the clock.
  curl_off_t lastDown = -1, lastUp = -1;
  bool idleExpired = false;
};

// Returns at most piece bytes: with piece 32768 and enough room, a body of 70000 goes out as
// 32768, 32768 and 4464. Zero then tells libcurl that the body has ended, so piece must be above
// zero.
std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<State*>(user);
  s->readCalled = true;
  std::size_t room = size * count;
  std::size_t left = s->t->body.size() - s->offset;
  std::size_t n = std::min({room, left, s->t->piece});
  s->t->body.copy(buffer, n, s->offset);
  s->offset += n;
  return n;
}

// A redirect that keeps the POST sends the body again from the start.
int SeekBody(void* user, curl_off_t offset, int origin) {
  auto* s = static_cast<State*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > s->t->body.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  s->offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<State*>(user);
  s->t->response.append(data, size * count);
  return size * count;
}

// Keeps the reason phrase of the last status line (redirects give several).
std::size_t Header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<State*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // HTTP/1.1 404 Not Found has its spaces at 8 and 12, which leaves Not Found. Without a second
    // space the text is cleared, so no phrase of an earlier response remains.
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    s->t->statusText = sp2 == std::string::npos ? std::string() : line.substr(sp2 + 1);
  }
  return size * count;
}

int Progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* s = static_cast<State*>(user);
  auto now = std::chrono::steady_clock::now();
  if (dlnow != s->lastDown || ulnow != s->lastUp) {
    s->lastDown = dlnow;
    s->lastUp = ulnow;
    s->lastMove = now;
    return 0;
  }
  // Reached when neither count has changed. The non-zero return makes libcurl abort, and
  // idleExpired lets Run tell this from other failures; an idleTimeoutMs of zero turns the limit
  // off.
  auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - s->lastMove).count();
  if (s->t->idleTimeoutMs > 0 && idle >= static_cast<long long>(s->t->idleTimeoutMs)) {
    s->idleExpired = true;
    return 1;
  }
  return 0;
}

CURLcode SslContext(CURL*, void* sslctx, void* user) {
  auto* s = static_cast<State*>(user);
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  // libcurl calls this before the handshake. The key is checked against the certificate so that a
  // mismatched pair ends here as a certificate error.
  if (SSL_CTX_use_certificate(ctx, s->cert) != 1 || SSL_CTX_use_PrivateKey(ctx, s->key) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    return CURLE_SSL_CERTPROBLEM;
  }
  return CURLE_OK;
}

// curl_easy_setopt takes variable arguments, so value must have the exact type the option reads:
// long for plain numbers, hence 1L and not 1, and curl_off_t for the _LARGE ones.
template <typename T>
void SetOpt(CURL* h, CURLoption option, T value) {
  if (curl_easy_setopt(h, option, value) != CURLE_OK) {
    throw Exception("Falha ao configurar a requisição HTTP (libcurl).");
  }
}

void Run(CurlTransfer& t, State& s) {
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) throw Exception("Falha ao iniciar a requisição HTTP (libcurl).");
  CURL* h = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  SetOpt(h, CURLOPT_ERRORBUFFER, errbuf);
  SetOpt(h, CURLOPT_URL, t.url.c_str());
  SetOpt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  SetOpt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  SetOpt(h, CURLOPT_FOLLOWLOCATION, 1L);
  SetOpt(h, CURLOPT_MAXREDIRS, 10L);
  SetOpt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  SetOpt(h, CURLOPT_NOSIGNAL, 1L);
  SetOpt(h, CURLOPT_FORBID_REUSE, 1L);
  SetOpt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  SetOpt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!t.caFile.empty()) SetOpt(h, CURLOPT_CAINFO, t.caFile.c_str());
  if (!t.crlFile.empty()) SetOpt(h, CURLOPT_CRLFILE, t.crlFile.c_str());
  if (!t.agent.empty()) SetOpt(h, CURLOPT_USERAGENT, t.agent.c_str());
  if (!t.proxy.empty()) {
    SetOpt(h, CURLOPT_PROXY, t.proxy.c_str());
    if (!t.proxyBypass.empty()) SetOpt(h, CURLOPT_NOPROXY, t.proxyBypass.c_str());
  }
  if (!t.user.empty()) SetOpt(h, CURLOPT_USERNAME, t.user.c_str());
  if (!t.password.empty()) SetOpt(h, CURLOPT_PASSWORD, t.password.c_str());
  if (t.connectTimeoutMs > 0) SetOpt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.connectTimeoutMs));
  s.lastMove = std::chrono::steady_clock::now();
  SetOpt(h, CURLOPT_NOPROGRESS, 0L);
  SetOpt(h, CURLOPT_XFERINFOFUNCTION, &Progress);
  SetOpt(h, CURLOPT_XFERINFODATA, &s);

  // libcurl keeps a pointer to this list and does not copy it, so it has to live until the
  // transfer is over.
  std::unique_ptr<curl_slist, SlistFree> headers;
  auto add = [&](const std::string& line) {
    // libcurl drops a header given with no value; "Name;" sends it empty.
    std::string out = line;
    std::size_t colon = out.find(':');
    if (colon != std::string::npos && out.find_first_not_of(' ', colon + 1) == std::string::npos) {
      out = out.substr(0, colon) + ";";
    }
    curl_slist* grown = curl_slist_append(headers.get(), out.c_str());
    if (grown == nullptr) throw Exception("Falha ao montar a requisição HTTP.");
    // Appending to a non-empty list returns the same head. Releasing first keeps reset from
    // freeing the list that grown still is; on the null path above, headers still owns it.
    headers.release();
    headers.reset(grown);
  };
  for (const std::string& line : t.headers) add(line);
  add("Expect:");  // no 100-continue round trip
  SetOpt(h, CURLOPT_HTTPHEADER, headers.get());

  if (t.post) {
    SetOpt(h, CURLOPT_POST, 1L);
    SetOpt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    SetOpt(h, CURLOPT_READFUNCTION, &ReadBody);
    SetOpt(h, CURLOPT_READDATA, &s);
    SetOpt(h, CURLOPT_SEEKFUNCTION, &SeekBody);
    SetOpt(h, CURLOPT_SEEKDATA, &s);
  } else {
    SetOpt(h, CURLOPT_HTTPGET, 1L);
  }
  SetOpt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
  SetOpt(h, CURLOPT_WRITEDATA, &s);
  SetOpt(h, CURLOPT_HEADERFUNCTION, &Header);
  SetOpt(h, CURLOPT_HEADERDATA, &s);
  if (s.key != nullptr) {
    SetOpt(h, CURLOPT_SSL_CTX_FUNCTION, &SslContext);
    SetOpt(h, CURLOPT_SSL_CTX_DATA, &s);
  }

  t.rc = curl_easy_perform(h);
  // An idle stop comes back from libcurl as an abort by callback; the caller gets the time-out
  // code instead.
  if (s.idleExpired) {
    t.rc = CURLE_OPERATION_TIMEDOUT;
    t.error = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
  } else if (t.rc != CURLE_OK) {
    t.error = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(t.rc));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
  curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &t.verifyResult);
  long requestSize = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestSize);
  // A body read or a status received also counts as sent, should the request size be zero.
  t.requestSent = requestSize > 0 || s.readCalled || t.status > 0;
  const char* type = nullptr;
  // The text belongs to the handle, which is freed on return, so it is copied; it is null without
  // such a header.
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) t.contentType = type;
}

}  // namespace

void Perform(CurlTransfer& aTransfer) {
  GlobalInit();
  State s;
  s.t = &aTransfer;
  if (aTransfer.request.ClientCertProvider.empty()) {
    Run(aTransfer, s);
    return;
  }
  // The key (a token's above all) is usable only inside this call, so the
  // whole transfer runs in it.
  zel::govx::WithPrivateKey(aTransfer.request.ClientCertProvider, aTransfer.request.ClientCertContainer,
                            aTransfer.request.ClientCertSecret, [&](EVP_PKEY* key, X509* cert) {
                              s.key = key;
                              s.cert = cert;
                              Run(aTransfer, s);
                            });
}

}  // namespace zel::gov::detail
