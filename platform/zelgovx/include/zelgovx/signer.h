// Certificate store and SignAC signing of our zelGovX server (OpenSSL 3;
// PKCS#11 tokens through libp11). Every failure is thrown as
// zel::EOleException with a clear message that never holds a secret.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelgovx/zelgovx_export.h"

namespace zel::govx {

// Supplies the password or PIN of a key; `what` names the certificate or
// token. The returned text is wiped after use. It is never called under a
// lock of the signers', the key keeper's or a token module's: it may sign,
// list or read settings itself, on its thread or on another it waits for.
using PinProvider = std::function<std::string(const std::string& what)>;

class ZEL_GOVX_EXPORT ISigner {
 public:
  virtual ~ISigner() = default;
  // SignAC: RSA PKCS#1 v1.5 with SHA-256 over the ASCII message, Base64
  // without line breaks, made with the private key of the named certificate.
  virtual std::string SignMessageSAT(const std::string& certificateName, const std::string& message) = 0;
  // Display names (subject common name) of the usable certificates, in a
  // stable order.
  virtual std::vector<std::string> ListCertificates() = 0;
};

ZEL_GOVX_EXPORT std::unique_ptr<ISigner> NewSigner();

// Replaces the process-wide PIN provider; an empty function restores the
// non-interactive default. Returns the previous one.
// The default never asks anybody: it reads one line from the file descriptor
// named by ZEL_CERT_PIN_FD, else takes ZEL_CERT_PIN, else fails.
ZEL_GOVX_EXPORT PinProvider SetPinProvider(PinProvider provider);

// Folder of the certificate files. Empty restores the default: the
// ZEL_CERT_STORE variable, else "$XDG_DATA_HOME/zelcfesat/certificados", else
// "$HOME/.local/share/zelcfesat/certificados" (the default one is created with
// mode 0700 when missing).
ZEL_GOVX_EXPORT void SetCertificateStoreFolder(const std::string& folder);
// The folder that the next call will use (after the rules above).
ZEL_GOVX_EXPORT std::string CertificateStoreFolder();

// PKCS#11 module (smart card or token library) whose tokens' certificates are
// listed and used too. Empty restores the default: the ZEL_PKCS11_MODULE
// variable, else no token.
ZEL_GOVX_EXPORT void SetPkcs11Module(const std::string& modulePath);
// The module that the next call will use; "" for none.
ZEL_GOVX_EXPORT std::string Pkcs11Module();

}  // namespace zel::govx
