// Pure text helpers of the utility server (no XML, no files).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::govx::detail {

std::vector<std::string> Split(std::string_view text, std::string_view delimiter);
std::string ValueParam(std::string_view params, std::string_view name);
std::string StripAccents(std::string_view text);
std::string UnescapeXml(std::string_view text);
std::string ZeroFill(std::string_view text, int length);

// "." and ".." resolved without touching the disk, "\" taken as "/",
// relative paths put under `base` (which ends with "/").
std::string LexicalFullPath(std::string_view path, std::string_view base);

}  // namespace zel::govx::detail
