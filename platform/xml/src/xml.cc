/*
 * Reads XML text through libxml2, either into a tree or element by element into a sink, compiles
 * and runs XML schemas, and writes nodes back as text. ParseXml and StreamXml share one path: a
 * Reading is built with the refusals in place, Read parses, and Check turns the outcome into a
 * ParseError. Schema compilation has two phases: the files a schema reaches are read and checked
 * into a FolderScope, then CompileParsed publishes that scope for the thread so the loader serves
 * libxml2 from it. EnsureLibxml must run before either path, because it installs that loader.
 * Messages of a call gather in an ErrorCollector.
 */
#include "zel/platform/xml.h"
#include "zel/platform/codepage.h"
#include "zel/platform/fs.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>
#include <libxml/xmlschemastypes.h>
#include <libxml/xpath.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <new>

namespace zel::xml {

// The deleters behind the smart pointers of the header; unique_ptr calls them only for a pointer
// that is not null. xmlFreeDoc takes the whole tree along, so a node pointer taken from a DocPtr
// must not outlive it.
void DocFree::operator()(_xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
void XmlCharFree::operator()(unsigned char* text) const noexcept { xmlFree(text); }
void XPathContextFree::operator()(_xmlXPathContext* ctx) const noexcept { xmlXPathFreeContext(ctx); }
void XPathObjectFree::operator()(_xmlXPathObject* obj) const noexcept { xmlXPathFreeObject(obj); }
void SchemaParserFree::operator()(_xmlSchemaParserCtxt* ctxt) const noexcept { xmlSchemaFreeParserCtxt(ctxt); }
void SchemaFree::operator()(_xmlSchema* schema) const noexcept { xmlSchemaFree(schema); }
void SchemaValidFree::operator()(_xmlSchemaValidCtxt* ctxt) const noexcept { xmlSchemaFreeValidCtxt(ctxt); }

namespace {

// libxml2 ends its messages with a line feed; left in place, it would put blank lines into
// ErrorCollector::Text. Null comes back as an empty text, which Add takes as the cue to describe
// the error by its code.
std::string Trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// A URL with a scheme other than file: (a one-letter "scheme" is a drive letter).
bool IsRemote(std::string_view url) {
  std::size_t colon = url.find(':');
  // "C:/x.xsd" has its colon at index 1 and stays local, as does a text with no colon.
  if (colon == std::string_view::npos || colon < 2) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    // A scheme starts with a letter, then may hold digits, "+", "-" and ".". In "dir/a:b" the
    // slash fails this test, so the colon belongs to a file name and the text is a path.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return scheme != "file";
}

// The files an open schema compilation may read, for this thread: every
// schema file and what it includes or imports, read and checked before
// libxml2 compiles them (each inside the folder of the schema it belongs to,
// none with a DOCTYPE), and served from memory while it does.
struct FolderScope {
  // The keys come from NormalPath both when a file is stored and when the loader looks it up, so
  // two spellings of one path meet in one entry. A key made any other way would not be found.
  std::map<std::string, std::string> files;  // normalised path: bytes
  // Null until CompileParsed sets it; the loader tests for that before it reports a refusal.
  ErrorCollector* errors = nullptr;
};
// libxml2's entity loader is one function for the whole process and gets no argument of ours. This
// pointer is how it learns which compilation is calling, and being per thread it keeps
// compilations on different threads apart.
thread_local FolderScope* tCurrentScope = nullptr;

// A loader URL as a local path: "file://" taken off, %-escapes undone.
std::string LocalPath(const char* url) {
  std::string path = url;
  if (path.compare(0, 7, "file://") == 0) {
    path.erase(0, 7);
    if (path.compare(0, 9, "localhost") == 0) path.erase(0, 9);
  } else if (path.compare(0, 5, "file:") == 0) {
    path.erase(0, 5);
  }
  if (path.find('%') != std::string::npos) {
    // The unescaped copy comes from libxml2's allocator, hence the XmlCharPtr. When unescaping
    // fails the path is kept as it was.
    XmlCharPtr plain(reinterpret_cast<unsigned char*>(xmlURIUnescapeString(path.c_str(), 0, nullptr)));
    if (plain) path = reinterpret_cast<const char*>(plain.get());
  }
  return path;
}

// Schema imports, includes and any DTD or entity libxml2 loads on its own
// all pass through here: no network ever; while a schema is compiled, only
// the files read and checked for it beforehand, from memory (libxml2 reads
// included schemas with entity substitution on: what it reads here carries
// no DOCTYPE, so no entity can get in, and nothing is read twice).
xmlParserInputPtr LocalOnlyLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  FolderScope* scope = tCurrentScope;
  // A null input is how a loader tells libxml2 that nothing was loaded. The reason goes to the
  // compilation's collector when one is open, and is dropped otherwise.
  const auto refuse = [&](const std::string& why) -> xmlParserInputPtr {
    if (scope != nullptr && scope->errors != nullptr) scope->errors->Add(why);
    return nullptr;
  };
  if (url == nullptr) return nullptr;
  if (IsRemote(url)) return refuse(std::string("\"") + url + "\" is not a local file: not loaded.");
  // Outside a schema compilation the suite's own parses load nothing (they
  // take no DTD and no entity); a load here is the host's own use of libxml2.
  if (scope == nullptr) return xmlNoNetExternalEntityLoader(url, id, ctxt);
  const std::string path = LocalPath(url);
  auto found = scope->files.find(NormalPath(path));
  if (found == scope->files.end()) {
    // A file that is not there was reported when the schema was read.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return nullptr;
    return refuse("\"" + path + "\" is none of the schema's files: not loaded.");
  }
  const std::string& bytes = found->second;
  xmlParserInputBufferPtr buffer =
      xmlParserInputBufferCreateMem(bytes.data(), static_cast<int>(bytes.size()), XML_CHAR_ENCODING_NONE);
  if (buffer == nullptr) return nullptr;
  // On success the input stream owns the buffer and frees it with itself; only on failure is the
  // buffer still ours to free.
  xmlParserInputPtr input = xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE);
  if (input == nullptr) {
    xmlFreeParserInputBuffer(buffer);
    return nullptr;
  }
  // Duplicated with xmlStrdup because libxml2 frees the name together with the input. The name
  // also becomes the URL of the document read from it, against which that schema's own relative
  // locations resolve.
  input->filename = reinterpret_cast<const char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(path.c_str())));
  return input;
}

