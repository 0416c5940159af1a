// TzelCFeSat: properties, lifecycle, driver binding and the parameter check.
#include "cfesat/zelCFeSat.h"

#include <algorithm>

#include "cfesat/zelCFeSatConverter.h"
#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatImpressor.h"
#include "cfesat/zelCFeSatUtils.h"
#include "zel/platform/fs.h"
#include "zel/platform/ini.h"
#include "zelgov/zelGovX.h"

namespace zel {

namespace {

// The range test touches only a to z, so the bytes of accented UTF-8 letters pass unchanged and
// the locale plays no part: "sp" becomes "SP".
std::string UpperAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; });
  return s;
}

// Folder part (up to and including the last delimiter) of the expanded path.
std::string FolderOf(const std::string& value) { return fs::ExtractFilePath(ExpandPath(value)); }

// The log, error-log and backup folders are the folders named, with or
// without a trailing delimiter, also while they do not exist yet: they are
// made when first needed.
std::string NamedFolder(const std::string& value) {
  // "Log" and "Log/" give the same folder here, while FolderOf would drop a last part that has no
  // delimiter after it. An empty expansion stays empty, as adding the slash would turn it into the
  // root folder.
  std::string folder = ExpandPath(value);
  if (!folder.empty() && !fs::IsDelimiter(folder.back())) folder += '/';
  return folder;
}

// The log, error-log and backup folders: they hold buyers' documents.
void CreateFolderOf(const std::string& value) {
  // An empty value makes the getter fall back to its default, so there is no named folder to make
  // yet.
  if (value.empty()) return;
  try {
    const std::string path = ExpandPath(value);
    // The private mode goes only to folders made here; one that already exists is left as it is.
    if (!zelDirectoryExists(path)) fs::ForceDirectories(path, fs::kPrivateFolder);
  } catch (...) {
    // Not reported here: the failure shows when a file is written there.
  }
}

// Number of characters of a UTF-8 text.
std::size_t CharCount(const std::string& s) {
  // Bytes of the form 10xxxxxx continue a character and are not counted: "ação" is 6 bytes but 4
  // characters.
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A refusal as the component's exception; its error-log line is written by
// the guard, which bounds a burst of them.
class Recusada final : public EzelCFeSatException {
 public:
  // The name passed last is the base class's, so the refusal presents itself as
  // EzelCFeSatException, and a handler for that class catches it.
  explicit Recusada(const std::string& aMensagem)
      : EzelCFeSatException(aMensagem, "", nullptr, "EzelCFeSatException") {}
};

}  // namespace

// FEmUso gets two callbacks: one throws the refusal, the other writes its log line. The second
// captures this and asks for the folder when it runs, so a log folder changed later is honoured;
// it also ties the guard to this object's address.
TzelCFeSat::TzelCFeSat()
    : FInterfaceDeRede(std::make_unique<TInterfaceRede>()),
      FCFeSatConverter(std::make_unique<TzelCFeSatConverter>()),
      FEmUso([](const std::string& aMensagem) { throw Recusada(aMensagem); },
             [this](const std::string& aLinha) {
               WriteErrorLogLine(GetDiretorioLogErro(), "cfesat_exception.log", "EzelCFeSatException", aLinha);
             }) {}

TzelCFeSat::~TzelCFeSat() {
  // The order of release is spelled out here instead of being left to member order. The converter
  // may hold a progress callback that captures this, and the driver library goes last.
  FCFeSatConverter.reset();
  FConfigINI.reset();
  FCFeSatPrint.reset();
  FGov.reset();
  ReleaseDll();
}

// Callers must keep the returned guard in a named local, so that it lasts until their method ends;
// an unnamed result would be destroyed at once.
TzelEmUso::Entrada TzelCFeSat::Entrar(TzelEmUso::Tipo aTipo) { return TzelEmUso::Entrada(FEmUso, aTipo); }

