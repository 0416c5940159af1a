// INI files kept as their lines, so a rewrite changes only what was written
// and keeps comments and layout. Section blocks with the same name form one
// logical section; the first matching key line counts.
#include "zel/platform/ini.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <mutex>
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

// ---------------------------------------------------------------- TMemIniFile

struct TMemIniFile::Impl {
  std::mutex mutex;
  detail::IniDocument doc;
  UpdateLevels updating;
  std::optional<detail::IniDocument> before;  // the content at the outermost BeginUpdate

  void Restore() noexcept {
    if (before) doc = std::move(*before);
    before.reset();
  }
};

TMemIniFile::TMemIniFile() : TCustomIniFile(std::string()), impl_(std::make_unique<Impl>()) {}

TMemIniFile::TMemIniFile(std::string fileName) : TCustomIniFile(std::move(fileName)), impl_(std::make_unique<Impl>()) {
  if (!FileName().empty()) impl_->doc.Parse(LoadText(FileName()));
}

TMemIniFile::TMemIniFile(std::string fileName, std::string_view text)
    : TCustomIniFile(std::move(fileName)), impl_(std::make_unique<Impl>()) {
  impl_->doc.Parse(text);
}

TMemIniFile::~TMemIniFile() = default;

std::string TMemIniFile::ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) {
  std::lock_guard lock(impl_->mutex);
  auto v = impl_->doc.Get(section, ident);
  return v ? std::move(*v) : std::string(defaultValue);
}

void TMemIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  const std::string s = CheckedSection(section, FileName());
  const std::string i = CheckedIdent(ident, FileName());
  CheckValue(section, ident, value, FileName());
  std::lock_guard lock(impl_->mutex);
  impl_->doc.Set(s, i, value);
}

std::vector<std::string> TMemIniFile::ReadSection(std::string_view section) {
  std::lock_guard lock(impl_->mutex);
  return impl_->doc.Keys(section);
}

std::vector<std::string> TMemIniFile::ReadSections() {
  std::lock_guard lock(impl_->mutex);
  return impl_->doc.Sections();
}

std::vector<std::string> TMemIniFile::ReadSectionValues(std::string_view section) {
  std::lock_guard lock(impl_->mutex);
  return impl_->doc.Values(section);
}

void TMemIniFile::EraseSection(std::string_view section) {
  std::lock_guard lock(impl_->mutex);
  impl_->doc.EraseSection(section);
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view ident) {
  std::lock_guard lock(impl_->mutex);
  impl_->doc.DeleteKey(section, ident);
}

void TMemIniFile::UpdateFile() {
  if (FileName().empty()) return;
  std::lock_guard lock(impl_->mutex);
  fs::WriteFileAtomic(FileName(), impl_->doc.Serialize(), kFileMode);
}

void TMemIniFile::BeginUpdate() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->updating.Begin()) impl_->before = impl_->doc;
}

void TMemIniFile::EndUpdate() {
  std::lock_guard lock(impl_->mutex);
  try {
    if (impl_->updating.End(FileName())) impl_->before.reset();
  } catch (...) {
    if (impl_->updating.open == 0) impl_->Restore();
    throw;
  }
}

void TMemIniFile::CancelUpdate() noexcept {
  std::lock_guard lock(impl_->mutex);
  if (impl_->updating.Cancel() && impl_->updating.open == 0) impl_->Restore();
}

void TMemIniFile::SetStrings(std::string_view text) {
  std::lock_guard lock(impl_->mutex);
  impl_->doc.Parse(text);
}

void TMemIniFile::SetStrings(const std::vector<std::string>& lines) {
  std::lock_guard lock(impl_->mutex);
  impl_->doc.ParseLines(lines);
}

std::string TMemIniFile::GetStrings() {
  std::lock_guard lock(impl_->mutex);
  return impl_->doc.Serialize(/*forceLf=*/true);
}

void TMemIniFile::Clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->doc.Clear();
}

// ---------------------------------------------------------------- TIniFile

struct TIniFile::Impl {
  std::mutex mutex;
  detail::IniDocument doc;
  // The bytes the document was read from or last written; compared at each
  // access instead of timestamps, which can miss a quick same-size rewrite.
  std::optional<std::string> bytes;
  UpdateLevels updating;  // while open, writes wait in `doc`
  int reading = 0;        // BeginRead calls not yet ended: reads keep to `doc`

