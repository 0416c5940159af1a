// The device operations of TzelCFeSat. Every operation follows one pattern
// (checks, start message, request log, driver call, decoding, end message,
// answer log, backup copy) run by Executar; each operation is a row of data.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>

#include "cfesat/zelCFeSat.h"
#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatUtils.h"
#include "zel/platform/codepage.h"
#include "zel/platform/format.h"
#include "zel/platform/fs.h"
#include "zel/platform/strings.h"
#include "zelgov/zelGovX.h"

namespace zel {

struct detail::OperacaoSat {
  const char* inicio;         // start message, formatted with the library and the session
  const char* fim;            // end message
  const char* logRequisicao;  // request log name, or nullptr
  const char* logResposta;    // answer log name
  const char* prefixo;        // prefix of the wrapped failure
  bool envolveInicio;         // the start message lies inside the wrapped region
  void (*lancar)(const std::string& aMensagem, const std::string& aPasta);
  const char* copia;   // "AD" / "ADC": backup of field 7, or nullptr
  bool passaTemplate;  // a missing template is passed on unchanged
  bool extrairLogs;    // the answer is the decoded device log
};

namespace {

template <typename E>
[[noreturn]] void Lancar(const std::string& aMensagem, const std::string& aPasta) {
  throw E(aMensagem, aPasta);
}

using Op = detail::OperacaoSat;

// clang-format off
const Op kEnviarDadosVenda{
    "Executando método EnviarDadosVenda da DLL %s com número da sessão %d",
    "Execução do método EnviarDadosVenda concluído", "env-cfe", "ret-env-cfe",
    "Problema ao enviar dados venda: ", false, Lancar<EzelCFeSatEnviarDadosVendaException>, "AD", false, false};
const Op kCancelarUltimaVenda{
    "Executando método CancelarUltimaVenda da DLL %s com número da sessão %d",
    "Execução do método CancelarUltimaVenda concluído", "canc-cfe", "ret-canc-cfe",
    nullptr, true, Lancar<EzelCFeSatCancelarUltVendaException>, "ADC", true, false};
const Op kAtivarSAT{
    "Executando método AtivarSAT da DLL %s com número da sessão %d",
    "Execução do método AtivarSAT concluído", nullptr, "ret-ativar-cfe",
    "Problema ao atualizar o SAT: ", false, Lancar<EzelCFeSatAtivarSatException>, nullptr, false, false};
const Op kAtualizarSoftwareSAT{
    "Executando método AtualizarSoftwareSAT da DLL %s com número da sessão %d",
    "Execução do método AtualizarSoftwareSAT concluído", nullptr, "ret-attsoft-cfe",
    "Problema ao solicitar atualização do SAT: ", true, Lancar<EzelCFeSatAtualizarSoftwareSATException>, nullptr, false, false};
const Op kBloquearSAT{
    "Executando método BloquearSAT da DLL %s com número da sessão %d",
    "Execução do método BloquearSAT concluído", nullptr, "ret-bloquear-cfe",
    "Problema ao bloquear o SAT: ", true, Lancar<EzelCFeSatBloquearSatException>, nullptr, false, false};
const Op kDesbloquearSAT{
    "Executando método DesbloquearSAT da DLL %s com número da sessão %d",
    "Execução do método DesbloquearSAT concluído", nullptr, "ret-desbloquear-cfe",
    "Problema ao desbloquear o SAT: ", true, Lancar<EzelCFeSatDesbloquearSatException>, nullptr, false, false};
const Op kComunicarCertificadoICPBRASIL{
    "Executando método ComunicarCertificadoICPBRASIL da DLL %s com número da sessão %d",
    "Concluindo método ComunicarCertificadoICPBRASIL", nullptr, "ret-certicp-cfe",
    "Problema ao comunicar o certificado para o SAT: ", true, Lancar<EzelCFeSatComunicarCertificadoICPBRASILException>, nullptr, false, false};
const Op kConfigurarInterfaceDeRede{
    "Executando método ConfigurarInterfaceDeRede da DLL %s com número da sessão %d",
    "Concluindo método ConfigurarInterfaceDeRede", nullptr, "ret-confrede-cfe",
    "Problema ao configurar interface de rede no SAT: ", true, Lancar<EzelCFeSatConfigurarInterfaceDeRedeException>, nullptr, false, false};
const Op kConsultarNumeroSessao{
    "Executando método ConsultarNumeroSessao da DLL %s com número da sessão %d",
    "Concluindo método ConsultarNumeroSessao", nullptr, "ret-conssessao-cfe",
    "Problema ao consultar número da sessão no SAT: ", true, Lancar<EzelCFeSatConsultarNumeroSessaoException>, nullptr, false, false};
const Op kConsultarSAT{
    "Executando método ConsultarSat da DLL %s com número da sessão %d",
    "Concluindo método ConsultarSat", nullptr, "ret-conssat-cfe",
    "Problema ao consultar status de comunicação do AC com o aparelho SAT: ", true, Lancar<EzelCFeSatConsultarSatException>, nullptr, false, false};
const Op kConsultarStatusOperacional{
    "Executando método ConsultarStatusOperacional da DLL %s com número da sessão %d",
    "Concluindo método ConsultarStatusOperacional", nullptr, "ret-statusoper-cfe",
    "Problema ao consultar status operacional do SAT: ", true, Lancar<EzelCFeSatConsultarStatusOperacionalException>, nullptr, false, false};
const Op kExtrairLogs{
    "Executando método ExtrairLogs da DLL %s com número da sessão %d",
    "Execução do método ExtrairLogs concluído", nullptr, "ret-extrairlogs-cfe",
    "Problema ao extrair os logs: ", false, Lancar<EzelCFeSatExtrairLogsException>, nullptr, false, true};
const Op kTesteFimAFim{
    "Executando método TesteFimAFim da DLL %s com número da sessão %d",
    "Execução do método TesteFimAFim concluído", "testefimafim-cfe", "ret-testefimafim-cfe",
    "Problema ao utilizar o TesteFimAFim do SAT: ", false, Lancar<EzelCFeSatTesteFimAFimException>, nullptr, false, false};
const Op kTrocarCodigoDeAtivacao{
    "Executando método TrocarCodigoDeAtivacao da DLL %s com número da sessão %d",
    "Execução do método TrocarCodigoDeAtivacao concluído", nullptr, "ret-trocacodativ-cfe",
    "Problema ao trocar código de ativação no SAT: ", false, Lancar<EzelCFeSatTrocarCodigoDeAtivacaoException>, nullptr, false, false};
const Op kAssociarAssinatura{
    "Executando método AssociarAssinatura da DLL %s com número da sessão %d",
    "Execução do método AssociarAssinatura concluído", nullptr, "ret-assocass-cfe",
    "Problema ao associar assinatura do SAT: ", false, Lancar<EzelCFeSatAssociarAssinaturaException>, nullptr, false, false};
const Op kAssociarAssinaturaSignAC{
    "Executando método AssociarAssinaturaSignAC da DLL %s com número da sessão %d",
    "Execução do método AssociarAssinaturaSignAC concluído", nullptr, "ret-assocass-cfe",
    "Problema ao associar assinatura do SAT pelo método AssociarAssinaturaSignAC: ", false, Lancar<EzelCFeSatAssociarAssinaturaException>, nullptr, false, false};
// clang-format on

// Some devices break their answer with CR LF pairs; a lone CR or LF stays.
std::string CompatibilizarEquipamentoSweda(const std::string& aTexto) {
  std::string out;
  out.reserve(aTexto.size());
  std::size_t inicio = 0;
  for (std::size_t p = aTexto.find("\r\n"); p != std::string::npos; p = aTexto.find("\r\n", inicio)) {
    out.append(aTexto, inicio, p - inicio);
    inicio = p + 2;
  }
  out.append(aTexto, inicio, std::string::npos);
  return out;
}

bool SoEspacosOuControle(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// A signed coupon holds buyers' data (0600) and is forced to disk. A name
// already taken by another document is never replaced: the new one takes
// "-N"; the same document again leaves the file as it is.
std::string GravarCopiaSeguranca(const std::string& aArquivo, const std::string& aConteudo) {
  return fs::WriteFileNew(aArquivo, aConteudo, 0600, /*sync=*/true, /*keepSame=*/true);
}

// Whether `aConteudo` is the whole signed document that the backup name
// `aArquivo` ("AD" or "ADC", the 44-digit key, maybe "-N", ".xml") stands for.
bool CopiaSegurancaInteira(const std::string& aArquivo, const std::string& aConteudo) {
  std::string nome = aArquivo.substr(fs::ExtractFilePath(aArquivo).size());
  const bool cancelamento = nome.rfind("ADC", 0) == 0;
  if (!cancelamento && nome.rfind("AD", 0) != 0) return false;
  nome.erase(0, cancelamento ? 3 : 2);
  const std::string chave = nome.substr(0, 44);
  nome.erase(0, chave.size());
  if (!ChaveAcessoValida(chave) || nome.size() < 4 || nome.compare(nome.size() - 4, 4, ".xml") != 0) return false;
  nome.resize(nome.size() - 4);
  if (!nome.empty() && (nome[0] != '-' || nome.size() == 1 || !StringNumerica(nome.substr(1)))) return false;
  try {
    // A document cut short does not parse.
    return (cancelamento ? getchCancNotaXPath(aConteudo, false) : getIDNotaXPath(aConteudo, false)) == chave;
  } catch (...) {
    return false;
  }
}

// Field names for the messages of Sys.
constexpr const char* kCampoCodigoAtivacao = "código de ativação";
constexpr const char* kCampoRede = "dados de configuração da interface de rede";

// A text the system code page cannot hold.
class TextoNaoConvertido : public Exception {
 public:
  using Exception::Exception;
};

std::string DescreverCaractere(const codepage::Unconvertible& aOnde) {
  char codigo[16];
  if (!aOnde.valid_utf8) {
    std::snprintf(codigo, sizeof codigo, "0x%02X", static_cast<unsigned>(aOnde.code_point));
    return std::string("o byte ") + codigo + " (não é UTF-8)";
  }
  std::snprintf(codigo, sizeof codigo, "U+%04X", static_cast<unsigned>(aOnde.code_point));
  std::string caractere;
  if (aOnde.code_point >= 0x20 && aOnde.code_point != 0x7F) codepage::AppendUtf8(caractere, aOnde.code_point);
  return caractere.empty() ? std::string("o caractere ") + codigo
                           : "o caractere \"" + caractere + "\" (" + codigo + ")";
}

// The activation code and every other text reach the driver as 8-bit text of
// the system code page. A character that code page lacks is refused, never
// sent as "?": the device would sign a document other than the host's. Of a
// secret field only the field is named, none of its characters.
std::string Sys(const std::string& s, const char* aCampo, bool aSegredo = false) {
  codepage::Unconvertible onde;
  std::optional<std::string> convertido = codepage::ToSystemExact(s, &onde);
  if (convertido) return std::move(*convertido);
  const std::string oQue = aSegredo ? std::string("um caractere") : DescreverCaractere(onde);
  throw TextoNaoConvertido("O campo " + std::string(aCampo) + " contém " + oQue +
                           " que não pode ser convertido para a página de código do sistema (windows-1252).");
}

struct Saida {
  const std::string& texto;
  const char* campo;
  bool segredo = false;
  // The text as it may be shown: its own characters can be named.
  const std::string* mascarado = nullptr;
};

// Every outgoing text converted before anything is logged or sent; a text
// that cannot be is the operation's failure.
std::vector<std::string> ParaDriver(const Op& op, const std::string& aPastaLogErro,
                                    std::initializer_list<Saida> aTextos) {
  std::vector<std::string> convertidos;
  try {
    for (const Saida& t : aTextos) {
      try {
        convertidos.push_back(Sys(t.texto, t.campo, t.segredo || t.mascarado != nullptr));
      } catch (const TextoNaoConvertido&) {
        if (t.mascarado != nullptr) Sys(*t.mascarado, t.campo);  // outside the secrets: named
        throw;
      }
    }
  } catch (const TextoNaoConvertido& e) {
    op.lancar((op.prefixo ? op.prefixo : "") + std::string(e.what()), aPastaLogErro);
    throw;  // not reached: lancar always throws
  }
  return convertidos;
}

}  // namespace

template <typename Entry>
Entry TzelCFeSat::Entrada(Entry aEntry, const char* aNome) const {
  if (aEntry == nullptr) {
    throw Exception(std::string("A função ") + aNome + " não foi carregada da DLL " + FNomeDllSat + ".");
  }
  return aEntry;
}

void TzelCFeSat::RelancarComoOperacao(const Operacao& aOperacao, const std::string& aMensagem) {
  aOperacao.lancar((aOperacao.prefixo ? aOperacao.prefixo : "") + aMensagem, GetDiretorioLogErro());
  throw;  // not reached: lancar always throws
}

// Once the device has signed, its answer is the result whatever happens to
// the files: the host would otherwise send the sale again and issue a second
// coupon. The backup is written first, so a full disk loses the log, not the
// coupon; each failure is logged and reported as the operation's failure
// would have been, and the call goes on.
void TzelCFeSat::ConcluirDocumentoAssinado(const Operacao& op, const std::string& aXml, const std::string& aResposta,
                                           const std::string& aSessao) {
  auto relatar = [&](const std::string& aMensagem) {
    try {
      DoOnProgressLog(aMensagem);
    } catch (...) {
      // The host's handler fails too: the error log already has the line.
    }
  };
  auto semPerderResposta = [&](const std::function<void()>& aPasso) {
    try {
      aPasso();
    } catch (const EzelCFeSatSalvarXMLCopiaSegurancaException& e) {
      relatar(std::string("Erro ao salvar copia de segurança: ") + e.what());
    } catch (...) {
      std::string causa = "erro desconhecido";
      try {
        throw;
      } catch (const std::exception& e) {
        causa = e.what();
      } catch (...) {
      }
      // Built, not thrown on: its construction writes the error-log line.
      try {
        RelancarComoOperacao(op, causa);
      } catch (const std::exception& e) {
        relatar(e.what());
      }
    }
  };
  // The host's progress and backup handlers are called but can stop
  // nothing from here on.
  FAposAssinatura = true;
  struct Restaurar {
    bool& flag;
    ~Restaurar() { flag = false; }
  } restaurar{FAposAssinatura};
  semPerderResposta([&] { SalvarXMLCopiaSeguranca(aXml, op.copia); });
  semPerderResposta([&] { DoOnProgressLog(op.fim); });
  semPerderResposta([&] { Log(aResposta, op.logResposta, aSessao, "txt", GetDiretorioLog()); });
}

std::string TzelCFeSat::Executar(const Operacao& op, int aNumeroSessao, std::string aRequisicao,
                                 const std::function<std::string()>& aPreparar,
                                 const std::function<const char*(const std::string&)>& aChamar) {
  const std::string sessao = std::to_string(aNumeroSessao);
  std::string& requisicao = aRequisicao;
  // An error-log line that cannot be written is told to the host.
  ErrorLogFailureReport relatorio([this](const std::string& aMensagem) {
    try {
      DoOnProgressLog(aMensagem);
    } catch (...) {
    }
  });
  auto inicio = [&] {
    DoOnProgressLog(Format(op.inicio, {FNomeDllSat, aNumeroSessao}));
    if (op.logRequisicao) Log(requisicao, op.logRequisicao, sessao, "xml", GetDiretorioLog());
  };
  if (!op.envolveInicio) inicio();
  try {
    if (aPreparar) requisicao = aPreparar();
    if (op.envolveInicio) inicio();
    const char* bruto = aChamar(requisicao);
    // An empty answer carries no field at all: no answer either.
    if (bruto == nullptr || *bruto == '\0') throw Exception("A DLL " + FNomeDllSat + " não retornou resposta.");
    // The pointer belongs to the driver: copy at once.
    std::string resposta = TrataRespostaDLL(bruto, FUtilizarEmuladorSefaz);
    // From here on the device's own answer reaches the answer log whatever
    // fails on the way there, for whoever looks into the failure.
    const std::string respostaDoAparelho = resposta;
    bool registrada = false;
    try {
      if (op.extrairLogs) {
        TzelStringParse parse;
        parse.SetDemiliter("|");
        parse.SetText(resposta);
        const std::string campo6 = parse.GetItem(6);
        if (!campo6.empty()) {
          std::string log = GetGovUtils().DecodeBase64(campo6);
          std::string crlf;
          crlf.reserve(log.size() + log.size() / 16);
          for (char c : log) {
            if (c == '\n') crlf += '\r';
            crlf += c;
          }
          resposta = TrataRespostaDLL(codepage::ToSystem(crlf).c_str(), false);
        }
      }
      if (op.copia) {
        const std::string semCrLf = CompatibilizarEquipamentoSweda(resposta);
        const std::string xml = RetornaCampoRespostaSAT(semCrLf, TRetornoEnviarCancelarVenda::rcArquivoCFeSAT);
        if (!xml.empty()) {
          registrada = true;
          ConcluirDocumentoAssinado(op, xml, resposta, sessao);
          return semCrLf;
        }
      }
      DoOnProgressLog(op.fim);
      registrada = true;
      Log(resposta, op.logResposta, sessao, "txt", GetDiretorioLog());
      if (op.copia) resposta = CompatibilizarEquipamentoSweda(resposta);
      return resposta;
    } catch (...) {
      if (!registrada) {
        try {
          Log(respostaDoAparelho, op.logResposta, sessao, "txt", GetDiretorioLog());
        } catch (...) {
          // The call's own failure is the one reported.
        }
      }
      throw;
    }
  } catch (const EzelCFeSatTemplateNotFoundException& e) {
    if (op.passaTemplate) throw;
    RelancarComoOperacao(op, e.what());
  } catch (const std::exception& e) {
    RelancarComoOperacao(op, e.what());
  }
}

// Sale and cancellation ------------------------------------------------------------------

std::string TzelCFeSat::EnviarDadosVenda(int aNumeroSessao, const std::string& aDadosVenda) {
  const TzelEmUso::Entrada entrada = Entrar();
  CheckParams(aNumeroSessao);
  if (SoEspacosOuControle(aDadosVenda)) {
    throw EzelCFeSatEnviarDadosVendaException("XML de entrada não pode ser vazio", GetDiretorioLogErro());
  }
  if (FValidarEsquemaAntesEnvio) ValidarXmlEsquema(aDadosVenda);
  const auto t = ParaDriver(kEnviarDadosVenda, GetDiretorioLogErro(),
                            {{FCodigoAtivacao, kCampoCodigoAtivacao, true}, {aDadosVenda, "dados da venda"}});
  return Executar(kEnviarDadosVenda, aNumeroSessao, aDadosVenda, nullptr, [&](const std::string&) {
    auto f = Entrada(FEnviarDadosVenda, "EnviarDadosVenda");
    return f(aNumeroSessao, t[0].c_str(), t[1].c_str());
  });
}

std::string TzelCFeSat::CancelarUltimaVenda(int aNumeroSessao, const std::string& aChave,
                                            const std::string& aCNPJSoftwareHouse,
                                            const std::string& aCNPJCPFDestinatario, const std::string& aNumeroCaixa,
                                            const std::string& aSignAC) {
  const TzelEmUso::Entrada entrada = Entrar();
  CheckParams(aNumeroSessao);
  const std::string logErro = GetDiretorioLogErro();
  if (aChave.size() != 44) throw EzelCFeSatCancelarUltVendaException("A chave deve possuir 44 dígitos.", logErro);
  if (!StringNumerica(aChave)) {
    throw EzelCFeSatCancelarUltVendaException("A chave deve possuir apenas números.", logErro);
  }
  if (aCNPJSoftwareHouse.size() != 14) {
    throw EzelCFeSatCancelarUltVendaException("A identificação da Software House deve ser um CPF ou CNPJ.", logErro);
  }
  if (!aCNPJCPFDestinatario.empty() && aCNPJCPFDestinatario.size() != 11 && aCNPJCPFDestinatario.size() != 14) {
    throw EzelCFeSatCancelarUltVendaException("A identificação do destinatário deve ser um CPF ou CNPJ.", "");
  }
  if (!StringNumerica(aNumeroCaixa)) {
    throw EzelCFeSatCancelarUltVendaException("O número do caixa deve possuir apenas números.", logErro);
  }
  if (aNumeroCaixa.empty() || aNumeroCaixa.size() > 3) {
    throw EzelCFeSatCancelarUltVendaException("O valor do número do caixa deve estar entre 0 e 999.", "");
  }

  Operacao op = kCancelarUltimaVenda;
  const std::string prefixo = "Problema ao cancelar a nota " + aChave + " : ";
  op.prefixo = prefixo.c_str();
  const std::string chave = "CFe" + aChave;
  const auto t = ParaDriver(op, logErro, {{FCodigoAtivacao, kCampoCodigoAtivacao, true}, {chave, "chave"}});
  std::string xmlDriver;
  const auto montar = [&] {
    std::string signAC = aSignAC;
    if (signAC.empty()) {
      try {
        signAC = GetGov().SignMessageSAT(FCnpjSoftwareHouse + FCnpjContribuinte);
      } catch (const std::exception& e) {
        throw EzelCFeSatCancelarUltVendaException(
            std::string("Error ao gerar a assinatura do aplicativo comercial para o método "
                        "CancelarUltimaVenda. Erro: ") +
                e.what(),
            "");
      }
    }
    try {
      DoOnProgressLog(
          Format("Montando XML de cancelamento com número da sessão %d e chave %s", {aNumeroSessao, aChave}));
      std::string destinatario;
      if (aCNPJCPFDestinatario.size() == 11) {
        destinatario = "<CPF>" + EscaparTextoXml(aCNPJCPFDestinatario) + "</CPF>";
      } else if (aCNPJCPFDestinatario.size() == 14) {
        destinatario = "<CNPJ>" + EscaparTextoXml(aCNPJCPFDestinatario) + "</CNPJ>";
      }
      const std::string modelo = LoadTemplate("envio_cancelamento.xml");
      // The layout takes exactly three digits.
      const std::string numeroCaixa = std::string(3 - aNumeroCaixa.size(), '0') + aNumeroCaixa;
      return PreencherTemplate(
          modelo, {aChave, EscaparTextoXml(aCNPJSoftwareHouse), EscaparTextoXml(signAC), numeroCaixa, destinatario});
    } catch (const EzelCFeSatTemplateNotFoundException&) {
      throw;
    } catch (const std::exception&) {
      std::throw_with_nested(EzelCFeSatCancelarUltVendaException(
          Format("Erro ao montar o XML de Cancelamento CFe para chave %s com os parâmetros: %s, %s, %s, %s ",
                 {aChave, aCNPJSoftwareHouse, aCNPJCPFDestinatario, aNumeroCaixa, signAC}),
          ""));
    }
  };
  return Executar(
      op, aNumeroSessao, "",
      [&] {
        std::string xml = montar();
        xmlDriver = Sys(xml, "dados do cancelamento");
        return xml;
      },
      [&](const std::string&) {
        auto f = Entrada(FCancelarUltimaVenda, "CancelarUltimaVenda");
        return f(aNumeroSessao, t[0].c_str(), t[1].c_str(), xmlDriver.c_str());
      });
}

void TzelCFeSat::ValidarXmlEsquema(const std::string& aXml) {
  try {
    DoOnProgressLog("Validação de esquema - Iniciando a validação do xml antes de executar o envio ao equipamento.");
    // One pass over the batch: taking each CF-e by its index would scan it
    // from the start every time.
    ForEachCFe(aXml, [&](int, std::string_view cfe) {
      const std::string esquema = GetDiretorioEsquemas() + "00.06/EnviarDadosVenda.xsd";
      if (!fs::FileExists(esquema)) {
        throw EzelCFeSatEsquemaNaoEncontradoException("O arquivo " + esquema + " não existe.", "");
      }
      GetGovUtils().ValidateSchema(std::string(cfe), "", esquema);
      DoOnProgressLog("Validação de esquema - Documento válido!");
    });
  } catch (const std::exception& e) {
    throw EzelCFeSatSchemaValidationException(e.what(), GetDiretorioLogErro());
  }
}

// Only the state's template folder: a file of the same name in the current
// folder would change the document sent.
std::string TzelCFeSat::LoadTemplate(const std::string& aNome) {
  const std::string caminho = ExpandPath(GetDiretorioTemplates() + FUF + "/" + fs::NormalizeDelimiters(aNome));
  if (!fs::FileExists(caminho)) {
    throw EzelCFeSatTemplateNotFoundException(Format("Arquivo de template não encontrado: %s", {caminho}),
                                              GetDiretorioLogErro());
  }
  return GetGovUtils().LoadFromFile(caminho);
}

void TzelCFeSat::SalvarXMLCopiaSeguranca(const std::string& aXml, const std::string& aTipo) {
  std::string arquivo;
  try {
    TzelGovUtils& utils = GetGovUtils();
    const std::string decodificado =
        FUtilizarEmuladorSefaz ? utils.DecodeBase64EmuladorSAT(aXml) : utils.DecodeBase64(aXml);
    const std::string chave =
        aTipo == "ADC" ? getchCancNotaXPath(decodificado, false) : getIDNotaXPath(decodificado, false);
    // Only a 44-digit key may name the file: an answer must never write
    // outside the backup folder.
    if (!ChaveAcessoValida(chave)) throw Exception("Chave de acesso inválida no XML assinado.");
    const std::string pasta = ExpandPath(GetDiretorioCopiaSeguranca());
    arquivo = pasta + aTipo + chave + ".xml";
    DoOnProgressLog("Salvando Cópia de segurança no arquivo: " + arquivo);
    // The folder, default included, is made when first needed, as for logs.
    if (!fs::ForceDirectories(pasta, fs::kPrivateFolder)) {
      throw Exception("Diretório de cópia de segurança não pode ser criado: " + pasta);
    }
    DoOnXmlCopiaSeguranca(GravarCopiaSeguranca(arquivo, decodificado));
    ConcluirCopiasInterrompidas(pasta);
  } catch (const std::exception& e) {
    // The cause goes to the error log only; the message stays the fixed one.
    const std::string logErro = GetDiretorioLogErro();
    WriteErrorLogLine(logErro, "cfesat_exception.log", "EzelCFeSatSalvarXMLCopiaSegurancaException",
                      std::string("Causa: ") + e.what());
    throw EzelCFeSatSalvarXMLCopiaSegurancaException("Erro ao Salvar o arquivo XML de segurança. Arquivo: " + arquivo,
                                                     logErro);
  }
}

// A backup cut short by a killed process leaves a temporary file. A whole
// signed document (it parses and carries the key its name promises) is
// finished under its name, by the rule of every backup; the rest (a log cut
// short, say) is removed. Every folder the component writes whole files
// into is swept this way: backups and logs may share one.
// Best effort: what cannot be finished now stays for the next sweep.
// Reading a folder of years of coupons takes tens of milliseconds, and only
// a process that died leaves anything: each process sweeps a folder once,
// at its first backup there.
void TzelCFeSat::ConcluirCopiasInterrompidas(const std::string& aPasta) {
  static std::mutex mutex;
  static std::set<std::string> varridas;
  {
    std::lock_guard lock(mutex);
    if (!varridas.insert(aPasta).second) return;
  }
  bool completa = true;
  for (const fs::Leftover& sobra : fs::FindLeftovers(aPasta)) {
    std::string arquivo;
    try {
      const std::string conteudo = fs::ReadFile(sobra.path);
      if (CopiaSegurancaInteira(sobra.target, conteudo)) arquivo = GravarCopiaSeguranca(sobra.target, conteudo);
      fs::RemoveLeftover(sobra.path);
    } catch (...) {
      completa = false;  // e.g. a full disk: the coupon stays where it is
      continue;
    }
    if (arquivo.empty()) continue;
    try {
      DoOnProgressLog("Salvando Cópia de segurança no arquivo: " + arquivo);
      DoOnXmlCopiaSeguranca(arquivo);
    } catch (...) {
      // The host's handler: the coupon is safe on disk all the same.
    }
  }
  if (!completa) {
    std::lock_guard lock(mutex);
    varridas.erase(aPasta);
  }
}

// Other operations --------------------------------------------------------------------------

std::string TzelCFeSat::AtivarSAT(int aNumeroSessao, TCertificadoAtivacaoSat aCertificadoAtivacao) {
  const TzelEmUso::Entrada entrada = Entrar();
  CheckParams(aNumeroSessao);
  const auto t =
      ParaDriver(kAtivarSAT, GetDiretorioLogErro(),
                 {{FCodigoAtivacao, kCampoCodigoAtivacao, true}, {FCnpjContribuinte, "CNPJ do contribuinte"}});
  return Executar(kAtivarSAT, aNumeroSessao, "", nullptr, [&](const std::string&) {
    auto f = Entrada(FAtivarSat, "AtivarSAT");
    const int codigoUF = GetCodigoUF(FUF);
    return f(aNumeroSessao, static_cast<int>(aCertificadoAtivacao), t[0].c_str(), t[1].c_str(), codigoUF);
  });
}

std::string TzelCFeSat::AtualizarSoftwareSAT(int aNumeroSessao) {
  const TzelEmUso::Entrada entrada = Entrar();
  CheckParams(aNumeroSessao);
  const auto t =
      ParaDriver(kAtualizarSoftwareSAT, GetDiretorioLogErro(), {{FCodigoAtivacao, kCampoCodigoAtivacao, true}});
  return Executar(kAtualizarSoftwareSAT, aNumeroSessao, "", nullptr, [&](const std::string&) {
    return Entrada(FAtualizarSoftwareSAT, "AtualizarSoftwareSAT")(aNumeroSessao, t[0].c_str());
  });
}

std::string TzelCFeSat::BloquearSAT(int aNumeroSessao) {
  const TzelEmUso::Entrada entrada = Entrar();
  CheckParams(aNumeroSessao);
  const auto t = ParaDriver(kBloquearSAT, GetDiretorioLogErro(), {{FCodigoAtivacao, kCampoCodigoAtivacao, true}});
  return Executar(kBloquearSAT, aNumeroSessao, "", nullptr, [&](const std::string&) {
    return Entrada(FBloquearSat, "BloquearSAT")(aNumeroSessao, t[0].c_str());
  });
}

std::string TzelCFeSat::DesbloquearSAT(int aNumeroSessao) {
  const TzelEmUso::Entrada entrada = Entrar();
  CheckParams(aNumeroSessao);
  const auto t = ParaDriver(kDesbloquearSAT, GetDiretorioLogErro(), {{FCodigoAtivacao, kCampoCodigoAtivacao, true}});
  return Executar(kDesbloquearSAT, aNumeroSessao, "", nullptr, [&](const std::string&) {
    return Entrada(FDesbloquearSat, "DesbloquearSAT")(aNumeroSessao, t[0].c_str());
  });
}

std::string TzelCFeSat::ComunicarCertificadoICPBRASIL(int aNumeroSessao, const std::string& aCertificado) {
  const TzelEmUso::Entrada entrada = Entrar();
  CheckParams(aNumeroSessao);
  DoOnProgressLog("Executando CheckParamsComunicarCertificadoICPBrasil");
  if (aCertificado.empty()) {
    throw EzelCFeSatCertificadoICPBrasilVazioException("O certificado não pode ser vazio.", GetDiretorioLogErro());
  }
  const auto t = ParaDriver(kComunicarCertificadoICPBRASIL, GetDiretorioLogErro(),
                            {{FCodigoAtivacao, kCampoCodigoAtivacao, true}, {aCertificado, "certificado"}});
  return Executar(kComunicarCertificadoICPBRASIL, aNumeroSessao, "", nullptr, [&](const std::string&) {
    return Entrada(FComunicarCertificadoICPBRASIL, "ComunicarCertificadoICPBRASIL")(aNumeroSessao, t[0].c_str(),
                                                                                    t[1].c_str());
  });
}

std::string TzelCFeSat::ConfigurarInterfaceDeRede(int aNumeroSessao, const std::string& aDadosConfiguracao) {
  const TzelEmUso::Entrada entrada = Entrar();
  CheckParams(aNumeroSessao);
  std::string dados = aDadosConfiguracao;
  if (dados.empty()) {
    try {
      DoOnProgressLog(
          Format("Montando XML de Configuração da Interface de Rede com número da sessão %d", {aNumeroSessao}));
      const std::string modelo = LoadTemplate("configurar_interface_de_rede.xml");
      // The settings are placed escaped as text, so no value can add
      // elements and text that looks like an entity arrives as set.
      const TInterfaceRede& r = *FInterfaceDeRede;
      TInterfaceRede e;
      e.SetTipoInter(EscaparTextoXml(r.TipoInter()));
      e.SetSSID(EscaparTextoXml(r.SSID()));
      e.SetSeg(EscaparTextoXml(r.Seg()));
      e.SetCodigo(EscaparTextoXml(r.Codigo()));
      e.SetTipoLan(EscaparTextoXml(r.TipoLan()));
      e.SetLanIP(EscaparTextoXml(r.LanIP()));
      e.SetLanMask(EscaparTextoXml(r.LanMask()));
      e.SetLanGW(EscaparTextoXml(r.LanGW()));
      e.SetLanDNS1(EscaparTextoXml(r.LanDNS1()));
      e.SetLanDNS2(EscaparTextoXml(r.LanDNS2()));
      e.SetUsuario(EscaparTextoXml(r.Usuario()));
      e.SetSenha(EscaparTextoXml(r.Senha()));
      e.SetProxy(EscaparTextoXml(r.Proxy()));
      e.SetProxy_ip(EscaparTextoXml(r.Proxy_ip()));
      e.SetProxy_porta(EscaparTextoXml(r.Proxy_porta()));
      e.SetProxy_user(EscaparTextoXml(r.Proxy_user()));
      e.SetProxy_senha(EscaparTextoXml(r.Proxy_senha()));
      dados = PreencherTemplate(
          modelo,
          {e.GetTagTipoInter(), e.GetTagSSID(), e.GetTagSeg(), e.GetTagCodigo(), e.GetTagTipoLan(), e.GetTagLanIP(),
           e.GetTagLanMask(), e.GetTagLanGW(), e.GetTagLanDNS1(), e.GetTagLanDNS2(), e.GetTagUsuario(), e.GetTagSenha(),
           e.GetTagProxy(), e.GetTagProxy_ip(), e.GetTagProxy_porta(), e.GetTagProxy_user(), e.GetTagProxy_senha()});
    } catch (const EzelCFeSatTemplateNotFoundException&) {
      throw;
    } catch (const std::exception&) {
      std::throw_with_nested(EzelCFeSatConfigurarInterfaceDeRedeException(
          Format("Erro ao montar o XML de Configuração da Interface de Rede com os parâmetros: %s ",
                 {FInterfaceDeRede->TipoInter()}),
          ""));
    }
  }
  // The wireless key and the passwords never reach the log, OnLog or a message.
  const std::string mascarado = MascararSegredosRede(dados);
  const auto t = ParaDriver(kConfigurarInterfaceDeRede, GetDiretorioLogErro(),
                            {{FCodigoAtivacao, kCampoCodigoAtivacao, true}, {dados, kCampoRede, true, &mascarado}});
  Log(mascarado, "conf-cfe", std::to_string(aNumeroSessao), "xml", GetDiretorioLog());
  return Executar(kConfigurarInterfaceDeRede, aNumeroSessao, "", nullptr, [&](const std::string&) {
    return Entrada(FConfigurarInterfaceDeRede, "ConfigurarInterfaceDeRede")(aNumeroSessao, t[0].c_str(), t[1].c_str());
  });
}

std::string TzelCFeSat::ConsultarNumeroSessao(int aNumeroSessao, int aNumeroSessaoConsulta) {
  const TzelEmUso::Entrada entrada = Entrar();
  CheckParams(aNumeroSessao);
  if (std::to_string(aNumeroSessaoConsulta).size() != 6) {
    throw EzelCFeSatNumeroSessaoInvalidoException("O número de sessão deve possuir 6 dígitos.", GetDiretorioLogErro());
  }
  const auto t =
      ParaDriver(kConsultarNumeroSessao, GetDiretorioLogErro(), {{FCodigoAtivacao, kCampoCodigoAtivacao, true}});
  return Executar(kConsultarNumeroSessao, aNumeroSessao, "", nullptr, [&](const std::string&) {
    return Entrada(FConsultarNumeroSessao, "ConsultarNumeroSessao")(aNumeroSessao, t[0].c_str(), aNumeroSessaoConsulta);
  });
}

std::string TzelCFeSat::ConsultarSAT(int aNumeroSessao) {
  const TzelEmUso::Entrada entrada = Entrar();
  CheckParams(aNumeroSessao);
  return Executar(kConsultarSAT, aNumeroSessao, "", nullptr,
                  [&](const std::string&) { return Entrada(FConsultarSat, "ConsultarSAT")(aNumeroSessao); });
}

std::string TzelCFeSat::ConsultarStatusOperacional(int aNumeroSessao) {
  const TzelEmUso::Entrada entrada = Entrar();
  CheckParams(aNumeroSessao);
  const auto t =
      ParaDriver(kConsultarStatusOperacional, GetDiretorioLogErro(), {{FCodigoAtivacao, kCampoCodigoAtivacao, true}});
  return Executar(kConsultarStatusOperacional, aNumeroSessao, "", nullptr, [&](const std::string&) {
    return Entrada(FConsultarStatusOperacional, "ConsultarStatusOperacional")(aNumeroSessao, t[0].c_str());
  });
}

std::string TzelCFeSat::ExtrairLogs(int aNumeroSessao) {
  const TzelEmUso::Entrada entrada = Entrar();
  CheckParams(aNumeroSessao);
  const auto t = ParaDriver(kExtrairLogs, GetDiretorioLogErro(), {{FCodigoAtivacao, kCampoCodigoAtivacao, true}});
  return Executar(kExtrairLogs, aNumeroSessao, "", nullptr, [&](const std::string&) {
    return Entrada(FExtrairLogs, "ExtrairLogs")(aNumeroSessao, t[0].c_str());
  });
}

std::string TzelCFeSat::TesteFimAFim(int aNumeroSessao, const std::string& aDadosVenda) {
  const TzelEmUso::Entrada entrada = Entrar();
  CheckParams(aNumeroSessao);
  const auto t = ParaDriver(kTesteFimAFim, GetDiretorioLogErro(),
                            {{FCodigoAtivacao, kCampoCodigoAtivacao, true}, {aDadosVenda, "dados da venda"}});
  return Executar(kTesteFimAFim, aNumeroSessao, aDadosVenda, nullptr, [&](const std::string&) {
    return Entrada(FTesteFimAFim, "TesteFimAFim")(aNumeroSessao, t[0].c_str(), t[1].c_str());
  });
}

std::string TzelCFeSat::TrocarCodigoDeAtivacao(int aNumeroSessao, TOpcaoCodigoAtivacaoSat aOpcao,
                                               const std::string& aNovoCodigo,
                                               const std::string& aConfirmacaoNovoCodigo) {
  const TzelEmUso::Entrada entrada = Entrar();
  CheckParams(aNumeroSessao);
  const auto t = ParaDriver(kTrocarCodigoDeAtivacao, GetDiretorioLogErro(),
                            {{FCodigoAtivacao, kCampoCodigoAtivacao, true},
                             {aNovoCodigo, "novo código de ativação", true},
                             {aConfirmacaoNovoCodigo, "confirmação do novo código de ativação", true}});
  return Executar(kTrocarCodigoDeAtivacao, aNumeroSessao, "", nullptr, [&](const std::string&) {
    return Entrada(FTrocarCodigoDeAtivacao, "TrocarCodigoDeAtivacao")(
        aNumeroSessao, t[0].c_str(), static_cast<int>(aOpcao), t[1].c_str(), t[2].c_str());
  });
}

// SignAC and certificates -------------------------------------------------------------------

std::string TzelCFeSat::GerarSignAC(const std::string& aCNPJContribuinte, const std::string& aCNPJSoftwareHouse) {
  const TzelEmUso::Entrada entrada = EntrarDocumento();
  const std::string logErro = GetDiretorioLogErro();
  if (!CnpjValido(aCNPJContribuinte)) {
    throw EzelCFeSatGerarSignACException("O CNPJ do contribuinte deve conter 14 dígitos.", logErro);
  }
  if (!CnpjValido(aCNPJSoftwareHouse)) {
    throw EzelCFeSatGerarSignACException("O CNPJ da software house deve conter 14 dígitos.", logErro);
  }
  const std::string mensagem = aCNPJSoftwareHouse + aCNPJContribuinte;
  DoOnProgressLog(Format("Executando método GerarSignAC. CNPJ Contribuinte: %s. CNPJ Software House: %s.",
                         {aCNPJContribuinte, aCNPJSoftwareHouse}));
  try {
    std::string signAC = GetGov().SignMessageSAT(mensagem);
    DoOnProgressLog("Execução do método GerarSignAC concluído");
    return signAC;
  } catch (const std::exception& e) {
    throw EzelCFeSatGerarSignACException(std::string("Problema ao gerar a assinatura SignAC : ") + e.what(), logErro);
  }
}

std::string TzelCFeSat::AssociarAssinatura(int aNumeroSessao) {
  const TzelEmUso::Entrada entrada = Entrar();
  CheckParams(aNumeroSessao);
  const std::string mensagem = FCnpjSoftwareHouse + FCnpjContribuinte;
  const auto t = ParaDriver(kAssociarAssinatura, GetDiretorioLogErro(),
                            {{FCodigoAtivacao, kCampoCodigoAtivacao, true}, {mensagem, "CNPJs"}});
  std::string signAC;
  return Executar(
      kAssociarAssinatura, aNumeroSessao, "",
      [&] {
        signAC = Sys(GetGov().SignMessageSAT(mensagem), "assinatura SignAC");
        return std::string();
      },
      [&](const std::string&) {
        return Entrada(FAssociarAssinatura, "AssociarAssinatura")(aNumeroSessao, t[0].c_str(), t[1].c_str(),
                                                                  signAC.c_str());
      });
}

std::string TzelCFeSat::AssociarAssinaturaSignAC(int aNumeroSessao, const std::string& aCNPJContribuinte,
                                                 const std::string& aCNPJSoftwareHouse, const std::string& aSignAC) {
  const TzelEmUso::Entrada entrada = Entrar();
  CheckParamsSignAC(aNumeroSessao, aCNPJContribuinte, aCNPJSoftwareHouse, aSignAC);
  const std::string mensagem = aCNPJSoftwareHouse + aCNPJContribuinte;
  const auto t =
      ParaDriver(kAssociarAssinaturaSignAC, GetDiretorioLogErro(),
                 {{FCodigoAtivacao, kCampoCodigoAtivacao, true}, {mensagem, "CNPJs"}, {aSignAC, "assinatura SignAC"}});
  return Executar(kAssociarAssinaturaSignAC, aNumeroSessao, "", nullptr, [&](const std::string&) {
    return Entrada(FAssociarAssinatura, "AssociarAssinatura")(aNumeroSessao, t[0].c_str(), t[1].c_str(), t[2].c_str());
  });
}

void TzelCFeSat::ListarCertificados(TStringList* aList) {
  const TzelEmUso::Entrada entrada = EntrarDocumento();
  DoOnProgressLog("Iniciando a listagem dos certificados.");
  const std::string logErro = GetDiretorioLogErro();
  if (aList == nullptr) {
    throw EzelCFeSatParamsException("A lista do certificado não foi instanciada.", logErro);
  }
  try {
    const std::vector<std::string> nomes = GetGov().ListCertificates();
    aList->Clear();
    for (const std::string& nome : nomes) aList->Add(nome);
    DoOnProgressLog("Listagem dos certificados concluída.");
  } catch (const std::exception& e) {
    DoOnProgressLog(std::string("Problema ao listar os certificados: ") + e.what());
    throw EzelCFeSatListarCertificadosException(e.what(), logErro);
  }
}

}  // namespace zel
