// Dataset-model facade: version converter, template changes, forwards.
#include <gtest/gtest.h>

#include "document_support.h"

namespace zel {
namespace {

using test::TempDir;

// A facade whose error log goes to a fresh folder.
class Fachada : public ::testing::Test {
 protected:
  // The folder set first, then the template, as a program does.
  void Carregar(const std::string& modelo) {
    ds_.SetDiretorioLogErro(dir_.Path());
    ds_.SetArquivoConversorXml(modelo);
  }

  // Declared before the facade, so it is destroyed after it: the folder object outlives the one
  // that was given its path.
  TempDir dir_;
  TzelCFeSatDataSets ds_;
};

TEST_F(Fachada, NewFacade) {
  EXPECT_EQ(ds_.ArquivoConversorXml(), "");
  EXPECT_EQ(ds_.VersaoEsquema(), TVersaoEsquema::ve0006);
  EXPECT_EQ(ds_.LoteCFeSat().Count(), 0);
  EXPECT_EQ(ds_.State(), data::dsInactive);
  EXPECT_EQ(ds_.StateItem(), data::dsInactive);
  EXPECT_TRUE(ds_.ListDataSets().empty());
  EXPECT_EQ(ds_.DiretorioLogErro(), "");
  // Before a template is set the part accessors return null instead of throwing, so a caller can
  // test them.
  for (auto* parte : {ds_.A(), ds_.B(), ds_.C(), ds_.E(), ds_.G(), ds_.H(), ds_.I(), ds_.M(), ds_.N(), ds_.Q(), ds_.R(),
                      ds_.S(), ds_.T(), ds_.U(), ds_.V(), ds_.W(), ds_.Z()}) {
    EXPECT_EQ(parte, nullptr);
  }
}

TEST_F(Fachada, TemplateGivesTheLetteredParts) {
  Carregar(test::TemplateDaSuite());
  EXPECT_EQ(ds_.ArquivoConversorXml(), test::TemplateDaSuite());
  // Nineteen parts are the 17 lettered ones below plus PAGAMENTO and OBSFISCODET, which have no
  // accessor in this list and are reached by name.
  EXPECT_EQ(ds_.ListDataSets().size(), 19u);
  const std::pair<TParteConversorXmlCFeSat*, const char*> partes[] = {
      {ds_.A(), "A"}, {ds_.B(), "B"}, {ds_.C(), "C"}, {ds_.E(), "E"}, {ds_.G(), "G"}, {ds_.H(), "H"},
      {ds_.I(), "I"}, {ds_.M(), "M"}, {ds_.N(), "N"}, {ds_.Q(), "Q"}, {ds_.R(), "R"}, {ds_.S(), "S"},
      {ds_.T(), "T"}, {ds_.U(), "U"}, {ds_.V(), "V"}, {ds_.W(), "W"}, {ds_.Z(), "Z"}};
  for (const auto& [parte, nome] : partes) {
    ASSERT_NE(parte, nullptr) << nome;
    EXPECT_EQ(parte->Name(), nome);
    // Addresses are compared, not contents: the accessor and the lookup by name must lead to one
    // and the same part.
    EXPECT_EQ(&ds_.FindDataSet(nome), parte);
  }
  EXPECT_EQ(ds_.FindDataSet("pagamento").Name(), "PAGAMENTO");
  EXPECT_EQ(ds_.Campo("cprod_i02").DataSet(), ds_.I());
  // The item parts hang from "H", the observations through "I".
  for (auto* parte : {ds_.I(), ds_.M(), ds_.N(), ds_.Q(), ds_.R(), ds_.S(), ds_.T(), ds_.U(), ds_.V()}) {
    // XMLMasterSource is the name read from the template and MasterSource the live link. The
    // facade has its links on after a plain load, while the bare engine keeps them off until
    // SetActiveMasterSource(true).
    EXPECT_EQ(parte->XMLMasterSource(), "H") << parte->Name();
    EXPECT_EQ(parte->MasterSource(), ds_.H()->DataSource()) << parte->Name();
  }
  EXPECT_EQ(ds_.FindDataSet("OBSFISCODET").MasterSource(), ds_.I()->DataSource());
}

TEST_F(Fachada, SettingTheTemplateAgainDiscardsTheBatch) {
  Carregar(test::TemplateSimples());
  ds_.Incluir();
  ds_.Salvar();
  ASSERT_EQ(ds_.LoteCFeSat().Count(), 1);
  // Same path as before, yet it counts as a full reload: the batch is emptied and the state goes
  // back to inactive.
  ds_.SetArquivoConversorXml(test::TemplateSimples());
  EXPECT_EQ(ds_.LoteCFeSat().Count(), 0);
  EXPECT_EQ(ds_.State(), data::dsInactive);
  // New counters too.
  ds_.Incluir();
  EXPECT_EQ(ds_.A()->FieldByName("handle").AsString(), "1");
}

TEST_F(Fachada, SettingTheVersionDropsTheParts) {
  Carregar(test::TemplateSimples());
  ASSERT_NE(ds_.A(), nullptr);
  // This is the version a new facade already has, so the parts are dropped even when the value
  // does not change. The template path is cleared with them and has to be set again, while the log
  // folder is kept.
  ds_.SetVersaoEsquema(TVersaoEsquema::ve0006);
  EXPECT_EQ(ds_.A(), nullptr);
  EXPECT_EQ(ds_.ArquivoConversorXml(), "");
  EXPECT_TRUE(ds_.ListDataSets().empty());
  EXPECT_EQ(ds_.ActiveDSVersao().DiretorioLogErro(), dir_.Path());
}

TEST_F(Fachada, ErrorLogGoesToTheFolderSet) {
  // Reverse of the order in Carregar: the fields exist before the folder is known.
  ds_.SetArquivoConversorXml(test::TemplateSimples());
  ds_.SetDiretorioLogErro(dir_.Path());
  EXPECT_THROW_MSG(ds_.Campo("inexistente"), EzelCFeSatDataSetCampoNaoEncontradoException,
                   "Campo inexistente não encontrado");
  // The file name is appended straight to Path(), which therefore ends in a separator.
  const std::string log = test::ReadAll(dir_.Path() + "cfesat_exception.log");
  EXPECT_NE(log.find("EzelCFeSatDataSetCampoNaoEncontradoException : Campo inexistente não encontrado"),
            std::string::npos);
  // Fields built before the folder was set use it as well.
  EXPECT_EQ(ds_.Campo("CST_Q07").DiretorioLogErro(), dir_.Path());
}

TEST_F(Fachada, FailedTemplateLeavesNoParts) {
  Carregar(test::TemplateSimples());
  // A template without part "Z".
  std::string semZ = test::ReadAll(test::TemplateSimples());
  const auto inicio = semZ.find("  <Z>");
  const auto fim = semZ.find("</Z>\n");
  ASSERT_NE(inicio, std::string::npos);
  // Cuts from the indented opening tag through the closing tag and its line break; 5 is the length
  // of "</Z>\n". What remains is well-formed XML, so the load fails on the missing part and not on
  // the syntax.
  semZ.erase(inicio, fim + 5 - inicio);
  const std::string arquivo = test::WriteFile(dir_.Path() + "sem_z.xml", semZ);
  EXPECT_THROW_MSG(ds_.SetArquivoConversorXml(arquivo), EzelCFeSatDataSetParteNaoEncontradaException,
                   "Parte Z não encontrada.");
  // The template that was loaded before is not restored: after the failure the facade has no path
  // and no parts, and saving is refused.
  EXPECT_EQ(ds_.ArquivoConversorXml(), "");
  EXPECT_EQ(ds_.A(), nullptr);
  EXPECT_TRUE(ds_.ListDataSets().empty());
  EXPECT_THROW(ds_.Salvar(), EzelCFeSatDataSetConversorXmlNaoEncontradoException);
}

TEST_F(Fachada, BatchListCanBeReplaced) {
  auto lote = std::make_unique<TStringList>();
  lote->Add("<CFe/>");
  TStringList* ref = lote.get();
  ds_.SetLoteCFeSat(std::move(lote));
  // The list is taken over by move, so the facade must hold this very object and not a copy of its
  // lines.
  EXPECT_EQ(&ds_.LoteCFeSat(), ref);
  EXPECT_EQ(ds_.LoteCFeSat().Text(), "<CFe/>\r\n");
  // The getter returns a reference, so a null list has to end up as an empty one.
  ds_.SetLoteCFeSat(nullptr);
  EXPECT_EQ(ds_.LoteCFeSat().Count(), 0);
}

// The using-declaration makes DoOnProgressLog public here, so the handler can be tried without
// running a real operation.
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

TEST_F(Fachada, PartOperationsForward) {
  Carregar(test::TemplateSimples());
  ds_.Incluir();
  ds_.Campo("cMP_WA03").SetAsString("01");
  // Posts the payment that Incluir had begun, with "01" in it, and begins a second one. SalvarPart
  // posts that one, which gives the two records counted below.
  ds_.IncluirPart("pagamento");
  ds_.Campo("cMP_WA03").SetAsString("02");
  ds_.SalvarPart("PAGAMENTO");
  EXPECT_EQ(ds_.FindDataSet("PAGAMENTO").RecordCount(), 2);
  // Part names are looked up in upper case, which is why the message shows NADA for "nada".
  EXPECT_THROW_MSG(ds_.IncluirPart("nada"), EzelCFeSatDataSetParteNaoEncontradaException, "Parte NADA não encontrada.");
  EXPECT_THROW_MSG(ds_.SalvarPart("x"), EzelCFeSatDataSetParteNaoEncontradaException, "Parte X não encontrada.");
}

}  // namespace
}  // namespace zel
