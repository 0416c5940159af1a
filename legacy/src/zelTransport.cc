#include "zelTransport.h"

#include "zelgovx/certstore.h"

namespace zel::gov::detail {

void ApplyHookRequest(const TzelHttpRequest& aHook, zel::http::Request& aRequest) {
  aRequest.connectTimeoutMs = aHook.ConnectTimeout;
  aRequest.sendTimeoutMs = aHook.SendTimeout;
  aRequest.receiveTimeoutMs = aHook.ReceiveTimeout;
  aRequest.totalTimeoutMs = aHook.TotalTimeout;
  aRequest.agent = aHook.Agent;
  aRequest.proxy = aHook.Proxy;
  aRequest.proxyUser = aHook.ProxyUserName;
  aRequest.proxyPassword = aHook.ProxyPassword;
  if (aHook.ClientCertProvider.empty()) return;
  aRequest.clientIdentity = aHook.ClientCertProvider + '\n' + aHook.ClientCertContainer;
  aRequest.clientKey = [provider = aHook.ClientCertProvider, container = aHook.ClientCertContainer,
                        secret = aHook.ClientCertSecret](const zel::http::ClientKeyUse& aUse) {
    zel::govx::WithPrivateKey(provider, container, secret, [&](EVP_PKEY* aKey, X509* aCert) { aUse(aKey, aCert); });
  };
}

}  // namespace zel::gov::detail
