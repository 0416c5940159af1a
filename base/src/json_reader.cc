/*
 * Turns a JSON text into a tree of Value nodes by recursive descent, with a single read position
 * shared by the methods. Parse makes a Parser for one document; ParseValue picks the array,
 * object, string, literal or number method from the next character, and that method leaves the
 * position just past what it read. The first error throws, so a caller gets a whole tree or none.
 * In the byte-per-character form each string goes through a second step, BytesFromChars, which
 * depends on the raw-byte offsets ParseString noted for that same string.
 */
#include "json_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "zelgov/zelSerializer.h"
#include "zel/platform/codepage.h"

namespace zel::serializer_json {

// The parser keeps repeated keys, so in {"a":1,"a":2} a search for "a" gives the 1. A value that
// is not an object has no keys and gives null. The pointer leads into members and lasts only while
// they are unchanged.
const Value* Value::Find(std::string_view key) const noexcept {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &members[i];
  }
  return nullptr;
}

// NextCodePoint moves its position past what it read, so the difference is the length: C3 A7 gives
// 2 and U+00E7. On 0 codePoint is left unset, so callers test the length first.
std::size_t DecodeUtf8At(std::string_view text, std::size_t pos, char32_t& codePoint) noexcept {
  std::size_t at = pos;
  const char32_t cp = codepage::NextCodePoint(text, at);
  // A stand-in of one byte is a byte that is not UTF-8 (U+FFFD itself takes three).
  if (cp == 0xFFFD && at - pos == 1) return 0;
  codePoint = cp;
  return at - pos;
}

// On false the list holds the code points decoded before the bad byte. Empty text gives true and
// an empty list.
bool DecodeUtf8(std::string_view text, std::vector<char32_t>& codePoints) {
  codePoints.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    const std::size_t length = DecodeUtf8At(text, i, cp);
    if (length == 0) return false;
    codePoints.push_back(cp);
    i += length;
  }
  return true;
}

// Recurses through items and members. Member order counts: {"a":1,"b":2} differs from
// {"b":2,"a":1}.
bool operator==(const Value& a, const Value& b) noexcept {
  return a.kind == b.kind && a.boolean == b.boolean && a.number == b.number && a.text == b.text && a.items == b.items &&
         a.keys == b.keys && a.members == b.members;
}

namespace {

// Good for one document, as pos_ is not set back to the start. text_ is only a view, so the
// caller's text must outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, StringForm form, int maxDepth) : text_(text), form_(form), maxDepth_(maxDepth) {}

  Value ParseDocument() {
    SkipBlanks();
    Value value = ParseValue(0);
    SkipBlanks();
    // Without this test "[] []" would be accepted on the strength of its first value.
    if (pos_ != text_.size()) Fail("texto após o fim do documento");
    return value;
  }

 private:
  // Reports pos_ as it stands, a byte offset from 0; callers that have already passed the bad
  // character step back before calling.
  [[noreturn]] void Fail(const std::string& what) const {
    throw EzelSerializerException("JSON inválido na posição " + std::to_string(pos_) + ": " + what);
  }

  bool AtEnd() const noexcept { return pos_ >= text_.size(); }
  // The '\0' given at the end matches none of the characters callers look for, so they need no end
  // test of their own.
  char Peek() const noexcept { return AtEnd() ? '\0' : text_[pos_]; }

