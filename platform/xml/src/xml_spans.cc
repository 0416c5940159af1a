/*
 * Walks XML text once, left to right, and records where each element and its content begin and
 * end, as byte offsets. A start tag appends a span and, unless self-closing, puts its index on a
 * stack; the matching end tag completes that span. Spans therefore stand in start-tag order,
 * parents before children.
 */
#include "zel/platform/xml_spans.h"

namespace zel::xml {
namespace {

bool NameStart(char c) {
  // The cast matters where char is signed: bytes of multibyte UTF-8 characters would compare as
  // negative.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

}  // namespace

std::string_view NameAt(std::string_view xml, std::size_t at) {
  if (at >= xml.size() || !NameStart(xml[at])) return {};
  std::size_t end = at + 1;
  while (end < xml.size() && NameChar(xml[end])) ++end;
  return xml.substr(at, end - at);
}

std::optional<std::vector<ElementSpan>> ElementSpans(std::string_view xml) {
  std::vector<ElementSpan> spans;
  // Indexes, not pointers, because growing `spans` may move its elements.
  std::vector<std::size_t> open;
  const auto past = [&](std::size_t from, std::string_view what) {
    const std::size_t found = xml.find(what, from);
    // npos is passed on as it is; adding the length would wrap to a small offset and restart the
    // scan.
    return found == std::string_view::npos ? found : found + what.size();
  };
  std::size_t at = 0;
  while ((at = xml.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = xml.substr(at);
    if (rest.starts_with("<!--")) {
      at = past(at + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      at = past(at + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      at = past(at + 2, "?>");
    } else if (rest.starts_with("<!")) {
      // Reached by DOCTYPE, since comments and CDATA were matched above.
      return std::nullopt;
    } else if (rest.starts_with("</")) {
      const std::string_view name = NameAt(xml, at + 2);
      if (name.empty() || open.empty() || spans[open.back()].name != name) return std::nullopt;
      spans[open.back()].contentEnd = at;
      at = past(at + 2, ">");
      if (at == std::string_view::npos) return std::nullopt;
      spans[open.back()].end = at;
      open.pop_back();
    } else {
      ElementSpan span;
      span.begin = at;
      span.name = NameAt(xml, at + 1);
      if (span.name.empty()) return std::nullopt;
      // The start tag ends at the first ">" outside a quoted attribute value.
      std::size_t end = at + 1 + span.name.size();
      char quote = 0;
      while (end < xml.size() && (quote != 0 || xml[end] != '>')) {
        if (quote != 0) {
          if (xml[end] == quote) quote = 0;
        } else if (xml[end] == '"' || xml[end] == '\'') {
          quote = xml[end];
        }
        ++end;
      }
      if (end >= xml.size()) return std::nullopt;
      span.contentBegin = end + 1;
      if (xml[end - 1] == '/') {
        // For "<a/>" at 0, all three offsets are 4.
        span.contentEnd = span.end = span.contentBegin;
      } else {
        open.push_back(spans.size());
      }
      spans.push_back(span);
      at = end + 1;
    }
    if (at == std::string_view::npos) return std::nullopt;
  }
  // Text without any tags passes and gives an empty list.
  if (!open.empty()) return std::nullopt;
  return spans;
}

}  // namespace zel::xml
