// HTTP(S) requests over libcurl, the suite's one transport for web services
// and downloads. Rules that no setting lowers:
// - server certificates and host names are always verified (TLS 1.2 at
//   least), against `caFile` or the system's trusted CAs;
// - only http and https; redirects keep the method and the body (301, 302,
//   307, 308), never leave https for another scheme, and a redirect that
//   would drop the body (303 and the rest) fails, naming status and target;
// - a request whose bytes may have reached the server is never sent again
//   by the layer (libcurl would resend it on a reused connection found
//   closed): it fails and the caller decides;
// - time-outs: connecting (TCP, proxy and TLS handshake), each wait for
//   data while sending and while receiving, and the whole request; 0 takes
//   the defaults below, never "no limit", so a stalled server cannot freeze
//   the caller. Waits are timed by our own poll loop, to the millisecond,
//   not by libcurl's once-a-second progress callback;
// - header lines and the agent holding CR or LF are refused before
//   connecting (naming the header, never its value), and so is a URL whose
//   user-info cannot be told from its path (see AmbiguousUserInfo); log-ins
//   and headers that carry credentials (Authorization, Cookie,
//   Proxy-Authorization) go to the first origin only;
// - a configured proxy is used whatever NO_PROXY says; the environment's
//   proxies only when none is configured;
// - answers are decoded (gzip, deflate) and bounded by `maxResponseBytes`;
// - messages never hold a password, whether given as a setting or inside a
//   URL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zel/platform/http_export.h"

struct evp_pkey_st;
struct x509_st;

namespace zel::http {

inline constexpr std::size_t kDefaultMaxResponseBytes = std::size_t{64} << 20;
inline constexpr int kMaxRedirects = 10;
// What a time-out of 0 means. Connecting includes the TLS handshake and a
// proxy's CONNECT; a wait is the longest time without a byte moving; the
// total bounds the whole request, redirects included, so a server that
// trickles a byte now and then cannot hold it forever.
inline constexpr std::uint32_t kDefaultConnectTimeoutMs = 30000;
inline constexpr std::uint32_t kDefaultWaitTimeoutMs = 60000;
inline constexpr std::uint32_t kDefaultTotalTimeoutMs = 300000;

// Hands the client key and its certificate to `use`; both are valid only
// inside (a token's key above all), so the transfer runs inside the call.
using ClientKeyUse = std::function<void(evp_pkey_st* key, x509_st* cert)>;
using ClientKeySource = std::function<void(const ClientKeyUse& use)>;

struct Request {
  bool post = true;                  // false: GET
  std::string url;                   // http or https
  std::vector<std::string> headers;  // "Name: value"; "Name:" sends the header empty
  std::string body;
  std::size_t uploadPiece = 32768;  // at most this many body bytes per write
  std::string agent;
  std::string user, password;  // server log-in, sent to the first origin only
  std::string proxy, proxyBypass, proxyUser, proxyPassword;
  // Milliseconds; 0 takes the default above.
  std::uint32_t connectTimeoutMs = 0;
  std::uint32_t sendTimeoutMs = 0;                          // longest wait while the body goes out
  std::uint32_t receiveTimeoutMs = 0;                       // longest wait for the answer's next bytes
  std::uint32_t totalTimeoutMs = 0;                         // the whole request
  std::size_t maxResponseBytes = kDefaultMaxResponseBytes;  // decoded bytes
  std::string caFile, crlFile;                              // PEM; empty caFile: the system's CAs
  ClientKeySource clientKey;                                // empty: no client certificate
  std::string clientIdentity;  // names the key, so connections of another key are not reused
};

enum class Outcome { kOk, kFailed, kTimedOut, kCertificateRevoked, kTooLarge, kRedirectRefused };

struct Response {
  Outcome outcome = Outcome::kOk;
  std::string error;         // why it failed, credentials masked
  bool requestSent = false;  // some of the request reached the wire
  // No connection was made, or it broke before any of the request went out
  // (refused, unreachable, closed before or during the TLS handshake before
  // the server spoke, timed out connecting): a second try is safe. Never
  // set for a key, PIN or certificate failure, which a try would repeat.
  bool connectionFailed = false;
  long status = 0;
  std::string statusText;
  std::string contentType;
  std::string body;
  std::string url;          // where the answer came from (credentials masked)
  long newConnections = 0;  // connections opened by this request
};

// One client's transfers, reusing its connection for consecutive requests
// to the same origin with the same proxy, trust and client key. Calls from
// several threads are serialised: one transfer at a time.
class ZEL_HTTP_EXPORT Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;

  // Sends the request and reads the answer. Transfer failures come in the
  // response, and so does a request refused before connecting (a header
  // with a line break, a client key source that never handed a key); a
  // client key that cannot be loaded throws from `clientKey`, and a library
  // that cannot be set up throws zel::Exception.
  Response Perform(const Request& request);

 private:
  struct ZEL_HTTP_NO_EXPORT Impl;
  std::unique_ptr<Impl> impl_;
};

struct UrlParts {
  std::string scheme;                   // lower case
  std::string host, port, path, query;  // port "" when the URL gives none
};
// libcurl's reading of a URL of any scheme; false when it is not one. The
// user-info ends at the last "@" of the authority, as for a request.
ZEL_HTTP_EXPORT bool ParseUrl(const std::string& url, UrlParts& out);

// Throws zel::Exception when libcurl cannot be initialised; called by every
// entry of this library, once per process.
ZEL_HTTP_EXPORT void GlobalInit();

}  // namespace zel::http
