/*
 * Turns the certificates of a folder or of a PKCS#11 module into plain records, and later finds
 * the private key of such a record again and lends it to a callback. The link between the two
 * halves is a pair of strings: Describe writes provider and container, and WithPrivateKey scans
 * the folder or tokens again to find the entry they name. KeyKeeper puts a one-key memory in front
 * of that path for file keys, reused only while the files look unchanged and the same secret is
 * given. Failures found here are thrown as EOleException, except in OwnerOfKeyFile, which reports
 * them as an unknown owner.
 */
#include "zelgovx/certstore.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <array>
#include <mutex>
#include <optional>
#include <utility>

#include <cctype>
#include <filesystem>

#include "signer_internal.h"
#include "zel/platform/exception.h"
#include "zel/platform/fs.h"

namespace zel::govx {
namespace {

using detail::CertEntry;
using detail::KeySource;

// These strings go out in StoredCertificate and come back as the provider argument, so Describe,
// IsToken and FindFileKey must agree on them. The module follows the token prefix directly:
// "pkcs11:" plus "/lib/x.so". The prefix must stay an array, as its length is taken with sizeof,
// less one for the final NUL.
const char kPkcs12Provider[] = "zel:pkcs12";
const char kPkcs8Provider[] = "zel:pkcs8";
const char kTokenPrefix[] = "pkcs11:";

// OpenSSL queues errors per thread; emptying the queue here keeps an old error from being taken
// for the result of a later call on this thread.
[[noreturn]] void Fail(const std::string& message) {
  ERR_clear_error();
  throw EOleException(message);
}

// The subject's text escapes C0 controls and DEL (\\09, \\7F) as RFC 2253
// does; the C1 controls and the line and paragraph separators, which it
// leaves as they are, are escaped alike, byte by byte: one line, and still
// one text per name.
std::string EscapeSeparators(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Past the end the missing bytes read as 0, which fits no range below, so a sequence cut short
    // is copied as it is.
    const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const unsigned char third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    std::size_t length = 0;
    // In UTF-8 the C1 controls are C2 80 to C2 9F, and U+2028 and U+2029 are E2 80 A8 and E2 80
    // A9. U+0085, for example, is C2 85 and comes out as the six characters \C2\85.
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) length = 2;
    if (c == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) length = 3;
    if (c < 0x20 || c == 0x7F) length = 1;  // not left by the escaping above; never kept
    if (length == 0) {
      out.push_back(text[i]);
      continue;
    }
    for (std::size_t k = 0; k < length; ++k) {
      const unsigned char b = static_cast<unsigned char>(text[i + k]);
      out += {'\\', hex[b >> 4], hex[b & 15]};
    }
    // The loop's own ++i steps over the last byte of the sequence.
    i += length - 1;
  }
  return out;
}

// Prints the name last part first, with short names, ", " between parts and " + " inside a
// multi-valued one, as in "CN=João, O=Loja". ESC_MSB is taken out of the RFC 2253 flags so that
// accented letters stay UTF-8 instead of becoming hex escapes.
std::string Subject(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  unsigned long flags =
      (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV | XN_FLAG_FN_SN;
  X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, flags);
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied before BIO_free.
  long size = BIO_get_mem_data(bio, &data);
  std::string text = size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
  BIO_free(bio);
  return EscapeSeparators(text);
}

std::string CommonName(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  // Searching from -1 finds the first common name in the certificate's order; a subject without
  // one gives "".
  int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return {};
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  std::string name =
      length >= 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length)) : std::string();
  OPENSSL_free(utf8);
  return detail::PrintableName(name);
}

// Only the entry's first key decides provider and container; an entry without keys gets neither.
// `module` matters for token keys alone.
StoredCertificate Describe(const CertEntry& entry, const std::string& module) {
  StoredCertificate out;
  X509* cert = entry.cert.get();
  out.subject = Subject(cert);
  out.commonName = CommonName(cert);
  unsigned char* der = nullptr;
  // With a null pointer i2d_X509 allocates the buffer itself, hence the OPENSSL_free; on failure
  // the pointer stays null, which that call accepts.
  int size = i2d_X509(cert, &der);
  if (size > 0) out.der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  struct tm tm {};
  // The converted time is in GMT, so timegm and not mktime; a date that cannot be read leaves
  // notAfter as it was.
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) == 1) out.notAfter = timegm(&tm);
  out.origin = entry.origin;
  if (!entry.keys.empty()) {
    const KeySource& key = entry.keys.front();
    switch (key.kind) {
      case KeySource::Kind::kPkcs12File:
        out.provider = kPkcs12Provider;
        out.container = key.path;
        break;
      case KeySource::Kind::kPkcs8File:
        out.provider = kPkcs8Provider;
        out.container = key.path;
        break;
      case KeySource::Kind::kToken:
        out.provider = kTokenPrefix + module;
        out.container = entry.origin;
        break;
    }
  }
  ERR_clear_error();
  return out;
}

