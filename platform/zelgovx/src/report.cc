/*
 * Turns each report request into a report::Job and hands it to the matching print, preview, edit
 * or export call; callers reach it through NewReportEngine and the IReportEngine interface.
 */
#include "zelgovx/report.h"

#include "zel/report/report.h"

namespace zel::govx {

namespace {

// The server's report calls, run by the Qt report engine.
class QtReportEngine final : public IReportEngine {
 public:
  void PrintReport(const ReportSettings& s) override { report::Print(JobOf(s)); }
  void PreviewReport(const ReportSettings& s) override { report::Preview(JobOf(s)); }
  void EditReport(const ReportSettings& s) override { report::Edit(JobOf(s)); }
  void ExportReport(const ReportSettings& s) override { report::Export(JobOf(s)); }

 private:
  // Builds a new job for every call, so the engine keeps no state between calls. A setting not
  // copied here does not reach the report.
  static report::Job JobOf(const ReportSettings& s) {
    report::Job job;
    job.templateFile = s.rtmFile;
    job.dataSources = s.dataSources;
    job.data = s.data;
    job.params = s.params;
    job.logo = s.logo;
    job.printerName = s.printerName;
    job.saveAs = s.saveAs;
    job.copies = s.copies;
    job.format = s.reportFormat;
    return job;
  }
};

}  // namespace

std::unique_ptr<IReportEngine> NewReportEngine() { return std::make_unique<QtReportEngine>(); }

}  // namespace zel::govx
