// The reason of a failed system call, in the words the suite's messages use.
#pragma once

#include <string>

namespace zel::detail {

// Portuguese text of an errno value. The C library's own text follows the
// locale (English under C, Portuguese under pt_BR), so messages would come
// out in one language or mixed depending on the machine.
std::string SystemErrorText(int error);

}  // namespace zel::detail
