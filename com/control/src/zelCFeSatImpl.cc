// The Tavix control: one TzelCFeSat offered to COM hosts as an ActiveX
// control. Every member of IzelTavix forwards, on the caller's thread, to one
// property or operation of the component the control owns; the component's
// log and progress events go to the host's connected sink, with the member
// only marked as in progress (see zel/control/tavix.h for what the sink may
// call back).
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "cfesat/zelCFeSat.h"
#include "cfesat/zelCFeSatUtils.h"
#include "zel/com/support.h"
#include "zel/control/ax_cmps.h"
#include "zel/control/tavix.h"
#include "zel/platform/codepage.h"
#include "zel/platform/exception.h"
#include "tavix_seams.h"

namespace zel::control {

namespace {

using zel::TCertificadoAtivacaoSat;
using zel::TFormatoExportacao;
using zel::TOpcaoCodigoAtivacaoSat;
using zel::TzelCFeSat;
using zel::TzelEmUso;

// Builds a COM server around one class whose members all go through a common gate to a component
// that the control owns. A host's request passes from DllGetClassObject to g_server and its class
// entry, which creates a TzelTavix; InitializeControl then makes the component and hooks up its
// two events. Members pick a helper such as ReadText, Run or OperateDocument, which fixes the kind
// of access and ends in Enter, while Load takes the same steps by itself. Events travel the other
// way, through FireUnlocked to the sink. Both directions share uso_, which records what is in
// progress, and no member may run before InitializeControl has filled FCFeSat.
Module g_module;

// The fields go by position. "Both" is COM's threading model for objects that may be created in
// single-threaded and multithreaded apartments alike, so calls can arrive on several threads; that
// is why members pass through uso_. TavixClass gives the same word to the class factory, and the
// two have to stay in agreement.
const CoClassDesc kTavixClass{
    CLSID_zelTavix, "zelTavix", "zelTavix Control", kTavixProgId, &Describe<IzelTavix>(), &TavixEventsDesc(),
    true,           "Both"};
// The lists hold addresses, so what they point to has to live as long as the library does. The
// interface and event descriptions are the same ones kTavixClass uses, which keeps the type
// library and the class in step. The enumerations are listed by index, so a further one in
// TavixEnums() would appear here only once it is added by hand.
const TypeLibDesc kTavixLib{LIBID_Tavix,
                            "Tavix",
                            "Tavix Library",
                            1,
                            0,
                            1033,
                            true,
                            {&Describe<IzelTavix>(), &TavixEventsDesc()},
                            {&kTavixClass},
                            {&TavixEnums()[0], &TavixEnums()[1], &TavixEnums()[2]}};

// Atomic because a host may store a reporter on one thread while another thread is creating a
// control. It stays null until TavixSetCreationReporter is called.
std::atomic<CreationReporter> g_creation_reporter{nullptr};

// Holds the component and the gate in front of it. A member's lambda does the argument conversion
// as well as the call, so both happen after entry is granted and inside Guard: a refused call
// converts nothing, and an exception from a conversion takes the same way out as one from the
// component.
class TzelTavix final : public TActiveXComponent<IzelTavix> {
 public:
  // Makes no component yet: FCFeSat is null until InitializeControl runs, so the constructor must
  // not use sat().
  explicit TzelTavix(Module& module) : TActiveXComponent(module, kTavixClass) {}
  // The component goes first: it unloads its driver library and may still
  // raise events, which must find the connection points in place.
  ~TzelTavix() override { FCFeSat.reset(); }

