// The datasets-to-XML writer and the XML and TX2 readers.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlstring.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>
#include <unordered_map>
#include <unordered_set>

#include "legacy/zelUtils.h"
#include "legacy/zelXsdCustomDataset.h"
#include "xsd_xml.h"
#include "zel/platform/codepage.h"
#include "zel/platform/fs.h"

namespace zel::gov {
namespace xsd {

// An element as the document read wrote it.
struct ReadForm {
  bool qualified = false;
  std::string prefix;                                             // of its name; "" for the default namespace
  std::vector<std::pair<std::string, std::string>> declarations;  // prefix ("" default), namespace
};
struct ReadForms {
  std::unordered_map<std::string, ReadForm> byPath;
};

}  // namespace xsd
namespace {

std::vector<std::string> SplitSteps(const std::string& path) {
  std::vector<std::string> steps;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    steps.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return steps;
}

std::string JoinSteps(const std::vector<std::string>& steps, std::size_t last) {
  std::string text;
  for (std::size_t i = 0; i <= last && i < steps.size(); ++i) {
    if (i > 0) text += '/';
    text += steps[i];
  }
  return text;
}

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

bool ValidName(const std::string& name) { return !name.empty() && xmlValidateQName(X(name), 0) == 0; }

// The local name a path step stands for: without its record index, its
// "@" and the prefix that tells it from a step of another namespace.
std::string StepLocalName(std::string_view step) {
  if (std::size_t open = step.find('['); open != std::string_view::npos && step.back() == ']') {
    step = step.substr(0, open);
  }
  if (step.starts_with("@")) step.remove_prefix(1);
  if (std::size_t colon = step.find(':'); colon != std::string_view::npos) step.remove_prefix(colon + 1);
  return std::string(step);
}

[[noreturn]] void Unknown() { throw EzelXSDException("Erro desconhecido na geração do XML"); }

// The path below a dataset's path: the path without that head. A path that
// does not start there loses every occurrence of it, as the paths a host
// set by hand always did.
std::string Below(const std::string& path, const std::string& head) {
  if (path.starts_with(head) && (path.size() == head.size() || path[head.size()] == '/' || path[head.size()] == '[')) {
    return path.substr(head.size());
  }
  return ReplaceAll(path, head, "");
}

}  // namespace

// Builds one document by paths: every value walks its path from the root
// element down, creating what is missing, so element order follows the
// order in which values are met.
struct TzelConvertFactory::Writer {
  TzelConvertFactory& factory;
  TzelCustomXsdDataset& builder;
  zel::xml::DocPtr doc;
  xmlNode* root = nullptr;

  const xsd::ReadForm* FormAt(const std::string& plainPath) const {
    if (!factory.FReadForms) return nullptr;
    auto it = factory.FReadForms->byPath.find(plainPath);
    return it == factory.FReadForms->byPath.end() ? nullptr : &it->second;
  }

  // Declares on the element the namespaces it was read with (a signature's
  // canonical form holds every namespace in scope, and its prefixes): the
  // namespace of its name when the prefix it was read with still names it.
  xmlNs* DeclareAsRead(xmlNode* element, const xsd::ReadForm& form, const std::string& N) {
    for (const auto& [prefix, href] : form.declarations) {
      xmlNewNs(element, X(href), prefix.empty() ? nullptr : X(prefix));
    }
    if (!form.qualified || N.empty()) return nullptr;
    xmlNs* ns = xmlSearchNs(doc.get(), element, form.prefix.empty() ? nullptr : X(form.prefix));
    return ns != nullptr && ns->href != nullptr && N == reinterpret_cast<const char*>(ns->href) ? ns : nullptr;
  }

  void Root() {
    doc.reset(xmlNewDoc(BAD_CAST "1.0"));
    // Names and namespaces once each: elements share them, and the index of
    // children keys on them.
    doc->dict = xmlDictCreate();
    if (doc->dict == nullptr) throw std::bad_alloc();
    const std::string R = builder.DsPrincipal()->Name();
    if (!ValidName(R)) throw EzelXSDException::CreateFmt("Nome de elemento inválido: \"%s\"", {R});
    const std::string N = builder.GetXPathNamespace(R);
    root = xmlNewDocNode(doc.get(), nullptr, X(R), nullptr);
    xmlDocSetRootElement(doc.get(), root);
    const xsd::ReadForm* form = FormAt(R);
    if (xmlNs* asRead = form != nullptr ? DeclareAsRead(root, *form, N) : nullptr) {
      xmlSetNs(root, asRead);
    } else if (!N.empty()) {
      // A namespace declared by plain "xmlns" stays the default one, also
      // with prefixes on.
      std::string prefix = builder.UseNamespacePrefixes() ? builder.GetXPathNodePrefix(R, true) : std::string();
      if (!prefix.empty()) prefix.pop_back();
      xmlSetNs(root, NamespaceOn(root, N, prefix));
    }
    for (const std::string& line : builder.RootAttributes().Lines()) {
      std::size_t eq = line.find('=');
      std::string name = xsd::Trim(line.substr(0, eq));
      std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
      value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
      if (name.empty()) continue;
      if (!codepage::IsValidUtf8(value)) {
        throw EzelXSDException::CreateFmt("Texto que não é UTF-8 válido no atributo %s da raiz.", {name});
      }
      if (xsd::NonXmlCharAt(value) != std::string::npos) {
        throw EzelXSDException::CreateFmt("Caractere que o XML não aceita no atributo %s da raiz.", {name});
      }
      CreateAttr(root, name, value);
    }
  }

  void CreateAttr(xmlNode* node, const std::string& name, const std::string& value) {
    if (name == "xmlns" || name.starts_with("xmlns:")) {
      std::string prefix = name == "xmlns" ? std::string() : name.substr(6);
      xmlNs* existing = xmlSearchNs(doc.get(), node, prefix.empty() ? nullptr : X(prefix));
      if (existing == nullptr || existing->href == nullptr || value != reinterpret_cast<const char*>(existing->href)) {
        if (!prefix.empty() && !ValidName(prefix)) {
          throw EzelXSDException::CreateFmt("Nome de atributo inválido: \"%s\"", {name});
        }
        xmlNewNs(node, X(value), prefix.empty() ? nullptr : X(prefix));
      }
      return;
    }
    if (!ValidName(name)) throw EzelXSDException::CreateFmt("Nome de atributo inválido: \"%s\"", {name});
    xmlSetProp(node, X(name), X(value));
  }

