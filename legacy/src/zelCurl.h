// One HTTP(S) transfer over libcurl for the legacy transports: HTTP/1.1,
// a body of known length (Content-Length, never chunked), server
// certificates always verified, only http and https (also on redirects).
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "legacy/zelHttpRequest.h"

namespace zel::gov::detail {

struct CurlTransfer {
  // In.
  std::string url;
  bool post = true;
  std::string body;
  std::size_t piece = 32768;  // at most this many body bytes per write
  std::vector<std::string> headers;
  std::string agent;
  std::string proxy, proxyBypass, user, password;
  std::uint32_t connectTimeoutMs = 0;
  std::uint32_t idleTimeoutMs = 0;  // no bytes either way for this long ends it
  std::string caFile, crlFile;
  TzelHttpRequest request;  // client certificate, when the hook named one

  // Out.
  CURLcode rc = CURLE_OK;
  std::string error;  // libcurl's text for rc
  long verifyResult = 0;
  bool requestSent = false;  // some of the request reached the wire
  long status = 0;
  std::string statusText;
  std::string contentType;
  std::string response;
};

// Runs the transfer; failures are reported in the fields, never thrown,
// except a client key that cannot be loaded (thrown by the store).
void Perform(CurlTransfer& aTransfer);

}  // namespace zel::gov::detail
