// A small HTTP(S) client: posts a body to a URI and reads the whole answer,
// downloads a resource into a file, and tells whether the machine has a
// network connection. Server certificates are always verified (system
// trust store, or CAFile). It sends no client certificate and uses no proxy
// of its own; a certificate hook, when set, gets the TzelHttpRequest about
// to go out and may add them, as with the SOAP client. Redirects, size
// limits and time-outs follow the suite's transport rules; consecutive
// requests to the same host reuse the connection. One object may be shared
// by threads: its requests are serialised.
#pragma once

#include "legacy/zelGovExport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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

  std::string GetURI() const { return FURI; }
  void SetURI(const std::string& aValue) { FURI = aValue; }
  // Exactly [ifNil] asks HasInternet first.
  TzelConnectionFlagsSet GetFlags();
  void SetFlags(TzelConnectionFlagsSet aValue) { FFlags = aValue; }
  std::uint32_t GetConnectionTimeOut() const { return FConnectionTimeOut; }
  void SetConnectionTimeOut(std::uint32_t aValue) { FConnectionTimeOut = aValue; }
  std::uint32_t GetSendReceiveTimeOut() const { return FSendReceiveTimeOut; }
  void SetSendReceiveTimeOut(std::uint32_t aValue) { FSendReceiveTimeOut = aValue; }
  std::string GetContentType() const { return FContentType; }
  void SetContentType(const std::string& aValue) { FContentType = aValue; }
  std::uint32_t GetContentLength() const { return FContentLength; }
  void SetContentLength(std::uint32_t aValue) { FContentLength = aValue; }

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
  void SetCAFile(const std::string& aValue) { FCAFile = aValue; }
  // Called before each request with no transport object and the request.
  void SetOnGetCertificate(TOnGetValidCertificate aValue) { FOnGetCertificate = std::move(aValue); }
  // Largest answer accepted, in bytes after decoding; 0: the transport's
  // default (64 MiB). A larger one fails the call.
  void SetMaxResponseSize(std::size_t aValue) { FMaxResponseSize = aValue; }

 private:
  zel::http::Response Perform(zel::http::Request& aRequest);
  void SplitURL(std::string& aProtocol, std::string& aUserInfo, std::string& aHost, std::uint16_t& aPort,
                std::string& aPath) const;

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
  mutable std::recursive_mutex FLock;  // requests, and the flags they check
};

}  // namespace zel::gov
