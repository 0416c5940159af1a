// Tracing and fault injection of the durable whole-file writes of fs.h, for
// the suite's own power-loss tests, and the times file stamps are taken
// with. The shipped library exports nothing for them: a test program
// defines `zel_fs_write_hooks` (tests/support) and exports it, and the
// library finds it when the program is loaded; in any other program the
// library has no hooks and runs as it always does.
#pragma once

#include <atomic>
#include <ctime>
#include <string>

namespace zel::fs {

enum class WriteStep {
  kSyncFile,    // fsync of the written file (its temporary name, or the target's for an unnamed one)
  kRename,      // rename() onto the target
  kLink,        // link() of the target name
  kSyncFolder,  // fsync of the target's folder
};
using WriteObserver = void (*)(WriteStep step, const std::string& path);
// Returns 0 to let the step run, or the errno it fails with instead.
using WriteFault = int (*)(WriteStep step, const std::string& path);

// Rewrites the times a file stamp is taken with (the file's modification and
// change times, and the clock's reading just before the file was asked), as
// another file system or another moment would give them.
using StampTimes = void (*)(timespec& modified, timespec& changed, timespec& now);

struct WriteHooks {
  std::atomic<WriteObserver> observer{nullptr};
  std::atomic<bool> namedTempOnly{false};
  std::atomic<WriteFault> fault{nullptr};
  std::atomic<StampTimes> stampTimes{nullptr};
};

// Defined by the test support only (tests/support/write_hooks.cc).
// Installs `observer` (nullptr: none), called just before each step in
// every thread; returns the one installed before.
WriteObserver SetWriteObserver(WriteObserver observer);
// Installs `fault` (nullptr: none), asked after the observer before each step
// in every thread; a step it fails is not run, and the write fails as the
// system call would have. Returns the one installed before.
WriteFault SetWriteFault(WriteFault fault);
// true: write as on a file system without unnamed temporary files (O_TMPFILE),
// so every step above takes place under a name.
void SetNamedTempOnly(bool on);
// Installs `times` (nullptr: none) for every stamp taken, in every thread;
// returns the one installed before.
StampTimes SetStampTimes(StampTimes times);

}  // namespace zel::fs

// The hooks of a test program; the library refers to them weakly.
extern "C" zel::fs::WriteHooks zel_fs_write_hooks;
