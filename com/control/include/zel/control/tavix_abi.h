/* The Tavix control's binary interface, for C and C++ hosts alike: the
 * dual interface IzelTavix (one TzelCFeSat for COM hosts), its events
 * interface, its enumerations and the identifiers of the library and the
 * class "Tavix.zelTavix". In C, call through the table:
 *   t->lpVtbl->EnviarDadosVenda(t, sessao, venda, &resposta);
 * In C++ the same names live in namespace zel::control.
 *
 * Every member returns an HRESULT: S_OK, or a failure with the thread's
 * error information set (source "Tavix.zelTavix", GUID the IID of
 * IzelTavix, description the component's message). A BSTR result is null
 * (the empty text) whenever the member fails or calls nothing; the value
 * the caller left in it is overwritten, never freed. */
#ifndef ZEL_CONTROL_TAVIX_ABI_H
#define ZEL_CONTROL_TAVIX_ABI_H
/* The interface tables are laid out by hand. */
/* clang-format off */

#include "zel/com/abi.h"

#ifdef __cplusplus
namespace zel::control {
using namespace zel::com;  // NOLINT: the ABI types are the vocabulary here
#else
// C keeps struct tags apart from type names, so the plain name needs this typedef before the
// table's own functions can mention it in their first parameter. C++ takes the name from the
// interface declaration itself.
typedef struct IzelTavix IzelTavix;
#endif

// Hosts bind to these four identities in compiled form and in the registry. By COM's rules a
// published IID stands for one fixed table, so a changed slot or signature calls for a new IID
// rather than an edit under the old one.
ZEL_COM_GUID(LIBID_Tavix, 0xF0533B43, 0x50A1, 0x4F1B, 0xB3, 0x3A, 0xB8, 0x0E, 0x42, 0xC6, 0x71, 0xBF)
ZEL_COM_GUID(IID_IzelTavix, 0x87D79339, 0xC360, 0x488F, 0x91, 0x82, 0xE0, 0x67, 0xCA, 0x74, 0x17, 0xCB)
ZEL_COM_GUID(IID_IzelTavixEvents, 0x88BE5215, 0xAC5A, 0x4939, 0xA8, 0xD6, 0x66, 0xA6, 0x26, 0x35, 0x42, 0xE4)
ZEL_COM_GUID(CLSID_zelTavix, 0xED0EC7FB, 0xE238, 0x413C, 0xA5, 0x4C, 0x88, 0x33, 0x5D, 0xD8, 0xE4, 0x81)

/* Enumerations of the type library (32-bit); only their members reach the
 * component. */
typedef ZEL_COM_ENUM(TCertificadoAtivacaoSatKind, LONG){
    // The values are written out because they cross the binary interface as plain numbers: a host
    // compiled earlier passes 2, not the name. AtivarSAT takes this type, and zero is no member,
    // so a zeroed variable is not a valid choice.
    caACSATSEFAZ = 1, caICPBRASIL = 2, caRENOVACAOICPBRASIL = 3} TCertificadoAtivacaoSatKind;
// Used by TrocarCodigoDeAtivacao alone. Numbering starts at 1 here too, so a host must set it
// explicitly instead of relying on zero initialisation.
typedef ZEL_COM_ENUM(TOpcaoCodigoAtivacaoSatKind, LONG){caNormal = 1, caEmergencia = 2} TOpcaoCodigoAtivacaoSatKind;
// Selects the output of ExportarCFeSAT and ExportarCFeSATCancelada. The argument stands just
// before the target name in both, as the third of four and the fourth of five.
typedef ZEL_COM_ENUM(TFormatoExportacaoKind, LONG){fePDF = 1, feHTML = 2} TFormatoExportacaoKind;

/* Events (dispatch-only IzelTavixEvents, which a sink answers as IDispatch):
 * OnLog (DISPID 201; name, session number as text, file name, content) and
 * OnProgressLog (DISPID 202; the message). */
#ifdef __cplusplus
inline constexpr DISPID kOnLog = 201;
// Being inline, the constants can sit in a header included by many C++ sources without duplicate
// definitions, and they still work as case labels in a sink's Invoke.
inline constexpr DISPID kOnProgressLog = 202;
#else
// A const int is not a constant expression in classic C, so enumerators are used to keep these
// values usable as case labels and array sizes.
enum { kOnLog = 201, kOnProgressLog = 202 };
#endif

/* Properties: get_X then put_X; a method's BSTR* last argument is its result. */
ZEL_COM_INTERFACE(IzelTavix, IDispatch)
#ifdef __cplusplus
  static constexpr IID kIid = IID_IzelTavix;
#endif
  // IDispatch brings seven entries: three from IUnknown, then GetTypeInfoCount, GetTypeInfo,
  // GetIDsOfNames and Invoke. They fill slots 0 to 6, so get_UF is slot 7, at byte 28 of a 32-bit
  // table or byte 56 of a 64-bit one. From here on, the order of the declarations is the binary
  // layout.
  ZEL_COM_BASE_IDISPATCH(IzelTavix)
  ZEL_COM_METHOD(HRESULT, get_UF)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  // An input BSTR stays the caller's property under COM's rules: the caller frees it after the
  // call, and an implementation that wants to keep the text must copy it.
  ZEL_COM_METHOD(HRESULT, put_UF)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  // A text returned by a getter belongs to the caller, who releases it with SysFreeString. Because
  // the old content of the variable is overwritten, a host that reuses one variable for several
  // getters must free it between calls or lose the earlier string.
  ZEL_COM_METHOD(HRESULT, get_DiretorioTemplates)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_DiretorioTemplates)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_CNPJContribuinte)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_CNPJContribuinte)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_DiretorioLog)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_DiretorioLog)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_DiretorioEsquemas)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_DiretorioEsquemas)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_DiretorioLogErro)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_DiretorioLogErro)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  // This pair uses int, where the other integer properties use LONG. An implementing class must
  // repeat int exactly, since C++ may treat the two as different types and the override would then
  // not match.
  ZEL_COM_METHOD(HRESULT, get_QtdeCopias)(ZEL_COM_THIS(IzelTavix) int* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_QtdeCopias)(ZEL_COM_THIS(IzelTavix) int Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, LoadConfig)(ZEL_COM_THIS(IzelTavix) BSTR aConfigFile) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, SaveConfig)(ZEL_COM_THIS(IzelTavix) BSTR aConfigFile) ZEL_COM_PURE;
  // The list comes back as one BSTR, not as an array, and aList is the result argument although
  // most other results are called Value. The delimiter is an input that the caller supplies on
  // each call.
  ZEL_COM_METHOD(HRESULT, ListarCertificados)(ZEL_COM_THIS(IzelTavix) BSTR aDelimitador, BSTR* aList) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_NomeDllSat)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_NomeDllSat)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_CodigoAtivacao)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_CodigoAtivacao)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_CnpjSoftwareHouse)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_CnpjSoftwareHouse)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_NomeCertificado)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_NomeCertificado)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_LogotipoEmitente)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_LogotipoEmitente)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_LineDelimiter)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_LineDelimiter)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_ModeloImpressao)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_ModeloImpressao)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  // The macro ZEL_COM_THIS is followed by the next parameter with no comma between them, so it has
  // to supply that comma itself. A method without further parameters needs the ZEL_COM_THIS0 form,
  // or the C parameter list would end in a stray comma.
  ZEL_COM_METHOD(HRESULT, LoadDllFunctions)(ZEL_COM_THIS0(IzelTavix)) ZEL_COM_PURE;
  // The caller chooses the session number, here and in the other methods that take aNumeroSessao,
  // where it is the first argument. The result text comes back through Value, apart from the
  // HRESULT, so a host should check the HRESULT before reading it.
  ZEL_COM_METHOD(HRESULT, AtivarSAT)(ZEL_COM_THIS(IzelTavix) LONG aNumeroSessao, TCertificadoAtivacaoSatKind aCertificadoAtivacao, BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, BloquearSAT)(ZEL_COM_THIS(IzelTavix) LONG aNumeroSessao, BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, DesbloquearSAT)(ZEL_COM_THIS(IzelTavix) LONG aNumeroSessao, BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, TesteFImAFim)(ZEL_COM_THIS(IzelTavix) LONG aNumeroSessao, BSTR aDadosVenda, BSTR* Value) ZEL_COM_PURE;
  // Both numbers are LONG and stand side by side, so exchanging them compiles without complaint.
  // The call's own session comes first, as in the neighbouring methods, and the session being
  // asked about second.
  ZEL_COM_METHOD(HRESULT, ConsultarNumeroSessao)(ZEL_COM_THIS(IzelTavix) LONG aNumeroSessao, LONG aNumeroSessaoConsulta, BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, ConsultarStatusOperacional)(ZEL_COM_THIS(IzelTavix) LONG aNumeroSessao, BSTR* Value) ZEL_COM_PURE;
  // Keep the unusual capitals in this name. C and C++ hosts must spell it exactly so, and
  // correcting it would stop their sources from compiling even though the slot stayed the same.
  ZEL_COM_METHOD(HRESULT, ConfigurarInterfaceDeREde)(ZEL_COM_THIS(IzelTavix) LONG aNumeroSessao, BSTR aDadosConfiguracao, BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, ConsultarSAT)(ZEL_COM_THIS(IzelTavix) LONG aNumeroSessao, BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, ExtrairLogs)(ZEL_COM_THIS(IzelTavix) LONG aNumeroSessao, BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, EnviarDadosVenda)(ZEL_COM_THIS(IzelTavix) LONG aNumeroSessao, BSTR aDadosVenda, BSTR* Value) ZEL_COM_PURE;
  // Five BSTR arguments follow each other, and the compiler cannot notice two of them exchanged.
  // The order is key, software house, recipient, till number, signature; compare it with
  // AssociarAssinaturaSignAC, where the signature also comes last before the result.
  ZEL_COM_METHOD(HRESULT, CancelarUltimaVenda)(ZEL_COM_THIS(IzelTavix) LONG aNumeroSessao, BSTR aChave, BSTR aCNPJSoftwareHouse, BSTR aCNPJCPFDestinatario, BSTR aNumeroCaixa, BSTR aSignAC, BSTR* Value) ZEL_COM_PURE;
  // The option is a 32-bit enumeration value, not text, and it precedes both copies of the new
  // code. The current code is not among the arguments.
  ZEL_COM_METHOD(HRESULT, TrocarCodigoDeAtivacao)(ZEL_COM_THIS(IzelTavix) LONG aNumeroSessao, TOpcaoCodigoAtivacaoSatKind aOpcao, BSTR aNovoCodigo, BSTR aConfirmacaoNovoCodigo, BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, ComunicarCertificadoICPBRASIL)(ZEL_COM_THIS(IzelTavix) LONG aNumeroSessao, BSTR aCertificado, BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, AssociarAssinatura)(ZEL_COM_THIS(IzelTavix) LONG aNumeroSessao, BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, AtualizarSoftwareSAT)(ZEL_COM_THIS(IzelTavix) LONG aNumeroSessao, BSTR* Value) ZEL_COM_PURE;
  // The printing, viewing, editing and exporting methods have no result argument. Success or
  // failure shows only in the HRESULT and the thread's error information.
  ZEL_COM_METHOD(HRESULT, ImprimirCFeSAT)(ZEL_COM_THIS(IzelTavix) BSTR aLoteNotas, BSTR aArquivoModelo, BSTR aImpressora) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, VisualizarCFeSAT)(ZEL_COM_THIS(IzelTavix) BSTR aLoteNotas, BSTR aArquivoModelo) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, EditarCFeSAT)(ZEL_COM_THIS(IzelTavix) BSTR aLoteNotas, BSTR aArquivoModelo) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, ExportarCFeSAT)(ZEL_COM_THIS(IzelTavix) BSTR aLoteNotas, BSTR aArquivoModelo, TFormatoExportacaoKind aFormato, BSTR aSalvarComo) ZEL_COM_PURE;
  // This property stands among the methods, at slot 58, while the other directories lie in slots 9
  // to 18. Moving it beside them would shift the slots between and make compiled hosts call the
  // wrong functions.
  ZEL_COM_METHOD(HRESULT, get_DiretorioCopiaSeguranca)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_DiretorioCopiaSeguranca)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, ConverterLoteParaXml)(ZEL_COM_THIS(IzelTavix) BSTR aArquivoTx2, BSTR aVersaoEsquema, BSTR* Value) ZEL_COM_PURE;
  // In the four CFeSATCancelada methods aADNota comes before aADCNota.
  // EnviarCFeSATDestinatarioCancelada takes its ADC argument first, so arguments cannot be copied
  // from one call to the other unchanged.
  ZEL_COM_METHOD(HRESULT, EditarCFeSATCancelada)(ZEL_COM_THIS(IzelTavix) BSTR aADNota, BSTR aADCNota, BSTR aArquivoModelo) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, ImprimirCFeSATCancelada)(ZEL_COM_THIS(IzelTavix) BSTR aADNota, BSTR aADCNota, BSTR aArquivoModelo, BSTR aImpressora) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, VisualizarCFeSATCancelada)(ZEL_COM_THIS(IzelTavix) BSTR aADNota, BSTR aADCNota, BSTR aArquivoModelo) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, ExportarCFeSATCancelada)(ZEL_COM_THIS(IzelTavix) BSTR aADNota, BSTR aADCNota, BSTR aArquivoModelo, TFormatoExportacaoKind aFormato, BSTR aSalvarComo) ZEL_COM_PURE;
  // A separate name is needed beside AssociarAssinatura because entries of a C table cannot be
  // overloaded. This form takes both CNPJs and the signature as arguments, where the shorter one
  // takes just the session number.
  ZEL_COM_METHOD(HRESULT, AssociarAssinaturaSignAC)(ZEL_COM_THIS(IzelTavix) LONG aNumeroSessao, BSTR aCNPJContribuinte, BSTR aCNPJSoftwareHouse, BSTR aSignAC, BSTR* Value) ZEL_COM_PURE;
  // Unlike AssociarAssinaturaSignAC, this method takes no session number, so its first argument is
  // already text.
  ZEL_COM_METHOD(HRESULT, GerarSignAC)(ZEL_COM_THIS(IzelTavix) BSTR aCNPJContribuinte, BSTR aCNPJSoftwareHouse, BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_TipoInter)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_TipoInter)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_SSID)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_SSID)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_Seg)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_Seg)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_Codigo)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_Codigo)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_TipoLan)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_TipoLan)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  // The network settings are exchanged as text, addresses included. A host passes a BSTR and not a
  // packed 32-bit address.
  ZEL_COM_METHOD(HRESULT, get_LanIP)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_LanIP)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_LanMask)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_LanMask)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_LanGW)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_LanGW)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_LanDNS1)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_LanDNS1)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_LanDNS2)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_LanDNS2)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  // The table offers passwords for reading like other properties. Whether one reaches a property
  // bag is decided by the secret test handed to SavePropertyBag and LoadPropertyBag, which goes by
  // the property's name.
  ZEL_COM_METHOD(HRESULT, get_Senha)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_Senha)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_Usuario)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_Usuario)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_Proxy)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_Proxy)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_Proxy_ip)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_Proxy_ip)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  // The proxy port is text, whereas EmailPorta is a LONG. A host that keeps both as numbers has to
  // convert this one.
  ZEL_COM_METHOD(HRESULT, get_Proxy_porta)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_Proxy_porta)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_Proxy_user)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_Proxy_user)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_Proxy_senha)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_Proxy_senha)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  // VARIANT_BOOL is a 16-bit integer in which true is -1 and false is 0. Compare a returned value
  // with 0 and not with 1, and pass VARIANT_TRUE when setting it; a 32-bit BOOL variable must not
  // receive the result.
  ZEL_COM_METHOD(HRESULT, get_ValidarEsquemaAntesEnvio)(ZEL_COM_THIS(IzelTavix) VARIANT_BOOL* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_ValidarEsquemaAntesEnvio)(ZEL_COM_THIS(IzelTavix) VARIANT_BOOL Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_EmailDestinatario)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_EmailDestinatario)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_EmailRemetente)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_EmailRemetente)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_EmailServidorSmtp)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_EmailServidorSmtp)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_EmailUsuario)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_EmailUsuario)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_EmailSenha)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_EmailSenha)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_EmailAssunto)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_EmailAssunto)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_EmailMensagem)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_EmailMensagem)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_EmailPorta)(ZEL_COM_THIS(IzelTavix) LONG* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_EmailPorta)(ZEL_COM_THIS(IzelTavix) LONG Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_EmailAutenticacao)(ZEL_COM_THIS(IzelTavix) VARIANT_BOOL* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_EmailAutenticacao)(ZEL_COM_THIS(IzelTavix) VARIANT_BOOL Value) ZEL_COM_PURE;
  // EmailCCo and EmailCC differ by one letter and have identical signatures, so a mix-up compiles
  // and shows only in the message sent.
  ZEL_COM_METHOD(HRESULT, get_EmailCCo)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_EmailCCo)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_EmailCC)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_EmailCC)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_EmailTimeOut)(ZEL_COM_THIS(IzelTavix) LONG* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_EmailTimeOut)(ZEL_COM_THIS(IzelTavix) LONG Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_EmailAnexarImpressaoPDF)(ZEL_COM_THIS(IzelTavix) VARIANT_BOOL* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_EmailAnexarImpressaoPDF)(ZEL_COM_THIS(IzelTavix) VARIANT_BOOL Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_EmailConteudoHtml)(ZEL_COM_THIS(IzelTavix) VARIANT_BOOL* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_EmailConteudoHtml)(ZEL_COM_THIS(IzelTavix) VARIANT_BOOL Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, EnviarCFeSatDestinatario)(ZEL_COM_THIS(IzelTavix) BSTR aXmlAdDestinatario) ZEL_COM_PURE;
  // The ADC text is the first argument here, the reverse of the other Cancelada methods. The
  // capitals of SAT also differ from those in EnviarCFeSatDestinatario, which matters to C and C++
  // callers.
  ZEL_COM_METHOD(HRESULT, EnviarCFeSATDestinatarioCancelada)(ZEL_COM_THIS(IzelTavix) BSTR aXmlADCDestinatario, BSTR aXmlAdDestinatario) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_UtilizarEmuladorSefaz)(ZEL_COM_THIS(IzelTavix) VARIANT_BOOL* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_UtilizarEmuladorSefaz)(ZEL_COM_THIS(IzelTavix) VARIANT_BOOL Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_ExibirDetalhamento)(ZEL_COM_THIS(IzelTavix) VARIANT_BOOL* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_ExibirDetalhamento)(ZEL_COM_THIS(IzelTavix) VARIANT_BOOL Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_ParamsAvancados)(ZEL_COM_THIS(IzelTavix) BSTR* Value) ZEL_COM_PURE;
  // This is slot 138, the last of 139 entries. An extension belongs in a new interface with its
  // own IID, because a host holding an older table would otherwise read past its end.
  ZEL_COM_METHOD(HRESULT, put_ParamsAvancados)(ZEL_COM_THIS(IzelTavix) BSTR Value) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

#ifdef __cplusplus
}  // namespace zel::control
#endif

/* clang-format on */
#endif /* ZEL_CONTROL_TAVIX_ABI_H */
