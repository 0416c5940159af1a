// The component's configuration file: four INI sections, protected secrets.
// A load reads and checks everything, driver included, before it changes
// the component, so a failed load leaves it exactly as it was.
#include "cfesat/zelCFeSat.h"

#include <tuple>

#include "cfesat/zelCFeSatConverter.h"
#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatUtils.h"
#include "zel/platform/codepage.h"
#include "zel/platform/format.h"
#include "zel/platform/fs.h"
#include "zel/platform/strings.h"
#include "zel/platform/ini.h"
#include "zel/platform/secret.h"

namespace zel {

namespace {

constexpr const char* kCFESAT = "CFESAT";
constexpr const char* kPRINT = "CFESATPRINT";
constexpr const char* kNETWORK = "CFESATNETWORK";
constexpr const char* kMAIL = "MAIL";

bool EhBranco(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && EhBranco(s.front())) s.remove_prefix(1);
  while (!s.empty() && EhBranco(s.back())) s.remove_suffix(1);
  return s;
}

// Values the file cannot hold as they stand (a message of several lines, a
// network name in Latin-1) are written escaped.
std::string Codificar(const std::string& v) { return ini::EscapeValue(v); }

std::string Decodificar(const std::string& v) { return ini::UnescapeValue(v); }

// Earlier releases wrote each value as its bytes: a network name in Latin-1
// beside UTF-8 text. Such a file is read line by line: a key line that is
// not UTF-8 keeps its value as those very bytes (held in today's form), a
// comment that is not is read as windows-1252; any other line is refused.
std::string TextoDeVersaoAnterior(std::string_view bytes, const std::string& arquivo) {
  std::string texto;
  std::size_t numero = 0;
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t fim = bytes.find_first_of("\r\n", pos);
    if (fim == std::string_view::npos) fim = bytes.size();
    const std::string_view linha = bytes.substr(pos, fim - pos);
    pos = fim + (bytes.substr(fim, 2) == "\r\n" ? 2 : 1);
    ++numero;
    if (codepage::IsValidUtf8(linha)) {
      texto.append(linha).append("\n");
      continue;
    }
    const std::string_view aparado = Trim(linha);
    const std::size_t igual = linha.find('=');
    const std::string_view chave = igual == std::string_view::npos ? std::string_view() : Trim(linha.substr(0, igual));
    if (!aparado.empty() && (aparado.front() == ';' || aparado.front() == '#')) {
      texto.append(codepage::Cp1252ToUtf8(linha)).append("\n");
    } else if (!chave.empty() && aparado.front() != '[' && codepage::IsValidUtf8(chave)) {
      texto.append(chave).append("=").append(Codificar(std::string(Trim(linha.substr(igual + 1))))).append("\n");
    } else {
      throw Exception("Não foi possível ler o arquivo " + arquivo + ": a linha " + std::to_string(numero) +
                      " não é UTF-8 como o resto do texto");
    }
  }
  return texto;
}

// The text of a configuration file: as every text file is read, or, for one
// that mixes UTF-8 with other bytes and has no byte-order mark, as an
// earlier release wrote it.
std::string TextoDaConfiguracao(std::string_view bytes, const std::string& arquivo) {
  const bool marca =
      bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  if (!marca && codepage::GuessTextEncoding(bytes) == codepage::TextEncoding::kMixed) {
    return TextoDeVersaoAnterior(bytes, arquivo);
  }
  return codepage::DecodeFileText(bytes, "o arquivo " + arquivo);
}

// An escaped NUL would cut the value wherever it is used as a C string (a
// driver's name loaded as the part before it): refused naming the key.
std::string SemNul(std::string valor, const char* secao, const char* chave) {
  if (valor.find('\0') != std::string::npos) {
    throw Exception(Format("O valor da chave %s da seção [%s] contém o caractere NUL (\\x00)", {chave, secao}));
  }
  return valor;
}

std::string Ler(ini::TCustomIniFile& ini, const char* secao, const char* chave, const std::string& padrao) {
  return SemNul(Decodificar(ini.ReadString(secao, chave, Codificar(padrao))), secao, chave);
}

