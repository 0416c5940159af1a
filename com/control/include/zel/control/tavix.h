// The Tavix control's type library for C++: the binary interface of
// zel/control/tavix_abi.h (which C hosts include alone) with the member
// tables from which IDispatch and the type library are made. Shared by the
// server library and by C++ hosts that bind early.
//
// Calls during a call: one member at a time runs inside a control; a thread
// that is not inside one of its events waits for the member in progress,
// with or without a sink. From inside an event the sink may read and call
// the members that work on a given document (print, preview, edit, export,
// e-mail, GerarSignAC, ListarCertificados, ConverterLoteParaXml); setters
// and device operations are refused at once with "operação em andamento"
// and change nothing. A thread the sink waits for is refused after a
// bounded wait (zel::EsperaDuranteEvento), saying so.
#pragma once

#include <vector>

#include "zel/com/dispatch.h"
#include "zel/com/server.h"
#include "zel/control/tavix_abi.h"

namespace zel::control {

using namespace zel::com;  // NOLINT: the ABI types are the vocabulary here

// Holds the tables that describe the Tavix control to COM: its enumerations, the events it sends
// to a host and the members a host can call. Each accessor builds its table on the first call and
// from then on returns a reference to that same object. The tables refer to one another by text,
// since a method row names its enumeration by the name listed in TavixEnums. The members' table is
// a specialization of Describe, so generic code that knows only the interface type finds it; a
// control derived from TActiveXComponent<IzelTavix> reaches it that way when it loads or saves a
// property bag.
inline constexpr const char* kTavixProgId = "Tavix.zelTavix";

// The three enumerations as the type library lists them.
inline const std::vector<EnumDesc>& TavixEnums() {
  // Each entry gives the enumeration's GUID, its name and its pairs of text and value. The values
  // are the enumerators of the ABI header themselves, so a changed number follows into this list,
  // but an enumerator added there appears here only once its pair is added too. The entry names
  // are also keys: AtivarSAT, TrocarCodigoDeAtivacao, ExportarCFeSAT and ExportarCFeSATCancelada
  // name them in their Of calls in the interface table. Those are plain strings, so when an
  // enumeration is renamed both places have to change together.
  static const std::vector<EnumDesc> enums{
      {{0xA39AF7FA, 0x16FD, 0x4D1F, {0xB1, 0xC7, 0x76, 0xF2, 0x74, 0x9C, 0x31, 0x92}},
       "TCertificadoAtivacaoSatKind",
       {{"caACSATSEFAZ", caACSATSEFAZ}, {"caICPBRASIL", caICPBRASIL}, {"caRENOVACAOICPBRASIL", caRENOVACAOICPBRASIL}}},
      {{0xF6B7369D, 0x115D, 0x4880, {0x83, 0x64, 0xFC, 0xEB, 0x9C, 0x0C, 0x05, 0x13}},
       "TOpcaoCodigoAtivacaoSatKind",
       {{"caNormal", caNormal}, {"caEmergencia", caEmergencia}}},
      {{0x48F209F7, 0x34D3, 0x40D8, {0xB1, 0xC2, 0xF9, 0x3F, 0x9B, 0x2C, 0x16, 0xD8}},
       "TFormatoExportacaoKind",
       {{"fePDF", fePDF}, {"feHTML", feHTML}}},
  };
  // The reference is to the static vector, not to a copy, so callers may keep it or pointers into
  // it until the program's statics are destroyed. Initialization of a local static is thread-safe:
  // threads that arrive together wait for one of them to build the list. Nothing changes it
  // afterwards, so reading it needs no lock.
  return enums;
}

// The server library's version information, exported as data (symbol
// TavixVersionInfo).
using zel::com::VersionEntry;
using zel::com::VersionInfo;

// Exports beyond the in-process server's own, looked up with dlsym:
// "TavixSetCreationReporter" replaces the reporter of failed creations
// (null: back to standard error); it is called with the failure's message.
using CreationReporter = void (*)(const char* message);
using SetCreationReporterFn = void (*)(CreationReporter reporter);

// Describes the events interface, which the host implements and the control calls. It is a pure
// dispatch interface, so its rows carry an id and argument types instead of the pointers to
// members found in the IzelTavix table. A control built on TActiveXComponent sends an event
// through FireEvent with one of these ids and a vector of Variants; the sink's results and
// failures are ignored there, so an event cannot bring an answer back.
inline const InterfaceDesc& TavixEventsDesc() {
  // The template arguments give the types of an event's parameters and the braces give their
  // names, in the same order, so the two lists must stay the same length. OnLog has four BSTR
  // arguments and four names, the third being aFileName; OnProgressLog has one of each. The ids
  // come from the ABI header, which C hosts include alone, so both sides use the same numbers. A
  // host's sink tells events apart by id, so changing a number cuts off sinks already built with
  // the old one.
  static const InterfaceDesc desc = BuildDispInterface(
      IID_IzelTavixEvents, "IzelTavixEvents",
      {DispMethod<BSTR, BSTR, BSTR, BSTR>(kOnLog, "OnLog", {"aNome", "aNumeroSessao", "aFileName", "aContent"}),
       DispMethod<BSTR>(kOnProgressLog, "OnProgressLog", {"aLogMessage"})});
  // Every call gives the same address. That suits code that holds an interface description by
  // pointer, as the class description does with the source_interface from which the component base
  // takes the iid of its events point.
  return desc;
}

}  // namespace zel::control

