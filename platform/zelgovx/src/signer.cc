/*
 * Signs a message with the private key of a certificate picked by name, using RSA with SHA-256,
 * and returns the signature through EncodeBase64. Each call collects the certificates of the store
 * folder and, when a module path is set, of the PKCS#11 tokens, merges duplicates, and checks the
 * chosen certificate before its key is opened. Folder, module path and PIN provider are
 * process-wide settings under one mutex, with environment variables as fallback. The token code
 * describes its certificates and asks for PINs through the detail functions here.
 */
#include "zelgovx/signer.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "signer_internal.h"
#include "zelgovx/certstore.h"
#include "zel/platform/base64.h"
#include "zel/platform/exception.h"
#include "zel/platform/fs.h"

namespace zel::govx {
namespace detail {

void Wipe(std::string& secret) noexcept {
  // Cover the whole capacity: a shorter value may have left bytes behind.
  secret.resize(secret.capacity());
  // OPENSSL_cleanse is not optimized away, as a plain memset on a dying buffer could be. The
  // resize above stays within the capacity, so the buffer has not moved.
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Walks the name one UTF-8 sequence at a time: the lead byte gives the length and the top bits of
// the code, and each following byte adds six bits. For C3 A9 the length is 2 and the code goes
// from 3 to (3 << 6) | 0x29 = 0xE9, so both bytes are copied unchanged. C2 85 gives 0x85, a
// control, and its two bytes become one space.
std::string PrintableName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char lead = static_cast<unsigned char>(name[i]);
    const std::size_t length = lead < 0x80             ? 1
                               : (lead & 0xE0) == 0xC0 ? 2
                               : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0 ? 4
                                                       : 0;
    // False for a byte that cannot lead a sequence and for a sequence cut short by the end of the
    // name, which keeps the loop below inside the string.
    bool whole = length != 0 && i + length <= name.size();
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; whole && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(name[i + k]);
      whole = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!whole) {  // not UTF-8: one byte stands for itself no more
      out.push_back('?');
      // Skip just this byte, since the next one may start a valid character.
      ++i;
      continue;
    }
    // C0, DEL, C1 and the line and paragraph separators.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
      out.push_back(' ');
    } else {
      out.append(name, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace detail

namespace {

using detail::CertEntry;
using detail::KeySource;
using detail::PkeyPtr;
using detail::Quoted;
using detail::Wipe;

// An empty member means "not set", and its lookup then falls back to the environment.
struct Settings {
  std::mutex mutex;
  std::string storeFolder;
  std::string pkcs11Module;
  PinProvider pinProvider;
};

Settings& TheSettings() {
  static Settings settings;
  return settings;
}

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

[[noreturn]] void Fail(const std::string& message) {
  ERR_clear_error();
  throw EOleException(message);
}

// Reads up to a line break or the end; the buffer grows by hand so that no
// copy of the secret is left in freed memory.
std::string ReadSecretLine(int fd) {
  std::string line;
  line.reserve(128);
  for (;;) {
    char c;
    // Reading one byte at a time leaves what follows the line break in the descriptor, so a later
    // call gets the next line.
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      Wipe(line);
      Fail("Não foi possível ler a senha do certificado do descritor " + std::to_string(fd) +
           " (ZEL_CERT_PIN_FD): " + zel::fs::SystemErrorText(error));
    }
    if (got == 0 || c == '\n') break;
    // Growing here, before push_back, keeps push_back from reallocating and freeing an unwiped
    // buffer. After the swap, bigger holds the wiped one.
    if (line.size() == line.capacity()) {
      std::string bigger;
      bigger.reserve(line.capacity() * 2);
      bigger.append(line);
      Wipe(line);
      line.swap(bigger);
    }
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') {
    line.back() = '\0';
    line.pop_back();
  }
  return line;
}

// The descriptor wins when both variables are set. An empty ZEL_CERT_PIN is returned as it is and
// refused later by AskSecret.
std::string DefaultPin(const std::string& what) {
  std::string fdText = EnvText("ZEL_CERT_PIN_FD");
  if (!fdText.empty()) {
    char* end = nullptr;
    errno = 0;
    long fd = std::strtol(fdText.c_str(), &end, 10);
    // The whole text must be a number: for "3x" strtol yields 3, but end stops at the x and the
    // value is refused.
    if (errno != 0 || end == fdText.c_str() || *end != '\0' || fd < 0 || fd > 1000000) {
      Fail("ZEL_CERT_PIN_FD não é um descritor de arquivo válido: " + fdText);
    }
    return ReadSecretLine(static_cast<int>(fd));
  }
  const char* pin = std::getenv("ZEL_CERT_PIN");
  if (pin != nullptr) return std::string(pin);
  Fail("Senha do certificado não informada (" + what + "); defina ZEL_CERT_PIN_FD ou ZEL_CERT_PIN.");
}

// Looks in order at the folder set by the program, ZEL_CERT_STORE, and the user's data folder.
// With only HOME=/home/u set, the result is /home/u/.local/share/zelcfesat/certificados and true.
// The return value tells ReadyStoreFolder whether it may create the folder.
bool IsDefaultFolder(std::string* folder) {
  Settings& s = TheSettings();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.storeFolder.empty()) {
      *folder = s.storeFolder;
      return false;
    }
  }
  std::string fromEnv = EnvText("ZEL_CERT_STORE");
  if (!fromEnv.empty()) {
    *folder = fromEnv;
    return false;
  }
  std::string base = EnvText("XDG_DATA_HOME");
  if (base.empty() || base[0] != '/') {  // relative values are to be ignored
    std::string home = EnvText("HOME");
    if (home.empty()) {
      Fail("Pasta de certificados não definida: defina ZEL_CERT_STORE ou HOME.");
    }
    base = home + "/.local/share";
  }
  *folder = base + "/zelcfesat/certificados";
  return true;
}

// Missing parents are created private too: they would only hold this folder.
void CreatePrivateFolder(const std::string& folder) {
  if (!zel::fs::ForceDirectories(folder, zel::fs::kPrivateFolder)) {
    Fail("Não foi possível criar a pasta de certificados " + Quoted(folder) + ": " + zel::fs::SystemErrorText(errno));
  }
}

std::string ReadyStoreFolder() {
  std::string folder;
  bool isDefault = IsDefaultFolder(&folder);
  if (zel::fs::DirectoryExists(folder)) return folder;
  // A folder that was configured explicitly must already exist; creating it would hide a mistyped
  // path behind an empty list.
  if (!isDefault) Fail("Pasta de certificados " + Quoted(folder) + " não encontrada.");
  CreatePrivateFolder(folder);
  return folder;
}

std::string Pkcs11ModulePath() {
  Settings& s = TheSettings();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.pkcs11Module.empty()) return s.pkcs11Module;
  }
  return EnvText("ZEL_PKCS11_MODULE");
}

