// Field and part classes of the CF-e dataset model.
#include <cstdint>
#include <cstring>

#include "cfesat/zelCFeSatDataSets.h"
#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatUtils.h"
#include "zel/platform/codepage.h"
#include "zel/platform/format.h"
#include "zelCFeSatDataSetsInterno.h"
#include "zelgov/zelGovX.h"

namespace zel {

namespace {

// "U+0001": how a refused character is named, never the raw character.
std::string NomeCaractere(char32_t cp) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string nome = "U+";
  // The loop takes four hex digits from the high nibble down, so 0x1F gives "U+001F" and 0xFFFE
  // gives "U+FFFE". A code point above 0xFFFF would lose its upper digits; the callers pass only
  // C0 controls and the two values from NaoCaractere.
  for (int shift = 12; shift >= 0; shift -= 4) nome += kHex[(cp >> shift) & 0xF];
  return nome;
}

// U+FFFE and U+FFFF in valid UTF-8 (EF BF BE, EF BF BF); 0 when absent.
// Surrogates and other broken sequences never get this far.
char32_t NaoCaractere(std::string_view utf8) {
  // Only the lead byte is searched for. Other characters also start with EF, so a hit that fails
  // the test below resumes one byte further on.
  for (std::size_t i = utf8.find('\xEF'); i != std::string_view::npos; i = utf8.find('\xEF', i + 1)) {
    if (i + 2 < utf8.size() && utf8[i + 1] == '\xBF' && (utf8[i + 2] == '\xBE' || utf8[i + 2] == '\xBF')) {
      return utf8[i + 2] == '\xBE' ? 0xFFFE : 0xFFFF;
    }
  }
  return 0;
}

std::size_t QuantidadeCaracteres(std::string_view utf8) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted, so each character counts once,
  // at its lead byte: "é" (C3 A9) adds 1, not 2.
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The value's bytes, eight at a time (overlapping at the end): whether any
// has the high bit set, and whether any is below 0x20 (exact for the yes/no
// answer). C0 controls are the same bytes in UTF-8 and windows-1252.
struct TVarredura {
  bool alto = false;
  bool controle = false;
};

inline TVarredura Varrer(std::string_view valor) {
  constexpr std::uint64_t kUns = 0x0101010101010101ull;
  constexpr std::uint64_t kAltos = 0x8080808080808080ull;
  const char* p = valor.data();
  const std::size_t n = valor.size();
  std::uint64_t bits = 0;
  std::uint64_t baixos = 0;
  // Subtracting 0x20 from each byte sets its high bit when the byte was smaller: 0x1F becomes
  // 0xFF, while 0x20 becomes 0. The "& ~w" drops bytes whose high bit was already set. A borrow
  // can mark the byte above a control too, but only when a control is really there, so the yes/no
  // answer holds.
  auto palavra = [&](std::uint64_t w) {
    bits |= w;
    baixos |= (w - kUns * 0x20) & ~w;
  };
  if (n >= 8) {
    // The strict "<" leaves the last block to the load after the loop, which ends exactly at the
    // value's end. With n = 20 the loads start at 0, 8 and 12; with n = 8 the loop does not run.
    for (std::size_t i = 0; i + 8 < n; i += 8) palavra(detail::Carregar8(p + i));
    palavra(detail::Carregar8(p + n - 8));
  } else if (n >= 4) {
    // For 4 to 7 bytes two loads fill the two halves of one word; with n = 5 they cover bytes 0-3
    // and 1-4.
    palavra(detail::Carregar4(p) | std::uint64_t(detail::Carregar4(p + n - 4)) << 32);
  } else {
    // Reached with 0 to 3 bytes. An empty value leaves both flags false, and 0x80 is used as the
    // mark because the final mask looks at the high bits.
    for (std::size_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(p[i]);
      bits |= b;
      baixos |= b < 0x20 ? 0x80u : 0u;
    }
  }
  return {(bits & kAltos) != 0, (baixos & kAltos) != 0};
}

}  // namespace

// TCampoXmlCFeSat ------------------------------------------------------------------

