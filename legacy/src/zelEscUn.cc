// Entity escaping and unescaping, the old value scrambler and stored values.
#include <array>
#include <cstdint>

#include "legacy/zelUtils.h"
#include "zel/platform/codepage.h"
#include "zel/platform/secret.h"

namespace zel::gov {
namespace {

// One row serves both directions: Escape compares the input with name and writes code as a decimal
// reference, while Unescape compares a token with name and writes code as UTF-8. Names are
// compared with case, which is what keeps "&eacute;" (233) and "&Eacute;" (201) apart.
struct Entity {
  std::string_view name;  // with "&" and ";"
  char32_t code;
};

// The order matters: escape takes the first entry that matches.
constexpr std::array<Entity, 68> kEntities = {{
    {"&lt;", U'<'},
    {"&gt;", U'>'},
    {"&amp;", U'&'},
    {"&aacute;", 225},
    {"&Aacute;", 193},
    {"&acirc;", 226},
    {"&Acirc;", 194},
    {"&agrave;", 224},
    {"&Agrave;", 192},
    {"&atilde;", 227},
    {"&Atilde;", 195},
    {"&aring;", 229},
    {"&Aring;", 197},
    {"&auml;", 228},
    {"&Auml;", 196},
    {"&aelig;", 230},
    {"&AElig;", 198},
    {"&ccedil;", 231},
    {"&Ccedil;", 199},
    {"&eacute;", 233},
    {"&Eacute;", 201},
    {"&ecirc;", 234},
    {"&Ecirc;", 202},
    {"&egrave;", 232},
    {"&Egrave;", 200},
    {"&euml;", 235},
    {"&Euml;", 203},
    {"&eth;", 240},
    {"&ETH;", 208},
    {"&iacute;", 237},
    {"&Iacute;", 205},
    {"&icirc;", 238},
    {"&Icirc;", 206},
    {"&igrave;", 236},
    {"&Igrave;", 204},
    {"&iuml;", 239},
    {"&Iuml;", 207},
    {"&oacute;", 243},
    {"&Oacute;", 211},
    {"&ocirc;", 244},
    {"&Ocirc;", 212},
    {"&otilde;", 245},
    {"&Otilde;", 213},
    {"&ograve;", 242},
    {"&Ograve;", 210},
    {"&oslash;", 248},
    {"&Oslash;", 216},
    {"&ouml;", 246},
    {"&Ouml;", 214},
    {"&uacute;", 250},
    {"&Uacute;", 218},
    {"&ucirc;", 251},
    {"&Ucirc;", 219},
    {"&ugrave;", 249},
    {"&Ugrave;", 217},
    {"&uuml;", 252},
    {"&Uuml;", 220},
    {"&ntilde;", 241},
    {"&Ntilde;", 209},
    {"&yacute;", 253},
    {"&Yacute;", 221},
    {"&thorn;", 254},
    {"&THORN;", 222},
    {"&reg;", 174},
    {"&copy;", 169},
    {"&szlig;", 223},
    // Read back only.
    {"&nbsp;", U' '},
    {"&quot;", U'"'},
}};
// Escape searches just these leading rows, so the read-back rows must stay at the end of the
// table. A new two-way entity goes in before them and raises both this count and the array size.
// As an example, Escape turns "&quot;" into "&amp;quot;", and Unescape gives "&quot;" back.
constexpr std::size_t kEscapeEntities = 66;

bool IsNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The code of "&#N;" or "&#xH;" (token without "&#" and ";"), or 0 when the
// digits are not a number; surrogate halves pass through for pairing.
std::uint32_t NumericCode(std::string_view digits) {
  // The prefix x or X selects base 16, so "65" and "x41" both give 65. In base 10 the letters a to
  // f fail the digit test below and the whole number is refused.
  int base = 10;
  if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  // Leading zeros count towards the eight digits, so "000000065" gives 0 although its value is
  // small.
  if (digits.empty() || digits.size() > 8) return 0;
  std::uint32_t value = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'                 ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
    if (d < 0) return 0;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
    // Checking after each digit also keeps the arithmetic in range: the value carried into the
    // next step is at most 0x10FFFF, and sixteen times that fits easily in 32 bits.
    if (value > 0x10FFFF) return 0;
  }
  return value;
}

// Scrambler alphabets: each plain character trades places with the one at
// the same position of its substitute alphabet. The four are disjoint, so
// scrambling twice gives the text back and no character is ever dropped.
constexpr std::u32string_view kPlano1 = U"ABCDEFGHIJKLMNOPQRSTUVWXYZ .,;:-_/@!?#";
constexpr std::u32string_view kTroca1 = U"ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞßàáâãäåæ";
constexpr std::u32string_view kPlano2 = U"abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::u32string_view kTroca2 = U"çèéêëìíîïðñòóôõöøùúûüýþÿ¡¢£¤¥¦©«¬®°±";
static_assert(kPlano1.size() == kTroca1.size() && kPlano2.size() == kTroca2.size());
// The mark tells scrambled text from plain text. Its characters all belong to kPlano2, so in a
// stored value it appears as their partners from kTroca2 and shows up again after one more pass of
// Crypto.
constexpr std::u32string_view kMarca = U"k7q2zx9wm4v0hd8r3tj";
static_assert(kMarca.size() == 19);

// Works on code points, because the partner of an ASCII letter takes two bytes in UTF-8. "Ab"
// becomes "Àè", and a second pass gives "Ab" again. Characters outside the four alphabets, such as
// a line break, stay as they are, so the number of characters does not change.
std::u32string Crypto(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    std::size_t at;
    if ((at = kPlano1.find(c)) != std::u32string_view::npos) out.push_back(kTroca1[at]);
    else if ((at = kTroca1.find(c)) != std::u32string_view::npos) out.push_back(kPlano1[at]);
    else if ((at = kPlano2.find(c)) != std::u32string_view::npos) out.push_back(kTroca2[at]);
    else if ((at = kTroca2.find(c)) != std::u32string_view::npos) out.push_back(kPlano2[at]);
    else out.push_back(c);
  }
  return out;
}

