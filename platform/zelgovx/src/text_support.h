// Pure text helpers of the utility server (no XML, no files).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::govx::detail {

enum class Base64Mode {
  kStrict,    // standard alphabet, padding required
  kTolerant,  // also URL-safe letters, padding optional
};

// Decoded bytes, or nothing when the text is not Base64 in that mode.
// CR, LF, blank and tab are skipped anywhere. `error` tells why.
std::optional<std::string> DecodeBase64(std::string_view text, Base64Mode mode, std::string* error);

std::vector<std::string> Split(std::string_view text, std::string_view delimiter);
std::string ValueParam(std::string_view params, std::string_view name);
std::string StripAccents(std::string_view text);
std::string UnescapeXml(std::string_view text);
std::string ZeroFill(std::string_view text, int length);

// "." and ".." resolved without touching the disk, "\" taken as "/",
// relative paths put under `base` (which ends with "/").
std::string LexicalFullPath(std::string_view path, std::string_view base);

}  // namespace zel::govx::detail
