// The sample host as a user runs it: what it prints reaches a terminal
// whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../support/zel_test.h"

namespace zel {
namespace {

std::string Saida(std::string comando) {
  comando += " 2>&1";
  std::string saida;
  if (FILE* p = popen(comando.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) saida.append(buf, n);
    pclose(p);
  }
  return saida;
}

// A converter's message holds a lone carriage return between the batch's
// line and its error: on a terminal the error would overwrite the line. The
// host prints it, and every other carriage return, as a line break.
TEST(SampleHost, MessagesReachTheTerminalWithLineBreaks) {
  test::TempDir dir;
  const std::string lote = test::WriteFile(dir.Path() + "ruim.tx2", "INCLUIR\r\nCAMPO_QUE_NAO_EXISTE=1\r\nSALVAR\r\n");
  std::string comando = "'" ZEL_SAMPLE_HOST "' '" ZEL_TEST_DRIVER "' '";
  comando += lote;
  comando += "' '";
  comando += dir.Path();
  comando += "trabalho' '" ZEL_SOURCE_DIR "Templates'";
  const std::string saida = Saida(comando);
  EXPECT_NE(saida.find("CAMPO_QUE_NAO_EXISTE=1\nErro: Campo CAMPO_QUE_NAO_EXISTE"), std::string::npos) << saida;
  EXPECT_EQ(saida.find('\r'), std::string::npos) << saida;
}

// A sale the schema refuses is reported in Portuguese with its number in
// the batch, after the sales sent before it.
TEST(SampleHost, SaleTheSchemaRefusesIsNamedByItsNumber) {
  test::TempDir dir;
  const std::string exemplo = test::ReadAll(ZEL_SOURCE_DIR "samples/lote_exemplo.tx2");
  std::string ruim = exemplo;
  ruim.replace(ruim.find("CFOP_I06=5102"), 13, "CFOP_I06=51X2");
  const std::string lote = test::WriteFile(dir.Path() + "lote.tx2", exemplo + ruim);
  std::string comando = "'" ZEL_SAMPLE_HOST "' '" ZEL_TEST_DRIVER "' '";
  comando += lote;
  comando += "' '";
  comando += dir.Path();
  comando += "trabalho' '" ZEL_SOURCE_DIR "Templates'";
  const std::string saida = Saida(comando);
  EXPECT_NE(saida.find("EnviarDadosVenda #2: 101|06000|"), std::string::npos) << saida;
  EXPECT_NE(saida.find("Venda 3 de 4 do lote não enviada: EzelCFeSatSchemaValidationException: O XML não é válido "
                       "pelo esquema "),
            std::string::npos)
      << saida;
  EXPECT_NE(saida.find("linha 1: Elemento 'CFOP': [faceta 'pattern'] O valor '51X2' não segue o padrão '[0-9]{4}'."),
            std::string::npos)
      << saida;
  EXPECT_EQ(saida.find("EnviarDadosVenda #3"), std::string::npos) << saida;
}

}  // namespace
}  // namespace zel
