// Content types and multipart bodies: the first line is a Content-Type, the
// rest a body. The media type is trimmed lower case without ";"; written
// back with every value quoted, the header reads to the same parameters;
// the parts of the body, split by its boundary, are pieces of it. The
// header is also a password, and the body's first line a host, for the
// masker and the refusal of URLs that cannot be split safely.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "zel/platform/http_text.h"

namespace {

std::string Quoted(const std::string& aValue) {
  std::string out = "\"";
  for (char c : aValue) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t eol = input.find('\n');
  const std::string header = eol == std::string::npos ? input : input.substr(0, eol);
  const std::string body = eol == std::string::npos ? std::string() : input.substr(eol + 1);

  zel::http::ContentType type = zel::http::ParseContentType(header);
  const std::string& media = type.mediaType;
  zel::fuzz::Check(media.find(';') == std::string::npos, "a media type holding ';'", header);
  for (char c : media) zel::fuzz::Check(!(c >= 'A' && c <= 'Z'), "a media type not in lower case", header);
  zel::fuzz::Check(media.empty() || (media.front() != ' ' && media.back() != ' '), "a media type not trimmed", header);
  std::string written = media;
  for (const auto& [name, value] : type.params) {
    zel::fuzz::Check(!name.empty() && name.find_first_of("=;") == std::string::npos, "a bad parameter name", header);
    written += "; " + name + "=" + Quoted(value);
  }
  zel::http::ContentType again = zel::http::ParseContentType(written);
  zel::fuzz::Check(again.mediaType == media && again.params == type.params, "writing the header back changes it",
                   header + "\n--\n" + written);

  const std::string boundary = type.Param("boundary");
  std::vector<zel::http::MimePart> parts = zel::http::SplitMultipart(body, boundary);
  zel::fuzz::Check(boundary.empty() ? parts.empty() : parts.size() <= 1000, "too many parts", input);
  for (const zel::http::MimePart& p : parts) {
    zel::fuzz::Check(body.find(p.body) != std::string::npos, "a part that is not a piece of the body", input);
  }
  const zel::http::MimePart* root = zel::http::RootPart(parts, type);
  zel::fuzz::Check((root == nullptr) == parts.empty(), "a root part of nothing", input);

  // A password of any characters in a URL the caller gave never survives
  // masking, and nothing else of the message changes.
  const std::string url = "http://u:" + header + "@h.example/x";
  const std::string masked = zel::http::MaskCredentials("falha em '" + url + "'", {url});
  zel::fuzz::Check(masked == "falha em 'http://***@h.example/x'", "a password left in a message", header);
  // Whatever follows the password (the body's first line as the host: any
  // bytes, none, another "@"), no piece of the URL's log-in survives, and
  // a refusal of a URL that cannot be split safely never quotes it.
  const std::string host = body.substr(0, body.find('\n'));
  const std::string any = "smtp://u:" + header + "@" + host;
  const std::string skeleton = "falha em 'smtp://***@" + host + "'";
  const std::string maskedAny = zel::http::MaskCredentials("falha em '" + any + "'", {any});
  const std::string refusal = zel::http::AmbiguousUserInfo(any);
  // A host holding "@" is a log-in up to its last one: a password made only
  // of what stays shown then (the mask and the host's tail) is no leak.
  bool shownAnyway = skeleton.find(header) != std::string::npos;
  for (std::size_t at = host.find('@'); at != std::string::npos && !shownAnyway; at = host.find('@', at + 1)) {
    shownAnyway = ("falha em 'smtp://***@" + host.substr(at + 1) + "'").find(header) != std::string::npos;
  }
  if (header.size() >= 3 && !shownAnyway) {
    zel::fuzz::Check(maskedAny.find(header) == std::string::npos, "a password left before a host of any form",
                     header + "\n--\n" + host);
    const std::string fixed = refusal.substr(0, refusal.find("smtp://"));
    zel::fuzz::Check(fixed.find(header) != std::string::npos || refusal.find(header) == std::string::npos,
                     "a refusal quoting the password", header + "\n--\n" + host);
  }
  return 0;
}
