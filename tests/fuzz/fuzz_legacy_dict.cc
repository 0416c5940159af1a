// Dictionary datasets: any dictionary file loads its parts or fails with the
// project's exception and a message, never a crash; loading the same file
// again gives the same parts, fields and permitted values; and the parts are
// those the document defines (fuzz_model.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_model.h"
#include "fuzz_support.h"
#include "legacy/zelDataSets.h"
#include "legacy/zelUtils.h"

namespace {

// Parts, their fields and permitted values, one a line.
std::string Shape(zel::gov::TzelXMLDataSet& ds) {
  std::string text;
  for (const auto& part : ds.ListDataSets()) {
    text += part->Name() + ":";
    for (zel::data::TField* field : part->Fields()) {
      text += " " + field->FieldName();
      if (auto* xml = dynamic_cast<zel::gov::TXmlField*>(field)) text += "[" + xml->GetEnumText() + "]";
    }
    text += "\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string file = zel::fuzz::TempFolder() + "dic.xml";
  zel::fuzz::WriteBytes(file, input);
  std::string first;
  try {
    zel::gov::TzelXMLDataSet ds;
    ds.SetXMLDicionario(file);
    first = Shape(ds);
    zel::fuzz::model::CheckDefinitions<zel::gov::TXmlField>(ds.ListDataSets(), input);
  } catch (const zel::Exception& e) {
    zel::fuzz::Check(*e.what() != '\0', "a dictionary refused without a message", input);
    return 0;
  }
  try {
    zel::gov::TzelXMLDataSet again;
    again.SetXMLDicionario(file);
    zel::fuzz::Check(Shape(again) == first, "loading the dictionary again gives other parts", input);
  } catch (const zel::Exception& e) {
    zel::fuzz::Fail("a dictionary that loaded once fails the second time", input + "\n--\n" + e.what());
  }
  return 0;
}
