// Files and folders: the few operating-system calls the suite needs, with
// "/" as the delimiter ("\" in outside paths counts as one too: every function
// that takes a path turns "\" into "/" before asking the system).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "zel/platform/platform_export.h"

namespace zel::fs {

inline bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

// Turns every "\" into "/".
ZEL_PLATFORM_EXPORT std::string NormalizeDelimiters(std::string_view path);

// Folder of the running executable (from /proc/self/exe), ending with "/";
// "./" when the system cannot tell.
ZEL_PLATFORM_EXPORT std::string ExeDir();

ZEL_PLATFORM_EXPORT bool FileExists(const std::string& path);  // a regular file (or link to one)
// Anything at the name, links followed: what a read that finds no regular
// file there should say it found, instead of "not found" (a FIFO, a folder).
ZEL_PLATFORM_EXPORT bool Exists(const std::string& path);
ZEL_PLATFORM_EXPORT bool DirectoryExists(const std::string& path);
// Creates the folder and every missing parent, each with `mode` (less the
// umask); folders that exist keep theirs. False when it could not. Folders
// of buyers' data (logs, error logs, backups, exports) take kPrivateFolder.
inline constexpr mode_t kPrivateFolder = 0700;
ZEL_PLATFORM_EXPORT bool ForceDirectories(const std::string& path, mode_t mode = 0755);
// The reason an errno value gives, in Portuguese, as the file messages of
// this library say it ("permissão negada").
ZEL_PLATFORM_EXPORT std::string SystemErrorText(int error);

// Everything up to and including the last delimiter ("" when none).
ZEL_PLATFORM_EXPORT std::string ExtractFilePath(std::string_view path);

// Writes the whole file through a temporary file in the same folder and a
// rename, so no reader sees half a file. A new file gets exactly `mode` (umask
// not applied); a file that exists keeps its owner, group and permission bits
// (the owner as far as the writer may give it: root may, others keep the group
// when they are in it), so a file the set-up saves as root stays readable by
// the account that sells. The file is synced before the rename and its folder after.
// A link at `path` stays: the file it leads to is the one written.
// Throws zel::Exception "Não foi possível gravar o arquivo <path>: <reason>";
// the temporary file stays behind only when the process is killed (see
// FindLeftovers), and the next whole-file write of the same target removes it.
ZEL_PLATFORM_EXPORT void WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode = 0644);
// The same, but what stands at `path` is replaced, never written through: a
// link or a FIFO there (also one put there while the file is being written)
// gives way to the new file, and the file a link led to stays as it was. For
// files that hold buyers' data (extracts, backups, attachments), whose
// folders others may write in: the file gets `mode` whatever it had (buyers'
// data stays private), a file of the writer's own keeps its group, and one of
// another account gives way to a new one of the writer's.
ZEL_PLATFORM_EXPORT void WriteFileAtomicNoFollow(const std::string& path, std::string_view content, mode_t mode);

// The file a whole-file write of `path` lands in: `path` itself, or the file
// its chain of links leads to (which need not exist yet). Throws like
// WriteFileAtomic when a link cannot be read or the chain does not end.
ZEL_PLATFORM_EXPORT std::string WriteTarget(const std::string& path);

// Creates `path` exclusively (fails if it exists), written whole through a
// temporary file and link(). Returns false when the name is taken; other
// failures throw like WriteFileAtomic. With sync false the data is not
// forced to disk (it is still never seen half-written).
ZEL_PLATFORM_EXPORT bool WriteFileExclusive(const std::string& path, std::string_view content, mode_t mode,
                                            bool sync = true);

// `path` with "-n" before the extension of its file name ("a/b.xml", 2 gives
// "a/b-2.xml"; a name without extension gets "-n" at its end).
ZEL_PLATFORM_EXPORT std::string NameWithSuffix(const std::string& path, int n);

// Writes `content` as a new file, through WriteFileExclusive: under `path`
// when that name is free, else under the first free NameWithSuffix(path, n),
// n = 1, 2, ... A file is never replaced. With keepSame, a name whose
// regular file (not a link to one) already holds exactly `content` counts as
// written. Returns the name used
// ("\" turned into "/"). Throws like WriteFileAtomic, also when no name up
// to n = 1000 is free.
ZEL_PLATFORM_EXPORT std::string WriteFileNew(const std::string& path, std::string_view content, mode_t mode, bool sync,
                                             bool keepSame);