// Makes a scope the thread's current one and puts the previous one back on leaving, also when an
// exception passes through. The scope must outlive the guard, since only its address is kept.
class ScopeGuard {
 public:
  ScopeGuard(FolderScope& scope) : saved_(tCurrentScope) { tCurrentScope = &scope; }
  ~ScopeGuard() { tCurrentScope = saved_; }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  FolderScope* saved_;
};

// What the callbacks of one parse share, reached through the parser context. `refused` marks a
// stop decided by this code, so that Check fails the text whatever libxml2 concluded. `doctype` is
// set for an accepted DOCTYPE too. A `firstLine` of 0 means that no message has given a line yet.
struct ParseState {
  ErrorCollector errors;
  bool refused = false;
  bool refuseDoctype = false;
  bool doctype = false;
  int firstLine = 0;
  void* user = nullptr;  // a streaming reader's own state
};

// Works because the callbacks receive the parser context itself as their user data and Reading has
// stored the state in its _private field; a context built elsewhere has no such state there.
ParseState& StateOf(void* ctx) {
  auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
  return *static_cast<ParseState*>(ctxt->_private);
}

void OnParserError(void* ctx, xmlError* error) {
  ParseState& state = StateOf(ctx);
  // The level is not looked at, so a warning can supply the first line as well as an error can.
  if (state.firstLine == 0 && error != nullptr) state.firstLine = error->line;
  state.errors.Add(error);
}

void OnInternalSubset(void* ctx, const xmlChar* name, const xmlChar* externalId, const xmlChar* systemId) {
  ParseState& state = StateOf(ctx);
  state.doctype = true;
  if (!state.refuseDoctype) {
    // An accepted DOCTYPE goes on to libxml2's own handler, which records it in the document.
    // Entity declarations inside it still reach the refusing callbacks below, so a plain DOCTYPE
    // passes and one that declares an entity does not.
    xmlSAX2InternalSubset(ctx, name, externalId, systemId);
    return;
  }
  auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
  int line = ctxt->input != nullptr ? ctxt->input->line : 0;
  if (state.firstLine == 0) state.firstLine = line;
  state.errors.Add("line " + std::to_string(line) + ": a DOCTYPE is not accepted");
  state.refused = true;
  xmlStopParser(ctxt);
}

void Refuse(void* ctx, const xmlChar* name) {
  ParseState& state = StateOf(ctx);
  // The first refusal alone is recorded: a further callback before the parser has wound down adds
  // no second message, and a DOCTYPE already refused keeps its own.
  if (!state.refused) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    int line = ctxt->input != nullptr ? ctxt->input->line : 0;
    if (state.firstLine == 0) state.firstLine = line;
    state.errors.Add("line " + std::to_string(line) + ": entity declarations are not accepted (entity \"" +
                     ToString(name) + "\")");
    state.refused = true;
  }
  // Stopping here means no entity is ever stored, so none can be expanded.
  xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
}

void RefuseEntityDecl(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) {
  Refuse(ctx, name);
}

void RefuseUnparsedEntityDecl(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*, const xmlChar*) {
  Refuse(ctx, name);
}

struct ParserCtxtFree {
  void operator()(xmlParserCtxt* ctxt) const noexcept { xmlFreeParserCtxt(ctxt); }
};

struct BufferFree {
  void operator()(xmlBuffer* buffer) const noexcept { xmlBufferFree(buffer); }
};

// Prefix "p" and name "id" give "p:id"; a missing namespace or a default one, which has no prefix,
// gives the bare name.
std::string QualifiedName(const xmlNs* ns, const xmlChar* name) {
  std::string result;
  if (ns != nullptr && ns->prefix != nullptr) result = ToString(ns->prefix) + ":";
  return result + ToString(name);
}

