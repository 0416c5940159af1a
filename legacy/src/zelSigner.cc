#include "legacy/zelSigner.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <xmlsec/app.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/keys.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "zel/platform/base64.h"
#include "zel/platform/codepage.h"
#include "zel/platform/fs.h"
#include "zel/platform/xml.h"
#include "zel/platform/xml_spans.h"
#include "zelgovx/signer.h"

namespace zel::gov {
namespace {

const char kDSigNs[] = "http://www.w3.org/2000/09/xmldsig#";

std::mutex& FolderMutex() {
  static std::mutex m;
  return m;
}
std::string& MachineFolderSetting() {
  static std::string folder;
  return folder;
}

void QuietXmlSec(const char*, int, const char*, const char*, const char*, int, const char*) {}

// xmlsec and its OpenSSL side are set up once for the process and kept.
bool XmlSecReady() {
  static bool ready = [] {
    xmlInitParser();
    if (xmlSecInit() < 0) return false;
    xmlSecErrorsSetCallback(QuietXmlSec);
    xmlSecErrorsDefaultCallbackEnableOutput(0);
    if (xmlSecCheckVersion() != 1) return false;
    if (xmlSecOpenSSLAppInit(nullptr) < 0) return false;
    return xmlSecOpenSSLInit() >= 0;
  }();
  return ready;
}

std::string Trim(const std::string& aText) {
  const char* blanks = " \t\r\n";
  std::size_t first = aText.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return aText.substr(first, aText.find_last_not_of(blanks) - first + 1);
}

std::string StripBlanks(const std::string& aText) {
  std::string out;
  for (char c : aText) {
    if (c != '\t' && c != '\r' && c != '\n' && c != ' ') out.push_back(c);
  }
  return out;
}

std::string NodeText(xmlNodePtr node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

std::string AttributeText(xmlNodePtr node, const char* name, bool* present) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  *present = value != nullptr;
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// Nodes matching a path with "na" bound to the signature namespace, in
// document order.
std::vector<xmlNodePtr> Select(xmlDocPtr doc, xmlNodePtr context, const char* path) {
  std::vector<xmlNodePtr> nodes;
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  if (ctx == nullptr) return nodes;
  ctx->node = context != nullptr ? context : reinterpret_cast<xmlNodePtr>(doc);
  xmlXPathRegisterNs(ctx, reinterpret_cast<const xmlChar*>("na"), reinterpret_cast<const xmlChar*>(kDSigNs));
  xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path), ctx);
  if (result != nullptr && result->nodesetval != nullptr) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) nodes.push_back(result->nodesetval->nodeTab[i]);
  }
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(ctx);
  return nodes;
}

xmlNodePtr SelectFirst(xmlDocPtr doc, xmlNodePtr context, const char* path) {
  std::vector<xmlNodePtr> nodes = Select(doc, context, path);
  return nodes.empty() ? nullptr : nodes.front();
}

// The Signature whose Id attribute is aId; the last one when several are.
xmlNodePtr SignatureById(xmlDocPtr doc, const std::string& aId) {
  xmlNodePtr found = nullptr;
  for (xmlNodePtr node : Select(doc, nullptr, ".//na:Signature")) {
    bool present = false;
    if (AttributeText(node, "Id", &present) == aId && present) found = node;
  }
  return found;
}

// Keeps only the X509Data at zero-based place aKeep of the KeyInfo (all go
// when the place is past the last), when it holds two or more.
void KeepX509DataAt(xmlDocPtr doc, xmlNodePtr keyInfo, int aKeep) {
  if (keyInfo == nullptr) return;
  std::vector<xmlNodePtr> entries = Select(doc, keyInfo, ".//na:X509Data");
  if (entries.size() < 2) return;
  for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
    if (i == aKeep) continue;
    xmlUnlinkNode(entries[static_cast<std::size_t>(i)]);
    xmlFreeNode(entries[static_cast<std::size_t>(i)]);
  }
}

