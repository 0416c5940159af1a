#include "text.h"

#include <cctype>

#include "zel/platform/dataset.h"

namespace zel::data::detail {

namespace {

int SequenceLength(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  int length = 1;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  }
  if (lead >= 0xF5) length = 1;
  if (pos + static_cast<std::size_t>(length) > text.size()) return 1;
  for (int i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[pos + static_cast<std::size_t>(i)]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[noreturn]] void FilterError(std::string_view filter) {
  throw EDatabaseError("Filtro inválido: " + std::string(filter));
}

}  // namespace

std::string Utf8Left(std::string_view text, int maxChars) {
  if (maxChars <= 0 || text.size() <= static_cast<std::size_t>(maxChars)) return std::string(text);
  std::size_t pos = 0;
  for (int count = 0; count < maxChars && pos < text.size(); ++count) {
    pos += static_cast<std::size_t>(SequenceLength(text, pos));
  }
  return std::string(text.substr(0, pos));
}

std::string FoldCase(std::string_view text) {
  std::string result(text);
  for (std::size_t i = 0; i < result.size(); ++i) {
    auto c = static_cast<unsigned char>(result[i]);
    if (c >= 'A' && c <= 'Z') {
      result[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < result.size()) {
      // U+00C0..U+00DE except the multiplication sign.
      auto next = static_cast<unsigned char>(result[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97) result[i + 1] = static_cast<char>(next + 0x20);
      ++i;
    }
  }
  return result;
}

std::string LowerAscii(std::string_view text) {
  std::string result(text);
  for (auto& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return result;
}

std::vector<std::string> SplitNames(std::string_view names) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start <= names.size()) {
    std::size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    std::string_view part = names.substr(start, end - start);
    while (!part.empty() && IsBlank(part.front())) part.remove_prefix(1);
    while (!part.empty() && IsBlank(part.back())) part.remove_suffix(1);
    if (!part.empty()) result.emplace_back(part);
    start = end + 1;
  }
  return result;
}

std::vector<ParsedCondition> ParseFilter(std::string_view filter) {
  std::vector<ParsedCondition> result;
  std::size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < filter.size() && IsBlank(filter[pos])) ++pos;
  };
  skipBlanks();
  if (pos == filter.size()) return result;
  for (;;) {
    ParsedCondition condition;
    skipBlanks();
    if (pos < filter.size() && filter[pos] == '[') {
      std::size_t close = filter.find(']', pos);
      if (close == std::string_view::npos) FilterError(filter);
      condition.fieldName = std::string(filter.substr(pos + 1, close - pos - 1));
      pos = close + 1;
    } else {
      std::size_t start = pos;
      while (pos < filter.size() && !IsBlank(filter[pos]) && filter[pos] != '=' && filter[pos] != '<') ++pos;
      condition.fieldName = std::string(filter.substr(start, pos - start));
    }
    if (condition.fieldName.empty()) FilterError(filter);
    skipBlanks();
    if (filter.substr(pos, 2) == "<>") {
      condition.equal = false;
      pos += 2;
    } else if (pos < filter.size() && filter[pos] == '=') {
      ++pos;
    } else {
      FilterError(filter);
    }
    skipBlanks();
    if (pos < filter.size() && filter[pos] == '\'') {
      ++pos;
      for (;;) {
        if (pos >= filter.size()) FilterError(filter);
        if (filter[pos] == '\'') {
          if (pos + 1 < filter.size() && filter[pos + 1] == '\'') {
            condition.value += '\'';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        condition.value += filter[pos++];
      }
    } else {
      std::size_t start = pos;
      while (pos < filter.size() && !IsBlank(filter[pos])) ++pos;
      if (pos == start) FilterError(filter);
      condition.value = std::string(filter.substr(start, pos - start));
    }
    result.push_back(std::move(condition));
    skipBlanks();
    if (pos == filter.size()) break;
    if (filter.size() - pos > 3 && LowerAscii(filter.substr(pos, 3)) == "and" && IsBlank(filter[pos + 3])) {
      pos += 3;
      continue;
    }
    FilterError(filter);
  }
  return result;
}

}  // namespace zel::data::detail
