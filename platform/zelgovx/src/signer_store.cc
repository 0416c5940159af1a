// The certificate folder. Certificates are *.pem, *.crt, *.cer or *.der (PEM
// or DER, first certificate of the file). A certificate's key is looked for
// by file name: "x.p12"/"x.pfx" (PKCS#12) or "x.key" (encrypted PKCS#8, PEM
// or DER) beside "x.crt" (own PEM key first, then .p12/.pfx, then .key); a
// PEM certificate file may also hold its own encrypted key. A key file whose
// public part can be seen without its password (a PKCS#12 with a clear
// certificate or key, or whose key id is a certificate's SHA-1, as OpenSSL
// writes it) goes only with the certificate it matches; one that shows
// nothing (an encrypted PKCS#8 key) is paired by name and checked when its
// password opens it.
// A PKCS#12 file is listed by itself too when its certificate is stored
// unencrypted; most are not, hence the companion certificate file, which
// lets the list be made without any password.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "signer_internal.h"
#include "zel/platform/exception.h"
#include "zel/platform/fs.h"

namespace zel::govx::detail {
namespace {

struct BioFree {
  void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct P12Free {
  void operator()(PKCS12* p) const noexcept { PKCS12_free(p); }
};
struct SigFree {
  void operator()(X509_SIG* s) const noexcept { X509_SIG_free(s); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const noexcept { PKCS8_PRIV_KEY_INFO_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using P12Ptr = std::unique_ptr<PKCS12, P12Free>;

[[noreturn]] void Fail(const std::string& message) {
  ERR_clear_error();
  throw EOleException(message);
}

std::string LowerExtension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

bool IsCertExt(const std::string& ext) { return ext == ".pem" || ext == ".crt" || ext == ".cer" || ext == ".der"; }
bool IsP12Ext(const std::string& ext) { return ext == ".p12" || ext == ".pfx"; }

bool HasPem(const std::string& content, const char* label) {
  return content.find(std::string("-----BEGIN ") + label + "-----") != std::string::npos;
}

BioPtr MemoryBio(const std::string& content) {
  return BioPtr(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
}

bool ReadContent(const std::string& path, std::string* content) {
  try {
    *content = zel::fs::ReadFile(path);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

X509Ptr ReadCertificate(const std::string& content) {
  BioPtr bio = MemoryBio(content);
  X509* cert = nullptr;
  if (content.find("-----BEGIN") != std::string::npos) {
    cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  } else {
    cert = d2i_X509_bio(bio.get(), nullptr);
  }
  ERR_clear_error();
  return X509Ptr(cert);
}

bool SameOctets(const ASN1_TYPE* a, const ASN1_TYPE* b) {
  return a != nullptr && b != nullptr && a->type == V_ASN1_OCTET_STRING && b->type == V_ASN1_OCTET_STRING &&
         ASN1_STRING_cmp(a->value.octet_string, b->value.octet_string) == 0;
}

// The holder's certificate, when stored in the clear: the one whose local key
// id matches the key's, else the only one, else the first that is no CA.
X509Ptr ReadClearPkcs12Certificate(PKCS12* p12) {
  STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
  if (safes == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  std::vector<std::pair<X509Ptr, const ASN1_TYPE*>> certs;
  std::vector<const ASN1_TYPE*> keyIds;
  std::vector<STACK_OF(PKCS12_SAFEBAG)*> bagLists;
  for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes, i);
    if (!PKCS7_type_is_data(safe)) continue;  // encrypted: needs the password
    STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(safe);
    if (bags == nullptr) continue;
    bagLists.push_back(bags);
    for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
      const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
      int nid = PKCS12_SAFEBAG_get_nid(bag);
      const ASN1_TYPE* id = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
      if (nid == NID_certBag && PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
        if (X509* cert = PKCS12_SAFEBAG_get1_cert(bag)) certs.emplace_back(X509Ptr(cert), id);
      } else if (nid == NID_pkcs8ShroudedKeyBag || nid == NID_keyBag) {
        keyIds.push_back(id);
      }
    }
  }
  X509Ptr chosen;
  for (auto& entry : certs) {
    const ASN1_TYPE* id = entry.second;
    bool matches = std::any_of(keyIds.begin(), keyIds.end(), [id](const ASN1_TYPE* k) { return SameOctets(id, k); });
    if (matches) {
      chosen = std::move(entry.first);
      break;
    }
  }
  if (!chosen && certs.size() == 1) chosen = std::move(certs.front().first);
  if (!chosen) {
    for (auto& [cert, id] : certs) {
      if (X509_check_ca(cert.get()) == 0) {
        chosen = std::move(cert);
        break;
      }
    }
  }
  for (auto* bags : bagLists) sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  sk_PKCS7_pop_free(safes, PKCS7_free);
  ERR_clear_error();
  return chosen;
}

// What a PKCS#12 file tells of its key without the password: the public key
// (from a clear certificate or key), else the key bag's local key id.
struct Pkcs12KeyId {
  PkeyPtr publicKey;
  std::string localKeyId;
};

Pkcs12KeyId ReadPkcs12KeyId(PKCS12* p12, X509* clearCert) {
  Pkcs12KeyId out;
  if (clearCert != nullptr) {
    if (EVP_PKEY* pub = X509_get_pubkey(clearCert)) out.publicKey.reset(pub);
  }
  STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
  if (safes == nullptr) {
    ERR_clear_error();
    return out;
  }
  for (int i = 0; i < sk_PKCS7_num(safes) && !out.publicKey && out.localKeyId.empty(); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes, i);
    if (!PKCS7_type_is_data(safe)) continue;
    STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(safe);
    if (bags == nullptr) continue;
    for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
      const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
      const int nid = PKCS12_SAFEBAG_get_nid(bag);
      if (nid == NID_keyBag && !out.publicKey) {
        if (const PKCS8_PRIV_KEY_INFO* info = PKCS12_SAFEBAG_get0_p8inf(bag)) out.publicKey.reset(EVP_PKCS82PKEY(info));
      } else if (nid == NID_pkcs8ShroudedKeyBag && out.localKeyId.empty()) {
        const ASN1_TYPE* id = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
        if (id != nullptr && id->type == V_ASN1_OCTET_STRING) {
          out.localKeyId.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id->value.octet_string)),
                                static_cast<std::size_t>(ASN1_STRING_length(id->value.octet_string)));
        }
      }
    }
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  }
  sk_PKCS7_pop_free(safes, PKCS7_free);
  ERR_clear_error();
  return out;
}

enum class KeyMatch { kYes, kNo, kUnknown };

KeyMatch Matches(const Pkcs12KeyId& id, X509* cert) {
  if (id.publicKey)
    return EVP_PKEY_eq(id.publicKey.get(), X509_get0_pubkey(cert)) == 1 ? KeyMatch::kYes : KeyMatch::kNo;
  if (id.localKeyId.size() == SHA_DIGEST_LENGTH) {
    unsigned char sha1[SHA_DIGEST_LENGTH];
    unsigned int size = 0;
    if (X509_digest(cert, EVP_sha1(), sha1, &size) != 1) return KeyMatch::kUnknown;
    return id.localKeyId.compare(0, std::string::npos, reinterpret_cast<char*>(sha1), size) == 0 ? KeyMatch::kYes
                                                                                                 : KeyMatch::kNo;
  }
  return KeyMatch::kUnknown;
}

P12Ptr ParsePkcs12(const std::string& content) {
  BioPtr bio = MemoryBio(content);
  P12Ptr p12(d2i_PKCS12_bio(bio.get(), nullptr));
  ERR_clear_error();
  return p12;
}

// Files exported by Windows often use RC2 or 3DES, which OpenSSL 3 keeps in
// its legacy provider; the default provider stays available alongside.
// Loaded once, let go at exit.
void LoadLegacyProvider() {
  struct Holder {
    OSSL_PROVIDER* provider = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
    ~Holder() {
      if (provider != nullptr) OSSL_PROVIDER_unload(provider);
    }
  };
  static Holder holder;
  ERR_clear_error();
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string OpenSslReason() {
  unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? reason : "formato não reconhecido";
}

PkeyPtr LoadPkcs12Key(const CertEntry& entry, const KeySource& source, const PinProvider& ask) {
  std::string content;
  if (!ReadContent(source.path, &content)) {
    Fail("Não foi possível ler o arquivo " + FileName(source.path) + " do certificado " + Quoted(entry.name) + ".");
  }
  P12Ptr p12 = ParsePkcs12(content);
  if (!p12) {
    Fail("O arquivo " + FileName(source.path) + " do certificado " + Quoted(entry.name) + " não é um PKCS#12 válido.");
  }
  std::string secret = AskSecret("certificado " + Quoted(entry.name), ask);
  LoadLegacyProvider();
  bool macOk = PKCS12_mac_present(p12.get()) == 0 ||
               PKCS12_verify_mac(p12.get(), secret.c_str(), static_cast<int>(secret.size())) == 1;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* chain = nullptr;
  bool parsed = macOk && PKCS12_parse(p12.get(), secret.c_str(), &key, &cert, &chain) == 1;
  Wipe(secret);
  X509_free(cert);
  sk_X509_pop_free(chain, X509_free);
  if (!macOk) {
    Fail("Senha incorreta para o certificado " + Quoted(entry.name) + " (arquivo " + FileName(source.path) + ").");
  }
  if (!parsed) {
    std::string reason = OpenSslReason();
    Fail("Não foi possível ler a chave privada do certificado " + Quoted(entry.name) + " no arquivo " +
         FileName(source.path) + ": " + reason + ".");
  }
  if (key == nullptr) {
    Fail("Certificado " + Quoted(entry.name) + " sem chave privada: o arquivo " + FileName(source.path) +
         " não contém a chave.");
  }
  ERR_clear_error();
  return PkeyPtr(key);
}

PkeyPtr LoadPkcs8Key(const CertEntry& entry, const KeySource& source, const PinProvider& ask) {
  std::string content;
  if (!ReadContent(source.path, &content)) {
    Fail("Não foi possível ler o arquivo " + FileName(source.path) + " do certificado " + Quoted(entry.name) + ".");
  }
  BioPtr bio = MemoryBio(content);
  std::unique_ptr<X509_SIG, SigFree> sealed;
  if (HasPem(content, "ENCRYPTED PRIVATE KEY")) {
    sealed.reset(PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr));
  } else if (content.find("-----BEGIN") == std::string::npos) {
    sealed.reset(d2i_PKCS8_bio(bio.get(), nullptr));
  }
  OPENSSL_cleanse(content.data(), content.size());
  if (!sealed) {
    Fail("A chave privada do certificado " + Quoted(entry.name) + " (arquivo " + FileName(source.path) +
         ") não está no formato PKCS#8 cifrado; chaves sem senha não são aceitas.");
  }
  std::string secret = AskSecret("certificado " + Quoted(entry.name), ask);
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> clear(
      PKCS8_decrypt(sealed.get(), secret.c_str(), static_cast<int>(secret.size())));
  Wipe(secret);
  if (!clear) {
    Fail("Senha incorreta para o certificado " + Quoted(entry.name) + " (arquivo " + FileName(source.path) + ").");
  }
  PkeyPtr key(EVP_PKCS82PKEY(clear.get()));
  if (!key) {
    Fail("Não foi possível ler a chave privada do certificado " + Quoted(entry.name) + " no arquivo " +
         FileName(source.path) + ": " + OpenSslReason() + ".");
  }
  ERR_clear_error();
  return key;
}

// A folder's listing, kept while the folder and every file it was made of
// show the same stamps: signing then costs no listing, however many
// certificates the folder holds. A file added, removed or renamed changes the
// folder's stamp; one rewritten in place, its own.
struct Listing {
  zel::fs::FileStamp folder;
  std::vector<std::pair<std::string, zel::fs::FileStamp>> files;
  std::vector<CertEntry> entries;

