// The TX2 converter: line rules, commands, messages, progress and files.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/stat.h>

#include <functional>

#include "cfesat/zelCFeSat.h"
#include "cfesat/zelCFeSatConverter.h"
#include "../em_uso_support.h"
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

// The seven header lines come in a fixed order. Several tests rely on it: after INCLUIR at index 0
// they take indexes 1 to 7, so a line added behind them has index 8.
const std::string kCabecalho =
    "versaoDadosEnt_A03=0.06\r\nCNPJ_B11=22222222222222\r\nsignAC_B12=SIG\r\nnumeroCaixa_B14=001\r\n"
    "CNPJ_C02=11111111111111\r\nIE_C12=111111111111\r\nindRatISSQN_C16=N\r\n";
// One complete item of 14 lines, from INCLUIRITEM to SALVARITEM. Tests replace the texts
// "indRegra_I11=A" and "xProd_I04=Produto" by fixed lengths, so a change to either value must be
// carried over there.
const std::string kItem =
    "INCLUIRITEM\r\nnItem_H02=1\r\ncProd_I02=0001\r\nxProd_I04=Produto\r\nCFOP_I06=5102\r\nuCom_I07=UN\r\n"
    "qCom_I08=1.0000\r\nvUnCom_I09=1.00\r\nindRegra_I11=A\r\nOrig_N06=0\r\nCST_N07=40\r\nCST_Q07=04\r\n"
    "CST_S07=04\r\nSALVARITEM\r\n";
const std::string kPagamento = "INCLUIRPARTE=PAGAMENTO\r\ncMP_WA03=01\r\nvMP_WA04=1.00\r\n";

// Builds one sale of 26 lines when extra is empty: INCLUIR, 7 header lines, 14 item lines, 3
// payment lines and SALVAR. The extra text goes between header and item, and must bring its own
// line ends.
std::string Cfe(const std::string& extra = "") {
  return "INCLUIR\r\n" + kCabecalho + extra + kItem + kPagamento + "SALVAR\r\n";
}

// Each test gets its own converter, folder and progress list. Members are destroyed in reverse
// order, so the folder outlives the converter that writes its error log there.
class Converter : public ::testing::Test {
 protected:
  void SetUp() override {
    // The paths are joined without adding a separator, so ZEL_SOURCE_DIR has to end in one.
    conv.SetDiretorioTemplates(std::string(ZEL_SOURCE_DIR) + "Templates/");
    conv.SetDiretorioLogErro(dir.Path());
    conv.SetOnProgressLog([this](const std::string& m) { progress.push_back(m); });
  }
  // The trailing underscore is needed because a member function cannot carry the name of its
  // class.
  std::string Converter_(const std::string& tx2) { return conv.ConverterTx2ParaXml(tx2, TVersaoEsquema::ve0006); }

  TempDir dir;
  TzelCFeSatConverter conv;
  std::vector<std::string> progress;
};

TEST_F(Converter, TwoCFeGiveTwoLinesInOrderWithTheExactProgress) {
  // Only the second sale gets a CPF, so finding it in the second output line alone shows both the
  // order and that no value leaks from one sale into the other.
  const std::string lote = Converter_(Cfe() + Cfe("CPF_E03=52998224725\r\n"));
  EXPECT_EQ(GetNumCFes(lote), 2);
  const std::vector<std::string> linhas = SplitLines(lote);
  ASSERT_EQ(linhas.size(), 2u);
  // The last sale is closed with CR LF too, yet SplitLines gives two entries and no empty third
  // one.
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
  // Keeps just the messages that match an expected one exactly. The comparison below then checks
  // order and repetition: a message sent twice or missing makes the lists differ.
  for (const std::string& m : progress) {
    if (std::find(esperado.begin(), esperado.end(), m) != esperado.end()) nossos.push_back(m);
  }
  EXPECT_EQ(nossos, esperado);
}

TEST_F(Converter, OutputValidatesAgainstTheSaleSchema) {
  const std::string lote = Converter_(ReadAll(std::string(ZEL_SOURCE_DIR) + "samples/lote_exemplo.tx2"));
  auto utils = govx::NewUtils();
  // The batch as a whole is not one XML document; each of its lines is, so each is validated by
  // itself.
  for (const std::string& xml : SplitLines(lote)) EXPECT_NO_THROW(utils->ValidateSchema(xml, "", test::EsquemaVenda()));
}

