// TzelCFeSat: the one component through which a host program drives a SAT
// device. It holds the settings every device operation needs, binds the
// device maker's driver library and runs every operation of the public SAT
// function set, with request and answer logs and backup copies.
//
// Calls during a call: one call at a time runs inside the component; a
// thread that is not inside one of its events waits for the call in progress
// to end. From inside an event (OnProgressLog, OnLog, OnXmlCopiaSeguranca) a
// handler may read every property and work on a given document: the print,
// preview, edit and export entry points, the e-mails, GerarSignAC,
// ListarCertificados and ConverterLoteParaXml (another batch). Device
// operations, setters and the configuration are refused there at once with
// EzelCFeSatException "operação em andamento" and change nothing. A thread
// that waits while the call in progress has one event out for longer than
// EsperaDuranteEvento() is refused saying so (the handler may be waiting for
// it). Refusals go to the error log in DiretorioLogErro, the first of a call
// and then their count. Reading a property is not checked: read from the
// calling thread or from inside an event.
#pragma once

#include "cfesat/zelCFeSatExport.h"

#include <memory>
#include <string>
#include <vector>

#include "cfesat/zelCFeSatEmUso.h"
#include "cfesat/zelCFeSatException.h"  // what its operations throw
#include "cfesat/zelCFeSatType.h"
#include "zel/platform/dynlib.h"
#include "zel/platform/strings.h"

namespace zel {

class TzelGovX;
class TzelCFeSatConverter;
class IzelCFeSatImpressor;
namespace ini {
class TCustomIniFile;
}
namespace detail {
struct OperacaoSat;  // one row of the device-operation table
}

// The fifteen driver functions: 32-bit integers and NUL-terminated 8-bit
// texts in, a NUL-terminated 8-bit answer out that belongs to the driver.
extern "C" {
using TAtivarSAT = const char* (*)(int, int, const char*, const char*, int);
using TAtualizarSoftwareSAT = const char* (*)(int, const char*);
using TBloquearSAT = const char* (*)(int, const char*);
using TDesbloquearSAT = const char* (*)(int, const char*);
using TTesteFimAFim = const char* (*)(int, const char*, const char*);
using TConsultarStatusOperacional = const char* (*)(int, const char*);
using TConsultarNumeroSessao = const char* (*)(int, const char*, int);
using TConfigurarInterfaceDeRede = const char* (*)(int, const char*, const char*);
using TConsultarSAT = const char* (*)(int);
using TExtrairLogs = const char* (*)(int, const char*);
using TEnviarDadosVenda = const char* (*)(int, const char*, const char*);
using TCancelarUltimaVenda = const char* (*)(int, const char*, const char*, const char*);
using TTrocarCodigoDeAtivacao = const char* (*)(int, const char*, int, const char*, const char*);
using TComunicarCertificadoICPBRASIL = const char* (*)(int, const char*, const char*);
using TAssociarAssinatura = const char* (*)(int, const char*, const char*, const char*);
}

class ZEL_CFESAT_EXPORT TzelCFeSat {
 public:
  TzelCFeSat();
  virtual ~TzelCFeSat();
  TzelCFeSat(const TzelCFeSat&) = delete;
  TzelCFeSat& operator=(const TzelCFeSat&) = delete;

  // Properties -----------------------------------------------------------------
  const TOnProgressLog& OnProgressLog() const { return FOnProgressLog; }
  void SetOnProgressLog(TOnProgressLog aValue) {
    const TzelEmUso::Entrada entrada = Entrar();
    FOnProgressLog = std::move(aValue);
  }

  // Created on first read.
  TConfigImpressaoCFe& ConfigImpressaoCFe() { return GetConfigImpressaoCFe(); }
  TConfigImpressaoCFe& GetConfigImpressaoCFe();
  // The component holds the given object from then on.
  void SetConfigImpressaoCFe(std::unique_ptr<TConfigImpressaoCFe> aValue);

