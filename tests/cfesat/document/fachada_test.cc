// Dataset-model facade: version converter, template changes, forwards.
#include <gtest/gtest.h>

#include "document_support.h"

namespace zel {
namespace {

using test::TempDir;

TEST(TzelCFeSatDataSets, NewFacade) {
  TzelCFeSatDataSets ds;
  EXPECT_EQ(ds.ArquivoConversorXml(), "");
  EXPECT_EQ(ds.VersaoEsquema(), TVersaoEsquema::ve0006);
  EXPECT_EQ(ds.LoteCFeSat().Count(), 0);
  EXPECT_EQ(ds.State(), data::dsInactive);
  EXPECT_EQ(ds.StateItem(), data::dsInactive);
  EXPECT_TRUE(ds.ListDataSets().empty());
  EXPECT_EQ(ds.DiretorioLogErro(), "");
  for (auto* parte : {ds.A(), ds.B(), ds.C(), ds.E(), ds.G(), ds.H(), ds.I(), ds.M(), ds.N(), ds.Q(), ds.R(), ds.S(),
                      ds.T(), ds.U(), ds.V(), ds.W(), ds.Z()}) {
    EXPECT_EQ(parte, nullptr);
  }
}

TEST(TzelCFeSatDataSets, TemplateGivesTheLetteredParts) {
  TempDir dir;
  TzelCFeSatDataSets ds;
  ds.SetDiretorioLogErro(dir.Path());
  ds.SetArquivoConversorXml(test::TemplateDaSuite());
  EXPECT_EQ(ds.ArquivoConversorXml(), test::TemplateDaSuite());
  EXPECT_EQ(ds.ListDataSets().size(), 19u);
  const std::pair<TParteConversorXmlCFeSat*, const char*> partes[] = {
      {ds.A(), "A"}, {ds.B(), "B"}, {ds.C(), "C"}, {ds.E(), "E"}, {ds.G(), "G"}, {ds.H(), "H"},
      {ds.I(), "I"}, {ds.M(), "M"}, {ds.N(), "N"}, {ds.Q(), "Q"}, {ds.R(), "R"}, {ds.S(), "S"},
      {ds.T(), "T"}, {ds.U(), "U"}, {ds.V(), "V"}, {ds.W(), "W"}, {ds.Z(), "Z"}};
  for (const auto& [parte, nome] : partes) {
    ASSERT_NE(parte, nullptr) << nome;
    EXPECT_EQ(parte->Name(), nome);
    EXPECT_EQ(&ds.FindDataSet(nome), parte);
  }
  EXPECT_EQ(ds.FindDataSet("pagamento").Name(), "PAGAMENTO");
  EXPECT_EQ(ds.Campo("cprod_i02").DataSet(), ds.I());
  // The item parts hang from "H", the observations through "I".
  for (auto* parte : {ds.I(), ds.M(), ds.N(), ds.Q(), ds.R(), ds.S(), ds.T(), ds.U(), ds.V()}) {
    EXPECT_EQ(parte->XMLMasterSource(), "H") << parte->Name();
    EXPECT_EQ(parte->MasterSource(), ds.H()->DataSource()) << parte->Name();
  }
  EXPECT_EQ(ds.FindDataSet("OBSFISCODET").MasterSource(), ds.I()->DataSource());
}

TEST(TzelCFeSatDataSets, SettingTheTemplateAgainDiscardsTheBatch) {
  TempDir dir;
  TzelCFeSatDataSets ds;
  ds.SetDiretorioLogErro(dir.Path());
  ds.SetArquivoConversorXml(test::TemplateSimples());
  ds.Incluir();
  ds.Salvar();
  ASSERT_EQ(ds.LoteCFeSat().Count(), 1);
  ds.SetArquivoConversorXml(test::TemplateSimples());
  EXPECT_EQ(ds.LoteCFeSat().Count(), 0);
  EXPECT_EQ(ds.State(), data::dsInactive);
  // New counters too.
  ds.Incluir();
  EXPECT_EQ(ds.A()->FieldByName("handle").AsString(), "1");
}

TEST(TzelCFeSatDataSets, SettingTheVersionDropsTheParts) {
  TempDir dir;
  TzelCFeSatDataSets ds;
  ds.SetDiretorioLogErro(dir.Path());
  ds.SetArquivoConversorXml(test::TemplateSimples());
  ASSERT_NE(ds.A(), nullptr);
  ds.SetVersaoEsquema(TVersaoEsquema::ve0006);
  EXPECT_EQ(ds.A(), nullptr);
  EXPECT_EQ(ds.ArquivoConversorXml(), "");
  EXPECT_TRUE(ds.ListDataSets().empty());
  EXPECT_EQ(ds.ActiveDSVersao().DiretorioLogErro(), dir.Path());
}

TEST(TzelCFeSatDataSets, ErrorLogGoesToTheFolderSet) {
  TempDir dir;
  TzelCFeSatDataSets ds;
  ds.SetArquivoConversorXml(test::TemplateSimples());
  ds.SetDiretorioLogErro(dir.Path());
  EXPECT_THROW_MSG(ds.Campo("inexistente"), EzelCFeSatDataSetCampoNaoEncontradoException,
                   "Campo inexistente não encontrado");
  const std::string log = test::ReadAll(dir.Path() + "cfesat_exception.log");
  EXPECT_NE(log.find("EzelCFeSatDataSetCampoNaoEncontradoException : Campo inexistente não encontrado"),
            std::string::npos);
  // Fields built before the folder was set use it as well.
  EXPECT_EQ(ds.Campo("CST_Q07").DiretorioLogErro(), dir.Path());
}

TEST(TzelCFeSatDataSets, FailedTemplateLeavesNoParts) {
  TempDir dir;
  TzelCFeSatDataSets ds;
  ds.SetDiretorioLogErro(dir.Path());
  ds.SetArquivoConversorXml(test::TemplateSimples());
  // A template without part "Z".
  std::string semZ = test::ReadAll(test::TemplateSimples());
  const auto inicio = semZ.find("  <Z>");
  const auto fim = semZ.find("</Z>\n");
  ASSERT_NE(inicio, std::string::npos);
  semZ.erase(inicio, fim + 5 - inicio);
  const std::string arquivo = test::WriteFile(dir.Path() + "sem_z.xml", semZ);
  EXPECT_THROW_MSG(ds.SetArquivoConversorXml(arquivo), EzelCFeSatDataSetParteNaoEncontradaException,
                   "Parte Z não encontrada.");
  EXPECT_EQ(ds.ArquivoConversorXml(), "");
  EXPECT_EQ(ds.A(), nullptr);
  EXPECT_TRUE(ds.ListDataSets().empty());
  EXPECT_THROW(ds.Salvar(), EzelCFeSatDataSetConversorXmlNaoEncontradoException);
}

TEST(TzelCFeSatDataSets, BatchListCanBeReplaced) {
  TzelCFeSatDataSets ds;
  auto lote = std::make_unique<TStringList>();
  lote->Add("<CFe/>");
  TStringList* ref = lote.get();
  ds.SetLoteCFeSat(std::move(lote));
  EXPECT_EQ(&ds.LoteCFeSat(), ref);
  EXPECT_EQ(ds.LoteCFeSat().Text(), "<CFe/>\r\n");
  ds.SetLoteCFeSat(nullptr);
  EXPECT_EQ(ds.LoteCFeSat().Count(), 0);
}

class FachadaComProgresso : public TzelCFeSatDataSets {
 public:
  using TzelCFeSatDataSets::DoOnProgressLog;
};

TEST(TzelCFeSatDataSets, ProgressHandlerIsStoredAndCalled) {
  FachadaComProgresso ds;
  ds.DoOnProgressLog("sem destino");  // no handler: nothing
  std::vector<std::string> mensagens;
  ds.SetOnProgressLog([&](const std::string& m) { mensagens.push_back(m); });
  EXPECT_TRUE(static_cast<bool>(ds.OnProgressLog()));
  ds.DoOnProgressLog("passo");
  EXPECT_EQ(mensagens, std::vector<std::string>{"passo"});
}

TEST(TzelCFeSatDataSets, PartOperationsForward) {
  TempDir dir;
  TzelCFeSatDataSets ds;
  ds.SetDiretorioLogErro(dir.Path());
  ds.SetArquivoConversorXml(test::TemplateSimples());
  ds.Incluir();
  ds.Campo("cMP_WA03").SetAsString("01");
  ds.IncluirPart("pagamento");
  ds.Campo("cMP_WA03").SetAsString("02");
  ds.SalvarPart("PAGAMENTO");
  EXPECT_EQ(ds.FindDataSet("PAGAMENTO").RecordCount(), 2);
  EXPECT_THROW_MSG(ds.IncluirPart("nada"), EzelCFeSatDataSetParteNaoEncontradaException, "Parte NADA não encontrada.");
  EXPECT_THROW_MSG(ds.SalvarPart("x"), EzelCFeSatDataSetParteNaoEncontradaException, "Parte X não encontrada.");
}

}  // namespace
}  // namespace zel