struct LineCase {
  const char* what;
  std::string linha;  // inserted after the header of a CF-e
  const char* erro;   // nullptr: converts; else the start of the "Erro: " part
};

// Every case puts its text right after the seven header lines, so a failing line is expected at
// index 8. The cases that convert must still give exactly one sale.
TEST_F(Converter, LineFormTable) {
  const LineCase cases[] = {
      {"command with blanks", "  INCLUIRPARTE=PAGAMENTO\r\n", nullptr},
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
      // Reaching this point with an expected error is the failure; the batch is printed to show
      // what was produced instead.
      EXPECT_EQ(c.erro, nullptr) << lote;
      EXPECT_EQ(GetNumCFes(lote), 1);
    } catch (const EzelCFeSatConverterErroConverterLinhaException& e) {
      // Must stay an ASSERT: it leaves the test before the null erro would be used to build a
      // std::string below.
      ASSERT_NE(c.erro, nullptr) << e.what();
      const std::string m = e.what();
      // rfind with position 0 tests only the start of the text. The line's own text follows the
      // index, then a lone CR and "Erro: ", which the next check looks for.
      EXPECT_EQ(m.rfind("Não foi possível converter a Linha: [8] ", 0), 0u) << m;
      EXPECT_NE(m.find("\rErro: " + std::string(c.erro)), std::string::npos) << m;
    }
  }
}

TEST_F(Converter, ValueWithAnEqualsSignKeepsItAll) {
  // Only the first "=" separates name and value, and the blanks around the value are kept:
  // "xNome_E04= A = B " gives " A = B ".
  const std::string lote = Converter_(Cfe("xNome_E04= A = B \r\n"));
  EXPECT_NE(lote.find("<xNome> A = B </xNome>"), std::string::npos) << lote;
}

TEST_F(Converter, EscapeTable) {
  // A bare "&" becomes "&amp;", but an "&amp;" already in the value is not escaped a second time.
  // Markup in a value comes out as text, so it cannot close the element.
  const std::pair<std::string, std::string> cases[] = {
      {"A<B", "A&lt;B"},       {"A&B", "A&amp;B"}, {"A&amp;B", "A&amp;B"}, {"</xNome><x/>", "&lt;/xNome&gt;&lt;x/&gt;"},
      {"\"'", "&quot;&apos;"},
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
  // A text holding only line ends is refused just like an empty one.
  EXPECT_THROW_MSG(Converter_("\r\n\r\n"), EzelCFeSatConverterCarregarTx2Exception,
                   "Conteúdo do tx2 a ser convertido é inválido.");
  // The batch ends with its sale still open. That is an error of its own class, with no line
  // named, rather than an empty result.
  EXPECT_THROW_MSG(Converter_("INCLUIR\r\n" + kCabecalho), EzelCFeSatConverterSalvarCFeSatException,
                   "CFe SAT não foi Salvo.");
  // A field before any INCLUIR has no open sale to go into. The index in brackets counts from
  // zero, so the first line is [0].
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
  // The 16 characters are "indRegra_I11=A" (14) and its CR LF. Leaving the line end behind would
  // add an empty line and shift the index expected below.
  semRegra.replace(semRegra.find("indRegra_I11=A\r\n"), 16, "");
  const std::string tx2 = Cfe() + semRegra;
  try {
    Converter_(tx2);
    // Reached only if the batch converts, which would mean the incomplete sale was accepted or
    // dropped.
    ADD_FAILURE();
  } catch (const EzelCFeSatConverterErroConverterLinhaException& e) {
    const std::vector<std::string> linhas = SplitLines(tx2);
    // Searches from the end because the first, valid sale has a SALVARITEM as well; the one that
    // fails is the last.
    const auto salvarItem = std::find(linhas.rbegin(), linhas.rend(), "SALVARITEM");
    const std::string indice = std::to_string(linhas.rend() - salvarItem - 1);
    EXPECT_EQ(std::string(e.what()).rfind("Não foi possível converter a Linha: [" + indice + "] SALVARITEM\rErro: ", 0),
              0u)
        << e.what();
  }
}

TEST_F(Converter, MissingTemplateFailsBeforeTheTx2IsRead) {
  conv.SetDiretorioTemplates(dir.Path());
  // An empty TX2 is an error too, so getting the template exception here proves that the template
  // is checked first.
  EXPECT_THROW_MSG(Converter_(""), EzelCFeSatConverterArquivoTemplateNaoEncontradoException,
                   "Arquivo de template do conversor não encontrado: " + dir.Path() + "Conversor/CFeSatDataSets.xml");
  EXPECT_EQ(std::find(progress.begin(), progress.end(), "Carregando arquivo de integração TX2"), progress.end());
}

TEST_F(Converter, FilesInEveryEncoding) {
  // The accented value makes the three byte forms differ; with plain ASCII the UTF-8 and
  // windows-1252 files would be identical.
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
  // Sales kept from the first call would make the second count 3 instead of 1.
  EXPECT_EQ(GetNumCFes(Converter_(Cfe() + Cfe())), 2);
  EXPECT_EQ(GetNumCFes(Converter_(Cfe())), 1);
}

// What XML cannot carry, and sizes -------------------------------------------------------------

using test::BemFormado;

// The zero-based index of the first line of the TX2 that starts with aInicio.
long IndiceDaLinha(const std::string& tx2, const std::string& aInicio) {
  // Uses the same SplitLines as the other index checks, so empty lines count. The result is -1
  // when no line starts with the text.
  const std::vector<std::string> linhas = SplitLines(tx2);
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    if (linhas[i].rfind(aInicio, 0) == 0) return static_cast<long>(i);
  }
  return -1;
}

