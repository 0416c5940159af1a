// Dataset-model engine: template loader, record rules, links, lookups and
// rendering.
#include <gtest/gtest.h>

#include "document_support.h"
#include "zel/platform/exception.h"

namespace zel {
namespace {

using test::TempDir;
using test::WriteFile;

// Each child of the root is a part, with its fields in the first child and its link in the second.
// M1 is master of D1 and D3, and D1 of D2, which gives a three-level chain. D3 is linked by
// codigo_M01, a visible field with the same name on both sides, while the others use the invisible
// handle.
const char* const kModelo = R"(<?xml version="1.0" encoding="UTF-8"?>
<modelo>
  <!-- comments are no parts -->
  <M1>
    <campos>
      <campo nome="handle" tamanho="10"/>
      <campo nome="codigo_M01" tamanho="5" requerido="s" visible="s" tpnode="elemento" enum="1,2,3" display="Código" dica="Informe 1, 2 ou 3"/>
      <campo nome="nome_M02" tamanho="20" visible="s" tpnode="atributo"/>
      <campo nome="vazio_M03" visible="s" tpnode="elemento" tagvazia="s"/>
      <campo nome="oculto_M04"/>
      <campo nome="semtipo" visible="s"/>
    </campos>
    <ligacao/>
  </M1>
  <D1>
    <campos>
      <campo nome="handle" tamanho="10"/>
      <campo nome="chaveM1"/>
      <campo nome="texto_D01" tamanho="30" visible="s" tpnode="elemento"/>
    </campos>
    <ligacao mastersource="M1" masterfield="handle" keyfield="chaveM1"/>
  </D1>
  <D2>
    <campos>
      <campo nome="handle" tamanho="10"/>
      <campo nome="chaveD1"/>
      <campo nome="texto_D02" tamanho="30" visible="s" tpnode="elemento"/>
    </campos>
    <ligacao mastersource="D1" masterfield="handle" keyfield="chaveD1"/>
  </D2>
  <D3>
    <campos>
      <campo nome="handle" tamanho="10"/>
      <campo nome="codigo_M01" tamanho="5" visible="s" tpnode="elemento"/>
      <campo nome="extra_D03" visible="s" tpnode="elemento"/>
    </campos>
    <ligacao mastersource="M1" masterfield="codigo_M01" keyfield="codigo_M01"/>
  </D3>
</modelo>
)";

class ModeloTest : public ::testing::Test {
 protected:
  // The template is written here but not loaded, so a test can first overwrite the file or switch
  // the links on and then call Carregar.
  void SetUp() override {
    modelo.SetDiretorioLogErro(dir.Path());
    arquivo = WriteFile(dir.Path() + "modelo.xml", kModelo);
  }
  void Carregar() { modelo.SetArquivoConversorXml(arquivo); }
  std::string Log() const { return test::ReadAll(dir.Path() + "cfesat_exception.log"); }
  // FindDataSet throws for an unknown part, so a wrong name in a test ends it with an exception
  // and not with a null reference.
  TParteConversorXmlCFeSat& P(const char* nome) { return modelo.FindDataSet(nome); }

