// XML documents, XPath and schema validation over libxml2, through the
// platform's parser with the outside-input rules.
#include "legacy/zelXMLUtils.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/schemasInternals.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "legacy/zelUtils.h"
#include "zel/platform/codepage.h"
#include "xsd_xml.h"
#include "zel/platform/xml.h"
#include "zel/platform/fs.h"

namespace zel::gov {

namespace gx = zel::xml;

namespace {

// The pointer belongs to `text`: it must not be kept beyond that string's life or its next change.
const xmlChar* X(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

using gx::XPathContextFree;
using gx::XPathObjectFree;

// The declaration counts at the very first byte; a blank or a byte order mark before it gives
// false.
bool HasDeclaration(const std::string& xml) { return xml.compare(0, 5, "<?xml") == 0; }

const char kByteOrderMark[] = "\xEF\xBB\xBF";

// The text of line n (from 1), or "".
std::string LineOf(const std::string& text, int n) {
  TStringList lines;
  lines.SetText(text);
  return n >= 1 && n <= lines.Count() ? lines[n - 1] : std::string();
}

bool IsRemote(const std::string& location) {
  const std::size_t colon = location.find(':');
  if (colon == std::string::npos || colon < 2) return false;  // no scheme, or a drive letter
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = location[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && (c == '+' || c == '-' || c == '.')))) {
      return false;
    }
  }
  std::string scheme = location.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return scheme != "file";
}

// A schema location named by a document, as a local file inside the schema
// folder; nothing (and an error) for anything else.
std::string ResolveLocation(const std::string& folder, const std::string& location, std::vector<std::string>& errors) {
  std::string loc = fs::NormalizeDelimiters(location);
  if (IsRemote(loc)) {
    errors.push_back("Schema location \"" + location + "\" is not a local file.");
    return {};
  }
  if (loc.compare(0, 7, "file://") == 0) loc.erase(0, 7);
  std::string file = !loc.empty() && loc[0] == '/' ? loc : folder + "/" + loc;
  // Checked on the joined path, so that a relative name cannot climb out: "../a.xsd" is refused
  // here just as an absolute path elsewhere is.
  if (!gx::InsideFolder(file, folder)) {
    errors.push_back("Schema location \"" + location + "\" lies outside the schema folder.");
    return {};
  }
  return file;
}

void AddAll(const gx::ErrorCollector& from, std::vector<std::string>& errors) {
  for (const std::string& m : from.Messages()) errors.push_back(m);
}

// Compiles the schemas as one: a single file directly (its includes resolve
// against its own folder), several through a schema that imports or
// includes each. Each reads only inside its own folder.
std::shared_ptr<xmlSchema> Compile(const std::vector<TzelSchemaValidator::SchemaEntry>& schemas,
                                   std::vector<std::string>& errors) {
  std::vector<gx::SchemaFile> files;
  for (const auto& entry : schemas) {
    if (!fs::FileExists(entry.file)) {
      errors.push_back("Schema file not found: " + entry.file);
      return nullptr;
    }
    files.push_back({entry.uri, entry.file, entry.folder});
  }
  gx::ErrorCollector schemaErrors;
  std::shared_ptr<xmlSchema> schema = gx::CompileSchemaFiles(files, schemaErrors);
  if (!schema) {
    const auto& messages = schemaErrors.Messages();
    errors.push_back("Could not load the schema: " +
                     (messages.empty() ? std::string("unknown error") : messages.front()));
    // Starts at 1, since the first message already went out behind the prefix above.
    for (std::size_t i = 1; i < messages.size(); ++i) errors.push_back(messages[i]);
    return nullptr;
  }
  // A single schema is held to the namespace it was registered under; otherwise a wrong file would
  // show up just as puzzling validation errors. An empty uri skips the comparison.
  if (schemas.size() == 1 && !schemas[0].uri.empty()) {
    const std::string target = gx::ToString(schema->targetNamespace);
    if (target != schemas[0].uri) {
      errors.push_back("The schema " + schemas[0].file + " has the target namespace \"" + target + "\", not \"" +
                       schemas[0].uri + "\".");
      return nullptr;
    }
  }
  return schema;
}

