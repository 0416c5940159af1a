// Shared pieces of the dataset-model tests: temporary folders, template files
// written on the fly, the shipped template and exception checks.
#pragma once

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../../support/zel_test.h"
#include "cfesat/zelCFeSatDataSets.h"
#include "cfesat/zelCFeSatException.h"

namespace zel::test {

// The converter template shipped with the suite.
inline std::string TemplateDaSuite() { return std::string(ZEL_SOURCE_DIR) + "Templates/Conversor/CFeSatDataSets.xml"; }
// The writer's parts with few fields, no permitted values and no required fields.
inline std::string TemplateSimples() { return std::string(ZEL_TEST_DATA_DIR) + "CFeSatDataSetsSimples.xml"; }
inline std::string EsquemaVenda() {
  return std::string(ZEL_SOURCE_DIR) + "tests/cfesat/data/Esquemas/00.06/EnviarDadosVenda.xsd";
}
// Whether libxml2 reads the text as a document, as a device would.
inline bool BemFormado(const std::string& xml) {
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "cfe.xml", "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc) xmlFreeDoc(doc);
  return doc != nullptr;
}

}  // namespace zel::test