  const std::string& NomeDllSat() const { return FNomeDllSat; }
  // Releases a loaded driver library; the next operation loads the new one.
  void SetNomeDllSat(const std::string& aValue);

  const std::string& CodigoAtivacao() const { return FCodigoAtivacao; }
  void SetCodigoAtivacao(const std::string& aValue) {
    const TzelEmUso::Entrada entrada = Entrar();
    FCodigoAtivacao = aValue;
  }
  const std::string& CnpjContribuinte() const { return FCnpjContribuinte; }
  void SetCnpjContribuinte(const std::string& aValue) {
    const TzelEmUso::Entrada entrada = Entrar();
    FCnpjContribuinte = aValue;
  }
  const std::string& CnpjSoftwareHouse() const { return FCnpjSoftwareHouse; }
  void SetCnpjSoftwareHouse(const std::string& aValue) {
    const TzelEmUso::Entrada entrada = Entrar();
    FCnpjSoftwareHouse = aValue;
  }
  const std::string& UF() const { return FUF; }
  void SetUF(const std::string& aValue);  // stored upper-cased

  // The owned certificate-name list; callers set its text. Its Text (lines
  // ended by CR LF) goes to the server.
  TStringList& NomeCertificado() { return FNomeCertificado; }

  // Folders: the getters return the expanded folder ending with "/".
  std::string DiretorioTemplates() { return GetDiretorioTemplates(); }
  std::string GetDiretorioTemplates();
  void SetDiretorioTemplates(const std::string& aValue) {
    const TzelEmUso::Entrada entrada = Entrar();
    FDiretorioTemplates = aValue;
  }
  std::string DiretorioEsquemas() { return GetDiretorioEsquemas(); }
  std::string GetDiretorioEsquemas();
  void SetDiretorioEsquemas(const std::string& aValue) {
    const TzelEmUso::Entrada entrada = Entrar();
    FDiretorioEsquemas = aValue;
  }
  std::string DiretorioLog() { return GetDiretorioLog(); }
  std::string GetDiretorioLog();
  void SetDiretorioLog(const std::string& aValue);  // creates the folder
  std::string DiretorioLogErro() const { return GetDiretorioLogErro(); }
  std::string GetDiretorioLogErro() const;
  void SetDiretorioLogErro(const std::string& aValue);  // creates the folder
  std::string DiretorioCopiaSeguranca() { return GetDiretorioCopiaSeguranca(); }
  std::string GetDiretorioCopiaSeguranca();
  void SetDiretorioCopiaSeguranca(const std::string& aValue);  // creates the folder

  const TOnLogEventCFeSAT& OnLog() const { return FOnLog; }
  void SetOnLog(TOnLogEventCFeSAT aValue) {
    const TzelEmUso::Entrada entrada = Entrar();
    FOnLog = std::move(aValue);
  }
  // Raised with the full name of each backup written: a sale's or a
  // cancellation's own, and any coupon a killed process left unfinished in a
  // folder where a call writes a backup or a log, finished by that call
  // although it belongs to another sale; only the name (the key in it)
  // tells which is which.
  const TOnXmlCopiaSegurancaEvent& OnXmlCopiaSeguranca() const { return FOnXmlCopiaSeguranca; }
  void SetOnXmlCopiaSeguranca(TOnXmlCopiaSegurancaEvent aValue) {
    const TzelEmUso::Entrada entrada = Entrar();
    FOnXmlCopiaSeguranca = std::move(aValue);
  }

  std::string Versao() const { return "1.7.4.42192"; }
  void SetVersao(const std::string&) {}  // read-only in effect

  TInterfaceRede& ConfiguracaoInterfaceDeRede() { return *FInterfaceDeRede; }
  void SetConfiguracaoInterfaceDeRede(std::unique_ptr<TInterfaceRede> aValue);