// The schemas named by the root element, resolved inside the folder.
std::vector<TzelSchemaValidator::SchemaEntry> NamedSchemas(xmlDoc* doc, const std::string& folder,
                                                           std::vector<std::string>& errors) {
  std::vector<TzelSchemaValidator::SchemaEntry> result;
  xmlNode* root = xmlDocGetRootElement(doc);
  if (root == nullptr) return result;
  static const xmlChar* kXsi = BAD_CAST "http://www.w3.org/2001/XMLSchema-instance";
  std::string pairs = gx::TakeString(xmlGetNsProp(root, BAD_CAST "schemaLocation", kXsi));
  std::vector<std::string> words;
  std::string word;
  // The blank added at the end closes the last word, which would otherwise be lost.
  for (char c : pairs + " ") {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string holds an unspecified value, so it is cleared before the next word.
      word.clear();
    } else {
      word += c;
    }
  }
  // The attribute lists pairs of namespace and location: "urn:a a.xsd urn:b b.xsd" gives two
  // entries. A word left without its partner is ignored.
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
    std::string file = ResolveLocation(folder, words[i + 1], errors);
    if (!file.empty()) result.push_back({words[i], file, folder});
  }
  std::string noNs = gx::TakeString(xmlGetNsProp(root, BAD_CAST "noNamespaceSchemaLocation", kXsi));
  if (!noNs.empty()) {
    std::string file = ResolveLocation(folder, noNs, errors);
    if (!file.empty()) result.push_back({"", file, folder});
  }
  return result;
}

// Taken by both ValidarEsquemaXML overloads, which therefore run one at a time; ValidateXMLDoc
// runs without it.
std::mutex& ValidationLock() {
  static std::mutex lock;
  return lock;
}

// The mutex covers the exchange and the copying of the reporter, not its execution.
struct ReporterSlot {
  std::mutex mutex;
  TValidationReporter reporter;
};

ReporterSlot& Reporter() {
  static ReporterSlot slot;
  return slot;
}

}  // namespace

// TzelXmlNode -------------------------------------------------------------------

namespace {
constexpr const char* kNodeGone = "O nó XML não existe mais no documento.";
}  // namespace

// The nodes a loaded document handed out, so that those whose element goes
// are known: one tracker per load, gone with it.
struct XmlNodeTracker {
  // Keyed by the node's address and held weakly: an anchor lives as long as some TzelXmlNode uses
  // it, not as long as the document.
  std::unordered_map<const xmlNode*, std::weak_ptr<TzelXmlNode::Anchor>> anchors;
  // Number of entries at which the expired ones are swept out. If 50 survive, the next sweep comes
  // at 100; if 10 survive, at 64, so the cost of sweeping stays spread over many insertions.
  std::size_t purgeAt = 64;
  ~XmlNodeTracker();
  std::shared_ptr<TzelXmlNode::Anchor> AnchorFor(xmlNode* node, const std::shared_ptr<XmlNodeTracker>& self);
  // The nodes below `node` that its new content frees (its attributes stay).
  void ChildrenGo(const xmlNode* node);
};

// Shared by the tracked handles of one node, so marking it once reaches them all. The link to the
// tracker is weak on purpose: a strong one would keep the tracker alive past its document, and its
// destructor would not mark the handles gone.
struct TzelXmlNode::Anchor {
  bool gone = false;
  std::weak_ptr<XmlNodeTracker> tracker;
};

// Handles may outlive the document. Marking their anchors makes their next use throw through Live
// instead of reading freed memory.
XmlNodeTracker::~XmlNodeTracker() {
  for (auto& [node, weak] : anchors) {
    if (auto anchor = weak.lock()) anchor->gone = true;
  }
}

// `self` must be the shared pointer that owns this tracker, since the anchor finds its way back
// through it.
std::shared_ptr<TzelXmlNode::Anchor> XmlNodeTracker::AnchorFor(xmlNode* node,
                                                               const std::shared_ptr<XmlNodeTracker>& self) {
  // The sweep has to come before the slot is created: a new slot holds an empty weak pointer and
  // would be swept out with the expired ones.
  if (anchors.size() >= purgeAt) {
    std::erase_if(anchors, [](const auto& entry) { return entry.second.expired(); });
    purgeAt = std::max<std::size_t>(64, anchors.size() * 2);
  }
  std::weak_ptr<TzelXmlNode::Anchor>& slot = anchors[node];
  std::shared_ptr<TzelXmlNode::Anchor> anchor = slot.lock();
  if (!anchor) {
    anchor = std::make_shared<TzelXmlNode::Anchor>();
    anchor->tracker = self;
    slot = anchor;
  }
  return anchor;
}

