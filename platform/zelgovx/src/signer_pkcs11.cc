// Certificates and keys on PKCS#11 tokens (A3 smart cards), through libp11.
// The module is loaded for each operation and unloaded after it, so a card
// put in or taken out is seen by the next call.
#include <libp11.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstring>
#include <mutex>

#include "signer_internal.h"
#include "zel/platform/exception.h"
#include "zel/platform/fs.h"

namespace zel::govx::detail {
namespace {

[[noreturn]] void Fail(const std::string& message) {
  ERR_clear_error();
  throw EOleException(message);
}

// C_Initialize and C_Finalize are process-wide: one user of a module at a time.
std::mutex& ModuleMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string Trimmed(const char* text) {
  if (text == nullptr) return {};
  std::string s(text);
  std::size_t last = s.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : s.substr(0, last + 1);
}

std::string Hex(const unsigned char* data, std::size_t size) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(hex[data[i] >> 4]);
    out.push_back(hex[data[i] & 15]);
  }
  return out;
}

class Module {
 public:
  explicit Module(const std::string& path) : lock_(ModuleMutex()) {
    if (!zel::fs::FileExists(path)) Fail("Módulo PKCS#11 \"" + path + "\" não encontrado.");
    ctx_ = PKCS11_CTX_new();
    if (ctx_ == nullptr) Fail("Não foi possível iniciar o acesso a tokens PKCS#11.");
    if (PKCS11_CTX_load(ctx_, path.c_str()) != 0) {
      PKCS11_CTX_free(ctx_);
      Fail("Não foi possível carregar o módulo PKCS#11 \"" + path + "\".");
    }
    loaded_ = true;
    if (PKCS11_enumerate_slots(ctx_, &slots_, &count_) != 0) {
      slots_ = nullptr;
      count_ = 0;
      Release();
      Fail("Não foi possível listar os leitores do módulo PKCS#11 \"" + path + "\".");
    }
  }
  ~Module() { Release(); }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Initialized tokens only, in slot order.
  std::vector<PKCS11_SLOT*> TokenSlots() const {
    std::vector<PKCS11_SLOT*> out;
    for (unsigned i = 0; i < count_; ++i) {
      PKCS11_SLOT* slot = &slots_[i];
      if (slot->token != nullptr && slot->token->initialized) out.push_back(slot);
    }
    return out;
  }

 private:
  void Release() noexcept {
    if (slots_ != nullptr) PKCS11_release_all_slots(ctx_, slots_, count_);
    slots_ = nullptr;
    if (loaded_) PKCS11_CTX_unload(ctx_);
    loaded_ = false;
    if (ctx_ != nullptr) PKCS11_CTX_free(ctx_);
    ctx_ = nullptr;
    ERR_clear_error();
  }

  std::lock_guard<std::mutex> lock_;
  PKCS11_CTX* ctx_ = nullptr;
  PKCS11_SLOT* slots_ = nullptr;
  unsigned count_ = 0;
  bool loaded_ = false;
};

std::string TokenOrigin(PKCS11_TOKEN* token, const PKCS11_CERT& cert) {
  return "pkcs11:token=" + Trimmed(token->label) + ";serial=" + Trimmed(token->serialnr) +
         ";id=" + Hex(cert.id, cert.id_len);
}

}  // namespace

std::vector<CertEntry> ScanTokens(const std::string& module) {
  Module m(module);
  std::vector<CertEntry> entries;
  for (PKCS11_SLOT* slot : m.TokenSlots()) {
    PKCS11_CERT* certs = nullptr;
    unsigned count = 0;
    // A card that cannot be read lists nothing; the other cards still count.
    if (PKCS11_enumerate_certs(slot->token, &certs, &count) != 0) continue;
    for (unsigned i = 0; i < count; ++i) {
      if (certs[i].x509 == nullptr) continue;
      CertEntry entry = DescribeCertificate(certs[i].x509, TokenOrigin(slot->token, certs[i]));
      entry.keys.push_back({KeySource::Kind::kToken, {}, Trimmed(slot->token->label), Trimmed(slot->token->serialnr)});
      entries.push_back(std::move(entry));
    }
  }
  ERR_clear_error();
  return entries;
}

