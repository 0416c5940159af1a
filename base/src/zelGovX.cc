/*
 * Gives client objects for utilities, signing, mail and reports, each forwarding to a server
 * object behind a govx interface. A server comes from a replaceable factory or, when none is set,
 * from the built-in creation function; a null result becomes EOleException. The factories are
 * process-wide and share one mutex, while each client object owns its servers. The utility, signer
 * and mailer servers are made with their client object, the report engine at its first use.
 */
#include "zelgov/zelGovX.h"

#include <mutex>

#include "zel/platform/exception.h"

namespace zel {

namespace {

// Guards all four factory slots. Being a local static, it is built at the first call, so it can be
// used while other static objects are still being set up.
std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}

GovUtilsFactory& Factory() {
  static GovUtilsFactory f;
  return f;
}

// Copies the factory under the lock and calls it after the lock is released. A factory may
// therefore call SetGovUtilsFactory itself; with the lock held that would deadlock, as std::mutex
// is not recursive.
std::unique_ptr<govx::IUtils> NewServer() {
  GovUtilsFactory f;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    f = Factory();
  }
  std::unique_ptr<govx::IUtils> server = f ? f() : govx::NewUtils();
  if (!server) throw EOleException("Servidor zelGovX indisponível.");
  return server;
}

}  // namespace

// Affects only TzelGovUtils objects created later, since existing ones keep their server. Returns
// the former factory so the caller can put it back; an empty one brings back govx::NewUtils.
GovUtilsFactory SetGovUtilsFactory(GovUtilsFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  GovUtilsFactory previous = std::move(Factory());
  Factory() = std::move(factory);
  return previous;
}

// NewServer throws instead of returning null, so the methods below use server_ without a check.
TzelGovUtils::TzelGovUtils() : server_(NewServer()) {}
TzelGovUtils::~TzelGovUtils() = default;

void TzelGovUtils::AppendToFile(const std::string& aContent, const std::string& aFilename) {
  server_->AppendToFile(aContent, aFilename);
}
void TzelGovUtils::SaveToFile(const std::string& aContent, const std::string& aFilename) {
  server_->SaveToFile(aContent, aFilename);
}
std::string TzelGovUtils::LoadFromFile(const std::string& aFilename) { return server_->LoadFromFile(aFilename); }
std::string TzelGovUtils::ExpandPath(const std::string& aPath) { return server_->ExpandPath(aPath); }
std::string TzelGovUtils::GetSpecialDirectories(int aFolder) { return server_->GetSpecialDirectories(aFolder); }
std::string TzelGovUtils::GetValueParam(const std::string& aParams, const std::string& aParamName) {
  return server_->GetValueParam(aParams, aParamName);
}
bool TzelGovUtils::XPathSelectSingleNode(const std::string& aXml, const std::string& aXpath, std::string& aValue,
                                         const std::string& aNamespace, bool aTextContent) {
  return server_->XPathSelectSingleNode(aXml, aXpath, aValue, aNamespace, aTextContent);
}
bool TzelGovUtils::XPathSelectNodes(const std::string& aXml, const std::string& aXpath,
                                    std::vector<std::string>& aNodesXml, const std::string& aNamespace,
                                    bool aTextContent) {
  return server_->XPathSelectNodes(aXml, aXpath, aNodesXml, aNamespace, aTextContent);
}
std::string TzelGovUtils::GetXMLAttributeByIndex(const std::string& aXml, const std::string& aNamespace, int aIndex) {
  return server_->GetXMLAttributeByIndex(aXml, aNamespace, aIndex);
}
void TzelGovUtils::ValidateSchema(const std::string& aXml, const std::string& aURI, const std::string& aXsdFileName) {
  server_->ValidateSchema(aXml, aURI, aXsdFileName);
}
std::vector<std::string> TzelGovUtils::ParseString(const std::string& aDelimitedText, const std::string& aDelimiter) {
  return server_->ParseString(aDelimitedText, aDelimiter);
}
std::string TzelGovUtils::RemoveAccents(const std::string& aText) { return server_->RemoveAccents(aText); }
std::string TzelGovUtils::Unescape(const std::string& aXml) { return server_->Unescape(aXml); }
std::string TzelGovUtils::Czro(const std::string& aText, int aLength) { return server_->Czro(aText, aLength); }
std::string TzelGovUtils::CompressXml(const std::string& aXml) { return server_->CompressXml(aXml); }
std::string TzelGovUtils::DecodeBase64(const std::string& aText) { return server_->DecodeBase64(aText); }
std::string TzelGovUtils::DecodeBase64EmuladorSAT(const std::string& aText) {
  return server_->DecodeBase64EmuladorSAT(aText);
}

static GovSignerFactory& SignerFactory() {
  static GovSignerFactory f;
  return f;
}

// Uses the same mutex as the other factories but a slot of its own, so replacing the signer leaves
// utilities, mail and reports as they were.
GovSignerFactory SetGovSignerFactory(GovSignerFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  GovSignerFactory previous = std::move(SignerFactory());
  SignerFactory() = std::move(factory);
  return previous;
}

namespace {

// Follows the same order as NewServer: copy under the lock, create outside it, refuse null.
std::unique_ptr<govx::ISigner> NewSignerServer() {
  GovSignerFactory f;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    f = SignerFactory();
  }
  std::unique_ptr<govx::ISigner> signer = f ? f() : govx::NewSigner();
  if (!signer) throw EOleException("Servidor zelGovX indisponível.");
  return signer;
}

}  // namespace

