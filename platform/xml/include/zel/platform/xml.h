// The one reader of outside XML. Every document, template and schema that
// comes from outside the suite is parsed here: no network, no DTD loading,
// no entity declared or expanded, a size limit, and libxml2's messages kept
// with the call (never written to standard error). Schemas and what they
// include or import are read only from inside the folder the caller names.
//
// libxml2 types appear here only as forward declarations; callers that walk
// the trees include libxml2's own headers.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zel/platform/exception.h"
#include "zel/platform/xml_export.h"

struct _xmlDoc;
struct _xmlNode;
struct _xmlError;
struct _xmlSchema;
struct _xmlSchemaParserCtxt;
struct _xmlSchemaValidCtxt;
struct _xmlXPathContext;
struct _xmlXPathObject;

namespace zel::xml {

struct ZEL_XML_EXPORT DocFree {
  void operator()(_xmlDoc* doc) const noexcept;
};
using DocPtr = std::unique_ptr<_xmlDoc, DocFree>;

struct ZEL_XML_EXPORT XmlCharFree {
  void operator()(unsigned char* text) const noexcept;
};
using XmlCharPtr = std::unique_ptr<unsigned char, XmlCharFree>;

struct ZEL_XML_EXPORT XPathContextFree {
  void operator()(_xmlXPathContext* ctx) const noexcept;
};
struct ZEL_XML_EXPORT XPathObjectFree {
  void operator()(_xmlXPathObject* obj) const noexcept;
};
struct ZEL_XML_EXPORT SchemaParserFree {
  void operator()(_xmlSchemaParserCtxt* ctxt) const noexcept;
};
struct ZEL_XML_EXPORT SchemaFree {
  void operator()(_xmlSchema* schema) const noexcept;
};
struct ZEL_XML_EXPORT SchemaValidFree {
  void operator()(_xmlSchemaValidCtxt* ctxt) const noexcept;
};

// A text that is no acceptable document. The message is "Invalid XML: " and
// the parser's messages, one a line, each "line N: text".
class ZEL_XML_EXPORT ParseError : public EOleException {
 public:
  ParseError(std::string reason, int line, bool doctype)
      : EOleException("Invalid XML: " + reason), reason_(std::move(reason)), line_(line), doctype_(doctype) {}
  // The parser's messages without the "Invalid XML: " head.
  const std::string& Reason() const noexcept { return reason_; }
  // Line of the first message (0 when none).
  int Line() const noexcept { return line_; }
  // The document carried a DOCTYPE and the caller refused them.
  bool Doctype() const noexcept { return doctype_; }

 private:
  std::string reason_;
  int line_;
  bool doctype_;
};

// The parser's first message in Portuguese, for messages a user reads
// (libxml2 speaks English): "o documento está vazio", "a marca de fim não
// corresponde à marca aberta" …; "XML mal formado" for any other. No line
// number (Line() has it).
ZEL_XML_EXPORT std::string PortugueseReason(const ParseError& error);

// Messages reported by libxml2 during one call, formatted "line N: text".
class ZEL_XML_EXPORT ErrorCollector {
 public:
  void Add(const _xmlError* error);
  void Add(std::string message) { messages_.push_back(std::move(message)); }
  bool Empty() const { return messages_.empty(); }
  const std::vector<std::string>& Messages() const { return messages_; }
  // One message per line.
  std::string Text() const;

  // Matches xmlStructuredErrorFunc; `data` is the collector.
  static void OnError(void* data, _xmlError* error);

 private:
  std::vector<std::string> messages_;
};

// While it lives, every message libxml2 (or xmlsec over it) reports on this
// thread without a handler of its own goes to `errors` instead of standard
// error. Scopes nest; each restores what it found.
class ZEL_XML_EXPORT MessageCapture {
 public:
  explicit MessageCapture(ErrorCollector& errors);
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

 private:
  using StructuredFn = void (*)(void*, _xmlError*);
  using GenericFn = void (*)(void*, const char*, ...);
  static void OnGeneric(void* data, const char* format, ...);