namespace {

PKCS11_SLOT* SlotOf(const Module& m, const CertEntry& entry, const KeySource& source) {
  for (PKCS11_SLOT* s : m.TokenSlots()) {
    if (Trimmed(s->token->label) == source.tokenLabel && Trimmed(s->token->serialnr) == source.tokenSerial) return s;
  }
  Fail("Token \"" + source.tokenLabel + "\" do certificado " + Quoted(entry.name) + " não encontrado.");
}

// Whether the token asks this program for a PIN (not logged in, and no
// keypad of its own on the reader).
bool NeedsPin(PKCS11_SLOT* slot) {
  if (!slot->token->loginRequired || slot->token->secureLogin) return false;
  int loggedIn = 0;
  if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) loggedIn = 0;
  return !loggedIn;
}

}  // namespace

// The PIN is asked with the module let go: the question is the caller's
// code, which may use a token itself (on this thread or another it waits
// for), and the module is one user at a time.
void WithTokenKey(const std::string& module, const CertEntry& entry, const KeySource& source,
                  const std::function<void(EVP_PKEY*)>& use, const PinProvider& secret) {
  const std::string token = "\"" + source.tokenLabel + "\"";
  bool needsPin = false;
  {
    Module m(module);
    needsPin = NeedsPin(SlotOf(m, entry, source));
  }
  std::string pin;
  struct WipeOnExit {
    std::string& s;
    ~WipeOnExit() { Wipe(s); }
  } wipe{pin};
  if (needsPin) pin = AskSecret("token " + token + ", certificado " + Quoted(entry.name), secret);
  Module m(module);
  PKCS11_SLOT* slot = SlotOf(m, entry, source);
  if (slot->token->loginRequired) {
    int loggedIn = 0;
    if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) loggedIn = 0;
    if (!loggedIn) {
      int rc;
      if (slot->token->secureLogin) {  // the reader's own keypad asks for the PIN
        rc = PKCS11_login(slot, 0, nullptr);
      } else {
        // Logged in when looked at, out now: the PIN is never asked under the lock.
        if (pin.empty()) {
          Fail("PIN recusado pelo token " + token + " do certificado " + Quoted(entry.name) +
               " (a sessão do token terminou enquanto o PIN era pedido; tente de novo).");
        }
        rc = PKCS11_login(slot, 0, pin.c_str());
      }
      Wipe(pin);
      if (rc != 0) {
        Fail("PIN recusado pelo token " + token + " do certificado " + Quoted(entry.name) +
             " (PIN incorreto ou bloqueado).");
      }
    }
  }
  PKCS11_CERT* certs = nullptr;
  unsigned count = 0;
  if (PKCS11_enumerate_certs(slot->token, &certs, &count) != 0) count = 0;
  PKCS11_CERT* cert = nullptr;
  for (unsigned i = 0; i < count && cert == nullptr; ++i) {
    if (certs[i].x509 != nullptr && X509_cmp(certs[i].x509, entry.cert.get()) == 0) {
      cert = &certs[i];
    }
  }
  if (cert == nullptr) {
    Fail("Certificado " + Quoted(entry.name) + " não encontrado no token " + token + ".");
  }
  PKCS11_KEY* key = PKCS11_find_key(cert);
  if (key == nullptr) {
    Fail("Certificado " + Quoted(entry.name) + " sem chave privada no token " + token + ".");
  }
  PkeyPtr privateKey(PKCS11_get_private_key(key));  // a new reference
  if (!privateKey) {
    Fail("Não foi possível usar a chave privada do certificado " + Quoted(entry.name) + " no token " + token + ".");
  }
  use(privateKey.get());
  privateKey.reset();
  PKCS11_logout(slot);
  ERR_clear_error();
}

unsigned long TokenLogin(const std::string& module, const KeySource& source, const std::string& pin) {
  Module m(module);
  PKCS11_SLOT* slot = nullptr;
  for (PKCS11_SLOT* s : m.TokenSlots()) {
    if (Trimmed(s->token->label) == source.tokenLabel && Trimmed(s->token->serialnr) == source.tokenSerial) {
      slot = s;
      break;
    }
  }
  if (slot == nullptr) Fail("Token \"" + source.tokenLabel + "\" não encontrado.");
  ERR_clear_error();
  if (PKCS11_login(slot, 0, pin.c_str()) == 0) {
    PKCS11_logout(slot);
    ERR_clear_error();
    return 0;
  }
  // libp11 queues the module's return value as the reason of its own library.
  unsigned long code = 0;
  for (unsigned long e; (e = ERR_get_error()) != 0;) {
    if (static_cast<int>(ERR_GET_LIB(e)) == ERR_get_CKR_code()) code = ERR_GET_REASON(e);
  }
  return code != 0 ? code : 5;  // CKR_GENERAL_ERROR when nothing was said
}

}  // namespace zel::govx::detail
