/*
 * Wraps libxml2 parsing and node access and adds ASCII text helpers. Parse and ParseSchema hand
 * out a tree that the node functions read through borrowed pointers, so the tree must outlive
 * them; Stream feeds a sink instead. LocalName, Attr, ChildElements and the other node readers
 * take null and answer with nothing or empty, so calls can be chained unchecked. SameText, Lower
 * and the lookups share one case folding, which changes A to Z and leaves UTF-8 bytes alone.
 */
#include "xsd_xml.h"

#include <libxml/parser.h>

#include <cstring>

#include "zel/platform/codepage.h"

namespace zel::gov::xsd {

// Blanks are kept: beside CDATA, comments or instructions they are part of
// a leaf's value, and between elements nothing reads them.
DocPtr Parse(std::string_view xml) { return zel::xml::ParseXml(xml, 0); }

void Stream(std::string_view xml, zel::xml::ElementSink* sink) { zel::xml::StreamXml(xml, {}, sink); }

DocPtr ParseSchema(std::string_view xml) {
  zel::xml::ParseOptions options;
  options.libxml = XML_PARSE_NOBLANKS;
  options.refuseDoctype = true;
  return zel::xml::ParseXml(xml, options);
}

std::string LocalName(const xmlNode* node) {
  return node != nullptr && node->name != nullptr ? reinterpret_cast<const char*>(node->name) : "";
}

std::string NamespaceOf(const xmlNode* node) {
  return node != nullptr && node->ns != nullptr && node->ns->href != nullptr
             ? reinterpret_cast<const char*>(node->ns->href)
             : "";
}

bool IsXsd(const xmlNode* node, std::string_view localName) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && LocalName(node) == localName &&
         NamespaceOf(node) == kXsdNamespace;
}

std::optional<std::string> Attr(const xmlNode* node, const char* name) {
  if (node == nullptr || node->type != XML_ELEMENT_NODE) return std::nullopt;
  // A null namespace limits the match to attributes without one, so xlink:href is not found as
  // href.
  xmlAttr* attr = xmlHasNsProp(const_cast<xmlNode*>(node), BAD_CAST name, nullptr);
  if (attr == nullptr) return std::nullopt;
  return zel::xml::TakeString(xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr)));
}

// An absent attribute and an empty one look the same here; Attr tells them apart.
std::string AttrOr(const xmlNode* node, const char* name) { return Attr(node, name).value_or(""); }

std::vector<xmlNode*> ChildElements(const xmlNode* node) {
  std::vector<xmlNode*> result;
  if (node == nullptr) return result;
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) result.push_back(child);
  }
  return result;
}

std::string Text(const xmlNode* node) {
  if (node == nullptr) return {};
  return zel::xml::TakeString(xmlNodeGetContent(node));
}

std::string Dump(xmlDoc* doc, xmlNode* node) { return zel::xml::DumpNode(doc, node); }

std::size_t NonXmlCharAt(std::string_view utf8) noexcept {
  for (std::size_t at = 0; at < utf8.size();) {
    // NextCodePoint moves at past the character, so its start is kept for the result.
    const std::size_t here = at;
    if (!codepage::IsXmlChar(codepage::NextCodePoint(utf8, at))) return here;
  }
  return std::string_view::npos;
}

namespace {
char LowerChar(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
}  // namespace

bool SameText(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string result(s);
  for (char& c : result) c = LowerChar(c);
  return result;
}

std::string Trim(std::string_view s) {
  // Bytes are compared as unsigned; with a signed char, UTF-8 bytes above 0x7F would be negative
  // and be trimmed as blanks.
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

int IndexOfText(const std::vector<std::string>& lines, std::string_view text) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (SameText(lines[i], text)) return static_cast<int>(i);
  }
  return -1;
}

int IndexOfName(const std::vector<std::string>& lines, std::string_view name) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t eq = lines[i].find('=');
    // Lines without = are passed over, and a prefix is no match: NAME2=x does not answer for NAME.
    if (eq != std::string::npos && SameText(std::string_view(lines[i]).substr(0, eq), name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string PathKey(const void* owner, std::string_view path) {
  // The pointer's raw bytes come first at fixed width, so equal paths of two owners get different
  // keys. The key is binary and holds good while the owner stays at that address.
  std::string key(reinterpret_cast<const char*>(&owner), sizeof owner);
  return key + Lower(path);
}

// With a comma as delimiter, the text a, "b ""c"" d",,e gives four items: a, then b "c" d, then an
// empty one, then e.
std::vector<std::string> SplitDelimited(std::string_view text, char delimiter) {
  std::vector<std::string> items;
  std::size_t i = 0;
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    if (i >= text.size()) break;
    std::string item;
    if (text[i] == '"') {
      ++i;
      // A doubled quote adds one quote and goes on; a single one ends the item. Without a closing
      // quote the item runs to the end of the text.
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < text.size() && text[i] != delimiter && !blank(text[i])) item += text[i++];
    }
    items.push_back(std::move(item));
    while (i < text.size() && blank(text[i])) ++i;
    if (i < text.size() && text[i] == delimiter) ++i;
  }
  return items;
}

}  // namespace zel::gov::xsd
