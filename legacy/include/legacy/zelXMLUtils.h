// XML documents, XPath selection and schema validation (libxml2 underneath).
//
// Every document is outside input: it is parsed with network access off,
// without entity substitution or DTD loading, and a document that declares
// entities is refused. Schemas, and everything they import or include, are
// read from local files only; relative locations resolve against the schema
// folder, never against the process's current folder, which is never
// changed. A document with no schema to validate against fails validation.
#pragma once

#include "legacy/zelGovExport.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "legacy/zelException.h"
#include "zel/platform/strings.h"

struct _xmlNode;
struct _xmlDoc;

namespace zel::gov {

// A node of a document, borrowed. A node handed out by a document object
// (TzelCustomXML, TzelXPath and the nodes reached from those) knows when its
// element is gone: the document reloaded or freed, or the text of an
// ancestor set over it. Every use of such a node then throws zel::Exception
// "O nó XML não existe mais no documento." instead of reading freed memory.
// A null node answers "" and empty lists.
class ZEL_GOV_EXPORT TzelXmlNode {
 public:
  TzelXmlNode() = default;
  // A node of a document of the caller's own, not tracked.
  explicit TzelXmlNode(_xmlNode* aNode) : fNode(aNode) {}
  bool IsNull() const noexcept { return fNode == nullptr; }
  explicit operator bool() const noexcept { return fNode != nullptr; }
  _xmlNode* Handle() const { return Live(); }

  // Qualified name ("p:tag", "@attr" names without "@"), local name, namespace.
  std::string NodeName() const;
  std::string LocalName() const;
  std::string NamespaceURI() const;
  // The text content (of every descendant, for an element).
  std::string Text() const;
  // Text that is not UTF-8, or holds a character XML cannot (control
  // characters other than tab, line feed and carriage return, U+FFFE,
  // U+FFFF), throws zel::Exception and changes nothing. The node's children
  // are replaced: nodes handed out below it are gone.
  void SetText(const std::string& aText);
  // The node's XML on its own (an element with the namespaces it needs).
  std::string Xml() const;
  // "" when absent.
  std::string Attribute(const std::string& aName) const;
  bool IsElement() const;
  // Child elements in order.
  std::vector<TzelXmlNode> ChildNodes() const;
  TzelXmlNode ParentNode() const;

  struct Anchor;

 private:
  friend class TzelCustomXML;
  friend class TzelXPath;
  TzelXmlNode(_xmlNode* aNode, std::shared_ptr<Anchor> aAnchor) : fNode(aNode), fAnchor(std::move(aAnchor)) {}
  // The node (null for a null node); throws when its element is gone.
  _xmlNode* Live() const;
  // A node of the same document, tracked as this one is.
  TzelXmlNode Near(_xmlNode* aNode) const;

  _xmlNode* fNode = nullptr;
  std::shared_ptr<Anchor> fAnchor;
};

// Owns one document.
class ZEL_GOV_EXPORT TzelCustomXML {
 public:
  TzelCustomXML();
  virtual ~TzelCustomXML();
  TzelCustomXML(const TzelCustomXML&) = delete;
  TzelCustomXML& operator=(const TzelCustomXML&) = delete;

  virtual std::string GetFileName() const { return fFileName; }
  std::string FileName() const { return GetFileName(); }
  // The document's serialisation ("" before anything was loaded); an XML
  // declaration is written only when the loaded text had one.
  virtual std::string GetXml() const;
  std::string Xml() const { return GetXml(); }
  // Loads the text; when it is not well-formed (or declares entities) throws
  // zel::Exception "could not load xml <reason> [<text of the failing line>]"
  // and keeps the document it had.
  virtual void SetXMl(const std::string& aXml);
  // Prefixes for XPath: xmlns:p="uri" declarations separated by blanks,
  // replacing earlier ones. Bad text throws zel::EOleException.
  virtual void AddNameSpace(const std::string& aNS);

  // The document's root element (null when nothing is loaded).
  TzelXmlNode DocumentElement() const;

 protected:
  // A node of this object's document, tracked (see TzelXmlNode).
  TzelXmlNode Track(_xmlNode* aNode) const;
  // Called after every load (the nodes handed out before are gone).
  virtual void DocumentChanged() {}
  _xmlDoc* Document() const noexcept;
  // Takes over a document parsed by a descendant (null empties this one).
  void AdoptDocument(_xmlDoc* aDoc) noexcept;
  // From now on this object and aOther hold one document: a load through
  // either is seen by both.
  void ShareDocument(const TzelCustomXML& aOther) noexcept;
  const std::vector<std::pair<std::string, std::string>>& NameSpaces() const noexcept { return fNameSpaces; }
  std::string fFileName;

 private:
  struct Doc;
  std::shared_ptr<Doc> fDoc;
  std::vector<std::pair<std::string, std::string>> fNameSpaces;
};

class ZEL_GOV_EXPORT TzelXPath : public TzelCustomXML {
 public:
  TzelXmlNode GetSelectedNode() const { return FSelectedNode; }
  void SetSelectedNode(TzelXmlNode aNode) { FSelectedNode = aNode; }
  const std::vector<TzelXmlNode>& GetSelectedNodes() const { return FSelectedNodes; }
  void SetSelectedNodes(std::vector<TzelXmlNode> aNodes) { FSelectedNodes = std::move(aNodes); }
  TzelXmlNode SelectedNode() const { return FSelectedNode; }
  const std::vector<TzelXmlNode>& SelectedNodes() const { return FSelectedNodes; }

