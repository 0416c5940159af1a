#include "legacy/zelWebUtils.h"

#include <ifaddrs.h>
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
  std::string rest = aURI;
  int port = 80;
  aProtocol = "http";
  if (Lower(aURI).find("http") != std::string::npos) {
    std::size_t colon = aURI.find(':');
    aProtocol = Lower(aURI.substr(0, colon));
    if (aProtocol == "https") port = 443;
    std::size_t slashes = aURI.find("//");
    rest = slashes == std::string::npos ? std::string() : aURI.substr(slashes + 2);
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
  std::string extra;
  // An IPv6 literal keeps its brackets and its colons.
  std::size_t literalEnd = !rest.empty() && rest.front() == '[' ? rest.find(']') : 0;
  std::size_t colon = rest.find(':', literalEnd == std::string::npos ? 0 : literalEnd);
  if (colon != std::string::npos) {
    std::string portText = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
    std::size_t slash = portText.find('/');
    if (slash != std::string::npos) {
      extra = portText.substr(slash + 1);
      portText = portText.substr(0, slash);
    }
    std::size_t used = 0;
    int value = -1;
    try {
      value = std::stoi(portText, &used, 10);
    } catch (const std::exception&) {
      used = 0;
    }
    if (portText.empty() || used != portText.size() || value < 0 || value > 65535) {
      throw Exception("'" + portText + "' is not a valid integer value");
    }
    port = value;
  }
  std::size_t slash = rest.find('/');
  aHost = rest.substr(0, slash);
  aPath = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  aPath += extra;
  aPort = static_cast<std::uint16_t>(port);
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