std::u32string InsertTag(std::u32string_view text) {
  // Half the length, halves rounded to the even neighbour.
  std::size_t n = text.size() / 2;
  // Seven characters give n = 3, raised to 4; five give 2, which is already even; six give 3, kept
  // because nothing was rounded. Decrypt searches for the mark, so reading does not depend on this
  // position.
  if (text.size() % 2 == 1 && n % 2 == 1) ++n;
  std::u32string out(text.substr(0, n));
  out += kMarca;
  out += text.substr(n);
  return out;
}

}  // namespace

// The order of the passes shapes the result. "&lt;" is replaced before "&amp;", so "&amp;lt;" ends
// as "&lt;" and not as "<".
std::string CaracteresParser(const std::string& aText) {
  std::string text = ReplaceAll(aText, "&lt;", "<");
  text = ReplaceAll(std::move(text), "&gt;", ">");
  text = ReplaceAll(std::move(text), "&amp;", "&");
  text = ReplaceAll(std::move(text), "&quot;", "\"");
  return ReplaceAll(std::move(text), "&#39;", "'");
}

std::string TzelEscUn::getContainer(const TzelStringStream& aStream) { return aStream.DataString(); }
std::string TzelEscUn::getContainer(const TStringList& aList) { return aList.Text(); }

// Overwrites from the start and then cuts the stream to the new length. Without the SetSize call,
// the tail of a longer old text would remain after a shorter new one.
void TzelEscUn::setContainer(TzelStringStream& aStream, const std::string& aText) {
  aStream.SetPosition(0);
  aStream.WriteString(aText);
  aStream.SetSize(aText.size());
}