  bool ValidarEsquemaAntesEnvio() const { return FValidarEsquemaAntesEnvio; }
  void SetValidarEsquemaAntesEnvio(bool aValue) {
    const TzelEmUso::Entrada entrada = Entrar();
    FValidarEsquemaAntesEnvio = aValue;
  }
  bool UtilizarEmuladorSefaz() const { return FUtilizarEmuladorSefaz; }
  void SetUtilizarEmuladorSefaz(bool aValue) {
    const TzelEmUso::Entrada entrada = Entrar();
    FUtilizarEmuladorSefaz = aValue;
  }

  // Created on first read.
  TzelEmailSettings& EmailSettings() { return GetEmailSettings(); }
  TzelEmailSettings& GetEmailSettings();

  // Configuration file ------------------------------------------------------------
  // Loads the settings from an INI file (empty name: "cfesatConfig.ini"
  // beside the executable) and the driver library named there. All or
  // nothing: on failure the component, its settings and its loaded driver
  // are exactly as before.
  void LoadConfig(const std::string& aConfigFile);
  // The same from the caller's object, which stays the caller's.
  void LoadConfig(ini::TCustomIniFile* aIniContent);
  void SaveConfig(const std::string& aConfigFile);
  void SaveConfig(ini::TCustomIniFile* aIniContent);

  // Driver library ------------------------------------------------------------------
  // Loads the library if needed and resolves all fifteen functions again.
  void LoadDllFunctions();
  bool DllCarregada() const { return FHandleDll.Loaded(); }

  // Device operations: each returns the decoded answer of the device.
  std::string EnviarDadosVenda(int aNumeroSessao, const std::string& aDadosVenda);
  std::string CancelarUltimaVenda(int aNumeroSessao, const std::string& aChave, const std::string& aCNPJSoftwareHouse,
                                  const std::string& aCNPJCPFDestinatario, const std::string& aNumeroCaixa,
                                  const std::string& aSignAC);
  std::string AtivarSAT(int aNumeroSessao, TCertificadoAtivacaoSat aCertificadoAtivacao);
  std::string AtualizarSoftwareSAT(int aNumeroSessao);
  std::string BloquearSAT(int aNumeroSessao);
  std::string DesbloquearSAT(int aNumeroSessao);
  std::string ComunicarCertificadoICPBRASIL(int aNumeroSessao, const std::string& aCertificado);
  std::string ConfigurarInterfaceDeRede(int aNumeroSessao, const std::string& aDadosConfiguracao);
  std::string ConsultarNumeroSessao(int aNumeroSessao, int aNumeroSessaoConsulta);
  std::string ConsultarSAT(int aNumeroSessao);
  std::string ConsultarStatusOperacional(int aNumeroSessao);
  std::string ExtrairLogs(int aNumeroSessao);
  std::string TesteFimAFim(int aNumeroSessao, const std::string& aDadosVenda);
  std::string TrocarCodigoDeAtivacao(int aNumeroSessao, TOpcaoCodigoAtivacaoSat aOpcao, const std::string& aNovoCodigo,
                                     const std::string& aConfirmacaoNovoCodigo);

  // TX2 batch (file name or text) to CF-e XML, one per line.
  std::string ConverterLoteParaXml(const std::string& ArquivoLoteTx2, TVersaoEsquema aVersaoEsquema);

