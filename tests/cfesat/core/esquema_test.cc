// The shipped schemas of layout 0.06: the component finds the sale schema by
// default, every group the writer produces validates with it, and what the
// layout refuses fails before anything is logged or sent to the device.
#include <gtest/gtest.h>

#include <algorithm>

#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatUtils.h"
#include "test_support.h"
#include "zel/platform/fs.h"
#include "zelgov/zelGovX.h"

namespace zel {
namespace {

using test::ComponentTest;
using test::ReadAll;
using test::ReadRecords;
using test::ScopedEnv;

// Opens the CF-e; Venda closes it with SALVAR. Each field is one key=value line ended by CRLF. A
// case may give a field again after this block, and the later value is the one written: CNPJ_C02
// with 13 digits in CasosRecusados replaces the 14 digits given here.
const std::string kCabecalho =
    "INCLUIR\r\nversaoDadosEnt_A03=0.06\r\nCNPJ_B11=22222222222222\r\nsignAC_B12=SGR-SAT SISTEMA DE GESTAO\r\n"
    "numeroCaixa_B14=001\r\nCNPJ_C02=11111111111111\r\nIE_C12=111111111111\r\nindRatISSQN_C16=N\r\n";
// The name carries accents and an ampersand on purpose, so each case built from it also needs the
// writer to produce correct encoding and escaping before the XML can validate.
const std::string kProduto =
    "cProd_I02=0001\r\nxProd_I04=Maçã & pêra\r\nCFOP_I06=5102\r\nuCom_I07=UN\r\nqCom_I08=1.0000\r\n"
    "vUnCom_I09=10.00\r\nindRegra_I11=A\r\n";
// The same lines as kIcms40 followed by kPisNT, kept as one string for cases that are not about
// taxes.
const std::string kImposto = "Orig_N06=0\r\nCST_N07=40\r\nCST_Q07=04\r\nCST_S07=04\r\n";
// INCLUIRPARTE opens a payment and nothing closes it explicitly: the next INCLUIRPARTE or the
// final SALVAR follows directly, which is why Repetir can simply concatenate copies.
const std::string kPagamento = "INCLUIRPARTE=PAGAMENTO\r\ncMP_WA03=01\r\nvMP_WA04=10.00\r\n";

// Used to sit exactly on and just past the layout's limits, such as 10 and 11 payments; zero or a
// negative count gives an empty string.
std::string Repetir(const std::string& texto, int vezes) {
  std::string r;
  for (int i = 0; i < vezes; ++i) r += texto;
  return r;
}

// Numbers the items from 1, so Itens(2) yields nItem 1 and 2. The order inside an item matters:
// `extra` comes after kProduto, so a field repeated there overrides the product's value, and the
// tax lines come last. A count of zero yields an empty string.
std::string Itens(int quantos, const std::string& imposto = kImposto, const std::string& extra = "") {
  std::string r;
  for (int i = 1; i <= quantos; ++i) {
    r += "INCLUIRITEM\r\nnItem_H02=" + std::to_string(i) + "\r\n" + kProduto + extra + imposto + "SALVARITEM\r\n";
  }
  return r;
}

// One CF-e: the header, `cfe` (emit, dest, delivery, totals, notes), the items
// and the payments.
std::string Venda(const std::string& cfe, const std::string& itens, const std::string& pagamentos = kPagamento) {
  // `cfe` must come before the items, since its fields belong to the sale and not to an item, and
  // after the header, so that it can override header values. The amounts need not add up: ten
  // payments of 10.00 against one item of 10.00 are expected to validate, because a schema checks
  // form and not sums.
  return kCabecalho + cfe + itens + pagamentos + "SALVAR\r\n";
}

// One sale in TX2 form plus a fragment of the XML expected from it. `nome` goes to SCOPED_TRACE
// and may repeat, as the cases made in loops share one name; the failure message prints the XML to
// tell them apart.
struct Caso {
  const char* nome;
  std::string tx2;
  // Without this check a refused case could pass because the writer dropped or changed the very
  // field under test, and a valid case could pass without containing its group.
  const char* escrito;  // what the writer must have written for the case to mean anything
};

// One item whose tax lines are exactly `linhas`, with kImposto left out, so a case must supply the
// ICMS or ISSQN lines as well as PIS and COFINS.
std::string Imposto(const std::string& linhas) { return Itens(1, linhas); }

// The smallest ICMS part that validates, used by the PIS and COFINS cases so that only the
// contribution group varies.
const std::string kIcms40 = "Orig_N06=0\r\nCST_N07=40\r\n";
const std::string kPisNT = "CST_Q07=04\r\nCST_S07=04\r\n";
// Includes the optional fields; the case "ISSQN mínimo" leaves out the municipality, the service
// list code and the municipal service code and still validates.
const std::string kIssqn =
    "vDeducISSQN_U02=0.00\r\nvAliq_U04=5.00\r\ncMunFG_U06=3550308\r\ncListServ_U07=01.07\r\n"
    "cServTribMun_U08=12345678901234567890\r\ncNatOp_U09=01\r\nindIncFisc_U10=2\r\n";
// Issuer fields for a sale with ISSQN. They go in the `cfe` argument of Venda because they
// describe the issuer, not the item.
const std::string kEmitIssqn = "IM_C13=123456\r\ncRegTribISSQN_C15=1\r\n";

// Every group of the writer's tables and every optional part of the sale.
std::vector<Caso> CasosValidos() {
  std::vector<Caso> c;
  // The group name comes from the CST, so the expected fragment checks the writer's choice: 00, 20
  // and 90 carry a rate and land in ICMS00, while 40, 41, 50 and 60 below carry none and land in
  // ICMS40.
  for (const char* cst : {"00", "20", "90"}) {
    c.push_back({"ICMS00",
                 Venda("", Imposto(std::string("Orig_N06=0\r\nCST_N07=") + cst + "\r\npICMS_N08=18.00\r\n" + kPisNT)),
                 "<ICMS00><Orig>0</Orig>"});
  }
  for (const char* cst : {"40", "41", "50", "60"}) {
    c.push_back({"ICMS40", Venda("", Imposto(std::string("Orig_N06=8\r\nCST_N07=") + cst + "\r\n" + kPisNT)),
                 "<ICMS40><Orig>8</Orig>"});
  }
  // Here the code arrives in CSOSN_N10 instead of CST_N07, which moves the item to the ICMSSN
  // groups; 102, 300 and 500 have no rate, whereas 900 needs pICMS.
  for (const char* csosn : {"102", "300", "500"}) {
    c.push_back({"ICMSSN102", Venda("", Imposto(std::string("Orig_N06=1\r\nCSOSN_N10=") + csosn + "\r\n" + kPisNT)),
                 "<ICMSSN102><Orig>1</Orig><CSOSN>"});
  }
  c.push_back({"ICMSSN900", Venda("", Imposto("Orig_N06=2\r\nCSOSN_N10=900\r\npICMS_N08=7.00\r\n" + kPisNT)),
               "<ICMSSN900><Orig>2</Orig><CSOSN>900</CSOSN><pICMS>7.00</pICMS></ICMSSN900>"});
  c.push_back({"ISSQN com todos os campos", Venda(kEmitIssqn, Imposto(kIssqn + kPisNT)),
               "<ISSQN><vDeducISSQN>0.00</vDeducISSQN><vAliq>5.00</vAliq><cMunFG>3550308</cMunFG>"});
  // Also shows that leading zeros in the rate are kept and accepted: 005.00 is written as given.
  c.push_back({"ISSQN mínimo",
               Venda("IM_C13=1\r\n", Imposto("vDeducISSQN_U02=1.50\r\nvAliq_U04=005.00\r\n"
                                             "cNatOp_U09=08\r\nindIncFisc_U10=1\r\n" +
                                             kPisNT)),
               "<ISSQN><vDeducISSQN>1.50</vDeducISSQN><vAliq>005.00</vAliq><cNatOp>08</cNatOp>"});
  // PIS and COFINS take the same CST in each round, so both rate groups are checked together for
  // the three codes that lead to them.
  for (const char* cst : {"01", "02", "05"}) {
    const std::string s = cst;
    c.push_back({"PISAliq e COFINSAliq",
                 Venda("", Imposto(kIcms40 + "CST_Q07=" + s + "\r\nvBC_Q08=10.00\r\npPIS_Q09=0.0165\r\nCST_S07=" + s +
                                   "\r\nvBC_S08=10.00\r\npCOFINS_S09=0.0760\r\n")),
                 "<COFINSAliq>"});
  }
  // The two rates follow different rules: pPIS validates with a single decimal place, while
  // pCOFINS with three places is among the refused cases and is given with four here.
  c.push_back({"PISAliq com menos casas",
               Venda("", Imposto(kIcms40 + "CST_Q07=01\r\nvBC_Q08=10.00\r\npPIS_Q09=0.5\r\nCST_S07=01\r\n"
                                           "vBC_S08=10.00\r\npCOFINS_S09=0.0760\r\n")),
               "<pPIS>0.5</pPIS>"});
  // The COFINS values probe long numbers: 12 integer digits for the quantity and 11 for the rate,
  // each with four decimal places.
  c.push_back({"PISQtde e COFINSQtde",
               Venda("", Imposto(kIcms40 +
                                 "CST_Q07=03\r\nqBCProd_Q11=2.0000\r\nvAliqProd_Q12=0.1000\r\n"
                                 "CST_S07=03\r\nqBCProd_S11=123456789012.0000\r\nvAliqProd_S12=12345678901.0000\r\n")),
               "<COFINSQtde><CST>03</CST><qBCProd>123456789012.0000</qBCProd>"});
  // Code 05 is missing from this list because it belongs to the rate groups tested above.
  for (const char* cst : {"04", "06", "07", "08", "09"}) {
    c.push_back({"PISNT e COFINSNT", Venda("", Imposto(kIcms40 + "CST_Q07=" + cst + "\r\nCST_S07=" + cst + "\r\n")),
                 "<PIS><PISNT><CST>"});
  }
  c.push_back({"PISSN e COFINSSN", Venda("", Imposto(kIcms40 + "CST_Q07=49\r\nCST_S07=49\r\n")),
               "<PIS><PISSN><CST>49</CST></PISSN></PIS><COFINS><COFINSSN><CST>49</CST></COFINSSN></COFINS>"});
  // CST 99 accepts two forms, base with percentage or quantity with a rate in reais. This case and
  // the next use one form each; giving both, or neither, is refused in CasosRecusados.
  c.push_back({"PISOutr e COFINSOutr por alíquota",
               Venda("", Imposto(kIcms40 + "CST_Q07=99\r\nvBC_Q08=10.00\r\npPIS_Q09=0.0165\r\n"
                                           "CST_S07=99\r\nvBC_S08=10.00\r\npCOFINS_S09=0.0760\r\n")),
               "<PISOutr><CST>99</CST><vBC>10.00</vBC><pPIS>0.0165</pPIS></PISOutr>"});
  c.push_back({"PISOutr e COFINSOutr por quantidade",
               Venda("", Imposto(kIcms40 + "CST_Q07=99\r\nqBCProd_Q11=3.0000\r\nvAliqProd_Q12=0.2000\r\n"
                                           "CST_S07=99\r\nqBCProd_S11=3.0000\r\nvAliqProd_S12=0.9000\r\n")),
               "<COFINSOutr><CST>99</CST><qBCProd>3.0000</qBCProd><vAliqProd>0.9000</vAliqProd></COFINSOutr>"});
  // The R and T fields add a second group beside the ordinary PIS and COFINS, here next to CST 05.
  // The quantity case that follows pairs them with CST 04, so the extra groups do not depend on
  // one particular CST.
  c.push_back({"PISST e COFINSST por alíquota",
               Venda("", Imposto(kIcms40 + "CST_Q07=05\r\nvBC_Q08=10.00\r\npPIS_Q09=0.0165\r\n"
                                           "vBC_R02=10.00\r\npPIS_R03=0.0165\r\nCST_S07=05\r\nvBC_S08=10.00\r\n"
                                           "pCOFINS_S09=0.0760\r\nvBC_T02=10.00\r\npCOFINS_T03=0.0760\r\n")),
               "<PISST><vBC>10.00</vBC><pPIS>0.0165</pPIS></PISST>"});
  c.push_back({"PISST e COFINSST por quantidade",
               Venda("", Imposto(kIcms40 + kPisNT +
                                 "qBCProd_R04=1.0000\r\nvAliqProd_R05=0.1000\r\n"
                                 "qBCProd_T04=1.0000\r\nvAliqProd_T05=0.5000\r\n")),
               "<COFINSST><qBCProd>1.0000</qBCProd><vAliqProd>0.5000</vAliqProd></COFINSST>"});
  // The sale-level value goes in `cfe` and the item-level value goes with the tax lines, because
  // the writer places vItem12741 first inside imposto, ahead of ICMS.
  c.push_back({"imposto aproximado do item e do cupom",
               Venda("vCFeLei12741_W22=1.23\r\n", Imposto("vItem12741_M02=1.23\r\n" + kImposto)),
               "<imposto><vItem12741>1.23</vItem12741><ICMS>"});
  for (const char* cmp : {"01", "02", "03", "04", "05", "10", "11", "12", "13", "99"}) {
    c.push_back(
        {"meio de pagamento",
         Venda("", Itens(1), std::string("INCLUIRPARTE=PAGAMENTO\r\ncMP_WA03=") + cmp + "\r\nvMP_WA04=10.00\r\n"),
         "<pgto><MP><cMP>"});
  }
  c.push_back({"cartão com credenciadora",
               Venda("", Itens(1), "INCLUIRPARTE=PAGAMENTO\r\ncMP_WA03=03\r\nvMP_WA04=10.00\r\ncAdmC_WA05=001\r\n"),
               "<cAdmC>001</cAdmC></MP>"});
  // Ten is the largest number of payments accepted; CasosRecusados tries eleven.
  c.push_back({"dez pagamentos", Venda("", Itens(1), Repetir(kPagamento, 10)), "</MP><MP>"});
  c.push_back({"desconto sobre o subtotal", Venda("vDescSubtot_W20=1.00\r\n", Itens(1)),
               "<total><DescAcrEntr><vDescSubtot>1.00</vDescSubtot></DescAcrEntr></total>"});
  c.push_back({"acréscimo sobre o subtotal", Venda("vAcresSubtot_W21=0.50\r\nvCFeLei12741_W22=0.10\r\n", Itens(1)),
               "<DescAcrEntr><vAcresSubtot>0.50</vAcresSubtot></DescAcrEntr><vCFeLei12741>"});
  c.push_back({"destinatário CNPJ com nome", Venda("CNPJ_E02=33333333000191\r\nxNome_E04=Cliente Ltda\r\n", Itens(1)),
               "<dest><CNPJ>33333333000191</CNPJ><xNome>Cliente Ltda</xNome></dest>"});
  c.push_back({"destinatário CPF", Venda("CPF_E03=52998224725\r\n", Itens(1)), "<dest><CPF>52998224725</CPF></dest>"});
  // Two characters are enough for a name, although the accent makes it three bytes in UTF-8; the
  // single letter in CasosRecusados is refused.
  c.push_back({"destinatário só com nome", Venda("xNome_E04=Zé\r\n", Itens(1)), "<dest><xNome>Zé</xNome></dest>"});
  c.push_back({"entrega",
               Venda("xNome_E04=Cliente\r\nxLgr_G02=Rua A\r\nnro_G03=1\r\nxCpl_G04=ap 2\r\nxBairro_G05=Centro\r\n"
                     "xMun_G06=São Paulo\r\nUF_G07=SP\r\n",
                     Itens(1)),
               "<entrega><xLgr>Rua A</xLgr>"});
  // Fills the optional item fields at short lengths, an 8-digit GTIN and a 2-digit NCM, and checks
  // that the field name becomes an attribute of obsFiscoDet while the text becomes a child
  // element.
  c.push_back({"item completo",
               Venda("infCpl_Z02=Obrigado pela preferência\r\n",
                     Itens(1, kImposto,
                           "cEAN_I03=78912345\r\nNCM_I05=99\r\nvDesc_I12=0.10\r\nvOutro_I13=0.20\r\n"
                           "xCampoDet_I18=campo\r\nxTextoDet_I19=texto\r\ninfAdProd_V01=lote 7\r\n")),
               "<vOutro>0.20</vOutro><obsFiscoDet xCampoDet=\"campo\"><xTextoDet>texto</xTextoDet></obsFiscoDet>"});
  // These lines follow kProduto inside the item, so 5.799 replaces 10.00 and T replaces A; the
  // fragment proves that the override took effect.
  c.push_back({"combustível com três casas", Venda("", Itens(1, kImposto, "vUnCom_I09=5.799\r\nindRegra_I11=T\r\n")),
               "<vUnCom>5.799</vUnCom><indRegra>T</indRegra>"});
  // The first note needs no INCLUIRPARTE, so 1 plus 9 repeated parts make the 10 that the layout
  // allows; the refused counterpart repeats 10 and reaches 11.
  c.push_back({"dez observações do fisco no item",
               Venda("", Itens(1, kImposto,
                               "xCampoDet_I18=c\r\nxTextoDet_I19=t\r\n" +
                                   Repetir("INCLUIRPARTE=OBSFISCODET\r\nxCampoDet_I18=c\r\nxTextoDet_I19=t\r\n", 9))),
               "</obsFiscoDet><obsFiscoDet"});
  // The upper limit for items; 501 is refused.
  c.push_back({"500 itens", Venda("", Itens(500)), "<det nItem=\"500\">"});
  return c;
}

// Combinations and formats the layout refuses; the writer produces each of them.
std::vector<Caso> CasosRecusados() {
  std::vector<Caso> c;
  c.push_back({"CNPJ e CPF do destinatário", Venda("CNPJ_E02=33333333000191\r\nCPF_E03=52998224725\r\n", Itens(1)),
               "<CNPJ>33333333000191</CNPJ><CPF>"});
  c.push_back({"ICMS e ISSQN no mesmo item", Venda(kEmitIssqn, Imposto(kIcms40 + kIssqn + kPisNT)), "</ICMS><ISSQN>"});
  c.push_back({"item sem grupo de tributação", Venda("", Imposto(kPisNT)), "<imposto><PIS>"});
  c.push_back({"501 itens", Venda("", Itens(501)), "<det nItem=\"501\">"});
  // The fragment shows dest directly followed by total: with no items the writer emits no det at
  // all and leaves the schema to object.
  c.push_back({"cupom sem itens", Venda("", ""), "</dest><total>"});
  c.push_back({"11 pagamentos", Venda("", Itens(1), Repetir(kPagamento, 11)), "</MP><MP>"});
  c.push_back({"desconto e acréscimo sobre o subtotal",
               Venda("vDescSubtot_W20=1.00\r\nvAcresSubtot_W21=1.00\r\n", Itens(1)),
               "<vDescSubtot>1.00</vDescSubtot><vAcresSubtot>"});
  c.push_back({"11 observações do fisco no item",
               Venda("", Itens(1, kImposto,
                               "xCampoDet_I18=c\r\nxTextoDet_I19=t\r\n" +
                                   Repetir("INCLUIRPARTE=OBSFISCODET\r\nxCampoDet_I18=c\r\nxTextoDet_I19=t\r\n", 10))),
               "</obsFiscoDet><obsFiscoDet"});
  // The writer leaves the attribute out but keeps the space after the element name, hence the odd
  // expected text.
  c.push_back({"observação do fisco sem campo", Venda("", Itens(1, kImposto, "xTextoDet_I19=t\r\n")),
               "<obsFiscoDet ><xTextoDet>"});
  // Groups whose content is incomplete or mixed.
  c.push_back({"ICMS00 sem alíquota", Venda("", Imposto("Orig_N06=0\r\nCST_N07=00\r\n" + kPisNT)), "<ICMS00>"});
  c.push_back(
      {"ICMSSN900 sem alíquota", Venda("", Imposto("Orig_N06=0\r\nCSOSN_N10=900\r\n" + kPisNT)), "<ICMSSN900>"});
  c.push_back({"ICMS40 sem origem", Venda("", Imposto("CST_N07=41\r\n" + kPisNT)), "<ICMS40><CST>"});
  c.push_back({"PISAliq sem base", Venda("", Imposto(kIcms40 + "CST_Q07=01\r\npPIS_Q09=0.0165\r\nCST_S07=04\r\n")),
               "<PISAliq><CST>01</CST><pPIS>"});
  c.push_back({"PISQtde sem alíquota em reais",
               Venda("", Imposto(kIcms40 + "CST_Q07=03\r\nqBCProd_Q11=1.0000\r\nCST_S07=04\r\n")), "<PISQtde>"});
  c.push_back({"PISOutr com as duas formas",
               Venda("", Imposto(kIcms40 + "CST_Q07=99\r\nvBC_Q08=1.00\r\npPIS_Q09=0.0165\r\nqBCProd_Q11=1.0000\r\n"
                                           "vAliqProd_Q12=0.1000\r\nCST_S07=04\r\n")),
               "<PISOutr>"});
  c.push_back({"PISOutr sem valores", Venda("", Imposto(kIcms40 + "CST_Q07=99\r\nCST_S07=04\r\n")),
               "<PISOutr><CST>99</CST></PISOutr>"});
  // The base alone is not enough: a PISST group needs its rate too, or the quantity form in full.
  c.push_back({"PISST só com a base", Venda("", Imposto(kIcms40 + kPisNT + "vBC_R02=1.00\r\n")),
               "<PISST><vBC>1.00</vBC></PISST>"});
  c.push_back({"COFINSOutr com as duas formas",
               Venda("", Imposto(kIcms40 + "CST_Q07=04\r\nCST_S07=99\r\nvBC_S08=1.00\r\npCOFINS_S09=0.0760\r\n"
                                           "qBCProd_S11=1.0000\r\nvAliqProd_S12=0.1000\r\n")),
               "<COFINSOutr>"});
  c.push_back({"COFINSST misturando as formas",
               Venda("", Imposto(kIcms40 + kPisNT + "vBC_T02=1.00\r\nvAliqProd_T05=0.1000\r\n")), "<COFINSST>"});
  c.push_back({"ISSQN sem natureza da operação",
               Venda(kEmitIssqn, Imposto("vDeducISSQN_U02=0.00\r\nvAliq_U04=5.00\r\nindIncFisc_U10=2\r\n" + kPisNT)),
               "<ISSQN>"});
  c.push_back({"ISSQN sem alíquota",
               Venda(kEmitIssqn, Imposto("vDeducISSQN_U02=0.00\r\ncNatOp_U09=01\r\nindIncFisc_U10=2\r\n" + kPisNT)),
               "<ISSQN>"});
  // Formats: digits, decimal places, sizes.
  c.push_back({"alíquota do ICMS sem casas",
               Venda("", Imposto("Orig_N06=0\r\nCST_N07=00\r\npICMS_N08=18\r\n" + kPisNT)), "<pICMS>18</pICMS>"});
  c.push_back({"alíquota do ICMS com vírgula",
               Venda("", Imposto("Orig_N06=0\r\nCST_N07=00\r\npICMS_N08=18,00\r\n" + kPisNT)), "<pICMS>18,00</pICMS>"});
  // The quantity needs its four decimal places. The next case shows that a unit price with one
  // place is refused, while 10.00 and 5.799 pass among the valid cases.
  c.push_back({"quantidade com duas casas", Venda("", Itens(1, kImposto, "qCom_I08=1.00\r\n")), "<qCom>1.00</qCom>"});
  c.push_back(
      {"valor unitário com uma casa", Venda("", Itens(1, kImposto, "vUnCom_I09=1.5\r\n")), "<vUnCom>1.5</vUnCom>"});
  c.push_back({"pCOFINS com três casas",
               Venda("", Imposto(kIcms40 + "CST_Q07=04\r\nCST_S07=01\r\nvBC_S08=1.00\r\npCOFINS_S09=0.076\r\n")),
               "<pCOFINS>0.076</pCOFINS>"});
  c.push_back({"pagamento sem casas", Venda("", Itens(1), "INCLUIRPARTE=PAGAMENTO\r\ncMP_WA03=01\r\nvMP_WA04=10\r\n"),
               "<vMP>10</vMP>"});
  c.push_back(
      {"CNPJ do emitente com 13 dígitos", Venda("CNPJ_C02=1111111111111\r\n", Itens(1)), "<CNPJ>1111111111111</CNPJ>"});
  // Keeps the 12 characters of a good IE, so it is the letter that must be refused and not the
  // length.
  c.push_back({"IE com letras", Venda("IE_C12=11111111111X\r\n", Itens(1)), "<IE>11111111111X</IE>"});
  // Written with dots this has 11 characters, the length of a real CPF, so a length check alone
  // would let it through.
  c.push_back({"CPF com pontuação", Venda("CPF_E03=529.982.247\r\n", Itens(1)), "<CPF>529.982.247</CPF>"});
  c.push_back(
      {"número do caixa com um dígito", Venda("numeroCaixa_B14=1\r\n", Itens(1)), "<numeroCaixa>1</numeroCaixa>"});
  c.push_back({"GTIN de 10 dígitos", Venda("", Itens(1, kImposto, "cEAN_I03=7891234567\r\n")), "<cEAN>"});
  c.push_back({"CFOP de 3 dígitos", Venda("", Itens(1, kImposto, "CFOP_I06=510\r\n")), "<CFOP>510</CFOP>"});
  c.push_back({"nome do destinatário com uma letra", Venda("xNome_E04=Z\r\n", Itens(1)), "<xNome>Z</xNome>"});
  // Spelled out by hand because Itens can only produce numeric item numbers.
  c.push_back({"número do item com letra",
               Venda("", "INCLUIRITEM\r\nnItem_H02=1a\r\n" + kProduto + kImposto + "SALVARITEM\r\n"),
               "<det nItem=\"1a\">"});
  c.push_back({"código de serviço com 4 caracteres",
               Venda(kEmitIssqn, Imposto("vDeducISSQN_U02=0.00\r\nvAliq_U04=5.00\r\ncListServ_U07=0107\r\n"
                                         "cNatOp_U09=01\r\nindIncFisc_U10=2\r\n" +
                                         kPisNT)),
               "<cListServ>0107</cListServ>"});
  return c;
}

class Esquemas : public ComponentTest {
 protected:
  // The base SetUp runs first because the settings below are applied to the component that the
  // fixture shares with each test.
  void SetUp() override {
    ComponentTest::SetUp();
    sat.SetDiretorioEsquemas("");  // the default: "Esquemas/" beside the executable
    sat.SetValidarEsquemaAntesEnvio(true);
    record_ = dir.Path() + "record.bin";
  }