// In each case one of escrito and erro is empty, and that decides the branch ConferirCasos
// expects.
struct ValueCase {
  const char* what;
  std::string campo, valor;
  std::string escrito;  // the element written, when the batch converts
  std::string erro;     // else the failure after "Erro: " (without the hint)
};

// Every case either converts to well-formed XML holding the expected element,
// or fails the batch naming the line and the field.
void ConferirCasos(const std::function<std::string(const std::string&)>& converter, const ValueCase* cases,
                   std::size_t n) {
  // Each case starts from a fresh valid sale and changes one field, so a failure can come only
  // from that field. An ASSERT that fails leaves the function, and the remaining cases are not
  // run.
  for (std::size_t i = 0; i < n; ++i) {
    const ValueCase& c = cases[i];
    SCOPED_TRACE(c.what);
    std::string tx2 = Cfe();
    const std::string linha = c.campo + "=" + c.valor;
    // Looking for the name with its "=" finds the field's own line. A field the sale already has
    // is replaced rather than given twice.
    const std::size_t atual = tx2.find(c.campo + "=");
    if (atual != std::string::npos) {
      // Replaces up to the CR LF but not the line end itself, so the line indexes stay the same:
      // xProd_I04 remains at 11.
      tx2.replace(atual, tx2.find("\r\n", atual) - atual, linha);
    } else {
      // A field the sale lacks goes in just before INCLUIRITEM and so lands at index 8, even when
      // it belongs to an item, such as cEAN_I03.
      tx2.insert(tx2.find("INCLUIRITEM"), linha + "\r\n");
    }
    try {
      const std::string lote = converter(tx2);
      EXPECT_EQ(c.erro, "") << lote;
      const std::vector<std::string> xmls = SplitLines(lote);
      ASSERT_EQ(xmls.size(), 1u);
      EXPECT_TRUE(BemFormado(xmls[0])) << xmls[0];
      EXPECT_NE(xmls[0].find(c.escrito), std::string::npos) << xmls[0];
    } catch (const EzelCFeSatConverterErroConverterLinhaException& e) {
      ASSERT_NE(c.erro, "") << e.what();
      // Control characters of the line are shown as "?".
      std::string legivel = linha;
      // The message is read through what(), which ends at the first NUL, so a raw one would hide
      // everything after it. Tab stays as it is, and so does DEL, being above 0x20.
      for (char& ch : legivel) {
        if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t') ch = '?';
      }
      const std::string esperado = "Não foi possível converter a Linha: [" +
                                   std::to_string(IndiceDaLinha(tx2, c.campo + "=")) + "] " + legivel +
                                   "\rErro: " + c.erro;
      // Compares only the first part of the message, since a hint may follow the expected text.
      EXPECT_EQ(std::string(e.what()).substr(0, esperado.size()), esperado);
    }
  }
}

