#include "legacy/zelSOAPClient.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "legacy/zelHttpRequest.h"
#include "legacy/zelXMLUtils.h"
#include "zelCurl.h"

namespace zel::gov {
namespace {

const char kQuotes[] = "\"\"";
const char kSoapEnvelope[] = "http://schemas.xmlsoap.org/soap/envelope/";

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string Trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

struct UrlFree {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};

std::string UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

TzelSOAPClient::TzelSOAPClient() = default;
TzelSOAPClient::~TzelSOAPClient() = default;

std::string TzelSOAPClient::GetSOAPAction() const {
  if (FSoapAction.empty() && (FInvokeOptions & SOAPOption(soNoValueForEmptySOAPAction)) == 0) return kQuotes;
  return FSoapAction;
}

std::string TzelSOAPClient::GetSOAPActionHeader() const {
  std::string action = GetSOAPAction();
  if (action.empty()) return "SOAPAction:";
  if (action == kQuotes) return std::string("SOAPAction: ") + kQuotes;
  return "SOAPAction: \"" + action + "\"";
}

void TzelSOAPClient::InitURL(const std::string& aValue) {
  if (aValue.empty()) {
    FURLPort = 0;
    FURLHost.clear();
    FURLSite.clear();
    FURLScheme = 0;
    FURL = aValue;
    return;
  }
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, aValue.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    throw Exception("SInvalidURL");
  }
  std::string scheme = Lower(UrlPart(u.get(), CURLUPART_SCHEME));
  std::int32_t code;
  if (scheme == "http") {
    code = 3;
  } else if (scheme == "https") {
    code = 4;
  } else {
    throw Exception("SInvalidURL");
  }
  std::string port = UrlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::string site = UrlPart(u.get(), CURLUPART_PATH);
  std::string query = UrlPart(u.get(), CURLUPART_QUERY);
  if (!query.empty()) site += "?" + query;
  FURLScheme = code;
  FURLPort = port.empty() ? (code == 4 ? 443 : 80) : std::stoi(port);
  SetURLHost(UrlPart(u.get(), CURLUPART_HOST));
  SetURLSite(site);
  FURL = aValue;
}

std::string TzelSOAPClient::Post(const std::string& aXML) {
  std::string answer = Send(aXML);
  if (FResultTag.empty()) return answer;
  return GetResult(answer);
}

std::string TzelSOAPClient::Post(const std::string& aXML, bool aRetry) {
  try {
    return Post(aXML);
  } catch (...) {
    if (!aRetry || FRequestSent) throw;
  }
  return Post(aXML);
}

std::string TzelSOAPClient::Send(const std::string& aBody) {
  FRequestSent = false;
  detail::CurlTransfer t;
  t.url = FURL;
  t.body = aBody;
  t.piece = FMaxSinglePostSize;
  t.agent = FAgent;
  t.proxy = FProxy;
  t.proxyBypass = FProxyByPass;
  t.user = FUserName;
  t.password = FPassword;
  t.connectTimeoutMs = FConnectTimeout;
  std::uint32_t idle = FSendTimeout > FReceiveTimeout ? FSendTimeout : FReceiveTimeout;
  t.idleTimeoutMs = idle;
  t.caFile = FCAFile;
  t.crlFile = FCRLFile;
  if ((FInvokeOptions & SOAPOption(soNoSOAPActionHeader)) == 0) t.headers.push_back(GetSOAPActionHeader());
  t.headers.push_back("Content-Type: " + FContentTypeUTF8);
  if (FOnGetCertificate) FOnGetCertificate(nullptr, &t.request);

  detail::Perform(t);
  FRequestSent = t.requestSent;
  if (t.rc != CURLE_OK) {
    if (t.verifyResult == X509_V_ERR_CERT_REVOKED) {
      throw EzelException::CreateFmt("ERROR_WINHTTP_SECURE_CERT_REV_FAILED, URL:%s, SOAPAction:%s",
                                     {FURL, GetSOAPAction()});
    }
    throw Exception(Format("%s - URL:%s - SOAPAction:%s", {t.error, FURL, GetSOAPAction()}));
  }
  // Receive: a 500 goes on, so that SOAP faults are read.
  if (t.status >= 300 && t.status != 500) {
    throw Exception(Format("%s (%d) - '%s'", {t.statusText, static_cast<int>(t.status), FURL}));
  }
  FContentType = t.contentType;
  FMimeBoundary.clear();
  if (Lower(FContentType).rfind("multipart/related", 0) == 0) {
    std::size_t at = Lower(FContentType).find("boundary=");
    if (at != std::string::npos) {
      std::string b = FContentType.substr(at + 9);
      std::size_t semi = b.find(';');
      if (semi != std::string::npos && semi != 0) b = b.substr(0, semi);
      if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
      FMimeBoundary = b;
    }
  }
  CheckContentType();
  FLastResponse = t.response;
  return FLastResponse;
}

void TzelSOAPClient::CheckContentType() {
  // The media type alone: parameters such as charset do not let a page through.
  std::string media = Lower(FContentType);
  std::size_t semi = media.find(';');
  if (semi != std::string::npos) media = media.substr(0, semi);
  media = Trimmed(media);
  if (media == "text/plain" || media == "text/html") throw Exception("SInvalidContentType");
}

std::string TzelSOAPClient::GetResult(const std::string& aText) {
  std::string text = aText;
  if (FRemoveBOM && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  try {
    TzelXPath xml;
    xml.SetXMl(text);
    xml.AddNameSpace("xmlns:tns=\"" + FTargetNamespace + "\"");
    if (xml.SelectSingleNode(".//tns:" + FResultTag + "/*")) return xml.SelectedNode().Xml();
    xml.AddNameSpace(std::string("xmlns:soap=\"") + kSoapEnvelope + "\"");
    if (xml.SelectSingleNode(".//soap:Fault/faultstring")) return xml.SelectedNode().Xml();
    return text;
  } catch (const std::exception&) {
    throw EzelException("Não foi possível carregar o XML: " + text);
  }
}

}  // namespace zel::gov