// A token's RSA key holds no private exponent, and xmlsec takes such a key
// for a public one. A stand-in exponent makes it count as private; the key's
// own method still does every private operation on the token.
void MarkExternalKey(EVP_PKEY* aKey) {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  if (EVP_PKEY_get_base_id(aKey) != EVP_PKEY_RSA) return;
  RSA* rsa = const_cast<RSA*>(EVP_PKEY_get0_RSA(aKey));
  if (rsa == nullptr || RSA_get_method(rsa) == RSA_PKCS1_OpenSSL()) return;
  const BIGNUM* d = nullptr;
  RSA_get0_key(rsa, nullptr, nullptr, &d);
  if (d == nullptr) RSA_set0_key(rsa, nullptr, nullptr, BN_value_one() ? BN_dup(BN_value_one()) : nullptr);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

// Elements carrying aId as "Id", "ID" or "id" (xml:id too), up to aLimit.
void ElementsWithId(xmlNodePtr node, const std::string& aId, std::size_t aLimit, std::vector<xmlNodePtr>& aFound) {
  for (; node != nullptr && aFound.size() < aLimit; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    for (const char* name : {"Id", "ID", "id"}) {
      bool present = false;
      if (AttributeText(node, name, &present) == aId && present) {
        aFound.push_back(node);
        break;
      }
    }
    ElementsWithId(node->children, aId, aLimit, aFound);
  }
}

// The Id a same-document reference names: "" for the whole document (""
// and "#xpointer(/)"), the Id of "#Id" and "#xpointer(id('Id'))". Any other
// XPointer is refused: it could pick elements by anything but a unique Id.
std::string ReferencedId(const std::string& aUri) {
  const std::string head = "#xpointer(";
  if (aUri.compare(0, head.size(), head) != 0 || aUri.back() != ')') return aUri.substr(1);
  std::string inner = Trim(aUri.substr(head.size(), aUri.size() - head.size() - 1));
  if (inner == "/") return {};
  if (inner.compare(0, 2, "id") == 0) {
    std::string call = Trim(inner.substr(2));
    if (call.size() >= 2 && call.front() == '(' && call.back() == ')') {
      std::string argument = Trim(call.substr(1, call.size() - 2));
      if (argument.size() >= 3 && (argument.front() == '\'' || argument.front() == '"') &&
          argument.back() == argument.front() && argument.find(argument.front(), 1) == argument.size() - 1) {
        return argument.substr(1, argument.size() - 2);
      }
    }
  }
  throw EzelSignatureException::CreateFmt(
      "The reference URI \"%s\" is not accepted: use \"\", \"#Id\", \"#xpointer(/)\" or \"#xpointer(id('Id'))\".",
      {aUri});
}

// What a CF-e signature uses: the enveloped signature and C14N as
// transforms, SHA-1 and SHA-2 digests, RSA signatures. One list for the check
// made before signing and for xmlsec's own, each algorithm where its usage
// allows (C14N may canonicalize SignedInfo, the enveloped transform may not).
const std::vector<xmlSecTransformId>& AcceptedTransforms() {
  static const std::vector<xmlSecTransformId> ids = {
      xmlSecTransformEnvelopedId,
      xmlSecTransformInclC14NId,
      xmlSecTransformInclC14NWithCommentsId,
      xmlSecTransformExclC14NId,
      xmlSecTransformExclC14NWithCommentsId,
      xmlSecTransformInclC14N11Id,
      xmlSecTransformInclC14N11WithCommentsId,
      xmlSecOpenSSLTransformRsaSha1Id,
      xmlSecOpenSSLTransformRsaSha224Id,
      xmlSecOpenSSLTransformRsaSha256Id,
      xmlSecOpenSSLTransformRsaSha384Id,
      xmlSecOpenSSLTransformRsaSha512Id,
      xmlSecOpenSSLTransformSha1Id,
      xmlSecOpenSSLTransformSha224Id,
      xmlSecOpenSSLTransformSha256Id,
      xmlSecOpenSSLTransformSha384Id,
      xmlSecOpenSSLTransformSha512Id,
  };
  return ids;
}

// Every algorithm the signature (or a manifest it reaches) names is one of
// the list, in a place its usage allows; refused by name before anything is
// read or signed. XSLT above all, which reads files and runs code.
void CheckAlgorithms(xmlDocPtr doc, xmlNodePtr scope) {
  const struct {
    const char* path;
    xmlSecTransformUsage usage;
    const char* refusal;
  } kinds[] = {
      {".//na:Transform", xmlSecTransformUsageDSigTransform,
       "The transform \"%s\" is not accepted: a signature may use only the enveloped-signature transform and C14N."},
      {".//na:CanonicalizationMethod", xmlSecTransformUsageC14NMethod,
       "The transform \"%s\" is not accepted: a signature may use only the enveloped-signature transform and C14N."},
      {".//na:DigestMethod", xmlSecTransformUsageDigestMethod,
       "The digest method \"%s\" is not accepted: a signature may use only SHA-1 and SHA-2 digests."},
      {".//na:SignatureMethod", xmlSecTransformUsageSignatureMethod,
       "The signature method \"%s\" is not accepted: a signature may use only RSA with SHA-1 or SHA-2."},
  };
  for (const auto& kind : kinds) {
    for (xmlNodePtr node : Select(doc, scope, kind.path)) {
      bool present = false;
      const std::string algorithm = AttributeText(node, "Algorithm", &present);
      const std::vector<xmlSecTransformId>& ids = AcceptedTransforms();
      const bool accepted = std::any_of(ids.begin(), ids.end(), [&](xmlSecTransformId id) {
        return (id->usage & kind.usage) != 0 && id->href != nullptr &&
               algorithm == reinterpret_cast<const char*>(id->href);
      });
      if (!accepted) throw EzelSignatureException::CreateFmt(kind.refusal, {algorithm});
    }
  }
}

// A reference to an Id that two elements carry resolves to one of them
// only, and the signature then covers the wrong part or none; whatever form
// the reference takes. A manifest the signature reaches (in its Object, or
// elsewhere by a reference) vouches for references of its own, which are
// checked alike. Other URIs (files, the network) are refused by xmlsec.
void CheckReferences(xmlDocPtr doc, xmlNodePtr signature) {
  std::vector<xmlNodePtr> scopes{signature};
  std::set<xmlNodePtr> seen{signature};
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    CheckAlgorithms(doc, scopes[i]);
    for (xmlNodePtr reference : Select(doc, scopes[i], ".//na:Reference")) {
      bool present = false;
      const std::string uri = AttributeText(reference, "URI", &present);
      std::vector<xmlNodePtr> targets;
      if (!present || uri.empty()) {
        targets.push_back(xmlDocGetRootElement(doc));
      } else if (uri[0] == '#') {
        const std::string id = ReferencedId(uri);
        if (id.empty()) {
          targets.push_back(xmlDocGetRootElement(doc));
        } else {
          ElementsWithId(xmlDocGetRootElement(doc), id, 2, targets);
          if (targets.size() > 1) {
            throw EzelSignatureException::CreateFmt("The Id \"%s\" appears more than once in the document.", {id});
          }
        }
      }
      for (xmlNodePtr target : targets) {
        for (xmlNodePtr manifest : Select(doc, target, "descendant-or-self::na:Manifest")) {
          if (seen.insert(manifest).second) scopes.push_back(manifest);
        }
      }
    }
  }
}