  void SkipBlanks() noexcept {
    while (!AtEnd()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  void Expect(char c) {
    if (AtEnd() || text_[pos_] != c) Fail(std::string("esperado '") + c + "'");
    ++pos_;
  }

  // depth counts the arrays and objects already open, so only those two cases add one. Blanks must
  // be skipped before the call, since a blank would fall to ParseNumber and fail.
  Value ParseValue(int depth) {
    if (AtEnd()) Fail("fim inesperado do texto");
    switch (text_[pos_]) {
      case '[': return ParseArray(depth + 1);
      case '{': return ParseObject(depth + 1);
      case '"': {
        Value v;
        v.kind = Value::Kind::kString;
        v.text = ParseString();
        return v;
      }
      case 't': return ParseLiteral("true", Value::Kind::kBool, true);
      case 'f': return ParseLiteral("false", Value::Kind::kBool, false);
      case 'n': return ParseLiteral("null", Value::Kind::kNull, false);
      default: return ParseNumber();
    }
  }

  void CheckDepth(int depth) const {
    // Bounds the recursion, and with it the stack used. With maxDepth_ 2, [[1]] passes and the
    // third bracket of [[[1]]] throws.
    if (depth > maxDepth_) {
      throw EzelSerializerException("JSON aninhado além de " + std::to_string(maxDepth_) + " níveis");
    }
  }

  Value ParseArray(int depth) {
    CheckDepth(depth);
    Value v;
    v.kind = Value::Kind::kArray;
    ++pos_;
    SkipBlanks();
    // The empty array needs its own test because ParseValue refuses ']'. For the same reason [1,]
    // fails: after the comma a value must follow.
    if (Peek() == ']') {
      ++pos_;
      return v;
    }
    for (;;) {
      SkipBlanks();
      v.items.push_back(ParseValue(depth));
      SkipBlanks();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      Expect(']');
      return v;
    }
  }

  Value ParseObject(int depth) {
    CheckDepth(depth);
    Value v;
    v.kind = Value::Kind::kObject;
    ++pos_;
    SkipBlanks();
    if (Peek() == '}') {
      ++pos_;
      return v;
    }
    for (;;) {
      SkipBlanks();
      if (Peek() != '"') Fail("esperado nome de membro");
      // Each key is followed by its member before the next key is read, which keeps the two
      // vectors parallel; a failure in between discards the whole object.
      v.keys.push_back(ParseString());
      SkipBlanks();
      Expect(':');
      SkipBlanks();
      v.members.push_back(ParseValue(depth));
      SkipBlanks();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      Expect('}');
      return v;
    }
  }

  Value ParseLiteral(std::string_view word, Value::Kind kind, bool boolean) {
    // Near the end substr gives a shorter piece, so a cut word such as "tr" simply compares
    // unequal.
    if (text_.substr(pos_, word.size()) != word) Fail("valor desconhecido");
    pos_ += word.size();
    Value v;
    v.kind = kind;
    v.boolean = boolean;
    return v;
  }

  static bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

  // Checks the JSON grammar before converting, because from_chars alone would also take forms JSON
  // forbids, such as "1." or "inf". A leading zero ends the integer part: in 012 the caller meets
  // the 1 and fails.
  Value ParseNumber() {
    const std::size_t start = pos_;
    if (Peek() == '-') ++pos_;
    if (Peek() == '0') {
      ++pos_;
    } else if (IsDigit(Peek())) {
      while (IsDigit(Peek())) ++pos_;
    } else {
      Fail("valor esperado");
    }
    if (Peek() == '.') {
      ++pos_;
      if (!IsDigit(Peek())) Fail("dígito esperado");
      while (IsDigit(Peek())) ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!IsDigit(Peek())) Fail("dígito esperado");
      while (IsDigit(Peek())) ++pos_;
    }
    Value v;
    v.kind = Value::Kind::kNumber;
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    auto [end, ec] = std::from_chars(first, last, v.number);
    if (ec == std::errc::result_out_of_range && end == last) {
      // Out of range both ways: a number too small to hold is zero, one too
      // large the largest of its sign.
      v.number = Underflows(first, last) ? 0.0 : (*first == '-') ? -1e308 : 1e308;
    } else if (ec != std::errc() || end != last) {
      // Makes the error point at the start of the number instead of its end.
      pos_ = start;
      Fail("número inválido");
    }
    return v;
  }

  // Whether a number the parser found out of range is below the smallest
  // (its first significant digit stands below the units place even with
  // the exponent), rather than above the largest.
  static bool Underflows(const char* first, const char* last) {
    // Compares magnitudes by decimal place alone. 1e400 has place 0 and exponent 400, sum 400, so
    // it is too large; 0.001e-400 has place -3, sum -403, so it is too small.
    if (first != last && *first == '-') ++first;
    long long place = 0;  // the place of the first significant digit (0 = units)
    bool seen = false, point = false;
    long long integerDigits = 0, leadingFractionZeros = 0;
    const char* p = first;
    for (; p != last && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        point = true;
        continue;
      }
      if (!seen && *p == '0') {
        if (point) ++leadingFractionZeros;
        continue;
      }
      if (!seen) {
        seen = true;
        if (point) place = -(leadingFractionZeros + 1);
      }
      if (!point) ++integerDigits;
    }
    if (!seen) return true;  // zero
    if (integerDigits > 0) place = integerDigits - 1;
    long long exponent = 0;
    if (p != last) {
      ++p;
      bool negative = false;
      if (p != last && (*p == '+' || *p == '-')) negative = *p++ == '-';
      // The cap keeps a very long exponent from overflowing the integer; the sign of the sum in
      // the return still comes from the exponent for numbers of ordinary length.
      for (; p != last; ++p) exponent = std::min<long long>(exponent * 10 + (*p - '0'), 1000000000LL);
      if (negative) exponent = -exponent;
    }
    return place + exponent < 0;
  }

