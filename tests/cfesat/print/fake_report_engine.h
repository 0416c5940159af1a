// A report engine that records what each report call was handed and, when
// asked, fails like a real engine would. Installed for the scope of a test.
#pragma once

#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zel/platform/exception.h"
#include "zelgov/zelGovX.h"

namespace zel::test {

struct ReportCall {
  std::string acao;  // "print", "preview", "edit", "export"
  govx::ReportSettings settings;
};

class ScopedFakeReportEngine {
 public:
  ScopedFakeReportEngine() {
    previous_ = SetGovReportFactory([this] { return std::make_unique<Engine>(*this); });
  }
  ~ScopedFakeReportEngine() { SetGovReportFactory(previous_); }
  ScopedFakeReportEngine(const ScopedFakeReportEngine&) = delete;
  ScopedFakeReportEngine& operator=(const ScopedFakeReportEngine&) = delete;

  std::vector<ReportCall> calls;
  std::string falha;  // not empty: every call records, then throws this
  // When set, an export that does not fail writes what it returns to its
  // target file, as a real engine writes the PDF.
  std::function<std::string(const govx::ReportSettings&)> exportar;

 private:
  class Engine : public govx::IReportEngine {
   public:
    explicit Engine(ScopedFakeReportEngine& owner) : owner_(owner) {}
    void PrintReport(const govx::ReportSettings& s) override { Record("print", s); }
    void PreviewReport(const govx::ReportSettings& s) override { Record("preview", s); }
    void EditReport(const govx::ReportSettings& s) override { Record("edit", s); }
    void ExportReport(const govx::ReportSettings& s) override {
      Record("export", s);
      if (owner_.exportar) std::ofstream(s.saveAs, std::ios::binary) << owner_.exportar(s);
    }

   private:
    void Record(const char* acao, const govx::ReportSettings& s) {
      owner_.calls.push_back({acao, s});
      if (!owner_.falha.empty()) throw EOleException(owner_.falha);
    }
    ScopedFakeReportEngine& owner_;
  };
  GovReportFactory previous_;
};

// The class and message of what a call raised.
struct Falha {
  std::string classe, mensagem;
};

inline Falha Capturar(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return {e.ClassName(), e.what()};
  } catch (const std::exception& e) {
    return {"?", e.what()};
  }
  return {"(nenhuma)", ""};
}

}  // namespace zel::test
