// Client classes of the zelGovX server: TzelGovUtils (utility object) and
// TzelGovX (main object). Each forwards to a server object made by a
// process-wide factory, which tests replace with a fake.
#pragma once

#include "zelgov/zelGovExport.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelgovx/mail.h"
#include "zelgovx/report.h"
#include "zelgovx/signer.h"
#include "zelgovx/utils.h"

namespace zel {

using GovUtilsFactory = std::function<std::unique_ptr<govx::IUtils>()>;

// Replaces the server behind every TzelGovUtils created from now on; an empty
// function restores the real server. The factory may throw EOleException to
// stand for an unreachable server. Returns the previous factory.
ZEL_GOV16_EXPORT GovUtilsFactory SetGovUtilsFactory(GovUtilsFactory factory);

class ZEL_GOV16_EXPORT TzelGovUtils {
 public:
  TzelGovUtils();  // throws EOleException when the server cannot be created
  ~TzelGovUtils();
  TzelGovUtils(const TzelGovUtils&) = delete;
  TzelGovUtils& operator=(const TzelGovUtils&) = delete;

  void AppendToFile(const std::string& aContent, const std::string& aFilename);
  void SaveToFile(const std::string& aContent, const std::string& aFilename);
  std::string LoadFromFile(const std::string& aFilename);
  std::string ExpandPath(const std::string& aPath);
  std::string GetSpecialDirectories(int aFolder);
  std::string GetValueParam(const std::string& aParams, const std::string& aParamName);
  bool XPathSelectSingleNode(const std::string& aXml, const std::string& aXpath, std::string& aValue,
                             const std::string& aNamespace, bool aTextContent);
  bool XPathSelectNodes(const std::string& aXml, const std::string& aXpath, std::vector<std::string>& aNodesXml,
                        const std::string& aNamespace, bool aTextContent);
  std::string GetXMLAttributeByIndex(const std::string& aXml, const std::string& aNamespace, int aIndex);
  void ValidateSchema(const std::string& aXml, const std::string& aURI, const std::string& aXsdFileName);
  std::vector<std::string> ParseString(const std::string& aDelimitedText, const std::string& aDelimiter);
  std::string RemoveAccents(const std::string& aText);
  std::string Unescape(const std::string& aXml);
  std::string Czro(const std::string& aText, int aLength);
  std::string CompressXml(const std::string& aXml);
  std::string DecodeBase64(const std::string& aText);
  std::string DecodeBase64EmuladorSAT(const std::string& aText);

 private:
  std::unique_ptr<govx::IUtils> server_;
};

// Settings objects of the main object; values are kept between calls.
struct ZEL_GOV16_EXPORT TzelSignerSettings {
  std::string CertificateName;
};

struct ZEL_GOV16_EXPORT TzelGovEmailSettings {
  std::string SenderEmail, Server, Login, Password, Subject, Message;
  int Port = 0;
  bool Authentication = false;
  std::string BCC, CC;
  int Timeout = 0;
  bool isContentHTML = false;
};

struct ZEL_GOV16_EXPORT TzelPrintSettings {
  std::string RTMFile, PrinterName, SaveAs, XML, Params;
  int Copies = 1;
  std::string DataSources;
  // The same print data in memory; when set, the engine uses it instead.
  std::shared_ptr<const report::DataSets> Data;
  int ReportFormat = 0;
  std::string Logo;
};

using GovSignerFactory = std::function<std::unique_ptr<govx::ISigner>()>;

// Replaces the signer behind every TzelGovX created from now on (tests);
// an empty function restores the real one. Returns the previous factory.
ZEL_GOV16_EXPORT GovSignerFactory SetGovSignerFactory(GovSignerFactory factory);

using GovMailerFactory = std::function<std::unique_ptr<govx::IMailer>()>;

// Replaces the e-mail sender behind every TzelGovX created from now on
// (tests); an empty function restores the real one. Returns the previous one.
ZEL_GOV16_EXPORT GovMailerFactory SetGovMailerFactory(GovMailerFactory factory);

using GovReportFactory = std::function<std::unique_ptr<govx::IReportEngine>()>;

// Replaces the report engine behind every TzelGovX created from now on
// (tests); an empty function restores the built-in one. Returns the previous
// factory. The engine is made at the first report call.
ZEL_GOV16_EXPORT GovReportFactory SetGovReportFactory(GovReportFactory factory);

class ZEL_GOV16_EXPORT TzelGovX {
 public:
  TzelGovX();
  ~TzelGovX();
  TzelGovX(const TzelGovX&) = delete;
  TzelGovX& operator=(const TzelGovX&) = delete;

  TzelSignerSettings& SignerSettings() { return signerSettings_; }
  TzelGovEmailSettings& EmailSettings() { return email_; }
  TzelPrintSettings& PrintSettings() { return print_; }

  // SignAC of the 28 digits given, with the certificate named by the first
  // non-empty line of SignerSettings().CertificateName.
  std::string SignMessageSAT(const std::string& aMessage);
  std::vector<std::string> ListCertificates();
  // Sends to aEmailAddress with the files named in aAttachments (one full
  // path per line) attached, using the current EmailSettings(); Timeout is
  // in milliseconds (0: the sender's default).
  void SendEmail(const std::string& aEmailAddress, const std::string& aAttachments);

  // Run the report that PrintSettings() describes; finished on return.
  // Copies below 1 fail, and so does an export whose ReportFormat is not
  // 1 (PDF) or 2 (HTML).
  void PrintReport();
  void PreviewReport();
  void EditReport();
  void ExportReport();

 private:
  TzelSignerSettings signerSettings_;
  TzelGovEmailSettings email_;
  TzelPrintSettings print_;
  govx::ISigner& Signer();

  std::unique_ptr<govx::ISigner> signer_;
  std::unique_ptr<govx::IMailer> mailer_;
  govx::IReportEngine& Reports();
  govx::ReportSettings ReportSettingsChecked(bool aExport) const;
  std::unique_ptr<govx::IReportEngine> reports_;
};

}  // namespace zel
