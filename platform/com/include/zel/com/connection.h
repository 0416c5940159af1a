// Connection points: a source object's outgoing interfaces.
//
// A ConnectionPoint lives inside its source object (a member) and counts its
// references on that object. It takes at most `max_sinks` sinks (0: any
// number); each sink is queried for the point's interface when it connects
// (the query's failure refuses the connection) and is held by that
// reference until it disconnects or the point is destroyed. Cookies count
// from 1 and are never reused by the point. Firing holds a counted reference
// on each sink for the duration of its call, so a sink that disconnects (or
// releases the source) inside its own handler is not freed under the call.
// Thread-safe: connections may change while another thread fires.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "zel/com/abi.h"
#include "zel/com/com_export.h"
#include "zel/com/support.h"

namespace zel::com {

class ZEL_COM_EXPORT ConnectionPoint final : public IConnectionPoint {
 public:
  // `container` is the source object's container interface; it must outlive
  // the point (the point is one of its members).
  ConnectionPoint(IConnectionPointContainer* container, const IID& iid, std::size_t max_sinks);
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  HRESULT QueryInterface(REFIID iid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** out) override;

  const IID& iid() const { return iid_; }
  // Called after each connection (with the sink as queried) and each
  // disconnection (with null), outside the point's lock.
  void SetOnChange(std::function<void(IUnknown* sink)> on_change);
  // The connected sinks (as queried for the point's interface), each with a
  // reference of its own.
  std::vector<ComPtr<IUnknown>> Sinks() const;
  bool HasSinks() const;
  // For a point of a dispatch interface: calls Invoke on each sink as
  // queried for that interface, a method call of `id` with `args`
  // (declaration order); results and failures of sinks are ignored.
  void FireDispatch(DISPID id, std::vector<Variant>& args) const;
  // Releases every sink (the source is going away).
  void DisconnectAll();

 private:
  struct Connection {
    DWORD cookie;
    IUnknown* sink;  // one reference held
  };

  IConnectionPointContainer* container_;
  IID iid_;
  std::size_t max_sinks_;
  mutable std::mutex mu_;
  std::vector<Connection> connections_;
  DWORD next_cookie_ = 1;
  std::function<void(IUnknown*)> on_change_;
};

// Answers IConnectionPointContainer for an object that owns some points.
class ZEL_COM_EXPORT ConnectionPoints {
 public:
  void Add(ConnectionPoint* point) { points_.push_back(point); }
  HRESULT Find(REFIID iid, IConnectionPoint** out) const;
  HRESULT Enum(IEnumConnectionPoints** out) const;

 private:
  std::vector<ConnectionPoint*> points_;  // owned by the object
};

}  // namespace zel::com