  TempDir dir;
  TzelDataSetCFeSat modelo;
  std::string arquivo;
};

// Loader ----------------------------------------------------------------------------------

TEST_F(ModeloTest, BuildsOnePartPerNodeInOrder) {
  Carregar();
  ASSERT_EQ(modelo.ListDataSets().size(), 4u);
  EXPECT_EQ(modelo.ListDataSets()[0]->Name(), "M1");
  EXPECT_EQ(modelo.ListDataSets()[3]->Name(), "D3");
  EXPECT_EQ(modelo.ArquivoConversorXml(), arquivo);
  // Parts come out of the load already open for browsing, so the tests can call Append without
  // opening them.
  for (const auto& parte : modelo.ListDataSets()) EXPECT_EQ(parte->State(), data::dsBrowse);
}

// One row of expected values as the loaded field reports them: the size after any carry-over, and
// the label after falling back to the field's name when the template gives no display text.
struct CampoEsperado {
  const char* parte;
  const char* nome;
  int tamanho;
  bool requerido, visivel, tagVazia;
  const char* tpNode;
  const char* label;
  const char* dica;
  const char* enumText;
};

TEST_F(ModeloTest, FieldAttributesTable) {
  Carregar();
  const CampoEsperado cases[] = {
      {"M1", "handle", 10, false, false, false, "", "handle", "", ""},
      {"M1", "codigo_M01", 5, true, true, false, "elemento", "Código", "Informe 1, 2 ou 3", "1\r\n2\r\n3\r\n"},
      {"M1", "nome_M02", 20, false, true, false, "atributo", "nome_M02", "", ""},
      // Size carried over from the definition before.
      {"M1", "vazio_M03", 20, false, true, true, "elemento", "vazio_M03", "", ""},
      {"M1", "oculto_M04", 20, false, false, false, "", "oculto_M04", "", ""},
      {"M1", "semtipo", 20, false, true, false, "", "semtipo", "", ""},
      // ... also across parts.
      {"D1", "chaveM1", 10, false, false, false, "", "chaveM1", "", ""},
  };
  // Worked sizes: nome_M02 sets 20, and vazio_M03, oculto_M04 and semtipo, which give none, keep
  // 20. The handle of D1 sets 10, and chaveM1 right after it keeps 10.
  for (const CampoEsperado& c : cases) {
    SCOPED_TRACE(std::string(c.parte) + "." + c.nome);
    // The cast gives null both for a missing field and for one of another class, so the assertion
    // below covers the two cases.
    auto* campo = dynamic_cast<TCampoXmlCFeSat*>(P(c.parte).FindField(c.nome));
    ASSERT_NE(campo, nullptr);
    EXPECT_EQ(campo->Size(), c.tamanho);
    EXPECT_EQ(campo->Required(), c.requerido);
    EXPECT_EQ(campo->Visible(), c.visivel);
    EXPECT_EQ(campo->GeraTagVazia(), c.tagVazia);
    EXPECT_EQ(campo->TpNode(), c.tpNode);
    EXPECT_EQ(campo->DisplayLabel(), c.label);
    EXPECT_EQ(campo->Dica(), c.dica);
    // The comma-separated enum is held as a list, and its text ends each item with a line break,
    // the last one too.
    EXPECT_EQ(campo->GetEnumText(), c.enumText);
    // Part name and field name joined, as in "M1handle", so that fields repeated in several parts
    // still have different component names.
    EXPECT_EQ(campo->Name(), std::string(c.parte) + c.nome);
    EXPECT_EQ(campo->DiretorioLogErro(), dir.Path());
  }
}

// The node names here differ from those of kModelo and the file still loads: the loader goes by
// position, not by the names of the nodes around the fields. The value "sim" shows that the whole
// attribute is compared, not its first letter.
TEST_F(ModeloTest, FlagsAreTrueOnlyForLowerCaseS) {
  WriteFile(arquivo, R"(<m><P><c>
      <f nome="handle" tamanho="1"/>
      <f nome="a" requerido="s" visible="s" tagvazia="s"/>
      <f nome="b" requerido="S" visible="S" tagvazia="S"/>
      <f nome="c" requerido="n" visible="sim" tagvazia=""/>
      </c><l/></P></m>)");
  Carregar();
  const auto flags = [&](const char* nome) {
    auto& campo = dynamic_cast<TCampoXmlCFeSat&>(P("P").FieldByName(nome));
    return std::make_tuple(campo.Required(), campo.Visible(), campo.GeraTagVazia());
  };
  EXPECT_EQ(flags("a"), std::make_tuple(true, true, true));
  EXPECT_EQ(flags("b"), std::make_tuple(false, false, false));
  EXPECT_EQ(flags("c"), std::make_tuple(false, false, false));
}

TEST_F(ModeloTest, LinkAttributes) {
  WriteFile(arquivo, R"(<m>
      <P><c><f nome="handle" tamanho="3"/></c><l/></P>
      <Q><c><f nome="handle"/></c><l mastersource="P"/></Q>
      <R><c><f nome="handle"/><f nome="k"/></c><l mastersource="P" masterfield="handle" keyfield="k"/><ignorado/></R>
      </m>)");
  // Links are off in this test, so the half-filled link of Q is only read. Attributes that are
  // absent come back as empty strings, and the third child of R does no harm.
  Carregar();
  EXPECT_EQ(P("P").XMLMasterSource(), "");
  EXPECT_EQ(P("Q").XMLMasterSource(), "P");
  EXPECT_EQ(P("Q").XMLMasterField(), "");
  EXPECT_EQ(P("Q").XMLKeyField(), "");
  EXPECT_EQ(P("R").XMLMasterField(), "handle");
  EXPECT_EQ(P("R").XMLKeyField(), "k");
}

struct TemplateRuim {
  const char* nome;
  std::string conteudo;  // empty: no file at all
};

TEST_F(ModeloTest, TemplateFailuresTable) {
  const std::string naoExiste = dir.Path() + "nao_existe.xml";
  // A file that is not there has its own exception class, apart from the one for a file that
  // exists but is refused. The two spaces after "Arquivo:" belong to the message.
  EXPECT_THROW_MSG(modelo.SetArquivoConversorXml(naoExiste), EzelCFeSatDataSetConversorXmlNaoEncontradoException,
                   "Arquivo:  " + naoExiste + " não encontrado.");

  const TemplateRuim ruins[] = {
      {"mal_formado.xml", "<m><P>"},
      {"vazio.xml", " "},
      {"entidade.xml", "<!DOCTYPE m [<!ENTITY x \"xxxxxxxx\">]><m><P><c><f nome=\"&x;\"/></c><l/></P></m>"},
      {"dtd.xml", "<!DOCTYPE m SYSTEM \"http://example.invalid/m.dtd\"><m/>"},
      // A visible field whose XML name no element or attribute can have.
      {"nome_com_espaco.xml", "<m><P><c><f nome=\"handle\"/><f nome=\"a b_P01\" visible=\"s\"/></c><l/></P></m>"},
      {"nome_vazio.xml", "<m><P><c><f nome=\"handle\"/><f nome=\"_P01\" visible=\"s\"/></c><l/></P></m>"},
      {"nome_com_digito.xml", "<m><P><c><f nome=\"handle\"/><f nome=\"1a_P01\" visible=\"s\"/></c><l/></P></m>"},
  };
  // All these give one class and one text, whatever the reason. In the last rows the XML name is
  // the field name up to its underscore, so "_P01" leaves nothing and "1a_P01" leaves a name that
  // starts with a digit.
  for (const TemplateRuim& t : ruins) {
    const std::string nome = WriteFile(dir.Path() + t.nome, t.conteudo);
    EXPECT_THROW_MSG(modelo.SetArquivoConversorXml(nome), EzelCFeSatDataSetErroConversorXmlInvalidoException,
                     "Erro no arquivo " + nome + " .");
  }
  // The text stays as it is; why the file was refused travels with it.
  const std::string malFormado = dir.Path() + "mal_formado.xml";
  // Caught by hand because the exception object itself is needed to read the cause it carries.
  try {
    modelo.SetArquivoConversorXml(malFormado);
    ADD_FAILURE() << "no exception";
  } catch (const EzelCFeSatDataSetErroConversorXmlInvalidoException& e) {
    EXPECT_NE(test::CauseOf(e), "");
  }
  // A part needs both children. With the link missing, the message is the same as for an invalid
  // file.
  const std::string umFilho = WriteFile(dir.Path() + "um_filho.xml", "<m><P><c><f nome=\"handle\"/></c></P></m>");
  EXPECT_THROW_MSG(modelo.SetArquivoConversorXml(umFilho), EzelCFeSatDataSetException,
                   "Erro no arquivo " + umFilho + " .");
  const std::string naoNumerico =
      WriteFile(dir.Path() + "tamanho.xml", "<m><P><c><f nome=\"handle\" tamanho=\"dez\"/></c><l/></P></m>");
  // The conversion error of a size that is no number reaches the caller with its own text, not
  // wrapped in "Erro no arquivo".
  try {
    modelo.SetArquivoConversorXml(naoNumerico);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "'dez' não é um valor inteiro válido");
  }
  // A field without a name is refused by the data layer, so the exception is a database error and
  // not one of the dataset classes.
  const std::string semNome =
      WriteFile(dir.Path() + "sem_nome.xml", "<m><P><c><f nome=\"handle\"/><f tamanho=\"3\"/></c><l/></P></m>");
  EXPECT_THROW(modelo.SetArquivoConversorXml(semNome), data::EDatabaseError);

