// Checks the test SAT driver libraries through dlopen, as the component uses them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/zel_test.h"

namespace {

// Each test loads a SAT driver library at run time, looks its functions up by name and compares
// the text they answer with what is expected. Answers are fields joined by '|', so most checks
// split them first and then decode Base64 fields, verify the key's check digit or search the XML
// inside. The driver is steered through SATTEST_ environment variables, which belong to the whole
// process. The fixture therefore clears them before and after every test and fixes the clock, and
// a test must set a variable before the call it should affect.
const char* const kNomes[] = {"AtivarSAT",
                              "AtualizarSoftwareSAT",
                              "BloquearSAT",
                              "DesbloquearSAT",
                              "TesteFimAFim",
                              "ConsultarStatusOperacional",
                              "ConsultarNumeroSessao",
                              "ConfigurarInterfaceDeRede",
                              "ConsultarSAT",
                              "ExtrairLogs",
                              "EnviarDadosVenda",
                              "CancelarUltimaVenda",
                              "TrocarCodigoDeAtivacao",
                              "ComunicarCertificadoICPBRASIL",
                              "AssociarAssinatura"};

// SetUp and TearDown clear exactly these names. A mode used by a test but absent here would stay
// set for the tests that run after it.
const char* const kModos[] = {"SATTEST_RECORD", "SATTEST_NULL",         "SATTEST_ANSWER", "SATTEST_FAIL",
                              "SATTEST_FEWER",  "SATTEST_INVALID_UTF8", "SATTEST_FIELD7", "SATTEST_CRLF",
                              "SATTEST_NOW",    "SATTEST_DELAY_MS"};

using FnS = const char* (*)(int);
using FnSC = const char* (*)(int, const char*);
using FnSCC = const char* (*)(int, const char*, const char*);
using FnSCCC = const char* (*)(int, const char*, const char*, const char*);
using FnAtivar = const char* (*)(int, int, const char*, const char*, int);
using FnSessao = const char* (*)(int, const char*, int);
using FnTrocar = const char* (*)(int, const char*, int, const char*, const char*);

// Splits at every '|' and keeps empty fields, so n bars give n + 1 fields: "7|08000|ok||" gives
// five, the last two empty. An empty string gives one empty field.
std::vector<std::string> campos(const std::string& s) {
  // Starting with one empty field keeps out.back() valid even when the first character is a bar.
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == '|') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// Removes CR LF pairs only; a lone CR or LF stays. The search restarts at the beginning after each
// removal, so a pair that forms when another is taken out goes too.
std::string semCrLf(std::string s) {
  for (size_t p; (p = s.find("\r\n")) != std::string::npos;) s.erase(p, 2);
  return s;
}

std::string deBase64(const std::string& in) {
  static const std::string t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0;
  unsigned v = 0;
  for (char c : in) {
    size_t i = t.find(c);
    // Padding and line breaks are skipped rather than refused, so Base64 wrapped into lines
    // decodes as well. Malformed input is not reported either.
    if (i == std::string::npos) continue;
    // v is never cleared. Bits already used shift out of the unsigned value, and the 0xFF mask
    // below hides those still above the current byte.
    v = (v << 6) | unsigned(i);
    if ((bits += 6) >= 8) out += char((v >> (bits -= 8)) & 0xFF);
  }
  return out;
}

// Accepts exactly 44 digits whose last one is the modulus 11 check digit of the other 43. Callers
// must cut off the three-character prefix first.
bool chaveValida(const std::string& k) {
  if (k.size() != 44 || k.find_first_not_of("0123456789") != std::string::npos) return false;
  int soma = 0;
  // Weights run from 2 to 9 from right to left and then start again: index 42 weighs 2, index 35
  // weighs 9 and index 34 weighs 2.
  for (int i = 42, peso = 2; i >= 0; --i, peso = peso == 9 ? 2 : peso + 1) soma += (k[i] - '0') * peso;
  // A remainder of 3 gives digit 8. Remainders 0 and 1 give 11 and 10, which do not fit in one
  // digit and count as 0.
  int dv = 11 - soma % 11;
  return (dv >= 10 ? 0 : dv) == k[43] - '0';
}

// SaleAndCancellation expects values taken from this sale: the emitter's CNPJ inside the key, the
// CPF, the item amounts and the total. A change to any of them here must be carried over to that
// test.
const char* kVenda =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CFe><infCFe versaoDadosEnt=\"0.06\"><ide>"
    "<CNPJ>16716114000172</CNPJ><signAC>SGR-SAT</signAC><numeroCaixa>001</numeroCaixa></ide>"
    "<emit><CNPJ>61099008000141</CNPJ><IE>111111111111</IE><indRatISSQN>N</indRatISSQN></emit>"
    "<dest><CPF>12345678909</CPF></dest>"
    "<det nItem=\"1\"><prod><cProd>1</cProd><xProd>Pão de queijo</xProd><CFOP>5102</CFOP>"
    "<uCom>un</uCom><qCom>2.0000</qCom><vUnCom>1.50</vUnCom><indRegra>A</indRegra></prod>"
    "<imposto><ICMS><ICMS40><Orig>0</Orig><CST>40</CST></ICMS40></ICMS></imposto></det>"
    "<det nItem=\"2\"><prod><cProd>2</cProd><xProd>Café</xProd><CFOP>5102</CFOP>"
    "<uCom>un</uCom><qCom>1.0000</qCom><vUnCom>10.00</vUnCom><indRegra>A</indRegra>"
    "<vDesc>0.25</vDesc></prod><imposto/></det>"
    "<total><DescAcrEntr><vDescSubtot>0.25</vDescSubtot></DescAcrEntr></total>"
    "<pgto><MP><cMP>01</cMP><vMP>20.00</vMP></MP></pgto></infCFe></CFe>";

class SatTeste : public ::testing::Test {
 protected:
  // A failed load is a fatal failure, so the test body does not run and no test meets a null
  // library.
  void SetUp() override {
    for (const char* m : kModos) unsetenv(m);
    // Must follow the loop, which also clears SATTEST_NOW. The dates and times expected in
    // answers, XML and keys all derive from this moment.
    setenv("SATTEST_NOW", "20240315103000", 1);
    // RTLD_NOW makes unresolved functions fail here rather than at the first call. RTLD_LOCAL
    // keeps this library's names from serving other libraries loaded later, such as the variant
    // without AtualizarSoftwareSAT.
    lib_ = dlopen(ZEL_TEST_DRIVER, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
  }
  void TearDown() override {
    for (const char* m : kModos) unsetenv(m);
    // TearDown also runs after a failed SetUp, when there is no handle to close.
    if (lib_) dlclose(lib_);
  }
  // dlsym knows nothing of types, so F must match the driver function's real signature. A wrong F
  // compiles and misbehaves at the call; a missing name gives a null pointer.
  template <class F>
  F fn(const char* nome) {
    return reinterpret_cast<F>(dlsym(lib_, nome));
  }
  // Copies the answer at once, so checks do not depend on how long the driver's pointer stays
  // valid. NULL becomes "<NULL>", which keeps it distinct from an empty answer.
  std::string chamar(const std::function<const char*()>& f) {
    const char* r = f();
    return r ? r : "<NULL>";
  }
  std::string venda(int sessao, const char* xml = kVenda) {
    return chamar([&] { return fn<FnSCC>("EnviarDadosVenda")(sessao, "12345678", xml); });
  }
  void* lib_ = nullptr;
};

TEST_F(SatTeste, ExportsAndLoadFailures) {
  for (const char* n : kNomes) EXPECT_NE(dlsym(lib_, n), nullptr) << n;
  void* sem = dlopen(ZEL_TEST_DRIVER_SEM_ATUALIZAR, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(sem, nullptr) << dlerror();
  // Compares two truth values: a name must be missing exactly when it is AtualizarSoftwareSAT.
  // This catches both an extra gap and a function that should have been left out.
  for (const char* n : kNomes) EXPECT_EQ(dlsym(sem, n) == nullptr, std::string(n) == "AtualizarSoftwareSAT") << n;
  dlclose(sem);
  // Proves the file exists and can be read, so the failed dlopen below comes from its content and
  // not from a wrong path.
  EXPECT_EQ(access(ZEL_TEST_NOT_A_LIBRARY, R_OK), 0);
  EXPECT_EQ(dlopen(ZEL_TEST_NOT_A_LIBRARY, RTLD_NOW | RTLD_LOCAL), nullptr);
}

TEST_F(SatTeste, PlainAnswersSuccessAndFailure) {
  struct Caso {
    // The call is kept as a function because the loop runs it twice, each time after setting up
    // the environment.
    std::function<const char*()> chamada;
    // Null where the success answer carries generated content; AnswersWithContent and
    // SaleAndCancellation check those.
    const char* sucesso;
    const char* falha;
  };
  const char* cod = "12345678";
  // ConsultarNumeroSessao gets two session numbers: its success answer starts with 555, the one
  // asked about, and its failure with 8, the call's own.
  const Caso casos[] = {
      {[&] { return fn<FnAtivar>("AtivarSAT")(123456, 1, cod, "61099008000141", 35); },
       "123456|04000|Ativado corretamente|||", "123456|04001|Erro na criação do certificado||"},
      {[&] { return fn<FnSCC>("ComunicarCertificadoICPBRASIL")(-1, cod, "PEM"); },
       "-1|05000|Certificado transmitido com sucesso||", "-1|05002|Erro de comunicação com a SEFAZ||"},
      {[&] { return fn<FnS>("ConsultarSAT")(7); }, "7|08000|SAT-CF-e em operação.||", "7|08099|Erro desconhecido.||"},
      {[&] { return fn<FnSessao>("ConsultarNumeroSessao")(8, cod, 555); }, "555|08000|SAT-CF-e em operação.||",
       "8|11003|Documento não existe.||"},
      {[&] { return fn<FnSCC>("ConfigurarInterfaceDeRede")(9, cod, "<config/>"); },
       "9|12000|Rede Configurada com Sucesso||", "9|12001|Código de ativação inválido||"},
      {[&] { return fn<FnSCCC>("AssociarAssinatura")(10, cod, "1", "2"); },
       "10|13000|0000|Assinatura do AC Registrada||", "10|13001|0000|Código de ativação inválido||"},
      {[&] { return fn<FnSC>("AtualizarSoftwareSAT")(11, cod); }, "11|14000|Software Atualizado com Sucesso||",
       "11|14002|Erro na atualização||"},
      {[&] { return fn<FnSC>("BloquearSAT")(12, cod); }, "12|16000|Equipamento SAT-CF-e bloqueado com sucesso.||",
       "12|16001|Equipamento SAT-CF-e já está bloqueado.||"},
      {[&] { return fn<FnSC>("DesbloquearSAT")(13, cod); }, "13|17000|Equipamento SAT-CF-e desbloqueado com sucesso.||",
       "13|17001|SAT-CF-e bloqueado pelo contribuinte||"},
      {[&] { return fn<FnTrocar>("TrocarCodigoDeAtivacao")(14, cod, 1, "abcdefgh", "abcdefgh"); },
       "14|18000|Código de ativação alterado com sucesso.||", "14|18001|Código de ativação Incorreto.||"},
      {[&] { return fn<FnSCC>("EnviarDadosVenda")(15, cod, kVenda); }, nullptr,
       "15|06001|0000|Código de ativação inválido.||"},
      {[&] { return fn<FnSCCC>("CancelarUltimaVenda")(16, cod, "CFe1", "<CFeCanc/>"); }, nullptr,
       "16|07001|0000|Código ativação inválido||"},
      {[&] { return fn<FnSCC>("TesteFimAFim")(17, cod, kVenda); }, nullptr, "17|09001|código ativação inválido||"},
      {[&] { return fn<FnSC>("ConsultarStatusOperacional")(18, cod); }, nullptr, "18|10099|Erro desconhecido||"},
      {[&] { return fn<FnSC>("ExtrairLogs")(19, cod); }, nullptr, "19|15099|Erro desconhecido||"},
  };
  for (const Caso& c : casos) {
    // The previous pass left SATTEST_FAIL at "1", which would turn this success call into a
    // failure.
    unsetenv("SATTEST_FAIL");
    if (c.sucesso) {
      EXPECT_EQ(chamar(c.chamada), c.sucesso);
    }
    setenv("SATTEST_FAIL", "1", 1);
    EXPECT_EQ(chamar(c.chamada), c.falha);
  }
  // "1" selects each function's default failure, while a full code selects that very answer. Here
  // the third field also changes, from 0000 to 1999.
  setenv("SATTEST_FAIL", "06010", 1);
  EXPECT_EQ(venda(20), "20|06010|1999|Erro de validação do conteúdo.||");
}

// The code families that changed meaning in the current public layout answer
// as devices of that layout do.
TEST_F(SatTeste, CurrentLayoutCodes) {
  const std::pair<const char*, const char*> casos[] = {
      {"05000", "Certificado transmitido com sucesso"},
      {"05001", "Código de ativação inválido"},
      {"05002", "Erro de comunicação com a SEFAZ"},
      {"05003", "Certificado inválido"},
      {"12001", "Código de ativação inválido"},
      {"12002", "Dados fora do padrão a ser informado"},
      {"13001", "Código de ativação inválido"},
      {"13002", "Erro de comunicação com a SEFAZ"},
      {"13003", "Assinatura fora do padrão informado"},
      {"13004",
       "CNPJ da Software House + CNPJ do emitente assinado no campo \"signAC\" difere do informado no campo "
       "\"CNPJvalue\""},
      {"04006", "CSR ICP-BRASIL criado com sucesso"},
      {"04007", "Erro na criação do CSR ICP-BRASIL"},
  };
  for (const auto& [codigo, mensagem] : casos) {
    SCOPED_TRACE(codigo);
    setenv("SATTEST_FAIL", codigo, 1);
    std::string resposta;
    // The second digit tells which function owns the code: "05001" goes to
    // ComunicarCertificadoICPBRASIL, "12002" to ConfigurarInterfaceDeRede, "13003" to
    // AssociarAssinatura and the 04 codes to AtivarSAT. A new family needs its own case, or it
    // would be sent to AtivarSAT.
    switch (codigo[1]) {
      case '5': resposta = chamar([&] { return fn<FnSCC>("ComunicarCertificadoICPBRASIL")(1, "x", "PEM"); }); break;
      case '2': resposta = chamar([&] { return fn<FnSCC>("ConfigurarInterfaceDeRede")(1, "x", "<config/>"); }); break;
      case '3': resposta = chamar([&] { return fn<FnSCCC>("AssociarAssinatura")(1, "x", "1", "2"); }); break;
      default: resposta = chamar([&] { return fn<FnAtivar>("AtivarSAT")(1, 2, "x", "1", 35); }); break;
    }
    auto c = campos(resposta);
    // Fatal, because index 3 is read below.
    ASSERT_GE(c.size(), 4u) << resposta;
    EXPECT_EQ(c[1], codigo);
    // AssociarAssinatura puts a 0000 field before its message, which moves the message from index
    // 2 to index 3.
    EXPECT_EQ(c[codigo[1] == '3' ? 3 : 2], mensagem);
  }

  // Activation with the SEFAZ certificate succeeds with 04000 and no CSR; the
  // ICP-Brasil kinds answer 04006 with the CSR.
  unsetenv("SATTEST_FAIL");
  for (int sub : {1, 2, 3}) {
    SCOPED_TRACE(sub);
    auto at = campos(chamar([&] { return fn<FnAtivar>("AtivarSAT")(9, sub, "x", "1", 35); }));
    ASSERT_EQ(at.size(), 6u);
    EXPECT_EQ(at[1], sub == 1 ? "04000" : "04006");
    EXPECT_EQ(at[2], sub == 1 ? "Ativado corretamente" : "CSR ICP-BRASIL criado com sucesso");
    // The last field must be empty for kind 1 and filled for kinds 2 and 3.
    EXPECT_EQ(at[5].empty(), sub == 1);
  }
}

TEST_F(SatTeste, AnswersWithContent) {
  auto st = campos(chamar([&] { return fn<FnSC>("ConsultarStatusOperacional")(1, "x"); }));
  ASSERT_EQ(st.size(), 28u);
  EXPECT_EQ(st[1], "10000");
  EXPECT_EQ(st[2], "Resposta com Sucesso.");
  EXPECT_EQ(st[17], "20240315103000");  // DH_ATUAL

  auto lg = campos(chamar([&] { return fn<FnSC>("ExtrairLogs")(2, "x"); }));
  ASSERT_EQ(lg.size(), 6u);
  EXPECT_EQ(lg[1], "15000");
  EXPECT_EQ(lg[2], "Transferência completa");
  std::string log = deBase64(lg[5]);
  // rfind with position 0 can match only at the start, so this is a prefix test; the same form is
  // used for the other prefixes.
  EXPECT_EQ(log.rfind("20240315103000|SAT|info|", 0), 0u) << log;
  EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 4);

  auto at = campos(chamar([&] { return fn<FnAtivar>("AtivarSAT")(3, 2, "x", "1", 35); }));
  ASSERT_EQ(at.size(), 6u);
  EXPECT_EQ(at[5].rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u);

  auto tf = campos(chamar([&] { return fn<FnSCC>("TesteFimAFim")(4, "x", kVenda); }));
  ASSERT_EQ(tf.size(), 9u);
  EXPECT_EQ(tf[1], "09000");
  EXPECT_TRUE(chaveValida(tf[8].substr(3)));
  // Offset 34 counts the three-character prefix, so these six digits sit at offset 31 of the key
  // itself.
  EXPECT_EQ(tf[8].substr(34, 6), tf[7]);  // nCFe inside the key
}

TEST_F(SatTeste, SaleAndCancellation) {
  auto v = campos(venda(-42));
  ASSERT_EQ(v.size(), 12u);
  EXPECT_EQ(v[0], "-42");
  EXPECT_EQ(v[1], "06000");
  EXPECT_EQ(v[2], "0000");
  EXPECT_EQ(v[3], "Emitido com sucesso + conteúdo notas.");
  EXPECT_EQ(v[7], "20240315103000");
  // Three prefix characters plus 44 digits. It is fatal because the substr calls below rely on
  // this length.
  ASSERT_EQ(v[8].size(), 47u);
  std::string chave = v[8].substr(3);
  EXPECT_TRUE(chaveValida(chave)) << chave;
  // The key opens with 35, the cUF also found in the XML, then 2403 for the year and month of the
  // fixed clock, then the emitter's 14-digit CNPJ.
  EXPECT_EQ(chave.substr(0, 20), "35240361099008000141");
  EXPECT_EQ(chave.substr(20, 2), "59");
  EXPECT_EQ(v[9], "12.50");  // 2 x 1.50 + 10.00 - 0.25 - 0.25
  EXPECT_EQ(v[10], "12345678909");
  // 344 characters is the Base64 length of 256 bytes: 86 groups of four, the last one padded.
  EXPECT_EQ(v[11].size(), 344u);

  std::string xml = deBase64(v[6]);
  EXPECT_NE(xml.find("<infCFe Id=\"CFe" + chave + "\" versao=\"0.06\" versaoDadosEnt=\"0.06\""), std::string::npos)
      << xml;
  // The XML must agree with the key: digits 37 to 42 are its cNF and digit 43 its cDV. The plain
  // literals are wrapped in std::string because all elements of the braced list need one type.
  for (std::string parte :
       {std::string("<ide><cUF>35</cUF><cNF>") + chave.substr(37, 6) + "</cNF><mod>59</mod>",
        "<dEmi>20240315</dEmi><hEmi>103000</hEmi><cDV>" + chave.substr(43) + "</cDV>",
        "</signAC><assinaturaQRCODE>" + v[11] + "</assinaturaQRCODE><numeroCaixa>", std::string("<vProd>3.00</vProd>"),
        std::string("<vItem>9.75</vItem>"), std::string("<vCFe>12.50</vCFe>"),
        std::string("<xProd>Pão de queijo</xProd>"), std::string("</infCFe><Signature xmlns=")})
    EXPECT_NE(xml.find(parte), std::string::npos) << parte;
  EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
  // 18 is the length of the expected ending, so nothing may follow the closing tag.
  EXPECT_EQ(xml.substr(xml.size() - 18), "</Signature></CFe>");

  // No infCFe at all: a minimal CF-e that still holds a valid key.
  auto m = campos(venda(1, "sem xml"));
  ASSERT_EQ(m.size(), 12u);
  EXPECT_TRUE(chaveValida(m[8].substr(3)));
  EXPECT_NE(deBase64(m[6]).find("Id=\"" + m[8] + "\""), std::string::npos);

  // Its emit and total are empty and its chCanc is only "x". The document that comes back must
  // have them filled from the sale being cancelled.
  const char* canc =
      "<CFeCanc><infCFe chCanc=\"x\"><ide><CNPJ>16716114000172</CNPJ><signAC>S</signAC>"
      "<numeroCaixa>001</numeroCaixa></ide><emit/><dest><CPF>12345678909</CPF></dest><total/>"
      "</infCFe></CFeCanc>";
  // The sale is named by its key in v[8]. Another sale was made in between, yet the answer must
  // carry the 12.50 and the emitter of the named one.
  auto c = campos(chamar([&] { return fn<FnSCCC>("CancelarUltimaVenda")(43, "12345678", v[8].c_str(), canc); }));
  ASSERT_EQ(c.size(), 12u);
  EXPECT_EQ(c[1], "07000");
  EXPECT_EQ(c[3], "Cupom cancelado com sucesso + conteúdo CF-e cancelado.");
  // The cancellation is a document of its own, with a new valid key.
  EXPECT_NE(c[8], v[8]);
  EXPECT_TRUE(chaveValida(c[8].substr(3)));
  EXPECT_EQ(c[9], "12.50");
  std::string cx = deBase64(c[6]);
  EXPECT_EQ(cx.rfind("<CFeCanc><infCFe Id=\"" + c[8] + "\" chCanc=\"" + v[8] +
                         "\" versao=\"0.06\"><dEmi>20240315</dEmi><hEmi>103000</hEmi><ide>",
                     0),
            0u)
      << cx;
  EXPECT_NE(cx.find("<emit><CNPJ>61099008000141</CNPJ>"), std::string::npos);
  EXPECT_NE(cx.find("<total><vCFe>12.50</vCFe></total>"), std::string::npos);
  EXPECT_NE(cx.find("</infCFe><Signature"), std::string::npos);
}

// A slow device: the answer comes no sooner than asked, and the call is
// recorded before the wait, so a test sees it while the driver still works.
// Amounts near the layout's maxima: each item and the total are exact, never
// a wrapped negative number.
TEST_F(SatTeste, TotalsNearTheLayoutsMaximaAreExact) {
  // Builds one item from decimal text, so quantity and price reach the driver with every digit
  // intact. As the cases show, rule "A" rounds to cents and "T" cuts the rest off.
  const auto item = [](int n, const char* q, const char* u, const char* regra) {
    return std::string("<det nItem=\"") + std::to_string(n) + "\"><prod><cProd>1</cProd><xProd>X</xProd>" +
           "<CFOP>5102</CFOP><uCom>un</uCom><qCom>" + q + "</qCom><vUnCom>" + u + "</vUnCom><indRegra>" + regra +
           "</indRegra></prod><imposto/></det>";
  };
  // The first product is 10^22 - 110000000 + 0.0000001, so rounding and cutting both end in .00
  // and the two items add up to twice that. Such sums exceed 64-bit cents and the exact range of a
  // double.
  const struct {
    std::string itens;
    std::string vProd, vCFe;
  } casos[] = {
      {item(1, "99999999999.9999", "99999999999.999", "A") + item(2, "99999999999.9999", "99999999999.999", "T"),
       "9999999999999890000000.00", "19999999999999780000000.00"},
      {item(1, "3.3333", "0.015", "A"), "0.05", "0.05"},  // 0.0499995 rounds up
      {item(1, "3.3333", "0.015", "T"), "0.04", "0.04"},
      {item(1, "0.0001", "0.001", "A"), "0.00", "0.00"},
  };
  for (const auto& c : casos) {
    const std::string xml =
        std::string(
            "<CFe><infCFe versaoDadosEnt=\"0.06\"><ide><CNPJ>16716114000172</CNPJ><signAC>S</signAC>"
            "<numeroCaixa>001</numeroCaixa></ide><emit><CNPJ>61099008000141</CNPJ></emit><dest/>") +
        c.itens + "<total/><pgto/></infCFe></CFe>";
    auto v = campos(venda(7, xml.c_str()));
    ASSERT_EQ(v.size(), 12u) << c.itens;
    EXPECT_EQ(v[9], c.vCFe) << c.itens;
    const std::string cfe = deBase64(v[6]);
    // Finds the amount in at least one item. In the two-item case both items have the same vProd,
    // so it does not tell them apart.
    EXPECT_NE(cfe.find("<vProd>" + c.vProd + "</vProd>"), std::string::npos) << cfe;
    EXPECT_NE(cfe.find("<vCFe>" + c.vCFe + "</vCFe>"), std::string::npos) << cfe;
  }
}

TEST_F(SatTeste, DelayedAnswer) {
  zel::test::TempDir dir;
  const std::string arq = dir.File("registro.bin");
  zel::test::ScopedEnv rec("SATTEST_RECORD", arq);
  setenv("SATTEST_DELAY_MS", "300", 1);
  using Relogio = std::chrono::steady_clock;
  // If the file never appears, visto stays at the maximum and the last check fails instead of
  // passing by accident.
  Relogio::time_point visto = Relogio::time_point::max();
  std::thread observador([&] {
    // Gives up after 400 waits of 5 ms, about two seconds, so a driver that records nothing cannot
    // hang the test.
    for (int i = 0; i < 400 && !std::filesystem::exists(arq); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (std::filesystem::exists(arq)) visto = Relogio::now();
  });
  const auto inicio = Relogio::now();
  EXPECT_EQ(campos(chamar([&] { return fn<FnS>("ConsultarSAT")(7); }))[1], "08000");
  const auto fim = Relogio::now();
  // The join must come before visto is read: it ends the other thread's writes and makes the value
  // visible here.
  observador.join();
  EXPECT_GE(fim - inicio, std::chrono::milliseconds(300));
  EXPECT_LT(visto, fim) << "recorded before the answer";
}

TEST_F(SatTeste, EnvironmentModes) {
  auto consultar = [&](int s) { return chamar([&] { return fn<FnS>("ConsultarSAT")(s); }); };
  setenv("SATTEST_FEWER", "1", 1);
  EXPECT_EQ(consultar(9), "9|08000");
  // Both modes act together here: SATTEST_FAIL chooses the code and SATTEST_FEWER still cuts the
  // answer after it. Elsewhere each mode is unset before the next, since a leftover would change
  // the later answers.
  setenv("SATTEST_FAIL", "1", 1);
  EXPECT_EQ(consultar(9), "9|08099");
  unsetenv("SATTEST_FAIL");
  unsetenv("SATTEST_FEWER");

  setenv("SATTEST_INVALID_UTF8", "1", 1);
  // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue, and 0xE7 0xE3 are not valid
  // UTF-8 either. The bytes must arrive unchanged.
  EXPECT_EQ(consultar(9), "9|08000|SAT-CF-e em operação. \xC3\x28 fun\xE7\xE3o||");
  unsetenv("SATTEST_INVALID_UTF8");

  setenv("SATTEST_NULL", "1", 1);
  EXPECT_EQ(consultar(9), "<NULL>");
  setenv("SATTEST_NULL", "0", 1);  // "0" counts as unset
  setenv("SATTEST_ANSWER", "{sessao}|06000|x|{sessao}", 1);
  EXPECT_EQ(consultar(31), "31|06000|x|31");
  // An empty SATTEST_ANSWER still counts as set and gives an empty answer, not NULL and not the
  // usual one.
  setenv("SATTEST_ANSWER", "", 1);
  EXPECT_EQ(consultar(31), "");
  unsetenv("SATTEST_ANSWER");

  setenv("SATTEST_FIELD7", "PGxpeG8+", 1);
  auto f7 = campos(venda(5));
  ASSERT_EQ(f7.size(), 12u);
  // The seventh field, index 6, is replaced with the given text as it stands; an empty value
  // empties it, and the other fields keep their places.
  EXPECT_EQ(f7[6], "PGxpeG8+");
  setenv("SATTEST_FIELD7", "", 1);
  EXPECT_EQ(campos(venda(5))[6], "");
  unsetenv("SATTEST_FIELD7");

  setenv("SATTEST_CRLF", "1", 1);
  std::string crlf = venda(6);
  EXPECT_NE(crlf.find("6|\r\n06000|\r\n0000|\r\n"), std::string::npos);
  auto cc = campos(crlf);
  ASSERT_EQ(cc.size(), 12u);
  std::istringstream linhas(cc[6]);
  for (std::string l; std::getline(linhas, l);) EXPECT_LE(l.size(), 78u);  // 76 + CR + LF
  // The breaks must go before the key is checked, as chaveValida accepts digits only. deBase64
  // would have skipped them by itself.
  auto limpo = campos(semCrLf(crlf));
  EXPECT_EQ(deBase64(limpo[6]).rfind("<?xml", 0), 0u);
  EXPECT_TRUE(chaveValida(limpo[8].substr(3)));
}

TEST_F(SatTeste, RecordsEveryCall) {
  zel::test::TempDir dir;
  std::string arq = dir.File("sat_teste_registro.bin");
  zel::test::ScopedEnv rec("SATTEST_RECORD", arq);
  setenv("SATTEST_NULL", "1", 1);  // recorded even when the answer is NULL
  // A negative session, a bar inside an argument and a byte that is not UTF-8 must all be recorded
  // as passed. A bar in the data is why the record cannot use '|' as its separator.
  fn<FnSCC>("EnviarDadosVenda")(-5, "cod|x", "<CFe>\xE7</CFe>");
  unsetenv("SATTEST_NULL");
  // A null argument is recorded as "<NULL>" and an empty one as nothing between its separators, so
  // the two stay distinct.
  fn<FnSCCC>("CancelarUltimaVenda")(6, nullptr, "CFe1", "");
  fn<FnTrocar>("TrocarCodigoDeAtivacao")(7, "a", 2, "b", "c");
  fn<FnS>("ConsultarSAT")(0);
  std::ifstream in(arq, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string todo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 0x1F separates the fields and 0x1E ends each call. The literals are split after an escape
  // because a following hex digit, such as the 6 or the c of "cod", would be read as part of it.
  EXPECT_EQ(todo,
            "EnviarDadosVenda\x1F-5\x1F"
            "cod|x\x1F<CFe>\xE7</CFe>\x1E"
            "CancelarUltimaVenda\x1F"
            "6\x1F<NULL>\x1F"
            "CFe1\x1F\x1E"
            "TrocarCodigoDeAtivacao\x1F"
            "7\x1F"
            "a\x1F"
            "2\x1F"
            "b\x1F"
            "c\x1E"
            "ConsultarSAT\x1F"
            "0\x1E");
}

}  // namespace
