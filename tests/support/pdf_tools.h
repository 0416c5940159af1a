// Reads a PDF back with the poppler and zbar tools: its text (pdftotext)
// and the codes on its pages (pdftoppm at 300 dpi, then zbarimg).
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace zel::test {

inline bool HaveTool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Output of a shell command; paths passed in are test folders without quotes.
inline std::string Run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline std::string PdfText(const std::string& pdf) { return Run("pdftotext -enc UTF-8 '" + pdf + "' -"); }

// The text as laid out on the page (pdftotext -layout): a value split over
// two lines shows split here.
inline std::string PdfLayoutText(const std::string& pdf) { return Run("pdftotext -layout -enc UTF-8 '" + pdf + "' -"); }

inline int PdfPages(const std::string& pdf) {
  const std::string info = Run("pdfinfo '" + pdf + "'");
  const std::size_t p = info.find("Pages:");
  return p == std::string::npos ? 0 : std::stoi(info.substr(p + 6));
}

// "QR-Code:<text>" and "CODE-128:<text>" of every page, sorted.
inline std::vector<std::string> PdfCodes(const std::string& pdf, const std::string& workDir) {
  const std::string prefix = workDir + "pagina";
  Run("pdftoppm -r 300 -gray -png '" + pdf + "' '" + prefix + "'");
  std::vector<std::string> codes;
  std::vector<std::string> pages;
  for (const auto& e : std::filesystem::directory_iterator(workDir))
    if (e.path().filename().string().rfind("pagina", 0) == 0) pages.push_back(e.path().string());
  std::sort(pages.begin(), pages.end());
  for (const std::string& page : pages) {
    const std::string out = Run("zbarimg -q '" + page + "'");
    std::size_t start = 0;
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      if (end > start) codes.push_back(out.substr(start, end - start));
      start = end + 1;
    }
    std::filesystem::remove(page);
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

}  // namespace zel::test
