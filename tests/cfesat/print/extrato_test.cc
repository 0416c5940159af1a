// The extract of a sale and of a cancellation, exported through the
// component with the real report engine and the shipped template, then read
// back: the PDF's text with pdftotext, its QR code and barcode with zbarimg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "../../support/cups_server.h"
#include "../../support/pdf_tools.h"
#include "../../support/zel_test.h"
#include "cfesat/zelCFeSat.h"
#include "cfesat/zelCFeSatPrint.h"
#include "zel/report/report.h"
#include "zelgov/zelGovX.h"

namespace zel {
namespace {

using test::ReadAll;

// The 44 digits contain 900012345 followed by 000123, the same numbers the sale test expects as
// "SAT No. 900012345" and "Extrato No. 000123". The barcode carries the key unbroken, while the
// page text shows it in eleven groups of four.
const std::string kChave = "35261211111111111111599000123450001236543210";
// The pipe-separated fields must agree with venda_sat.xml: 20261217101500 is the moment the page
// prints as 17/12/2026 - 10:15:00, and 1234.56 is the total it prints as 1.234,56. Building it
// from kChave relies on that constant being initialised first, which its earlier place in this
// file guarantees.
const std::string kQrVenda = kChave + "|20261217101500|1234.56|52998224725|QRSIGVENDA123+/==";
// Differs from the sale's key in the digits after 900012345: 000124 here against 000123. The
// cancellation test tells the two extracts apart by that number.
const std::string kChaveDoCancelamento = "35261211111111111111599000123450001247777771";
// As the public QR guide gives it for sale and cancellation alike, each field
// from the cancellation: key, date and time, total, buyer, QR signature.
const std::string kQrCanc = kChaveDoCancelamento + "|20261217102233|1234.56|52998224725|QRSIGCANC456==";

// Takes out the space character alone, so line breaks survive and a match on the result still
// cannot run across two lines. SemBrancos is the variant that joins lines too.
std::string SemEspacos(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

using test::Dados;

// Each test gets its own fixture object, hence a new temporary directory and a new component, and
// settings changed on sat in one test do not reach the next. The report factory is global to the
// process instead, so it is saved in SetUp and put back in TearDown.
class Extrato : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running. The check covers every
    // test of the fixture, including those that only write HTML and would not call these tools.
    if (!test::HaveTool("pdftotext") || !test::HaveTool("pdftoppm") || !test::HaveTool("zbarimg"))
      GTEST_SKIP() << "poppler-utils and zbar-tools are needed";
    previous_ = SetGovReportFactory({});  // the real engine
    sat.SetDiretorioLogErro(dir.Path() + "LogErro/");
    // Starting state for the tests: items are printed in detail. The test of the maximum values
    // changes this setting for each of its cases.
    sat.ConfigImpressaoCFe().SetExibirDetalhamento(true);
    sat.ConfigImpressaoCFe().setLogotipoEmitente("");
  }
  void TearDown() override { SetGovReportFactory(previous_); }
  std::string Venda() { return Dados("venda_sat.xml"); }
  std::string Cancelamento() { return Dados("cancelamento_sat.xml"); }

