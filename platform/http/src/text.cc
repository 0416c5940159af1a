#include "zel/platform/http_text.h"

namespace zel::http {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Header lines of a part, unfolded; names in lower case.
std::vector<std::pair<std::string, std::string>> ParseHeaders(std::string_view block) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t end = block.find('\n', pos);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !out.empty()) {
      out.back().second += " " + std::string(Trim(line));
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.emplace_back(Lower(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
  }
  return out;
}

}  // namespace

std::string ContentType::Param(std::string_view name) const {
  for (const auto& [n, v] : params) {
    if (n == name) return v;
  }
  return {};
}

ContentType ParseContentType(std::string_view text) {
  ContentType out;
  std::size_t semi = text.find(';');
  out.mediaType = Lower(Trim(text.substr(0, semi)));
  std::size_t pos = semi;
  while (pos != std::string_view::npos && pos < text.size()) {
    ++pos;  // past ';'
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    std::size_t nameEnd = pos;
    while (nameEnd < text.size() && text[nameEnd] != '=' && text[nameEnd] != ';') ++nameEnd;
    std::string name = Lower(Trim(text.substr(pos, nameEnd - pos)));
    if (nameEnd >= text.size() || text[nameEnd] == ';') {
      pos = nameEnd;  // a parameter without a value is left out
      continue;
    }
    pos = nameEnd + 1;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    std::string value;
    if (pos < text.size() && text[pos] == '"') {
      // quoted-string: ";" and "=" inside belong to the value; "\" quotes
      // the next character. An unclosed quote runs to the end.
      ++pos;
      while (pos < text.size() && text[pos] != '"') {
        if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
        value += text[pos++];
      }
      if (pos < text.size()) ++pos;  // the closing quote
      pos = text.find(';', pos);
    } else {
      std::size_t end = text.find(';', pos);
      value = std::string(Trim(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos)));
      pos = end;
    }
    if (!name.empty()) out.params.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

std::string MimePart::Header(std::string_view name) const {
  std::string key = Lower(name);
  for (const auto& [n, v] : headers) {
    if (n == key) return v;
  }
  return {};
}

std::vector<MimePart> SplitMultipart(std::string_view body, std::string_view boundary, std::size_t maxParts) {
  std::vector<MimePart> parts;
  if (boundary.empty()) return parts;
  const std::string delimiter = "--" + std::string(boundary);
  // The first delimiter opens a line of its own.
  std::size_t at = body.rfind(delimiter, 0) == 0 ? 0 : std::string_view::npos;
  if (at == std::string_view::npos) {
    std::size_t found = body.find("\n" + delimiter);
    if (found == std::string_view::npos) return parts;
    at = found + 1;
  }
  while (parts.size() < maxParts) {
    std::size_t after = at + delimiter.size();
    if (body.compare(after, 2, "--") == 0) break;  // closing delimiter
    std::size_t lineEnd = body.find('\n', after);
    if (lineEnd == std::string_view::npos) break;
    std::size_t start = lineEnd + 1;
    std::size_t next = body.find("\n" + delimiter, start);
    std::size_t end = next == std::string_view::npos ? body.size() : next;
    std::string_view content = body.substr(start, end - start);
    // The line break before the next delimiter belongs to it.
    if (next != std::string_view::npos && !content.empty() && content.back() == '\r') content.remove_suffix(1);
    MimePart part;
    std::size_t blank = content.find("\r\n\r\n");
    std::size_t skip = 4;
    std::size_t lf = content.find("\n\n");
    if (lf != std::string_view::npos && (blank == std::string_view::npos || lf < blank)) {
      blank = lf;
      skip = 2;
    }
    if (content.rfind("\r\n", 0) == 0) {
      blank = 0;
      skip = 2;
    } else if (content.rfind("\n", 0) == 0) {
      blank = 0;
      skip = 1;
    }
    if (blank == std::string_view::npos) {
      part.headers = ParseHeaders(content);
    } else {
      part.headers = ParseHeaders(content.substr(0, blank));
      part.body = std::string(content.substr(blank + skip));
    }
    parts.push_back(std::move(part));
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return parts;
}

const MimePart* RootPart(const std::vector<MimePart>& parts, const ContentType& type) {
  if (parts.empty()) return nullptr;
  std::string start = type.Param("start");
  if (!start.empty()) {
    for (const MimePart& p : parts) {
      if (p.Header("content-id") == start) return &p;
    }
  }
  return &parts.front();
}

namespace {

// The '@' that ends the user-info of the URL text [start, end): the last
// one, whatever follows it (a host of any form, or none). The user-info
// before it may hold any character, "/", "@" and "#" included; where a
// path or query holds "@" too, more than the user-info is hidden, which is
// the safe side.
std::size_t UserInfoEnd(std::string_view text, std::size_t start, std::size_t end) {
  if (end <= start) return std::string_view::npos;
  std::size_t at = text.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string_view::npos;
  // Without ":" there is no password to run past "/", "?" or "#": the
  // user-info (a name or a token) ends inside the authority, and an "@" of
  // a path or query alone hides nothing.
  if (text.substr(start, at - start).find(':') == std::string_view::npos) {
    std::size_t authorityEnd = text.find_first_of("/?#", start);
    if (authorityEnd != std::string_view::npos && authorityEnd < at) {
      at = text.substr(0, authorityEnd).rfind('@');
      if (at == std::string_view::npos || at < start) return std::string_view::npos;
    }
  }
  return at;
}

// The whole user-info, with or without ":": a token may stand as the user
// name, and a user name may be half of a secret.
std::string MaskUserInfo(std::string_view) { return "***"; }

// One URL or proxy string, whole; "scheme://" may be missing.
std::string MaskOne(std::string_view url) {
  std::size_t scheme = url.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::size_t at = UserInfoEnd(url, start, url.size());
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + MaskUserInfo(url.substr(start, at - start)) + std::string(url.substr(at));
}

}  // namespace

std::string MaskCredentials(std::string_view text, const std::vector<std::string>& urls) {
  std::string out(text);
  // The caller's own URLs first, whole: their user-info may hold blanks or
  // quotes, which end a URL found in free text.
  for (const std::string& url : urls) {
    std::string masked = MaskOne(url);
    if (url.empty() || masked == url) continue;
    for (std::size_t pos = out.find(url); pos != std::string::npos; pos = out.find(url, pos + masked.size())) {
      out.replace(pos, url.size(), masked);
    }
  }
  for (std::size_t scheme = out.find("://"); scheme != std::string::npos; scheme = out.find("://", scheme + 3)) {
    std::size_t start = scheme + 3;
    std::size_t end = out.find_first_of(" \t\r\n'\"<>", start);
    if (end == std::string::npos) end = out.size();
    std::size_t at = UserInfoEnd(out, start, end);
    if (at == std::string::npos) continue;
    std::string masked = MaskUserInfo(std::string_view(out).substr(start, at - start));
    out.replace(start, at - start, masked);
  }
  return out;
}

bool IsHostAndPort(std::string_view text) {
  std::size_t i = 0;
  if (!text.empty() && text.front() == '[') {
    i = text.find(']');
    if (i == std::string_view::npos || i < 2) return false;
    ++i;
  } else {
    while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z') ||
                               (text[i] >= '0' && text[i] <= '9') || text[i] == '.' || text[i] == '-' ||
                               text[i] == '_' || text[i] == '~' || text[i] == '%')) {
      ++i;
    }
    if (i == 0) return false;
  }
  if (i == text.size()) return true;
  if (text[i] != ':' || i + 1 == text.size()) return false;
  return text.find_first_not_of("0123456789", i + 1) == std::string_view::npos;
}

std::string UserInfoRefusal(std::string_view url) {
  return MaskCredentials(
      "A URL não pode ser separada com segurança em usuário, senha e servidor (escreva @ / ? # da senha como "
      "%40 %2F %3F %23): " +
          std::string(url),
      {std::string(url)});
}

std::string AmbiguousUserInfo(std::string_view url) {
  std::size_t scheme = url.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::size_t authorityEnd = url.find_first_of("/?#", start);
  if (authorityEnd == std::string_view::npos) return {};
  std::size_t at = url.substr(0, authorityEnd).rfind('@');
  if (at == std::string_view::npos || at < start || url.substr(start, at - start).find(':') == std::string_view::npos) {
    return {};
  }
  // The masker reads a user-info up to the last "@": any later one means
  // the two readings differ.
  if (url.find('@', authorityEnd) != std::string_view::npos) return UserInfoRefusal(url);
  return {};
}

std::string Excerpt(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "[...] (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace zel::http