TEST_F(Converter, CharactersXmlCannotCarryFailTheLineOrAreDecoded) {
  // Common end of the failure messages. It names xProd_I04, so every failing case in this table
  // has to use that field.
  const std::string naoPermitido =
      " não é permitido em XML: campo xProd_I04 [Descrição do produto ou serviço] da parte I.";
  // Some literals are split because a hex escape takes in all hex digits after it: "\x01def" would
  // be a single escape. In the last decoding cases the rest of the batch is ASCII, so the whole
  // batch is read as windows-1252 and ED A0 80 becomes "í", a non-breaking space and "€".
  const ValueCase cases[] = {
      {"C0 control", "xProd_I04",
       "abc\x01"
       "def",
       "", "Caractere U+0001" + naoPermitido},
      {"NUL", "xProd_I04", std::string("a\0b", 3), "", "Caractere U+0000" + naoPermitido},
      {"vertical tab", "xProd_I04",
       "a\x0B"
       "b",
       "", "Caractere U+000B" + naoPermitido},
      {"unit separator", "xProd_I04", "a\x1F", "", "Caractere U+001F" + naoPermitido},
      {"U+FFFE", "xProd_I04", "a\xEF\xBF\xBE", "", "Caractere U+FFFE" + naoPermitido},
      {"U+FFFF", "xProd_I04", "a\xEF\xBF\xBF", "", "Caractere U+FFFF" + naoPermitido},
      {"tab is text", "xProd_I04", "a\tb", "<xProd>a\tb</xProd>", ""},
      {"DEL is text", "xProd_I04",
       "a\x7F"
       "b",
       "<xProd>a\x7F"
       "b</xProd>",
       ""},
      {"UTF-8 stays", "xProd_I04", "Ação", "<xProd>Ação</xProd>", ""},
      {"windows-1252 is decoded", "xProd_I04", "A\xE7\xE3o \x80", "<xProd>Ação €</xProd>", ""},
      {"encoded surrogate is not UTF-8", "xProd_I04", "\xED\xA0\x80", "<xProd>í\xC2\xA0€</xProd>", ""},
      {"lone continuation byte", "xNome_E04", "\xBF", "<xNome>¿</xNome>", ""},
  };
  ConferirCasos([this](const std::string& tx2) { return Converter_(tx2); }, cases, std::size(cases));
}

TEST_F(Converter, TextIsDecodedAsAFileIs) {
  // The same batch as text and as a file gives the same result, in every encoding.
  const std::string tx2 = Cfe("xNome_E04=Ação Café\r\n");
  for (const std::string& bytes : {tx2, "\xEF\xBB\xBF" + tx2, codepage::Utf8ToCp1252(tx2)}) {
    const std::string arquivo = test::WriteFile(dir.Path() + "lote.tx2", bytes);
    const std::string doArquivo = Converter_(arquivo);
    // Passing the bytes directly must take the same decoding path as the file, including dropping
    // the byte order mark.
    EXPECT_EQ(Converter_(bytes), doArquivo);
    EXPECT_NE(doArquivo.find("<xNome>Ação Café</xNome>"), std::string::npos) << doArquivo;
  }
}

// A UTF-8 batch with one line in another encoding is refused, naming that
// line, as a file and as text: read as windows-1252 every accented value of
// every sale would change.
TEST_F(Converter, BatchOfMixedEncodingsIsRefusedNamingItsLine) {
  // The accents in xNome_E04 are valid UTF-8 while E7 and E3 in the next line are not, so no
  // single encoding fits the batch.
  const std::string tx2 = Cfe("xNome_E04=Ação Café\r\ninfCpl_Z02=Obs: ca\xE7\xE3o\r\n");
  const std::string arquivo = test::WriteFile(dir.Path() + "misto.tx2", tx2);
  const std::string linha = "a linha 10 não é UTF-8 como o resto do texto";
  EXPECT_THROW_MSG(Converter_(arquivo), EzelCFeSatConverterCarregarTx2Exception,
                   "Não foi possível ler o arquivo " + arquivo + ": " + linha);
  EXPECT_THROW_MSG(Converter_(tx2), EzelCFeSatConverterCarregarTx2Exception, "Não foi possível ler o TX2: " + linha);
  // An encoded surrogate is not valid UTF-8 either. Next to real UTF-8 accents it gets the batch
  // refused, whereas in an otherwise ASCII batch it is read as windows-1252.
  const std::string surrogate = Cfe("xNome_E04=Ação Café\r\ninfCpl_Z02=\xED\xA0\x80\r\n");
  EXPECT_THROW(Converter_(surrogate), EzelCFeSatConverterCarregarTx2Exception);
}