  unsigned ParseHex4() {
    if (pos_ + 4 > text_.size()) Fail("escape \\u incompleto");
    unsigned value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        // Steps back so the error names the offending character.
        --pos_;
        Fail("dígito hexadecimal esperado");
      }
    }
    return value;
  }

  // Everything but '"' and '\' is taken as it stands, raw control
  // characters included.
  std::string ParseString() {
    ++pos_;  // opening quote
    std::string out;
    // The offsets belong to one string; those of an earlier key or value would mislead
    // BytesFromChars.
    rawBytes_.clear();
    for (;;) {
      if (AtEnd()) Fail("texto sem aspas de fechamento");
      const char c = text_[pos_++];
      if (c == '"') break;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (AtEnd()) Fail("escape incompleto");
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t cp = ParseHex4();
          if (cp >= kRawByteEscapeBase + 0x80 && cp <= kRawByteEscapeBase + 0xFF) {
            rawBytes_.push_back(out.size());
            out += static_cast<char>(cp - kRawByteEscapeBase);
            break;
          }
          if (cp >= 0xDC00 && cp <= 0xDFFF) Fail("surrogate UTF-16 isolado");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") Fail("surrogate UTF-16 isolado");
            pos_ += 2;
            const char32_t low = ParseHex4();
            if (low < 0xDC00 || low > 0xDFFF) Fail("surrogate UTF-16 isolado");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          codepage::AppendUtf8(out, cp);
          break;
        }
        default: --pos_; Fail("escape desconhecido");
      }
    }
    return form_ == StringForm::kBytePerChar ? BytesFromChars(std::move(out)) : out;
  }

  // Undoes the byte-per-character form: when every character is below 256
  // and the bytes between escaped raw bytes make UTF-8, they are the text;
  // otherwise the text was not written that way and stays as it is.
  std::string BytesFromChars(std::string text) const {
    // For "ç" the text holds the characters U+00C3 and U+00A7; they become the bytes C3 A7, which
    // are valid UTF-8 and so are the result. A text with a plain U+00E9 gives the lone byte E9,
    // fails the check and is returned as it was.
    std::string bytes;
    bytes.reserve(text.size());
    std::size_t runStart = 0;
    auto runIsUtf8 = [&] {
      const std::string_view run = std::string_view(bytes).substr(runStart);
      char32_t cp;
      for (std::size_t i = 0; i < run.size();) {
        const std::size_t length = DecodeUtf8At(run, i, cp);
        if (length == 0) return false;
        i += length;
      }
      return true;
    };
    std::size_t nextRaw = 0;
    for (std::size_t i = 0; i < text.size();) {
      if (nextRaw < rawBytes_.size() && rawBytes_[nextRaw] == i) {
        // The run before an escaped byte is checked by itself, since that byte is not valid UTF-8
        // and would spoil the check. The next run starts after it.
        if (!runIsUtf8()) return text;
        bytes += text[i++];
        ++nextRaw;
        runStart = bytes.size();
        continue;
      }
      // A character never takes in an escaped byte after it.
      const std::size_t end = nextRaw < rawBytes_.size() ? rawBytes_[nextRaw] : text.size();
      char32_t cp;
      const std::size_t length = DecodeUtf8At(std::string_view(text).substr(0, end), i, cp);
      // One character above U+00FF is enough to show the text is not in this form.
      if (length == 0 || cp > 0xFF) return text;
      bytes += static_cast<char>(cp);
      i += length;
    }
    if (!runIsUtf8()) return text;
    return bytes;
  }

  std::string_view text_;
  StringForm form_;
  int maxDepth_;
  std::size_t pos_ = 0;
  std::vector<std::size_t> rawBytes_;  // offsets in the current string of escaped raw bytes
};

}  // namespace

Value Parse(std::string_view text, StringForm form, int maxDepth) {
  return Parser(text, form, maxDepth).ParseDocument();
}

}  // namespace zel::serializer_json