// The same rule inside xmlsec, for anything the check above could miss.
bool EnableOnlyAcceptedTransforms(xmlSecDSigCtxPtr ctx) {
  // SignedInfo's own list, and the one each Reference copies.
  for (xmlSecTransformId id : AcceptedTransforms()) {
    if (xmlSecDSigCtxEnableSignatureTransform(ctx, id) < 0 || xmlSecDSigCtxEnableReferenceTransform(ctx, id) < 0) {
      return false;
    }
  }
  // Manifests would bring references and transforms of their own.
  ctx->flags |= XMLSEC_DSIG_FLAGS_IGNORE_MANIFESTS;
  return true;
}

// The certificates the signature will carry must include the key's own: a
// key of another certificate (a holder's lookup made before the files were
// renewed, a key file replaced on its own) would give a signature that no
// verifier accepts. Refused naming the certificate that would be embedded.
void CheckEmbeddedCertificates(xmlDocPtr doc, xmlNodePtr signature, EVP_PKEY* aKey) {
  xmlNodePtr keyInfo = SelectFirst(doc, signature, ".//na:KeyInfo");
  if (keyInfo == nullptr) return;
  std::vector<xmlNodePtr> embedded = Select(doc, keyInfo, ".//na:X509Data/na:X509Certificate");
  if (embedded.empty()) return;
  std::string refusal;
  for (xmlNodePtr node : embedded) {
    std::optional<std::string> der = DecodeBase64(NodeText(node), Base64Mode::kStrict);
    const unsigned char* bytes = der ? reinterpret_cast<const unsigned char*>(der->data()) : nullptr;
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        der ? d2i_X509(nullptr, &bytes, static_cast<long>(der->size())) : nullptr, X509_free);
    if (!cert) continue;
    try {
      zel::govx::CheckKeyOfCertificate(aKey, cert.get());
      return;
    } catch (const std::exception& e) {
      if (refusal.empty()) refusal = e.what();
    }
  }
  ERR_clear_error();
  if (refusal.empty()) refusal = "O certificado a incluir na assinatura não pôde ser lido.";
  throw EzelSignatureException(refusal);
}

// The caller's chosen certificate (Base64 DER) and the one the store holds
// with the key now must name the same subject: a renewal keeps it, another
// certificate put beside the key file does not. Nothing chosen, nothing to
// compare.
void CheckChosenCertificate(const std::string& aChosen, X509* aCert) {
  if (aChosen.empty()) return;
  std::optional<std::string> der = DecodeBase64(aChosen, Base64Mode::kStrict);
  const unsigned char* bytes = der ? reinterpret_cast<const unsigned char*>(der->data()) : nullptr;
  std::unique_ptr<X509, decltype(&X509_free)> chosen(
      der ? d2i_X509(nullptr, &bytes, static_cast<long>(der->size())) : nullptr, X509_free);
  ERR_clear_error();
  if (!chosen || X509_NAME_cmp(X509_get_subject_name(chosen.get()), X509_get_subject_name(aCert)) == 0) return;
  throw EzelSignatureException::CreateFmt(
      "O certificado \"%s\" que acompanha a chave não é o escolhido (\"%s\"): escolha o certificado de novo.",
      {zel::govx::CertificateName(aCert), zel::govx::CertificateName(chosen.get())});
}

// A stretch of a text: from `begin` to before `end`.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

void IndexElements(xmlNodePtr node, std::unordered_map<xmlNodePtr, std::size_t>& aIndex) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    const std::size_t place = aIndex.size();
    aIndex.emplace(node, place);
    IndexElements(node->children, aIndex);
  }
}