// What a load refuses is never written: a file the save makes always loads.
void Gravar(ini::TCustomIniFile& ini, const char* secao, const char* chave, const std::string& valor) {
  ini.WriteString(secao, chave, Codificar(SemNul(valor, secao, chave)));
}

// Protected keys: a marked value must decrypt for this very key; a plain one
// is taken as it stands.
std::string LerSegredo(ini::TCustomIniFile& ini, const char* secao, const char* chave, const std::string& padrao) {
  const std::string lido = ini.ReadString(secao, chave, "");
  if (!ini.ValueExists(secao, chave)) return padrao;
  return secret::IsProtected(lido) ? secret::Unprotect(lido, secao, chave) : SemNul(Decodificar(lido), secao, chave);
}

void GravarSegredo(ini::TCustomIniFile& ini, const char* secao, const char* chave, const std::string& valor) {
  ini.WriteString(secao, chave, secret::Protect(valor, secao, chave));
}

}  // namespace

// Everything a load sets, read before any of it is applied.
struct TzelCFeSat::ConfiguracaoLida {
  std::string templates, esquemas, log, logErro, copiaSeguranca, nomeDll, codigoAtivacao, cnpjSoftwareHouse,
      cnpjContribuinte, nomeCertificado, uf;
  bool validarEsquema = false;
  bool emuladorSefaz = false;
  TConfigImpressaoCFe impressao;
  TInterfaceRede rede;
  TzelEmailSettings email;
};

std::string TzelCFeSat::GetINIFilePath(const std::string& aPath, bool aParaSalvar) const {
  const std::string exe = GetActualDir();
  if (aPath.empty()) return exe + "cfesatConfig.ini";
  const std::string path = fs::NormalizeDelimiters(aPath);
  if (fs::FileExists(path)) return path;
  const std::string pasta = fs::ExtractFilePath(path);
  const std::string nome = path.substr(pasta.size());
  if (!nome.empty() && !pasta.empty() && zelDirectoryExists(pasta)) return path;
  if (!nome.empty() && fs::FileExists(exe + nome)) return exe + nome;
  if (!aParaSalvar) return exe + "cfesatConfig.ini";
  // A save never lands on the default file unless that one is named: a name
  // found nowhere is written beside the executable, where a load finds it.
  if (nome.empty()) {
    throw EzelCFeSatConfigINIException(Format("O caminho %s não nomeia um arquivo", {aPath}), GetDiretorioLogErro());
  }
  return exe + nome;
}