  // Declared before sat, so it is constructed first and destroyed last; the directory that
  // receives the component's log and output outlives the component. File names are appended
  // straight to Path(), which therefore has to end in a separator.
  test::TempDir dir;
  // ZEL_SOURCE_DIR comes from the build and is joined to the relative path with no separator
  // added, so it must bring its own trailing slash.
  const std::string modelo = std::string(ZEL_SOURCE_DIR) + "Templates/Impressao/retrato.rtm";
  TzelCFeSat sat;
  GovReportFactory previous_;
};

TEST_F(Extrato, SaleToPdfReadsBackWithItsQrCodeAndBarcode) {
  const std::string pdf = dir.Path() + "venda.pdf";
  sat.ExportarCFeSAT(Venda(), modelo, TFormatoExportacao::fePDF, pdf);

  struct stat st {};
  // An ASSERT, because without the file st would stay zeroed and the checks below would only add
  // confusing failures.
  ASSERT_EQ(stat(pdf.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds. What remains must be read and write
  // for the owner and nothing for anyone else, since the extract carries the buyer's name and CPF.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::PdfPages(pdf), 1);
  const std::string texto = test::PdfText(pdf);
  // These are the values as printed, not as stored: 1218.81 becomes 1.218,81, the CPF and CNPJ
  // gain their punctuation, and XML entities come out as plain characters, as in "José <Zezé> da
  // Silva". Each is searched in the whole text, so neither order nor position on the page is
  // checked here.
  for (const char* esperado : {"Bom Preço",
                               "Mercado Bom Preço & Cia Ltda",
                               "CNPJ 11.111.111/1111-11",
                               "Extrato No. 000123",
                               "CUPOM FISCAL ELETRÔNICO - SAT",
                               "CPF/CNPJ do Consumidor: 529.982.247-25",
                               "José <Zezé> da Silva",
                               "Televisor 50",
                               "1.218,81",
                               "desconto sobre item",
                               "TOTAL R$",
                               "1.234,56",
                               "Dinheiro",
                               "Cartão de Crédito",
                               "Troco R$",
                               "999,94",
                               "Obrigado & volte sempre <3",
                               "302,10",
                               "Tributos & encargos",
                               "ABC-1",
                               "TV-0042",
                               "SAT No. 900012345",
                               "17/12/2026 - 10:15:00",
                               "3526 1211 1111 1111 1111 5990 0012 3450 0012 3654 3210"}) {
    EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << "\n" << texto;
  }
  EXPECT_NE(SemEspacos(texto).find("=TESTE="), std::string::npos);  // spaced letters of the test banner
  // Guards against the cancellation block of the shared template showing up on a plain sale.
  EXPECT_EQ(texto.find("CANCELAMENTO"), std::string::npos);
  // The lists are compared whole, so a missing, extra or misread code fails, and so does a
  // different order. This also proves that the images on the page can be scanned, which the text
  // checks cannot show.
  EXPECT_EQ(test::PdfCodes(pdf, dir.Path()), (std::vector<std::string>{"CODE-128:" + kChave, "QR-Code:" + kQrVenda}));
}

TEST_F(Extrato, CancellationToPdfShowsBothBlocksAndTheirCodes) {
  const std::string pdf = dir.Path() + "cancelamento.pdf";
  // The cancelled sale goes first and the cancellation second; the extract draws on both, as the
  // two keys and the two times below show.
  sat.ExportarCFeSATCancelada(Venda(), Cancelamento(), modelo, TFormatoExportacao::fePDF, pdf);

  const std::string texto = test::PdfText(pdf);
  // The \n inside the two headings requires the line break at exactly that point. Each block is
  // then recognised by its own time and key: 10:15:00 for the sale and 10:22:33 for the
  // cancellation.
  for (const char* esperado : {"CANCELAMENTO", "DADOS DO CUPOM FISCAL\nELETRÔNICO CANCELADO",
                               "DADOS DO CUPOM FISCAL\nELETRÔNICO DE CANCELAMENTO", "17/12/2026 - 10:15:00",
                               "17/12/2026 - 10:22:33", "3526 1211 1111 1111 1111 5990 0012 3450 0012 3654 3210",
                               "3526 1211 1111 1111 1111 5990 0012 3450 0012 4777 7771", "TOTAL R$", "1.234,56"}) {
    EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << "\n" << texto;
  }
  EXPECT_EQ(texto.find("Televisor"), std::string::npos);  // no items on a cancellation
  // The extract is the cancellation's: its own number, not the sale's.
  EXPECT_NE(texto.find("Extrato No. 000124"), std::string::npos) << texto;
  EXPECT_EQ(texto.find("Extrato No. 000123"), std::string::npos) << texto;
  // Four codes are expected, a barcode and a QR code for each of the two documents, where the
  // plain sale has two.
  EXPECT_EQ(test::PdfCodes(pdf, dir.Path()),
            (std::vector<std::string>{"CODE-128:" + kChave, "CODE-128:" + kChaveDoCancelamento, "QR-Code:" + kQrVenda,
                                      "QR-Code:" + kQrCanc}));
}

// Removes line breaks as well as spaces, so a text can be compared however the page wrapped it;
// the expected side has to go through it too if it contains blanks. The lambda takes unsigned char
// because isspace is undefined for negative values, which the bytes of accented UTF-8 letters can
// be where char is signed.
std::string SemBrancos(std::string s) {
  s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); }), s.end());
  return s;
}

// Words numbered in turn up to the size asked, the last one a marker.
std::string TextoLongo(const char* prefixo, std::size_t tamanho) {
  std::string texto;
  // The 12 reserves room for one more word and the marker: a four-letter prefix, four digits and a
  // space make 9, and FIM makes 3. With "nota" and 912, words are added while the size is below
  // 900, which gives 100 words and exactly 900 characters.
  for (int i = 1; texto.size() + 12 < tamanho; ++i) texto += prefixo + std::to_string(1000 + i) + " ";
  texto += "FIM";
  // Pads with Z to the exact size. Continuing the example, 900 plus FIM is 903, so nine Z follow.
  // With prefixes of up to four letters and four-digit numbers the text is never longer than
  // asked, so nothing of the marker is cut.
  texto.resize(tamanho, 'Z');
  return texto;
}

