// Qt's own texts (standard buttons, file and input dialogs) in Portuguese,
// for the engine's windows and for our programs.
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <mutex>

#include "zel/report/report.h"

namespace zel::report {

bool InstallQtTranslations() {
  static std::mutex mutex;
  static QPointer<QCoreApplication> done;  // the application that has them
  const std::lock_guard<std::mutex> lock(mutex);
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  if (done == app) return true;
  // Owned by the application: it goes with it.
  auto* translator = new QTranslator(app);
  if (!translator->load("qtbase_pt_BR", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  done = app;
  return true;
}

}  // namespace zel::report