  EXPECT_NE(Log().find("EzelCFeSatDataSetErroConversorXmlInvalidoException : Erro no arquivo"), std::string::npos);
}

TEST_F(ModeloTest, FailedLoadLeavesNoModelBehind) {
  // A good model is loaded first, so the checks below also show that a failed load drops the old
  // parts.
  Carregar();
  ASSERT_FALSE(modelo.ListDataSets().empty());
  // P is complete and comes before the childless Q. That P cannot be found afterwards shows that
  // parts already built when the load fails are thrown away as well.
  const std::string umFilho =
      WriteFile(dir.Path() + "um_filho.xml", "<m><P><c><f nome=\"handle\"/></c><l/></P><Q/></m>");
  EXPECT_THROW(modelo.SetArquivoConversorXml(umFilho), EzelCFeSatDataSetException);
  EXPECT_TRUE(modelo.ListDataSets().empty());
  EXPECT_EQ(modelo.ArquivoConversorXml(), "");
  EXPECT_THROW(modelo.FindDataSet("P"), EzelCFeSatDataSetParteNaoEncontradaException);
  // A master that does not exist fails the load too.
  const std::string semMestre =
      WriteFile(dir.Path() + "sem_mestre.xml", "<m><P><c><f nome=\"handle\"/></c><l mastersource=\"X\"/></P></m>");
  // With the links on, the load looks up each master by name, so the failure carries the message
  // of the part lookup.
  modelo.SetActiveMasterSource(true);
  EXPECT_THROW_MSG(modelo.SetArquivoConversorXml(semMestre), EzelCFeSatDataSetParteNaoEncontradaException,
                   "Parte X não encontrada.");
  EXPECT_TRUE(modelo.ListDataSets().empty());
}

