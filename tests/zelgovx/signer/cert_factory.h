// Keys, certificates and key files made at run time for the signer tests.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../support/temp_dir.h"

namespace zel::govx::testing {

// Deleter that lets `Key` own one reference to a key. The helpers below take raw pointers from
// `get()` and leave ownership with the caller, so a `Key` must outlive the call it is passed to.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
// Same arrangement for `Cert`; an exception from `Check` halfway through MakeCert still releases
// the certificate being built.
struct X509Free {
  void operator()(X509* x) const noexcept { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// Turns a failed OpenSSL call into an exception, so a broken setup stops the test at its cause.
// `what` names the call; the OpenSSL error queue is neither read nor cleared here.
inline void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

inline Key NewRsaKey(unsigned bits = 2048) {
  Key key(EVP_RSA_gen(bits));
  Check(key != nullptr, "EVP_RSA_gen");
  return key;
}

// An elliptic-curve key, for cases that need something other than RSA. MakeCert accepts it as
// well, but VerifySignAC asks for RSA padding and so does not fit its signatures.
inline Key NewEcKey() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "EVP_EC_gen");
  return key;
}

// Defaults describe a certificate that is valid now and is not a CA. Tests fill the fields by
// position, so their order matters. A negative `validToSeconds` gives an expired certificate: -60
// ends it one minute ago.
struct CertParams {
  std::string commonName;
  long serial = 1;
  long validFromSeconds = -3600;       // relative to now
  long validToSeconds = 365L * 86400;  // relative to now
  bool ca = false;
};

// Signed by `issuer`/`issuerKey`, or self-signed when they are null.
// `subjectAltName` (e.g. "IP:127.0.0.1,DNS:localhost") is added when given.
inline Cert MakeCert(const CertParams& params, EVP_PKEY* key, X509* issuer = nullptr, EVP_PKEY* issuerKey = nullptr,
                     const char* subjectAltName = nullptr) {
  Cert cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // Versions count from zero, so 2 means X.509 v3, the version that permits the extensions added
  // below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), params.serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), params.validFromSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), params.validToSeconds);
  X509_set_pubkey(cert.get(), key);
  // This pointer belongs to the certificate, so the entries added through it change the subject in
  // place. They must all be there before the issuer is set, because a self-signed certificate
  // copies this same name as its issuer.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("BR"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("ICP-Teste"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(params.commonName.c_str()), -1, -1, 0);
  // The issuer name and the signing key are chosen separately, so `issuer` and `issuerKey` have to
  // be passed together. With only the issuer, the certificate would carry its name but be signed
  // with the subject's own key.
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The extension builder gets the issuer and subject certificates from this context; a
  // self-signed certificate plays both parts.
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  X509_EXTENSION* ext =
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, params.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  Check(ext != nullptr, "basic constraints");
  // X509_add_ext stores a copy, which is why the extension is freed right after, and why `ext` can
  // be reused for the alternative name.
  X509_add_ext(cert.get(), ext, -1);
  X509_EXTENSION_free(ext);
  if (subjectAltName != nullptr) {
    ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, subjectAltName);
    Check(ext != nullptr, "subject alt name");
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers every field and extension set above; a later
  // change would invalidate it. X509_sign returns the signature's length, hence the test for more
  // than zero.
  Check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// Binary mode keeps DER and PKCS#12 bytes unchanged. A file that could not be opened is caught by
// the same check, since writing to a failed stream leaves it failed.
inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Replaces the file as a renewal tool would: a new file renamed over the old
// one, so the change shows whatever the clock's granularity.
inline void ReplaceFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::path fresh = path;
  // The suffix is appended to the full name, so `empresa.key` is first written as
  // `empresa.key.novo`. Both names stay in one folder, and so the rename does not cross file
  // systems.
  fresh += ".novo";
  WriteBytes(fresh, bytes);
  std::filesystem::rename(fresh, path);
}

// Takes ownership of `bio` and frees it, so callers must not use it again. `data` points into the
// BIO's own memory, which means the copy has to be made before the free. The explicit length
// preserves zero bytes in DER output.
inline std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

inline std::string CertPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  return BioText(bio);
}

