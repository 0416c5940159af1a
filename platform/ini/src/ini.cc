// INI files kept as their lines, so a rewrite changes only what was written
// and keeps comments and layout. Section blocks with the same name form one
// logical section; the first matching key line counts.
#include "zel/platform/ini.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <utility>

#include "zel/platform/codepage.h"
#include "zel/platform/exception.h"
#include "zel/platform/fs.h"

namespace zel::ini {

namespace {

constexpr mode_t kFileMode = 0600;  // the file may hold access codes and passwords

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string Where(const std::string& fileName) { return fileName.empty() ? "(memória)" : fileName; }

std::string CheckedSection(std::string_view section, const std::string& fileName) {
  const std::string_view name = Trim(section);
  if (name.empty() || HasLineBreak(name) || name.find(']') != std::string_view::npos || !codepage::IsValidUtf8(name)) {
    throw Exception("Nome de seção inválido em " + Where(fileName));
  }
  return std::string(name);
}

std::string CheckedIdent(std::string_view ident, const std::string& fileName) {
  const std::string_view name = Trim(ident);
  if (name.empty() || HasLineBreak(name) || name.find('=') != std::string_view::npos || name.front() == '[' ||
      name.front() == ';' || name.front() == '#' || !codepage::IsValidUtf8(name)) {
    throw Exception("Nome de chave inválido em " + Where(fileName));
  }
  return std::string(name);
}

void CheckValue(std::string_view section, std::string_view ident, std::string_view value, const std::string& fileName) {
  // The value itself never goes into the message: it may be a password.
  const auto refuse = [&](const char* why) {
    throw Exception("Não foi possível gravar a chave " + std::string(Trim(ident)) + " da seção [" +
                    std::string(Trim(section)) + "] em " + Where(fileName) + ": " + why);
  };
  if (HasLineBreak(value)) refuse("o valor tem uma quebra de linha");
  if (!codepage::IsValidUtf8(value)) refuse("o valor não é texto UTF-8");
}

// Nesting of BeginUpdate, EndUpdate and CancelUpdate, as both classes keep it.
struct UpdateLevels {
  int open = 0;
  bool cancelled = false;

  // True for the outermost level.
  bool Begin() {
    if (open++ > 0) return false;
    cancelled = false;
    return true;
  }
  // True when the outermost level ends with its writes to be kept; throws
  // for a level around a cancelled one. False for an EndUpdate without a
  // BeginUpdate.
  bool End(const std::string& fileName) {
    if (open == 0) return false;
    --open;
    if (cancelled) {
      if (open == 0) cancelled = false;
      throw Exception("Não foi possível gravar " + Where(fileName) + ": uma atualização dentro desta foi cancelada");
    }
    return open == 0;
  }
  // True when a level was open.
  bool Cancel() noexcept {
    if (open == 0) return false;
    cancelled = --open > 0;
    return true;
  }
};

std::optional<long long> ParseDecimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

namespace detail {

class IniDocument {
 public:
  void Parse(std::string_view text) {
    preamble_.clear();
    sections_.clear();
    crlf_ = false;
    // A file saved twice by an editor that adds the mark can start with it twice.
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::size_t firstBreak = text.find_first_of("\r\n");
    crlf_ = firstBreak != std::string_view::npos && text.substr(firstBreak, 2) == "\r\n";
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find_first_of("\r\n", pos);
      std::size_t next;
      if (end == std::string_view::npos) {
        end = next = text.size();
      } else {
        next = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
      }
      AddLine(text.substr(pos, end - pos));
      pos = next;
    }
  }

  void ParseLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
      text += line;
      text += '\n';
    }
    Parse(text);
  }

  void Clear() { Parse({}); }

  std::string Serialize(bool forceLf = false) const {
    const char* eol = (crlf_ && !forceLf) ? "\r\n" : "\n";
    std::string out;
    for (const auto& line : preamble_) out.append(line.raw).append(eol);
    for (const auto& block : sections_) {
      out.append(block.header).append(eol);
      for (const auto& line : block.lines) out.append(line.raw).append(eol);
    }
    return out;
  }

