// A request about to go out, as the SOAP and HTTP clients hand it to their
// certificate hook (the Data of TOnGetValidCertificate). The client fills it
// with its own settings first; the hook may change the time-outs and the
// proxy, and names the client certificate's key by provider and container,
// as the certificate store does.
#pragma once

#include "legacy/zelGovExport.h"

#include <cstdint>
#include <string>

#include "zelgovx/signer.h"

namespace zel::gov {

struct ZEL_GOV_EXPORT TzelHttpRequest {
  std::string ClientCertProvider;
  std::string ClientCertContainer;
  zel::govx::PinProvider ClientCertSecret;
  // Milliseconds; 0: the transport's default (30 s to connect, the TLS
  // handshake included; 60 s for each wait; 5 min in all). Connecting, each
  // wait for data while sending and while receiving, and the whole request.
  std::uint32_t ConnectTimeout = 0;
  std::uint32_t SendTimeout = 0;
  std::uint32_t ReceiveTimeout = 0;
  std::uint32_t TotalTimeout = 0;
  std::string Agent;
  std::string Proxy;  // host:port or a URL; empty: none
  std::string ProxyUserName;
  std::string ProxyPassword;
};

}  // namespace zel::gov