inline std::string CertDer(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  i2d_X509_bio(bio, cert);
  return BioText(bio);
}

// The password is passed directly with its length, so OpenSSL needs no callback to ask for it. The
// result is a PKCS#8 key in PEM, encrypted with AES-256-CBC.
inline std::string EncryptedKeyPem(EVP_PKEY* key, const std::string& password) {
  BIO* bio = BIO_new(BIO_s_mem());
  Check(PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), password.data(), static_cast<int>(password.size()),
                                      nullptr, nullptr) == 1,
        "PEM_write_bio_PKCS8PrivateKey");
  return BioText(bio);
}

// The same encrypted PKCS#8 structure as EncryptedKeyPem, but as raw DER without the PEM text
// around it.
inline std::string EncryptedKeyDer(EVP_PKEY* key, const std::string& password) {
  BIO* bio = BIO_new(BIO_s_mem());
  Check(i2d_PKCS8PrivateKey_bio(bio, key, EVP_aes_256_cbc(), password.data(), static_cast<int>(password.size()),
                                nullptr, nullptr) == 1,
        "i2d_PKCS8PrivateKey_bio");
  return BioText(bio);
}

inline std::string ClearKeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio);
}

// A null cipher makes the PKCS#8 writer emit the key unencrypted, so no password is involved.
inline std::string ClearKeyDer(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  i2d_PKCS8PrivateKey_bio(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio);
}

// certNid -1 keeps the certificates unencrypted; 0 takes OpenSSL's default.
inline std::string Pkcs12(EVP_PKEY* key, X509* cert, X509* ca, const std::string& password, int certNid = 0,
                          int keyNid = 0) {
  STACK_OF(X509)* chain = sk_X509_new_null();
  // The stack only borrows `ca`: pushing takes no reference, and sk_X509_free releases the stack
  // but not its certificates. The caller still owns `ca` afterwards.
  if (ca != nullptr) sk_X509_push(chain, ca);
  // PKCS12_create takes the key's algorithm before the certificate's, the reverse of this
  // function's own parameters.
  PKCS12* p12 = PKCS12_create(password.c_str(), "teste", key, cert, chain, keyNid, certNid, 0, 0, 0);
  sk_X509_free(chain);
  Check(p12 != nullptr, "PKCS12_create");
  BIO* bio = BIO_new(BIO_s_mem());
  i2d_PKCS12_bio(bio, p12);
  PKCS12_free(p12);
  return BioText(bio);
}

// Returns an empty vector for text that does not decode. EVP_DecodeBlock counts padding as decoded
// bytes, so these are cut off at the end: a 256-byte signature is 344 characters ending in `==`,
// decodes to 258 bytes, and loses 2.
inline std::vector<unsigned char> DecodeBase64(const std::string& text) {
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  int size =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (size < 0) return {};
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(size) - pad);
  return out;
}

// RSA PKCS#1 v1.5 with SHA-256 over `message`, checked with the certificate.
inline bool VerifySignAC(X509* cert, const std::string& message, const std::string& signAC) {
  std::vector<unsigned char> signature = DecodeBase64(signAC);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  // Each step runs only if the previous one returned 1. The comparison matters because
  // EVP_DigestVerify can also return a negative error, which would otherwise count as true. `pctx`
  // belongs to `ctx` and is not freed separately. Undecodable text arrives as an empty signature
  // and gives false.
  bool ok = EVP_DigestVerifyInit(ctx, &pctx, EVP_sha256(), nullptr, X509_get0_pubkey(cert)) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  // A rejected signature leaves entries in this thread's OpenSSL error queue; clearing them keeps
  // later calls from reporting an old failure.
  ERR_clear_error();
  return ok;
}

using zel::test::TempDir;

}  // namespace zel::govx::testing