  std::string Converter(const std::string& tx2) { return sat.ConverterLoteParaXml(tx2, TVersaoEsquema::ve0006); }
  std::vector<std::vector<std::string>> Calls() { return ReadRecords(record_); }
  std::string EsquemaCancelamento() { return sat.DiretorioEsquemas() + "00.06/CancelarUltimaVenda.xsd"; }

  // The tests put this path in SATTEST_RECORD before sending, and Calls() reads the device calls
  // back from the same file.
  std::string record_;
};

TEST_F(Esquemas, ShippedSaleSchemaIsTheDefault) {
  const std::string esquema = sat.DiretorioEsquemas() + "00.06/EnviarDadosVenda.xsd";
  EXPECT_EQ(esquema, fs::ExeDir() + "Esquemas/00.06/EnviarDadosVenda.xsd");
  ASSERT_TRUE(fs::FileExists(esquema));
  // Compares contents and not just presence, so a stale copy beside the executable fails here
  // instead of misleading the other tests.
  EXPECT_EQ(ReadAll(esquema), ReadAll(std::string(ZEL_SOURCE_DIR) + "Esquemas/00.06/EnviarDadosVenda.xsd"));
  EXPECT_EQ(ReadAll(EsquemaCancelamento()),
            ReadAll(std::string(ZEL_SOURCE_DIR) + "Esquemas/00.06/CancelarUltimaVenda.xsd"));

  ScopedEnv rec("SATTEST_RECORD", record_);
  const std::string resposta = sat.EnviarDadosVenda(1, ReadAll(std::string(ZEL_CFESAT_TEST_DATA) + "venda_valida.xml"));
  EXPECT_NE(resposta.find("|06000|"), std::string::npos);
  EXPECT_NE(std::find(progress.begin(), progress.end(), "Validação de esquema - Documento válido!"), progress.end());
  EXPECT_EQ(Calls().size(), 1u);
}

TEST_F(Esquemas, SampleBatchValidatesSaleBySale) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  const std::string lote = Converter(std::string(ZEL_SOURCE_DIR) + "samples/lote_exemplo.tx2");
  const int total = GetNumCFes(lote);
  // With a single sale the count below could not tell validation per sale from validation of the
  // whole batch.
  ASSERT_GT(total, 1);
  EXPECT_NO_THROW(sat.EnviarDadosVenda(1, lote));
  EXPECT_EQ(std::count(progress.begin(), progress.end(), "Validação de esquema - Documento válido!"), total);
}

TEST_F(Esquemas, EveryGroupTheWriterProducesIsSent) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  // Serves both as session number and as the expected total of device calls, since each case holds
  // one CF-e: after the third case the record must hold three calls. If a case is refused the
  // count stays behind for the later ones too, so read the first failure.
  int sessao = 0;
  for (const Caso& caso : CasosValidos()) {
    SCOPED_TRACE(caso.nome);
    const std::string xml = Converter(caso.tx2);
    ASSERT_EQ(GetNumCFes(xml), 1) << xml;
    EXPECT_NE(xml.find(caso.escrito), std::string::npos) << xml;
    try {
      sat.EnviarDadosVenda(++sessao, xml);
    } catch (const std::exception& e) {
      // The text is cut at 4000 characters because the case with 500 items would otherwise flood
      // the output.
      ADD_FAILURE() << e.what() << "\n" << xml.substr(0, 4000);
    }
    EXPECT_EQ(Calls().size(), static_cast<std::size_t>(sessao));
  }
}