TEST_F(ModeloTest, BackslashPathIsAccepted) {
  // On a POSIX system a backslash is an ordinary character in a file name, so the load works only
  // if the path is converted before the file is opened.
  std::string windows = arquivo;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  modelo.SetArquivoConversorXml(windows);
  EXPECT_EQ(modelo.ListDataSets().size(), 4u);
}

TEST_F(ModeloTest, ShippedTemplateLoads) {
  modelo.SetArquivoConversorXml(test::TemplateDaSuite());
  EXPECT_EQ(modelo.ListDataSets().size(), 19u);
  for (const auto& parte : modelo.ListDataSets()) {
    SCOPED_TRACE(parte->Name());
    // The handle holds the record number. Being invisible keeps it out of the XML and out of the
    // test for records without values.
    EXPECT_NE(parte->FindField("handle"), nullptr);
    EXPECT_FALSE(parte->FieldByName("handle").Visible());
  }
}

// Record rules -----------------------------------------------------------------------------

TEST_F(ModeloTest, HandlesNumberRecordsPerPartAndSurviveClearing) {
  Carregar();
  auto& m1 = P("M1");
  std::vector<std::string> handles;
  for (int i = 0; i < 3; ++i) {
    // From the second round on, this also posts the record before it. The code is set after each
    // Append because it is a required field, and that implicit post would fail without it.
    m1.Append();
    handles.push_back(m1.FieldByName("handle").AsString());
    m1.FieldByName("codigo_M01").SetAsString("1");
  }
  m1.Post();
  EXPECT_EQ(handles, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(m1.RecordCount(), 3);
  // Empties the records but leaves the counters alone: three numbers were used, so the next record
  // gets 4 and not 1.
  modelo.LimparListaDataSets();
  EXPECT_EQ(m1.RecordCount(), 0);
  m1.Append();
  EXPECT_EQ(m1.FieldByName("handle").AsString(), "4");
  // With false the last number given is reported: 4 for M1, and 0 for D3, where no record was
  // begun.
  EXPECT_EQ(modelo.GetHandle(m1, false), 4);
  EXPECT_EQ(modelo.GetHandle(P("D3"), false), 0);
}

TEST_F(ModeloTest, DetailReceivesMasterKeyAndShowsItsMasterRecords) {
  Carregar();
  auto& m1 = P("M1");
  auto& d1 = P("D1");
  m1.Append();
  m1.FieldByName("codigo_M01").SetAsString("1");
  d1.Append();
  // The key is copied from the master's handle when the detail record begins, even though the
  // master is not posted yet and the links are off.
  EXPECT_EQ(d1.FieldByName("chaveM1").AsString(), "1");
  d1.FieldByName("texto_D01").SetAsString("a");
  d1.Post();
  m1.Append();  // posts the first master record
  m1.FieldByName("codigo_M01").SetAsString("2");
  d1.Append();
  EXPECT_EQ(d1.FieldByName("chaveM1").AsString(), "2");
  d1.FieldByName("texto_D01").SetAsString("b");
  d1.Post();
  m1.Post();
  // Links are off in the engine until asked for: the detail shows everything.
  EXPECT_FALSE(modelo.GetActiveMasterSource());
  EXPECT_EQ(d1.RecordCount(), 2);
  modelo.SetActiveMasterSource(true);
  // The master now stands on handle 1, so only the detail with chaveM1 equal to "1" is left, the
  // one with text "a".
  m1.First();
  EXPECT_EQ(d1.RecordCount(), 1);
  EXPECT_EQ(d1.FieldByName("texto_D01").AsString(), "a");
  // Moving the master is enough to refilter the detail; nothing is called on d1.
  m1.Next();
  EXPECT_EQ(d1.FieldByName("texto_D01").AsString(), "b");
  modelo.SetActiveMasterSource(false);
  EXPECT_EQ(d1.MasterSource(), nullptr);
  EXPECT_EQ(d1.RecordCount(), 2);
}

TEST_F(ModeloTest, ThreeLevelsOfMasterDetail) {
  // Switched on before the load here, so the links are in force from the first record on.
  modelo.SetActiveMasterSource(true);
  Carregar();
  auto& m1 = P("M1");
  auto& d1 = P("D1");
  auto& d2 = P("D2");
  for (int m = 1; m <= 2; ++m) {
    m1.Append();
    m1.FieldByName("codigo_M01").SetAsString(std::to_string(m));
    for (int d = 1; d <= 2; ++d) {
      // Posts the pending D1 record, if it has values, and begins another with the key of the
      // current master record. The part name may be in either case, as "d2" below shows.
      modelo.IncluirPart("D1");
      d1.FieldByName("texto_D01").SetAsString(std::to_string(m) + "." + std::to_string(d));
      for (int e = 1; e <= 2; ++e) {
        modelo.IncluirPart("d2");
        d2.FieldByName("texto_D02").SetAsString(std::to_string(m) + "." + std::to_string(d) + "." + std::to_string(e));
      }
      // The last D2 record is still pending after the loop, so it is saved before D1 moves on and
      // stays with the D1 record it was begun for.
      modelo.SalvarPart("D2");
    }
    modelo.SalvarPart("D1");
  }
  modelo.SalvarPart("M1");
  std::vector<std::string> vistos;
  // Each inner loop starts again with First, since moving its master changes the records it shows.
  // Two masters with two details each give four lines, with two texts of the third level in each.
  for (m1.First(); !m1.Eof(); m1.Next()) {
    for (d1.First(); !d1.Eof(); d1.Next()) {
      std::string linha = d1.FieldByName("texto_D01").AsString() + ":";
      for (d2.First(); !d2.Eof(); d2.Next()) linha += " " + d2.FieldByName("texto_D02").AsString();
      vistos.push_back(linha);
    }
  }
  EXPECT_EQ(vistos,
            (std::vector<std::string>{"1.1: 1.1.1 1.1.2", "1.2: 1.2.1 1.2.2", "2.1: 2.1.1 2.1.2", "2.2: 2.2.1 2.2.2"}));
}

TEST_F(ModeloTest, IncluirPartDropsRecordWithoutValues) {
  Carregar();
  auto& d1 = P("D1");
  modelo.IncluirPart("D1");
  EXPECT_EQ(d1.FieldByName("handle").AsString(), "1");
  modelo.IncluirPart("D1");  // only "handle" was set: cancelled
  EXPECT_EQ(d1.RecordCount(), 0);
  // The cancelled record had taken number 1 and that number is not given out again.
  EXPECT_EQ(d1.FieldByName("handle").AsString(), "2");
  d1.FieldByName("texto_D01").SetAsString("x");
  modelo.IncluirPart("D1");  // posted
  EXPECT_EQ(d1.RecordCount(), 1);
  // Append itself discards an empty pending record too.
  d1.Append();
  EXPECT_EQ(d1.RecordCount(), 1);
  // The record begun by Append has no values, yet saving the part does not fail and it ends in
  // browse state.
  modelo.SalvarPart("D1");
  EXPECT_EQ(d1.State(), data::dsBrowse);
}

TEST_F(ModeloTest, MasterFieldValueDoesNotCountAsValue) {
  modelo.SetActiveMasterSource(true);
  Carregar();
  auto& m1 = P("M1");
  auto& d3 = P("D3");
  m1.Append();
  m1.FieldByName("codigo_M01").SetAsString("2");
  // The link copies "2" from the master into codigo_M01, which is a visible field in D3. If that
  // counted as a value, an untouched D3 record would look filled in and would no longer be
  // dropped.
  modelo.IncluirPart("D3");
  EXPECT_EQ(d3.FieldByName("codigo_M01").AsString(), "2");
  EXPECT_FALSE(modelo.isCamposComValor(d3));
  d3.FieldByName("extra_D03").SetAsString("e");
  EXPECT_TRUE(modelo.isCamposComValor(d3));
  // Invisible fields never count.
  m1.FieldByName("oculto_M04").SetAsString("x");
  m1.FieldByName("codigo_M01").SetAsString("");
  // M1 still has its handle and oculto_M04 filled, but both are invisible, so the record counts as
  // empty.
  EXPECT_FALSE(modelo.isCamposComValor(m1));
}

// One value for codigo_M01 and what Post does with it. The class is compared by its exact name, so
// an exception of the base class would not pass.
struct PostCase {
  const char* codigo;
  const char* classe;  // nullptr: posted
  const char* mensagem;
};

TEST_F(ModeloTest, PostChecksTable) {
  Carregar();
  const PostCase cases[] = {
      {"1", nullptr, ""},
      {"", "EzelCFeSatDataSetCampoNaoPreenchidoException",
       "O Campo [codigo_M01] referente a [Código] deve ser preenchido.\r\nDica: Informe 1, 2 ou 3"},
      {"  ", "EzelCFeSatDataSetCampoNaoPreenchidoException",
       "O Campo [codigo_M01] referente a [Código] deve ser preenchido.\r\nDica: Informe 1, 2 ou 3"},
      {"4", "EzelCFeSatConteudoInvalidoException",
       "Conteúdo 4 é inválido para o campo codigo_M01 [Código].\r\nDica: Informe 1, 2 ou 3"},
  };
  auto& m1 = P("M1");
  // Blanks count as not filled in, and that check comes before the one on permitted values: "  "
  // gives the message of an empty field, while "4" is refused because it is not among 1, 2 and 3.
  for (const PostCase& c : cases) {
    SCOPED_TRACE(c.codigo);
    m1.Append();
    m1.FieldByName("codigo_M01").SetAsString(c.codigo);
    if (!c.classe) {
      EXPECT_NO_THROW(m1.Post());
      EXPECT_EQ(m1.State(), data::dsBrowse);
      continue;
    }
    try {
      m1.Post();
      ADD_FAILURE() << "no exception";
    } catch (const EzelCFeSatDataSetException& e) {
      EXPECT_STREQ(e.ClassName(), c.classe);
      EXPECT_EQ(std::string(e.what()), c.mensagem);
    }
    // A refused Post leaves the record in insertion, so a caller can correct the value and post
    // again. Here it is cancelled, so that the next case starts from a new record.
    EXPECT_EQ(m1.State(), data::dsInsert);
    m1.Cancel();
  }
  EXPECT_NE(Log().find("EzelCFeSatDataSetCampoNaoPreenchidoException : O Campo [codigo_M01]"), std::string::npos);
}

TEST_F(ModeloTest, IncluirStartsTopLevelPartsOnly) {
  Carregar();
  // M1 is the one part without a master, so it alone gets a record. The details wait until they
  // are asked for.
  modelo.Incluir();
  EXPECT_EQ(P("M1").State(), data::dsInsert);
  EXPECT_EQ(P("D1").State(), data::dsBrowse);
  EXPECT_EQ(P("D3").State(), data::dsBrowse);
  P("M1").FieldByName("codigo_M01").SetAsString("3");
  P("M1").Post();
  // Starting again empties the parts, so the posted record is gone, but the numbering goes on and
  // the new handle is 2.
  modelo.Incluir();
  EXPECT_EQ(P("M1").RecordCount(), 0);
  EXPECT_EQ(P("M1").FieldByName("handle").AsString(), "2");
}

// No template is loaded here: the state is a plain value kept for the caller and does not follow
// the states of the parts.
TEST_F(ModeloTest, StateIsOnlyStored) {
  EXPECT_EQ(modelo.GetState(), data::dsInactive);
  modelo.SetState(data::dsEdit);
  EXPECT_EQ(modelo.GetState(), data::dsEdit);
}

// Lookups ---------------------------------------------------------------------------------------

TEST_F(ModeloTest, FindDataSetAndCampo) {
  Carregar();
  EXPECT_EQ(&modelo.FindDataSet("m1"), modelo.ListDataSets()[0].get());
  // The part name appears in upper case in the message, while the field message further down keeps
  // the caller's spelling.
  EXPECT_THROW_MSG(modelo.FindDataSet("xy"), EzelCFeSatDataSetParteNaoEncontradaException, "Parte XY não encontrada.");
  EXPECT_EQ(&modelo.Campo("CODIGO_m01"), &P("M1").FieldByName("codigo_M01"));
  // The first part in list order wins.
  EXPECT_EQ(&modelo.Campo("handle"), &P("M1").FieldByName("handle"));
  EXPECT_EQ(&modelo.Campo("texto_d02"), &P("D2").FieldByName("texto_D02"));
  EXPECT_THROW_MSG(modelo.Campo("Nao_Existe"), EzelCFeSatDataSetCampoNaoEncontradoException,
                   "Campo Nao_Existe não encontrado");
  // An empty name is treated as any other unknown one, which leaves two spaces in the message.
  EXPECT_THROW_MSG(modelo.Campo(""), EzelCFeSatDataSetCampoNaoEncontradoException, "Campo  não encontrado");
  EXPECT_NE(Log().find("EzelCFeSatDataSetCampoNaoEncontradoException : Campo Nao_Existe não encontrado"),
            std::string::npos);
}

TEST_F(ModeloTest, LogFolderReachesExistingFields) {
  Carregar();
  TempDir outra;
  // Each field has a log folder of its own, so a change after the load has to be handed on to the
  // fields that already exist.
  modelo.SetDiretorioLogErro(outra.Path());
  auto& campo = dynamic_cast<TCampoXmlCFeSat&>(P("M1").FieldByName("codigo_M01"));
  EXPECT_EQ(campo.DiretorioLogErro(), outra.Path());
}

// Rendering --------------------------------------------------------------------------------------

struct RenderCase {
  const char* campo;
  const char* valor;
  const char* xml;
};

TEST_F(ModeloTest, FieldRenderingTable) {
  Carregar();
  auto& m1 = P("M1");
  m1.Append();
  const RenderCase cases[] = {
      {"codigo_M01", "1", "<codigo>1</codigo>"},
      {"nome_M02", "Ana", "nome=\"Ana\""},
      {"nome_M02", "", ""},
      {"vazio_M03", "", "<vazio></vazio>"},
      {"nome_M02", "null", ""},
      {"nome_M02", "NuLl", ""},
      {"nome_M02", "nulo", "nome=\"nulo\""},
      {"oculto_M04", "x", ""},
      {"semtipo", "v", "semtipo=\"v\""},
      // The engine removes accents; values are escaped, entities kept.
      {"nome_M02", "João & Maria", "nome=\"Joao &amp; Maria\""},
      {"nome_M02", "a\"b'c", "nome=\"a&quot;b&apos;c\""},
      {"vazio_M03", "<x/>&amp;", "<vazio>&lt;x/&gt;&amp;</vazio>"},
  };
  // The XML name is the part before the underscore, so codigo_M01 gives "codigo". A field of type
  // elemento becomes a tag; one of type atributo, or without a type, becomes name="value". Empty
  // values and the word "null" in any case write nothing, except where the field asks for an empty
  // tag.
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(std::string(c.campo) + "=" + c.valor);
    auto* campo = dynamic_cast<TCampoXmlCFeSat*>(m1.FindField(c.campo));
    campo->SetAsString(c.valor);
    EXPECT_EQ(modelo.ConvertFieldParaXML(campo), c.xml);
    // Both forms, by field and by part and name, must give the same text.
    EXPECT_EQ(modelo.ConvertFieldParaXML(m1, c.campo), c.xml);
    campo->Clear();
  }
  EXPECT_THROW(modelo.ConvertFieldParaXML(nullptr), Exception);
  m1.FieldByName("codigo_M01").SetAsString("2");
  m1.FieldByName("nome_M02").SetAsString("B");
  // The order is that of the names given, not that of the template, where codigo_M01 comes first.
  EXPECT_EQ(modelo.ConvertFieldsParaXML(m1, {"nome_M02", "codigo_M01"}), "nome=\"B\"<codigo>2</codigo>");
}