  // The child element of that name and namespace at a 1-based position
  // ("name[k]"), or the attribute for "@name".
  xmlNode* Find(xmlNode* parent, const std::string& step, const std::string& ns, bool top) {
    const std::string name = StepLocalName(step);
    if (step.starts_with("@")) {
      if (parent == nullptr) return nullptr;
      return reinterpret_cast<xmlNode*>(xmlHasNsProp(parent, X(name), ns.empty() ? nullptr : X(ns)));
    }
    int wanted = 1;
    if (std::size_t open = step.find('['); open != std::string::npos && step.back() == ']') {
      wanted = std::atoi(step.substr(open + 1).c_str());
    }
    if (top) {
      return xsd::LocalName(root) == name && xsd::NamespaceOf(root) == ns && wanted == 1 ? root : nullptr;
    }
    // Every element below the root is made here, so the index of children by
    // name holds them all: a lookup instead of counting siblings.
    auto it = children.find(ChildKey(parent, name, ns));
    if (it == children.end() || wanted < 1) return nullptr;
    const std::size_t more = static_cast<std::size_t>(wanted - 2);
    xmlNode* found = wanted == 1 ? it->second.first : more < it->second.more.size() ? it->second.more[more] : nullptr;
    if (found != &closed) return found;
    TakeBack();
    return Find(parent, step, ns, top);
  }

  // A parent and its children's name and namespace, as interned in the
  // document's dictionary: a few words per element, however long the names.
  struct Key {
    const xmlNode* parent;
    const xmlChar* name;
    const xmlChar* ns;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      std::size_t h = std::hash<const void*>()(k.parent);
      h = h * 31 + std::hash<const void*>()(k.name);
      return h * 31 + std::hash<const void*>()(k.ns);
    }
  };
  // Most children are the only one of their name: no list for them.
  struct Children {
    xmlNode* first = nullptr;
    std::vector<xmlNode*> more;
  };
  Key ChildKey(const xmlNode* parent, const std::string& name, const std::string& ns) const {
    return {parent, xmlDictLookup(doc->dict, X(name), -1), ns.empty() ? nullptr : xmlDictLookup(doc->dict, X(ns), -1)};
  }
  std::unordered_map<Key, Children, KeyHash> children;

  xmlNode* NewElement(xmlNode* parent, const std::string& name, const std::string& N, const std::string& plainPath) {
    if (!ValidName(name)) throw EzelXSDException::CreateFmt("Nome de elemento inválido: \"%s\"", {name});
    xmlNode* element = xmlNewDocNode(doc.get(), nullptr, X(name), nullptr);
    if (streaming && parent->last != nullptr && parent->last->type == XML_ELEMENT_NODE) Close(parent->last);
    xmlAddChild(parent, element);
    const Key key = ChildKey(parent, name, N);
    Children& same = children[key];
    if (same.first == nullptr) {
      if (streaming) keysUnder[parent].push_back(key);
      same.first = element;
    } else {
      same.more.push_back(element);
    }
    const xsd::ReadForm* form = FormAt(plainPath);
    if (xmlNs* asRead = form != nullptr ? DeclareAsRead(element, *form, N) : nullptr) {
      xmlSetNs(element, asRead);
      return element;
    }
    if (N.empty()) {
      // Out of an inherited default namespace.
      xmlNs* inherited = xmlSearchNs(doc.get(), element, nullptr);
      if (inherited != nullptr && inherited->href != nullptr && inherited->href[0] != 0) {
        xmlNewNs(element, BAD_CAST "", nullptr);
      }
      return element;
    }
    std::string prefix;
    if (builder.UseNamespacePrefixes()) {
      prefix = builder.GetXPathNodePrefix(plainPath, true);
      if (!prefix.empty()) prefix.pop_back();
    }
    xmlNs* ns = xmlSearchNs(doc.get(), element, prefix.empty() ? nullptr : X(prefix));
    if (ns == nullptr || ns->href == nullptr || N != reinterpret_cast<const char*>(ns->href)) {
      // Prefixed namespaces are declared once, on the root element (unless
      // the element was read: its own declarations stand as they were).
      xmlNode* holder = builder.UseNamespacePrefixes() && form == nullptr &&
                                xmlSearchNs(doc.get(), root, prefix.empty() ? nullptr : X(prefix)) == nullptr
                            ? root
                            : element;
      ns = NamespaceOn(holder, N, prefix);
    }
    xmlSetNs(element, ns);
    return element;
  }

  // A namespace for attributes: a prefixed declaration of it on the root,
  // made with the main schema's prefix for it ("ns" when it gives none) the
  // first time, under a prefix no element in the document uses.
  xmlNs* AttributeNs(const std::string& ns) {
    for (xmlNs* declared = root->nsDef; declared != nullptr; declared = declared->next) {
      if (declared->prefix != nullptr && declared->href != nullptr &&
          ns == reinterpret_cast<const char*>(declared->href)) {
        return declared;
      }
    }
    std::string base;
    if (builder.XmlSchemas().Count() > 0) base = builder.XmlSchemas().Items(0)->NamedPrefixOf(ns);
    if (base.empty() || !ValidName(base)) base = "ns";
    std::string prefix = base;
    for (int n = 2; usedPrefixes.count(prefix) > 0 || xmlSearchNs(doc.get(), root, X(prefix)) != nullptr; ++n) {
      prefix = base + std::to_string(n);
    }
    usedPrefixes.insert(prefix);
    return xmlNewNs(root, X(ns), X(prefix));
  }
  std::unordered_set<std::string> usedPrefixes;  // by attributes

