// Text helpers shared by the dataset sources.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zel::data::detail {

// The first maxChars characters of UTF-8 text; a malformed byte counts as one
// character, so a cut never lands inside a well-formed sequence.
std::string Utf8Left(std::string_view text, int maxChars);

// ASCII letters and the Latin-1 letters of UTF-8 folded to lower case.
std::string FoldCase(std::string_view text);

std::string LowerAscii(std::string_view text);

// "A; B;;C" -> {"A", "B", "C"}.
std::vector<std::string> SplitNames(std::string_view names);

struct ParsedCondition {
  std::string fieldName;
  std::string value;
  bool equal = true;
};

// FIELD = 'value' [AND ...]; throws EDatabaseError on bad syntax.
std::vector<ParsedCondition> ParseFilter(std::string_view filter);

}  // namespace zel::data::detail