bool IsToken(const std::string& provider) { return provider.compare(0, sizeof kTokenPrefix - 1, kTokenPrefix) == 0; }

// The token entry named by the container, as its module lists it now.
CertEntry FindTokenEntry(const std::string& module, const std::string& container) {
  for (CertEntry& e : detail::ScanTokens(module)) {
    // The origin is what Describe stored as the container. Should two entries share one, the first
    // listed wins.
    if (e.origin == container) return std::move(e);
  }
  Fail("Chave \"" + container + "\" não encontrada nos tokens do módulo \"" + module + "\".");
}

// The certificate that goes with a key file: the folder's entry using it.
std::pair<CertEntry, KeySource> FindFileKey(const std::string& provider, const std::string& container) {
  KeySource::Kind kind;
  if (provider == kPkcs12Provider) {
    kind = KeySource::Kind::kPkcs12File;
  } else if (provider == kPkcs8Provider) {
    kind = KeySource::Kind::kPkcs8File;
  } else {
    Fail("Provedor de chave \"" + provider + "\" desconhecido.");
  }
  std::string folder = zel::fs::ExtractFilePath(container);
  for (CertEntry& entry : detail::ScanStoreFolder(folder.empty() ? "." : folder)) {
    for (const KeySource& source : entry.keys) {
      // Paths are compared as text, so the container has to be spelled as the scan spells it; the
      // kind must match as well.
      if (source.kind == kind && source.path == container) {
        // `source` refers into entry.keys, so it is copied before the entry is moved away.
        KeySource found = source;
        return {std::move(entry), std::move(found)};
      }
    }
  }
  Fail("Chave \"" + container + "\" não encontrada.");
}

}  // namespace

std::vector<StoredCertificate> ListFolderCertificates(const std::string& folder) {
  std::vector<StoredCertificate> out;
  // A missing folder counts as one without certificates, not as an error.
  if (!zel::fs::DirectoryExists(folder)) return out;
  for (const CertEntry& e : detail::ScanStoreFolder(folder)) {
    StoredCertificate stored = Describe(e, {});
    stored.files.push_back(e.origin);
    for (const KeySource& key : e.keys) {
      // The key may sit in the certificate's own file, already listed above. Other key files are
      // split by their verified flag, so callers can tell proven companions from mere candidates.
      if (key.path == e.origin) continue;
      (key.verified ? stored.files : stored.unverifiedKeyFiles).push_back(key.path);
    }
    out.push_back(std::move(stored));
  }
  return out;
}

std::vector<StoredCertificate> ListTokenCertificates(const std::string& module) {
  std::vector<StoredCertificate> out;
  for (const CertEntry& e : detail::ScanTokens(module)) out.push_back(Describe(e, module));
  return out;
}

namespace {

// Returning -1 makes the PEM reader give up on an encrypted key; without a callback OpenSSL would
// ask for the password on the terminal.
int NoPassword(char*, int, int, void*) { return -1; }

// The private key of a file that holds it without a password; null for any
// other file (an encrypted key is never prompted for).
detail::PkeyPtr ReadClearKey(const std::string& keyFile) {
  std::string content = zel::fs::ReadFile(keyFile);
  detail::PkeyPtr key;
  if (content.find("-----BEGIN") != std::string::npos) {
    // The BIO reads straight from `content` without copying, so the string must outlive it.
    BIO* bio = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    if (bio != nullptr) key.reset(PEM_read_bio_PrivateKey(bio, nullptr, NoPassword, nullptr));
    BIO_free(bio);
  } else {
    // d2i moves the pointer it is given, so it gets one of its own.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(content.data());
    key.reset(d2i_AutoPrivateKey(nullptr, &bytes, static_cast<long>(content.size())));
  }
  // The buffer may hold the key in clear text, so it is wiped before its memory is released.
  // Decoding errors are expected here for encrypted files and are dropped next.
  OPENSSL_cleanse(content.data(), content.size());
  ERR_clear_error();
  return key;
}

}  // namespace

