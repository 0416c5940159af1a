// The Morvix type library: the CF-e dataset model for COM clients. IzelMorvix
// builds CF-e sale XML field by field (class "Morvix.zelMorvix", one model per
// object); IzelXmlDataSetX is a read cursor over one part of such a model
// (class "Morvix.zelXmlDataSetX"), obtained from IzelMorvix::FindDataSet.
// Shared by the server library and by C++ hosts that bind early.
//
// Every member returns an HRESULT: S_OK, or a failure with the thread's error
// information set (GUID the IID of the interface called, source the ProgID of
// its class, description the Portuguese message). Output arguments are set to
// empty (null) before anything else, and stay so when the member fails.
//
// Threads: one lock per zelMorvix object, shared with the part objects it
// made, so calls from several threads on one model run one at a time.
//
// A part object keeps its zelMorvix (and so the model) alive. After
// VersaoEsquema or ArquivoConversorXml was written, the parts it reads are
// gone: its members then fail with a message, as do those of a part object
// created directly through its class.
#pragma once

#include "zel/com/dispatch.h"
#include "zel/com/server.h"

namespace zel::datasets {

using namespace zel::com;  // NOLINT: the ABI types are the vocabulary here

inline constexpr GUID LIBID_Morvix{0xF7BA53EC, 0xCA28, 0x4050, {0x82, 0x73, 0xAA, 0xBD, 0x40, 0x66, 0xED, 0xCF}};
inline constexpr CLSID CLSID_zelMorvix{0xB42593F5, 0xD0ED, 0x4C05, {0xB5, 0x6E, 0x56, 0xDE, 0x29, 0xD6, 0x22, 0xB9}};
inline constexpr CLSID CLSID_zelXmlDataSetX{0xCB3C6AFC, 0x33BE, 0x428B, {0xBE, 0xF9, 0x77, 0x24, 0x70, 0x54, 0x8A, 0x4A}};
inline constexpr const char* kMorvixProgId = "Morvix.zelMorvix";
inline constexpr const char* kXmlDataSetXProgId = "Morvix.zelXmlDataSetX";
// The help string of IzelMorvix in the type library.
inline constexpr const char* kIzelMorvixHelpString = "Kestrune CFe Sat DataSetsX";

// A read cursor over one part dataset. Eof is a method: -1 past the last
// record (or on an empty part), else 0. First and Next move the part itself,
// so the model and every other cursor over it see the same record.
struct IzelXmlDataSetX : IDispatch {
  static constexpr IID kIid{0xCC0E4178, 0x7450, 0x4E0C, {0xBA, 0x0E, 0x5C, 0x8E, 0xE5, 0xF0, 0xFE, 0xD1}};
  virtual HRESULT Eof(VARIANT_BOOL* Value) = 0;
  virtual HRESULT First() = 0;
  virtual HRESULT Next() = 0;
  virtual HRESULT FieldByNameValue(BSTR aFieldName, BSTR* Value) = 0;
};

struct IzelMorvix : IDispatch {
  static constexpr IID kIid{0x069E5A02, 0x2A5A, 0x49B9, {0xA6, 0xD3, 0xA6, 0x3A, 0x7C, 0x2D, 0x8D, 0x37}};
  virtual HRESULT Incluir() = 0;
  virtual HRESULT IncluirItem() = 0;
  virtual HRESULT Salvar() = 0;
  virtual HRESULT SalvarItem() = 0;
  virtual HRESULT Cancelar() = 0;
  virtual HRESULT GetCampo(BSTR aName, BSTR* Value) = 0;
  // "name=value", split at the first "=".
  virtual HRESULT SetCampo(BSTR Value) = 0;
  virtual HRESULT get_ArquivoConversorXml(BSTR* Value) = 0;
  virtual HRESULT put_ArquivoConversorXml(BSTR Value) = 0;
  // Each XML text of the batch followed by CR LF.
  virtual HRESULT get_LoteCFeSat(BSTR* Value) = 0;
  virtual HRESULT put_LoteCFeSat(BSTR Value) = 0;
  // Reads "ve_0006"; accepts only "ve0006".
  virtual HRESULT get_VersaoEsquema(BSTR* Value) = 0;
  virtual HRESULT put_VersaoEsquema(BSTR Value) = 0;
  virtual HRESULT IncluirParte(BSTR aParte) = 0;
  virtual HRESULT SalvarParte(BSTR aParte) = 0;
  // A new part object over the part of that name (letter case ignored).
  virtual HRESULT FindDataSet(BSTR aDataSetName, IzelXmlDataSetX** Value) = 0;
  // Only kept: nothing else reads it.
  virtual HRESULT get_DiretorioTemplates(BSTR* Value) = 0;
  virtual HRESULT put_DiretorioTemplates(BSTR Value) = 0;
};

// The server library's version information, exported as data (symbol
// MorvixVersionInfo).
using zel::com::VersionEntry;
using zel::com::VersionInfo;

// Exports beyond the in-process server's own, looked up with dlsym:
// "MorvixSetCreationReporter" replaces the reporter of failed creations (null:
// back to standard error); it is called with the failure's message, which
// ends with a full stop.
using CreationReporter = void (*)(const char* message);
using SetCreationReporterFn = void (*)(CreationReporter reporter);

}  // namespace zel::datasets