// A store's batch saved in windows-1252: its accented capitals followed by
// ® ™ “ ” – ° or a non-breaking space are valid UTF-8 pairs by chance; the
// batch is read as windows-1252 and converts byte for byte as the UTF-8 one.
TEST_F(Converter, WindowsBatchConvertsAsTheUtf8One) {
  // In windows-1252 "É®" is the bytes C9 AE, which also form a valid two-byte UTF-8 character. The
  // seven names repeat over the 2,000 sales, so such pairs are frequent.
  const std::string nomes[] = {
      "NESCAFÉ® ORIGINAL 50G",        "BOLO “PÃO DE LÓ” 300G", "CAFÉ SOLÚVEL NESCAFÉ™", "CAFÉ\u00A0SOLÚVEL",
      "ÁGUA TÔNICA 1ª LINHA – 350ML", "AÇÚCAR 1KG 25°",        "IRMÃ® SABONETE",
  };
  std::string utf8;
  for (int venda = 0; venda < 2000; ++venda) {
    const std::string nome = nomes[venda % std::size(nomes)];
    std::string item = kItem;
    // 17 is the length of "xProd_I04=Produto". The replacement works on a copy, since kItem is
    // shared by all tests.
    item.replace(item.find("xProd_I04=Produto"), 17, "xProd_I04=" + nome);
    utf8 += "INCLUIR\r\n" + kCabecalho + "xNome_E04=PADARIA SÃO JOSÉ\r\n" + item + kPagamento + "SALVAR\r\n";
  }
  const std::string windows = codepage::Utf8ToCp1252(utf8);
  // Precondition of the comparison: every character used must survive the trip to windows-1252 and
  // back, or the two batches would not hold the same text.
  ASSERT_EQ(codepage::Cp1252ToUtf8(windows), utf8);
  // If the bytes were guessed as UTF-8, the test would not reach the windows-1252 reading it is
  // about.
  ASSERT_NE(codepage::GuessTextEncoding(windows), codepage::TextEncoding::kUtf8);
  const std::string esperado = Converter_(utf8);
  EXPECT_EQ(GetNumCFes(esperado), 2000);
  EXPECT_NE(esperado.find("<xProd>NESCAFÉ® ORIGINAL 50G</xProd>"), std::string::npos);
  EXPECT_NE(esperado.find("<xProd>BOLO “PÃO DE LÓ” 300G</xProd>"), std::string::npos);
  // EXPECT_TRUE on the equality keeps a failure from printing two batches of 2,000 sales each.
  EXPECT_TRUE(Converter_(windows) == esperado);
  EXPECT_TRUE(Converter_(test::WriteFile(dir.Path() + "lote.tx2", windows)) == esperado);
  // The same batch in UTF-8 with one line in Latin-1 is refused at that line.
  std::string misto = utf8;
  // Starts from the middle of the text, so the bad line has many valid UTF-8 lines before and
  // after it.
  std::size_t linha = misto.find("xNome_E04=", misto.size() / 2);
  // The old length is taken in bytes from the UTF-8 literal, where "Ã" and "É" take two bytes
  // each; the new text holds them as single bytes.
  misto.replace(linha, std::string("xNome_E04=PADARIA SÃO JOSÉ").size(), "xNome_E04=PADARIA S\xC3O JOS\xC9");
  // Counts the line ends before the bad line and adds one, because the message numbers lines from
  // one.
  const std::size_t numero = std::count(misto.begin(), misto.begin() + static_cast<std::ptrdiff_t>(linha), '\n') + 1;
  EXPECT_THROW_MSG(
      Converter_(misto), EzelCFeSatConverterCarregarTx2Exception,
      "Não foi possível ler o TX2: a linha " + std::to_string(numero) + " não é UTF-8 como o resto do texto");
}