  HRESULT get_UF(BSTR* Value) override {
    // The lambda runs inside TextResult, which has already checked the pointer and set the result
    // to null. An empty UF therefore reaches the host as a null BSTR, which COM treats as the
    // empty string.
    return ReadText(Value, [&] { return sat().UF(); });
  }
  HRESULT put_UF(BSTR Value) override {
    // Run enters as a change, so a setter called by the sink from inside an event is refused and
    // the old value stays. The other put members follow the same route and differ in how they
    // convert the text: Text, Name or Ansi.
    return Run([&] { sat().SetUF(Text(Value)); });
  }
  HRESULT get_DiretorioTemplates(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().GetDiretorioTemplates(); });
  }
  HRESULT put_DiretorioTemplates(BSTR Value) override {
    // Name takes the property's name along with the text, so the literal has to follow the
    // property if this member is copied for another one.
    return Run([&] { sat().SetDiretorioTemplates(Name(Value, "DiretorioTemplates")); });
  }
  HRESULT get_CNPJContribuinte(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().CnpjContribuinte(); });
  }
  HRESULT put_CNPJContribuinte(BSTR Value) override {
    // Ansi does the conversion to the system code page before the component stores the text, so
    // get_CNPJContribuinte returns what was really kept. A character the code page lacks already
    // reads back as the replacement character.
    return Run([&] { sat().SetCnpjContribuinte(Ansi(Value)); });
  }
  HRESULT get_DiretorioLog(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().GetDiretorioLog(); });
  }
  HRESULT put_DiretorioLog(BSTR Value) override {
    return Run([&] { sat().SetDiretorioLog(Name(Value, "DiretorioLog")); });
  }
  HRESULT get_DiretorioEsquemas(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().GetDiretorioEsquemas(); });
  }
  HRESULT put_DiretorioEsquemas(BSTR Value) override {
    return Run([&] { sat().SetDiretorioEsquemas(Name(Value, "DiretorioEsquemas")); });
  }
  HRESULT get_DiretorioLogErro(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().GetDiretorioLogErro(); });
  }
  HRESULT put_DiretorioLogErro(BSTR Value) override {
    return Run([&] { sat().SetDiretorioLogErro(Name(Value, "DiretorioLogErro")); });
  }
  HRESULT get_QtdeCopias(int* Value) override {
    return ReadNumber(Value, [&] { return sat().ConfigImpressaoCFe().QtdeCopias(); });
  }
  HRESULT put_QtdeCopias(int Value) override {
    return Run([&] { sat().ConfigImpressaoCFe().setQtdeCopias(Value); });
  }
  HRESULT LoadConfig(BSTR aConfigFile) override {
    return Run([&] { sat().LoadConfig(Name(aConfigFile, "aConfigFile")); });
  }
  HRESULT SaveConfig(BSTR aConfigFile) override {
    // Although saving looks like a read, it enters as a change: the sink cannot save the
    // configuration from inside an event, just as it cannot load one.
    return Run([&] { sat().SaveConfig(Name(aConfigFile, "aConfigFile")); });
  }
  HRESULT ListarCertificados(BSTR aDelimitador, BSTR* aList) override {
    // Enters with document access, so a sink may ask for the list from inside an event. With no
    // certificates the list is empty and the host gets a null BSTR.
    return OperateDocument(aList, [&] { return ListaDeCertificados(Text(aDelimitador)); });
  }
  HRESULT get_NomeDllSat(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().NomeDllSat(); });
  }
  HRESULT put_NomeDllSat(BSTR Value) override {
    return Run([&] { sat().SetNomeDllSat(Name(Value, "NomeDllSat")); });
  }
  HRESULT get_CodigoAtivacao(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().CodigoAtivacao(); });
  }
  HRESULT put_CodigoAtivacao(BSTR Value) override {
    // Converted by Ansi as the CNPJ settings are, while TrocarCodigoDeAtivacao sends its new code
    // through Device. A character missing from the code page is replaced here but refused there.
    return Run([&] { sat().SetCodigoAtivacao(Ansi(Value)); });
  }
  HRESULT get_CnpjSoftwareHouse(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().CnpjSoftwareHouse(); });
  }
  HRESULT put_CnpjSoftwareHouse(BSTR Value) override {
    return Run([&] { sat().SetCnpjSoftwareHouse(Ansi(Value)); });
  }
  HRESULT get_NomeCertificado(BSTR* Value) override {
    // NomeCertificado() gives an object rather than a text; the name is read and written through
    // its Text and SetText.
    return ReadText(Value, [&] { return sat().NomeCertificado().Text(); });
  }
  HRESULT put_NomeCertificado(BSTR Value) override {
    return Run([&] { sat().NomeCertificado().SetText(Name(Value, "NomeCertificado")); });
  }
  HRESULT get_LogotipoEmitente(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfigImpressaoCFe().LogotipoEmitente(); });
  }
  HRESULT put_LogotipoEmitente(BSTR Value) override {
    return Run([&] { sat().ConfigImpressaoCFe().setLogotipoEmitente(Name(Value, "LogotipoEmitente")); });
  }
  HRESULT get_LineDelimiter(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfigImpressaoCFe().LineDelimiter(); });
  }
  HRESULT put_LineDelimiter(BSTR Value) override {
    return Run([&] { sat().ConfigImpressaoCFe().SetLineDelimiter(Text(Value)); });
  }
  HRESULT get_ModeloImpressao(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfigImpressaoCFe().GetModeloImpressao(); });
  }
  HRESULT put_ModeloImpressao(BSTR Value) override {
    return Run([&] { sat().ConfigImpressaoCFe().SetModeloImpressao(Name(Value, "ModeloImpressao")); });
  }
  HRESULT LoadDllFunctions() override {
    return Run([&] { sat().LoadDllFunctions(); });
  }
  HRESULT AtivarSAT(LONG aNumeroSessao, TCertificadoAtivacaoSatKind aCertificadoAtivacao, BSTR* Value) override {
    // The membership test runs after entry, so a call from inside an event is refused whatever the
    // enumeration value is. A value outside the range gives an empty text: the component is not
    // called, TextResult leaves the result null, and no error is raised. The cast keeps the number
    // as it is, so both enumerations must number their members alike.
    return Operate(Value, [&] {
      return Membro(aCertificadoAtivacao)
                 ? sat().AtivarSAT(aNumeroSessao, static_cast<TCertificadoAtivacaoSat>(aCertificadoAtivacao))
                 : std::string();
    });
  }
  HRESULT BloquearSAT(LONG aNumeroSessao, BSTR* Value) override {
    return Operate(Value, [&] { return sat().BloquearSAT(aNumeroSessao); });
  }
  HRESULT DesbloquearSAT(LONG aNumeroSessao, BSTR* Value) override {
    return Operate(Value, [&] { return sat().DesbloquearSAT(aNumeroSessao); });
  }
  HRESULT TesteFImAFim(LONG aNumeroSessao, BSTR aDadosVenda, BSTR* Value) override {
    // The member keeps the spelling IzelTavix declares, since override needs an exact match, while
    // the component's operation is spelled TesteFimAFim. ConfigurarInterfaceDeREde differs from
    // its component operation in the same way.
    return Operate(Value, [&] { return sat().TesteFimAFim(aNumeroSessao, Device(aDadosVenda)); });
  }
  HRESULT ConsultarNumeroSessao(LONG aNumeroSessao, LONG aNumeroSessaoConsulta, BSTR* Value) override {
    return Operate(Value, [&] { return sat().ConsultarNumeroSessao(aNumeroSessao, aNumeroSessaoConsulta); });
  }
  HRESULT ConsultarStatusOperacional(LONG aNumeroSessao, BSTR* Value) override {
    return Operate(Value, [&] { return sat().ConsultarStatusOperacional(aNumeroSessao); });
  }
  HRESULT ConfigurarInterfaceDeREde(LONG aNumeroSessao, BSTR aDadosConfiguracao, BSTR* Value) override {
    return Operate(Value, [&] { return sat().ConfigurarInterfaceDeRede(aNumeroSessao, Device(aDadosConfiguracao)); });
  }
  HRESULT ConsultarSAT(LONG aNumeroSessao, BSTR* Value) override {
    return Operate(Value, [&] { return sat().ConsultarSAT(aNumeroSessao); });
  }
  HRESULT ExtrairLogs(LONG aNumeroSessao, BSTR* Value) override {
    return Operate(Value, [&] { return sat().ExtrairLogs(aNumeroSessao); });
  }
  HRESULT EnviarDadosVenda(LONG aNumeroSessao, BSTR aDadosVenda, BSTR* Value) override {
    return Operate(Value, [&] { return sat().EnviarDadosVenda(aNumeroSessao, Device(aDadosVenda)); });
  }
  HRESULT CancelarUltimaVenda(LONG aNumeroSessao, BSTR aChave, BSTR aCNPJSoftwareHouse, BSTR aCNPJCPFDestinatario,
                              BSTR aNumeroCaixa, BSTR aSignAC, BSTR* Value) override {
    return Operate(Value, [&] {
      // The session number is passed on unchanged, and the five texts go through Device because
      // they are meant for the device. All of them are strings, so a swapped pair would still
      // compile; keep them in the order of the component's parameters.
      return sat().CancelarUltimaVenda(aNumeroSessao, Device(aChave), Device(aCNPJSoftwareHouse),
                                       Device(aCNPJCPFDestinatario), Device(aNumeroCaixa), Device(aSignAC));
    });
  }
  HRESULT TrocarCodigoDeAtivacao(LONG aNumeroSessao, TOpcaoCodigoAtivacaoSatKind aOpcao, BSTR aNovoCodigo,
                                 BSTR aConfirmacaoNovoCodigo, BSTR* Value) override {
    return Operate(Value, [&] {
      // Only the chosen branch of the conditional is evaluated, so with an unknown option neither
      // code is converted and the host gets a null result. Both codes are handed over as given; no
      // comparison between them is made here.
      return Membro(aOpcao) ? sat().TrocarCodigoDeAtivacao(aNumeroSessao, static_cast<TOpcaoCodigoAtivacaoSat>(aOpcao),
                                                           Device(aNovoCodigo), Device(aConfirmacaoNovoCodigo))
                            : std::string();
    });
  }
  HRESULT ComunicarCertificadoICPBRASIL(LONG aNumeroSessao, BSTR aCertificado, BSTR* Value) override {
    return Operate(Value, [&] { return sat().ComunicarCertificadoICPBRASIL(aNumeroSessao, Device(aCertificado)); });
  }
  HRESULT AssociarAssinatura(LONG aNumeroSessao, BSTR* Value) override {
    return Operate(Value, [&] { return sat().AssociarAssinatura(aNumeroSessao); });
  }
  HRESULT AtualizarSoftwareSAT(LONG aNumeroSessao, BSTR* Value) override {
    return Operate(Value, [&] { return sat().AtualizarSoftwareSAT(aNumeroSessao); });
  }
  HRESULT ImprimirCFeSAT(BSTR aLoteNotas, BSTR aArquivoModelo, BSTR aImpressora) override {
    // Printing, viewing, editing and exporting work on the batch text passed in, so they enter
    // with document access and a sink may call them while an event is out. The batch is content
    // and goes through Text; the model and the printer are names the system will read, so they go
    // through Name.
    return RunDocument([&] {
      sat().ImprimirCFeSAT(Text(aLoteNotas), Name(aArquivoModelo, "aArquivoModelo"), Name(aImpressora, "aImpressora"));
    });
  }
  HRESULT VisualizarCFeSAT(BSTR aLoteNotas, BSTR aArquivoModelo) override {
    return RunDocument([&] { sat().VisualizarCFeSAT(Text(aLoteNotas), Name(aArquivoModelo, "aArquivoModelo")); });
  }
  HRESULT EditarCFeSAT(BSTR aLoteNotas, BSTR aArquivoModelo) override {
    return RunDocument([&] { sat().EditarCFeSAT(Text(aLoteNotas), Name(aArquivoModelo, "aArquivoModelo")); });
  }
  HRESULT ExportarCFeSAT(BSTR aLoteNotas, BSTR aArquivoModelo, TFormatoExportacaoKind aFormato,
                         BSTR aSalvarComo) override {
    return RunDocument([&] {
      // With a format that is neither fePDF nor feHTML the lambda does nothing: the names are not
      // checked, no file is asked for, and the member ends without an error.
      // ExportarCFeSATCancelada behaves the same way.
      if (Membro(aFormato))
        sat().ExportarCFeSAT(Text(aLoteNotas), Name(aArquivoModelo, "aArquivoModelo"),
                             static_cast<TFormatoExportacao>(aFormato), Name(aSalvarComo, "aSalvarComo"));
    });
  }
  HRESULT get_DiretorioCopiaSeguranca(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().GetDiretorioCopiaSeguranca(); });
  }
  HRESULT put_DiretorioCopiaSeguranca(BSTR Value) override {
    return Run([&] { sat().SetDiretorioCopiaSeguranca(Name(Value, "DiretorioCopiaSeguranca")); });
  }
  HRESULT ConverterLoteParaXml(BSTR aArquivoTx2, BSTR aVersaoEsquema, BSTR* Value) override {
    // Despite its Value parameter this is no property: it works on the text it is given and can
    // run from inside an event. ConverterLote turns the schema version text into an enumeration
    // value before the component sees the batch.
    return OperateDocument(Value, [&] { return ConverterLote(Text(aArquivoTx2), Text(aVersaoEsquema)); });
  }
  HRESULT EditarCFeSATCancelada(BSTR aADNota, BSTR aADCNota, BSTR aArquivoModelo) override {
    return RunDocument(
        [&] { sat().EditarCFeSATCancelada(Text(aADNota), Text(aADCNota), Name(aArquivoModelo, "aArquivoModelo")); });
  }
  HRESULT ImprimirCFeSATCancelada(BSTR aADNota, BSTR aADCNota, BSTR aArquivoModelo, BSTR aImpressora) override {
    return RunDocument([&] {
      sat().ImprimirCFeSATCancelada(Text(aADNota), Text(aADCNota), Name(aArquivoModelo, "aArquivoModelo"),
                                    Name(aImpressora, "aImpressora"));
    });
  }
  HRESULT VisualizarCFeSATCancelada(BSTR aADNota, BSTR aADCNota, BSTR aArquivoModelo) override {
    return RunDocument([&] {
      sat().VisualizarCFeSATCancelada(Text(aADNota), Text(aADCNota), Name(aArquivoModelo, "aArquivoModelo"));
    });
  }
  HRESULT ExportarCFeSATCancelada(BSTR aADNota, BSTR aADCNota, BSTR aArquivoModelo, TFormatoExportacaoKind aFormato,
                                  BSTR aSalvarComo) override {
    return RunDocument([&] {
      if (Membro(aFormato))
        sat().ExportarCFeSATCancelada(Text(aADNota), Text(aADCNota), Name(aArquivoModelo, "aArquivoModelo"),
                                      static_cast<TFormatoExportacao>(aFormato), Name(aSalvarComo, "aSalvarComo"));
    });
  }
  HRESULT AssociarAssinaturaSignAC(LONG aNumeroSessao, BSTR aCNPJContribuinte, BSTR aCNPJSoftwareHouse, BSTR aSignAC,
                                   BSTR* Value) override {
    // Carries a session number and so enters as a change, unlike GerarSignAC below, which takes
    // only the two CNPJ texts and enters with document access. A sink can therefore call
    // GerarSignAC from inside an event but not this member.
    return Operate(Value, [&] {
      return sat().AssociarAssinaturaSignAC(aNumeroSessao, Text(aCNPJContribuinte), Text(aCNPJSoftwareHouse),
                                            Text(aSignAC));
    });
  }
  HRESULT GerarSignAC(BSTR aCNPJContribuinte, BSTR aCNPJSoftwareHouse, BSTR* Value) override {
    return OperateDocument(Value, [&] { return sat().GerarSignAC(Text(aCNPJContribuinte), Text(aCNPJSoftwareHouse)); });
  }
  HRESULT get_TipoInter(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfiguracaoInterfaceDeRede().TipoInter(); });
  }
  HRESULT put_TipoInter(BSTR Value) override {
    // The network settings, from here to Proxy_senha, live in an object of the component that is
    // fetched anew on each call, inside the gate. Keeping a reference to it outside the lambda
    // would let a thread touch the settings without having entered. These setters use Text, so the
    // value arrives without the NUL check of Name or the code page step of Ansi.
    return Run([&] { sat().ConfiguracaoInterfaceDeRede().SetTipoInter(Text(Value)); });
  }
  HRESULT get_SSID(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfiguracaoInterfaceDeRede().SSID(); });
  }
  HRESULT put_SSID(BSTR Value) override {
    return Run([&] { sat().ConfiguracaoInterfaceDeRede().SetSSID(Text(Value)); });
  }
  HRESULT get_Seg(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfiguracaoInterfaceDeRede().Seg(); });
  }
  HRESULT put_Seg(BSTR Value) override {
    return Run([&] { sat().ConfiguracaoInterfaceDeRede().SetSeg(Text(Value)); });
  }
  HRESULT get_Codigo(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfiguracaoInterfaceDeRede().Codigo(); });
  }
  HRESULT put_Codigo(BSTR Value) override {
    return Run([&] { sat().ConfiguracaoInterfaceDeRede().SetCodigo(Text(Value)); });
  }
  HRESULT get_TipoLan(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfiguracaoInterfaceDeRede().TipoLan(); });
  }
  HRESULT put_TipoLan(BSTR Value) override {
    return Run([&] { sat().ConfiguracaoInterfaceDeRede().SetTipoLan(Text(Value)); });
  }
  HRESULT get_LanIP(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfiguracaoInterfaceDeRede().LanIP(); });
  }
  HRESULT put_LanIP(BSTR Value) override {
    return Run([&] { sat().ConfiguracaoInterfaceDeRede().SetLanIP(Text(Value)); });
  }
  HRESULT get_LanMask(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfiguracaoInterfaceDeRede().LanMask(); });
  }
  HRESULT put_LanMask(BSTR Value) override {
    return Run([&] { sat().ConfiguracaoInterfaceDeRede().SetLanMask(Text(Value)); });
  }
  HRESULT get_LanGW(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfiguracaoInterfaceDeRede().LanGW(); });
  }
  HRESULT put_LanGW(BSTR Value) override {
    return Run([&] { sat().ConfiguracaoInterfaceDeRede().SetLanGW(Text(Value)); });
  }
  HRESULT get_LanDNS1(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfiguracaoInterfaceDeRede().LanDNS1(); });
  }
  HRESULT put_LanDNS1(BSTR Value) override {
    return Run([&] { sat().ConfiguracaoInterfaceDeRede().SetLanDNS1(Text(Value)); });
  }
  HRESULT get_LanDNS2(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfiguracaoInterfaceDeRede().LanDNS2(); });
  }
  HRESULT put_LanDNS2(BSTR Value) override {
    return Run([&] { sat().ConfiguracaoInterfaceDeRede().SetLanDNS2(Text(Value)); });
  }
  HRESULT get_Senha(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfiguracaoInterfaceDeRede().Senha(); });
  }
  HRESULT put_Senha(BSTR Value) override {
    return Run([&] { sat().ConfiguracaoInterfaceDeRede().SetSenha(Text(Value)); });
  }
  HRESULT get_Usuario(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfiguracaoInterfaceDeRede().Usuario(); });
  }
  HRESULT put_Usuario(BSTR Value) override {
    return Run([&] { sat().ConfiguracaoInterfaceDeRede().SetUsuario(Text(Value)); });
  }
  HRESULT get_Proxy(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfiguracaoInterfaceDeRede().Proxy(); });
  }
  HRESULT put_Proxy(BSTR Value) override {
    return Run([&] { sat().ConfiguracaoInterfaceDeRede().SetProxy(Text(Value)); });
  }
  HRESULT get_Proxy_ip(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfiguracaoInterfaceDeRede().Proxy_ip(); });
  }
  HRESULT put_Proxy_ip(BSTR Value) override {
    return Run([&] { sat().ConfiguracaoInterfaceDeRede().SetProxy_ip(Text(Value)); });
  }
  HRESULT get_Proxy_porta(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfiguracaoInterfaceDeRede().Proxy_porta(); });
  }
  HRESULT put_Proxy_porta(BSTR Value) override {
    return Run([&] { sat().ConfiguracaoInterfaceDeRede().SetProxy_porta(Text(Value)); });
  }
  HRESULT get_Proxy_user(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfiguracaoInterfaceDeRede().Proxy_user(); });
  }
  HRESULT put_Proxy_user(BSTR Value) override {
    return Run([&] { sat().ConfiguracaoInterfaceDeRede().SetProxy_user(Text(Value)); });
  }
  HRESULT get_Proxy_senha(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfiguracaoInterfaceDeRede().Proxy_senha(); });
  }
  HRESULT put_Proxy_senha(BSTR Value) override {
    return Run([&] { sat().ConfiguracaoInterfaceDeRede().SetProxy_senha(Text(Value)); });
  }
  HRESULT get_ValidarEsquemaAntesEnvio(VARIANT_BOOL* Value) override {
    return ReadBool(Value, [&] { return sat().ValidarEsquemaAntesEnvio(); });
  }
  HRESULT put_ValidarEsquemaAntesEnvio(VARIANT_BOOL Value) override {
    // Comparing with zero takes every nonzero value as true: both VARIANT_TRUE, which is -1, and
    // the plain 1 that some callers pass. Testing for equality with VARIANT_TRUE would turn that 1
    // into false.
    return Run([&] { sat().SetValidarEsquemaAntesEnvio(Value != 0); });
  }
  HRESULT get_EmailDestinatario(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().EmailSettings().GetEmailDestinatario(); });
  }
  HRESULT put_EmailDestinatario(BSTR Value) override {
    return Run([&] { sat().EmailSettings().setEmailDestinatario(Text(Value)); });
  }
  HRESULT get_EmailRemetente(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().EmailSettings().GetEmailRemetente(); });
  }
  HRESULT put_EmailRemetente(BSTR Value) override {
    return Run([&] { sat().EmailSettings().SetEmailRemetente(Text(Value)); });
  }
  HRESULT get_EmailServidorSmtp(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().EmailSettings().GetServidorSmtp(); });
  }
  HRESULT put_EmailServidorSmtp(BSTR Value) override {
    // The server is a name handed to the system, so it gets the NUL check; the other mail texts
    // are kept as they come.
    return Run([&] { sat().EmailSettings().SetServidorSmtp(Name(Value, "EmailServidorSmtp")); });
  }
  HRESULT get_EmailUsuario(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().EmailSettings().GetUsuario(); });
  }
  HRESULT put_EmailUsuario(BSTR Value) override {
    return Run([&] { sat().EmailSettings().SetUsuario(Text(Value)); });
  }
  HRESULT get_EmailSenha(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().EmailSettings().GetSenha(); });
  }
  HRESULT put_EmailSenha(BSTR Value) override {
    return Run([&] { sat().EmailSettings().SetSenha(Text(Value)); });
  }
  HRESULT get_EmailAssunto(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().EmailSettings().GetAssunto(); });
  }
  HRESULT put_EmailAssunto(BSTR Value) override {
    return Run([&] { sat().EmailSettings().SetAssunto(Text(Value)); });
  }
  HRESULT get_EmailMensagem(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().EmailSettings().GetMensagem(); });
  }
  HRESULT put_EmailMensagem(BSTR Value) override {
    return Run([&] { sat().EmailSettings().SetMensagem(Text(Value)); });
  }
  HRESULT get_EmailPorta(LONG* Value) override {
    return ReadNumber(Value, [&] { return sat().EmailSettings().GetPorta(); });
  }
  HRESULT put_EmailPorta(LONG Value) override {
    return Run([&] { sat().EmailSettings().SetPorta(Value); });
  }
  HRESULT get_EmailAutenticacao(VARIANT_BOOL* Value) override {
    return ReadBool(Value, [&] { return sat().EmailSettings().GetAutenticacao(); });
  }
  HRESULT put_EmailAutenticacao(VARIANT_BOOL Value) override {
    return Run([&] { sat().EmailSettings().SetAutenticacao(Value != 0); });
  }
  HRESULT get_EmailCCo(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().EmailSettings().GetCCo(); });
  }
  HRESULT put_EmailCCo(BSTR Value) override {
    return Run([&] { sat().EmailSettings().SetCCo(Text(Value)); });
  }
  HRESULT get_EmailCC(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().EmailSettings().GetCC(); });
  }
  HRESULT put_EmailCC(BSTR Value) override {
    return Run([&] { sat().EmailSettings().SetCC(Text(Value)); });
  }
  HRESULT get_EmailTimeOut(LONG* Value) override {
    return ReadNumber(Value, [&] { return sat().EmailSettings().GetTimeOut(); });
  }
  HRESULT put_EmailTimeOut(LONG Value) override {
    return Run([&] { sat().EmailSettings().SetTimeOut(Value); });
  }
  HRESULT get_EmailAnexarImpressaoPDF(VARIANT_BOOL* Value) override {
    return ReadBool(Value, [&] { return sat().EmailSettings().AnexarImpressaoPDF(); });
  }
  HRESULT put_EmailAnexarImpressaoPDF(VARIANT_BOOL Value) override {
    // The component's setter is called SetAnexarImpressao while its getter is AnexarImpressaoPDF;
    // the two serve this one property.
    return Run([&] { sat().EmailSettings().SetAnexarImpressao(Value != 0); });
  }
  HRESULT get_EmailConteudoHtml(VARIANT_BOOL* Value) override {
    return ReadBool(Value, [&] { return sat().EmailSettings().GetConteudoHtml(); });
  }
  HRESULT put_EmailConteudoHtml(VARIANT_BOOL Value) override {
    return Run([&] { sat().EmailSettings().SetConteudoHtml(Value != 0); });
  }
  HRESULT EnviarCFeSatDestinatario(BSTR aXmlAdDestinatario) override {
    // Sending mail enters with document access, since the XML comes in as an argument, so a sink
    // may send from inside an event. The mail settings themselves can't be changed there, because
    // their setters enter as changes.
    return RunDocument([&] { sat().EnviarCFeSATDestinatario(Text(aXmlAdDestinatario)); });
  }
  HRESULT EnviarCFeSATDestinatarioCancelada(BSTR aXmlADCDestinatario, BSTR aXmlAdDestinatario) override {
    return RunDocument(
        [&] { sat().EnviarCFeSATDestinatarioCancelada(Text(aXmlADCDestinatario), Text(aXmlAdDestinatario)); });
  }
  HRESULT get_UtilizarEmuladorSefaz(VARIANT_BOOL* Value) override {
    return ReadBool(Value, [&] { return sat().UtilizarEmuladorSefaz(); });
  }
  HRESULT put_UtilizarEmuladorSefaz(VARIANT_BOOL Value) override {
    return Run([&] { sat().SetUtilizarEmuladorSefaz(Value != 0); });
  }
  HRESULT get_ExibirDetalhamento(VARIANT_BOOL* Value) override {
    return ReadBool(Value, [&] { return sat().ConfigImpressaoCFe().ExibirDetalhamento(); });
  }
  HRESULT put_ExibirDetalhamento(VARIANT_BOOL Value) override {
    return Run([&] { sat().ConfigImpressaoCFe().SetExibirDetalhamento(Value != 0); });
  }
  HRESULT get_ParamsAvancados(BSTR* Value) override {
    return ReadText(Value, [&] { return sat().ConfigImpressaoCFe().ParamsAvancados(); });
  }
  HRESULT put_ParamsAvancados(BSTR Value) override {
    return Run([&] { sat().ConfigImpressaoCFe().SetParamsAvancados(Text(Value)); });
  }

  // A load is one change: from inside an event it is refused as a whole
  // (E_UNEXPECTED with error information), and another thread's members
  // never see half of it.
  HRESULT Load(IPropertyBag* bag, IErrorLog* log) override {
    // Load can't use Enter, whose body returns nothing, because the HRESULT of the base class has
    // to reach the host. It repeats the same order instead: hold a reference, let Guard catch
    // exceptions, then enter. The entry spans the whole base call, which is what makes the load a
    // single change.
    const ComPtr<IzelTavix> alive(this);
    return Guard([&] {
      const TzelEmUso::Entrada entrada(uso_, TzelEmUso::Tipo::Alteracao);
      return TActiveXComponent::Load(bag, log);
    });
  }

 protected:
  void InitializeControl() override {
    TActiveXComponent::InitializeControl();
    // Read once into a local, so the test for null and the call use the same pointer even if
    // another thread stores a new factory in between. A factory set later affects only controls
    // initialized after that.
    const seams::ComponentFactory factory = seams::component_factory.load();
    FCFeSat.reset(factory ? factory() : new TzelCFeSat());
    // The handlers capture this without holding a reference. That holds because the control owns
    // the component and destroys it in its own destructor, so no handler outlives the control; a
    // counted reference here would form a cycle and keep the control alive for good.
    FCFeSat->SetOnLog([this](const std::string& aNome, const std::string& aNumeroSessao, const std::string& aFileName,
                             const std::string& aContent) { CFeSatLog(aNome, aNumeroSessao, aFileName, aContent); });
    FCFeSat->SetOnProgressLog([this](const std::string& aLogMessage) { CFeSatProgressLog(aLogMessage); });
    // OnXmlCopiaSeguranca stays unassigned: hosts hear nothing of backup copies.
  }
  // Property bags are plain files: codes and passwords stay out of them.
  bool IsSecretProperty(std::string_view name) const override {
    // The comparison is exact and case-sensitive: "Senha" matches, "senha" doesn't. A name missing
    // from this list counts as an ordinary property, so a new property that holds a code or a
    // password has to be added here too.
    return name == "CodigoAtivacao" || name == "Codigo" || name == "Senha" || name == "Proxy_senha" ||
           name == "EmailSenha";
  }

 private:
  // Does not check for null, so it may be used only after InitializeControl. The helpers call it
  // from inside their lambdas, when the entry is already held.
  TzelCFeSat& sat() { return *FCFeSat; }

  void CFeSatLog(const std::string& aNome, const std::string& aNumeroSessao, const std::string& aFileName,
                 const std::string& aContent) {
    // With no sink connected the event ends here, before four texts are converted for nobody. The
    // component carries on either way.
    if (!EventSinkConnected()) return;
    std::vector<Variant> args;
    // The order of these calls is the order of the event's arguments: name, session number, file
    // name, content. The session number travels as text, as the component supplies it.
    args.push_back(Variant::Text(aNome));
    args.push_back(Variant::Text(aNumeroSessao));
    args.push_back(Variant::Text(aFileName));
    args.push_back(Variant::Text(aContent));
    FireUnlocked(kOnLog, args);
  }
  void CFeSatProgressLog(const std::string& aLogMessage) {
    if (!EventSinkConnected()) return;
    std::vector<Variant> args;
    args.push_back(Variant::Text(aLogMessage));
    FireUnlocked(kOnProgressLog, args);
  }
  // The sink runs with the member only marked as in progress, no lock of
  // ours held: what it calls gets what calls from inside an event get.
  void FireUnlocked(DISPID id, std::vector<Variant>& args) {
    // Must be in place before FireEvent and last until it returns, because uso_ tells a call made
    // by the sink from an ordinary one by this mark. As a local object it is also removed when
    // FireEvent throws.
    const TzelEmUso::Evento evento(uso_);
    FireEvent(id, args);
  }

  // One member at a time inside the component (zelCFeSatEmUso.h): another
  // thread waits for the member in progress to end, with or without a sink.
  // From inside an event (the sink's own call, on the member's thread) a
  // read or a member that works on a given document goes in; a setter or a
  // device operation is refused at once with "operação em andamento" and
  // changes nothing. A read from another thread goes in while the sink runs
  // (a sink may hand it to its UI thread and wait). A thread kept waiting
  // while one event stays out longer than EsperaDuranteEvento() is refused
  // saying so: the sink may be waiting for it.
  enum class Access { kRead, kDocument, kChange };
  // The nesting matters. The reference is taken first and so released last, after the entry has
  // been given back; the entry refers to uso_, a member of the control, and would otherwise touch
  // it after the control was gone. Guard encloses the entry because a refusal is an exception
  // thrown by uso_'s callback, and exceptions must not cross into the COM caller.
  template <class F>
  HRESULT Enter(Access access, F&& body) {
    // A sink may let go of the host's last reference inside an event: the
    // control lives until its member has returned.
    const ComPtr<IzelTavix> alive(this);
    return Guard([&] {
      const TzelEmUso::Entrada entrada(uso_, access == Access::kChange     ? TzelEmUso::Tipo::Alteracao
                                             : access == Access::kDocument ? TzelEmUso::Tipo::Documento
                                                                           : TzelEmUso::Tipo::Leitura);
      body();
    });
  }
  template <class F>
  HRESULT Run(F&& body) {
    return Enter(Access::kChange, std::forward<F>(body));
  }
  template <class F>
  HRESULT RunDocument(F&& body) {
    return Enter(Access::kDocument, std::forward<F>(body));
  }
  // The result is null (the empty text) until the member succeeds with a
  // text. What the caller left in it is not freed: an [out] argument holds
  // nothing of the caller's.
  template <class F>
  HRESULT TextResult(Access access, BSTR* out, F&& read) {
    // Checked before Enter, so a call without a place for its result neither waits for another
    // member nor starts an operation on the device.
    if (!out) return FailWithoutErrorInfo(E_POINTER);
    *out = nullptr;
    return Enter(access, [&] {
      // The text is complete before anything is allocated, so if the operation throws, the result
      // is still null and there is nothing to free. A text such as "SP" becomes a new BSTR, which
      // the caller then owns and frees under the usual COM rule; an empty text allocates nothing.
      const std::string text = read();
      if (!text.empty()) *out = Utf8ToBstr(text);
    });
  }
  // A property read.
  template <class F>
  HRESULT ReadText(BSTR* out, F&& read) {
    return TextResult(Access::kRead, out, std::forward<F>(read));
  }
  // An operation with a text result.
  template <class F>
  HRESULT Operate(BSTR* out, F&& run) {
    return TextResult(Access::kChange, out, std::forward<F>(run));
  }
  // The same for a member that works on a given document.
  template <class F>
  HRESULT OperateDocument(BSTR* out, F&& run) {
    return TextResult(Access::kDocument, out, std::forward<F>(run));
  }
  template <class T, class F>
  HRESULT ReadNumber(T* out, F&& read) {
    if (!out) return FailWithoutErrorInfo(E_POINTER);
    return Enter(Access::kRead, [&] {
      // Reading into a local first means a failed read leaves the caller's variable as it was,
      // where TextResult would have set null. T comes from the pointer, so int for QtdeCopias and
      // LONG for EmailPorta share this code.
      const T value = read();
      *out = value;
    });
  }
  template <class F>
  HRESULT ReadBool(VARIANT_BOOL* out, F&& read) {
    if (!out) return FailWithoutErrorInfo(E_POINTER);
    return Enter(Access::kRead, [&] {
      // The automation values are -1 for true and 0 for false, so the C++ bool can't be stored
      // directly: true would become 1, which a host comparing with VARIANT_TRUE takes for
      // something else.
      const bool value = read();
      *out = value ? VARIANT_TRUE : VARIANT_FALSE;
    });
  }

  // Texts the component keeps as they come.
  static std::string Text(BSTR b) { return BstrToUtf8(b); }
  // Names of files, folders, libraries, printers and servers: a NUL in one
  // is refused, the system would stop reading the name there.
  static std::string Name(BSTR b, const char* what) { return BstrToName(b, what); }
  // Settings the component keeps as 8-bit text: what the system code page
  // lacks becomes its default character, here and not at the device.
  static std::string Ansi(BSTR b) { return codepage::FromSystem(codepage::ToSystem(BstrToUtf8(b))); }
  // Documents for the device: the component converts them to the system
  // code page and refuses a character that has no form there, so the device
  // never signs a text other than the host's.
  static std::string Device(BSTR b) { return BstrToUtf8(b); }

  // Values outside an enumeration call nothing.
  static bool Membro(TCertificadoAtivacaoSatKind v) { return v >= caACSATSEFAZ && v <= caRENOVACAOICPBRASIL; }
  // Names its two values one by one, whereas the certificate check above accepts a whole range. An
  // enumerator added later is rejected here until it is listed, and there only if it falls outside
  // the two bounds.
  static bool Membro(TOpcaoCodigoAtivacaoSatKind v) { return v == caNormal || v == caEmergencia; }
  static bool Membro(TFormatoExportacaoKind v) { return v == fePDF || v == feHTML; }

  // Each name followed by the delimiter, the last one too.
  std::string ListaDeCertificados(const std::string& aDelimitador) {
    TStringList nomes;
    sat().ListarCertificados(&nomes);
    std::string lista;
    // With the names A and B and the delimiter ";" the result is "A;B;", so a host that splits on
    // the delimiter finds an empty piece at the end. An empty delimiter runs the names together.
    for (const std::string& nome : nomes.Lines()) lista += nome + aDelimitador;
    return lista;
  }
  std::string ConverterLote(const std::string& aArquivoTx2, const std::string& aVersaoEsquema) {
    // Done first, so a version text that the conversion refuses stops the member before the batch
    // is touched.
    const zel::TVersaoEsquema versao = zel::StrToVersaoEsquema(aVersaoEsquema);
    return sat().ConverterLoteParaXml(aArquivoTx2, versao);
  }

  // The control writes no log of its own: the component's refusals have
  // written theirs.
  TzelEmUso uso_{[](const std::string& aMensagem) { throw zel::Exception(aMensagem); }, nullptr};
  // Declared after uso_ because members are destroyed in reverse order: the component's events use
  // uso_, so it has to outlive the component. The destructor's explicit reset keeps to the same
  // order.
  std::unique_ptr<TzelCFeSat> FCFeSat;
};

