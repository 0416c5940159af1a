/*
 * Finds a certificate by subject in the selected store, keeps its data, key location and masked
 * PIN, and lends them to HTTP requests and to the XML signer. Setting the certificate name
 * triggers the lookup, so the store kind has to be chosen before the name. The PIN is unmasked
 * when needed, and connections and signatures receive a callback instead of the text. Loading and
 * saving go through one ini section, and the XML extension adds its template and schema folders to
 * the same read or write. Signing copies the holder's current certificate into the signer first.
 */
#include "legacy/zelQuorinWS.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "legacy/zelHttpRequest.h"
#include "zel/platform/base64.h"
#include "zel/platform/fs.h"
#include "zel/platform/ini.h"

namespace zel::gov {
namespace {

std::string Trim(const std::string& aText) {
  const char* blanks = " \t\r\n";
  std::size_t first = aText.find_first_not_of(blanks);
  // Text made up of blanks alone has to leave here, because the positions used below exist only
  // when some other character does.
  if (first == std::string::npos) return {};
  return aText.substr(first, aText.find_last_not_of(blanks) - first + 1);
}

// Drops CR LF pairs only; a lone CR or LF stays, so "a\r\nb\n" becomes "ab\n".
std::string WithoutCrLf(const std::string& aText) {
  std::string out;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n') {
      ++i;
      continue;
    }
    out.push_back(aText[i]);
  }
  return out;
}

// Indexed by the numeric value of TCertificadoKind: SaveConfig writes the name at that index and
// LoadConfig turns the matching index back into a kind. A change here must keep the enum order and
// the bound of 5 used in both methods.
const char* const kStoreNames[] = {"MEMORY_STORE", "LOCAL_MACHINE_STORE", "CURRENT_USER_STORE",
                                   "ACTIVE_DIRECTORY_USER_STORE", "SMART_CARD_USER_STORE"};

// Days since 30 December 1899, local time.
double ToDateTime(std::time_t aTime) {
  struct tm local {};
  localtime_r(&aTime, &local);
  // Adding the offset from UTC makes the whole part change at local midnight. Day 25569 is 1
  // January 1970, so noon local time on that day gives 25569.5.
  double seconds = static_cast<double>(aTime) + static_cast<double>(local.tm_gmtoff);
  return seconds / 86400.0 + 25569.0;
}

std::string FormatLocal(std::time_t aTime) {
  struct tm local {};
  localtime_r(&aTime, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local);
  return text;
}

bool IsTokenProvider(const std::string& aProvider) { return aProvider.rfind("pkcs11:", 0) == 0; }

}  // namespace

// Holder ----------------------------------------------------------------------

TzelCertificateHolder::TzelCertificateHolder() : fNomeCertificado(std::make_unique<TzelCertString>()) {
  // From here on, a text set on the name object reaches SetNomeCert, which looks the certificate
  // up at once. Assigning a name can therefore open the store and throw.
  fNomeCertificado->SetOnSetText([this](const std::string& aText) { SetNomeCert(aText); });
}

TzelCertificateHolder::~TzelCertificateHolder() {
  // Either buffer is useless without the other, but together they give the PIN, so both are wiped.
  OPENSSL_cleanse(fPinMasked.data(), fPinMasked.size());
  OPENSSL_cleanse(fPinMask.data(), fPinMask.size());
}

void TzelCertificateHolder::SetNomeCert(const std::string&) {
  if (!fLookupDeferred) UpdateCertificate();
}

void TzelCertificateHolder::SetNomeCertificado(const TStringList& aValue) { fNomeCertificado->SetText(aValue.Text()); }

// Returns the PIN in clear, in a string of its own; callers in the holder wipe that copy after
// use.
std::string TzelCertificateHolder::GetPinCode() const {
  std::string pin(fPinMasked.size(), '\0');
  for (std::size_t i = 0; i < pin.size(); ++i) pin[i] = static_cast<char>(fPinMasked[i] ^ fPinMask[i]);
  return pin;
}

