// Field and part classes: permitted values, hints, data source.
#include <gtest/gtest.h>

#include "document_support.h"

namespace zel {
namespace {

using test::TempDir;

// A part with one field "codigo_X01" (display "Código", hint "Use 1 ou 2").
struct ParteComCampo {
  // Append leaves the new record open, so a test can set campo right after construction. With an
  // empty enumText no SetEnum call is made and the field has no list of permitted values.
  explicit ParteComCampo(const std::string& enumText, const std::string& logDir = {}) : parte("X") {
    auto novo = std::make_unique<TCampoXmlCFeSat>("codigo_X01", 10);
    novo->SetDisplayLabel("Código");
    novo->SetDica("Use 1 ou 2");
    novo->SetDiretorioLogErro(logDir);
    if (!enumText.empty()) novo->SetEnum(enumText);
    // Taken before the move, since the part owns the field from the next line on. The pointer is
    // good only as long as parte lives.
    campo = novo.get();
    parte.AddField(std::move(novo));
    parte.CreateDataSet();
    parte.Append();
  }
  TParteConversorXmlCFeSat parte;
  TCampoXmlCFeSat* campo = nullptr;
};

TEST(TCampoXmlCFeSat, DefaultsAfterCreation) {
  TCampoXmlCFeSat campo;
  EXPECT_FALSE(campo.GeraTagVazia());
  EXPECT_EQ(campo.DiretorioLogErro(), "");
  EXPECT_EQ(campo.TpNode(), "");
  EXPECT_EQ(campo.Dica(), "");
  EXPECT_EQ(campo.GetEnumText(), "");
  EXPECT_EQ(campo.Enum().Count(), 0);
}

TEST(TCampoXmlCFeSat, AccessorsKeepValues) {
  TCampoXmlCFeSat campo;
  campo.SetTpNode("elemento");
  campo.SetTagXml("tag");
  campo.SetGeraTagVazia(true);
  campo.SetDica("dica");
  campo.SetDiretorioLogErro("/tmp/x/");
  EXPECT_EQ(campo.TpNode(), "elemento");
  EXPECT_EQ(campo.TagXml(), "tag");
  EXPECT_TRUE(campo.GeraTagVazia());
  EXPECT_EQ(campo.Dica(), "dica");
  EXPECT_EQ(campo.DiretorioLogErro(), "/tmp/x/");
}

// A second call adds to the list and does not replace it. Commas split the input, and the text
// comes back with \r\n after each value, the last one included.
TEST(TCampoXmlCFeSat, SetEnumAppends) {
  TCampoXmlCFeSat campo;
  campo.SetEnum("1,2");
  campo.SetEnum("3");
  EXPECT_EQ(campo.GetEnumText(), "1\r\n2\r\n3\r\n");
}

struct ValidacaoCase {
  std::string enumText;
  std::string value;
  bool ok;
};

// Letter case is ignored, for accented letters too, but blanks are not trimmed: "1,2" refuses both
// " 1" and " ". An empty value passes even with a list, and without a list any text passes.
TEST(TCampoXmlCFeSat, ValidarConteudoTable) {
  const ValidacaoCase cases[] = {
      {"1,2", "1", true},     {"1,2", "2", true},   {"1,2", "3", false}, {"1,2", "", true},
      {"A,T", "a", true},     {"A,T", "t", true},   {"A,T", "X", false}, {"", "qualquer", true},
      {"Ação", "aÇÃo", true}, {"1,2", " 1", false}, {"1,2", " ", false},
  };
  for (const ValidacaoCase& c : cases) {
    TempDir dir;
    ParteComCampo p(c.enumText, dir.Path());
    // Set outside the expectations on purpose: the assignment takes "3" although the list is
    // "1,2". Only ValidarConteudo compares with the list.
    p.campo->SetAsString(c.value);
    if (c.ok) {
      EXPECT_NO_THROW(p.campo->ValidarConteudo()) << c.enumText << " / " << c.value;
    } else {
      EXPECT_THROW(p.campo->ValidarConteudo(), EzelCFeSatConteudoInvalidoException) << c.enumText << " / " << c.value;
    }
  }
}

TEST(TCampoXmlCFeSat, InvalidMessageNamesValueFieldLabelAndHint) {
  TempDir dir;
  ParteComCampo p("1,2", dir.Path());
  p.campo->SetAsString("3");
  EXPECT_THROW_MSG(p.campo->ValidarConteudo(), EzelCFeSatConteudoInvalidoException,
                   "Conteúdo 3 é inválido para o campo codigo_X01 [Código].\r\nDica: Use 1 ou 2");
  // The field's own error-log folder receives the line.
  const std::string log = test::ReadAll(dir.Path() + "cfesat_exception.log");
  EXPECT_NE(log.find("EzelCFeSatConteudoInvalidoException : Conteúdo 3"), std::string::npos);
}

// Content is checked on assignment here, with no call to ValidarConteudo. The field is created
// with 0 as its second argument and holds all the lengths tried below without cutting them.
TEST(TCampoXmlCFeSat, EveryByteOfAValueIsChecked) {
  TempDir dir;
  TParteConversorXmlCFeSat parte("X");
  auto novo = std::make_unique<TCampoXmlCFeSat>("texto_X01", 0);
  novo->SetDiretorioLogErro(dir.Path());
  TCampoXmlCFeSat* campo = novo.get();
  parte.AddField(std::move(novo));
  parte.CreateDataSet();
  parte.Append();
  // Each length around the 4- and 8-byte steps of the check, each position.
  for (std::size_t n = 1; n <= 20; ++n) {
    // One odd byte goes through every slot of every length, 1 + 2 + ... + 20 = 210 pairs, so a
    // check that skips the tail after its last full step would be caught.
    for (std::size_t pos = 0; pos < n; ++pos) {
      SCOPED_TRACE(std::to_string(n) + " " + std::to_string(pos));
      std::string valor(n, 'a');
      // The string was built with an explicit length, so a '\0' counts as content and does not end
      // the value.
      for (const char controle : {'\0', '\x01', '\x1F'}) {
        valor[pos] = controle;
        EXPECT_THROW(campo->SetAsString(valor), EzelCFeSatConteudoInvalidoException);
      }
      for (const char permitido : {'\t', '\n', '\r', ' ', '\x7F'}) {
        valor[pos] = permitido;
        campo->SetAsString(valor);
        EXPECT_EQ(campo->AsString(), valor);
      }
      // A lone E9 is not valid UTF-8, so the value is read as windows-1252 and stored as UTF-8.
      // For n = 1 the one byte comes back as the two bytes of "é".
      valor[pos] = '\xE9';  // windows-1252
      campo->SetAsString(valor);
      EXPECT_EQ(campo->AsString(), std::string(pos, 'a') + "é" + std::string(n - pos - 1, 'a'));
      // UTF-8 beside it: the value is mixed, and no reading of it is right.
      EXPECT_THROW(campo->SetAsString(valor + "ç"), EzelCFeSatConteudoInvalidoException);
      // The refused assignment must leave the earlier value in place.
      EXPECT_EQ(campo->AsString(), std::string(pos, 'a') + "é" + std::string(n - pos - 1, 'a'));
    }
  }
}

TEST(TParteConversorXmlCFeSat, DataSourceBelongsToThePart) {
  auto parte = std::make_unique<TParteConversorXmlCFeSat>("H");
  ASSERT_NE(parte->DataSource(), nullptr);
  EXPECT_EQ(parte->DataSource()->DataSet(), parte.get());
  EXPECT_EQ(parte->Name(), "H");

  // A detail linked through that data source is let go when the part goes.
  parte->AddStringField("handle");
  parte->CreateDataSet();
  data::TClientDataSet detalhe("I");
  detalhe.AddStringField("handleH");
  detalhe.CreateDataSet();
  detalhe.SetMasterSource(parte->DataSource());
  EXPECT_EQ(detalhe.MasterSource(), parte->DataSource());
  // The detail outlives the part here. Its link has to be cleared when the data source is
  // destroyed, or MasterSource would return a dangling pointer.
  parte.reset();
  EXPECT_EQ(detalhe.MasterSource(), nullptr);
}

TEST(TParteConversorXmlCFeSat, LinkSettingsKeepValues) {
  TParteConversorXmlCFeSat parte("I");
  parte.SetTagXML("prod");
  parte.SetXmlMasterSource("H");
  parte.SetXMLMasterField("handle");
  parte.SetXMLKeyField("handleH");
  EXPECT_EQ(parte.TagXML(), "prod");
  EXPECT_EQ(parte.XMLMasterSource(), "H");
  EXPECT_EQ(parte.XMLMasterField(), "handle");
  EXPECT_EQ(parte.XMLKeyField(), "handleH");
  auto outra = std::make_unique<data::TDataSource>(&parte);
  // SetDataSource takes over ownership, so the raw pointer is kept to check that the part returns
  // this very object.
  data::TDataSource* ref = outra.get();
  parte.SetDataSource(std::move(outra));
  EXPECT_EQ(parte.DataSource(), ref);
}

TEST(TParteConversorXmlCFeSat, ReplacedDataSourceKeepsItsDetailsLinked) {
  TParteConversorXmlCFeSat mestre("H");
  mestre.AddStringField("handle", 10);
  mestre.CreateDataSet();
  data::TClientDataSet detalhe("I");
  detalhe.AddStringField("handleH", 10);
  detalhe.CreateDataSet();
  detalhe.SetMasterSource(mestre.DataSource());
  detalhe.SetIndexFieldNames("handleH");
  detalhe.SetMasterFields("handle");
  for (const char* h : {"1", "2"}) {
    mestre.Append();
    mestre.FieldByName("handle").SetAsString(h);
    // The master is posted before the detail is appended. The test never sets handleH itself:
    // Append fills it from the master's current handle.
    mestre.Post();
    detalhe.Append();
    detalhe.Post();
  }
  mestre.SetDataSource(std::make_unique<data::TDataSource>(&mestre));
  // The detail still follows its master through the source it was linked to.
  mestre.First();
  // Two details were posted, under "1" and "2". Back on the first master record only the one with
  // handleH "1" is counted.
  EXPECT_EQ(detalhe.RecordCount(), 1);
  EXPECT_EQ(detalhe.FieldByName("handleH").AsString(), "1");
}

}  // namespace
}  // namespace zel