// Replaces the first occurrence only, so a search text must include enough of its surroundings to
// pick the right element. If it is not found, the test is marked as failed and the XML comes back
// unchanged; this catches a fixture that has moved away from the tests. EXPECT is used because
// ASSERT needs a function returning void.
std::string Trocar(std::string xml, const std::string& de, const std::string& para) {
  const std::size_t pos = xml.find(de);
  EXPECT_NE(pos, std::string::npos) << de;
  if (pos != std::string::npos) xml.replace(pos, de.size(), para);
  return xml;
}

TEST_F(Extrato, LongestValuesOfTheLayoutAreNotCut) {
  const std::string infCpl = TextoLongo("obs", 5000), infAdProd = TextoLongo("adic", 500);
  const std::string infCpl912 = TextoLongo("nota", 912), infAdProd409 = TextoLongo("prod", 409);
  struct Caso {
    std::string cpl, adProd;
  } casos[] = {{infCpl912, infAdProd409}, {infCpl, infAdProd}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.cpl.size());
    // The search runs on the raw XML, so the text has to be written with its entities exactly as
    // the fixture has them.
    std::string xml = Trocar(Venda(), "Obrigado &amp; volte sempre &lt;3", c.cpl);
    xml = Trocar(xml, "Produto &amp; frescor &lt;org&#226;nico&gt;", c.adProd);
    const std::string pdf = dir.Path() + "longo.pdf";
    sat.ExportarCFeSAT(xml, modelo, TFormatoExportacao::fePDF, pdf);
    // Long values wrap over many lines, so blanks are removed from both sides before comparing. As
    // the words are numbered, a line lost or moved in the middle breaks the match just as a cut at
    // the end does.
    const std::string texto = SemBrancos(test::PdfText(pdf));
    EXPECT_NE(texto.find(SemBrancos(c.cpl)), std::string::npos) << texto;
    EXPECT_NE(texto.find(SemBrancos(c.adProd)), std::string::npos) << texto;
  }
}

TEST_F(Extrato, TheLineDelimiterBreaksTheDescription) {
  // The description in the fixture contains a bar. It becomes a line break only when the bar is
  // the configured delimiter; with another delimiter, or an empty one, it is printed as it stands.
  // The &amp; in each expected text shows that escaping still applies around the inserted <br>.
  struct Caso {
    std::string delimitador;
    const char* esperado;
  } casos[] = {{"|", "Arroz tipo 1<br>pacote 5kg &amp; brinde"},
               {"#", "Arroz tipo 1|pacote 5kg &amp; brinde"},
               {"", "Arroz tipo 1|pacote 5kg &amp; brinde"}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.delimitador);
    sat.ConfigImpressaoCFe().SetLineDelimiter(c.delimitador);
    const std::string html = dir.Path() + "venda.html";
    sat.ExportarCFeSAT(Venda(), modelo, TFormatoExportacao::feHTML, html);
    EXPECT_NE(ReadAll(html).find(c.esperado), std::string::npos) << ReadAll(html);
  }
  // The loop ends with an empty delimiter on the shared component, so the bar has to be set again
  // before the PDF is made.
  sat.ConfigImpressaoCFe().SetLineDelimiter("|");
  const std::string pdf = dir.Path() + "venda.pdf";
  sat.ExportarCFeSAT(Venda(), modelo, TFormatoExportacao::fePDF, pdf);
  const std::string texto = test::PdfText(pdf);
  EXPECT_NE(texto.find("Arroz tipo 1\n"), std::string::npos) << texto;
  EXPECT_EQ(texto.find("tipo 1|pacote"), std::string::npos) << texto;
}

