// The legacy clients' requests on the suite's transport (internal).
#pragma once

#include "legacy/zelHttpRequest.h"
#include "zel/platform/http.h"

namespace zel::gov::detail {

// Copies the hook's settings (time-outs, agent, proxy, client key) onto the
// transport request; the key is opened through the certificate store when
// the transfer runs.
void ApplyHookRequest(const TzelHttpRequest& aHook, zel::http::Request& aRequest);

}  // namespace zel::gov::detail