  // The last child node of the document (null for an empty one).
  virtual TzelXmlNode GetNode() const;
  // Selects the first node matching the expression (relative to aContext
  // when given, else to the document); false and a null SelectedNode when
  // nothing matches. An invalid expression throws zel::EOleException.
  virtual bool SelectSingleNode(const std::string& aXPath, TzelXmlNode aContext = {});
  // Selects every node matching, in document order; false when none.
  // Namespace nodes are not handed out (they are copies the evaluation
  // frees, no node of the document).
  virtual bool SelectNodes(const std::string& aXPath, TzelXmlNode aContext = {});

 protected:
  // A reload clears the selections.
  void DocumentChanged() override;

 private:
  std::vector<TzelXmlNode> Select(const std::string& aXPath, TzelXmlNode aContext);
  TzelXmlNode FSelectedNode;
  std::vector<TzelXmlNode> FSelectedNodes;
};

class ZEL_GOV_EXPORT TzelSchemaValidator : public TzelCustomXML {
 public:
  TzelSchemaValidator();
  ~TzelSchemaValidator() override;

  virtual std::string GetSchemaFolder() const { return FSchemaFolder; }
  std::string SchemaFolder() const { return GetSchemaFolder(); }
  // A relative folder is taken from the host folder. A folder that does not
  // exist: EzelException "Invalid Schema Folder %s. Directory doesn´t exist."
  virtual void SetSchemaFolder(const std::string& aFolder);
  // Adds a schema file under its namespace (relative names from the schema
  // folder); it is compiled at validation. A missing file throws
  // EzelFileNotFoundException "Arquivo de esquema: %s não encontrado."
  virtual void AddSchema(const std::string& aURI, const std::string& aFileName);
  // A validator over aXMLDocument's own document (shared, not copied): what
  // either loads, the other sees.
  static std::unique_ptr<TzelSchemaValidator> CreateAttached(const TzelCustomXML& aXMLDocument);
  // Attaches the added schemas to the document; when none was added, the
  // document's own schema references apply (resolved inside the schema
  // folder only).
  virtual void CheckSchema();
  // CheckSchema, then every error's text joined with nothing between; ""
  // when the document is valid. No schema, or one that does not load, is an
  // error too.
  virtual std::string Validate();
  // CheckSchema, then adds every error's text to *aSList (not cleared), when given.
  virtual void BuildErrorList(TStringList* aSList);
  // The errors of one validation against the attached schemas (or those the
  // document names), in order.
  virtual std::vector<std::string> GetAllErrors();

  struct SchemaEntry {
    std::string uri;
    std::string file;    // absolute
    std::string folder;  // what it may include or import from
  };

 private:
  std::string FSchemaFolder;
  std::vector<SchemaEntry> FSchemas;   // added
  std::vector<SchemaEntry> FAttached;  // attached by CheckSchema
};

// Well-formed (under the outside-input rules above).
ZEL_GOV_EXPORT bool IsValidXml(const std::string& aXml);
// Every "<br>" becomes a line feed.
ZEL_GOV_EXPORT void XmlFixBrTag(std::string& aXml);
// Each line trimmed of blanks and control characters; a non-empty line not
// starting with "<" gets one blank in front; lines joined with CR LF (also
// after the last). "" stays "".
ZEL_GOV_EXPORT std::string UnindentXml(const std::string& aXml);
// UnindentXml, then every LF, CR and tab removed.
ZEL_GOV_EXPORT std::string CompressXML(const std::string& aXml);
// CompressXML, a line feed between adjacent tags, "<br>" to line feeds; the
// document's serialisation when that is well-formed, else the text as is.
ZEL_GOV_EXPORT std::string ReformatXml(const std::string& aXml);

// Validates against the schemas the document names, resolved against the
// folder. The first error raises EzelException "O arquivo contém 1 ou mais
// erros no de validação de esquema %s"; "" when valid.
ZEL_GOV_EXPORT std::string ValidarEsquemaXML(const std::string& aXml, const std::string& aSchemaFolder);
// The same against one schema file under a namespace: a missing file raises
// EzelFileNotFoundException "Arquivo de esquema: %s não encontrado.", then an
// empty URI EzelCheckParams "URI deve ser informado para realizar a
// validação de Esquema".
ZEL_GOV_EXPORT std::string ValidarEsquemaXML(const std::string& aXml, const std::string& aURI,
                                             const std::string& aSchemaFile);

// Receives the errors of ValidateXMLDoc, one call per error, on the calling
// thread. With none in place the errors are only counted in the result
// (never written to standard error).
using TValidationReporter = std::function<void(const std::string& aReason)>;
// Puts a reporter in place (empty: the default); returns the one before.
ZEL_GOV_EXPORT TValidationReporter SetValidationReporter(TValidationReporter aReporter);
// Validates the document against the schema file under the namespace and
// hands every error to the reporter; returns whether it is valid. A schema
// that does not load is reported as an error.
ZEL_GOV_EXPORT bool ValidateXMLDoc(const std::string& aXml, const std::string& aSchemaLocation,
                                   const std::string& aSchemaNamespace);

}  // namespace zel::gov
