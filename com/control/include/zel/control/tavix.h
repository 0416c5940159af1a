// The Tavix control's type library: the dual interface IzelTavix (one
// TzelCFeSat for COM hosts), its events interface, its enumerations and the
// identifiers of the library and the class "Tavix.zelTavix". Shared by the
// server library and by C++ hosts that bind early.
//
// Every member returns an HRESULT: S_OK, or a failure with the thread's
// error information set (source "Tavix.zelTavix", GUID the IID of
// IzelTavix, description the component's message). A BSTR result is null
// (the empty text) whenever the member fails or calls nothing; the value
// the caller left in it is overwritten, never freed.
#pragma once

#include <vector>

#include "zel/com/dispatch.h"
#include "zel/com/server.h"

namespace zel::control {

using namespace zel::com;  // NOLINT: the ABI types are the vocabulary here

inline constexpr GUID LIBID_Tavix{0xF0533B43, 0x50A1, 0x4F1B, {0xB3, 0x3A, 0xB8, 0x0E, 0x42, 0xC6, 0x71, 0xBF}};
inline constexpr IID IID_IzelTavixEvents{0x88BE5215, 0xAC5A, 0x4939, {0xA8, 0xD6, 0x66, 0xA6, 0x26, 0x35, 0x42, 0xE4}};
inline constexpr CLSID CLSID_zelTavix{0xED0EC7FB, 0xE238, 0x413C, {0xA5, 0x4C, 0x88, 0x33, 0x5D, 0xD8, 0xE4, 0x81}};
inline constexpr const char* kTavixProgId = "Tavix.zelTavix";

// Enumerations of the type library (32-bit); only their members reach the
// component.
enum TCertificadoAtivacaoSatKind : LONG { caACSATSEFAZ = 1, caICPBRASIL = 2, caRENOVACAOICPBRASIL = 3 };
enum TOpcaoCodigoAtivacaoSatKind : LONG { caNormal = 1, caEmergencia = 2 };
enum TFormatoExportacaoKind : LONG { fePDF = 1, feHTML = 2 };

struct EnumDesc {
  GUID guid;
  const char* name;
  std::vector<std::pair<const char*, LONG>> members;
};
// The three enumerations as the type library lists them.
inline const std::vector<EnumDesc>& TavixEnums() {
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

// Events: OnLog (DISPID 201; name, session number as text, file name,
// content) and OnProgressLog (DISPID 202; the message).
inline constexpr DISPID kOnLog = 201;
inline constexpr DISPID kOnProgressLog = 202;

// Properties: get_X then put_X; a method's BSTR* last argument is its result.
struct IzelTavix : IDispatch {
  static constexpr IID kIid{0x87D79339, 0xC360, 0x488F, {0x91, 0x82, 0xE0, 0x67, 0xCA, 0x74, 0x17, 0xCB}};
  virtual HRESULT get_UF(BSTR* Value) = 0;
  virtual HRESULT put_UF(BSTR Value) = 0;
  virtual HRESULT get_DiretorioTemplates(BSTR* Value) = 0;
  virtual HRESULT put_DiretorioTemplates(BSTR Value) = 0;
  virtual HRESULT get_CNPJContribuinte(BSTR* Value) = 0;
  virtual HRESULT put_CNPJContribuinte(BSTR Value) = 0;
  virtual HRESULT get_DiretorioLog(BSTR* Value) = 0;
  virtual HRESULT put_DiretorioLog(BSTR Value) = 0;
  virtual HRESULT get_DiretorioEsquemas(BSTR* Value) = 0;
  virtual HRESULT put_DiretorioEsquemas(BSTR Value) = 0;
  virtual HRESULT get_DiretorioLogErro(BSTR* Value) = 0;
  virtual HRESULT put_DiretorioLogErro(BSTR Value) = 0;
  virtual HRESULT get_QtdeCopias(int* Value) = 0;
  virtual HRESULT put_QtdeCopias(int Value) = 0;
  virtual HRESULT LoadConfig(BSTR aConfigFile) = 0;
  virtual HRESULT SaveConfig(BSTR aConfigFile) = 0;
  virtual HRESULT ListarCertificados(BSTR aDelimitador, BSTR* aList) = 0;
  virtual HRESULT get_NomeDllSat(BSTR* Value) = 0;
  virtual HRESULT put_NomeDllSat(BSTR Value) = 0;
  virtual HRESULT get_CodigoAtivacao(BSTR* Value) = 0;
  virtual HRESULT put_CodigoAtivacao(BSTR Value) = 0;
  virtual HRESULT get_CnpjSoftwareHouse(BSTR* Value) = 0;
  virtual HRESULT put_CnpjSoftwareHouse(BSTR Value) = 0;
  virtual HRESULT get_NomeCertificado(BSTR* Value) = 0;
  virtual HRESULT put_NomeCertificado(BSTR Value) = 0;
  virtual HRESULT get_LogotipoEmitente(BSTR* Value) = 0;
  virtual HRESULT put_LogotipoEmitente(BSTR Value) = 0;
  virtual HRESULT get_LineDelimiter(BSTR* Value) = 0;
  virtual HRESULT put_LineDelimiter(BSTR Value) = 0;
  virtual HRESULT get_ModeloImpressao(BSTR* Value) = 0;
  virtual HRESULT put_ModeloImpressao(BSTR Value) = 0;
  virtual HRESULT LoadDllFunctions() = 0;
  virtual HRESULT AtivarSAT(LONG aNumeroSessao, TCertificadoAtivacaoSatKind aCertificadoAtivacao, BSTR* Value) = 0;
  virtual HRESULT BloquearSAT(LONG aNumeroSessao, BSTR* Value) = 0;
  virtual HRESULT DesbloquearSAT(LONG aNumeroSessao, BSTR* Value) = 0;
  virtual HRESULT TesteFImAFim(LONG aNumeroSessao, BSTR aDadosVenda, BSTR* Value) = 0;
  virtual HRESULT ConsultarNumeroSessao(LONG aNumeroSessao, LONG aNumeroSessaoConsulta, BSTR* Value) = 0;
  virtual HRESULT ConsultarStatusOperacional(LONG aNumeroSessao, BSTR* Value) = 0;
  virtual HRESULT ConfigurarInterfaceDeREde(LONG aNumeroSessao, BSTR aDadosConfiguracao, BSTR* Value) = 0;
  virtual HRESULT ConsultarSAT(LONG aNumeroSessao, BSTR* Value) = 0;
  virtual HRESULT ExtrairLogs(LONG aNumeroSessao, BSTR* Value) = 0;
  virtual HRESULT EnviarDadosVenda(LONG aNumeroSessao, BSTR aDadosVenda, BSTR* Value) = 0;
  virtual HRESULT CancelarUltimaVenda(LONG aNumeroSessao, BSTR aChave, BSTR aCNPJSoftwareHouse, BSTR aCNPJCPFDestinatario, BSTR aNumeroCaixa, BSTR aSignAC, BSTR* Value) = 0;
  virtual HRESULT TrocarCodigoDeAtivacao(LONG aNumeroSessao, TOpcaoCodigoAtivacaoSatKind aOpcao, BSTR aNovoCodigo, BSTR aConfirmacaoNovoCodigo, BSTR* Value) = 0;
  virtual HRESULT ComunicarCertificadoICPBRASIL(LONG aNumeroSessao, BSTR aCertificado, BSTR* Value) = 0;
  virtual HRESULT AssociarAssinatura(LONG aNumeroSessao, BSTR* Value) = 0;
  virtual HRESULT AtualizarSoftwareSAT(LONG aNumeroSessao, BSTR* Value) = 0;
  virtual HRESULT ImprimirCFeSAT(BSTR aLoteNotas, BSTR aArquivoModelo, BSTR aImpressora) = 0;
  virtual HRESULT VisualizarCFeSAT(BSTR aLoteNotas, BSTR aArquivoModelo) = 0;
  virtual HRESULT EditarCFeSAT(BSTR aLoteNotas, BSTR aArquivoModelo) = 0;
  virtual HRESULT ExportarCFeSAT(BSTR aLoteNotas, BSTR aArquivoModelo, TFormatoExportacaoKind aFormato, BSTR aSalvarComo) = 0;
  virtual HRESULT get_DiretorioCopiaSeguranca(BSTR* Value) = 0;
  virtual HRESULT put_DiretorioCopiaSeguranca(BSTR Value) = 0;
  virtual HRESULT ConverterLoteParaXml(BSTR aArquivoTx2, BSTR aVersaoEsquema, BSTR* Value) = 0;
  virtual HRESULT EditarCFeSATCancelada(BSTR aADNota, BSTR aADCNota, BSTR aArquivoModelo) = 0;
  virtual HRESULT ImprimirCFeSATCancelada(BSTR aADNota, BSTR aADCNota, BSTR aArquivoModelo, BSTR aImpressora) = 0;
  virtual HRESULT VisualizarCFeSATCancelada(BSTR aADNota, BSTR aADCNota, BSTR aArquivoModelo) = 0;
  virtual HRESULT ExportarCFeSATCancelada(BSTR aADNota, BSTR aADCNota, BSTR aArquivoModelo, TFormatoExportacaoKind aFormato, BSTR aSalvarComo) = 0;
  virtual HRESULT AssociarAssinaturaSignAC(LONG aNumeroSessao, BSTR aCNPJContribuinte, BSTR aCNPJSoftwareHouse, BSTR aSignAC, BSTR* Value) = 0;
  virtual HRESULT GerarSignAC(BSTR aCNPJContribuinte, BSTR aCNPJSoftwareHouse, BSTR* Value) = 0;
  virtual HRESULT get_TipoInter(BSTR* Value) = 0;
  virtual HRESULT put_TipoInter(BSTR Value) = 0;
  virtual HRESULT get_SSID(BSTR* Value) = 0;
  virtual HRESULT put_SSID(BSTR Value) = 0;
  virtual HRESULT get_Seg(BSTR* Value) = 0;
  virtual HRESULT put_Seg(BSTR Value) = 0;
  virtual HRESULT get_Codigo(BSTR* Value) = 0;
  virtual HRESULT put_Codigo(BSTR Value) = 0;
  virtual HRESULT get_TipoLan(BSTR* Value) = 0;
  virtual HRESULT put_TipoLan(BSTR Value) = 0;
  virtual HRESULT get_LanIP(BSTR* Value) = 0;
  virtual HRESULT put_LanIP(BSTR Value) = 0;
  virtual HRESULT get_LanMask(BSTR* Value) = 0;
  virtual HRESULT put_LanMask(BSTR Value) = 0;
  virtual HRESULT get_LanGW(BSTR* Value) = 0;
  virtual HRESULT put_LanGW(BSTR Value) = 0;
  virtual HRESULT get_LanDNS1(BSTR* Value) = 0;
  virtual HRESULT put_LanDNS1(BSTR Value) = 0;
  virtual HRESULT get_LanDNS2(BSTR* Value) = 0;
  virtual HRESULT put_LanDNS2(BSTR Value) = 0;
  virtual HRESULT get_Senha(BSTR* Value) = 0;
  virtual HRESULT put_Senha(BSTR Value) = 0;
  virtual HRESULT get_Usuario(BSTR* Value) = 0;
  virtual HRESULT put_Usuario(BSTR Value) = 0;
  virtual HRESULT get_Proxy(BSTR* Value) = 0;
  virtual HRESULT put_Proxy(BSTR Value) = 0;
  virtual HRESULT get_Proxy_ip(BSTR* Value) = 0;
  virtual HRESULT put_Proxy_ip(BSTR Value) = 0;
  virtual HRESULT get_Proxy_porta(BSTR* Value) = 0;
  virtual HRESULT put_Proxy_porta(BSTR Value) = 0;
  virtual HRESULT get_Proxy_user(BSTR* Value) = 0;
  virtual HRESULT put_Proxy_user(BSTR Value) = 0;
  virtual HRESULT get_Proxy_senha(BSTR* Value) = 0;
  virtual HRESULT put_Proxy_senha(BSTR Value) = 0;
  virtual HRESULT get_ValidarEsquemaAntesEnvio(VARIANT_BOOL* Value) = 0;
  virtual HRESULT put_ValidarEsquemaAntesEnvio(VARIANT_BOOL Value) = 0;
  virtual HRESULT get_EmailDestinatario(BSTR* Value) = 0;
  virtual HRESULT put_EmailDestinatario(BSTR Value) = 0;
  virtual HRESULT get_EmailRemetente(BSTR* Value) = 0;
  virtual HRESULT put_EmailRemetente(BSTR Value) = 0;
  virtual HRESULT get_EmailServidorSmtp(BSTR* Value) = 0;
  virtual HRESULT put_EmailServidorSmtp(BSTR Value) = 0;
  virtual HRESULT get_EmailUsuario(BSTR* Value) = 0;
  virtual HRESULT put_EmailUsuario(BSTR Value) = 0;
  virtual HRESULT get_EmailSenha(BSTR* Value) = 0;
  virtual HRESULT put_EmailSenha(BSTR Value) = 0;
  virtual HRESULT get_EmailAssunto(BSTR* Value) = 0;
  virtual HRESULT put_EmailAssunto(BSTR Value) = 0;
  virtual HRESULT get_EmailMensagem(BSTR* Value) = 0;
  virtual HRESULT put_EmailMensagem(BSTR Value) = 0;
  virtual HRESULT get_EmailPorta(LONG* Value) = 0;
  virtual HRESULT put_EmailPorta(LONG Value) = 0;
  virtual HRESULT get_EmailAutenticacao(VARIANT_BOOL* Value) = 0;
  virtual HRESULT put_EmailAutenticacao(VARIANT_BOOL Value) = 0;
  virtual HRESULT get_EmailCCo(BSTR* Value) = 0;
  virtual HRESULT put_EmailCCo(BSTR Value) = 0;
  virtual HRESULT get_EmailCC(BSTR* Value) = 0;
  virtual HRESULT put_EmailCC(BSTR Value) = 0;
  virtual HRESULT get_EmailTimeOut(LONG* Value) = 0;
  virtual HRESULT put_EmailTimeOut(LONG Value) = 0;
  virtual HRESULT get_EmailAnexarImpressaoPDF(VARIANT_BOOL* Value) = 0;
  virtual HRESULT put_EmailAnexarImpressaoPDF(VARIANT_BOOL Value) = 0;
  virtual HRESULT get_EmailConteudoHtml(VARIANT_BOOL* Value) = 0;
  virtual HRESULT put_EmailConteudoHtml(VARIANT_BOOL Value) = 0;
  virtual HRESULT EnviarCFeSatDestinatario(BSTR aXmlAdDestinatario) = 0;
  virtual HRESULT EnviarCFeSATDestinatarioCancelada(BSTR aXmlADCDestinatario, BSTR aXmlAdDestinatario) = 0;
  virtual HRESULT get_UtilizarEmuladorSefaz(VARIANT_BOOL* Value) = 0;
  virtual HRESULT put_UtilizarEmuladorSefaz(VARIANT_BOOL Value) = 0;
  virtual HRESULT get_ExibirDetalhamento(VARIANT_BOOL* Value) = 0;
  virtual HRESULT put_ExibirDetalhamento(VARIANT_BOOL Value) = 0;
  virtual HRESULT get_ParamsAvancados(BSTR* Value) = 0;
  virtual HRESULT put_ParamsAvancados(BSTR Value) = 0;
};

inline const InterfaceDesc& TavixEventsDesc() {
  static const InterfaceDesc desc = BuildDispInterface(
      IID_IzelTavixEvents, "IzelTavixEvents",
      {DispMethod<BSTR, BSTR, BSTR, BSTR>(kOnLog, "OnLog", {"aNome", "aNumeroSessao", "aFileName", "aContent"}),
       DispMethod<BSTR>(kOnProgressLog, "OnProgressLog", {"aLogMessage"})});
  return desc;
}

}  // namespace zel::control

template <>
inline const zel::com::InterfaceDesc& zel::com::Describe<zel::control::IzelTavix>() {
  using zel::control::IzelTavix;
  static const InterfaceDesc desc = BuildInterface<IzelTavix>("IzelTavix", {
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
      Method<&IzelTavix::AtivarSAT>(213, "AtivarSAT", {"aNumeroSessao", "aCertificadoAtivacao", "Value"}),
      Method<&IzelTavix::BloquearSAT>(215, "BloquearSAT", {"aNumeroSessao", "Value"}),
      Method<&IzelTavix::DesbloquearSAT>(216, "DesbloquearSAT", {"aNumeroSessao", "Value"}),
      Method<&IzelTavix::TesteFImAFim>(217, "TesteFImAFim", {"aNumeroSessao", "aDadosVenda", "Value"}),
      Method<&IzelTavix::ConsultarNumeroSessao>(218, "ConsultarNumeroSessao", {"aNumeroSessao", "aNumeroSessaoConsulta", "Value"}),
      Method<&IzelTavix::ConsultarStatusOperacional>(219, "ConsultarStatusOperacional", {"aNumeroSessao", "Value"}),
      Method<&IzelTavix::ConfigurarInterfaceDeREde>(220, "ConfigurarInterfaceDeREde", {"aNumeroSessao", "aDadosConfiguracao", "Value"}),
      Method<&IzelTavix::ConsultarSAT>(221, "ConsultarSAT", {"aNumeroSessao", "Value"}),
      Method<&IzelTavix::ExtrairLogs>(222, "ExtrairLogs", {"aNumeroSessao", "Value"}),
      Method<&IzelTavix::EnviarDadosVenda>(224, "EnviarDadosVenda", {"aNumeroSessao", "aDadosVenda", "Value"}),
      Method<&IzelTavix::CancelarUltimaVenda>(225, "CancelarUltimaVenda", {"aNumeroSessao", "aChave", "aCNPJSoftwareHouse", "aCNPJCPFDestinatario", "aNumeroCaixa", "aSignAC", "Value"}),
      Method<&IzelTavix::TrocarCodigoDeAtivacao>(226, "TrocarCodigoDeAtivacao", {"aNumeroSessao", "aOpcao", "aNovoCodigo", "aConfirmacaoNovoCodigo", "Value"}),
      Method<&IzelTavix::ComunicarCertificadoICPBRASIL>(227, "ComunicarCertificadoICPBRASIL", {"aNumeroSessao", "aCertificado", "Value"}),
      Method<&IzelTavix::AssociarAssinatura>(228, "AssociarAssinatura", {"aNumeroSessao", "Value"}),
      Method<&IzelTavix::AtualizarSoftwareSAT>(229, "AtualizarSoftwareSAT", {"aNumeroSessao", "Value"}),
      Method<&IzelTavix::ImprimirCFeSAT>(230, "ImprimirCFeSAT", {"aLoteNotas", "aArquivoModelo", "aImpressora"}),
      Method<&IzelTavix::VisualizarCFeSAT>(231, "VisualizarCFeSAT", {"aLoteNotas", "aArquivoModelo"}),
      Method<&IzelTavix::EditarCFeSAT>(232, "EditarCFeSAT", {"aLoteNotas", "aArquivoModelo"}),
      Method<&IzelTavix::ExportarCFeSAT>(233, "ExportarCFeSAT", {"aLoteNotas", "aArquivoModelo", "aFormato", "aSalvarComo"}),
      PropGet<&IzelTavix::get_DiretorioCopiaSeguranca>(234, "DiretorioCopiaSeguranca"),
      PropPut<&IzelTavix::put_DiretorioCopiaSeguranca>(234, "DiretorioCopiaSeguranca"),
      Method<&IzelTavix::ConverterLoteParaXml>(235, "ConverterLoteParaXml", {"aArquivoTx2", "aVersaoEsquema", "Value"}),
      Method<&IzelTavix::EditarCFeSATCancelada>(236, "EditarCFeSATCancelada", {"aADNota", "aADCNota", "aArquivoModelo"}),
      Method<&IzelTavix::ImprimirCFeSATCancelada>(237, "ImprimirCFeSATCancelada", {"aADNota", "aADCNota", "aArquivoModelo", "aImpressora"}),
      Method<&IzelTavix::VisualizarCFeSATCancelada>(238, "VisualizarCFeSATCancelada", {"aADNota", "aADCNota", "aArquivoModelo"}),
      Method<&IzelTavix::ExportarCFeSATCancelada>(239, "ExportarCFeSATCancelada", {"aADNota", "aADCNota", "aArquivoModelo", "aFormato", "aSalvarComo"}),
      Method<&IzelTavix::AssociarAssinaturaSignAC>(240, "AssociarAssinaturaSignAC", {"aNumeroSessao", "aCNPJContribuinte", "aCNPJSoftwareHouse", "aSignAC", "Value"}),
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
      Method<&IzelTavix::EnviarCFeSATDestinatarioCancelada>(278, "EnviarCFeSATDestinatarioCancelada", {"aXmlADCDestinatario", "aXmlAdDestinatario"}),
      PropGet<&IzelTavix::get_UtilizarEmuladorSefaz>(280, "UtilizarEmuladorSefaz"),
      PropPut<&IzelTavix::put_UtilizarEmuladorSefaz>(280, "UtilizarEmuladorSefaz"),
      PropGet<&IzelTavix::get_ExibirDetalhamento>(281, "ExibirDetalhamento"),
      PropPut<&IzelTavix::put_ExibirDetalhamento>(281, "ExibirDetalhamento"),
      PropGet<&IzelTavix::get_ParamsAvancados>(282, "ParamsAvancados"),
      PropPut<&IzelTavix::put_ParamsAvancados>(282, "ParamsAvancados"),
  });
  return desc;
}