// Reads the reporter at each failure, so one stored after the library was loaded still counts.
// Being noexcept, it would end the process if an exception escaped it.
void ReportCreationFailureToHost() noexcept { zel::com::ReportCreationFailureToHost(g_creation_reporter.load()); }

ServerClass TavixClass() {
  ServerClass c = TActiveXComponentFactory<TzelTavix>(kTavixClass, 0, 0, "Both");
  // The original creator is moved into the lambda before the lambda replaces it, so inner is the
  // factory's own function and not this wrapper. It is held by value because c is a local that is
  // gone once TavixClass returns.
  c.create = [inner = std::move(c.create)](Module& module, IUnknown* outer, REFIID iid, void** ppv) {
    const HRESULT hr = inner(module, outer, iid, ppv);
    // Only E_UNEXPECTED is reported; other failures, such as an unsupported interface, go back
    // silently. The report is an addition: the caller gets the same code in either case.
    if (hr == E_UNEXPECTED) ReportCreationFailureToHost();
    return hr;
  };
  return c;
}

const ServerClass kClasses[] = {TavixClass()};
// Globals in one source file are initialized from top to bottom, so the module, the library
// description and the class table are ready when the server receives them. Moving this definition
// above any of them would break that.
Server g_server{g_module, kTavixLib, kClasses};

