// Report engine of the extract: reads a template of our own (see
// doc/report_templates.md), fills it from the data-sources JSON and the
// parameter lines, and writes PDF or HTML, prints to a named printer, or
// opens a preview or the template editor as modal windows.
//
// Qt is started on first use when the host has not started it: a
// QApplication is created once, by whichever thread comes first, only when
// no application object exists; the "offscreen" platform is chosen when there
// is neither DISPLAY nor WAYLAND_DISPLAY, and is the fallback of a display or
// of a QT_QPA_PLATFORM that cannot start (an empty variable counts as unset;
// the EGL platforms, which end the process when they cannot start, are never
// tried; the environment is never changed).
// Exports and prints run on the caller's thread, from any thread; the windows
// only on the application's thread: from any other they fail at once.
//
// Every failure is thrown as zel::EOleException with a Portuguese message.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zel/report/report_export.h"

namespace zel::report {

// The print data in memory, as the data-sources JSON holds it: datasets of
// records, each record its fields (name, value) in order and its detail
// datasets. A record whose values are all empty is left out, as in the JSON.
struct DataRecord;
struct DataSet {
  std::string name;
  std::vector<DataRecord> rows;
};
struct DataRecord {
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<DataSet> details;
};
using DataSets = std::vector<DataSet>;

struct Job {
  std::string templateFile;              // the report template
  std::string dataSources;               // data-sources JSON of the print datasets
  std::shared_ptr<const DataSets> data;  // when set, used instead of dataSources
  std::string params;                    // name=value lines (CR LF, LF or CR between them)
  std::string logo;                      // image file of the issuer's logo; empty: none
  std::string printerName;               // Print: empty means the default printer
  std::string saveAs;                    // Export: the output file (mode 0600)
  int copies = 1;                        // Print
  int format = 1;                        // Export: 1 PDF, 2 HTML
};

ZEL_REPORT_EXPORT void Export(const Job& job);
ZEL_REPORT_EXPORT void Print(const Job& job);
// Modal windows; they fail when no display is available.
ZEL_REPORT_EXPORT void Preview(const Job& job);
ZEL_REPORT_EXPORT void Edit(const Job& job);

// The export's bytes without writing a file (benchmarks, tests).
ZEL_REPORT_EXPORT std::string RenderPdf(const Job& job);
ZEL_REPORT_EXPORT std::string RenderHtml(const Job& job);

// Loads Qt's Portuguese texts (standard buttons, file, message and input
// dialogs) into the running application, once per application. The engine
// does it before its windows; programs call it after creating their
// application. False without an application or without
// Qt's translations installed (Debian: qt6-translations-l10n).
ZEL_REPORT_EXPORT bool InstallQtTranslations();

}  // namespace zel::report
