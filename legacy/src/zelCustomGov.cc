/*
 * Gathers the services around sending XML documents: configuration, server lists, logging, schema
 * validation, proxy and certificate setup, printing and e-mail. SetupConfig opens the INI file,
 * LoadConfig fills the component and its e-mail settings from it, and SaveConfig writes settings
 * back. The server list follows the current environment and is replaced when that points to
 * another file. Print driver, log sweep and validation use process-wide locks; the instance's own
 * members are used without one. The constructor and the setters keep the owned helper objects
 * non-null.
 */
#include "legacy/zelCustomGov.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <mutex>
#include <set>

#include "legacy/zelHttpRequest.h"
#include "legacy/zelXMLUtils.h"
#include "zel/platform/codepage.h"
#include "zel/platform/dynlib.h"
#include "zel/platform/fs.h"
#include "zel/platform/ini.h"

namespace zel::gov {
namespace {

std::string Trim(const std::string& aText) {
  const char* blanks = " \t\r\n";
  std::size_t first = aText.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return aText.substr(first, aText.find_last_not_of(blanks) - first + 1);
}

// A log name part never leads the file out of the log folder.
std::string WithoutDelimiters(std::string aText) {
  for (char& c : aText) {
    if (c == '/' || c == '\\') c = '_';
  }
  return aText;
}

// The print driver library shared by every component of the process.
std::mutex& DriverLock() {
  static std::mutex lock;
  return lock;
}
// DriverLock() is held wherever this is used, since the library is loaded and unloaded for the
// whole process.
zel::sys::DynLib& Driver() {
  static zel::sys::DynLib lib;
  return lib;
}

// A logged XML document keeps the bytes of the encoding it declares (UTF-8
// when it declares none); other text goes in the system code page.
std::string LogBytes(const std::string& aConteudo) {
  // The mark EF BB BF is three bytes, so the search for < starts behind it; text whose first
  // non-blank character is not < is not taken as XML.
  std::size_t start = aConteudo.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  start = aConteudo.find_first_not_of(" \t\r\n", start);
  if (start == std::string::npos || aConteudo[start] != '<') return codepage::ToSystem(aConteudo);
  if (aConteudo.compare(start, 5, "<?xml") == 0) {
    std::size_t end = aConteudo.find("?>", start);
    std::size_t at = aConteudo.find("encoding", start);
    if (end != std::string::npos && at != std::string::npos && at < end) {
      std::size_t quote = aConteudo.find_first_of("\"'", at);
      // The closing quote must be of the kind that opened, so encoding='ISO-8859-1' and the
      // double-quoted form both give ISO-8859-1.
      std::size_t close = quote == std::string::npos ? quote : aConteudo.find(aConteudo[quote], quote + 1);
      if (close != std::string::npos && close < end) {
        const codepage::CodePage declarada =
            codepage::CodePageOfCharset(aConteudo.substr(quote + 1, close - quote - 1));
        // The text in memory is UTF-8, so it is converted when another encoding is declared; the
        // log would otherwise contradict its own header.
        if (declarada != codepage::CodePage::Utf8) return codepage::Utf8ToPage(declarada, aConteudo);
      }
    }
  }
  return aConteudo;
}

// Name under which the e-mail password is kept: the suite's protected form.
constexpr const char* kSenha = "Senha";

}  // namespace

// A loaded driver stays in use even if the setting changes; after this call the next print loads
// the one then configured.
void UnloadPrintDriver() {
  std::lock_guard<std::mutex> lock(DriverLock());
  Driver().Unload();
}

TzelCustomGov::TzelCustomGov()
    : FPrintSettings(std::make_unique<TzelPrintSettings>()),
      FEmailSettings(std::make_unique<TzelEmailSettings>()),
      FErrosValidador(std::make_unique<TStringList>()),
      FServersIni(std::make_unique<zel::ini::TMemIniFile>()),
      FLocalList(std::make_unique<TStringList>()) {
  SetDiretorioTemplates("Templates/");
}

TzelCustomGov::~TzelCustomGov() {
  // The configuration INI is lent to the holder; it goes with us.
  SetConfigINI(nullptr);
}

void TzelCustomGov::Initialize() {
  if (FInitialized) return;
  // Set before the defaults are filled, so a nested call from InitializeDefaults returns at once.
  // The values below come after it and replace whatever it set for them.
  FInitialized = true;
  InitializeDefaults();
  FArquivoServidoresHom = "nfeServidoresHom.ini";
  FArquivoServidoresProd = "nfeServidoresProd.ini";
  FValidarEsquemaAntesEnvio = false;
}

// Null is exchanged for an empty list, because SetLocal and GetLocalCode use FLocalList without a
// test. The old list is freed, so pointers to it end here.
void TzelCustomGov::SetLocalList(std::unique_ptr<TStringList> aValue) {
  FLocalList = aValue ? std::move(aValue) : std::make_unique<TStringList>();
}

void TzelCustomGov::SetErrosValidador(std::unique_ptr<TStringList> aValue) {
  FErrosValidador = aValue ? std::move(aValue) : std::make_unique<TStringList>();
}

void TzelCustomGov::SetPrintSettings(std::unique_ptr<TzelPrintSettings> aValue) {
  FPrintSettings = aValue ? std::move(aValue) : std::make_unique<TzelPrintSettings>();
}

void TzelCustomGov::SetEmailSettings(std::unique_ptr<TzelEmailSettings> aValue) {
  FEmailSettings = aValue ? std::move(aValue) : std::make_unique<TzelEmailSettings>();
}

// The path is expanded at each read while the field keeps the text as set; SaveConfig stores the
// field, so the file keeps the unexpanded form.
std::string TzelCustomGov::GetArquivoServidoresHom() const { return ExpandPath(FArquivoServidoresHom); }
std::string TzelCustomGov::GetArquivoServidoresProd() const { return ExpandPath(FArquivoServidoresProd); }
std::string TzelCustomGov::GetDiretorioLog() const { return ExpandPath(FDiretorioLog); }
std::string TzelCustomGov::GetAppFolder() const { return GetActualDir(); }

std::string TzelCustomGov::GetTipoAmbiente() const {
  switch (FAmbiente) {
    case akProducao: return "1";
    case akHomologacao: return "2";
  }
  return {};
}

namespace {
std::string NamePart(const std::string& aLine) {
  std::size_t eq = aLine.find('=');
  return eq == std::string::npos ? aLine : aLine.substr(0, eq);
}
}  // namespace

// The name must match a line of FLocalList exactly, letter case included, so the list has to be
// filled first. When nothing matches, FLocal keeps its old value.
void TzelCustomGov::SetLocal(const std::string& aValue) {
  for (const std::string& line : FLocalList->Lines()) {
    if (NamePart(line) == aValue) {
      FLocal = aValue;
      return;
    }
  }
  throw EzelException::CreateFmt("Valor inválido para Local: %s", {aValue});
}

std::string TzelCustomGov::GetLocalCode() const {
  for (const std::string& line : FLocalList->Lines()) {
    std::size_t eq = line.find('=');
    // With SP=35 in the list and FLocal SP, the result is 35. SetLocal also takes a line without
    // =, which has no code and ends in empty text.
    if (eq != std::string::npos && line.substr(0, eq) == FLocal) return line.substr(eq + 1);
  }
  return {};
}

std::string TzelCustomGov::ObterCNPJCertificado() {
  std::string text = GetNomeCertificado().Text();
  std::size_t colon = text.find(':');
  if (colon == std::string::npos) return {};
  // Takes the 14 characters after the first colon, the length of a CNPJ, as they stand: digits are
  // not checked, and a shorter rest comes back short.
  return text.substr(colon + 1, 14);
}

std::string TzelCustomGov::ConvertUTF8ToString(const std::string& aText) const {
  // Puts right UTF-8 that was read as single system characters: where the system page is
  // Windows-1252, Ã§ becomes the bytes C3 A7, which decode to ç.
  return codepage::EncodeUtf8(codepage::DecodeUtf8(codepage::ToSystem(aText)));
}

void TzelCustomGov::DoOnLog(const std::string& aNome, const std::string& aID, const std::string& aFileName) {
  if (!FOnLog) return;
  // A copy: the handler may replace itself while it runs.
  const TOnLogEvent handler = FOnLog;
  handler(aNome, aID, aFileName);
}

// Configuration ----------------------------------------------------------------

void TzelCustomGov::SetupConfig(const std::string& aFileName, bool aAllowMissing) {
  // The old file is let go before the new name is tried, so after a missing file no configuration
  // is attached.
  if (GetConfigINI() != nullptr) TearDownConfig();
  std::string name = Trim(aFileName);
  if (name.empty()) {
    name = GetActualDir() + GetDefaultConfigFile();
  } else {
    name = GetDiretorioCompleto(name);
  }
  // Something else at the name (a FIFO) is refused by the read, saying what it is.
  if (!aAllowMissing && !zel::fs::Exists(name)) {
    throw EzelException::CreateFmt("Arquivo de configuração \"%s\" não foi encontrado", {name});
  }
  FOwnedConfig = std::make_unique<zel::ini::TIniFile>(name);
  SetConfigINI(FOwnedConfig.get());
}

void TzelCustomGov::TearDownConfig() {
  // The pointer is cleared before the object is freed, so the component does not keep a dangling
  // one.
  SetConfigINI(nullptr);
  FOwnedConfig.reset();
}

void TzelCustomGov::LoadConfig(const std::string& aParam) {
  if (GetConfigINI() == nullptr) return TzelXMLExtension::LoadConfig(aParam);  // refused there
  zel::ini::TCustomIniFile& ini = *GetConfigINI();
  // Every level reads the same version of the file, whoever saves it meanwhile.
  zel::ini::ReadScope leitura(ini);
  TzelXMLExtension::LoadConfig(aParam);
  const std::string s = GetSectionINI();
  SetCNPJ(zel::ini::UnescapeValue(ini.ReadString(s, "CNPJ", "")));
  SetArquivoServidoresHom(zel::ini::UnescapeValue(ini.ReadString(s, "ArquivoServidoresHom", "nfeServidoresHom.ini")));
  SetArquivoServidoresProd(
      zel::ini::UnescapeValue(ini.ReadString(s, "ArquivoServidoresProd", "nfeServidoresProd.ini")));
  // A missing key means the log folder below the host folder.
  SetDiretorioLog(zel::ini::UnescapeValue(ini.ReadString(s, "DiretorioLog", "Log/")));
  // The file holds the enumeration value plus one: the default 2 becomes value 1, and SaveConfig
  // adds the one back.
  SetAmbiente(static_cast<TAmbienteKind>(ini.ReadInteger(s, "Ambiente", 2) - 1));
  SetValidarEsquemaAntesEnvio(ini.ReadBool(s, "ValidarEsquema", false));
  SetProxy(zel::ini::UnescapeValue(ini.ReadString(s, "Proxy", "")));
  SetUsuario(zel::ini::UnescapeValue(ini.ReadString(s, "Usuario", "")));
  SetSenha(ReadStoredValue(ini.ReadString(s, "Senha", ""), s, "Senha"));

  TzelEmailSettings& e = *FEmailSettings;
  const char* m = C_EMAILSECTION;
  e.SetServidorSmtp(zel::ini::UnescapeValue(ini.ReadString(m, "Servidor", "")));
  e.SetEmailRemetente(zel::ini::UnescapeValue(ini.ReadString(m, "EmailRemetente", "")));
  e.setEmailDestinatario(zel::ini::UnescapeValue(ini.ReadString(m, "EmailDestinatario", "")));
  e.SetAssunto(zel::ini::UnescapeValue(ini.ReadString(m, "Assunto", "")));
  e.SetMensagem(zel::ini::UnescapeValue(ini.ReadString(m, "Mensagem", "")));
  e.SetUsuario(zel::ini::UnescapeValue(ini.ReadString(m, "Usuario", "")));
  // Section and key name are passed along on reading and on storing, so SaveConfig has to use the
  // same pair, m and kSenha.
  std::string senha = ReadStoredValue(ini.ReadString(m, kSenha, ""), m, kSenha);
  e.SetSenha(senha);
  // Wipes this local copy. A plain memset on memory about to be freed may be optimised away;
  // OPENSSL_cleanse is not.
  OPENSSL_cleanse(senha.data(), senha.size());
  e.SetPorta(ini.ReadInteger(m, "Porta", 0));
  e.SetAutenticacao(ini.ReadBool(m, "Autenticacao", false));
  e.SetTimeOut(ini.ReadInteger(m, "TimeOut", C_EMAILTIMEOUT));
  e.SetCCo(zel::ini::UnescapeValue(ini.ReadString(m, "CCo", "")));
  e.SetCC(zel::ini::UnescapeValue(ini.ReadString(m, "CC", "")));
}

void TzelCustomGov::SaveConfig(const std::string& aParam) {
  if (GetConfigINI() == nullptr) return TzelXMLExtension::SaveConfig(aParam);  // refused there
  zel::ini::TCustomIniFile& ini = *GetConfigINI();
  // One whole-file write: a kill leaves the old configuration or the new one.
  zel::ini::UpdateScope lote(ini);
  TzelXMLExtension::SaveConfig(aParam);
  const std::string s = GetSectionINI();
  ini.WriteString(s, "CNPJ", zel::ini::EscapeValue(FCNPJ));
  ini.WriteString(s, "ArquivoServidoresHom", zel::ini::EscapeValue(FArquivoServidoresHom));
  ini.WriteString(s, "ArquivoServidoresProd", zel::ini::EscapeValue(FArquivoServidoresProd));
  ini.WriteInteger(s, "Ambiente", static_cast<int>(FAmbiente) + 1);
  ini.WriteString(s, "DiretorioLog", zel::ini::EscapeValue(FDiretorioLog));
  ini.WriteBool(s, "ValidarEsquema", FValidarEsquemaAntesEnvio);
  ini.WriteString(s, "DiretorioEsquemas", zel::ini::EscapeValue(GetDiretorioEsquemas()));

  const TzelEmailSettings& e = *FEmailSettings;
  const char* m = C_EMAILSECTION;
  ini.WriteString(m, "Servidor", zel::ini::EscapeValue(e.GetServidorSmtp()));
  ini.WriteString(m, "EmailRemetente", zel::ini::EscapeValue(e.GetEmailRemetente()));
  ini.WriteString(m, "Assunto", zel::ini::EscapeValue(e.GetAssunto()));
  ini.WriteString(m, "Mensagem", zel::ini::EscapeValue(e.GetMensagem()));
  ini.WriteString(m, "Usuario", zel::ini::EscapeValue(e.GetUsuario()));
  std::string senha = e.GetSenha();
  // StoreValue turns the plain password into its stored form before it reaches the INI; the plain
  // copy is wiped right after.
  ini.WriteString(m, kSenha, StoreValue(senha, m, kSenha));
  OPENSSL_cleanse(senha.data(), senha.size());
  ini.WriteInteger(m, "TimeOut", e.GetTimeOut());
  ini.WriteString(m, "EmailDestinatario", zel::ini::EscapeValue(e.GetEmailDestinatario()));
  ini.WriteString(m, "CCo", zel::ini::EscapeValue(e.GetCCo()));
  ini.WriteString(m, "CC", zel::ini::EscapeValue(e.GetCC()));
  ini.WriteBool(m, "Autenticacao", e.GetAutenticacao());
  ini.WriteInteger(m, "Porta", e.GetPorta());
  lote.Commit();
}

// Server lists -----------------------------------------------------------------

void TzelCustomGov::LoadServers() {
  // There is no default case: another value leaves the list that is already loaded in place.
  switch (FAmbiente) {
    case akProducao: LoadIniFile(GetArquivoServidoresProd()); break;
    case akHomologacao: LoadIniFile(GetArquivoServidoresHom()); break;
  }
}

void TzelCustomGov::LoadIniFile(const std::string& aFileName) {
  std::string name = zel::fs::NormalizeDelimiters(aFileName);
  std::size_t slash = name.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  // For conf/list.ini the slash is at 4, so folder is conf/ and list.ini is put behind the
  // completed folder. A bare name completes the empty folder instead.
  std::string full = GetDiretorioCompleto(folder) + name.substr(slash == std::string::npos ? 0 : slash + 1);
  if (!zel::fs::FileExists(full)) {
    throw EzelFileNotFoundException::CreateFmt("O arquivo de servidores informado não existe: %s", {full});
  }
  // With an unchanged name the loaded object stays, so calling this for each lookup costs little
  // more than the file check.
  if (FServersIni && FServersIni->FileName() == full) return;
  FServersIni = std::make_unique<zel::ini::TIniFile>(full);
}

// The file is chosen anew on each call, so a changed environment takes effect at the next one. A
// reference handed out earlier dies when the file changes.
zel::ini::TCustomIniFile& TzelCustomGov::GetServersIni() {
  LoadServers();
  return *FServersIni;
}

// Log --------------------------------------------------------------------------

std::string TzelCustomGov::GetLogFileName(const std::string& aNome, const std::string& aID) const {
  using namespace std::chrono;
  system_clock::time_point now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  long ms = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  struct tm local {};
  localtime_r(&t, &local);
  char stamp[96];
  // Date and time are padded to fixed widths, and the sweep of leftovers recognises files by that
  // 20-character start. Milliseconds are not padded: with 42 of them, aID 7 and aNome envio, the
  // name ends in -42-7-envio.xml.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d-%02d-%02d-%ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
  std::string id = WithoutDelimiters(aID);
  return std::string(stamp) + (id.empty() ? "" : "-" + id) + "-" + WithoutDelimiters(aNome) + ".xml";
}

namespace {

// A killed log write leaves its temporary file: the first log this process
// writes in a folder removes those of its own logs (named by their time
// stamp); other programs' files stay.
void VarrerLogsInterrompidos(const std::string& aPasta) {
  static std::mutex mutex;
  static std::set<std::string> varridas;
  {
    std::lock_guard lock(mutex);
    // insert reports whether the folder was new. It is entered before the sweep, so of several
    // threads one does the work, and the lock is not held while files are removed.
    if (!varridas.insert(aPasta).second) return;
  }
  for (const zel::fs::Leftover& sobra : zel::fs::FindLeftovers(aPasta)) {
    // The folder part is cut off by length. min keeps the offset within the text, because substr
    // throws past the end; a shorter target leaves an empty name and is skipped.
    const std::string nome = sobra.target.substr(std::min(sobra.target.size(), aPasta.size()));
    // "YYYY-MM-DD-HH-NN-SS-": the stamp GetLogFileName starts every name with.
    bool nosso = !sobra.target.empty() && nome.size() > 20;
    for (std::size_t i = 0; nosso && i < 20; ++i) {
      // Dashes are expected at these six places and digits at the other fourteen of the first
      // twenty.
      const bool traco = i == 4 || i == 7 || i == 10 || i == 13 || i == 16 || i == 19;
      nosso = traco ? nome[i] == '-' : (nome[i] >= '0' && nome[i] <= '9');
    }
    if (nosso) zel::fs::RemoveLeftover(sobra.path);
  }
}

}  // namespace

std::string TzelCustomGov::Log(const std::string& aConteudo, const std::string& aNome, const std::string& aID,
                               const std::string& aFileName) {
  std::string folder = ExpandPath(GetDiretorioCompleto(FDiretorioLog));
  if (folder.empty() || !zel::fs::ForceDirectories(folder, zel::fs::kPrivateFolder)) {
    throw EzelLogException::CreateFmt("Diretório de log não pode ser criado ou está vazio: %s", {folder});
  }
  FixSlash(folder);
  std::string path;
  if (!aFileName.empty()) {
    // A given name is appended to, but stays inside the log folder.
    path = folder + WithoutDelimiters(aFileName);
    // Repeated calls with one aFileName collect in one file; unlike the branch below, no line
    // break is added.
    AppendBytesToFile(LogBytes(aConteudo), path);
  } else {
    // Two logs in the same millisecond under the same name get distinct files.
    const std::string file = folder + GetLogFileName(aNome, aID);
    try {
      // The returned name can differ from file when that one is taken, which is why path goes to
      // the handler and the caller. Mode 0600 limits the file to its owner.
      path = zel::fs::WriteFileNew(file, LogBytes(aConteudo) + "\r\n", 0600, false, false);
    } catch (const std::exception&) {
      std::throw_with_nested(EzelLogException::CreateFmt("Não foi possível gravar o log no arquivo %s.", {file}));
    }
    VarrerLogsInterrompidos(folder);
  }
  DoOnLog(aNome, aID, path);
  return path;
}

// Validation -------------------------------------------------------------------

void TzelCustomGov::ValidationResult(const std::string& aErrors) {
  // SetText splits the text into lines, one error each; the exception names the first and
  // FErrosValidador keeps them all for the caller. Empty text leaves no lines and passes.
  FErrosValidador->SetText(aErrors);
  if (FErrosValidador->Count() > 0) {
    throw EzelException::CreateFmt("O arquivo contém 1 ou mais erros no de validação de esquema %s",
                                   {(*FErrosValidador)[0]});
  }
}

namespace {
// Every error of the document, one a line.
std::string AllErrors(TzelSchemaValidator& aValidator, const std::string& aXml) {
  aValidator.SetXMl(aXml);
  aValidator.CheckSchema();
  std::string text;
  for (const std::string& e : aValidator.GetAllErrors()) {
    std::string line = e;
    for (char& c : line) {
      // A line break inside a message would split it into two entries in ValidationResult.
      if (c == '\r' || c == '\n') c = ' ';
    }
    text += Trim(line) + "\n";
  }
  return text;
}
// One lock for the process: both ValidarXML forms hold it for the whole life of their validator.
std::mutex& ValidationLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

void TzelCustomGov::ValidarXML(const std::string& aXml) {
  // Cleared even when validation is off, so errors of an earlier document do not seem to belong to
  // this one.
  FErrosValidador->Clear();
  if (!FValidarEsquemaAntesEnvio) return;
  // Declared outside the block so that the lock is released before ValidationResult runs and may
  // throw.
  std::string errors;
  {
    std::lock_guard<std::mutex> lock(ValidationLock());
    TzelSchemaValidator validator;
    validator.SetSchemaFolder(GetDiretorioEsquemas());
    errors = AllErrors(validator, aXml);
  }
  ValidationResult(errors);
}

void TzelCustomGov::ValidarXML(const std::string& aXml, const std::string& aNameSpace, const std::string& aSchemaFile) {
  FErrosValidador->Clear();
  if (!FValidarEsquemaAntesEnvio) return;
  std::string file = GetDiretorioCompleto(aSchemaFile);
  if (!zel::fs::FileExists(file)) {
    throw EzelFileNotFoundException::CreateFmt("Arquivo de esquema: %s não encontrado.", {aSchemaFile});
  }
  if (aNameSpace.empty()) throw EzelCheckParams("URI deve ser informado para realizar a validação de Esquema");
  std::string errors;
  {
    std::lock_guard<std::mutex> lock(ValidationLock());
    TzelSchemaValidator validator;
    // Here the schema folder is that of the given file; the other form uses
    // GetDiretorioEsquemas().
    validator.SetSchemaFolder(zel::fs::ExtractFilePath(file));
    validator.AddSchema(aNameSpace, file);
    errors = AllErrors(validator, aXml);
  }
  ValidationResult(errors);
}

// Transport hook ---------------------------------------------------------------

void TzelCustomGov::SetupProxy(THTTPReqResp& aHTTPReqResp) {
  if (GetProxy().empty()) return;
  aHTTPReqResp.Agent = "Vantrel SOAP 1.2";
  aHTTPReqResp.Proxy = GetProxy();
  aHTTPReqResp.UserName = GetUsuario();
  aHTTPReqResp.Password = GetSenha();
}

void TzelCustomGov::GetValidCertificate(void* HTTPReqResp, void* Data) {
  // The parameters carry no type, so the caller must pass a THTTPReqResp, or null, and a
  // TzelHttpRequest; the casts cannot tell a wrong one.
  auto* request = static_cast<TzelHttpRequest*>(Data);
  if (request == nullptr) throw EzelCheckParams("A requisição não foi informada.");
  if (FTimeOut > 0) {
    // Connecting and each wait for data, as WinInet's three time-outs.
    request->ConnectTimeout = static_cast<std::uint32_t>(FTimeOut);
    request->SendTimeout = static_cast<std::uint32_t>(FTimeOut);
    request->ReceiveTimeout = static_cast<std::uint32_t>(FTimeOut);
  }
  if (HTTPReqResp != nullptr) SetupProxy(*static_cast<THTTPReqResp*>(HTTPReqResp));
  // The same proxy data goes into the request as well, since HTTPReqResp may be null.
  if (!GetProxy().empty()) {
    request->Agent = "Vantrel SOAP 1.2";
    request->Proxy = GetProxy();
    request->ProxyUserName = GetUsuario();
    request->ProxyPassword = GetSenha();
  }
  // The key is opened by the transport when it connects; server
  // certificates are always verified there, whatever the settings say.
  if (GetHashCertificado().empty()) return;
  TzelCertificateHolder::GetValidCertificate(Data);
}

// Printing ---------------------------------------------------------------------

void TzelCustomGov::Visualizar(const std::string& aXML) {
  // The four print methods differ in the function name they pass; each name must also be in the
  // list inside ExecutarMetodoDLL, or the call ends as a missing function.
  ExecutarMetodoDLL(FPrintSettings->GetDriverDLL(), "Visualizar", aXML);
}
void TzelCustomGov::Imprimir(const std::string& aXML) {
  ExecutarMetodoDLL(FPrintSettings->GetDriverDLL(), "Imprimir", aXML);
}
void TzelCustomGov::Editar(const std::string& aXML) {
  ExecutarMetodoDLL(FPrintSettings->GetDriverDLL(), "Editar", aXML);
}
void TzelCustomGov::Exportar(const std::string& aXML) {
  ExecutarMetodoDLL(FPrintSettings->GetDriverDLL(), "Exportar", aXML);
}

namespace {
bool SameText(const std::string& a, const char* b) {
  std::size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
}  // namespace

void TzelCustomGov::ExecutarMetodoDLL(const std::string& aDriverDLL, const std::string& aMetodo,
                                      const std::string& aXML) {
  // The parameters pass through the system code page, so the driver gets what that page can hold;
  // the XML goes to UTF-16 directly. Both strings are named locals because the driver receives
  // bare pointers into them.
  std::u16string params =
      codepage::Utf8ToUtf16(codepage::FromSystem(codepage::ToSystem(FPrintSettings->GetParams().Text())));
  std::u16string xml = codepage::Utf8ToUtf16(aXML);
  if (aDriverDLL.empty()) throw EzelCheckParams("Driver de impressão não está configurado.");
  TVisualizar call = nullptr;
  try {
    std::lock_guard<std::mutex> lock(DriverLock());
    zel::sys::DynLib& lib = Driver();
    // The library is loaded at the first print and shared afterwards, so later calls skip the
    // load.
    if (!lib.Loaded() && !lib.Load(FPrintSettings->GetDriverDLL())) throw EzelException(lib.LastError());
    for (const char* name : {"Visualizar", "Imprimir", "Editar", "Exportar"}) {
      if (SameText(aMetodo, name)) {
        // The method name is matched without regard to case, but the symbol is looked up in the
        // list's spelling: imprimir finds Imprimir.
        call = reinterpret_cast<TVisualizar>(lib.Symbol(name));
        break;
      }
    }
  } catch (const std::exception& e) {
    throw EzelException(e.what());
  }
  // Null both for a name outside the list and for a driver without that function.
  if (call == nullptr) {
    throw EzelException::CreateFmt("O driver de impressão não tem a função %s.", {aMetodo});
  }
  call(params.c_str(), xml.c_str());
}

// E-mail -----------------------------------------------------------------------

void TzelCustomGov::LoadEmailSettings(zel::govx::MailSettings& aMailer) {
  // The recipient is left out and goes to SendEmail as an argument. aMailer ends up with a copy of
  // the password, which its owner has to wipe.
  const TzelEmailSettings& e = *FEmailSettings;
  aMailer.server = e.GetServidorSmtp();
  aMailer.login = e.GetUsuario();
  aMailer.password = e.GetSenha();
  aMailer.subject = e.GetAssunto();
  aMailer.message = e.GetMensagem();
  aMailer.bcc = e.GetCCo();
  aMailer.cc = e.GetCC();
  aMailer.senderEmail = e.GetEmailRemetente();
  aMailer.authentication = e.GetAutenticacao();
  aMailer.port = e.GetPorta();
  aMailer.timeout = e.GetTimeOut();
}

bool TzelCustomGov::EnviarEmail(const std::string& aEmailDestinatario, const TStringList* aAnexos) {
  if (aAnexos == nullptr) throw EzelCheckParams("Anexos não foi instanciado");
  zel::govx::MailSettings settings;
  LoadEmailSettings(settings);
  std::string anexos;
  // Entries a and b become a, CR LF, b, with no break at the end; an empty list gives empty text.
  for (int i = 0; i < aAnexos->Count(); ++i) anexos += (i > 0 ? "\r\n" : "") + (*aAnexos)[i];
  std::unique_ptr<zel::govx::IMailer> own;
  // A mailer set in FMailer is borrowed; otherwise own holds a new one until the method returns.
  zel::govx::IMailer* mailer = FMailer.get();
  if (mailer == nullptr) {
    own = zel::govx::NewMailer();
    mailer = own.get();
  }
  try {
    mailer->SendEmail(settings, aEmailDestinatario, anexos);
  } catch (...) {
    // The password copy is wiped on failure as well as on success; throw then passes on the
    // original exception.
    OPENSSL_cleanse(settings.password.data(), settings.password.size());
    throw;
  }
  OPENSSL_cleanse(settings.password.data(), settings.password.size());
  return true;
}

}  // namespace zel::gov