// kUnknown means that the question could not be answered, not that the key differs. `reason` is
// written only in that case. The file is tried without a password first, so an unprotected key
// needs none.
KeyFileOwner OwnerOfKeyFile(const std::string& der, const std::string& keyFile, const std::string& password,
                            std::string* reason) noexcept {
  auto unknown = [&](const std::string& why) {
    ERR_clear_error();
    if (reason != nullptr) *reason = why;
    return KeyFileOwner::kUnknown;
  };
  try {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
    const std::shared_ptr<X509> cert(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())), X509_free);
    if (!cert) return unknown("certificado ilegível.");
    detail::PkeyPtr key = ReadClearKey(keyFile);
    if (!key) {
      if (password.empty()) return unknown("a chave tem senha e nenhum PinCode foi informado.");
      // LoadStoreKey works on a scanned entry, so one is built by hand for this single file, with
      // no folder scan.
      CertEntry entry = detail::DescribeCertificate(cert.get(), keyFile);
      entry.cert = cert;
      std::string ext = std::filesystem::path(keyFile).extension().string();
      for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      KeySource source;
      // The extension alone picks the format, without regard to case: "loja.PFX" is read as
      // PKCS#12, "loja.key" as PKCS#8.
      source.kind = ext == ".p12" || ext == ".pfx" ? KeySource::Kind::kPkcs12File : KeySource::Kind::kPkcs8File;
      source.path = keyFile;
      key = detail::LoadStoreKey(entry, source, [&](const std::string&) { return password; });
      if (!key) return unknown("a chave não pôde ser lida.");
    }
    const bool same = X509_check_private_key(cert.get(), key.get()) == 1;
    ERR_clear_error();
    return same ? KeyFileOwner::kThisCertificate : KeyFileOwner::kAnother;
  } catch (const std::exception& e) {
    return unknown(e.what());
  } catch (...) {
    return unknown("falha desconhecida.");
  }
}

std::string CertificateName(X509* cert) {
  return cert != nullptr ? detail::DescribeCertificate(cert, {}).name : std::string();
}

// Compares the public half of the key with the certificate's. A null key or certificate counts as
// a mismatch and throws the same message.
void CheckKeyOfCertificate(EVP_PKEY* key, X509* cert) {
  const bool same = key != nullptr && cert != nullptr && X509_check_private_key(cert, key) == 1;
  ERR_clear_error();
  if (!same) {
    Fail("A chave privada não corresponde ao certificado " +
         detail::Quoted(cert != nullptr ? detail::DescribeCertificate(cert, {}).name : std::string()) + ".");
  }
}

// The pointers given to `use` are borrowed: a file key is freed when this call returns, so a
// callback that wants to keep one must take its own reference. The pair is checked before `use`
// runs, so it never signs with a key that belongs to another certificate.
void WithPrivateKey(const std::string& provider, const std::string& container, const PinProvider& secret,
                    const std::function<void(EVP_PKEY*, X509*)>& use) {
  if (IsToken(provider)) {
    std::string module = provider.substr(sizeof kTokenPrefix - 1);
    CertEntry entry = FindTokenEntry(module, container);
    detail::WithTokenKey(
        module, entry, entry.keys.front(),
        [&](EVP_PKEY* key) {
          CheckKeyOfCertificate(key, entry.cert.get());
          use(key, entry.cert.get());
        },
        secret);
    return;
  }
  auto [entry, source] = FindFileKey(provider, container);
  detail::PkeyPtr key = detail::LoadStoreKey(entry, source, secret);
  CheckKeyOfCertificate(key.get(), entry.cert.get());
  use(key.get(), entry.cert.get());
}

namespace {

// A file the kept key was read from, as it was then.
struct FileStamp {
  std::string path;
  fs::FileStamp stamp;
};

std::optional<FileStamp> StampOf(const std::string& path) {
  std::optional<fs::FileStamp> stamp = fs::StampOf(path);
  if (!stamp) return std::nullopt;
  return FileStamp{path, *stamp};
}

using SecretTag = std::array<unsigned char, 32>;

// HMAC-SHA256 of the secret under a key drawn once per process: it tells the
// same secret again without keeping the secret.
SecretTag TagOf(const std::string& secret) {
  // Initialised once even when threads race. If the random bytes fail, the exception leaves it
  // uninitialised and the next call tries again. Tags therefore compare only within one process.
  static const std::array<unsigned char, 32> key = [] {
    std::array<unsigned char, 32> k{};
    if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) Fail("Não foi possível gerar números aleatórios.");
    return k;
  }();
  SecretTag tag{};
  std::size_t size = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), tag.data(), tag.size(),
                &size) == nullptr) {
    Fail("Não foi possível conferir a senha do certificado.");
  }
  return tag;
}

}  // namespace

// Filled by one call and published as a pointer to const, so several threads may read it without
// holding the lock.
struct KeyKeeper::Kept {
  std::string provider;
  std::string container;
  std::string name;  // for the secret's question
  // The key file and, when it is a different one, the certificate's file.
  std::vector<FileStamp> stamps;
  SecretTag tag{};
  detail::PkeyPtr key;
  detail::X509Ptr cert;

