/*
 * Turns XML text into libxml2 trees, writes nodes back as text and gathers libxml2's messages for
 * the call that caused them. ParseXml hangs a ParseState on the parser context; the SAX callbacks
 * find it there, record errors and stop the parse at an entity declaration, after which ParseXml
 * returns an owned tree or throws. NodeXml picks the way to write each kind of node and leans on
 * DumpNode and EscapeAttribute. EnsureLibxml does the process-wide setup, including the external
 * loader, and ParseXml runs it first.
 */
#include "xml_support.h"

#include <libxml/xmlIO.h>
#include <libxml/xmlschemastypes.h>

#include <climits>
#include <iterator>
#include <mutex>
#include <new>

#include "zel/platform/exception.h"

namespace zel::govx::detail {
namespace {

// libxml2 usually ends its messages with a newline, which would put empty lines into
// ErrorCollector::Text. Null becomes an empty string, which Add then replaces.
std::string Trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// A URL with a scheme other than file: (a one-letter "scheme" is a drive letter).
bool IsRemote(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return scheme != "file";
}

// Schema imports, includes and any DTD or entity libxml2 loads on its own
// all pass through here: local files only, whatever the caller's options.
xmlParserInputPtr LocalOnlyLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  if (url != nullptr && IsRemote(url)) return nullptr;  // reported by libxml2 as a failed load
  // Looks after local files and a null URL. The test above is the wider one, as it turns away
  // other schemes besides http and ftp.
  return xmlNoNetExternalEntityLoader(url, id, ctxt);
}

// Lives on ParseXml's stack for one parse. `refused` is kept apart from the messages so that
// ParseXml can reject the document on that ground alone.
struct ParseState {
  ErrorCollector errors;
  bool refused = false;
};

// Depends on two things ParseXml arranges: userData remains the parser context, so `ctx` can be
// cast to it, and _private is set before parsing starts.
ParseState& StateOf(void* ctx) {
  auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
  return *static_cast<ParseState*>(ctxt->_private);
}

void OnParserError(void* ctx, xmlError* error) { StateOf(ctx).errors.Add(error); }

void Refuse(void* ctx, const xmlChar* name) {
  ParseState& state = StateOf(ctx);
  // One refusal is reported even if the parser delivers a further declaration before it comes to
  // rest.
  if (!state.refused) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    int line = ctxt->input != nullptr ? ctxt->input->line : 0;
    state.errors.Add("line " + std::to_string(line) + ": entity declarations are not accepted (entity \"" +
                     ToString(name) + "\")");
    state.refused = true;
  }
  // Stopping here means no entity is ever stored, so none can be expanded.
  xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
}

// Takes the place of the handler that would store the entity, for general and parameter entities
// alike. Character references and the five predefined entities such as &amp; need no declaration
// and keep working.
void RefuseEntityDecl(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) {
  Refuse(ctx, name);
}

// Declarations with NDATA arrive through this separate callback, so replacing entityDecl alone
// would let them pass.
void RefuseUnparsedEntityDecl(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*, const xmlChar*) {
  Refuse(ctx, name);
}

// Frees the context but not the document parsed with it, which is why ParseXml can return the tree
// after the context is gone.
struct ParserCtxtFree {
  void operator()(xmlParserCtxt* ctxt) const noexcept { xmlFreeParserCtxt(ctxt); }
};

struct BufferFree {
  void operator()(xmlBuffer* buffer) const noexcept { xmlBufferFree(buffer); }
};

// A namespace without a prefix is a default one and gives the bare name; prefix "ds" with name
// "Id" gives "ds:Id".
std::string QualifiedName(const xmlNs* ns, const xmlChar* name) {
  std::string result;
  if (ns != nullptr && ns->prefix != nullptr) result = ToString(ns->prefix) + ":";
  return result + ToString(name);
}

// libxml2 hands XPath errors to a context's handler with a code but no text.
std::string XPathMessage(const xmlError* error) {
  // Indexed by distance from XML_XPATH_EXPRESSION_OK, so the order must follow libxml2's error
  // codes. XML_XPATH_UNFINISHED_LITERAL_ERROR lies two above it and selects "unfinished literal".
  static constexpr const char* kTexts[] = {"ok",
                                           "number encoding",
                                           "unfinished literal",
                                           "start of literal",
                                           "expected $ for variable reference",
                                           "undefined variable",
                                           "invalid predicate",
                                           "invalid expression",
                                           "missing closing curly brace",
                                           "unregistered function",
                                           "invalid operand",
                                           "invalid type",
                                           "invalid number of arguments",
                                           "invalid context size",
                                           "invalid context position",
                                           "memory allocation error",
                                           "syntax error",
                                           "resource error",
                                           "sub resource error",
                                           "undefined namespace prefix",
                                           "encoding error",
                                           "character out of XML range",
                                           "invalid or incomplete context",
                                           "stack usage error",
                                           "forbidden variable",
                                           "operation limit exceeded",
                                           "recursion limit exceeded"};
  int index = error->code - XML_XPATH_EXPRESSION_OK;
  // Codes outside the table are shown as a number instead of reading past its ends.
  std::string text = index >= 0 && index < static_cast<int>(std::size(kTexts)) ? kTexts[index]
                                                                               : "error " + std::to_string(error->code);
  if (error->str1 != nullptr) text += " at offset " + std::to_string(error->int1);
  return text;
}

}  // namespace

