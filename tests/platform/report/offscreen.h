// The report tests draw on Qt's offscreen platform, chosen before Qt starts.
#pragma once

#include <stdlib.h>

namespace zel::report::testing {

inline const bool kOffscreen = [] { return setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0; }();

}  // namespace zel::report::testing
