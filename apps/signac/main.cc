// Brenvik: the SignAC generator of a software house.
#include <cstdlib>

#include "janelas.h"
#include "untPrincipal.h"
#include "zel/platform/fs.h"
#include "zel/report/report.h"
#include "zelgovx/signer.h"

int main(int argc, char** argv) {
  auto app = zel::janelas::AbrirAplicacao(argc, argv, "Brenvik");
  if (!app) return 1;
  QApplication::setApplicationName("Brenvik");
  zel::report::InstallQtTranslations();  // Qt's own dialogs and buttons in Portuguese
  auto mensagens = zel::brenvik::NewMensagensQt();
  // The store's own sources of the key password win when the operator set
  // them; otherwise the operator is asked.
  if (std::getenv("ZEL_CERT_PIN_FD") == nullptr && std::getenv("ZEL_CERT_PIN") == nullptr) {
    zel::govx::SetPinProvider(zel::brenvik::PerguntarSenha(*mensagens));
  }
  zel::brenvik::TfrmPrincipal frmPrincipal(*mensagens, zel::fs::ExeDir());
  frmPrincipal.show();
  const int saida = QApplication::exec();
  zel::govx::SetPinProvider({});
  return saida;
}
