/*
 * Encoding packs each three bytes into 24 bits and writes them as four 6-bit characters. Decoding
 * runs the other way through a bit accumulator: Base64Value turns each character into six bits, a
 * skip or a refusal according to the mode, and a byte leaves as soon as eight bits are there.
 * Length, padding and stray bits are judged only after the last character.
 */
#include "zel/platform/base64.h"

#include <cstdint>

namespace zel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kSkip = -2;
constexpr int kInvalid = -1;

int Base64Value(char c, Base64Mode mode) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (mode == Base64Mode::kTolerant && c == '-') return 62;
  if (mode == Base64Mode::kTolerant && c == '_') return 63;
  if (mode != Base64Mode::kCanonical && (c == '\r' || c == '\n' || c == ' ' || c == '\t')) return kSkip;
  return kInvalid;
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  // Unsigned, so a byte from 0x80 up is not sign-extended over its neighbours when shifted and
  // joined.
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left fills two characters; the low four bits of the second are zero, which kCanonical
  // checks when decoding.
  if (size - i == 1) {
    const unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text, Base64Mode mode, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<std::string> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t symbols = 0;  // alphabet characters seen
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      ++padding;
      continue;
    }
    int v = Base64Value(c, mode);
    if (v == kSkip) continue;
    if (v == kInvalid) return fail("caractere inválido na posição " + std::to_string(i + 1));
    if (padding > 0) return fail("dados depois do preenchimento na posição " + std::to_string(i + 1));
    ++symbols;
    // Never cleared: used bits drift upward and fall off the unsigned top, and the 0xFF mask below
    // picks out just the new byte.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  std::size_t rest = symbols % 4;
  // A lone character carries six bits, too few for a byte.
  if (rest == 1) return fail("tamanho errado: um caractere final sozinho");
  std::size_t expectedPadding = rest == 0 ? 0 : 4 - rest;
  // Too many "=" fail in every mode; too few pass only in kTolerant, so "QQ=" gives "A" there.
  if (padding > expectedPadding) return fail("preenchimento errado");
  if (mode != Base64Mode::kTolerant && padding != expectedPadding) {
    return fail(padding == 0 ? "tamanho errado: falta o preenchimento" : "preenchimento errado");
  }
  // "QR==" leaves bits = 4 holding 0001, so kCanonical refuses it; the other modes return "A", as
  // for "QQ==".
  if (mode == Base64Mode::kCanonical && (buffer & ((1u << bits) - 1)) != 0) {
    return fail("bits depois do último byte");
  }
  return out;
}

}  // namespace zel
