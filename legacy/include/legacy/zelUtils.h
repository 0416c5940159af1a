// File, path and text helpers of the government-XML library: the host folder
// every relative path is resolved against, whole-file reads and writes that
// wait (for a bounded time) while another process holds the file, a line
// appender that serialises the process's writers, name=value lookups, the
// byte-order mark, small text helpers, CPF and CNPJ checks, XML entity
// escaping and the reading of values kept by the old scrambler.
//
// Text is UTF-8 in memory; files written here are 8-bit text of the system
// code page with CR LF line ends. Paths use "/" ("\" is accepted and read as
// "/"). Every function may be called from any thread.
#pragma once

#include "legacy/zelGovExport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "legacy/zelException.h"
#include "zel/platform/strings.h"

namespace zel::gov {

// The reader of delimiter-separated text (fields from 1, default ";"): the
// component's own class, shared.
using zel::TzelStringParse;

// Paths and folders ---------------------------------------------------------

// The host folder: the executable's folder, ending with "/", taken once on
// first use. A host (or a test) may put another folder in its place; "" goes
// back to the executable's folder.
ZEL_GOV_EXPORT std::string GetHostFolder();
ZEL_GOV_EXPORT void SetHostFolder(const std::string& aFolder);

// Appends "/" to a path that is not empty and does not end with a delimiter.
ZEL_GOV_EXPORT void FixSlash(std::string& aPath);
// The host folder when it exists; else EzelDirNotFoundException
// "Não foi possível encontrar o Diretório Atual: %s".
ZEL_GOV_EXPORT std::string GetActualDir();
// Resolves a relative path against the host folder: an existing file or folder
// below it gives that full path; else a file below the executable's folder;
// else the path unchanged. A result naming a folder ends with "/". The
// process's current folder is never consulted. A path written as a root
// without a drive ("\Esquemas") is always below the host folder.
ZEL_GOV_EXPORT std::string ExpandPath(const std::string& aPath);
// An absolute path unchanged; else GetActualDir() followed by the path
// ("\Esquemas" too: without a drive it counts from the host folder).
ZEL_GOV_EXPORT std::string GetDiretorioCompleto(const std::string& aPath);
// 0 documents, 1 data common to all users, 2 the user's local data, 3 installed
// programs, 4 documents common to all users: the folder ending with "/", or ""
// when it does not exist. Any other kind: EzelException
// "Valor inesperado %s. Utilize: %s".
ZEL_GOV_EXPORT std::string GetDiretoriosEspeciais(int aKind);
// $TMPDIR when it is a folder, else "/tmp/", ending with "/".
ZEL_GOV_EXPORT std::string GetTempDir();

// File tests -----------------------------------------------------------------

// False for a missing file; true when it cannot be opened for reading and
// writing, or another open file holds its lock.
ZEL_GOV_EXPORT bool IsFileInUse(const std::string& aFileName);
// Size in bytes of the first file matching the name (wildcards allowed), -1
// when none does.
ZEL_GOV_EXPORT std::int64_t FileSize(const std::string& aFileName);
// Local modification time packed as a DOS date-time, -1 for a missing file or
// a folder.
ZEL_GOV_EXPORT std::int32_t FileAgeCreate(const std::string& aFileName);
// At least one file matches (wildcards allowed).
ZEL_GOV_EXPORT bool zelFindFile(const std::string& aPath);
// 1-based byte position of the text in the file's content, 0 when absent.
ZEL_GOV_EXPORT int FindInFile(const std::string& aFileName, const std::string& aText);

// Whole files ------------------------------------------------------------------

// Longest wait, in milliseconds, for a file another process holds; then the
// read or write fails with EzelException "O arquivo %s está em uso por outro
// processo." Default 30000. Returns the previous limit.
ZEL_GOV_EXPORT int SetFileWaitLimit(int aMilliseconds);

// Waits while another process holds the file, then reads it whole, decoded
// from the system code page. Read errors pass as zel::Exception.
ZEL_GOV_EXPORT std::string LoadFromFile(const std::string& aFileName);
// Reads without waiting; with aRemoveBOM a leading UTF-8 byte-order mark is
// dropped, else kept as its decoded characters.
ZEL_GOV_EXPORT std::string LoadFromFile(const std::string& aFileName, bool aRemoveBOM);
// Waits like LoadFromFile, makes sure the configured network drive is there,
// then replaces the file (temporary file and rename, mode 0600) with the
// text's lines, each ending with CR LF, in the system code page.
ZEL_GOV_EXPORT void SaveToFile(const std::string& aText, const std::string& aFileName);
// Appends the text and CR LF (system code page), creating the file with mode
// 0600. All appends of the process run one at a time, so lines never
// interleave. Failure: EzelLogException "Não foi possível gravar o log no
// arquivo %s."
ZEL_GOV_EXPORT void AppendToFile(const std::string& aText, const std::string& aFileName);
// The same with the bytes written as given (no code-page conversion).
ZEL_GOV_EXPORT void AppendBytesToFile(const std::string& aBytes, const std::string& aFileName);
// The whole file into *aStream as bytes; nothing when aStream is null.
ZEL_GOV_EXPORT void LoadStFromFile(std::string* aStream, const std::string& aFileName);
// *aStream written whole (temporary file and rename); nothing when null.
ZEL_GOV_EXPORT void SaveStToFile(const std::string* aStream, const std::string& aFileName);
// Copies a folder with everything in it, as the shell copies: a folder
// that exists as the destination receives the copy inside it, under the
// source's name; otherwise the destination becomes the copy. A link given as
// the source (or as the destination) is followed; links inside are copied
// as links, never followed. Each file goes beside its name and is renamed
// over the old one once whole and synced: a copy that fails part-way (a full
// disk) leaves every file of the destination old or new. Failures before
// copying:
// EzelDirNotFoundException "Diretório fonte não pode ficar em branco",
// "Diretório destino não pode ficar em branco", "Diretório \"%s\" é
// inexistente". Returns false when anything could not be copied, and for a
// destination inside the source (then nothing is copied).
ZEL_GOV_EXPORT bool CopiaDirs(const std::string& aOrigem, const std::string& aDestino);
// Copies a file or folder; zel::Exception "Arquivo fonte inválido ou
// inexistente" / "Arquivo/Diretório destino inválido ou inexistente" for an
// empty name. Copies and returns as CopiaDirs.
ZEL_GOV_EXPORT bool CopiaArquivos(const std::string& aOrigem, const std::string& aDestino);

// name=value lookups ---------------------------------------------------------

// Value of the first name=value line whose name matches without regard to
// letter case; "" when none does.
ZEL_GOV_EXPORT std::string GetINIFileValue(const std::string& aFileName, const std::string& aName);
ZEL_GOV_EXPORT std::string GetINIValue(const std::string& aText, const std::string& aName);
ZEL_GOV_EXPORT std::string GetValueParam(const std::string& aText, const std::string& aName);
// zel::Exception with the fixed nfeconfig.ini messages.
ZEL_GOV_EXPORT void ValidateNotEmpty(const std::string& aValue, const std::string& aFieldName);
ZEL_GOV_EXPORT void ValidateFilePath(const std::string& aFileName, const std::string& aFieldName);

// Byte-order mark --------------------------------------------------------------

class ZEL_GOV_EXPORT TBOMPreamble {
 public:
  // The bytes EF BB BF.
  static std::string GetUTF8();
};
// True when the mark is not empty and the text starts with its bytes; then
// aOffset is the mark's length plus 1. Otherwise aOffset is left alone.
ZEL_GOV_EXPORT bool DataStartsWithBOM(std::string_view aText, std::string_view aMark, int& aOffset);

// Streams and lists ------------------------------------------------------------

// Text kept in memory with a position; Add writes lines ended by a lone CR.
class ZEL_GOV_EXPORT TzelStringStream {
 public:
  TzelStringStream() = default;
  virtual ~TzelStringStream() = default;