// Serials compare as numbers (hex without leading zeros).
bool SerialLess(const std::string& a, const std::string& b) {
  // A shorter serial is the smaller number: "FF" (255) comes before "0100" (256), which a plain
  // text comparison would reverse.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Hands back the module path it scanned, so that signing opens the same module even if the setting
// changes in the meantime.
std::vector<CertEntry> CollectCertificates(std::string* module) {
  std::vector<CertEntry> all = detail::ScanStoreFolder(ReadyStoreFolder());
  *module = Pkcs11ModulePath();
  if (!module->empty()) {
    std::vector<CertEntry> onTokens = detail::ScanTokens(*module);
    for (CertEntry& e : onTokens) all.push_back(std::move(e));
  }
  // The order also settles which key is used: copies of one certificate share name and serial, so
  // the lowest origin comes first and its keys lead the merged list.
  std::stable_sort(all.begin(), all.end(), [](const CertEntry& a, const CertEntry& b) {
    if (a.name != b.name) return a.name < b.name;
    if (a.serial != b.serial) return SerialLess(a.serial, b.serial);
    return a.origin < b.origin;
  });
  // The same certificate found twice is one entry whose key sources add up.
  std::vector<CertEntry> merged;
  for (CertEntry& e : all) {
    // Certificates that share a name but not a fingerprint stay apart, which lets SignMessageSAT
    // refuse an ambiguous name.
    auto same = std::find_if(merged.begin(), merged.end(),
                             [&](const CertEntry& m) { return m.name == e.name && m.fingerprint == e.fingerprint; });
    if (same == merged.end()) {
      merged.push_back(std::move(e));
    } else {
      for (KeySource& k : e.keys) same->keys.push_back(std::move(k));
    }
  }
  return merged;
}

std::string FormatTime(const ASN1_TIME* time) {
  struct tm tm {};
  if (ASN1_TIME_to_tm(time, &tm) != 1) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S UTC", &tm);
  return text;
}

void CheckUsable(const CertEntry& entry) {
  X509* cert = entry.cert.get();
  const ASN1_TIME* notBefore = X509_get0_notBefore(cert);
  const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
  // X509_cmp_current_time returns 0 for a date it cannot read, so the equal case in this test and
  // the next refuses such a certificate too.
  if (X509_cmp_current_time(notBefore) >= 0) {
    Fail("Certificado " + Quoted(entry.name) + " ainda não é válido: validade começa em " + FormatTime(notBefore) +
         ".");
  }
  if (X509_cmp_current_time(notAfter) <= 0) {
    Fail("Certificado " + Quoted(entry.name) + " vencido em " + FormatTime(notAfter) + ".");
  }
  EVP_PKEY* publicKey = X509_get0_pubkey(cert);
  if (publicKey == nullptr || !EVP_PKEY_is_a(publicKey, "RSA")) {
    Fail("Certificado " + Quoted(entry.name) + " não tem chave RSA: a assinatura SignAC exige RSA com SHA-256.");
  }
}

std::string SignWithKey(const CertEntry& entry, EVP_PKEY* key, const std::string& message) {
  CheckKeyOfCertificate(key, entry.cert.get());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* keyCtx = nullptr;
  std::size_t size = 0;
  // The first EVP_DigestSign, with a null buffer, only asks for the largest signature size, 256
  // bytes for a 2048-bit key. keyCtx belongs to ctx and must not be freed separately.
  bool ok = ctx && EVP_DigestSignInit(ctx.get(), &keyCtx, EVP_sha256(), nullptr, key) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PADDING) == 1 &&
            EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) == 1;
  std::vector<unsigned char> signature(ok ? size : 0);
  // The second call signs the message and sets size to the length really written, which is the
  // length encoded below.
  ok = ok && EVP_DigestSign(ctx.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
  if (!ok) {
    // Read the reason before Fail, which empties the error queue.
    unsigned long code = ERR_peek_last_error();
    char reason[256] = "erro desconhecido";
    if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
    Fail("Não foi possível assinar com o certificado " + Quoted(entry.name) + ": " + reason);
  }
  ERR_clear_error();
  return EncodeBase64(std::string_view(reinterpret_cast<const char*>(signature.data()), size));
}

