// The registry stand-in's files.
#include "zel/com/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "zel/platform/exception.h"
#include "zel/platform/fs.h"

namespace zel::com::registry {

namespace {

constexpr std::string_view kHeader = "ZELREG 1";
// A hive or a quoted text beyond these is damaged: a lookup never loads an
// unbounded file, and no writer stores what readers would refuse.
constexpr off_t kMaxHiveBytes = 16 << 20;
constexpr std::size_t kMaxTextBytes = 1 << 20;

std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "a\\b\\" and "\\a\\b" name "a\\b"; "/" is not a delimiter inside keys.
std::string Clean(std::string_view key) {
  std::string out;
  bool sep = false;
  for (char c : key) {
    if (c == '\\') {
      sep = !out.empty();
      continue;
    }
    if (sep) out.push_back('\\');
    sep = false;
    out.push_back(c);
  }
  return out;
}

std::string Quote(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out + "\"";
}

[[noreturn]] void Bad(const std::string& path, std::size_t line, const std::string& why) {
  throw zel::Exception("registry file " + path + ": line " + std::to_string(line) + ": " + why);
}

// Reads a quoted text at `pos`; advances past it.
std::string Unquote(std::string_view line, std::size_t& pos, const std::string& path, std::size_t n) {
  if (pos >= line.size() || line[pos] != '"') Bad(path, n, "expected a quoted text");
  std::string out;
  ++pos;
  while (pos < line.size() && line[pos] != '"') {
    if (out.size() == kMaxTextBytes) Bad(path, n, "quoted text larger than 1 MB");
    char c = line[pos++];
    if (c == '\\') {
      if (pos >= line.size()) Bad(path, n, "unfinished escape");
      const char e = line[pos++];
      c = e == 'n' ? '\n' : e == 'r' ? '\r' : e;
    }
    out.push_back(c);
  }
  if (pos >= line.size()) Bad(path, n, "unfinished quoted text");
  ++pos;
  return out;
}

}  // namespace

std::string HivePath(Hive hive) {
  const char* name = hive == Hive::kMachine ? "machine.reg" : "user.reg";
  if (const char* dir = std::getenv("ZEL_COM_REGISTRY"); dir && *dir) {
    std::string d = fs::NormalizeDelimiters(dir);
    if (d.back() != '/') d.push_back('/');
    return d + name;
  }
  if (hive == Hive::kMachine) return "/var/lib/zelcom/machine.reg";
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/zelcom/user.reg";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/zelcom/user.reg";
}

bool Tree::KeyExists(std::string_view key) const {
  const std::string f = Fold(Clean(key));
  if (f.empty()) return true;
  auto it = keys_.lower_bound(f);
  if (it == keys_.end()) return false;
  return it->first == f || it->first.compare(0, f.size() + 1, f + "\\") == 0;
}

std::optional<std::string> Tree::GetValue(std::string_view key, std::string_view name) const {
  auto it = keys_.find(Fold(Clean(key)));
  if (it == keys_.end()) return std::nullopt;
  auto v = it->second.values.find(Fold(name));
  if (v == it->second.values.end()) return std::nullopt;
  return v->second.second;
}

std::vector<std::pair<std::string, std::string>> Tree::Values(std::string_view key) const {
  std::vector<std::pair<std::string, std::string>> out;
  auto it = keys_.find(Fold(Clean(key)));
  if (it != keys_.end())
    for (const auto& [f, nv] : it->second.values) out.push_back(nv);
  return out;
}

std::vector<std::string> Tree::SubKeys(std::string_view key) const {
  const std::string clean = Clean(key);
  const std::string prefix = clean.empty() ? "" : Fold(clean) + "\\";
  std::vector<std::string> out;
  std::string last;
  for (auto it = keys_.lower_bound(prefix); it != keys_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    const std::string rest = it->second.path.substr(prefix.size());
    const std::string child = rest.substr(0, rest.find('\\'));
    if (Fold(child) != last) {
      out.push_back(child);
      last = Fold(child);
    }
  }
  return out;
}

void Tree::CreateKey(std::string_view key) {
  const std::string clean = Clean(key);
  if (clean.empty()) return;
  const std::string folded = Fold(clean);
  Node& n = keys_[folded];
  if (n.path.empty()) {
    // An implied parent keeps the case it was first written with: that of
    // the first key below it, found in the ordered map without a scan.
    n.path = clean;
    const std::string below = folded + "\\";
    auto it = keys_.lower_bound(below);
    if (it != keys_.end() && it->first.compare(0, below.size(), below) == 0)
      n.path = it->second.path.substr(0, clean.size());
  }
}

void Tree::SetValue(std::string_view key, std::string_view name, std::string_view value) {
  if (name.size() > kMaxTextBytes || value.size() > kMaxTextBytes)
    throw zel::Exception("registry value " + std::string(key) + "\\" + std::string(name.substr(0, 64)) +
                         ": larger than 1 MB");
  CreateKey(key);
  Node& n = keys_[Fold(Clean(key))];
  auto& slot = n.values[Fold(name)];
  if (slot.first.empty()) slot.first = std::string(name);
  slot.second = std::string(value);
}

bool Tree::DeleteValue(std::string_view key, std::string_view name) {
  auto it = keys_.find(Fold(Clean(key)));
  return it != keys_.end() && it->second.values.erase(Fold(name)) > 0;
}

bool Tree::DeleteKey(std::string_view key) {
  const std::string f = Fold(Clean(key));
  if (f.empty() || !SubKeys(key).empty()) return false;
  return keys_.erase(f) > 0;
}

bool Tree::DeleteTree(std::string_view key) {
  const std::string f = Fold(Clean(key));
  if (f.empty() || !KeyExists(key)) return false;
  keys_.erase(f);
  const std::string prefix = f + "\\";
  for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
    it = keys_.erase(it);
  return true;
}

std::string Tree::Serialize() const {
  std::string out(kHeader);
  out += "\n";
  for (const auto& [f, node] : keys_) {
    out += "\n[" + node.path + "]\n";
    for (const auto& [vf, nv] : node.values) {
      out += nv.first.empty() ? "@" : Quote(nv.first);
      out += "=" + Quote(nv.second) + "\n";
    }
  }
  return out;
}

Tree Tree::Parse(std::string_view text, const std::string& path) {
  Tree t;
  std::size_t n = 0;
  std::size_t pos = 0;
  // Windows editors save with a byte-order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  Node* current = nullptr;
  bool header = false;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++n;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!header) {
      if (line != kHeader) Bad(path, n, "not a registry file");
      header = true;
      continue;
    }
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']' || line.size() < 3) Bad(path, n, "bad key line");
      const std::string key = Clean(line.substr(1, line.size() - 2));
      if (key.empty()) Bad(path, n, "empty key name");
      t.CreateKey(key);
      current = &t.keys_[Fold(key)];
      continue;
    }
    if (!current) Bad(path, n, "value outside a key");
    std::size_t p = 0;
    std::string name;
    if (line[0] == '@') p = 1;
    else name = Unquote(line, p, path, n);
    if (p >= line.size() || line[p] != '=') Bad(path, n, "expected =");
    ++p;
    std::string value = Unquote(line, p, path, n);
    if (p != line.size()) Bad(path, n, "text after the value");
    auto& slot = current->values[Fold(name)];
    slot = {name, value};
  }
  return t;
}