void TzelCFeSat::ConfigurarConversor(TzelCFeSatConverter& aConversor) {
  aConversor.SetDiretorioLogErro(GetDiretorioLogErro());
  aConversor.SetDiretorioTemplates(GetDiretorioTemplates());
  // Through DoOnProgressLog, so a handler's call back is seen.
  TOnProgressLog progresso;
  // With no handler set, the empty function is still passed on, which clears a callback left from
  // an earlier configuration.
  if (FOnProgressLog) progresso = [this](const std::string& aMensagem) { DoOnProgressLog(aMensagem); };
  aConversor.SetOnProgressLog(std::move(progresso));
}

TzelCFeSatConverter& TzelCFeSat::GetConversor() {
  if (!FCFeSatConverter) FCFeSatConverter = std::make_unique<TzelCFeSatConverter>();
  // Settings are pushed at each fetch, so a folder or handler changed since the last conversion
  // reaches the converter that is being reused.
  ConfigurarConversor(*FCFeSatConverter);
  return *FCFeSatConverter;
}

std::string TzelCFeSat::ConverterLoteParaXml(const std::string& ArquivoLoteTx2, TVersaoEsquema aVersaoEsquema) {
  const TzelEmUso::Entrada entrada = EntrarDocumento();
  try {
    DoOnProgressLog("Iniciando conversão do lote para XML");
    std::string lote;
    if (FConvertendo) {
      // Called from an event of a conversion in progress: the other batch
      // gets a converter of its own, the first one's state stays untouched.
      TzelCFeSatConverter conversor;
      // The temporary converter starts with none of the component's settings, so it needs the same
      // folders and progress callback as the shared one.
      ConfigurarConversor(conversor);
      lote = conversor.ConverterTx2ParaXml(ArquivoLoteTx2, aVersaoEsquema);
    } else {
      // Raised before the conversion starts, so a progress handler that converts another batch
      // takes the branch above.
      FConvertendo = true;
      const struct Fim {
        bool& flag;
        // Runs on exceptions too. Otherwise one failed batch would leave the flag up, and later
        // calls would go on using temporary converters.
        ~Fim() { flag = false; }
      } fim{FConvertendo};
      lote = GetConversor().ConverterTx2ParaXml(ArquivoLoteTx2, aVersaoEsquema);
    }
    DoOnProgressLog("Finalizando conversão do lote para XML");
    return lote;
  } catch (const EzelCFeSatDataSetException&) {
    // Data and converter errors keep their own class for the caller to catch; the last handler
    // wraps other standard exceptions in the batch exception.
    throw;
  } catch (const EzelCFeSatConverterException&) {
    throw;
  } catch (const std::exception& e) {
    throw EzelCFeSatConverterLoteParaXmlException(std::string("Problema ao converter lote para XML: ") + e.what(),
                                                  GetDiretorioLogErro());
  }
}

// Properties -----------------------------------------------------------------------

TConfigImpressaoCFe& TzelCFeSat::GetConfigImpressaoCFe() {
  // Made on first use. The reference returned stays valid until SetConfigImpressaoCFe puts another
  // object in its place.
  if (!FConfigImpressaoCFe) FConfigImpressaoCFe = std::make_unique<TConfigImpressaoCFe>();
  return *FConfigImpressaoCFe;
}

void TzelCFeSat::SetConfigImpressaoCFe(std::unique_ptr<TConfigImpressaoCFe> aValue) {
  const TzelEmUso::Entrada entrada = Entrar();
  if (aValue) FConfigImpressaoCFe = std::move(aValue);
}

void TzelCFeSat::SetConfiguracaoInterfaceDeRede(std::unique_ptr<TInterfaceRede> aValue) {
  const TzelEmUso::Entrada entrada = Entrar();
  // Null is ignored, which keeps this pointer non-null from the constructor on; loading and saving
  // the configuration dereference it without a test.
  if (aValue) FInterfaceDeRede = std::move(aValue);
}

