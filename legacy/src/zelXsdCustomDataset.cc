/*
 * Builds a set of linked client datasets from an XML Schema. CreateXsdDataSet clears the previous
 * result, loads the main schema with its imports and includes, then walks the declarations from
 * one global element. ParseNode dispatches each declaration by kind, ParseElement opens a dataset
 * where an element repeats, and CreateField adds fields to the current dataset. The position of
 * the walk lives in members, and FindReference moves FCurrentXmlSchema to the schema it finds, so
 * callers save and restore it around each expansion. The schema path and the mapping must be set
 * before generation, and a failed generation leaves the object reset.
 */
#include "legacy/zelXsdCustomDataset.h"

#include <libxml/tree.h>
#include <libxml/xmlregexp.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "legacy/zelUtils.h"
#include "xsd_xml.h"
#include "zel/platform/fs.h"

namespace zel::gov {
namespace {

// The position in XSDDECLARATIONS is the case number in ParseNode's switch, so reordering that
// table changes which branch a declaration takes. A name outside the table gives -1 and ends in
// the default branch.
int DeclarationIndex(std::string_view localName) {
  for (std::size_t i = 0; i < XSDDECLARATIONS.size(); ++i) {
    if (XSDDECLARATIONS[i] == localName) return static_cast<int>(i);
  }
  return -1;
}

// Cuts at the first colon: "xs:string" gives "string", and a name without a prefix comes back
// whole.
std::string GetRefName(const std::string& s) {
  std::size_t colon = s.find(':');
  return colon == std::string::npos ? s : s.substr(colon + 1);
}

std::string GetPrefix(const std::string& s) {
  std::size_t colon = s.find(':');
  return colon == std::string::npos ? std::string() : s.substr(0, colon);
}

// Only the local part is compared, so the answer does not depend on the prefix a schema binds to
// the XSD namespace.
bool IsXsdSimpleType(const std::string& typeName) {
  std::string local = GetRefName(typeName);
  return std::find(XSDSIMPLETYPES.begin(), XSDSIMPLETYPES.end(), local) != XSDSIMPLETYPES.end();
}

// True when no child is a known declaration, which includes an element with no children at all.
// ParseElement then makes one field without a type for the element.
bool IsAnyTypeElement(const xmlNode* node) {
  for (xmlNode* child : xsd::ChildElements(node)) {
    if (DeclarationIndex(xsd::LocalName(child)) >= 0) return false;
  }
  return true;
}

// The first child of the schema element of that kind and name.
xmlNode* TopLevel(const xmlNode* schema, std::string_view kind, std::string_view name) {
  for (xmlNode* child : xsd::ChildElements(schema)) {
    // The comparison is between optionals, so a child without a name attribute never matches, not
    // even when the name sought is empty.
    if (xsd::IsXsd(child, kind) && xsd::Attr(child, "name") == std::optional<std::string>(std::string(name))) {
      return child;
    }
  }
  return nullptr;
}

// Searches the tree as written, at any depth, and does not follow type or ref attributes. A start
// element must therefore be declared by name somewhere in a loaded schema.
bool DeclaresElementBelow(const xmlNode* node, const std::string& name) {
  for (xmlNode* child : xsd::ChildElements(node)) {
    if (xsd::IsXsd(child, "element") && xsd::AttrOr(child, "name") == name) return true;
    if (DeclaresElementBelow(child, name)) return true;
  }
  return false;
}

// Built-in types whose value space holds the empty text.
bool TypeAllowsEmpty(const std::string& kind) {
  static const char* const kEmptyOk[] = {"",       "string",       "normalizedString", "token",
                                         "anyURI", "base64Binary", "hexBinary",        "anySimpleType"};
  // The prefix is dropped first, so "xs:token" matches "token". Numeric, date and boolean types
  // are not listed because empty text is not a value of theirs.
  const std::string local = GetRefName(kind);
  return std::find_if(std::begin(kEmptyOk), std::end(kEmptyOk), [&](const char* t) { return local == t; }) !=
         std::end(kEmptyOk);
}

// Whether the facets of one restriction step accept the empty text: no
// positive length, an empty enumeration value when there are any, a
// pattern matching "" when there are any.
bool FacetsAllowEmpty(const xmlNode* restriction) {
  // Enumerations are alternatives to each other, and so are patterns within one step, so one that
  // accepts the empty text is enough for its kind. Values "A" and "" with pattern "[0-9]*" give
  // true; adding minLength 1 gives false.
  bool enumerated = false, enumeratesEmpty = false, patterned = false, patternMatches = false;
  for (xmlNode* facet : xsd::ChildElements(restriction)) {
    const std::string kind = xsd::LocalName(facet);
    const std::string value = xsd::AttrOr(facet, "value");
    if (kind == "length" || kind == "minLength") {
      // atoi yields 0 for a missing or unreadable value, so such a facet sets no lower bound.
      if (std::atoi(value.c_str()) > 0) return false;
    } else if (kind == "enumeration") {
      enumerated = true;
      enumeratesEmpty = enumeratesEmpty || value.empty();
    } else if (kind == "pattern") {
      patterned = true;
      xmlRegexpPtr re = xmlRegexpCompile(BAD_CAST value.c_str());
      // A pattern libxml2 cannot read is left to the schema validator.
      patternMatches = patternMatches || re == nullptr || xmlRegexpExec(re, BAD_CAST "") == 1;
      if (re != nullptr) xmlRegFreeRegexp(re);
    }
  }
  return (!enumerated || enumeratesEmpty) && (!patterned || patternMatches);
}

// Both separators are accepted on every platform, since a schemaLocation may be written with
// either.
std::string FileNameOnly(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TzelCustomXsdDataset::TzelCustomXsdDataset()
    : FXmlSchemas(std::make_unique<TzelXmlSchemaList>()),
      FDataSetList(std::make_unique<TzelXsdDatasetList>()),
      FMapping(std::make_unique<TzelMappingFile>()) {
  // The list works with the address of this object's FEmUso. The destructor releases the list in
  // its body, while the other members still exist, so that address stays valid for the list's
  // whole life.
  FDataSetList->SetEmUso(&FEmUso);
}

TzelCustomXsdDataset::~TzelCustomXsdDataset() {
  // Details go before their masters.
  FDataSetList.reset();
}

// Only stores the path; datasets already generated stay as they are until the next
// CreateXsdDataSet. If CheckFile throws, the old path is kept.
void TzelCustomXsdDataset::SetXsdFile(const std::string& aValue) {
  TzelXsdEmUso::Entrada entrada(FEmUso);
  std::string expanded = CheckFile(aValue);
  if (expanded != FXsdFile) FXsdFile = expanded;
}

void TzelCustomXsdDataset::SetMappingFileName(const std::string& aValue) {
  TzelXsdEmUso::Entrada entrada(FEmUso);
  std::string expanded = CheckFile(aValue);
  // The mapping is read only when the path changes, so setting the same path again does not reread
  // an edited file. CreateField consults it while fields are made, so a later change does not
  // rename existing fields.
  if (expanded != FMappingFileName) {
    FMappingFileName = expanded;
    FMapping->LoadMapping(FMappingFileName);
  }
}

// Joins the attributes with semicolons and then removes every double quote: the lines a="1" and
// b="2" become a=1;b=2.
std::string TzelCustomXsdDataset::RootAttributesText() const {
  std::string text;
  for (int i = 0; i < FRootAttributes.Count(); ++i) {
    if (i > 0) text += ';';
    text += FRootAttributes[i];
  }
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  return xsd::Trim(text);
}

// The first schema in the list is the main one, because LoadSchemas starts with it and LoadSchema
// appends in load order. With nothing loaded this throws, so callers never get a null reference.
TzelXmlSchema& TzelCustomXsdDataset::MainSchema() const {
  if (FXmlSchemas->Count() == 0) throw EzelXSDException("Nenhum Schema XML carregado.");
  return *FXmlSchemas->Items(0);
}

// Clears what a generation produced and the state of its walk. The host's settings, such as the
// schema path, mapping, start node, ignored paths and root attributes, are kept for the next run.
void TzelCustomXsdDataset::Reset() {
  FDataSetList->Clear();
  FXmlSchemas->Clear();
  FLog.Clear();
  FUsedNamespaces.Clear();
  FXpathsNamespaces.Clear();
  FXpathsIndex.clear();
  FNodesNsPrefixes.Clear();
  FLogLevel = 0;
  FOwnerDataset = FCurrentDataset = FDsPrincipal = nullptr;
  FCurrentXmlSchema = nullptr;
  FCurrentNsPrefix.clear();
  FXpathStartNode.clear();
  FDataSetsGerados = false;
  FEndParsing = false;
  FExpanding.clear();
  FReferencingParticle = nullptr;
  FWalkStartNode.clear();
  FFieldPaths.clear();
  FDatasetPlaces.clear();
  FLoadedSchemaFiles.clear();
  FPathOwners.clear();
  FDistinctSteps.clear();
  // This index is keyed by the address of a schema element and holds node pointers. It must go
  // with the schemas, or a later document placed at the same address would be answered with freed
  // nodes.
  FTopLevels.clear();
  FEmptyAllowed = true;
  FRequiredChain = true;
}

void TzelCustomXsdDataset::CreateXsdDataSet(const std::string& ElementName) {
  TzelXsdEmUso::Entrada entrada(FEmUso);
  Reset();
  // Everything that can fail runs inside this block, so the host sees either a complete set of
  // datasets or an empty object, and still receives the original exception.
  try {
    TzelXsdEmUso::Percurso percurso(FEmUso, true);
    if (FXsdFile.empty()) throw EzelXSDException("Arquivo XSD não configurado.");
    if (!fs::FileExists(GetDiretorioCompleto(FXsdFile))) {
      throw EzelXSDFileNotFound("Arquivo de Schema XML não encontrado");
    }
    LoadSchemas(FXsdFile);
    if (FXmlSchemas->Count() == 0 || MainSchema().SchemaElement() == nullptr) {
      throw EzelXSDException::CreateFmt("Nome do elemento \"%s\" não encontrado no Schema XML", {ElementName});
    }
    // The walk works on its own copy: StartNode keeps what the host set.
    std::string startNode = FStartNode.empty() ? ElementName : FStartNode;
    FXpathStartNode.clear();
    FDsPrincipal = nullptr;
    // FindReference resolves prefixes through this pointer without testing it, so it must be set
    // before the walk starts.
    FCurrentXmlSchema = &MainSchema();
    FCurrentNsPrefix.clear();
    // Looking for the start element in all schemas beforehand reports a wrong name before any
    // declaration is walked.
    if (startNode != ElementName) {
      bool found = false;
      for (int i = 0; i < FXmlSchemas->Count() && !found; ++i) {
        found = DeclaresElementBelow(FXmlSchemas->Items(i)->SchemaElement(), startNode);
      }
      if (!found) {
        throw EzelXSDStartNodeNotFound::CreateFmt("Nó de início \"%s\" não encontrado no Schema XML", {startNode});
      }
    }
    // While this name is set, the walk is still looking for its start element and no other element
    // may open a dataset. ParseElement clears it on arrival.
    FWalkStartNode = startNode;
    AddLog("HISTÓRICO DE GERAÇÃO DO DATASET:\r");
    // The walk begins at ElementName even when the start node lies deeper, so that the path
    // leading to the start node becomes known.
    xmlNode* element = TopLevel(MainSchema().SchemaElement(), "element", ElementName);
    if (element == nullptr) {
      throw EzelXSDException::CreateFmt("Nome do elemento \"%s\" não encontrado no Schema XML", {ElementName});
    }
    Expand(element, "", "");
    AddLog("\rNAMESPACES USADOS:\r" + FUsedNamespaces.Text());
    AddLog("\rNAMESPACES DOS NODES:\r" + FXpathsNamespaces.Text());
    // Set last, so the flag is true only after the whole walk has succeeded.
    FDataSetsGerados = true;
  } catch (...) {
    Reset();
    throw;
  }
}

void TzelCustomXsdDataset::LoadSchemas(const std::string& FileName) {
  // Depth first in document order, imports before includes, as the schemas
  // are met; a work list, not recursion, so a long chain of includes needs
  // no deeper stack.
  std::vector<std::string> pending{FileName};
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    std::vector<std::string> next = LoadSchema(name);
    // Pushed in reverse because the list is popped from its end. For references a, b it receives
    // b, a, so a and everything a refers to load before b.
    pending.insert(pending.end(), std::make_move_iterator(next.rbegin()), std::make_move_iterator(next.rend()));
  }
}

// Loads one file and returns the paths it refers to, leaving their loading to LoadSchemas. A file
// that does not exist returns nothing and is no error here; CreateXsdDataSet has already checked
// the main one.
std::vector<std::string> TzelCustomXsdDataset::LoadSchema(const std::string& FileName) {
  const std::string full = GetDiretorioCompleto(FileName);
  if (!fs::FileExists(full)) return {};
  // A schema is loaded once per file: files of one name in two folders are
  // two schemas.
  if (!FLoadedSchemaFiles.insert(zel::xml::NormalPath(full)).second) return {};
  // Imports and includes stay in the main schema's folder.
  if (FXmlSchemas->Count() > 0 && !zel::xml::InsideFolder(full, fs::ExtractFilePath(GetDiretorioCompleto(FXsdFile)))) {
    throw EzelXSDException::CreateFmt("Schema fora da pasta do Schema XML: \"%s\"", {FileName});
  }
  std::string text = fs::ReadFile(full);
  // The UTF-8 byte order mark is three bytes long and is removed before the text reaches the
  // parser.
  if (text.starts_with(TBOMPreamble::GetUTF8())) text.erase(0, 3);
  auto schema = std::make_unique<TzelXmlSchema>();
  schema->SetXMl(text);
  schema->SetXmlSchemaName(FileNameOnly(FileName));
  xmlNode* root = schema->SchemaElement();
  FXmlSchemas->Add(std::move(schema));
  const std::string folder = fs::ExtractFilePath(full);
  std::vector<std::string> references;
  // The outer loop over the kinds is what puts all imports ahead of all includes, whatever their
  // order in the file.
  for (const char* kind : {"import", "include"}) {
    for (xmlNode* child : xsd::ChildElements(root)) {
      if (!xsd::IsXsd(child, kind)) continue;
      // A location is relative to the folder of the schema that names it, not to the main schema's
      // folder. References without a schemaLocation are skipped, since there is no file to load.
      if (auto location = xsd::Attr(child, "schemaLocation")) references.push_back(folder + *location);
    }
  }
  return references;
}

void TzelCustomXsdDataset::Expand(_xmlNode* Node, const std::string& Name, const std::string& XPath) {
  // FExpanding holds the nodes now being expanded, from the outermost inwards. Meeting one again
  // means a type or element contains itself, which would never end; using a type twice side by
  // side is fine, because the first use has been popped by then.
  if (std::find(FExpanding.begin(), FExpanding.end(), Node) != FExpanding.end()) {
    throw EzelXSDException::CreateFmt("Modelo de conteúdo recursivo no Schema XML: \"%s\"",
                                      {xsd::AttrOr(Node, "name")});
  }
  // The walk follows references on the stack: its depth is bounded here, so
  // no schema can overflow it. The bound is what the XML reader lets a
  // document nest (libxml2's limit), far beyond the references real schemas
  // chain on one path.
  if (FExpanding.size() >= kMaxReferenceDepth) {
    throw EzelXSDException::CreateFmt("Referências aninhadas em mais de %d níveis no Schema XML: \"%s\"",
                                      {static_cast<int>(kMaxReferenceDepth), xsd::AttrOr(Node, "name")});
  }
  // An exception below leaves this entry in place; the Reset in CreateXsdDataSet's handler clears
  // it.
  FExpanding.push_back(Node);
  ParseNode(Node, Name, XPath);
  FExpanding.pop_back();
}

// Name is the field name that text content found here will take, and XPath is the path of the
// element or attribute being described. Calls made after FEndParsing is set return at once, which
// is how the rest of the schema is passed over.
void TzelCustomXsdDataset::ParseNode(_xmlNode* Node, std::string Name, std::string XPath) {
  if (Node == nullptr || FEndParsing || Node->type != XML_ELEMENT_NODE) return;
  // This counts nested ParseNode calls, while Expand counts references. Both are needed, since a
  // deep tree can use the stack without following any reference.
  if (FWalkDepth >= kMaxWalkDepth) {
    throw EzelXSDException::CreateFmt(
        "Schema XML aninhado em mais de %d níveis em \"%s\"",
        {static_cast<int>(kMaxWalkDepth), xsd::AttrOr(FExpanding.empty() ? Node : FExpanding.back(), "name")});
  }
  // A destructor lowers the depth on every way out, including exceptions, so the count is right
  // for the next generation; Reset does not touch it.
  struct Deeper {
    std::size_t& depth;
    ~Deeper() { --depth; }
  } deeper{++FWalkDepth};
  switch (DeclarationIndex(xsd::LocalName(Node))) {
    case 0:  // simpleType
      for (xmlNode* child : xsd::ChildElements(Node)) {
        const std::string local = xsd::LocalName(child);
        if (local == "restriction") {
          auto base = xsd::Attr(child, "base");
          if (!base) continue;
          // Each step of a chain of restrictions can only take permission away. With minLength 1
          // on a type based on xs:string, the result is false even though xs:string itself accepts
          // empty text.
          FEmptyAllowed = FEmptyAllowed && FacetsAllowEmpty(child);
          if (IsXsdSimpleType(*base)) {
            CreateField(Name, *base, XPath);
          } else {
            TzelXmlSchema* saved = FCurrentXmlSchema;
            // The lookup switches FCurrentXmlSchema before the base is walked, so prefixes inside
            // the base are read with its own schema's declarations. Name and path pass through
            // unchanged, so the chain ends in a field for the original element.
            Expand(XpathsGetReferenceNode(*base), Name, XPath);
            FCurrentXmlSchema = saved;
          }
        } else if (local == "union") {
          // A union gets one field of the first type in XSDSIMPLETYPES, whatever its member types
          // are.
          CreateField(Name, std::string(XSDSIMPLETYPES[0]), XPath);
          break;
        }
      }
      break;
    case 1:    // complexType
    case 2:    // sequence
    case 3:    // choice
    case 4: {  // all
      // Inside a choice, or an optional particle, no element is required.
      const bool saved = FRequiredChain;
      if (xsd::LocalName(Node) == "choice" || xsd::AttrOr(Node, "minOccurs") == "0") FRequiredChain = false;
      for (xmlNode* child : xsd::ChildElements(Node)) {
        // Text content belongs to the element being described.
        ParseNode(child, xsd::LocalName(child) == "simpleContent" ? Name : std::string(), XPath);
      }
      FRequiredChain = saved;
      break;
    }
    case 5: ParseElement(Node, std::move(XPath)); break;
    case 6: ParseAttribute(Node, XPath); break;
    default: ParseComposition(Node, Name, XPath); break;
  }
}

// Handles the kinds outside the switch in ParseNode. Names not tested below, such as annotation,
// fall through and produce nothing.
void TzelCustomXsdDataset::ParseComposition(_xmlNode* Node, const std::string& Name, const std::string& XPath) {
  // Elements of other namespaces are ignored, even when their local name matches one handled here.
  if (!xsd::IsXsd(Node, xsd::LocalName(Node))) return;
  const std::string local = xsd::LocalName(Node);
  if (local == "group" || local == "attributeGroup") {
    if (auto ref = xsd::Attr(Node, "ref")) {
      const bool saved = FRequiredChain;
      if (xsd::AttrOr(Node, "minOccurs") == "0") FRequiredChain = false;
      TzelXmlSchema* savedSchema = FCurrentXmlSchema;
      // Only the same kind is searched, because XSD keeps groups, attribute groups and types in
      // separate name spaces and one name may be used in each.
      Expand(FindReference(*ref, {local.c_str()}), Name, XPath);
      FCurrentXmlSchema = savedSchema;
      FRequiredChain = saved;
    } else {
      // The definition a reference led to: its particles, in order.
      for (xmlNode* child : xsd::ChildElements(Node)) ParseNode(child, "", XPath);
    }
  } else if (local == "complexContent") {
    for (xmlNode* child : xsd::ChildElements(Node)) ParseNode(child, "", XPath);
  } else if (local == "simpleContent") {
    for (xmlNode* child : xsd::ChildElements(Node)) ParseNode(child, Name, XPath);
  } else if (local == "extension" || local == "restriction") {
    // Only derivations inside complex or simple content get here; a simple
    // type's restriction is read by the simpleType branch.
    const bool simple = Node->parent != nullptr && xsd::LocalName(Node->parent) == "simpleContent";
    if (simple && local == "restriction") FEmptyAllowed = FEmptyAllowed && FacetsAllowEmpty(Node);
    if (auto base = xsd::Attr(Node, "base")) {
      if (IsXsdSimpleType(*base)) {
        if (simple) CreateField(Name, *base, XPath);
      } else if (local == "extension" || simple) {
        // A restriction of complex content restates what it keeps, so only an
        // extension (or text content) takes the base's content.
        TzelXmlSchema* savedSchema = FCurrentXmlSchema;
        // The base is expanded before this node's own children, since XSD places the base's
        // particles ahead of those an extension adds.
        Expand(XpathsGetReferenceNode(*base), simple ? Name : std::string(), XPath);
        FCurrentXmlSchema = savedSchema;
      }
    }
    for (xmlNode* child : xsd::ChildElements(Node)) ParseNode(child, "", XPath);
  }
}

void TzelCustomXsdDataset::ParseElement(_xmlNode* Node, std::string XPath) {
  // How often the element occurs is said where it stands: for a global
  // element met through a reference, by the reference.
  xmlNode* particle = std::exchange(FReferencingParticle, nullptr);
  if (particle == nullptr || Node->parent == nullptr || !xsd::IsXsd(Node->parent, "schema")) particle = Node;
  const std::string Name = xsd::AttrOr(Node, "name");
  // The step its paths take: its name, unless an element of another
  // namespace took that path first.
  const std::string ns = !Name.empty() && QualifiedDeclaration(Node) ? FCurrentXmlSchema->TargetNamespace() : "";
  const std::string stepName = Name == FWalkStartNode ? Name : PathStepFor(XPath, ns, Name);
  // An ignored path drops the element together with everything below it. Once the start element
  // has been reached, paths are counted from there, so entries must be written that way.
  if (xsd::IndexOfText(FIgnoredXPaths.Lines(), AddPath(XPath, stepName)) >= 0) return;
  OutputDebug("ElementName: " + Name);
  const bool savedChain = FRequiredChain;
  // Both flags return to the caller's values on every way out, including an exception or an early
  // return.
  struct ChainRestore {
    bool& chain;
    bool saved;
    ~ChainRestore() { chain = saved; }
  } chainRestore{FRequiredChain, savedChain}, emptyRestore{FEmptyAllowed, FEmptyAllowed};
  // Facets of an enclosing type say nothing about this element's own text, so the test starts
  // afresh.
  FEmptyAllowed = true;
  if (xsd::AttrOr(particle, "minOccurs") == "0") FRequiredChain = false;
  // A group element is recorded at its place in schema order, so the writer
  // can put it there even when nothing below it has a value.
  TZelXSDClientDataSet* const groupDataset = FCurrentDataset;
  // Counted before the children add their fields: with three fields present the place is 3, just
  // ahead of the group's first field.
  const int groupPlace = groupDataset != nullptr ? groupDataset->FieldCount() : 0;
  const bool groupRequired = FRequiredChain;

  // The dataset step: a repeating element (or the start element) opens a
  // dataset of its own for what lies below it.
  struct Step {
    bool opened = false;
    TZelXSDClientDataSet* owner = nullptr;
    TZelXSDClientDataSet* current = nullptr;
  };
  const auto open = [&]() {
    Step step;
    if (!NeedCreateNewDataset(Node, particle)) return step;
    // A dataset needs a name: without one the walk would take it for the root.
    if (Name.empty()) {
      throw EzelXSDException::CreateFmt("Elemento repetido sem nome no Schema XML em \"%s\"", {XPath});
    }
    CheckDatasetName(Name, Name != FWalkStartNode ? AddPath(XPath, stepName) : Name);
    step.opened = true;
    FRequiredChain = true;  // a record of its own: what it requires, it requires there
    if (Name != FWalkStartNode) {
      // The link field belongs to the parent dataset, so it must be made before CreateNewDataset
      // changes FCurrentDataset. The owner and current pointers are saved before that call for the
      // same reason.
      CreateField(Name, "FieldLink", AddPath(XPath, stepName));
      step.owner = FOwnerDataset;
      step.current = FCurrentDataset;
      ++FLogLevel;
      CreateNewDataset(Name, AddPath(XPath, stepName));
    } else {
      CreateNewDataset(Name, "");
      FDsPrincipal = FOwnerDataset = FDataSetList->Items(0);
      // From here on NeedCreateNewDataset decides by maxOccurs instead of by name.
      FWalkStartNode.clear();
      // The path above the start element is set aside and later paths begin at the start element.
      // Starting at c below a/b, a field has the path c/x, and CreateField looks up a/b/c/x in the
      // mapping.
      FXpathStartNode = XPath;
      XPath.clear();
    }
    return step;
  };
  // The dataset is completed before the parent's pointers come back. For the start element the
  // saved pointers are null, so no further fields are made once it closes.
  const auto close = [&](const Step& step) {
    if (!step.opened) return;
    CloseNewDataset(Name);
    FCurrentDataset = step.current;
    FOwnerDataset = step.owner;
    --FLogLevel;
  };

  bool opened = false;
  std::string groupPath;
  if (auto type = xsd::Attr(Node, "type")) {
    OutputDebug("TypeName: " + *type);
    Step dataset = open();
    opened = dataset.opened;
    const std::string Q = AddPath(XPath, stepName);
    groupPath = Q;
    // For a repeating element this value field goes into the new dataset. A "tel" of type
    // xs:string with maxOccurs 5 leaves a link field "tel" in the parent, and a dataset "tel" with
    // HANDLE, the link to its owner and the value.
    if (IsXsdSimpleType(*type)) {
      CreateField(Name, *type, Q);
    } else {
      TzelXmlSchema* savedSchema = FCurrentXmlSchema;
      std::string savedPrefix = FCurrentNsPrefix;
      // The prefix of the outermost type that has one is kept for everything below it.
      if (FCurrentNsPrefix.empty()) FCurrentNsPrefix = GetPrefix(*type);
      Expand(XpathsGetReferenceNode(*type), Name, Q);
      FCurrentXmlSchema = savedSchema;
      FCurrentNsPrefix = savedPrefix;
    }
    close(dataset);
  } else if (auto ref = xsd::Attr(Node, "ref")) {
    OutputDebug("RefName: " + GetRefName(*ref));
    TzelXmlSchema* savedSchema = FCurrentXmlSchema;
    // The referenced global element brings its own dataset step, taking
    // this reference's occurrences: a repeating reference is a detail.
    xmlNode* referenced = XpathsGetReferenceNode(*ref);
    FReferencingParticle = Node;
    Expand(referenced, Name, AddPath(XPath, Name));
    // Cleared in case the referenced node was not an element and so did not take it.
    FReferencingParticle = nullptr;
    FCurrentXmlSchema = savedSchema;
  } else {
    Step dataset = open();
    opened = dataset.opened;
    const std::string Q = AddPath(XPath, stepName);
    groupPath = Q;
    if (IsAnyTypeElement(Node)) {
      CreateField(Name, "", Q);
    } else {
      for (xmlNode* child : xsd::ChildElements(Node)) ParseNode(child, Name, Q);
    }
    close(dataset);
  }

  // A group: no field of its own path was made for it.
  if (!Name.empty() && !opened && groupDataset != nullptr && groupDataset == FCurrentDataset && !groupPath.empty() &&
      FFieldPaths.count(xsd::PathKey(groupDataset, groupPath)) == 0) {
    groupDataset->AddGroupElement(groupPlace, groupPath, groupRequired);
  }

  // Elements above the start have no FDsPrincipal on the way down and find FEndParsing set on the
  // way back up, so namespaces are recorded only from the start element downwards.
  if (!Name.empty() && FDsPrincipal != nullptr && !FEndParsing) {
    if (!ns.empty()) RelateXPathToNamespace(AddPath(XPath, stepName), ns);
    // Once the root dataset is complete nothing after the start element counts.
    if (FDsPrincipal->Active()) FEndParsing = true;
  }
}

void TzelCustomXsdDataset::ParseAttribute(_xmlNode* Node, const std::string& XPath) {
  auto name = xsd::Attr(Node, "name");
  if (!name) return;  // given by "ref": nothing
  OutputDebug("AttributeName: " + *name);
  const std::string ns = QualifiedAttribute(Node) ? FCurrentXmlSchema->TargetNamespace() : "";
  // The @ is part of the step, so an attribute never shares a path with a child element: id below
  // order gives order/@id.
  const std::string P = XPath + "/" + PathStepFor(XPath, ns, "@" + *name);
  if (!ns.empty() && FDsPrincipal != nullptr && !FEndParsing) RelateXPathToNamespace(P, ns);
  const bool savedEmpty = FEmptyAllowed;
  // An attribute's value has facets of its own, independent of those of the element carrying it.
  FEmptyAllowed = true;
  if (auto type = xsd::Attr(Node, "type")) {
    OutputDebug("TypeName: " + *type);
    if (IsXsdSimpleType(*type)) {
      CreateField(*name, *type, P);
    } else {
      TzelXmlSchema* saved = FCurrentXmlSchema;
      Expand(XpathsGetReferenceNode(*type), *name, P);
      FCurrentXmlSchema = saved;
    }
  } else {
    for (xmlNode* child : xsd::ChildElements(Node)) ParseNode(child, *name, P);
  }
  FEmptyAllowed = savedEmpty;
}

_xmlNode* TzelCustomXsdDataset::IndexedTopLevel(const _xmlNode* Schema, std::string_view Kind,
                                                std::string_view Name) const {
  if (Schema == nullptr) return nullptr;
  auto [index, made] = FTopLevels.try_emplace(Schema);
  if (made) {
    // Every top-level declaration once, so each lookup is one hash away.
    for (xmlNode* child : xsd::ChildElements(Schema)) {
      if (child->ns == nullptr || xsd::NamespaceOf(child) != xsd::kXsdNamespace) continue;
      // The zero byte cannot occur in an XML name, so two different pairs of kind and name never
      // form the same key. With duplicates, emplace keeps the first in document order.
      if (auto name = xsd::Attr(child, "name")) index->second.emplace(xsd::LocalName(child) + '\0' + *name, child);
    }
  }
  std::string key(Kind);
  key += '\0';
  key += Name;
  auto found = index->second.find(key);
  return found == index->second.end() ? nullptr : found->second;
}

_xmlNode* TzelCustomXsdDataset::XpathsGetReferenceNode(const std::string& QName) {
  return FindReference(QName, {"simpleType", "complexType", "element"});
}

// Finds a global declaration and makes its schema the current one, so that names inside it resolve
// there; the caller must restore FCurrentXmlSchema afterwards. It never returns null: an unknown
// name throws.
_xmlNode* TzelCustomXsdDataset::FindReference(const std::string& QName, std::initializer_list<const char*> aKinds) {
  const std::string prefix = GetPrefix(QName);
  const std::string local = GetRefName(QName);
  // A prefix has meaning only in the schema that uses it, so it is translated to a namespace
  // before other schemas are searched.
  const std::string ns = FCurrentXmlSchema->NamespaceByPrefix(prefix);
  for (int i = 0; i < FXmlSchemas->Count(); ++i) {
    TzelXmlSchema* schema = FXmlSchemas->Items(i);
    // Included files can share one target namespace, so a miss in one schema moves on to the next.
    if (schema->TargetNamespace() != ns) continue;
    for (const char* kind : aKinds) {
      if (xmlNode* found = IndexedTopLevel(schema->SchemaElement(), kind, local)) {
        FCurrentXmlSchema = schema;
        return found;
      }
    }
  }
  throw EzelXSDException::CreateFmt("Referência \"%s\" não encontrada", {QName});
}

// Node supplies the name and Particle the occurrences; they differ when a global element is met
// through a reference.
bool TzelCustomXsdDataset::NeedCreateNewDataset(_xmlNode* Node, _xmlNode* Particle) const {
  if (!FWalkStartNode.empty()) return xsd::AttrOr(Node, "name") == FWalkStartNode;
  auto maxOccurs = xsd::Attr(Particle, "maxOccurs");
  if (!maxOccurs) return false;
  if (*maxOccurs == "unbounded") return true;
  int value = 1;
  try {
    std::size_t used = 0;
    value = std::stoi(*maxOccurs, &used);
    // The whole text must be a number: "5" gives 5 and a dataset, while "5x" stops after one
    // character and counts as a single occurrence.
    if (used != maxOccurs->size()) value = 1;
  } catch (const std::exception&) {
    value = 1;
  }
  return value > 1;
}

// Names are compared without case and must be unique in the whole generation, not just within one
// parent. A type with a repeating "phone" used by two elements therefore fails on its second use.
void TzelCustomXsdDataset::CheckDatasetName(const std::string& Name, const std::string& XPath) {
  // The names made in this generation, looked up at once: a schema of many
  // repeating elements is read in time linear in their number.
  auto [it, added] = FDatasetPlaces.emplace(xsd::Lower(Name), XPath);
  if (!added) {
    throw EzelXSDException::CreateFmt("Elementos repetidos de mesmo nome no Schema XML: \"%s\" e \"%s\"",
                                      {it->second, XPath});
  }
}

// The first namespace to take a path keeps the plain name, and another one gets a prefixed step.
// If one namespace owns order/id, a second with prefix p gets p:id, or p2:id when order/p:id is
// also taken.
std::string TzelCustomXsdDataset::PathStepFor(const std::string& Parent, const std::string& Namespace,
                                              const std::string& LocalName) {
  if (LocalName.empty()) return LocalName;
  auto [owner, added] = FPathOwners.emplace(xsd::Lower(AddPath(Parent, LocalName)), Namespace);
  if (added || owner->second == Namespace) return LocalName;
  const std::string key = StepKey(Parent, Namespace, LocalName);
  // The same name in the same place must get the step chosen earlier, or one element would end up
  // with two paths.
  if (auto found = FDistinctSteps.find(key); found != FDistinctSteps.end()) return found->second;
  // The prefix the main schema, else the declaring one, gives the namespace.
  std::string prefix = MainSchema().NamedPrefixOf(Namespace);
  if (prefix.empty() && FCurrentXmlSchema != nullptr) prefix = FCurrentXmlSchema->NamedPrefixOf(Namespace);
  if (prefix.empty()) prefix = "ns";
  const bool attribute = LocalName.starts_with("@");
  const std::string local = attribute ? LocalName.substr(1) : LocalName;
  std::string step;
  for (int n = 1;; ++n) {
    step = (attribute ? "@" : "") + prefix + (n > 1 ? std::to_string(n) : std::string()) + ":" + local;
    if (FPathOwners.emplace(xsd::Lower(AddPath(Parent, step)), Namespace).second) break;
  }
  FDistinctSteps.emplace(key, step);
  return step;
}

// The parent path is compared without case, but the namespace and the local name keep theirs. The
// zero bytes stop neighbouring parts from running together.
std::string TzelCustomXsdDataset::StepKey(std::string_view Parent, std::string_view Namespace,
                                          std::string_view LocalName) {
  std::string key = xsd::Lower(Parent);
  key += '\0';
  key += Namespace;
  key += '\0';
  key += LocalName;
  return key;
}

// The reading side of PathStepFor: it reports the step chosen during generation and assigns none.
// An attribute must be asked for with its leading @, and the parent path must already consist of
// chosen steps.
std::string TzelCustomXsdDataset::PathStep(std::string_view aParentPath, std::string_view aNamespace,
                                           std::string_view aLocalName) const {
  if (FDistinctSteps.empty()) return std::string(aLocalName);
  auto found = FDistinctSteps.find(StepKey(aParentPath, aNamespace, aLocalName));
  return found == FDistinctSteps.end() ? std::string(aLocalName) : found->second;
}

bool TzelCustomXsdDataset::QualifiedAttribute(_xmlNode* Node) const {
  // A global attribute always belongs to its schema's target namespace. For a local one, its own
  // form attribute outranks the schema's default.
  if (Node->parent != nullptr && xsd::IsXsd(Node->parent, "schema")) return true;
  if (auto form = xsd::Attr(Node, "form")) return *form == "qualified";
  return DeclaringSchema(Node)->AttributeFormDefault() == fdtQualified;
}

// libxml2 nodes point to their document, so comparing documents tells which schema a node came
// from. The current schema is tried first, as it is usually the right one, and is also the
// fallback.
const TzelXmlSchema* TzelCustomXsdDataset::DeclaringSchema(_xmlNode* Node) const {
  const auto holds = [Node](const TzelXmlSchema* schema) {
    return schema != nullptr && schema->SchemaElement() != nullptr && schema->SchemaElement()->doc == Node->doc;
  };
  if (holds(FCurrentXmlSchema)) return FCurrentXmlSchema;
  for (int i = 0; i < FXmlSchemas->Count(); ++i) {
    if (holds(FXmlSchemas->Items(i))) return FXmlSchemas->Items(i);
  }
  return FCurrentXmlSchema;
}

bool TzelCustomXsdDataset::QualifiedDeclaration(_xmlNode* Node) const {
  // A global element always belongs to its schema's target namespace.
  if (Node->parent != nullptr && xsd::IsXsd(Node->parent, "schema")) return true;
  if (auto form = xsd::Attr(Node, "form")) return *form == "qualified";
  const TzelXmlSchema* declaring = DeclaringSchema(Node);
  return declaring != nullptr && declaring->ElementFormDefault() == fdtQualified;
}

void TzelCustomXsdDataset::CreateNewDataset(const std::string& Name, const std::string& XPath) {
  auto dataset = std::make_shared<TZelXSDClientDataSet>(Name);
  dataset->SetXPath(XPath);
  FDataSetList->Add(dataset);
  FCurrentDataset = dataset.get();
  AddLog("NOVO DATASET - nome: " + Name + ", xpath: " + XPath);
  // CreateField adds to FCurrentDataset, hence the assignment above. An empty path makes this
  // handle refer to the dataset itself.
  CreateField("HANDLE", "HandleField", "");
  if (!XPath.empty() && FOwnerDataset != nullptr) {
    // A dataset "item" below "order" gets a field HANDLE_order, indexed and matched against HANDLE
    // in "order". FOwnerDataset may move to the new dataset only after the link is made, because
    // that field and the master source both need the parent.
    const std::string link = "HANDLE_" + FOwnerDataset->Name();
    CreateField(link, "HandleField", XPath);
    dataset->SetMasterSource(FOwnerDataset->DataSource());
    dataset->SetIndexFieldNames(link);
    dataset->SetMasterFields("HANDLE");
    FOwnerDataset = dataset.get();
  }
}

void TzelCustomXsdDataset::CloseNewDataset(const std::string& Name) {
  AddLog("FIM DO DATASET " + Name);
  if (FCurrentDataset == nullptr) {
    throw EzelXSDException::CreateFmt("Dataset \"%s\" fechado sem ter sido aberto.", {Name});
  }
  // The hook runs when all fields exist but before CreateDataSet, so the host can still adjust the
  // definition. Inner datasets close before the ones around them.
  if (FBeforeCreateNewDataSet) FBeforeCreateNewDataSet(*FCurrentDataset);
  FCurrentDataset->CreateDataSet();
}

void TzelCustomXsdDataset::CreateField(const std::string& Name, const std::string& Kind, const std::string& XPath) {
  // Elements walked before the start element, or after it closes, have no dataset and leave no
  // field.
  if (FCurrentDataset == nullptr) return;
  // The number counts every field, handles included, so the first value is Campo2 in the root
  // dataset and Campo3 in a detail.
  std::string fieldName = "Campo" + std::to_string(FCurrentDataset->FieldCount() + 1);
  std::unique_ptr<data::TField> field;
  if (Kind == "FieldLink") {
    fieldName = Name;
    field = std::make_unique<TZelFieldLink>(fieldName);
  } else if (Kind == "HandleField") {
    fieldName = Name;
    auto handle = std::make_unique<TZelHandleField>(fieldName);
    handle->SetDataSetLink(XPath.empty() ? FCurrentDataset : FOwnerDataset);
    field = std::move(handle);
  } else {
    if (!XPath.empty() && !FMapping->IsEmpty() && FDsPrincipal != nullptr) {
      std::string mapped = FMapping->FindFieldNameByXpath(FDsPrincipal->Name(), AddPath(FXpathStartNode, XPath));
      if (!mapped.empty()) fieldName = mapped;
    }
    // No fixed cut: the schema decides how long a value may be.
    auto text = std::make_unique<TZelXSDStringField>(fieldName, 0);
    text->SetDisplayWidth(20);
    // Both parts are needed: the flag carries the facets met on the way down, and the kind tells
    // whether the built-in type at the end accepts empty text.
    text->SetEmptyAllowed(FEmptyAllowed && TypeAllowsEmpty(Kind));
    field = std::move(text);
  }
  field->SetName(fieldName);
  // The label keeps the XML name even when the field name is a number or comes from the mapping.
  field->SetDisplayLabel(Name);
  AsXSDField(field.get())->GetXPath().Add(XPath);
  // ParseElement looks here to see whether an element already has a field of its own; if not, it
  // records the element as a group.
  FFieldPaths.insert(xsd::PathKey(FCurrentDataset, XPath));
  FCurrentDataset->AddField(std::move(field));
  AddLog("Create Field - nome: " + fieldName + ", tipo: " + Kind + ", xpath: " + XPath +
         ", prefix: " + FCurrentNsPrefix);
}

TZelXSDClientDataSet* TzelCustomXsdDataset::GetDataSetByName(std::string_view aName) const {
  return FDataSetList->GetDataSetByName(aName);
}

std::string TzelCustomXsdDataset::GetXPathNamespace(std::string_view aXPath) const {
  auto it = FXpathsIndex.find(xsd::Lower(aXPath));
  if (it == FXpathsIndex.end()) return {};
  const std::string& line = FXpathsNamespaces[it->second];
  // Lines have the form path=namespace. XML names cannot contain an equals sign, so the first one
  // is the separator even when the namespace contains others.
  return line.substr(line.find('=') + 1);
}

std::string TzelCustomXsdDataset::GetXPathNodePrefix(std::string_view aXPath, bool BlankIfDefault) const {
  const std::string ns = GetXPathNamespace(aXPath);
  if (ns.empty()) return {};
  std::string p = MainSchema().PrefixOfNamespace(ns);
  // A declaration name is reduced to its bare prefix: "xmlns:p" becomes "p" and is returned as
  // "p:". Plain "xmlns" leaves nothing and counts as the default namespace.
  if (std::size_t at = p.find("xmlns"); at != std::string::npos) p.erase(at, 5);
  if (std::size_t at = p.find(':'); at != std::string::npos) p.erase(at, 1);
  if (!p.empty()) return p + ":";
  return BlankIfDefault ? std::string() : std::string("default:");
}

void TzelCustomXsdDataset::RelateXPathToNamespace(const std::string& aXPath, const std::string& aNamespace) {
  // One line per path, found through the index: a schema's elements are
  // recorded in time linear in their number.
  const std::string key = xsd::Lower(aXPath);
  auto it = FXpathsIndex.find(key);
  if (aNamespace.empty()) {
    // No namespace: nothing to record and nothing to declare.
    if (it != FXpathsIndex.end()) {
      // Copied because clearing the index invalidates the iterator. Removing a line shifts the
      // ones after it, so the index is rebuilt along with the list.
      const int removed = it->second;
      TStringList kept;
      FXpathsIndex.clear();
      for (int i = 0; i < FXpathsNamespaces.Count(); ++i) {
        const std::string& line = FXpathsNamespaces[i];
        if (i == removed) continue;
        FXpathsIndex[xsd::Lower(line.substr(0, line.find('=')))] = kept.Count();
        kept.Add(line);
      }
      FXpathsNamespaces = kept;
    }
    return;
  }
  if (it != FXpathsIndex.end()) {
    // Replaced in place, so the positions held by the index stay right.
    FXpathsNamespaces[it->second] = aXPath + "=" + aNamespace;
  } else {
    FXpathsIndex.emplace(key, FXpathsNamespaces.Count());
    FXpathsNamespaces.Add(aXPath + "=" + aNamespace);
  }
  // A namespace the main schema gives no prefix (one of a schema imported by
  // an imported one) is declared where it is used; only prefixes need it.
  TzelXmlSchema& main = MainSchema();
  if (!main.DeclaresNamespace(aNamespace)) return;
  FUsedNamespaces.SetValues(main.PrefixOfNamespace(aNamespace), "\"" + aNamespace + "\"");
}

void TzelCustomXsdDataset::RelateNodeToNsPrefix(const std::string& aNodeName, const std::string& aNsPrefix) {
  // Without a target namespace the nodes need no prefix, so none is recorded.
  if (FCurrentXmlSchema == nullptr || FCurrentXmlSchema->TargetNamespace().empty()) return;
  FNodesNsPrefixes.SetValues(aNodeName, (aNsPrefix.empty() ? std::string("default") : aNsPrefix) + ":");
}

// Judged by the main schema alone. Even when local elements are unqualified by default, its global
// elements are qualified.
bool TzelCustomXsdDataset::IsQualifiedElement(const std::string& Name) const {
  TzelXmlSchema& main = MainSchema();
  if (main.ElementFormDefault() == fdtQualified) return true;
  return IndexedTopLevel(main.SchemaElement(), "element", Name) != nullptr;
}

// An empty side adds no slash. Paths therefore start without one, and an element given by ref,
// which has no name, keeps its parent's path.
std::string TzelCustomXsdDataset::AddPath(const std::string& Path, const std::string& Name) {
  if (Path.empty()) return Name;
  if (Name.empty()) return Path;
  return Path + "/" + Name;
}

void TzelCustomXsdDataset::AddLog(const std::string& aText) {
  if (!FDebugMode) return;
  // The level falls to -1 when the start dataset closes, since opening it did not raise it; the
  // lower bound keeps the tab count from becoming huge when converted to an unsigned size.
  FLog.Add(std::string(static_cast<std::size_t>(std::max(FLogLevel, 0)), '\t') + aText);
}

void TzelCustomXsdDataset::OutputDebug(const std::string& aText) {
  if (FDebugMode) std::fprintf(stderr, "%s\n", aText.c_str());
}

}  // namespace zel::gov