  // Extract of a sale batch or of a cancellation (AD and ADC XML): print,
  // preview, open in the designer, export. An empty model uses the print
  // settings' model. A parameter value with a line break is refused. An
  // export with no target (there is no save dialog) ends without exporting.
  void ImprimirCFeSAT(const std::string& aLoteNotas, const std::string& aArquivoModelo, const std::string& aImpressora);
  void VisualizarCFeSAT(const std::string& aLoteNotas, const std::string& aArquivoModelo);
  void EditarCFeSAT(const std::string& aLoteNotas, const std::string& aArquivoModelo);
  void ExportarCFeSAT(const std::string& aLoteNotas, const std::string& aArquivoModelo, TFormatoExportacao aFormato,
                      const std::string& aSalvarComo);
  void ImprimirCFeSATCancelada(const std::string& aADNota, const std::string& aADCNota,
                               const std::string& aArquivoModelo, const std::string& aImpressora);
  void VisualizarCFeSATCancelada(const std::string& aADNota, const std::string& aADCNota,
                                 const std::string& aArquivoModelo);
  void EditarCFeSATCancelada(const std::string& aADNota, const std::string& aADCNota,
                             const std::string& aArquivoModelo);
  void ExportarCFeSATCancelada(const std::string& aADNota, const std::string& aADCNota,
                               const std::string& aArquivoModelo, TFormatoExportacao aFormato,
                               const std::string& aSalvarComo);

  // E-mail to EmailSettings().EmailDestinatario() of a sale (its AD XML), or
  // of a cancellation (its ADC XML, then the AD of the cancelled sale), each
  // given as the XML text or the name of a file holding it. The XML files and,
  // with AnexarImpressaoPDF, their PDF extracts are written to a folder of
  // their own (owner only) under the temporary folder, which is removed
  // before the call returns, whether it succeeds or fails. Only a 44-digit
  // key names those files. The SMTP settings are pushed to the server first.
  void EnviarCFeSATDestinatario(const std::string& aXmlADDestinatario);
  void EnviarCFeSATDestinatarioCancelada(const std::string& aXmlDestinatarioADC, const std::string& aXmlDestinatarioAD);

  // SignAC and certificates.
  std::string GerarSignAC(const std::string& aCNPJContribuinte, const std::string& aCNPJSoftwareHouse);
  std::string AssociarAssinatura(int aNumeroSessao);
  std::string AssociarAssinaturaSignAC(int aNumeroSessao, const std::string& aCNPJContribuinte,
                                       const std::string& aCNPJSoftwareHouse, const std::string& aSignAC);
  // Fills the caller's list; a null list fails.
  void ListarCertificados(TStringList* aList);

 protected:
  // Every progress message of the component goes through it.
  virtual void DoOnProgressLog(const std::string& aLogMessage);
  // Rebuilds the print parameter lines from the print settings.
  virtual void CarregarConfiguracoesImpressao();

  // The print component, created on first use.
  IzelCFeSatImpressor& GetCFeSatPrint();
  void GetParametroArquivoModeloRTM(const std::string& aArquivoModelo);
  void CheckXmlsParaCancelamentoValidos(const std::string& aADNota, const std::string& aADCNota);
  std::string tratarCaminhoExportacao(TFormatoExportacao aFormato, const std::string& aSalvarComo);

  // The content of aConteudo when it names an existing file (in UTF-8, read
  // in the encoding the document declares), else aConteudo itself.
  std::string CarregaConteudoOuArquivo(const std::string& aConteudo);
  // A coupon of an e-mail: its text to read (as CarregaConteudoOuArquivo
  // gives it) and the bytes to attach (a file's own bytes).
  struct DocumentoEmail {
    std::string texto, bytes;
  };
  DocumentoEmail CarregaDocumentoEmail(const std::string& aConteudo);
  // Writes an attachment (owner-only file) and checks that it is there.
  void SalvarAnexoTemporario(const std::string& aArquivo, const std::string& aConteudo);

  // Precondition chain run first by every device operation.
  void CheckParams(int aNumeroSessao);
  // The same for AssociarAssinaturaSignAC, with its own arguments.
  void CheckParamsSignAC(int aNumeroSessao, const std::string& aCNPJContribuinte, const std::string& aCNPJSoftwareHouse,
                         const std::string& aSignAC);
  void DetectFunctionDll(const char* aName, void** aEntry);

