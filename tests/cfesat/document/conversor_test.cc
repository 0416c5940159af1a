// CF-e writer: element order, ICMS/PIS/COFINS group tables, payments, states
// and a whole document compared with its golden text and the sale schema.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <set>

#include "document_support.h"
#include "zel/platform/exception.h"

namespace zel {
namespace {

using test::TempDir;

class ConversorTest : public ::testing::Test {
 protected:
  // Errors raised in a test are logged in the test's own folder, which is where Log() reads them.
  void SetUp() override { ds.SetDiretorioLogErro(dir.Path()); }
  // Tests that set fields call this first, with either the simple template or the suite's.
  void Usar(const std::string& arquivo) { ds.SetArquivoConversorXml(arquivo); }
  // Writes to the current record of the part that holds campo. Content the field refuses throws
  // here, while required and permitted values are checked later, by Salvar.
  void Set(const std::string& campo, const std::string& valor) { ds.Campo(campo).SetAsString(valor); }
  std::string Log() const { return test::ReadAll(dir.Path() + "cfesat_exception.log"); }
  // The parts every CF-e of the simple template carries.
  void Cabecalho() {
    // Incluir starts a new CF-e, so a loop can call this helper once per row on the same ds. The
    // values set below must stay in step with kCabecalho.
    ds.Incluir();
    Set("versaoDadosEnt_A03", "0.06");
    Set("CNPJ_B11", "22222222222222");
    Set("signAC_B12", "SIG");
    Set("numeroCaixa_B14", "001");
    Set("CNPJ_C02", "11111111111111");
    Set("IE_C12", "111111111111");
    Set("indRatISSQN_C16", "N");
  }
  // Ends with an empty dest because that element is written even when part E has no values. What a
  // test adds, such as entrega, total or det, comes after it.
  static constexpr const char* kCabecalho =
      "<CFe><infCFe versaoDadosEnt=\"0.06\"><ide><CNPJ>22222222222222</CNPJ><signAC>SIG</signAC>"
      "<numeroCaixa>001</numeroCaixa></ide><emit><CNPJ>11111111111111</CNPJ><IE>111111111111</IE>"
      "<indRatISSQN>N</indRatISSQN></emit><dest></dest>";
  // The batch keeps every document saved through ds, so the last entry is the newest. An empty
  // string means that nothing has been saved yet.
  std::string UltimoXml() {
    const TStringList& lote = ds.LoteCFeSat();
    return lote.Count() ? lote[lote.Count() - 1] : std::string();
  }
  // The text between <imposto> and </imposto> of the only item.
  std::string Imposto() {
    // Works on the first imposto of the newest document, so it fits tests with a single item.
    const std::string xml = UltimoXml();
    const auto inicio = xml.find("<imposto>");
    const auto fim = xml.find("</imposto>");
    // "?" keeps a missing element apart from an empty one, which gives "". The table rows without
    // a group expect the empty one.
    if (inicio == std::string::npos || fim == std::string::npos) return "?";
    // 9 is the length of "<imposto>". For "<imposto>AB</imposto>" inicio is 0 and fim is 11, so 11
    // - 0 - 9 = 2 characters are taken from index 9.
    return xml.substr(inicio + 9, fim - inicio - 9);
  }

