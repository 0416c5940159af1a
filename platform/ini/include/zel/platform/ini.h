// INI configuration files: "[section]" headers, "name=value" lines and
// comment lines (";" or "#"). Section and key names match without regard to
// ASCII letter case; sections and keys stay in file order. When a key appears
// twice in a section the first one counts: reads return it, writes change it
// and drop the later lines of that key (a stale copy, a password in clear,
// would otherwise stay in the file). Values are trimmed of surrounding spaces
// and tabs when read.
//
// Files are read as "text of the system code page" (byte-order mark, else
// as codepage::GuessTextEncoding reads them) and written in UTF-8 without a
// mark, whole, through a temporary file and a rename; a new file gets mode
// 0600 (such files hold access codes and passwords), one that exists keeps
// its owner, group and mode. Line ends: CR LF and LF are both read;
// a rewrite keeps the style of the file it read (LF for new files). Comments,
// blank lines and lines that are not understood are kept on rewrite.
//
// A value, section or key name that would break the file (a line break in a
// value; a line break, "[", "]" in a section name; a line break or "=" in a
// key name, or one starting with "[", ";" or "#"; an empty name) is refused
// with zel::Exception; callers that need line breaks escape them first. So is
// text that is not valid UTF-8: one such byte in the file would make the next
// read take all of it for windows-1252.
// Failures throw zel::Exception, in Portuguese, naming the file (or
// "(memória)"), never a value. An object is safe to share between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zel/platform/ini_export.h"

namespace zel::ini {

// The form in which section and key names compare: trimmed of spaces and
// tabs, ASCII letters lower-cased.
ZEL_INI_EXPORT std::string NormalizedName(std::string_view name);

// A value in the form the file can hold: as it stands when it can; else
// "zeltxt1:" followed by the value with "\" as "\\", CR as "\r", LF as "\n",
// and as "\xHH" each byte that is not UTF-8, each NUL and each space or tab
// at either end (values are trimmed when read): a message of several lines,
// a network name in Latin-1, a line delimiter " ", a value that itself
// starts with the marker. UnescapeValue gives the value back; text without
// the marker (a hand-written value, a Windows path) stands as it is.
ZEL_INI_EXPORT std::string EscapeValue(std::string_view value);
ZEL_INI_EXPORT std::string UnescapeValue(std::string_view text);

class ZEL_INI_EXPORT TCustomIniFile {
 public:
  explicit TCustomIniFile(std::string fileName) : fileName_(std::move(fileName)) {}
  virtual ~TCustomIniFile() = default;
  TCustomIniFile(const TCustomIniFile&) = delete;
  TCustomIniFile& operator=(const TCustomIniFile&) = delete;

  // Empty for an in-memory object without a file.
  const std::string& FileName() const noexcept { return fileName_; }

  // The default when the key is absent; an empty value present is "".
  virtual std::string ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) = 0;
  virtual void WriteString(std::string_view section, std::string_view ident, std::string_view value) = 0;

  // Decimal with an optional sign; anything else (or out of range) gives
  // the default.
  virtual int ReadInteger(std::string_view section, std::string_view ident, int defaultValue);
  virtual void WriteInteger(std::string_view section, std::string_view ident, int value);
  // Any decimal integer other than 0 is true; a value that is not an integer
  // gives the default. Written as "1" or "0".
  virtual bool ReadBool(std::string_view section, std::string_view ident, bool defaultValue);
  virtual void WriteBool(std::string_view section, std::string_view ident, bool value);

  // A section exists once its header is there, even without keys.
  virtual bool SectionExists(std::string_view section);
  virtual bool ValueExists(std::string_view section, std::string_view ident);

  // Key names of the section, in file order, each once (first spelling).
  virtual std::vector<std::string> ReadSection(std::string_view section) = 0;
  // Section names in file order, each once (first spelling).
  virtual std::vector<std::string> ReadSections() = 0;
  // "name=value" for each key of the section, as ReadSection and ReadString see them.
  virtual std::vector<std::string> ReadSectionValues(std::string_view section) = 0;

  // Removes every header, key and comment of the section.
  virtual void EraseSection(std::string_view section) = 0;
  // Removes every line of that key in the section (so no later duplicate
  // shows through).
  virtual void DeleteKey(std::string_view section, std::string_view ident) = 0;
  // Writes the content to the file of a file-backed object; no-op otherwise.
  virtual void UpdateFile() = 0;

  // Between BeginUpdate and EndUpdate the writes of a file-backed object
  // stay in memory, and EndUpdate puts them on disk as one whole-file write
  // (throwing like a write): a process killed meanwhile leaves the file as
  // it was, never half of the changes. CancelUpdate drops them instead (an
  // in-memory object goes back to its content before the outermost
  // BeginUpdate). Calls nest: the outermost EndUpdate writes. A CancelUpdate
  // drops the writes of every open level: each EndUpdate of the levels
  // around it then throws zel::Exception, and nothing is written until the
  // outermost has ended. Prefer UpdateScope.
  virtual void BeginUpdate() {}
  virtual void EndUpdate() {}
  virtual void CancelUpdate() noexcept {}