TEST_F(Esquemas, WhatTheLayoutRefusesNeverReachesTheDevice) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  int sessao = 0;
  // Expects a refusal by the schema and nothing else. Another exception type is not caught here
  // and ends the test as a failure, so a conversion or device error cannot pass for a refusal.
  auto recusada = [&](const std::string& xml) {
    try {
      sat.EnviarDadosVenda(++sessao, xml);
      ADD_FAILURE() << "accepted:\n" << xml.substr(0, 4000);
    } catch (const EzelCFeSatSchemaValidationException& e) {
      EXPECT_NE(std::string(e.what()).find("O XML não é válido pelo esquema"), std::string::npos) << e.what();
    }
  };
  for (const Caso& caso : CasosRecusados()) {
    SCOPED_TRACE(caso.nome);
    std::string xml;
    // Conversion must succeed even for these sales; the refusal has to come from schema validation
    // when sending.
    EXPECT_NO_THROW(xml = Converter(caso.tx2));
    EXPECT_EQ(GetNumCFes(xml), 1) << xml;
    EXPECT_NE(xml.find(caso.escrito), std::string::npos) << xml;
    recusada(xml);
  }
  // What the converter itself never writes, made from a good sale.
  const std::string boa = Converter(Venda("", Itens(1)));
  struct Troca {
    const char* nome;
    std::string de, para;
  };
  // Each entry swaps one fragment of the good sale. Where a group changes, the rest is kept
  // plausible: the ICMS00 entry adds pICMS so that only CST 40 is wrong. The last entry puts
  // U+0665, a non-ASCII digit five, before 102; the literal is split there because a hex escape
  // would otherwise swallow the digits that follow.
  const Troca trocas[] = {
      {"sem pagamento", "<pgto><MP><cMP>01</cMP><vMP>10.00</vMP></MP></pgto>", ""},
      {"sem total", "<total></total>", ""},
      {"sem destinatário", "<dest></dest>", ""},
      {"grupo ICMS00 com CST de ICMS40", "<ICMS40><Orig>0</Orig><CST>40</CST></ICMS40>",
       "<ICMS00><Orig>0</Orig><CST>40</CST><pICMS>18.00</pICMS></ICMS00>"},
      {"dois grupos de ICMS", "</ICMS40>", "</ICMS40><ICMS40><Orig>0</Orig><CST>40</CST></ICMS40>"},
      {"grupo PISNT com CST de PISSN", "<PISNT><CST>04</CST></PISNT>", "<PISNT><CST>49</CST></PISNT>"},
      {"COFINS antes do PIS",
       "<PIS><PISNT><CST>04</CST></PISNT></PIS><COFINS><COFINSNT><CST>04</CST></COFINSNT></COFINS>",
       "<COFINS><COFINSNT><CST>04</CST></COFINSNT></COFINS><PIS><PISNT><CST>04</CST></PISNT></PIS>"},
      {"campo preenchido pelo SAT", "<indRegra>A</indRegra>", "<indRegra>A</indRegra><vProd>10.00</vProd>"},
      {"versão de outro leiaute", "versaoDadosEnt=\"0.06\"", "versaoDadosEnt=\"0.07\""},
      {"dígitos que não são ASCII", "<CFOP>5102</CFOP>",
       "<CFOP>\xd9\xa5"
       "102</CFOP>"},
  };
  for (const Troca& t : trocas) {
    SCOPED_TRACE(t.nome);
    std::string xml = boa;
    const std::size_t pos = xml.find(t.de);
    // Stops if the writer's output no longer contains the fragment, since an unchanged sale would
    // be accepted and the failure would point at the wrong cause.
    ASSERT_NE(pos, std::string::npos) << xml;
    xml.replace(pos, t.de.size(), t.para);
    recusada(xml);
  }
  // Checked once after all refusals: a single call, log file or log event left by any of them
  // fails the test.
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(test::FilesIn(LogDir()).empty());
  EXPECT_TRUE(logs.empty());
}

