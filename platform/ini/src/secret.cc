// AES-256-GCM protection of stored secrets. The key lives in its own file so
// the INI file alone reveals nothing; GCM's tag makes a wrong key, an altered
// value or a value moved to another key fail loudly instead of giving garbage.
#include "zel/platform/secret.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "zel/platform/base64.h"
#include "zel/platform/fs.h"
#include "zel/platform/ini.h"

namespace zel::secret {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Authenticated with every value of the unbound form.
constexpr std::string_view kAadV1 = "zelenc1";
constexpr const char* kMachineKeyFile = "/etc/zelcfesat/secret.key";

// The form's label, then the section and key names as the INI layer compares
// them, each after its length, so no two places give the same bytes.
std::string BoundAad(std::string_view section, std::string_view ident) {
  std::string aad = "zelenc2";
  for (const std::string& name : {ini::NormalizedName(section), ini::NormalizedName(ident)}) {
    const auto n = static_cast<std::uint32_t>(name.size());
    for (int shift = 24; shift >= 0; shift -= 8) aad += static_cast<char>((n >> shift) & 0xFF);
    aad += name;
  }
  return aad;
}

std::string Place(std::string_view section, std::string_view ident) {
  return "key " + std::string(ident) + " of section [" + std::string(section) + "]";
}

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Wipes a buffer when the scope ends, whatever the way out.
class Wipe {
 public:
  Wipe(void* p, std::size_t n) : p_(p), n_(n) {}
  ~Wipe() { OPENSSL_cleanse(p_, n_); }
  Wipe(const Wipe&) = delete;
  Wipe& operator=(const Wipe&) = delete;

 private:
  void* p_;
  std::size_t n_;
};

[[noreturn]] void Fail(const std::string& message) {
  ERR_clear_error();  // leave no stale entries for other OpenSSL users
  throw ESecretError(message);
}

// ---------------------------------------------------------------- key file

struct KeyState {
  std::mutex mutex;
  std::string configuredPath;  // from SetKeyFile
  std::string cachedPath;      // the file the cached key came from
  unsigned char key[kKeySize] = {};
  bool loaded = false;

  ~KeyState() { OPENSSL_cleanse(key, sizeof key); }

  void Forget() {
    OPENSSL_cleanse(key, sizeof key);
    loaded = false;
    cachedPath.clear();
  }
};

KeyState& State() {
  static KeyState state;
  return state;
}

std::string DefaultKeyFile() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/zelcfesat/secret.key";
  std::string home;
  if (const char* h = std::getenv("HOME"); h && h[0] != '\0') {
    home = h;
  } else {
    std::vector<char> buffer(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] != '\0') {
      home = found->pw_dir;
    }
  }
  if (home.empty()) Fail("no place for the secret key file: set ZEL_KEY_FILE");
  return home + "/.config/zelcfesat/secret.key";
}

std::string MachineKeyPath() {
  if (const char* env = std::getenv("ZEL_MACHINE_KEY_FILE"); env && env[0] != '\0') {
    return fs::NormalizeDelimiters(env);
  }
  return kMachineKeyFile;
}

struct KeySource {
  std::string path;
  bool machine = false;
};

// Caller holds the state's mutex.
KeySource ResolveKeyFile(const KeyState& state) {
  if (const char* env = std::getenv("ZEL_KEY_FILE"); env && env[0] != '\0') {
    return {fs::NormalizeDelimiters(env), false};
  }
  if (!state.configuredPath.empty()) return {state.configuredPath, false};
  const std::string machine = MachineKeyPath();
  struct stat st;
  if (::lstat(machine.c_str(), &st) == 0) return {machine, true};
  if (errno != ENOENT && errno != ENOTDIR) {
    // Present or not, we cannot tell: guessing could pick the wrong key.
    Fail("cannot check machine key file " + machine + ": " + ErrorText(errno));
  }
  return {DefaultKeyFile(), false};
}