TzelEmailSettings& TzelCFeSat::GetEmailSettings() {
  if (!FEmailSettings) FEmailSettings = std::make_unique<TzelEmailSettings>();
  return *FEmailSettings;
}

void TzelCFeSat::SetNomeDllSat(const std::string& aValue) {
  const TzelEmUso::Entrada entrada = Entrar();
  // The old library and its entries go before the name changes, so the next CheckDriverFile finds
  // nothing loaded and binds the new name. Setting the same name again also unloads.
  ReleaseDll();
  FNomeDllSat = aValue;
}

void TzelCFeSat::SetUF(const std::string& aValue) {
  const TzelEmUso::Entrada entrada = Entrar();
  FUF = UpperAscii(aValue);
}

std::string TzelCFeSat::GetDiretorioTemplates() {
  // The default is stored in the field, not just returned, which is why this getter is not const.
  if (FDiretorioTemplates.empty()) FDiretorioTemplates = "Templates/";
  return FolderOf(FDiretorioTemplates);
}

std::string TzelCFeSat::GetDiretorioEsquemas() {
  if (FDiretorioEsquemas.empty()) FDiretorioEsquemas = "Esquemas/";
  return FolderOf(FDiretorioEsquemas);
}

std::string TzelCFeSat::GetDiretorioLog() {
  if (FDiretorioLog.empty()) FDiretorioLog = "Log/";
  return NamedFolder(FDiretorioLog);
}

std::string TzelCFeSat::GetDiretorioLogErro() const {
  // Unlike the other folder getters, this one leaves an empty field empty and works out the
  // default at each call, so it can stay const.
  return FDiretorioLogErro.empty() ? GetDiretorioLogErroPadrao() : NamedFolder(FDiretorioLogErro);
}

std::string TzelCFeSat::GetDiretorioCopiaSeguranca() {
  if (FDiretorioCopiaSeguranca.empty()) FDiretorioCopiaSeguranca = "CopiaSeguranca/";
  return NamedFolder(FDiretorioCopiaSeguranca);
}

void TzelCFeSat::SetDiretorioLog(const std::string& aValue) {
  const TzelEmUso::Entrada entrada = Entrar();
  // A folder that cannot be made does not stop the assignment: CreateFolderOf swallows the failure
  // and the value is stored all the same.
  CreateFolderOf(aValue);
  FDiretorioLog = aValue;
}

void TzelCFeSat::SetDiretorioLogErro(const std::string& aValue) {
  const TzelEmUso::Entrada entrada = Entrar();
  CreateFolderOf(aValue);
  FDiretorioLogErro = aValue;
}

void TzelCFeSat::SetDiretorioCopiaSeguranca(const std::string& aValue) {
  const TzelEmUso::Entrada entrada = Entrar();
  CreateFolderOf(aValue);
  FDiretorioCopiaSeguranca = aValue;
}

// Events and server ----------------------------------------------------------------------

void TzelCFeSat::ChamarTratador(const char* aEvento, const std::function<void()>& aTratador) {
  // Marks the time spent in the host's handler, so the guard can tell calls made from inside an
  // event.
  const TzelEmUso::Evento evento(FEmUso);
  // A call the handler makes stops on its own handlers' failures.
  const struct Restaurar {
    bool& flag;
    // Holds a copy of the flag taken before it is cleared below; the destructor puts it back even
    // when the handler throws.
    bool valor;
    ~Restaurar() { flag = valor; }
  } restaurar{FAposAssinatura, FAposAssinatura};
  FAposAssinatura = false;
  // With the flag down, a handler's exception reaches the caller and stops the operation. With it
  // up, the exception is logged under the event's name and the operation goes on.
  if (!restaurar.valor) {
    aTratador();
    return;
  }
  // This text stays for exceptions not derived from std::exception, which carry no message to
  // read.
  std::string causa = "erro desconhecido";
  try {
    aTratador();
    return;
  } catch (const std::exception& e) {
    causa = e.what();
  } catch (...) {
  }
  WriteErrorLogLine(GetDiretorioLogErro(), "cfesat_exception.log", aEvento,
                    std::string("Exceção no tratador do evento ") + aEvento + " ignorada: " + causa);
}

