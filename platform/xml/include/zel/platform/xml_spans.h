// Where the elements of an XML text lie, as written: for code that must hand
// a document back byte for byte except where it changed (a signature filled
// in, a secret masked), after the parser has accepted the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "zel/platform/xml_export.h"

namespace zel::xml {

struct ElementSpan {
  std::size_t begin = 0;                                       // the "<" of its start tag
  std::size_t contentBegin = 0;                                // past the start tag's ">"
  std::size_t contentEnd = 0;                                  // the "<" of its end tag (contentBegin for "<e/>")
  std::size_t end = 0;                                         // past its end tag's ">" (contentBegin for "<e/>")
  std::string_view name;                                       // its qualified name as written
  bool Empty() const noexcept { return contentBegin == end; }  // written "<e/>"
};

// The qualified name (element or attribute) that starts at `at` in a text,
// as written; empty when none does.
ZEL_XML_EXPORT std::string_view NameAt(std::string_view xml, std::size_t at);

// The elements of a text the parser has accepted, in document order (that of
// a preorder walk of its tree). Nothing when the text holds what this reader
// does not follow (a DOCTYPE) or its tags do not pair up.
ZEL_XML_EXPORT std::optional<std::vector<ElementSpan>> ElementSpans(std::string_view xml);

}  // namespace zel::xml
