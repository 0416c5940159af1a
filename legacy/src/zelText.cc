// Small text helpers and the CPF and CNPJ checks.
#include <chrono>
#include <thread>

#include "legacy/zelUtils.h"
#include "zel/platform/codepage.h"

namespace zel::gov {
namespace {

// Both tables are paired by position: the character at index i here is replaced by the one at
// index i in kSemAcentos. An insertion or removal must be made at the same index in both, because
// the assert compares only their lengths.
constexpr std::u32string_view kAcentos = U"áéíóúàèìòùâêîôûäëïöüãõñçÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÃÕÑÇºª";
constexpr std::u32string_view kSemAcentos = U"aeiouaeiouaeiouaeiouaoncAEIOUAEIOUAEIOUAEIOUAONCoa";
static_assert(kAcentos.size() == kSemAcentos.size());

char32_t SemAcento(char32_t c) {
  std::size_t at = kAcentos.find(c);
  return at == std::u32string_view::npos ? c : kSemAcentos[at];
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Returns the raw weighted sum, and callers reduce it modulo 11 themselves. The first n characters
// must exist and be digits, since neither is checked here.
int CheckDigit(std::string_view digits, const int* weights, std::size_t n) {
  int sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += (digits[i] - '0') * weights[i];
  return sum;
}

}  // namespace

// Removes only the first occurrence, so ValidaCPF calls it once for each separator. An empty aSub
// leaves the text unchanged.
std::string EraseSubStr(const std::string& aText, const std::string& aSub) {
  std::size_t at = aSub.empty() ? std::string::npos : aText.find(aSub);
  if (at == std::string::npos) return aText;
  std::string out = aText;
  out.erase(at, aSub.size());
  return out;
}

int strRepeatedCount(const std::string& aSub, const std::string& aText) {
  if (aSub.empty()) return 0;
  std::string text = aText;
  int count = 0;
  // Each search restarts on the shortened text, so matches formed by an erasure count too: "ab" in
  // "aabb" gives 2.
  for (std::size_t at; (at = text.find(aSub)) != std::string::npos;) {
    text.erase(at, aSub.size());
    ++count;
  }
  return count;
}

// The position is 1-based and counted in code points, not bytes, which leaves 0 free to mean not
// found. An empty aSub gives 1.
int PosStr(const std::string& aSub, const std::string& aText) {
  std::u32string text = codepage::DecodeUtf8(aText), sub = codepage::DecodeUtf8(aSub);
  std::size_t at = text.find(sub);
  return at == std::u32string::npos ? 0 : static_cast<int>(at) + 1;
}

std::string BuscaCaracteresValidos(const std::string& aText, const std::string& aValidos) {
  std::u32string validos = codepage::DecodeUtf8(aValidos);
  std::u32string out;
  for (char32_t c : codepage::DecodeUtf8(aText)) {
    if (validos.find(c) != std::u32string::npos) out.push_back(c);
  }
  return codepage::EncodeUtf8(out);
}

// Pads by code points, so accented letters count once: "7" with length 3 becomes "007". Longer
// text is never cut.
std::string Czro(const std::string& aText, int aLength) {
  const int length = static_cast<int>(codepage::DecodeUtf8(aText).size());
  if (length >= aLength) return aText;
  return std::string(static_cast<std::size_t>(aLength - length), '0') + aText;
}

std::string RemoveAcentos(const std::string& aText) {
  std::u32string text = codepage::DecodeUtf8(aText);
  for (char32_t& c : text) c = SemAcento(c);
  return codepage::EncodeUtf8(text);
}

std::string RemoveCharEspecial(const std::string& aText) {
  std::u32string text = codepage::DecodeUtf8(aText);
  for (char32_t& c : text) c = (c == U'-' || c == U'/') ? U' ' : SemAcento(c);
  // Text that already holds "&amp;" is escaped again, so apply this once.
  return ReplaceAll(ReplaceAll(codepage::EncodeUtf8(text), "§", "Par."), "&", "&amp;");
}

std::uint32_t ElfHash(const std::string& aText) {
  std::uint32_t h = 0;
  auto step = [&h](std::uint32_t unit) {
    h = (h << 4) + unit;
    const std::uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    // Clearing the top four bits keeps the hash within 28 bits, so the next shift loses nothing.
    h &= ~g;
  };
  for (const char16_t unit : codepage::Utf8ToUtf16(aText)) step(unit);
  return h;
}

std::int64_t WaitFor(std::int64_t aMilliseconds) {
  const auto start = std::chrono::steady_clock::now();
  if (aMilliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(aMilliseconds));
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

bool ValidaCPF(const std::string& aText) {
  if (aText.empty()) return false;
  const char first = aText[0];
  std::string cpf = EraseSubStr(EraseSubStr(EraseSubStr(aText, "."), "."), "-");
  // Only the first eleven characters count; anything shorter is no CPF.
  if (cpf.size() < 11 || !AllDigits(std::string_view(cpf).substr(0, 11))) return false;
  // A single repeated digit must be rejected separately, because 111.111.111-11 satisfies both
  // check digits.
  if (cpf.find_first_not_of(first) == std::string::npos) return false;
  static constexpr int kPeso1[] = {10, 9, 8, 7, 6, 5, 4, 3, 2};
  static constexpr int kPeso2[] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
  // A sum of 295 leaves 9, giving digit 2. Remainders 0 and 1 yield 11 and 10, which the last two
  // modulos turn into 0.
  const int d1 = (11 - CheckDigit(cpf, kPeso1, 9) % 11) % 11 % 10;
  if (cpf[9] - '0' != d1) return false;
  const int d2 = (11 - CheckDigit(cpf, kPeso2, 10) % 11) % 11 % 10;
  return cpf[10] - '0' == d2;
}

bool ValidaCNPJ(const std::string& aText) {
  std::string cnpj = BuscaCaracteresValidos(aText, "0123456789");
  // The length test comes first, so cnpj[0] is never read from an empty string.
  if (cnpj.size() != 14 || cnpj.find_first_not_of(cnpj[0]) == std::string::npos) return false;
  static constexpr int kPeso1[] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  static constexpr int kPeso2[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  auto digit = [](int sum) {
    const int r = sum % 11;
    return r < 2 ? 0 : 11 - r;
  };
  // The second sum covers 13 digits, including the first check digit.
  return cnpj[12] - '0' == digit(CheckDigit(cnpj, kPeso1, 12)) && cnpj[13] - '0' == digit(CheckDigit(cnpj, kPeso2, 13));
}

}  // namespace zel::gov