  // The TX2 converter, handed the error-log and template folders and the
  // progress event on every call.
  TzelCFeSatConverter& GetConversor();
  // The component's zelGovX object, with the certificate name and e-mail
  // settings pushed on every call.
  TzelGovX& GetGov();
  void DoOnLog(const std::string& aNome, const std::string& aNumeroSessao, const std::string& aFileName,
               const std::string& aContent);
  void DoOnXmlCopiaSeguranca(const std::string& aFileName);

  // The file that a path given to LoadConfig or SaveConfig designates. For
  // a save, a name found nowhere is the executable's folder and that name,
  // never the default file.
  std::string GetINIFilePath(const std::string& aPath, bool aParaSalvar = false) const;
  // Writes one request or answer log file and raises OnLog.
  void Log(const std::string& aContent, const std::string& aNome, const std::string& aNumeroSessao,
           const std::string& aExtensao, const std::string& aDiretorio);
  // Schema validation of every CF-e of the text.
  void ValidarXmlEsquema(const std::string& aXml);
  std::string LoadTemplate(const std::string& aNome);
  // Decodes a signed document returned by the device and saves its backup copy.
  void SalvarXMLCopiaSeguranca(const std::string& aXml, const std::string& aTipo);
  // Finishes or removes what killed backup writes left in the folder.
  void ConcluirCopiasInterrompidas(const std::string& aPasta);

  // Driver entries; nullptr while unresolved.
  TAtivarSAT FAtivarSat = nullptr;
  TConsultarSAT FConsultarSat = nullptr;
  TBloquearSAT FBloquearSat = nullptr;
  TDesbloquearSAT FDesbloquearSat = nullptr;
  TTesteFimAFim FTesteFimAFim = nullptr;
  TConsultarStatusOperacional FConsultarStatusOperacional = nullptr;
  TConsultarNumeroSessao FConsultarNumeroSessao = nullptr;
  TConfigurarInterfaceDeRede FConfigurarInterfaceDeRede = nullptr;
  TExtrairLogs FExtrairLogs = nullptr;
  TEnviarDadosVenda FEnviarDadosVenda = nullptr;
  TCancelarUltimaVenda FCancelarUltimaVenda = nullptr;
  TTrocarCodigoDeAtivacao FTrocarCodigoDeAtivacao = nullptr;
  TComunicarCertificadoICPBRASIL FComunicarCertificadoICPBRASIL = nullptr;
  TAssociarAssinatura FAssociarAssinatura = nullptr;
  TAtualizarSoftwareSAT FAtualizarSoftwareSAT = nullptr;