void TzelCFeSat::DoOnProgressLog(const std::string& aLogMessage) {
  if (FOnProgressLog) ChamarTratador("OnProgressLog", [&] { FOnProgressLog(aLogMessage); });
}

void TzelCFeSat::DoOnLog(const std::string& aNome, const std::string& aNumeroSessao, const std::string& aFileName,
                         const std::string& aContent) {
  // This event does not go through ChamarTratador, so its handler's exceptions reach the caller
  // whatever the state of FAposAssinatura.
  if (!FOnLog) return;
  const TzelEmUso::Evento evento(FEmUso);
  FOnLog(aNome, aNumeroSessao, aFileName, aContent);
}

void TzelCFeSat::DoOnXmlCopiaSeguranca(const std::string& aFileName) {
  if (FOnXmlCopiaSeguranca) ChamarTratador("OnXmlCopiaSeguranca", [&] { FOnXmlCopiaSeguranca(aFileName); });
}

TzelGovX& TzelCFeSat::GetGov() {
  // The object must exist before the two calls below, which dereference FGov. They run at each
  // fetch, so certificate and mail changes on the component arrive before use.
  if (!FGov) FGov = std::make_unique<TzelGovX>();
  ConfigurarPropriedades();
  ConfigurarEmailSettings();
  return *FGov;
}

void TzelCFeSat::ConfigurarPropriedades() { FGov->SignerSettings().CertificateName = FNomeCertificado.Text(); }

void TzelCFeSat::ConfigurarEmailSettings() {
  // These fields are overwritten at each GetGov, so a value set directly on the FGov side lasts
  // only until the next fetch. Lasting changes belong in the component's own mail settings.
  const TzelEmailSettings& e = GetEmailSettings();
  TzelGovEmailSettings& s = FGov->EmailSettings();
  s.SenderEmail = e.GetEmailRemetente();
  s.Server = e.GetServidorSmtp();
  s.Login = e.GetUsuario();
  s.Password = e.GetSenha();
  s.Subject = e.GetAssunto();
  s.Message = e.GetMensagem();
  s.Port = e.GetPorta();
  s.Authentication = e.GetAutenticacao();
  s.BCC = e.GetCCo();
  s.CC = e.GetCC();
  s.Timeout = e.GetTimeOut();
  s.isContentHTML = e.GetConteudoHtml();
}

// Driver library ---------------------------------------------------------------------------

void TzelCFeSat::ReleaseDll() {
  // No entry may ever point into a released library.
  FAtivarSat = nullptr;
  // An entry added to the driver interface must be added here, in the table of LoadDllFunctions
  // and in the tuple of TrocarDll, or it would survive an unload or a rolled-back change of
  // driver.
  FConsultarSat = nullptr;
  FBloquearSat = nullptr;
  FDesbloquearSat = nullptr;
  FTesteFimAFim = nullptr;
  FConsultarStatusOperacional = nullptr;
  FConsultarNumeroSessao = nullptr;
  FConfigurarInterfaceDeRede = nullptr;
  FExtrairLogs = nullptr;
  FEnviarDadosVenda = nullptr;
  FCancelarUltimaVenda = nullptr;
  FTrocarCodigoDeAtivacao = nullptr;
  FComunicarCertificadoICPBRASIL = nullptr;
  FAssociarAssinatura = nullptr;
  FAtualizarSoftwareSAT = nullptr;
  FHandleDll.Unload();
}