TCampoXmlCFeSat::TCampoXmlCFeSat(std::string aFieldName, int aSize)
    : data::TStringField(std::move(aFieldName), aSize) {}

TCampoXmlCFeSat::~TCampoXmlCFeSat() = default;

std::string TCampoXmlCFeSat::GetDica() const { return FDica; }
bool TCampoXmlCFeSat::GetGeraTagVazia() const { return FGeraTagVazia; }
std::string TCampoXmlCFeSat::GetTagXML() const { return FTagXML; }
std::string TCampoXmlCFeSat::GetTpNode() const { return FTpNode; }
void TCampoXmlCFeSat::SetTpNode(const std::string& Value) {
  // FTpNode and FElemento must change together; the comparison is exact, so "Elemento" would count
  // as not an element.
  FTpNode = Value;
  FElemento = Value == "elemento";
}
void TCampoXmlCFeSat::SetTagXml(const std::string& Value) { FTagXML = Value; }
void TCampoXmlCFeSat::SetGeraTagVazia(bool Value) { FGeraTagVazia = Value; }
void TCampoXmlCFeSat::SetDica(const std::string& Value) { FDica = Value; }

std::string TCampoXmlCFeSat::GetEnumText() const { return FEnum.Text(); }

void TCampoXmlCFeSat::SetEnum(const std::string& Value) {
  for (std::string& item : GetGovUtils().ParseString(Value, ",")) {
    // The folded copy has to be made before the move, which leaves item without its text. FEnum
    // keeps the spelling as given for GetEnumText, and FEnumDobrado serves the comparison in
    // ValidarConteudo.
    FEnumDobrado.push_back(detail::FoldCase(item));
    FEnum.Add(std::move(item));
  }
}

void TCampoXmlCFeSat::ValidarConteudo() {
  // A field without a list accepts anything, and an empty value passes even when there is a list.
  if (FEnum.Count() == 0) return;
  const std::string_view value = AsStringView();
  if (value.empty()) return;
  for (const std::string& item : FEnumDobrado) {
    if (detail::IgualDobrado(value, item)) return;
  }
  throw EzelCFeSatConteudoInvalidoException(Format("Conteúdo %s é inválido para o campo %s [%s].\r\nDica: %s",
                                                   {std::string(value), FieldName(), DisplayLabel(), GetDica()}),
                                            FDiretorioLogErro);
}

void TCampoXmlCFeSat::RecusarCaractere(char32_t aCaractere) const {
  // Does not return, so Normalize can call it in mid-loop. A field outside a dataset is reported
  // with an empty part name.
  throw EzelCFeSatConteudoInvalidoException(
      Format("Caractere %s não é permitido em XML: campo %s [%s] da parte %s.",
             {NomeCaractere(aCaractere), FieldName(), DisplayLabel(), DataSet() ? DataSet()->Name() : std::string()}),
      FDiretorioLogErro);
}

void TCampoXmlCFeSat::RecusarTamanho(std::size_t aCaracteres) const {
  throw EzelCFeSatConteudoInvalidoException(
      Format("Conteúdo com %d caracteres excede o tamanho %d do campo %s [%s] da parte %s.\r\nDica: %s",
             {static_cast<long>(aCaracteres), Size(), FieldName(), DisplayLabel(),
              DataSet() ? DataSet()->Name() : std::string(), GetDica()}),
      FDiretorioLogErro);
}

std::string TCampoXmlCFeSat::Normalize(std::string_view value) const {
  // One scan decides the path. Controls are refused before the encoding is looked at, and plain
  // ASCII never pays for decoding or character counting.
  const TVarredura varredura = Varrer(value);
  if (varredura.controle) {
    // Tab, line feed and carriage return also set the flag, so this second pass finds out whether
    // a forbidden control is present.
    for (char c : value) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') RecusarCaractere(b);
    }
  }
  if (varredura.alto) return NormalizarNaoAscii(value);
  // ASCII: one byte per character.
  const int tamanho = Size();
  // A size of zero or less means no limit. With size 5, "ABCDEFG" is cut to "ABCDE" in a free-text
  // field and refused as 7 characters in any other.
  if (tamanho > 0 && value.size() > static_cast<std::size_t>(tamanho)) {
    if (!FTextoLivre) RecusarTamanho(value.size());
    value = value.substr(0, static_cast<std::size_t>(tamanho));
  }
  return std::string(value);
}