void TzelCFeSat::LerConfiguracoes(ini::TCustomIniFile& ini, ConfiguracaoLida& c) {
  c.templates = Ler(ini, kCFESAT, "DiretorioTemplates", "Templates/");
  c.esquemas = Ler(ini, kCFESAT, "DiretorioEsquemas", "Esquemas/");
  c.log = Ler(ini, kCFESAT, "DiretorioLog", "Log/");
  c.logErro = Ler(ini, kCFESAT, "DiretorioLogErro", "");
  c.copiaSeguranca = Ler(ini, kCFESAT, "DiretorioCopiaSeguranca", "CopiaSeguranca/");
  c.nomeDll = Ler(ini, kCFESAT, "NomeDllSat", "");
  c.codigoAtivacao = LerSegredo(ini, kCFESAT, "CodigoAtivacao", "");
  c.cnpjSoftwareHouse = Ler(ini, kCFESAT, "CnpjSoftwareHouse", "");
  c.cnpjContribuinte = Ler(ini, kCFESAT, "CnpjContribuinte", "");
  c.nomeCertificado = Ler(ini, kCFESAT, "NomeCertificado", "");
  c.validarEsquema = ini.ReadBool(kCFESAT, "ValidarEsquemaAntesEnvio", false);
  c.emuladorSefaz = ini.ReadBool(kCFESAT, "UtilizarEmuladorSefaz", false);
  c.uf = Ler(ini, kCFESAT, "UF", "SP");

  // "Current" defaults come from the component's own settings.
  if (FConfigImpressaoCFe) c.impressao = *FConfigImpressaoCFe;
  TConfigImpressaoCFe& p = c.impressao;
  p.setLogotipoEmitente(Ler(ini, kPRINT, "LogotipoEmitente", ""));
  p.SetLineDelimiter(Ler(ini, kPRINT, "LineDelimiter", p.LineDelimiter()));
  p.setQtdeCopias(ini.ReadInteger(kPRINT, "QtdeCopias", 1));
  p.SetModeloImpressao(Ler(ini, kPRINT, "ModeloImpressao", p.GetModeloImpressao()));
  p.SetParamsAvancados(Ler(ini, kPRINT, "ParamsAvancados", p.ParamsAvancados()));
  p.SetExibirDetalhamento(ini.ReadBool(kPRINT, "ExibirDetalhamento", p.ExibirDetalhamento()));

  c.rede = *FInterfaceDeRede;
  TInterfaceRede& r = c.rede;
  r.SetTipoInter(Ler(ini, kNETWORK, "TipoInter", r.TipoInter()));
  r.SetSSID(Ler(ini, kNETWORK, "SSID", r.SSID()));
  r.SetSeg(Ler(ini, kNETWORK, "Seg", r.Seg()));
  r.SetCodigo(LerSegredo(ini, kNETWORK, "Codigo", r.Codigo()));
  r.SetTipoLan(Ler(ini, kNETWORK, "TipoLan", r.TipoLan()));
  r.SetLanIP(Ler(ini, kNETWORK, "LanIP", r.LanIP()));
  r.SetLanMask(Ler(ini, kNETWORK, "LanMask", r.LanMask()));
  r.SetLanGW(Ler(ini, kNETWORK, "LanGW", r.LanGW()));
  r.SetLanDNS1(Ler(ini, kNETWORK, "LanDNS1", r.LanDNS1()));
  r.SetLanDNS2(Ler(ini, kNETWORK, "LanDNS2", r.LanDNS2()));
  r.SetUsuario(Ler(ini, kNETWORK, "Usuario", r.Usuario()));
  r.SetSenha(LerSegredo(ini, kNETWORK, "Senha", r.Senha()));
  r.SetProxy(Ler(ini, kNETWORK, "Proxy", r.Proxy()));
  r.SetProxy_ip(Ler(ini, kNETWORK, "Proxy_ip", r.Proxy_ip()));
  r.SetProxy_porta(Ler(ini, kNETWORK, "Proxy_porta", r.Proxy_porta()));
  r.SetProxy_user(Ler(ini, kNETWORK, "Proxy_user", r.Proxy_user()));
  r.SetProxy_senha(LerSegredo(ini, kNETWORK, "Proxy_senha", r.Proxy_senha()));

  TzelEmailSettings& e = c.email;
  e.SetServidorSmtp(Ler(ini, kMAIL, "ServidorSmtp", ""));
  e.SetEmailRemetente(Ler(ini, kMAIL, "EmailRemetente", ""));
  e.setEmailDestinatario(Ler(ini, kMAIL, "EmailDestinatario", ""));
  e.SetAssunto(Ler(ini, kMAIL, "Assunto", ""));
  e.SetMensagem(Ler(ini, kMAIL, "Mensagem", ""));
  e.SetUsuario(Ler(ini, kMAIL, "Usuario", ""));
  e.SetSenha(LerSegredo(ini, kMAIL, "Senha", ""));
  e.SetPorta(ini.ReadInteger(kMAIL, "Porta", 0));
  e.SetAutenticacao(ini.ReadBool(kMAIL, "Autenticacao", false));
  e.SetTimeOut(ini.ReadInteger(kMAIL, "TimeOut", 30000));
  e.SetCCo(Ler(ini, kMAIL, "CCo", ""));
  e.SetCC(Ler(ini, kMAIL, "CC", ""));
  e.SetConteudoHtml(ini.ReadBool(kMAIL, "ConteudoHtml", false));
  e.SetAnexarImpressao(ini.ReadBool(kMAIL, "AnexarImpressaoPDF", true));
}

