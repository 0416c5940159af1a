// libxml2 plumbing for the utility server: owning handles, a parser that
// never reads the network or expands entities, and error collection that
// stays with the call (no process-wide error handler).
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zel::govx::detail {

struct XPathContextFree {
  void operator()(xmlXPathContext* ctx) const noexcept { xmlXPathFreeContext(ctx); }
};
struct XPathObjectFree {
  void operator()(xmlXPathObject* obj) const noexcept { xmlXPathFreeObject(obj); }
};
struct SchemaParserFree {
  void operator()(xmlSchemaParserCtxt* ctxt) const noexcept { xmlSchemaFreeParserCtxt(ctxt); }
};
struct SchemaFree {
  void operator()(xmlSchema* schema) const noexcept { xmlSchemaFree(schema); }
};
struct SchemaValidFree {
  void operator()(xmlSchemaValidCtxt* ctxt) const noexcept { xmlSchemaFreeValidCtxt(ctxt); }
};
struct DocFree {
  void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

struct XmlCharFree {
  void operator()(xmlChar* text) const noexcept { xmlFree(text); }
};
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharFree>;

// Messages reported by libxml2 during one call, formatted "line N: text".
class ErrorCollector {
 public:
  void Add(const xmlError* error);
  void Add(std::string message) { messages_.push_back(std::move(message)); }
  bool Empty() const { return messages_.empty(); }
  // One message per line.
  std::string Text() const;

  // Matches xmlStructuredErrorFunc; `data` is the collector.
  static void OnError(void* data, xmlError* error);

 private:
  std::vector<std::string> messages_;
};

// Initialises libxml2 once and makes every external load local-only.
void EnsureLibxml();

// Parses with network access off, without DTD loading or entity
// substitution; a document that declares entities is refused before any
// expansion can start. Throws EOleException with the parser's messages.
DocPtr ParseXml(std::string_view xml, int extraOptions = 0);

// The namespace text of the XPath helpers: one or more xmlns:prefix="uri"
// (or 'uri') separated by blanks, as (prefix, uri) pairs. Anything else
// throws EOleException.
std::vector<std::pair<std::string, std::string>> ParseNamespaces(const std::string& text);

std::string ToString(const xmlChar* text);
std::string TakeString(xmlChar* text);  // frees `text`

// Serialises one node as libxml2 writes it (UTF-8, no declaration, no indent).
std::string DumpNode(xmlDoc* doc, xmlNode* node);

// The node's XML on its own: an element with the namespace declarations it
// needs, an attribute as name="value", other nodes as libxml2 writes them.
std::string NodeXml(xmlNode* node);

// "&", "<", ">", the double quote, tab, LF and CR escaped for an attribute value.
std::string EscapeAttribute(std::string_view value);

}  // namespace zel::govx::detail