void TzelCFeSat::DetectFunctionDll(const char* aName, void** aEntry) {
  const std::string logErro = GetDiretorioLogErro();
  if (FNomeDllSat.empty()) {
    throw EzelCFeSatNomeDllVazioException("O nome da dll não foi configurado.", logErro);
  }
  // The first lookup loads the library and the following ones reuse it, so the name matters only
  // while nothing is loaded.
  if (!FHandleDll.Loaded()) {
    std::string name = fs::NormalizeDelimiters(FNomeDllSat);
    // A bare name that names a file here is that file (as the parameter check
    // sees it), not one found on the library path.
    if (name.find('/') == std::string::npos && fs::FileExists(name)) name = "./" + name;
    if (!FHandleDll.Load(name)) {
      // The fixed sentence, then which file it was.
      throw EzelCFeSatLoadDLLFunctionsException(
          "Não foi possível carregar a DLL. Verifique o nome da DLL informada: " + FNomeDllSat, logErro);
    }
  }
  *aEntry = FHandleDll.Symbol(aName);
  // No function is optional: a driver that lacks one of those in the table is refused, and the
  // message names the function.
  if (*aEntry == nullptr) {
    throw EzelCFeSatLoadDLLFunctionsException(std::string("Não encontrou a função ") + aName + " na DLL " + FNomeDllSat,
                                              logErro);
  }
}

void TzelCFeSat::LoadDllFunctions() {
  const TzelEmUso::Entrada entrada = Entrar();
  struct Entry {
    const char* name;
    void** slot;
  };
  // Function pointers are stored through void** (POSIX guarantees the
  // object/function pointer sizes agree for dlsym).
  const Entry entries[] = {
      {"AtivarSAT", reinterpret_cast<void**>(&FAtivarSat)},
      {"BloquearSAT", reinterpret_cast<void**>(&FBloquearSat)},
      {"TesteFimAFim", reinterpret_cast<void**>(&FTesteFimAFim)},
      {"ConsultarStatusOperacional", reinterpret_cast<void**>(&FConsultarStatusOperacional)},
      {"ConsultarNumeroSessao", reinterpret_cast<void**>(&FConsultarNumeroSessao)},
      {"ConfigurarInterfaceDeRede", reinterpret_cast<void**>(&FConfigurarInterfaceDeRede)},
      {"DesbloquearSAT", reinterpret_cast<void**>(&FDesbloquearSat)},
      {"ConsultarSAT", reinterpret_cast<void**>(&FConsultarSat)},
      {"ExtrairLogs", reinterpret_cast<void**>(&FExtrairLogs)},
      {"EnviarDadosVenda", reinterpret_cast<void**>(&FEnviarDadosVenda)},
      {"CancelarUltimaVenda", reinterpret_cast<void**>(&FCancelarUltimaVenda)},
      {"TrocarCodigoDeAtivacao", reinterpret_cast<void**>(&FTrocarCodigoDeAtivacao)},
      {"ComunicarCertificadoICPBRASIL", reinterpret_cast<void**>(&FComunicarCertificadoICPBRASIL)},
      {"AssociarAssinatura", reinterpret_cast<void**>(&FAssociarAssinatura)},
      {"AtualizarSoftwareSAT", reinterpret_cast<void**>(&FAtualizarSoftwareSAT)},
  };
  try {
    DoOnProgressLog("Iniciando carregamento dos métodos da DLL SAT.");
    // Lookup follows the table's order, so when several functions are missing the error names the
    // first one listed.
    for (const Entry& e : entries) DetectFunctionDll(e.name, e.slot);
    DoOnProgressLog("Finalizando carregamento dos métodos da DLL SAT.");
  } catch (const EzelCFeSatLoadDLLFunctionsException&) {
    // A library or function not found already has this class and a precise message. Other standard
    // exceptions, such as one from the progress handler, are converted below.
    throw;
  } catch (const std::exception& e) {
    throw EzelCFeSatLoadDLLFunctionsException(std::string("Problema ao carregar funções da DLL: ") + e.what(),
                                              GetDiretorioLogErro());
  }
}

// Parameter check ---------------------------------------------------------------------------

