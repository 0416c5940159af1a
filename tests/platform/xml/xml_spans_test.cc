// Element places in a text as written.
#include "zel/platform/xml_spans.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <optional>
#include <string>
#include <vector>

#include "zel/platform/xml.h"

namespace zel::xml {
namespace {

// Each element as name, then its text and its content as written.
std::vector<std::string> Described(std::string_view text) {
  // A scan that gives up returns the single entry "(nothing)", so it can't be confused with a text
  // that merely holds no elements, which gives an empty list.
  std::vector<std::string> out;
  const std::optional<std::vector<ElementSpan>> spans = ElementSpans(text);
  if (!spans) return {"(nothing)"};
  for (const ElementSpan& e : *spans) {
    // The offsets are byte positions into text, each end one past the last byte. The closing "|/"
    // tells an empty-element tag from a pair with nothing inside: <e/> gives "e|<e/>||/", while <f
    // ></f > gives "f|<f ></f >|".
    out.push_back(std::string(e.name) + "|" + std::string(text.substr(e.begin, e.end - e.begin)) + "|" +
                  std::string(text.substr(e.contentBegin, e.contentEnd - e.contentBegin)) + (e.Empty() ? "|/" : ""));
  }
  return out;
}

TEST(ElementSpans, ElementsInDocumentOrderAsWritten) {
  // Tag-like bytes are put wherever markup must not be read: in the comment, in both quoted
  // attribute values, in the CDATA section and in the processing instruction. Taking one of them
  // for a tag would add an element or shift an end.
  const std::string text =
      "\xEF\xBB\xBF<?xml version='1.0'?>\r\n<!-- <x> --><ds:a b='>' c=\"/\">t<![CDATA[<y>]]><e/><f ></f >"
      "<?p <z>?></ds:a>\n";
  // Order follows the start tags, so ds:a comes first although it ends last.
  EXPECT_EQ(Described(text), (std::vector<std::string>{
                                 "ds:a|<ds:a b='>' c=\"/\">t<![CDATA[<y>]]><e/><f ></f ><?p <z>?></ds:a>|"
                                 "t<![CDATA[<y>]]><e/><f ></f ><?p <z>?>",
                                 "e|<e/>||/",
                                 "f|<f ></f >|",
                             }));
}

TEST(ElementSpans, WhatItDoesNotFollowGivesNothing) {
  // Each text has one reason to be refused, such as crossed or unclosed tags, an unclosed quote, a
  // name that starts with a digit, or an instruction left open after the root.
  for (const char* text :
       {"<!DOCTYPE a><a/>", "<a><b></a></b>", "<a>", "<a></b>", "</a>", "<a b='>", "<1/>", "<a><!-- </a>", "<a/><?p"}) {
    EXPECT_EQ(ElementSpans(text), std::nullopt) << text;
  }
  // Empty text is a successful scan with no spans, not std::nullopt.
  EXPECT_EQ(ElementSpans("")->size(), 0u);
}

// Whatever the parser takes as the signer and the masking read it (UTF-8, no
// DOCTYPE), the scanner places: the tree's elements, in its order, each from
// its own start tag to its own end tag.
TEST(ElementSpans, PlacesEveryElementOfWhatTheParserTakes) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs inside the strings; a plain literal would end at the first one.
  const std::string texts[] = {
      "<a>x</a>",
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<a\n\tb = '1'\r\n/>",
      "<a b=\"<\" c='\"/>'><!-- </a> --><?p </a>?><![CDATA[</a>]]></a >",
      "<r><obs><![CDATA[1 > 0 <x]]></obs></r>",
      "<x:a xmlns:x=\"urn:x\"><x:b/><b><c></c></b></x:a><!-- after --><?p?> ",
      "<\xC3\xA7\xC3\xA3o>t</\xC3\xA7\xC3\xA3o>",
      // A NUL is no character of XML: not after the root either.
      "<a>x</a>\0<b>"s,
      "<a/>\n\0\0\x01<b x='1'></c>"s,
      "<a/>\0"s,
      "<a>x\0</a>"s,
  };
  for (const std::string& text : texts) {
    ParseOptions options;
    options.refuseDoctype = true;
    options.encoding = "UTF-8";
    // Makes libxml2 disregard the encoding a document declares, so the UTF-8 set above decides.
    options.libxml = XML_PARSE_IGNORE_ENC;
    DocPtr doc;
    try {
      doc = ParseXml(text, options);
    } catch (const ParseError&) {
      // The comparison runs one way: where the parser refuses a text, nothing is asked of the
      // scanner.
      continue;
    }
    std::vector<std::string> tree;
    // Walks the tree with a stack of its own, parents before children.
    std::vector<xmlNode*> pending{xmlDocGetRootElement(doc.get())};
    while (!pending.empty()) {
      xmlNode* node = pending.back();
      pending.pop_back();
      const std::string name = reinterpret_cast<const char*>(node->name);
      // libxml2 keeps prefix and local name apart; they are joined again as "x:b" to match the
      // name as written.
      tree.push_back(node->ns != nullptr && node->ns->prefix != nullptr
                         ? reinterpret_cast<const char*>(node->ns->prefix) + (":" + name)
                         : name);
      std::vector<xmlNode*> children;
      for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) children.push_back(child);
      }
      // Pushed in reverse so that the first child is popped next. For <x:a> with children x:b and
      // b, b goes in first and x:b comes out first.
      pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    const std::optional<std::vector<ElementSpan>> spans = ElementSpans(text);
    ASSERT_TRUE(spans.has_value()) << text;
    std::vector<std::string> placed;
    for (const ElementSpan& e : *spans) {
      const std::string_view whole = std::string_view(text).substr(e.begin, e.end - e.begin);
      // The end tag is compared from contentEnd over the length of "</" plus the name, 3 bytes for
      // "</a". The closing ">" is checked apart because blanks may stand before it, as in "</a >".
      const bool own = whole.starts_with("<" + std::string(e.name)) &&
                       (e.Empty() ? whole.ends_with("/>")
                                  : whole.ends_with(">") &&
                                        text.compare(e.contentEnd, e.name.size() + 2, "</" + std::string(e.name)) == 0);
      placed.push_back(own ? std::string(e.name) : "(elsewhere) " + std::string(e.name));
    }
    EXPECT_EQ(placed, tree) << text;
  }
}

}  // namespace
}  // namespace zel::xml