  bool Current(const std::optional<zel::fs::FileStamp>& folderNow) const {
    if (!folder.SameAs(folderNow)) return false;
    for (const auto& [path, stamp] : files) {
      if (!stamp.SameAs(zel::fs::StampOf(path))) return false;
    }
    return true;
  }
};

struct Listings {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<const Listing>> byFolder;
};

Listings& TheListings() {
  static Listings* const listings = new Listings();  // outlives every caller at exit
  return *listings;
}

constexpr std::size_t kKeptListings = 16;

std::vector<CertEntry> ReadStoreFolder(const std::string& folder,
                                       std::vector<std::pair<std::string, zel::fs::FileStamp>>* stamps, bool* stamped);

}  // namespace

std::vector<CertEntry> ScanStoreFolder(const std::string& folder) {
  // Stamped before the listing: a change while it is read shows next time.
  const std::optional<zel::fs::FileStamp> folderNow = zel::fs::StampOf(folder);
  Listings& listings = TheListings();
  // One listing whichever way the folder is written ("x" or "x/").
  std::string key = folder;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  std::shared_ptr<const Listing> kept;
  {
    std::lock_guard<std::mutex> lock(listings.lock);
    auto it = listings.byFolder.find(key);
    if (it != listings.byFolder.end()) kept = it->second;
  }
  if (kept && kept->Current(folderNow)) return kept->entries;
  auto fresh = std::make_shared<Listing>();
  bool stamped = folderNow.has_value();
  fresh->entries = ReadStoreFolder(folder, &fresh->files, &stamped);
  std::lock_guard<std::mutex> lock(listings.lock);
  if (!stamped) {
    listings.byFolder.erase(key);
    return fresh->entries;
  }
  fresh->folder = *folderNow;
  if (listings.byFolder.size() >= kKeptListings && listings.byFolder.count(key) == 0) {
    listings.byFolder.erase(listings.byFolder.begin());
  }
  listings.byFolder[key] = fresh;
  return fresh->entries;
}

namespace {

std::vector<CertEntry> ReadStoreFolder(const std::string& folder,
                                       std::vector<std::pair<std::string, zel::fs::FileStamp>>* stamps, bool* stamped) {
  struct Group {
    std::vector<std::string> certFiles;
    std::vector<std::string> p12Files;
    std::vector<std::string> keyFiles;
  };
  std::map<std::string, Group> byStem;  // ordered: stable results
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    std::error_code statError;
    if (!item.is_regular_file(statError)) continue;
    std::string ext = LowerExtension(item.path());
    std::string stem = item.path().stem().string();
    std::string path = item.path().string();
    if (IsCertExt(ext) || IsP12Ext(ext) || ext == ".key") {
      if (std::optional<zel::fs::FileStamp> stamp = zel::fs::StampOf(path)) {
        stamps->emplace_back(path, *stamp);
      } else {
        *stamped = false;
      }
    }
    if (IsCertExt(ext)) {
      byStem[stem].certFiles.push_back(path);
    } else if (IsP12Ext(ext)) {
      byStem[stem].p12Files.push_back(path);
    } else if (ext == ".key") {
      byStem[stem].keyFiles.push_back(path);
    }
  }
  if (error) {
    Fail("Não foi possível ler a pasta de certificados " + Quoted(folder) + ": " +
         zel::fs::SystemErrorText(error.value()));
  }

