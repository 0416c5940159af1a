// Delphi-style message formatting: %s, %d and %%. Only the suite's own fixed
// patterns are ever used as the format; caller text goes in as an argument.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "zel/platform/platform_export.h"

namespace zel {

class ZEL_PLATFORM_EXPORT FormatArg {
 public:
  FormatArg(std::string_view s) : value_(std::string(s)) {}
  FormatArg(const std::string& s) : value_(s) {}
  FormatArg(const char* s) : value_(std::string(s ? s : "")) {}
  FormatArg(int v) : value_(static_cast<std::int64_t>(v)) {}
  FormatArg(long v) : value_(static_cast<std::int64_t>(v)) {}
  FormatArg(long long v) : value_(static_cast<std::int64_t>(v)) {}
  FormatArg(unsigned v) : value_(static_cast<std::int64_t>(v)) {}
  FormatArg(unsigned long v) : value_(static_cast<std::int64_t>(v)) {}

  std::string AsText() const;

 private:
  std::variant<std::string, std::int64_t> value_;
};

// Replaces each %s or %d by the next argument's text, %% by %. The letter may
// be upper case, as in Delphi. A placeholder without an argument, or an
// unknown one, is kept as written and takes no argument.
ZEL_PLATFORM_EXPORT std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args);

}  // namespace zel
