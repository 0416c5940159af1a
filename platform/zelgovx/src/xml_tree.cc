#include "zelgovx/xml_tree.h"

#include <algorithm>

#include <libxml/tree.h>

#include "zel/platform/xml.h"

namespace zel::govx {

namespace {

// `inheritsNs`: an ancestor declares a namespace, which the element's own
// XML must then declare too (NodeXml copies it out for that); otherwise the
// element is written where it stands.
void Copy(xmlDoc* doc, xmlNode* node, XmlElement& out, const std::vector<std::string>& keepXmlOf, bool inheritsNs) {
  out.name = zel::xml::ToString(node->name);
  out.inNamespace = node->ns != nullptr;
  for (xmlAttr* a = node->properties; a != nullptr; a = a->next)
    out.attributes.emplace_back(zel::xml::ToString(a->name),
                                zel::xml::TakeString(xmlNodeGetContent(reinterpret_cast<xmlNode*>(a))));
  if (!keepXmlOf.empty() && std::find(keepXmlOf.begin(), keepXmlOf.end(), out.name) != keepXmlOf.end())
    out.xml = inheritsNs ? zel::xml::NodeXml(node) : zel::xml::DumpNode(doc, node);
  // Room for the children at once: a growing list would move every child
  // made so far each time it grows.
  std::size_t elements = 0;
  for (xmlNode* c = node->children; c != nullptr; c = c->next) elements += c->type == XML_ELEMENT_NODE ? 1 : 0;
  out.children.reserve(elements);
  for (xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      out.children.emplace_back();
      Copy(doc, c, out.children.back(), keepXmlOf, inheritsNs || node->nsDef != nullptr);
    } else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      out.ownText += zel::xml::ToString(c->content);
    }
  }
}

void AppendText(const XmlElement& e, std::string& out) {
  out += e.ownText;
  for (const XmlElement& c : e.children) AppendText(c, out);
}

}  // namespace

std::string XmlElement::Text() const {
  if (children.empty()) return ownText;
  std::string out;
  AppendText(*this, out);
  return out;
}

const std::string* XmlElement::Attribute(std::string_view localName) const {
  for (const auto& [n, v] : attributes)
    if (n == localName) return &v;
  return nullptr;
}

const XmlElement* XmlElement::First(std::string_view localName) const {
  if (name == localName) return this;
  for (const XmlElement& c : children)
    if (const XmlElement* f = c.First(localName)) return f;
  return nullptr;
}

XmlElement ReadXmlTree(std::string_view xml, const std::vector<std::string>& keepXmlOf) {
  zel::xml::DocPtr doc = zel::xml::ParseXml(xml);
  XmlElement root;
  Copy(doc.get(), xmlDocGetRootElement(doc.get()), root, keepXmlOf, false);
  return root;
}

}  // namespace zel::govx