  TempDir dir;
  TzelCFeSatDataSets ds;
};

// Group tables ----------------------------------------------------------------------------

struct IcmsCase {
  // An empty code is set as an empty value. The xml column is the full content expected inside
  // imposto, so a stray extra group fails the row too.
  const char* cst;
  const char* csosn;
  const char* xml;
};

// The code alone picks the group. The rate 18.00 is set in every row, yet ICMS40 and ICMSSN102
// leave it out. A CSOSN that has a group wins over the CST; one without, such as 101, lets the CST
// decide.
TEST_F(ConversorTest, IcmsGroupTable) {
  Usar(test::TemplateSimples());
  // Codes are not padded or trimmed to fit: "0" does not count as "00", and "90" is a CST but no
  // CSOSN. Such rows leave imposto empty and raise no error.
  const IcmsCase cases[] = {
      {"00", "", "<ICMS><ICMS00><Orig>0</Orig><CST>00</CST><pICMS>18.00</pICMS></ICMS00></ICMS>"},
      {"20", "", "<ICMS><ICMS00><Orig>0</Orig><CST>20</CST><pICMS>18.00</pICMS></ICMS00></ICMS>"},
      {"90", "", "<ICMS><ICMS00><Orig>0</Orig><CST>90</CST><pICMS>18.00</pICMS></ICMS00></ICMS>"},
      {"40", "", "<ICMS><ICMS40><Orig>0</Orig><CST>40</CST></ICMS40></ICMS>"},
      {"41", "", "<ICMS><ICMS40><Orig>0</Orig><CST>41</CST></ICMS40></ICMS>"},
      {"50", "", "<ICMS><ICMS40><Orig>0</Orig><CST>50</CST></ICMS40></ICMS>"},
      {"60", "", "<ICMS><ICMS40><Orig>0</Orig><CST>60</CST></ICMS40></ICMS>"},
      {"", "102", "<ICMS><ICMSSN102><Orig>0</Orig><CSOSN>102</CSOSN></ICMSSN102></ICMS>"},
      {"", "300", "<ICMS><ICMSSN102><Orig>0</Orig><CSOSN>300</CSOSN></ICMSSN102></ICMS>"},
      {"", "500", "<ICMS><ICMSSN102><Orig>0</Orig><CSOSN>500</CSOSN></ICMSSN102></ICMS>"},
      {"", "900", "<ICMS><ICMSSN900><Orig>0</Orig><CSOSN>900</CSOSN><pICMS>18.00</pICMS></ICMSSN900></ICMS>"},
      // The CSOSN group replaces the CST group.
      {"20", "900", "<ICMS><ICMSSN900><Orig>0</Orig><CSOSN>900</CSOSN><pICMS>18.00</pICMS></ICMSSN900></ICMS>"},
      {"60", "102", "<ICMS><ICMSSN102><Orig>0</Orig><CSOSN>102</CSOSN></ICMSSN102></ICMS>"},
      {"00", "101", "<ICMS><ICMS00><Orig>0</Orig><CST>00</CST><pICMS>18.00</pICMS></ICMS00></ICMS>"},
      // Compared exactly.
      {"10", "", ""},
      {"0", "", ""},
      {"", "", ""},
      {"", "90", ""},
  };
  for (const IcmsCase& c : cases) {
    SCOPED_TRACE(std::string(c.cst) + "/" + c.csosn);
    Cabecalho();
    ds.IncluirItem();
    Set("nItem_H02", "1");
    Set("Orig_N06", "0");
    Set("CST_N07", c.cst);
    Set("pICMS_N08", "18.00");
    Set("CSOSN_N10", c.csosn);
    // The item is still open here. Salvar closes it along with the document, so no SalvarItem is
    // needed.
    ds.Salvar();
    EXPECT_EQ(Imposto(), c.xml);
  }
}

struct PisCofinsCase {
  const char* cst;
  const char* pis;  // the group inside PIS; COFINS follows the same row
};

// Takes its argument by value, since the replacements are made in place. Field names change along
// with the groups, so pPIS becomes pCOFINS.
std::string Cofins(std::string pis) {
  auto trocar = [&](const std::string& de, const std::string& para) {
    // The search goes on after the inserted text. In "<PISNT>" the match is at 1, and the next
    // search starts at 1 + 6 = 7, behind "COFINS".
    for (std::size_t at = pis.find(de); at != std::string::npos; at = pis.find(de, at + para.size())) {
      pis.replace(at, de.size(), para);
    }
  };
  trocar("PIS", "COFINS");
  return pis;
}

// All the amounts are set in every row, so what is missing from a group was left out by the group
// and not by the test. The 99 group alone writes both the base with its rate and the quantity with
// its value. Codes are compared whole: "3" is not "03", and "50" has no group.
TEST_F(ConversorTest, PisCofinsGroupTable) {
  Usar(test::TemplateSimples());
  const PisCofinsCase cases[] = {
      {"01", "<PISAliq><CST>01</CST><vBC>1.00</vBC><pPIS>0.0165</pPIS></PISAliq>"},
      {"02", "<PISAliq><CST>02</CST><vBC>1.00</vBC><pPIS>0.0165</pPIS></PISAliq>"},
      {"05", "<PISAliq><CST>05</CST><vBC>1.00</vBC><pPIS>0.0165</pPIS></PISAliq>"},
      {"03", "<PISQtde><CST>03</CST><qBCProd>2.0000</qBCProd><vAliqProd>0.5000</vAliqProd></PISQtde>"},
      {"04", "<PISNT><CST>04</CST></PISNT>"},
      {"06", "<PISNT><CST>06</CST></PISNT>"},
      {"07", "<PISNT><CST>07</CST></PISNT>"},
      {"08", "<PISNT><CST>08</CST></PISNT>"},
      {"09", "<PISNT><CST>09</CST></PISNT>"},
      {"49", "<PISSN><CST>49</CST></PISSN>"},
      {"99",
       "<PISOutr><CST>99</CST><vBC>1.00</vBC><pPIS>0.0165</pPIS><qBCProd>2.0000</qBCProd>"
       "<vAliqProd>0.5000</vAliqProd></PISOutr>"},
      {"3", ""},
      {"1", ""},
      {"50", ""},
      {"", ""},
  };
  for (const PisCofinsCase& c : cases) {
    SCOPED_TRACE(c.cst);
    Cabecalho();
    ds.IncluirItem();
    Set("nItem_H02", "1");
    // Field names are put together from the letter: Q gives CST_Q07, vBC_Q08, pPIS_Q09,
    // qBCProd_Q11 and vAliqProd_Q12, and S gives the matching COFINS names.
    for (const char* letra : {"Q", "S"}) {
      // The conversion to std::string makes this a comparison of text. Two const char pointers
      // would be compared by address.
      const std::string p = letra == std::string("Q") ? "PIS" : "COFINS";
      Set(std::string("CST_") + letra + "07", c.cst);
      Set(std::string("vBC_") + letra + "08", "1.00");
      Set("p" + p + "_" + letra + "09", "0.0165");
      Set(std::string("qBCProd_") + letra + "11", "2.0000");
      Set(std::string("vAliqProd_") + letra + "12", "0.5000");
    }
    ds.Salvar();
    // A row without a group expects no PIS element at all. Cofins("") is empty as well, so the
    // whole imposto must be empty.
    const std::string pis = *c.pis ? "<PIS>" + std::string(c.pis) + "</PIS>" : "";
    EXPECT_EQ(Imposto(), pis + Cofins(pis));
  }
}

// Values are set in an order unlike that of the output, which shows that the order of the elements
// does not depend on it. No ICMS code is set, so ISSQN takes the place of ICMS. PISST and COFINSST
// need no code: their own values are enough.
TEST_F(ConversorTest, TaxPartsWrittenWhole) {
  Usar(test::TemplateSimples());
  Cabecalho();
  ds.IncluirItem();
  Set("nItem_H02", "1");
  Set("vItem12741_M02", "0.50");
  Set("vDeducISSQN_U02", "0.00");
  Set("vAliq_U04", "005.00");
  Set("vBC_R02", "2.00");
  Set("vBC_T02", "3.00");
  Set("pCOFINS_T03", "0.0300");
  Set("CST_Q07", "04");
  Set("CST_S07", "04");
  Set("infAdProd_V01", "extra");
  ds.Salvar();
  // Order: vItem12741, ICMS|ISSQN, PIS, PISST, COFINS, COFINSST.
  EXPECT_EQ(Imposto(),
            "<vItem12741>0.50</vItem12741><ISSQN><vDeducISSQN>0.00</vDeducISSQN><vAliq>005.00</vAliq></ISSQN>"
            "<PIS><PISNT><CST>04</CST></PISNT></PIS><PISST><vBC>2.00</vBC></PISST>"
            "<COFINS><COFINSNT><CST>04</CST></COFINSNT></COFINS>"
            "<COFINSST><vBC>3.00</vBC><pCOFINS>0.0300</pCOFINS></COFINSST>");
  // infAdProd belongs to det and comes after imposto is closed, so Imposto() cannot see it.
  EXPECT_NE(UltimoXml().find("</imposto><infAdProd>extra</infAdProd></det>"), std::string::npos);
}

// Nothing is saved here: each operation reads the records that are still open. Parts can therefore
// be checked one at a time, without the rest of the document.
TEST_F(ConversorTest, PartOperationsRenderTheCurrentRecords) {
  Usar(test::TemplateSimples());
  Cabecalho();
  ds.IncluirItem();
  Set("nItem_H02", "7");
  Set("cProd_I02", "X");
  Set("xCampoDet_I18", "c");
  Set("vItem12741_M02", "0.10");
  Set("Orig_N06", "2");
  Set("CST_N07", "41");
  Set("CST_Q07", "49");
  Set("CST_S07", "07");
  Set("vAliq_U04", "002.00");
  Set("infAdProd_V01", "v");
  TzelConversor_ve0006_CFeSat& w = ds.ActiveDSVersao();
  EXPECT_EQ(w.ConvPartI(), "<prod><cProd>X</cProd><obsFiscoDet xCampoDet=\"c\"></obsFiscoDet></prod>");
  // The same text is part of the ConvPartI result above, where it stands inside prod.
  EXPECT_EQ(w.ConvObsFiscoDet(), "<obsFiscoDet xCampoDet=\"c\"></obsFiscoDet>");
  EXPECT_EQ(w.ConvPartM(), "<vItem12741>0.10</vItem12741>");
  EXPECT_EQ(w.ConvPartN(), "<ICMS><ICMS40><Orig>2</Orig><CST>41</CST></ICMS40></ICMS>");
  EXPECT_EQ(w.ConvPartQ(), "<PIS><PISSN><CST>49</CST></PISSN></PIS>");
  EXPECT_EQ(w.ConvPartS(), "<COFINS><COFINSNT><CST>07</CST></COFINSNT></COFINS>");
  EXPECT_EQ(w.ConvPartU(), "<ISSQN><vAliq>002.00</vAliq></ISSQN>");
  // Parts R, T, G and Z have no values and give nothing, while E and W below keep their empty
  // elements.
  EXPECT_EQ(w.ConvPartR(), "");
  EXPECT_EQ(w.ConvPartT(), "");
  EXPECT_EQ(w.ConvPartV(), "<infAdProd>v</infAdProd>");
  // Opens CFe and infCFe and leaves them open. The closing tags come at the end of the whole
  // document.
  EXPECT_EQ(w.ConvPartA(), "<CFe><infCFe versaoDadosEnt=\"0.06\">");
  EXPECT_EQ(w.ConvPartE(), "<dest></dest>");
  EXPECT_EQ(w.ConvPartG(), "");
  EXPECT_EQ(w.ConvPartW(), "<total></total>");
  EXPECT_EQ(w.ConvPartZ(), "");
  // A null field or an unknown field name gives empty text and does not throw.
  EXPECT_EQ(w.ConvertFieldParaXML(nullptr), "");
  EXPECT_EQ(w.ConvertFieldParaXML(*ds.I(), "nao_existe"), "");
  // The @h(...) mark is replaced by an attribute made from the current record of part H, and the
  // text around it is copied as it stands. The name loses its suffix: nItem_H02 holding 7 becomes
  // nItem="7".
  EXPECT_EQ(w.ParserConverter("<det @h(nItem_H02)>"), "<det nItem=\"7\">");
}

// Document parts ------------------------------------------------------------------------------

TEST_F(ConversorTest, DocumentWithoutItemsKeepsDestAndTotal) {
  // Without an item no det is written, while dest and total remain as empty elements.
  Usar(test::TemplateSimples());
  Cabecalho();
  ds.Salvar();
  EXPECT_EQ(UltimoXml(), std::string(kCabecalho) + "<total></total></infCFe></CFe>");
  EXPECT_EQ(UltimoXml().find("<det"), std::string::npos);
}

struct PagamentoCase {
  const char* nome;
  std::vector<std::pair<std::string, std::string>> registros;  // cMP, vMP; "" both: no values
  const char* xml;
};

// pgto appears only when some payment has a value to write. In "empty first" the first record adds
// no MP, and the second still appears as the only one.
TEST_F(ConversorTest, PaymentsTable) {
  Usar(test::TemplateSimples());
  const PagamentoCase cases[] = {
      {"none", {}, ""},
      {"one", {{"01", "10.00"}}, "<pgto><MP><cMP>01</cMP><vMP>10.00</vMP></MP></pgto>"},
      {"two in order",
       {{"01", "10.00"}, {"03", "5.00"}},
       "<pgto><MP><cMP>01</cMP><vMP>10.00</vMP></MP><MP><cMP>03</cMP><vMP>5.00</vMP></MP></pgto>"},
      {"empty first", {{"", ""}, {"02", "1.00"}}, "<pgto><MP><cMP>02</cMP><vMP>1.00</vMP></MP></pgto>"},
  };
  for (const PagamentoCase& c : cases) {
    SCOPED_TRACE(c.nome);
    Cabecalho();
    // Incluir has already given the document a payment record to write to, so only the later ones
    // are appended.
    bool primeiro = true;
    for (const auto& [cmp, vmp] : c.registros) {
      if (!primeiro) {
        // A record without values is posted as it is, so that the next one starts.
        ds.SalvarPart("PAGAMENTO");
        ds.FindDataSet("PAGAMENTO").Append();
      }
      primeiro = false;
      // Fills the record even when both visible values are empty. The hidden value must not show
      // up in the XML, as the expected texts prove.
      Set("oculto_PAGAMENTO", "x");
      Set("cMP_WA03", cmp);
      Set("vMP_WA04", vmp);
    }
    ds.Salvar();
    EXPECT_EQ(UltimoXml(), std::string(kCabecalho) + "<total></total>" + c.xml + "</infCFe></CFe>");
  }
}

// Part W is set before part G, yet entrega is written ahead of total. DescAcrEntr wraps the
// adjustment of the subtotal and is left out when there is none, as in the second document.
TEST_F(ConversorTest, TotalsDeliveryAndAdditionalInformation) {
  Usar(test::TemplateSimples());
  Cabecalho();
  Set("vAcresSubtot_W21", "2.00");
  Set("vCFeLei12741_W22", "1.10");
  Set("xLgr_G02", "Rua A");
  Set("infCpl_Z02", "obs");
  ds.Salvar();
  EXPECT_EQ(UltimoXml(), std::string(kCabecalho) +
                             "<entrega><xLgr>Rua A</xLgr></entrega><total><DescAcrEntr><vAcresSubtot>2.00"
                             "</vAcresSubtot></DescAcrEntr><vCFeLei12741>1.10</vCFeLei12741></total>"
                             "<infAdic><infCpl>obs</infCpl></infAdic></infCFe></CFe>");
  // The same ds is used again: the address, the surcharge and the additional information of the
  // first document must not come back in this one.
  Cabecalho();
  Set("vCFeLei12741_W22", "1.10");
  ds.Salvar();
  EXPECT_EQ(UltimoXml(), std::string(kCabecalho) + "<total><vCFeLei12741>1.10</vCFeLei12741></total></infCFe></CFe>");
}

// Three records, two elements: the middle one holds only a hidden value and is dropped without
// ending the list, so the third is still written.
TEST_F(ConversorTest, ObservationsOfAnItem) {
  Usar(test::TemplateSimples());
  Cabecalho();
  ds.IncluirItem();
  Set("nItem_H02", "1");
  Set("cProd_I02", "P");
  Set("xCampoDet_I18", "c1");
  Set("xTextoDet_I19", "t1");
  // The values c1 and t1 stay in their own record, and the Set calls that follow go to the new
  // one.
  ds.IncluirPart("OBSFISCODET");
  Set("oculto_OBSFISCODET", "only hidden values");
  ds.SalvarPart("OBSFISCODET");
  ds.FindDataSet("OBSFISCODET").Append();
  Set("xTextoDet_I19", "t3");
  ds.Salvar();
  // The third record has no xCampoDet, so its attribute is left out and the blank before it stays,
  // as in "<obsFiscoDet >".
  EXPECT_NE(UltimoXml().find("<prod><cProd>P</cProd><obsFiscoDet xCampoDet=\"c1\"><xTextoDet>t1</xTextoDet>"
                             "</obsFiscoDet><obsFiscoDet ><xTextoDet>t3</xTextoDet></obsFiscoDet></prod>"),
            std::string::npos)
      << UltimoXml();
}

TEST_F(ConversorTest, ValuesAreEscapedAndKeepAccents) {
  Usar(test::TemplateSimples());
  Cabecalho();
  // The last word is already an entity and is not escaped a second time: "&amp;" stays "&amp;",
  // while the lone & becomes "&amp;".
  Set("xNome_E04", "Zé <b> & \"aspas\" &amp;");
  Set("infCpl_Z02", "</infCpl><injetado/>");
  // This value ends up in an attribute. Its quote has to become &quot;, or the text after it would
  // turn into an attribute of its own.
  Set("versaoDadosEnt_A03", "0.06\" x=\"1");
  ds.Salvar();
  const std::string xml = UltimoXml();
  EXPECT_NE(xml.find("<infCFe versaoDadosEnt=\"0.06&quot; x=&quot;1\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<xNome>Zé &lt;b&gt; &amp; &quot;aspas&quot; &amp;</xNome>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<infCpl>&lt;/infCpl&gt;&lt;injetado/&gt;</infCpl>"), std::string::npos) << xml;
}

// Parts are tied to their items by record number. Texts such as "2-1" name the document and the
// item, so a product that shows up under the wrong det is noticed at once.
TEST_F(ConversorTest, ItemsAcrossDocumentsKeepTheirOwnParts) {
  Usar(test::TemplateSimples());
  for (int doc = 1; doc <= 2; ++doc) {
    Cabecalho();
    for (int item = 1; item <= 2; ++item) {
      ds.IncluirItem();
      Set("nItem_H02", std::to_string(item));
      Set("cProd_I02", std::to_string(doc) + "-" + std::to_string(item));
      ds.SalvarItem();
    }
    ds.Salvar();
  }
  ASSERT_EQ(ds.LoteCFeSat().Count(), 2);
  // No tax value is set, but each det keeps an empty imposto. Nothing of the first document may
  // appear here.
  const std::string itens =
      "<det nItem=\"1\"><prod><cProd>2-1</cProd></prod><imposto></imposto></det>"
      "<det nItem=\"2\"><prod><cProd>2-2</cProd></prod><imposto></imposto></det>";
  EXPECT_EQ(UltimoXml(), std::string(kCabecalho) + itens + "<total></total></infCFe></CFe>");
  // Record numbers run on across documents.
  EXPECT_EQ(ds.H()->FieldByName("handle").AsString(), "4");
}

// States ------------------------------------------------------------------------------------------

TEST_F(ConversorTest, StatesOfTheDocument) {
  // Before a template is set both states are inactive. Incluir opens only the document; the item
  // stays inactive until IncluirItem.
  EXPECT_EQ(ds.State(), data::dsInactive);
  EXPECT_EQ(ds.StateItem(), data::dsInactive);
  Usar(test::TemplateSimples());
  ds.Incluir();
  EXPECT_EQ(ds.State(), data::dsInsert);
  EXPECT_EQ(ds.StateItem(), data::dsInactive);
  ds.IncluirItem();
  EXPECT_EQ(ds.StateItem(), data::dsInsert);
  // An open item has to be saved before the next one starts. The refusal changes nothing, so
  // SalvarItem still works on the next line.
  EXPECT_THROW_MSG(ds.IncluirItem(), EzelCFeSatDataSetException, "Item não salvo");
  ds.SalvarItem();
  EXPECT_EQ(ds.StateItem(), data::dsBrowse);
  ds.Salvar();
  EXPECT_EQ(ds.State(), data::dsBrowse);
  ds.Incluir();
  ds.IncluirItem();
  // Cancels the open item together with its document. Both return to browse, and parts A and H
  // hold no records although another document was saved earlier.
  ds.Cancelar();
  EXPECT_EQ(ds.State(), data::dsBrowse);
  EXPECT_EQ(ds.StateItem(), data::dsBrowse);
  EXPECT_EQ(ds.A()->RecordCount(), 0);
  EXPECT_EQ(ds.H()->RecordCount(), 0);
  // The exception was caught by the test and still left its line in the log, under its class name.
  EXPECT_NE(Log().find("EzelCFeSatDataSetException : Item não salvo"), std::string::npos);
}

TEST_F(ConversorTest, CancelledDocumentIsNotWritten) {
  Usar(test::TemplateSimples());
  Cabecalho();
  Set("xNome_E04", "descartado");
  ds.Cancelar();
  Cabecalho();
  ds.Salvar();
  // Only the second document reaches the batch, and nothing of the cancelled one leaks into it.
  EXPECT_EQ(ds.LoteCFeSat().Count(), 1);
  EXPECT_EQ(UltimoXml().find("descartado"), std::string::npos);
}

// The public calls and the writer behind them stop with the same exception, and the batch stays
// empty.
TEST_F(ConversorTest, WithoutTemplate) {
  EXPECT_THROW_MSG(ds.Salvar(), EzelCFeSatDataSetConversorXmlNaoEncontradoException,
                   "Arquivo Estrutura do XML não configurado.");
  EXPECT_THROW_MSG(ds.SalvarItem(), EzelCFeSatDataSetConversorXmlNaoEncontradoException,
                   "Arquivo Estrutura do XML não configurado.");
  EXPECT_THROW_MSG(ds.ActiveDSVersao().ConverterCFeCompleto(), EzelCFeSatDataSetConversorXmlNaoEncontradoException,
                   "Arquivo Estrutura do XML não configurado.");
  EXPECT_EQ(ds.LoteCFeSat().Count(), 0);
}

TEST_F(ConversorTest, PartBWithoutRecordFailsTheSave) {
  Usar(test::TemplateSimples());
  Cabecalho();
  ds.Salvar();
  // A CF-e started whose part B lost its record.
  ds.Incluir();
  // Takes away the record that Incluir had opened in part B, while the document itself stays in
  // insert.
  ds.B()->Cancel();
  EXPECT_THROW_MSG(ds.Salvar(), EzelCFeSatDataSetException,
                   "Parte B - Identificaçãcão do Cupom fiscal eletrônico não foi preenchida.");
  // The one entry is the document saved before. The failed one adds nothing and stays open in
  // insert.
  EXPECT_EQ(ds.LoteCFeSat().Count(), 1);
  EXPECT_EQ(ds.State(), data::dsInsert);
}

// The suite's template is needed here, since its required fields, permitted values and hints are
// what make the save fail. A failed save must leave the CF-e open with its values, so that one
// corrected field is enough to save it.
TEST_F(ConversorTest, FailedSaveRaisesAndLosesNothing) {
  Usar(test::TemplateDaSuite());
  ds.Incluir();
  Set("versaoDadosEnt_A03", "0.06");
  Set("CNPJ_B11", "22222222222222");
  Set("signAC_B12", "SIG");
  Set("numeroCaixa_B14", "001");
  Set("CNPJ_C02", "11111111111111");
  Set("IE_C12", "111111111111");
  // indRatISSQN_C16 is required and left empty.
  ds.IncluirPart("PAGAMENTO");
  Set("cMP_WA03", "01");
  Set("vMP_WA04", "1.00");
  // The label and the hint in the text come from the template, so a change to either one there has
  // to be made here too.
  EXPECT_THROW_MSG(ds.Salvar(), EzelCFeSatDataSetCampoNaoPreenchidoException,
                   "O Campo [indRatISSQN_C16] referente a [Indicador de rateio do desconto/acréscimo sobre subtotal "
                   "entre itens sujeitos ao ISSQN] deve ser preenchido.\r\nDica: Informe S quando o "
                   "desconto/acréscimo sobre o subtotal também é rateado entre os itens de ISSQN, ou N quando não é.");
  EXPECT_EQ(ds.LoteCFeSat().Count(), 0);
  EXPECT_EQ(ds.State(), data::dsInsert);
  // A value not permitted fails the same way.
  Set("indRatISSQN_C16", "X");
  // Set accepted the "X"; the list of permitted values is applied only when the document is saved.
  EXPECT_THROW(ds.Salvar(), EzelCFeSatConteudoInvalidoException);
  EXPECT_EQ(ds.LoteCFeSat().Count(), 0);
  // Corrected, the same CF-e is saved.
  Set("indRatISSQN_C16", "N");
  // No other field is filled in again: the header and the payment set before the two failures are
  // still there.
  ds.Salvar();
  EXPECT_EQ(ds.LoteCFeSat().Count(), 1);
  EXPECT_EQ(ds.State(), data::dsBrowse);
  EXPECT_NE(Log().find("EzelCFeSatDataSetCampoNaoPreenchidoException : O Campo [indRatISSQN_C16]"), std::string::npos);
}

TEST_F(ConversorTest, StartingADocumentDropsAnOpenItemWithoutChecks) {
  Usar(test::TemplateDaSuite());
  ds.Incluir();
  ds.IncluirItem();
  Set("nItem_H02", "1");
  Set("indRegra_I11", "X");  // not permitted, and required fields empty
  // Validating the open item would throw for the "X" alone. Incluir discards it unchecked, so a
  // user can always give up a half-filled item and start over.
  EXPECT_NO_THROW(ds.Incluir());
  EXPECT_EQ(ds.I()->RecordCount(), 0);
  EXPECT_EQ(ds.H()->RecordCount(), 0);
  EXPECT_EQ(ds.State(), data::dsInsert);
}

// A writer whose start of a CF-e fails inside the model.
class ConversorQueFalha : public TzelConversorCFeSat {
 public:
  // Called with a part while the CF-e is being started. It throws when part C comes up and lets
  // the base class handle the others, so the failure comes from inside Incluir.
  void AntesDeIncluir(TParteConversorXmlCFeSat& aParte) override {
    if (aParte.Name() == "C") throw EzelCFeSatDataSetException("falha de teste", DiretorioLogErro());
    TzelConversorCFeSat::AntesDeIncluir(aParte);
  }
};

TEST(ConversorIncluir, FailureIsRaisedAndStateStays) {
  TempDir dir;
  ConversorQueFalha conversor;
  conversor.SetDiretorioLogErro(dir.Path());
  conversor.SetArquivoConversorXml(test::TemplateSimples());
  EXPECT_THROW_MSG(conversor.Incluir(), EzelCFeSatDataSetException, "falha de teste");
  // The state changes only after a successful start, so the failed call leaves it as it was:
  // inactive.
  EXPECT_EQ(conversor.State(), data::dsInactive);
  conversor.Cancelar();
  EXPECT_THROW(conversor.Incluir(), EzelCFeSatDataSetException);
  // Cancelar has moved the state to browse, and the second failure leaves it there. The state from
  // before the call is kept, not a fixed one.
  EXPECT_EQ(conversor.State(), data::dsBrowse);
  EXPECT_NE(test::ReadAll(dir.Path() + "cfesat_exception.log").find("falha de teste"), std::string::npos);
}

// Golden document ------------------------------------------------------------------------------------

void PreencherDocumentoCompleto(TzelCFeSatDataSets& ds) {
  // The values below and the golden file belong together: a change to one needs the same change in
  // the other. The five items between them use every ICMS, PIS and COFINS group of the tables
  // above, as well as ISSQN, PISST and COFINSST.
  auto set = [&](const std::string& campo, const std::string& valor) { ds.Campo(campo).SetAsString(valor); };
  ds.Incluir();
  set("versaoDadosEnt_A03", "0.06");
  set("CNPJ_B11", "22222222222222");
  set("signAC_B12", "SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT");
  set("numeroCaixa_B14", "001");
  set("CNPJ_C02", "11111111111111");
  set("IE_C12", "111111111111");
  set("IM_C13", "123123");
  set("cRegTribISSQN_C15", "3");
  set("indRatISSQN_C16", "N");
  set("CPF_E03", "52998224725");
  set("xNome_E04", "José da Silva");
  set("xLgr_G02", "Rua das Flores");
  set("nro_G03", "100");
  set("xCpl_G04", "Apto 12");
  set("xBairro_G05", "Centro");
  set("xMun_G06", "São Paulo");
  set("UF_G07", "SP");

  ds.IncluirItem();  // ICMS00, PISAliq, COFINSAliq, two observations
  set("nItem_H02", "1");
  set("cProd_I02", "0001");
  set("cEAN_I03", "7891000001011");
  set("xProd_I04", "Maçã Fuji");
  set("NCM_I05", "08081000");
  set("CFOP_I06", "5102");
  set("uCom_I07", "KG");
  set("qCom_I08", "1.2500");
  set("vUnCom_I09", "8.99");
  set("indRegra_I11", "A");
  set("vDesc_I12", "0.50");
  set("xCampoDet_I18", "Cod.Prod");
  set("xTextoDet_I19", "ABC-1");
  // Starts the second observation of the same item. Without it the two Set calls below would
  // overwrite "Cod.Prod" and "ABC-1".
  ds.IncluirPart("OBSFISCODET");
  set("xCampoDet_I18", "Lote");
  set("xTextoDet_I19", "L42");
  set("vItem12741_M02", "1.05");
  set("Orig_N06", "0");
  set("CST_N07", "00");
  set("pICMS_N08", "18.00");
  set("CST_Q07", "01");
  set("vBC_Q08", "10.74");
  set("pPIS_Q09", "0.0165");
  set("CST_S07", "01");
  set("vBC_S08", "10.74");
  set("pCOFINS_S09", "0.0760");
  set("infAdProd_V01", "Produto & frescor <orgânico>");
  // Needed before the next IncluirItem, which refuses to start while an item is open.
  ds.SalvarItem();

  // CST 60 has no group of its own name and goes into ICMS40, without a rate. The PISST and
  // COFINSST values come on top of the code 04 groups.
  ds.IncluirItem();  // ICMS40, PISNT, PISST, COFINSNT, COFINSST
  set("nItem_H02", "2");
  set("cProd_I02", "0002");
  set("xProd_I04", "Sabão em pó 1kg");
  set("CFOP_I06", "5405");
  set("uCom_I07", "UN");
  set("qCom_I08", "2.0000");
  set("vUnCom_I09", "12.90");
  set("indRegra_I11", "A");
  set("vOutro_I13", "1.00");
  set("Orig_N06", "1");
  set("CST_N07", "60");
  set("CST_Q07", "04");
  set("vBC_R02", "25.80");
  set("pPIS_R03", "0.0065");
  set("CST_S07", "04");
  set("vBC_T02", "25.80");
  set("pCOFINS_T03", "0.0300");
  ds.SalvarItem();

  // Only the CSOSN is set, with no CST. Code 03 is charged by quantity, so no base or percentage
  // is given for either tax.
  ds.IncluirItem();  // ICMSSN102, PISQtde, COFINSQtde
  set("nItem_H02", "3");
  set("cProd_I02", "0003");
  set("xProd_I04", "Refrigerante 2L");
  set("NCM_I05", "22021000");
  set("CFOP_I06", "5102");
  set("uCom_I07", "UN");
  set("qCom_I08", "1.0000");
  set("vUnCom_I09", "7.49");
  set("indRegra_I11", "T");
  set("Orig_N06", "0");
  set("CSOSN_N10", "102");
  set("CST_Q07", "03");
  set("qBCProd_Q11", "1.0000");
  set("vAliqProd_Q12", "0.1000");
  set("CST_S07", "03");
  set("qBCProd_S11", "1.0000");
  set("vAliqProd_S12", "0.4000");
  ds.SalvarItem();

  ds.IncluirItem();  // ICMSSN900, PISSN, COFINSSN
  set("nItem_H02", "4");
  set("cProd_I02", "0004");
  set("xProd_I04", "Pão francês");
  set("CFOP_I06", "5102");
  set("uCom_I07", "KG");
  set("qCom_I08", "0.3500");
  set("vUnCom_I09", "14.90");
  set("indRegra_I11", "A");
  set("Orig_N06", "0");
  set("CSOSN_N10", "900");
  set("pICMS_N08", "7.00");
  set("CST_Q07", "49");
  set("CST_S07", "49");
  ds.SalvarItem();

  // No CST_N07 or CSOSN_N10 is set, so the service values of part U are written as ISSQN. For code
  // 99 the PIS side gives base and rate and the COFINS side quantity and value, which covers both
  // halves of the Outr groups.
  ds.IncluirItem();  // ISSQN, PISOutr, COFINSOutr; saved by Salvar
  set("nItem_H02", "5");
  set("cProd_I02", "S001");
  set("xProd_I04", "Entrega em domicílio");
  set("NCM_I05", "99");
  set("CFOP_I06", "5933");
  set("uCom_I07", "UN");
  set("qCom_I08", "1.0000");
  set("vUnCom_I09", "5.00");
  set("indRegra_I11", "A");
  set("vDeducISSQN_U02", "0.00");
  set("vAliq_U04", "005.00");
  set("cMunFG_U06", "3550308");
  set("cListServ_U07", "16.01");
  set("cServTribMun_U08", "12345678901234567890");
  set("cNatOp_U09", "01");
  set("indIncFisc_U10", "2");
  set("CST_Q07", "99");
  set("vBC_Q08", "5.00");
  set("pPIS_Q09", "0.0165");
  set("CST_S07", "99");
  set("qBCProd_S11", "1.0000");
  set("vAliqProd_S12", "0.2000");

  set("vDescSubtot_W20", "1.00");
  set("vCFeLei12741_W22", "5.60");
  // Each call starts a payment record of its own, so 01 with 50.00 is kept when 03 with 20.00 is
  // set.
  ds.IncluirPart("PAGAMENTO");
  set("cMP_WA03", "01");
  set("vMP_WA04", "50.00");
  ds.IncluirPart("PAGAMENTO");
  set("cMP_WA03", "03");
  set("vMP_WA04", "20.00");
  set("cAdmC_WA05", "999");
  set("infCpl_Z02", "Obrigado pela preferência! Troca em até 7 dias & sem custo.");
  // Also saves item 5, which is still open although totals and payments have been set since.
  ds.Salvar();
}

// Errors of the schema validator, one per line.
std::string ValidarContraEsquema(const std::string& xml) {
  // An empty result means that the document is valid. Each failure on the way, loading the schema
  // included, has to put some text here.
  std::string erros;
  xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(test::EsquemaVenda().c_str());
  // Each step runs only if the one before gave a result, so a failure leaves the later pointers
  // null.
  xmlSchemaPtr schema = parser ? xmlSchemaParse(parser) : nullptr;
  xmlSchemaValidCtxtPtr valid = schema ? xmlSchemaNewValidCtxt(schema) : nullptr;
  // XML_PARSE_NONET keeps the parser from fetching anything over the network.
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "cfe.xml", "UTF-8", XML_PARSE_NONET);
  // Looked at before doc, so a schema that cannot be loaded is not taken for a fault of the
  // document.
  if (!schema || !valid) {
    erros = "schema not loaded";
  } else if (!doc) {
    erros = "not well-formed";
  } else {
    // libxml2 calls the function for each error and passes back &erros as ctx. The lambda captures
    // nothing, which lets it convert to the plain function pointer the library expects.
    xmlSchemaSetValidStructuredErrors(
        valid,
        [](void* ctx, xmlErrorPtr error) {
          *static_cast<std::string*>(ctx) += std::to_string(error->line) + ": " + error->message;
        },
        &erros);
    // A nonzero result without any message still gives "invalid"; otherwise a failure would look
    // like a valid document.
    if (xmlSchemaValidateDoc(valid, doc) != 0 && erros.empty()) erros = "invalid";
  }
  // Reached on every path, so each pointer is tested first. The validation context goes before the
  // schema it was made from.
  if (doc) xmlFreeDoc(doc);
  if (valid) xmlSchemaFreeValidCtxt(valid);
  if (schema) xmlSchemaFree(schema);
  if (parser) xmlSchemaFreeParserCtxt(parser);
  return erros;
}

TEST_F(ConversorTest, GoldenDocumentFromTheShippedTemplate) {
  Usar(test::TemplateDaSuite());
  PreencherDocumentoCompleto(ds);
  // ASSERT ends the test here if nothing was saved, before the long comparisons.
  ASSERT_EQ(ds.LoteCFeSat().Count(), 1);
  // The file name is added directly to the folder, so ZEL_TEST_DATA_DIR has to end with a
  // separator. Line breaks at the end of the file are then dropped, as the writer's text has none.
  std::string golden = test::ReadAll(std::string(ZEL_TEST_DATA_DIR) + "cfe_completo.xml");
  while (!golden.empty() && (golden.back() == '\n' || golden.back() == '\r')) golden.pop_back();
  EXPECT_EQ(UltimoXml(), golden);
  // The golden text is checked too, so an edit to it that breaks the schema is reported even if
  // the writer produces the same text.
  EXPECT_EQ(ValidarContraEsquema(golden), "");
  EXPECT_EQ(ValidarContraEsquema(UltimoXml()), "");
}

TEST_F(ConversorTest, SchemaCheckRejectsABrokenDocument) {
  // Proves that the schema check can fail. Without this, a validator that returned "" for
  // everything would let the golden test pass unnoticed.
  EXPECT_NE(ValidarContraEsquema("<CFe><infCFe versaoDadosEnt=\"0.06\"></infCFe></CFe>"), "");
}

// Values set through the model directly ---------------------------------------------------------

using test::BemFormado;

TEST_F(ConversorTest, FieldsRefuseWhatXmlCannotCarryAndDecodeOtherBytes) {
  Usar(test::TemplateDaSuite());
  Cabecalho();
  ds.IncluirItem();
  const std::string naoPermitido =
      " não é permitido em XML: campo xProd_I04 [Descrição do produto ou serviço] da parte I.";
  struct Case {
    // The first value is written as two literals because d, e and f are hex digits and would
    // become part of the \x01 escape.
    std::string valor;
    // For F4 90 80 80 the value is read byte by byte as windows-1252: F4 is ô, 90 has no character
    // and becomes U+FFFD, and each 80 is €.
    std::string guardado;  // the value the field holds after
    std::string erro;      // or the failure
  } cases[] = {
      {"abc\x01"
       "def",
       "antes", "Caractere U+0001" + naoPermitido},
      {std::string(1, '\0'), "antes", "Caractere U+0000" + naoPermitido},
      {"\x1B[0m", "antes", "Caractere U+001B" + naoPermitido},
      {"a\xEF\xBF\xBE", "antes", "Caractere U+FFFE" + naoPermitido},
      {"a\xEF\xBF\xBF", "antes", "Caractere U+FFFF" + naoPermitido},
      {"Ação", "Ação", ""},
      {"A\xE7\xE3o", "Ação", ""},                   // windows-1252
      {"\xED\xA0\x80", "í\xC2\xA0€", ""},           // a surrogate is no UTF-8
      {"\xF4\x90\x80\x80", "ô\xEF\xBF\xBD€€", ""},  // nor is a code point above U+10FFFF
      {"linha\r\noutra\tcoluna", "linha\r\noutra\tcoluna", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.valor);
    // A known value goes in first, so a refused one can be seen to leave it as it was.
    Set("xProd_I04", "antes");
    if (c.erro.empty()) {
      Set("xProd_I04", c.valor);
    } else {
      EXPECT_THROW_MSG(Set("xProd_I04", c.valor), EzelCFeSatConteudoInvalidoException, c.erro);
    }
    EXPECT_EQ(ds.Campo("xProd_I04").AsString(), c.guardado);
  }
  EXPECT_NE(Log().find("EzelCFeSatConteudoInvalidoException : Caractere U+0001"), std::string::npos);
}

// A number or code that lost its last digits would be a different one, so it is refused and the
// field stays empty: 12 characters do not fit the 11 of CPF_E03. Only free text may be shortened.
TEST_F(ConversorTest, FieldsRefuseNumbersAndCodesLongerThanTheirSize) {
  Usar(test::TemplateDaSuite());
  Cabecalho();
  EXPECT_THROW_MSG(Set("CPF_E03", "529982247250"), EzelCFeSatConteudoInvalidoException,
                   "Conteúdo com 12 caracteres excede o tamanho 11 do campo CPF_E03 [CPF do destinatário] da parte E."
                   "\r\nDica: Informe o CPF do destinatário com 11 dígitos, ou deixe vazio quando informar o CNPJ ou "
                   "não houver destinatário.");
  EXPECT_EQ(ds.Campo("CPF_E03").AsString(), "");
  ds.IncluirItem();
  EXPECT_THROW(Set("nItem_H02", "0001"), EzelCFeSatConteudoInvalidoException);
  EXPECT_EQ(ds.Campo("nItem_H02").AsString(), "");
  // Free text is cut.
  Set("xProd_I04", std::string(121, 'x'));
  // Of 121 characters the first 120 are kept, and no error is raised.
  EXPECT_EQ(ds.Campo("xProd_I04").AsString(), std::string(120, 'x'));
}

// Lists by name each field whose text may be cut without an error. Marking another field of the
// template as free text fails here until the list is extended.
TEST_F(ConversorTest, OnlyFreeTextOfTheShippedTemplateIsCut) {
  Usar(test::TemplateDaSuite());
  std::set<std::string> livres;
  for (const auto& parte : ds.ListDataSets()) {
    for (data::TField* field : parte->Fields()) {
      // Gives null for fields of another class, which have no TextoLivre and are passed over.
      const auto* campo = dynamic_cast<TCampoXmlCFeSat*>(field);
      if (campo && campo->TextoLivre()) livres.insert(campo->FieldName());
    }
  }
  EXPECT_EQ(livres, (std::set<std::string>{"xNome_E04", "xLgr_G02", "xCpl_G04", "xBairro_G05", "xMun_G06", "xProd_I04",
                                           "xTextoDet_I19", "infAdProd_V01", "infCpl_Z02"}));
}

TEST_F(ConversorTest, HostileValuesInEveryFieldStillGiveWellFormedXml) {
  Usar(test::TemplateSimples());
  // Holds the five characters XML escapes, the "]]>" sequence and bytes that are valid only as
  // windows-1252.
  const std::string hostil = "<&\"'> ]]> A\xE7\xE3o \x80\xFF";
  auto preencher = [&](TParteConversorXmlCFeSat* parte) {
    for (data::TField* field : parte->Fields()) {
      // Hidden fields are passed over, so values the parts keep there are not overwritten.
      if (field->Visible()) field->SetAsString(hostil);
    }
  };
  ds.Incluir();
  for (TParteConversorXmlCFeSat* parte : {ds.A(), ds.B(), ds.C(), ds.E(), ds.G(), ds.W(), ds.Z()}) preencher(parte);
  ds.IncluirPart("PAGAMENTO");
  preencher(&ds.FindDataSet("PAGAMENTO"));
  ds.IncluirItem();
  // These parts belong to an item, so they are filled only after IncluirItem has opened one.
  for (const char* nome : {"H", "I", "OBSFISCODET", "M", "N", "Q", "R", "S", "T", "U", "V"})
    preencher(&ds.FindDataSet(nome));
  // Codes that choose the tax groups, so that every group is written.
  Set("CST_N07", "00");
  // Cleared so that the CST set above is the only code choosing the ICMS group.
  Set("CSOSN_N10", "");
  // 99 picks the group that writes the most fields, so more of the hostile values reach the XML.
  Set("CST_Q07", "99");
  Set("CST_S07", "99");
  ds.SalvarItem();
  ds.Salvar();
  const std::string xml = UltimoXml();
  // The check is for well-formed XML and not against the schema, which such values are not meant
  // to meet.
  EXPECT_TRUE(BemFormado(xml)) << xml;
  // No UTF-8 in it, so read as windows-1252 (with UTF-8 beside, it is refused).
  EXPECT_NE(xml.find("<xProd>&lt;&amp;&quot;&apos;&gt; ]]&gt; Ação €ÿ</xProd>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<PISOutr>"), std::string::npos) << xml;
}

// Salvar needs a CF-e started by Incluir. After a save or a cancel none is open, and a second call
// throws without adding a duplicate. Starting another one makes saving possible again, and the
// count goes from 1 to 2.
TEST_F(ConversorTest, ASavedDocumentIsNotSavedAgain) {
  Usar(test::TemplateSimples());
  Cabecalho();
  ds.Salvar();
  EXPECT_THROW_MSG(ds.Salvar(), EzelCFeSatDataSetException, "Nenhum CFe SAT aberto para salvar.");
  EXPECT_EQ(ds.LoteCFeSat().Count(), 1);
  Cabecalho();
  ds.Cancelar();
  EXPECT_THROW_MSG(ds.Salvar(), EzelCFeSatDataSetException, "Nenhum CFe SAT aberto para salvar.");
  EXPECT_EQ(ds.LoteCFeSat().Count(), 1);
  Cabecalho();
  ds.Salvar();
  EXPECT_EQ(ds.LoteCFeSat().Count(), 2);
}

}  // namespace
}  // namespace zel