  const std::string& DataString() const noexcept { return fData; }
  std::size_t Size() const noexcept { return fData.size(); }
  std::size_t Position() const noexcept { return fPosition; }
  void SetPosition(std::size_t aPosition) { fPosition = aPosition < fData.size() ? aPosition : fData.size(); }
  void SetSize(std::size_t aSize);
  // Writes at the position (overwriting, then extending) and moves past it.
  void WriteString(std::string_view aText);
  // The bytes from the position to the end; the position moves to the end.
  std::string ReadString();

  virtual void Add(const std::string& aString);
  virtual int Count() const { return fCount; }
  // Line aIndex (from 0) among the CR-terminated lines; "" when absent.
  virtual std::string GetItems(int aIndex) const;
  std::string Items(int aIndex) const { return GetItems(aIndex); }
  // Copies the whole file in at the position (Count unchanged).
  virtual void LoadFromFile(const std::string& aFileName);

 private:
  std::string fData;
  std::size_t fPosition = 0;
  int fCount = 0;
};

// A string list whose file loads and saves first make sure the configured
// network drive is there (zelRede). Files are text of the system code page.
class ZEL_GOV_EXPORT TzelStringList : public TStringList {
 public:
  void LoadFromFile(const std::string& aFileName);
  void SaveToFile(const std::string& aFileName) const;
};

// A string list that announces every replacement of its whole text.
class ZEL_GOV_EXPORT TzelCertString : public TStringList {
 public:
  using TOnSetTextEvent = std::function<void(const std::string& aText)>;
  virtual ~TzelCertString() = default;
  void SetText(std::string_view aText);
  const TOnSetTextEvent& GetOnSetText() const noexcept { return fOnSetText; }
  void SetOnSetText(TOnSetTextEvent aEvent) { fOnSetText = std::move(aEvent); }

