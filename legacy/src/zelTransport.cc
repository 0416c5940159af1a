/*
 * Carries a legacy client's hook settings onto a transport request and keeps a per-thread stack of
 * open calls. The first Call for a client on a thread links its own state at the head; a nested
 * Call for that client joins this state and leaves the stack alone. RefuseFromCallback walks the
 * same stack, so a callback running on another thread does not count.
 */
#include "zelTransport.h"

#include "legacy/zelException.h"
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
  // The strings are captured by value, so the key can be opened after aHook is gone.
  aRequest.clientKey = [provider = aHook.ClientCertProvider, container = aHook.ClientCertContainer,
                        secret = aHook.ClientCertSecret](const zel::http::ClientKeyUse& aUse) {
    zel::govx::WithPrivateKey(provider, container, secret, [&](EVP_PKEY* aKey, X509* aCert) { aUse(aKey, aCert); });
  };
}

namespace {
thread_local CallState* tCalls = nullptr;  // innermost first
}  // namespace

CallState* CurrentCall(const void* aClient) {
  for (CallState* s = tCalls; s != nullptr; s = s->outer) {
    if (s->client == aClient) return s;
  }
  return nullptr;
}

Call::Call(const void* aClient) : state_(CurrentCall(aClient)) {
  if (state_ != nullptr) return;
  own_.client = aClient;
  own_.outer = tCalls;
  tCalls = &own_;
  state_ = &own_;
}

Call::~Call() {
  // A joined call owns no entry and must not pop one.
  if (state_ == &own_) tCalls = own_.outer;
}

void RefuseFromCallback(const void* aClient) {
  for (CallState* s = tCalls; s != nullptr; s = s->outer) {
    if (s->client == aClient && s->callbacks > 0) throw Exception("operação em andamento");
  }
}

}  // namespace zel::gov::detail