bool Contains(xmlNodePtr aAncestor, xmlNodePtr aNode) {
  for (; aNode != nullptr; aNode = aNode->parent) {
    if (aNode == aAncestor) return true;
  }
  return false;
}

// How a file's text is written: its byte-order mark and its charset as
// iconv names it ("" for UTF-8).
struct FileCharset {
  std::string mark;
  std::string charset;
};

// Where the declaration's encoding value lies in a text that starts with
// "<?xml" (after any mark); nothing when it names no encoding or UTF-8.
std::optional<Span> DeclaredEncoding(std::string_view aText, std::size_t aFrom) {
  if (aText.compare(aFrom, 5, "<?xml") != 0) return std::nullopt;
  const std::string_view declaration = aText.substr(0, aText.find("?>", aFrom));
  const std::size_t name = declaration.find("encoding", aFrom);
  if (name == std::string_view::npos) return std::nullopt;
  const std::size_t open = declaration.find_first_of("\"'", name);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = declaration.find(declaration[open], open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string upper;
  for (char c : declaration.substr(open + 1, close - open - 1)) {
    upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (upper == "UTF-8" || upper == "UTF8") return std::nullopt;
  return Span{open + 1, close};
}

// The mark or the first bytes tell UTF-16; otherwise the declaration's
// encoding, when it names anything but UTF-8.
FileCharset CharsetOf(std::string_view aBytes) {
  if (aBytes.starts_with("\xEF\xBB\xBF")) return {"\xEF\xBB\xBF", ""};
  if (aBytes.starts_with("\xFF\xFE")) return {"\xFF\xFE", "UTF-16LE"};
  if (aBytes.starts_with("\xFE\xFF")) return {"\xFE\xFF", "UTF-16BE"};
  if (aBytes.starts_with(std::string_view("<\0?\0", 4))) return {"", "UTF-16LE"};
  if (aBytes.starts_with(std::string_view("\0<\0?", 4))) return {"", "UTF-16BE"};
  std::optional<Span> declared = DeclaredEncoding(aBytes, 0);
  if (!declared) return {};
  return {"", std::string(aBytes.substr(declared->begin, declared->end - declared->begin))};
}

// Text handed back in memory is UTF-8 whatever its declaration said, and
// says so (as a file keeps its own charset).
std::string DeclaredUtf8(std::string aText) {
  const std::size_t from = aText.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  if (std::optional<Span> declared = DeclaredEncoding(aText, from)) {
    aText.replace(declared->begin, declared->end - declared->begin, "UTF-8");
  }
  return aText;
}

}  // namespace

struct TzelXmlSigner::Document {
  xmlDocPtr doc = nullptr;
  xmlNodePtr signature = nullptr;
  bool hadDeclaration = false;
  // The text as given (UTF-8) and where each element lies in it: the signed
  // document is that text with the signature's element written anew.
  std::string source;
  std::vector<zel::xml::ElementSpan> spans;  // empty when the text could not be mapped
  std::unordered_map<xmlNodePtr, std::size_t> index;
  // Elements outside the signature that the pruning of KeyInfo changed.
  std::vector<xmlNodePtr> touched;
  std::string signingCertData;  // the key's certificate as the store holds it now
  // The store as read once for a signing call: a token's module cannot be
  // opened again while its key is in use.
  bool storeRead = false;
  std::vector<TStoredCertificate> store;
  // The settings as the call found them (a setter called meanwhile, from the
  // secret question, counts from the next call).
  bool inCall = false;
  std::string rsaKey;
  std::string providerName;
  std::string certificateData;
  std::uint16_t currentStore = 0;
  zel::govx::PinProvider secret;

  ~Document() { Reset(); }
  void Reset() {
    if (doc != nullptr) xmlFreeDoc(doc);
    doc = nullptr;
    signature = nullptr;
    source.clear();
    spans.clear();
    index.clear();
    touched.clear();
  }
};

void SetMachineCertificateFolder(const std::string& aFolder) {
  std::lock_guard<std::mutex> lock(FolderMutex());
  MachineFolderSetting() = aFolder;
}

std::string MachineCertificateFolder() {
  {
    std::lock_guard<std::mutex> lock(FolderMutex());
    if (!MachineFolderSetting().empty()) return MachineFolderSetting();
  }
  const char* fromEnv = std::getenv("ZEL_MACHINE_CERT_STORE");
  if (fromEnv != nullptr && *fromEnv != '\0') return fromEnv;
  return "/etc/zelcfesat/certificados";
}

std::vector<TStoredCertificate> OpenCertStore(std::uint16_t aLocation) {
  try {
    switch (aLocation) {
      case 0: return {};
      case 1: return zel::govx::ListFolderCertificates(MachineCertificateFolder());
      case 2: return zel::govx::ListFolderCertificates(zel::govx::CertificateStoreFolder());
      case 3:
        throw EzelCertStoreException(
            "O repositório do Active Directory (3) não é suportado: use o da máquina (1), o do "
            "usuário (2) ou o do cartão (4).");
      case 4: {
        std::string module = zel::govx::Pkcs11Module();
        if (module.empty()) {
          throw EzelCertStoreException(
              "Nenhum módulo PKCS#11 configurado para o repositório do cartão (4): defina "
              "ZEL_PKCS11_MODULE.");
        }
        return zel::govx::ListTokenCertificates(module);
      }
      default:
        throw EzelCertStoreException::CreateFmt("Repositório de certificados desconhecido: %d",
                                                {static_cast<int>(aLocation)});
    }
  } catch (const EzelException&) {
    throw;
  } catch (const std::exception& e) {
    throw EzelCertStoreException(e.what());
  }
}

namespace {

// The signing calls in progress on this thread, innermost last.
struct CallFrame {
  const void* signer;
  void* document;
};
std::vector<CallFrame>& CallsOfThisThread() {
  thread_local std::vector<CallFrame> calls;
  return calls;
}

}  // namespace

// One signing call: its own document and the settings it started with, found
// by the members that work on "the document" while the call runs.
class TzelXmlSigner::Call {
 public:
  explicit Call(const TzelXmlSigner& aSigner) {
    FDocument.inCall = true;
    {
      std::lock_guard<std::mutex> lock(aSigner.FSettingsLock);
      FDocument.rsaKey = aSigner.FRSAKey;
      FDocument.providerName = aSigner.FProviderName;
      FDocument.certificateData = aSigner.FCertificateData;
      FDocument.currentStore = aSigner.FCurrentStore;
      FDocument.secret = aSigner.FSecret;
    }
    CallsOfThisThread().push_back({&aSigner, &FDocument});
  }
  ~Call() {
    std::vector<CallFrame>& calls = CallsOfThisThread();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->document == &FDocument) {
        calls.erase(std::next(it).base());
        break;
      }
    }
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  Document FDocument;
};