void TzelCFeSat::TrocarDll(const std::string& aNomeDll) {
  const auto entradas = [this] {
    return std::tie(FAtivarSat, FConsultarSat, FBloquearSat, FDesbloquearSat, FTesteFimAFim,
                    FConsultarStatusOperacional, FConsultarNumeroSessao, FConfigurarInterfaceDeRede, FExtrairLogs,
                    FEnviarDadosVenda, FCancelarUltimaVenda, FTrocarCodigoDeAtivacao, FComunicarCertificadoICPBRASIL,
                    FAssociarAssinatura, FAtualizarSoftwareSAT);
  };
  // The loaded library and its entries stay aside until the new one has
  // every function; the old one is released only then.
  const auto entradasAnteriores = std::apply([](auto... p) { return std::make_tuple(p...); }, entradas());
  sys::DynLib anterior = std::move(FHandleDll);
  std::string nomeAnterior = aNomeDll;
  std::swap(nomeAnterior, FNomeDllSat);
  try {
    LoadDllFunctions();
  } catch (...) {
    ReleaseDll();
    FHandleDll = std::move(anterior);
    entradas() = entradasAnteriores;
    FNomeDllSat = std::move(nomeAnterior);
    throw;
  }
}

void TzelCFeSat::AplicarConfiguracoes(const ConfiguracaoLida& c) {
  SetDiretorioTemplates(c.templates);
  SetDiretorioEsquemas(c.esquemas);
  SetDiretorioLog(c.log);
  SetDiretorioLogErro(c.logErro);
  SetDiretorioCopiaSeguranca(c.copiaSeguranca);
  SetCodigoAtivacao(c.codigoAtivacao);
  SetCnpjSoftwareHouse(c.cnpjSoftwareHouse);
  SetCnpjContribuinte(c.cnpjContribuinte);
  FNomeCertificado.SetText(c.nomeCertificado);
  SetValidarEsquemaAntesEnvio(c.validarEsquema);
  SetUtilizarEmuladorSefaz(c.emuladorSefaz);
  SetUF(c.uf);
  // Into the objects the host may already hold references to.
  GetConfigImpressaoCFe() = c.impressao;
  GetConversor().SetDiretorioTemplates(GetDiretorioTemplates());
  *FInterfaceDeRede = c.rede;
  GetEmailSettings() = c.email;
}

void TzelCFeSat::CarregarConfiguracoes(ini::TCustomIniFile& ini, const std::string& aFinalizou) {
  ConfiguracaoLida lida;
  {
    // One version of the file, however often another program saves it meanwhile.
    ini::ReadScope leitura(ini);
    LerConfiguracoes(ini, lida);
  }
  DoOnProgressLog(aFinalizou);
  TrocarDll(lida.nomeDll);
  AplicarConfiguracoes(lida);
}