// Must run while the nodes still exist, as it climbs their parent links. Dropping the entries also
// matters for later: libxml2 may put a new node at a freed address, and that node must not inherit
// an anchor marked gone.
void XmlNodeTracker::ChildrenGo(const xmlNode* node) {
  for (auto it = anchors.begin(); it != anchors.end();) {
    std::shared_ptr<TzelXmlNode::Anchor> anchor = it->second.lock();
    bool below = false;
    if (anchor && !anchor->gone) {
      const xmlNode* step = it->first;
      // `step` trails one level behind `up`, so on a match it is the direct child of `node` on the
      // way to the tracked one. For an attribute of `node` itself, or the text inside it, `step`
      // is that attribute and the handle survives; for an attribute of a child element, `step` is
      // the child and the handle goes. The climb starts at the parent, so `node` does not count as
      // below itself.
      for (const xmlNode* up = step->parent; up != nullptr; step = up, up = up->parent) {
        if (up == node) {
          below = step->type != XML_ATTRIBUTE_NODE;
          break;
        }
      }
    }
    if (below) anchor->gone = true;
    if (!anchor || below) {
      it = anchors.erase(it);
    } else {
      ++it;
    }
  }
}

// The accessors get their pointer through here, so a handle whose node was freed throws before
// anything is read. The result may be null for an empty handle, and a handle without an anchor is
// not checked.
xmlNode* TzelXmlNode::Live() const {
  if (fAnchor && fAnchor->gone) throw zel::Exception(kNodeGone);
  return fNode;
}

// Makes a handle for a neighbour under the same tracker, so that it learns of the node's end as
// this one does. An untracked handle gives untracked neighbours.
TzelXmlNode TzelXmlNode::Near(xmlNode* aNode) const {
  if (aNode == nullptr) return {};
  if (!fAnchor) return TzelXmlNode(aNode);
  std::shared_ptr<XmlNodeTracker> tracker = fAnchor->tracker.lock();
  if (!tracker) throw zel::Exception(kNodeGone);
  return TzelXmlNode(aNode, tracker->AnchorFor(aNode, tracker));
}

std::string TzelXmlNode::NodeName() const {
  xmlNode* node = Live();
  if (node == nullptr) return {};
  std::string name = gx::ToString(node->name);
  // Elements and attributes alone are asked for a prefix; a document node, for one, has no such
  // field at that place. An element "a" with prefix "x" gives "x:a".
  if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && node->ns != nullptr &&
      node->ns->prefix != nullptr) {
    name = gx::ToString(node->ns->prefix) + ":" + name;
  }
  return name;
}

std::string TzelXmlNode::LocalName() const {
  xmlNode* node = Live();
  return node == nullptr ? std::string() : gx::ToString(node->name);
}

std::string TzelXmlNode::NamespaceURI() const {
  xmlNode* node = Live();
  return node == nullptr || node->ns == nullptr ? std::string() : gx::ToString(node->ns->href);
}

std::string TzelXmlNode::Text() const {
  xmlNode* node = Live();
  // Joins the text of all nodes below. libxml2 hands over a new string here, hence TakeString,
  // whereas the names above are read in place with ToString.
  return node == nullptr ? std::string() : gx::TakeString(xmlNodeGetContent(node));
}

// Checks and escaping come first, so text that is refused leaves the node and its handles as they
// were. After that the handles below are marked, and the content is replaced last.
void TzelXmlNode::SetText(const std::string& aText) {
  xmlNode* node = Live();
  if (node == nullptr) return;
  // libxml2 would write the bytes as they are, into a document no parser reads.
  if (!codepage::IsValidUtf8(aText)) {
    throw zel::Exception("Texto que não é UTF-8 válido para o nó \"" + NodeName() + "\".");
  }
  // Valid UTF-8 is not enough: control characters such as U+0001 encode well but have no place in
  // XML 1.0.
  if (xsd::NonXmlCharAt(aText) != std::string::npos) {
    throw zel::Exception("Caractere que o XML não aceita no texto do nó \"" + NodeName() + "\".");
  }
  // Set as text, never parsed as markup.
  gx::XmlCharPtr escaped(xmlEncodeSpecialChars(node->doc, X(aText)));
  if (!escaped) throw std::bad_alloc();
  // Before the content changes, because ChildrenGo needs the old children still linked to their
  // parents.
  if (fAnchor) {
    if (std::shared_ptr<XmlNodeTracker> tracker = fAnchor->tracker.lock()) tracker->ChildrenGo(node);
  }
  // For an element libxml2 reads entity references in this text, which is why it was escaped: "a &
  // b" goes in as "a &amp; b" and is stored as "a & b" again.
  xmlNodeSetContent(node, escaped.get());
}

