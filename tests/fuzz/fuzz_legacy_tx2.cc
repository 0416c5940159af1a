// Legacy TX2 reader: any text fills the datasets and gives a well-formed
// UTF-8 document, or fails with the project's exception.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_legacy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string tx2(reinterpret_cast<const char*>(data), size);
  // Text reaches the reader as UTF-8 (files are decoded on reading).
  if (!zel::codepage::IsValidUtf8(tx2)) return 0;
  try {
    auto ds = zel::fuzz::NewLegacyDataset();
    zel::gov::TZelConvertTx2ToDataSet reader(ds.get());
    reader.SetFileContent(tx2);
    reader.PopulaDataSet();
    zel::fuzz::CheckedXml(*ds, tx2);
  } catch (const zel::Exception&) {
    return 0;
  }
  return 0;
}
