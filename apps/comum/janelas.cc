/*
 * Creates the QApplication only after working out which Qt platforms are worth trying, so that a
 * missing or unreachable screen ends in a message on standard error and a null pointer. The list
 * comes from QT_QPA_PLATFORM or, without it, from WAYLAND_DISPLAY and DISPLAY, and reaches Qt as a
 * -platform option in front of the caller's own arguments. The two keyboard functions settle how
 * Enter behaves in windows that are not dialogs.
 */
#include "janelas.h"

#include <QKeyEvent>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zel::janelas {
namespace {

std::string Variavel(const char* aNome) {
  const char* v = std::getenv(aNome);
  return v ? v : "";
}

void SemTela(const char* aPrograma, const std::string& aMotivo) {
  std::fprintf(stderr,
               "%s: Não há tela disponível (%s). Rode o programa numa sessão gráfica, com DISPLAY (ou "
               "WAYLAND_DISPLAY) indicando uma tela acessível; para rodar sem tela, como nos testes, defina "
               "QT_QPA_PLATFORM=offscreen.\n",
               aPrograma, aMotivo.c_str());
}

}  // namespace

std::unique_ptr<QApplication> AbrirAplicacao(int& aArgc, char** aArgv, const char* aPrograma) {
  const std::string pedida = Variavel("QT_QPA_PLATFORM");
  const bool semTelaPedido = pedida.rfind("offscreen", 0) == 0 || pedida.rfind("minimal", 0) == 0;
  std::string plataformas = pedida;
  if (plataformas.empty()) {
    if (!Variavel("WAYLAND_DISPLAY").empty()) plataformas += "wayland;";
    if (!Variavel("DISPLAY").empty()) plataformas += "xcb;";
    if (plataformas.empty()) {
      SemTela(aPrograma, "nem DISPLAY nem WAYLAND_DISPLAY estão definidas");
      return nullptr;
    }
  } else {
    plataformas += ';';
  }
  if (semTelaPedido) return std::make_unique<QApplication>(aArgc, aArgv);

  // Qt aborts when none of the platforms it is given starts; with
  // "offscreen" last it lands there instead, and that is reported.
  static std::string lista;
  // Static because QApplication keeps a reference to the count and uses the argument array for as
  // long as it lives; locals would dangle after the return.
  static std::vector<char*> argumentos;
  static int quantos = 0;
  static char opcao[] = "-platform";
  lista = plataformas + "offscreen";
  argumentos.assign(aArgv, aArgv + aArgc);
  // Goes after the program name: {prog, x} becomes {prog, -platform, list, x}. lista must not
  // change after this, since the array points into its buffer.
  argumentos.insert(argumentos.begin() + (aArgc > 0 ? 1 : 0), {opcao, lista.data()});
  quantos = static_cast<int>(argumentos.size());
  argumentos.push_back(nullptr);
  auto app = std::make_unique<QApplication>(quantos, argumentos.data());
  if (QGuiApplication::platformName() == "offscreen") {
    app.reset();
    const std::string display = Variavel("DISPLAY");
    std::string motivo = "QT_QPA_PLATFORM=" + pedida + " não pôde ser iniciada";
    if (pedida.empty())
      motivo = display.empty() ? "a tela de WAYLAND_DISPLAY=" + Variavel("WAYLAND_DISPLAY") + " não pôde ser aberta"
                               : "a tela de DISPLAY=" + display + " não pôde ser aberta";
    SemTela(aPrograma, motivo);
    return nullptr;
  }
  return app;
}

void EnterPressionaBotoes(QWidget* aJanela) {
  for (QPushButton* b : aJanela->findChildren<QPushButton*>()) b->setAutoDefault(true);
}

bool TeclaEnter(const QKeyEvent* aEvento) {
  const int tecla = aEvento->key();
  // Keypad Enter carries the keypad flag, so it is masked out first; Ctrl+Enter still fails.
  return (tecla == Qt::Key_Return || tecla == Qt::Key_Enter) &&
         (aEvento->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace zel::janelas