// A name that is there but is no regular file (a FIFO, a folder) is refused
// as such, never converted as batch text.
TEST_F(Converter, FifoOrFolderAtTheNameIsRefused) {
  // Opening a FIFO for reading normally blocks until a writer appears. There is none here, so a
  // converter that opened it before checking its type would hang the test.
  const std::string fifo = dir.Path() + "lote.tx2";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string pasta = dir.Path() + "pasta.tx2";
  ASSERT_EQ(::mkdir(pasta.c_str(), 0700), 0);
  EXPECT_THROW_MSG(Converter_(fifo), EzelCFeSatConverterCarregarTx2Exception,
                   "Não foi possível ler o arquivo " + fifo + ": não é um arquivo regular");
  EXPECT_THROW_MSG(Converter_(pasta), EzelCFeSatConverterCarregarTx2Exception,
                   "Não foi possível ler o arquivo " + pasta + ": é uma pasta");
}

TEST_F(Converter, DocumentNumbersAndCodesAreNeverCut) {
  // Builds the message up to "Dica: ". The hint's own words are left out because ConferirCasos
  // compares only this beginning.
  auto excede = [](int tem, int tamanho, const std::string& campo, const std::string& rotulo, char parte) {
    return "Conteúdo com " + std::to_string(tem) + " caracteres excede o tamanho " + std::to_string(tamanho) +
           " do campo " + campo + " [" + rotulo + "] da parte " + parte + ".\r\nDica: ";
  };
  // Codes and numbers one character too long fail the line, while free text is shortened. In "name
  // cut to 60" the value is 59 letters plus "çã"; a cut at byte 60 would split "ç", so the limit
  // counts characters.
  const ValueCase cases[] = {
      {"CPF with 12 digits", "CPF_E03", "529982247250", "", excede(12, 11, "CPF_E03", "CPF do destinatário", 'E')},
      {"CNPJ with 15 digits", "CNPJ_E02", "111111111111119", "",
       excede(15, 14, "CNPJ_E02", "CNPJ do destinatário", 'E')},
      {"item number with 4 digits", "nItem_H02", "0001", "", excede(4, 3, "nItem_H02", "Número do item", 'H')},
      {"cash register with 4 digits", "numeroCaixa_B14", "0001", "",
       excede(4, 3, "numeroCaixa_B14", "Número do caixa ao qual o SAT está conectado", 'B')},
      {"GTIN with 15 digits", "cEAN_I03", "789100000101100", "",
       excede(15, 14, "cEAN_I03", "GTIN (antigo código EAN ou código de barras) do produto", 'I')},
      {"quantity too long", "qCom_I08", "123456789012.0000", "",
       excede(17, 16, "qCom_I08", "Quantidade comercial", 'I')},
      {"product code of 61 characters", "cProd_I02", std::string(61, '7'), "",
       excede(61, 60, "cProd_I02", "Código do produto ou serviço", 'I')},
      {"exactly its size", "CPF_E03", "52998224725", "<CPF>52998224725</CPF>", ""},
      {"sizes count characters, not bytes", "cProd_I02",
       [] {
         std::string v;
         // Sixty "ç" are 60 characters but 120 bytes, so this fits only if the size of 60 is not
         // measured in bytes.
         for (int i = 0; i < 60; ++i) v += "ç";
         return v;
       }(),
       "<cProd>ççç", ""},
      // Free text is still cut to its size, at a character boundary.
      {"name cut to 60", "xNome_E04", std::string(59, 'a') + "çã", "<xNome>" + std::string(59, 'a') + "ç</xNome>", ""},
      {"description cut to 120", "xProd_I04", std::string(125, 'd'), "<xProd>" + std::string(120, 'd') + "</xProd>",
       ""},
      {"notes cut to 5000", "infCpl_Z02", std::string(5001, 'n'), "<infCpl>" + std::string(5000, 'n') + "</infCpl>",
       ""},
  };
  ConferirCasos([this](const std::string& tx2) { return Converter_(tx2); }, cases, std::size(cases));
}

