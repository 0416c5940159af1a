/*
 * Shows messages, file choices, a password prompt and web addresses through Qt, with one borrowed
 * window as parent. The message boxes and dialogs are modal, so each call returns only once the
 * user has closed them. Text crosses between std::string and QString as UTF-8, and a cancelled
 * dialog becomes an empty optional.
 */
#include "zelwSatDialogos.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>

namespace zel::pelkor {
namespace {

QString Q(const std::string& aTexto) { return QString::fromStdString(aTexto); }

class DialogosQt final : public IDialogos {
 public:
  explicit DialogosQt(QWidget* aJanela) : janela_(aJanela) {}

  void MostrarErro(const std::string& aMensagem) override { QMessageBox::critical(janela_, Titulo(), Q(aMensagem)); }
  void MostrarInformacao(const std::string& aMensagem) override {
    QMessageBox::information(janela_, Titulo(), Q(aMensagem));
  }
  std::optional<std::string> AbrirArquivo(const std::string& aTitulo, const std::string& aPastaInicial) override {
    const QString f = QFileDialog::getOpenFileName(janela_, Q(aTitulo), Q(aPastaInicial));
    if (f.isEmpty()) return std::nullopt;
    return f.toStdString();
  }
  std::optional<std::string> SalvarArquivo(const std::string& aTitulo, const std::string& aFiltro,
                                           const std::string& aPastaInicial, const std::string& aNome,
                                           const std::string& aExtensao) override {
    QFileDialog d(janela_, Q(aTitulo), Q(aPastaInicial), Q(aFiltro));
    d.setAcceptMode(QFileDialog::AcceptSave);
    // Qt adds this only to a name typed without a suffix: "dados" with "ini" comes back as
    // "dados.ini".
    d.setDefaultSuffix(Q(aExtensao));
    d.selectFile(Q(aNome));
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
    return d.selectedFiles().first().toStdString();
  }
  std::optional<std::string> PedirSenha(const std::string& aTitulo, const std::string& aTexto) override {
    bool ok = false;
    // ok separates a cancel from a confirmed empty entry, which is returned as an empty string and
    // not as nullopt.
    const QString s = QInputDialog::getText(janela_, Q(aTitulo), Q(aTexto), QLineEdit::Password, QString(), &ok);
    if (!ok) return std::nullopt;
    return s.toStdString();
  }
  bool AbrirEndereco(const std::string& aEndereco) override {
    return QDesktopServices::openUrl(QUrl(Q(aEndereco), QUrl::StrictMode));
  }

 private:
  // Read at each call, so a box shows the window's current title.
  QString Titulo() const { return janela_ ? janela_->windowTitle() : QString(); }

  QWidget* janela_;
};

}  // namespace

std::unique_ptr<IDialogos> NovosDialogosQt(QWidget* aJanela) { return std::make_unique<DialogosQt>(aJanela); }

}  // namespace zel::pelkor