// The text goes in through a single Add call, not one call per line.
void TzelEscUn::setContainer(TStringList& aList, const std::string& aText) {
  aList.Clear();
  aList.Add(aText);
}

// The container overloads read the whole content as one string, convert it and put it back, so an
// entity is recognised wherever it lies in the container.
void TzelEscUn::escape(TzelStringStream& aStream) { setContainer(aStream, Escape(getContainer(aStream))); }
void TzelEscUn::escape(TStringList& aList) { setContainer(aList, Escape(getContainer(aList))); }
void TzelEscUn::escape(std::string& aText) { aText = Escape(aText); }
void TzelEscUn::unescape(TzelStringStream& aStream) { setContainer(aStream, Unescape(getContainer(aStream))); }
void TzelEscUn::unescape(TStringList& aList) { setContainer(aList, Unescape(getContainer(aList))); }
void TzelEscUn::unescape(std::string& aText) { aText = Unescape(aText); }

// Makes the text pure ASCII while leaving existing references intact: "é" and "&eacute;" both
// become "&#233;", and "&lt;" stays. Running it on its own output changes nothing.
std::string TzelEscUn::Escape(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  std::size_t i = 0;
  while (i < aText.size()) {
    const auto b = static_cast<unsigned char>(aText[i]);
    // NextCodePoint moves i past the bytes it reads, which is why this branch continues without
    // advancing i itself.
    if (b >= 0x80) {
      // One reference per character, also beyond U+FFFF (never two halves).
      const char32_t code = codepage::NextCodePoint(aText, i);
      out += "&#" + std::to_string(static_cast<std::uint32_t>(code)) + ";";
      continue;
    }
    // ASCII is copied through, a bare "<" included. The "&" of "&#" is copied too, so "&#233;"
    // does not turn into "&amp;#233;".
    if (aText[i] != '&' || (i + 1 < aText.size() && aText[i + 1] == '#')) {
      out += aText[i++];
      continue;
    }
    const std::size_t semi = aText.find(';', i);
    // With no ";" ahead the piece is empty, the search is skipped and the "&" is escaped: "AT&T"
    // becomes "AT&amp;T".
    const std::string_view piece = semi == std::string_view::npos ? std::string_view() : aText.substr(i, semi - i + 1);
    const Entity* found = nullptr;
    for (std::size_t k = 0; k < kEscapeEntities && !piece.empty(); ++k) {
      if (piece == kEntities[k].name) {
        found = &kEntities[k];
        break;
      }
    }
    if (found == nullptr) {
      out += "&amp;";
      ++i;
    } else if (found->code == U'<' || found->code == U'>' || found->code == U'&') {
      // Copying the "&" is enough, since the following rounds copy the rest, such as "lt;", as
      // ordinary text.
      out += '&';
      ++i;
    } else {
      out += "&#" + std::to_string(static_cast<std::uint32_t>(found->code)) + ";";
      i += piece.size();
    }
  }
  return out;
}

