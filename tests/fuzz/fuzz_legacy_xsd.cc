// XSD dataset builder over a schema, a mapping and a document, all from the
// input ("element name\n" then schema, mapping and document separated by
// lines "=="): any schema builds the datasets or fails with the project's
// exception, never a crash; what a document fills writes a well-formed
// document, and reading that document again writes it unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "legacy/zelUtils.h"
#include "legacy/zelXsdDataset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts = zel::fuzz::Parts(input);
  if (parts.size() < 3) return 0;
  const std::size_t nl = parts[0].find('\n');
  if (nl == std::string::npos) return 0;
  const std::string element = parts[0].substr(0, nl);
  const std::string schema = parts[0].substr(nl + 1);
  const std::string& dir = zel::fuzz::TempFolder();
  zel::gov::SetHostFolder(dir);
  zel::gov::SaveToFile(schema, dir + "f.xsd");
  // The configuration section is the harness's; the rest of the mapping is the input's.
  zel::gov::SaveToFile(parts[1] + "\n[ConfigFuzz]\nXsdFile=f.xsd\nXSDElementName=" + element + "\n", dir + "f.ini");
  std::string xml;
  try {
    zel::gov::TzelXSDDataset ds(dir + "f.ini", "ConfigFuzz", true);
    if (!parts[2].empty()) ds.LoadFromXMLContent(parts[2]);
    xml = ds.AsXML();
  } catch (const zel::Exception&) {
    return 0;
  }
  zel::fuzz::Check(zel::codepage::IsValidUtf8(xml), "builder output is not UTF-8", input + "\n--\n" + xml);
  zel::fuzz::Check(zel::fuzz::WellFormed(xml), "builder output is not well-formed XML", input + "\n--\n" + xml);
  std::string again;
  try {
    zel::gov::TzelXSDDataset back(dir + "f.ini", "ConfigFuzz", true);
    back.LoadFromXMLContent(xml);
    again = back.AsXML();
  } catch (const zel::Exception& e) {
    // A document whose root holds nothing is written as an empty element; it
    // reads back as nothing, which AsXML writes the same.
    zel::fuzz::Fail("the XML reader refuses the builder's document", xml + "\n--\n" + e.what());
  }
  zel::fuzz::Check(again == xml, "reading the document back changes it", input + "\n--\n" + xml + "\n--\n" + again);
  return 0;
}
