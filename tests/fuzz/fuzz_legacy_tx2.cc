// Legacy TX2 reader: any text fills the datasets and gives a well-formed
// UTF-8 document, or fails with the project's exception and a message. A
// value reaches the XML unchanged: every element or attribute of a mapped
// field holds a value some line gave that field (the line with the field's
// name and "=" taken out, as the reader reads it, less the characters XML
// cannot carry, which the writer leaves out); none holds a value no line
// gave.
#include <libxml/tree.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "fuzz_legacy.h"
#include "zel/platform/xml.h"

namespace {

// The mapping's fields and where the document writes them ("@": an attribute).
const std::map<std::string, std::string> kCampos = {{"numero", "numero"}, {"versao", "@versao"}, {"total", "total"},
                                                    {"cod", "cod"},       {"desc", "desc"},      {"nitem", "@n"}};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

std::string Without(std::string text, const std::string& piece) {
  for (std::size_t at; !piece.empty() && (at = text.find(piece)) != std::string::npos;) text.erase(at, piece.size());
  return text;
}

// What XML can carry of a value: control characters other than tab, line
// feed and carriage return, U+FFFE and U+FFFF are left out.
std::string Carried(const std::string& value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto b = static_cast<unsigned char>(value[i]);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') continue;
    if (value.compare(i, 3, "\xEF\xBF\xBE") == 0 || value.compare(i, 3, "\xEF\xBF\xBF") == 0) {
      i += 2;
      continue;
    }
    text += value[i];
  }
  return text;
}

// Every value a line may give each written name.
std::map<std::string, std::set<std::string>> Given(const std::string& tx2) {
  std::map<std::string, std::set<std::string>> given;
  std::size_t start = 0;
  while (start < tx2.size()) {
    std::size_t end = tx2.find_first_of("\r\n", start);
    if (end == std::string::npos) end = tx2.size();
    const std::string line = tx2.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = Trim(line.substr(0, eq));
    const auto campo = kCampos.find(Lower(name));
    if (campo != kCampos.end()) given[campo->second].insert(Carried(Without(line, name + "=")));
  }
  return given;
}

void Written(xmlNodePtr node, std::map<std::string, std::set<std::string>>& out) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    bool leaf = true;
    for (xmlNodePtr c = node->children; c != nullptr; c = c->next) leaf = leaf && c->type != XML_ELEMENT_NODE;
    if (leaf) {
      xmlChar* v = xmlNodeGetContent(node);
      out[reinterpret_cast<const char*>(node->name)].insert(v != nullptr ? reinterpret_cast<const char*>(v) : "");
      xmlFree(v);
    }
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
      xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
      out[std::string("@") + reinterpret_cast<const char*>(a->name)].insert(
          v != nullptr ? reinterpret_cast<const char*>(v) : "");
      xmlFree(v);
    }
    Written(node->children, out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string tx2(reinterpret_cast<const char*>(data), size);
  // Text reaches the reader as UTF-8 (files are decoded on reading).
  if (!zel::codepage::IsValidUtf8(tx2)) return 0;
  std::string xml;
  try {
    auto ds = zel::fuzz::NewLegacyDataset();
    zel::gov::TZelConvertTx2ToDataSet reader(ds.get());
    reader.SetFileContent(tx2);
    reader.PopulaDataSet();
    xml = zel::fuzz::CheckedXml(*ds, tx2);
  } catch (const zel::Exception& e) {
    zel::fuzz::Check(*e.what() != '\0', "a TX2 refused without a message", tx2);
    return 0;
  }
  const std::map<std::string, std::set<std::string>> given = Given(tx2);
  std::map<std::string, std::set<std::string>> written;
  zel::xml::DocPtr doc = zel::xml::ParseXml(xml);
  Written(xmlDocGetRootElement(doc.get()), written);
  for (const auto& [field, place] : kCampos) {
    const auto w = written.find(place);
    if (w == written.end()) continue;
    const auto g = given.find(place);
    for (const std::string& value : w->second) {
      if (value.empty()) continue;
      zel::fuzz::Check(g != given.end() && g->second.count(value) != 0, "a value reached the XML changed",
                       tx2 + "\n--\n" + xml + "\n--\n" + field + "=" + value);
    }
  }
  return 0;
}
