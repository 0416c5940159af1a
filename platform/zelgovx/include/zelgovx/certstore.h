// The certificate store of the signer seen certificate by certificate, for
// callers that sign other things than the SignAC (XML signatures, TLS client
// certificates): a certificate folder and the tokens of a PKCS#11 module.
// A certificate's key is named by two texts, `provider` and `container`,
// which stay valid while the files or the token stay where they are.
// Failures are thrown as zel::EOleException with messages free of secrets.
#pragma once

#include <openssl/types.h>

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zelgovx/signer.h"
#include "zelgovx/zelgovx_export.h"

namespace zel::govx {

// Names read from certificates (subject, common name, display name) have
// every control (C0, DEL, C1) and line or paragraph separator replaced by a
// space: they go into one-line lists and messages.
struct StoredCertificate {
  std::string subject;     // "CN=..., OU=..., O=..., C=BR", most specific first
  std::string commonName;  // the first CN, "" when there is none
  std::string der;         // the certificate's DER bytes
  std::string provider;    // "" when no private key goes with it
  std::string container;
  std::string origin;  // the certificate's file, or its token object
  // Of a folder: the certificate's file and the key files known to be its
  // own without a password; then the key files paired with it by file name
  // only, which may belong to another certificate (see OwnerOfKeyFile).
  std::vector<std::string> files;
  std::vector<std::string> unverifiedKeyFiles;
  std::time_t notAfter = 0;
};

// Certificates of a folder, with the SignAC store's file rules, in a stable
// order. A missing folder lists nothing.
ZEL_GOVX_EXPORT std::vector<StoredCertificate> ListFolderCertificates(const std::string& folder);
// Certificates on the initialized tokens that the module sees, slot by slot.
ZEL_GOVX_EXPORT std::vector<StoredCertificate> ListTokenCertificates(const std::string& module);

// The display name of a certificate, as lists and messages show it: its first
// common name, else its whole subject.
ZEL_GOVX_EXPORT std::string CertificateName(X509* cert);

// Whose private key a key file holds, as far as the certificate `der` is
// concerned: a key stored without a password is read as it is, any other is
// opened with `password`. kUnknown when it cannot be told (a wrong or no
// password, a file that holds no key), with the reason, free of secrets.
enum class KeyFileOwner { kThisCertificate, kAnother, kUnknown };
ZEL_GOVX_EXPORT KeyFileOwner OwnerOfKeyFile(const std::string& der, const std::string& keyFile,
                                            const std::string& password, std::string* reason) noexcept;

// Throws EOleException "A chave privada não corresponde ao certificado
// "<name>"." unless `key` is the private key of `cert`: a key file replaced
// on its own (a half-done renewal) must never sign under the old certificate.
ZEL_GOVX_EXPORT void CheckKeyOfCertificate(EVP_PKEY* key, X509* cert);

// Runs `use` with the private key and the certificate that `provider` and
// `container` name, once the key is known to be the certificate's
// (CheckKeyOfCertificate); both are valid only inside. A password or PIN is
// asked from `secret` (empty: the process-wide provider of SetPinProvider).
ZEL_GOVX_EXPORT void WithPrivateKey(const std::string& provider, const std::string& container,
                                    const PinProvider& secret, const std::function<void(EVP_PKEY*, X509*)>& use);

// Keeps the private key of a certificate held in files loaded between
// calls, in memory only, for as long as the key file and the certificate
// file stay unchanged (device, inode, size, change and modification times)
// and the same secret is given; only a keyed hash of the secret is kept.
// A key is kept only once it is known to be the certificate's. Keys on
// tokens are never kept. One object may serve several threads at once, and
// calls made from inside the secret question: no lock of its own is held
// while the secret is asked or the key used.
class ZEL_GOVX_EXPORT KeyKeeper {
 public:
  KeyKeeper();
  ~KeyKeeper();
  KeyKeeper(const KeyKeeper&) = delete;
  KeyKeeper& operator=(const KeyKeeper&) = delete;

  // As the free WithPrivateKey; the secret is asked on every call.
  void WithPrivateKey(const std::string& provider, const std::string& container, const PinProvider& secret,
                      const std::function<void(EVP_PKEY*, X509*)>& use);
  // Lets the kept key go.
  void Forget() noexcept;

 private:
  struct Kept;
  std::mutex lock_;
  std::shared_ptr<const Kept> kept_;
};

// Logs in to the token holding `container` with the PIN and out again.
// Returns 0, or the PKCS#11 return value of a refused login (such as 0xA0,
// PIN incorrect); a token that cannot be found throws.
ZEL_GOVX_EXPORT unsigned long CheckTokenPin(const std::string& provider, const std::string& container,
                                            const std::string& pin);

}  // namespace zel::govx