 protected:
  virtual void DoOnSetText(const std::string& aText);

 private:
  TOnSetTextEvent fOnSetText;
};

// Text helpers -------------------------------------------------------------------

// The text without the first occurrence of aSub.
ZEL_GOV_EXPORT std::string EraseSubStr(const std::string& aText, const std::string& aSub);
// How often aSub can be found and removed, removals joining new occurrences;
// 0 for an empty aSub.
ZEL_GOV_EXPORT int strRepeatedCount(const std::string& aSub, const std::string& aText);
// 1-based position (in characters) of the first occurrence, 0 when absent.
ZEL_GOV_EXPORT int PosStr(const std::string& aSub, const std::string& aText);
// The characters of the text that occur in aValidos, in order.
ZEL_GOV_EXPORT std::string BuscaCaracteresValidos(const std::string& aText, const std::string& aValidos);
// "0" put in front up to aLength characters; a longer text is unchanged.
ZEL_GOV_EXPORT std::string Czro(const std::string& aText, int aLength);
// Accented Portuguese letters to their base letter (same case), º to o, ª to a.
ZEL_GOV_EXPORT std::string RemoveAcentos(const std::string& aText);
// RemoveAcentos, "-" and "/" to blanks, "§" to "Par.", then "&" to "&amp;".
ZEL_GOV_EXPORT std::string RemoveCharEspecial(const std::string& aText);
// ELF (PJW) hash over the UTF-16 code units of the text.
ZEL_GOV_EXPORT std::uint32_t ElfHash(const std::string& aText);
// Sleeps at least aMilliseconds; returns the milliseconds that passed.
ZEL_GOV_EXPORT std::int64_t WaitFor(std::int64_t aMilliseconds);

// CPF and CNPJ ---------------------------------------------------------------------

// CPF with correct check digits; "." "." "-" may appear once each, in that
// order of removal. Fewer than 11 characters, or a non-digit among them: false.
ZEL_GOV_EXPORT bool ValidaCPF(const std::string& aText);
// CNPJ with correct check digits; every character other than 0-9 is ignored.
ZEL_GOV_EXPORT bool ValidaCNPJ(const std::string& aText);

// Escaping -------------------------------------------------------------------------

// "&lt;", "&gt;", "&amp;", "&quot;" and "&#39;" back to characters, one pass
// after another in that order.
ZEL_GOV_EXPORT std::string CaracteresParser(const std::string& aText);

// Escapes text for XML and HTML: characters beyond ASCII and named Latin-1
// entities become numeric references; a lone "&" becomes "&amp;"; "&lt;",
// "&gt;", "&amp;" and numeric references stay. unescape turns named and
// numeric references back into characters.
class ZEL_GOV_EXPORT TzelEscUn {
 public:
  virtual ~TzelEscUn() = default;
  static std::string getContainer(const TzelStringStream& aStream);
  static std::string getContainer(const TStringList& aList);
  static void setContainer(TzelStringStream& aStream, const std::string& aText);
  static void setContainer(TStringList& aList, const std::string& aText);

  virtual void escape(TzelStringStream& aStream);
  virtual void escape(TStringList& aList);
  virtual void escape(std::string& aText);
  virtual void unescape(TzelStringStream& aStream);
  virtual void unescape(TStringList& aList);
  virtual void unescape(std::string& aText);

  static std::string Escape(std::string_view aText);
  // An "&" that no ";" closes is kept as it stands, and so is a numeric
  // reference that names no XML character; unknown names are dropped.
  static std::string Unescape(std::string_view aText);
};

// Stored values --------------------------------------------------------------------

// The library's old reversible scrambler. It is not protection: values are
// stored with StoreValue (the suite's protected form) and only read back
// from the scrambled form.
class ZEL_GOV_EXPORT TzelCriptografia {
 public:
  // Scrambled form, for reading and testing old values; "" stays "".
  // Characters outside the alphabets are kept as they are.
  static std::string Encrypt(const std::string& aValue);
  // The plain form of a scrambled value; anything else comes back unchanged.
  static std::string Decrypt(const std::string& aValue);
  static bool isCrypto(const std::string& aValue);
};

// The form in which a secret is written under key aIdent of section aSection:
// the suite's protected form ("" stays "").
ZEL_GOV_EXPORT std::string StoreValue(const std::string& aPlain, const std::string& aSection,
                                      const std::string& aIdent);
// The plain value of a stored one: protected, scrambled or plain text.
// A protected value that does not decrypt throws zel::secret::ESecretError.
ZEL_GOV_EXPORT std::string ReadStoredValue(const std::string& aStored, const std::string& aSection,
                                           const std::string& aIdent);

}  // namespace zel::gov