  // A new declaration of the namespace on the node, under the prefix; when
  // the node already binds that prefix otherwise (as read), as the default
  // namespace of the element instead.
  xmlNs* NamespaceOn(xmlNode* node, const std::string& N, const std::string& prefix) {
    xmlNs* ns = xmlNewNs(node, X(N), prefix.empty() ? nullptr : X(prefix));
    if (ns == nullptr && !prefix.empty()) ns = xmlNewNs(node, X(N), nullptr);
    if (ns == nullptr) Unknown();
    return ns;
  }

  std::string IndexedPath(TZelXSDClientDataSet* ds) {
    if (ds->XPath().empty()) return {};
    std::string path = ds->XPath() + "[" + std::to_string(ds->RecNo()) + "]";
    if (data::TDataSource* source = ds->MasterSource()) {
      if (auto* master = dynamic_cast<TZelXSDClientDataSet*>(source->DataSet())) {
        path = IndexedPath(master) + Below(path, master->XPath());
      }
    }
    return path;
  }

  void PercorreXPath(const std::string& DsPath, const std::string& FieldPath, data::TField& Field,
                     TZelXSDClientDataSet* DataSet) {
    const std::string value = Field.AsString();
    // libxml2 would write the bytes as they are, into a document no parser reads.
    if (!codepage::IsValidUtf8(value)) {
      throw EzelXSDException::CreateFmt("Texto que não é UTF-8 válido no campo %s [%s] do dataset %s.",
                                        {Field.FieldName(), Field.DisplayLabel(), DataSet->Name()});
    }
    // libxml2 would drop them or write a document no parser reads.
    if (xsd::NonXmlCharAt(value) != std::string::npos) {
      throw EzelXSDException::CreateFmt("Caractere que o XML não aceita no campo %s [%s] do dataset %s.",
                                        {Field.FieldName(), Field.DisplayLabel(), DataSet->Name()});
    }
    PercorreXPath(DsPath, FieldPath, value, DataSet);
  }

  void PercorreXPath(const std::string& DsPath, const std::string& FieldPath, const std::string& V,
                     TZelXSDClientDataSet* DataSet) {
    std::string indexed = FieldPath, plain = FieldPath;
    if (!DsPath.empty()) {
      std::string rest = Below(FieldPath, DsPath);
      indexed = IndexedPath(DataSet) + rest;
      plain = DsPath + rest;
    }
    const std::vector<std::string> S = SplitSteps(indexed);
    const std::vector<std::string> P = SplitSteps(plain);
    if (S.size() != P.size()) Unknown();
    xmlNode* parent = nullptr;
    for (std::size_t i = 0; i < S.size(); ++i) {
      const std::string plainPath = JoinSteps(P, i);
      const bool attribute = P[i].starts_with("@");
      const std::string N = builder.GetXPathNamespace(plainPath);
      xmlNode* node = Find(parent, S[i], N, i == 0);
      if (node == nullptr) {
        xmlNode* holder = i == 0 ? root : parent;
        if (holder == nullptr) Unknown();
        if (attribute && N.empty()) {
          CreateAttr(holder, StepLocalName(P[i]), V);
        } else if (attribute) {
          const std::string name = StepLocalName(P[i]);
          if (!ValidName(name)) throw EzelXSDException::CreateFmt("Nome de atributo inválido: \"%s\"", {name});
          xmlSetNsProp(holder, AttributeNs(N), X(name), X(V));
        } else {
          xmlNode* element = NewElement(holder, StepLocalName(P[i]), N, plainPath);
          if (i + 1 == S.size()) xmlNodeAddContent(element, X(V));
        }
        node = Find(holder, S[i], N, false);
        if (node == nullptr) Unknown();
      } else if (i + 1 == S.size() && !attribute && node->children == nullptr && !V.empty()) {
        // The element of a record of a repeating value, made empty when the
        // record began: the value fills it (nothing is overwritten).
        xmlNodeAddContent(node, X(V));
      }
      parent = node;
    }
  }

  // The detail a link stands for: the dataset at the link's place, else
  // (a path set by hand) the dataset named by its last step.
  TZelXSDClientDataSet* Detail(const std::string& linkPath) {
    const TzelXsdDatasetList& list = builder.DataSetList();
    for (int i = 0; i < list.Count(); ++i) {
      if (list[i]->XPath() == linkPath) return list[i];
    }
    std::size_t slash = linkPath.rfind('/');
    return builder.GetDataSetByName(slash == std::string::npos ? linkPath : linkPath.substr(slash + 1));
  }

  void PercorreDataSet(TZelXSDClientDataSet* DataSet) {
    if (DataSet == nullptr) throw EzelXSDException("DataSet deve estar instanciado.");
    const auto& groups = DataSet->GroupElements();
    for (DataSet->First(); !DataSet->Eof(); DataSet->Next()) {
      factory.CheckBeforeReadRecord(*DataSet);
      // Every record of a detail is an element, also an empty one.
      if (!DataSet->XPath().empty()) PercorreXPath(DataSet->XPath(), DataSet->XPath(), std::string(), DataSet);
      std::size_t nextGroup = 0;
      // Group elements whose place comes before field `place`: the required
      // ones, and those the record holds.
      const auto writeGroups = [&](int place) {
        for (; nextGroup < groups.size() && groups[nextGroup].place <= place; ++nextGroup) {
          const auto& group = groups[nextGroup];
          if (group.required || DataSet->Present(group.path)) {
            PercorreXPath(DataSet->XPath(), group.path, std::string(), DataSet);
          }
        }
      };
      int place = -1;
      for (data::TField* field : DataSet->Fields()) {
        writeGroups(++place);
        if (dynamic_cast<TZelHandleField*>(field) != nullptr) continue;
        IzelXSDField* xsdField = AsXSDField(field);
        if (xsdField == nullptr || xsdField->GetXPath().Count() == 0) {
          throw EzelXSDException::CreateFmt("XPath para o campo \"%s\" está vazio.", {field->FieldName()});
        }
        const TStringList& paths = xsdField->GetXPath();
        if (dynamic_cast<TZelFieldLink*>(field) != nullptr) {
          TZelXSDClientDataSet* detail = Detail(paths[paths.Count() - 1]);
          // A link back to a dataset being written would never end.
          if (detail != nullptr && std::find(walking.begin(), walking.end(), detail) != walking.end()) {
            throw EzelXSDException::CreateFmt("DataSet \"%s\" contém a si mesmo.", {detail->Name()});
          }
          walking.push_back(DataSet);
          PercorreDataSet(detail);
          walking.pop_back();
          continue;
        }
        if (!xsdField->GetGenerateFieldInXML()) continue;
        int chosen = 0;
        factory.CheckBeforeGenerateNode(*field, chosen);
        PercorreXPath(DataSet->XPath(), paths[chosen], *field, DataSet);
      }
      writeGroups(static_cast<int>(DataSet->Fields().size()));
    }
  }
  std::vector<TZelXSDClientDataSet*> walking;  // the datasets being written, outermost first

