// The common ancestor of components that talk to government web services:
// environment, state code, CNPJ, server lists of both environments, the
// request/answer log, the configuration INI file, the transport hook that
// applies time-outs, proxy and client certificate to every request, schema
// validation of outgoing XML, printing through a print driver library and
// e-mail through the suite's SMTP sender.
//
// Paths use "/"; relative ones count from the host folder (GetActualDir).
// The transport hook's Data is the TzelHttpRequest about to go out (from the
// SOAP client or the HTTP client), HTTPReqResp an optional THTTPReqResp.
#pragma once

#include "legacy/zelGovExport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "legacy/zelQuorinWS.h"
#include "legacy/zelType.h"
#include "legacy/zelUtils.h"
#include "zel/platform/ini.h"
#include "zelgovx/mail.h"

namespace zel::gov {

inline constexpr int C_EMAILTIMEOUT = 30000;
inline constexpr const char* C_EMAILSECTION = "MAIL";

// Print driver exports: Params then XML, zero-terminated UTF-16, no result.
using TVisualizar = void (*)(const char16_t* Params, const char16_t* XML);
using TImprimir = TVisualizar;
using TEditar = TVisualizar;
using TExportar = TVisualizar;

class ZEL_GOV_EXPORT TzelPrintSettings {
 public:
  TzelPrintSettings() : FParams(std::make_unique<TStringList>()) {}
  virtual ~TzelPrintSettings() = default;
  virtual std::string GetDriverDLL() const { return FDriverDLL; }
  virtual TStringList& GetParams() { return *FParams; }
  virtual void SetDriverDLL(const std::string& aValue) { FDriverDLL = aValue; }
  // Takes the list over.
  virtual void SetParams(std::unique_ptr<TStringList> aValue) {
    FParams = aValue ? std::move(aValue) : std::make_unique<TStringList>();
  }

 private:
  std::string FDriverDLL;
  std::unique_ptr<TStringList> FParams;
};

class ZEL_GOV_EXPORT TzelEmailSettings {
 public:
  virtual ~TzelEmailSettings() = default;
  virtual std::string GetAssunto() const { return fAssunto; }
  virtual bool GetAutenticacao() const { return fAutenticacao; }
  virtual std::string GetCC() const { return fCC; }
  virtual std::string GetCCo() const { return fCCo; }
  virtual std::string GetEmailDestinatario() const { return fEmailDestinatario; }
  virtual std::string GetEmailRemetente() const { return fEmailRemetente; }
  virtual std::string GetMensagem() const { return fMensagem; }
  virtual int GetPorta() const { return fPorta; }
  virtual std::string GetSenha() const { return fSenha; }
  virtual std::string GetServidorSmtp() const { return fServidorSmtp; }
  virtual std::string GetUsuario() const { return fUsuario; }
  virtual int GetTimeOut() const { return fTimeOut; }
  virtual void SetAssunto(const std::string& v) { fAssunto = v; }
  virtual void SetAutenticacao(bool v) { fAutenticacao = v; }
  virtual void SetCC(const std::string& v) { fCC = v; }
  virtual void SetCCo(const std::string& v) { fCCo = v; }
  virtual void setEmailDestinatario(const std::string& v) { fEmailDestinatario = v; }
  virtual void SetEmailRemetente(const std::string& v) { fEmailRemetente = v; }
  virtual void SetMensagem(const std::string& v) { fMensagem = v; }
  virtual void SetPorta(int v) { fPorta = v; }
  virtual void SetSenha(const std::string& v) { fSenha = v; }
  virtual void SetServidorSmtp(const std::string& v) { fServidorSmtp = v; }
  virtual void SetUsuario(const std::string& v) { fUsuario = v; }
  virtual void SetTimeOut(int v) { fTimeOut = v; }

 private:
  std::string fCC, fCCo, fSenha, fServidorSmtp, fEmailRemetente, fMensagem;
  int fPorta = 0;
  std::string fUsuario, fAssunto;
  bool fAutenticacao = false;
  std::string fEmailDestinatario;
  int fTimeOut = C_EMAILTIMEOUT;
};

// What the hook sets on a transport object besides the request itself.
struct ZEL_GOV_EXPORT THTTPReqResp {
  std::string Agent;
  std::string Proxy;
  std::string UserName;
  std::string Password;
};

using TOnLogEvent = std::function<void(const std::string& aNome, const std::string& aID, const std::string& aFileName)>;

class ZEL_GOV_EXPORT TzelCustomGov : public TzelXMLExtension {
 public:
  TzelCustomGov();
  ~TzelCustomGov() override;

  void SaveConfig(const std::string& aParam = "") override;
  void LoadConfig(const std::string& aParam = "") override;