TEST_F(Converter, SavingWithNothingOpenFailsNamingTheLine) {
  struct Case {
    const char* what;
    std::string tx2;
    long indice;  // of the failing line; -1: converts
    const char* erro;
  };
  const std::string cfe = Cfe();
  // Equals 26, which is also the index of the first line added behind a complete sale.
  const long linhas = static_cast<long>(SplitLines(cfe).size());
  // Indexes count from zero over the whole text. After the 26 lines of cfe, INCLUIR is 26,
  // CANCELAR 27 and the failing SALVAR 28, hence linhas + 2.
  const Case cases[] = {
      {"second SALVAR", cfe + "SALVAR\r\n", linhas, "Nenhum CFe SAT aberto para salvar."},
      {"SALVAR first", "SALVAR\r\n" + cfe, 0, "Nenhum CFe SAT aberto para salvar."},
      {"SALVAR after CANCELAR", cfe + "INCLUIR\r\nCANCELAR\r\nSALVAR\r\n", linhas + 2,
       "Nenhum CFe SAT aberto para salvar."},
      {"SALVARITEM without an item", "INCLUIR\r\nSALVARITEM\r\n" + cfe, 1, "Nenhum item aberto para salvar."},
      {"second SALVARITEM", "INCLUIR\r\n" + kCabecalho + kItem + "SALVARITEM\r\n" + kPagamento + "SALVAR\r\n",
       static_cast<long>(SplitLines("INCLUIR\r\n" + kCabecalho + kItem).size()), "Nenhum item aberto para salvar."},
      {"SALVAR with blanks is still the command", "INCLUIR\r\n" + kCabecalho + kItem + kPagamento + "  SALVAR  \r\n",
       -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      const std::string lote = Converter_(c.tx2);
      EXPECT_EQ(c.indice, -1);
      EXPECT_EQ(GetNumCFes(lote), 1);
    } catch (const EzelCFeSatConverterErroConverterLinhaException& e) {
      // Has to stop the test here: with -1 the lines below would index the vector out of range and
      // append a null erro.
      ASSERT_NE(c.indice, -1) << e.what();
      const std::vector<std::string> tx2 = SplitLines(c.tx2);
      EXPECT_EQ(std::string(e.what()), "Não foi possível converter a Linha: [" + std::to_string(c.indice) + "] " +
                                           tx2[static_cast<std::size_t>(c.indice)] + "\rErro: " + c.erro);
    }
  }
}

TEST(ConverterLoteParaXml, ThroughTheComponent) {
  TempDir dir;
  TzelCFeSat sat;
  sat.SetDiretorioTemplates(std::string(ZEL_SOURCE_DIR) + "Templates/");
  sat.SetDiretorioLogErro(dir.Path());
  std::vector<std::string> progress;
  sat.SetOnProgressLog([&](const std::string& m) { progress.push_back(m); });
  const std::string lote =
      sat.ConverterLoteParaXml(std::string(ZEL_SOURCE_DIR) + "samples/lote_exemplo.tx2", TVersaoEsquema::ve0006);
  EXPECT_EQ(GetNumCFes(lote), 2);
  // The component's own messages enclose those of the converter. This is checked before the
  // failing calls below add to the same list.
  EXPECT_EQ(progress.front(), "Iniciando conversão do lote para XML");
  EXPECT_EQ(progress.back(), "Finalizando conversão do lote para XML");
  // The converter's own classes pass unchanged.
  EXPECT_THROW(sat.ConverterLoteParaXml("", TVersaoEsquema::ve0006), EzelCFeSatConverterCarregarTx2Exception);
  sat.SetDiretorioTemplates(dir.Path());
  EXPECT_THROW(sat.ConverterLoteParaXml("INCLUIR", TVersaoEsquema::ve0006),
               EzelCFeSatConverterArquivoTemplateNaoEncontradoException);
}

// ---- calls during a call ------------------------------------------------------------------

