/*
 * Implements the text, file and XML helpers of IUtils, handed out through NewUtils. An XML call
 * parses its text afresh, works on that tree and gives back plain strings, so no document outlives
 * the call. The two XPath methods share Select, the two Base64 methods share Decode, and the file
 * methods run inside WrapFileErrors, which adds the operation and the file name to an error. The
 * state kept between calls is the map of compiled schemas behind ValidateSchema, guarded by a
 * mutex. Unusable input is mostly reported by throwing EOleException.
 */
#include "zelgovx/utils.h"

#include <libxml/schemasInternals.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "text_support.h"
#include "zel/platform/base64.h"
#include "zel/platform/exception.h"
#include "zel/platform/fs.h"
#include "zel/platform/xml.h"

namespace zel::govx {
namespace {

using xml::DocPtr;
using xml::ErrorCollector;

using xml::XPathContextFree;
using xml::XPathObjectFree;

// The result points into `text`, so the string must stay alive and unchanged while libxml2 reads
// it; a NUL inside the string ends what libxml2 sees.
const xmlChar* Xml(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Nodes in document order; a result that is no node-set counts as one
// value (its string form) unless that string is empty.
std::vector<std::string> Select(const std::string& xml, const std::string& xpath, const std::string& ns,
                                bool textContent, bool firstOnly) {
  if (xpath.empty()) throw EOleException("Invalid XPath: the expression is empty.");
  auto namespaces = xml::ParseNamespaces(ns);
  DocPtr doc = xml::ParseXml(xml);
  // Declared after `doc` and so destroyed before it: the context and the result below both point
  // into the tree.
  std::unique_ptr<xmlXPathContext, XPathContextFree> ctx(xmlXPathNewContext(doc.get()));
  if (!ctx) throw std::bad_alloc();
  // Relative expressions (".//x") start at the document.
  ctx->node = reinterpret_cast<xmlNode*>(doc.get());
  ErrorCollector errors;
  ctx->error = &ErrorCollector::OnError;
  ctx->userData = &errors;
  for (const auto& [prefix, uri] : namespaces) {
    if (xmlXPathRegisterNs(ctx.get(), Xml(prefix), Xml(uri)) != 0) {
      throw EOleException("Could not register the namespace prefix \"" + prefix + "\".");
    }
  }
  // Some of its messages (an unknown function) go to the thread's handler, not the context's.
  std::unique_ptr<xmlXPathObject, XPathObjectFree> result;
  {
    // The inner block ends the capture as soon as the evaluation is over; `result` is declared
    // outside it because the rest of the function still needs it.
    xml::MessageCapture capture(errors);
    result.reset(xmlXPathEvalExpression(Xml(xpath), ctx.get()));
  }
  if (!result) {
    throw EOleException("Invalid XPath \"" + xpath +
                        "\": " + (errors.Empty() ? std::string("evaluation failed.") : errors.Text()));
  }
  std::vector<std::string> values;
  // Numbers and booleans take this path too: count(//x) over two elements gives the single value
  // "2", and a comparison that fails gives "false", which is not empty and so counts as a value
  // found.
  if (result->type != XPATH_NODESET) {
    std::string value = xml::TakeString(xmlXPathCastToString(result.get()));
    if (!value.empty()) values.push_back(std::move(value));
    return values;
  }
  xmlNodeSet* nodes = result->nodesetval;
  if (nodes == nullptr || nodes->nodeNr == 0) return values;
  // The evaluation does not promise document order, and `firstOnly` below would otherwise return
  // whichever match happened to be stored first.
  xmlXPathNodeSetSort(nodes);
  for (int i = 0; i < nodes->nodeNr; ++i) {
    xmlNode* node = nodes->nodeTab[i];
    // An empty element still adds an entry, an empty string in text mode, so the number of values
    // equals the number of matched nodes.
    values.push_back(textContent ? xml::TakeString(xmlNodeGetContent(node)) : xml::NodeXml(node));
    if (firstOnly) break;
  }
  return values;
}

// Whitespace-only text beside markup is layout, unless xml:space="preserve".
void DropLayoutWhitespace(xmlNode* element) {
  // The first loop has to see all children before the second may remove one, since markup can
  // follow the blank text. In <a> <b/> </a> both blanks go, while <a> </a> keeps its blank because
  // that is the element's whole content.
  bool besideMarkup = false;
  for (xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE) besideMarkup = true;
  }
  // The setting is inherited from ancestors, so it is asked per element; the recursion still
  // enters a preserving element because a descendant can switch back with xml:space="default".
  bool preserve = xmlNodeGetSpacePreserve(element) == 1;
  for (xmlNode* child = element->children; child != nullptr;) {
    // Fetched first because `child` may be freed before the loop moves on.
    xmlNode* next = child->next;
    if (child->type == XML_ELEMENT_NODE) {
      DropLayoutWhitespace(child);
    } else if (besideMarkup && !preserve && child->type == XML_TEXT_NODE && xmlIsBlankNode(child)) {
      // xmlFreeNode does not detach a node; without the unlink its siblings and parent would keep
      // pointers to freed memory.
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    }
    child = next;
  }
}

// Replaces one character by one, so CR LF becomes two replacements and the length stays the same.
std::string WithoutLineBreaks(std::string text, char replacement) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = replacement;
  }
  return text;
}