// libxml2 hands XPath errors to a context's handler with a code but no text.
std::string XPathMessage(const xmlError* error) {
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
  // The table is indexed by distance from XML_XPATH_EXPRESSION_OK, so its texts must stay in the
  // order of libxml2's codes: that code plus 6 is "invalid predicate". A code outside the table is
  // reported by its number.
  int index = error->code - XML_XPATH_EXPRESSION_OK;
  std::string text = index >= 0 && index < static_cast<int>(std::size(kTexts)) ? kTexts[index]
                                                                               : "error " + std::to_string(error->code);
  // For XPath errors str1 holds the expression and int1 the position in it.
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

// Lines are joined without a trailing line feed and an empty collector gives an empty text.
// PortugueseReason relies on this form when it cuts out the first message.
std::string ErrorCollector::Text() const {
  std::string text;
  for (const std::string& m : messages_) {
    if (!text.empty()) text += '\n';
    text += m;
  }
  return text;
}

void ErrorCollector::OnError(void* data, _xmlError* error) { static_cast<ErrorCollector*>(data)->Add(error); }

// Cheap to repeat, so the entry points call it themselves; threads that arrive during the first
// call wait for it to finish. The loader it installs is process-wide and also receives loads made
// by other users of libxml2 in the same process.
void EnsureLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSchemaInitTypes();  // its lazy first use is not thread-safe
    xmlSetExternalEntityLoader(&LocalOnlyLoader);
  });
}

DocPtr ParseXml(std::string_view xml, int extraOptions) {
  ParseOptions options;
  options.libxml = extraOptions;
  return ParseXml(xml, options);
}

namespace {

// A parser context with the suite's refusals and the parser options to read with.
struct Reading {
  Reading(std::string_view xml, const ParseOptions& options) {
    EnsureLibxml();
    // xmlCtxtReadMemory takes its length as an int, so a maxBytes above INT_MAX is brought down to
    // it. Read's narrowing cast depends on this check having passed for the same text. A text of
    // exactly the limit is accepted.
    const std::size_t limit = std::min<std::size_t>(options.maxBytes, static_cast<std::size_t>(INT_MAX));
    if (xml.size() > limit) throw ParseError("the text is too large.", 0, false);
    ctxt.reset(xmlNewParserCtxt());
    if (!ctxt) throw std::bad_alloc();
    state.refuseDoctype = options.refuseDoctype;
    // The context keeps the address of a member, so a Reading must stay where it was built for as
    // long as its context parses.
    ctxt->_private = &state;
    // Errors come back to this call only; userData stays the context itself.
    ctxt->sax->serror = &OnParserError;
    ctxt->sax->entityDecl = &RefuseEntityDecl;
    ctxt->sax->unparsedEntityDecl = &RefuseUnparsedEntityDecl;
    ctxt->sax->internalSubset = &OnInternalSubset;
    ctxt->sax->externalSubset = nullptr;  // never load an external DTD
    // The caller's options are masked, not rejected: passing XML_PARSE_NOENT has no effect. Taking
    // off XML_PARSE_HUGE keeps libxml2's built-in limits on depth and node size in force.
    // XML_PARSE_BIG_LINES lets line numbers go past 65535.
    flags = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES |
            (options.libxml & ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID |
                                XML_PARSE_XINCLUDE | XML_PARSE_HUGE));
  }
  _xmlDoc* Read(std::string_view xml, const ParseOptions& options) {
    // The decoders report without the parser's context, to the thread's handler.
    MessageCapture capture(state.errors);
    // The result may be null, and may also be a tree that Check goes on to refuse, so the caller
    // has to take ownership before calling Check. Empty url and encoding are passed as null, which
    // means not given.
    _xmlDoc* doc = xmlCtxtReadMemory(ctxt.get(), xml.data(), static_cast<int>(xml.size()),
                                     options.url.empty() ? nullptr : options.url.c_str(),
                                     options.encoding.empty() ? nullptr : options.encoding.c_str(), flags);
    // libxml2 takes a NUL after the root element for the end of the text and
    // leaves the rest unread; callers that hand the text back (the signer,
    // the masking) would keep what it never saw. A NUL is no XML anywhere.
    const xmlParserInput* input = ctxt->input;
    // Example: for "<a/>", a NUL and "<b/>", the cursor is left short of the end and the text is
    // refused here. A parse already refused is skipped, as it has its message.
    if (!state.refused && input != nullptr && input->cur != nullptr && input->cur < input->end) {
      if (state.firstLine == 0) state.firstLine = input->line;
      state.errors.Add("line " + std::to_string(input->line) + ": Char 0x0 out of allowed range");
      state.refused = true;
    }
    return doc;
  }
  // The caller says whether a root was found, because a tree and a stream learn it differently.
  // Messages alone do not fail a text: one that raised only warnings passes, and they go away with
  // the Reading. The doctype mark is handed on only when the caller had asked for the refusal.
  void Check(bool hasRoot, const ParseOptions& options) const {
    if (state.refused || !ctxt->wellFormed || !hasRoot) {
      std::string detail =
          state.errors.Empty() ? std::string("the document is empty or has no root element.") : state.errors.Text();
      throw ParseError(detail, state.firstLine, state.doctype && options.refuseDoctype);
    }
  }
  std::unique_ptr<xmlParserCtxt, ParserCtxtFree> ctxt;
  ParseState state;
  int flags = 0;
};

// libxml2's own tree building, pruned behind the sink.
struct Streaming {
  // Not owned, and may be null, in which case elements are still built and pruned but handed to no
  // one.
  ElementSink* sink;
  std::exception_ptr failure;
  bool root = false;

