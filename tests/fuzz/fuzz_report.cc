// Report engine: a template, a data-sources JSON and parameter lines, all
// from the input, rendered to HTML and PDF. Any of them may be refused with
// the engine's exception; nothing else may happen (no crash, no hang, no
// other exception), and a refused template is refused the same way twice.
// A rendering is a function of its input: the HTML (UTF-8) comes out the
// same twice; the PDF is whole (it ends with its end-of-file marker) and
// has at least one page, the same number each time.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "zel/platform/exception.h"
#include "zel/report/report.h"

namespace {

// Page objects of a PDF ("/Type /Page", not "/Pages").
int Pages(const std::string& pdf) {
  int count = 0;
  for (std::size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1)) {
    if (pdf.compare(at + 11, 1, "s") != 0) ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  zel::report::Job job;
  const std::string modelo = in.ConsumeRandomLengthString(4096);
  job.dataSources = in.ConsumeRandomLengthString(4096);
  job.params = in.ConsumeRemainingBytesAsString();
  job.templateFile = zel::fuzz::TempFolder() + "modelo.rtm";
  {
    FILE* f = std::fopen(job.templateFile.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(modelo.data(), 1, modelo.size(), f);
    std::fclose(f);
  }
  std::string primeira, texto;
  bool html = false;
  try {
    texto = zel::report::RenderHtml(job);
    html = true;
    zel::fuzz::Check(zel::codepage::IsValidUtf8(texto), "the HTML is not UTF-8", texto);
  } catch (const zel::EOleException& e) {
    primeira = e.what();
    zel::fuzz::Check(!primeira.empty(), "a refusal without a message");
  }
  try {
    const std::string again = zel::report::RenderHtml(job);
    zel::fuzz::Check(html, "rendered the second time only", primeira);
    zel::fuzz::Check(again == texto, "the same job rendered another HTML", texto + "\n--\n" + again);
  } catch (const zel::EOleException& e) {
    zel::fuzz::Check(!html && primeira == e.what(), "refused differently the second time", e.what());
  }
  if (html) {
    try {
      const std::string pdf = zel::report::RenderPdf(job);
      zel::fuzz::Check(pdf.rfind("%PDF-", 0) == 0, "a PDF that does not start as one");
      const std::size_t end = pdf.find_last_not_of(" \r\n");
      zel::fuzz::Check(end != std::string::npos && end >= 4 && pdf.compare(end - 4, 5, "%%EOF") == 0,
                       "a PDF cut before its end");
      const int pages = Pages(pdf);
      zel::fuzz::Check(pages >= 1, "a PDF without a page");
      zel::fuzz::Check(Pages(zel::report::RenderPdf(job)) == pages, "the same job rendered another number of pages");
    } catch (const zel::EOleException&) {
      // Pages too large for a PDF are refused, not drawn.
    }
  }
  return 0;
}