void TzelCFeSat::SalvarConfiguracoes(ini::TCustomIniFile& ini) {
  Gravar(ini, kCFESAT, "DiretorioTemplates", GetDiretorioTemplates());
  Gravar(ini, kCFESAT, "DiretorioEsquemas", GetDiretorioEsquemas());
  Gravar(ini, kCFESAT, "DiretorioLog", GetDiretorioLog());
  Gravar(ini, kCFESAT, "DiretorioLogErro", GetDiretorioLogErro());
  Gravar(ini, kCFESAT, "DiretorioCopiaSeguranca", GetDiretorioCopiaSeguranca());
  Gravar(ini, kCFESAT, "NomeDllSat", FNomeDllSat);
  GravarSegredo(ini, kCFESAT, "CodigoAtivacao", FCodigoAtivacao);
  Gravar(ini, kCFESAT, "CnpjSoftwareHouse", FCnpjSoftwareHouse);
  Gravar(ini, kCFESAT, "CnpjContribuinte", FCnpjContribuinte);
  // One line per name, so two names never merge into one when read back.
  std::string nomes;
  for (int i = 0; i < FNomeCertificado.Count(); ++i) nomes += (i ? "\n" : "") + FNomeCertificado[i];
  Gravar(ini, kCFESAT, "NomeCertificado", nomes);
  Gravar(ini, kCFESAT, "UF", FUF);
  ini.WriteBool(kCFESAT, "ValidarEsquemaAntesEnvio", FValidarEsquemaAntesEnvio);
  ini.WriteBool(kCFESAT, "UtilizarEmuladorSefaz", FUtilizarEmuladorSefaz);

  TConfigImpressaoCFe& p = GetConfigImpressaoCFe();
  Gravar(ini, kPRINT, "LogotipoEmitente", p.LogotipoEmitente());
  Gravar(ini, kPRINT, "ModeloImpressao", p.GetModeloImpressao());
  Gravar(ini, kPRINT, "LineDelimiter", p.LineDelimiter());
  ini.WriteInteger(kPRINT, "QtdeCopias", p.QtdeCopias());
  Gravar(ini, kPRINT, "ParamsAvancados", p.ParamsAvancados());
  ini.WriteBool(kPRINT, "ExibirDetalhamento", p.ExibirDetalhamento());

  const TInterfaceRede& r = *FInterfaceDeRede;
  Gravar(ini, kNETWORK, "TipoInter", r.TipoInter());
  Gravar(ini, kNETWORK, "SSID", r.SSID());
  Gravar(ini, kNETWORK, "Seg", r.Seg());
  GravarSegredo(ini, kNETWORK, "Codigo", r.Codigo());
  Gravar(ini, kNETWORK, "TipoLan", r.TipoLan());
  Gravar(ini, kNETWORK, "LanIP", r.LanIP());
  Gravar(ini, kNETWORK, "LanMask", r.LanMask());
  Gravar(ini, kNETWORK, "LanGW", r.LanGW());
  Gravar(ini, kNETWORK, "LanDNS1", r.LanDNS1());
  Gravar(ini, kNETWORK, "LanDNS2", r.LanDNS2());
  Gravar(ini, kNETWORK, "Usuario", r.Usuario());
  GravarSegredo(ini, kNETWORK, "Senha", r.Senha());
  Gravar(ini, kNETWORK, "Proxy", r.Proxy());
  Gravar(ini, kNETWORK, "Proxy_ip", r.Proxy_ip());
  Gravar(ini, kNETWORK, "Proxy_porta", r.Proxy_porta());
  Gravar(ini, kNETWORK, "Proxy_user", r.Proxy_user());
  GravarSegredo(ini, kNETWORK, "Proxy_senha", r.Proxy_senha());

  const TzelEmailSettings& e = GetEmailSettings();
  Gravar(ini, kMAIL, "ServidorSmtp", e.ServidorSmtp());
  Gravar(ini, kMAIL, "EmailRemetente", e.EmailRemetente());
  Gravar(ini, kMAIL, "Assunto", e.Assunto());
  Gravar(ini, kMAIL, "Mensagem", e.Mensagem());
  Gravar(ini, kMAIL, "Usuario", e.Usuario());
  GravarSegredo(ini, kMAIL, "Senha", e.Senha());
  ini.WriteInteger(kMAIL, "TimeOut", e.TimeOut());
  Gravar(ini, kMAIL, "EmailDestinatario", e.EmailDestinatario());
  Gravar(ini, kMAIL, "CCo", e.CCo());
  Gravar(ini, kMAIL, "CC", e.CC());
  ini.WriteBool(kMAIL, "Autenticacao", e.Autenticacao());
  ini.WriteInteger(kMAIL, "Porta", e.Porta());
  ini.WriteBool(kMAIL, "ConteudoHtml", e.ConteudoHtml());
  ini.WriteBool(kMAIL, "AnexarImpressaoPDF", e.AnexarImpressaoPDF());
}

