// Pelkor: the SAT set-up wizard.
#include <QApplication>
#include <QScreen>

#include "zel/report/report.h"
#include "zelwSat.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Pelkor");
  zel::report::InstallQtTranslations();  // Qt's own dialogs and buttons in Portuguese
  zel::pelkor::TwizardCFeSAT janela(zel::pelkor::ConfiguracaoPadrao());
  if (const QScreen* tela = janela.screen()) janela.move(tela->availableGeometry().center() - janela.rect().center());
  janela.show();
  return app.exec();
}
