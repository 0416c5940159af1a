// Protection of secrets stored in configuration files (access codes,
// passwords): AES-256-GCM under a key kept in a separate key file, stored as
// the text "zelenc2:" + Base64(nonce[12] | ciphertext | tag[16]). The
// authenticated data names the section and key the value is stored under
// (compared as the INI layer compares names), so a protected value moved to
// another key does not decrypt. The older form "zelenc1:" (same layout, bound
// to nothing) is still read.
//
// Key file, first match wins:
//  1. the environment variable ZEL_KEY_FILE;
//  2. the path given to SetKeyFile;
//  3. the machine key "/etc/zelcfesat/secret.key" (ZEL_MACHINE_KEY_FILE names
//     another), when it exists, so that every account of the machine that may
//     read it (one group) shares the configuration;
//  4. the per-user key "$XDG_CONFIG_HOME/zelcfesat/secret.key", else
//     "$HOME/.config/zelcfesat/secret.key".
// Every key file holds 32 random bytes. Keys 1, 2 and 4 are created on first
// use with mode 0600 (missing folders with 0700), and refused when group or
// others have any access. A process that loses the race to create one reads
// the other's file. The machine key is never created here (the installer
// does, as root); it is used only when it is a regular file, not a symbolic
// link, owned by root, readable by its group at most and by no one else, in
// a folder that only its owner may change. A path from ZEL_MACHINE_KEY_FILE
// may also belong to the process's own effective user. A machine key that is
// present but fails a check or cannot be read is an error, never passed
// over: falling back to a per-user key would write values that other
// accounts cannot read. Copying the INI file to another machine without its
// key file makes its secrets unreadable.
//
// Messages of the exceptions name the key file, section and key at most,
// never a value. All functions are thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "zel/platform/exception.h"
#include "zel/platform/ini_export.h"

namespace zel::secret {

class ZEL_INI_EXPORT ESecretError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ESecretError"; }
};

// The form Protect writes, and the older, unbound one that is still read.
inline constexpr std::string_view kMark = "zelenc2:";
inline constexpr std::string_view kMarkV1 = "zelenc1:";

// The protected, marked form of a value stored under `ident` of `section`;
// a fresh random nonce each call, so the same value never gives the same
// text twice. An empty value stays empty: there is nothing to hide and a
// cleared setting should read back as cleared.
ZEL_INI_EXPORT std::string Protect(std::string_view plain, std::string_view section, std::string_view ident);

// True when the value carries either mark.
ZEL_INI_EXPORT bool IsProtected(std::string_view value);

// The plain value of a marked one read from `ident` of `section`; a value
// without a mark (written by hand) comes back as it stands. A marked value
// that does not decrypt (other key, altered text, bad Base64, written for
// another section or key) throws ESecretError. A plain secret that itself
// starts with a mark cannot be told apart: store it through Protect.
ZEL_INI_EXPORT std::string Unprotect(std::string_view stored, std::string_view section, std::string_view ident);

// Key file location for this process when ZEL_KEY_FILE is not set; "" goes
// back to the machine or per-user key.
ZEL_INI_EXPORT void SetKeyFile(const std::string& path);
// The key file that the next Protect or Unprotect would use.
ZEL_INI_EXPORT std::string KeyFile();
// The machine key's path, whether or not it exists.
ZEL_INI_EXPORT std::string MachineKeyFile();

// Forgets (and wipes) the cached key: the next call reads the key file again
// (after it was replaced, for example).
ZEL_INI_EXPORT void ResetKeyCache();

}  // namespace zel::secret
