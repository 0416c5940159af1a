// The certificate holder: chooses one certificate of a store location by its
// subject name ("CN=..., OU=..., O=..., C=BR") and keeps its key's provider
// and container and its data; sets and checks a token's PIN; lists, removes
// and checks certificates; gives the chosen certificate to a TLS client; and
// keeps its settings in one section of a configuration INI file.
// TzelXMLExtension adds templates, schema folder and XML signing.
//
// The PIN is kept in memory only in a masked form and never appears in a
// message; on file it is written in the suite's protected form.
#pragma once

#include "legacy/zelGovExport.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "legacy/zelSigner.h"
#include "legacy/zelType.h"
#include "legacy/zelUtils.h"
#include "zel/platform/ini.h"

namespace zel::gov {

using TOnCheckCertificateEvent = std::function<void(std::string& CertificateName)>;

class ZEL_GOV_EXPORT TzelCertificateHolder {
 public:
  TzelCertificateHolder();
  virtual ~TzelCertificateHolder();
  TzelCertificateHolder(const TzelCertificateHolder&) = delete;
  TzelCertificateHolder& operator=(const TzelCertificateHolder&) = delete;

  virtual bool GetConexaoSegura() const { return FConexaoSegura; }
  virtual void SetConexaoSegura(bool aValue) { FConexaoSegura = aValue; }
  virtual TOnCheckCertificateEvent GetOnCheckCertificate() const { return fOnCheckCertificate; }
  virtual void SetOnCheckCertificate(TOnCheckCertificateEvent aValue) { fOnCheckCertificate = std::move(aValue); }
  // Assigning its text (SetText) looks the certificate up at once.
  virtual TzelCertString& GetNomeCertificado() { return *fNomeCertificado; }
  virtual zel::ini::TCustomIniFile* GetConfigINI() const { return fConfigINI; }
  virtual std::string GetSectionINI() const { return fSectionINI; }
  virtual std::string GetProxy() const { return FProxy; }
  virtual std::string GetSenha() const { return FSenha; }
  virtual TCertificadoKind GetTipoCertificado() const { return FTipoCertificado; }
  virtual std::string GetUsuario() const { return FUsuario; }
  virtual void SetNomeCert(const std::string& aText);
  // Copies the lines, then looks the certificate up.
  virtual void SetNomeCertificado(const TStringList& aValue);
  virtual void SetProxy(const std::string& aValue) { FProxy = aValue; }
  virtual void SetSenha(const std::string& aValue) { FSenha = aValue; }
  virtual void SetUsuario(const std::string& aValue) { FUsuario = aValue; }
  virtual std::string GetConfigPath() const;
  // Lent, not owned: it must outlive LoadConfig and SaveConfig.
  virtual void SetConfigINI(zel::ini::TCustomIniFile* aValue) { fConfigINI = aValue; }
  virtual void SetSectionINI(const std::string& aValue) { fSectionINI = aValue; }
  virtual void SaveConfig(const std::string& aParam = "");
  virtual void LoadConfig(const std::string& aParam = "");
  virtual void CheckConfig(const std::string& aParam = "");
  virtual void UpdateCertificate();
  virtual void SetTipoCertificado(TCertificadoKind aValue);
  // With no name set, OnCheckCertificate is asked for one (no lock of ours
  // is held meanwhile). While it is asked, CheckCertificate and
  // GetVencimentoCertificado are refused at once with
  // EzelCertStoreException "operação em andamento" (they would ask again).
  virtual void CheckCertificate();
  // Names the chosen certificate's key on the request about to go out (Data:
  // a TzelHttpRequest). Without a certificate or a request: False, or with
  // ConexaoSegura EzelCertificateException.
  virtual bool GetValidCertificate(void* Data);
  virtual bool RemoverCertificado(const std::string& CertificateName);
  virtual void ListarCertificados(TStringList* aList);
  // Valid-to date and time (local), -1 when no certificate has the name.
  virtual double GetVencimentoCertificado();

  std::string GetPinCode() const;
  void SetPinCode(const std::string& aValue);
  // Stored with every tab, CR, LF and space removed.
  void SetCertData(const std::string& aValue);
  const std::string& GetCertData() const noexcept { return fCertData; }
  // Logs in to the token of the chosen certificate with the PIN.
  void SetupA3PinCode();

  std::uint16_t GetCurrentStore() const noexcept { return fCurrentStore; }
  const std::string& GetProviderName() const noexcept { return fProviderName; }
  // The container of the chosen certificate's key.
  const std::string& GetHashCertificado() const noexcept { return fHashCertificado; }

 protected:
  // The PIN as a secret source for key loading and token logins.
  zel::govx::PinProvider PinSource() const;

  std::string FProxy, FUsuario, FSenha;
  bool FConexaoSegura = true;
  TCertificadoKind FTipoCertificado = ckMemory;
  std::string fProviderName;
  std::string fHashCertificado;
  std::unique_ptr<TzelCertString> fNomeCertificado;
  TOnCheckCertificateEvent fOnCheckCertificate;
  std::uint16_t fCurrentStore = 2;
  std::string fSectionINI;
  zel::ini::TCustomIniFile* fConfigINI = nullptr;
  std::string fCertData;
  bool fHasCertificate = false;

 private:
  // With no name set, asks OnCheckCertificate for one and takes it.
  void AskCertificateName();

  bool fLookupDeferred = false;  // while LoadConfig reads a store that cannot open yet
  std::atomic<bool> fAskingName{false};
  std::string fPinMask;    // random, as long as the masked PIN
  std::string fPinMasked;  // PIN xor mask
};

class ZEL_GOV_EXPORT TzelXMLExtension : public TzelCertificateHolder {
 public:
  TzelXMLExtension();
  ~TzelXMLExtension() override;

  void SaveConfig(const std::string& aParam = "") override;
  void LoadConfig(const std::string& aParam = "") override;
  void CheckConfig(const std::string& aParam = "") override;
  void SetTipoCertificado(TCertificadoKind aValue) override;

  virtual void SetDiretorioEsquemas(const std::string& aValue);
  virtual std::string GetDiretorioTemplates() const;
  virtual std::string GetDiretorioEsquemas() const;
  virtual std::string GetSignatureInfo();
  virtual void SetDiretorioTemplates(const std::string& aValue);
  virtual void AssinarXml(std::string& aXml);
  virtual void AssinarXml(std::string& aXml, const std::string& Id);
  virtual std::string LoadTemplate(const std::string& aXMLFileName);

  TzelXmlSigner& Signer() { return *FXmlSigner; }

 private:
  void PrepareSigner();

  std::string FDiretorioEsquemas;
  std::string FDiretorioTemplates;
  std::unique_ptr<TzelXmlSigner> FXmlSigner;
};

}  // namespace zel::gov