void TzelCFeSat::LoadConfig(const std::string& aConfigFile) {
  const TzelEmUso::Entrada entrada = Entrar();
  try {
    DoOnProgressLog("Carregando configurações. " + aConfigFile);
    const std::string caminho = GetINIFilePath(aConfigFile);
    // Something else at the name (a FIFO) is refused by the read, saying what it is.
    if (!fs::Exists(caminho)) {
      throw EzelCFeSatConfigINIException(Format("Arquivo %s não foi encontrado", {caminho}), GetDiretorioLogErro());
    }
    std::unique_ptr<ini::TCustomIniFile> arquivo;
    const std::string bytes = fs::ReadFile(caminho);
    if (const std::string texto = TextoDaConfiguracao(bytes, caminho); texto != bytes) {
      // Not UTF-8 as it stands: read from its text, not again from the disk.
      arquivo = std::make_unique<ini::TMemIniFile>(caminho, texto);
    } else {
      arquivo = std::make_unique<ini::TIniFile>(caminho);
    }
    CarregarConfiguracoes(*arquivo, "Finalizou carregamento das configurações. " + aConfigFile);
    FConfigINI = std::move(arquivo);
  } catch (const std::exception& e) {
    throw EzelCFeSatLoadConfigException(std::string("Problema ao carregar configurações: ") + e.what(),
                                        GetDiretorioLogErro());
  }
}

void TzelCFeSat::LoadConfig(ini::TCustomIniFile* aIniContent) {
  const TzelEmUso::Entrada entrada = Entrar();
  try {
    DoOnProgressLog("Carregando configurações.");
    if (aIniContent == nullptr) {
      throw EzelCFeSatConfigINIException("O parâmetro não pode ser nil para realizar o LoadConfig",
                                         GetDiretorioLogErro());
    }
    // The caller's object is only read, never kept nor freed.
    CarregarConfiguracoes(*aIniContent, "Finalizou carregamento das configurações.");
    FConfigINI = std::make_unique<ini::TMemIniFile>();
  } catch (const std::exception& e) {
    throw EzelCFeSatLoadConfigException(std::string("Problema ao carregar configurações: ") + e.what(),
                                        GetDiretorioLogErro());
  }
}

void TzelCFeSat::SaveConfig(const std::string& aConfigFile) {
  const TzelEmUso::Entrada entrada = Entrar();
  try {
    DoOnProgressLog("Salvando configurações. " + aConfigFile);
    FConfigINI.reset();
    const std::string caminho = GetINIFilePath(aConfigFile, /*aParaSalvar=*/true);
    // What is written never depends on reading the old file: its other
    // sections and comments are kept when it reads as text, else it is
    // written anew. Something else at the name (a FIFO) is refused.
    std::string texto;
    if (fs::Exists(caminho)) {
      const std::string antigo = fs::ReadFile(caminho);
      try {
        texto = TextoDaConfiguracao(antigo, caminho);
      } catch (const Exception&) {
        texto.clear();
      }
    }
    auto arquivo = std::make_unique<ini::TMemIniFile>(caminho, texto);
    {
      ini::UpdateScope gravacao(*arquivo);
      SalvarConfiguracoes(*arquivo);
      gravacao.Commit();
    }
    // One whole-file write: a save cut short by a kill leaves the old
    // configuration, never one mixed from two.
    arquivo->UpdateFile();
    FConfigINI = std::move(arquivo);
    DoOnProgressLog("Finalizou salvamento das configurações. " + aConfigFile);
  } catch (const std::exception& e) {
    throw EzelCFeSatSaveConfigException(std::string("Problema ao salvar configurações: ") + e.what(),
                                        GetDiretorioLogErro());
  }
}

void TzelCFeSat::SaveConfig(ini::TCustomIniFile* aIniContent) {
  const TzelEmUso::Entrada entrada = Entrar();
  try {
    DoOnProgressLog("Salvando configurações.");
    if (aIniContent == nullptr) {
      throw EzelCFeSatConfigINIException("Parâmetro não pode ser nil para realizar o SaveConfig", "");
    }
    FConfigINI.reset();
    try {
      ini::UpdateScope gravacao(*aIniContent);
      SalvarConfiguracoes(*aIniContent);
      gravacao.Commit();
      DoOnProgressLog("Finalizou salvamento das configurações.");
    } catch (...) {
      FConfigINI = std::make_unique<ini::TMemIniFile>();
      throw;
    }
    FConfigINI = std::make_unique<ini::TMemIniFile>();
  } catch (const std::exception& e) {
    throw EzelCFeSatSaveConfigException(std::string("Problema ao salvar configurações: ") + e.what(),
                                        GetDiretorioLogErro());
  }
}

}  // namespace zel
