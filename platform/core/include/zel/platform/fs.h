// Files and folders: the few operating-system calls the suite needs, with
// "/" as the delimiter ("\" in outside paths counts as one too: every function
// that takes a path turns "\" into "/" before asking the system).
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace zel::fs {

inline bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

// Turns every "\" into "/".
std::string NormalizeDelimiters(std::string_view path);

// Folder of the running executable (from /proc/self/exe), ending with "/";
// "./" when the system cannot tell.
std::string ExeDir();

bool FileExists(const std::string& path);       // a regular file (or link to one)
bool DirectoryExists(const std::string& path);
// Creates the folder and every missing parent; false when it could not.
bool ForceDirectories(const std::string& path);

// Everything up to and including the last delimiter ("" when none).
std::string ExtractFilePath(std::string_view path);

// Writes the whole file through a temporary file in the same folder and a
// rename, so no reader sees half a file. The file gets exactly `mode` (umask
// not applied). Throws zel::Exception "cannot write file <path>: <reason>";
// the temporary file never stays behind.
void WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode = 0644);

// Creates `path` exclusively (fails if it exists), written whole through a
// temporary file and link(). Returns false when the name is taken; other
// failures throw like WriteFileAtomic. With sync false the data is not
// forced to disk (it is still never seen half-written).
bool WriteFileExclusive(const std::string& path, std::string_view content, mode_t mode,
                        bool sync = true);

// Appends bytes with one write() on an O_APPEND descriptor, creating the file
// (with `mode`, less the umask), so lines appended at the same time by other
// threads or processes never interleave. Throws zel::Exception
// "cannot write file <path>: <reason>".
void AppendFile(const std::string& path, std::string_view content, mode_t mode = 0644);

// Reads the whole file as bytes. Throws zel::Exception
// "cannot read file <path>: <reason>".
std::string ReadFile(const std::string& path);

}  // namespace zel::fs