class Signer final : public ISigner {
 public:
  // Requires exactly one certificate with the name, compared without surrounding blanks. Validity,
  // key type and the presence of a key source are checked first, so nobody is asked for a password
  // for a certificate that would be refused anyway.
  std::string SignMessageSAT(const std::string& certificateName, const std::string& message) override {
    std::string wanted = Trim(certificateName);
    if (wanted.empty()) Fail("Nome do certificado não informado.");
    std::string module;
    std::vector<CertEntry> entries = CollectCertificates(&module);
    std::vector<const CertEntry*> found;
    for (const CertEntry& e : entries) {
      if (Trim(e.name) == wanted) found.push_back(&e);
    }
    if (found.empty()) Fail("Certificado " + Quoted(wanted) + " não encontrado.");
    if (found.size() > 1) {
      Fail("Há " + std::to_string(found.size()) + " certificados diferentes com o nome " + Quoted(wanted) +
           "; retire da pasta ou do token os que não devem ser usados.");
    }
    const CertEntry& entry = *found.front();
    CheckUsable(entry);
    if (entry.keys.empty()) Fail("Certificado " + Quoted(entry.name) + " sem chave privada.");
    // Only the first source is tried; if it fails, the others are not used as a fallback.
    const KeySource& source = entry.keys.front();
    if (source.kind == KeySource::Kind::kToken) {
      std::string result;
      // The token key is valid only inside the callback, so the signature is made there and
      // carried out in result.
      detail::WithTokenKey(module, entry, source, [&](EVP_PKEY* key) { result = SignWithKey(entry, key, message); });
      return result;
    }
    PkeyPtr key = detail::LoadStoreKey(entry, source);
    return SignWithKey(entry, key.get(), message);
  }

