// A request about to go out, as the transports hand it to their certificate
// hook (the Data of TOnGetValidCertificate): the hook names the client
// certificate's key by provider and container, as the certificate store does.
#pragma once

#include <string>

#include "zelgovx/signer.h"

namespace zel::gov {

struct TzelHttpRequest {
  std::string ClientCertProvider;
  std::string ClientCertContainer;
  zel::govx::PinProvider ClientCertSecret;
};

}  // namespace zel::gov
