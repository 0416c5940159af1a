// TwizardCFeSAT: the set-up wizard's one window. Eight pages reached only
// through Back and Next take an installer from the device data through the
// network, activation, certificate and signature steps to the end-to-end
// test, and finally write the component's configuration file. Every device
// step runs through the window's one TzelCFeSat on the window's thread.
#pragma once

#include <QFont>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cfesat/zelCFeSat.h"
#include "zelgovx/signer.h"
#include "zelwSatDialogos.h"
#include "zelwSatPassos.h"

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace zel::pelkor {

// Settings of the program itself.
struct Configuracao {
  // The one folder for the component's templates, schemas, logs, error log
  // and backup copies (created when missing). It receives the state
  // documents (<UF>/*.xml) and the schemas (00.06/*.xsd) the program ships,
  // so the configuration file written on the last page runs the point of
  // sale (see PrepararPasta).
  std::string pasta;
  // The online manual; only an http or https address is ever opened.
  std::string enderecoManual;
  // Where the shipped Templates/ and Esquemas/ are (the program's folder).
  std::string origem;
};

// What PrepararPasta did that the installer must hear of.
struct ResultadoPreparo {
  std::vector<std::string> ausentes;     // shipped folders not found beside the program
  std::vector<std::string> mantidos;     // files that differ from the program's and were kept ("SP/x.xml")
  std::vector<std::string> atualizados;  // files placed by an earlier start, unchanged since, now replaced
};

// Puts the program's state documents and schemas in aConfiguracao.pasta. A
// missing file is placed; a file placed by an earlier start and changed by
// nobody since follows the program's version; a file that differs from what
// was placed (changed by the operator, or left by a release that kept no
// record of what it placed) is kept. The record is ".pelkor-colocados" in
// the folder. Throws zel::Exception with the reason when a folder or file
// cannot be made.
ResultadoPreparo PrepararPasta(const Configuracao& aConfiguracao);

// The user's settings file ("Pasta", "EnderecoManual"), else a folder below
// the user's data folder and the state's SAT page.
Configuracao ConfiguracaoPadrao();

class TwizardCFeSAT : public QWidget {
 public:
  enum Pagina {
    tsCapa,
    tsDadosConfig,
    tsNomeRede,
    tsAtivarSat,
    tsComunicarCertificado,
    tsAssociarAssinatura,
    tsTestesComunica,
    tsCriandoIni,
  };

  // aDialogos null: Qt message boxes and dialogs over this window.
  explicit TwizardCFeSAT(Configuracao aConfiguracao, std::unique_ptr<IDialogos> aDialogos = nullptr,
                         QWidget* aParent = nullptr);
  ~TwizardCFeSAT() override;

  TzelCFeSat& Componente() { return zelcfesat2_; }
  int PaginaAtual() const;

 protected:
  bool eventFilter(QObject* aObjeto, QEvent* aEvento) override;
  // Enter or Return from a field presses the page's one action.
  void keyPressEvent(QKeyEvent* aEvento) override;

 private:
  struct CampoRotulado {
    QLabel* rotulo;
    QLineEdit* campo;
    void Habilitar(bool aSim) const;
  };

  void CriarControles();
  QWidget* CriarCapa();
  QWidget* CriarDadosConfig();
  QWidget* CriarNomeRede();
  QWidget* CriarAtivarSat();
  QWidget* CriarComunicarCertificado();
  QWidget* CriarAssociarAssinatura();
  QWidget* CriarTestesComunica();
  QWidget* CriarCriandoIni();
  QWidget* NovaPagina(const char* aNome, const char* aTitulo);
  QPushButton* NovoBotao(QWidget* aPai, const char* aNome, const char* aTexto, void (TwizardCFeSAT::*aPasso)());
  CampoRotulado NovoCampo(QWidget* aPai, const char* aNome, const char* aRotulo);

  // Runs a handler; whatever it throws is shown in the error box.
  void Tratar(const std::function<void()>& aHandler);
  // Runs the step of a button: its page and Back and Next take no input
  // meanwhile, and what the operator pressed while it ran is dropped, so one
  // press makes one device call. Errors are shown afterwards.
  void Executar(void (TwizardCFeSAT::*aPasso)());
  // The wizard's own check failed: the status line goes, the message shows.
  [[noreturn]] void FalharVerificacao(const char* aMensagem);
  void IrPara(int aPagina);
  void Proximo();
  void Voltar();
  void FaceSeta();
  void MostrarStatus(const std::string& aTexto);
  void OcultarStatus();
  void LimparStatus();
  // Shows the step's status text and enables Next where the answer says so.
  void Concluir(Passo aPasso, const std::string& aResposta);

  // Steps.
  void BuscarDll();
  void StatusCheck();
  void TipoRedeAlterado();
  void TipoLanAlterado();
  void ProxyAlterado();
  void DesabilitarCamposRede();
  void EnviarConfig();
  void AtivarSat();
  void ModoCertificadoAlterado();
  void BuscarCertificado();
  void ComunicarCertificado();
  void AssociarAssinatura();
  void ConsultaOperacional();
  void GerarSignAC();
  void FimAFim();
  void BuscarCaminhoIni();
  void CriarIni();
  void AbrirManual();

  Configuracao configuracao_;
  std::unique_ptr<IDialogos> dialogos_;
  TzelCFeSat zelcfesat2_;
  govx::PinProvider pinAnterior_;
  bool pinInstalado_ = false;
  QFont fonteProximo_;
  bool emPasso_ = false;

  QStackedWidget* pgcPassosConfig_ = nullptr;
  QLineEdit* edtResposta_ = nullptr;
  QPushButton* btnBack_ = nullptr;
  QPushButton* btnNext_ = nullptr;
  QWidget* pnlNavegacao_ = nullptr;  // Back and Next
  // The button Enter presses from a field of each page (none on page 6,
  // which has three).
  std::array<QPushButton*, 8> acaoDaPagina_{};
  QLabel* lblLinkDoc_ = nullptr;
  // Page 1.
  CampoRotulado edtCaminhoDll_, edtCodigoAtivacao_, edtCnpjContribuinte_, edtCnpjSwHouse_, edtUf_;
  // Page 2.
  QComboBox* cbbTipoRede_ = nullptr;
  QComboBox* cbbTipoLan_ = nullptr;
  QComboBox* cbbProxy_ = nullptr;
  CampoRotulado edtNomeRede_, edtSenhaRede_, edtSegurancaRede_;
  CampoRotulado edtIp_, edtMascara_, edtGetway_, edtDns1_, edtDns2_, edtUsuario_, edtSenha_;
  CampoRotulado edtIpProxy_, edtPortaProxy_, edtUsuarioProxy_, edtSenhaProxy_;
  // Page 3.
  QComboBox* cbbTiposCertificados_ = nullptr;
  // Page 4.
  QRadioButton* rbConteudo_ = nullptr;
  QRadioButton* rbArquivo_ = nullptr;
  QPlainTextEdit* mmoCertificado_ = nullptr;
  QLineEdit* edtCaminhoCertificado_ = nullptr;
  QPushButton* btnBuscarCertificado_ = nullptr;
  QLabel* lblComunicarCertificado_ = nullptr;
  // Page 5.
  QComboBox* cbbCertificados_ = nullptr;
  // Page 6.
  QPlainTextEdit* mmoConsultaOperacional_ = nullptr;
  QLineEdit* edtSignAC_ = nullptr;
  QPlainTextEdit* mmoFimAFim_ = nullptr;
  // Page 7.
  QLineEdit* edtCaminhoSaveIni_ = nullptr;
};

}  // namespace zel::pelkor