TEST_F(ModeloTest, PartRendering) {
  Carregar();
  auto& d1 = P("D1");
  d1.Append();
  // The record is not posted yet: rendering reads the current one even while it is being inserted.
  EXPECT_EQ(modelo.ConvertDataSetParaXML(d1), "");  // only invisible values
  d1.FieldByName("texto_D01").SetAsString("t");
  EXPECT_EQ(modelo.ConvertDataSetParaXML(d1), "<texto>t</texto>");
  // With a tag set on the part, the rendered fields are wrapped in it; before that they come out
  // bare.
  d1.SetTagXML("grupo");
  EXPECT_EQ(modelo.ConvertDataSetParaXML(d1), "<grupo><texto>t</texto></grupo>");
  auto& m1 = P("M1");
  m1.Append();
  m1.FieldByName("nome_M02").SetAsString("n");
  // Every field in field order, the empty-tag one included.
  EXPECT_EQ(modelo.ConvertDataSetParaXML(m1), "nome=\"n\"<vazio></vazio>");
}

TEST_F(ModeloTest, ParserConverterWithoutReferences) {
  Carregar();
  auto& m1 = P("M1");
  m1.Append();
  m1.FieldByName("codigo_M01").SetAsString("3");
  m1.FieldByName("nome_M02").SetAsString("N");
  EXPECT_EQ(modelo.ParserConverter("sem referencias"), "sem referencias");
  // Parentheses are dropped outside a reference too, so literal ones in a model text do not reach
  // the output.
  EXPECT_EQ(modelo.ParserConverter("(a) b (c)"), "a b c");
  // A reference names its part by one letter.
  EXPECT_THROW_MSG(modelo.ParserConverter("<x @m(nome_M02)>"), EzelCFeSatDataSetParteNaoEncontradaException,
                   "Parte M não encontrada.");
}