TzelXmlSigner::Document& TzelXmlSigner::Doc() const {
  const std::vector<CallFrame>& calls = CallsOfThisThread();
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
    if (it->signer == this) return *static_cast<Document*>(it->document);
  }
  return *FXmlDoc;
}

std::string TzelXmlSigner::CallRSAKey() const {
  const Document& d = Doc();
  return d.inCall ? d.rsaKey : GetRSAKey();
}

std::string TzelXmlSigner::CallCertificateData() const {
  const Document& d = Doc();
  return d.inCall ? d.certificateData : CertificateData();
}

std::uint16_t TzelXmlSigner::CallStore() const {
  const Document& d = Doc();
  return d.inCall ? d.currentStore : GetCurrentStore();
}

TzelXmlSigner::TzelXmlSigner() : FXmlDoc(std::make_unique<Document>()) { InitObjects(); }

TzelXmlSigner::~TzelXmlSigner() = default;

std::string TzelXmlSigner::CertificateData() const {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  return FCertificateData;
}

void TzelXmlSigner::SetCertificateData(const std::string& aValue) {
  std::string data = StripBlanks(aValue);
  std::lock_guard<std::mutex> lock(FSettingsLock);
  FCertificateData = std::move(data);
}

std::uint16_t TzelXmlSigner::GetCurrentStore() const {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  return FCurrentStore;
}

std::string TzelXmlSigner::GetProviderName() const {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  return FProviderName;
}

std::string TzelXmlSigner::GetRSAKey() const {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  return FRSAKey;
}

void TzelXmlSigner::SetProviderName(const std::string& aValue) {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  FProviderName = aValue;
}

void TzelXmlSigner::SetRSAKey(const std::string& aValue) {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  FRSAKey = aValue;
}

void TzelXmlSigner::SetSecretProvider(zel::govx::PinProvider aProvider) {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  FSecret = std::move(aProvider);
}

void TzelXmlSigner::InitObjects() {
  if (!XmlSecReady()) {
    throw EzelDependencyException("A biblioteca de assinatura XML (xmlsec1 com OpenSSL) não pôde ser iniciada.");
  }
  const std::uint16_t location = GetCurrentStore();
  try {
    OpenCertStore(location);
  } catch (const std::exception&) {
    std::throw_with_nested(
        EzelDependencyException::CreateFmt("CertStore Open failed %d", {static_cast<int>(location)}));
  }
  FObjectsAreInitialized = true;
}

void TzelXmlSigner::ValidateInitialized() {
  if (!FObjectsAreInitialized) throw EzelSignatureException("Must initialize objects before loading signature.");
}

bool CertStoreHasModule(std::uint16_t aLocation) { return aLocation != 4 || !zel::govx::Pkcs11Module().empty(); }

void TzelXmlSigner::SetCurrentStore(std::uint16_t aValue) {
  if (CertStoreHasModule(aValue)) {
    try {
      OpenCertStore(aValue);
    } catch (const std::exception&) {
      std::throw_with_nested(
          EzelCertStoreException::CreateFmt("CertStore Open failed, %d", {static_cast<int>(aValue)}));
    }
  }
  std::lock_guard<std::mutex> lock(FSettingsLock);
  FCurrentStore = aValue;
}

