// TStringList: an ordered list of text lines with the platform's Text form
// (every line followed by CR LF) and name=value access.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zel/platform/platform_export.h"

namespace zel {

class ZEL_PLATFORM_EXPORT TStringList {
 public:
  TStringList() = default;

  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& operator[](int i) const { return lines_.at(static_cast<std::size_t>(i)); }
  std::string& operator[](int i) { return lines_.at(static_cast<std::size_t>(i)); }
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  void Clear() { lines_.clear(); }
  const std::vector<std::string>& Lines() const { return lines_; }

  // Every line followed by CR LF.
  std::string Text() const;
  // Splits at CR LF, lone CR or lone LF; a final line break adds no empty line.
  void SetText(std::string_view text);

  // Value of the first name=value line whose name matches without ASCII
  // letter case; "" when absent.
  std::string Values(std::string_view name) const;
  void SetValues(std::string_view name, std::string_view value);

 private:
  std::vector<std::string> lines_;
};

// Splits text into lines at CR LF, lone CR or lone LF.
ZEL_PLATFORM_EXPORT std::vector<std::string> SplitLines(std::string_view text);

// Every occurrence of `from` replaced by `to`, left to right; what is put in
// is not searched again. An empty `from` leaves the text as it is.
ZEL_PLATFORM_EXPORT std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// The value of a hexadecimal digit, either case; -1 for any other character.
constexpr int HexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reader of delimiter-separated text, fields numbered from 1. The component
// and the legacy library both expose it.
class ZEL_PLATFORM_EXPORT TzelStringParse {
 public:
  TzelStringParse() = default;
  virtual ~TzelStringParse() = default;

  virtual std::string GetDelimiter() const { return fDelimiter; }
  virtual std::string GetText() const { return fText; }
  virtual int GetCount() const;
  virtual void SetDemiliter(const std::string& aValue) { fDelimiter = aValue; }
  // Every field, the last one too, ends with the delimiter.
  virtual void SetText(const std::string& aValue);
  virtual std::string Parsing(const std::string& aDelimiter, const std::string& aText, int aPosicao) const;
  virtual std::string GetItem(int aPosicao) const { return Parsing(fDelimiter, fText, aPosicao); }

  std::string Delimiter() const { return GetDelimiter(); }
  std::string Text() const { return GetText(); }
  int Count() const { return GetCount(); }

 private:
  std::string fDelimiter = ";";
  std::string fText;
};

}  // namespace zel
