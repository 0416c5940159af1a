// Report engine: a template, a data-sources JSON and parameter lines, all
// from the input, rendered to HTML and PDF. Any of them may be refused with
// the engine's exception; nothing else may happen (no crash, no hang, no
// other exception), and a refused template is refused the same way twice.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "zel/platform/exception.h"
#include "zel/report/report.h"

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
  std::string primeira;
  bool html = false;
  try {
    zel::report::RenderHtml(job);
    html = true;
  } catch (const zel::EOleException& e) {
    primeira = e.what();
    zel::fuzz::Check(!primeira.empty(), "a refusal without a message");
  }
  try {
    zel::report::RenderHtml(job);
    zel::fuzz::Check(html, "rendered the second time only", primeira);
  } catch (const zel::EOleException& e) {
    zel::fuzz::Check(!html && primeira == e.what(), "refused differently the second time", e.what());
  }
  if (html) {
    try {
      const std::string pdf = zel::report::RenderPdf(job);
      zel::fuzz::Check(pdf.rfind("%PDF-", 0) == 0, "a PDF that does not start as one");
    } catch (const zel::EOleException&) {
      // Pages too large for a PDF are refused, not drawn.
    }
  }
  return 0;
}