  // Reads ParseState::user, which StreamXml must have set before parsing starts.
  static Streaming& Of(void* ctx) {
    return *static_cast<Streaming*>(static_cast<ParseState*>(static_cast<xmlParserCtxt*>(ctx)->_private)->user);
  }
  // Elements are freed when they end, so only other nodes lie here.
  static void FreeChildren(xmlNode* node) {
    // A null node, as before the root element starts, is accepted and nothing is done. Unlinking
    // before freeing keeps the parent's first and last child pointers right for what libxml2
    // appends next.
    while (node != nullptr && node->children != nullptr) {
      xmlNode* child = node->children;
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    }
  }
  void Fail(void* ctx) {
    // Must run inside a catch block, where current_exception has something to hold. The exception
    // is stored because it must not unwind through libxml2's C frames; StreamXml throws it again
    // once the parser has returned.
    failure = std::current_exception();
    xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
  }
  static void OnStart(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nbNamespaces,
                      const xmlChar** namespaces, int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    Streaming& self = Of(ctx);
    if (self.failure) return;
    // Here ctxt->node is still the parent. In "<a>x<b/>y</a>", "x" is freed as b starts and b as
    // it ends, so End for a sees only "y".
    FreeChildren(ctxt->node);
    xmlSAX2StartElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted, attributes);
    // libxml2's handler leaves the new element in ctxt->node; null means that it made none, and
    // there is nothing to hand over.
    if (ctxt->node == nullptr) return;
    self.root = true;
    if (self.sink == nullptr) return;
    try {
      self.sink->Start(ctxt->node);
    } catch (...) {
      self.Fail(ctx);
    }
  }
  static void OnEnd(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    Streaming& self = Of(ctx);
    // Taken before libxml2's end handler runs, because that handler pops the element and
    // ctxt->node then names the parent. The handler is called even after a failure, so libxml2's
    // element stack stays balanced.
    xmlNode* node = ctxt->node;
    xmlSAX2EndElementNs(ctx, localname, prefix, uri);
    if (node == nullptr || self.failure) return;
    if (self.sink != nullptr) {
      try {
        self.sink->End(node);
      } catch (...) {
        self.Fail(ctx);
        return;
      }
    }
    // The root stays (empty): the document keeps its element.
    if (node->parent != nullptr && node->parent->type == XML_ELEMENT_NODE) {
      xmlUnlinkNode(node);
      xmlFreeNode(node);
    } else {
      FreeChildren(node);
    }
  }
};

}  // namespace

DocPtr ParseXml(std::string_view xml, const ParseOptions& options) {
  Reading reading(xml, options);
  // The tree has an owner before Check runs, so it is freed when Check throws.
  DocPtr doc(reading.Read(xml, options));
  reading.Check(doc && xmlDocGetRootElement(doc.get()) != nullptr, options);
  return doc;
}

void StreamXml(std::string_view xml, const ParseOptions& options, ElementSink* sink) {
  Reading reading(xml, options);
  Streaming streaming{sink, nullptr};
  // The hooks go in between building the Reading and calling Read. They replace only the element
  // callbacks; the refusals of DOCTYPE and entities set by Reading stay.
  reading.state.user = &streaming;
  reading.ctxt->sax->startElementNs = &Streaming::OnStart;
  reading.ctxt->sax->endElementNs = &Streaming::OnEnd;
  DocPtr doc(reading.Read(xml, options));
  // Comes before Check: a sink that threw has stopped the parser halfway, and Check could then
  // report the text as malformed in place of the sink's own exception.
  if (streaming.failure) std::rethrow_exception(streaming.failure);
  reading.Check(doc && streaming.root, options);
}

std::string NormalPath(const std::string& path) {
  std::error_code ec;
  // weakly_canonical resolves the part of the path that exists and keeps the rest, so a file not
  // there yet still gets a usable key.
  std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return ec ? path : full.lexically_normal().string();
}

// Compares resolved paths by prefix. Anything empty or impossible to resolve counts as outside,
// and so does the folder itself.
bool InsideFolder(const std::string& path, const std::string& folder) {
  namespace stdfs = std::filesystem;
  if (path.empty() || folder.empty()) return false;
  std::error_code ec;
  stdfs::path base = stdfs::weakly_canonical(stdfs::absolute(folder, ec), ec);
  if (ec) return false;
  stdfs::path full = stdfs::weakly_canonical(stdfs::absolute(path, ec), ec);
  if (ec) return false;
  std::string b = base.lexically_normal().string();
  std::string f = full.lexically_normal().string();
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  // The character after the prefix must be a slash: with folder "/s/v1", "/s/v1/a.xsd" is inside,
  // while "/s/v10/a.xsd" shares the prefix but goes on with "0". The root folder is its own case,
  // as its slash is already part of the prefix.
  return f.size() > b.size() && f.compare(0, b.size(), b) == 0 && (b == "/" || f[b.size()] == '/');
}