  // The document is written out as it is made: an element once a later
  // sibling begins, as nothing but a path back into it can change it then.
  // The tree holds the elements still open, from the root down; each keeps
  // the text of its closed children. A path back into a closed element
  // takes the text back into the tree, and the rest is made in the tree.
  bool streaming = true;
  std::unordered_map<const xmlNode*, std::string> written;
  std::unordered_map<const xmlNode*, std::vector<Key>> keysUnder;  // an open element's children's keys
  xmlNode closed{};  // stands for a closed element in the index of children

  // The element's text: as libxml2 writes it, its closed children's text
  // where they stood (before its open child, which is closed first).
  std::string Text(xmlNode* element) {
    if (element->last != nullptr && element->last->type == XML_ELEMENT_NODE) Close(element->last);
    auto it = written.find(element);
    if (it == written.end()) return xsd::Dump(doc.get(), element);
    std::string inner = std::move(it->second);
    written.erase(it);
    // A mark where the children go: text and attribute values are written
    // with "<" escaped, so the last "<z/>" is the mark.
    xmlNode* mark = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "z", nullptr);
    if (mark == nullptr) throw std::bad_alloc();
    xmlAddChild(element, mark);
    const std::string around = xsd::Dump(doc.get(), element);
    xmlUnlinkNode(mark);
    xmlFreeNode(mark);
    const std::size_t at = around.rfind("<z/>");
    if (at == std::string::npos) Unknown();
    inner.insert(0, around, 0, at);
    inner.append(around, at + 4);
    return inner;
  }

  // An element's key in the index of children, from its name and namespace.
  Key KeyOf(const xmlNode* element) const {
    return ChildKey(
        element->parent, reinterpret_cast<const char*>(element->name),
        element->ns != nullptr && element->ns->href != nullptr ? reinterpret_cast<const char*>(element->ns->href) : "");
  }

  void Close(xmlNode* element) {
    std::string text = Text(element);
    xmlNode* parent = element->parent;
    std::string& into = written[parent];
    if (into.size() < text.size()) {
      text.insert(0, into);
      into = std::move(text);
    } else {
      into += text;
    }
    // Its place in the index of children now stands for a closed element.
    auto it = children.find(KeyOf(element));
    if (it == children.end()) Unknown();
    if (it->second.first == element) {
      it->second.first = &closed;
    } else {
      auto more = std::find(it->second.more.rbegin(), it->second.more.rend(), element);
      if (more == it->second.more.rend()) Unknown();
      *more = &closed;
    }
    if (auto under = keysUnder.find(element); under != keysUnder.end()) {
      for (const Key& k : under->second) children.erase(k);
      keysUnder.erase(under);
    }
    xmlUnlinkNode(element);
    xmlFreeNode(element);
  }

  // The closed elements' text read back into the tree, below the open ones,
  // and the index of children made again from the tree.
  void TakeBack() {
    streaming = false;
    for (xmlNode* open = root; open != nullptr;
         open = open->last != nullptr && open->last->type == XML_ELEMENT_NODE ? open->last : nullptr) {
      auto it = written.find(open);
      if (it == written.end()) continue;
      const std::string text = std::move(it->second);
      written.erase(it);
      xmlNode* list = nullptr;
      // The writer's own text: no network, no entity, any size.
      if (xmlParseInNodeContext(open, text.data(), static_cast<int>(text.size()),
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE,
                                &list) != XML_ERR_OK) {
        xmlFreeNodeList(list);
        Unknown();
      }
      xmlNode* openChild = open->last;
      while (list != nullptr) {
        xmlNode* next = list->next;
        list->next = list->prev = nullptr;
        xmlAddPrevSibling(openChild, list);
        list = next;
      }
    }
    written.clear();
    keysUnder.clear();
    children.clear();
    std::vector<xmlNode*> pending{root};
    while (!pending.empty()) {
      xmlNode* parent = pending.back();
      pending.pop_back();
      for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        Children& same = children[KeyOf(child)];
        (same.first == nullptr ? same.first : same.more.emplace_back()) = child;
        pending.push_back(child);
      }
    }
  }

  std::string Document(const std::string& header) {
    std::string text = streaming ? Text(root) : xsd::Dump(doc.get(), root);
    text.insert(0, header);
    return text;
  }
};

TzelConvertFactory::TzelConvertFactory(TzelCustomXsdDataset* aCustomXsdDataset)
    : FFileContent(std::make_shared<const std::string>()), FCustomXsdDataSet(aCustomXsdDataset) {}

void TzelConvertFactory::SetSharedContent(std::shared_ptr<const std::string> aValue) {
  FFileContent = aValue ? std::move(aValue) : std::make_shared<const std::string>();
}

TzelConvertFactory::~TzelConvertFactory() = default;

std::unique_ptr<TzelConvertFactory> TzelConvertFactory::GetActionFactory(TzelFileType aType,
                                                                         TzelCustomXsdDataset* aCustomXsdDataset) {
  switch (aType) {
    case ftTx2: return std::make_unique<TZelConvertTx2ToDataSet>(aCustomXsdDataset);
    case ftXml: return std::make_unique<TZelConvertXMLToDataSet>(aCustomXsdDataset);
    default: return nullptr;
  }
}

