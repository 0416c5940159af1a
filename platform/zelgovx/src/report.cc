#include "zelgovx/report.h"

#include "zel/platform/exception.h"

namespace zel::govx {

namespace {

// Stands in for the engine until it exists: every report fails cleanly
// instead of pretending to have printed.
class UnavailableReportEngine final : public IReportEngine {
 public:
  void PrintReport(const ReportSettings&) override { Fail(); }
  void PreviewReport(const ReportSettings&) override { Fail(); }
  void EditReport(const ReportSettings&) override { Fail(); }
  void ExportReport(const ReportSettings&) override { Fail(); }

 private:
  [[noreturn]] static void Fail() { throw EOleException(kReportEngineUnavailable); }
};

}  // namespace

std::unique_ptr<IReportEngine> NewReportEngine() { return std::make_unique<UnavailableReportEngine>(); }

}  // namespace zel::govx
