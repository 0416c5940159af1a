// The local date and time with its milliseconds, for time stamps in file
// names and log lines.
#pragma once

#include <ctime>

#include "zel/platform/platform_export.h"

namespace zel::sys {

struct LocalTime {
  std::tm tm{};
  int milliseconds = 0;
};

// The current local time, or the fixed one of a live ScopedFixedLocalTime.
ZEL_PLATFORM_EXPORT LocalTime LocalNow();

// A fixed clock: while it lives, LocalNow returns `fixed` on every thread, so
// time stamps can be checked digit for digit and names can be made to meet.
// REQUIRES: one at a time, and no LocalNow call still running when it ends.
class ZEL_PLATFORM_EXPORT ScopedFixedLocalTime {
 public:
  explicit ScopedFixedLocalTime(const LocalTime& fixed);
  ~ScopedFixedLocalTime();
  ScopedFixedLocalTime(const ScopedFixedLocalTime&) = delete;
  ScopedFixedLocalTime& operator=(const ScopedFixedLocalTime&) = delete;

 private:
  LocalTime fixed_;
};

}  // namespace zel::sys
