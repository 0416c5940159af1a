#include "legacy/zelSOAPClient.h"

#include <libxml/tree.h>

#include <exception>
#include <memory>

#include "legacy/zelHttpRequest.h"
#include "legacy/zelXMLUtils.h"
#include "zel/platform/http.h"
#include "zel/platform/base64.h"
#include "zel/platform/http_text.h"
#include "zel/platform/strings.h"
#include "zel/platform/xml.h"
#include "zelTransport.h"

namespace zel::gov {
namespace {

const char kQuotes[] = "\"\"";
const char kSoapEnvelope[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kSoap12Envelope[] = "http://www.w3.org/2003/05/soap-envelope";

std::string Lower(std::string aText) {
  for (char& c : aText) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return aText;
}

// A MIME part's body as its Content-Transfer-Encoding says (RFC 2045);
// unchanged for 7bit, 8bit, binary, an unknown one, or base64 that is not.
std::string TransferDecoded(const std::string& aBody, const std::string& aEncoding) {
  std::string encoding = Lower(aEncoding);
  while (!encoding.empty() && (encoding.back() == ' ' || encoding.back() == '\t')) encoding.pop_back();
  if (encoding == "base64") {
    std::optional<std::string> bytes = zel::DecodeBase64(aBody, zel::Base64Mode::kStrict);
    return bytes ? *bytes : aBody;
  }
  if (encoding != "quoted-printable") return aBody;
  std::string out;
  for (std::size_t i = 0; i < aBody.size(); ++i) {
    if (aBody[i] != '=') {
      out += aBody[i];
    } else if (aBody.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;  // a soft line break
    } else if (aBody.compare(i + 1, 1, "\n") == 0) {
      i += 1;
    } else if (i + 2 < aBody.size() && HexDigitValue(aBody[i + 1]) >= 0 && HexDigitValue(aBody[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(aBody[i + 1]) * 16 + HexDigitValue(aBody[i + 2]));
      i += 2;
    } else {
      out += '=';
    }
  }
  return out;
}

// Whether the document tells its own encoding: a UTF-8 or UTF-16 mark, or
// an XML declaration naming one.
bool TellsItsEncoding(const std::string& aText) {
  for (const char* mark : {"\xEF\xBB\xBF", "\xFE\xFF", "\xFF\xFE"}) {
    if (aText.rfind(mark, 0) == 0) return true;
  }
  std::size_t first = aText.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || aText.compare(first, 5, "<?xml") != 0) return false;
  std::size_t end = aText.find("?>", first);
  return aText.substr(first, end == std::string::npos ? std::string::npos : end - first).find("encoding") !=
         std::string::npos;
}

// The document in UTF-8, read in the charset HTTP or MIME gives where the
// document tells none of its own (libxml2 knows no UTF-32 mark: that is
// read too). Unchanged when it tells one, when none is given, and when the
// bytes are no XML in it: the caller's parse then says what is wrong.
std::string CharsetDecoded(std::string aText, std::string aCharset) {
  if (aText.rfind(std::string("\xFF\xFE\0\0", 4), 0) == 0) {
    aCharset = "UTF-32LE";
    aText.erase(0, 4);
  } else if (aText.rfind(std::string("\0\0\xFE\xFF", 4), 0) == 0) {
    aCharset = "UTF-32BE";
    aText.erase(0, 4);
  } else if (TellsItsEncoding(aText)) {
    return aText;
  }
  std::string lower = Lower(aCharset);
  if (lower.empty() || lower == "utf-8" || lower == "utf8" || lower == "us-ascii") return aText;
  // Without a mark, UTF-16 and UTF-32 are big-endian (RFC 2781).
  if (lower == "utf-16" || lower == "utf-32") aCharset = lower == "utf-16" ? "UTF-16BE" : "UTF-32BE";
  try {
    zel::xml::ParseOptions options;
    options.encoding = aCharset;
    zel::xml::DocPtr doc = zel::xml::ParseXml(aText, options);
    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc.get(), &out, &size, "UTF-8");
    if (out == nullptr) return aText;
    std::string text(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
    xmlFree(out);
    return text;
  } catch (const std::exception&) {
    return aText;
  }
}

}  // namespace

TzelSOAPClient::TzelSOAPClient() : FSession(std::make_unique<zel::http::Session>()) {}
TzelSOAPClient::~TzelSOAPClient() = default;

std::string TzelSOAPClient::GetSOAPAction() const {
  std::lock_guard<std::recursive_mutex> hold(FLock);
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
  RefuseFromCallback();
  std::lock_guard<std::recursive_mutex> hold(FLock);
  if (aValue.empty()) {
    FURLPort = 0;
    FURLHost.clear();
    FURLSite.clear();
    FURLScheme = 0;
    FURL = aValue;
    return;
  }
  zel::http::UrlParts parts;
  if (!zel::http::ParseUrl(aValue, parts)) throw Exception("SInvalidURL");
  std::int32_t code;
  if (parts.scheme == "http") {
    code = 3;
  } else if (parts.scheme == "https") {
    code = 4;
  } else {
    throw Exception("SInvalidURL");
  }
  FURLScheme = code;
  FURLPort = parts.port.empty() ? (code == 4 ? 443 : 80) : std::stoi(parts.port);
  FURLHost = parts.host;
  FURLSite = parts.query.empty() ? parts.path : parts.path + "?" + parts.query;
  FURL = aValue;
}

void TzelSOAPClient::RefuseFromCallback() const { detail::RefuseFromCallback(this); }

std::string TzelSOAPClient::CallContentType() const {
  if (const detail::CallState* call = detail::CurrentCall(this)) return call->contentType;
  return Locked(FContentType);
}

std::string TzelSOAPClient::Post(const std::string& aXML) {
  detail::RefuseFromCallback(this);
  detail::Call call(this);
  std::string answer = Send(aXML);
  if (GetResultTag().empty()) return answer;
  return GetResult(answer);
}

std::string TzelSOAPClient::Post(const std::string& aXML, bool aRetry) {
  detail::RefuseFromCallback(this);
  detail::Call call(this);
  try {
    return Post(aXML);
  } catch (...) {
    // Only a connection that failed before anything went out: a key, PIN
    // or certificate failure would fail again (a token counts each try).
    if (!aRetry || call.State().requestSent || !call.State().connectionFailed) throw;
  }
  return Post(aXML);
}

std::string TzelSOAPClient::Send(const std::string& aBody) {
  detail::Call call(this);
  detail::CallState& state = call.State();
  state.requestSent = false;
  state.connectionFailed = false;
  state.contentType.clear();
  // The settings as they are now: a setter of another thread applies from
  // the next post. No lock is held while the hook, the PIN question or the
  // transfer runs, so reading the client never waits for them.
  const std::string action = GetSOAPAction();
  const std::string actionHeader = GetSOAPActionHeader();
  TzelHttpRequest hook;
  zel::http::Request r;
  TOnGetValidCertificate onGetCertificate;
  {
    std::lock_guard<std::recursive_mutex> hold(FLock);
    FRequestSent = false;
    FConnectionFailed = false;
    hook.ConnectTimeout = FConnectTimeout;
    hook.SendTimeout = FSendTimeout;
    hook.ReceiveTimeout = FReceiveTimeout;
    hook.TotalTimeout = FTotalTimeout;
    hook.Agent = FAgent;
    hook.Proxy = FProxy;
    onGetCertificate = FOnGetCertificate;
    r.url = FURL;
    r.body = aBody;
    r.uploadPiece = FMaxSinglePostSize;
    r.proxyBypass = FProxyByPass;
    r.user = FUserName;
    r.password = FPassword;
    r.caFile = FCAFile;
    r.crlFile = FCRLFile;
    if (FMaxResponseSize > 0) r.maxResponseBytes = FMaxResponseSize;
    if ((FInvokeOptions & SOAPOption(soNoSOAPActionHeader)) == 0) r.headers.push_back(actionHeader);
    r.headers.push_back("Content-Type: " + FContentTypeUTF8);
  }
  if (onGetCertificate) {
    detail::InCallback inside(state);
    onGetCertificate(nullptr, &hook);
  }
  detail::ApplyHookRequest(hook, r);

  zel::http::Response a;
  {
    detail::InCallback inside(state);  // the PIN question is asked in there
    a = FSession->Perform(r);
  }
  state.requestSent = a.requestSent;
  state.connectionFailed = a.connectionFailed;
  {
    std::lock_guard<std::recursive_mutex> hold(FLock);
    FRequestSent = a.requestSent;
    FConnectionFailed = a.connectionFailed;
  }
  const std::string url = a.outcome == zel::http::Outcome::kOk && a.status < 300
                              ? std::string()
                              : zel::http::MaskCredentials(r.url, {r.url});
  if (a.outcome == zel::http::Outcome::kCertificateRevoked) {
    throw EzelException::CreateFmt("ERROR_WINHTTP_SECURE_CERT_REV_FAILED, URL:%s, SOAPAction:%s", {url, action});
  }
  if (a.outcome != zel::http::Outcome::kOk) {
    throw Exception(Format("%s - URL:%s - SOAPAction:%s", {a.error, url, action}));
  }
  state.contentType = a.contentType;
  zel::http::ContentType type = zel::http::ParseContentType(a.contentType);
  {
    std::lock_guard<std::recursive_mutex> hold(FLock);
    FContentType = a.contentType;
    FMimeBoundary = type.mediaType == "multipart/related" ? type.Param("boundary") : std::string();
    FLastResponse = a.body;
  }
  std::string answer = std::move(a.body);
  auto status = [&] {
    return Exception(Format("%s (%d) - '%s'", {zel::http::Excerpt(a.statusText), static_cast<int>(a.status), url}));
  };
  if (a.status >= 300 && a.status != 500) {
    CheckFault(Envelope(answer, state.contentType));
    throw status();
  }
  CheckContentType();
  CheckFault(Envelope(answer, state.contentType));
  if (a.status >= 400) throw status();
  return answer;
}

void TzelSOAPClient::CheckContentType() {
  // The media type alone: parameters such as charset do not let a page through.
  std::string media = zel::http::ParseContentType(CallContentType()).mediaType;
  if (media == "text/plain" || media == "text/html") throw Exception("SInvalidContentType");
}

std::string TzelSOAPClient::Envelope(const std::string& aText, const std::string& aContentType) const {
  // Any multipart answer (related, mixed, ...) carries the envelope in its
  // root part, in the transfer encoding and charset its own headers give;
  // a plain answer in the charset of its content type.
  zel::http::ContentType type = zel::http::ParseContentType(aContentType);
  if (type.mediaType.rfind("multipart/", 0) != 0) return CharsetDecoded(aText, type.Param("charset"));
  std::vector<zel::http::MimePart> parts = zel::http::SplitMultipart(aText, type.Param("boundary"));
  if (parts.empty()) {
    // A boundary that does not match the body: the body's first delimiter
    // line names the one used.
    std::size_t at = aText.rfind("--", 0) == 0 ? 0 : aText.find("\n--");
    if (at != std::string::npos) {
      if (at > 0) ++at;
      std::size_t end = aText.find_first_of("\r\n", at);
      std::string boundary = aText.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
      while (!boundary.empty() && (boundary.back() == ' ' || boundary.back() == '\t')) boundary.pop_back();
      parts = zel::http::SplitMultipart(aText, boundary);
    }
  }
  const zel::http::MimePart* root = zel::http::RootPart(parts, type);
  if (root == nullptr) return aText;
  // A root part that names no charset is in the one of the whole answer.
  std::string charset = zel::http::ParseContentType(root->Header("content-type")).Param("charset");
  if (charset.empty()) charset = type.Param("charset");
  return CharsetDecoded(TransferDecoded(root->body, root->Header("content-transfer-encoding")), charset);
}

namespace {

// Text in an ASCII-compatible encoding (UTF-8, the 8-bit code pages) holds
// the element name "Fault" as those bytes whenever a fault is there; any
// other text (UTF-16 or UTF-32 above all) has to be parsed to be sure.
bool MayHoldFault(const std::string& aText) {
  std::size_t first = aText.find_first_not_of(" \t\r\n");
  bool asciiCompatible =
      first != std::string::npos && aText[first] == '<' && (first + 1 >= aText.size() || aText[first + 1] != '\0');
  return !asciiCompatible || aText.find("Fault") != std::string::npos;
}

}  // namespace

void TzelSOAPClient::CheckFault(const std::string& aEnvelope) const {
  if (!MayHoldFault(aEnvelope)) return;
  TzelXPath xml;
  try {
    xml.SetXMl(aEnvelope);
  } catch (const std::exception&) {
    return;  // not XML: no fault to read
  }
  xml.AddNameSpace(std::string("xmlns:soap=\"") + kSoapEnvelope + "\" xmlns:env=\"" + kSoap12Envelope + "\"");
  std::string text;
  if (xml.SelectSingleNode("/soap:Envelope/soap:Body/soap:Fault")) {
    TzelXmlNode fault = xml.SelectedNode();
    // Unqualified in SOAP 1.1, but in the envelope's namespace when that is
    // the default one.
    for (const char* path : {"*[local-name()='faultstring']", "*[local-name()='faultcode']"}) {
      if (text.empty() && xml.SelectSingleNode(path, fault)) text = xml.SelectedNode().Text();
    }
  } else if (xml.SelectSingleNode("/env:Envelope/env:Body/env:Fault")) {
    TzelXmlNode fault = xml.SelectedNode();
    for (const char* path : {"env:Reason/env:Text", "env:Code/env:Value"}) {
      if (text.empty() && xml.SelectSingleNode(path, fault)) text = xml.SelectedNode().Text();
    }
  } else {
    return;
  }
  if (text.empty()) text = "Falha SOAP sem descrição";
  throw EzelSoapException(zel::http::Excerpt(text));
}

std::string TzelSOAPClient::GetResult(const std::string& aText) {
  bool removeBom;
  std::string targetNamespace, resultTag;
  {
    std::lock_guard<std::recursive_mutex> hold(FLock);
    removeBom = FRemoveBOM;
    targetNamespace = FTargetNamespace;
    resultTag = FResultTag;
  }
  std::string text = Envelope(aText, CallContentType());
  if (removeBom && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  CheckFault(text);
  try {
    TzelXPath xml;
    xml.SetXMl(text);
    xml.AddNameSpace("xmlns:tns=\"" + targetNamespace + "\"");
    if (xml.SelectSingleNode(".//tns:" + resultTag + "/*")) return xml.SelectedNode().Xml();
    return text;
  } catch (const std::exception&) {
    std::throw_with_nested(EzelException("Não foi possível carregar o XML: " + zel::http::Excerpt(text)));
  }
}

}  // namespace zel::gov
