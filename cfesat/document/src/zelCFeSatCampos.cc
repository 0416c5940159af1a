// Field and part classes of the CF-e dataset model.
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
  for (int shift = 12; shift >= 0; shift -= 4) nome += kHex[(cp >> shift) & 0xF];
  return nome;
}

// U+FFFE and U+FFFF in valid UTF-8 (EF BF BE, EF BF BF); 0 when absent.
// Surrogates and other broken sequences never get this far.
char32_t NaoCaractere(std::string_view utf8) {
  for (std::size_t i = utf8.find('\xEF'); i != std::string_view::npos; i = utf8.find('\xEF', i + 1)) {
    if (i + 2 < utf8.size() && utf8[i + 1] == '\xBF' && (utf8[i + 2] == '\xBE' || utf8[i + 2] == '\xBF')) {
      return utf8[i + 2] == '\xBE' ? 0xFFFE : 0xFFFF;
    }
  }
  return 0;
}

std::size_t QuantidadeCaracteres(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

// TCampoXmlCFeSat ------------------------------------------------------------------

TCampoXmlCFeSat::TCampoXmlCFeSat(std::string aFieldName, int aSize)
    : data::TStringField(std::move(aFieldName), aSize) {}

TCampoXmlCFeSat::~TCampoXmlCFeSat() = default;

std::string TCampoXmlCFeSat::GetDica() const { return fDica; }
bool TCampoXmlCFeSat::GetGeraTagVazia() const { return FGeraTagVazia; }
std::string TCampoXmlCFeSat::GetTagXML() const { return FTagXML; }
std::string TCampoXmlCFeSat::GetTpNode() const { return FTpNode; }
void TCampoXmlCFeSat::SetTpNode(const std::string& Value) {
  FTpNode = Value;
  fElemento = Value == "elemento";
}
void TCampoXmlCFeSat::SetTagXml(const std::string& Value) { FTagXML = Value; }
void TCampoXmlCFeSat::SetGeraTagVazia(bool Value) { FGeraTagVazia = Value; }
void TCampoXmlCFeSat::SetDica(const std::string& Value) { fDica = Value; }

std::string TCampoXmlCFeSat::GetEnumText() const { return fEnum.Text(); }

void TCampoXmlCFeSat::SetEnum(const std::string& Value) {
  for (std::string& item : GetGovUtils().ParseString(Value, ",")) {
    fEnumDobrado.push_back(detail::FoldCase(item));
    fEnum.Add(std::move(item));
  }
}

void TCampoXmlCFeSat::ValidarConteudo() {
  if (fEnum.Count() == 0) return;
  const std::string_view value = AsStringView();
  if (value.empty()) return;
  for (const std::string& item : fEnumDobrado) {
    if (detail::IgualDobrado(value, item)) return;
  }
  throw EzelCFeSatConteudoInvalidoException(
      Format("Conteúdo %s é inválido para o campo %s [%s].\r\nDica: %s",
             {std::string(value), FieldName(), DisplayLabel(), GetDica()}),
      FDiretorioLogErro);
}

std::string TCampoXmlCFeSat::Normalize(std::string_view value) const {
  auto parte = [this] { return DataSet() ? DataSet()->Name() : std::string(); };
  auto recusar = [&](char32_t cp) {
    throw EzelCFeSatConteudoInvalidoException(
        Format("Caractere %s não é permitido em XML: campo %s [%s] da parte %s.",
               {NomeCaractere(cp), FieldName(), DisplayLabel(), parte()}),
        FDiretorioLogErro);
  };
  // One pass over the bytes: C0 controls are the same bytes in both encodings.
  bool alto = false;
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') recusar(b);
    alto |= b >= 0x80;
  }
  std::string decodificado;
  std::string_view texto = value;
  if (alto) {
    if (codepage::IsValidUtf8(value)) {
      if (const char32_t cp = NaoCaractere(value)) recusar(cp);
    } else {
      decodificado = codepage::Cp1252ToUtf8(value);
      texto = decodificado;
    }
  }
  const int tamanho = Size();
  if (!fTextoLivre && tamanho > 0 && texto.size() > static_cast<std::size_t>(tamanho)) {
    const std::size_t caracteres = QuantidadeCaracteres(texto);
    if (caracteres > static_cast<std::size_t>(tamanho)) {
      throw EzelCFeSatConteudoInvalidoException(
          Format("Conteúdo com %d caracteres excede o tamanho %d do campo %s [%s] da parte %s.\r\nDica: %s",
                 {static_cast<long>(caracteres), tamanho, FieldName(), DisplayLabel(), parte(), GetDica()}),
          FDiretorioLogErro);
    }
  }
  // Free text is cut here, at a character boundary.
  return data::TStringField::Normalize(texto);
}

// TParteConversorXmlCFeSat ------------------------------------------------------------

TParteConversorXmlCFeSat::TParteConversorXmlCFeSat(std::string aName)
    : data::TClientDataSet(std::move(aName)), FDataSource(std::make_unique<data::TDataSource>(this)) {}

TParteConversorXmlCFeSat::~TParteConversorXmlCFeSat() {
  if (FDataSource) {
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

void TParteConversorXmlCFeSat::DescartarCache() { fCache.reset(); }

void TParteConversorXmlCFeSat::SetDataSource(std::unique_ptr<data::TDataSource> Value) {
  if (FDataSource) FDataSourcesAnteriores.push_back(std::move(FDataSource));
  FDataSource = std::move(Value);
}

}  // namespace zel