// Keeps the PIN XORed with a fresh random mask of the same length: byte 0x31 under mask byte 0x5A
// is held as 0x6B, and 0x6B ^ 0x5A gives 0x31 back. An empty value needs no random bytes and means
// that no PIN is set.
void TzelCertificateHolder::SetPinCode(const std::string& aValue) {
  OPENSSL_cleanse(fPinMasked.data(), fPinMasked.size());
  fPinMask.assign(aValue.size(), '\0');
  if (!aValue.empty() &&
      RAND_bytes(reinterpret_cast<unsigned char*>(fPinMask.data()), static_cast<int>(fPinMask.size())) != 1) {
    throw EzelCertificateException("Não foi possível guardar o PIN.");
  }
  fPinMasked.assign(aValue.size(), '\0');
  for (std::size_t i = 0; i < aValue.size(); ++i) fPinMasked[i] = static_cast<char>(aValue[i] ^ fPinMask[i]);
}

// Without a PIN the provider is empty. Otherwise it reads the PIN at the moment it is called, so a
// later SetPinCode is seen. It captures this, so the holder must outlive whoever keeps the
// provider.
zel::govx::PinProvider TzelCertificateHolder::PinSource() const {
  if (fPinMasked.empty()) return {};
  return [this](const std::string&) { return GetPinCode(); };
}

// Removes blanks and line breaks, so base64 text that arrives wrapped is held as one unbroken
// line.
void TzelCertificateHolder::SetCertData(const std::string& aValue) {
  fCertData.clear();
  for (char c : aValue) {
    if (c != '\t' && c != '\r' && c != '\n' && c != ' ') fCertData.push_back(c);
  }
}

// The kind also serves as the store number that OpenCertStore receives, so both fields change
// together.
void TzelCertificateHolder::SetTipoCertificado(TCertificadoKind aValue) {
  FTipoCertificado = aValue;
  fCurrentStore = static_cast<std::uint16_t>(aValue);
}

std::string TzelCertificateHolder::GetConfigPath() const {
  return fConfigINI != nullptr ? fConfigINI->FileName() : std::string();
}

void TzelCertificateHolder::CheckConfig(const std::string&) {
  if (fNomeCertificado->Count() == 0) throw EzelCheckParams("O nome do certificado está vazio.");
}

void TzelCertificateHolder::UpdateCertificate() {
  std::vector<TStoredCertificate> store = OpenCertStore(fCurrentStore);
  // Cleared before the search, so after a failed lookup GetValidCertificate refuses to use the
  // values of an earlier certificate.
  fHasCertificate = false;
  std::string text = fNomeCertificado->Text();
  std::string wanted = Trim(text);
  const TStoredCertificate* found = nullptr;
  for (const TStoredCertificate& c : store) {
    if (c.subject == wanted) found = &c;  // the last one wins
  }
  if (found == nullptr) {
    // An empty name is no error: the holder is simply left without a certificate.
    if (!text.empty()) {
      throw EzelCertStoreException::CreateFmt("O certificado: %s não foi encontrado. Talvez o nome esteja incorreto.",
                                              {text});
    }
    return;
  }
  if (found->provider.empty()) {
    throw EzelCertStoreException::CreateFmt("O certificado %s não tem chave privada acessível.", {wanted});
  }
  fHashCertificado = found->container;
  SetCertData(EncodeBase64(found->der));
  fProviderName = found->provider;
  // Set before the PIN step, because SetupA3PinCode returns without a login while no certificate
  // is marked as present.
  fHasCertificate = true;
  if (!fPinMasked.empty()) {
    try {
      SetupA3PinCode();
    } catch (const std::exception& e) {
      throw EzelCertificateException::CreateFmt("Erro ao atribuir PIN code [%s]", {std::string(e.what())});
    }
  }
}

// Data must point to a TzelHttpRequest; the cast cannot check it. On failure FConexaoSegura
// decides the outcome: an exception carrying the code when it is set, a plain false otherwise.
bool TzelCertificateHolder::GetValidCertificate(void* Data) {
  auto* request = static_cast<TzelHttpRequest*>(Data);
  int code = 0;
  if (request == nullptr) {
    code = 87;  // invalid parameter
  } else if (!fHasCertificate || fProviderName.empty()) {
    code = 2;  // no certificate chosen
  } else {
    // The key is opened by the transport, with this holder's PIN, when it connects.
    request->ClientCertProvider = fProviderName;
    request->ClientCertContainer = fHashCertificado;
    request->ClientCertSecret = PinSource();
    return true;
  }
  if (!FConexaoSegura) return false;
  throw EzelCertificateException::CreateFmt("Erro ao certificar documento. Erro: %d", {code});
}

