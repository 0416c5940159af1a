// The set-up wizard's certificate file: any bytes become the text sent to
// the device, or are refused with the project's exception (text that is
// neither UTF-8 nor 8-bit text as a whole). The text is UTF-8 made of the
// file's lines, each followed by CR LF (CR LF, LF and a lone CR all end a
// line); a file in UTF-8 keeps every character of its lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zelwSatPassos.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
    } else {
      line += text[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text;
  try {
    text = zel::pelkor::TextoCertificado(bytes, "certificado.pem");
  } catch (const zel::Exception& e) {
    zel::fuzz::Check(*e.what() != '\0', "a file refused without a message", bytes);
    zel::fuzz::Check(!zel::codepage::IsValidUtf8(bytes) || bytes.find('\0') != std::string::npos,
                     "a UTF-8 file was refused", bytes + "\n--\n" + e.what());
    return 0;
  }
  const std::string both = bytes + "\n--\n" + text;
  zel::fuzz::Check(zel::codepage::IsValidUtf8(text), "the certificate text is not UTF-8", both);
  // Every line ends with CR LF, and no other line break is left.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') zel::fuzz::Check(i + 1 < text.size() && text[i + 1] == '\n', "a lone CR in the text", both);
    if (text[i] == '\n') zel::fuzz::Check(i > 0 && text[i - 1] == '\r', "a lone LF in the text", both);
  }
  zel::fuzz::Check(text.empty() || text.ends_with("\r\n"), "the last line has no line break", both);
  // UTF-8 without a mark or NUL: the lines are the file's.
  if (zel::codepage::IsValidUtf8(bytes) && !bytes.starts_with("\xEF\xBB\xBF") &&
      bytes.find('\0') == std::string::npos) {
    std::string expected;
    for (const std::string& line : Lines(bytes)) expected += line + "\r\n";
    zel::fuzz::Check(text == expected, "the lines are not the file's", both + "\n--\n" + expected);
  }
  return 0;
}