namespace {

// The local files the schema document includes, imports or redefines, in
// document order: each location against the document's own URL.
std::vector<std::string> References(xmlDoc* doc, ErrorCollector& errors) {
  static const xmlChar* kXsd = BAD_CAST "http://www.w3.org/2001/XMLSchema";
  std::vector<std::string> paths;
  xmlNode* root = xmlDocGetRootElement(doc);
  if (root == nullptr) return paths;
  // Only children of the root are looked at, since XML Schema allows these three elements nowhere
  // deeper. The namespace is compared by its URI, so the prefix does not matter.
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || child->ns == nullptr || !xmlStrEqual(child->ns->href, kXsd)) continue;
    if (!xmlStrEqual(child->name, BAD_CAST "include") && !xmlStrEqual(child->name, BAD_CAST "import") &&
        !xmlStrEqual(child->name, BAD_CAST "redefine")) {
      continue;
    }
    XmlCharPtr location(xmlGetNoNsProp(child, BAD_CAST "schemaLocation"));
    // An import may name a namespace without saying where its schema is; there is then no file to
    // read.
    if (!location) continue;
    XmlCharPtr base(xmlNodeGetBase(doc, child));
    // The base is the document's URL unless xml:base changes it: "types/t.xsd" in "/s/main.xsd"
    // becomes "/s/types/t.xsd". When no URI can be built the location is used as written.
    XmlCharPtr uri(xmlBuildURI(location.get(), base.get()));
    const std::string url = ToString(uri ? uri.get() : location.get());
    if (IsRemote(url)) {
      // This entry is more than a note: CompileParsed compiles nothing once the collector holds a
      // message.
      errors.Add("\"" + url + "\" is not a local file: not loaded.");
      continue;
    }
    paths.push_back(LocalPath(url.c_str()));
  }
  return paths;
}

// One schema file: inside `folder`, parsed (whatever its encoding) without a
// DOCTYPE. Gives what it refers to (nothing when it was read before or
// refused); its parsed document is gone when this returns.
std::vector<std::string> ReadSchemaFile(const std::string& path, const std::string& folder, FolderScope& scope,
                                        ErrorCollector& errors) {
  // Checked before the look-up of files already read, so a file held for one schema's folder is
  // still refused when a schema of another folder refers to it.
  if (!InsideFolder(path, folder)) {
    errors.Add("\"" + path + "\" lies outside the schema folder \"" + folder + "\": not loaded.");
    return {};
  }
  const std::string key = NormalPath(path);
  // Besides saving a second read, this ends cycles: when a.xsd includes b.xsd and b.xsd includes
  // a.xsd, the second visit to a.xsd refers to nothing.
  if (scope.files.count(key) != 0) return {};
  std::string bytes;
  try {
    bytes = fs::ReadFile(path);  // a FIFO or a folder is refused, never waited on
  } catch (const Exception& e) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) errors.Add(e.what());  // libxml2 says what it misses
    return {};
  }
  ParseOptions options;
  options.refuseDoctype = true;
  // Without the URL, the relative locations that References gathers from this document would have
  // no base.
  options.url = path;
  DocPtr doc;
  try {
    doc = ParseXml(bytes, options);
  } catch (const ParseError& e) {
    errors.Add("\"" + path + "\"" + (e.Doctype() ? " carries a DOCTYPE: not loaded." : ": " + e.Reason()));
    return {};
  }
  scope.files.emplace(key, std::move(bytes));
  return References(doc.get(), errors);
}

// The files and everything they reach, depth first in document order, as
// the schema compiler meets them. A work list, not recursion: a chain of
// thousands of includes needs no deeper stack and keeps one document parsed
// at a time.
void ReadSchemaFiles(const std::vector<std::string>& paths, const std::string& folder, FolderScope& scope,
                     ErrorCollector& errors) {
  // Held in reverse because work is taken from the back. With a and b to read and a referring to c
  // and d, the list goes from b, a to b, d, c, and the files are read as a, c, d, b.
  std::vector<std::string> pending(paths.rbegin(), paths.rend());
  while (!pending.empty()) {
    const std::string path = std::move(pending.back());
    pending.pop_back();
    const std::vector<std::string> next = ReadSchemaFile(path, folder, scope, errors);
    pending.insert(pending.end(), next.rbegin(), next.rend());
  }
}

// Compiles the parsed schema once every file it reaches was read and
// checked; libxml2 then reads nothing else.
std::shared_ptr<xmlSchema> CompileParsed(DocPtr doc, FolderScope& scope, ErrorCollector& errors) {
  // The collector must be empty on entry: a message from reading the files, or one the caller left
  // there earlier, prevents compilation.
  if (!errors.Empty()) return nullptr;
  scope.errors = &errors;
  // The guard and the capture both have to stay alive through xmlSchemaParse, which is when
  // libxml2 asks the loader for included files.
  ScopeGuard guard(scope);
  MessageCapture capture(errors);
  // The parser context borrows the document; it stays with `doc`, which frees it if anything below
  // fails.
  std::unique_ptr<xmlSchemaParserCtxt, SchemaParserFree> parser(xmlSchemaNewDocParserCtxt(doc.get()));
  if (!parser) throw std::bad_alloc();
  xmlSchemaSetParserStructuredErrors(parser.get(), &ErrorCollector::OnError, &errors);
  xmlSchema* raw = xmlSchemaParse(parser.get());
  if (raw == nullptr) {
    // A null result thus comes with at least one message. The reverse does not hold: a schema that
    // compiled may have left warnings in `errors`.
    if (errors.Empty()) errors.Add("the schema could not be compiled.");
    return nullptr;
  }
  // The compiled schema may point into the document it came from.
  return std::shared_ptr<xmlSchema>(raw, [owned = doc.release()](xmlSchema* schema) {
    // The schema is freed before the document it may point into. Holding the shared pointer is
    // enough to keep both alive.
    xmlSchemaFree(schema);
    xmlFreeDoc(owned);
  });
}