void ErrorCollector::Add(const xmlError* error) {
  if (error == nullptr) return;
  std::string text;
  if (error->level == XML_ERR_WARNING) text = "warning: ";
  if (error->file != nullptr) text += ToString(reinterpret_cast<const xmlChar*>(error->file)) + ", ";
  if (error->line > 0) text += "line " + std::to_string(error->line) + ": ";
  std::string message = Trimmed(error->message);
  if (message.empty()) {
    message = error->domain == XML_FROM_XPATH ? XPathMessage(error) : "error " + std::to_string(error->code);
  }
  text += message;
  messages_.push_back(std::move(text));
}

// Joins without a trailing newline. No messages give an empty string, so ParseXml asks Empty()
// first and supplies wording of its own.
std::string ErrorCollector::Text() const {
  std::string text;
  for (const std::string& m : messages_) {
    if (!text.empty()) text += '\n';
    text += m;
  }
  return text;
}

// libxml2 passes back the pointer registered with this handler, so that must be a collector that
// is still alive.
void ErrorCollector::OnError(void* data, xmlError* error) { static_cast<ErrorCollector*>(data)->Add(error); }

void EnsureLibxml() {
  static std::once_flag once;
  // Threads arriving during the first call wait until the setup is finished. The loader is global
  // to the process, so it also applies to libxml2 calls made outside this code.
  std::call_once(once, [] {
    xmlInitParser();
    xmlSchemaInitTypes();  // its lazy first use is not thread-safe
    xmlSetExternalEntityLoader(&LocalOnlyLoader);
  });
}

DocPtr ParseXml(std::string_view xml, int extraOptions) {
  EnsureLibxml();
  // xmlCtxtReadMemory takes the length as an int; a larger size would change its value in the cast
  // below.
  if (xml.size() > static_cast<std::size_t>(INT_MAX)) throw EOleException("Invalid XML: the text is too large.");
  std::unique_ptr<xmlParserCtxt, ParserCtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) throw std::bad_alloc();
  ParseState state;
  ctxt->_private = &state;
  // Errors come back to this call only; userData stays the context itself.
  ctxt->sax->serror = &OnParserError;
  // The handlers are set on this context's own SAX table, so other parses are not affected.
  ctxt->sax->entityDecl = &RefuseEntityDecl;
  ctxt->sax->unparsedEntityDecl = &RefuseUnparsedEntityDecl;
  ctxt->sax->externalSubset = nullptr;  // never load an external DTD
  // Callers may add flags, but the masked ones are removed: NOBLANKS | NOENT arrives as NOBLANKS.
  // Leaving out HUGE keeps the parser's built-in limits in force. NOERROR and NOWARNING silence
  // the plain handlers, while serror still receives the messages.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES |
                      (extraOptions & ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID |
                                        XML_PARSE_XINCLUDE | XML_PARSE_HUGE));
  DocPtr doc(xmlCtxtReadMemory(ctxt.get(), xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, options));
  // A null `doc` must be tested first, as the last condition reads it. `refused` is tested by
  // itself rather than trusting what a stopped parse leaves behind. Warnings gathered during a
  // successful parse are dropped.
  if (!doc || state.refused || !ctxt->wellFormed || xmlDocGetRootElement(doc.get()) == nullptr) {
    std::string detail =
        state.errors.Empty() ? std::string("the document is empty or has no root element.") : state.errors.Text();
    throw EOleException("Invalid XML: " + detail);
  }
  return doc;
}

