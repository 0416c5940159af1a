// Shared set-up of the legacy XSD-dataset harnesses: a small schema with a
// repeated group, attributes and an optional element, and its mapping file,
// written once into the harness's temporary folder.
#pragma once

#include <memory>
#include <string>

#include "fuzz_support.h"
#include "legacy/zelUtils.h"
#include "legacy/zelXsdDataset.h"

namespace zel::fuzz {

inline const std::string& LegacyMapping() {
  static const std::string* const path = [] {
    const std::string& dir = TempFolder();
    zel::gov::SetHostFolder(dir);
    zel::gov::SaveToFile(
        R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns="urn:n" targetNamespace="urn:n" elementFormDefault="qualified">
  <xs:element name="nota"><xs:complexType><xs:sequence>
    <xs:element name="numero" type="xs:string"/>
    <xs:element name="item" maxOccurs="unbounded"><xs:complexType><xs:sequence>
      <xs:element name="cod" type="xs:string"/>
      <xs:element name="desc" type="xs:string" minOccurs="0"/>
    </xs:sequence><xs:attribute name="n" type="xs:string"/></xs:complexType></xs:element>
    <xs:element name="total" type="xs:string"/>
  </xs:sequence><xs:attribute name="versao" type="xs:string"/></xs:complexType></xs:element>
</xs:schema>)",
        dir + "nota.xsd");
    zel::gov::SaveToFile(
        "[comandos]\nnota.insert=NOTA\nnota.post=FIM NOTA\nitem.insert=ITEM\nitem.post=FIM ITEM\n"
        "[nota]\nnumero=nota/numero\nversao=nota/@versao\ntotal=nota/total\ncod=nota/item/cod\n"
        "desc=nota/item/desc\nnitem=nota/item/@n\n"
        "[Config]\nXsdFile=nota.xsd\nXSDElementName=nota\nXMLHeader=<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "UseNamespacePrefixes=0\n",
        dir + "map.ini");
    return new std::string(dir + "map.ini");
  }();
  return *path;
}

// A fresh builder per input, so records do not pile up across inputs.
inline std::unique_ptr<zel::gov::TzelXSDDataset> NewLegacyDataset() {
  return std::make_unique<zel::gov::TzelXSDDataset>(LegacyMapping(), "config", true);
}

// The builder's document: UTF-8 and well-formed.
inline std::string CheckedXml(zel::gov::TzelXSDDataset& ds, std::string_view input) {
  std::string xml = ds.AsXML();
  Check(codepage::IsValidUtf8(xml), "builder output is not UTF-8", std::string(input) + "\n--\n" + xml);
  Check(WellFormed(xml), "builder output is not well-formed XML", std::string(input) + "\n--\n" + xml);
  return xml;
}

}  // namespace zel::fuzz