// Comments and processing instructions cannot hold character references;
// their line breaks carry no data and become blanks.
void FlattenMarkupText(xmlNode* node) {
  // Called with the document itself, so comments and instructions outside the root are reached as
  // well. A DOCTYPE is not entered; CompressXml flattens its text after serialising it.
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_COMMENT_NODE || child->type == XML_PI_NODE) {
      std::string content = xml::TakeString(xmlNodeGetContent(child));
      if (content.find_first_of("\r\n") != std::string::npos) {
        std::string flat = WithoutLineBreaks(std::move(content), ' ');
        xmlNodeSetContent(child, Xml(flat));
      }
    } else if (child->type == XML_ELEMENT_NODE) {
      FlattenMarkupText(child);
    }
  }
}

// Line breaks left in an element's serialisation lie in text or namespace
// URIs, where a character reference stands for the same character.
std::string LineBreaksAsReferences(const std::string& text) {
  // Relies on CDATA sections, comments and processing instructions having been dealt with earlier:
  // inside those "&#10;" would be five literal characters, not a line feed. A text of a, LF, b
  // becomes a&#10;b.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') out += "&#10;";
    else if (c == '\r') out += "&#13;";
    else out += c;
  }
  return out;
}

// Skips a UTF-8 byte order mark, then wants a blank after "<?xml", so that "<?xml-stylesheet" is
// not taken for a declaration. The size test comes first because xml[5] must exist.
bool HasXmlDeclaration(std::string_view xml) {
  if (xml.substr(0, 3) == "\xEF\xBB\xBF") xml.remove_prefix(3);
  return xml.size() > 5 && xml.substr(0, 5) == "<?xml" && IsBlank(xml[5]);
}

// Runs `fn` and passes its result through, void included. The order of the handlers matters: an
// EOleException keeps its own message and running out of memory stays recognisable, while other
// standard exceptions are reworded, for example as: Could not read "a.xml": reason.
template <typename Fn>
auto WrapFileErrors(const std::string& what, const std::string& filename, Fn&& fn) -> decltype(fn()) {
  if (filename.empty()) throw EOleException(what + ": no file name given.");
  try {
    return fn();
  } catch (const EOleException&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw EOleException(what + " \"" + filename + "\": " + e.what());
  }
}

