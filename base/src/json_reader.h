// A small JSON reader for the data-sources readers: a document tree, parsed
// with bounded nesting. Strings may hold raw control characters (the
// compact writer leaves them unescaped).
#pragma once

#include "zel/platform/codepage.h"

#include <string>
#include <string_view>
#include <vector>

namespace zel::serializer_json {

struct Value {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;               // kString, UTF-8
  std::vector<Value> items;       // kArray
  std::vector<std::string> keys;  // kObject, in text order
  std::vector<Value> members;     // kObject, parallel to keys

  bool IsString() const noexcept { return kind == Kind::kString; }
  bool IsNumber() const noexcept { return kind == Kind::kNumber; }
  bool IsArray() const noexcept { return kind == Kind::kArray; }
  bool IsObject() const noexcept { return kind == Kind::kObject; }
  // The first member of that name, or null.
  const Value* Find(std::string_view key) const noexcept;
};

enum class StringForm {
  kUtf8,         // strings are UTF-8 text
  kBytePerChar,  // each character U+0000..U+00FF stands for one byte of UTF-8
};

// Throws EzelSerializerException naming the byte offset of the first error,
// or the nesting when it goes deeper than maxDepth arrays and objects.
Value Parse(std::string_view text, StringForm form, int maxDepth);

// Appends the UTF-8 form of a code point.
using zel::codepage::AppendUtf8;
// Decodes strict UTF-8 (no overlongs, no surrogates); false when invalid.
bool DecodeUtf8(std::string_view text, std::vector<char32_t>& codePoints);
// The length of the strict UTF-8 sequence at text[pos], its code point in
// codePoint; 0 when no valid sequence starts there.
std::size_t DecodeUtf8At(std::string_view text, std::size_t pos, char32_t& codePoint) noexcept;

// A byte that is not part of valid UTF-8 is written as the escape of the
// lone low surrogate U+DC00 + byte (U+DC80..U+DCFF). Valid UTF-8 never
// yields such a code point, so the readers turn it back into that byte and
// normal text reads the same as ever.
inline constexpr char32_t kRawByteEscapeBase = 0xDC00;

// Deep equality of two parsed values.
bool operator==(const Value& a, const Value& b) noexcept;

}  // namespace zel::serializer_json