  virtual TStringList& GetLocalList() { return *FLocalList; }
  virtual void SetLocalList(std::unique_ptr<TStringList> aValue);
  virtual std::string GetArquivoServidoresHom() const;
  virtual std::string GetArquivoServidoresProd() const;
  virtual std::string GetDiretorioLog() const;
  // Loads the list of the current environment first.
  virtual zel::ini::TCustomIniFile& GetServersIni();
  virtual std::string GetAppFolder() const;
  virtual std::string GetLogFileName(const std::string& aNome, const std::string& aID) const;
  virtual std::string GetLocal() const { return FLocal; }
  virtual std::string GetTipoAmbiente() const;
  virtual std::string GetCNPJ() const { return FCNPJ; }
  virtual TAmbienteKind GetAmbiente() const { return FAmbiente; }
  virtual bool GetValidarEsquemaAntesEnvio() const { return FValidarEsquemaAntesEnvio; }
  virtual TOnLogEvent GetOnLog() const { return FOnLog; }
  virtual std::int32_t GetTimeOut() const { return FTimeOut; }
  virtual bool GetIgnoreInvalidCertificates() const { return FIgnoreInvalidCertificates; }
  virtual TStringList& GetErrosValidador() { return *FErrosValidador; }
  virtual TzelEmailSettings& GetEmailSettings() { return *FEmailSettings; }
  virtual TzelPrintSettings& GetPrintSettings() { return *FPrintSettings; }
  virtual void SetDiretorioLog(const std::string& aValue) { FDiretorioLog = aValue; }
  virtual void SetErrosValidador(std::unique_ptr<TStringList> aValue);
  virtual void SetOnLog(TOnLogEvent aValue) { FOnLog = std::move(aValue); }
  virtual void SetArquivoServidoresHom(const std::string& aValue) { FArquivoServidoresHom = aValue; }
  virtual void SetArquivoServidoresProd(const std::string& aValue) { FArquivoServidoresProd = aValue; }
  virtual void SetPrintSettings(std::unique_ptr<TzelPrintSettings> aValue);
  virtual void SetValidarEsquemaAntesEnvio(bool aValue) { FValidarEsquemaAntesEnvio = aValue; }
  // Kept for the settings' sake: server certificates are always verified.
  virtual void SetIgnoreInvalidCertificates(bool aValue) { FIgnoreInvalidCertificates = aValue; }
  virtual void SetTimeOut(std::int32_t aValue) { FTimeOut = aValue; }
  virtual void SetEmailSettings(std::unique_ptr<TzelEmailSettings> aValue);
  virtual void SetLocal(const std::string& aValue);
  virtual void SetCNPJ(const std::string& aValue) { FCNPJ = aValue; }
  virtual void SetAmbiente(TAmbienteKind aValue) { FAmbiente = aValue; }
  virtual void LoadIniFile(const std::string& aFileName);
  virtual void ExecutarMetodoDLL(const std::string& aDriverDLL, const std::string& aMetodo, const std::string& aXML);
  virtual void LoadEmailSettings(zel::govx::MailSettings& aMailer);
  virtual void LoadServers();
  virtual std::string GetLocalCode() const;
  // Bare file name of the configuration INI used when none is given.
  virtual std::string GetDefaultConfigFile() = 0;
  virtual void SetupConfig(const std::string& aFileName, bool aAllowMissing);
  virtual void TearDownConfig();
  // Before-post hook of a request (Data: a TzelHttpRequest): TimeOut > 0
  // bounds connecting and each wait (else the transport's defaults); the
  // proxy and the chosen client certificate go on the request too.
  virtual void GetValidCertificate(void* HTTPReqResp, void* Data);
  // The holder's one-argument form stays callable on a component.
  using TzelXMLExtension::GetValidCertificate;
  // The hook in the shape transports take.
  TOnGetValidCertificate TransportHook() {
    return [this](void* aReq, void* aData) { GetValidCertificate(aReq, aData); };
  }
  virtual void ValidarXML(const std::string& aXml);
  virtual void ValidarXML(const std::string& aXml, const std::string& aNameSpace, const std::string& aSchemaFile);
  virtual void SetupProxy(THTTPReqResp& aHTTPReqResp);
  // Appends aConteudo to the log; returns the full name of the file written.
  virtual std::string Log(const std::string& aConteudo, const std::string& aNome, const std::string& aID,
                          const std::string& aFileName = "");
  virtual void DoOnLog(const std::string& aNome, const std::string& aID, const std::string& aFileName);
  virtual std::string ConvertUTF8ToString(const std::string& aText) const;
  virtual bool EnviarEmail(const std::string& aEmailDestinatario, const TStringList* aAnexos);
  virtual void Imprimir(const std::string& aXML);
  virtual void Visualizar(const std::string& aXML);
  virtual void Editar(const std::string& aXML);
  virtual void Exportar(const std::string& aXML);
  virtual std::string Escape(const std::string& aText) const { return TzelEscUn::Escape(aText); }
  virtual std::string UnEscape(const std::string& aText) const { return TzelEscUn::Unescape(aText); }
  virtual std::string ObterCNPJCertificado();

  // The sender used by EnviarEmail (tests put a recorder in its place).
  void SetMailer(std::unique_ptr<zel::govx::IMailer> aMailer) { FMailer = std::move(aMailer); }

 protected:
  // Runs once inside the constructor, before the server-list names are set.
  virtual void InitializeDefaults() = 0;
  // Call from the descendant's constructor (virtual calls do not reach it
  // from ours).
  void Initialize();

 private:
  void ValidationResult(const std::string& aErrors);

  std::string FArquivoServidoresHom = "nfeServidoresHom.ini";
  std::string FArquivoServidoresProd = "nfeServidoresProd.ini";
  std::unique_ptr<TzelPrintSettings> FPrintSettings;
  std::unique_ptr<TzelEmailSettings> FEmailSettings;
  std::unique_ptr<TStringList> FErrosValidador;
  std::unique_ptr<zel::ini::TCustomIniFile> FServersIni;
  TAmbienteKind FAmbiente = akHomologacao;
  std::string FDiretorioLog = "Log/";
  bool FValidarEsquemaAntesEnvio = false;
  TOnLogEvent FOnLog;
  bool FIgnoreInvalidCertificates = false;
  std::int32_t FTimeOut = 0;
  std::string FCNPJ;
  std::string FLocal = "SP";
  std::unique_ptr<TStringList> FLocalList;
  std::unique_ptr<zel::ini::TCustomIniFile> FOwnedConfig;
  std::unique_ptr<zel::govx::IMailer> FMailer;
  bool FInitialized = false;
};

// Unloads the print driver library shared by every component (the next
// print call loads the configured one again).
ZEL_GOV_EXPORT void UnloadPrintDriver();

}  // namespace zel::gov