void TzelCertificateHolder::SetupA3PinCode() {
  // This check comes before the token test, so once a PIN is set, a name without a comma is
  // refused for key files too.
  std::string text = fNomeCertificado->Text();
  if (!text.empty()) {
    std::size_t comma = text.find(',');
    if (comma == std::string::npos) {
      throw EzelException::CreateFmt("Não foi possível determinar o nome curto do certificado A3: %s", {text});
    }
  }
  // Only a key on a token takes a PIN login; for a key file the PIN is the
  // file's password, asked when the key is used.
  if (!fHasCertificate || !IsTokenProvider(fProviderName)) return;
  std::string pin = GetPinCode();
  unsigned long code = 0;
  try {
    code = zel::govx::CheckTokenPin(fProviderName, fHashCertificado, pin);
  } catch (...) {
    OPENSSL_cleanse(pin.data(), pin.size());
    throw;
  }
  OPENSSL_cleanse(pin.data(), pin.size());
  switch (code) {
    case 0: return;
    case 0xA0:  // CKR_PIN_INCORRECT
      throw EzelCertificateException("Pin Code informado não confere.");
    case 0x07:  // CKR_ARGUMENTS_BAD
    case 0xA1:  // CKR_PIN_INVALID
    case 0xA2:  // CKR_PIN_LEN_RANGE
      throw EzelCertificateException("Tipo de parametro Inválido (PIN)");
    default: throw EzelCertificateException("CAPICOM Error: " + std::to_string(code));
  }
}

namespace {

// One walk over the store for CheckCertificate and GetVencimentoCertificado.
double CheckAndExpiry(TzelCertificateHolder& aHolder, bool aCheck, std::string& aHash, std::string& aProvider,
                      const std::function<void(const std::string&)>& aSetData) {
  // aHash and aProvider refer to the holder's own fields, so the walk updates the holder as it
  // goes. Matching rows are all visited, and the expiry returned is that of the last one.
  TzelCertString& names = aHolder.GetNomeCertificado();
  std::vector<TStoredCertificate> store;
  try {
    store = OpenCertStore(aHolder.GetCurrentStore());
  } catch (const std::exception& e) {
    throw EzelCertStoreException::CreateFmt("Erro ao abrir Certificado.\r\nStore %d [%s]",
                                            {static_cast<int>(aHolder.GetCurrentStore()), std::string(e.what())});
  }
  std::string text = names.Text();
  std::string wanted = Trim(text);
  double result = -1;
  for (const TStoredCertificate& c : store) {
    if (c.subject != wanted) continue;
    try {
      if (c.provider.empty()) {
        throw EzelCertStoreException::CreateFmt("O certificado %s não tem chave privada acessível.", {wanted});
      }
      aHash = c.container;
      aProvider = c.provider;
      aSetData(EncodeBase64(c.der));
      result = ToDateTime(c.notAfter);
      // Expiry is tested after the data has been taken over, so an expired certificate is already
      // in the holder when the exception leaves. GetVencimentoCertificado passes false and gets
      // the date even when it has passed.
      if (aCheck && std::time(nullptr) > c.notAfter) {
        throw EzelCertStoreException::CreateFmt("Certificado vencido em: %s", {FormatLocal(c.notAfter)});
      }
    } catch (const std::exception& e) {
      throw EzelCertStoreException::CreateFmt("Erro ao buscar Certificado [%s] \r\n%s", {text, std::string(e.what())});
    }
  }
  if (aHash.empty()) throw EzelCertStoreException::CreateFmt("Certificado não encontrado \r\n%s", {text});
  return result;
}

}  // namespace