// Compiled schemas, kept while the file is unchanged (a changed imported
// file is not noticed until the main one changes). A compiled schema is only
// read during validation, so threads share it.
std::shared_ptr<xmlSchema> CompiledSchema(const std::string& xsdFileName) {
  // The stamp records the state of the file that the schema was compiled from; a differing stamp
  // makes the entry stale.
  struct Entry {
    std::shared_ptr<xmlSchema> schema;
    fs::FileStamp stamp;
  };
  static std::mutex mutex;
  // The map is allocated and not deleted, so threads still validating while the process exits do
  // not meet a destroyed cache.
  static std::map<std::string, Entry>* cache = new std::map<std::string, Entry>();
  // Taken before compiling. If the file changes meanwhile, the entry is stored with the older
  // stamp and the next call compiles again; a stamp taken afterwards could hide that change.
  const std::optional<fs::FileStamp> stamp = fs::StampOf(xsdFileName);
  if (!stamp) throw EOleException("Arquivo de esquema não encontrado: " + xsdFileName);
  {
    // The lock covers the lookup but not the compilation, so a slow schema does not hold up other
    // threads. Two threads may therefore compile the same file at once; each gets a usable schema
    // and the later one stays in the map.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache->find(xsdFileName);
    if (it != cache->end() && it->second.stamp.SameAs(*stamp)) return it->second.schema;
  }
  // What the schema includes or imports must lie in its own folder.
  std::string folder = std::filesystem::absolute(xsdFileName).parent_path().string();
  ErrorCollector schemaErrors;
  std::shared_ptr<xmlSchema> schema = xml::CompileSchemaFile(xsdFileName, folder, schemaErrors);
  if (!schema) {
    throw EOleException("Could not load the schema " + xsdFileName + ":\n" +
                        (schemaErrors.Empty() ? std::string("unknown error") : schemaErrors.Text()));
  }
  // Replacing an entry drops only the map's reference; a thread still validating with the former
  // schema keeps it alive through its own shared_ptr. The key is the name as given, so two
  // spellings of one path have separate entries.
  std::lock_guard<std::mutex> lock(mutex);
  (*cache)[xsdFileName] = Entry{schema, *stamp};
  return schema;
}