  // Names come out sorted, and one appears twice when two different certificates carry it.
  std::vector<std::string> ListCertificates() override {
    std::string module;
    std::vector<std::string> names;
    for (const CertEntry& e : CollectCertificates(&module)) names.push_back(e.name);
    ERR_clear_error();
    return names;
  }
};

}  // namespace

namespace detail {

// The empty provider selects the process-wide one.
std::string AskSecret(const std::string& what) { return AskSecret(what, {}); }

std::string AskSecret(const std::string& what, const PinProvider& given) {
  PinProvider provider = given;
  if (!provider) {
    Settings& s = TheSettings();
    // The provider is copied under the lock but called after it is released; otherwise a provider
    // that calls SetPinProvider would deadlock.
    std::lock_guard<std::mutex> lock(s.mutex);
    provider = s.pinProvider;
  }
  std::string secret;
  if (!provider) {
    secret = DefaultPin(what);
  } else {
    try {
      secret = provider(what);
    } catch (const zel::Exception&) {
      throw;
    } catch (const std::exception& e) {
      Fail(std::string("Senha do certificado não obtida (") + what + "): " + e.what());
    }
  }
  // Covers every way of getting the secret, so callers can rely on a non-empty result.
  if (secret.empty()) {
    Wipe(secret);
    Fail("Senha do certificado não informada (" + what + ").");
  }
  return secret;
}

CertEntry DescribeCertificate(X509* cert, std::string origin) {
  CertEntry entry;
  X509_NAME* subject = X509_get_subject_name(cert);
  // Starting from -1 finds the first common name when the subject has several.
  int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index >= 0) {
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (length >= 0) entry.name.assign(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
  }
  if (entry.name.empty()) {  // no common name: the whole subject stands in
    BIO* bio = BIO_new(BIO_s_mem());
    // Clearing ASN1_STRFLGS_ESC_MSB keeps accented letters as UTF-8 instead of backslash escapes.
    // The text belongs to bio, so it is copied before BIO_free.
    X509_NAME_print_ex(bio, subject, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    if (size > 0) entry.name.assign(data, static_cast<std::size_t>(size));
    BIO_free(bio);
  }
  // One name per line in the caller's list and in messages.
  entry.name = PrintableName(entry.name);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  // Each byte gives two digits, high half first: 0xAF becomes "af", and the 32-byte digest 64
  // characters.
  if (X509_digest(cert, EVP_sha256(), digest, &digestSize) == 1) {
    static const char* hex = "0123456789abcdef";
    for (unsigned int i = 0; i < digestSize; ++i) {
      entry.fingerprint.push_back(hex[digest[i] >> 4]);
      entry.fingerprint.push_back(hex[digest[i] & 15]);
    }
  }
  if (BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr)) {
    if (char* text = BN_bn2hex(serial)) {
      entry.serial = text;
      OPENSSL_free(text);
    }
    BN_free(serial);
  }
  entry.origin = std::move(origin);
  // The entry takes its own reference because the caller keeps its one. ScanTokens depends on
  // this: its entries outlive the Module that supplied the certificates.
  X509_up_ref(cert);
  entry.cert.reset(cert, X509_free);
  return entry;
}

}  // namespace detail

std::unique_ptr<ISigner> NewSigner() { return std::make_unique<Signer>(); }

// Returns the previous provider so that a caller can put it back. An empty provider restores the
// environment variables as the source.
PinProvider SetPinProvider(PinProvider provider) {
  Settings& s = TheSettings();
  std::lock_guard<std::mutex> lock(s.mutex);
  return std::exchange(s.pinProvider, std::move(provider));
}

void SetCertificateStoreFolder(const std::string& folder) {
  Settings& s = TheSettings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.storeFolder = folder;
}

// Only reports the path, without creating or checking the folder, but throws when no setting or
// variable yields one.
std::string CertificateStoreFolder() {
  std::string folder;
  IsDefaultFolder(&folder);
  return folder;
}

// Takes effect at the next listing or signing. An empty path falls back to ZEL_PKCS11_MODULE, and
// if that is empty too, tokens are not searched.
void SetPkcs11Module(const std::string& modulePath) {
  Settings& s = TheSettings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.pkcs11Module = modulePath;
}

std::string Pkcs11Module() { return Pkcs11ModulePath(); }

}  // namespace zel::govx
