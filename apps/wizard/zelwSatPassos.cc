/*
 * Turns device answers into wizard status texts and builds the texts the wizard sends. Each step
 * has a row in kPassos that points to its table of return codes; Avaliar finds the row through
 * Dados, matches the code in the answer and falls back to the device's own words. The XML builders
 * append to one string through Elemento, which escapes values but writes tags as given. Nothing
 * here keeps state between calls.
 */
#include "zelwSatPassos.h"

#include "cfesat/zelCFeSatUtils.h"
#include "zel/platform/codepage.h"
#include "zel/platform/strings.h"

namespace zel::pelkor {
namespace {

// Only the flagged code enables Next here, because this step's row leaves proximoSempre false. The
// row holds a span over this array, so the array must stay static and be defined before kPassos.
constexpr CodigoRetorno kStatusSat[] = {
    {"08000", " SAT em operação", true},
    {"08098", " SAT em processamento. Tente novamente", false},
    {"08099", " Erro desconhecido.", false},
};

constexpr CodigoRetorno kRede[] = {
    {"12000", " Rede Configurada com Sucesso", true},
    {"12001", " código ativação inválido", false},
    {"12002", " Dados fora do padrão a ser informado", false},
    {"12098", " SAT em processamento. Tente novamente", false},
    {"12099", " Erro desconhecido ", false},
};

// Three codes let the user go on: 04000, 04003 (already activated) and 04006 (CSR created).
constexpr CodigoRetorno kAtivacao[] = {
    {"04000", " Ativado corretamente", true},
    {"04001", " Erro na criação do certificado", false},
    {"04002", " SEFAZ não reconhece este SAT (CNPJ inválido)", false},
    {"04003", " SAT já ativado", true},
    {"04004", " SAT com uso cessado", false},
    {"04005", " Erro de comunicação com a SEFAZ", false},
    {"04006", " CSR ICP-BRASIL criado com sucesso", true},
    {"04007", " Erro na criação do CSR ICP-BRASIL", false},
    {"04098", " SAT em processamento. Tente novamente.", false},
    {"04099", " Erro desconhecido na ativação", false},
};

// Every code enables Next, in line with proximoSempre in this step's row; clearing a flag here
// alone would change nothing, since Avaliar ORs the two.
constexpr CodigoRetorno kCertificado[] = {
    {"05000", " Certificado transmitido com Sucesso", true},    {"05001", " Código de ativação inválido.", true},
    {"05002", " Erro de comunicação com a SEFAZ.", true},       {"05003", " Certificado Inválido", true},
    {"05098", " SAT em processamento. Tente novamente.", true}, {"05099", " Erro desconhecido ", true},
};

constexpr CodigoRetorno kAssinatura[] = {
    {"13000", " Assinatura do AC Registrada", true},
    {"13001", " código ativação inválido", true},
    {"13002", " Erro de comunicação com a SEFAZ", true},
    {"13003", " Assinatura fora do padrão informado", true},
    {"13004",
     " CNPJ da Software House + CNPJ do emitente assinado no campo \"signAC\" difere do informado no "
     "campo \"CNPJvalue",
     true},
    {"13098", " SAT em processamento. Tente novamente.", true},
    {"13099", " Erro desconhecido.", true},
};

// The AssociarAssinatura answer carries CCCC before its message.
constexpr DadosPasso kPassos[] = {
    {Passo::kStatusSat, 100001, 3, false, kStatusSat}, {Passo::kRede, 100002, 3, false, kRede},
    {Passo::kAtivacao, 100003, 3, false, kAtivacao},   {Passo::kCertificado, 100007, 3, true, kCertificado},
    {Passo::kAssinatura, 10006, 4, true, kAssinatura}, {Passo::kStatusOperacional, 100010, 3, false, {}},
    {Passo::kFimAFim, 100011, 3, false, {}},
};

// Return codes are five digits.
bool CodigoLegivel(const std::string& aCodigo) {
  // The length test is needed because an empty string also has no non-digit: "08000" passes, ""
  // and "0800" do not.
  return aCodigo.size() == 5 && aCodigo.find_first_not_of("0123456789") == std::string::npos;
}

std::string UmaLinha(std::string aTexto) {
  for (char& c : aTexto)
    if (c == '\r' || c == '\n') c = ' ';
  return aTexto;
}

// aTag is written unescaped, so it must be a valid element name. Elemento(xml, "tipoLan", "DHCP")
// appends <tipoLan>DHCP</tipoLan>.
void Elemento(std::string& aXml, const char* aTag, const std::string& aValor) {
  aXml += '<';
  aXml += aTag;
  aXml += '>';
  aXml += EscaparCaracteresEspeciaisXml(aValor);
  aXml += "</";
  aXml += aTag;
  aXml += '>';
}

// Only the enabled state decides: an enabled field with empty text still gets its tags.
void Opcional(std::string& aXml, const char* aTag, const Campo& aCampo) {
  if (aCampo.habilitado) Elemento(aXml, aTag, aCampo.texto);
}

// An index outside the list, such as -1 for no selection, gives the first entry, so aValores must
// not be empty. The returned pointer stays valid after the list is gone because the entries are
// string literals.
const char* Entrada(int aIndice, std::initializer_list<const char*> aValores) {
  if (aIndice < 0 || aIndice >= static_cast<int>(aValores.size())) return *aValores.begin();
  return aValores.begin()[aIndice];
}

}  // namespace

const DadosPasso& Dados(Passo aPasso) {
  for (const DadosPasso& d : kPassos)
    if (d.passo == aPasso) return d;
  // Reached only by a Passo without a row, which would then be judged by the kStatusSat codes; a
  // new step needs its own row.
  return kPassos[0];
}

Resultado Avaliar(Passo aPasso, const std::string& aResposta) {
  const DadosPasso& d = Dados(aPasso);
  TzelStringParse campos;
  campos.SetDemiliter("|");
  campos.SetText(aResposta);
  Resultado r;
  r.codigo = campos.GetItem(2);
  // Set before any lookup, so that steps with proximoSempre enable Next on each path below, even
  // for an empty answer.
  r.habilitaProximo = d.proximoSempre;
  if (CodigoLegivel(r.codigo)) {
    // The end-to-end and operational status steps have no codes, so the loop does nothing and
    // their status comes from the device's message.
    for (const CodigoRetorno& c : d.codigos) {
      if (r.codigo == c.codigo) {
        // No separator is added, as the message brings its own blank: "08000" gives "08000 SAT em
        // operação".
        r.status = r.codigo + c.mensagem;
        r.habilitaProximo = r.habilitaProximo || c.habilitaProximo;
        return r;
      }
    }
  }
  // A code the step does not know: what the device itself said, never the
  // text of an earlier step. No answer, or one without a code, says so.
  const std::string linha = UmaLinha(aResposta);
  // UmaLinha has already turned line breaks into blanks, so an answer of just CR LF also counts as
  // no answer.
  if (linha.find_first_not_of(' ') == std::string::npos) {
    r.status = kSemResposta;
  } else if (!CodigoLegivel(r.codigo)) {
    r.status = "Resposta do SAT não reconhecida: " + linha;
  } else {
    // For kStatusSat, "1|08100|Falha" is readable but not listed: field 3 gives the status "08100
    // Falha" and Next stays disabled.
    const std::string mensagem = UmaLinha(campos.GetItem(d.campoMensagem));
    r.status = mensagem.empty() ? r.codigo : r.codigo + " " + mensagem;
  }
  return r;
}

// The lists do not decide which optional fields are written: with DHCP selected, lanIP still goes
// out if its field is enabled. The caller must disable fields that do not apply.
std::string MontarXmlRede(const DadosRede& aRede) {
  std::string xml = "<config>";
  Elemento(xml, "tipoInter", Entrada(aRede.tipoInter, {"ETHE", "WIFI"}));
  Opcional(xml, "SSID", aRede.ssid);
  Opcional(xml, "seg", aRede.seg);
  Opcional(xml, "codigo", aRede.codigo);
  Elemento(xml, "tipoLan", Entrada(aRede.tipoLan, {"DHCP", "IPFIX", "PPPoE"}));
  Opcional(xml, "lanIP", aRede.lanIP);
  Opcional(xml, "lanMask", aRede.lanMask);
  Opcional(xml, "lanGW", aRede.lanGW);
  Opcional(xml, "lanDNS1", aRede.lanDNS1);
  Opcional(xml, "lanDNS2", aRede.lanDNS2);
  Opcional(xml, "usuario", aRede.usuario);
  Opcional(xml, "senha", aRede.senha);
  Elemento(xml, "proxy", Entrada(aRede.proxy, {"0", "1", "2"}));
  Opcional(xml, "proxy_ip", aRede.proxyIp);
  Opcional(xml, "proxy_porta", aRede.proxyPorta);
  Opcional(xml, "proxy_user", aRede.proxyUser);
  Opcional(xml, "proxy_senha", aRede.proxySenha);
  xml += "</config>";
  return xml;
}

std::string MontarVendaTeste(const std::string& aCnpjSoftwareHouse, const std::string& aSignAC,
                             const std::string& aCnpjContribuinte) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CFe><infCFe versaoDadosEnt=\"0.06\"><ide>";
  Elemento(xml, "CNPJ", aCnpjSoftwareHouse);
  Elemento(xml, "signAC", aSignAC);
  xml += "<numeroCaixa>123</numeroCaixa></ide><emit>";
  Elemento(xml, "CNPJ", aCnpjContribuinte);
  // The amounts depend on each other: 1.0000 kg at 100.00 makes the 100.00 paid in vMP, so change
  // them together.
  xml +=
      "<IE>111111111111</IE><IM>123123</IM><indRatISSQN>N</indRatISSQN></emit>"
      "<dest><CNPJ>48293157000189</CNPJ><xNome>Fazenda</xNome></dest>"
      "<det nItem=\"1\"><prod><cProd>0001</cProd><cEAN>0012345678905</cEAN>"
      "<xProd>Trib ICMS Integral Aliquota 10.00% - PIS e COFINS cod 04 - Orig 0</xProd>"
      "<NCM>47061000</NCM><CFOP>5001</CFOP><uCom>kg</uCom><qCom>1.0000</qCom>"
      "<vUnCom>100.00</vUnCom><indRegra>A</indRegra></prod>"
      "<imposto><vItem12741>1.00</vItem12741>"
      "<ICMS><ICMS00><Orig>0</Orig><CST>00</CST><pICMS>10.00</pICMS></ICMS00></ICMS>"
      "<PIS><PISNT><CST>04</CST></PISNT></PIS><COFINS><COFINSNT><CST>04</CST></COFINSNT></COFINS>"
      "</imposto></det><total /><pgto><MP><cMP>01</cMP><vMP>100.00</vMP></MP></pgto></infCFe></CFe>";
  return xml;
}

std::string TextoCertificado(const std::string& aBytes, const std::string& aCaminho) {
  TStringList linhas;
  // Decoding comes first so that lines are split on text, not raw bytes; aCaminho only names the
  // source and is not opened here.
  linhas.SetText(codepage::DecodeFileText(aBytes, "o arquivo " + aCaminho));
  return linhas.Text();
}

}  // namespace zel::pelkor
