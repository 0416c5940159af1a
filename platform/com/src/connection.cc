// Connection points and their enumerators.
#include "zel/com/connection.h"

#include "zel/com/object.h"

#include <algorithm>
#include <new>

namespace zel::com {

namespace {

// A snapshot enumerator over counted items. `Item` is CONNECTDATA or an
// interface pointer; Hold/Drop count its reference.
template <class IEnum, class Item>
class Enumerator final : public RefCounted<IEnum> {
 public:
  explicit Enumerator(std::vector<Item> items) : items_(std::move(items)) {
    for (Item& i : items_) Hold(i);
  }
  HRESULT Next(ULONG n, Item* out, ULONG* fetched) override {
    if (!out || (n > 1 && !fetched)) return E_POINTER;
    ULONG got = 0;
    while (got < n && pos_ < items_.size()) {
      out[got] = items_[pos_++];
      Hold(out[got]);
      ++got;
    }
    if (fetched) *fetched = got;
    return got == n ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG n) override {
    const std::size_t left = items_.size() - pos_;
    pos_ += std::min<std::size_t>(n, left);
    return n <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnum** out) override {
    if (!out) return E_POINTER;
    auto* e = new (std::nothrow) Enumerator(items_);
    if (!e) return E_OUTOFMEMORY;
    e->pos_ = pos_;
    *out = e;
    return S_OK;
  }

 private:
  ~Enumerator() {
    for (Item& i : items_) Drop(i);
  }
  static void Hold(CONNECTDATA& c) { c.pUnk->AddRef(); }
  static void Drop(CONNECTDATA& c) { c.pUnk->Release(); }
  static void Hold(IConnectionPoint* p) { p->AddRef(); }
  static void Drop(IConnectionPoint* p) { p->Release(); }

  std::vector<Item> items_;
  std::size_t pos_ = 0;
};

using ConnectionsEnum = Enumerator<IEnumConnections, CONNECTDATA>;
using PointsEnum = Enumerator<IEnumConnectionPoints, IConnectionPoint*>;

}  // namespace

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, const IID& iid, std::size_t max_sinks)
    : container_(container), iid_(iid), max_sinks_(max_sinks) {}

ConnectionPoint::~ConnectionPoint() { DisconnectAll(); }

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!(iid == IID_IUnknown || iid == IID_IConnectionPoint)) return E_NOINTERFACE;
  *ppv = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

ULONG ConnectionPoint::AddRef() { return container_->AddRef(); }
ULONG ConnectionPoint::Release() { return container_->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  container_->AddRef();
  *out = container_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (max_sinks_ != 0 && connections_.size() >= max_sinks_) return CONNECT_E_ADVISELIMIT;
  }
  void* queried = nullptr;
  const HRESULT hr = sink->QueryInterface(iid_, &queried);
  if (FAILED(hr)) return hr;
  if (!queried) return CONNECT_E_CANNOTCONNECT;
  auto* held = static_cast<IUnknown*>(queried);
  std::function<void(IUnknown*)> notify;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Another thread may have filled the point while the sink was queried.
    if (max_sinks_ != 0 && connections_.size() >= max_sinks_) {
      held->Release();
      return CONNECT_E_ADVISELIMIT;
    }
    *cookie = next_cookie_++;
    connections_.push_back({*cookie, held});
    notify = on_change_;
  }
  if (notify) notify(held);
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  IUnknown* gone = nullptr;
  std::function<void(IUnknown*)> notify;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it =
        std::find_if(connections_.begin(), connections_.end(), [&](const Connection& c) { return c.cookie == cookie; });
    if (it == connections_.end()) return CONNECT_E_NOCONNECTION;
    gone = it->sink;
    connections_.erase(it);
    notify = on_change_;
  }
  if (notify) notify(nullptr);
  gone->Release();
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (!out) return E_POINTER;
  std::vector<CONNECTDATA> items;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Connection& c : connections_) items.push_back({c.sink, c.cookie});
    // The enumerator takes its own references before the lock goes.
    auto* e = new (std::nothrow) ConnectionsEnum(std::move(items));
    if (!e) return E_OUTOFMEMORY;
    *out = e;
  }
  return S_OK;
}

void ConnectionPoint::SetOnChange(std::function<void(IUnknown*)> on_change) {
  std::lock_guard<std::mutex> lock(mu_);
  on_change_ = std::move(on_change);
}

std::vector<ComPtr<IUnknown>> ConnectionPoint::Sinks() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<ComPtr<IUnknown>> out;
  out.reserve(connections_.size());
  for (const Connection& c : connections_) out.emplace_back(c.sink);
  return out;
}

bool ConnectionPoint::HasSinks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !connections_.empty();
}

void ConnectionPoint::FireDispatch(DISPID id, std::vector<Variant>& args) const {
  for (const ComPtr<IUnknown>& sink : Sinks()) {
    // The sink as queried for the point's dispatch interface is an
    // IDispatch; it need not answer IID_IDispatch itself.
    auto* disp = static_cast<IDispatch*>(sink.get());
    VARIANT ignored;
    VariantInit(&ignored);
    EXCEPINFO excep{};
    CallByDispid(disp, id, DISPATCH_METHOD, args, &ignored, &excep);
    VariantClear(&ignored);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
  }
}

void ConnectionPoint::DisconnectAll() {
  std::vector<Connection> gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    gone.swap(connections_);
  }
  for (Connection& c : gone) c.sink->Release();
}

HRESULT ConnectionPoints::Find(REFIID iid, IConnectionPoint** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (ConnectionPoint* p : points_) {
    if (p->iid() == iid) {
      p->AddRef();
      *out = p;
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

HRESULT ConnectionPoints::Enum(IEnumConnectionPoints** out) const {
  if (!out) return E_POINTER;
  std::vector<IConnectionPoint*> items(points_.begin(), points_.end());
  auto* e = new (std::nothrow) PointsEnum(std::move(items));
  if (!e) return E_OUTOFMEMORY;
  *out = e;
  return S_OK;
}

}  // namespace zel::com