std::string TCampoXmlCFeSat::NormalizarNaoAscii(std::string_view value) const {
  // Declared outside the switch because texto may be a view into it and is still read after the
  // switch ends.
  std::string decodificado;
  std::string_view texto = value;
  switch (codepage::GuessTextEncoding(value)) {
    case codepage::TextEncoding::kUtf8:
      if (const char32_t cp = NaoCaractere(value)) RecusarCaractere(cp);
      break;
    case codepage::TextEncoding::kWindows1252:
      decodificado = codepage::Cp1252ToUtf8(value);
      texto = decodificado;
      break;
    case codepage::TextEncoding::kMixed:
      // Read either way, part of it would change.
      throw EzelCFeSatConteudoInvalidoException(
          Format("Conteúdo mistura UTF-8 e outra codificação: campo %s [%s] da parte %s.",
                 {FieldName(), DisplayLabel(), DataSet() ? DataSet()->Name() : std::string()}),
          FDiretorioLogErro);
  }
  const int tamanho = Size();
  // Bytes are never fewer than characters, so text that fits in bytes needs no count. With size 5,
  // "açaí" has 6 bytes, is counted as 4 characters and passes.
  if (!FTextoLivre && tamanho > 0 && texto.size() > static_cast<std::size_t>(tamanho)) {
    const std::size_t caracteres = QuantidadeCaracteres(texto);
    if (caracteres > static_cast<std::size_t>(tamanho)) RecusarTamanho(caracteres);
  }
  // Free text is cut here, at a character boundary.
  return data::TStringField::Normalize(texto);
}

// TParteConversorXmlCFeSat ------------------------------------------------------------

TParteConversorXmlCFeSat::TParteConversorXmlCFeSat(std::string aName)
    : data::TClientDataSet(std::move(aName)), FDataSource(std::make_unique<data::TDataSource>(this)) {}

TParteConversorXmlCFeSat::~TParteConversorXmlCFeSat() {
  if (FDataSource) {
    // The source is detached while this dataset still exists; one that was redirected to another
    // dataset keeps its link until it is destroyed.
    if (FDataSource->DataSet() == this) FDataSource->SetDataSet(nullptr);
    FDataSource.reset();
  }
}

data::TDataSource* TParteConversorXmlCFeSat::GetDataSource() const { return FDataSource.get(); }
std::string TParteConversorXmlCFeSat::GetTagXML() const { return FTagXML; }
std::string TParteConversorXmlCFeSat::GetXMLKeyField() const { return FXMLKeyField; }
std::string TParteConversorXmlCFeSat::GetXMLMasterField() const { return FXMLMasterField; }
std::string TParteConversorXmlCFeSat::GetXmlMasterSource() const { return FXmlMasterSource; }
void TParteConversorXmlCFeSat::SetTagXML(const std::string& Value) { FTagXML = Value; }

void TParteConversorXmlCFeSat::SetXMLMasterField(const std::string& Value) {
  FXMLMasterField = Value;
  // The master field, the master source and the key field all drop FCache when they change, so
  // nothing held there outlives the settings it was made under.
  DescartarCache();
}

void TParteConversorXmlCFeSat::SetXmlMasterSource(const std::string& Value) {
  FXmlMasterSource = Value;
  DescartarCache();
}

void TParteConversorXmlCFeSat::SetXMLKeyField(const std::string& Value) {
  FXMLKeyField = Value;
  DescartarCache();
}

void TParteConversorXmlCFeSat::DescartarCache() { FCache.reset(); }

void TParteConversorXmlCFeSat::SetDataSource(std::unique_ptr<data::TDataSource> Value) {
  // The replaced source is kept rather than destroyed, so a pointer obtained earlier from
  // GetDataSource stays valid. A null Value is accepted, and GetDataSource then returns null.
  if (FDataSource) FDataSourcesAnteriores.push_back(std::move(FDataSource));
  FDataSource = std::move(Value);
}

}  // namespace zel
