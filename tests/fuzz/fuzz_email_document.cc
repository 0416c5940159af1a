// The e-mail's document file: the input is written to a file and read as
// the document to attach. The attachment is the file's bytes as they are
// (their signature covers them); the text is UTF-8 and, for a file that is
// an XML document, the same document as the bytes read in the encoding they
// declare; a file refused is refused with the project's exception. Text
// with a line break is never a file name: it is both text and attachment.
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "cfesat/zelCFeSat.h"
#include "fuzz_support.h"
#include "legacy/zelUtils.h"
#include "zel/platform/xml.h"

namespace {

class Sat : public zel::TzelCFeSat {
 public:
  using zel::TzelCFeSat::CarregaDocumentoEmail;
  using zel::TzelCFeSat::DocumentoEmail;
};

// The root's name and its text, as the parser reads them; empty when the
// text is no document.
std::string Meaning(const std::string& text) {
  try {
    zel::xml::DocPtr doc = zel::xml::ParseXml(text);
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    if (root == nullptr) return {};
    xmlChar* content = xmlNodeGetContent(root);
    std::string meaning = std::string(reinterpret_cast<const char*>(root->name)) + "\n" +
                          (content != nullptr ? reinterpret_cast<const char*>(content) : "");
    xmlFree(content);
    return meaning;
  } catch (const zel::Exception&) {
    return {};
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zel::SetDiretorioLogErroPadrao(zel::fuzz::TempFolder());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Sat* const sat = new Sat;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find_first_of("\r\n") != std::string::npos && input.find('\0') == std::string::npos) {
    const Sat::DocumentoEmail given = sat->CarregaDocumentoEmail(input);
    zel::fuzz::Check(given.texto == input && given.bytes == input, "text given in memory was changed", input);
  }
  const std::string file = zel::fuzz::TempFolder() + "documento.xml";
  zel::fuzz::WriteBytes(file, input);
  Sat::DocumentoEmail doc;
  try {
    doc = sat->CarregaDocumentoEmail(file);
  } catch (const zel::Exception&) {
    return 0;
  }
  zel::fuzz::Check(doc.bytes == input, "the attachment is not the file as it is", input);
  zel::fuzz::Check(zel::codepage::IsValidUtf8(doc.texto), "the document's text is not UTF-8",
                   input + "\n--\n" + doc.texto);
  const std::string meant = Meaning(input);
  if (!meant.empty()) {
    zel::fuzz::Check(Meaning(doc.texto) == meant, "the text is another document than the file",
                     input + "\n--\n" + doc.texto);
  } else if (zel::codepage::IsValidUtf8(input) && !input.starts_with("\xEF\xBB\xBF")) {
    zel::fuzz::Check(doc.texto == input, "UTF-8 text that is no document was changed", input + "\n--\n" + doc.texto);
  }
  return 0;
}