// A temporary file of the whole-file writers above whose writer has gone
// without finishing (killed, or the machine stopped). `target` is the file it
// was being written for ("" when its name was too long to be kept whole).
// Whether it is whole is for the caller to judge: the temporary file was
// synced before its target got the name only when the write asked for sync.
struct Leftover {
  std::string path;
  std::string target;
};

// The leftovers in `folder`, by name. A temporary file whose writer is still
// at work (it holds a lock on it) is not listed.
ZEL_PLATFORM_EXPORT std::vector<Leftover> FindLeftovers(const std::string& folder);
// Removes a leftover unless a writer holds it by now; true when removed.
ZEL_PLATFORM_EXPORT bool RemoveLeftover(const std::string& path);

// Appends bytes with one write() on an O_APPEND descriptor, creating the file
// (with `mode`, less the umask), so lines appended at the same time by other
// threads or processes never interleave. Only a regular file is appended to:
// a link at `path` is not followed, and a FIFO or device fails at once. Throws zel::Exception
// "Não foi possível gravar o arquivo <path>: <reason>"; an append that fails part-way is
// cut back off, leaving the file as it was.
ZEL_PLATFORM_EXPORT void AppendFile(const std::string& path, std::string_view content, mode_t mode = 0644);

// Reads the whole file as bytes; a link is followed. Only a regular file is
// read: a FIFO, device or folder at `path` fails at once (reason "não é um
// arquivo regular"), never waits for a writer. Throws zel::Exception
// "Não foi possível ler o arquivo <path>: <reason>".
ZEL_PLATFORM_EXPORT std::string ReadFile(const std::string& path);
// Reads at most `limit` + 1 bytes: a longer result than `limit` tells the
// caller the file is larger, without reading it whole.
ZEL_PLATFORM_EXPORT std::string ReadFile(const std::string& path, std::size_t limit);

// Creates a new folder inside `parent` that only its owner may enter (mode
// 0700, whatever the umask), named `prefix` and six random characters; a
// name is never reused. Returns its path ending with "/". Throws
// zel::Exception "Não foi possível criar uma pasta em <parent>: <reason>".
ZEL_PLATFORM_EXPORT std::string CreatePrivateFolder(const std::string& parent, std::string_view prefix);

// Removes the folder and everything in it (links are removed, never
// followed); a missing folder is no error. True when nothing of it is left.
ZEL_PLATFORM_EXPORT bool RemoveTree(const std::string& path) noexcept;

// Copies `from` (a file, a link, or a folder with everything in it) to `to`,
// replacing files of the same name there; a folder's content goes into `to`.
// Every file is written whole beside its name first, then the disk is synced
// once and each is renamed over the old one (the names synced once after), so
// a copy that fails or is killed leaves every file there old or new, never
// cut short or gone; the next copy removes what a killed one left beside the
// names it copies (named as ours and held by no live copy: a file or folder
// of the user's is never taken for one, nor another copy's work at hand).
// Links are copied as links and never followed, on either side (except a
// link given as `to`, which leads to the destination). Files and
// folders keep their permission bits. A destination inside the source (or
// the source itself) is refused before anything is written. Returns false
// when anything could not be copied; what could be stays copied.
ZEL_PLATFORM_EXPORT bool CopyTree(const std::string& from, const std::string& to);

// What tells one version of a file from the next, for the caches kept while
// a file is unchanged (registry hives, the kept signing key, compiled
// schemas): a rewrite by rename is a new inode, an edit in place changes the
// size or the times, and the change time cannot be set back by the file's
// owner. Times tell apart only what their file system keeps apart (whole
// seconds on ext3 and many network shares, two on FAT, a clock tick
// elsewhere): a stamp taken while the file's newest time lay within that
// granularity of the clock is not settled, since a change right after it may
// get the very same times. Such a stamp matches no later one. A file dated
// ahead of the clock (a clock stepped back, a share whose server runs ahead)
// is settled once the process has seen its stamp unchanged for longer than
// that granularity, whatever its date: the stamps taken from then on match.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool regular = false;
  bool settled = false;
  // True when `later`, taken after this stamp, shows the same version of
  // the file; never when this stamp is not settled.
  ZEL_PLATFORM_EXPORT bool SameAs(const FileStamp& later) const;
  bool SameAs(const std::optional<FileStamp>& later) const { return later && SameAs(*later); }
};
// The stamp of what `path` names (links followed); nothing when it cannot be
// read.
ZEL_PLATFORM_EXPORT std::optional<FileStamp> StampOf(const std::string& path);

}  // namespace zel::fs
