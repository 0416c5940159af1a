// Legacy signer over any input, with a real key of a certificate folder: the
// text is refused with the signer's exception or comes back signed, never a
// crash; a refused text is left as it was; a signed document is well-formed,
// keeps the text before its signature, and its signature value is filled.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "legacy/zelSigner.h"
#include "legacy/zelUtils.h"
#include "zelgovx/signer.h"

namespace {

const char kPassword[] = "senha-fuzz";

void WriteBio(const std::string& path, BIO* bio) {
  char* bytes = nullptr;
  long size = BIO_get_mem_data(bio, &bytes);
  zel::gov::SaveToFile(std::string(bytes, static_cast<std::size_t>(size)), path);
}

// A self-signed certificate and its encrypted key in the harness's folder,
// made once; the key's file is the container name.
const std::string& KeyFile() {
  static const std::string* const path = [] {
    const std::string dir = zel::fuzz::TempFolder() + "certificados/";
    std::filesystem::create_directories(dir);
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Fuzz"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    BIO* certPem = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certPem, cert);
    WriteBio(dir + "fuzz.crt", certPem);
    BIO* keyPem = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey(keyPem, key, EVP_aes_256_cbc(), nullptr, 0, nullptr, const_cast<char*>(kPassword));
    WriteBio(dir + "fuzz.key", keyPem);
    BIO_free(certPem);
    BIO_free(keyPem);
    X509_free(cert);
    EVP_PKEY_free(key);
    zel::govx::SetCertificateStoreFolder(dir);
    return new std::string(dir + "fuzz.key");
  }();
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  static zel::gov::TzelXmlSigner* const signer = [] {
    auto* s = new zel::gov::TzelXmlSigner();
    s->SetCurrentStore(2);
    s->SetRSAKey(KeyFile());
    s->SetProviderName("zel:pkcs8");
    s->SetSecretProvider([](const std::string&) { return std::string(kPassword); });
    return s;
  }();
  std::string xml = input;
  try {
    signer->SignXML(xml);
  } catch (const zel::gov::EzelException&) {
    zel::fuzz::Check(xml == input, "a refused document was changed", input);
    return 0;
  }
  zel::fuzz::Check(zel::fuzz::WellFormed(xml), "the signed document is not well-formed", input + "\n--\n" + xml);
  // The document comes back as given up to its signature (without a KeyInfo
  // anywhere, nothing outside the signature is pruned).
  const std::size_t name = input.find("Signature");
  const std::size_t open = name == std::string::npos ? std::string::npos : input.rfind('<', name);
  if (open != std::string::npos && input.find("KeyInfo") == std::string::npos) {
    zel::fuzz::Check(xml.compare(0, open, input, 0, open) == 0, "the text before the signature changed",
                     input + "\n--\n" + xml);
  }
  zel::fuzz::Check(
      xml.find("SignatureValue></") == std::string::npos && xml.find("SignatureValue/>") == std::string::npos,
      "the signature value is empty", input + "\n--\n" + xml);
  return 0;
}
