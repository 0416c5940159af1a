#include "legacy/zelWebUtils.h"

#include <ifaddrs.h>
#include <algorithm>
#include <cctype>
#include <net/if.h>

#include "legacy/zelException.h"
#include "legacy/zelHttpRequest.h"
#include "zel/platform/fs.h"
#include "zel/platform/http.h"
#include "zel/platform/http_text.h"
#include "zelTransport.h"

namespace zel::gov {
namespace {

const char kAgent[] = "TzelHTTP Connection";

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

TzelHTTP::TzelHTTP() : FSession(std::make_unique<zel::http::Session>()) {}
TzelHTTP::~TzelHTTP() = default;

zel::http::Response TzelHTTP::Perform(zel::http::Request& aRequest) {
  detail::Call call(this);
  TzelHttpRequest hook;
  TOnGetValidCertificate onGetCertificate;
  std::size_t maxResponse;
  {
    std::lock_guard<std::mutex> hold(FLock);
    hook.ConnectTimeout = FConnectionTimeOut;
    hook.SendTimeout = FSendReceiveTimeOut;
    hook.ReceiveTimeout = FSendReceiveTimeOut;
    onGetCertificate = FOnGetCertificate;
    aRequest.caFile = FCAFile;
    maxResponse = FMaxResponseSize;
  }
  hook.Agent = kAgent;
  if (onGetCertificate) {
    detail::InCallback inside(call.State());
    onGetCertificate(nullptr, &hook);
  }
  std::string caFile = aRequest.caFile;
  detail::ApplyHookRequest(hook, aRequest);
  aRequest.caFile = caFile;
  if (maxResponse > 0) aRequest.maxResponseBytes = maxResponse;
  detail::InCallback inside(call.State());  // the PIN question is asked in there
  return FSession->Perform(aRequest);
}

void TzelHTTP::RefuseFromCallback() const { detail::RefuseFromCallback(this); }

void TzelHTTP::ParseURL(std::string& aProtocol, std::string& aHost, std::uint16_t& aPort, std::string& aPath) const {
  std::string userInfo;
  SplitURL(GetURI(), aProtocol, userInfo, aHost, aPort, aPath);
}

namespace {

// %XX escapes decoded; a "%" not followed by two hex digits stays as typed.
std::string PercentDecoded(const std::string& aText) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == '%' && i + 2 < aText.size() && hex(aText[i + 1]) >= 0 && hex(aText[i + 2]) >= 0) {
      out += static_cast<char>(hex(aText[i + 1]) * 16 + hex(aText[i + 2]));
      i += 2;
    } else {
      out += aText[i];
    }
  }
  return out;
}

}  // namespace

void TzelHTTP::SplitURL(const std::string& aURI, std::string& aProtocol, std::string& aUserInfo, std::string& aHost,
                        std::uint16_t& aPort, std::string& aPath) {
  // A URL whose log-in reads two ways is refused before any piece of it is
  // taken for a host; the message masks it.
  if (std::string refusal = zel::http::AmbiguousUserInfo(aURI); !refusal.empty()) throw Exception(refusal);
  // "scheme://" when the URI starts with one (RFC 3986 scheme characters);
  // else the whole URI is host and path, over http.
  std::string rest = aURI;
  aProtocol = "http";
  std::size_t schemeEnd = aURI.find("://");
  auto schemeChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  };
  if (schemeEnd != std::string::npos && schemeEnd > 0 && std::isalpha(static_cast<unsigned char>(aURI[0])) != 0 &&
      std::all_of(aURI.begin(), aURI.begin() + static_cast<std::ptrdiff_t>(schemeEnd), schemeChar)) {
    aProtocol = Lower(aURI.substr(0, schemeEnd));
    rest = aURI.substr(schemeEnd + 3);
  }
  // "user:password@" is no part of host or port: the user-info ends at the
  // last "@" before the first "/", "?" or "#". When that leaves no host
  // (a password holding "/", "?" or "#"), at the last later "@" that is
  // followed by a host and has a ":" before it.
  aUserInfo.clear();
  std::size_t authorityEnd = rest.find_first_of("/?#");
  std::size_t at = rest.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd - 1);
  if (authorityEnd != std::string::npos && at != std::string::npos && at >= authorityEnd) at = std::string::npos;
  std::string authority = rest.substr(0, authorityEnd);
  if (at == std::string::npos && !authority.empty() && !zel::http::IsHostAndPort(authority)) {
    for (std::size_t later = rest.find('@'); later != std::string::npos; later = rest.find('@', later + 1)) {
      std::size_t hostEnd = rest.find_first_of("/?#", later + 1);
      std::string host = rest.substr(later + 1, hostEnd == std::string::npos ? std::string::npos : hostEnd - later - 1);
      if (zel::http::IsHostAndPort(host) && rest.find(':') < later) at = later;
    }
  }
  if (at != std::string::npos) {
    aUserInfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
  } else if (!authority.empty() && !zel::http::IsHostAndPort(authority) && rest.find('@') != std::string::npos) {
    // No host before the first "/", and an "@" later with none after it:
    // a log-in that cannot be split, whose password would otherwise be read
    // as the host or the port.
    throw Exception(zel::http::UserInfoRefusal(aURI));
  }
  // Host, port, path and query as the transport's URL parser reads them:
  // "?" and "#" end the authority, the fragment is never sent.
  zel::http::UrlParts parts;
  if (!zel::http::ParseUrl(aProtocol + "://" + rest, parts)) {
    // A port that is not a number is named, as a conversion error would.
    std::string hostPort = rest.substr(0, rest.find_first_of("/?#"));
    std::size_t literalEnd = !hostPort.empty() && hostPort.front() == '[' ? hostPort.find(']') : 0;
    std::size_t colon = hostPort.find(':', literalEnd == std::string::npos ? 0 : literalEnd);
    if (colon != std::string::npos) {
      std::string portText = hostPort.substr(colon + 1);
      if (portText.empty() || portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5 ||
          std::stoi(portText) > 65535) {
        throw Exception("'" + portText + "' is not a valid integer value");
      }
    }
    throw Exception(zel::http::MaskCredentials("URL inválida: " + aURI, {aURI}));
  }
  aHost = parts.host;
  aPort = static_cast<std::uint16_t>(parts.port.empty() ? (aProtocol == "https" ? 443 : 80) : std::stoi(parts.port));
  aPath = parts.path.rfind('/', 0) == 0 ? parts.path.substr(1) : parts.path;
  if (!parts.query.empty()) aPath += "?" + parts.query;
}

