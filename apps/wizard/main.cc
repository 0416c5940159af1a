// Pelkor: the SAT set-up wizard.
#include "janelas.h"
#include "zel/report/report.h"
#include "zelwSat.h"

int main(int argc, char** argv) {
  auto app = zel::janelas::AbrirAplicacao(argc, argv, "Pelkor");
  if (!app) return 1;
  QApplication::setApplicationName("Pelkor");
  zel::report::InstallQtTranslations();  // Qt's own dialogs and buttons in Portuguese
  zel::pelkor::TwizardCFeSAT janela(zel::pelkor::ConfiguracaoPadrao());
  janela.show();
  return QApplication::exec();
}