void TzelCFeSat::CheckDriverFile() {
  // The name must lead to an existing file, so a library that only the system's search path would
  // find is refused here.
  if (FNomeDllSat.empty() || !fs::FileExists(fs::NormalizeDelimiters(FNomeDllSat))) {
    throw EzelCFeSatNomeDllVazioException("A DLL: " + FNomeDllSat + " não foi encontrada.", GetDiretorioLogErro());
  }
  // Binding happens on the first check; later ones reuse the loaded driver until ReleaseDll clears
  // it.
  if (!FHandleDll.Loaded()) LoadDllFunctions();
}

void TzelCFeSat::CheckUFCodigoSessao(int aNumeroSessao) {
  const std::string logErro = GetDiretorioLogErro();
  const TStringArray ufs = GetListaUFs();
  // Case is folded again for the comparison, so the test does not depend on how FUF was filled.
  if (FUF.size() != 2 || std::find(ufs.begin(), ufs.end(), UpperAscii(FUF)) == ufs.end()) {
    throw EzelCFeSatUFInvalidaException("A UF: " + FUF + " configurada é inválida. Utilizar sigla da UF. Ex: SP",
                                        logErro);
  }
  // Counted in characters, not bytes: eight accented letters take 16 bytes in UTF-8 and still meet
  // the minimum of exactly 8.
  const std::size_t len = CharCount(FCodigoAtivacao);
  if (len < 8 || len > 32) {
    throw EzelCFeSatCodigoAtivacaoInvalidoException("Código de ativação deve conter de 8 à 32 caracteres.", logErro);
  }
  // The limit is on the length of the decimal text: 999999 passes and 1000000, with seven digits,
  // is refused.
  if (std::to_string(aNumeroSessao).size() > 6) {
    throw EzelCFeSatNumeroSessaoInvalidoException("O número de sessão não deve possuir mais do que 6 dígitos.",
                                                  logErro);
  }
}

void TzelCFeSat::CheckParams(int aNumeroSessao) {
  // Checks stop at the first failure, so this order decides which exception the caller sees:
  // driver, taxpayer CNPJ, software house CNPJ, then UF, activation code and session number.
  CheckDriverFile();
  const std::string logErro = GetDiretorioLogErro();
  if (!CnpjValido(FCnpjContribuinte)) {
    throw EzelCFeSatCNPJContribuinteInvalidoException("O CNPJ do contribuinte deve conter 14 dígitos.", logErro);
  }
  if (!CnpjValido(FCnpjSoftwareHouse)) {
    throw EzelCFeSatCNPJSoftwareHouseInvalidoException("O CNPJ da software house deve conter 14 dígitos.", logErro);
  }
  CheckUFCodigoSessao(aNumeroSessao);
}

void TzelCFeSat::CheckParamsSignAC(int aNumeroSessao, const std::string& aCNPJContribuinte,
                                   const std::string& aCNPJSoftwareHouse, const std::string& aSignAC) {
  const std::string logErro = GetDiretorioLogErro();
  // The CNPJs checked are the arguments, not the component's properties, and a bad one raises the
  // signature operation's exception instead of the CNPJ ones used by CheckParams.
  if (!CnpjValido(aCNPJContribuinte)) {
    throw EzelCFeSatAssociarAssinaturaException("O CNPJ do contribuinte deve conter 14 dígitos.", logErro);
  }
  if (!CnpjValido(aCNPJSoftwareHouse)) {
    throw EzelCFeSatAssociarAssinaturaException("O CNPJ da software house deve conter 14 dígitos.", logErro);
  }
  if (aSignAC.empty()) {
    throw EzelCFeSatAssociarAssinaturaException("A assinatura SignAC deve ser informada.", logErro);
  }
  // The driver is looked at only once the arguments are accepted, so a bad argument never causes a
  // library load. UF and activation code still come from the component's properties.
  CheckDriverFile();
  CheckUFCodigoSessao(aNumeroSessao);
}

}  // namespace zel
