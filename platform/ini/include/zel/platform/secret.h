// Protection of secrets stored in configuration files (access codes,
// passwords): AES-256-GCM under a per-user key kept in a separate key file,
// stored as the text "zelenc1:" + Base64(nonce[12] | ciphertext | tag[16]).
//
// Key file, first match wins: the environment variable ZEL_KEY_FILE; the path
// given to SetKeyFile; "$XDG_CONFIG_HOME/zelcfesat/secret.key";
// "$HOME/.config/zelcfesat/secret.key". It holds 32 random bytes, is created
// on first use with mode 0600 (missing folders with 0700) and is refused when
// its size is wrong or group or others have any access to it. A process that
// loses the race to create it reads the other's file. Copying the INI file to
// another user or machine without the key file makes its secrets unreadable.
//
// Messages of the exceptions name the key file at most, never a value.
// All functions are thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "zel/platform/exception.h"

namespace zel::secret {

class ESecretError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ESecretError"; }
};

inline constexpr std::string_view kMark = "zelenc1:";

// The protected, marked form; a fresh random nonce each call, so the same
// value never gives the same text twice. An empty value stays empty: there
// is nothing to hide and a cleared setting should read back as cleared.
std::string Protect(std::string_view plain);

// True when the value carries the mark of Protect.
bool IsProtected(std::string_view value);

// The plain value of a marked one; a value without the mark (written by hand)
// comes back as it stands. A marked value that does not decrypt (other key,
// altered text, bad Base64) throws ESecretError. A plain secret that itself
// starts with the mark cannot be told apart: store it through Protect.
std::string Unprotect(std::string_view stored);

// Key file location for this process when ZEL_KEY_FILE is not set; "" goes
// back to the per-user default.
void SetKeyFile(const std::string& path);
// The key file that the next Protect or Unprotect would use.
std::string KeyFile();

// Forgets (and wipes) the cached key.
void ResetKeyCacheForTest();

}  // namespace zel::secret