TEST(ParserConverter, ReferencesTable) {
  TempDir dir;
  const std::string arquivo = WriteFile(dir.Path() + "q.xml", R"(<m><Q><c>
      <f nome="handle" tamanho="5"/>
      <f nome="CST_Q07" tamanho="2" visible="s" tpnode="elemento"/>
      <f nome="pPIS_Q09" tamanho="6" visible="s" tpnode="elemento"/>
      </c><l/></Q></m>)");
  // The part is named Q because a reference is an "@", one letter and a field in parentheses.
  TzelDataSetCFeSat modelo;
  modelo.SetDiretorioLogErro(dir.Path());
  modelo.SetArquivoConversorXml(arquivo);
  auto& q = modelo.FindDataSet("Q");
  q.Append();
  q.FieldByName("CST_Q07").SetAsString("04");
  const std::pair<std::string, std::string> cases[] = {
      {"<PISNT>@q(CST_Q07)</PISNT>", "<PISNT><CST>04</CST></PISNT>"},
      {"@Q(CST_Q07)@q(pPIS_Q09)", "<CST>04</CST>"},
      {"<a>@q(*)</a>", "<a><CST>04</CST></a>"},
      {"@q(nao_existe)", ""},  // engine: a missing field fails, see below
      {"x@q(CST_Q07", "x"},    // an unfinished reference writes nothing
      {"@q(CST@_Q07)", "<CST>04</CST>"},
  };
  // Traced: "@q(CST_Q07)" finds part Q in either case and is replaced by the rendered field. The
  // "*" renders the whole part, where the empty pPIS_Q09 adds nothing. An "@" inside the
  // parentheses is skipped, so "CST@_Q07" still names CST_Q07.
  for (const auto& [modeloTexto, esperado] : cases) {
    SCOPED_TRACE(modeloTexto);
    // A field that does not exist raises an exception, so the empty text in this row is not
    // compared.
    if (modeloTexto == "@q(nao_existe)") {
      EXPECT_THROW(modelo.ParserConverter(modeloTexto), Exception);
      continue;
    }
    EXPECT_EQ(modelo.ParserConverter(modeloTexto), esperado);
  }
}

}  // namespace
}  // namespace zel