void TzelXmlSigner::LoadDocument(const std::string& aXML) {
  try {
    ReadText(aXML);
  } catch (const zel::xml::ParseError&) {
    std::throw_with_nested(EzelSignatureException("Could not load xml. The Xml could be invalid."));
  }
}

// Blanks are kept: the document goes back as it came. A DOCTYPE is refused:
// it could make any attribute an ID, and a CF-e never has one.
void TzelXmlSigner::ReadText(const std::string& aXML) {
  Doc().Reset();
  zel::xml::ParseOptions options;
  options.libxml = XML_PARSE_IGNORE_ENC;
  options.encoding = "UTF-8";  // the text is UTF-8 whatever its declaration says
  options.refuseDoctype = true;
  Doc().doc = zel::xml::ParseXml(aXML, options).release();
  std::size_t start = aXML.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  Doc().hadDeclaration = aXML.compare(start, 5, "<?xml") == 0;
  Doc().source = aXML;
  Doc().spans = zel::xml::ElementSpans(Doc().source).value_or(std::vector<zel::xml::ElementSpan>());
  IndexElements(xmlDocGetRootElement(Doc().doc), Doc().index);
}

// The text as given with the element that holds every change written anew:
// the signature, or the element around it and a pruned KeyInfo elsewhere.
// The whole document written out when the text cannot be mapped.
std::string TzelXmlSigner::SignedText() const {
  xmlNodePtr changed = Doc().signature;
  for (xmlNodePtr node : Doc().touched) {
    while (changed != nullptr && !Contains(changed, node)) changed = changed->parent;
  }
  auto place = changed != nullptr ? Doc().index.find(changed) : Doc().index.end();
  if (place == Doc().index.end() || Doc().spans.size() != Doc().index.size()) return DocumentXml();
  const zel::xml::ElementSpan& span = Doc().spans[place->second];
  const std::string& text = Doc().source;
  return text.substr(0, span.begin) + zel::xml::DumpNode(Doc().doc, changed) + text.substr(span.end);
}

std::string TzelXmlSigner::DocumentXml() const {
  if (Doc().doc == nullptr) return {};
  xmlBufferPtr buffer = xmlBufferCreate();
  int options = Doc().hadDeclaration ? 0 : XML_SAVE_NO_DECL;
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", options);
  xmlSaveDoc(save, Doc().doc);
  xmlSaveClose(save);
  std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                   static_cast<std::size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return text;
}

void TzelXmlSigner::LocateSignatureNode() {
  Doc().signature = SelectFirst(Doc().doc, nullptr, ".//na:Signature");
  if (Doc().signature == nullptr) throw EzelSignatureException("Failed to set the signature property");
}

void TzelXmlSigner::LocateSignatureNode(const std::string& Id) {
  // A call never reuses the node of an earlier one.
  Doc().signature = SignatureById(Doc().doc, Id);
  if (Doc().signature == nullptr) throw EzelSignatureException("Failed to set the signature property");
}

void TzelXmlSigner::CleanSignaturesByCertData() {
  xmlDocPtr doc = Doc().doc;
  if (doc == nullptr) return;
  xmlNodePtr keyInfo = SelectFirst(doc, nullptr, ".//na:KeyInfo");
  if (keyInfo == nullptr) return;
  std::vector<xmlNodePtr> entries = Select(doc, keyInfo, ".//na:X509Data");
  if (entries.size() < 2) return;
  Doc().touched.push_back(keyInfo);
  const std::string own = !Doc().signingCertData.empty() ? Doc().signingCertData : CallCertificateData();
  bool kept = false;
  for (xmlNodePtr entry : entries) {
    for (xmlNodePtr child = entry->children; child != nullptr; child = child->next) {
      if (child->type != XML_ELEMENT_NODE) continue;
      if (xmlStrcasecmp(child->name, reinterpret_cast<const xmlChar*>("X509Certificate")) != 0) continue;
      if (StripBlanks(NodeText(child)) != own || kept) {
        xmlUnlinkNode(entry);
        xmlFreeNode(entry);
        break;
      }
      kept = true;
    }
  }
}

int TzelXmlSigner::GetRSAIndex() {
  const std::string rsaKey = CallRSAKey();
  if (Trim(rsaKey).empty()) return 0;
  std::vector<TStoredCertificate> fresh;
  if (!Doc().storeRead) fresh = OpenCertStore(CallStore());
  const std::vector<TStoredCertificate>& store = Doc().storeRead ? Doc().store : fresh;
  for (std::size_t i = 0; i < store.size(); ++i) {
    if (store[i].container == rsaKey) return static_cast<int>(i) + 1;
  }
  return 0;
}