// The namespace text: one or more xmlns:prefix="uri" (or 'uri') separated by blanks.
std::vector<std::pair<std::string, std::string>> ParseNamespaces(const std::string& text) {
  auto IsBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  auto Xml = [](const std::string& t) { return reinterpret_cast<const xmlChar*>(t.c_str()); };
  std::vector<std::pair<std::string, std::string>> result;
  auto invalid = [&](const std::string& why) {
    return EOleException("Invalid namespace text \"" + text + "\": " + why +
                         " (expected xmlns:prefix=\"uri\", several separated by blanks).");
  };
  // `i` moves over one declaration per round: xmlns:n="u1" xmlns:p='u2' gives (n, u1) and (p, u2)
  // in that order. Blanks are allowed around "=", and a text of blanks alone gives an empty list.
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (true) {
    while (i < n && IsBlank(text[i])) ++i;
    if (i == n) break;
    if (text.compare(i, 5, "xmlns") != 0) throw invalid("a declaration must start with xmlns");
    i += 5;
    if (i < n && text[i] != ':') {
      // xmlns="u" is correct XML but of no use here, since an unprefixed name in XPath 1.0 means
      // no namespace; it gets its own message, apart from misspellings such as xmlnsx.
      if (text[i] == '=' || IsBlank(text[i])) {
        throw invalid("XPath 1.0 has no default namespace; give the namespace a prefix");
      }
      throw invalid("a declaration must start with xmlns");
    }
    std::size_t start = ++i;
    while (i < n && text[i] != '=' && !IsBlank(text[i])) ++i;
    std::string prefix = text.substr(start, i - start);
    // xmlValidateNCName returns 0 for a valid name; a prefix with a colon in it, such as a:b, is
    // refused.
    if (prefix.empty() || xmlValidateNCName(Xml(prefix), 0) != 0) throw invalid("bad prefix \"" + prefix + "\"");
    while (i < n && IsBlank(text[i])) ++i;
    if (i == n || text[i] != '=') throw invalid("\"=\" missing after xmlns:" + prefix);
    ++i;
    while (i < n && IsBlank(text[i])) ++i;
    if (i == n || (text[i] != '"' && text[i] != '\'')) throw invalid("the URI must be quoted");
    // The URI ends at the same kind of quote that opened it, so the other kind may appear inside.
    char quote = text[i++];
    std::size_t close = text.find(quote, i);
    if (close == std::string::npos) throw invalid("unterminated URI");
    std::string uri = text.substr(i, close - i);
    if (uri.empty()) throw invalid("empty URI for prefix \"" + prefix + "\"");
    result.emplace_back(std::move(prefix), std::move(uri));
    i = close + 1;
  }
  return result;
}

// Null and empty text both give an empty string; a caller that must tell them apart has to test
// the pointer.
std::string ToString(const xmlChar* text) {
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// For strings that libxml2 allocated for the caller, such as the result of xmlNodeGetContent. A
// field of the tree, such as a node's name, must go through ToString, or memory the tree still
// uses would be freed.
std::string TakeString(xmlChar* text) {
  XmlCharPtr owned(text);
  return ToString(owned.get());
}

std::string DumpNode(xmlDoc* doc, xmlNode* node) {
  std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
  if (!buffer) throw std::bad_alloc();
  if (xmlNodeDump(buffer.get(), doc, node, 0, 0) < 0) {
    throw EOleException("Could not serialise the XML node.");
  }
  // Copied out here because the buffer is freed when the function returns.
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

std::string NodeXml(xmlNode* node) {
  switch (node->type) {
    case XML_ELEMENT_NODE: {
      // A copy in a document of its own declares the namespaces it inherits.
      DocPtr own(xmlNewDoc(BAD_CAST "1.0"));
      if (!own) throw std::bad_alloc();
      xmlNode* copy = xmlDocCopyNode(node, own.get(), 1);
      if (copy == nullptr) throw EOleException("Could not copy the XML node.");
      // From here on the new document owns the copy and frees it. For p:b inside <a xmlns:p="u">
      // the result is <p:b xmlns:p="u"/>, and the original tree stays as it was.
      xmlDocSetRootElement(own.get(), copy);
      return DumpNode(own.get(), copy);
    }
    case XML_ATTRIBUTE_NODE: {
      auto* attr = reinterpret_cast<xmlAttr*>(node);
      // The content comes back with references resolved, so it has to be escaped again: a value
      // a&b is written as a&amp;b.
      return QualifiedName(attr->ns, attr->name) + "=\"" + EscapeAttribute(TakeString(xmlNodeGetContent(node))) + "\"";
    }
    case XML_NAMESPACE_DECL: {
      // A namespace entry in a node-set is an xmlNs, not an xmlNode; of the two only `type` may be
      // read through the node pointer. It must not reach the default branch, which reads
      // node->doc.
      auto* ns = reinterpret_cast<xmlNs*>(node);
      std::string name = ns->prefix != nullptr ? "xmlns:" + ToString(ns->prefix) : "xmlns";
      return name + "=\"" + EscapeAttribute(ToString(ns->href)) + "\"";
    }
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: {
      std::string text;
      // Writes the top-level nodes in order without an XML declaration; this is what the XPath "/"
      // yields.
      for (xmlNode* child = node->children; child != nullptr; child = child->next) text += NodeXml(child);
      return text;
    }
    default:
      return DumpNode(node->doc, node);
  }
}

// Works in one pass, so the ampersands it writes are not escaped again. Tab, LF and CR become
// references because a parser turns raw ones in an attribute value into blanks. Other bytes, UTF-8
// sequences included, pass unchanged.
std::string EscapeAttribute(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace zel::govx::detail
