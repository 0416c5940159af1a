// Element places in a text as written.
#include "zel/platform/xml_spans.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zel::xml {
namespace {

// Each element as name, then its text and its content as written.
std::vector<std::string> Described(std::string_view text) {
  std::vector<std::string> out;
  const std::optional<std::vector<ElementSpan>> spans = ElementSpans(text);
  if (!spans) return {"(nothing)"};
  for (const ElementSpan& e : *spans) {
    out.push_back(std::string(e.name) + "|" + std::string(text.substr(e.begin, e.end - e.begin)) + "|" +
                  std::string(text.substr(e.contentBegin, e.contentEnd - e.contentBegin)) + (e.Empty() ? "|/" : ""));
  }
  return out;
}

TEST(ElementSpans, ElementsInDocumentOrderAsWritten) {
  const std::string text =
      "\xEF\xBB\xBF<?xml version='1.0'?>\r\n<!-- <x> --><ds:a b='>' c=\"/\">t<![CDATA[<y>]]><e/><f ></f >"
      "<?p <z>?></ds:a>\n";
  EXPECT_EQ(Described(text), (std::vector<std::string>{
                                 "ds:a|<ds:a b='>' c=\"/\">t<![CDATA[<y>]]><e/><f ></f ><?p <z>?></ds:a>|"
                                 "t<![CDATA[<y>]]><e/><f ></f ><?p <z>?>",
                                 "e|<e/>||/",
                                 "f|<f ></f >|",
                             }));
}

TEST(ElementSpans, WhatItDoesNotFollowGivesNothing) {
  for (const char* text :
       {"<!DOCTYPE a><a/>", "<a><b></a></b>", "<a>", "<a></b>", "</a>", "<a b='>", "<1/>", "<a><!-- </a>", "<a/><?p"}) {
    EXPECT_EQ(ElementSpans(text), std::nullopt) << text;
  }
  EXPECT_EQ(ElementSpans("")->size(), 0u);
}

}  // namespace
}  // namespace zel::xml
