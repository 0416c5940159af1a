// Text rules of the transport that need no connection: content types and
// their parameters (RFC 2045, quoted strings included), multipart bodies,
// credentials masked in messages, and short excerpts of answers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zel/platform/http_export.h"

namespace zel::http {

struct ZEL_HTTP_EXPORT ContentType {
  std::string mediaType;                                    // "type/subtype" in lower case, "" when absent
  std::vector<std::pair<std::string, std::string>> params;  // names in lower case
  // Value of the first parameter of that name (lower case); "" when absent.
  std::string Param(std::string_view name) const;
};

// Never throws; what cannot be read is left out.
ZEL_HTTP_EXPORT ContentType ParseContentType(std::string_view text);

struct ZEL_HTTP_EXPORT MimePart {
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string Header(std::string_view name) const;
};

// The parts between "--boundary" lines, in order; nothing when the boundary
// is empty or never found. A body without its closing line keeps the parts
// found. At most `maxParts` parts.
ZEL_HTTP_EXPORT std::vector<MimePart> SplitMultipart(std::string_view body, std::string_view boundary,
                                                     std::size_t maxParts = 1000);

// The part a multipart/related answer names as its root (parameter
// "start", a Content-ID), else the first; nullptr when there is none.
ZEL_HTTP_EXPORT const MimePart* RootPart(const std::vector<MimePart>& parts, const ContentType& type);

// The one masker of messages and log lines: the text with the user-info of
// every URL ("scheme://user:password@host", or "scheme://token@host")
// written "***@host": the user name goes too, a token may stand there. The
// user-info is read up to the last "@" of the URL, whatever follows it (a
// host of any form, none, or any character), so a password may hold "/",
// "?", "#" or "@" (a path or query holding "@" is then hidden too: hiding
// too much is the safe side); nothing else changes. In free text a URL ends
// at a blank, a quote, "<" or ">". `urls` are the URLs and proxy strings the
// caller gave (a proxy may lack "scheme://"): masked wherever they appear
// whole, whatever characters their user-info holds.
ZEL_HTTP_EXPORT std::string MaskCredentials(std::string_view text, const std::vector<std::string>& urls = {});

// Whether all of `text` is a host (a name, an IPv4 address or a bracketed
// IPv6 literal) with an optional decimal port.
ZEL_HTTP_EXPORT bool IsHostAndPort(std::string_view text);

// "" when the user-info of the URL can be read one way only; else the
// refusal, the URL masked. It cannot when the authority (up to the first
// "/", "?" or "#") holds a password and an "@" comes later: a password
// holding "@" and "/", "?" or "#" would read as a host made of a piece of
// it. Such a password must be written with %40, %2F, %3F and %23 (and an
// "@" of the path or query as %40).
ZEL_HTTP_EXPORT std::string AmbiguousUserInfo(std::string_view url);
// The refusal of a URL whose log-in cannot be split from the rest, the URL
// masked.
ZEL_HTTP_EXPORT std::string UserInfoRefusal(std::string_view url);

inline constexpr std::size_t kExcerptBytes = 512;
// The text when short; else its first `max` bytes (whole UTF-8 characters)
// and a note of the full size.
ZEL_HTTP_EXPORT std::string Excerpt(std::string_view text, std::size_t max = kExcerptBytes);

}  // namespace zel::http
