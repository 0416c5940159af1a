// UTF-8 to code points and back, for helpers that work per character.
#pragma once

#include <string>
#include <string_view>

#include "zel/platform/codepage.h"

namespace zel::gov::detail {

// Each byte that is not part of valid UTF-8 becomes U+FFFD.
std::u32string Decode(std::string_view utf8);
std::string Encode(std::u32string_view text);
inline std::string Encode(char32_t c) {
  std::string out;
  codepage::AppendUtf8(out, c);
  return out;
}

}  // namespace zel::gov::detail
