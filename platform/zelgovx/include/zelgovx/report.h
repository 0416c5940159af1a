// Report engine of our zelGovX server: prints, previews, opens in the
// designer or exports the report that a set of print settings describes.
// NewReportEngine gives the Qt engine (platform/report); tests install their
// own through the factory of TzelGovX, and a factory that gives no engine
// makes every report fail with kReportEngineUnavailable (zel::EOleException).
#pragma once

#include <memory>
#include <string>

#include "zel/report/report.h"
#include "zelgovx/zelgovx_export.h"

namespace zel::govx {

struct ReportSettings {
  std::string rtmFile;      // report template
  std::string printerName;  // empty: the default printer
  std::string saveAs;       // output file of an export
  std::string xml;
  std::string params;  // name=value lines, CR LF between them
  int copies = 1;
  std::string dataSources;                       // data-sources JSON of the print datasets
  std::shared_ptr<const report::DataSets> data;  // when set, used instead of dataSources
  int reportFormat = 1;                          // 1 PDF, 2 HTML
  std::string logo;
};

inline constexpr const char* kReportEngineUnavailable =
    "Motor de relatórios do zelGovX não disponível: o extrato não pode ser impresso, visualizado, "
    "editado ou exportado.";

class ZEL_GOVX_EXPORT IReportEngine {
 public:
  virtual ~IReportEngine() = default;
  // Each returns when its work is finished; failures are thrown.
  virtual void PrintReport(const ReportSettings& settings) = 0;
  virtual void PreviewReport(const ReportSettings& settings) = 0;
  virtual void EditReport(const ReportSettings& settings) = 0;
  virtual void ExportReport(const ReportSettings& settings) = 0;
};

ZEL_GOVX_EXPORT std::unique_ptr<IReportEngine> NewReportEngine();

}  // namespace zel::govx