void TzelConvertFactory::CheckXsdDs(const TzelCustomXsdDataset* aCustomXsdDataset, std::string_view aName) {
  if (aCustomXsdDataset == nullptr) throw EzelXSDException("Lista de datasets não está criada ou atribuída.");
  if (!aCustomXsdDataset->DataSetsGerados()) throw EzelXSDException("Datasets não foram gerados.");
  if (aCustomXsdDataset->DataSetList().Count() == 0) throw EzelXSDException("Não há datasets na lista.");
  if (aName.empty() || aCustomXsdDataset->IgnoreUnknownElements()) return;
  if (aCustomXsdDataset->GetDataSetByName(aName) == nullptr) {
    throw EzelXSDException::CreateFmt("DataSet \"%s\" não encontrado na lista.", {aName});
  }
}

void TzelConvertFactory::FeedMaps() {
  if (FCustomXsdDataSet == nullptr || FCustomXsdDataSet->MappingFileName().empty()) return;
  FMapping.LoadMapping(FCustomXsdDataSet->MappingFileName());
  FMapping.ReadSectionValues("comandos", FComandsList);
  const std::string root = FCustomXsdDataSet->DsPrincipal() != nullptr ? FCustomXsdDataSet->DsPrincipal()->Name() : "";
  FMapping.ReadSectionValues(root, FFieldsList);
  for (TStringList* list : {static_cast<TStringList*>(&FComandsList), &FFieldsList}) {
    for (int i = 0; i < list->Count(); ++i) (*list)[i] = xsd::Lower((*list)[i]);
  }
}

struct TzelConvertFactory::Marca {
  std::vector<std::pair<std::weak_ptr<TZelXSDClientDataSet>, int>> handles;
  std::shared_ptr<xsd::ReadForms> forms;
};

std::shared_ptr<TzelConvertFactory::Marca> TzelConvertFactory::Marcar() const {
  auto marca = std::make_shared<Marca>();
  marca->forms = FReadForms;
  if (FCustomXsdDataSet == nullptr) return marca;
  const TzelXsdDatasetList& list = FCustomXsdDataSet->DataSetList();
  for (int i = 0; i < list.Count(); ++i) marca->handles.emplace_back(list.Shared(i), list[i]->LastHandle());
  return marca;
}

void TzelConvertFactory::Desfazer(const Marca& aMarca) {
  FReadForms = aMarca.forms;
  // Details first: their pending records go before their masters move.
  for (auto it = aMarca.handles.rbegin(); it != aMarca.handles.rend(); ++it) {
    if (auto ds = it->first.lock()) ds->DropSince(it->second);
  }
}

void TzelConvertFactory::CheckBeforeReadRecord(TZelXSDClientDataSet& DataSet) {
  if (FCustomXsdDataSet->OnBeforeReadRecord()) {
    FCustomXsdDataSet->OnBeforeReadRecord()(DataSet);
    return;
  }
  for (data::TField* field : DataSet.Fields()) {
    if (dynamic_cast<TZelHandleField*>(field) || dynamic_cast<TZelFieldLink*>(field)) continue;
    if (IzelXSDField* xsdField = AsXSDField(field)) xsdField->SetGenerateFieldInXML(true);
  }
}

void TzelConvertFactory::CheckBeforeGenerateNode(data::TField& Field, int& ChosenPath) {
  ChosenPath = 0;
  const int count = AsXSDField(&Field)->GetXPath().Count();
  if (!FCustomXsdDataSet->OnBeforeGenerateNode()) {
    if (count >= 2) throw EzelXSDException::CreateFmt("Campo \"%s\" possui mais de um XPath.", {Field.FieldName()});
    return;
  }
  FCustomXsdDataSet->OnBeforeGenerateNode()(Field, ChosenPath);
  if (ChosenPath == -1) {
    throw EzelXSDException::CreateFmt("XPath não escolhido para o campo \"%s\".", {Field.FieldName()});
  }
  if (ChosenPath < 0 || ChosenPath >= count) {
    throw EzelXSDException::CreateFmt("XPath escolhido para o campo \"%s\" inexistente.", {Field.FieldName()});
  }
}

std::string TzelConvertFactory::GeraXMLEnvio() {
  CheckXsdDs(FCustomXsdDataSet, "");
  TzelXsdEmUso::Entrada entrada(EmUso());
  TzelXsdEmUso::Percurso percurso(EmUso(), false);
  Writer writer{*this, *FCustomXsdDataSet, nullptr, nullptr, {}, {}, {}, true, {}, {}, {}};
  writer.Root();
  writer.PercorreDataSet(FCustomXsdDataSet->DsPrincipal());
  return writer.Document(FCustomXsdDataSet->XMLHeader());
}

// XML reader -----------------------------------------------------------------

// The input checked by its setter waits for the next PopulaDataSet, which
// reads it again element by element (a tree would be many times the text).
// Read again later, the input is read again from where it came.
struct TZelConvertXMLToDataSet::Doc {
  bool pending = false;  // checked, not yet read into the datasets
  // The text waiting (shared with whoever gave it: never copied here).
  std::shared_ptr<const std::string> text;
  bool fromFile = false;
  bool parsedContent = false;  // FFileContent checked without failure
  void Drop() {
    pending = false;
    text.reset();
  }
};

// The elements being read, outermost first.
struct TZelConvertXMLToDataSet::Elements : zel::xml::ElementSink {
  struct Open {
    std::string path;                    // of the element
    std::string base;                    // of what it holds
    TZelXSDClientDataSet* ds = nullptr;  // the record it began
    TZelXSDClientDataSet* saved = nullptr;
    bool leaf = true;            // no element inside (yet)
    bool pendingRecord = false;  // `ds`'s record not begun yet (an empty root has none)
  };
  explicit Elements(TZelConvertXMLToDataSet& aReader) : reader(aReader) {}
  void Start(_xmlNode* element) override { reader.SetarCampos(element); }
  void End(_xmlNode* element) override {
    reader.FechaCampos(element);
    open.pop_back();
  }
  TZelConvertXMLToDataSet& reader;
  std::vector<Open> open;
};