DocPtr ParseSchemaText(std::string_view text, const std::string& url, ErrorCollector& errors) {
  ParseOptions options;
  options.refuseDoctype = true;
  options.url = url;
  try {
    return ParseXml(text, options);
  } catch (const ParseError& e) {
    errors.Add((url.empty() ? std::string() : url + ": ") + e.Reason());
    return nullptr;
  }
}

}  // namespace

std::shared_ptr<_xmlSchema> CompileSchemaFile(const std::string& file, const std::string& folder,
                                              ErrorCollector& errors) {
  // The empty URI plays no part here, since a single file is compiled directly and needs no
  // include or import around it.
  return CompileSchemaFiles({{"", file, folder}}, errors);
}

std::shared_ptr<_xmlSchema> CompileSchemaText(std::string_view text, const std::string& url, const std::string& folder,
                                              ErrorCollector& errors) {
  EnsureLibxml();
  DocPtr doc = ParseSchemaText(text, url, errors);
  if (!doc) return nullptr;
  FolderScope scope;
  // The text itself is not stored in the scope and is not held to the folder; what it refers to
  // is. References and the reader only collect messages, and CompileParsed acts on them.
  ReadSchemaFiles(References(doc.get(), errors), folder, scope, errors);
  return CompileParsed(std::move(doc), scope, errors);
}

std::shared_ptr<_xmlSchema> CompileSchemaFiles(const std::vector<SchemaFile>& files, ErrorCollector& errors) {
  EnsureLibxml();
  FolderScope scope;
  // A file that fails is reported and the loop goes on, so the caller learns of the problems in
  // the whole set at once.
  for (const SchemaFile& f : files) {
    if (!InsideFolder(f.file, f.folder)) {
      errors.Add("\"" + f.file + "\" lies outside the schema folder \"" + f.folder + "\": not loaded.");
      continue;
    }
    std::error_code ec;
    // Tested here because ReadSchemaFile stays silent about a missing file. That suits a
    // reference, which libxml2 reports itself, but not a file the caller named.
    if (!std::filesystem::is_regular_file(f.file, ec)) {
      errors.Add("Schema file not found: " + f.file);
      continue;
    }
    ReadSchemaFiles({f.file}, f.folder, scope, errors);
  }
  if (!errors.Empty() || files.empty()) {
    if (errors.Empty()) errors.Add("No schema file to compile.");
    return nullptr;
  }
  if (files.size() == 1) {
    // Parsed again from the bytes in the scope rather than from disk, so what is compiled is what
    // was checked, even if the file has changed since.
    DocPtr doc = ParseSchemaText(scope.files.at(NormalPath(files[0].file)), files[0].file, errors);
    if (!doc) return nullptr;
    return CompileParsed(std::move(doc), scope, errors);
  }
  // Several files become one schema that includes (no namespace) or imports
  // each; every location is absolute, so the wrapper resolves nothing.
  std::string wrapper = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
  for (const SchemaFile& f : files) {
    // The same form as the keys of the scope, so the loader finds the file when libxml2 asks for
    // this location. Escaping keeps a path with "&" or a quote from breaking the wrapper.
    const std::string location = EscapeAttribute(NormalPath(f.file));
    if (f.uri.empty()) {
      // The wrapper has no target namespace, so a schema without one can be included in it; a
      // schema with a namespace has to be imported. URI "urn:a" and "/s/a.xsd" give an import
      // carrying both.
      wrapper += "<xs:include schemaLocation=\"" + location + "\"/>";
    } else {
      wrapper += "<xs:import namespace=\"" + EscapeAttribute(f.uri) + "\" schemaLocation=\"" + location + "\"/>";
    }
  }
  wrapper += "</xs:schema>";
  DocPtr doc = ParseSchemaText(wrapper, "", errors);
  if (!doc) return nullptr;
  return CompileParsed(std::move(doc), scope, errors);
}

bool ValidateDocument(_xmlSchema* schema, _xmlDoc* doc, ErrorCollector& errors) {
  // Catches messages raised outside the validator's own handler, which is set separately below.
  MessageCapture capture(errors);
  std::unique_ptr<xmlSchemaValidCtxt, SchemaValidFree> validator(xmlSchemaNewValidCtxt(schema));
  if (!validator) throw std::bad_alloc();
  xmlSchemaSetValidStructuredErrors(validator.get(), &ErrorCollector::OnError, &errors);
  const int rc = xmlSchemaValidateDoc(validator.get(), doc);
  // xmlSchemaValidateDoc returns 0 for a valid document, a positive code for an invalid one and a
  // negative one for an internal failure. The last two both give false, and `errors` is then never
  // left empty.
  if (rc != 0 && errors.Empty()) errors.Add("The document does not validate (code " + std::to_string(rc) + ").");
  return rc == 0;
}

MessageCapture::MessageCapture(ErrorCollector& errors)
    : errors_(errors),
      savedStructured_(xmlStructuredError),
      savedStructuredData_(xmlStructuredErrorContext),
      savedGeneric_(xmlGenericError),
      savedGenericData_(xmlGenericErrorContext) {
  // The old handlers were saved by the initialisers, before these calls replace them. The generic
  // handler gets the capture itself and not the collector, because it needs pending_ to join the
  // pieces of a message.
  xmlSetStructuredErrorFunc(&errors_, &ErrorCollector::OnError);
  xmlSetGenericErrorFunc(this, &MessageCapture::OnGeneric);
}

