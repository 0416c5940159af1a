// The registry stand-in: keys and string values in two files, the machine's
// and the current user's. Key paths use "\" between names; names of keys and
// values are matched without ASCII letter case and keep the case they were
// created with. The default value of a key has the empty name.
//
// Location: the folder named by ZEL_COM_REGISTRY holds "machine.reg" and
// "user.reg" (tests always set it). Without it the machine's file is
// /var/lib/zelcom/machine.reg and the user's
// $XDG_CONFIG_HOME/zelcom/user.reg (or ~/.config/zelcom/user.reg).
//
// Every change runs under an exclusive lock on "<file>.lock" (flock) beside
// the file the hive leads to (a link is followed to its end), reads
// the file, applies the edit and writes the file whole through a temporary
// file and a rename, so readers never see half a file and two writers never
// lose each other's keys. A hive that is a link stays one: the file it leads
// to is written, also when no key is left. A hive without any write bit is
// refused for writing; a rewritten hive keeps its mode and (when the writer
// may give it) its owner. A hive may start with a UTF-8 byte-order mark.
// A hive larger than 16 MB, or holding a name or value larger than 1 MB, is
// damaged: readers pass it over and writers never make one.
//
// Keys are explicit (created, or holding values) or implied by a key below
// them. Only explicit keys are stored, so deleting the last key below an
// implied one makes that one go too: registering and then unregistering a
// server leaves the files exactly as they were.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zel/com/com_export.h"

namespace zel::com::registry {

enum class Hive { kMachine, kUser };

// The file of a hive, from the environment.
ZEL_COM_EXPORT std::string HivePath(Hive hive);

class ZEL_COM_EXPORT Tree {
 public:
  bool KeyExists(std::string_view key) const;
  std::optional<std::string> GetValue(std::string_view key, std::string_view name) const;
  // Names and values of the key's values, by name.
  std::vector<std::pair<std::string, std::string>> Values(std::string_view key) const;
  // Names of the key's direct subkeys.
  std::vector<std::string> SubKeys(std::string_view key) const;

  void CreateKey(std::string_view key);
  // Creates the key when needed.
  void SetValue(std::string_view key, std::string_view name, std::string_view value);
  bool DeleteValue(std::string_view key, std::string_view name);
  // Deletes a key that has no subkeys; false when it has some or is absent.
  bool DeleteKey(std::string_view key);
  // Deletes the key and everything below it; false when absent.
  bool DeleteTree(std::string_view key);

  std::string Serialize() const;
  // Throws zel::Exception "registry file <path>: line N: <why>" on a bad file.
  static Tree Parse(std::string_view text, const std::string& path);
  bool Empty() const { return keys_.empty(); }

 private:
  struct Node {
    std::string path;                                                   // as created
    std::map<std::string, std::pair<std::string, std::string>> values;  // folded name -> (name, value)
  };
  std::map<std::string, Node> keys_;  // folded path -> node
};

// The hive as stored (an empty tree when its file does not exist). Throws
// zel::Exception when the file cannot be read or parsed.
ZEL_COM_EXPORT Tree Read(Hive hive);
// Applies `edit` under the hive's lock and stores the result when it changed.
// Throws zel::Exception when the folder, the lock or the file fail.
ZEL_COM_EXPORT void Update(Hive hive, const std::function<void(Tree&)>& edit);

// The classes root as clients see it: "Software\Classes\" + `key` of the
// user's hive, else of the machine's. A hive that cannot be read or parsed
// is passed over; throws zel::Exception only when neither can be read.
ZEL_COM_EXPORT std::optional<std::string> ClassesValue(std::string_view key, std::string_view name);
// The subkeys of that classes-root key in either hive (the user's first),
// each name once; the same reading rules as ClassesValue.
ZEL_COM_EXPORT std::vector<std::string> ClassesSubKeys(std::string_view key);

}  // namespace zel::com::registry
