// The write hooks of the suite's test programs: libzelplatform finds this
// definition when the program is loaded (each test program exports it).
#include "zel/platform/fs_write_hooks.h"

extern "C" {
__attribute__((visibility("default"))) zel::fs::WriteHooks zel_fs_write_hooks{};
}

namespace zel::fs {

WriteObserver SetWriteObserver(WriteObserver observer) {
  return zel_fs_write_hooks.observer.exchange(observer, std::memory_order_acq_rel);
}

WriteFault SetWriteFault(WriteFault fault) {
  return zel_fs_write_hooks.fault.exchange(fault, std::memory_order_acq_rel);
}

void SetNamedTempOnly(bool on) { zel_fs_write_hooks.namedTempOnly.store(on, std::memory_order_relaxed); }

StampTimes SetStampTimes(StampTimes times) {
  return zel_fs_write_hooks.stampTimes.exchange(times, std::memory_order_acq_rel);
}

}  // namespace zel::fs