// At every progress message of a conversion the handler converts another
// batch and gets that batch whole; the setters are refused at once, and from
// a thread the handler waits for every call is refused after a bounded wait;
// the batch in progress comes out as it does alone.
TEST_F(Converter, CallsDuringAConversion) {
  SetDiretorioLogErroPadrao(dir.Path());
  // Each refused call from the other thread waits this long, and there are at least 21 of them, so
  // the value largely sets how long the test takes.
  SetEsperaDuranteEvento(std::chrono::milliseconds(100));
  const std::string tx2 = Cfe() + Cfe("CPF_E03=52998224725\r\n");
  const std::string esperado = Converter_(tx2);
  const std::string outro = Cfe("xNome_E04=Outro\r\n");
  const std::string outroSozinho = Converter_(outro);
  // If both batches gave the same output, a mix-up between the nested and the outer conversion
  // would go unnoticed.
  ASSERT_NE(outroSozinho, esperado);
  struct Chamada {
    const char* nome;
    std::function<void()> chamar;
  };
  // Each setter would do visible harm if accepted: dir has no converter template in it, and a null
  // handler would end the progress calls and leave casos too low.
  const Chamada setters[] = {
      {"SetDiretorioTemplates", [&] { conv.SetDiretorioTemplates(dir.Path()); }},
      {"SetDiretorioLogErro", [&] { conv.SetDiretorioLogErro(dir.Path() + "outra/"); }},
      {"SetOnProgressLog", [&] { conv.SetOnProgressLog(nullptr); }},
  };
  int casos = 0;
  bool dentro = false;
  conv.SetOnProgressLog([&](const std::string& ponto) {
    // The nested conversion reports to this same handler, which without the flag would start
    // conversions without end.
    if (dentro) return;  // the other batch's own progress
    dentro = true;
    std::string lote;
    EXPECT_NO_THROW(lote = conv.ConverterTx2ParaXml(outro, TVersaoEsquema::ve0006)) << ponto;
    EXPECT_EQ(lote, outroSozinho) << ponto;
    for (const Chamada& c : setters) {
      // Gives the refusal message seen by this thread and the one seen by a second thread. They
      // differ because this thread is refused at once and the other only after its wait runs out.
      const auto [daqui, deOutro] = test::TentarDaquiEDeOutroThread<EzelCFeSatConverterException>(c.chamar);
      EXPECT_EQ(daqui, kOperacaoEmAndamento) << c.nome << " em " << ponto;
      EXPECT_EQ(deOutro, kOperacaoEmAndamentoEsperaEsgotada) << c.nome << " de outro thread em " << ponto;
      casos += 2;
    }
    dentro = false;
  });
  EXPECT_EQ(Converter_(tx2), esperado);
  // At least 7 progress points, 3 setters and 2 threads make 42 checks. The model may report
  // points of its own, so more are accepted; fewer would mean the handler was skipped or replaced.
  EXPECT_GE(casos, 7 * 3 * 2);
  // The handler refers to local variables and the converter is a fixture member that outlives
  // them, so it is removed before the test body ends.
  conv.SetOnProgressLog(nullptr);
  EXPECT_EQ(Converter_(tx2), esperado) << "a recusa não muda nada";
  // The wait and the default log folder are set by free functions, not on conv, so a new fixture
  // does not reset them.
  SetEsperaDuranteEvento(std::chrono::milliseconds(5000));
  SetDiretorioLogErroPadrao("");
}

// Two threads on one converter: each waits its turn, and every call gives
// the whole batch, never a mixed batch or a corrupted heap (in a child,
// since the fault it guards against is a crash).
TEST_F(Converter, TwoThreadsOnOneConverterEachGetTheWholeBatch) {
  SetDiretorioLogErroPadrao(dir.Path());
  // The fixture's handler appends to a vector without a lock, so it is taken away before two
  // threads convert.
  conv.SetOnProgressLog(nullptr);
  const std::string tx2 = ReadAll(std::string(ZEL_SOURCE_DIR) + "samples/lote_exemplo.tx2");
  const std::string esperado = Converter_(tx2);
  const auto corrida = [&] {
    test::CorridaDeDoisThreads<EzelCFeSatConverterException>([&] { return Converter_(tx2); }, esperado, 100);
  };
  // The race runs in a child process, so a crash there fails this test without ending the others.
  // EXPECT_EXIT also fails if the statement merely returns: the helper has to end the child with
  // code 0.
  EXPECT_EXIT(corrida(), ::testing::ExitedWithCode(0), "");
  SetDiretorioLogErroPadrao("");
}

}  // namespace
}  // namespace zel
