// What a test build of the Morvix library can reach inside it. The shipped
// library exports none of it; tests link these object files with a file of
// their own that does.
#pragma once

#include <atomic>

namespace zel::datasets::seams {

// When set, every new model fails with this message (it must outlive its use).
extern std::atomic<const char*> model_failure;

}  // namespace zel::datasets::seams