template <>
inline const zel::com::InterfaceDesc& zel::com::Describe<zel::datasets::IzelMorvix>() {
  using zel::datasets::IzelMorvix;
  static const InterfaceDesc desc = [] {
    InterfaceDesc d = BuildInterface<IzelMorvix>("IzelMorvix", {
        Method<&IzelMorvix::Incluir>(201, "Incluir"),
        Method<&IzelMorvix::IncluirItem>(202, "IncluirItem"),
        Method<&IzelMorvix::Salvar>(203, "Salvar"),
        Method<&IzelMorvix::SalvarItem>(204, "SalvarItem"),
        Method<&IzelMorvix::Cancelar>(205, "Cancelar"),
        Method<&IzelMorvix::GetCampo>(206, "GetCampo", {"aName", "Value"}),
        Method<&IzelMorvix::SetCampo>(207, "SetCampo", {"Value"}),
        PropGet<&IzelMorvix::get_ArquivoConversorXml>(208, "ArquivoConversorXml"),
        PropPut<&IzelMorvix::put_ArquivoConversorXml>(208, "ArquivoConversorXml"),
        PropGet<&IzelMorvix::get_LoteCFeSat>(209, "LoteCFeSat"),
        PropPut<&IzelMorvix::put_LoteCFeSat>(209, "LoteCFeSat"),
        PropGet<&IzelMorvix::get_VersaoEsquema>(210, "VersaoEsquema"),
        PropPut<&IzelMorvix::put_VersaoEsquema>(210, "VersaoEsquema"),
        Method<&IzelMorvix::IncluirParte>(211, "IncluirParte", {"aParte"}),
        Method<&IzelMorvix::SalvarParte>(212, "SalvarParte", {"aParte"}),
        Method<&IzelMorvix::FindDataSet>(213, "FindDataSet", {"aDataSetName", "Value"}),
        PropGet<&IzelMorvix::get_DiretorioTemplates>(214, "DiretorioTemplates"),
        PropPut<&IzelMorvix::put_DiretorioTemplates>(214, "DiretorioTemplates"),
    });
    d.help_string = zel::datasets::kIzelMorvixHelpString;
    return d;
  }();
  return desc;
}

template <>
inline const zel::com::InterfaceDesc& zel::com::Describe<zel::datasets::IzelXmlDataSetX>() {
  using zel::datasets::IzelXmlDataSetX;
  static const InterfaceDesc desc = BuildInterface<IzelXmlDataSetX>("IzelXmlDataSetX", {
      Method<&IzelXmlDataSetX::Eof>(201, "Eof", {"Value"}),
      Method<&IzelXmlDataSetX::First>(202, "First"),
      Method<&IzelXmlDataSetX::Next>(203, "Next"),
      Method<&IzelXmlDataSetX::FieldByNameValue>(204, "FieldByNameValue", {"aFieldName", "Value"}),
  });
  return desc;
}
