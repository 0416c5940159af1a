// The TX2 converter: line rules, commands, messages, progress and files.
#include <gtest/gtest.h>

#include "cfesat/zelCFeSat.h"
#include "cfesat/zelCFeSatConverter.h"
#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatUtils.h"
#include "document_support.h"
#include "zelgovx/utils.h"
#include "zel/platform/codepage.h"
#include "zel/platform/fs.h"

namespace zel {
namespace {

using test::ReadAll;
using test::TempDir;

const std::string kCabecalho =
    "versaoDadosEnt_A03=0.06\r\nCNPJ_B11=22222222222222\r\nsignAC_B12=SIG\r\nnumeroCaixa_B14=001\r\n"
    "CNPJ_C02=11111111111111\r\nIE_C12=111111111111\r\nindRatISSQN_C16=N\r\n";
const std::string kItem =
    "INCLUIRITEM\r\nnItem_H02=1\r\ncProd_I02=0001\r\nxProd_I04=Produto\r\nCFOP_I06=5102\r\nuCom_I07=UN\r\n"
    "qCom_I08=1.0000\r\nvUnCom_I09=1.00\r\nindRegra_I11=A\r\nOrig_N06=0\r\nCST_N07=40\r\nCST_Q07=04\r\n"
    "CST_S07=04\r\nSALVARITEM\r\n";
const std::string kPagamento = "INCLUIRPARTE=PAGAMENTO\r\ncMP_WA03=01\r\nvMP_WA04=1.00\r\n";

std::string Cfe(const std::string& extra = "") {
  return "INCLUIR\r\n" + kCabecalho + extra + kItem + kPagamento + "SALVAR\r\n";
}

class Converter : public ::testing::Test {
 protected:
  void SetUp() override {
    conv.SetDiretorioTemplates(std::string(ZEL_SOURCE_DIR) + "Templates/");
    conv.SetDiretorioLogErro(dir.Path());
    conv.SetOnProgressLog([this](const std::string& m) { progress.push_back(m); });
  }
  std::string Converter_(const std::string& tx2) { return conv.ConverterTx2ParaXml(tx2, TVersaoEsquema::ve0006); }