std::string TzelXmlNode::Xml() const {
  xmlNode* node = Live();
  return node == nullptr ? std::string() : gx::NodeXml(node);
}

std::string TzelXmlNode::Attribute(const std::string& aName) const {
  xmlNode* node = Live();
  if (node == nullptr || node->type != XML_ELEMENT_NODE) return {};
  // Goes by the local name whatever the attribute's namespace is, and falls back to a default
  // declared in the DTD.
  return gx::TakeString(xmlGetProp(node, X(aName)));
}

bool TzelXmlNode::IsElement() const {
  xmlNode* node = Live();
  return node != nullptr && node->type == XML_ELEMENT_NODE;
}

// Element children in document order; text, comments and processing instructions are left out, so
// an index here is no index into the libxml2 list.
std::vector<TzelXmlNode> TzelXmlNode::ChildNodes() const {
  std::vector<TzelXmlNode> nodes;
  xmlNode* node = Live();
  if (node == nullptr || node->type != XML_ELEMENT_NODE) return nodes;
  for (xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) nodes.push_back(Near(c));
  }
  return nodes;
}

TzelXmlNode TzelXmlNode::ParentNode() const {
  xmlNode* node = Live();
  // The root's parent is the document, not an element, so the climb ends there with an empty
  // handle.
  if (node == nullptr || node->parent == nullptr || node->parent->type != XML_ELEMENT_NODE) return {};
  return Near(node->parent);
}

// TzelCustomXML -------------------------------------------------------------------

struct TzelCustomXML::Doc {
  gx::DocPtr doc;
  bool declaration = false;
  // Declared after the document: gone first, so its nodes are known gone
  // before they are freed.
  std::shared_ptr<XmlNodeTracker> tracker = std::make_shared<XmlNodeTracker>();
  void Replace(gx::DocPtr aDoc, bool aDeclaration) {
    // The old tracker goes first and marks its handles; the assignment below then frees the old
    // nodes.
    tracker = std::make_shared<XmlNodeTracker>();
    doc = std::move(aDoc);
    declaration = aDeclaration;
  }
};

TzelCustomXML::TzelCustomXML() : fDoc(std::make_shared<Doc>()) { gx::EnsureLibxml(); }
TzelCustomXML::~TzelCustomXML() = default;

xmlDoc* TzelCustomXML::Document() const noexcept { return fDoc->doc.get(); }

// Takes ownership of aDoc: the caller must not free it. No declaration is assumed, so GetXml
// writes none.
void TzelCustomXML::AdoptDocument(xmlDoc* aDoc) noexcept {
  fDoc->Replace(gx::DocPtr(aDoc), false);
  DocumentChanged();
}

// Both objects then hold the same Doc, so text loaded later through either one replaces the
// document of both.
void TzelCustomXML::ShareDocument(const TzelCustomXML& aOther) noexcept { fDoc = aOther.fDoc; }

TzelXmlNode TzelCustomXML::Track(xmlNode* aNode) const {
  if (aNode == nullptr) return {};
  return TzelXmlNode(aNode, fDoc->tracker->AnchorFor(aNode, fDoc->tracker));
}

std::string TzelCustomXML::GetXml() const {
  if (!fDoc->doc) return {};
  std::string text = gx::NodeXml(reinterpret_cast<xmlNode*>(fDoc->doc.get()));
  // Just the presence of a declaration was remembered, so the one written may differ from the one
  // loaded, for instance in its encoding.
  if (fDoc->declaration) text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text;
  return text;
}

void TzelCustomXML::SetXMl(const std::string& aXml) {
  gx::DocPtr parsed;
  try {
    // Parsed into a local first: text that does not parse throws and leaves the present document
    // and its handles in place.
    parsed = gx::ParseXml(aXml);
  } catch (const EOleException& e) {
    std::string reason = e.Message();
    const std::string prefix = "Invalid XML: ";
    if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
    int line = 0;
    if (reason.compare(0, 5, "line ") == 0) line = std::atoi(reason.c_str() + 5);
    throw Exception(Format("could not load xml %s [%s]", {reason, LineOf(aXml, line)}));
  }
  fDoc->Replace(std::move(parsed), HasDeclaration(aXml));
  DocumentChanged();
}