namespace {

// The parsed hives, kept while their files are unchanged: every class
// lookup reads a hive, and parsing one of many keys costs far more than a
// stat.
struct ParsedHive {
  fs::FileStamp stamp;
  std::shared_ptr<const Tree> tree;
};
std::mutex& ParsedMu() {
  static auto* mu = new std::mutex;  // lives until exit: servers unload late
  return *mu;
}
std::map<std::string, ParsedHive>& Parsed() {
  static auto* parsed = new std::map<std::string, ParsedHive>;
  return *parsed;
}

std::shared_ptr<const Tree> ReadShared(Hive hive) {
  const std::string path = HivePath(hive);
  const std::optional<fs::FileStamp> stamped = fs::StampOf(path);
  if (!stamped || !stamped->regular) {
    if (fs::FileExists(path)) throw zel::Exception("cannot read file " + path);
    return std::make_shared<const Tree>();
  }
  const fs::FileStamp& before = *stamped;
  if (before.size > kMaxHiveBytes) throw zel::Exception("registry file " + path + ": larger than 16 MB");
  {
    std::lock_guard<std::mutex> lock(ParsedMu());
    auto it = Parsed().find(path);
    if (it != Parsed().end() && it->second.stamp.SameAs(before)) return it->second.tree;
  }
  std::string text = fs::ReadFile(path, static_cast<std::size_t>(kMaxHiveBytes));
  if (text.size() > static_cast<std::size_t>(kMaxHiveBytes))
    throw zel::Exception("registry file " + path + ": larger than 16 MB");
  auto tree = std::make_shared<const Tree>(Tree::Parse(text, path));
  // Kept only when the file did not change while it was read, and its stamp
  // will tell the next change.
  if (before.SameAs(fs::StampOf(path))) {
    std::lock_guard<std::mutex> lock(ParsedMu());
    // A process sees two hives, a few more when tests move them around.
    if (Parsed().size() >= 8 && !Parsed().count(path)) Parsed().clear();
    Parsed()[path] = {before, tree};
  }
  return tree;
}

}  // namespace