TZelConvertXMLToDataSet::TZelConvertXMLToDataSet(TzelCustomXsdDataset* aCustomXsdDataset)
    : TzelConvertFactory(aCustomXsdDataset), FXml(std::make_unique<Doc>()) {}

TZelConvertXMLToDataSet::~TZelConvertXMLToDataSet() = default;

void TZelConvertXMLToDataSet::SetFileName(const std::string& aValue) {
  TzelXsdEmUso::Entrada entrada(EmUso());
  FFileName = aValue;
  if (aValue.empty()) return;
  // Bytes as they are: the document's own declaration says its encoding.
  auto text = std::make_shared<const std::string>(fs::ReadFile(ExpandPath(aValue)));
  xsd::Stream(*text, nullptr);
  FXml->Drop();
  FXml->pending = true;
  FXml->text = std::move(text);
  FXml->fromFile = true;
  FXml->parsedContent = false;
}

void TZelConvertXMLToDataSet::SetSharedContent(std::shared_ptr<const std::string> aValue) {
  TzelXsdEmUso::Entrada entrada(EmUso());
  if (!aValue) aValue = std::make_shared<const std::string>();
  // The text read last, given again (as the component does before every
  // use, writing included), is known to parse: it is checked when read.
  if (!FXml->fromFile && FXml->parsedContent && !aValue->empty() &&
      (aValue == FFileContent || *aValue == *FFileContent)) {
    FFileContent = std::move(aValue);
    return;
  }
  FXml->parsedContent = false;
  FFileContent = aValue;
  FXml->fromFile = false;
  if (aValue->empty()) {
    FXml->Drop();
    return;
  }
  // A text waiting to be read stays so while another one fails.
  xsd::Stream(*aValue, nullptr);
  FXml->Drop();
  FXml->pending = true;
  FXml->text = std::move(aValue);
  FXml->parsedContent = true;
}

std::string TZelConvertXMLToDataSet::GeraXMLEnvio() {
  TzelXsdEmUso::Entrada entrada(EmUso());
  FXml->Drop();  // read again when read again
  return TzelConvertFactory::GeraXMLEnvio();
}

TZelXSDClientDataSet* TZelConvertXMLToDataSet::DatasetNode(std::string_view Name) const {
  const TzelXsdDatasetList& list = FCustomXsdDataSet->DataSetList();
  for (int i = 0; i < list.Count(); ++i) {
    if (list[i]->Name() == Name) return list[i];
  }
  return nullptr;
}

void TZelConvertXMLToDataSet::PopulaDataSet() {
  if (FCustomXsdDataSet == nullptr || FCustomXsdDataSet->DataSetList().Count() == 0) {
    throw EzelXSDException("Dataset ainda não foi criado");
  }
  TzelXsdEmUso::Entrada entrada(EmUso());
  std::shared_ptr<const std::string> text;
  if (FXml->pending) {
    text = FXml->text;
  } else if (FXml->fromFile && !FFileName.empty()) {
    text = std::make_shared<const std::string>(fs::ReadFile(ExpandPath(FFileName)));
  } else if (!FXml->fromFile && !FFileContent->empty()) {
    text = FFileContent;
  }
  struct Release {
    Doc& doc;
    ~Release() { doc.Drop(); }
  } release{*FXml};
  if (!text) throw EzelXSDException("XML está vazio.");
  // A text that fails half-way would leave half its records.
  if (!FXml->pending) xsd::Stream(*text, nullptr);
  Elements elements(*this);
  FElements = &elements;
  // A read that fails leaves the datasets as they were before it.
  const std::shared_ptr<Marca> marca = Marcar();
  try {
    TzelXsdEmUso::Percurso percurso(EmUso(), false);
    xsd::Stream(*text, &elements);
  } catch (...) {
    FElements = nullptr;
    FDsAtual = nullptr;
    FAssigned.clear();
    TzelXsdEmUso::Percurso percurso(EmUso(), false);
    Desfazer(*marca);
    throw;
  }
  FElements = nullptr;
  FDsAtual = nullptr;
}

void TZelConvertXMLToDataSet::MapPlaces() {
  FDatasetPlaces.clear();
  FKnownPlaces.clear();
  FFieldPlaces.clear();
  const TzelXsdDatasetList& list = FCustomXsdDataSet->DataSetList();
  for (int i = 0; i < list.Count(); ++i) {
    const auto know = [&](const std::string& path) {
      for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        FKnownPlaces.insert(path.substr(0, slash));
      }
      FKnownPlaces.insert(path);
    };
    if (!list[i]->XPath().empty()) {
      FDatasetPlaces.emplace(list[i]->XPath(), list[i]);
      know(list[i]->XPath());
    }
    // A group named like a dataset is a group where the schema puts it.
    for (const auto& group : list[i]->GroupElements()) know(group.path);
    for (data::TField* field : list[i]->Fields()) {
      IzelXSDField* xsdField = AsXSDField(field);
      if (xsdField == nullptr) {
        throw EzelXSDException::CreateFmt("Campo \"%s\" não é um campo XSD.", {field->FieldName()});
      }
      // Handles and links hold no value of the document.
      const bool value =
          dynamic_cast<TZelHandleField*>(field) == nullptr && dynamic_cast<TZelFieldLink*>(field) == nullptr;
      for (const std::string& path : xsdField->GetXPath().Lines()) {
        know(path);
        // The first field in field order holds the path, as FindFieldByXPath.
        if (value) FFieldPlaces.emplace(xsd::PathKey(list[i], path), field);
      }
    }
  }
}

namespace {
// Whether an element without child elements holds text other than blanks.
bool HoldsText(const xmlNode* element) {
  for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE) continue;
    for (const xmlChar* c = child->content; c != nullptr && *c != 0; ++c) {
      if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') return true;
    }
  }
  return false;
}