  bool Unchanged() const {
    for (const FileStamp& s : stamps) {
      if (!s.stamp.SameAs(fs::StampOf(s.path))) return false;
    }
    return true;
  }
};

KeyKeeper::KeyKeeper() = default;
KeyKeeper::~KeyKeeper() = default;

void KeyKeeper::Forget() noexcept {
  // Locals are destroyed in reverse order, so being declared before the lock is what delays the
  // release. A call still using the key holds its own reference and is not disturbed.
  std::shared_ptr<const Kept> gone;  // freed outside the lock
  std::lock_guard<std::mutex> lock(lock_);
  gone = std::move(kept_);
}

// The lock guards only the pointer to the kept key: the secret is asked and
// the key used outside it, so a call made from inside the secret question,
// on this thread or another, finds the keeper free. Each call holds its own
// reference to the key it uses.
void KeyKeeper::WithPrivateKey(const std::string& provider, const std::string& container, const PinProvider& secret,
                               const std::function<void(EVP_PKEY*, X509*)>& use) {
  if (IsToken(provider)) {
    // Token keys are not kept, and asking for one also drops the kept file key.
    Forget();
    zel::govx::WithPrivateKey(provider, container, secret, use);
    return;
  }
  std::string given;
  // Wipes the secret on each way out, exceptions included. It must be declared after `given`, so
  // that it runs while the string still exists.
  struct WipeOnExit {
    std::string& s;
    ~WipeOnExit() { detail::Wipe(s); }
  } wipe{given};
  std::shared_ptr<const Kept> kept;
  {
    std::lock_guard<std::mutex> lock(lock_);
    kept = kept_;
  }
  if (kept && kept->provider == provider && kept->container == container && kept->Unchanged()) {
    // Being kept does not spare the caller the secret: it is asked again and its tag compared in
    // constant time. A different secret falls through to a full read with that same answer.
    given = detail::AskSecret("certificado " + detail::Quoted(kept->name), secret);
    if (CRYPTO_memcmp(TagOf(given).data(), kept->tag.data(), kept->tag.size()) == 0) {
      use(kept->key.get(), kept->cert.get());
      return;
    }
  }
  // The secret already asked is used again, never asked twice in one call.
  bool asked = !given.empty();
  const PinProvider ask = [&](const std::string& what) {
    if (!asked) {
      // The answer is stored in `given` so that its tag can be taken once the key has been
      // accepted.
      given = detail::AskSecret(what, secret);
      asked = true;
    }
    return given;
  };
  auto fresh = std::make_shared<Kept>();
  // Stamped before reading: a change while the key is read shows next time.
  if (std::optional<FileStamp> stamp = StampOf(container)) fresh->stamps.push_back(*stamp);
  auto [entry, source] = FindFileKey(provider, container);
  if (entry.origin != container) {
    if (std::optional<FileStamp> stamp = StampOf(entry.origin)) fresh->stamps.push_back(*stamp);
  }
  try {
    fresh->key = detail::LoadStoreKey(entry, source, ask);
    CheckKeyOfCertificate(fresh->key.get(), entry.cert.get());
  } catch (...) {
    // A key that is refused leaves nothing kept.
    std::lock_guard<std::mutex> lock(lock_);
    // Another thread may have stored a newer key since this call took its copy; only the one seen
    // at the start is dropped.
    if (kept_ == kept) kept_.reset();
    throw;
  }
  // `entry` and `fresh` each release the certificate on their own, so the second owner needs a
  // reference of its own.
  X509_up_ref(entry.cert.get());
  fresh->cert.reset(entry.cert.get());
  fresh->provider = provider;
  fresh->container = container;
  fresh->name = entry.name;
  fresh->tag = TagOf(given);
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Published only after the key was read and matched. When two calls overlap the later one
    // stays, and the replaced key lives until its last user is done.
    kept_ = fresh;
  }
  // Runs outside the try block above, so an exception thrown by the callback leaves the key kept.
  use(fresh->key.get(), fresh->cert.get());
}

// Refuses file keys before any module is scanned. The result is TokenLogin's own value, passed on
// unchanged.
unsigned long CheckTokenPin(const std::string& provider, const std::string& container, const std::string& pin) {
  if (!IsToken(provider)) Fail("A chave \"" + container + "\" não está num token.");
  std::string module = provider.substr(sizeof kTokenPrefix - 1);
  CertEntry entry = FindTokenEntry(module, container);
  return detail::TokenLogin(module, entry.keys.front(), pin);
}

}  // namespace zel::govx
