// The extract of a sale and of a cancellation, exported through the
// component with the real report engine and the shipped template, then read
// back: the PDF's text with pdftotext, its QR code and barcode with zbarimg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../support/pdf_tools.h"
#include "../../support/zel_test.h"
#include "cfesat/zelCFeSat.h"
#include "zelgov/zelGovX.h"

namespace zel {
namespace {

using test::ReadAll;

const std::string kChave = "35261211111111111111599000123450001236543210";
const std::string kQrVenda = kChave + "|20261217101500|1234.56|52998224725|QRSIGVENDA123+/==";
const std::string kChaveCanc = "35261211111111111111599000123450001247777771";
const std::string kQrCanc = kChaveCanc + "|1234.56|52998224725|QRSIGCANC456==";

std::string SemEspacos(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

std::string Dados(const std::string& nome) { return ReadAll(std::string(ZEL_TEST_DATA_DIR) + nome); }

class Extrato : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("pdftotext") || !test::HaveTool("pdftoppm") || !test::HaveTool("zbarimg"))
      GTEST_SKIP() << "poppler-utils and zbar-tools are needed";
    previous_ = SetGovReportFactory({});  // the real engine
    sat.SetDiretorioLogErro(dir.Path() + "LogErro/");
    sat.ConfigImpressaoCFe().SetExibirDetalhamento(true);
    sat.ConfigImpressaoCFe().setLogotipoEmitente("");
  }
  void TearDown() override { SetGovReportFactory(previous_); }
  std::string Venda() { return Dados("venda_sat.xml"); }
  std::string Cancelamento() { return Dados("cancelamento_sat.xml"); }

  test::TempDir dir;
  const std::string modelo = std::string(ZEL_SOURCE_DIR) + "Templates/Impressao/retrato.rtm";
  TzelCFeSat sat;
  GovReportFactory previous_;
};

TEST_F(Extrato, SaleToPdfReadsBackWithItsQrCodeAndBarcode) {
  const std::string pdf = dir.Path() + "venda.pdf";
  sat.ExportarCFeSAT(Venda(), modelo, TFormatoExportacao::fePDF, pdf);

  struct stat st{};
  ASSERT_EQ(stat(pdf.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::PdfPages(pdf), 1);
  const std::string texto = test::PdfText(pdf);
  for (const char* esperado :
       {"Bom Preço", "Mercado Bom Preço & Cia Ltda", "CNPJ 11.111.111/1111-11", "Extrato No. 000123",
        "CUPOM FISCAL ELETRÔNICO - SAT", "CPF/CNPJ do Consumidor: 529.982.247-25",
        "José <Zezé> da Silva", "Televisor 50 polegadas", "1.218,81", "desconto sobre item", "TOTAL R$", "1.234,56",
        "Dinheiro", "Cartão de Crédito", "Troco R$", "999,94", "Obrigado & volte sempre <3", "302,10",
        "Tributos & encargos", "ABC-1", "TV-0042", "SAT No. 900012345", "17/12/2026 - 10:15:00",
        "3526 1211 1111 1111 1111 5990 0012 3450 0012 3654 3210"}) {
    EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << "\n" << texto;
  }
  EXPECT_NE(SemEspacos(texto).find("=TESTE="), std::string::npos);  // spaced letters of the test banner
  EXPECT_EQ(texto.find("CANCELAMENTO"), std::string::npos);
  EXPECT_EQ(test::PdfCodes(pdf, dir.Path()), (std::vector<std::string>{"CODE-128:" + kChave, "QR-Code:" + kQrVenda}));
}

TEST_F(Extrato, CancellationToPdfShowsBothBlocksAndTheirCodes) {
  const std::string pdf = dir.Path() + "cancelamento.pdf";
  sat.ExportarCFeSATCancelada(Venda(), Cancelamento(), modelo, TFormatoExportacao::fePDF, pdf);

  const std::string texto = test::PdfText(pdf);
  for (const char* esperado :
       {"CANCELAMENTO", "DADOS DO CUPOM FISCAL\nELETRÔNICO CANCELADO",
        "DADOS DO CUPOM FISCAL\nELETRÔNICO DE CANCELAMENTO", "17/12/2026 - 10:15:00", "17/12/2026 - 10:22:33",
        "3526 1211 1111 1111 1111 5990 0012 3450 0012 3654 3210",
        "3526 1211 1111 1111 1111 5990 0012 3450 0012 4777 7771", "TOTAL R$", "1.234,56"}) {
    EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << "\n" << texto;
  }
  EXPECT_EQ(texto.find("Televisor"), std::string::npos);  // no items on a cancellation
  EXPECT_EQ(test::PdfCodes(pdf, dir.Path()),
            (std::vector<std::string>{"CODE-128:" + kChave, "CODE-128:" + kChaveCanc, "QR-Code:" + kQrVenda,
                                      "QR-Code:" + kQrCanc}));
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
  EXPECT_EQ(html.find("<Zezé>"), std::string::npos);
  EXPECT_EQ(html.find("& C"), std::string::npos);
  // The QR code and the barcode travel inside the page.
  EXPECT_EQ(html.find("src=\"http"), std::string::npos);
  std::size_t imagens = 0;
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

}  // namespace
}  // namespace zel
