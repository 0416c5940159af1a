// The sample control's interfaces, shared by its server library and the
// host test.
#pragma once

#include "zel/com/dispatch.h"

namespace samplectl {

using namespace zel::com;

// Declares the contract that the server and its host both compile: a vtable interface, the
// identifiers, and the descriptions built from them. Describe<ISampleCtl> ties each accessor to a
// DISPID and a name, while the events have no C++ interface here, just an IID and a description.
// The order of the virtual methods fixes the vtable slots after those of IDispatch, so a
// reordering needs both sides rebuilt.
struct ISampleCtl : IDispatch {
  static constexpr IID kIid{0x7B2D4C60, 0x1E2F, 0x4A3B, {0x8C, 0x4D, 0x5E, 0x6F, 0x70, 0x81, 0x92, 0x01}};
  virtual HRESULT get_UserMode(VARIANT_BOOL* value) = 0;
  virtual HRESULT get_Placeholder(BSTR* value) = 0;
  virtual HRESULT get_Unfrozen(LONG* value) = 0;
  virtual HRESULT get_SinkChanges(BSTR* value) = 0;
  virtual HRESULT get_Name(BSTR* value) = 0;
  virtual HRESULT put_Name(BSTR value) = 0;
  virtual HRESULT get_Count(LONG* value) = 0;
  virtual HRESULT put_Count(LONG value) = 0;
  virtual HRESULT get_Senha(BSTR* value) = 0;
  virtual HRESULT put_Senha(BSTR value) = 0;
  virtual HRESULT Log(BSTR text) = 0;
};

inline constexpr IID IID_ISampleCtlEvents{0x7B2D4C61, 0x1E2F, 0x4A3B, {0x8C, 0x4D, 0x5E, 0x6F, 0x70, 0x81, 0x92, 0x01}};
// Equal to the DISPID of UserMode without a clash, since DISPIDs are scoped to their own
// interface.
inline constexpr DISPID kOnLog = 201;

// The identifiers here differ in their first field alone, running from ...C60 for ISampleCtl to
// ...C65 for the library; a new one needs a value not yet taken.
inline constexpr CLSID CLSID_SampleCtl{0x7B2D4C62, 0x1E2F, 0x4A3B, {0x8C, 0x4D, 0x5E, 0x6F, 0x70, 0x81, 0x92, 0x01}};
// Its creation fails in InitializeControl.
inline constexpr CLSID CLSID_SampleCtlFail{
    0x7B2D4C63, 0x1E2F, 0x4A3B, {0x8C, 0x4D, 0x5E, 0x6F, 0x70, 0x81, 0x92, 0x01}};
// Its window is not the placeholder.
inline constexpr CLSID CLSID_SampleCtlPlain{
    0x7B2D4C64, 0x1E2F, 0x4A3B, {0x8C, 0x4D, 0x5E, 0x6F, 0x70, 0x81, 0x92, 0x01}};
inline constexpr GUID LIBID_SampleCtl{0x7B2D4C65, 0x1E2F, 0x4A3B, {0x8C, 0x4D, 0x5E, 0x6F, 0x70, 0x81, 0x92, 0x01}};

}  // namespace samplectl

// Kept in the header so that the specialisation is declared before any use of it; inline lets
// several source files include it.
template <>
inline const zel::com::InterfaceDesc& zel::com::Describe<samplectl::ISampleCtl>() {
  using samplectl::ISampleCtl;
  // Built on the first call and then reused, so the address stays valid for the class and library
  // descriptions that store it. A getter and its setter share one DISPID, as Name does with 205,
  // and the kind of access tells them apart.
  static const InterfaceDesc desc =
      BuildInterface<ISampleCtl>("ISampleCtl", {
                                                   PropGet<&ISampleCtl::get_UserMode>(201, "UserMode"),
                                                   PropGet<&ISampleCtl::get_Placeholder>(202, "Placeholder"),
                                                   PropGet<&ISampleCtl::get_Unfrozen>(203, "Unfrozen"),
                                                   PropGet<&ISampleCtl::get_SinkChanges>(204, "SinkChanges"),
                                                   PropGet<&ISampleCtl::get_Name>(205, "Name"),
                                                   PropPut<&ISampleCtl::put_Name>(205, "Name"),
                                                   PropGet<&ISampleCtl::get_Count>(206, "Count"),
                                                   PropPut<&ISampleCtl::put_Count>(206, "Count"),
                                                   PropGet<&ISampleCtl::get_Senha>(207, "Senha"),
                                                   PropPut<&ISampleCtl::put_Senha>(207, "Senha"),
                                                   Method<&ISampleCtl::Log>(208, "Log", {"aText"}),
                                               });
  return desc;
}

namespace samplectl {

inline const zel::com::InterfaceDesc& SampleCtlEventsDesc() {
  using namespace zel::com;
  // The "OnLog" entry takes one BSTR, which is what SampleCtl::Log sends; a change to the argument
  // list has to be made in both.
  static const InterfaceDesc desc =
      BuildDispInterface(IID_ISampleCtlEvents, "ISampleCtlEvents", {DispMethod<BSTR>(kOnLog, "OnLog", {"aText"})});
  return desc;
}

}  // namespace samplectl
