// Legacy signer over any input, with a real key of a certificate folder: the
// text is refused with the signer's exception or comes back signed, never a
// crash; a refused text is left as it was. A signed document is well-formed;
// after its declaration (whose encoding becomes UTF-8: the text is handed
// back in memory) it is the text as given with one element written anew,
// the signature or, when a KeyInfo elsewhere was pruned, an element around
// both; and, read through the parser, the signature's value and each
// reference's digest are filled.
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "legacy/zelSigner.h"
#include "legacy/zelUtils.h"
#include "zel/platform/xml.h"
#include "zel/platform/xml_spans.h"
#include "zelgovx/signer.h"

namespace {

const char kPassword[] = "senha-fuzz";
const char kDSig[] = "http://www.w3.org/2000/09/xmldsig#";

// The text as the signer reads it: UTF-8 whatever its declaration says.
zel::xml::DocPtr Parse(const std::string& text) {
  zel::xml::ParseOptions options;
  options.libxml = XML_PARSE_IGNORE_ENC;
  options.encoding = "UTF-8";
  options.refuseDoctype = true;
  try {
    return zel::xml::ParseXml(text, options);
  } catch (const zel::Exception&) {
    return nullptr;
  }
}

bool Is(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
         xmlStrEqual(node->ns->href, reinterpret_cast<const xmlChar*>(kDSig)) &&
         xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name));
}

// The elements in document order (as the text's spans are).
void Walk(xmlNodePtr node, std::vector<xmlNodePtr>& out) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    out.push_back(node);
    Walk(node->children, out);
  }
}

std::vector<xmlNodePtr> Elements(xmlDocPtr doc) {
  std::vector<xmlNodePtr> out;
  Walk(doc->children, out);
  return out;
}

xmlNodePtr First(const std::vector<xmlNodePtr>& elements, const char* name) {
  for (xmlNodePtr e : elements) {
    if (Is(e, name)) return e;
  }
  return nullptr;
}

bool Inside(xmlNodePtr node, xmlNodePtr ancestor) {
  for (; node != nullptr; node = node->parent) {
    if (node == ancestor) return true;
  }
  return false;
}

std::string Text(xmlNodePtr node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

bool Filled(xmlNodePtr node) { return node != nullptr && Text(node).find_first_not_of(" \t\r\n") != std::string::npos; }

// Where the text after the declaration starts (after a UTF-8 mark and
// "<?xml ... ?>"); 0 without a declaration.
std::size_t AfterDeclaration(std::string_view text) {
  const std::size_t from = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  if (text.compare(from, 5, "<?xml") != 0) return 0;
  const std::size_t end = text.find("?>", from);
  return end == std::string_view::npos ? 0 : end + 2;
}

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
  const std::string both = input + "\n--\n" + xml;
  zel::fuzz::Check(zel::fuzz::WellFormed(xml), "the signed document is not well-formed", both);
  zel::xml::DocPtr before = Parse(input);
  zel::xml::DocPtr after = Parse(xml);
  zel::fuzz::Check(before != nullptr && after != nullptr, "a signed document the parser does not read", both);

  // The signature of the output is filled: its value and every reference's
  // digest hold text.
  const std::vector<xmlNodePtr> out = Elements(after.get());
  xmlNodePtr signature = First(out, "Signature");
  zel::fuzz::Check(signature != nullptr, "the signed document has no signature", both);
  xmlNodePtr value = nullptr;
  for (xmlNodePtr child = signature->children; child != nullptr; child = child->next) {
    if (Is(child, "SignatureValue")) value = child;
  }
  zel::fuzz::Check(Filled(value), "the signature value is empty", both);
  std::vector<xmlNodePtr> inside;
  Walk(signature->children, inside);
  for (xmlNodePtr reference : inside) {
    if (!Is(reference, "Reference")) continue;
    xmlNodePtr digest = nullptr;
    for (xmlNodePtr child = reference->children; child != nullptr; child = child->next) {
      if (Is(child, "DigestValue")) digest = child;
    }
    zel::fuzz::Check(Filled(digest), "a reference's digest is empty", both);
  }

  // Outside the element written anew, the text after the declaration is the
  // text as given. Text the signer could not map comes back written whole.
  const std::vector<xmlNodePtr> in = Elements(before.get());
  const std::optional<std::vector<zel::xml::ElementSpan>> spans = zel::xml::ElementSpans(input);
  if (!spans || spans->size() != in.size()) return 0;
  xmlNodePtr signed_ = First(in, "Signature");
  zel::fuzz::Check(signed_ != nullptr, "signed a text without a signature", both);
  xmlNodePtr keyInfo = First(in, "KeyInfo");
  std::size_t certificates = 0;
  if (keyInfo != nullptr && !Inside(keyInfo, signed_)) {
    std::vector<xmlNodePtr> entries;
    Walk(keyInfo->children, entries);
    for (xmlNodePtr e : entries) certificates += Is(e, "X509Data") ? 1 : 0;
  }
  // Only a KeyInfo outside the signature with several certificates is pruned.
  const bool pruned = certificates > 1;
  const std::size_t fromIn = AfterDeclaration(input);
  const std::size_t fromOut = AfterDeclaration(xml);
  zel::fuzz::Check((fromIn == 0) == (fromOut == 0), "the declaration came or went", both);
  const std::string_view rest(std::string_view(xml).substr(fromOut));
  bool kept = false;
  for (xmlNodePtr e = signed_; e != nullptr && e->type == XML_ELEMENT_NODE && !kept; e = e->parent) {
    std::size_t at = 0;
    while (in[at] != e) ++at;
    const zel::xml::ElementSpan& span = (*spans)[at];
    const std::string_view head = std::string_view(input).substr(fromIn, span.begin - fromIn);
    const std::string_view tail = std::string_view(input).substr(span.end);
    kept = rest.size() >= head.size() + tail.size() && rest.starts_with(head) && rest.ends_with(tail);
    if (!pruned) break;
  }
  zel::fuzz::Check(kept, "the text outside the signature changed", both);
  return 0;
}
