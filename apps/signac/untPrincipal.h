// Main window of Brenvik: a software house picks its installed certificate,
// types its CNPJ and the taxpayer's, and gets the SignAC text to copy.
//
// Single-threaded: the form and its component live on the GUI thread.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QKeyEvent;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zel {
class TzelCFeSat;
}

namespace zel::brenvik {

// The message boxes of the program, behind an interface so tests read their
// texts without modal loops.
class IMensagens {
 public:
  virtual ~IMensagens() = default;
  // Information box.
  virtual void Informacao(QWidget* aParent, const QString& aTexto) = 0;
  // The application's standard error box.
  virtual void Erro(QWidget* aParent, const QString& aTexto) = 0;
  // Password or PIN of a certificate key, `aOQue` naming it with its kind
  // ("certificado \"…\"", "token …, certificado \"…\""); empty when the
  // operator gives up. The text is never shown back or logged.
  virtual std::string PedirSenha(QWidget* aParent, const QString& aOQue) = 0;
};

// Modal Qt boxes titled with the main window's caption.
std::unique_ptr<IMensagens> NewMensagensQt();

// A key-password provider for the certificate store that asks the operator
// through `aMensagens`, which must outlive its use. Giving up yields an empty
// password, which the store refuses.
std::function<std::string(const std::string&)> PerguntarSenha(IMensagens& aMensagens);

class TfrmPrincipal final : public QWidget {
 public:
  // aMensagens must outlive the form. aPastaPrograma: the program's folder
  // ending with "/" (templates, schemas and the error log go there).
  // Lists the installed certificates; a failure is shown and the list stays
  // empty.
  TfrmPrincipal(IMensagens& aMensagens, std::string aPastaPrograma, QWidget* aParent = nullptr);
  ~TfrmPrincipal() override;

  zel::TzelCFeSat& zelCFeSat() { return *FzelCFeSat; }

  QComboBox* cbbCertificados = nullptr;
  QLineEdit* edtCNPJSoft = nullptr;
  QLineEdit* edtCNPJContrib = nullptr;
  QPushButton* btnGerarSingAC = nullptr;
  QPlainTextEdit* mmRetorno = nullptr;
  QPushButton* btnCopiar = nullptr;

  // The click handlers; neither lets an exception out.
  void btnGerarSingACClick();
  void btnCopiarClick();

 protected:
  // Enter or Return in the list or a CNPJ box presses "Gerar".
  void keyPressEvent(QKeyEvent* aEvento) override;

 private:
  void CriarControles();
  void FormCreate();
  // Checks and generation; throws what the component throws.
  void Gerar();
  void MostrarErro(const QString& aMensagem);

  IMensagens& FMensagens;
  std::string FPastaPrograma;
  std::unique_ptr<zel::TzelCFeSat> FzelCFeSat;
};

}  // namespace zel::brenvik
