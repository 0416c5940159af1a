// Signing of XML documents that carry an XML-Signature template, with the key
// of a certificate of the suite's certificate store.
//
// Store locations (the ordinal of TCertificadoKind):
//   0 memory: empty unless certificates come with the signing key itself;
//   1 local machine: the machine's certificate folder (SetMachineCertificateFolder);
//   2 current user: the user's certificate folder, the one the SignAC uses;
//   3 directory service: not supported, opening it fails;
//   4 smart card: the tokens of the configured PKCS#11 module.
// A certificate's key is named by its provider and its container (the texts
// that RSAKey and ProviderName hold).
#pragma once

#include "legacy/zelGovExport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "legacy/zelException.h"
#include "zelgovx/certstore.h"

namespace zel::gov {

using TStoredCertificate = zel::govx::StoredCertificate;

// Folder of the local-machine location. Empty restores the default:
// ZEL_MACHINE_CERT_STORE, else "/etc/zelcfesat/certificados".
ZEL_GOV_EXPORT void SetMachineCertificateFolder(const std::string& aFolder);
ZEL_GOV_EXPORT std::string MachineCertificateFolder();

// The certificates of a location, in the store's order. Location 3, an
// unknown location and a smart-card location without a PKCS#11 module throw
// EzelCertStoreException with the reason.
ZEL_GOV_EXPORT std::vector<TStoredCertificate> OpenCertStore(std::uint16_t aLocation);
// False only for the smart-card location (4) while no PKCS#11 module is set:
// such a store can be chosen, and says what to set when it is first used.
ZEL_GOV_EXPORT bool CertStoreHasModule(std::uint16_t aLocation);

// Each signing call keeps its own document and the settings it started with:
// a call made from inside the secret question (on this thread, or on another
// one that the question waits for) signs its own document, and the outer call
// still hands back its own. The secret is never asked under a lock of ours;
// properties may be read and set from any thread, a setter counting from the
// next call.
class ZEL_GOV_EXPORT TzelXmlSigner {
 public:
  TzelXmlSigner();
  virtual ~TzelXmlSigner();
  TzelXmlSigner(const TzelXmlSigner&) = delete;
  TzelXmlSigner& operator=(const TzelXmlSigner&) = delete;

  // The signing certificate in Base64; blanks and line breaks are dropped.
  std::string CertificateData() const;
  void SetCertificateData(const std::string& aValue);

  virtual std::uint16_t GetCurrentStore() const;
  virtual std::string GetProviderName() const;
  virtual std::string GetRSAKey() const;
  // Opens the location; on failure EzelCertStoreException
  // "CertStore Open failed, %d" and the earlier location stays. A smart card
  // without a module yet is taken unopened (see CertStoreHasModule).
  virtual void SetCurrentStore(std::uint16_t aValue);
  virtual void SetProviderName(const std::string& aValue);
  virtual void SetRSAKey(const std::string& aValue);

  // Where a key's password or PIN comes from; empty: the process-wide one.
  void SetSecretProvider(zel::govx::PinProvider aProvider);

  // Signs with the first Signature element (or the one whose Id attribute is
  // Id) and gives back the document as given, its signature filled in (the
  // text is UTF-8, and a declaration naming another encoding comes back
  // naming UTF-8). A document with a DOCTYPE is refused (it could declare
  // any attribute an ID).
  virtual void SignXML(std::string& aXML);
  virtual void SignXML(std::string& aXML, const std::string& Id);
  // Signs the file in place; the file gets the signed bytes, mode 0600, in its
  // own charset, with its byte-order mark and declaration.
  virtual void SignFile(const std::string& aXmlFile);

  // CR and LF removed; then every character but the last whose code is below
  // 32 or from 127 to 255 becomes a space.
  static std::string ClearXml(const std::string& aText);

 protected:
  virtual void InitObjects();
  virtual void ValidateInitialized();
  virtual void LocateSignatureNode();
  virtual void LocateSignatureNode(const std::string& Id);
  // Keeps, in the document's first KeyInfo, the first X509Data whose
  // certificates all are the signer's, and the X509Data without certificate.
  virtual void CleanSignaturesByCertData();
  // Keeps, in the first KeyInfo (of the Signature with that Id), only the
  // X509Data at the place of the signing certificate in the store.
  virtual void CleanSignaturesByRSAIndex();
  virtual void CleanSignaturesByRSAIndex(const std::string& Id);
  virtual void Sign();
  virtual void Sign(const std::string& Id);
  // Writes the text unchanged (a signed document must keep its bytes).
  virtual void SaveToFile(const std::string& aFileName, const std::string& aText);
  // 1-based place in the store of the certificate whose key is RSAKey; 0 for none.
  virtual int GetRSAIndex();

  // The document being signed (for subclasses and checks): the one of this
  // thread's signing call in progress, else the signer's own.
  void LoadDocument(const std::string& aXML);
  std::string DocumentXml() const;

 private:
  struct Document;
  class Call;
  Document& Doc() const;
  // The settings of the call in progress, else the signer's.
  std::string CallRSAKey() const;
  std::string CallCertificateData() const;
  std::uint16_t CallStore() const;
  void SignWith(const std::function<void()>& aClean);
  // Parses the UTF-8 text (ParseError when it is refused).
  void ReadText(const std::string& aXML);
  std::string SignedText() const;
  void FillKeyInfo();

  std::string FRSAKey;
  std::unique_ptr<Document> FXmlDoc;
  bool FObjectsAreInitialized = false;
  std::string FProviderName;
  std::uint16_t FCurrentStore = 0;
  std::string FCertificateData;
  zel::govx::PinProvider FSecret;
  mutable std::mutex FSettingsLock;  // the settings above; held for copies only
  // The signing key, kept loaded between calls while its files are unchanged.
  zel::govx::KeyKeeper FKeeper;
};

}  // namespace zel::gov