  ErrorCollector& errors_;
  StructuredFn savedStructured_;
  void* savedStructuredData_;
  GenericFn savedGeneric_;
  void* savedGenericData_;
  std::string pending_;  // generic messages arrive in pieces
};

// Initialises libxml2 once and routes every load libxml2 would make on its
// own (schema imports and includes, DTDs, external entities) through the
// suite's loader: never the network; while a schema is compiled here, only
// the files read and checked for it beforehand.
ZEL_XML_EXPORT void EnsureLibxml();

inline constexpr std::size_t kDefaultMaxBytes = 256u * 1024u * 1024u;

struct ParseOptions {
  // Extra libxml2 parser options (XML_PARSE_NOBLANKS, XML_PARSE_NOCDATA);
  // those that would load or expand anything are taken off.
  int libxml = 0;
  // Refuse any DOCTYPE, not only one that declares entities.
  bool refuseDoctype = false;
  // The document's base URL (relative schema references resolve against it).
  std::string url;
  // The encoding to assume instead of the document's own declaration.
  std::string encoding;
  std::size_t maxBytes = kDefaultMaxBytes;
};

// Parses with network access off, without DTD loading or entity
// substitution; a document that declares entities is refused before any
// expansion can start. Throws ParseError.
ZEL_XML_EXPORT DocPtr ParseXml(std::string_view xml, int extraOptions = 0);
ZEL_XML_EXPORT DocPtr ParseXml(std::string_view xml, const ParseOptions& options);

// What a streamed document hands over, element by element. Start sees the
// element with its attributes and namespace declarations, its ancestors
// above it; End sees it complete with its text, comments and instructions.
// Child elements are freed once ended, and what precedes one is freed as it
// starts: an element never holds elements, nor other content from before
// its last child element.
class ZEL_XML_EXPORT ElementSink {
 public:
  virtual ~ElementSink() = default;
  virtual void Start(_xmlNode* element) = 0;
  virtual void End(_xmlNode* element) = 0;
};

// Reads the document as ParseXml does (the same refusals, limits and
// messages; ParseError when it fails), without keeping its tree: memory
// grows with the depth, not the size. The sink (none: a check only) may
// throw; reading stops and the exception comes out of this call. A
// document that fails after its first elements has already reached the
// sink with them.
ZEL_XML_EXPORT void StreamXml(std::string_view xml, const ParseOptions& options, ElementSink* sink);

// A document's text in UTF-8, for readers that take the text as UTF-8: the
// bytes as they are when they already are UTF-8 (a UTF-8 byte-order mark
// dropped); otherwise read in the encoding the document declares (or its
// byte-order mark gives) and written out again in UTF-8 with a UTF-8
// declaration. Throws ParseError.
ZEL_XML_EXPORT std::string DocumentTextUtf8(std::string_view bytes);

// True when `path` names something inside `folder` (after ".." and
// symbolic links are resolved). Both are local paths.
ZEL_XML_EXPORT bool InsideFolder(const std::string& path, const std::string& folder);
// A file's path as one key: absolute, links resolved, "." and ".." taken
// out (the path as given when it cannot be resolved).
ZEL_XML_EXPORT std::string NormalPath(const std::string& path);

// Compiles the schema file. The file and everything it includes, imports
// or redefines must lie inside `folder` and carry no DOCTYPE (checked on the
// parsed document, whatever its encoding); they are read once, before
// libxml2 compiles them, without entities and without network. Failures
// (and libxml2's messages) go to `errors`, and the result is then null.
ZEL_XML_EXPORT std::shared_ptr<_xmlSchema> CompileSchemaFile(const std::string& file, const std::string& folder,
                                                             ErrorCollector& errors);

// One schema file of a set, under the namespace `uri` ("" for none), that
// resolves what it refers to inside `folder`.
struct SchemaFile {
  std::string uri;
  std::string file;
  std::string folder;
};
// Compiles the files as one schema that imports each (includes those
// without namespace); one file alone is compiled as CompileSchemaFile does.
// Each file reads only inside its own folder, never inside the folder the
// files share.
ZEL_XML_EXPORT std::shared_ptr<_xmlSchema> CompileSchemaFiles(const std::vector<SchemaFile>& files,
                                                              ErrorCollector& errors);
// The same for a schema given as text whose relative references resolve
// against `url`.
ZEL_XML_EXPORT std::shared_ptr<_xmlSchema> CompileSchemaText(std::string_view text, const std::string& url,
                                                             const std::string& folder, ErrorCollector& errors);

// Validates `doc` against `schema`; the messages go to `errors`. Returns true
// when the document is valid.
ZEL_XML_EXPORT bool ValidateDocument(_xmlSchema* schema, _xmlDoc* doc, ErrorCollector& errors);

// The namespace text of the XPath helpers: one or more xmlns:prefix="uri"
// (or 'uri') separated by blanks, as (prefix, uri) pairs. Anything else
// throws EOleException.
ZEL_XML_EXPORT std::vector<std::pair<std::string, std::string>> ParseNamespaces(const std::string& text);

ZEL_XML_EXPORT std::string ToString(const unsigned char* text);
ZEL_XML_EXPORT std::string TakeString(unsigned char* text);  // frees `text`

// Serialises one node as libxml2 writes it (UTF-8, no declaration, no indent).
ZEL_XML_EXPORT std::string DumpNode(_xmlDoc* doc, _xmlNode* node);

// The node's XML on its own: an element with the namespace declarations it
// needs, an attribute as name="value", other nodes as libxml2 writes them.
ZEL_XML_EXPORT std::string NodeXml(_xmlNode* node);

// "&", "<", ">", the double quote, tab, LF and CR escaped for an attribute value.
ZEL_XML_EXPORT std::string EscapeAttribute(std::string_view value);

}  // namespace zel::xml