// The two version texts repeat the numbers in TavixVersionInfo further down; a new version has to
// be entered in both places.
const VersionEntry kVersionEntries[] = {
    {"CompanyName", "zel"},
    {"FileDescription", "Tavix: controle ActiveX do componente CF-e SAT"},
    {"FileVersion", "1.7.4.42192"},
    {"InternalName", "Tavix"},
    {"OriginalFilename", "Tavix"},
    {"ProductName", "Tavix"},
    {"ProductVersion", "1.7.4.42192"},
    {"OleSelfRegister", ""},
};

}  // namespace

// Defined outside the unnamed namespace so that it has external linkage and a test's own file can
// refer to it when linked with this one.
std::atomic<seams::ComponentFactory> seams::component_factory{nullptr};

}  // namespace zel::control

using namespace zel::com;

// Only the entry points leave the library.
#define TAVIX_EXPORT __attribute__((visibility("default")))

extern "C" {

TAVIX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  return zel::control::g_server.GetClassObject(clsid, iid, ppv);
}
// COM asks this before unloading the library: S_OK lets it go, S_FALSE keeps it loaded.
TAVIX_EXPORT HRESULT DllCanUnloadNow() { return zel::control::g_server.CanUnloadNow(); }
// Registration and its removal use the same machine-wide scope; changing one without the other
// would leave entries behind.
TAVIX_EXPORT HRESULT DllRegisterServer() { return zel::control::g_server.Register(Scope::kMachine); }
TAVIX_EXPORT HRESULT DllUnregisterServer() { return zel::control::g_server.Unregister(Scope::kMachine); }
// Fixes no scope of its own, unlike the two functions above: the flag and the command line go to
// the server as they came.
TAVIX_EXPORT HRESULT DllInstall(BOOL install, LPCOLESTR cmd_line) {
  return zel::control::g_server.Install(install, cmd_line);
}

// Replaces an earlier reporter, and null removes it. A host that wants to hear of a failed
// creation has to call this before it creates the control.
TAVIX_EXPORT void TavixSetCreationReporter(zel::control::CreationReporter reporter) {
  zel::control::g_creation_reporter.store(reporter);
}

// A const object at namespace scope has internal linkage in C++, even inside an extern "C" block.
// This declaration gives it external linkage and default visibility, without which the definition
// below would not leave the library.
extern TAVIX_EXPORT const zel::control::VersionInfo TavixVersionInfo;
// The number groups match the "1.7.4.42192" texts in the table. The table is passed as a pointer,
// which carries no length, so the count is worked out from the array's size, eight at present, and
// follows when entries are added or removed.
const zel::control::VersionInfo TavixVersionInfo{
    {1, 7, 4, 42192},
    {1, 7, 4, 42192},
    zel::control::kVersionEntries,
    static_cast<int>(sizeof zel::control::kVersionEntries / sizeof zel::control::kVersionEntries[0])};

}  // extern "C"
