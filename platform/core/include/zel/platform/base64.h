// Base64 (RFC 4648) encoding and decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zel/platform/platform_export.h"

namespace zel {

enum class Base64Mode {
  kCanonical,  // standard alphabet, padding required, no blanks, no stray bits
  kStrict,     // standard alphabet, padding required; CR, LF, blank, tab skipped
  kTolerant,   // also URL-safe letters, padding optional; CR, LF, blank, tab skipped
};

// Standard alphabet, padded, no line breaks.
ZEL_PLATFORM_EXPORT std::string EncodeBase64(std::string_view bytes);

// Decoded bytes, or nothing when the text is not Base64 in that mode;
// `error` (optional) tells why.
ZEL_PLATFORM_EXPORT std::optional<std::string> DecodeBase64(std::string_view text, Base64Mode mode,
                                                            std::string* error = nullptr);

}  // namespace zel