Tree Read(Hive hive) { return *ReadShared(hive); }

void Update(Hive hive, const std::function<void(Tree&)>& edit) {
  const std::string path = HivePath(hive);
  const mode_t mode = hive == Hive::kUser ? 0600 : 0644;
  const std::string dir = fs::ExtractFilePath(path);
  if (!dir.empty() && !fs::DirectoryExists(dir) && !fs::ForceDirectories(dir))
    throw zel::Exception("cannot create folder " + dir + ": " + std::strerror(errno));
  // The lock lies beside the file the hive's links lead to, so writers
  // that reach one file through different links exclude each other.
  struct Unlock {
    int fd = -1;
    ~Unlock() {
      if (fd >= 0) ::close(fd);  // closing drops the lock
    }
  } unlock;
  for (;;) {
    const std::string lock_path = fs::WriteTarget(path) + ".lock";
    unlock.fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (unlock.fd < 0) throw zel::Exception("cannot open file " + lock_path + ": " + std::strerror(errno));
    while (::flock(unlock.fd, LOCK_EX) != 0) {
      if (errno != EINTR) throw zel::Exception("cannot lock file " + lock_path + ": " + std::strerror(errno));
    }
    // A link turned elsewhere while this writer waited: lock there instead.
    if (fs::WriteTarget(path) + ".lock" == lock_path) break;
    ::close(std::exchange(unlock.fd, -1));
  }
  Tree t = Read(hive);
  // stat follows a link: the file it leads to is the hive.
  struct stat st {};
  const bool existed = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  struct stat link {};
  const bool linked = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  // Refused before anything changes: replacing a file by rename would
  // otherwise write a hive its owner made read-only.
  if (existed && (st.st_mode & 0222) == 0) throw zel::Exception("registry file " + path + " is read-only: not written");
  const std::string before = existed ? t.Serialize() : std::string();
  edit(t);
  if (t.Empty() && !linked) {
    // Nothing left: no file, as before anything was registered.
    if (existed && ::unlink(path.c_str()) != 0 && errno != ENOENT)
      throw zel::Exception("cannot remove file " + path + ": " + std::strerror(errno));
    return;
  }
  // A link stays a link, and what it leads to is written, empty or not.
  const std::string after = t.Serialize();
  if (after == before) return;
  if (after.size() > static_cast<std::size_t>(kMaxHiveBytes))
    throw zel::Exception("registry file " + path + " would be larger than 16 MB: not written");
  // A hive that exists keeps its owner, group and mode.
  fs::WriteFileAtomic(path, after, mode);
}

namespace {

// Hands `visit` each hive that can be read, the user's first, until it
// returns true. A hive that cannot be read is passed over: the other one
// still answers. Only when neither can be read does the failure go on.
template <class Visit>
void EachReadableHive(Visit visit) {
  int unreadable = 0;
  std::string failure;
  for (Hive h : {Hive::kUser, Hive::kMachine}) {
    std::shared_ptr<const Tree> t;
    try {
      t = ReadShared(h);
    } catch (const zel::Exception& e) {
      ++unreadable;
      failure = e.what();
      continue;
    }
    if (visit(*t)) return;
  }
  if (unreadable == 2) throw zel::Exception(failure);
}

}  // namespace

std::optional<std::string> ClassesValue(std::string_view key, std::string_view name) {
  const std::string full = "Software\\Classes\\" + std::string(key);
  std::optional<std::string> found;
  EachReadableHive([&](const Tree& t) {
    found = t.GetValue(full, name);
    return found.has_value();
  });
  return found;
}

std::vector<std::string> ClassesSubKeys(std::string_view key) {
  const std::string full = "Software\\Classes\\" + std::string(key);
  std::vector<std::string> out;
  EachReadableHive([&](const Tree& t) {
    for (const std::string& k : t.SubKeys(full)) {
      bool seen = false;
      for (const std::string& o : out) seen = seen || Fold(o) == Fold(k);
      if (!seen) out.push_back(k);
    }
    return false;
  });
  return out;
}

}  // namespace zel::com::registry
