/*
 * Gives the local wall-clock time, or a pinned one while a ScopedFixedLocalTime lives, through one
 * process-wide pointer.
 */
#include "zel/platform/clock.h"

#include <atomic>
#include <cassert>
#include <chrono>

namespace zel::sys {

namespace {

std::atomic<const LocalTime*> g_fixed{nullptr};

}  // namespace

LocalTime LocalNow() {
  if (const LocalTime* fixed = g_fixed.load(std::memory_order_acquire)) return *fixed;
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  LocalTime local;
  // Only the part within the second is kept: 1234567 ms gives 567.
  local.milliseconds = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  localtime_r(&t, &local.tm);
  return local;
}

ScopedFixedLocalTime::ScopedFixedLocalTime(const LocalTime& fixed) : fixed_(fixed) {
  // Publishes the address of this object's own copy, so no LocalNow() may still be reading it at
  // destruction.
  [[maybe_unused]] const LocalTime* previous = g_fixed.exchange(&fixed_, std::memory_order_acq_rel);
  assert(previous == nullptr && "one fixed clock at a time");
}

ScopedFixedLocalTime::~ScopedFixedLocalTime() { g_fixed.store(nullptr, std::memory_order_release); }

}  // namespace zel::sys