  std::vector<CertEntry> entries;
  for (auto& [stem, group] : byStem) {
    std::sort(group.certFiles.begin(), group.certFiles.end());
    std::sort(group.p12Files.begin(), group.p12Files.end());
    std::sort(group.keyFiles.begin(), group.keyFiles.end());
    // What each PKCS#12 file of the stem shows of its key without a password.
    std::vector<std::pair<std::string, Pkcs12KeyId>> p12Ids;
    for (const std::string& p : group.p12Files) {
      std::string content;
      P12Ptr p12 = ReadContent(p, &content) ? ParsePkcs12(content) : nullptr;
      if (!p12) {
        p12Ids.emplace_back(p, Pkcs12KeyId{});
        continue;
      }
      X509Ptr clear = ReadClearPkcs12Certificate(p12.get());
      p12Ids.emplace_back(p, ReadPkcs12KeyId(p12.get(), clear.get()));
    }

    // Unreadable files are left out: one broken file must not hide the others.
    const std::size_t firstOfStem = entries.size();
    for (const std::string& path : group.certFiles) {
      std::string content;
      if (!ReadContent(path, &content)) continue;
      X509Ptr cert = ReadCertificate(content);
      if (!cert) continue;
      CertEntry entry = DescribeCertificate(cert.get(), path);
      if (HasPem(content, "ENCRYPTED PRIVATE KEY")) {
        entry.keys.push_back({KeySource::Kind::kPkcs8File, path, {}, {}, true});
      }
      // Another certificate's key never goes with this one.
      for (const auto& [p, id] : p12Ids) {
        const KeyMatch match = Matches(id, cert.get());
        if (match != KeyMatch::kNo)
          entry.keys.push_back({KeySource::Kind::kPkcs12File, p, {}, {}, match == KeyMatch::kYes});
      }
      for (const std::string& p : group.keyFiles) entry.keys.push_back({KeySource::Kind::kPkcs8File, p, {}, {}, false});
      entries.push_back(std::move(entry));
    }
    for (const std::string& path : group.p12Files) {
      std::string content;
      if (!ReadContent(path, &content)) continue;
      P12Ptr p12 = ParsePkcs12(content);
      if (!p12) continue;
      X509Ptr cert = ReadClearPkcs12Certificate(p12.get());
      if (!cert) continue;
      CertEntry entry = DescribeCertificate(cert.get(), path);
      // Already listed from its certificate file, with this file as its key.
      const bool listed = std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(firstOfStem), entries.end(),
                                      [&](const CertEntry& e) { return e.fingerprint == entry.fingerprint; });
      if (listed) continue;
      entry.keys.push_back({KeySource::Kind::kPkcs12File, path, {}, {}, true});
      entries.push_back(std::move(entry));
    }
  }
  ERR_clear_error();
  return entries;
}

}  // namespace

PkeyPtr LoadStoreKey(const CertEntry& entry, const KeySource& source, const PinProvider& secret) {
  if (source.kind == KeySource::Kind::kPkcs12File) return LoadPkcs12Key(entry, source, secret);
  return LoadPkcs8Key(entry, source, secret);
}

}  // namespace zel::govx::detail