// A coupon as devices make them: no municipal registration, no buyer, no
// tax estimate, an exempt ICMS, zero spread discounts on every item.
TEST_F(Extrato, LabelsWithoutValuesAreLeftOut) {
  std::string xml = Trocar(Venda(), "<IM>123123</IM>", "");
  xml =
      Trocar(xml, "<dest><CPF>52998224725</CPF><xNome>Jos&#233; &lt;Zez&#233;&gt; da Silva</xNome></dest>", "<dest/>");
  xml = Trocar(xml, "<vCFeLei12741>302.10</vCFeLei12741>", "");
  xml = Trocar(xml, "<vItem12741>2.10</vItem12741>", "");
  xml = Trocar(xml, "<vItem12741>300.00</vItem12741>", "");
  // Swaps the taxed group for one with neither rate nor value. The item must then read "ICMS
  // origem 0 CST 40", without the "alíquota %" that an empty rate would leave behind.
  xml = Trocar(xml, "<ICMS00><Orig>0</Orig><CST>00</CST><pICMS>18.00</pICMS><vICMS>2.70</vICMS></ICMS00>",
               "<ICMS40><Orig>0</Orig><CST>40</CST></ICMS40>");
  xml = Trocar(xml, "<vItem>1.00</vItem>", "<vItem>1.00</vItem><vRatDesc>0.00</vRatDesc><vRatAcr>0.00</vRatAcr>");
  // Mixes zeros with one real amount in the same item: the discounts and the other increase are
  // 0.00, but vRatAcr is 0.50. So "-0,00" and "+0,00" must be absent while "+0,50" is still
  // printed.
  xml = Trocar(
      xml, "<vItem>1218.81</vItem><vRatAcr>0.50</vRatAcr>",
      "<vDesc>0.00</vDesc><vOutro>0.00</vOutro><vItem>1218.81</vItem><vRatDesc>0.00</vRatDesc><vRatAcr>0.50</vRatAcr>");
  xml = Trocar(xml, "<infCpl>Obrigado &amp; volte sempre &lt;3</infCpl>", "");
  const std::string pdf = dir.Path() + "enxuto.pdf";
  sat.ExportarCFeSAT(xml, modelo, TFormatoExportacao::fePDF, pdf);
  const std::string texto = test::PdfText(pdf);
  // Each text here is a label or a sign that would remain if its value were dropped but the words
  // around it were kept, such as "()" around a missing tax estimate.
  for (const char* ausente : {"CPF/CNPJ do Consumidor", "Valor aproximado dos tributos deste cupom", "alíquota %",
                              "-0,00", "+0,00", "OBSERVAÇÕES DO CONTRIBUINTE", "()"}) {
    EXPECT_EQ(texto.find(ausente), std::string::npos) << ausente << "\n" << texto;
  }
  // Looks for the label IM at the end of a line or of the text, that is, with no number after it.
  // A plain search for "IM" would also hit other words in capitals.
  EXPECT_FALSE(std::regex_search(texto, std::regex("IM\\s*(\\n|$)"))) << texto;
  for (const char* presente :
       {"IE 111111111111", "CEP 01310-100", "ICMS origem 0 CST 40", "+0,50", "OBSERVAÇÕES DO FISCO", "ABC: X"}) {
    EXPECT_NE(texto.find(presente), std::string::npos) << presente << "\n" << texto;
  }

  // The full sale: the notes of the tax authority under their own heading,
  // the asterisk of the item column explained.
  sat.ExportarCFeSAT(Venda(), modelo, TFormatoExportacao::fePDF, pdf);
  const std::string cheio = test::PdfText(pdf);
  const std::size_t contribuinte = cheio.find("OBSERVAÇÕES DO CONTRIBUINTE"),
                    fisco = cheio.find("OBSERVAÇÕES DO FISCO");
  // Both headings must exist before their positions are compared, since npos is the largest value
  // of its type and would satisfy a "less than" by accident.
  ASSERT_NE(contribuinte, std::string::npos) << cheio;
  ASSERT_NE(fisco, std::string::npos) << cheio;
  EXPECT_LT(contribuinte, cheio.find("Obrigado"));
  // Together with the check above it fixes the order heading, note, heading. It also fails if
  // "Obrigado" is missing, because npos is not below the position of fisco.
  EXPECT_LT(cheio.find("Obrigado"), fisco);
  EXPECT_LT(fisco, cheio.find("ABC: X"));
  // Blanks are removed because the two registrations may be separated by spaces or by a line
  // break; what matters is that each label is directly followed by its number.
  EXPECT_NE(SemBrancos(cheio).find("IE111111111111IM123123"), std::string::npos) << cheio;
  EXPECT_NE(cheio.find("CPF/CNPJ do Consumidor: 529.982.247-25"), std::string::npos);
  EXPECT_NE(cheio.find("ICMS origem 0 CST 00 alíquota 18,00% valor 2,70"), std::string::npos) << cheio;
  EXPECT_NE(cheio.find("* Valor aproximado dos tributos do item"), std::string::npos) << cheio;
}

