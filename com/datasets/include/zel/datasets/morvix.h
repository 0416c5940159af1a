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
#include "zel/datasets/morvix_abi.h"

namespace zel::datasets {

using namespace zel::com;  // NOLINT: the ABI types are the vocabulary here

inline constexpr const char* kMorvixProgId = "Morvix.zelMorvix";
inline constexpr const char* kXmlDataSetXProgId = "Morvix.zelXmlDataSetX";
// The help string of IzelMorvix in the type library.
inline constexpr const char* kIzelMorvixHelpString = "Kestrune CFe Sat DataSetsX";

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
    InterfaceDesc d = BuildInterface<IzelMorvix>(
        "IzelMorvix",
        {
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
            Method<&IzelMorvix::FindDataSet>(213, "FindDataSet", {"aDataSetName", "Value"}).Of(-1, "IzelXmlDataSetX"),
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
  static const InterfaceDesc desc = BuildInterface<IzelXmlDataSetX>(
      "IzelXmlDataSetX",
      {
          Method<&IzelXmlDataSetX::Eof>(201, "Eof", {"Value"}),
          Method<&IzelXmlDataSetX::First>(202, "First"),
          Method<&IzelXmlDataSetX::Next>(203, "Next"),
          Method<&IzelXmlDataSetX::FieldByNameValue>(204, "FieldByNameValue", {"aFieldName", "Value"}),
      });
  return desc;
}
