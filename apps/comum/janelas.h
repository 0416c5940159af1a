// Start-up and keyboard behaviour shared by the windowed programs.
#pragma once

#include <QApplication>
#include <memory>

class QKeyEvent;
class QWidget;

namespace zel::janelas {

// Qt's application for a windowed program, or null when no screen can be
// reached: the reason, naming DISPLAY and QT_QPA_PLATFORM=offscreen, has then
// gone to standard error (Qt itself would abort the process). aArgc and aArgv
// must outlive the application, as Qt requires.
std::unique_ptr<QApplication> AbrirAplicacao(int& aArgc, char** aArgv, const char* aPrograma);

// Enter and Return press whichever push button of aJanela has the focus, as
// Space does (Qt does so only inside dialogs). Call once the buttons exist.
void EnterPressionaBotoes(QWidget* aJanela);

// Enter (keypad) or Return, without Ctrl, Alt or Shift.
bool TeclaEnter(const QKeyEvent* aEvento);

}  // namespace zel::janelas