  std::optional<std::string> Get(std::string_view section, std::string_view ident) const {
    const Line* line = FindEntry(Trim(section), Trim(ident));
    if (!line) return std::nullopt;
    return std::string(Trim(line->value));
  }

  // Section and ident already checked and trimmed.
  void Set(const std::string& section, const std::string& ident, std::string_view value) {
    if (Line* line = FindEntry(section, ident)) {
      line->value = value;
      line->raw = line->name + "=" + line->value;
      DropLaterCopies(section, ident, line);
      return;
    }
    Line entry{ident + "=" + std::string(value), ident, std::string(value), true};
    Block* last = nullptr;
    for (auto& block : sections_) {
      if (SameName(block.name, section)) last = &block;
    }
    if (last) {
      // After the block's last key, so trailing comments stay where they are.
      std::size_t at = 0;
      for (std::size_t i = 0; i < last->lines.size(); ++i) {
        if (last->lines[i].isEntry) at = i + 1;
      }
      last->lines.insert(last->lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
      return;
    }
    // A blank line between sections, as hand-written files usually have.
    std::vector<Line>& previous = sections_.empty() ? preamble_ : sections_.back().lines;
    if ((!sections_.empty() || !preamble_.empty()) && (previous.empty() || !Trim(previous.back().raw).empty())) {
      previous.push_back(Line{});
    }
    sections_.push_back(Block{section, "[" + section + "]", {}});
    sections_.back().lines.push_back(std::move(entry));
  }

  bool HasSection(std::string_view section) const {
    section = Trim(section);
    for (const auto& block : sections_) {
      if (SameName(block.name, section)) return true;
    }
    return false;
  }

  std::vector<std::string> Sections() const {
    std::vector<std::string> names;
    for (const auto& block : sections_) AddUnique(names, block.name);
    return names;
  }

  std::vector<std::string> Keys(std::string_view section) const {
    section = Trim(section);
    std::vector<std::string> names;
    for (const auto& block : sections_) {
      if (!SameName(block.name, section)) continue;
      for (const auto& line : block.lines) {
        if (line.isEntry) AddUnique(names, line.name);
      }
    }
    return names;
  }

  std::vector<std::string> Values(std::string_view section) const {
    std::vector<std::string> out;
    for (const auto& name : Keys(section)) {
      out.push_back(name + "=" + *Get(section, name));
    }
    return out;
  }

  bool EraseSection(std::string_view section) {
    section = Trim(section);
    return std::erase_if(sections_, [&](const Block& b) { return SameName(b.name, section); }) > 0;
  }

  bool DeleteKey(std::string_view section, std::string_view ident) {
    section = Trim(section);
    ident = Trim(ident);
    std::size_t removed = 0;
    for (auto& block : sections_) {
      if (!SameName(block.name, section)) continue;
      removed += std::erase_if(block.lines, [&](const Line& l) { return l.isEntry && SameName(l.name, ident); });
    }
    return removed > 0;
  }

 private:
  struct Line {
    std::string raw;    // the line as written, without its line end
    std::string name;   // entries only: trimmed key name
    std::string value;  // entries only: text after "=", untrimmed
    bool isEntry = false;
  };
  struct Block {
    std::string name;    // trimmed
    std::string header;  // the header line as written
    std::vector<Line> lines;
  };

  static void AddUnique(std::vector<std::string>& names, const std::string& name) {
    for (const auto& n : names) {
      if (SameName(n, name)) return;
    }
    names.push_back(name);
  }

  void AddLine(std::string_view raw) {
    const std::string_view t = Trim(raw);
    if (!t.empty() && t.front() == '[') {
      const std::size_t close = t.find(']');
      if (close != std::string_view::npos) {
        sections_.push_back(Block{std::string(Trim(t.substr(1, close - 1))), std::string(raw), {}});
        return;
      }
    }
    Line line{std::string(raw), {}, {}, false};
    if (!t.empty() && t.front() != ';' && t.front() != '#' && t.front() != '[') {
      const std::size_t eq = raw.find('=');
      if (eq != std::string_view::npos) {
        const std::string_view name = Trim(raw.substr(0, eq));
        if (!name.empty()) {
          line.name = std::string(name);
          line.value = std::string(raw.substr(eq + 1));
          line.isEntry = true;
        }
      }
    }
    // Keys before the first section belong to none and are only kept.
    (sections_.empty() ? preamble_ : sections_.back().lines).push_back(std::move(line));
  }

  // The lines of the key after `first`, in every block of the section.
  void DropLaterCopies(std::string_view section, std::string_view ident, const Line* first) {
    for (auto& block : sections_) {
      if (!SameName(block.name, section)) continue;
      std::erase_if(block.lines, [&](const Line& l) { return &l != first && l.isEntry && SameName(l.name, ident); });
    }
  }

  const Line* FindEntry(std::string_view section, std::string_view ident) const {
    for (const auto& block : sections_) {
      if (!SameName(block.name, section)) continue;
      for (const auto& line : block.lines) {
        if (line.isEntry && SameName(line.name, ident)) return &line;
      }
    }
    return nullptr;
  }
  Line* FindEntry(std::string_view section, std::string_view ident) {
    return const_cast<Line*>(std::as_const(*this).FindEntry(section, ident));
  }

  std::vector<Line> preamble_;
  std::vector<Block> sections_;
  bool crlf_ = false;
};

}  // namespace detail

