#include "legacy/zelWebUtils.h"

#include <ifaddrs.h>
#include <net/if.h>

#include "legacy/zelException.h"
#include "legacy/zelHttpRequest.h"
#include "zel/platform/fs.h"
#include "zel/platform/http.h"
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
  TzelHttpRequest hook;
  hook.ConnectTimeout = FConnectionTimeOut;
  hook.SendTimeout = FSendReceiveTimeOut;
  hook.ReceiveTimeout = FSendReceiveTimeOut;
  hook.Agent = kAgent;
  if (FOnGetCertificate) FOnGetCertificate(nullptr, &hook);
  detail::ApplyHookRequest(hook, aRequest);
  aRequest.caFile = FCAFile;
  if (FMaxResponseSize > 0) aRequest.maxResponseBytes = FMaxResponseSize;
  return FSession->Perform(aRequest);
}

void TzelHTTP::ParseURL(std::string& aProtocol, std::string& aHost, std::uint16_t& aPort, std::string& aPath) const {
  std::string userInfo;
  SplitURL(aProtocol, userInfo, aHost, aPort, aPath);
}

void TzelHTTP::SplitURL(std::string& aProtocol, std::string& aUserInfo, std::string& aHost, std::uint16_t& aPort,
                        std::string& aPath) const {
  std::string rest = FURI;
  int port = 80;
  aProtocol = "http";
  if (Lower(FURI).find("http") != std::string::npos) {
    std::size_t colon = FURI.find(':');
    aProtocol = Lower(FURI.substr(0, colon));
    if (aProtocol == "https") port = 443;
    std::size_t slashes = FURI.find("//");
    rest = slashes == std::string::npos ? std::string() : FURI.substr(slashes + 2);
  }
  // "user:password@" is no part of host or port. The password may hold
  // ":", "/" or "@": past the first "/", an "@" ends a user-info only when
  // a ":" comes before it and a host after it.
  aUserInfo.clear();
  std::size_t at = rest.rfind('@', rest.find('/'));
  if (at == std::string::npos) {
    at = rest.rfind('@', rest.find_first_of("?#"));
    if (at != std::string::npos) {
      std::size_t hostEnd = rest.find('/', at);
      std::string host = rest.substr(at + 1, hostEnd == std::string::npos ? std::string::npos : hostEnd - at - 1);
      bool hostLike = !host.empty() && host.find_first_not_of(
                                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789.-_[]:") == std::string::npos;
      if (!hostLike || rest.find(':') > at) at = std::string::npos;
    }
  }
  if (at != std::string::npos) {
    aUserInfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
  }
  std::string extra;
  std::size_t colon = rest.find(':');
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
  std::string protocol, userInfo, host, path;
  std::uint16_t port = 0;
  SplitURL(protocol, userInfo, host, port, path);
  aResult.clear();
  if (protocol != "http" && protocol != "https") return false;
  zel::http::Request r;
  r.url = protocol + "://" + (userInfo.empty() ? "" : userInfo + "@") + host + ":" + std::to_string(port) + "/" + path;
  r.headers.push_back("Content-Type: " +
                      (FContentType.empty() ? std::string("application/x-www-form-urlencoded") : FContentType));
  // Never more bytes than the content holds.
  r.body = FContentLength != 0 && FContentLength < aContent.size() ? aContent.substr(0, FContentLength) : aContent;
  zel::http::Response a = Perform(r);
  if (a.outcome != zel::http::Outcome::kOk) return false;
  aResult = a.body;
  return true;
}

bool TzelHTTP::DownloadFile(const std::string& aFileDestinationName) {
  zel::http::Request r;
  r.url = FURI;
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
  if (!up) {
    FFlags = static_cast<TzelConnectionFlagsSet>(FFlags | ConnectionFlag(ifDisconnected));
    return false;
  }
  FFlags = ConnectionFlag(ifLAN);
  return true;
}

TzelConnectionFlagsSet TzelHTTP::GetFlags() {
  if (FFlags == ConnectionFlag(ifNil)) HasInternet();
  return FFlags;
}

}  // namespace zel::gov