// The specialization stands outside zel::control because it belongs to a template of zel::com, and
// inside its body names such as InterfaceDesc, BuildInterface and PropGet are looked up in
// zel::com without a prefix. It must be declared before anything uses Describe<IzelTavix>, so code
// that instantiates a control over this interface has to include this header first. The inline is
// needed as well: a full specialization is an ordinary function, and without it two source files
// including the header would each define it.
template <>
inline const zel::com::InterfaceDesc& zel::com::Describe<zel::control::IzelTavix>() {
  using zel::control::IzelTavix;
  // Each row ties a dispatch id and a name to a member of the interface. The get and put of a
  // property share one id, as IDispatch expects, and the kind of call tells them apart. Rows do
  // not run in id order (202 comes first, 201 follows 279), so an id cannot be worked out from a
  // position. The numbers 201 to 282 are all taken; a new member needs another, and existing ones
  // must stay because hosts may have stored them. Of counts parameters from zero: in
  // ExportarCFeSAT, 2 is aFormato, while the cancelled form has one more document first, making it
  // 3.
  static const InterfaceDesc desc = BuildInterface<IzelTavix>(
      "IzelTavix",
      {
          PropGet<&IzelTavix::get_UF>(202, "UF"),
          PropPut<&IzelTavix::put_UF>(202, "UF"),
          PropGet<&IzelTavix::get_DiretorioTemplates>(206, "DiretorioTemplates"),
          PropPut<&IzelTavix::put_DiretorioTemplates>(206, "DiretorioTemplates"),
          PropGet<&IzelTavix::get_CNPJContribuinte>(208, "CNPJContribuinte"),
          PropPut<&IzelTavix::put_CNPJContribuinte>(208, "CNPJContribuinte"),
          PropGet<&IzelTavix::get_DiretorioLog>(211, "DiretorioLog"),
          PropPut<&IzelTavix::put_DiretorioLog>(211, "DiretorioLog"),
          PropGet<&IzelTavix::get_DiretorioEsquemas>(214, "DiretorioEsquemas"),
          PropPut<&IzelTavix::put_DiretorioEsquemas>(214, "DiretorioEsquemas"),
          PropGet<&IzelTavix::get_DiretorioLogErro>(223, "DiretorioLogErro"),
          PropPut<&IzelTavix::put_DiretorioLogErro>(223, "DiretorioLogErro"),
          PropGet<&IzelTavix::get_QtdeCopias>(242, "QtdeCopias").As(-1, VT_INT),
          PropPut<&IzelTavix::put_QtdeCopias>(242, "QtdeCopias").As(0, VT_INT),
          Method<&IzelTavix::LoadConfig>(252, "LoadConfig", {Opt("aConfigFile", "")}),
          Method<&IzelTavix::SaveConfig>(253, "SaveConfig", {"aConfigFile"}),
          Method<&IzelTavix::ListarCertificados>(279, "ListarCertificados", {Opt("aDelimitador", "'|'"), "aList"}),
          PropGet<&IzelTavix::get_NomeDllSat>(201, "NomeDllSat"),
          PropPut<&IzelTavix::put_NomeDllSat>(201, "NomeDllSat"),
          PropGet<&IzelTavix::get_CodigoAtivacao>(203, "CodigoAtivacao"),
          PropPut<&IzelTavix::put_CodigoAtivacao>(203, "CodigoAtivacao"),
          PropGet<&IzelTavix::get_CnpjSoftwareHouse>(204, "CnpjSoftwareHouse"),
          PropPut<&IzelTavix::put_CnpjSoftwareHouse>(204, "CnpjSoftwareHouse"),
          PropGet<&IzelTavix::get_NomeCertificado>(205, "NomeCertificado"),
          PropPut<&IzelTavix::put_NomeCertificado>(205, "NomeCertificado"),
          PropGet<&IzelTavix::get_LogotipoEmitente>(207, "LogotipoEmitente"),
          PropPut<&IzelTavix::put_LogotipoEmitente>(207, "LogotipoEmitente"),
          PropGet<&IzelTavix::get_LineDelimiter>(209, "LineDelimiter"),
          PropPut<&IzelTavix::put_LineDelimiter>(209, "LineDelimiter"),
          PropGet<&IzelTavix::get_ModeloImpressao>(210, "ModeloImpressao"),
          PropPut<&IzelTavix::put_ModeloImpressao>(210, "ModeloImpressao"),
          Method<&IzelTavix::LoadDllFunctions>(212, "LoadDllFunctions"),
          Method<&IzelTavix::AtivarSAT>(213, "AtivarSAT", {"aNumeroSessao", "aCertificadoAtivacao", "Value"})
              .Of(1, "TCertificadoAtivacaoSatKind"),
          Method<&IzelTavix::BloquearSAT>(215, "BloquearSAT", {"aNumeroSessao", "Value"}),
          Method<&IzelTavix::DesbloquearSAT>(216, "DesbloquearSAT", {"aNumeroSessao", "Value"}),
          Method<&IzelTavix::TesteFImAFim>(217, "TesteFImAFim", {"aNumeroSessao", "aDadosVenda", "Value"}),
          Method<&IzelTavix::ConsultarNumeroSessao>(218, "ConsultarNumeroSessao",
                                                    {"aNumeroSessao", "aNumeroSessaoConsulta", "Value"}),
          Method<&IzelTavix::ConsultarStatusOperacional>(219, "ConsultarStatusOperacional", {"aNumeroSessao", "Value"}),
          Method<&IzelTavix::ConfigurarInterfaceDeREde>(220, "ConfigurarInterfaceDeREde",
                                                        {"aNumeroSessao", "aDadosConfiguracao", "Value"}),
          Method<&IzelTavix::ConsultarSAT>(221, "ConsultarSAT", {"aNumeroSessao", "Value"}),
          Method<&IzelTavix::ExtrairLogs>(222, "ExtrairLogs", {"aNumeroSessao", "Value"}),
          Method<&IzelTavix::EnviarDadosVenda>(224, "EnviarDadosVenda", {"aNumeroSessao", "aDadosVenda", "Value"}),
          Method<&IzelTavix::CancelarUltimaVenda>(225, "CancelarUltimaVenda",
                                                  {"aNumeroSessao", "aChave", "aCNPJSoftwareHouse",
                                                   "aCNPJCPFDestinatario", "aNumeroCaixa", "aSignAC", "Value"}),
          Method<&IzelTavix::TrocarCodigoDeAtivacao>(
              226, "TrocarCodigoDeAtivacao",
              {"aNumeroSessao", "aOpcao", "aNovoCodigo", "aConfirmacaoNovoCodigo", "Value"})
              .Of(1, "TOpcaoCodigoAtivacaoSatKind"),
          Method<&IzelTavix::ComunicarCertificadoICPBRASIL>(227, "ComunicarCertificadoICPBRASIL",
                                                            {"aNumeroSessao", "aCertificado", "Value"}),
          Method<&IzelTavix::AssociarAssinatura>(228, "AssociarAssinatura", {"aNumeroSessao", "Value"}),
          Method<&IzelTavix::AtualizarSoftwareSAT>(229, "AtualizarSoftwareSAT", {"aNumeroSessao", "Value"}),
          Method<&IzelTavix::ImprimirCFeSAT>(230, "ImprimirCFeSAT", {"aLoteNotas", "aArquivoModelo", "aImpressora"}),
          Method<&IzelTavix::VisualizarCFeSAT>(231, "VisualizarCFeSAT", {"aLoteNotas", "aArquivoModelo"}),
          Method<&IzelTavix::EditarCFeSAT>(232, "EditarCFeSAT", {"aLoteNotas", "aArquivoModelo"}),
          Method<&IzelTavix::ExportarCFeSAT>(233, "ExportarCFeSAT",
                                             {"aLoteNotas", "aArquivoModelo", "aFormato", "aSalvarComo"})
              .Of(2, "TFormatoExportacaoKind"),
          PropGet<&IzelTavix::get_DiretorioCopiaSeguranca>(234, "DiretorioCopiaSeguranca"),
          PropPut<&IzelTavix::put_DiretorioCopiaSeguranca>(234, "DiretorioCopiaSeguranca"),
          Method<&IzelTavix::ConverterLoteParaXml>(235, "ConverterLoteParaXml",
                                                   {"aArquivoTx2", "aVersaoEsquema", "Value"}),
          Method<&IzelTavix::EditarCFeSATCancelada>(236, "EditarCFeSATCancelada",
                                                    {"aADNota", "aADCNota", "aArquivoModelo"}),
          Method<&IzelTavix::ImprimirCFeSATCancelada>(237, "ImprimirCFeSATCancelada",
                                                      {"aADNota", "aADCNota", "aArquivoModelo", "aImpressora"}),
          Method<&IzelTavix::VisualizarCFeSATCancelada>(238, "VisualizarCFeSATCancelada",
                                                        {"aADNota", "aADCNota", "aArquivoModelo"}),
          Method<&IzelTavix::ExportarCFeSATCancelada>(
              239, "ExportarCFeSATCancelada", {"aADNota", "aADCNota", "aArquivoModelo", "aFormato", "aSalvarComo"})
              .Of(3, "TFormatoExportacaoKind"),
          Method<&IzelTavix::AssociarAssinaturaSignAC>(
              240, "AssociarAssinaturaSignAC",
              {"aNumeroSessao", "aCNPJContribuinte", "aCNPJSoftwareHouse", "aSignAC", "Value"}),
          Method<&IzelTavix::GerarSignAC>(241, "GerarSignAC", {"aCNPJContribuinte", "aCNPJSoftwareHouse", "Value"}),
          PropGet<&IzelTavix::get_TipoInter>(243, "TipoInter"),
          PropPut<&IzelTavix::put_TipoInter>(243, "TipoInter"),
          PropGet<&IzelTavix::get_SSID>(244, "SSID"),
          PropPut<&IzelTavix::put_SSID>(244, "SSID"),
          PropGet<&IzelTavix::get_Seg>(245, "Seg"),
          PropPut<&IzelTavix::put_Seg>(245, "Seg"),
          PropGet<&IzelTavix::get_Codigo>(246, "Codigo"),
          PropPut<&IzelTavix::put_Codigo>(246, "Codigo"),
          PropGet<&IzelTavix::get_TipoLan>(247, "TipoLan"),
          PropPut<&IzelTavix::put_TipoLan>(247, "TipoLan"),
          PropGet<&IzelTavix::get_LanIP>(248, "LanIP"),
          PropPut<&IzelTavix::put_LanIP>(248, "LanIP"),
          PropGet<&IzelTavix::get_LanMask>(249, "LanMask"),
          PropPut<&IzelTavix::put_LanMask>(249, "LanMask"),
          PropGet<&IzelTavix::get_LanGW>(250, "LanGW"),
          PropPut<&IzelTavix::put_LanGW>(250, "LanGW"),
          PropGet<&IzelTavix::get_LanDNS1>(251, "LanDNS1"),
          PropPut<&IzelTavix::put_LanDNS1>(251, "LanDNS1"),
          PropGet<&IzelTavix::get_LanDNS2>(254, "LanDNS2"),
          PropPut<&IzelTavix::put_LanDNS2>(254, "LanDNS2"),
          PropGet<&IzelTavix::get_Senha>(255, "Senha"),
          PropPut<&IzelTavix::put_Senha>(255, "Senha"),
          PropGet<&IzelTavix::get_Usuario>(256, "Usuario"),
          PropPut<&IzelTavix::put_Usuario>(256, "Usuario"),
          PropGet<&IzelTavix::get_Proxy>(257, "Proxy"),
          PropPut<&IzelTavix::put_Proxy>(257, "Proxy"),
          PropGet<&IzelTavix::get_Proxy_ip>(258, "Proxy_ip"),
          PropPut<&IzelTavix::put_Proxy_ip>(258, "Proxy_ip"),
          PropGet<&IzelTavix::get_Proxy_porta>(259, "Proxy_porta"),
          PropPut<&IzelTavix::put_Proxy_porta>(259, "Proxy_porta"),
          PropGet<&IzelTavix::get_Proxy_user>(260, "Proxy_user"),
          PropPut<&IzelTavix::put_Proxy_user>(260, "Proxy_user"),
          PropGet<&IzelTavix::get_Proxy_senha>(261, "Proxy_senha"),
          PropPut<&IzelTavix::put_Proxy_senha>(261, "Proxy_senha"),
          PropGet<&IzelTavix::get_ValidarEsquemaAntesEnvio>(262, "ValidarEsquemaAntesEnvio"),
          PropPut<&IzelTavix::put_ValidarEsquemaAntesEnvio>(262, "ValidarEsquemaAntesEnvio"),
          PropGet<&IzelTavix::get_EmailDestinatario>(263, "EmailDestinatario"),
          PropPut<&IzelTavix::put_EmailDestinatario>(263, "EmailDestinatario"),
          PropGet<&IzelTavix::get_EmailRemetente>(264, "EmailRemetente"),
          PropPut<&IzelTavix::put_EmailRemetente>(264, "EmailRemetente"),
          PropGet<&IzelTavix::get_EmailServidorSmtp>(265, "EmailServidorSmtp"),
          PropPut<&IzelTavix::put_EmailServidorSmtp>(265, "EmailServidorSmtp"),
          PropGet<&IzelTavix::get_EmailUsuario>(266, "EmailUsuario"),
          PropPut<&IzelTavix::put_EmailUsuario>(266, "EmailUsuario"),
          PropGet<&IzelTavix::get_EmailSenha>(267, "EmailSenha"),
          PropPut<&IzelTavix::put_EmailSenha>(267, "EmailSenha"),
          PropGet<&IzelTavix::get_EmailAssunto>(268, "EmailAssunto"),
          PropPut<&IzelTavix::put_EmailAssunto>(268, "EmailAssunto"),
          PropGet<&IzelTavix::get_EmailMensagem>(269, "EmailMensagem"),
          PropPut<&IzelTavix::put_EmailMensagem>(269, "EmailMensagem"),
          PropGet<&IzelTavix::get_EmailPorta>(270, "EmailPorta"),
          PropPut<&IzelTavix::put_EmailPorta>(270, "EmailPorta"),
          PropGet<&IzelTavix::get_EmailAutenticacao>(271, "EmailAutenticacao"),
          PropPut<&IzelTavix::put_EmailAutenticacao>(271, "EmailAutenticacao"),
          PropGet<&IzelTavix::get_EmailCCo>(272, "EmailCCo"),
          PropPut<&IzelTavix::put_EmailCCo>(272, "EmailCCo"),
          PropGet<&IzelTavix::get_EmailCC>(273, "EmailCC"),
          PropPut<&IzelTavix::put_EmailCC>(273, "EmailCC"),
          PropGet<&IzelTavix::get_EmailTimeOut>(274, "EmailTimeOut"),
          PropPut<&IzelTavix::put_EmailTimeOut>(274, "EmailTimeOut"),
          PropGet<&IzelTavix::get_EmailAnexarImpressaoPDF>(275, "EmailAnexarImpressaoPDF"),
          PropPut<&IzelTavix::put_EmailAnexarImpressaoPDF>(275, "EmailAnexarImpressaoPDF"),
          PropGet<&IzelTavix::get_EmailConteudoHtml>(276, "EmailConteudoHtml"),
          PropPut<&IzelTavix::put_EmailConteudoHtml>(276, "EmailConteudoHtml"),
          Method<&IzelTavix::EnviarCFeSatDestinatario>(277, "EnviarCFeSatDestinatario", {"aXmlAdDestinatario"}),
          Method<&IzelTavix::EnviarCFeSATDestinatarioCancelada>(278, "EnviarCFeSATDestinatarioCancelada",
                                                                {"aXmlADCDestinatario", "aXmlAdDestinatario"}),
          PropGet<&IzelTavix::get_UtilizarEmuladorSefaz>(280, "UtilizarEmuladorSefaz"),
          PropPut<&IzelTavix::put_UtilizarEmuladorSefaz>(280, "UtilizarEmuladorSefaz"),
          PropGet<&IzelTavix::get_ExibirDetalhamento>(281, "ExibirDetalhamento"),
          PropPut<&IzelTavix::put_ExibirDetalhamento>(281, "ExibirDetalhamento"),
          PropGet<&IzelTavix::get_ParamsAvancados>(282, "ParamsAvancados"),
          PropPut<&IzelTavix::put_ParamsAvancados>(282, "ParamsAvancados"),
      });
  // In QtdeCopias, As sets the listed type to VT_INT on both sides: -1 stands for the get's result
  // and 0 for the put's first argument, so the two rows must change together. Each property here
  // has both a get and a put, which makes it a candidate for property bags: Save writes it unless
  // the control's IsSecretProperty answers true for its name. A new property holding a password or
  // key therefore needs that test extended too. If building the table throws, the static stays
  // uninitialized and the next call tries again.
  return desc;
}