// libxml2's schema messages, in the words the rest of the suite uses.
std::string SchemaErrorsInPortuguese(std::string text) {
  // Order matters: a phrase that begins with another must come before it. Were "This element is
  // not expected." tried first, the longer phrase ending in "Expected is " would no longer match
  // and its tail would stay in English.
  static const std::pair<const char*, const char*> kPhrases[] = {
      {"This element is not expected. Expected is ", "Este elemento não era esperado. Esperado: "},
      {"This element is not expected.", "Este elemento não era esperado."},
      {"Missing child element(s). Expected is ", "Faltam elementos filhos. Esperado: "},
      {"Missing child element(s).", "Faltam elementos filhos."},
      {"No matching global declaration available for the validation root.",
       "Nenhuma declaração global corresponde à raiz do documento."},
      {"' is not accepted by the pattern '", "' não segue o padrão '"},
      {"'; this exceeds the allowed maximum length of '", "', acima do máximo permitido '"},
      {"'; this underruns the allowed minimum length of '", "', abaixo do mínimo permitido '"},
      {"The value has a length of '", "O valor tem o tamanho '"},
      {"' is not an element of the set ", "' não está no conjunto "},
      {"is not a valid value of the local atomic type.", "não é um valor válido do tipo atômico local."},
      {"is not a valid value of the atomic type", "não é um valor válido do tipo atômico"},
      {"The attribute '", "O atributo '"},
      {"' is required but missing.", "' é obrigatório e falta."},
      {"The attribute is not allowed.", "O atributo não é permitido."},
      {"The value '", "O valor '"},
      {"[facet '", "[faceta '"},
      {"Element '", "Elemento '"},
      {"Attribute '", "Atributo '"},
  };
  for (const auto& [english, portuguese] : kPhrases) {
    const std::string_view from = english;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, from.size(), portuguese);
      // Continues behind the inserted text, so a translation that contained its own source phrase
      // could not loop forever.
      at += std::string_view(portuguese).size();
    }
  }
  // "line N: " at the start of each message.
  for (std::size_t at = 0; at < text.size();) {
    // Compared at line starts only, which leaves "line " inside a message alone. The line end is
    // searched after the replacement because "linha " is one character longer.
    if (text.compare(at, 5, "line ") == 0) text.replace(at, 5, "linha ");
    const std::size_t next = text.find('\n', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return text;
}

// Has no fields, so calls on one object do not affect each other except through the schema cache.
// The constructor readies libxml2 before a method can use it.
class Utils final : public IUtils {
 public:
  Utils() { xml::EnsureLibxml(); }

  // Adds one newline after the content on each call; content that already ends in a newline is
  // followed by an empty line.
  void AppendToFile(const std::string& content, const std::string& filename) override {
    // Appended files are logs, and logs may hold buyers' data: a new file is
    // private to its owner. A file that exists keeps the mode it has.
    WrapFileErrors("Could not append to", filename, [&] { fs::AppendFile(filename, content + "\n", 0600); });
  }

  // Unlike AppendToFile, passes the content on unchanged, with no newline added.
  void SaveToFile(const std::string& content, const std::string& filename) override {
    // Saved files are backups and exports of coupons: private like the logs,
    // and a link at the name is replaced, never written through.
    WrapFileErrors("Could not save", filename, [&] { fs::WriteFileAtomicNoFollow(filename, content, 0600); });
  }

  std::string LoadFromFile(const std::string& filename) override {
    return WrapFileErrors("Could not read", filename, [&] { return fs::ReadFile(filename); });
  }

  std::string ExpandPath(const std::string& path) override {
    std::string base = fs::ExeDir();
    if (base.empty() || base.front() != '/') {
      // The executable's folder could not be read: fall back on the working folder.
      std::error_code ec;
      // The error_code overload does not throw on failure, so the problem can be reported as an
      // EOleException like the others.
      std::string cwd = std::filesystem::current_path(ec).string();
      if (ec) throw EOleException("ExpandPath: the current folder cannot be read: " + ec.message());
      base = cwd + "/" + base;
    }
    return detail::LexicalFullPath(path, base);
  }

  std::string GetSpecialDirectories(int folder) override {
    if (folder != 1) {
      throw EOleException("Unknown special folder " + std::to_string(folder) + " (1 is the temporary folder).");
    }
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, which also guarantees that dir.back() has a character to
    // read. The result ends in a slash, so a file name can be appended directly: "/var/tmp"
    // becomes "/var/tmp/".
    std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    if (dir.back() != '/') dir += '/';
    return dir;
  }

  std::string GetValueParam(const std::string& params, const std::string& name) override {
    return detail::ValueParam(params, name);
  }

  bool XPathSelectSingleNode(const std::string& xml, const std::string& xpath, std::string& value,
                             const std::string& ns, bool textContent) override {
    auto values = Select(xml, xpath, ns, textContent, true);
    // Without a match `value` keeps what the caller had in it. A matched node with empty text
    // returns true and sets `value` to the empty string.
    if (values.empty()) return false;
    value = std::move(values.front());
    return true;
  }

  bool XPathSelectNodes(const std::string& xml, const std::string& xpath, std::vector<std::string>& nodes,
                        const std::string& ns, bool textContent) override {
    // Replaces the caller's list even when nothing matches, leaving it empty; if Select throws,
    // the list is untouched.
    nodes = Select(xml, xpath, ns, textContent, false);
    return !nodes.empty();
  }

  std::string GetXMLAttributeByIndex(const std::string& xml, const std::string& ns, int index) override {
    xml::ParseNamespaces(ns);  // checked like the XPath functions; it does not change the count
    DocPtr doc = xml::ParseXml(xml);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    int count = 0;
    // Namespace declarations are not in this list: for <a xmlns:p="u" x="1"> index 0 is x. A
    // negative or too large index matches nothing, so the loop runs to the end and `count` holds
    // the total for the message.
    for (xmlAttr* attr = root->properties; attr != nullptr; attr = attr->next, ++count) {
      if (count == index) return xml::TakeString(xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr)));
    }
    throw EOleException("Attribute index " + std::to_string(index) + " is out of range: the root element <" +
                        xml::ToString(root->name) + "> has " + std::to_string(count) + " attribute(s).");
  }

  void ValidateSchema(const std::string& xml, const std::string& uri, const std::string& xsdFileName) override {
    if (xsdFileName.empty()) throw EOleException("Validação de esquema: nenhum arquivo de esquema informado.");
    if (!fs::FileExists(xsdFileName)) throw EOleException("Arquivo de esquema não encontrado: " + xsdFileName);
    // Held in a local so the schema survives until validation ends, even if another thread
    // replaces the cached entry.
    std::shared_ptr<xmlSchema> schema = CompiledSchema(xsdFileName);
    std::string target = xml::ToString(schema->targetNamespace);
    // An empty `uri` skips the comparison. It runs before the document is parsed, so a wrong
    // schema is reported ahead of faults in the XML.
    if (!uri.empty() && target != uri) {
      throw EOleException("O esquema " + xsdFileName + " tem o namespace de destino \"" + target + "\", não \"" + uri +
                          "\".");
    }
    DocPtr doc = xml::ParseXml(xml);
    ErrorCollector errors;
    if (!xml::ValidateDocument(schema.get(), doc.get(), errors)) {
      throw EOleException("O XML não é válido pelo esquema " + xsdFileName + ":\n" +
                          SchemaErrorsInPortuguese(errors.Text()));
    }
  }

  std::vector<std::string> ParseString(const std::string& delimitedText, const std::string& delimiter) override {
    if (delimiter.empty()) throw EOleException("ParseString: the delimiter is empty.");
    return detail::Split(delimitedText, delimiter);
  }

  std::string RemoveAccents(const std::string& text) override { return detail::StripAccents(text); }

  std::string Unescape(const std::string& xml) override { return detail::UnescapeXml(xml); }

  std::string Czro(const std::string& text, int length) override { return detail::ZeroFill(text, length); }

  std::string CompressXml(const std::string& xml) override {
    // NOCDATA turns CDATA sections into ordinary text, which the line-break references at the end
    // depend on. The whitespace pass then handles blanks that the parser's NOBLANKS guesswork
    // leaves behind.
    DocPtr doc = xml::ParseXml(xml, XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA);
    DropLayoutWhitespace(xmlDocGetRootElement(doc.get()));
    FlattenMarkupText(reinterpret_cast<xmlNode*>(doc.get()));
    std::string out;
    // Asked of the input text because the tree cannot tell: libxml2 fills in a version even when
    // no declaration was present.
    if (HasXmlDeclaration(xml)) {
      out = "<?xml version=\"" + (doc->version != nullptr ? xml::ToString(doc->version) : "1.0") + "\"";
      if (doc->encoding != nullptr) out += " encoding=\"UTF-8\"";  // what we write, whatever was read
      // Values other than 1 and 0 mean the declaration did not state standalone, and then nothing
      // is written.
      if (doc->standalone == 1) out += " standalone=\"yes\"";
      if (doc->standalone == 0) out += " standalone=\"no\"";
      out += "?>";
    }
    // Top-level nodes are dumped one by one, since dumping the whole document would add libxml2's
    // own declaration and line breaks between them.
    for (xmlNode* child = doc->children; child != nullptr; child = child->next) {
      std::string part = xml::DumpNode(doc.get(), child);
      // Blanks between declarations of a DOCTYPE are not data.
      out += child->type == XML_DTD_NODE ? WithoutLineBreaks(std::move(part), ' ') : LineBreaksAsReferences(part);
    }
    return out;
  }

  std::string DecodeBase64(const std::string& text) override { return Decode(text, Base64Mode::kStrict); }

  std::string DecodeBase64EmuladorSAT(const std::string& text) override { return Decode(text, Base64Mode::kTolerant); }

 private:
  static std::string Decode(const std::string& text, Base64Mode mode) {
    std::string why;
    auto decoded = zel::DecodeBase64(text, mode, &why);
    // Tests whether there is a result, not whether it has content, so a text that decodes to
    // nothing returns an empty string.
    if (!decoded) throw EOleException("Texto Base64 inválido: " + why + ".");
    return std::move(*decoded);
  }
};

}  // namespace

std::unique_ptr<IUtils> NewUtils() { return std::make_unique<Utils>(); }

}  // namespace zel::govx
