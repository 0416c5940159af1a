#include "untPrincipal.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <exception>

#include "cfesat/zelCFeSat.h"
#include "janelas.h"
#include "zel/platform/strings.h"

namespace zel::brenvik {
namespace {

// The caption of the window a box belongs to: the main window's, also for
// the password box, which the store opens without naming a window.
QString Titulo(QWidget* aParent) {
  if (aParent) return aParent->window()->windowTitle();
  for (QWidget* janela : QApplication::topLevelWidgets())
    if (janela->objectName() == "frmPrincipal") return janela->windowTitle();
  return QGuiApplication::applicationDisplayName();
}

class MensagensQt final : public IMensagens {
 public:
  void Informacao(QWidget* aParent, const QString& aTexto) override {
    QMessageBox::information(aParent, Titulo(aParent), aTexto);
  }
  void Erro(QWidget* aParent, const QString& aTexto) override {
    QMessageBox::critical(aParent, Titulo(aParent), aTexto);
  }
  std::string PedirSenha(QWidget* aParent, const QString& aOQue) override {
    bool ok = false;
    QString senha =
        QInputDialog::getText(aParent, Titulo(aParent), "Senha do " + aOQue + ":", QLineEdit::Password, QString(), &ok);
    std::string texto = ok ? senha.toStdString() : std::string();
    senha.fill(QChar(0));
    return texto;
  }
};

constexpr int kDigitosCnpj = 14;
// What a CNPJ box holds at most. The limit counts the digits kept, not what
// was typed or pasted: a box cut at 20 typed characters could keep exactly 14
// digits of a longer mistake, a plausible wrong CNPJ. A box with more than 14
// is refused by "Gerar", naming it.
constexpr int kMaxCaixaCnpj = 20;

// Keeps the characters "0" to "9" of the box, in their order (at most
// kMaxCaixaCnpj), and the caret after the digits that were before it.
void ManterSomenteDigitos(QLineEdit* aEdit) {
  const QString texto = aEdit->text();
  const int cursor = aEdit->cursorPosition();
  QString digitos;
  int novoCursor = 0;
  for (int i = 0; i < texto.size() && digitos.size() < kMaxCaixaCnpj; ++i) {
    if (texto[i] >= QLatin1Char('0') && texto[i] <= QLatin1Char('9')) {
      digitos += texto[i];
      if (i < cursor) ++novoCursor;
    }
  }
  if (digitos.size() == texto.size()) return;
  aEdit->setText(digitos);  // signals again, with digits only
  aEdit->setCursorPosition(novoCursor);
}

QLabel* Rotulo(QWidget* aPai, const QString& aTexto, int aX, int aY) {
  auto* rotulo = new QLabel(aTexto, aPai);
  rotulo->move(aX, aY);
  rotulo->adjustSize();
  return rotulo;
}

}  // namespace

std::unique_ptr<IMensagens> NewMensagensQt() { return std::make_unique<MensagensQt>(); }

std::function<std::string(const std::string&)> PerguntarSenha(IMensagens& aMensagens) {
  return [&aMensagens](const std::string& aOQue) {
    return aMensagens.PedirSenha(QApplication::activeWindow(), QString::fromStdString(aOQue));
  };
}

TfrmPrincipal::TfrmPrincipal(IMensagens& aMensagens, std::string aPastaPrograma, QWidget* aParent)
    : QWidget(aParent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      FMensagens(aMensagens),
      FPastaPrograma(std::move(aPastaPrograma)),
      FzelCFeSat(std::make_unique<TzelCFeSat>()) {
  setObjectName("frmPrincipal");
  setWindowTitle("Gerador SignAC - Vantrel");
  QFont fonte("Tahoma");
  fonte.setPointSize(8);
  setFont(fonte);
  setFixedSize(377, 367);
  CriarControles();
  if (QScreen* tela = QGuiApplication::primaryScreen()) {
    move(tela->availableGeometry().center() - rect().center());
  }
  FormCreate();
}

TfrmPrincipal::~TfrmPrincipal() = default;

void TfrmPrincipal::CriarControles() {
  Rotulo(this, "Certificado Software House:", 8, 8);
  cbbCertificados = new QComboBox(this);
  cbbCertificados->setObjectName("cbbCertificados");
  cbbCertificados->setEditable(true);
  // A typed name goes to the component as typed: no completion, and Enter
  // does not add it to the list.
  cbbCertificados->setCompleter(nullptr);
  cbbCertificados->setInsertPolicy(QComboBox::NoInsert);
  cbbCertificados->setGeometry(8, 24, 361, 21);

  Rotulo(this, "CNPJ Software House:", 8, 52);
  edtCNPJSoft = new QLineEdit(this);
  edtCNPJSoft->setObjectName("edtCNPJSoft");
  // Nothing typed or pasted is cut before ManterSomenteDigitos counts its
  // digits (Qt's own limit would cut the raw text).
  edtCNPJSoft->setGeometry(8, 68, 280, 21);

  Rotulo(this, "CNPJ Contribuinte:", 8, 96);
  edtCNPJContrib = new QLineEdit(this);
  edtCNPJContrib->setObjectName("edtCNPJContrib");
  edtCNPJContrib->setGeometry(8, 112, 280, 21);

  btnGerarSingAC = new QPushButton("Gerar", this);
  btnGerarSingAC->setObjectName("btnGerarSingAC");
  btnGerarSingAC->setGeometry(296, 68, 73, 65);

  Rotulo(this, "SignAC:", 8, 142);
  mmRetorno = new QPlainTextEdit(this);
  mmRetorno->setObjectName("mmRetorno");
  // Base64 has no spaces: break anywhere rather than scroll sideways.
  mmRetorno->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Tab moves on: a tab typed here would end up in the copied SignAC.
  mmRetorno->setTabChangesFocus(true);
  mmRetorno->setGeometry(8, 158, 361, 170);

  btnCopiar = new QPushButton("Copiar", this);
  btnCopiar->setObjectName("btnCopiar");
  btnCopiar->setGeometry(8, 334, 361, 25);

  setTabOrder(cbbCertificados, edtCNPJSoft);
  setTabOrder(edtCNPJSoft, edtCNPJContrib);
  setTabOrder(edtCNPJContrib, btnGerarSingAC);
  setTabOrder(btnGerarSingAC, mmRetorno);
  setTabOrder(mmRetorno, btnCopiar);

  for (QLineEdit* edit : {edtCNPJSoft, edtCNPJContrib}) {
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { ManterSomenteDigitos(edit); });
  }
  QObject::connect(btnGerarSingAC, &QPushButton::clicked, this, [this] { btnGerarSingACClick(); });
  QObject::connect(btnCopiar, &QPushButton::clicked, this, [this] { btnCopiarClick(); });
  zel::janelas::EnterPressionaBotoes(this);
}

void TfrmPrincipal::keyPressEvent(QKeyEvent* aEvento) {
  // Reaches the window only from controls that leave Enter alone: the
  // buttons press themselves and the memo takes it as a line break.
  if (zel::janelas::TeclaEnter(aEvento) && btnGerarSingAC->isEnabled()) {
    aEvento->accept();
    btnGerarSingAC->click();
    return;
  }
  QWidget::keyPressEvent(aEvento);
}

void TfrmPrincipal::FormCreate() {
  FzelCFeSat->SetDiretorioTemplates(FPastaPrograma + "Templates/");
  FzelCFeSat->SetDiretorioEsquemas(FPastaPrograma + "Esquemas/");
  FzelCFeSat->SetDiretorioLogErro(FPastaPrograma);
  try {
    TStringList certificados;
    FzelCFeSat->ListarCertificados(&certificados);
    for (const std::string& nome : certificados.Lines()) cbbCertificados->addItem(QString::fromStdString(nome));
  } catch (const std::exception& e) {
    cbbCertificados->clear();
    MostrarErro(QString::fromUtf8(e.what()));
  }
  // The operator chooses: no certificate is taken for granted.
  cbbCertificados->setCurrentIndex(-1);
  cbbCertificados->setEditText(QString());
}

void TfrmPrincipal::Gerar() {
  if (cbbCertificados->currentText().isEmpty()) {
    FMensagens.Informacao(this, "Selecione um certificado.");
    cbbCertificados->setFocus();
    return;
  }
  const std::pair<QLineEdit*, const char*> caixas[] = {{edtCNPJContrib, "CNPJ Contribuinte"},
                                                       {edtCNPJSoft, "CNPJ Software House"}};
  for (const auto& [edit, nome] : caixas) {
    const auto digitos = edit->text().size();
    if (digitos != kDigitosCnpj) {
      // Which box, and what is wrong with it.
      FMensagens.Informacao(this, digitos == 0
                                      ? QString("Digite um CNPJ válido: o campo %1 está vazio.").arg(nome)
                                      : QString("Digite um CNPJ válido: o campo %1 tem %2 dígito%3; um CNPJ tem 14.")
                                            .arg(nome)
                                            .arg(digitos)
                                            .arg(digitos == 1 ? "" : "s"));
      edit->setFocus();
      return;
    }
  }
  const std::string contribuinte = edtCNPJContrib->text().toStdString();
  const std::string softwareHouse = edtCNPJSoft->text().toStdString();
  FzelCFeSat->NomeCertificado().SetText(cbbCertificados->currentText().toStdString());
  FzelCFeSat->SetDiretorioLogErro(FPastaPrograma);
  FzelCFeSat->SetCnpjContribuinte(contribuinte);
  FzelCFeSat->SetCnpjSoftwareHouse(softwareHouse);
  const std::string signAC = FzelCFeSat->GerarSignAC(contribuinte, softwareHouse);
  mmRetorno->setPlainText(QString::fromStdString(signAC));
}

void TfrmPrincipal::btnGerarSingACClick() {
  // Nothing may leave a Qt slot: every failure ends in the error box, with
  // the memo as it was.
  try {
    Gerar();
  } catch (const std::exception& e) {
    MostrarErro(QString::fromUtf8(e.what()));
  } catch (...) {
    MostrarErro("Erro desconhecido ao gerar a SignAC.");
  }
}

void TfrmPrincipal::btnCopiarClick() {
  try {
    QGuiApplication::clipboard()->setText(mmRetorno->toPlainText());
  } catch (const std::exception& e) {
    MostrarErro(QString::fromUtf8(e.what()));
  }
}

void TfrmPrincipal::MostrarErro(const QString& aMensagem) { FMensagens.Erro(this, aMensagem); }

}  // namespace zel::brenvik