  // Between BeginRead and EndRead the reads of a file-backed object see the
  // file as it was at the outermost BeginRead, so a reader of several keys
  // never mixes two versions of a file that another program rewrites
  // meanwhile. A write still starts from the file on disk. Calls nest.
  // Prefer ReadScope.
  //
  // Threads sharing an object: both scopes belong to the thread that opened
  // them. A read scope sees one committed version, whatever other threads
  // write or commit meanwhile; the writes of another thread's open update
  // scope are never seen by anyone but that thread until committed. While one
  // thread's update scope is open, other threads' writes and update scopes
  // wait for it to end (at most 30 seconds, then they fail naming the file).
  virtual void BeginRead() {}
  virtual void EndRead() noexcept {}

 private:
  std::string fileName_;
};

namespace detail {
class IniDocument;
}

// In memory; written to disk only by UpdateFile.
class ZEL_INI_EXPORT TMemIniFile : public TCustomIniFile {
 public:
  // Without a file name: empty and never written.
  TMemIniFile();
  // Loads the file; a missing file gives an empty object. UpdateFile writes
  // the whole file to this name.
  explicit TMemIniFile(std::string fileName);
  // Starts from `text` without reading the file: UpdateFile replaces the
  // file whatever it held.
  TMemIniFile(std::string fileName, std::string_view text);
  ~TMemIniFile() override;

  std::string ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) override;
  void WriteString(std::string_view section, std::string_view ident, std::string_view value) override;
  std::vector<std::string> ReadSection(std::string_view section) override;
  std::vector<std::string> ReadSections() override;
  std::vector<std::string> ReadSectionValues(std::string_view section) override;
  void EraseSection(std::string_view section) override;
  void DeleteKey(std::string_view section, std::string_view ident) override;
  // Writes the whole file when the object has a file name (even unchanged).
  void UpdateFile() override;
  void BeginUpdate() override;
  void EndUpdate() override;
  void CancelUpdate() noexcept override;
  void BeginRead() override;
  void EndRead() noexcept override;

  // Replaces the whole content with this UTF-8 text (CR LF or LF lines).
  void SetStrings(std::string_view text);
  void SetStrings(const std::vector<std::string>& lines);
  // The content as the file would be written (LF line ends).
  std::string GetStrings();
  void Clear();

 private:
  struct ZEL_INI_NO_EXPORT Impl;
  std::unique_ptr<Impl> impl_;
};

// Backed by its file, the way the platform's INI file works: the content is
// read at construction (a missing file is empty) and read again whenever the
// file has changed on disk since (outside a ReadScope or UpdateScope); every
// write rewrites the whole file at once.
// The file is created by the first write; its folder must exist. No locking:
// two programs writing the same file at once may lose each other's changes.
class ZEL_INI_EXPORT TIniFile : public TCustomIniFile {
 public:
  explicit TIniFile(std::string fileName);
  ~TIniFile() override;

  std::string ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) override;
  void WriteString(std::string_view section, std::string_view ident, std::string_view value) override;
  std::vector<std::string> ReadSection(std::string_view section) override;
  std::vector<std::string> ReadSections() override;
  std::vector<std::string> ReadSectionValues(std::string_view section) override;
  void EraseSection(std::string_view section) override;
  void DeleteKey(std::string_view section, std::string_view ident) override;
  // No-op: every change is already on disk (outside BeginUpdate).
  void UpdateFile() override;
  void BeginUpdate() override;
  void EndUpdate() override;
  void CancelUpdate() noexcept override;
  void BeginRead() override;
  void EndRead() noexcept override;

 private:
  struct ZEL_INI_NO_EXPORT Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads many keys from one version of the file (BeginRead, EndRead).
class ZEL_INI_EXPORT ReadScope {
 public:
  explicit ReadScope(TCustomIniFile& ini) : ini_(ini) { ini_.BeginRead(); }
  ~ReadScope() { ini_.EndRead(); }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  TCustomIniFile& ini_;
};

// Writes many keys as one whole-file write: the writes made through `ini`
// while the scope lives reach the file at Commit(); a scope left without
// Commit (an exception) drops them and leaves the file as it was, and the
// Commit() of every scope around it then throws.
class ZEL_INI_EXPORT UpdateScope {
 public:
  explicit UpdateScope(TCustomIniFile& ini) : ini_(ini) { ini_.BeginUpdate(); }
  ~UpdateScope() {
    if (!done_) ini_.CancelUpdate();
  }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;
  void Commit() {
    done_ = true;
    ini_.EndUpdate();
  }

 private:
  TCustomIniFile& ini_;
  bool done_ = false;
};

}  // namespace zel::ini
