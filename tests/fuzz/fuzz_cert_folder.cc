// The certificate folder: files of three certificates (PEM, DER, PEM with
// its sealed key, PKCS#12 with the certificate in clear or sealed, .key
// files in clear or sealed), whole, cut or with a byte changed, or any
// bytes, under a few names. Listing the folder never fails and gives the
// same list twice. Each certificate listed carries its own subject and
// common name; a key file taken as its own without a password holds its
// key; a key paired by name only shares its file name; a PKCS#12 that shows
// another certificate in clear never goes with it. Every whole certificate
// file is listed, and every whole PKCS#12 showing its certificate is listed,
// goes with that certificate as its own key, or stands behind another
// PKCS#12 of the same certificate and name.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "legacy/zelUtils.h"
#include "zelgovx/certstore.h"

namespace {

// Order matters: the kinds before kRaw index Made::files, kRaw doubles as that array's size, and
// kKinds bounds the random draw. A new generated form goes before kRaw.
enum Kind { kCertPem, kCertDer, kCertWithKey, kP12Clear, kP12Sealed, kKeyClear, kKeySealed, kRaw, kKinds };

// What a listing is judged against: the DER tells which certificate was listed, the two names are
// what it must show, and files holds its bytes by Kind.
struct Made {
  std::string subject, commonName, der;
  std::string files[kRaw];
};

// Takes ownership of the BIO. The bytes are copied out first, because BIO_get_mem_data only lends
// a pointer into memory that BIO_free releases.
std::string Bio(BIO* bio) {
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(bio, &bytes);
  std::string text(bytes, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

// Three certificates with their keys in every form, made once.
const std::vector<Made>& Certificates() {
  // Kept for the life of the process and not changed after this, so pointers to its elements stay
  // good from one input to the next.
  static const std::vector<Made>* const made = [] {
    struct Name {
      std::vector<std::pair<const char*, const char*>> entries;  // most general first
      const char* subject;
      const char* commonName;
    };
    // The expected subject reads the entries backwards: C, O, CN becomes "CN=..., O=..., C=BR".
    // The last certificate has no CN, so its common name must come back empty.
    const Name names[] = {
        {{{"C", "BR"}, {"O", "Loja Exemplo"}, {"CN", "Loja A\xC3\xA7\xC3\xA3o:11222333000181"}},
         "CN=Loja A\xC3\xA7\xC3\xA3o:11222333000181, O=Loja Exemplo, C=BR",
         "Loja A\xC3\xA7\xC3\xA3o:11222333000181"},
        {{{"CN", "Fuzz B"}}, "CN=Fuzz B", "Fuzz B"},
        {{{"C", "BR"}, {"O", "Sem Nome"}}, "O=Sem Nome, C=BR", ""},
    };
    auto* out = new std::vector<Made>;
    char password[] = "senha";
    int serial = 1;
    for (const Name& n : names) {
      EVP_PKEY* key = EVP_EC_gen("P-256");
      X509* cert = X509_new();
      ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
      X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
      X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
      X509_set_pubkey(cert, key);
      X509_NAME* subject = X509_get_subject_name(cert);
      for (const auto& [field, value] : n.entries) {
        X509_NAME_add_entry_by_txt(subject, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1, -1,
                                   0);
      }
      // Self-signed. The issuer is a copy of the subject, so the entries must be in place by now,
      // and signing comes last because the signature covers every field set above.
      X509_set_issuer_name(cert, subject);
      X509_sign(cert, key, EVP_sha256());
      Made m;
      m.subject = n.subject;
      m.commonName = n.commonName;
      unsigned char* der = nullptr;
      // Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free once it
      // is copied.
      const int size = i2d_X509(cert, &der);
      m.der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
      OPENSSL_free(der);
      BIO* b = BIO_new(BIO_s_mem());
      PEM_write_bio_X509(b, cert);
      m.files[kCertPem] = Bio(b);
      m.files[kCertDer] = m.der;
      b = BIO_new(BIO_s_mem());
      // With no callback, OpenSSL takes the last argument as the NUL-terminated password; the call
      // further down passes no cipher and so writes the key in clear.
      PEM_write_bio_PKCS8PrivateKey(b, key, EVP_aes_256_cbc(), nullptr, 0, nullptr, password);
      m.files[kKeySealed] = Bio(b);
      m.files[kCertWithKey] = m.files[kCertPem] + m.files[kKeySealed];
      b = BIO_new(BIO_s_mem());
      PEM_write_bio_PKCS8PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
      m.files[kKeyClear] = Bio(b);
      for (Kind kind : {kP12Clear, kP12Sealed}) {
        // A certificate cipher of -1 leaves the certificate unencrypted, while 0 takes the
        // library's default. The key is encrypted with the password in both forms.
        PKCS12* p12 = PKCS12_create(password, "fuzz", key, cert, nullptr, 0, kind == kP12Clear ? -1 : 0, 0, 0, 0);
        b = BIO_new(BIO_s_mem());
        i2d_PKCS12_bio(b, p12);
        m.files[kind] = Bio(b);
        PKCS12_free(p12);
      }
      X509_free(cert);
      EVP_PKEY_free(key);
      out->push_back(std::move(m));
    }
    return out;
  }();
  return *made;
}

// What a path holds after its last write; whole means the bytes equal the generated file exactly.
struct Written {
  Kind kind;
  std::size_t cert;
  bool whole;
};

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 0x7F can be.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Ext(const std::string& path) { return Lower(std::filesystem::path(path).extension().string()); }
// Drops only the last extension and keeps the case: "a.b.pem" gives "a.b", and "A.key" does not
// share a stem with "a.pem".
std::string Stem(const std::string& path) { return std::filesystem::path(path).stem().string(); }
bool CertExt(const std::string& ext) { return ext == ".pem" || ext == ".crt" || ext == ".cer" || ext == ".der"; }
bool P12Ext(const std::string& ext) { return ext == ".p12" || ext == ".pfx"; }
bool HoldsKey(Kind kind) {
  return kind == kCertWithKey || kind == kP12Clear || kind == kP12Sealed || kind == kKeyClear || kind == kKeySealed;
}

// File names go in by position, so a listing that only reorders them also counts as different.
std::string Describe(const zel::govx::StoredCertificate& c) {
  std::string text = c.subject + " | " + c.commonName + " | " + c.provider + " | " + c.container + " | " + c.origin;
  for (const std::string& f : c.files) text += " f:" + f;
  for (const std::string& f : c.unverifiedKeyFiles) text += " u:" + f;
  return text + " | " + std::to_string(c.notAfter) + " | " + std::to_string(c.der.size());
}

std::string Describe(const std::vector<zel::govx::StoredCertificate>& list) {
  std::string text;
  for (const auto& c : list) text += Describe(c) + "\n";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<Made>& made = Certificates();
  const std::string dir = zel::fuzz::TempFolder() + "certificados/";
  // The folder starts empty for each input; a file left from an earlier one would be listed
  // without an entry in written.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  static const char* const kStems[] = {"a", "b", "c", "A", "a.b"};
  static const char* const kExts[] = {".pem", ".crt", ".cer", ".der", ".p12", ".pfx", ".key", ".PEM", ".Pfx", ".txt"};
  FuzzedDataProvider in(data, size);
  std::map<std::string, Written> written;
  std::string plan;
  const int count = in.ConsumeIntegralInRange(0, 7);
  for (int i = 0; i < count; ++i) {
    const std::string path = dir + in.PickValueInArray(kStems) + in.PickValueInArray(kExts);
    // A braced list is evaluated left to right, so the kind is drawn from the input before the
    // certificate.
    Written w{static_cast<Kind>(in.ConsumeIntegralInRange(0, kKinds - 1)), in.ConsumeIntegralInRange<std::size_t>(0, 2),
              true};
    std::string bytes;
    if (w.kind == kRaw) {
      bytes = in.ConsumeRandomLengthString(2048);
      w.whole = false;
    } else {
      bytes = made[w.cert].files[w.kind];
      // 1 cuts the file, possibly to nothing, and 2 alters one byte; 0 and 3 leave it whole.
      const int change = in.ConsumeIntegralInRange(0, 3);
      const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, bytes.size() - 1);
      if (change == 1) {
        bytes.resize(at);
      } else if (change == 2) {
        // The mask is never zero, so the byte really changes: 0x41 with mask 0x01 becomes 0x40.
        bytes[at] = static_cast<char>(bytes[at] ^ in.ConsumeIntegralInRange(1, 255));
      }
      w.whole = bytes == made[w.cert].files[w.kind];
    }
    zel::fuzz::WriteBytes(path, bytes);
    // The same path may be drawn twice; the later entry replaces the earlier, while plan keeps
    // both lines.
    written[path] = w;
    plan += path + " kind " + std::to_string(w.kind) + " cert " + std::to_string(w.cert) +
            (w.whole ? " whole\n" : " changed\n");
  }

  std::vector<zel::govx::StoredCertificate> list, again;
  try {
    list = zel::govx::ListFolderCertificates(dir);
    again = zel::govx::ListFolderCertificates(dir);
  } catch (const zel::Exception& e) {
    zel::fuzz::Fail("listing a readable folder failed", plan + e.what());
  }
  const std::string shown = plan + "--\n" + Describe(list);
  zel::fuzz::Check(Describe(again) == Describe(list), "the folder lists otherwise the second time", shown);

  // First direction: whatever is listed must be right. The loop over written then asks the
  // reverse, that what had to be listed is there.
  for (const auto& c : list) {
    zel::fuzz::Check(!c.files.empty() && c.files[0] == c.origin && written.count(c.origin) == 1,
                     "a certificate's first file is not its own", shown);
    // Stays null when the DER is none of the three, as when a changed byte still parses; its names
    // cannot be predicted, so the checks against a known certificate are skipped.
    const Made* mine = nullptr;
    for (const Made& m : made) {
      if (m.der == c.der) mine = &m;
    }
    const std::size_t index = mine != nullptr ? static_cast<std::size_t>(mine - made.data()) : made.size();
    if (mine != nullptr) {
      zel::fuzz::Check(c.subject == mine->subject && c.commonName == mine->commonName,
                       "a certificate is listed with another subject", shown);
    }
    for (std::size_t i = 1; i < c.files.size(); ++i) {
      const auto it = written.find(c.files[i]);
      zel::fuzz::Check(it != written.end(), "a key file that is not in the folder", shown);
      // A changed file proves nothing about which key it holds, so only whole ones are judged.
      if (mine != nullptr && it->second.whole && HoldsKey(it->second.kind)) {
        zel::fuzz::Check(it->second.cert == index, "another certificate's key taken as its own", shown + c.files[i]);
      }
    }
    for (const std::string& k : c.unverifiedKeyFiles) {
      zel::fuzz::Check(written.count(k) == 1 && Stem(k) == Stem(c.origin), "a key paired by name has another name",
                       shown + k);
    }
    std::vector<std::string> keys(c.files.begin(), c.files.end());
    keys.insert(keys.end(), c.unverifiedKeyFiles.begin(), c.unverifiedKeyFiles.end());
    if (!c.provider.empty()) {
      zel::fuzz::Check(std::find(keys.begin(), keys.end(), c.container) != keys.end(),
                       "the key named is none of the certificate's files", shown);
    }
    for (const std::string& k : keys) {
      // operator[] would add an entry for an unknown path, and the last loop would walk it; the
      // checks above look up each of these paths first.
      const Written& w = written[k];
      // A sealed PKCS#12 is left out, since without the password it does not show whose
      // certificate it holds.
      if (mine != nullptr && w.whole && w.kind == kP12Clear && P12Ext(Ext(k))) {
        zel::fuzz::Check(w.cert == index, "a PKCS#12 of another certificate goes with it", shown + k);
      }
    }
  }
  for (const auto& [path, w] : written) {
    if (!w.whole) continue;
    const std::string& der = made[w.cert].der;
    // The content must suit the family of the extension, not the exact one: DER bytes in a ".pem"
    // count, a certificate in a ".txt" or ".key" does not.
    const bool certFile = CertExt(Ext(path)) && (w.kind == kCertPem || w.kind == kCertDer || w.kind == kCertWithKey);
    const bool p12File = P12Ext(Ext(path)) && w.kind == kP12Clear;
    if (!certFile && !p12File) continue;
    // Two whole copies of one certificate, say a.crt and b.crt, must each appear as an origin. For
    // a.p12 and a.pfx, one entry is enough for both.
    bool found = false;
    for (const auto& c : list) {
      if (c.der != der) continue;
      // A certificate is listed once per name: a second PKCS#12 of it under
      // the same name stands behind the first.
      found = found || c.origin == path ||
              (p12File && (std::find(c.files.begin(), c.files.end(), path) != c.files.end() ||
                           (P12Ext(Ext(c.origin)) && Stem(c.origin) == Stem(path))));
    }
    zel::fuzz::Check(found, "a whole certificate file is not listed", shown + path);
  }
  return 0;
}
