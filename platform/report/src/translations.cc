// Qt's own texts (standard buttons, file and input dialogs) in Portuguese,
// for the engine's windows and for our programs.
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <mutex>
#include <utility>

#include "zel/report/report.h"

namespace zel::report {
namespace {

// Texts Qt's pt_BR file lacks: Debian's carries the file dialog's "Tipo"
// column only under Qt 5's context, so a folder read "Folder".
class TraducoesProprias final : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* aContexto, const char* aTexto, const char*, int) const override {
    static const std::pair<const char*, const char*> kTextos[] = {
        {"Folder", "Pasta"}, {"File Folder", "Pasta de arquivos"}, {"Drive", "Unidade"}, {"Shortcut", "Atalho"},
        {"Alias", "Atalho"}, {"Unknown", "Desconhecido"},
    };
    if (qstrcmp(aContexto, "QAbstractFileIconProvider") != 0) return {};
    for (const auto& [ingles, portugues] : kTextos)
      if (qstrcmp(aTexto, ingles) == 0) return QString::fromUtf8(portugues);
    return {};
  }
};

}  // namespace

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
  // Asked first, it answers only for what Qt's file lacks.
  QCoreApplication::installTranslator(new TraducoesProprias(app));
  done = app;
  return true;
}

}  // namespace zel::report
