/*
 * Splits, joins and searches text held as lines, as name=value entries or as delimiter-separated
 * fields. The line list is filled through SplitLines and written back with CRLF after each line,
 * so bare CR or LF breaks come out normalized. The field parser counts terminators in its stored
 * text, while extraction by position works only on the arguments it is given.
 */
#include "zel/platform/strings.h"

#include <algorithm>

namespace zel {

namespace {

// Folds only ASCII A-Z; bytes of accented UTF-8 letters must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      // CRLF is one break: "a\r\n\nb" gives "a", "" and "b".
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // Text ending in a break adds no extra empty line, so Text() output splits back into the same
  // count.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position without advancing, so the loop below would never
  // end.
  if (from.empty()) return std::string(text);
  // One pass: replacing in place would move the rest of the text each time.
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at; (at = text.find(from, done)) != std::string_view::npos; done = at + from.size()) {
    out.append(text, done, at - done);
    out += to;
  }
  out.append(text.substr(done));
  return out;
}

std::string TStringList::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void TStringList::SetText(std::string_view text) { lines_ = SplitLines(text); }

std::string TStringList::Values(std::string_view name) const {
  for (const std::string& line : lines_) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && SameName(std::string_view(line).substr(0, eq), name)) {
      // Only the first '=' separates: "a=b=c" yields "b=c" for "a".
      return line.substr(eq + 1);
    }
  }
  return {};
}

void TStringList::SetValues(std::string_view name, std::string_view value) {
  for (std::string& line : lines_) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && SameName(std::string_view(line).substr(0, eq), name)) {
      // The entry keeps its place but takes the caller's spelling of the name.
      line = std::string(name) + "=" + std::string(value);
      return;
    }
  }
  lines_.push_back(std::string(name) + "=" + std::string(value));
}

int TzelStringParse::GetCount() const {
  if (fDelimiter.empty()) return 0;
  int count = 0;
  for (std::size_t pos = fText.find(fDelimiter); pos != std::string::npos; pos = fText.find(fDelimiter, pos + 1)) {
    ++count;
  }
  return count;
}

// Terminates the last field so that GetCount can count delimiters: with ";", "a;b" becomes "a;b;"
// and counts 2, and empty text counts 1.
void TzelStringParse::SetText(const std::string& aValue) {
  fText = aValue;
  if (fDelimiter.empty()) return;
  if (aValue.empty() || aValue.back() != fDelimiter.back()) fText += fDelimiter;
}

std::string TzelStringParse::Parsing(const std::string& aDelimiter, const std::string& aText, int aPosicao) const {
  if (aPosicao <= 0 || aDelimiter.empty()) return {};
  std::string_view rest(aText);
  // Declared outside the if because rest may view it throughout the loop.
  std::string owned;
  if (rest.empty() || rest.back() != aDelimiter.back()) {
    owned = aText + aDelimiter;
    rest = owned;
  }
  std::string_view field;
  // Positions are 1-based: for "a;b", 2 gives "b" and 3 gives an empty string.
  for (int i = 0; i < aPosicao; ++i) {
    const std::size_t hit = rest.find(aDelimiter);
    if (hit == std::string_view::npos) return {};
    field = rest.substr(0, hit);
    rest.remove_prefix(hit + aDelimiter.size());
  }
  return std::string(field);
}

}  // namespace zel
