// The device steps of the set-up wizard as data: which operation each step
// runs, its session number, the return codes it knows with their messages,
// and the two documents the wizard writes itself (the network configuration
// and the end-to-end test sale). No widgets here, so the tables are tested
// on their own.
#pragma once

#include <span>
#include <string>

namespace zel::pelkor {

enum class Passo {
  kStatusSat,          // page 1, ConsultarSAT
  kRede,               // page 2, ConfigurarInterfaceDeRede
  kAtivacao,           // page 3, AtivarSAT
  kCertificado,        // page 4, ComunicarCertificadoICPBRASIL
  kAssinatura,         // page 5, AssociarAssinatura
  kStatusOperacional,  // page 6, ConsultarStatusOperacional
  kFimAFim,            // page 6, TesteFimAFim
};

struct CodigoRetorno {
  const char* codigo;
  const char* mensagem;  // starts with a blank: it follows the code directly
  bool habilitaProximo;
};

struct DadosPasso {
  Passo passo;
  int sessao;
  // Field of the answer holding the device's own message (fields from 1).
  int campoMensagem;
  // Next is enabled after every answer, known or not.
  bool proximoSempre;
  std::span<const CodigoRetorno> codigos;
};

const DadosPasso& Dados(Passo aPasso);

// What an answer does to the page: the status text (code followed by the
// step's message; for a code the step does not list, the code and the
// device's own message; for no answer, or one without a five-digit code, a
// sentence saying so) and whether Next becomes enabled.
// What the wizard shows for an empty answer, in the status line or a memo.
inline constexpr char kSemResposta[] = "O SAT não respondeu.";

struct Resultado {
  std::string codigo;
  std::string status;
  bool habilitaProximo = false;
};
Resultado Avaliar(Passo aPasso, const std::string& aResposta);

// The network page as the wizard reads it: the selected entry of each list
// (-1: none) and each field's text with its enabled state.
struct Campo {
  std::string texto;
  bool habilitado = false;
};
struct DadosRede {
  int tipoInter = -1;  // 0 ETHE, 1 WIFI
  Campo ssid, seg, codigo;
  int tipoLan = -1;  // 0 DHCP, 1 IPFIX, 2 PPPoE
  Campo lanIP, lanMask, lanGW, lanDNS1, lanDNS2, usuario, senha;
  int proxy = -1;  // 0 Sem Proxy, 1 Com Proxy, 2 Proxy Transparente
  Campo proxyIp, proxyPorta, proxyUser, proxySenha;
};

// The "config" document, without white space; disabled fields are left out
// with their tags and every value is XML-escaped.
std::string MontarXmlRede(const DadosRede& aRede);

// The fixed end-to-end test sale with the two CNPJs and the SignAC
// (XML-escaped).
// The certificate file of page 4 as the device receives it: the file's bytes
// read as text (as every text file is), in lines, each followed by CR LF.
// aCaminho names the file in messages.
std::string TextoCertificado(const std::string& aBytes, const std::string& aCaminho);

std::string MontarVendaTeste(const std::string& aCnpjSoftwareHouse, const std::string& aSignAC,
                             const std::string& aCnpjContribuinte);

}  // namespace zel::pelkor
