// Host folder, paths and whole-file access.
#include "legacy/zelUtils.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "legacy/zelRede.h"
#include "zel/platform/codepage.h"
#include "zel/platform/fs.h"

namespace zel::gov {
namespace {

// `set` tells a folder already resolved from one still to be looked up; clearing it makes the next
// GetHostFolder ask ExeDir again. The mutex guards both other fields.
struct HostFolder {
  std::mutex mutex;
  std::string folder;
  bool set = false;
};

HostFolder& Host() {
  static HostFolder host;  // built on first use, never in a static initialiser
  return host;
}

bool IsAbsolute(std::string_view path) {
  if (!path.empty() && fs::IsDelimiter(path[0])) return true;
  // A drive letter as in "C:\...", kept as given.
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// "\Esquemas", a root without a drive as Windows settings write it, names a
// folder of the host folder; "/..." stays an absolute path.
bool IsRootWithoutDrive(std::string_view path) {
  // A second delimiter, as in "\\server", marks a network path, which is not taken as a folder
  // below the host's; "\" alone is.
  return !path.empty() && path[0] == '\\' && (path.size() == 1 || !fs::IsDelimiter(path[1]));
}

// In milliseconds. Atomic because SetFileWaitLimit may change it while other threads wait; a wait
// reads it once, at its start.
std::atomic<int> g_waitLimit{30000};

// Another open file holds the file's lock (ours, or another process's).
bool HeldByOther(const std::string& name) {
  // Non-blocking: a FIFO at the name is not waited on (the read refuses it).
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // A file that cannot be opened, a missing one included, counts as not held: the read or write
  // that follows reports the failure.
  if (fd < 0) return false;
  // Other flock failures, such as a file system without locks, do not count as held. A lock won
  // here goes again with the close.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Waits in steps of 100 ms, up to the limit, while the file is held.
void WaitWhileHeld(const std::string& name) {
  const int limit = g_waitLimit.load();
  int waited = 0;
  // With the limit at 30000 the file is tried at 0, 100, ... 30000 ms, 301 times, before the
  // exception. A limit of 0 throws at the first refusal, without sleeping.
  while (HeldByOther(name)) {
    if (waited >= limit) throw EzelException(Format("O arquivo %s está em uso por outro processo.", {name}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    waited += 100;
  }
}

// Serialises the appends of this process. Recursive, so a thread that already holds it can append
// again without blocking itself.
std::recursive_mutex& AppendLock() {
  static std::recursive_mutex lock;
  return lock;
}

// No match and a failed search both give an empty list. GLOB_NOSORT leaves the names unsorted, so
// a caller that takes the first match cannot count on alphabetical order. The result is freed
// after a failure too, since glob may have stored part of it.
std::vector<std::string> Glob(const std::string& pattern) {
  std::vector<std::string> names;
  glob_t g{};
  if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) == 0) {
    for (std::size_t i = 0; i < g.gl_pathc; ++i) names.emplace_back(g.gl_pathv[i]);
  }
  ::globfree(&g);
  return names;
}

std::string Normalized(const std::string& path) { return fs::NormalizeDelimiters(path); }

}  // namespace

// Callers join file names straight onto the result, so it has to end in a delimiter: SetHostFolder
// adds one, and the default relies on ExeDir for it. A copy is returned, so later changes do not
// reach the caller.
std::string GetHostFolder() {
  HostFolder& host = Host();
  std::lock_guard<std::mutex> lock(host.mutex);
  if (!host.set) {
    host.folder = fs::ExeDir();
    host.set = true;
  }
  return host.folder;
}

// An empty name goes back to the program's folder. "/srv/app" is stored as "/srv/app/"; whether it
// exists is left to GetActualDir to check.
void SetHostFolder(const std::string& aFolder) {
  HostFolder& host = Host();
  std::lock_guard<std::mutex> lock(host.mutex);
  if (aFolder.empty()) {
    host.set = false;
    host.folder.clear();
    return;
  }
  host.folder = Normalized(aFolder);
  FixSlash(host.folder);
  host.set = true;
}

// An empty path stays empty: a "/" added there would turn "no folder" into the root folder.
void FixSlash(std::string& aPath) {
  if (!aPath.empty() && !fs::IsDelimiter(aPath.back())) aPath += '/';
}

std::string GetActualDir() {
  std::string folder = GetHostFolder();
  if (!fs::DirectoryExists(folder)) {
    throw EzelDirNotFoundException(Format("Não foi possível encontrar o Diretório Atual: %s", {folder}));
  }
  return folder;
}

std::string ExpandPath(const std::string& aPath) {
  // Asked of the text as given: after normalising, "\x" could no longer be told from "/x".
  if (IsRootWithoutDrive(aPath)) {
    std::string below = GetHostFolder() + Normalized(aPath.substr(1));
    if (fs::DirectoryExists(below)) FixSlash(below);
    return below;
  }
  std::string path = Normalized(aPath);
  std::string result = path;
  // The host folder wins over the program's folder, where files alone are looked for. With host
  // "/srv/app/" and a folder "Schemas" in it, "Schemas" becomes "/srv/app/Schemas/". A name found
  // in neither place comes back relative.
  if (!path.empty() && !IsAbsolute(path)) {
    std::string host = GetHostFolder();
    std::string exe = fs::ExeDir();
    if (fs::FileExists(host + path) || fs::DirectoryExists(host + path)) {
      result = host + path;
    } else if (fs::FileExists(exe + path)) {
      result = exe + path;
    }
  }
  if (fs::DirectoryExists(result)) FixSlash(result);
  return result;
}

// Unlike ExpandPath this does not look whether the target exists, but a relative path throws when
// the host folder itself is missing.
std::string GetDiretorioCompleto(const std::string& aPath) {
  if (IsRootWithoutDrive(aPath)) return GetActualDir() + Normalized(aPath.substr(1));
  std::string path = Normalized(aPath);
  if (IsAbsolute(path)) return path;
  return GetActualDir() + path;
}

std::string GetDiretoriosEspeciais(int aKind) {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
  };
  std::string home = env("HOME");
  std::string folder;
  switch (aKind) {
    case 0: folder = home.empty() ? "" : home + "/Documents"; break;
    case 1: folder = "/var/lib"; break;
    case 2: {
      std::string data = env("XDG_DATA_HOME");
      // XDG_DATA_HOME wins over the default below HOME; with neither set the folder stays empty.
      folder = !data.empty() ? data : home.empty() ? "" : home + "/.local/share";
      break;
    }
    case 3: folder = "/opt"; break;
    case 4: folder = "/srv"; break;
    default: throw EzelException(Format("Valor inesperado %s. Utilize: %s", {aKind, "0,1,2,3 ou 4"}));
  }
  // A known kind whose folder is missing gives "" and no exception; an unknown number has already
  // thrown above.
  if (folder.empty() || !fs::DirectoryExists(folder)) return {};
  FixSlash(folder);
  return folder;
}

std::string GetTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp != nullptr && fs::DirectoryExists(tmp) ? tmp : "/tmp";
  FixSlash(folder);
  return folder;
}

bool IsFileInUse(const std::string& aFileName) {
  std::string name = Normalized(aFileName);
  if (!fs::FileExists(name)) return false;
  const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // A file that exists but cannot be opened for writing counts as in use, whatever the reason,
  // missing permission included.
  if (fd < 0) return true;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// Accepts wildcards and gives the size of the first regular file matched. -1 means none was found,
// while 0 is an empty file.
std::int64_t FileSize(const std::string& aFileName) {
  for (const std::string& name : Glob(Normalized(aFileName))) {
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return static_cast<std::int64_t>(st.st_size);
  }
  return -1;
}

// Packs the local time of the last modification in the DOS layout, seconds halved. 2024-03-15
// 10:30:20 gives date 44<<9 | 3<<5 | 15 = 22639 and time 10<<11 | 30<<5 | 10 = 21450. Seven bits
// hold the years 1980 to 2107; from 2044 on the top bit is set and the result is negative, so test
// for -1 and not for "below zero".
std::int32_t FileAgeCreate(const std::string& aFileName) {
  struct stat st;
  if (::stat(Normalized(aFileName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  std::tm tm{};
  if (::localtime_r(&st.st_mtime, &tm) == nullptr || tm.tm_year < 80 || tm.tm_year > 207) return -1;
  const std::uint32_t date = (static_cast<std::uint32_t>(tm.tm_year - 80) << 9) |
                             (static_cast<std::uint32_t>(tm.tm_mon + 1) << 5) | static_cast<std::uint32_t>(tm.tm_mday);
  const std::uint32_t time = (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
                             (static_cast<std::uint32_t>(tm.tm_min) << 5) | static_cast<std::uint32_t>(tm.tm_sec / 2);
  return static_cast<std::int32_t>((date << 16) | time);
}

bool zelFindFile(const std::string& aPath) {
  for (const std::string& name : Glob(Normalized(aPath))) {
    if (fs::FileExists(name)) return true;
  }
  return false;
}

// Gives the position from 1, in bytes of the converted text, with 0 for not found. An empty aText
// is found at 1.
int FindInFile(const std::string& aFileName, const std::string& aText) {
  std::string content = LoadFromFile(aFileName);
  std::size_t at = content.find(aText);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

// Returns the former limit, so that a caller can put it back. A negative value becomes 0, which
// means no waiting.
int SetFileWaitLimit(int aMilliseconds) { return g_waitLimit.exchange(aMilliseconds < 0 ? 0 : aMilliseconds); }

std::string LoadFromFile(const std::string& aFileName) {
  std::string name = Normalized(aFileName);
  WaitWhileHeld(name);
  return codepage::FromSystem(fs::ReadFile(name));
}

// Unlike the overload above, this one does not wait for a file held by another process.
std::string LoadFromFile(const std::string& aFileName, bool aRemoveBOM) {
  std::string bytes = fs::ReadFile(Normalized(aFileName));
  int offset = 0;
  // DataStartsWithBOM reports position 4, counted from 1, as the first byte after the mark; the
  // mark itself is 3 bytes, hence the 3 here.
  if (aRemoveBOM && DataStartsWithBOM(bytes, TBOMPreamble::GetUTF8(), offset)) bytes.erase(0, 3);
  return codepage::FromSystem(bytes);
}

void SaveToFile(const std::string& aText, const std::string& aFileName) {
  std::string name = Normalized(aFileName);
  WaitWhileHeld(name);
  TzelStringList list;
  list.SetText(aText);
  list.SaveToFile(name);
}

void AppendToFile(const std::string& aText, const std::string& aFileName) {
  AppendBytesToFile(codepage::ToSystem(aText), aFileName);
}

void AppendBytesToFile(const std::string& aBytes, const std::string& aFileName) {
  std::lock_guard<std::recursive_mutex> lock(AppendLock());
  try {
    // Text and line end go in one call under the lock, so a line appended by another thread
    // through here cannot fall between them.
    fs::AppendFile(Normalized(aFileName), aBytes + "\r\n", 0600);
  } catch (const std::exception&) {
    // The cause stays nested in the log exception, for callers that want the system's own error.
    std::throw_with_nested(EzelLogException(Format("Não foi possível gravar o log no arquivo %s.", {aFileName})));
  }
}

void LoadStFromFile(std::string* aStream, const std::string& aFileName) {
  if (aStream == nullptr) return;
  // Cleared before the read: when that throws, the caller is left with an empty stream and not
  // with the old content.
  aStream->clear();
  *aStream = fs::ReadFile(Normalized(aFileName));
}

// Bytes are written as they are, without the code page conversion of SaveToFile. A null stream
// leaves the file untouched.
void SaveStToFile(const std::string* aStream, const std::string& aFileName) {
  if (aStream == nullptr) return;
  fs::WriteFileAtomic(Normalized(aFileName), *aStream, 0600);
}

namespace {

// The shell's copy: the source named is followed when it is a link (the
// links inside it are copied as links), and a destination that is an
// existing folder receives the copy inside it, under the source's name.
bool CopiaComoShell(const std::string& aOrigem, const std::string& aDestino) {
  std::string from = Normalized(aOrigem);
  while (from.size() > 1 && from.back() == '/') from.pop_back();
  std::string to = Normalized(aDestino);
  while (to.size() > 1 && to.back() == '/') to.pop_back();
  std::error_code error;
  // Resolves the link and also fails for a missing source, which ends as false.
  const std::filesystem::path real = std::filesystem::canonical(from, error);
  if (error) return false;
  if (fs::DirectoryExists(to)) {
    // The name comes from the path as given, not from the link's target: a link "atual" to "v2"
    // arrives as "atual".
    const std::string name = std::filesystem::path(from).filename().string();
    if (name.empty() || name == "." || name == "..") return false;
    to += "/" + name;
  }
  return fs::CopyTree(real.string(), to);
}

}  // namespace

bool CopiaDirs(const std::string& aOrigem, const std::string& aDestino) {
  if (aOrigem.empty()) throw EzelDirNotFoundException("Diretório fonte não pode ficar em branco");
  if (aDestino.empty()) throw EzelDirNotFoundException("Diretório destino não pode ficar em branco");
  if (!fs::DirectoryExists(Normalized(aOrigem))) {
    throw EzelDirNotFoundException(Format("Diretório \"%s\" é inexistente", {aOrigem}));
  }
  return CopiaComoShell(aOrigem, aDestino);
}

// A missing source is not an exception here as it is in CopiaDirs: the copy returns false.
bool CopiaArquivos(const std::string& aOrigem, const std::string& aDestino) {
  if (aOrigem.empty()) throw Exception("Arquivo fonte inválido ou inexistente");
  if (aDestino.empty()) throw Exception("Arquivo/Diretório destino inválido ou inexistente");
  return CopiaComoShell(aOrigem, aDestino);
}

std::string GetINIFileValue(const std::string& aFileName, const std::string& aName) {
  return GetINIValue(LoadFromFile(aFileName), aName);
}

std::string GetINIValue(const std::string& aText, const std::string& aName) {
  TStringList lines;
  lines.SetText(aText);
  return lines.Values(aName);
}

std::string GetValueParam(const std::string& aText, const std::string& aName) { return GetINIValue(aText, aName); }

void ValidateNotEmpty(const std::string& aValue, const std::string& aFieldName) {
  if (aValue.empty()) {
    throw Exception(Format(
        "O arquivo nfeconfig.ini não possui o campo %s preenchido. Configure corretamente o arquivo nfeconfig.ini "
        "para poder executar os testes.",
        {"'" + aFieldName + "'"}));
  }
}

void ValidateFilePath(const std::string& aFileName, const std::string& aFieldName) {
  if (!fs::FileExists(aFileName)) {
    throw Exception(Format(
        "O arquivo indicado no campo %s não existe: %s. Configure corretamente o arquivo nfeconfig.ini para poder "
        "executar os testes. ",
        {"'" + aFieldName + "'", aFileName}));
  }
}

std::string TBOMPreamble::GetUTF8() { return "\xEF\xBB\xBF"; }

// aOffset counts from 1 and is set just on success, so the caller has to initialise it.
bool DataStartsWithBOM(std::string_view aText, std::string_view aMark, int& aOffset) {
  if (aMark.empty() || aText.size() < aMark.size() || aText.substr(0, aMark.size()) != aMark) return false;
  aOffset = static_cast<int>(aMark.size()) + 1;
  return true;
}

void TzelStringStream::SetSize(std::size_t aSize) {
  fData.resize(aSize);
  // Keeps the position within the data; ReadString's substr would throw beyond the end.
  if (fPosition > aSize) fPosition = aSize;
}

void TzelStringStream::WriteString(std::string_view aText) {
  // Grown first, so that the replace covers exactly the new text: "XYZ" written at 4 over "abcdef"
  // makes 7 bytes, "abcdXYZ".
  if (fPosition + aText.size() > fData.size()) fData.resize(fPosition + aText.size());
  fData.replace(fPosition, aText.size(), aText);
  fPosition += aText.size();
}

std::string TzelStringStream::ReadString() {
  std::string rest = fData.substr(fPosition);
  fPosition = fData.size();
  return rest;
}

void TzelStringStream::Add(const std::string& aString) {
  WriteString(aString);
  WriteString("\r");
  ++fCount;
}

// An item ends at its CR, so text after the last one is no item: in "a\rb\rc" index 1 is "b" and
// index 2 gives "". An empty item and a missing one look the same.
std::string TzelStringStream::GetItems(int aIndex) const {
  if (aIndex < 0) return {};
  std::size_t start = 0;
  for (int line = 0;; ++line) {
    std::size_t cr = fData.find('\r', start);
    if (cr == std::string::npos) return {};
    if (line == aIndex) return fData.substr(start, cr - start);
    start = cr + 1;
  }
}

void TzelStringStream::LoadFromFile(const std::string& aFileName) { WriteString(fs::ReadFile(Normalized(aFileName))); }

void TzelStringList::LoadFromFile(const std::string& aFileName) {
  AssegurarUnidadeRede();
  SetText(codepage::FromSystem(fs::ReadFile(Normalized(aFileName))));
}

void TzelStringList::SaveToFile(const std::string& aFileName) const {
  AssegurarUnidadeRede();
  fs::WriteFileAtomic(Normalized(aFileName), codepage::ToSystem(Text()), 0600);
}

void TzelCertString::SetText(std::string_view aText) {
  // The lines are stored before the handler runs, so a handler that reads this list sees the new
  // text.
  TStringList::SetText(aText);
  DoOnSetText(std::string(aText));
}

void TzelCertString::DoOnSetText(const std::string& aText) {
  if (!fOnSetText) return;
  // A copy: the handler may replace itself while it runs.
  const TOnSetTextEvent handler = fOnSetText;
  handler(aText);
}

}  // namespace zel::gov