void TzelXmlSigner::CleanSignaturesByRSAIndex() {
  int place = GetRSAIndex() - 1;
  if (place < 0 || Doc().doc == nullptr) return;
  xmlNodePtr keyInfo = SelectFirst(Doc().doc, nullptr, ".//na:KeyInfo");
  if (keyInfo != nullptr) Doc().touched.push_back(keyInfo);
  KeepX509DataAt(Doc().doc, keyInfo, place);
}

void TzelXmlSigner::CleanSignaturesByRSAIndex(const std::string& Id) {
  int place = GetRSAIndex() - 1;
  if (place < 0 || Doc().doc == nullptr) return;
  xmlNodePtr signature = SignatureById(Doc().doc, Id);
  if (signature == nullptr) return;
  xmlNodePtr keyInfo = SelectFirst(Doc().doc, signature, ".//na:KeyInfo");
  if (keyInfo != nullptr) Doc().touched.push_back(keyInfo);
  KeepX509DataAt(Doc().doc, keyInfo, place);
}

// The KeyInfo of the signature gets the key's own certificate: what the
// pruning of the store's certificates left in the end, whatever else the
// store holds, at no cost per certificate of the store.
void TzelXmlSigner::FillKeyInfo() {
  xmlNodePtr keyInfo = SelectFirst(Doc().doc, Doc().signature, ".//na:KeyInfo");
  if (keyInfo == nullptr) return;
  while (keyInfo->children != nullptr) {
    xmlNodePtr child = keyInfo->children;
    xmlUnlinkNode(child);
    xmlFreeNode(child);
  }
  const std::string own = !Doc().signingCertData.empty() ? Doc().signingCertData : CallCertificateData();
  if (own.empty()) return;
  xmlNodePtr entry = xmlNewChild(keyInfo, keyInfo->ns, reinterpret_cast<const xmlChar*>("X509Data"), nullptr);
  xmlNewTextChild(entry, keyInfo->ns, reinterpret_cast<const xmlChar*>("X509Certificate"),
                  reinterpret_cast<const xmlChar*>(own.c_str()));
}

// Certificates go into KeyInfo and are pruned before the signature value is
// computed, so a reference covering KeyInfo stays valid and nothing changes
// the document once signed.
void TzelXmlSigner::SignWith(const std::function<void()>& aClean) {
  Document& call = Doc();
  if (call.signature == nullptr) throw EzelSignatureException("Invalid signature template");
  CheckReferences(call.doc, call.signature);
  const std::string rsaKey = CallRSAKey();
  const std::string providerName = call.inCall ? call.providerName : GetProviderName();
  const std::string chosen = CallCertificateData();
  zel::govx::PinProvider secret = call.secret;
  if (!call.inCall) {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    secret = FSecret;
  }
  if (Trim(rsaKey).empty() || Trim(providerName).empty()) {
    throw EzelSignatureException::CreateFmt("Invalid key: %s. Check your certified information.", {rsaKey});
  }
  // A token's module cannot be opened again while its key is in use: its
  // store is read before. A folder is read only when the place of the key in
  // it is asked (GetRSAIndex), from its kept listing.
  const std::uint16_t location = CallStore();
  if (location == 4) {
    call.store = OpenCertStore(location);
    call.storeRead = true;
  }
  struct StoreDone {
    Document& d;
    ~StoreDone() {
      d.storeRead = false;
      d.store.clear();
    }
  } storeDone{call};
  bool gotKey = false;
  bool signedOk = false;
  try {
    FKeeper.WithPrivateKey(providerName, rsaKey, secret, [&](EVP_PKEY* pkey, X509* cert) {
      gotKey = true;
      // The certificate that goes with the key in the store now, as the key
      // itself: a renewal under the same name is taken, another name refused.
      CheckChosenCertificate(chosen, cert);
      call.signingCertData.clear();
      unsigned char* der = nullptr;
      int size = i2d_X509(cert, &der);
      if (size > 0) {
        call.signingCertData =
            EncodeBase64(std::string_view(reinterpret_cast<char*>(der), static_cast<std::size_t>(size)));
      }
      OPENSSL_free(der);
      FillKeyInfo();
      aClean();
      CheckEmbeddedCertificates(call.doc, call.signature, pkey);

      MarkExternalKey(pkey);
      EVP_PKEY_up_ref(pkey);
      xmlSecKeyDataPtr data = xmlSecOpenSSLEvpKeyAdopt(pkey);
      if (data == nullptr) {
        EVP_PKEY_free(pkey);
        return;
      }
      xmlSecKeyPtr key = xmlSecKeyCreate();
      if (key == nullptr || xmlSecKeySetValue(key, data) < 0) {
        if (key != nullptr) xmlSecKeyDestroy(key);
        xmlSecKeyDataDestroy(data);
        return;
      }
      xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
      if (ctx == nullptr) {
        xmlSecKeyDestroy(key);
        return;
      }
      ctx->signKey = key;  // the context frees it
      if (!EnableOnlyAcceptedTransforms(ctx)) {
        xmlSecDSigCtxDestroy(ctx);
        return;
      }
      // References stay inside the document: nothing is fetched from files or the network.
      ctx->enabledReferenceUris =
          static_cast<xmlSecTransformUriType>(xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument);
      {
        // Canonicalization and transform errors are libxml2's: kept off standard error.
        zel::xml::ErrorCollector messages;
        zel::xml::MessageCapture capture(messages);
        signedOk = xmlSecDSigCtxSign(ctx, call.signature) >= 0 && ctx->status == xmlSecDSigStatusSucceeded;
      }
      xmlSecDSigCtxDestroy(ctx);
    });
  } catch (const EzelException&) {
    throw;
  } catch (const std::exception& e) {
    if (gotKey) throw;
    throw EzelSignatureException::CreateFmt("Erro ao assinar documento [ProviderName %s, RSAKey %s]\r\nMensagem %s",
                                            {providerName, rsaKey, std::string(e.what())});
  }
  if (!gotKey) {
    throw EzelSignatureException::CreateFmt("Invalid key: %s. Check your certified information.", {rsaKey});
  }
  if (!signedOk) throw EzelSignatureException("Sign failed.");
}

