#include "zel/platform/clock.h"

#include <chrono>

namespace zel::sys {

LocalTime LocalNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  LocalTime local;
  local.milliseconds = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  localtime_r(&t, &local.tm);
  return local;
}

}  // namespace zel::sys
