// A small HTTP(S) client: posts a body to a URI and reads the whole answer,
// downloads a resource into a file, and tells whether the machine has a
// network connection. Server certificates are always verified (system
// trust store, or CAFile). It sends no client certificate and uses no proxy
// of its own; a certificate hook, when set, gets the TzelHttpRequest about
// to go out and may add them, as with the SOAP client. Redirects, size
// limits and time-outs follow the suite's transport rules; consecutive
// requests to the same host reuse the connection.
//
// Threads and calls during a call: one object may be shared by threads.
// Every property is read and set under its lock, held only for a moment:
// reading never waits for a request in progress. A request works on the
// settings as they were when it began and returns its own answer; the
// transfers take turns, each waiting for its turn within its own time-out.
// No lock is held while the certificate hook or a PIN question runs; from
// inside them, a setter, Post or DownloadFile of the same object on that
// thread is refused at once with "operação em andamento" (another thread
// may call it, and is served).
#pragma once

#include "legacy/zelGovExport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "legacy/zelType.h"

namespace zel::http {
class Session;
struct Request;
struct Response;
}  // namespace zel::http

namespace zel::gov {

enum TzelConnectionFlags { ifNil, ifDisconnected, ifModem, ifLAN, ifProxy };
// Set of TzelConnectionFlags, one bit per ordinal.
using TzelConnectionFlagsSet = std::uint8_t;
constexpr TzelConnectionFlagsSet ConnectionFlag(TzelConnectionFlags f) {
  return static_cast<TzelConnectionFlagsSet>(1u << f);
}

class ZEL_GOV_EXPORT TzelHTTP {
 public:
  TzelHTTP();
  ~TzelHTTP();
  TzelHTTP(const TzelHTTP&) = delete;
  TzelHTTP& operator=(const TzelHTTP&) = delete;

  std::string GetURI() const { return Locked(FURI); }
  void SetURI(const std::string& aValue) { Store(FURI, aValue); }
  // Exactly [ifNil] asks HasInternet first.
  TzelConnectionFlagsSet GetFlags();
  void SetFlags(TzelConnectionFlagsSet aValue) { Store(FFlags, aValue); }
  std::uint32_t GetConnectionTimeOut() const { return Locked(FConnectionTimeOut); }
  void SetConnectionTimeOut(std::uint32_t aValue) { Store(FConnectionTimeOut, aValue); }
  std::uint32_t GetSendReceiveTimeOut() const { return Locked(FSendReceiveTimeOut); }
  void SetSendReceiveTimeOut(std::uint32_t aValue) { Store(FSendReceiveTimeOut, aValue); }
  std::string GetContentType() const { return Locked(FContentType); }
  void SetContentType(const std::string& aValue) { Store(FContentType, aValue); }
  std::uint32_t GetContentLength() const { return Locked(FContentLength); }
  void SetContentLength(std::uint32_t aValue) { Store(FContentLength, aValue); }

  // True when the request was sent; the answer's bytes are then in aResult,
  // whatever its status.
  bool Post(const std::string& aContent, std::string& aResult);
  // True when the resource could be fetched; it then replaces the file.
  // On failure an existing file stays as it was.
  bool DownloadFile(const std::string& aFileDestinationName);
  // True when some network interface other than loopback is up.
  bool HasInternet();
  // Splits URI into protocol, host, port and path (no leading "/"); a
  // "user:password@" before the host is set aside (Post sends it as the
  // server log-in, %XX escapes decoded); an IPv6 literal in brackets is a
  // host. A port that is not a number throws, and so does a URI whose
  // log-in cannot be told from its path (the message masks it).
  void ParseURL(std::string& aProtocol, std::string& aHost, std::uint16_t& aPort, std::string& aPath) const;

  // Trust anchors (PEM file) instead of the system store.
  void SetCAFile(const std::string& aValue) { Store(FCAFile, aValue); }
  // Called before each request with no transport object and the request.
  void SetOnGetCertificate(TOnGetValidCertificate aValue) { Store(FOnGetCertificate, std::move(aValue)); }
  // Largest answer accepted, in bytes after decoding; 0: the transport's
  // default (64 MiB). A larger one fails the call.
  void SetMaxResponseSize(std::size_t aValue) { Store(FMaxResponseSize, aValue); }

 private:
  zel::http::Response Perform(zel::http::Request& aRequest);
  static void SplitURL(const std::string& aURI, std::string& aProtocol, std::string& aUserInfo, std::string& aHost,
                       std::uint16_t& aPort, std::string& aPath);
  void RefuseFromCallback() const;
  template <typename T>
  T Locked(const T& aField) const {
    std::lock_guard<std::mutex> hold(FLock);
    return aField;
  }
  template <typename T, typename V>
  void Store(T& aField, V&& aValue) {
    RefuseFromCallback();
    std::lock_guard<std::mutex> hold(FLock);
    aField = std::forward<V>(aValue);
  }

  std::string FURI;
  TzelConnectionFlagsSet FFlags = 0;
  std::uint32_t FConnectionTimeOut = 0;
  std::uint32_t FSendReceiveTimeOut = 0;
  std::string FContentType;
  std::uint32_t FContentLength = 0;
  std::string FCAFile;
  TOnGetValidCertificate FOnGetCertificate;
  std::size_t FMaxResponseSize = 0;
  std::unique_ptr<zel::http::Session> FSession;
  mutable std::mutex FLock;  // the fields, for a moment; never while a caller's code or a transfer runs
};

}  // namespace zel::gov