// Creates the missing folders of the key file, private to the user.
void MakePrivateFolders(const std::string& path) {
  const std::string folder = fs::ExtractFilePath(path);
  if (folder.empty() || folder.find_first_not_of('/') == std::string::npos) return;
  if (!fs::ForceDirectories(folder, fs::kPrivateFolder)) {
    Fail("cannot create the folder of secret key file " + path + ": " + ErrorText(errno));
  }
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Reads the whole key from an open file whose checks have passed.
void ReadKeyBytes(int fd, const std::string& path, const struct stat& st, unsigned char (&key)[kKeySize]) {
  if (st.st_size != static_cast<off_t>(kKeySize)) {
    Fail("secret key file " + path + " has the wrong size");
  }
  unsigned char buffer[kKeySize + 1];
  Wipe wipe(buffer, sizeof buffer);
  std::size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot read secret key file " + path + ": " + ErrorText(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != kKeySize) Fail("secret key file " + path + " has the wrong size");
  std::copy(buffer, buffer + kKeySize, key);
}

// The account the process runs as, by name when it has one.
std::string AccountName() {
  std::vector<char> buffer(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
      found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return "uid " + std::to_string(::geteuid());
}

// The per-user key must be out of reach of other accounts as the machine key
// is: whoever may change its folder may swap in a key they know, or delete it
// so that every saved secret stops loading. Its folder belongs to the account
// (or root) and no one else may write in it; a missing folder is made private.
void CheckUserKeyFolder(const std::string& path) {
  std::string folder = fs::ExtractFilePath(path);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) folder = ".";
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    Fail("cannot check the folder of secret key file " + path + ": " + ErrorText(errno));
  }
  if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & 022) != 0) {
    Fail("the folder of secret key file " + path + " may be changed by others (owner " + AccountName() +
         ", mode 0700 needed)");
  }
}

// False when the file does not exist.
bool ReadKeyFile(const std::string& path, unsigned char (&key)[kKeySize]) {
  CheckUserKeyFolder(path);
  // Non-blocking: a FIFO at the name is refused below, not waited on. A link
  // is not followed: what it leads to may be anyone's.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    if (errno == ELOOP) Fail("secret key file " + path + " is a symbolic link");
    Fail("cannot read secret key file " + path + ": " + ErrorText(errno));
  }
  FdCloser closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) Fail("cannot read secret key file " + path + ": " + ErrorText(errno));
  if (!S_ISREG(st.st_mode)) Fail("secret key file " + path + " is not a regular file");
  if (st.st_uid != ::geteuid()) Fail("secret key file " + path + " is not owned by " + AccountName());
  if ((st.st_mode & 077) != 0) {
    Fail("secret key file " + path + " is open to group or others (mode 0600 needed)");
  }
  ReadKeyBytes(fd, path, st, key);
  return true;
}

// The machine key must be out of reach of the accounts that use it: only
// root (or, for a path the process chose itself, its own user) may own or
// change it, and its group may only read it.
void ReadMachineKey(const std::string& path, unsigned char (&key)[kKeySize]) {
  const bool chosen = [] {
    const char* env = std::getenv("ZEL_MACHINE_KEY_FILE");
    return env && env[0] != '\0';
  }();
  const auto trusted = [chosen](uid_t owner) { return owner == 0 || (chosen && owner == ::geteuid()); };
  const std::string what = "machine key file " + path;

  std::string folder = fs::ExtractFilePath(path);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) folder = ".";
  struct stat dst;
  if (::stat(folder.c_str(), &dst) != 0) Fail("cannot check the folder of " + what + ": " + ErrorText(errno));
  if (!trusted(dst.st_uid) || (dst.st_mode & 022) != 0) {
    Fail("the folder of " + what + " may be changed by others (owner root, mode 0750 needed)");
  }

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) Fail(what + " is a symbolic link");
    if (errno == EACCES) {
      Fail("cannot read " + what + ": " + ErrorText(errno) + " (the account must belong to the key's group)");
    }
    Fail("cannot read " + what + ": " + ErrorText(errno));
  }
  FdCloser closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) Fail("cannot read " + what + ": " + ErrorText(errno));
  if (!S_ISREG(st.st_mode)) Fail(what + " is not a regular file");
  if (!trusted(st.st_uid)) Fail(what + " is not owned by root");
  if ((st.st_mode & 0037) != 0) {
    Fail(what + " is open to others or writable by its group (mode 0640 needed)");
  }
  ReadKeyBytes(fd, path, st, key);
}