void TzelCertificateHolder::AskCertificateName() {
  // Refuses a call while the name is being asked for, including one made by the event handler
  // itself on the same holder.
  if (fAskingName.load()) throw EzelCertStoreException("operação em andamento");
  if (!Trim(fNomeCertificado->Text()).empty()) return;
  std::string name;
  // The event is copied before the call, so a handler that replaces fOnCheckCertificate does not
  // destroy the function that is running.
  if (TOnCheckCertificateEvent event = fOnCheckCertificate) {
    // The exchange settles the race that the load above leaves open: of two threads that both saw
    // false, one gets through.
    if (fAskingName.exchange(true)) throw EzelCertStoreException("operação em andamento");
    // Clears the flag when the block ends, even if the handler throws; otherwise later calls would
    // be refused for good.
    struct Asked {
      std::atomic<bool>& flag;
      ~Asked() { flag.store(false); }
    } asked{fAskingName};
    event(name);
  }
  // Setting the name runs the lookup through SetNomeCert, so an unknown name already fails here,
  // before CheckAndExpiry starts.
  fNomeCertificado->SetText(name);
}

void TzelCertificateHolder::CheckCertificate() {
  AskCertificateName();
  CheckAndExpiry(*this, true, fHashCertificado, fProviderName, [this](const std::string& d) { SetCertData(d); });
}

double TzelCertificateHolder::GetVencimentoCertificado() {
  AskCertificateName();
  return CheckAndExpiry(*this, false, fHashCertificado, fProviderName,
                        [this](const std::string& d) { SetCertData(d); });
}

void TzelCertificateHolder::ListarCertificados(TStringList* aList) {
  if (aList == nullptr) throw EzelCheckParams("Parâmetro aList não foi instanciado (nil).");
  for (const TStoredCertificate& c : OpenCertStore(fCurrentStore)) {
    // Entries without an accessible private key are listed with a prefix. Such a line does not
    // match the subject, so it cannot be passed back as a certificate name.
    aList->Add(c.provider.empty() ? "[ERROR] " + c.subject : c.subject);
  }
}

// Certificate files of a folder location are deleted with their own key
// files, so no private key stays behind; a key file that is only paired by
// name goes when it is the certificate's own (read as it is when stored
// without a password, else opened with the PIN), so another certificate's
// key is never deleted, and one whose owner cannot be told fails the removal
// before any file is deleted. Certificates on a token are never removed
// from here.
bool TzelCertificateHolder::RemoverCertificado(const std::string& CertificateName) {
  std::string wanted = Trim(CertificateName);
  std::vector<std::string> files;
  std::string pin;
  // Declared after pin, so it is destroyed first and wipes the text while the string still exists,
  // also when the loop below throws.
  struct Wipe {
    std::string& secret;
    ~Wipe() { OPENSSL_cleanse(secret.data(), secret.size()); }
  } wipe{pin};
  for (const TStoredCertificate& c : OpenCertStore(fCurrentStore)) {
    if (c.subject != wanted || IsTokenProvider(c.provider) || !zel::fs::FileExists(c.origin)) continue;
    files.insert(files.end(), c.files.begin(), c.files.end());
    // The PIN is unmasked only when some key file still needs its owner checked.
    if (!c.unverifiedKeyFiles.empty() && pin.empty()) pin = GetPinCode();
    for (const std::string& key : c.unverifiedKeyFiles) {
      std::string reason;
      switch (zel::govx::OwnerOfKeyFile(c.der, key, pin, &reason)) {
        case zel::govx::KeyFileOwner::kThisCertificate: files.push_back(key); break;
        case zel::govx::KeyFileOwner::kAnother: break;
        case zel::govx::KeyFileOwner::kUnknown:
          throw EzelCertStoreException::CreateFmt(
              "O certificado %s não foi removido: não foi possível saber se a chave do arquivo %s é dele: %s",
              {wanted, std::filesystem::path(key).filename().string(), reason});
      }
    }
  }
  bool removed = false;
  for (const std::string& file : files) {
    std::error_code error;
    // The error_code form does not throw, so one file that cannot be deleted does not stop the
    // others. The result is true as soon as one file is gone.
    if (std::filesystem::remove(file, error)) removed = true;
  }
  return removed;
}

