// Delphi-style message formatting for the suite's fixed patterns: %s, %d and
// %% only. Arguments are copied in verbatim and never scanned again, so text
// from outside can never act as a pattern.
#include "zel/platform/format.h"

#include <cstddef>

namespace zel {

std::string FormatArg::AsText() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return *text;
  return std::to_string(std::get<std::int64_t>(value_));
}

std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(pattern.size() + 16 * args.size());
  auto next = args.begin();
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c != '%' || i + 1 == pattern.size()) {
      out += c;
      ++i;
      continue;
    }
    const char kind = pattern[i + 1];
    if (kind == '%') {
      out += '%';
    } else if ((kind == 's' || kind == 'S' || kind == 'd' || kind == 'D') && next != args.end()) {
      // Delphi accepts the conversion letter in either case.
      out += next->AsText();
      ++next;
    } else {
      out.append(pattern.substr(i, 2));
    }
    i += 2;
  }
  return out;
}

}  // namespace zel