TEST_F(Esquemas, CancellationTemplateValidates) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  const std::string chave = "35150811111111111111590000000000011234567890";
  // Covers no recipient, a CPF of 11 digits and a CNPJ of 14 digits.
  for (const std::string destinatario : {"", "52998224725", "33333333000191"}) {
    SCOPED_TRACE(destinatario);
    // Without this the search below could find the event of the previous recipient and validate
    // the wrong document.
    logs.clear();
    // A signature of 344 characters is the longest accepted; the next test shows 345 being
    // refused.
    sat.CancelarUltimaVenda(1, chave, "22222222222222", destinatario, "001", std::string(344, 'A'));
    auto it = std::find_if(logs.begin(), logs.end(), [](const LogEvent& l) { return l.nome == "canc-cfe"; });
    ASSERT_NE(it, logs.end());
    EXPECT_NO_THROW(GetGovUtils().ValidateSchema(it->conteudo, "", EsquemaCancelamento())) << it->conteudo;
  }
}

TEST_F(Esquemas, CancellationSchemaRefusesWhatTheLayoutRefuses) {
  const std::string valido =
      "<CFeCanc><infCFe chCanc=\"CFe35150811111111111111590000000000011234567890\"><ide><CNPJ>22222222222222</CNPJ>"
      "<signAC>SIG</signAC><numeroCaixa>001</numeroCaixa></ide><emit/><dest><CPF>52998224725</CPF></dest><total/>"
      "</infCFe></CFeCanc>";
  // The altered copies below prove something only if this unaltered document passes, so a failure
  // ends the test here.
  ASSERT_NO_THROW(GetGovUtils().ValidateSchema(valido, "", EsquemaCancelamento()));
  // The layout allows an optional infAdic after total.
  for (const std::string infAdic :
       {"<infAdic/>", "<infAdic><obsFisco xCampo=\"xCampo\"><xTexto>Texto</xTexto></obsFisco></infAdic>"}) {
    std::string xml = valido;
    xml.insert(xml.find("</infCFe>"), infAdic);
    EXPECT_NO_THROW(GetGovUtils().ValidateSchema(xml, "", EsquemaCancelamento())) << xml;
  }
  struct Troca {
    const char* nome;
    std::string de, para;
  };
  // Many entries match just the start of an element, so the remainder stays in place: "CFe3515"
  // becoming "CFe351" drops one of the key's 44 digits. Keep the result well-formed XML, because
  // the loop accepts any std::exception and a parse error would hide what the schema does.
  const Troca trocas[] = {
      {"CNPJ e CPF", "<CPF>", "<CNPJ>33333333000191</CNPJ><CPF>"},
      {"chave de 43 dígitos", "CFe3515", "CFe351"},
      {"chave sem CFe", "CFe3515", "3515"},
      {"caixa com um dígito", "<numeroCaixa>001", "<numeroCaixa>1"},
      {"versão dos dados", "<infCFe ", "<infCFe versaoDadosEnt=\"0.06\" "},
      {"emitente preenchido", "<emit/>", "<emit><CNPJ>11111111111111</CNPJ></emit>"},
      {"sem total", "<total/>", ""},
      {"infAdic antes de total", "<total/>", "<infAdic/><total/>"},
      {"assinatura vazia", "<signAC>SIG</signAC>", "<signAC></signAC>"},
      {"assinatura longa", "<signAC>SIG", "<signAC>" + std::string(345, 'A')},
  };
  for (const Troca& t : trocas) {
    SCOPED_TRACE(t.nome);
    std::string xml = valido;
    const std::size_t pos = xml.find(t.de);
    ASSERT_NE(pos, std::string::npos);
    xml.replace(pos, t.de.size(), t.para);
    EXPECT_THROW(GetGovUtils().ValidateSchema(xml, "", EsquemaCancelamento()), std::exception) << xml;
  }
}

}  // namespace
}  // namespace zel
