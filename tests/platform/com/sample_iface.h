// The sample server's interfaces, shared by the server library and the host
// program (which calls them early-bound).
#pragma once

#include "zel/com/dispatch.h"

namespace sample {

using namespace zel::com;

// The underlying type is fixed to LONG, so a kind fills the same argument slot as a plain LONG.
// That also lets a caller pass numbers outside the two enumerators, and implementations have to
// cope with them.
enum SampleKind : LONG { kKindOne = 1, kKindTwo = 2 };

// The host calls these methods early-bound, through their position in the vtable. Reordering them
// or inserting one in the middle shifts the later slots, so host and server must be built from the
// same declaration.
struct ISample : IDispatch {
  static constexpr IID kIid{0x3F1E7A10, 0x52C4, 0x4B8E, {0x9A, 0x11, 0x20, 0x5D, 0x7C, 0x31, 0x44, 0x01}};
  virtual HRESULT get_Name(BSTR* value) = 0;
  virtual HRESULT put_Name(BSTR value) = 0;
  virtual HRESULT get_Count(LONG* value) = 0;
  virtual HRESULT put_Count(LONG value) = 0;
  virtual HRESULT get_Flag(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_Flag(VARIANT_BOOL value) = 0;
  virtual HRESULT Join(BSTR a, BSTR sep, LONG times, BSTR* result) = 0;
  virtual HRESULT Fail(BSTR message, BSTR* result) = 0;
  virtual HRESULT FailWithCode(LONG code) = 0;
  virtual HRESULT Raise(BSTR text) = 0;
  virtual HRESULT KindName(SampleKind kind, BSTR* result) = 0;
  virtual HRESULT NewChild(ISample** child) = 0;
  virtual HRESULT get_Secret(BSTR* value) = 0;
  virtual HRESULT put_Secret(BSTR value) = 0;
  // More arguments than the dispatcher keeps in place: each of them, in
  // order, as text joined by "|".
  virtual HRESULT Nine(BSTR a, LONG b, VARIANT_BOOL c, double d, BSTR e, LONG f, VARIANT g, BSTR h, LONG i,
                       BSTR* result) = 0;
};

// The events interface (dispatch-only): sinks implement IDispatch.
inline constexpr IID IID_ISampleEvents{0x3F1E7A11, 0x52C4, 0x4B8E, {0x9A, 0x11, 0x20, 0x5D, 0x7C, 0x31, 0x44, 0x01}};
// These ids are what Sample::Raise passes to FireDispatch and what SampleEventsDesc publishes.
// Both use the constants, so a sink's Invoke sees the number that the type description promises.
inline constexpr DISPID kOnText = 1;
inline constexpr DISPID kOnTwo = 2;

inline constexpr CLSID CLSID_Sample{0x3F1E7A12, 0x52C4, 0x4B8E, {0x9A, 0x11, 0x20, 0x5D, 0x7C, 0x31, 0x44, 0x01}};
inline constexpr GUID LIBID_Sample{0x3F1E7A13, 0x52C4, 0x4B8E, {0x9A, 0x11, 0x20, 0x5D, 0x7C, 0x31, 0x44, 0x01}};
inline constexpr const char* kProgId = "ZelSample.Sample";

}  // namespace sample

// This specialization must be visible before code that needs Describe<ISample>(), such as the
// class and library tables in the server.
template <>
inline const zel::com::InterfaceDesc& zel::com::Describe<sample::ISample>() {
  using sample::ISample;
  // Built on the first call and shared afterwards; initialization of a function-local static is
  // thread-safe. The getter and putter of a property carry the same id, for example 201 for Name,
  // and Sample announces changes with those numbers, so the two must stay in step. Join may be
  // called with just its first argument: sep then becomes '|' and times becomes 1.
  static const InterfaceDesc desc = BuildInterface<ISample>(
      "ISample", {
                     PropGet<&ISample::get_Name>(201, "Name"),
                     PropPut<&ISample::put_Name>(201, "Name"),
                     PropGet<&ISample::get_Count>(202, "Count"),
                     PropPut<&ISample::put_Count>(202, "Count"),
                     PropGet<&ISample::get_Flag>(203, "Flag"),
                     PropPut<&ISample::put_Flag>(203, "Flag"),
                     Method<&ISample::Join>(204, "Join", {"a", Opt("sep", "'|'"), Opt("times", 1), "aResult"}),
                     Method<&ISample::Fail>(205, "Fail", {"message"}),
                     Method<&ISample::FailWithCode>(206, "FailWithCode", {"code"}),
                     Method<&ISample::Raise>(207, "Raise", {"text"}),
                     Method<&ISample::KindName>(208, "KindName", {"kind"}),
                     Method<&ISample::NewChild>(209, "NewChild"),
                     PropGet<&ISample::get_Secret>(210, "Secret"),
                     PropPut<&ISample::put_Secret>(210, "Secret"),
                     Method<&ISample::Nine>(211, "Nine", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}),
                 });
  return desc;
}

namespace sample {

// An events interface has no C++ methods to deduce a signature from, so the argument types are
// spelled out in the template lists. They must match what Raise sends: a text for OnText, and a
// text followed by a LONG for OnTwo.
inline const zel::com::InterfaceDesc& SampleEventsDesc() {
  using namespace zel::com;
  static const InterfaceDesc desc =
      BuildDispInterface(IID_ISampleEvents, "ISampleEvents",
                         {
                             DispMethod<BSTR>(kOnText, "OnText", {"aText"}),
                             DispMethod<BSTR, LONG>(kOnTwo, "OnTwo", {"aText", "aNumber"}),
                         });
  return desc;
}

}  // namespace sample