bool TzelHTTP::Post(const std::string& aContent, std::string& aResult) {
  RefuseFromCallback();
  std::string uri, contentType;
  std::uint32_t contentLength;
  {
    std::lock_guard<std::mutex> hold(FLock);
    uri = FURI;
    contentType = FContentType;
    contentLength = FContentLength;
  }
  std::string protocol, userInfo, host, path;
  std::uint16_t port = 0;
  SplitURL(uri, protocol, userInfo, host, port, path);
  aResult.clear();
  if (protocol != "http" && protocol != "https") return false;
  zel::http::Request r;
  // The log-in goes as the request's, not back into the URL: it may hold
  // any character, which a URL would have to escape.
  r.url = protocol + "://" + host + ":" + std::to_string(port) + "/" + path;
  if (!userInfo.empty()) {
    std::size_t colon = userInfo.find(':');
    r.user = PercentDecoded(userInfo.substr(0, colon));
    if (colon != std::string::npos) r.password = PercentDecoded(userInfo.substr(colon + 1));
  }
  r.headers.push_back("Content-Type: " +
                      (contentType.empty() ? std::string("application/x-www-form-urlencoded") : contentType));
  // Never more bytes than the content holds.
  r.body = contentLength != 0 && contentLength < aContent.size() ? aContent.substr(0, contentLength) : aContent;
  zel::http::Response a = Perform(r);
  if (a.outcome != zel::http::Outcome::kOk) return false;
  aResult = a.body;
  return true;
}

bool TzelHTTP::DownloadFile(const std::string& aFileDestinationName) {
  RefuseFromCallback();
  zel::http::Request r;
  r.url = GetURI();
  r.post = false;
  zel::http::Response a = Perform(r);
  if (a.outcome != zel::http::Outcome::kOk) return false;
  // Written beside the target and renamed: a failure leaves the old file.
  zel::fs::WriteFileAtomic(aFileDestinationName, a.body);
  return true;
}

bool TzelHTTP::HasInternet() {
  bool up = false;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr) continue;
      if ((a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_RUNNING) != 0 && (a->ifa_flags & IFF_LOOPBACK) == 0) {
        up = true;
      }
    }
    freeifaddrs(list);
  }
  std::lock_guard<std::mutex> hold(FLock);
  if (!up) {
    FFlags = static_cast<TzelConnectionFlagsSet>(FFlags | ConnectionFlag(ifDisconnected));
    return false;
  }
  FFlags = ConnectionFlag(ifLAN);
  return true;
}

TzelConnectionFlagsSet TzelHTTP::GetFlags() {
  if (Locked(FFlags) == ConnectionFlag(ifNil)) HasInternet();
  return Locked(FFlags);
}

}  // namespace zel::gov