void TzelCertificateHolder::LoadConfig(const std::string&) {
  if (fConfigINI == nullptr) {
    throw EzelConfigINIException(
        "Não foi possível carregar as configurações, pois o objeto ConfigINI não foi definido corretamente.");
  }
  std::string path = GetConfigPath();
  // Something else at the name (a FIFO) is refused by the read, saying what it is.
  if (!zel::fs::Exists(path)) {
    throw EzelConfigINIException::CreateFmt("Arquivo ini de configuração não foi encontrado em %s", {path});
  }
  zel::ini::ReadScope leitura(*fConfigINI);  // one version of the file for every key
  std::string kind = fConfigINI->ReadString(fSectionINI, "TipoCertificado", "");
  // The kind must be set before the name, since setting the name searches the store selected here.
  // A missing or unknown value selects ckFile.
  SetTipoCertificado(kind == "SmartCard" ? ckSmartCard : kind == "LocalMachine" ? ckLocalMachine : ckFile);
  // A smart card whose module is not set yet: every value is still read, and
  // the certificate is looked up when the store is first used.
  const bool lookup = CertStoreHasModule(fCurrentStore);
  fLookupDeferred = !lookup;
  try {
    fNomeCertificado->SetText(fConfigINI->ReadString(fSectionINI, "NomeCertificado", ""));
  } catch (...) {
    // Without this reset, a failure while setting the name would leave lookups switched off for
    // later names.
    fLookupDeferred = false;
    throw;
  }
  fLookupDeferred = false;
  std::string pin = ReadStoredValue(fConfigINI->ReadString(fSectionINI, "PINCODE", ""), fSectionINI, "PINCODE");
  SetPinCode(pin);
  OPENSSL_cleanse(pin.data(), pin.size());
  // Looks the certificate up again now that the PIN is loaded, so that a token login is tried with
  // the new PIN and not with the one held before.
  if (lookup) UpdateCertificate();
  // Read last: a recognised name replaces the kind set above, but the certificate has already been
  // looked up in the earlier store. An unrecognised name leaves that kind in place. SaveConfig
  // writes this key and not TipoCertificado.
  std::uint32_t hash = ElfHash(fConfigINI->ReadString(fSectionINI, "Repositorio", "CURRENT_USER_STORE"));
  for (int i = 0; i < 5; ++i) {
    if (ElfHash(kStoreNames[i]) == hash) {
      SetTipoCertificado(static_cast<TCertificadoKind>(i));
      break;
    }
  }
}

void TzelCertificateHolder::SaveConfig(const std::string&) {
  if (fConfigINI == nullptr) {
    throw EzelConfigINIException(
        "Não foi possível salvar as configurações, pois o objeto ConfigINI não foi definido corretamente.");
  }
  zel::ini::UpdateScope lote(*fConfigINI);  // one whole-file write
  int kind = static_cast<int>(FTipoCertificado);
  // A kind outside the table is written as an empty name, so the array is never read past its end.
  fConfigINI->WriteString(fSectionINI, "Repositorio", kind >= 0 && kind < 5 ? kStoreNames[kind] : "");
  fConfigINI->WriteString(fSectionINI, "NomeCertificado", WithoutCrLf(fNomeCertificado->Text()));
  std::string pin = GetPinCode();
  // Section and key name are the same ones LoadConfig hands to ReadStoredValue.
  fConfigINI->WriteString(fSectionINI, "PINCODE", StoreValue(pin, fSectionINI, "PINCODE"));
  OPENSSL_cleanse(pin.data(), pin.size());
  lote.Commit();
}

// XML extension ----------------------------------------------------------------

TzelXMLExtension::TzelXMLExtension() : FDiretorioEsquemas("Esquemas/"), FXmlSigner(std::make_unique<TzelXmlSigner>()) {
  FXmlSigner->SetCurrentStore(fCurrentStore);
}

// The signer may hold a PIN callback into this object, so it goes before the base destructor wipes
// the PIN.
TzelXMLExtension::~TzelXMLExtension() { FXmlSigner.reset(); }

