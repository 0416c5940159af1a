// The legacy clients' requests on the suite's transport (internal).
#pragma once

#include <string>

#include "legacy/zelHttpRequest.h"
#include "zel/platform/http.h"

namespace zel::gov::detail {

// Copies the hook's settings (time-outs, agent, proxy, client key) onto the
// transport request; the key is opened through the certificate store when
// the transfer runs.
void ApplyHookRequest(const TzelHttpRequest& aHook, zel::http::Request& aRequest);

// What one call of a client learnt, kept by its own thread: threads sharing
// the client never read each other's outcome.
struct CallState {
  const void* client = nullptr;
  int callbacks = 0;  // caller's code (hook, PIN question) this call is running now
  bool requestSent = false;
  bool connectionFailed = false;
  std::string contentType;
  CallState* outer = nullptr;
};

// A call of `client` on this thread: joins the call already open for it on
// this thread (a post that retries), or opens one.
class Call {
 public:
  explicit Call(const void* aClient);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  CallState& State() { return *state_; }

 private:
  CallState own_;
  CallState* state_;
};

// The call of `client` open on this thread; nullptr when there is none.
CallState* CurrentCall(const void* aClient);

// Throws "operação em andamento" when this thread is inside a caller's code
// run by a call of `client`: a post from there would start over the call
// that runs it, and a setter would change it under its feet.
void RefuseFromCallback(const void* aClient);

// Marks the caller's code a call runs (a hook; the transfer, where the PIN
// question is asked).
class InCallback {
 public:
  explicit InCallback(CallState& aState) : state_(aState) { ++state_.callbacks; }
  ~InCallback() { --state_.callbacks; }
  InCallback(const InCallback&) = delete;
  InCallback& operator=(const InCallback&) = delete;

 private:
  CallState& state_;
};

}  // namespace zel::gov::detail
