// The model documents of the dataset components (the converter's template
// and the legacy dictionary share one layout): the parts a document defines,
// read through the parser, checked against the parts a component built.
// Parts whose field definitions all have distinct names are checked field
// by field: the size (the last size given before it in the file when it has
// none), the flags (true for "s" only), the kind of node when given, and
// the part's link attributes when the link element has any.
#pragma once

#include <libxml/tree.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zel/platform/dataset.h"
#include "zel/platform/xml.h"

namespace zel::fuzz::model {

inline std::vector<xmlNodePtr> Children(xmlNodePtr node) {
  std::vector<xmlNodePtr> out;
  for (xmlNodePtr c = node != nullptr ? node->children : nullptr; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) out.push_back(c);
  }
  return out;
}

inline bool Has(xmlNodePtr node, const char* name) { return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)); }

inline std::string Attr(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

inline std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

inline bool Decimal(const std::string& text) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The parts as the document defines them, checked against the model's
// parts (each with Name, Fields and the link's getters).
template <typename Field, typename PartList>
void CheckDefinitions(const PartList& list, const std::string& input) {
  zel::xml::DocPtr doc;
  try {
    doc = zel::xml::ParseXml(input);
  } catch (const zel::Exception&) {
    return;
  }
  const std::vector<xmlNodePtr> parts = Children(xmlDocGetRootElement(doc.get()));
  std::map<std::string, int> partNames;
  for (xmlNodePtr p : parts) ++partNames[reinterpret_cast<const char*>(p->name)];
  zel::fuzz::Check(list.size() == parts.size(), "the model has other parts than the document", input);
  int size = 0;
  bool sizesKnown = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string name = reinterpret_cast<const char*>(parts[i]->name);
    auto& part = *list[i];
    zel::fuzz::Check(part.Name() == name, "a part is named otherwise than its node", input + "\n--\n" + part.Name());
    const std::vector<xmlNodePtr> sections = Children(parts[i]);
    const std::vector<xmlNodePtr> definitions = Children(sections.empty() ? nullptr : sections[0]);
    std::set<std::string> names;
    bool distinct = true;
    for (xmlNodePtr d : definitions)
      distinct = distinct && Has(d, "nome") && names.insert(Lower(Attr(d, "nome"))).second;
    for (xmlNodePtr d : definitions) {
      if (Has(d, "tamanho")) {
        sizesKnown = sizesKnown && Decimal(Attr(d, "tamanho"));
        if (sizesKnown) size = std::stoi(Attr(d, "tamanho"));
      }
      if (!distinct || !sizesKnown) continue;
      const std::string nome = Attr(d, "nome");
      zel::data::TField* field = nullptr;
      for (zel::data::TField* f : part.Fields()) {
        if (f->FieldName() == nome) field = f;
      }
      const std::string where = input + "\n--\n" + name + "/" + nome;
      zel::fuzz::Check(field != nullptr, "a field definition has no field", where);
      auto* campo = dynamic_cast<Field*>(field);
      zel::fuzz::Check(campo != nullptr, "a field of the model is of another class", where);
      zel::fuzz::Check(campo->Size() == size, "a field has another size", where + " " + std::to_string(campo->Size()));
      zel::fuzz::Check(campo->Required() == (Attr(d, "requerido") == "s") &&
                           campo->Visible() == (Attr(d, "visible") == "s") &&
                           campo->GetGeraTagVazia() == (Attr(d, "tagvazia") == "s"),
                       "a field's flag is not its definition's", where);
      if (Has(d, "tpnode")) {
        zel::fuzz::Check(campo->GetTpNode() == Attr(d, "tpnode"), "a field's kind of node is not its definition's",
                         where);
      }
    }
    if (sections.size() > 1 && sections[1]->properties != nullptr) {
      zel::fuzz::Check(part.GetXmlMasterSource() == Attr(sections[1], "mastersource") &&
                           part.GetXMLMasterField() == Attr(sections[1], "masterfield") &&
                           part.GetXMLKeyField() == Attr(sections[1], "keyfield"),
                       "a part's link is not its document's", input + "\n--\n" + name);
    }
  }
}

}  // namespace zel::fuzz::model
