// libcurl handles and the settings every transfer shares (internal).
#pragma once

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "zel/platform/exception.h"

namespace zel::http::detail {

struct CurlFree {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlFree>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

inline void Append(SlistPtr& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw Exception("Falha ao montar a requisição: memória insuficiente.");
  list.release();
  list.reset(grown);
}

template <typename T>
void SetOpt(CURL* h, CURLoption option, T value) {
  CURLcode rc = curl_easy_setopt(h, option, value);
  if (rc != CURLE_OK) {
    throw Exception(std::string("Falha ao configurar a transferência (libcurl): ") + curl_easy_strerror(rc));
  }
}

// Verification on, TLS 1.2 at least, for the server and for an HTTPS proxy.
inline void SetTls(CURL* h, const std::string& caFile, const std::string& crlFile) {
  SetOpt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  SetOpt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  SetOpt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  SetOpt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  SetOpt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!caFile.empty()) SetOpt(h, CURLOPT_CAINFO, caFile.c_str());
  if (!crlFile.empty()) SetOpt(h, CURLOPT_CRLFILE, crlFile.c_str());
}

// The proxy strings libcurl may take from the environment when a transfer
// names no proxy, added to the strings a message is masked with: the URL
// scheme's own variable in either case (smtp_proxy, SMTPS_PROXY, ...), and
// all_proxy. Masking one more than libcurl reads costs nothing.
inline void AddEnvironmentProxies(const std::string& url, std::vector<std::string>& given) {
  std::string lower = url.substr(0, url.find(':'));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& name :
       {lower + "_proxy", upper + "_PROXY", std::string("http_proxy"), std::string("https_proxy"),
        std::string("HTTPS_PROXY"), std::string("all_proxy"), std::string("ALL_PROXY")}) {
    if (const char* value = std::getenv(name.c_str()); value != nullptr && *value != '\0') given.emplace_back(value);
  }
}

}  // namespace zel::http::detail