// Replaces the whole list: prefixes given by an earlier call are dropped.
void TzelCustomXML::AddNameSpace(const std::string& aNS) { fNameSpaces = gx::ParseNamespaces(aNS); }

TzelXmlNode TzelCustomXML::DocumentElement() const {
  return Track(fDoc->doc ? xmlDocGetRootElement(fDoc->doc.get()) : nullptr);
}

// TzelXPath -----------------------------------------------------------------------

TzelXmlNode TzelXPath::GetNode() const {
  xmlDoc* doc = Document();
  // The last top-level node, which is the root element unless a comment or processing instruction
  // follows it.
  return Track(doc != nullptr ? doc->last : nullptr);
}

// The stored selections point into the document just replaced, and using them would throw.
void TzelXPath::DocumentChanged() {
  FSelectedNode = {};
  FSelectedNodes.clear();
}

// Evaluates aXPath with the registered prefixes and returns tracked handles. No document and no
// match both give an empty list; an expression that cannot be evaluated throws.
std::vector<TzelXmlNode> TzelXPath::Select(const std::string& aXPath, TzelXmlNode aContext) {
  std::vector<TzelXmlNode> nodes;
  xmlDoc* doc = Document();
  if (doc == nullptr) return nodes;
  std::unique_ptr<xmlXPathContext, XPathContextFree> ctx(xmlXPathNewContext(doc));
  if (!ctx) throw std::bad_alloc();
  // Without a context node a relative path starts at the document, so "a/b" begins with the root
  // element "a".
  ctx->node = aContext ? aContext.Handle() : reinterpret_cast<xmlNode*>(doc);
  gx::ErrorCollector errors;
  ctx->error = &gx::ErrorCollector::OnError;
  ctx->userData = &errors;
  for (const auto& [prefix, uri] : NameSpaces()) {
    if (xmlXPathRegisterNs(ctx.get(), X(prefix), X(uri)) != 0) {
      throw EOleException("Could not register the namespace prefix \"" + prefix + "\".");
    }
  }
  // Some of its messages (an unknown function) go to the thread's handler, not the context's.
  std::unique_ptr<xmlXPathObject, XPathObjectFree> result;
  {
    // Held in its own block, so the thread's handler is captured for the evaluation and nothing
    // after it.
    gx::MessageCapture capture(errors);
    result.reset(xmlXPathEvalExpression(X(aXPath), ctx.get()));
  }
  if (!result) {
    throw EOleException("Invalid XPath \"" + aXPath +
                        "\": " + (errors.Empty() ? std::string("evaluation failed.") : errors.Text()));
  }
  // An expression such as "count(//a)" is valid but yields a number: that selects nothing and is
  // no error.
  if (result->type == XPATH_NODESET && result->nodesetval != nullptr) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNode* node = result->nodesetval->nodeTab[i];
      // In a node set libxml2 stores a namespace as an xmlNs structure, which is no tree node and
      // has no parent to climb, so it cannot be tracked.
      if (node->type != XML_NAMESPACE_DECL) nodes.push_back(Track(node));
    }
  }
  return nodes;
}

bool TzelXPath::SelectSingleNode(const std::string& aXPath, TzelXmlNode aContext) {
  std::vector<TzelXmlNode> nodes = Select(aXPath, aContext);
  // No match empties the earlier selection; when Select throws, that selection stays.
  FSelectedNode = nodes.empty() ? TzelXmlNode() : nodes.front();
  return !nodes.empty();
}

bool TzelXPath::SelectNodes(const std::string& aXPath, TzelXmlNode aContext) {
  FSelectedNodes = Select(aXPath, aContext);
  return !FSelectedNodes.empty();
}

// TzelSchemaValidator ---------------------------------------------------------------

TzelSchemaValidator::TzelSchemaValidator() = default;
TzelSchemaValidator::~TzelSchemaValidator() = default;

