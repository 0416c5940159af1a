// Print data of the extract: the five datasets, their fill from sale batches
// and cancellations, the number forms and the data-sources JSON.
//
// Golden files: ZEL_GRAVAR_GOLDEN=1 rewrites them from the current code
// (review the diff before committing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../../support/zel_test.h"
#include "cfesat/zelCFeSatConverter.h"
#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatPrint.h"
#include "zel/platform/exception.h"
#include "zelgov/zelGovX.h"

namespace zel {
namespace {

using test::ReadAll;

// This is the key from the Id attribute of the sample sale, 44 digits without the "CFe" prefix.
// Its tail holds values that MainRecord expects on their own: 000123 as nCFe, then 654321 as cNF,
// then one last digit.
const std::string kChaveVenda = "35261211111111111111599000123450001236543210";
// The cancellation has its own key, with number 000124 in it. The tests tell it apart from
// kChaveVenda, the key of the sale being cancelled.
const std::string kChaveCanc = "35261211111111111111599000123450001247777771";

using test::Dados;

// A converter line: the first CF-e that the converter writes for the sample batch.
std::string LinhaDoConversor() {
  // Declared before the converter, so it is destroyed after it and the error-log directory exists
  // for as long as the converter does.
  test::TempDir dir;
  TzelCFeSatConverter conv;
  conv.SetDiretorioTemplates(std::string(ZEL_SOURCE_DIR) + "Templates/");
  conv.SetDiretorioLogErro(dir.Path());
  const std::string lote = conv.ConverterTx2ParaXml(ReadAll(std::string(ZEL_SOURCE_DIR) + "samples/lote_exemplo.tx2"),
                                                    TVersaoEsquema::ve0006);
  // The batch comes back with CRLF between its lines. If there is no CRLF, find gives npos and the
  // whole text is returned.
  return lote.substr(0, lote.find("\r\n"));
}

// The device sale renumbered, as a second backup of the same batch.
std::string OutraVendaSat() {
  std::string xml = Dados("venda_sat.xml");
  // Replaces every occurrence and resumes the search after the inserted text, so a replacement
  // that contained the searched text could not loop forever.
  const auto troca = [&xml](const std::string& de, const std::string& para) {
    for (std::size_t p = xml.find(de); p != std::string::npos; p = xml.find(de, p + para.size()))
      xml.replace(p, de.size(), para);
  };
  troca("<nCFe>000123</nCFe>", "<nCFe>000125</nCFe>");
  troca("QRSIGVENDA123", "QRSIGOUTRA125");
  // This is the tail of the key: number, cNF and last digit. Only the number changes, so the key
  // keeps its 44 digits, which the fill demands of the Id.
  troca("0001236543210", "0001256543210");
  return xml;
}

// Both the source and its dataset must exist, since they are dereferenced without a check.
data::TDataSet& DS(data::TDataSource* fonte) { return *fonte->DataSet(); }

// Reads the record the dataset stands on and does not move it, so the caller must position the
// dataset first.
std::string Campo(data::TDataSource* fonte, const char* nome) { return DS(fonte).FieldByName(nome).AsString(); }

// Walks the records visible now, which in a detail dataset are those linked to the current master
// record. The walk ends at Eof, so a caller that then wants single fields must call First or
// SetRecNo again.
std::vector<std::string> Coluna(data::TDataSource* fonte, const char* nome) {
  std::vector<std::string> valores;
  auto& ds = DS(fonte);
  for (ds.First(); !ds.Eof(); ds.Next()) valores.push_back(ds.FieldByName(nome).AsString());
  return valores;
}

// The name is appended to the directory macro with no separator in between. When the variable is
// exactly "1", the file is written before the comparison, so such a run only proves that the text
// was written and read back; any other value leaves the file alone.
void ConfereGolden(const std::string& nome, const std::string& json) {
  const std::string caminho = std::string(ZEL_TEST_DATA_DIR) + nome;
  if (const char* g = std::getenv("ZEL_GRAVAR_GOLDEN"); g != nullptr && std::string(g) == "1")
    test::WriteFile(caminho, json);
  EXPECT_EQ(json, ReadAll(caminho)) << nome;
}

// Structure ---------------------------------------------------------------------------

TEST(PrintDados, FiveOpenDatasetsWithTheirFieldsSizesAndLinks) {
  TzelCFeSatPrintDados d;
  struct Caso {
    data::TDataSource* fonte;
    const char* nome;
    int campos;
    int tamanho;
    const char* primeiro;
    const char* ultimo;
    const char* mestre;
    const char* ligacao;
  };
  // An empty mestre means the dataset has no master. The link to the main dataset carries
  // SequenciaCupom besides nCFe because a batch may hold coupons with the same number. Item notes
  // hang from the items instead, by coupon sequence and item.
  const Caso casos[] = {
      {d.DataSource(), "Dados", 72, 5000, "CodBarra", "SequenciaCupom", "", ""},
      {d.DataSourceItens(), "DadosItens", 56, 500, "nCFe", "SequenciaCupom", "Dados", "nCFe;SequenciaCupom"},
      {d.DataSourcePagamentos(), "DadosPagamentos", 6, 255, "nCFe", "SequenciaCupom", "Dados", "nCFe;SequenciaCupom"},
      {d.DataSourceItemObservacaoFisco(), "ItensObsFisco", 4, 255, "Item", "SequenciaCupom", "DadosItens",
       "SequenciaCupom;Item"},
      {d.DataSourceInfAdicObservacaoFisco(), "InfAdicObsFisco", 5, 255, "nCFe", "SequenciaCupom", "Dados",
       "nCFe;SequenciaCupom"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto& ds = DS(c.fonte);
    EXPECT_EQ(ds.Name(), c.nome);
    EXPECT_TRUE(ds.Active());
    EXPECT_TRUE(ds.IsEmpty());
    // Fatal on purpose: with a different count, the access to the last field below could fall
    // outside the list.
    ASSERT_EQ(ds.FieldCount(), c.campos);
    EXPECT_EQ(ds.Field(0).FieldName(), c.primeiro);
    EXPECT_EQ(ds.Field(c.campos - 1).FieldName(), c.ultimo);
    for (const data::TField* f : ds.Fields()) {
      EXPECT_EQ(f->DataType(), data::ftString);
      EXPECT_EQ(f->Size(), c.tamanho);
      EXPECT_FALSE(f->Required());
    }
    // The main dataset has no master source, so the name is read only where there is one and an
    // empty string stands in otherwise.
    EXPECT_EQ(ds.MasterSource() ? ds.MasterSource()->DataSet()->Name() : std::string(), c.mestre);
    EXPECT_EQ(ds.MasterFields(), c.ligacao);
    EXPECT_EQ(ds.IndexFieldNames(), c.ligacao);
  }
  EXPECT_TRUE(d.Xml().empty());
  EXPECT_TRUE(d.XmlCanc().empty());
  EXPECT_TRUE(d.LineDelimiter().empty());
  EXPECT_FALSE(d.ExibirDetalhamento());
}

TEST(PrintDados, LongValuesAreCutToTheFieldSize) {
  TzelCFeSatPrintDados d;
  auto& dados = DS(d.DataSource());
  // The main record is posted before any item is appended, since the item takes its link values
  // from the current master record.
  dados.Append();
  dados.FieldByName("EmitNome").SetAsString(std::string(5100, 'a'));
  dados.FieldByName("nCFe").SetAsString("000001");
  dados.Post();
  EXPECT_EQ(Campo(d.DataSource(), "EmitNome"), std::string(5000, 'a'));
  auto& itens = DS(d.DataSourceItens());
  itens.Append();
  itens.FieldByName("ItemDescricao").SetAsString(std::string(600, 'b'));
  // Nothing here sets the item's nCFe. The "000001" read back below comes from the main record
  // through the master link.
  itens.Post();
  EXPECT_EQ(Campo(d.DataSourceItens(), "ItemDescricao"), std::string(500, 'b'));
  EXPECT_EQ(Campo(d.DataSourceItens(), "nCFe"), "000001");
}

// Number forms --------------------------------------------------------------------------

TEST(PrintDados, NumberForms) {
  struct Caso {
    const char* entrada;
    const char* virgula;
    const char* duas;
    const char* tres;
    const char* quatro;
  };
  // Each row traces one input. "4.567" becomes "4,567", is cut rather than rounded to "4,56" at
  // two places, and is padded to "4,5670" at four. "2" has no decimal part and gets none, while
  // "1.0" is padded to "1,00". An empty value stays empty.
  const Caso casos[] = {
      {"1234.56", "1.234,56", "1.234,56", "1.234,560", "1.234,5600"},
      {"1234567.891", "1.234.567,891", "1.234.567,89", "1.234.567,891", "1.234.567,8910"},
      {"123.45", "123,45", "123,45", "123,450", "123,4500"},
      {"0.50", "0,50", "0,50", "0,500", "0,5000"},
      {"2", "2", "2", "2", "2"},
      {"", "", "", "", ""},
      {"1234.5", "1.234,5", "1.234,50", "1.234,500", "1.234,5000"},
      {"4.5", "4,5", "4,50", "4,500", "4,5000"},
      {"1.0", "1,0", "1,00", "1,000", "1,0000"},
      {"4.567", "4,567", "4,56", "4,567", "4,5670"},
      {"1000.00", "1.000,00", "1.000,00", "1.000,000", "1.000,0000"},
      {"999999.99", "999.999,99", "999.999,99", "999.999,990", "999.999,9900"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.entrada);
    // The other three functions take the result of VirgulaDecimal, with its comma and thousands
    // dots, and not the raw XML value.
    const std::string v = TzelCFeSatPrintDados::VirgulaDecimal(c.entrada);
    EXPECT_EQ(v, c.virgula);
    EXPECT_EQ(TzelCFeSatPrintDados::FormataValorDuasCasas(v), c.duas);
    EXPECT_EQ(TzelCFeSatPrintDados::FormataValorTresCasas(v), c.tres);
    EXPECT_EQ(TzelCFeSatPrintDados::FormataValorQuatroCasas(v), c.quatro);
  }
}

// One sale -------------------------------------------------------------------------------

class PrintDadosVenda : public ::testing::Test {
 protected:
  // The cancellation is set on each call, so one left by an earlier call in the same test is
  // replaced by the empty default. Both texts must be in place before the fill reads them.
  void Preencher(const std::string& xml, const std::string& canc = {}) {
    d.SetXml(xml);
    d.setXmlCanc(canc);
    d.PopulaDataSet("");
  }
  // GoogleTest builds a new fixture for each test, but the cases looped over inside one test share
  // this object. Settings such as the line delimiter stay until a case sets them again.
  TzelCFeSatPrintDados d;
};

TEST_F(PrintDadosVenda, GoldenPrintData) {
  // Set before the fill, because the flag is stored in the main record as "T" or "F" and therefore
  // ends up in the golden JSON.
  d.SetExibirDetalhamento(true);
  Preencher(Dados("venda_sat.xml"));
  ConfereGolden("venda_sat.json", d.SerializarDataSources());
}

TEST_F(PrintDadosVenda, MainRecord) {
  Preencher(Dados("venda_sat.xml"));
  const auto P = [this](const char* nome) { return Campo(d.DataSource(), nome); };
  EXPECT_EQ(DS(d.DataSource()).RecordCount(), 1);
  // After a fill, Xml gives the prepared text and no longer what was set: the declaration is gone
  // and the coupons stand inside one <root> element. The lengths 11 and 13 are those of the two
  // expected pieces.
  EXPECT_EQ(d.Xml().substr(0, 11), "<root><CFe>");
  EXPECT_EQ(d.Xml().substr(d.Xml().size() - 13), "</CFe></root>");
  EXPECT_EQ(P("Chave"), kChaveVenda);
  EXPECT_EQ(P("CodBarra"), kChaveVenda);
  EXPECT_EQ(P("nCFe"), "000123");
  EXPECT_EQ(P("cNF"), "654321");
  EXPECT_EQ(P("DataEmissao"), "20261217");
  EXPECT_EQ(P("HoraEmissao"), "101500");
  EXPECT_EQ(P("tpAmb"), "2");
  EXPECT_EQ(P("CNPJSoftwareHouse"), "22222222222222");
  EXPECT_EQ(P("EmitCNPJ"), "11111111111111");
  EXPECT_EQ(P("EmitEnd"), "Av. Paulista, 1000");
  EXPECT_EQ(P("DocDestinatario"), "52998224725");
  // Totals are stored in printed form: 1234.56 in the XML becomes "1.234,56", with a dot for
  // thousands and a comma for decimals.
  EXPECT_EQ(P("TOTALvCFe"), "1.234,56");
  EXPECT_EQ(P("TOTALvDescSubTot"), "0,25");
  EXPECT_EQ(P("ICMSTOTvProd"), "1.235,56");
  EXPECT_EQ(P("ISSQNTOTvISS"), "0,05");
  // Expected with a decimal point, unlike the totals above, so this field does not go through
  // VirgulaDecimal.
  EXPECT_EQ(P("PagamentoValorTroco"), "999.94");
  EXPECT_EQ(P("QuantidadeItensNota"), "3");
  EXPECT_EQ(P("ExibirDetalhamento"), "F");
  EXPECT_EQ(P("LogotipoEmitente"), "");
  EXPECT_EQ(P("ChaveCancelamento"), "");
  EXPECT_EQ(P("AssinaturaQRCodeCancelamento"), "");
  // Five parts joined by bars: key, date and time run together (20261217 and 101500), total,
  // buyer's document and signature. The total is the raw 1234.56 from the XML, not the "1.234,56"
  // held in TOTALvCFe.
  EXPECT_EQ(P("URLQRCode"), kChaveVenda + "|20261217101500|1234.56|52998224725|QRSIGVENDA123+/==");
  EXPECT_EQ(d.GetURLQrCode(), P("URLQRCode"));
}

TEST_F(PrintDadosVenda, DetailRecords) {
  Preencher(Dados("venda_sat.xml"));
  EXPECT_EQ(Coluna(d.DataSourceItens(), "Item"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Coluna(d.DataSourceItens(), "nCFe"), (std::vector<std::string>{"000123", "000123", "000123"}));
  auto& itens = DS(d.DataSourceItens());
  // Coluna left the items at the end. Going back to the first one also brings its own notes into
  // view in the linked dataset.
  itens.First();
  const auto I = [this](const char* nome) { return Campo(d.DataSourceItens(), nome); };
  // The number of places depends on the field: four for the quantity, three for the unit price and
  // two for the total, so 1.5000 prints as "1,5000".
  EXPECT_EQ(I("ItemQuantidade"), "1,5000");
  EXPECT_EQ(I("ItemVUnit"), "10,500");
  EXPECT_EQ(I("ItemVTotal"), "15,75");
  EXPECT_EQ(I("ICMSAliqIcms"), "18,00");
  EXPECT_EQ(I("PISqBCProd"), "1.0000");
  EXPECT_EQ(I("COFINSqBCProdCOFINS"), "1,0000");
  EXPECT_EQ(I("PISSTvBC"), "15,00");
  EXPECT_EQ(I("PISvPIS"), "0,10");  // PIS does not read PISST
  EXPECT_EQ(I("COFINSSTvCOFINS"), "0,45");
  EXPECT_EQ(Coluna(d.DataSourceItemObservacaoFisco(), "ItemObsFiscoTexto"), (std::vector<std::string>{"ABC-1"}));
  // Moving the item moves the notes with it through the master link, so the note checks below see
  // item 2 only.
  itens.Next();
  EXPECT_EQ(I("ItemVUnit"), "1.218,810");
  EXPECT_EQ(I("ICMSCSOSN"), "102");
  // Notes are numbered through the whole coupon and do not restart at each item: ABC-1 on item 1
  // is number 1, so the two notes of item 2 are 2 and 3.
  EXPECT_EQ(Coluna(d.DataSourceItemObservacaoFisco(), "NumeroObservacaoFiscoDoItem"),
            (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(Coluna(d.DataSourceItemObservacaoFisco(), "Item"), (std::vector<std::string>{"2", "2"}));
  itens.Next();
  EXPECT_EQ(I("ISSQNcListServ"), "16.01");
  EXPECT_EQ(I("ISSQNvAliq"), "5,00");
  // Item 3 has no note, and the linked dataset must then look empty instead of still showing those
  // of item 2.
  EXPECT_TRUE(DS(d.DataSourceItemObservacaoFisco()).IsEmpty());

  EXPECT_EQ(Coluna(d.DataSourcePagamentos(), "NumeroPagamento"), (std::vector<std::string>{"1", "2"}));
  // Payment values get the comma and the thousands dot but are not padded to two places, hence
  // "1.234,5".
  EXPECT_EQ(Coluna(d.DataSourcePagamentos(), "PagamentoValorMP"), (std::vector<std::string>{"1.000,00", "1.234,5"}));
  // The first payment has no such element in the XML; a missing optional value gives an empty
  // string, not an error.
  EXPECT_EQ(Coluna(d.DataSourcePagamentos(), "PagamentoCredenciadora"), (std::vector<std::string>{"", "999"}));
  EXPECT_EQ(Coluna(d.DataSourceInfAdicObservacaoFisco(), "InfAdicObsFiscoCampo")[0], "ABC");
  EXPECT_EQ(Coluna(d.DataSourceInfAdicObservacaoFisco(), "InfAdicObsFiscoTexto")[0], "X");
}

TEST_F(PrintDadosVenda, EntitiesAreDecoded) {
  Preencher(Dados("venda_sat.xml"));
  EXPECT_EQ(Campo(d.DataSource(), "EmitNome"), "Mercado Bom Preço & Cia Ltda");
  EXPECT_EQ(Campo(d.DataSource(), "EmitFantasia"), "Bom Preço");
  EXPECT_EQ(Campo(d.DataSource(), "EmitMun"), "São Paulo");
  EXPECT_EQ(Campo(d.DataSource(), "DestNome"), "José <Zezé> da Silva");
  EXPECT_EQ(Campo(d.DataSource(), "InfAdicInfCPL"), "Obrigado & volte sempre <3");
  DS(d.DataSourceItens()).First();
  EXPECT_EQ(Campo(d.DataSourceItens(), "IteminfAdProd"), "Produto & frescor <orgânico>");
  EXPECT_EQ(Campo(d.DataSourceItens(), "ItemDescricao"), "Arroz tipo 1|pacote 5kg & brinde");
  EXPECT_EQ(Coluna(d.DataSourceInfAdicObservacaoFisco(), "InfAdicObsFiscoCampo")[1], "Lei\u00A012.741");
  EXPECT_EQ(Coluna(d.DataSourceInfAdicObservacaoFisco(), "InfAdicObsFiscoTexto")[1], "Tributos & encargos");
}

TEST_F(PrintDadosVenda, LineDelimiterIsReplacedOnlyInsideTheDescription) {
  struct Caso {
    const char* delimitador;
    const char* descricao;
  };
  // Each occurrence of the delimiter becomes a carriage return. The match runs on decoded text:
  // "&" finds the character that was &amp; in the XML, while "amp;" finds nothing. An empty
  // delimiter changes nothing.
  const Caso casos[] = {
      {"", "Arroz tipo 1|pacote 5kg & brinde"},
      {"|", "Arroz tipo 1\rpacote 5kg & brinde"},
      // Markup is never touched: "amp;" only ever stood in the entity.
      {"amp;", "Arroz tipo 1|pacote 5kg & brinde"},
      {"&", "Arroz tipo 1|pacote 5kg \r brinde"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.delimitador);
    // Must come before the fill, as the replacement is made while the item record is filled and
    // not when the field is read.
    d.SetLineDelimiter(c.delimitador);
    Preencher(Dados("venda_sat.xml"));
    DS(d.DataSourceItens()).First();
    EXPECT_EQ(Campo(d.DataSourceItens(), "ItemDescricao"), c.descricao);
    // This text also holds an "&", so the last case would show a replacement that reached beyond
    // the description.
    EXPECT_EQ(Campo(d.DataSourceItens(), "IteminfAdProd"), "Produto & frescor <orgânico>");
  }
}

// A delimiter of several characters is replaced whole, each occurrence once,
// also where occurrences follow each other or one could start inside another.
TEST_F(PrintDadosVenda, LongLineDelimiterIsReplacedWhole) {
  struct Caso {
    const char* delimitador;
    const char* descricao;
    const char* esperado;
  };
  // The scan goes left to right and continues after each match. In "x|||y||||z" with "||", the
  // first two of three bars are replaced and the third stays, while four bars give two returns. In
  // "pacote 11|" the first 1 belongs to no match and stays. "<br>" is found although the XML
  // spells it with entities.
  const Caso casos[] = {
      {"1|", "a1|1|b1|", "a\r\rb\r"},
      {"1|", "tipo 1|pacote 11|", "tipo \rpacote 1\r"},
      {"||", "x|||y||||z", "x\r|y\r\rz"},
      {"<br>", "linha&lt;br&gt;&lt;br&gt;fim", "linha\r\rfim"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.delimitador) + " em " + c.descricao);
    std::string xml = Dados("venda_sat.xml");
    const std::string de = "Arroz tipo 1|pacote 5kg &amp; brinde";
    // The searched text is the raw XML spelling, with &amp;. If the sample no longer held it, find
    // would give npos and replace would throw, so the case cannot pass without its description.
    xml.replace(xml.find(de), de.size(), c.descricao);
    d.SetLineDelimiter(c.delimitador);
    Preencher(xml);
    DS(d.DataSourceItens()).First();
    EXPECT_EQ(Campo(d.DataSourceItens(), "ItemDescricao"), c.esperado);
  }
}

TEST_F(PrintDadosVenda, InfCFeWithoutCFeAndRefillReplacesEverything) {
  std::string xml = Dados("venda_sat.xml");
  const std::size_t ini = xml.find("<infCFe");
  // The 9 is the length of "</infCFe>", so the cut includes the closing tag.
  const std::size_t fim = xml.find("</infCFe>") + 9;
  Preencher(xml);
  // Filled a second time without clearing: the count of 1 below shows that the records were
  // replaced and not added to. A bare <infCFe> is accepted as a coupon without its <CFe> wrapper.
  Preencher(xml.substr(ini, fim - ini));
  EXPECT_EQ(DS(d.DataSource()).RecordCount(), 1);
  EXPECT_EQ(DS(d.DataSourceItens()).RecordCount(), 3);
  EXPECT_EQ(Campo(d.DataSource(), "Chave"), kChaveVenda);
  // Changed between the fills, so that the "T" below can only come from a record built anew.
  d.SetExibirDetalhamento(true);
  d.PopulaDataSet("");  // the prepared Xml reads the same again
  EXPECT_EQ(DS(d.DataSource()).RecordCount(), 1);
  EXPECT_EQ(Campo(d.DataSource(), "ExibirDetalhamento"), "T");
}

TEST_F(PrintDadosVenda, NoCouponFailsWithTheFillClass) {
  struct Caso {
    const char* xml;
    const char* mensagem;
  };
  // The cases go from no content to broken content. A declaration alone counts as empty, and a
  // <CFe> without <infCFe> counts as no coupon. In the \xE3 case, a lone Latin-1 byte is followed
  // by "o", which is not valid UTF-8.
  const Caso casos[] = {
      {"", "XML para impressão da CFe SAT está vazio."},
      {"<?xml version=\"1.0\"?>\r\n", "XML para impressão da CFe SAT está vazio."},
      {"<?xml version=\"1.0\"?><retorno><codigo>06000</codigo></retorno>",
       "XML para impressão da CFe SAT não contém nenhum CF-e."},
      {"<CFe/>", "XML para impressão da CFe SAT não contém nenhum CF-e."},
      // libxml2's English stays out of what the user reads.
      {"<CFe><infCFe><xProd>P\xE3o</xProd></infCFe></CFe>",
       "XML para impressão da CFe SAT inválido, linha 1: o texto não está na codificação que o documento declara "
       "(UTF-8)."},
      {"<CFe><infCFe></CFe>",
       "XML para impressão da CFe SAT inválido, linha 1: a marca de fim não corresponde à marca aberta."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.xml);
    d.SetXml(c.xml);
    EXPECT_THROW_MSG(d.PopulaDataSet(""), EzelCFeSatPrintPopularDataSetCFeException, c.mensagem);
    // A failed fill must leave no main record behind for a report to print.
    EXPECT_TRUE(DS(d.DataSource()).IsEmpty());
  }
}

// A document that is not a signed coupon would print blanks and a QR text
// with a field missing: the fill fails naming the first group or value, in
// the order the extract shows them, that it lacks.
TEST_F(PrintDadosVenda, ADocumentMissingAGroupOrValueOfTheExtractFailsNamingIt) {
  const std::string venda = Dados("venda_sat.xml");
  // Removes the first stretch from abre to the next fecha, both included. When either is not found
  // it returns a marker text that is no coupon, so a changed sample makes its case fail instead of
  // throwing out of range.
  const auto sem = [&venda](const std::string& abre, const std::string& fecha) {
    std::string xml = venda;
    const std::size_t a = xml.find(abre);
    const std::size_t f = xml.find(fecha, a);
    if (a == std::string::npos || f == std::string::npos) return std::string("(não achado: " + abre + ")");
    xml.erase(a, f + fecha.size() - a);
    return xml;
  };
  // Changes only the first occurrence. The item or payment number in the expected message
  // therefore depends on where that text first stands in the sample.
  const auto trocar = [&venda](const std::string& de, const std::string& para) {
    std::string xml = venda;
    const std::size_t a = xml.find(de);
    if (a == std::string::npos) return std::string("(não achado: " + de + ")");
    return xml.replace(a, de.size(), para);
  };
  std::string semId = venda;
  // The 53 characters are 8 for the space and Id="CFe, 44 for the key and 1 for the closing quote,
  // so the whole attribute goes.
  semId.replace(semId.find(" Id=\"CFe"), 53, "");
  // An Id that holds no key gives neither key nor bar code; an empty
  // signature, a QR text without it.
  std::string idSemChave = venda, assinaturaVazia = venda;
  // Skips the 8 characters up to the key and puts "1" in place of its 44 digits, which leaves an
  // Id of "CFe1": present, but holding no key.
  idSemChave.replace(idSemChave.find(" Id=\"CFe") + 8, 44, "1");
  assinaturaVazia.replace(assinaturaVazia.find("QRSIGVENDA123+/=="), 17, "");
  const std::string semChave = "a chave do CF-e no atributo Id de <infCFe> (\"CFe\" e 44 dígitos)";
  const std::string semAssinatura = "a assinatura do QR Code (<assinaturaQRCODE> de <ide>)";
  struct Caso {
    // Holds the part of the message that names what is lacking. Only the first lack is reported:
    // without <ide> the signature, date and number are gone as well, yet the message names the
    // group.
    std::string xml, falta;
  } casos[] = {
      {sem("<ide>", "</ide>"), "o grupo <ide>"},
      {sem("<assinaturaQRCODE>", "</assinaturaQRCODE>"), semAssinatura},
      {assinaturaVazia, semAssinatura},
      {semId, "o atributo Id de <infCFe>"},
      {idSemChave, semChave},
      {sem("<emit>", "</emit>"), "o grupo <emit>"},
      {sem("<total>", "</total>"), "o grupo <total>"},
      {sem("<pgto>", "</pgto>"), "o grupo <pgto>"},
      // Every value the extract or its QR text is made from, blanks no value.
      {sem("<vCFe>", "</vCFe>"), "o campo <vCFe> de <total>"},
      {trocar("<vCFe>1234.56</vCFe>", "<vCFe> \t</vCFe>"), "o campo <vCFe> de <total>"},
      {trocar("QRSIGVENDA123+/==", "   "), semAssinatura},
      {sem("<dEmi>", "</dEmi>"), "o campo <dEmi> de <ide>"},
      {sem("<hEmi>", "</hEmi>"), "o campo <hEmi> de <ide>"},
      {sem("<nCFe>", "</nCFe>"), "o campo <nCFe> de <ide>"},
      {sem("<nserieSAT>", "</nserieSAT>"), "o campo <nserieSAT> de <ide>"},
      {trocar("<CNPJ>11111111111111</CNPJ>", ""), "o campo <CNPJ> de <emit>"},
      {trocar("<xNome>Mercado Bom Pre&#231;o &amp; Cia Ltda</xNome>", "<xNome/>"), "o campo <xNome> de <emit>"},
      {trocar("<vProd>1235.56</vProd>", ""), "o campo <vProd> de <ICMSTot>"},
      {trocar("<xProd>Televisor 50 polegadas</xProd>", ""), "o campo <xProd> no item 2"},
      {trocar("<qCom>1.5000</qCom>", "<qCom></qCom>"), "o campo <qCom> no item 1"},
      {trocar("<vUnCom>1.000</vUnCom>", ""), "o campo <vUnCom> no item 3"},
      {trocar("<cMP>03</cMP>", ""), "o campo <cMP> no pagamento 2"},
      {trocar("<vMP>1000.00</vMP>", ""), "o campo <vMP> no pagamento 1"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.falta);
    d.SetXml(c.xml);
    EXPECT_THROW_MSG(d.PopulaDataSet(""), EzelCFeSatPrintPopularDataSetCFeException,
                     "O CF-e 1 do XML para impressão não tem " + c.falta + ": não é um CF-e assinado pelo SAT.");
  }
  // Without any item; the second coupon of a batch is named as such.
  std::string semItens = venda;
  // Searches from the start again after each erase, because the positions have shifted. The 6 is
  // the length of "</det>".
  for (std::size_t a = semItens.find("<det "); a != std::string::npos; a = semItens.find("<det "))
    semItens.erase(a, semItens.find("</det>", a) + 6 - a);
  // The complete sale comes first, so the message must count coupons and say 2.
  d.SetXml(venda + "\r\n" + semItens);
  EXPECT_THROW_MSG(d.PopulaDataSet(""), EzelCFeSatPrintPopularDataSetCFeException,
                   "O CF-e 2 do XML para impressão não tem o grupo <det>: não é um CF-e assinado pelo SAT.");
  // The cancellation, likewise.
  const std::string canc = Dados("cancelamento_sat.xml");
  std::string cancSemIde = canc;
  cancSemIde.erase(cancSemIde.find("<ide>"), cancSemIde.find("</ide>") + 6 - cancSemIde.find("<ide>"));
  d.SetXml(venda);
  d.setXmlCanc(cancSemIde);
  EXPECT_THROW_MSG(d.PopulaDataSet(""), EzelCFeSatPrintPopularDataSetCFeException,
                   "O XML do cancelamento para impressão não tem o grupo <ide>: não é um cancelamento assinado pelo "
                   "SAT.");
  // The cancellation's own values: its total, date, time, number and SAT.
  for (const auto& [de, falta] : std::vector<std::pair<std::string, std::string>>{
           {"<vCFe>1234.56</vCFe>", "o campo <vCFe> de <total>"},
           {"<dEmi>20261217</dEmi><hEmi>102233</hEmi>", "o campo <dEmi> de <ide>"},
           {"<hEmi>102233</hEmi>", "o campo <hEmi> de <ide>"},
           {"<nCFe>000124</nCFe>", "o campo <nCFe> de <ide>"},
           {"<nserieSAT>900012345</nserieSAT>", "o campo <nserieSAT> de <ide>"},
       }) {
    SCOPED_TRACE(falta);
    std::string xml = canc;
    // Stops here if the sample changed; otherwise the replace below would throw at npos and hide
    // the cause.
    ASSERT_NE(xml.find(de), std::string::npos) << de;
    // For dEmi the search text is the date and time pair, since the cancelled sale has the same
    // date and only the time 102233 singles out the cancellation's own group. The time is then put
    // back, so that the date alone is missing.
    xml.replace(xml.find(de), de.size(), falta == "o campo <dEmi> de <ide>" ? "<hEmi>102233</hEmi>" : "");
    // Set again for each case because a fill can leave its prepared form in Xml in place of the
    // sale as given.
    d.SetXml(venda);
    d.setXmlCanc(xml);
    EXPECT_THROW_MSG(
        d.PopulaDataSet(""), EzelCFeSatPrintPopularDataSetCFeException,
        "O XML do cancelamento para impressão não tem " + falta + ": não é um cancelamento assinado pelo SAT.");
  }
  std::string cancSemAssinatura = canc;
  const std::size_t a = cancSemAssinatura.find("<assinaturaQRCODE>");
  // The 19 is the length of the closing tag, so the whole signature element is removed.
  cancSemAssinatura.erase(a, cancSemAssinatura.find("</assinaturaQRCODE>") + 19 - a);
  d.SetXml(venda);
  d.setXmlCanc(cancSemAssinatura);
  EXPECT_THROW_MSG(
      d.PopulaDataSet(""), EzelCFeSatPrintPopularDataSetCFeException,
      "O XML do cancelamento para impressão não tem " + semAssinatura + ": não é um cancelamento assinado pelo SAT.");
}

// A coupon that does not read is refused for what it is, not for what
// libxml2 saw once its declaration was gone.
TEST_F(PrintDadosVenda, RefusedCouponsNameTheRealCause) {
  const std::string venda = Dados("venda_sat.xml");
  std::string latin = venda;
  latin.replace(latin.find("encoding=\"UTF-8\""), 16, "encoding=\"ISO-8859-1\"");
  // A real Latin-1 byte goes in along with the changed declaration. The text is then invalid as
  // UTF-8 too, and the message must still name the declared encoding and not the byte.
  latin.replace(latin.find("<xFant>"), 7, "<xFant>P\xE3o ");
  d.SetXml(latin);
  EXPECT_THROW_MSG(d.PopulaDataSet(""), EzelCFeSatPrintPopularDataSetCFeException,
                   "XML para impressão da CFe SAT inválido: o documento declara a codificação ISO-8859-1; o CF-e "
                   "SAT é lido só em UTF-8.");
  // Takes the sale from its root element on, because a DOCTYPE has to stand between the
  // declaration and the root. The entity is declared but not used: the DOCTYPE itself is enough
  // for the refusal.
  const std::string doctype =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE CFe [<!ENTITY x \"y\">]>\n" + venda.substr(venda.find("<CFe"));
  d.SetXml(doctype);
  EXPECT_THROW_MSG(d.PopulaDataSet(""), EzelCFeSatPrintPopularDataSetCFeException,
                   "XML para impressão da CFe SAT inválido: DOCTYPE não é aceito.");
}

// Batches ---------------------------------------------------------------------------------

// The converter's line is the sale before the device signed it: no key, no
// date, no QR signature. It is not an extract's document.
TEST_F(PrintDadosVenda, ConverterLineIsNoSignedCoupon) {
  const std::string linha = LinhaDoConversor();
  // Makes sure the line does look like a coupon, so that the refusal below comes from the missing
  // Id and not from finding no CF-e.
  ASSERT_EQ(linha.substr(0, 5), "<CFe>");
  d.SetXml(Dados("venda_sat.xml") + "\r\n" + linha + "\r\n");
  EXPECT_THROW_MSG(
      d.PopulaDataSet(""), EzelCFeSatPrintPopularDataSetCFeException,
      "O CF-e 2 do XML para impressão não tem o atributo Id de <infCFe>: não é um CF-e assinado pelo SAT.");
  // One refused coupon refuses the batch: the signed sale before it leaves no record either.
  EXPECT_TRUE(DS(d.DataSource()).IsEmpty());
}

TEST_F(PrintDadosVenda, BatchesAreReadWhateverTheirDeclarations) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string a = Dados("venda_sat.xml");
  const std::string b = OutraVendaSat();
  // Cuts off everything before the root element, the declaration included.
  const std::string c = b.substr(b.find("<CFe>"));  // one line, no declaration, as the converter writes
  struct Caso {
    const char* nome;
    std::string xml;
    std::vector<std::string> nCFe;
  };
  // The nCFe lists also fix the order: coupons come out as they stand in the text, so the line
  // with 000125 placed first stays first.
  const Caso casos[] = {
      {"one backup", a, {"000123"}},
      {"backup behind a byte-order mark", bom + a, {"000123"}},
      {"two backups, each with its declaration, glued", a + b, {"000123", "000125"}},
      {"two backups with marks, one a line", bom + a + "\r\n" + bom + b + "\r\n", {"000123", "000125"}},
      {"line without declaration first, then a backup", c + "\r\n" + a, {"000125", "000123"}},
      {"line without declaration alone", c + "\r\n", {"000125"}},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    Preencher(k.xml);
    EXPECT_EQ(Coluna(d.DataSource(), "nCFe"), k.nCFe);
    // XML allows a declaration only at the very start of a document. Those of the later backups
    // would break the joined text, so none may remain, and the same goes for the byte-order marks.
    EXPECT_EQ(d.Xml().find("<?xml"), std::string::npos);
    EXPECT_EQ(d.Xml().find(bom), std::string::npos);
  }
}

TEST_F(PrintDadosVenda, EveryCouponGetsItsOwnQrTextAndItemNotes) {
  // A third sale whose item 1 has no note.
  std::string terceira = OutraVendaSat();
  // The third sale keeps the number 000125 and the key of the second. Only its signature and the
  // note erased below set the two apart.
  terceira.replace(terceira.find("QRSIGOUTRA125"), 13, "QRSIGTERCEIRA");
  const std::string nota = "<obsFiscoDet xCampoDet=\"Cod.Prod\"><xTextoDet>ABC-1</xTextoDet></obsFiscoDet>";
  terceira.erase(terceira.find(nota), nota.size());
  Preencher(Dados("venda_sat.xml") + "\n" + OutraVendaSat() + "\n" + terceira);
  auto& dados = DS(d.DataSource());
  ASSERT_EQ(dados.RecordCount(), 3);
  const std::vector<std::string> qr = Coluna(d.DataSource(), "URLQRCode");
  EXPECT_EQ(qr[0], kChaveVenda + "|20261217101500|1234.56|52998224725|QRSIGVENDA123+/==");
  EXPECT_EQ(qr[1], "35261211111111111111599000123450001256543210|20261217101500|1234.56|52998224725|QRSIGOUTRA125+/==");
  EXPECT_NE(qr[2], qr[1]);

  // Item 1 of the third coupon has no note; items 1 of the other two have
  // one each, numbered within their own coupon.
  const std::vector<std::vector<std::string>> esperado = {{"ABC-1"}, {"ABC-1"}, {}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Record numbers start at 1. Moving the main record changes which items are visible, and with
    // them which notes.
    dados.SetRecNo(i + 1);
    DS(d.DataSourceItens()).First();
    ASSERT_EQ(Campo(d.DataSourceItens(), "Item"), "1");
    // The third coupon must show no note although the second has the same number and also a note
    // on its item 1. The coupon sequence in the link keeps them apart.
    EXPECT_EQ(Coluna(d.DataSourceItemObservacaoFisco(), "ItemObsFiscoTexto"), esperado[i]);
    if (!esperado[i].empty()) {
      EXPECT_EQ(Coluna(d.DataSourceItemObservacaoFisco(), "NumeroObservacaoFiscoDoItem")[0], "1");
    }
  }
}

TEST_F(PrintDadosVenda, CouponsSharingANumberKeepTheirOwnDetails) {
  const std::string a = Dados("venda_sat.xml");
  // The same number, one item, one payment and no notes fewer.
  std::string c = a;
  c.erase(c.find("<det nItem=\"3\">"), c.find("<total>") - c.find("<det nItem=\"3\">"));
  c.erase(c.find("<MP><cMP>03"), c.find("<vTroco>") - c.find("<MP><cMP>03"));
  c.erase(c.find("<obsFisco "), c.find("</infAdic>") - c.find("<obsFisco "));
  // Four coupons with one number, the first two identical and the last two as well, so number and
  // content cannot tell them apart. The last two are joined with nothing between them.
  Preencher(c + "\r\n" + c + "\r\n" + a + a);
  auto& dados = DS(d.DataSource());
  ASSERT_EQ(Coluna(d.DataSource(), "nCFe"), (std::vector<std::string>{"000123", "000123", "000123", "000123"}));
  // Visible items per coupon: the two shortened sales lost item 3, the two full ones keep all
  // three.
  const int itens[] = {2, 2, 3, 3};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    dados.SetRecNo(i + 1);
    EXPECT_EQ(DS(d.DataSourceItens()).RecordCount(), itens[i]);
    EXPECT_EQ(DS(d.DataSourcePagamentos()).RecordCount(), i < 2 ? 1 : 2);
    EXPECT_EQ(DS(d.DataSourceInfAdicObservacaoFisco()).RecordCount(), i < 2 ? 0 : 2);
    {
      // Item 2 was left whole in each of the four coupons, so two notes are expected every time. A
      // link by item alone would show eight.
      DS(d.DataSourceItens()).SetRecNo(2);
      EXPECT_EQ(Coluna(d.DataSourceItemObservacaoFisco(), "ItemObsFiscoTexto"),
                (std::vector<std::string>{"12 meses", "TV-0042"}));
    }
  }
}

// Cancellation ------------------------------------------------------------------------------

TEST_F(PrintDadosVenda, CancellationFieldsComeFromTheCancellationsOwnGroups) {
  Preencher(Dados("venda_sat.xml"), Dados("cancelamento_sat.xml"));
  ConfereGolden("cancelamento_sat.json", d.SerializarDataSources());
  // Puts the main dataset on its record, wherever the serialising left it, before the fields are
  // read.
  DS(d.DataSource()).First();
  const auto P = [this](const char* nome) { return Campo(d.DataSource(), nome); };
  // Two keys are kept: this one is the cancellation's own, while ChaveCancelamento holds that of
  // the cancelled sale.
  EXPECT_EQ(P("ChaveEnvioCancelamento"), kChaveCanc);
  EXPECT_EQ(P("ChaveCancelamento"), kChaveVenda);
  // Not the cancelled sale's dEmi/hEmi under infCFe, nor the software house's CNPJ.
  EXPECT_EQ(P("DataCancelamento"), "20261217");
  EXPECT_EQ(P("HoraCancelamento"), "102233");
  EXPECT_EQ(P("CPFCancelamento"), "52998224725");
  EXPECT_EQ(P("CNPJCancelamento"), "");
  EXPECT_EQ(P("NumSatCancelamento"), "900012345");
  EXPECT_EQ(P("nCFeCancelamento"), "000124");
  // Built like the sale's QR text but from the cancellation's values: its own key, 20261217 joined
  // to 102233, the raw total, the buyer's CPF and its own signature.
  EXPECT_EQ(P("AssinaturaQRCodeCancelamento"), kChaveCanc + "|20261217102233|1234.56|52998224725|QRSIGCANC456==");
}

TEST_F(PrintDadosVenda, CancellationThatDoesNotReadFailsInPortuguese) {
  d.SetXml(Dados("venda_sat.xml"));
  // The sale set above is complete, so the failure can only come from this cut-off text, and the
  // message must speak of the cancellation.
  d.setXmlCanc("<CFeCanc><infCFe>");
  EXPECT_THROW_MSG(d.PopulaDataSet(""), EzelCFeSatPrintPopularDataSetCFeException,
                   "XML do cancelamento para impressão inválido, linha 1: o documento termina antes de fechar seus "
                   "elementos.");
}

TEST_F(PrintDadosVenda, CancellationBuyerCnpjWinsOverCpf) {
  std::string canc = Dados("cancelamento_sat.xml");
  // The CNPJ takes the CPF's place, with 22 characters replaced, so the document names the buyer
  // by CNPJ alone. The CPF field must then be empty and the CNPJ take the buyer's slot in the QR
  // text.
  canc.replace(canc.find("<CPF>52998224725</CPF>"), 22, "<CNPJ>33333333000191</CNPJ>");
  Preencher(Dados("venda_sat.xml"), canc);
  EXPECT_EQ(Campo(d.DataSource(), "CNPJCancelamento"), "33333333000191");
  EXPECT_EQ(Campo(d.DataSource(), "CPFCancelamento"), "");
  EXPECT_EQ(Campo(d.DataSource(), "AssinaturaQRCodeCancelamento"),
            kChaveCanc + "|20261217102233|1234.56|33333333000191|QRSIGCANC456==");
}

// Data handed to the report engine ------------------------------------------------------

TEST(PrintComponente, SaleDataAndBarcodeLine) {
  TzelCFeSatPrint p;
  EXPECT_EQ(p.GetGov().PrintSettings().Copies, 1);
  p.SetXML(Dados("venda_sat.xml"));
  p.SetParams("ExibirDetalhamento=1\r\nLineDelimiter=");
  // The golden file venda_sat.json holds "T" for this flag, so it must be on before the fill.
  p.Dados().SetExibirDetalhamento(true);
  p.PopulaDataSet();
  // The fill appends a Barcode line after the lines already there and keeps those as they were.
  // Its value is the whole QR text, not just the key.
  EXPECT_EQ(p.GetParams(), "ExibirDetalhamento=1\r\nLineDelimiter=\r\nBarcode=" + kChaveVenda +
                               "|20261217101500|1234.56|52998224725|QRSIGVENDA123+/==");
  // Compared with the same golden file as the direct fill, so the component must pass on the JSON
  // of its data object unchanged.
  EXPECT_EQ(p.GetGov().PrintSettings().DataSources, Dados("venda_sat.json"));
  EXPECT_EQ(p.GetXML(), Dados("venda_sat.xml"));  // the settings keep the text as given

  // Clearing drops the records but leaves the datasets open, as they are right after construction.
  p.ClearDataSet();
  EXPECT_TRUE(DS(p.Dados().DataSource()).IsEmpty());
  EXPECT_TRUE(DS(p.Dados().DataSourceItens()).IsEmpty());
  EXPECT_TRUE(DS(p.Dados().DataSource()).Active());
  EXPECT_TRUE(DS(p.Dados().DataSourceItens()).Active());
}

TEST(PrintComponente, CancellationDataAndBothBarcodeLines) {
  TzelCFeSatPrint p;
  p.SetXML(Dados("venda_sat.xml"));
  std::string canc = Dados("cancelamento_sat.xml");
  // The component gets the cancellation through this parameter line, where the fixture above uses
  // setXmlCanc. The line must survive the fill, with Barcode for the sale and Barcode2 for the
  // cancellation added after it.
  p.SetParams("xmlcancelamento=" + canc);
  p.PopulaDataSet();
  EXPECT_EQ(p.GetParams(), "xmlcancelamento=" + canc + "\r\nBarcode=" + kChaveVenda +
                               "|20261217101500|1234.56|52998224725|QRSIGVENDA123+/==\r\nBarcode2=" + kChaveCanc +
                               "|20261217102233|1234.56|52998224725|QRSIGCANC456==");
  EXPECT_EQ(p.GetGov().PrintSettings().DataSources, Dados("cancelamento_sat.json"));
}

// A host's own print data object, put in place through Dados.
class DadosDoHost : public TzelCFeSatPrintDados {
 public:
  // The flag belongs to the caller and must outlive this object, since the destructor writes to
  // it.
  explicit DadosDoHost(bool* aLiberado) : liberado_(aLiberado) {}
  ~DadosDoHost() override { *liberado_ = true; }
  void GetDadosItem(const std::string& aXml, const std::string& aItem) override {
    // The base version goes first because it fills the item record. Called afterwards, it would
    // write the description from the XML over the host's text.
    TzelCFeSatPrintDados::GetDadosItem(aXml, aItem);
    DS(DataSourceItens()).FieldByName("ItemDescricao").SetAsString("lido pelo host " + aItem);
  }

 private:
  bool* liberado_;
};

TEST(PrintComponente, DadosCanBeReplacedByTheHost) {
  // Declared outside the block, so that the flags are still there when the component's end
  // destroys the second object.
  bool primeiroLiberado = false, segundoLiberado = false;
  {
    TzelCFeSatPrint p;
    p.SetDados(std::make_unique<DadosDoHost>(&primeiroLiberado));
    ASSERT_NE(dynamic_cast<DadosDoHost*>(&p.Dados()), nullptr);
    p.SetXML(Dados("venda_sat.xml"));
    p.PopulaDataSet();
    // Shows that the fill calls GetDadosItem virtually, so the host's text for item 1 reaches the
    // JSON handed to the engine.
    EXPECT_NE(p.GetGov().PrintSettings().DataSources.find("lido pelo host 1"), std::string::npos);
    p.SetDados(std::make_unique<DadosDoHost>(&segundoLiberado));
    EXPECT_TRUE(primeiroLiberado);  // the component owned it
    EXPECT_FALSE(segundoLiberado);
    // A null object is refused with an exception, and the check below shows that the one in place
    // stays: Dados always has something to refer to.
    EXPECT_THROW(p.SetDados(nullptr), Exception);
    EXPECT_NE(dynamic_cast<DadosDoHost*>(&p.Dados()), nullptr);
  }
  // The component has gone out of scope here and has freed the object it still owned.
  EXPECT_TRUE(segundoLiberado);
}

TEST(PrintComponente, EmptyXmlFailsBeforeAnyFill) {
  TzelCFeSatPrint p;
  p.SetParams("QtdeCopias=2");
  EXPECT_THROW_MSG(p.PopulaDataSet(), EzelCFeSatPrintPopularDataSetCFeException,
                   "XML para impressão da CFe SAT está vazio.");
  // No Barcode line was added: a failed fill leaves the parameters and the data sources as they
  // were.
  EXPECT_EQ(p.GetParams(), "QtdeCopias=2");
  EXPECT_TRUE(p.GetGov().PrintSettings().DataSources.empty());
  // Not empty, but without a coupon. This second way to fail must leave the parameters untouched
  // as well.
  p.SetXML("<retorno/>");
  EXPECT_THROW_MSG(p.PopulaDataSet(), EzelCFeSatPrintPopularDataSetCFeException,
                   "XML para impressão da CFe SAT não contém nenhum CF-e.");
  EXPECT_EQ(p.GetParams(), "QtdeCopias=2");
}

}  // namespace
}  // namespace zel