 private:
  using Operacao = detail::OperacaoSat;
  // Held by every operation and setter for its whole run.
  TzelEmUso::Entrada Entrar(TzelEmUso::Tipo aTipo = TzelEmUso::Tipo::Alteracao);
  // The same for the members that work on a given document.
  TzelEmUso::Entrada EntrarDocumento() { return Entrar(TzelEmUso::Tipo::Documento); }
  // Hands a converter the error-log and template folders and the progress event.
  void ConfigurarConversor(TzelCFeSatConverter& aConversor);
  class ImpressaoPropria;
  // Runs one device operation: aRequisicao is the document to log (or what
  // aPreparar builds inside the wrapped region).
  std::string Executar(const Operacao& aOperacao, int aNumeroSessao, std::string aRequisicao,
                       const std::function<std::string()>& aPreparar,
                       const std::function<const char*(const std::string& aRequisicao)>& aChamar);
  [[noreturn]] void RelancarComoOperacao(const Operacao& aOperacao, const std::string& aMensagem);
  // After the device signed: backup, end message and answer log, none of
  // which may turn the answer into a failure.
  void ConcluirDocumentoAssinado(const Operacao& aOperacao, const std::string& aXml, const std::string& aResposta,
                                 const std::string& aSessao);
  // Runs a host's event handler; after the device has signed, a handler's
  // exception is written to the error log and goes no further.
  void ChamarTratador(const char* aEvento, const std::function<void()>& aTratador);
  template <typename Entry>
  Entry Entrada(Entry aEntry, const char* aNome) const;
  void ReleaseDll();
  struct ConfiguracaoLida;
  // Reads and decrypts every setting of the file into aLida.
  void LerConfiguracoes(ini::TCustomIniFile& aIni, ConfiguracaoLida& aLida);
  // Loads the named library; on failure the current one stays, untouched.
  void TrocarDll(const std::string& aNomeDll);
  void AplicarConfiguracoes(const ConfiguracaoLida& aLida);
  // Reads everything, reports aFinalizou, loads the driver and only then
  // applies: all or nothing.
  void CarregarConfiguracoes(ini::TCustomIniFile& aIni, const std::string& aFinalizou);
  void SalvarConfiguracoes(ini::TCustomIniFile& aIni);
  void CheckDriverFile();
  void CheckUFCodigoSessao(int aNumeroSessao);
  void ConfigurarPropriedades();
  void ConfigurarEmailSettings();
  // Sets a print parameter line (an empty value removes it).
  void SetParametroImpressao(const std::string& aNome, const std::string& aValor);
  // Hands the lines and the XML to the print component and runs aChamada.
  void ExecutarImpressao(const std::string& aXml, const char* aAntes, void (IzelCFeSatImpressor::*aChamada)(),
                         const char* aFim);
  // E-mail steps; aCancelamento picks the failure class of the operation.
  // The key of an attachment's XML (aTipo "AD" or "ADC"): only 44 digits may
  // name its files.
  std::string ChaveDoAnexo(const std::string& aXml, const char* aTipo, bool aCancelamento);
  // Refuses a blank recipient before any attachment is made.
  void ChecarDestinatario(bool aCancelamento);
  // Exports the extract of aAD (with aADCNota: of the cancellation) as PDF
  // to aPdf and checks that the file came out.
  void ExportarAnexoPdf(const std::string& aAD, const std::string* aADCNota, const std::string& aPdf,
                        bool aCancelamento);
  // The export of a batch or, with aADCNota, of a cancellation.
  void ExportarExtrato(const std::string& aXml, const std::string* aADCNota, const std::string& aArquivoModelo,
                       TFormatoExportacao aFormato, const std::string& aSalvarComo, const char* aFim);

  TOnProgressLog FOnProgressLog;
  std::string FNomeDllSat;
  sys::DynLib FHandleDll;
  std::string FCodigoAtivacao;
  std::string FCnpjContribuinte;
  std::string FUF;
  std::string FCnpjSoftwareHouse;
  TStringList FNomeCertificado;
  TStringList FPrintSettings;
  std::unique_ptr<TConfigImpressaoCFe> FConfigImpressaoCFe;
  std::string FDiretorioTemplates, FDiretorioEsquemas, FDiretorioLog, FDiretorioLogErro, FDiretorioCopiaSeguranca;
  bool FValidarEsquemaAntesEnvio = false;
  bool FUtilizarEmuladorSefaz = false;
  bool FAposAssinatura = false;  // the device has signed: the host's handlers stop nothing
  bool FConvertendo = false;     // the converter is in use by a call on this component
  bool FImprimindo = false;      // the print component and its lines are in use
  TOnLogEventCFeSAT FOnLog;
  TOnXmlCopiaSegurancaEvent FOnXmlCopiaSeguranca;
  std::unique_ptr<TInterfaceRede> FInterfaceDeRede;
  std::unique_ptr<TzelEmailSettings> FEmailSettings;
  std::unique_ptr<TzelGovX> FGov;
  std::unique_ptr<IzelCFeSatImpressor> FCFeSatPrint;
  std::unique_ptr<ini::TCustomIniFile> FConfigINI;
  std::unique_ptr<TzelCFeSatConverter> FCFeSatConverter;
  TzelEmUso FEmUso;
};

}  // namespace zel