void TzelSchemaValidator::SetSchemaFolder(const std::string& aFolder) {
  std::string folder = fs::NormalizeDelimiters(aFolder);
  if (!folder.empty() && folder[0] != '/') folder = GetHostFolder() + folder;
  if (aFolder.empty() || !fs::DirectoryExists(folder)) {
    throw EzelException(Format("Invalid Schema Folder %s. Directory doesn´t exist.", {aFolder}));
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  FSchemaFolder = folder;
}

void TzelSchemaValidator::AddSchema(const std::string& aURI, const std::string& aFileName) {
  std::string file = fs::NormalizeDelimiters(aFileName);
  // A relative name is looked up in the schema folder when one is set, so SetSchemaFolder has to
  // be called before this. The host folder already ends in "/", the schema folder does not.
  if (!file.empty() && file[0] != '/') file = (FSchemaFolder.empty() ? GetHostFolder() : FSchemaFolder + "/") + file;
  if (!fs::FileExists(file)) {
    throw EzelFileNotFoundException(Format("Arquivo de esquema: %s não encontrado.", {aFileName}));
  }
  // A file the host names may lie anywhere; what it includes stays beside it
  // (or inside the schema folder, when the file is there).
  std::string folder = fs::ExtractFilePath(file);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!FSchemaFolder.empty() && gx::InsideFolder(file, FSchemaFolder)) folder = FSchemaFolder;
  FSchemas.push_back({aURI, file, folder});
}

std::unique_ptr<TzelSchemaValidator> TzelSchemaValidator::CreateAttached(const TzelCustomXML& aXMLDocument) {
  auto validator = std::make_unique<TzelSchemaValidator>();
  validator->ShareDocument(aXMLDocument);
  return validator;
}

// GetAllErrors reads this copy and not FSchemas, so a schema added later counts from the next
// CheckSchema on. With none added the copy is empty, and the document's own schema locations are
// used.
void TzelSchemaValidator::CheckSchema() { FAttached = FSchemas; }

// Reports trouble in the setup the same way as validation errors: a missing document, a refused
// location or a schema that does not compile each come back as messages, so an empty list means
// that validation ran and found nothing.
std::vector<std::string> TzelSchemaValidator::GetAllErrors() {
  std::vector<std::string> errors;
  xmlDoc* doc = Document();
  if (doc == nullptr) {
    errors.push_back("No XML document to validate.");
    return errors;
  }
  std::vector<SchemaEntry> schemas = FAttached;
  if (schemas.empty()) {
    std::string folder = FSchemaFolder.empty() ? GetHostFolder() : FSchemaFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    schemas = NamedSchemas(doc, folder, errors);
    // One refused location stops the work; validating against the remaining schemas would give a
    // partial answer.
    if (!errors.empty()) return errors;
  }
  if (schemas.empty()) {
    errors.push_back("The document names no schema to validate against.");
    return errors;
  }
  std::shared_ptr<xmlSchema> schema = Compile(schemas, errors);
  if (!schema) return errors;
  gx::ErrorCollector messages;
  gx::ValidateDocument(schema.get(), doc, messages);
  AddAll(messages, errors);
  return errors;
}

void TzelSchemaValidator::BuildErrorList(TStringList* aSList) {
  CheckSchema();
  std::vector<std::string> errors = GetAllErrors();
  if (aSList == nullptr) return;
  for (std::string& e : errors) aSList->Add(std::move(e));
}

std::string TzelSchemaValidator::Validate() {
  CheckSchema();
  std::string text;
  // The messages are joined without a separator; an empty result means no errors.
  for (const std::string& e : GetAllErrors()) text += e;
  return text;
}

// Free functions ------------------------------------------------------------------------

bool IsValidXml(const std::string& aXml) {
  // Tells whether the text parses; no schema is consulted.
  try {
    gx::ParseXml(aXml);
    return true;
  } catch (const EOleException&) {
    return false;
  }
}

// Matches the literal "<br>" alone, which has no closing tag and would keep the text from parsing;
// "<br/>" stays.
void XmlFixBrTag(std::string& aXml) { aXml = ReplaceAll(aXml, "<br>", "\n"); }