void TzelXmlSigner::Sign() {
  SignWith([this] { CleanSignaturesByCertData(); });
}

void TzelXmlSigner::Sign(const std::string& Id) {
  SignWith([this, Id] { CleanSignaturesByRSAIndex(Id); });
}

namespace {
const xmlChar* kIdNames[] = {reinterpret_cast<const xmlChar*>("Id"), reinterpret_cast<const xmlChar*>("ID"),
                             reinterpret_cast<const xmlChar*>("id"), nullptr};
}

void TzelXmlSigner::SignXML(std::string& aXML) {
  Call call(*this);
  ValidateInitialized();
  LoadDocument(aXML);
  xmlSecAddIDs(Doc().doc, xmlDocGetRootElement(Doc().doc), kIdNames);
  LocateSignatureNode();
  Sign();
  aXML = DeclaredUtf8(SignedText());
}

void TzelXmlSigner::SignXML(std::string& aXML, const std::string& Id) {
  Call call(*this);
  ValidateInitialized();
  LoadDocument(aXML);
  xmlSecAddIDs(Doc().doc, xmlDocGetRootElement(Doc().doc), kIdNames);
  LocateSignatureNode(Id);
  Sign(Id);
  aXML = DeclaredUtf8(SignedText());
}

void TzelXmlSigner::SignFile(const std::string& aXmlFile) {
  Call call(*this);
  ValidateInitialized();
  if (!zel::fs::FileExists(aXmlFile)) {
    throw EzelSignatureException::CreateFmt("Cannot find the file: %s.", {aXmlFile});
  }
  std::string bytes;
  try {
    bytes = zel::fs::ReadFile(aXmlFile);
  } catch (const std::exception&) {
    std::throw_with_nested(EzelSignatureException::CreateFmt("Could not load file: %s", {aXmlFile}));
  }
  // The file keeps its own charset, byte-order mark and declaration: it is
  // read as UTF-8 text and the signed text is written back as it came.
  const FileCharset charset = CharsetOf(bytes);
  std::optional<std::string> text = bytes.substr(charset.mark.size());
  if (!charset.charset.empty()) text = zel::codepage::ConvertExact(*text, charset.charset, "UTF-8");
  try {
    if (!text) throw zel::xml::ParseError("the text is not " + charset.charset + ".", 0, false);
    ReadText(*text);
  } catch (const zel::xml::ParseError&) {
    std::throw_with_nested(EzelSignatureException::CreateFmt("Could not load file: %s", {aXmlFile}));
  }
  xmlSecAddIDs(Doc().doc, xmlDocGetRootElement(Doc().doc), kIdNames);
  LocateSignatureNode();
  Sign();
  std::optional<std::string> signedText = SignedText();
  if (!charset.charset.empty()) signedText = zel::codepage::ConvertExact(*signedText, "UTF-8", charset.charset);
  if (!signedText) {
    throw EzelSignatureException::CreateFmt("The signed document cannot be written in %s.", {charset.charset});
  }
  SaveToFile(aXmlFile, charset.mark + *signedText);
}

void TzelXmlSigner::SaveToFile(const std::string& aFileName, const std::string& aText) {
  zel::fs::WriteFileAtomic(aFileName, aText, 0600);
}

std::string TzelXmlSigner::ClearXml(const std::string& aText) {
  std::string text;
  for (char c : aText) {
    if (c != '\r' && c != '\n') text.push_back(c);
  }
  // Characters, not bytes: the text is UTF-8; a multi-byte character (all
  // are from 128 up) becomes one space.
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + length > text.size()) length = text.size() - i;
    bool last = i + length >= text.size();
    std::uint32_t code = lead;
    if (length > 1) {
      code = lead & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!last && (code < 32 || (code >= 127 && code <= 255))) {
      out.push_back(' ');
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace zel::gov
