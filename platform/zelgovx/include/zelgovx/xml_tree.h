// A document read once with the utility server's XML reader (network off, no
// entities, no DTD) and kept as plain values, for callers that read many
// values of one document: asking the XPath helpers for each value would parse
// the text again every time.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelgovx/zelgovx_export.h"

namespace zel::govx {

struct ZEL_GOVX_EXPORT XmlElement {
  std::string name;  // local name
  bool inNamespace = false;
  std::vector<std::pair<std::string, std::string>> attributes;  // local name, value; in document order
  std::string ownText;                                          // the element's own text nodes, entities decoded
  std::string xml;  // its XML as the XPath helpers give it, only for the names asked for
  std::vector<XmlElement> children;

  // The text of the element and of all it holds (the XPath string value of
  // an element without mixed content).
  std::string Text() const;
  const std::string* Attribute(std::string_view localName) const;
  // The first element of that local name in document order, this one included.
  const XmlElement* First(std::string_view localName) const;
};

// The root element. `keepXmlOf`: local names whose elements also get `xml`.
// Invalid XML throws EOleException, as the XPath helpers do.
ZEL_GOVX_EXPORT XmlElement ReadXmlTree(std::string_view xml, const std::vector<std::string>& keepXmlOf = {});

}  // namespace zel::govx