MessageCapture::~MessageCapture() {
  // A last message that never got its line feed is kept rather than lost.
  if (!pending_.empty()) errors_.Add(pending_);
  // The handlers belong to the thread, so a capture has to end on the thread it began on, and
  // nested ones in reverse order.
  xmlSetStructuredErrorFunc(savedStructuredData_, savedStructured_);
  xmlSetGenericErrorFunc(savedGenericData_, savedGeneric_);
}

void MessageCapture::OnGeneric(void* data, const char* format, ...) {
  auto* self = static_cast<MessageCapture*>(data);
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // Pieces are joined until a line feed completes a message: "ab" and then "c\nd" add "abc" and
  // leave "d" pending. A single piece is cut at 1023 characters by the buffer, and empty lines are
  // dropped.
  self->pending_ += buffer;
  std::size_t nl;
  while ((nl = self->pending_.find('\n')) != std::string::npos) {
    std::string line = self->pending_.substr(0, nl);
    self->pending_.erase(0, nl + 1);
    if (!line.empty()) self->errors_.Add(std::move(line));
  }
}

// The namespace text: one or more xmlns:prefix="uri" (or 'uri') separated by blanks.
std::vector<std::pair<std::string, std::string>> ParseNamespaces(const std::string& text) {
  auto IsBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  auto Xml = [](const std::string& t) { return reinterpret_cast<const xmlChar*>(t.c_str()); };
  std::vector<std::pair<std::string, std::string>> result;
  // Only builds the exception; the places that call it throw it, with the whole text quoted in the
  // message.
  auto invalid = [&](const std::string& why) {
    return EOleException("Invalid namespace text \"" + text + "\": " + why +
                         " (expected xmlns:prefix=\"uri\", several separated by blanks).");
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (true) {
    while (i < n && IsBlank(text[i])) ++i;
    // The way out of the loop, reached after the last declaration. A text that is empty or all
    // blanks ends here at once and gives an empty list.
    if (i == n) break;
    if (text.compare(i, 5, "xmlns") != 0) throw invalid("a declaration must start with xmlns");
    i += 5;
    if (i < n && text[i] != ':') {
      if (text[i] == '=' || IsBlank(text[i])) {
        throw invalid("XPath 1.0 has no default namespace; give the namespace a prefix");
      }
      throw invalid("a declaration must start with xmlns");
    }
    std::size_t start = ++i;
    while (i < n && text[i] != '=' && !IsBlank(text[i])) ++i;
    std::string prefix = text.substr(start, i - start);
    // xmlValidateNCName returns 0 for a valid name; its second argument of 0 allows no blanks
    // around it.
    if (prefix.empty() || xmlValidateNCName(Xml(prefix), 0) != 0) throw invalid("bad prefix \"" + prefix + "\"");
    while (i < n && IsBlank(text[i])) ++i;
    if (i == n || text[i] != '=') throw invalid("\"=\" missing after xmlns:" + prefix);
    ++i;
    while (i < n && IsBlank(text[i])) ++i;
    if (i == n || (text[i] != '"' && text[i] != '\'')) throw invalid("the URI must be quoted");
    char quote = text[i++];
    // The URI ends at the same kind of quote that opened it, so it may contain the other kind. It
    // is taken literally, with no entity decoded.
    std::size_t close = text.find(quote, i);
    if (close == std::string::npos) throw invalid("unterminated URI");
    std::string uri = text.substr(i, close - i);
    if (uri.empty()) throw invalid("empty URI for prefix \"" + prefix + "\"");
    // Repeated prefixes are all kept, in the order written; nothing here merges or refuses them.
    result.emplace_back(std::move(prefix), std::move(uri));
    i = close + 1;
  }
  return result;
}

std::string ToString(const unsigned char* text) {
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

std::string TakeString(unsigned char* text) {
  // Owned before it is copied, so the text is freed even if the copy throws. It must come from
  // libxml2's allocator.
  XmlCharPtr owned(text);
  return ToString(owned.get());
}

std::string PortugueseReason(const ParseError& error) {
  // libxml2's texts, by the words that start them or tell them apart.
  static const std::pair<const char*, const char*> kTexts[] = {
      {"Opening and ending tag mismatch", "a marca de fim não corresponde à marca aberta"},
      {"Premature end of data", "o documento termina antes de fechar seus elementos"},
      {"EndTag: '</' not found", "o documento termina antes de fechar seus elementos"},
      {"Extra content at the end of the document", "há conteúdo depois do fim do documento"},
      {"Document is empty", "o documento está vazio"},
      {"Start tag expected", "o documento não começa por um elemento"},
      {"Input is not proper UTF-8", "o texto não está na codificação que o documento declara (UTF-8)"},
      {"Document labelled UTF-16 but has UTF-8 content", "o documento declara UTF-16, mas está em UTF-8"},
      {"Unsupported encoding", "o documento declara uma codificação não suportada"},
      {"xmlParseEntityRef: no name", "\"&\" sem nome de entidade (escreva \"&amp;\")"},
      {"EntityRef: expecting ';'", "referência de entidade sem \";\" (escreva \"&amp;\" para \"&\")"},
      {"Entity '", "entidade não declarada"},
      {"StartTag: invalid element name", "nome de elemento inválido"},
      {"AttValue: \" or ' expected", "valor de atributo sem aspas"},
      {"attributes construct error", "atributo mal formado"},
      {"Couldn't find end of Start Tag", "marca de início não terminada"},
      {"redefined", "atributo repetido no mesmo elemento"},
      {"mandates value for attribute", "atributo sem valor"},
      {"invalid Char value", "caractere não permitido em XML"},
      {"Char 0x", "caractere não permitido em XML"},
      {"invalid character in attribute value", "caractere não permitido em valor de atributo"},
      {"Comment not terminated", "comentário não terminado"},
      {"the text is too large", "o texto é grande demais"},
  };
  const std::string& reason = error.Reason();
  const std::string first = reason.substr(0, reason.find('\n'));
  if (error.Doctype()) return "DOCTYPE não é aceito";
  for (const auto& [english, portuguese] : kTexts)
    if (first.find(english) != std::string::npos) return portuguese;
  return "XML mal formado";
}

std::string DocumentTextUtf8(std::string_view bytes) {
  static constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
  // Parsing comes first, both to refuse a bad document and to learn the declared encoding.
  DocPtr doc = ParseXml(bytes);
  // A UTF-16 mark outweighs the declaration: a text stored as UTF-16 may still claim to be UTF-8,
  // and returning its bytes unchanged would be wrong.
  const bool utf16Bom = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  const char* declared = reinterpret_cast<const char*>(doc->encoding);
  if (!utf16Bom && (declared == nullptr || xmlStrcasecmp(doc->encoding, BAD_CAST "UTF-8") == 0)) {
    if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
    // Undeclared UTF-16 without a mark is read by its first bytes: written out.
    if (codepage::IsValidUtf8(bytes)) return std::string(bytes);
  }
  xmlChar* out = nullptr;
  int size = 0;
  // Writes the document anew, so unlike the case above its spelling may change along with the
  // encoding: an "é" stored as byte E9 under ISO-8859-1 comes out as C3 A9. Failure shows as `out`
  // staying null.
  xmlDocDumpMemoryEnc(doc.get(), &out, &size, "UTF-8");
  if (out == nullptr) throw EOleException("Could not write the XML document in UTF-8.");
  std::string text(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
  xmlFree(out);
  return text;
}

std::string DumpNode(_xmlDoc* doc, _xmlNode* node) {
  std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
  if (!buffer) throw std::bad_alloc();
  // The two zeros are the starting depth and the switch for formatting; with formatting off no
  // white space is added. A negative count means failure.
  if (xmlNodeDump(buffer.get(), doc, node, 0, 0) < 0) {
    throw EOleException("Could not serialise the XML node.");
  }
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

std::string NodeXml(_xmlNode* node) {
  // The type has to be known before the pointer is used further: attributes and namespace
  // declarations reach this function as xmlNode pointers but are other structures, which share
  // with it the place of the type field.
  switch (node->type) {
    case XML_ELEMENT_NODE: {
      // A copy in a document of its own declares the namespaces it inherits.
      DocPtr own(xmlNewDoc(BAD_CAST "1.0"));
      if (!own) throw std::bad_alloc();
      xmlNode* copy = xmlDocCopyNode(node, own.get(), 1);
      if (copy == nullptr) throw EOleException("Could not copy the XML node.");
      // From here the temporary document owns the copy and frees it. For b inside an a that
      // declares xmlns="urn:x", the result is b with that declaration on itself, so it can be read
      // alone.
      xmlDocSetRootElement(own.get(), copy);
      return DumpNode(own.get(), copy);
    }
    case XML_ATTRIBUTE_NODE: {
      auto* attr = reinterpret_cast<xmlAttr*>(node);
      // xmlNodeGetContent returns a new string with references resolved, so TakeString frees it
      // and the value is escaped again: p:id with the value a<b gives p:id="a&lt;b".
      return QualifiedName(attr->ns, attr->name) + "=\"" + EscapeAttribute(TakeString(xmlNodeGetContent(node))) + "\"";
    }
    case XML_NAMESPACE_DECL: {
      auto* ns = reinterpret_cast<xmlNs*>(node);
      std::string name = ns->prefix != nullptr ? "xmlns:" + ToString(ns->prefix) : "xmlns";
      return name + "=\"" + EscapeAttribute(ToString(ns->href)) + "\"";
    }
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: {
      std::string text;
      // A root element inherits no namespace, so it is written as it stands
      // (a copy of a large document would double its cost).
      for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        // Comments, instructions and a DOCTYPE take the recursive call into the default case. The
        // parts are joined with nothing between them, and the XML declaration, which is no node,
        // is not written.
        text += child->type == XML_ELEMENT_NODE ? DumpNode(child->doc, child) : NodeXml(child);
      }
      return text;
    }
    default: return DumpNode(node->doc, node);
  }
}

std::string EscapeAttribute(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Going byte by byte suits UTF-8, because the characters escaped here are ASCII and never occur
  // inside a longer sequence. The single quote is left alone, so the result belongs between double
  // quotes.
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // A parser turns a literal tab or line break in an attribute into a space; written as
      // character references, these three come back unchanged.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace zel::xml
