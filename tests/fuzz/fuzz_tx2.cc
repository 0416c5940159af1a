// TX2 converter: any text converts into well-formed CF-e XML, one document
// per CR LF line, or fails with the project's exception.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cfesat/zelCFeSatConverter.h"
#include "cfesat/zelCFeSatException.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Error-log lines stay in the harness's own folder, removed at exit.
  zel::SetDiretorioLogErroPadrao(zel::fuzz::TempFolder());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static zel::TzelCFeSatConverter* converter = [] {
    auto* c = new zel::TzelCFeSatConverter;
    c->SetDiretorioTemplates(std::string(ZEL_SOURCE_DIR) + "Templates/");
    c->SetDiretorioLogErro(zel::fuzz::TempFolder());
    return c;
  }();
  std::string tx2(reinterpret_cast<const char*>(data), size);
  // The reading rule: UTF-8 as it stands, 8-bit text wholly, mixed text
  // refused; either of the last two has a first byte that is not UTF-8.
  std::size_t bad = 0;
  switch (zel::codepage::GuessTextEncoding(tx2, &bad)) {
    case zel::codepage::TextEncoding::kUtf8:
      zel::fuzz::Check(zel::codepage::IsValidUtf8(tx2), "invalid UTF-8 taken for UTF-8", tx2);
      break;
    case zel::codepage::TextEncoding::kWindows1252:
    case zel::codepage::TextEncoding::kMixed:
      zel::fuzz::Check(!zel::codepage::IsValidUtf8(tx2) && bad < tx2.size() &&
                           zel::codepage::IsValidUtf8(std::string_view(tx2).substr(0, bad)) &&
                           !zel::codepage::IsValidUtf8(std::string_view(tx2).substr(bad, 1)),
                       "the first byte that is not UTF-8 is misplaced", tx2);
      break;
  }
  try {
    const std::string text = zel::codepage::DecodeFileText(tx2);
    zel::fuzz::Check(zel::codepage::IsValidUtf8(text), "decoded text is not UTF-8", tx2);
  } catch (const zel::Exception&) {
    // Refused: mixed text without a mark, or a UTF-8 mark before bytes
    // that are not UTF-8.
    const bool utf8Mark = tx2.starts_with("\xEF\xBB\xBF");
    zel::fuzz::Check(utf8Mark ? !zel::codepage::IsValidUtf8(std::string_view(tx2).substr(3))
                              : zel::codepage::GuessTextEncoding(tx2) == zel::codepage::TextEncoding::kMixed &&
                                    !tx2.starts_with("\xFF\xFE") && !tx2.starts_with("\xFE\xFF"),
                     "text that is not mixed was refused", tx2);
  }
  // Text without a line break may name a file; the input is always text here.
  if (tx2.find_first_of("\r\n") == std::string::npos) tx2 += "\n";
  std::string lote;
  try {
    lote = converter->ConverterTx2ParaXml(tx2, zel::TVersaoEsquema::ve0006);
  } catch (const zel::Exception&) {
    return 0;
  }
  std::size_t start = 0;
  while (start < lote.size()) {
    std::size_t end = lote.find("\r\n", start);
    if (end == std::string::npos) end = lote.size();
    const std::string xml = lote.substr(start, end - start);
    zel::fuzz::Check(zel::codepage::IsValidUtf8(xml), "converter output is not UTF-8", xml);
    zel::fuzz::Check(zel::fuzz::WellFormed(xml), "converter output is not well-formed XML", xml);
    start = end + 2;
  }
  return 0;
}