  // Reads the file again when someone else changed it. Not while updating:
  // the writes held in `doc` would be lost; nor for a read inside a read
  // scope, which keeps to one version of the file.
  void Refresh(const std::string& fileName, bool forWrite = false) {
    // Without `bytes` the document is ahead of the file (a cancel, a failed save).
    if (updating.open > 0 || (reading > 0 && !forWrite && bytes)) return;
    std::string now = LoadBytes(fileName);
    if (bytes && *bytes == now) return;
    doc.Parse(DecodedText(now, fileName));
    bytes = std::move(now);
  }

  void Save(const std::string& fileName) {
    if (updating.open > 0) return;
    std::string content = doc.Serialize();
    try {
      fs::WriteFileAtomic(fileName, content, kFileMode);
    } catch (...) {
      bytes.reset();  // the document is ahead of the disk: read it again next time
      throw;
    }
    bytes = std::move(content);
  }
};

TIniFile::TIniFile(std::string fileName) : TCustomIniFile(std::move(fileName)), impl_(std::make_unique<Impl>()) {
  if (FileName().empty()) throw Exception("Arquivo INI sem nome");
  impl_->Refresh(FileName());
}

TIniFile::~TIniFile() = default;

std::string TIniFile::ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) {
  std::lock_guard lock(impl_->mutex);
  impl_->Refresh(FileName());
  auto v = impl_->doc.Get(section, ident);
  return v ? std::move(*v) : std::string(defaultValue);
}

void TIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  const std::string s = CheckedSection(section, FileName());
  const std::string i = CheckedIdent(ident, FileName());
  CheckValue(section, ident, value, FileName());
  std::lock_guard lock(impl_->mutex);
  impl_->Refresh(FileName(), /*forWrite=*/true);
  impl_->doc.Set(s, i, value);
  impl_->Save(FileName());
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) {
  std::lock_guard lock(impl_->mutex);
  impl_->Refresh(FileName());
  return impl_->doc.Keys(section);
}

std::vector<std::string> TIniFile::ReadSections() {
  std::lock_guard lock(impl_->mutex);
  impl_->Refresh(FileName());
  return impl_->doc.Sections();
}

std::vector<std::string> TIniFile::ReadSectionValues(std::string_view section) {
  std::lock_guard lock(impl_->mutex);
  impl_->Refresh(FileName());
  return impl_->doc.Values(section);
}

void TIniFile::EraseSection(std::string_view section) {
  std::lock_guard lock(impl_->mutex);
  impl_->Refresh(FileName(), /*forWrite=*/true);
  if (impl_->doc.EraseSection(section)) impl_->Save(FileName());
}

void TIniFile::DeleteKey(std::string_view section, std::string_view ident) {
  std::lock_guard lock(impl_->mutex);
  impl_->Refresh(FileName(), /*forWrite=*/true);
  if (impl_->doc.DeleteKey(section, ident)) impl_->Save(FileName());
}

void TIniFile::UpdateFile() {}

void TIniFile::BeginUpdate() {
  std::lock_guard lock(impl_->mutex);
  impl_->Refresh(FileName(), /*forWrite=*/true);
  impl_->updating.Begin();
}

void TIniFile::EndUpdate() {
  std::lock_guard lock(impl_->mutex);
  bool write = false;
  try {
    write = impl_->updating.End(FileName());
  } catch (...) {
    impl_->bytes.reset();  // `doc` holds writes the file never got: read it again
    throw;
  }
  if (write) impl_->Save(FileName());
}

void TIniFile::CancelUpdate() noexcept {
  std::lock_guard lock(impl_->mutex);
  if (impl_->updating.Cancel()) impl_->bytes.reset();
}

void TIniFile::BeginRead() {
  std::lock_guard lock(impl_->mutex);
  impl_->Refresh(FileName());
  ++impl_->reading;
}

void TIniFile::EndRead() noexcept {
  std::lock_guard lock(impl_->mutex);
  if (impl_->reading > 0) --impl_->reading;
}

}  // namespace zel::ini