// Small faults of the layout seen on real coupons: a rate written with
// leading zeros, a zero tax estimate, a service without its code, the
// municipal registration split from its label, a "fi" ligature that makes
// the PDF's text unsearchable.
TEST_F(Extrato, SmallLayoutFaultsOfRealCoupons) {
  // The leading zeros must go without changing the rate: 003.21 has to print as 3,21% and 018.00
  // as 18,00%.
  std::string xml = Trocar(Venda(), "<vAliq>5.00</vAliq>", "<vAliq>003.21</vAliq>");
  xml = Trocar(xml, "<pICMS>18.00</pICMS>", "<pICMS>018.00</pICMS>");
  xml = Trocar(xml, "<vItem12741>2.10</vItem12741>", "<vItem12741>0.00</vItem12741>");
  xml = Trocar(xml, "<cListServ>16.01</cListServ>", "");
  xml = Trocar(xml, "<xFant>Bom Pre&#xE7;o</xFant>", "<xFant>Bom Pre&#xE7;o</xFant>");
  // Puts several words with "fi" on the page (fisco, confira, financiamento). If the font joined
  // the two letters, the extracted text would hold the single character U+FB01 and searches for
  // these words would fail.
  xml = Trocar(xml, "Obrigado &amp; volte sempre &lt;3", "Consulte o fisco: confira o financiamento");
  // A long issuer registration line, so that it must wrap somewhere.
  xml = Trocar(xml, "<IE>111111111111</IE><IM>123123</IM>", "<IE>111111111111</IE><IM>12312345678901</IM>");
  const std::string pdf = dir.Path() + "real.pdf";
  sat.ExportarCFeSAT(xml, modelo, TFormatoExportacao::fePDF, pdf);
  const std::string texto = test::PdfText(pdf);
  // "IM 12312345678901" is searched with an ordinary space, so it matches only if the label and
  // its number stay on the same line.
  for (const char* presente : {"alíquota 3,21%", "alíquota 18,00%", "fisco", "financiamento", "IM 12312345678901"})
    EXPECT_NE(texto.find(presente), std::string::npos) << presente << "\n" << texto;
  for (const char* ausente : {"003,21", "018,00", "(0,00)", "serviço \n", "\xEF\xAC\x81"})  // U+FB01, the ligature
    EXPECT_EQ(texto.find(ausente), std::string::npos) << ausente << "\n" << texto;
  EXPECT_FALSE(std::regex_search(texto, std::regex("serviço\\s*(\\n|$)"))) << texto;
  EXPECT_FALSE(std::regex_search(texto, std::regex("IM\\s*\\n"))) << texto;
}

// One rule for amounts: a line of the extract whose amount is zero is left
// out, whatever way the zero is written (change, discounts, increases, the
// tax estimate); the total and the payments always show. An address without
// its complement has no gap where it would be.
TEST_F(Extrato, ZeroAmountLinesAndMissingComplementsLeaveNoTrace) {
  // Together these replacements write zero in four ways: 0.00, 0, .0 and 0.000. Comparing the text
  // with "0.00" would therefore not be enough to leave the lines out.
  std::string xml = Trocar(Venda(), "<vTroco>999.94</vTroco>", "<vTroco>0.00</vTroco>");
  // The <vPIS> that follows is part of the search text so that the discount among the totals is
  // changed, not one belonging to an item. The </ICMSTot> in the next replacement serves the same
  // purpose.
  xml = Trocar(xml, "<vDesc>0.75</vDesc><vPIS>", "<vDesc>0</vDesc><vPIS>");
  xml = Trocar(xml, "<vOutro>0.00</vOutro></ICMSTot>", "<vOutro>.0</vOutro></ICMSTot>");
  xml = Trocar(xml, "<vDescSubtot>0.25</vDescSubtot>", "<vDescSubtot>0.000</vDescSubtot>");
  xml = Trocar(xml, "<vCFeLei12741>302.10</vCFeLei12741>", "<vCFeLei12741>0.00</vCFeLei12741>");
  xml = Trocar(xml, "<xCpl>Loja 2</xCpl>", "");
  // Adds a delivery address without a complement, so that the rule is tested on two addresses, the
  // issuer's and this one.
  xml = Trocar(xml, "</dest>",
               "</dest><entrega><xLgr>Rua da Oliva</xLgr><nro>73</nro><xBairro>Vila Nova</xBairro>"
               "<xMun>Campinas</xMun><UF>SP</UF></entrega>");
  const std::string html = dir.Path() + "zeros.html";
  sat.ExportarCFeSAT(xml, modelo, TFormatoExportacao::feHTML, html);
  const std::string texto = ReadAll(html);
  // The last two entries are the traces of an empty field: a double space before the dash, or a
  // space before a comma.
  for (const char* ausente : {"Troco R$", "Total de descontos sobre item", "Total de acréscimos sobre item",
                              "Desconto sobre subtotal", "Valor aproximado dos tributos deste cupom", "  -", " ,"})
    EXPECT_EQ(texto.find(ausente), std::string::npos) << ausente << "\n" << texto;
  for (const char* presente : {"Av. Paulista, 1000 - Bela Vista - São Paulo", "Rua da Oliva, 73 - Vila Nova - Campinas",
                               "TOTAL R$", "1.234,56", "Dinheiro"})
    EXPECT_NE(texto.find(presente), std::string::npos) << presente << "\n" << texto;
  // With its complement, the address has it in its place.
  xml = Trocar(xml, "<nro>73</nro>", "<nro>73</nro><xCpl>fundos</xCpl>");
  // The complement was removed from this XML above, so it is put back right after the number,
  // where the expected "1000 Loja 2" needs it.
  xml = Trocar(xml, "<nro>1000</nro>", "<nro>1000</nro><xCpl>Loja 2</xCpl>");
  sat.ExportarCFeSAT(xml, modelo, TFormatoExportacao::feHTML, html);
  const std::string com = ReadAll(html);
  for (const char* presente : {"Av. Paulista, 1000 Loja 2 - Bela Vista", "Rua da Oliva, 73 fundos - Vila Nova"})
    EXPECT_NE(com.find(presente), std::string::npos) << presente << "\n" << com;
}