// The signer keeps a store number of its own, which has to follow the holder's.
void TzelXMLExtension::SetTipoCertificado(TCertificadoKind aValue) {
  TzelCertificateHolder::SetTipoCertificado(aValue);
  FXmlSigner->SetCurrentStore(fCurrentStore);
}

void TzelXMLExtension::CheckConfig(const std::string& aParam) { TzelCertificateHolder::CheckConfig(aParam); }

void TzelXMLExtension::LoadConfig(const std::string& aParam) {
  if (fConfigINI == nullptr) return TzelCertificateHolder::LoadConfig(aParam);  // refused there
  // Opened around the base call, so that the folders come from the same version of the file as the
  // certificate keys.
  zel::ini::ReadScope leitura(*fConfigINI);
  TzelCertificateHolder::LoadConfig(aParam);
  SetDiretorioTemplates(
      zel::ini::UnescapeValue(fConfigINI->ReadString(fSectionINI, "DiretorioTemplates", "\\Templates")));
  SetDiretorioEsquemas(zel::ini::UnescapeValue(fConfigINI->ReadString(fSectionINI, "DiretorioEsquemas", "\\Esquemas")));
}

void TzelXMLExtension::SaveConfig(const std::string& aParam) {
  if (fConfigINI == nullptr) return TzelCertificateHolder::SaveConfig(aParam);  // refused there
  zel::ini::UpdateScope lote(*fConfigINI);  // one whole-file write with the holder's keys
  TzelCertificateHolder::SaveConfig(aParam);
  fConfigINI->WriteString(fSectionINI, "DiretorioTemplates", zel::ini::EscapeValue(FDiretorioTemplates));
  fConfigINI->WriteString(fSectionINI, "DiretorioEsquemas", zel::ini::EscapeValue(FDiretorioEsquemas));
  lote.Commit();
}

// The schema folder is expanded when it is set, whereas the template folder is kept as given,
// apart from its slashes, and expanded on each read. An empty value stays empty.
void TzelXMLExtension::SetDiretorioEsquemas(const std::string& aValue) {
  FDiretorioEsquemas = aValue.empty() ? aValue : ExpandPath(aValue);
}

std::string TzelXMLExtension::GetDiretorioTemplates() const { return ExpandPath(FDiretorioTemplates); }

std::string TzelXMLExtension::GetDiretorioEsquemas() const { return GetDiretorioCompleto(FDiretorioEsquemas); }

void TzelXMLExtension::SetDiretorioTemplates(const std::string& aValue) {
  FDiretorioTemplates = aValue;
  if (!FDiretorioTemplates.empty()) FixSlash(FDiretorioTemplates);
}

// Relative names count from the host folder, never from the current folder.
std::string TzelXMLExtension::LoadTemplate(const std::string& aXMLFileName) {
  // An empty name is not completed, since that could yield a folder path; it is reported as not
  // found. The message shows the name as the caller gave it, and the text returned has passed
  // through RemoveAcentos.
  std::string path = aXMLFileName.empty() ? aXMLFileName : GetDiretorioCompleto(aXMLFileName);
  if (path.empty() || !zel::fs::FileExists(path)) {
    throw EzelTemplateNotFoundException::CreateFmt("Arquivo de template não encontrado: %s", {aXMLFileName});
  }
  return RemoveAcentos(LoadFromFile(path));
}

std::string TzelXMLExtension::GetSignatureInfo() { return LoadTemplate("signature_info.xml"); }

// Both AssinarXml overloads call this first. Later changes to the certificate or PIN do not reach
// the signer by themselves, so skipping it would sign with the values of the previous call.
void TzelXMLExtension::PrepareSigner() {
  FXmlSigner->SetCertificateData(fCertData);
  FXmlSigner->SetRSAKey(fHashCertificado);
  FXmlSigner->SetProviderName(fProviderName);
  FXmlSigner->SetSecretProvider(PinSource());
}

void TzelXMLExtension::AssinarXml(std::string& aXml) {
  PrepareSigner();
  FXmlSigner->SignXML(aXml);
}

void TzelXMLExtension::AssinarXml(std::string& aXml, const std::string& Id) {
  PrepareSigner();
  FXmlSigner->SignXML(aXml, Id);
}

}  // namespace zel::gov
