// Pieces shared by the signer's files: OpenSSL ownership helpers, the
// certificate entries that the store and the tokens yield, and secret wiping.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelgovx/signer.h"

namespace zel::govx::detail {

struct X509Free {
  void operator()(X509* x) const noexcept { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Where the private key of a certificate lives.
struct KeySource {
  enum class Kind { kPkcs12File, kPkcs8File, kToken };
  Kind kind;
  std::string path;         // file kinds
  std::string tokenLabel;   // token kind
  std::string tokenSerial;  // token kind
  // Folder files: the key is known to be this certificate's without any
  // password (its public part matches, it is in the certificate's own file,
  // or its PKCS#12 key id is the certificate's hash). Otherwise it is paired
  // by file name only, and checked once its password opens it.
  bool verified = false;
};

struct CertEntry {
  std::string name;         // subject common name, UTF-8
  std::string fingerprint;  // SHA-256 of the DER, hex
  std::string serial;       // hex, for a stable order
  std::string origin;       // file path or token URI, for a stable order
  std::shared_ptr<X509> cert;
  std::vector<KeySource> keys;  // first one is used
};

// Overwrites the whole buffer of the string, then empties it.
void Wipe(std::string& secret) noexcept;

// The secret for `what` from the current provider; never empty.
std::string AskSecret(const std::string& what);
// The same from `secret` when it is set.
std::string AskSecret(const std::string& what, const PinProvider& secret);

// Display name, fingerprint and serial of a certificate.
CertEntry DescribeCertificate(X509* cert, std::string origin);

// Certificates of a store folder (the folder must exist).
std::vector<CertEntry> ScanStoreFolder(const std::string& folder);
// Private key of a store certificate from a file source; asks the secret
// (from `secret` when given, else from the process-wide provider).
PkeyPtr LoadStoreKey(const CertEntry& entry, const KeySource& source, const PinProvider& secret = {});

// Certificates of every token that the module sees.
std::vector<CertEntry> ScanTokens(const std::string& module);
// Runs `use` with the token's private key of `entry` (valid only inside),
// logging in with the PIN when the token needs it.
void WithTokenKey(const std::string& module, const CertEntry& entry, const KeySource& source,
                  const std::function<void(EVP_PKEY*)>& use, const PinProvider& secret = {});
// Logs in to the token with the PIN and out again: 0, or the PKCS#11 code of
// the refusal. A token that is not there throws.
unsigned long TokenLogin(const std::string& module, const KeySource& source, const std::string& pin);

// Quoted certificate name for messages.
std::string Quoted(const std::string& name);
// A name from a certificate as lists and messages show it: every control
// (C0, DEL, C1) and line or paragraph separator becomes a space, and a byte
// that is not UTF-8 a question mark.
std::string PrintableName(const std::string& name);

}  // namespace zel::govx::detail