static GovMailerFactory& MailerFactory() {
  static GovMailerFactory f;
  return f;
}

GovMailerFactory SetGovMailerFactory(GovMailerFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  GovMailerFactory previous = std::move(MailerFactory());
  MailerFactory() = std::move(factory);
  return previous;
}

namespace {

std::unique_ptr<govx::IMailer> NewMailerServer() {
  GovMailerFactory f;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    f = MailerFactory();
  }
  std::unique_ptr<govx::IMailer> mailer = f ? f() : govx::NewMailer();
  if (!mailer) throw EOleException("Servidor zelGovX indisponível.");
  return mailer;
}

}  // namespace

// The server's object is created with the client object, so an unreachable
// server fails the creation.
TzelGovX::TzelGovX() : signer_(NewSignerServer()), mailer_(NewMailerServer()) {}
TzelGovX::~TzelGovX() = default;

govx::ISigner& TzelGovX::Signer() { return *signer_; }

std::string TzelGovX::SignMessageSAT(const std::string& aMessage) {
  // The name arrives as list text (lines ended by CR LF): the first
  // non-empty line names the certificate.
  std::string name;
  std::size_t start = 0;
  const std::string& text = signerSettings_.CertificateName;
  // For "\r\nABC\r\nDEF" the first two rounds find empty lines at 0 and 1, the third takes 2 to 5,
  // "ABC". The bound includes size() so that start may stand at the end; that round finds nothing
  // and ends the loop. Without a non-empty line the name passed on is empty.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      name = text.substr(start, end - start);
      break;
    }
    start = end + 1;
  }
  return Signer().SignMessageSAT(name, aMessage);
}

std::vector<std::string> TzelGovX::ListCertificates() { return Signer().ListCertificates(); }

void TzelGovX::SendEmail(const std::string& aEmailAddress, const std::string& aAttachments) {
  // Filled anew on each call, so changes to the mail settings take effect with the next message.
  govx::MailSettings s;
  s.senderEmail = email_.SenderEmail;
  s.server = email_.Server;
  s.login = email_.Login;
  s.password = email_.Password;
  s.subject = email_.Subject;
  s.message = email_.Message;
  s.port = email_.Port;
  s.authentication = email_.Authentication;
  s.bcc = email_.BCC;
  s.cc = email_.CC;
  s.timeout = email_.Timeout;
  s.isContentHtml = email_.isContentHTML;
  // The copy of the password is wiped on every path.
  struct Wipe {
    // Refers to the string inside s. wipe is declared after s and so is destroyed before it, while
    // the string still exists, also when SendEmail throws.
    std::string& text;
    ~Wipe() {
      // Writes through volatile so the compiler cannot drop them as stores to memory about to be
      // freed.
      volatile char* p = text.data();
      for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
    }
  } wipe{s.password};
  mailer_->SendEmail(s, aEmailAddress, aAttachments);
}

static GovReportFactory& ReportFactory() {
  static GovReportFactory f;
  return f;
}

GovReportFactory SetGovReportFactory(GovReportFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  GovReportFactory previous = std::move(ReportFactory());
  ReportFactory() = std::move(factory);
  return previous;
}

// Creates the engine on first use, so a missing report engine does not stop signing or mail. Once
// made, it is kept, and a factory set later has no effect on this object. After a failure reports_
// stays null and the next call tries again with the factory set by then.
govx::IReportEngine& TzelGovX::Reports() {
  if (!reports_) {
    GovReportFactory f;
    {
      std::lock_guard<std::mutex> lock(FactoryMutex());
      f = ReportFactory();
    }
    std::unique_ptr<govx::IReportEngine> engine = f ? f() : govx::NewReportEngine();
    if (!engine) throw EOleException(govx::kReportEngineUnavailable);
    reports_ = std::move(engine);
  }
  return *reports_;
}

govx::ReportSettings TzelGovX::ReportSettingsChecked(bool aExport) const {
  if (print_.Copies < 1)
    throw EOleException("Quantidade de cópias inválida: " + std::to_string(print_.Copies) + ". Informe 1 ou mais.");
  // The format matters only for export: with ReportFormat 3 PreviewReport goes ahead while
  // ExportReport throws. Copies is checked for every action, so 0 is refused even for a preview.
  if (aExport && print_.ReportFormat != 1 && print_.ReportFormat != 2)
    throw EOleException("Formato de exportação inválido: " + std::to_string(print_.ReportFormat) +
                        ". Use 1 (PDF) ou 2 (HTML).");
  govx::ReportSettings s;
  s.rtmFile = print_.RTMFile;
  s.printerName = print_.PrinterName;
  s.saveAs = print_.SaveAs;
  s.xml = print_.XML;
  s.params = print_.Params;
  s.copies = print_.Copies;
  s.dataSources = print_.DataSources;
  s.data = print_.Data;
  s.reportFormat = print_.ReportFormat;
  s.logo = print_.Logo;
  return s;
}

// Reports() is evaluated before the argument, so an unavailable engine is reported ahead of
// invalid settings. The same holds for the three methods below.
void TzelGovX::PrintReport() { Reports().PrintReport(ReportSettingsChecked(false)); }
void TzelGovX::PreviewReport() { Reports().PreviewReport(ReportSettingsChecked(false)); }
void TzelGovX::EditReport() { Reports().EditReport(ReportSettingsChecked(false)); }
void TzelGovX::ExportReport() { Reports().ExportReport(ReportSettingsChecked(true)); }

}  // namespace zel