std::string ChildPath(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "/" + name;
}
// Steps by namespace and name, as the builder gave them.
std::string AttributePath(const TzelCustomXsdDataset& builder, const std::string& base, xmlAttr* attr) {
  const std::string ns =
      attr->ns != nullptr && attr->ns->href != nullptr ? reinterpret_cast<const char*>(attr->ns->href) : std::string();
  return ChildPath(base, builder.PathStep(base, ns, "@" + std::string(reinterpret_cast<const char*>(attr->name))));
}
}  // namespace

data::TField* TZelConvertXMLToDataSet::FieldAt(const std::string& Path) const {
  auto it = FFieldPlaces.find(xsd::PathKey(FDsAtual, Path));
  return it == FFieldPlaces.end() ? nullptr : it->second;
}

TZelXSDClientDataSet* TZelConvertXMLToDataSet::DatasetAt(_xmlNode* Node, const std::string& Path) const {
  if (Node->parent != nullptr && Node->parent->type == XML_DOCUMENT_NODE) return FCustomXsdDataSet->DsPrincipal();
  if (auto it = FDatasetPlaces.find(Path); it != FDatasetPlaces.end()) return it->second;
  // An element where the schema puts something else is never a record.
  if (FKnownPlaces.count(Path) > 0) return nullptr;
  // A document has one root: a second root record would be written into the
  // first one's elements, and read back as one.
  TZelXSDClientDataSet* named = DatasetNode(xsd::LocalName(Node));
  return named == FCustomXsdDataSet->DsPrincipal() ? nullptr : named;
}

void TZelConvertXMLToDataSet::Assign(data::TField& Field, const std::string& Path, const std::string& Value) {
  // A record holds one value per field: a second one (a repeated sequence or
  // choice around it) would replace the first.
  if (!FAssigned.empty() && !FAssigned.back().insert(&Field).second) {
    throw EzelXSDException::CreateFmt("Elemento \"%s\" repetido: o dataset \"%s\" guarda um valor por registro.",
                                      {Path, FDsAtual->Name()});
  }
  Field.SetAsString(Value);
  if (Value.empty()) FDsAtual->MarkPresent(Path);
}

void TZelConvertXMLToDataSet::SetarAtributo(_xmlNode* Node, const std::string& Path, bool EmptySets) {
  if (FDsAtual == nullptr) return;
  data::TField* field = FieldAt(Path);
  if (field == nullptr) return;
  std::string value = xsd::Text(Node);
  if (value.empty() && !EmptySets) {
    // Sets nothing, but the record holds it.
    FDsAtual->MarkPresent(Path);
    return;
  }
  Assign(*field, Path, value);
}

void TZelConvertXMLToDataSet::SetarCampos(_xmlNode* Node) {
  std::vector<Elements::Open>& open = FElements->open;
  std::string Path;
  if (open.empty()) {
    Path = xsd::LocalName(Node);
    if (FCustomXsdDataSet->DsPrincipal() == nullptr || Path != FCustomXsdDataSet->DsPrincipal()->Name()) {
      throw EzelXSDEmptyParent("Estrutura do XML não corresponde à estrutura da lista de datasets gerada");
    }
    MapPlaces();
    FDsAtual = nullptr;
    FAssigned.clear();
    FReadForms = std::make_shared<xsd::ReadForms>();
  } else {
    Elements::Open& parent = open.back();
    if (parent.pendingRecord) {
      parent.pendingRecord = false;
      BeginRecord(parent.ds);
    }
    if (parent.leaf) {
      parent.leaf = false;
      if (parent.ds == nullptr && FDsAtual != nullptr) FDsAtual->MarkPresent(parent.path);
    }
    Path =
        ChildPath(parent.base, FCustomXsdDataSet->PathStep(parent.base, xsd::NamespaceOf(Node), xsd::LocalName(Node)));
  }
  // The first element read at a path gives the form of all written there.
  const auto keepForm = [&](const std::string& at) {
    if (!FReadForms || FReadForms->byPath.count(at) > 0) return;
    xsd::ReadForm form;
    form.qualified = Node->ns != nullptr && Node->ns->href != nullptr && Node->ns->href[0] != 0;
    if (form.qualified && Node->ns->prefix != nullptr) form.prefix = reinterpret_cast<const char*>(Node->ns->prefix);
    for (const xmlNs* d = Node->nsDef; d != nullptr; d = d->next) {
      form.declarations.emplace_back(d->prefix != nullptr ? reinterpret_cast<const char*>(d->prefix) : "",
                                     d->href != nullptr ? reinterpret_cast<const char*>(d->href) : "");
    }
    FReadForms->byPath.emplace(at, std::move(form));
  };
  Elements::Open element;
  element.path = Path;
  // An empty element is a record too.
  if (TZelXSDClientDataSet* ds = DatasetAt(Node, Path)) {
    // Met by name elsewhere, its content is read at the dataset's place.
    element.base = ds->XPath().empty() ? Path : ds->XPath();
    keepForm(element.base);
    element.ds = ds;
    element.saved = FDsAtual;
    // An empty root holds no record: with none the writer writes just the
    // root, so it reads back as that again. Its record begins with the first
    // thing it holds.
    if (open.empty() && ds == FCustomXsdDataSet->DsPrincipal() && Node->properties == nullptr) {
      element.pendingRecord = true;
      open.push_back(element);
      return;
    }
    open.push_back(element);
    BeginRecord(ds);
    for (xmlAttr* attr = Node->properties; attr != nullptr; attr = attr->next) {
      SetarAtributo(reinterpret_cast<xmlNode*>(attr), AttributePath(*FCustomXsdDataSet, element.base, attr), false);
    }
    return;
  }
  keepForm(Path);
  element.base = Path;
  open.push_back(std::move(element));
}

void TZelConvertXMLToDataSet::BeginRecord(TZelXSDClientDataSet* aDs) {
  FDsAtual = aDs;
  aDs->Append();
  FAssigned.emplace_back();
}

