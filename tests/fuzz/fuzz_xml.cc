// XML utilities: parsing, XPath, attributes, schema validation and
// CompressXml take any document and any expression without a fault; the
// compressed form of a well-formed document is well-formed, on one line, and
// compresses to itself. A document read in its declared encoding comes out
// as well-formed UTF-8; a refusal has a Portuguese reason. The places of
// the elements as written agree with the parser's tree.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zel/platform/codepage.h"
#include "zel/platform/xml.h"
#include "zel/platform/xml_spans.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // A byte of options, then the XPath expression up to a line feed, then the
  // document, so that plain XML files make useful seeds.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const unsigned options = input.empty() ? 0u : static_cast<unsigned char>(input[0]);
  const std::size_t lineEnd = std::min(input.find('\n', 1), input.size());
  const std::string xpath = input.size() > 1 ? input.substr(1, lineEnd - 1) : std::string();
  const std::string xml = lineEnd < input.size() ? input.substr(lineEnd + 1) : std::string();
  const std::string ns = (options & 1u) ? "xmlns:c=\"http://www.fazenda.sp.gov.br/sat\"" : "";
  const bool textContent = (options & 2u) != 0;
  const int index = static_cast<int>((options >> 2) & 3u) - 1;
  const bool validate = (options & 16u) != 0;
  zel::govx::IUtils& utils = zel::fuzz::Utils();

  try {
    std::string value;
    utils.XPathSelectSingleNode(xml, xpath, value, ns, textContent);
    std::vector<std::string> nodes;
    utils.XPathSelectNodes(xml, xpath, nodes, ns, textContent);
  } catch (const zel::Exception&) {
  }
  try {
    utils.GetXMLAttributeByIndex(xml, ns, index);
  } catch (const zel::Exception&) {
  }
  if (validate) {
    try {
      utils.ValidateSchema(xml, "", std::string(ZEL_SOURCE_DIR) + "tests/cfesat/data/Esquemas/EnviarDadosVenda.xsd");
    } catch (const zel::Exception&) {
    }
  }
  try {
    const std::string utf8 = zel::xml::DocumentTextUtf8(xml);
    zel::fuzz::Check(zel::codepage::IsValidUtf8(utf8), "DocumentTextUtf8 gave text that is not UTF-8", utf8);
    zel::fuzz::Check(zel::fuzz::WellFormed(utf8), "DocumentTextUtf8 gave XML that is not well-formed", utf8);
  } catch (const zel::xml::ParseError& e) {
    zel::fuzz::Check(!zel::xml::PortugueseReason(e).empty(), "no reason for a refused document", xml);
  }
  // A UTF-8 text the parser takes without a DOCTYPE: the element places as
  // written name the tree's elements in its order, each from its own start
  // tag to its own end tag.
  try {
    zel::xml::ParseOptions parse;
    parse.refuseDoctype = true;
    parse.encoding = "UTF-8";
    parse.libxml = XML_PARSE_IGNORE_ENC;
    const zel::xml::DocPtr doc = zel::xml::ParseXml(xml, parse);
    const std::optional<std::vector<zel::xml::ElementSpan>> spans = zel::xml::ElementSpans(xml);
    zel::fuzz::Check(spans.has_value(), "ElementSpans refused a document the parser took", xml);
    std::vector<std::string> names;
    std::vector<xmlNode*> pending{xmlDocGetRootElement(doc.get())};
    while (!pending.empty()) {
      xmlNode* node = pending.back();
      pending.pop_back();
      names.push_back((node->ns != nullptr && node->ns->prefix != nullptr
                           ? std::string(reinterpret_cast<const char*>(node->ns->prefix)) + ":"
                           : std::string()) +
                      reinterpret_cast<const char*>(node->name));
      std::vector<xmlNode*> children;
      for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) children.push_back(child);
      }
      pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    zel::fuzz::Check(names.size() == spans->size(), "ElementSpans counted other elements than the parser", xml);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const zel::xml::ElementSpan& e = (*spans)[i];
      const std::string_view whole = std::string_view(xml).substr(e.begin, e.end - e.begin);
      zel::fuzz::Check(e.name == names[i] && whole.starts_with("<" + names[i]) &&
                           (e.Empty() ? whole.ends_with("/>")
                                      : whole.ends_with(">") &&
                                            xml.compare(e.contentEnd, names[i].size() + 2, "</" + names[i]) == 0),
                       "ElementSpans placed an element elsewhere", xml + "\n--\n" + names[i]);
    }
  } catch (const zel::xml::ParseError&) {
  }
  // Streamed, a document is taken or refused as when parsed whole, and its
  // elements come in the tree's order with their attributes.
  {
    const auto describe = [](xmlNode* node) {
      std::string text = reinterpret_cast<const char*>(node->name);
      for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        text += " " + std::string(reinterpret_cast<const char*>(a->name)) + "=" +
                zel::xml::TakeString(xmlNodeGetContent(reinterpret_cast<xmlNode*>(a)));
      }
      return text + "\n";
    };
    std::string whole, streamed;
    bool parsed = true, read = true;
    try {
      const zel::xml::DocPtr doc = zel::xml::ParseXml(xml);
      std::vector<xmlNode*> pending{xmlDocGetRootElement(doc.get())};
      while (!pending.empty()) {
        xmlNode* node = pending.back();
        pending.pop_back();
        whole += describe(node);
        std::vector<xmlNode*> children;
        for (xmlNode* child = node->children; child != nullptr; child = child->next) {
          if (child->type == XML_ELEMENT_NODE) children.push_back(child);
        }
        pending.insert(pending.end(), children.rbegin(), children.rend());
      }
    } catch (const zel::xml::ParseError&) {
      parsed = false;
    }
    struct Names : zel::xml::ElementSink {
      explicit Names(decltype(describe)& d, std::string& t) : describe(d), text(t) {}
      void Start(_xmlNode* element) override { text += describe(element); }
      void End(_xmlNode*) override {}
      decltype(describe)& describe;
      std::string& text;
    } names(describe, streamed);
    try {
      zel::xml::StreamXml(xml, {}, &names);
    } catch (const zel::xml::ParseError&) {
      read = false;
    }
    zel::fuzz::Check(parsed == read, "the streaming reader and the parser disagree on a document", xml);
    zel::fuzz::Check(!parsed || whole == streamed, "the streaming reader saw other elements", xml);
  }
  (void)utils.Unescape(xml);
  (void)utils.RemoveAccents(xml);

  std::string compact;
  try {
    compact = utils.CompressXml(xml);
  } catch (const zel::Exception&) {
    zel::fuzz::Check(!zel::fuzz::WellFormed(xml), "CompressXml refused a well-formed document", xml);
    return 0;
  }
  zel::fuzz::Check(compact.find_first_of("\r\n") == std::string::npos, "CompressXml left a line break", compact);
  zel::fuzz::Check(zel::fuzz::WellFormed(compact), "CompressXml gave XML that is not well-formed", compact);
  std::string twice;
  try {
    twice = utils.CompressXml(compact);
  } catch (const zel::Exception& e) {
    zel::fuzz::Fail("CompressXml refused its own output", compact + "\n" + e.what());
  }
  zel::fuzz::Check(twice == compact, "CompressXml changed its own output", compact + "\n" + twice);
  return 0;
}