std::string UnindentXml(const std::string& aXml) {
  std::string out;
  out.reserve(aXml.size() + 2);
  std::string_view text(aXml);
  // A byte order mark is no text of the first line: it stays in front.
  if (text.substr(0, 3) == kByteOrderMark) {
    out = kByteOrderMark;
    text.remove_prefix(3);
  }
  std::size_t start = 0;
  // Lines end at CR, LF or CR LF, as the string list splits them.
  const auto line = [&](std::string_view l) {
    std::size_t b = 0, e = l.size();
    while (b < e && static_cast<unsigned char>(l[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(l[e - 1]) <= ' ') --e;
    // A line that begins with text gets one blank in place of its indentation, so that words on
    // two lines do not run together once CompressXML drops the line ends: lines "foo" and "bar"
    // become " foo bar".
    if (b < e && l[b] != '<') out += ' ';
    out.append(l.substr(b, e - b));
    out += "\r\n";
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      line(text.substr(start, i - start));
      // The LF of a CR LF is skipped, or it would count as one more, empty line.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // A last line without a line end still gets CR LF; text that ends in one gains no extra line.
  if (start < text.size()) line(text.substr(start));
  return out;
}

std::string CompressXML(const std::string& aXml) {
  std::string out;
  out.reserve(aXml.size());
  for (char c : UnindentXml(aXml)) {
    if (c != '\n' && c != '\r' && c != '\t') out += c;
  }
  return out;
}

namespace {

// How a text's bytes are laid out: the line work is done on UTF-8, and the
// result goes back to the input's own form.
enum class TextForm { kUtf8, kUtf8Mark, kUtf16Le, kUtf16Be };

TextForm FormOf(const std::string& aBytes) {
  if (aBytes.compare(0, 3, kByteOrderMark) == 0) return TextForm::kUtf8Mark;
  // Without a mark, the zero byte beside the first "<" gives the byte order away. The length 2 is
  // spelled out because a C string would end at that zero.
  if (aBytes.compare(0, 2, "\xFF\xFE") == 0 || aBytes.compare(0, 2, std::string("<\0", 2)) == 0) {
    return TextForm::kUtf16Le;
  }
  if (aBytes.compare(0, 2, "\xFE\xFF") == 0 || aBytes.compare(0, 2, std::string("\0<", 2)) == 0) {
    return TextForm::kUtf16Be;
  }
  return TextForm::kUtf8;
}

std::string ToUtf8(const std::string& aBytes, TextForm aForm) {
  switch (aForm) {
    case TextForm::kUtf8: return aBytes;
    case TextForm::kUtf8Mark: return aBytes.substr(3);
    case TextForm::kUtf16Le:
    case TextForm::kUtf16Be: {
      const bool little = aForm == TextForm::kUtf16Le;
      std::size_t at = aBytes.compare(0, 2, little ? "\xFF\xFE" : "\xFE\xFF") == 0 ? 2 : 0;
      std::u16string units;
      // Takes two bytes at a time, so an odd byte at the end is dropped. In little endian 3C 00
      // becomes 0x003C, "<".
      for (; at + 1 < aBytes.size(); at += 2) {
        const auto first = static_cast<unsigned char>(aBytes[at]), second = static_cast<unsigned char>(aBytes[at + 1]);
        units += static_cast<char16_t>(little ? first | (second << 8) : (first << 8) | second);
      }
      return codepage::Utf16ToUtf8(units);
    }
  }
  return aBytes;
}

// UTF-16 is written with its byte order mark, which makes it well-formed.
std::string FromUtf8(const std::string& aText, TextForm aForm) {
  switch (aForm) {
    case TextForm::kUtf8: return aText;
    case TextForm::kUtf8Mark: return kByteOrderMark + aText;
    case TextForm::kUtf16Le:
    case TextForm::kUtf16Be: {
      const bool little = aForm == TextForm::kUtf16Le;
      std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
      for (char16_t unit : codepage::Utf8ToUtf16(aText)) {
        const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        // Little endian puts the low byte first: U+00E7 goes out as E7 00, in big endian as 00 E7.
        out += little ? low : high;
        out += little ? high : low;
      }
      return out;
    }
  }
  return aText;
}

}  // namespace

// Works on UTF-8: the text is squeezed onto one line, broken again between adjacent tags, parsed
// and written in its first form. "<a><b/></a>" is parsed as three lines, "<a>", "<b/>" and "</a>".
std::string ReformatXml(const std::string& aXml) {
  const TextForm form = FormOf(aXml);
  // "><<" gives ">\n<<": a replaced "<" does not start the next match.
  std::string text = ReplaceAll(CompressXML(ToUtf8(aXml, form)), "><", ">\n<");
  XmlFixBrTag(text);
  gx::ParseOptions options;
  // Converted text is UTF-8 whatever its declaration says.
  if (form != TextForm::kUtf8) options.encoding = "UTF-8";
  gx::DocPtr doc;
  try {
    doc = gx::ParseXml(text, options);
  } catch (const EOleException&) {
    return FromUtf8(text, form);  // not well-formed: the text as it stands
  }
  std::string out = gx::NodeXml(reinterpret_cast<xmlNode*>(doc.get()));
  // The declaration is written anew, so that it names the encoding of the bytes returned and not
  // the one the input declared.
  if (HasDeclaration(text)) {
    const bool utf16 = form == TextForm::kUtf16Le || form == TextForm::kUtf16Be;
    out = std::string("<?xml version=\"1.0\" encoding=\"") + (utf16 ? "UTF-16" : "UTF-8") + "\"?>\n" + out;
  }
  return FromUtf8(out, form);
}

namespace {

// Just the first error reaches the exception; success gives an empty string. Text that does not
// parse already throws in SetXMl.
std::string RunValidation(TzelSchemaValidator& validator, const std::string& aXml) {
  validator.SetXMl(aXml);
  TStringList errors;
  validator.BuildErrorList(&errors);
  if (errors.Count() > 0) {
    throw EzelException(Format("O arquivo contém 1 ou mais erros no de validação de esquema %s", {errors[0]}));
  }
  return {};
}

}  // namespace

// No schema is added here, so the document is checked against those its root element names, looked
// up inside aSchemaFolder.
std::string ValidarEsquemaXML(const std::string& aXml, const std::string& aSchemaFolder) {
  std::lock_guard<std::mutex> lock(ValidationLock());
  TzelSchemaValidator validator;
  validator.SetSchemaFolder(aSchemaFolder);
  return RunValidation(validator, aXml);
}

// aURI has to be the target namespace of aSchemaFile: Compile reports a difference as an error,
// which arrives here as an exception.
std::string ValidarEsquemaXML(const std::string& aXml, const std::string& aURI, const std::string& aSchemaFile) {
  std::string file = fs::NormalizeDelimiters(aSchemaFile);
  if (!fs::FileExists(file)) {
    throw EzelFileNotFoundException(Format("Arquivo de esquema: %s não encontrado.", {aSchemaFile}));
  }
  if (aURI.empty()) throw EzelCheckParams("URI deve ser informado para realizar a validação de Esquema");
  std::lock_guard<std::mutex> lock(ValidationLock());
  TzelSchemaValidator validator;
  std::string folder = fs::ExtractFilePath(file);
  validator.SetSchemaFolder(folder.empty() ? "." : folder);
  validator.AddSchema(aURI, file.find('/') == std::string::npos ? GetHostFolder() + file : file);
  return RunValidation(validator, aXml);
}

// Returns the former reporter so the caller can put it back; an empty one turns reporting off.
TValidationReporter SetValidationReporter(TValidationReporter aReporter) {
  ReporterSlot& slot = Reporter();
  std::lock_guard<std::mutex> lock(slot.mutex);
  TValidationReporter before = std::move(slot.reporter);
  slot.reporter = std::move(aReporter);
  return before;
}

bool ValidateXMLDoc(const std::string& aXml, const std::string& aSchemaLocation, const std::string& aSchemaNamespace) {
  std::vector<std::string> errors;
  try {
    TzelSchemaValidator validator;
    validator.SetXMl(aXml);
    std::string file = fs::NormalizeDelimiters(aSchemaLocation);
    if (!file.empty() && file[0] != '/') file = GetHostFolder() + file;
    if (!fs::FileExists(file)) {
      errors.push_back("Schema file not found: " + aSchemaLocation);
    } else {
      validator.AddSchema(aSchemaNamespace, file);
      // Without this call GetAllErrors would not use the schema just added and would turn to the
      // locations named in the document.
      validator.CheckSchema();
      errors = validator.GetAllErrors();
    }
  } catch (const std::exception& e) {
    // An exception caught here becomes one more message, so the caller gets false and the reporter
    // still hears the reason.
    errors.push_back(e.what());
  }
  TValidationReporter reporter;
  {
    ReporterSlot& slot = Reporter();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Copied under the lock and called after its release, so a reporter may call
    // SetValidationReporter itself without a deadlock.
    reporter = slot.reporter;
  }
  // Without a reporter the result alone tells: nothing goes to standard error.
  if (reporter) {
    for (const std::string& e : errors) reporter(e);
  }
  return errors.empty();
}

}  // namespace zel::gov