TEST_F(Extrato, SaleAndCancellationToHtmlEscapeEveryValue) {
  const std::string venda = dir.Path() + "venda.html";
  const std::string canc = dir.Path() + "cancelamento.html";
  sat.ExportarCFeSAT(Venda(), modelo, TFormatoExportacao::feHTML, venda);
  sat.ExportarCFeSATCancelada(Venda(), Cancelamento(), modelo, TFormatoExportacao::feHTML, canc);

  const std::string html = ReadAll(venda);
  EXPECT_NE(html.find("José &lt;Zezé&gt; da Silva"), std::string::npos);
  EXPECT_NE(html.find("Mercado Bom Preço &amp; Cia Ltda"), std::string::npos);
  EXPECT_NE(html.find("Obrigado &amp; volte sempre &lt;3"), std::string::npos);
  // The check for the escaped form would still pass if the name were also written raw elsewhere in
  // the page. These two searches rule that out for the name and for the ampersand of the company
  // name.
  EXPECT_EQ(html.find("<Zezé>"), std::string::npos);
  EXPECT_EQ(html.find("& C"), std::string::npos);
  // The QR code and the barcode travel inside the page.
  EXPECT_EQ(html.find("src=\"http"), std::string::npos);
  std::size_t imagens = 0;
  // Counts the embedded images, resuming one character after each hit so that the search moves
  // forward. The numbers match the codes read from the PDFs: two for a sale, four for a
  // cancellation.
  for (std::size_t p = html.find("src=\"data:image/png;base64,"); p != std::string::npos;
       p = html.find("src=\"data:image/png;base64,", p + 1))
    ++imagens;
  EXPECT_EQ(imagens, 2u);
  const std::string htmlCanc = ReadAll(canc);
  EXPECT_NE(htmlCanc.find("DADOS DO CUPOM FISCAL<br>ELETRÔNICO DE CANCELAMENTO"), std::string::npos);
  std::size_t imagensCanc = 0;
  for (std::size_t p = htmlCanc.find("data:image/png;base64,"); p != std::string::npos;
       p = htmlCanc.find("data:image/png;base64,", p + 1))
    ++imagensCanc;
  EXPECT_EQ(imagensCanc, 4u);
}

