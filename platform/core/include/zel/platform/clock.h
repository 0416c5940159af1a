// The local date and time with its milliseconds, for time stamps in file
// names and log lines.
#pragma once

#include <ctime>

namespace zel::sys {

struct LocalTime {
  std::tm tm{};
  int milliseconds = 0;
};

LocalTime LocalNow();

}  // namespace zel::sys
