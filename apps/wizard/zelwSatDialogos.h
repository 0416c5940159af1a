// What the wizard asks of the desktop: message boxes, file dialogs, a
// password prompt and opening a web page. The window reaches them only
// through this interface, so tests read the texts without modal loops.
#pragma once

#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace zel::pelkor {

class IDialogos {
 public:
  virtual ~IDialogos() = default;

  // The application's standard error box.
  virtual void MostrarErro(const std::string& aMensagem) = 0;
  // A prompt after which the step goes on.
  virtual void MostrarInformacao(const std::string& aMensagem) = 0;
  // An existing file to open; nothing when the user cancels.
  virtual std::optional<std::string> AbrirArquivo(const std::string& aTitulo, const std::string& aPastaInicial) = 0;
  // A file to save: aFiltro in the dialog's own form ("Arquivo ini (*.ini)"),
  // aNome proposed, aExtensao added when the user types none.
  virtual std::optional<std::string> SalvarArquivo(const std::string& aTitulo, const std::string& aFiltro,
                                                   const std::string& aPastaInicial, const std::string& aNome,
                                                   const std::string& aExtensao) = 0;
  // A secret typed without echo; nothing when the user cancels.
  virtual std::optional<std::string> PedirSenha(const std::string& aTitulo, const std::string& aTexto) = 0;
  // Opens an http(s) address in the desktop's browser; false when it cannot.
  virtual bool AbrirEndereco(const std::string& aEndereco) = 0;
};

// Qt message boxes and dialogs over aJanela (borrowed: it must outlive the
// returned object).
std::unique_ptr<IDialogos> NovosDialogosQt(QWidget* aJanela);

}  // namespace zel::pelkor