namespace {

// The file's bytes, or "" when there is no such file.
std::string LoadBytes(const std::string& fileName) {
  struct stat st;
  if (::stat(fs::NormalizeDelimiters(fileName).c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    return {};
  }
  return fs::ReadFile(fileName);
}

// A file that mixes UTF-8 with another encoding is refused, naming its line.
std::string DecodedText(std::string_view bytes, const std::string& fileName) {
  return codepage::DecodeFileText(bytes, "o arquivo " + fileName);
}

std::string LoadText(const std::string& fileName) { return DecodedText(LoadBytes(fileName), fileName); }

}  // namespace

std::string NormalizedName(std::string_view name) {
  std::string out(Trim(name));
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// ---------------------------------------------------------------- TCustomIniFile

int TCustomIniFile::ReadInteger(std::string_view section, std::string_view ident, int defaultValue) {
  const auto v = ParseDecimal(Trim(ReadString(section, ident, "")));
  if (!v || *v < INT_MIN || *v > INT_MAX) return defaultValue;
  return static_cast<int>(*v);
}

void TCustomIniFile::WriteInteger(std::string_view section, std::string_view ident, int value) {
  WriteString(section, ident, std::to_string(value));
}

bool TCustomIniFile::ReadBool(std::string_view section, std::string_view ident, bool defaultValue) {
  const std::string text = ReadString(section, ident, "");
  std::string_view s = Trim(text);
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  // Any length of digits: "any integer other than 0", not only those that fit.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return defaultValue;
  return s.find_first_not_of('0') != std::string_view::npos;
}

void TCustomIniFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

bool TCustomIniFile::SectionExists(std::string_view section) {
  section = Trim(section);
  for (const auto& name : ReadSections()) {
    if (SameName(name, section)) return true;
  }
  return false;
}

bool TCustomIniFile::ValueExists(std::string_view section, std::string_view ident) {
  ident = Trim(ident);
  for (const auto& name : ReadSection(section)) {
    if (SameName(name, ident)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- versions seen by threads

namespace {

using Document = detail::IniDocument;
using Version = std::shared_ptr<const Document>;

// How long a thread waits for another thread's update scope to end.
constexpr std::chrono::seconds kTurnWait{30};

// What the threads sharing one object see: the committed content; each
// reading thread's version at its outermost BeginRead; and the update scope
// of one thread at a time, whose writes only that thread sees until they are
// committed. A write of another thread waits for that scope to end.
struct Versions {
  std::mutex mutex;
  std::condition_variable turn;
  std::shared_ptr<Document> committed = std::make_shared<Document>();
  struct Reader {
    int depth = 0;
    Version version;
  };
  std::map<std::thread::id, Reader> readers;
  std::thread::id updater;  // of the open update scope
  UpdateLevels updating;
  Document pending;  // the updater's content, its writes included

  bool Updating() const { return updating.open > 0 && updater == std::this_thread::get_id(); }

  // Waits for another thread's update scope to end.
  void WaitTurn(std::unique_lock<std::mutex>& lock, const std::string& fileName) {
    if (updating.open == 0 || updater == std::this_thread::get_id()) return;
    if (!turn.wait_for(lock, kTurnWait, [&] { return updating.open == 0; })) {
      throw Exception("Não foi possível gravar " + Where(fileName) +
                      ": outra linha de execução não terminou a gravação que começou");
    }
  }

  // The version this thread reads, when it keeps to one (its update scope
  // or its read scope); null when it reads the committed content.
  const Document* Kept() const {
    if (Updating()) return &pending;
    auto reader = readers.find(std::this_thread::get_id());
    return reader != readers.end() ? reader->second.version.get() : nullptr;
  }

  // After a write outside the update scope: a reader sees its own write.
  void ReaderSeesCommitted() {
    auto reader = readers.find(std::this_thread::get_id());
    if (reader != readers.end()) reader->second.version = committed;
  }

  // The committed content to change in place: copied first while a reader
  // keeps the version it is.
  Document& CommittedForWrite() {
    if (committed.use_count() > 1) committed = std::make_shared<Document>(*committed);
    return *committed;
  }

  void BeginUpdate(std::unique_lock<std::mutex>& lock, const std::string& fileName,
                   const std::function<void()>& refresh) {
    if (!Updating()) {
      WaitTurn(lock, fileName);
      refresh();
      pending = *committed;
      updater = std::this_thread::get_id();
    }
    updating.Begin();
  }

  // The scope is over: the next thread may begin one.
  void EndScope() {
    pending.Clear();
    updater = std::thread::id();
    turn.notify_all();
  }

  // True when the outermost level of this thread's scope ends with its
  // writes to be kept (`pending`); the caller commits them and calls
  // EndScope. Throws like UpdateLevels::End, the scope ended.
  bool EndUpdate(const std::string& fileName) {
    if (!Updating()) return false;
    bool keep = false;
    try {
      keep = updating.End(fileName);
    } catch (...) {
      if (updating.open == 0) EndScope();
      throw;
    }
    if (!keep && updating.open == 0) EndScope();
    return keep;
  }

  void CancelUpdate() noexcept {
    if (!Updating()) return;
    updating.Cancel();
    if (updating.open == 0) EndScope();
  }

  void BeginRead(const std::function<void()>& refresh) {
    auto reader = readers.find(std::this_thread::get_id());
    if (reader != readers.end()) {
      ++reader->second.depth;
      return;
    }
    refresh();
    readers[std::this_thread::get_id()] = Reader{1, committed};
  }

  void EndRead() noexcept {
    auto reader = readers.find(std::this_thread::get_id());
    if (reader != readers.end() && --reader->second.depth == 0) readers.erase(reader);
  }
};

}  // namespace

// ---------------------------------------------------------------- TMemIniFile

struct TMemIniFile::Impl {
  Versions v;

  const Document& ForRead() const {
    const Document* kept = v.Kept();
    return kept != nullptr ? *kept : *v.committed;
  }
  template <typename Edit>
  void Write(std::unique_lock<std::mutex>& lock, const std::string& fileName, Edit&& edit) {
    if (v.Updating()) {
      edit(v.pending);
      return;
    }
    v.WaitTurn(lock, fileName);
    edit(v.CommittedForWrite());
    v.ReaderSeesCommitted();
  }
};

TMemIniFile::TMemIniFile() : TCustomIniFile(std::string()), impl_(std::make_unique<Impl>()) {}

TMemIniFile::TMemIniFile(std::string fileName) : TCustomIniFile(std::move(fileName)), impl_(std::make_unique<Impl>()) {
  if (!FileName().empty()) impl_->v.committed->Parse(LoadText(FileName()));
}

TMemIniFile::TMemIniFile(std::string fileName, std::string_view text)
    : TCustomIniFile(std::move(fileName)), impl_(std::make_unique<Impl>()) {
  impl_->v.committed->Parse(text);
}

TMemIniFile::~TMemIniFile() = default;

std::string TMemIniFile::ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) {
  std::lock_guard lock(impl_->v.mutex);
  auto v = impl_->ForRead().Get(section, ident);
  return v ? std::move(*v) : std::string(defaultValue);
}

void TMemIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  const std::string s = CheckedSection(section, FileName());
  const std::string i = CheckedIdent(ident, FileName());
  CheckValue(section, ident, value, FileName());
  std::unique_lock lock(impl_->v.mutex);
  impl_->Write(lock, FileName(), [&](Document& doc) { doc.Set(s, i, value); });
}

std::vector<std::string> TMemIniFile::ReadSection(std::string_view section) {
  std::lock_guard lock(impl_->v.mutex);
  return impl_->ForRead().Keys(section);
}

std::vector<std::string> TMemIniFile::ReadSections() {
  std::lock_guard lock(impl_->v.mutex);
  return impl_->ForRead().Sections();
}

std::vector<std::string> TMemIniFile::ReadSectionValues(std::string_view section) {
  std::lock_guard lock(impl_->v.mutex);
  return impl_->ForRead().Values(section);
}

void TMemIniFile::EraseSection(std::string_view section) {
  std::unique_lock lock(impl_->v.mutex);
  impl_->Write(lock, FileName(), [&](Document& doc) { doc.EraseSection(section); });
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view ident) {
  std::unique_lock lock(impl_->v.mutex);
  impl_->Write(lock, FileName(), [&](Document& doc) { doc.DeleteKey(section, ident); });
}

void TMemIniFile::UpdateFile() {
  if (FileName().empty()) return;
  std::lock_guard lock(impl_->v.mutex);
  fs::WriteFileAtomic(FileName(), impl_->ForRead().Serialize(), kFileMode);
}

void TMemIniFile::BeginUpdate() {
  std::unique_lock lock(impl_->v.mutex);
  impl_->v.BeginUpdate(lock, FileName(), [] {});
}

void TMemIniFile::EndUpdate() {
  std::lock_guard lock(impl_->v.mutex);
  if (!impl_->v.EndUpdate(FileName())) return;
  impl_->v.CommittedForWrite() = std::move(impl_->v.pending);
  impl_->v.ReaderSeesCommitted();
  impl_->v.EndScope();
}

void TMemIniFile::CancelUpdate() noexcept {
  std::lock_guard lock(impl_->v.mutex);
  impl_->v.CancelUpdate();
}

void TMemIniFile::BeginRead() {
  std::lock_guard lock(impl_->v.mutex);
  impl_->v.BeginRead([] {});
}

void TMemIniFile::EndRead() noexcept {
  std::lock_guard lock(impl_->v.mutex);
  impl_->v.EndRead();
}

void TMemIniFile::SetStrings(std::string_view text) {
  std::unique_lock lock(impl_->v.mutex);
  impl_->Write(lock, FileName(), [&](Document& doc) { doc.Parse(text); });
}

void TMemIniFile::SetStrings(const std::vector<std::string>& lines) {
  std::unique_lock lock(impl_->v.mutex);
  impl_->Write(lock, FileName(), [&](Document& doc) { doc.ParseLines(lines); });
}

std::string TMemIniFile::GetStrings() {
  std::lock_guard lock(impl_->v.mutex);
  return impl_->ForRead().Serialize(/*forceLf=*/true);
}

void TMemIniFile::Clear() {
  std::unique_lock lock(impl_->v.mutex);
  impl_->Write(lock, FileName(), [&](Document& doc) { doc.Clear(); });
}

// ---------------------------------------------------------------- TIniFile

struct TIniFile::Impl {
  Versions v;
  // The bytes the committed content was read from or last written; compared
  // at each access instead of timestamps, which can miss a quick same-size
  // rewrite.
  std::optional<std::string> bytes;

  // Reads the file again when someone else changed it.
  void Refresh(const std::string& fileName) {
    std::string now = LoadBytes(fileName);
    if (bytes && *bytes == now) return;
    auto fresh = std::make_shared<Document>();
    fresh->Parse(DecodedText(now, fileName));
    v.committed = std::move(fresh);
    bytes = std::move(now);
  }

  // What this thread reads: the version it keeps to, else the file as it is.
  const Document& ForRead(const std::string& fileName) {
    if (const Document* kept = v.Kept()) return *kept;
    Refresh(fileName);
    return *v.committed;
  }

  // Writes `doc` whole to the file; it is the committed content once there.
  // On failure the file and the committed content stay as they were.
  void Save(const std::string& fileName, std::shared_ptr<Document> doc) {
    std::string content = doc->Serialize();
    fs::WriteFileAtomic(fileName, content, kFileMode);
    v.committed = std::move(doc);
    bytes = std::move(content);
    v.ReaderSeesCommitted();
  }

  // A write starts from the file on disk and is saved at once; inside this
  // thread's update scope it waits there for the commit. `edit` returns
  // whether it changed anything.
  template <typename Edit>
  void Write(std::unique_lock<std::mutex>& lock, const std::string& fileName, Edit&& edit) {
    if (v.Updating()) {
      edit(v.pending);
      return;
    }
    v.WaitTurn(lock, fileName);
    Refresh(fileName);
    auto next = std::make_shared<Document>(*v.committed);
    if (edit(*next)) Save(fileName, std::move(next));
  }
};

TIniFile::TIniFile(std::string fileName) : TCustomIniFile(std::move(fileName)), impl_(std::make_unique<Impl>()) {
  if (FileName().empty()) throw Exception("Arquivo INI sem nome");
  impl_->Refresh(FileName());
}

TIniFile::~TIniFile() = default;

std::string TIniFile::ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) {
  std::lock_guard lock(impl_->v.mutex);
  auto v = impl_->ForRead(FileName()).Get(section, ident);
  return v ? std::move(*v) : std::string(defaultValue);
}

void TIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  const std::string s = CheckedSection(section, FileName());
  const std::string i = CheckedIdent(ident, FileName());
  CheckValue(section, ident, value, FileName());
  std::unique_lock lock(impl_->v.mutex);
  impl_->Write(lock, FileName(), [&](Document& doc) {
    doc.Set(s, i, value);
    return true;
  });
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) {
  std::lock_guard lock(impl_->v.mutex);
  return impl_->ForRead(FileName()).Keys(section);
}

std::vector<std::string> TIniFile::ReadSections() {
  std::lock_guard lock(impl_->v.mutex);
  return impl_->ForRead(FileName()).Sections();
}

std::vector<std::string> TIniFile::ReadSectionValues(std::string_view section) {
  std::lock_guard lock(impl_->v.mutex);
  return impl_->ForRead(FileName()).Values(section);
}

void TIniFile::EraseSection(std::string_view section) {
  std::unique_lock lock(impl_->v.mutex);
  impl_->Write(lock, FileName(), [&](Document& doc) { return doc.EraseSection(section); });
}

void TIniFile::DeleteKey(std::string_view section, std::string_view ident) {
  std::unique_lock lock(impl_->v.mutex);
  impl_->Write(lock, FileName(), [&](Document& doc) { return doc.DeleteKey(section, ident); });
}

void TIniFile::UpdateFile() {}

void TIniFile::BeginUpdate() {
  std::unique_lock lock(impl_->v.mutex);
  impl_->v.BeginUpdate(lock, FileName(), [&] { impl_->Refresh(FileName()); });
}

void TIniFile::EndUpdate() {
  std::lock_guard lock(impl_->v.mutex);
  if (!impl_->v.EndUpdate(FileName())) return;
  // The scope ends whether or not its writes reach the file.
  struct End {
    Versions& v;
    ~End() { v.EndScope(); }
  } end{impl_->v};
  impl_->Save(FileName(), std::make_shared<Document>(std::move(impl_->v.pending)));
}

void TIniFile::CancelUpdate() noexcept {
  std::lock_guard lock(impl_->v.mutex);
  impl_->v.CancelUpdate();
}

void TIniFile::BeginRead() {
  std::lock_guard lock(impl_->v.mutex);
  impl_->v.BeginRead([&] { impl_->Refresh(FileName()); });
}

void TIniFile::EndRead() noexcept {
  std::lock_guard lock(impl_->v.mutex);
  impl_->v.EndRead();
}

}  // namespace zel::ini