  TempDir dir;
  TzelCFeSatConverter conv;
  std::vector<std::string> progress;
};

TEST_F(Converter, TwoCFeGiveTwoLinesInOrderWithTheExactProgress) {
  const std::string lote = Converter_(Cfe() + Cfe("CPF_E03=52998224725\r\n"));
  EXPECT_EQ(GetNumCFes(lote), 2);
  const std::vector<std::string> linhas = SplitLines(lote);
  ASSERT_EQ(linhas.size(), 2u);
  EXPECT_EQ(lote.substr(lote.size() - 2), "\r\n");
  EXPECT_EQ(linhas[0].find("<CPF>"), std::string::npos);
  EXPECT_NE(linhas[1].find("<dest><CPF>52998224725</CPF></dest>"), std::string::npos);
  const std::string modelo = std::string(ZEL_SOURCE_DIR) + "Templates/Conversor/CFeSatDataSets.xml";
  const std::vector<std::string> esperado = {
      "Versão de esquema selecionada: ve_0006",
      "Arquivo conversor configurado: " + modelo,
      "Carregando arquivo de integração TX2",
      "Finalizando carregamento arquivo de integração TX2",
      "Populando Dataset de Lotes CFe SAT utilizando conteúdo do arquivo TX2",
      "Finalizando a população do Dataset de Lotes CFe SAT",
      "Retornando lote de CFe SAT convertido",
  };
  // The model may report its own progress in between; ours comes in this order.
  std::vector<std::string> nossos;
  for (const std::string& m : progress) {
    if (std::find(esperado.begin(), esperado.end(), m) != esperado.end()) nossos.push_back(m);
  }
  EXPECT_EQ(nossos, esperado);
}

TEST_F(Converter, OutputValidatesAgainstTheSaleSchema) {
  const std::string lote = Converter_(ReadAll(std::string(ZEL_SOURCE_DIR) + "samples/lote_exemplo.tx2"));
  auto utils = govx::NewUtils();
  for (const std::string& xml : SplitLines(lote)) EXPECT_NO_THROW(utils->ValidateSchema(xml, "", test::EsquemaVenda()));
}

struct LineCase {
  const char* what;
  std::string linha;  // inserted after the header of a CF-e
  const char* erro;   // nullptr: converts; else the start of the "Erro: " part
};

TEST_F(Converter, LineFormTable) {
  const LineCase cases[] = {
      {"command with blanks", "  SALVARITEM  \r\n", nullptr},
      {"value with '=' and blanks", "xNome_E04= A = B \r\n", nullptr},
      {"empty line", "\r\n\r\n", nullptr},
      {"lone CR and LF line ends", "xNome_E04=X\rCPF_E03=52998224725\n", nullptr},
      {"lower-case command is a field", "salvar\r\n", "Campo salvar não encontrado"},
      {"blank before '='", "xNome_E04 =X\r\n", "Campo xNome_E04  não encontrado"},
      {"unknown field", "nada_X99=1\r\n", "Campo nada_X99 não encontrado"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tx2 = "INCLUIR\r\n" + kCabecalho + c.linha + kItem + kPagamento + "SALVAR\r\n";
    try {
      const std::string lote = Converter_(tx2);
      EXPECT_EQ(c.erro, nullptr) << lote;
      EXPECT_EQ(GetNumCFes(lote), 1);
    } catch (const EzelCFeSatConverterErroConverterLinhaException& e) {
      ASSERT_NE(c.erro, nullptr) << e.what();
      const std::string m = e.what();
      EXPECT_EQ(m.rfind("Não foi possível converter a Linha: [8] ", 0), 0u) << m;
      EXPECT_NE(m.find("\rErro: " + std::string(c.erro)), std::string::npos) << m;
    }
  }
}

TEST_F(Converter, ValueWithAnEqualsSignKeepsItAll) {
  const std::string lote = Converter_(Cfe("xNome_E04= A = B \r\n"));
  EXPECT_NE(lote.find("<xNome> A = B </xNome>"), std::string::npos) << lote;
}

TEST_F(Converter, EscapeTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"A<B", "A&lt;B"},       {"A&B", "A&amp;B"},         {"A&amp;B", "A&amp;B"},
      {"</xNome><x/>", "&lt;/xNome&gt;&lt;x/&gt;"},       {"\"'", "&quot;&apos;"},
  };
  for (const auto& [valor, xml] : cases) {
    const std::string lote = Converter_(Cfe("xNome_E04=" + valor + "\r\n"));
    EXPECT_NE(lote.find("<xNome>" + xml + "</xNome>"), std::string::npos) << valor << "\n" << lote;
  }
}

TEST_F(Converter, TruncationNeverCutsAnEntity) {
  // xNome has 60 characters at most: the "&" at the end stays whole.
  const std::string valor = std::string(59, 'a') + "&";
  const std::string lote = Converter_(Cfe("xNome_E04=" + valor + "\r\n"));
  EXPECT_NE(lote.find("<xNome>" + std::string(59, 'a') + "&amp;</xNome>"), std::string::npos) << lote;
}

TEST_F(Converter, FailuresAndTheirMessages) {
  EXPECT_THROW_MSG(Converter_(""), EzelCFeSatConverterCarregarTx2Exception,
                   "Conteúdo do tx2 a ser convertido é inválido.");
  EXPECT_THROW_MSG(Converter_("\r\n\r\n"), EzelCFeSatConverterCarregarTx2Exception,
                   "Conteúdo do tx2 a ser convertido é inválido.");
  EXPECT_THROW_MSG(Converter_("INCLUIR\r\n" + kCabecalho), EzelCFeSatConverterSalvarCFeSatException,
                   "CFe SAT não foi Salvo.");
  EXPECT_THROW_MSG(Converter_("xNome_E04=X\r\n"), EzelCFeSatConverterErroConverterLinhaException,
                   "Não foi possível converter a Linha: [0] xNome_E04=X\rErro: "
                   "Dataset não está em modo de edição ou inserção");
  EXPECT_THROW_MSG(Converter_("INCLUIR\r\nINCLUIRPARTE=NADA\r\n"), EzelCFeSatConverterErroConverterLinhaException,
                   "Não foi possível converter a Linha: [1] INCLUIRPARTE=NADA\rErro: Parte NADA não encontrada.");
  // The first line is its error-log line's home: the converter's folder.
  EXPECT_NE(ReadAll(dir.Path() + "cfesat_exception.log").find("EzelCFeSatConverterCarregarTx2Exception"),
            std::string::npos);
}

TEST_F(Converter, ACFeThatCannotBeSavedFailsTheBatchNamingItsLine) {
  // indRegra is required: the CF-e cannot be saved, and nothing goes missing silently.
  std::string semRegra = Cfe();
  semRegra.replace(semRegra.find("indRegra_I11=A\r\n"), 16, "");
  const std::string tx2 = Cfe() + semRegra;
  try {
    Converter_(tx2);
    ADD_FAILURE();
  } catch (const EzelCFeSatConverterErroConverterLinhaException& e) {
    const std::vector<std::string> linhas = SplitLines(tx2);
    const auto salvarItem = std::find(linhas.rbegin(), linhas.rend(), "SALVARITEM");
    const std::string indice = std::to_string(linhas.rend() - salvarItem - 1);
    EXPECT_EQ(std::string(e.what()).rfind("Não foi possível converter a Linha: [" + indice + "] SALVARITEM\rErro: ", 0), 0u)
        << e.what();
  }
}

TEST_F(Converter, MissingTemplateFailsBeforeTheTx2IsRead) {
  conv.SetDiretorioTemplates(dir.Path());
  EXPECT_THROW_MSG(Converter_(""), EzelCFeSatConverterArquivoTemplateNaoEncontradoException,
                   "Arquivo de template do conversor não encontrado: " + dir.Path() + "Conversor/CFeSatDataSets.xml");
  EXPECT_EQ(std::find(progress.begin(), progress.end(), "Carregando arquivo de integração TX2"), progress.end());
}

TEST_F(Converter, FilesInEveryEncoding) {
  const std::string tx2 = Cfe("xNome_E04=Ação Café\r\n");
  struct Case {
    const char* nome;
    std::string bytes;
  } cases[] = {
      {"utf8.tx2", tx2},
      {"bom.tx2", "\xEF\xBB\xBF" + tx2},
      {"cp1252.tx2", codepage::Utf8ToCp1252(tx2)},
  };
  for (const Case& c : cases) {
    const std::string arquivo = test::WriteFile(dir.Path() + c.nome, c.bytes);
    const std::string lote = Converter_(arquivo);
    EXPECT_NE(lote.find("<xNome>Ação Café</xNome>"), std::string::npos) << c.nome;
  }
  // A name with a line break is never taken as a file.
  EXPECT_THROW(Converter_(dir.Path() + "utf8.tx2\r\n"), EzelCFeSatConverterErroConverterLinhaException);
}

TEST_F(Converter, EachCallStartsAnew) {
  EXPECT_EQ(GetNumCFes(Converter_(Cfe() + Cfe())), 2);
  EXPECT_EQ(GetNumCFes(Converter_(Cfe())), 1);
}

TEST(ConverterLoteParaXml, ThroughTheComponent) {
  TempDir dir;
  TzelCFeSat sat;
  sat.SetDiretorioTemplates(std::string(ZEL_SOURCE_DIR) + "Templates/");
  sat.SetDiretorioLogErro(dir.Path());
  std::vector<std::string> progress;
  sat.SetOnProgressLog([&](const std::string& m) { progress.push_back(m); });
  const std::string lote = sat.ConverterLoteParaXml(std::string(ZEL_SOURCE_DIR) + "samples/lote_exemplo.tx2",
                                                    TVersaoEsquema::ve0006);
  EXPECT_EQ(GetNumCFes(lote), 2);
  EXPECT_EQ(progress.front(), "Iniciando conversão do lote para XML");
  EXPECT_EQ(progress.back(), "Finalizando conversão do lote para XML");
  // The converter's own classes pass unchanged.
  EXPECT_THROW(sat.ConverterLoteParaXml("", TVersaoEsquema::ve0006), EzelCFeSatConverterCarregarTx2Exception);
  sat.SetDiretorioTemplates(dir.Path());
  EXPECT_THROW(sat.ConverterLoteParaXml("INCLUIR", TVersaoEsquema::ve0006),
               EzelCFeSatConverterArquivoTemplateNaoEncontradoException);
}

}  // namespace
}  // namespace zel