// Decodes in one pass and never scans its output again, so "&amp;lt;" gives "&lt;". Characters
// beyond U+FFFF may come as two surrogate references; the first is held back until the next token
// shows whether its partner follows directly.
std::string TzelEscUn::Unescape(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  std::size_t i = 0;
  char32_t pendingHigh = 0;  // a high surrogate reference waiting for its low half
  std::string pendingText;
  auto flushHigh = [&] {
    if (pendingHigh != 0) out += pendingText;  // an unpaired half stays as written
    pendingHigh = 0;
    pendingText.clear();
  };
  while (i < aText.size()) {
    const std::size_t amp = aText.find('&', i);
    if (amp == std::string_view::npos) {
      flushHigh();
      out.append(aText.substr(i));
      break;
    }
    // Text between two references means that the halves are not adjacent, so the waiting one is
    // written out before that text to keep the order.
    if (amp > i) flushHigh();
    out.append(aText.substr(i, amp - i));
    // A reference is "&" name-or-number ";"; anything else is a plain "&".
    std::size_t end = amp + 1;
    if (end < aText.size() && aText[end] == '#') ++end;
    while (end < aText.size() && IsNameChar(aText[end])) ++end;
    // Covers a missing ";" and the empty "&;". Just the "&" is consumed, so the characters after
    // it are scanned again and may start a reference of their own.
    if (end >= aText.size() || aText[end] != ';' || end == amp + 1) {
      flushHigh();
      out += '&';
      i = amp + 1;
      continue;
    }
    const std::string_view token = aText.substr(amp, end - amp + 1);
    i = end + 1;
    if (token[1] == '#') {
      const std::uint32_t code = NumericCode(token.substr(2, token.size() - 3));
      if (code >= 0xDC00 && code <= 0xDFFF && pendingHigh != 0) {
        // For "&#55357;&#56832;" the halves are 0xD83D and 0xDE00, giving 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600.
        const char32_t full = 0x10000 + ((pendingHigh - 0xD800) << 10) + (code - 0xDC00);
        pendingHigh = 0;
        pendingText.clear();
        codepage::AppendUtf8(out, full);
        continue;
      }
      // A second high half lands here as well: the earlier one is written as it stood and the new
      // one starts waiting.
      flushHigh();
      if (code >= 0xD800 && code <= 0xDBFF) {
        pendingHigh = static_cast<char32_t>(code);
        pendingText = std::string(token);
      } else if (codepage::IsXmlChar(code)) {
        codepage::AppendUtf8(out, static_cast<char32_t>(code));
      } else {
        // References that name no permitted character, among them a lone low half and numbers
        // NumericCode refused, stay in the text as written.
        out.append(token);
      }
      continue;
    }
    flushHigh();
    for (const Entity& e : kEntities) {
      if (token == e.name) {
        codepage::AppendUtf8(out, e.code);
        break;
      }
    }
    // An unknown name is dropped.
  }
  flushHigh();
  return out;
}

// Values that already carry the mark come back unchanged, so encrypting twice does not scramble
// twice. The mark goes in before the scrambling, so "ab" is stored as "ç", the scrambled mark and
// "è".
std::string TzelCriptografia::Encrypt(const std::string& aValue) {
  if (aValue.empty() || isCrypto(aValue)) return aValue;
  return codepage::EncodeUtf8(Crypto(InsertTag(codepage::DecodeUtf8(aValue))));
}

std::string TzelCriptografia::Decrypt(const std::string& aValue) {
  if (aValue.empty() || !isCrypto(aValue)) return aValue;
  std::u32string plain = Crypto(codepage::DecodeUtf8(aValue));
  // The isCrypto test above guarantees that the mark is found; without it, find could return npos
  // and erase would throw.
  plain.erase(plain.find(kMarca), kMarca.size());
  return codepage::EncodeUtf8(plain);
}

// Scrambling is its own inverse, so one pass over a scrambled value exposes the mark. Plain text
// that contains the mark itself is not taken as scrambled, because the pass changes those letters.
bool TzelCriptografia::isCrypto(const std::string& aValue) {
  return Crypto(codepage::DecodeUtf8(aValue)).find(kMarca) != std::u32string::npos;
}

std::string StoreValue(const std::string& aPlain, const std::string& aSection, const std::string& aIdent) {
  return secret::Protect(aPlain, aSection, aIdent);
}

// Reads three forms: protected values as StoreValue writes them, values from the old scrambler,
// and plain text, which Decrypt returns unchanged. Pass the same section and key name as when
// storing.
std::string ReadStoredValue(const std::string& aStored, const std::string& aSection, const std::string& aIdent) {
  if (secret::IsProtected(aStored)) return secret::Unprotect(aStored, aSection, aIdent);
  return TzelCriptografia::Decrypt(aStored);
}

}  // namespace zel::gov
