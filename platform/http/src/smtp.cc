#include "zel/platform/smtp.h"

#include <memory>

#include "curl_support.h"
#include "zel/platform/http.h"
#include "zel/platform/http_text.h"

namespace zel::http {
namespace {

using detail::Append;
using detail::SetOpt;
using detail::SlistPtr;

struct MimeFree {
  void operator()(curl_mime* m) const noexcept { curl_mime_free(m); }
};

void Check(CURLcode rc) {
  if (rc != CURLE_OK) throw Exception(std::string("Falha ao montar o e-mail: ") + curl_easy_strerror(rc));
}

}  // namespace

MailResult SendMail(const MailRequest& r) {
  GlobalInit();
  detail::CurlPtr curl(curl_easy_init());
  if (!curl) throw Exception("Falha ao iniciar o envio de e-mail (libcurl).");
  CURL* h = curl.get();

  SlistPtr headers;
  for (const std::string& line : r.headers) Append(headers, line);
  SlistPtr rcpt;
  for (const std::string& a : r.recipients) Append(rcpt, a);

  std::unique_ptr<curl_mime, MimeFree> mime(curl_mime_init(h));
  if (!mime) throw Exception("Falha ao montar o e-mail: memória insuficiente.");
  for (const MailPart& p : r.parts) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    if (part == nullptr) throw Exception("Falha ao montar o e-mail: memória insuficiente.");
    Check(curl_mime_data(part, p.data.data(), p.data.size()));
    if (!p.type.empty()) Check(curl_mime_type(part, p.type.c_str()));
    if (!p.encoder.empty()) Check(curl_mime_encoder(part, p.encoder.c_str()));
    if (!p.headers.empty()) {
      SlistPtr partHeaders;
      for (const std::string& line : p.headers) Append(partHeaders, line);
      Check(curl_mime_headers(part, partHeaders.get(), 1));
      partHeaders.release();  // the part owns it now
    }
  }

  char errbuf[CURL_ERROR_SIZE] = {0};
  SetOpt(h, CURLOPT_ERRORBUFFER, errbuf);
  SetOpt(h, CURLOPT_URL, r.url.c_str());
  SetOpt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  SetOpt(h, CURLOPT_NOSIGNAL, 1L);
  // One limit for connecting (the TLS handshake included) and one for the
  // whole sending, each waiting on the server's answers included.
  const long timeout = static_cast<long>(r.timeoutMs > 0 ? r.timeoutMs : kDefaultMailTimeoutMs);
  SetOpt(h, CURLOPT_TIMEOUT_MS, timeout);
  SetOpt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout);
  // STARTTLS is required: a server that does not offer it gets nothing.
  SetOpt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  detail::SetTls(h, r.caFile, "");
  if (r.login) {
    SetOpt(h, CURLOPT_USERNAME, r.user.c_str());
    SetOpt(h, CURLOPT_PASSWORD, r.password.c_str());
  }
  SetOpt(h, CURLOPT_MAIL_FROM, r.mailFrom.c_str());
  SetOpt(h, CURLOPT_MAIL_RCPT, rcpt.get());
  SetOpt(h, CURLOPT_HTTPHEADER, headers.get());
  SetOpt(h, CURLOPT_MIMEPOST, mime.get());

  CURLcode rc = curl_easy_perform(h);
  // Credentials are dropped from the handle before anything else happens.
  curl_easy_setopt(h, CURLOPT_PASSWORD, "");
  MailResult out;
  if (rc != CURLE_OK) {
    out.ok = false;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.responseCode);
    std::vector<std::string> given = {r.url};
    detail::AddEnvironmentProxies(r.url, given);  // no proxy of its own: libcurl may take one from there
    out.error = MaskCredentials(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc), given);
  }
  return out;
}

}  // namespace zel::http