void TZelConvertXMLToDataSet::FechaCampos(_xmlNode* Node) {
  Elements::Open& element = FElements->open.back();
  if (element.pendingRecord) {
    // Blanks, comments and instructions are no content: no record.
    if (!HoldsText(Node)) return;
    element.pendingRecord = false;
    BeginRecord(element.ds);
  }
  if (element.ds != nullptr) {
    // A repeating value: the record's one field holds its text.
    if (element.leaf) {
      if (data::TField* field = FieldAt(element.base)) Assign(*field, element.base, xsd::Text(Node));
    }
    element.ds->Post();
    FAssigned.pop_back();
    FDsAtual = element.saved;
    return;
  }
  if (element.leaf && FDsAtual != nullptr) {
    if (data::TField* field = FieldAt(element.path)) {
      Assign(*field, element.path, xsd::Text(Node));
    } else {
      FDsAtual->MarkPresent(element.path);  // an empty group
    }
  }
  // A value with attributes (simple content) keeps them too; a group's
  // come after what it holds.
  for (xmlAttr* attr = Node->properties; attr != nullptr; attr = attr->next) {
    SetarAtributo(reinterpret_cast<xmlNode*>(attr), AttributePath(*FCustomXsdDataSet, element.path, attr), true);
  }
}

// TX2 reader -----------------------------------------------------------------

TZelConvertTx2ToDataSet::TZelConvertTx2ToDataSet(TzelCustomXsdDataset* aCustomXsdDataset)
    : TzelConvertFactory(aCustomXsdDataset) {
  FeedMaps();
}

void TZelConvertTx2ToDataSet::SetFileName(const std::string& aValue) {
  TzelXsdEmUso::Entrada entrada(EmUso());
  FFileName = aValue;
  FTxt2File.Clear();
  const std::string full = ExpandPath(aValue);
  // Something else at the name (a FIFO, a folder) is there: the read refuses it saying what it is.
  if (aValue.empty() || !fs::Exists(full)) {
    throw EzelXSDException::CreateFmt("Arquivo %s não encontrado", {aValue});
  }
  try {
    FTxt2File.SetText(codepage::DecodeFileText(fs::ReadFile(full), "o arquivo " + full));
  } catch (const EzelXSDException&) {
    throw;
  } catch (const Exception& e) {
    throw EzelXSDException(e.what());
  }
}

void TZelConvertTx2ToDataSet::SetSharedContent(std::shared_ptr<const std::string> aValue) {
  TzelXsdEmUso::Entrada entrada(EmUso());
  if (!aValue) aValue = std::make_shared<const std::string>();
  FTxt2File.SetText(*aValue);
  FFileContent = std::move(aValue);
}

void TZelConvertTx2ToDataSet::PopulaDataSet() {
  if (FTxt2File.Count() == 0) throw EzelXSDException("Arquivo Tx2 não atribuído.");
  if (FCustomXsdDataSet->MappingFileName().empty()) throw EzelXSDException("Arquivo de mapeamento não atribuído.");
  TzelXsdEmUso::Entrada entrada(EmUso());
  TzelXsdEmUso::Percurso percurso(EmUso(), false);
  // A read that fails leaves the datasets as they were before it.
  const std::shared_ptr<Marca> marca = Marcar();
  try {
    Populate();
  } catch (...) {
    Desfazer(*marca);
    throw;
  }
}

void TZelConvertTx2ToDataSet::Populate() {
  int first = 0;
  while (first < FTxt2File.Count() && FComandsList.IndexOfValue(FTxt2File[first]) < 0) ++first;
  if (first == FTxt2File.Count()) throw EzelXSDException("Nenhum comando encontrado no arquivo Tx2.");
  constexpr int kNone = -2;
  int position = kNone;
  for (int i = first; i < FTxt2File.Count(); ++i) {
    const std::string& line = FTxt2File[i];
    if (xsd::Trim(line).empty()) continue;
    try {
      if (int command = FComandsList.IndexOfValue(line); command >= 0) {
        position = SetDataSetCommand(command);
        continue;
      }
      std::size_t eq = line.find('=');
      const std::string name = eq == std::string::npos ? std::string() : line.substr(0, eq);
      if (xsd::IndexOfName(FFieldsList.Lines(), xsd::Lower(name)) >= 0) {
        if (position == kNone) throw EzelXSDException("Campo não pode ser gravado sem atribuir um comando antes.");
        // Lines after a command for an ignored dataset go nowhere.
        if (position >= 0) SetFieldValue(position, line);
      } else if (!FCustomXsdDataSet->IgnoreUnknownElements()) {
        throw EzelXSDException::CreateFmt("Campo inválido: %s\rLinha %d", {name, i + 1});
      }
    } catch (const EzelXSDEmptyParent& e) {
      throw EzelXSDTx2EmptyParent("Erro ao carregar o arquivo Tx2: \r\n" + e.Message());
    }
  }
}

int TZelConvertTx2ToDataSet::SetDataSetCommand(int Index) {
  const std::string& line = FComandsList[Index];
  const std::string name = line.substr(0, line.find('='));
  const std::string dataset = name.substr(0, name.find('.'));
  const std::string action = ReplaceAll(name, dataset + ".", "");
  CheckXsdDs(FCustomXsdDataSet, dataset);
  TZelXSDClientDataSet* ds = FCustomXsdDataSet->GetDataSetByName(dataset);
  if (ds == nullptr) return -1;
  if (action == "insert") {
    ds->Append();
  } else if (action == "post") {
    ds->Post();
  }
  return FCustomXsdDataSet->DataSetList().IndexOf(ds);
}

bool TZelConvertTx2ToDataSet::SetFieldValue(int DataSetIndex, const std::string& Line) {
  CheckXsdDs(FCustomXsdDataSet, "");
  const std::string name = xsd::Trim(Line.substr(0, Line.find('=')));
  const std::string value = ReplaceAll(Line, name + "=", "");
  TZelXSDClientDataSet* ds = FCustomXsdDataSet->DataSetList()[DataSetIndex];
  data::TField* field = ds->FindField(name);
  if (field == nullptr) {
    throw EzelXSDException::CreateFmt("Campo \"%s\" não encontrado no DataSet \"%s\".", {name, ds->Name()});
  }
  field->SetAsString(value);
  return true;
}

}  // namespace zel::gov
