// Legacy XML reader: any text fills the datasets and gives a well-formed
// document, or fails with the project's exception; reading that document
// again gives it unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_legacy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string xml;
  try {
    auto ds = zel::fuzz::NewLegacyDataset();
    ds->LoadFromXMLContent(input);
    xml = zel::fuzz::CheckedXml(*ds, input);
  } catch (const zel::Exception&) {
    return 0;
  }
  auto back = zel::fuzz::NewLegacyDataset();
  try {
    back->LoadFromXMLContent(xml);
  } catch (const zel::Exception& e) {
    zel::fuzz::Fail("the XML reader refuses the builder's document", xml + "\n--\n" + e.what());
  }
  const std::string again = back->AsXML();
  zel::fuzz::Check(again == xml, "reading the document back changes it", input + "\n--\n" + xml + "\n--\n" + again);
  return 0;
}
