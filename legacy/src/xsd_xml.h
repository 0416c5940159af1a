// Small libxml2 helpers shared by the XSD units: parsing with the suite's
// outside-input rules, node tests and text, and ASCII case helpers.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zel/platform/strings.h"
#include "zel/platform/xml.h"

namespace zel::gov::xsd {

inline constexpr const char* kXsdNamespace = "http://www.w3.org/2001/XMLSchema";

using zel::xml::DocPtr;

// Parses outside XML: no network, no entity substitution, no DTD loading;
// every text node kept. A text that does not parse throws zel::EOleException.
DocPtr Parse(std::string_view xml);
// Reads as Parse does, element by element into the sink, keeping no tree
// (none: the text is only checked).
void Stream(std::string_view xml, zel::xml::ElementSink* sink);
// A schema file: as Parse but blank-only text dropped, and any DOCTYPE is refused (in any encoding, on the
// parsed document), as the schema validator refuses it.
DocPtr ParseSchema(std::string_view xml);

std::string LocalName(const xmlNode* node);
// The namespace of an element ("" when none).
std::string NamespaceOf(const xmlNode* node);
bool IsXsd(const xmlNode* node, std::string_view localName);
// An attribute without namespace; nothing when absent.
std::optional<std::string> Attr(const xmlNode* node, const char* name);
std::string AttrOr(const xmlNode* node, const char* name);
std::vector<xmlNode*> ChildElements(const xmlNode* node);
// The node's text content (all descendants).
std::string Text(const xmlNode* node);
// Serialises one element as libxml2 writes it (UTF-8, no declaration).
std::string Dump(xmlDoc* doc, xmlNode* node);

// The offset of the first character XML 1.0 cannot hold (control
// characters other than tab, line feed and carriage return, U+FFFE, U+FFFF)
// in valid UTF-8 text; npos when none.
std::size_t NonXmlCharAt(std::string_view utf8) noexcept;

bool SameText(std::string_view a, std::string_view b) noexcept;                 // ASCII case ignored
std::string Lower(std::string_view s);                                          // A-Z only
std::string Trim(std::string_view s);                                           // blanks and controls
int IndexOfText(const std::vector<std::string>& lines, std::string_view text);  // ASCII case ignored
// name=value lines: the index of the first line with that name (case ignored).
int IndexOfName(const std::vector<std::string>& lines, std::string_view name);
// A key for a path within one owner (a dataset), ASCII case ignored.
std::string PathKey(const void* owner, std::string_view path);
// The string list's delimited-text rules: items end at the delimiter or at
// a blank; a double-quoted item may hold both.
std::vector<std::string> SplitDelimited(std::string_view text, char delimiter);

}  // namespace zel::gov::xsd
