// SMTP sender of our zelGovX server (the transport library's SMTP, libcurl). Every failure is
// thrown as zel::EOleException with a clear message that never holds the
// password.
//
// Transport rules, whatever the settings say:
// - the connection is always encrypted: implicit TLS when the port is 465 or
//   the server is given as "smtps://host", else STARTTLS, which is required
//   (a server that does not offer it is refused before any credential or
//   message is sent);
// - the server's certificate and host name are always verified, against the
//   CA file named by the ZEL_SMTP_CA_FILE variable when set, else against the
//   system's trusted CAs;
// - a CR or LF in any header value (sender, recipients, subject, attachment
//   names) is refused before connecting.
#pragma once

#include <memory>
#include <string>

#include "zelgovx/zelgovx_export.h"

namespace zel::govx {

struct MailSettings {
  std::string senderEmail;
  std::string server;  // host name or address; "smtps://host" forces implicit TLS
  std::string login;
  std::string password;
  std::string subject;  // UTF-8; sent as RFC 2047 encoded words when not plain ASCII
  std::string message;  // UTF-8 body, plain text or HTML as `isContentHtml` says
  int port = 0;         // 0: 587 (465 for "smtps://")
  bool authentication = false;
  std::string bcc;  // envelope only, never a header
  std::string cc;
  int timeout = 0;  // milliseconds for the whole sending; 0 or less: 30000
  bool isContentHtml = false;
};

inline constexpr int kDefaultMailTimeoutMs = 30000;
inline constexpr int kDefaultSubmissionPort = 587;
inline constexpr int kImplicitTlsPort = 465;

class ZEL_GOVX_EXPORT IMailer {
 public:
  virtual ~IMailer() = default;
  // Sends one message to `emailAddress` (several addresses may be separated
  // by ";" or ","), with CC and BCC from the settings, attaching the files
  // named in `attachments` (one full path per line, lines ending with LF or
  // CR LF; blank lines skipped),
  // each under its own file name. Returns when the server has accepted the
  // message.
  virtual void SendEmail(const MailSettings& settings, const std::string& emailAddress,
                         const std::string& attachments) = 0;
};

ZEL_GOVX_EXPORT std::unique_ptr<IMailer> NewMailer();

}  // namespace zel::govx