// Every amount, quantity and number of the extract at the largest value the
// layout allows (13 integer digits and 2 places for amounts, 11 and 4 for a
// quantity, 12 and 3 for a unit value, 3 and 2 for a rate, items numbered to
// 999) is whole on one line of the page, in the sale extract (detailed and
// summary) and in the cancellation extract.
TEST_F(Extrato, EveryValueAtTheLayoutsMaximaIsWholeOnItsLine) {
  // Every amount put in from here on has its own cents, from .99 down to .82, and the two rates
  // end in .99 and .98. An expected value thus points to a single field, and one that is cut or
  // missing cannot be hidden by another. The amounts do not add up, and need not: the extract
  // shows them as given.
  std::string xml = Trocar(Venda(), "<det nItem=\"1\">", "<det nItem=\"100\">");
  xml = Trocar(xml, "<det nItem=\"2\">", "<det nItem=\"999\">");
  xml = Trocar(xml, "<qCom>1.0000</qCom><vUnCom>1218.810</vUnCom><vProd>1218.81</vProd>",
               "<qCom>99999999999.9999</qCom><vUnCom>999999999999.999</vUnCom><vProd>9999999999999.99</vProd>");
  xml = Trocar(xml, "<vItem>1218.81</vItem><vRatAcr>0.50</vRatAcr>",
               "<vDesc>9999999999999.98</vDesc><vOutro>9999999999999.97</vOutro><vItem>1218.81</vItem>"
               "<vRatDesc>9999999999999.96</vRatDesc><vRatAcr>9999999999999.95</vRatAcr>");
  xml = Trocar(xml, "<vItem12741>300.00</vItem12741>", "<vItem12741>9999999999999.94</vItem12741>");
  xml = Trocar(xml, "<pICMS>18.00</pICMS><vICMS>2.70</vICMS>", "<pICMS>999.99</pICMS><vICMS>9999999999999.93</vICMS>");
  xml = Trocar(xml, "<vBC>1.00</vBC><vAliq>5.00</vAliq>", "<vBC>9999999999999.92</vBC><vAliq>999.98</vAliq>");
  xml = Trocar(xml, "<vProd>1235.56</vProd><vDesc>0.75</vDesc>",
               "<vProd>9999999999999.91</vProd><vDesc>9999999999999.90</vDesc>");
  xml = Trocar(xml, "<vOutro>0.00</vOutro></ICMSTot><vCFe>1234.56</vCFe>",
               "<vOutro>9999999999999.89</vOutro></ICMSTot><vCFe>9999999999999.88</vCFe>");
  xml = Trocar(xml, "<vDescSubtot>0.25</vDescSubtot>", "<vDescSubtot>9999999999999.87</vDescSubtot>");
  xml = Trocar(xml, "<vCFeLei12741>302.10</vCFeLei12741>", "<vCFeLei12741>9999999999999.86</vCFeLei12741>");
  xml = Trocar(xml, "<vMP>1000.00</vMP>", "<vMP>9999999999999.85</vMP>");
  xml = Trocar(xml, "<vMP>1234.5</vMP>", "<vMP>9999999999999.84</vMP>");
  xml = Trocar(xml, "<vTroco>999.94</vTroco>", "<vTroco>9999999999999.83</vTroco>");
  // The variant for the summary: a subtotal increase ending in 82 takes the place of the discount
  // ending in 87, so both kinds of adjustment are tried at full width.
  std::string semDesconto =
      Trocar(xml, "<vDescSubtot>9999999999999.87</vDescSubtot>", "<vAcresSubtot>9999999999999.82</vAcresSubtot>");
  // Whole values, or tokens of their own for the item numbers.
  const std::vector<std::string> comuns = {"#100",
                                           "#999",
                                           "99.999.999.999,9999",
                                           "999.999.999.999,999",
                                           "9.999.999.999.999,99",
                                           "-9.999.999.999.999,98",
                                           "+9.999.999.999.999,97",
                                           "-9.999.999.999.999,96",
                                           "+9.999.999.999.999,95",
                                           "(9.999.999.999.999,94)",
                                           "9.999.999.999.999,91",
                                           "-9.999.999.999.999,90",
                                           "+9.999.999.999.999,89",
                                           "9.999.999.999.999,88",
                                           "9.999.999.999.999,86",
                                           "9.999.999.999.999,85",
                                           "9.999.999.999.999,84",
                                           "9.999.999.999.999,83"};
  // The tax rates, the tax value and the tax base are expected in the detailed extract alone; the
  // summary is checked against the common values plus its subtotal increase.
  const std::vector<std::string> detalhe = {"999,99%", "9.999.999.999.999,93", "9.999.999.999.999,92", "999,98%"};
  struct Caso {
    const char* nome;
    std::string xml;
    bool detalhado, cancelamento;
    std::vector<std::string> valores;
  };
  std::vector<std::string> detalhados = comuns;
  detalhados.insert(detalhados.end(), detalhe.begin(), detalhe.end());
  detalhados.push_back("-9.999.999.999.999,87");
  std::vector<std::string> resumo = comuns;
  resumo.push_back("+9.999.999.999.999,82");
  const Caso casos[] = {
      {"venda detalhada", xml, true, false, detalhados},
      {"venda resumida, acréscimo sobre o subtotal", semDesconto, false, false, resumo},
      {"cancelamento", xml, true, true, {"9.999.999.999.999,88"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Set anew for each case, because the component is shared and keeps the setting of the case
    // before.
    sat.ConfigImpressaoCFe().SetExibirDetalhamento(c.detalhado);
    const std::string pdf = dir.Path() + "maximos.pdf";
    if (c.cancelamento) sat.ExportarCFeSATCancelada(c.xml, Cancelamento(), modelo, TFormatoExportacao::fePDF, pdf);
    else sat.ExportarCFeSAT(c.xml, modelo, TFormatoExportacao::fePDF, pdf);
    const std::string texto = test::PdfLayoutText(pdf);
    for (const std::string& valor : c.valores) {
      if (valor.starts_with("#")) {
        // An item number is accepted only at the start of a line and followed by a blank. A bare
        // search for 100 would also be satisfied by the postal code 01310-100.
        const std::regex item("(^|\\n)\\s*" + valor.substr(1) + "\\s");
        EXPECT_TRUE(std::regex_search(texto, item)) << valor << "\n" << texto;
        continue;
      }
      // Not a longer value around it either.
      const std::regex inteiro("(^|[^0-9.,])" + std::regex_replace(valor, std::regex("[.+()]"), "\\$&") +
                               "($|[^0-9.,])");
      EXPECT_TRUE(std::regex_search(texto, inteiro)) << valor << "\n" << texto;
    }
  }
}

// A signed coupon whose declaration names its encoding in lower case, as a
// public peer writes it, is UTF-8 like any other: it exports and prints,
// sale and cancellation. One that does not read is refused for what is
// wrong in it, not for its declaration.
TEST_F(Extrato, ADeclarationOfUtf8InLowerCaseExportsAndPrints) {
  if (!test::CupsServer::Available()) GTEST_SKIP() << "cupsd is needed";
  test::CupsServer cups(dir.Path() + "cups/");
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  ASSERT_EQ(cups.AddQueue("caixa"), "");
  // CUPS client calls go to the server named in this variable, so it has to be set before the
  // print calls; otherwise the jobs would go to the machine's own server.
  test::ScopedEnv servidor("CUPS_SERVER", cups.Address());
  const std::string venda = Trocar(Venda(), "encoding=\"UTF-8\"", "encoding=\"utf-8\"");
  // The cancellation also uses single quotes, which XML allows, so both the case and the quoting
  // of the declaration are covered.
  const std::string canc = Trocar(Cancelamento(), "encoding=\"UTF-8\"", "encoding='utf-8'");
  const std::string pdf = dir.Path() + "minusculas.pdf";
  sat.ExportarCFeSAT(venda, modelo, TFormatoExportacao::fePDF, pdf);
  EXPECT_NE(test::PdfText(pdf).find("Mercado Bom Preço & Cia Ltda"), std::string::npos);
  sat.ExportarCFeSATCancelada(venda, canc, modelo, TFormatoExportacao::fePDF, pdf);
  EXPECT_NE(test::PdfText(pdf).find("ELETRÔNICO DE CANCELAMENTO"), std::string::npos);
  sat.ImprimirCFeSAT(venda, modelo, "caixa");
  sat.ImprimirCFeSATCancelada(venda, canc, modelo, "caixa");
  // The server is new, so its jobs are numbered from 1 in the order of the two print calls: job 1
  // is the sale, 000123, and job 2 the cancellation, 000124.
  for (int job : {1, 2}) {
    SCOPED_TRACE(job);
    const std::string impresso = test::WriteFile(dir.Path() + "impresso.pdf", cups.Document(job));
    EXPECT_NE(test::PdfText(impresso).find("Extrato No. " + std::string(job == 1 ? "000123" : "000124")),
              std::string::npos);
  }
  // The closing tag no longer matches its opening one. The lower-case declaration is kept, so the
  // error must give the line of the broken tag and say nothing about the encoding.
  const std::string quebrado = Trocar(venda, "</emit>", "</emiti>");
  try {
    sat.ExportarCFeSAT(quebrado, modelo, TFormatoExportacao::fePDF, pdf);
    ADD_FAILURE() << "exported";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("XML para impressão da CFe SAT inválido, linha 1: "), std::string::npos)
        << e.what();
    EXPECT_EQ(std::string(e.what()).find("codificação"), std::string::npos) << e.what();
  }
}

// The print data handed in memory lays out the same extract as its JSON text.
TEST(ExtratoDadosEmMemoria, SameHtmlAsTheJsonText) {
  struct Caso {
    const char* nome;
    std::string xml, params;
  };
  const Caso casos[] = {
      {"venda", Dados("venda_sat.xml"), "ExibirDetalhamento=1\r\nLineDelimiter=|"},
      {"cancelamento", Dados("venda_sat.xml"), "xmlcancelamento=" + Dados("cancelamento_sat.xml")},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TzelCFeSatPrint p;
    p.SetXML(c.xml);
    p.SetParams(c.params);
    p.Dados().SetExibirDetalhamento(true);
    p.Dados().SetLineDelimiter("|");
    // Fills the data sets from the XML and the parameters, so both must be set before it, and both
    // forms of the data are taken after it.
    p.PopulaDataSet();
    report::Job job;
    job.templateFile = std::string(ZEL_SOURCE_DIR) + "Templates/Impressao/retrato.rtm";
    job.params = p.GetParams();
    job.dataSources = p.Dados().SerializarDataSources();
    const std::string porJson = report::RenderHtml(job);
    // Reuses the same job, so template and parameters are identical and only the source of the
    // data changes. The JSON text is cleared so that the second rendering cannot fall back on it.
    job.data = p.Dados().DataSetsRelatorio();
    job.dataSources.clear();
    const std::string emMemoria = report::RenderHtml(job);
    // Without this, two pages that were equally empty would pass the comparison below.
    EXPECT_NE(porJson.find("Mercado Bom Preço &amp; Cia Ltda"), std::string::npos);
    EXPECT_EQ(emMemoria, porJson);
  }
}

}  // namespace
}  // namespace zel