void LoadOrCreateKey(const std::string& path, unsigned char (&key)[kKeySize]) {
  if (ReadKeyFile(path, key)) return;
  MakePrivateFolders(path);
  unsigned char fresh[kKeySize];
  Wipe wipe(fresh, sizeof fresh);
  if (RAND_bytes(fresh, sizeof fresh) != 1) Fail("random generator failed");
  // Appears whole or not at all; if another process won the race, use theirs.
  bool created = false;
  try {
    created = fs::WriteFileExclusive(path, std::string_view(reinterpret_cast<char*>(fresh), sizeof fresh), 0600);
  } catch (const Exception& e) {
    Fail(e.Message());  // names the file only
  }
  if (created) {
    std::copy(fresh, fresh + kKeySize, key);
    return;
  }
  if (!ReadKeyFile(path, key)) Fail("secret key file " + path + " vanished while being created");
}

// Copies the key of the current key file into `key`, reading it once.
void GetKey(unsigned char (&key)[kKeySize]) {
  KeyState& state = State();
  std::lock_guard lock(state.mutex);
  const KeySource source = ResolveKeyFile(state);
  if (!state.loaded || state.cachedPath != source.path) {
    state.Forget();
    if (source.machine) {
      ReadMachineKey(source.path, state.key);
    } else {
      LoadOrCreateKey(source.path, state.key);
    }
    state.cachedPath = source.path;
    state.loaded = true;
  }
  std::copy(state.key, state.key + kKeySize, key);
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string Protect(std::string_view plain, std::string_view section, std::string_view ident) {
  if (plain.empty()) return {};
  if (plain.size() > static_cast<std::size_t>(INT_MAX) - 64) Fail("value too long to protect");
  const std::string aad = BoundAad(section, ident);
  unsigned char key[kKeySize];
  Wipe wipeKey(key, sizeof key);
  GetKey(key);

  std::vector<unsigned char> blob(kNonceSize + plain.size() + kTagSize);
  unsigned char* nonce = blob.data();
  unsigned char* cipher = nonce + kNonceSize;
  if (RAND_bytes(nonce, kNonceSize) != 1) Fail("random generator failed");

  CtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int total = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher, &len, Bytes(plain), static_cast<int>(plain.size())) != 1) {
    Fail("cannot protect value: cipher failure");
  }
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + total, &len) != 1) Fail("cannot protect value: cipher failure");
  total += len;
  if (static_cast<std::size_t>(total) != plain.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + total) != 1) {
    Fail("cannot protect value: cipher failure");
  }
  return std::string(kMark) + EncodeBase64(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
}

bool IsProtected(std::string_view value) { return value.starts_with(kMark) || value.starts_with(kMarkV1); }

std::string Unprotect(std::string_view stored, std::string_view section, std::string_view ident) {
  if (!IsProtected(stored)) return std::string(stored);
  static_assert(kMark.size() == kMarkV1.size());
  const bool bound = stored.starts_with(kMark);
  const std::string aad = bound ? BoundAad(section, ident) : std::string(kAadV1);
  const std::optional<std::string> decoded = DecodeBase64(stored.substr(kMark.size()), Base64Mode::kCanonical);
  std::vector<unsigned char> blob;
  if (decoded) blob.assign(decoded->begin(), decoded->end());
  if (!decoded || blob.size() < kNonceSize + kTagSize || blob.size() > static_cast<std::size_t>(INT_MAX)) {
    Fail("protected value of " + Place(section, ident) + " is malformed");
  }
  const std::size_t cipherSize = blob.size() - kNonceSize - kTagSize;
  const unsigned char* nonce = blob.data();
  const unsigned char* cipher = nonce + kNonceSize;
  unsigned char* tag = blob.data() + kNonceSize + cipherSize;

  unsigned char key[kKeySize];
  Wipe wipeKey(key, sizeof key);
  GetKey(key);

  std::string result(cipherSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(result.data());
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(aad), static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out, &len, cipher, static_cast<int>(cipherSize)) == 1;
  int total = len;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), out + total, &len) == 1;
  if (!ok) {
    OPENSSL_cleanse(result.data(), result.size());
    Fail("protected value of " + Place(section, ident) +
         " cannot be decrypted (other key file, altered value, or a value of another key)");
  }
  return result;
}

void SetKeyFile(const std::string& path) {
  KeyState& state = State();
  std::lock_guard lock(state.mutex);
  state.configuredPath = fs::NormalizeDelimiters(path);
}

std::string KeyFile() {
  KeyState& state = State();
  std::lock_guard lock(state.mutex);
  return ResolveKeyFile(state).path;
}

std::string MachineKeyFile() { return MachineKeyPath(); }

void ResetKeyCache() {
  KeyState& state = State();
  std::lock_guard lock(state.mutex);
  state.Forget();
}

}  // namespace zel::secret
