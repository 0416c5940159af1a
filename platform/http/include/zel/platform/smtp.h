// One e-mail over SMTP with libcurl, TLS always: implicit TLS for
// "smtps://", else STARTTLS, which is required. Certificates and host names
// are always verified (TLS 1.2 at least). The message (headers and MIME
// parts) is built by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zel/platform/http_export.h"

namespace zel::http {

// Never "no limit": a stalled server must not hold the sender.
inline constexpr std::uint32_t kDefaultMailTimeoutMs = 30000;

struct MailPart {
  std::string data;
  std::string type;                  // "" leaves libcurl's default
  std::string encoder;               // "base64", "quoted-printable" or ""
  std::vector<std::string> headers;  // whole header lines
};

struct MailRequest {
  std::string url;     // "smtp://host:port" or "smtps://host:port", no credentials
  std::string caFile;  // PEM; empty: the system's CAs
  bool login = false;
  std::string user, password;
  std::string mailFrom;                 // "<addr>"
  std::vector<std::string> recipients;  // "<addr>", envelope only
  std::vector<std::string> headers;     // message header lines
  std::vector<MailPart> parts;
  std::uint32_t timeoutMs = kDefaultMailTimeoutMs;  // the whole sending, connecting included; 0: the default
};

struct MailResult {
  bool ok = true;
  std::string error;      // libcurl's reason, secrets masked
  long responseCode = 0;  // the server's last reply code, 0 when none
};

// Sends the message; a refused or failed sending comes in the result. A
// message that cannot be assembled throws zel::Exception.
ZEL_HTTP_EXPORT MailResult SendMail(const MailRequest& request);

}  // namespace zel::http
