/*
 * Runs the eight-page wizard that sets up a SAT device. The constructor builds the pages, points
 * the component at one folder and fills that folder from the program's files. A page's buttons run
 * their step through Executar, which locks the window's controls, drops input queued meanwhile and
 * reports any exception; most device steps pass the answer to Concluir, which shows a status and
 * may unlock Next. Proximo and Voltar change pages and decide whether Next starts locked.
 * StatusCheck on page 1 gives the component the data that the later steps work with.
 */
#include "zelwSat.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QEvent>
#include <QKeyEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <exception>

#include "janelas.h"
#include "zel/platform/codepage.h"
#include "zel/platform/exception.h"
#include "zel/platform/fs.h"
#include "zel/platform/strings.h"

namespace zel::pelkor {
namespace {

// Both overloads read the bytes as UTF-8, which the accented literals need; S goes the other way,
// also in UTF-8.
QString Q(const char* aTexto) { return QString::fromUtf8(aTexto); }
QString Q(const std::string& aTexto) { return QString::fromStdString(aTexto); }
std::string S(const QString& aTexto) { return aTexto.toStdString(); }

// The wizard's own checks fail as the general error class.
[[noreturn]] void Falhar(const char* aMensagem) { throw Exception(aMensagem); }

// No drive letters here: the file dialogs start at the file system's root.
constexpr char kPastaInicialDialogos[] = "/";

// Blocks the window with a busy cursor while the device works.
class CursorOcupado {
 public:
  // Qt keeps override cursors on a stack, so the destructor must pop exactly what this pushed. It
  // also runs when a step throws, so the cursor is back to normal before Executar opens the error
  // box.
  CursorOcupado() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~CursorOcupado() { QApplication::restoreOverrideCursor(); }
  // A copy would pop the stack twice for a single push.
  CursorOcupado(const CursorOcupado&) = delete;
  CursorOcupado& operator=(const CursorOcupado&) = delete;
};

// Swallows the operator's input while installed on the application.
class DescartarEntrada final : public QObject {
 protected:
  // Returning true stops the event before it reaches its widget. Paint events, timers and other
  // types pass, so the window can still redraw while Executar drains the queue.
  bool eventFilter(QObject*, QEvent* aEvento) override {
    switch (aEvento->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd: return true;
      default: return false;
    }
  }
};

// A device answer for a memo: an empty one says so.
QString RespostaNoMemo(const std::string& aResposta) {
  // An answer made only of spaces, tabs and line breaks counts as empty: "\r\n" is replaced by
  // kSemResposta, while " ok" goes through unchanged, its leading space included.
  return Q(aResposta.find_first_not_of(" \r\n\t") == std::string::npos ? std::string(kSemResposta) : aResposta);
}

// A drawing of the device for the first page.
QPixmap DesenhoAparelho() {
  // Later shapes cover earlier ones, so the order of the calls is the stacking order: the body,
  // the inner panel, its text, then the two dots and the dark bar.
  QPixmap p(180, 110);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(QPen(QColor(40, 40, 40), 2));
  g.setBrush(QColor(70, 74, 82));
  g.drawRoundedRect(QRectF(10, 20, 160, 70), 10, 10);
  g.setBrush(QColor(95, 100, 110));
  g.drawRoundedRect(QRectF(22, 30, 90, 50), 6, 6);
  g.setPen(Qt::white);
  QFont f("Tahoma", 16, QFont::Bold);
  g.setFont(f);
  g.drawText(QRectF(22, 30, 90, 50), Qt::AlignCenter, "SAT");
  g.setPen(Qt::NoPen);
  g.setBrush(QColor(40, 200, 80));
  g.drawEllipse(QPointF(135, 45), 5, 5);
  g.setBrush(QColor(230, 170, 30));
  g.drawEllipse(QPointF(152, 45), 5, 5);
  g.setBrush(QColor(30, 30, 30));
  g.drawRect(QRectF(128, 64, 30, 10));
  return p;
}

// The caption's colour while the button works; a disabled one keeps the
// style's greyed text, so a locked Back or Next shows as locked.
void CorDaLegenda(QPushButton* aBotao, const QColor& aCor) {
  QPalette p = aBotao->palette();
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) p.setColor(g, QPalette::ButtonText, aCor);
  aBotao->setPalette(p);
}

// The memo hands its text over with bare "\n". Each one without a "\r" before it gains one here:
// "a\nb" becomes "a\r\nb", and "a\r\nb" stays as it is. The look back reads the input and not the
// output, so an inserted "\r" never affects the test.
std::string ComQuebrasCrLf(const QString& aTexto) {
  std::string s = S(aTexto), out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
    out += s[i];
  }
  return out;
}

}  // namespace

namespace {

// The program's own files placed in the one folder, each with the digest of
// what was placed: a file that still holds it was changed by nobody and
// follows the program's version; one that differs was changed there (or came
// from an earlier release, which kept no record) and stays, named to the
// installer.
constexpr char kRegistroColocados[] = ".pelkor-colocados";

// SHA-256 as 64 hexadecimal characters, the fixed width by which LerRegistro splits a line.
std::string Resumo(std::string_view aConteudo) {
  return QCryptographicHash::hash(QByteArrayView(aConteudo.data(), static_cast<qsizetype>(aConteudo.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// "<digest>  <name below the folder>" per line, as sha256sum writes it; a
// line of another form is passed over (the file is ours, but may be damaged).
std::map<std::string, std::string> LerRegistro(const std::string& aArquivo) {
  std::map<std::string, std::string> registro;
  // No record yet is not an error: the empty map makes PrepararPasta treat each file already in
  // the folder as one of unknown origin.
  if (!fs::FileExists(aArquivo)) return registro;
  std::istringstream linhas(fs::ReadFile(aArquivo, 1 << 20));
  for (std::string linha; std::getline(linhas, linha);) {
    // 64 characters of digest, two spaces at positions 64 and 65 and at least one character of
    // name, hence more than 66. The digest's own characters are not checked: a damaged one simply
    // equals no file's digest. When a name appears twice, the later line wins.
    if (linha.size() > 66 && linha.compare(64, 2, "  ") == 0) registro[linha.substr(66)] = linha.substr(0, 64);
  }
  return registro;
}

// Reads errno as it stands, so it has to be called straight after the directory creation that
// failed, before another system call can change the value.
[[noreturn]] void FalharPasta(const std::string& aPasta) {
  throw Exception("Não foi possível criar a pasta " + aPasta + ": " + fs::SystemErrorText(errno));
}

}  // namespace

// Brings the program's templates and schemas into the one folder without overwriting what was
// changed there. Three digests decide each file: that of the program's copy, that of the file in
// place and that in the record. The lists in the result tell the caller what was replaced, kept or
// not found. States and schema versions end up side by side: Templates/SP/a goes to SP/a and
// Esquemas/v1/b to v1/b, both directly below the folder.
ResultadoPreparo PrepararPasta(const Configuracao& aConfiguracao) {
  ResultadoPreparo resultado;
  const std::string& pasta = aConfiguracao.pasta;
  // Either path being empty turns the preparation off, and the empty result gives the constructor
  // nothing to report.
  if (pasta.empty() || aConfiguracao.origem.empty()) return resultado;
  // Names are joined to the folder without a separator, so pasta must end with "/";
  // ConfiguracaoPadrao sees to that.
  const std::string arquivoRegistro = pasta + kRegistroColocados;
  std::map<std::string, std::string> registro = LerRegistro(arquivoRegistro);
  const std::size_t registroLido = registro.size();
  bool registroMudou = false;
  // Copies the plain files directly inside one folder; its subfolders and symbolic links are left
  // out. Sorting by name keeps the order of the reported lists steady from one start to the next.
  auto copiar = [&](const QString& aDe, const QString& aSub) {
    const QDir de(aDe);
    for (const QString& nome : de.entryList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
      const std::string relativo = S(aSub) + "/" + S(nome);
      const std::string destino = pasta + relativo;
      const std::string novo = fs::ReadFile(S(de.filePath(nome)));
      const std::string resumoNovo = Resumo(novo);
      if (!fs::Exists(destino)) {
        // The folder is made only when there is a file to put in it, so an empty source folder
        // leaves no trace.
        if (!fs::ForceDirectories(pasta + S(aSub), 0755)) FalharPasta(pasta + S(aSub));
        if (!fs::WriteFileExclusive(destino, novo, 0644)) continue;  // placed meanwhile: seen next start
      } else if (!fs::FileExists(destino)) {
        resultado.mantidos.push_back(relativo);  // not a file: nothing of ours goes there
        continue;
      } else {
        const std::string resumoAtual = Resumo(fs::ReadFile(destino));
        // Equal contents skip the write but still reach the record below, so a file that already
        // matches this version is recorded as ours even when the record was lost.
        if (resumoAtual != resumoNovo) {
          const auto colocado = registro.find(relativo);
          // Without a record, or with one that does not match, the file cannot be shown to be
          // ours. Recorded A, in place B, new C: kept. Recorded A, in place A, new C: replaced.
          // Nothing recorded, in place B, new C: kept.
          if (colocado == registro.end() || colocado->second != resumoAtual) {
            resultado.mantidos.push_back(relativo);
            continue;
          }
          fs::WriteFileAtomic(destino, novo, 0644);
          resultado.atualizados.push_back(relativo);
        }
      }
      // For a name not yet recorded, operator[] adds an empty digest, which never equals a real
      // one, so new files are recorded too. Kept files left the loop body by continue, so their
      // old entry is neither renewed nor removed.
      if (registro[relativo] != resumoNovo) {
        registro[relativo] = resumoNovo;
        registroMudou = true;
      }
    }
  };
  const QString origem = Q(aConfiguracao.origem);
  // A state's folder is named by its two-letter code (SP, RJ, ...).
  const QDir modelos(origem + "/Templates");
  int estados = 0;
  for (const QString& uf : modelos.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name)) {
    // "SP" passes; "sp", "Sp" and "S1" do not, and a folder such as "Impressao" already fails on
    // its length. Folders refused here are neither copied nor counted.
    if (uf.size() == 2 && uf == uf.toUpper() && uf[0].isLetter() && uf[1].isLetter()) {
      ++estados;
      copiar(modelos.filePath(uf), uf);
    }
  }
  // Presence is judged by the folders found and not by their files: an empty SP folder already
  // counts as a state.
  if (estados == 0) resultado.ausentes.push_back(S(QDir::cleanPath(modelos.path())) + "/<UF>/");
  const QDir esquemas(origem + "/Esquemas");
  int versoes = 0;
  for (const QString& versao : esquemas.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name)) {
    // Unlike the states, any subfolder name is taken as a version.
    ++versoes;
    copiar(esquemas.filePath(versao), versao);
  }
  if (versoes == 0) resultado.ausentes.push_back(S(QDir::cleanPath(esquemas.path())) + "/<versão>/");
  // Written after the files. If a run breaks off before this, the next one of the same version
  // finds the placed files equal to its own and records them then. When nothing changed, an
  // ordinary start writes no record.
  if (registroMudou || registro.size() != registroLido) {
    std::string texto;
    for (const auto& [nome, resumo] : registro) texto += resumo + "  " + nome + "\n";
    fs::WriteFileAtomic(arquivoRegistro, texto, 0644);
  }
  return resultado;
}

namespace {

std::string Lista(const std::vector<std::string>& aNomes) {
  std::string texto;
  for (const std::string& n : aNomes) texto += (texto.empty() ? "" : ", ") + n;
  return texto;
}

}  // namespace

// Both settings can be changed by the user in zelcfesat/Pelkor.ini below the user's configuration
// folder; a key that is not there takes the default given here. The source of the program's files
// is not configurable: it is the folder of the executable.
Configuracao ConfiguracaoPadrao() {
  QSettings s(QSettings::IniFormat, QSettings::UserScope, "zelcfesat", "Pelkor");
  const QString dados = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  // Without a data location from the system, the folder is put below the user's home.
  const QString pastaPadrao = (dados.isEmpty() ? QDir::homePath() : dados) + "/zelcfesat/Pelkor/";
  Configuracao c;
  c.pasta = S(s.value("Pasta", pastaPadrao).toString());
  // Other code appends names directly: "/a/b" and "x" would give "/a/bx". A value left empty on
  // purpose stays empty, which switches PrepararPasta off.
  if (!c.pasta.empty() && c.pasta.back() != '/') c.pasta += '/';
  c.enderecoManual = S(s.value("EnderecoManual", "https://portal.fazenda.sp.gov.br/servicos/sat").toString());
  c.origem = fs::ExeDir();
  return c;
}

// The label follows its field, so a field that does not apply is greyed together with its caption.
// The method can be const because it changes the widgets and not the two pointers.
void TwizardCFeSAT::CampoRotulado::Habilitar(bool aSim) const {
  rotulo->setEnabled(aSim);
  campo->setEnabled(aSim);
}

// The order below counts. The controls come first because IrPara, OcultarStatus and the
// certificate list need them. Folder set-up and certificate listing run in separate Tratar calls,
// so a failure in the first is shown and the certificates are still listed. A null aDialogos
// selects the Qt dialogs.
TwizardCFeSAT::TwizardCFeSAT(Configuracao aConfiguracao, std::unique_ptr<IDialogos> aDialogos, QWidget* aParent)
    : QWidget(aParent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      configuracao_(std::move(aConfiguracao)),
      dialogos_(aDialogos ? std::move(aDialogos) : NovosDialogosQt(this)) {
  setObjectName("wizardCFeSAT");
  setWindowTitle(Q("Assistente de configuração SAT (Beta)"));
  setFont(QFont("Tahoma", 8));
  setFixedSize(626, 401);
  // Centred now: an error box of the start-up below is centred on the window.
  if (const QScreen* tela = screen()) move(tela->availableGeometry().center() - rect().center());
  CriarControles();

  // A certificate's password is asked for here unless the environment
  // already supplies it.
  if (!std::getenv("ZEL_CERT_PIN_FD") && !std::getenv("ZEL_CERT_PIN")) {
    // The provider in force until now is kept for the destructor to put back. An operator who
    // gives up the dialog yields an empty password.
    pinAnterior_ = govx::SetPinProvider([this](const std::string& aQual) {
      return dialogos_->PedirSenha("Senha do certificado", "Senha do " + aQual + ":").value_or("");
    });
    // The destructor restores only when this is set; with the password supplied by the
    // environment, the provider in force was never touched and must stay.
    pinInstalado_ = true;
  }

  // A setter that throws ends this whole block, the preparation of the folder included, and the
  // operator sees its message.
  Tratar([this] {
    TConfigImpressaoCFe& impressao = zelcfesat2_.ConfigImpressaoCFe();
    impressao.setQtdeCopias(1);
    impressao.SetLineDelimiter("|");
    impressao.SetModeloImpressao("Templates/Impressao/retrato.rtm");
    impressao.SetExibirDetalhamento(false);
    zelcfesat2_.SetValidarEsquemaAntesEnvio(false);
    zelcfesat2_.SetUtilizarEmuladorSefaz(false);
    // Templates, schemas, logs and safety copies all use the same folder, which fits the flat
    // layout PrepararPasta builds.
    zelcfesat2_.SetDiretorioTemplates(configuracao_.pasta);
    zelcfesat2_.SetDiretorioEsquemas(configuracao_.pasta);
    zelcfesat2_.SetDiretorioLog(configuracao_.pasta);
    zelcfesat2_.SetDiretorioLogErro(configuracao_.pasta);
    zelcfesat2_.SetDiretorioCopiaSeguranca(configuracao_.pasta);
    const ResultadoPreparo preparo = PrepararPasta(configuracao_);
    if (!preparo.ausentes.empty()) {
      dialogos_->MostrarErro("Faltam as pastas do programa " + Lista(preparo.ausentes) + ": a pasta " +
                             configuracao_.pasta +
                             " fica sem os documentos dos estados ou os esquemas, e o ponto de venda não cancela "
                             "nem valida com eles. Reinstale o programa.");
    }
    if (!preparo.mantidos.empty()) {
      dialogos_->MostrarInformacao("Arquivos mantidos em " + configuracao_.pasta +
                                   " por diferirem dos desta versão do programa (alterados ali ou de uma versão "
                                   "anterior): " +
                                   Lista(preparo.mantidos) + ". Apague-os para receber os desta versão.");
    }
  });

  IrPara(tsCapa);
  OcultarStatus();
  btnBack_->setEnabled(false);
  Tratar([this] {
    TStringList nomes;
    zelcfesat2_.ListarCertificados(&nomes);
    for (const std::string& n : nomes.Lines()) cbbCertificados_->addItem(Q(n));
    // Adding the first item to an empty list selects it. Index -1 undoes that, so no certificate
    // is taken for granted and AssociarAssinatura can tell that none was chosen.
    cbbCertificados_->setCurrentIndex(-1);
  });
}

TwizardCFeSAT::~TwizardCFeSAT() {
  // The installed provider holds a pointer to this window and must not be called once the window
  // is gone.
  if (pinInstalado_) govx::SetPinProvider(std::move(pinAnterior_));
}

// The index in the stack doubles as the page number, which holds as long as CriarControles adds
// the pages in the order of the ts constants.
int TwizardCFeSAT::PaginaAtual() const { return pgcPassosConfig_->currentIndex(); }

// Controls -------------------------------------------------------------------

void TwizardCFeSAT::CriarControles() {
  auto* raiz = new QVBoxLayout(this);
  raiz->setContentsMargins(8, 8, 8, 8);
  raiz->setSpacing(6);

  pgcPassosConfig_ = new QStackedWidget(this);
  pgcPassosConfig_->setObjectName("pgcPassosConfig");
  // This order is the page numbering: the ts constants, the entries of acaoDaPagina_ and the
  // "minus one" in Voltar all depend on it. A page put in the middle shifts those after it.
  for (QWidget* p : {CriarCapa(), CriarDadosConfig(), CriarNomeRede(), CriarAtivarSat(), CriarComunicarCertificado(),
                     CriarAssociarAssinatura(), CriarTestesComunica(), CriarCriandoIni()})
    pgcPassosConfig_->addWidget(p);
  raiz->addWidget(pgcPassosConfig_, 1);
  // A tab in a memo would reach the device (the certificate); Tab moves on.
  for (QPlainTextEdit* memo : pgcPassosConfig_->findChildren<QPlainTextEdit*>()) memo->setTabChangesFocus(true);

  edtResposta_ = new QLineEdit(this);
  edtResposta_->setObjectName("edtResposta");
  edtResposta_->setReadOnly(true);
  edtResposta_->setAlignment(Qt::AlignCenter);
  QFont negrito("Tahoma", 8, QFont::Bold);
  edtResposta_->setFont(negrito);
  // Its room is kept while it is hidden: the page does not grow or shrink,
  // so nothing on it moves when a step's answer appears.
  QSizePolicy politica = edtResposta_->sizePolicy();
  politica.setRetainSizeWhenHidden(true);
  edtResposta_->setSizePolicy(politica);
  raiz->addWidget(edtResposta_);

  // Back and Next in a panel of their own, so a running step can lock them
  // without touching their own enabled state.
  pnlNavegacao_ = new QWidget(this);
  pnlNavegacao_->setObjectName("pnlNavegacao");
  auto* botoes = new QHBoxLayout(pnlNavegacao_);
  botoes->setContentsMargins(0, 0, 0, 0);
  btnBack_ = new QPushButton(pnlNavegacao_);
  btnBack_->setObjectName("btnBack");
  btnNext_ = new QPushButton(pnlNavegacao_);
  btnNext_->setObjectName("btnNext");
  QFont seta("Tahoma", 20);
  btnBack_->setFont(seta);
  CorDaLegenda(btnBack_, palette().color(QPalette::Link));
  // The symbol font's arrows, as characters any font has.
  btnBack_->setText(QString(QChar(0x2190)));
  FaceSeta();
  // Sized once for the arrows: "Concluir" in a smaller face keeps the size.
  for (QPushButton* b : {btnBack_, btnNext_}) b->setFixedSize(b->sizeHint().expandedTo(QSize(90, 30)));
  // Page changes do no device work, so they use Tratar alone, without the locking and input
  // draining of Executar.
  connect(btnBack_, &QPushButton::clicked, this, [this] { Tratar([this] { Voltar(); }); });
  connect(btnNext_, &QPushButton::clicked, this, [this] { Tratar([this] { Proximo(); }); });
  botoes->addWidget(btnBack_);
  botoes->addStretch(1);
  botoes->addWidget(btnNext_);
  raiz->addWidget(pnlNavegacao_);

  // The button Enter presses on each page, in stack order. The tests page has several actions of
  // equal weight, so its entry is null and Enter does nothing special there. The lookup goes by
  // object name: renaming a button without changing it here leaves a null, and Enter quietly stops
  // working on that page. It must come after the pages are in the stack, since findChild searches
  // only below this window.
  acaoDaPagina_ = {btnNext_,
                   findChild<QPushButton*>("btnStatusCheck"),
                   findChild<QPushButton*>("btnEnviarConfig"),
                   findChild<QPushButton*>("btnAtivarSat"),
                   findChild<QPushButton*>("btnComunicarCertificado"),
                   findChild<QPushButton*>("btnAssociarAssinatura"),
                   nullptr,
                   findChild<QPushButton*>("btnCriarIni")};
  janelas::EnterPressionaBotoes(this);
}

// The page has no parent until CriarControles adds it to the stack, which then owns it. Its layout
// is a QVBoxLayout in every case, and the page builders rely on that when they cast pg->layout().
QWidget* TwizardCFeSAT::NovaPagina(const char* aNome, const char* aTitulo) {
  auto* pagina = new QWidget;
  pagina->setObjectName(aNome);
  auto* v = new QVBoxLayout(pagina);
  v->setContentsMargins(4, 4, 4, 4);
  auto* titulo = new QLabel(Q(aTitulo), pagina);
  titulo->setObjectName(QString(aNome) + "Titulo");
  QFont f("Tahoma", 11, QFont::Bold);
  titulo->setFont(f);
  v->addWidget(titulo);
  return pagina;
}

// The click goes through Executar and not straight to the step, so a button made here gets the
// locking, the draining of input and the error box. A step needs no try block of its own.
QPushButton* TwizardCFeSAT::NovoBotao(QWidget* aPai, const char* aNome, const char* aTexto,
                                      void (TwizardCFeSAT::*aPasso)()) {
  auto* b = new QPushButton(Q(aTexto), aPai);
  b->setObjectName(aNome);
  connect(b, &QPushButton::clicked, this, [this, aPasso] { Executar(aPasso); });
  return b;
}

TwizardCFeSAT::CampoRotulado TwizardCFeSAT::NovoCampo(QWidget* aPai, const char* aNome, const char* aRotulo) {
  // Both widgets belong to aPai, which deletes them; the struct holds plain pointers and may be
  // copied freely.
  CampoRotulado c{new QLabel(Q(aRotulo), aPai), new QLineEdit(aPai)};
  c.campo->setObjectName(aNome);
  // Skips the three letters of the "edt" prefix: "edtIp" gives a label named "lblIp". A name must
  // therefore have at least three characters.
  c.rotulo->setObjectName(QString("lbl") + (aNome + 3));
  c.rotulo->setBuddy(c.campo);
  return c;
}

QWidget* TwizardCFeSAT::CriarCapa() {
  QWidget* pg = NovaPagina("tsCapa", "Bem vindo ao assistente de configuração do componente CFe SAT");
  auto* v = static_cast<QVBoxLayout*>(pg->layout());
  auto* figura = new QLabel(pg);
  figura->setObjectName("imgSat");
  figura->setPixmap(DesenhoAparelho());
  figura->setAlignment(Qt::AlignCenter);
  v->addStretch(1);
  v->addWidget(figura);
  v->addStretch(1);
  lblLinkDoc_ = new QLabel(Q("Conheça mais sobre o sat clicando aqui!"), pg);
  lblLinkDoc_->setObjectName("lblLinkDoc");
  QFont f = lblLinkDoc_->font();
  f.setUnderline(true);
  lblLinkDoc_->setFont(f);
  QPalette p = lblLinkDoc_->palette();
  p.setColor(QPalette::WindowText, palette().color(QPalette::Link));
  lblLinkDoc_->setPalette(p);
  lblLinkDoc_->setCursor(Qt::PointingHandCursor);
  lblLinkDoc_->setAlignment(Qt::AlignCenter);
  // A plain-text label emits no click signal, so the window watches its events and eventFilter
  // turns a left-button release into AbrirManual.
  lblLinkDoc_->installEventFilter(this);
  v->addWidget(lblLinkDoc_);
  return pg;
}

QWidget* TwizardCFeSAT::CriarDadosConfig() {
  QWidget* pg = NovaPagina("tsDadosConfig", "1. Configurando dados para testes com aparelho.");
  auto* v = static_cast<QVBoxLayout*>(pg->layout());
  auto* form = new QFormLayout;
  edtCaminhoDll_ = NovoCampo(pg, "edtCaminhoDll", "Caminho DLL *");
  auto* linhaDll = new QHBoxLayout;
  linhaDll->addWidget(edtCaminhoDll_.campo, 1);
  QPushButton* busca = NovoBotao(pg, "btnCaminhoSat", "...", &TwizardCFeSAT::BuscarDll);
  busca->setFixedWidth(30);
  linhaDll->addWidget(busca);
  form->addRow(edtCaminhoDll_.rotulo, linhaDll);
  edtCodigoAtivacao_ = NovoCampo(pg, "edtCodigoAtivacao", "Codigo Ativacao *");
  edtCodigoAtivacao_.campo->setEchoMode(QLineEdit::Password);
  edtCnpjContribuinte_ = NovoCampo(pg, "edtCnpjContribuinte", "CNPJ Contribuinte *");
  edtCnpjSwHouse_ = NovoCampo(pg, "edtCnpjSwHouse", "CNPJ SoftwareHouse *");
  edtUf_ = NovoCampo(pg, "edtUf", "UF Contribuinte *");
  // Only a starting value: the field can be edited, and StatusCheck asks no more than that it is
  // not empty.
  edtUf_.campo->setText("SP");
  for (const CampoRotulado* c : {&edtCodigoAtivacao_, &edtCnpjContribuinte_, &edtCnpjSwHouse_, &edtUf_})
    form->addRow(c->rotulo, c->campo);
  v->addLayout(form);
  v->addWidget(new QLabel(Q("* Campos obrigatórios"), pg));
  auto* atencao = new QLabel(
      Q("ATENÇÃO: Se operações forem feitas mais de 3\nvezes com código errado aparelho será bloqueado"), pg);
  atencao->setObjectName("lblAtencao");
  v->addWidget(atencao);
  v->addStretch(1);
  v->addWidget(NovoBotao(pg, "btnStatusCheck", "Configurar e testar status", &TwizardCFeSAT::StatusCheck), 0,
               Qt::AlignRight);
  return pg;
}

QWidget* TwizardCFeSAT::CriarNomeRede() {
  QWidget* pg = NovaPagina("tsNomeRede", "2. Configurando a rede em que o equipamento será usado");
  auto* v = static_cast<QVBoxLayout*>(pg->layout());
  auto* nota = new QLabel(
      Q("Entre com os dados de configuração de rede (Se nada for informado serão passados os valores padrões)."), pg);
  nota->setWordWrap(true);
  v->addWidget(nota);

  // Each panel: its list, then its fields; the LAN panel has room for its
  // labels beside the fields, the other two put them above.
  struct Linha {
    CampoRotulado* campo;
    const char* nome;
    const char* rotulo;
  };
  // Builds one panel and stores its widgets in members: aLista is a reference to the list's
  // pointer, and each Linha carries the address of the CampoRotulado to fill. The members are
  // unusable until this has run for their panel.
  auto painel = [&](const char* aNome, const char* aTitulo, QComboBox*& aLista, const char* aNomeLista,
                    std::initializer_list<const char*> aItens, std::initializer_list<Linha> aCampos,
                    bool aRotulosAcima) {
    auto* g = new QGroupBox(Q(aTitulo), pg);
    g->setObjectName(aNome);
    auto* f = new QFormLayout(g);
    f->setContentsMargins(4, 4, 4, 4);
    f->setVerticalSpacing(aRotulosAcima ? 1 : 3);
    f->setRowWrapPolicy(aRotulosAcima ? QFormLayout::WrapAllRows : QFormLayout::DontWrapRows);
    aLista = new QComboBox(g);
    aLista->setObjectName(aNomeLista);
    for (const char* i : aItens) aLista->addItem(Q(i));
    // Starts with no choice, although adding the first item had selected it.
    aLista->setCurrentIndex(-1);
    f->addRow(aLista);
    for (const Linha& l : aCampos) {
      *l.campo = NovoCampo(g, l.nome, l.rotulo);
      f->addRow(l.campo->rotulo, l.campo->campo);
    }
    return g;
  };
  auto* paineis = new QHBoxLayout;
  paineis->addWidget(painel("pnlInterface", "Interface", cbbTipoRede_, "cbbTipoRede", {"ETHE", "WIFI"},
                            {{&edtNomeRede_, "edtNomeRede", "Nome da rede sem fio"},
                             {&edtSenhaRede_, "edtSenhaRede", "Senha da rede sem fio"},
                             {&edtSegurancaRede_, "edtSegurancaRede", "Segurança da rede sem fio"}},
                            true),
                     2, Qt::AlignTop);
  paineis->addWidget(painel("pnlLan", "LAN", cbbTipoLan_, "cbbTipoLan", {"DHCP", "IPFIX (IP Fixo)", "PPPoE"},
                            {{&edtIp_, "edtIp", "Ip"},
                             {&edtMascara_, "edtMascara", "Mascara de sub-rede"},
                             {&edtGetway_, "edtGetway", "Getway padrão"},
                             {&edtDns1_, "edtDns1", "DNS preferencial"},
                             {&edtDns2_, "edtDns2", "DNS alternativo"},
                             {&edtUsuario_, "edtUsuario", "Usuário"},
                             {&edtSenha_, "edtSenha", "Senha"}},
                            false),
                     3, Qt::AlignTop);
  paineis->addWidget(
      painel("pnlProxy", "Proxy", cbbProxy_, "cbbProxy", {"Sem Proxy", "Com Proxy", "Proxy Transparente"},
             {{&edtIpProxy_, "edtIpProxy", "Ip Proxy"},
              {&edtPortaProxy_, "edtPortaProxy", "Porta do proxy"},
              {&edtUsuarioProxy_, "edtUsuarioProxy", "Usuário do Proxy"},
              {&edtSenhaProxy_, "edtSenhaProxy", "Senha do Proxy"}},
             true),
      2, Qt::AlignTop);
  for (const CampoRotulado* c : {&edtSenhaRede_, &edtSenha_, &edtSenhaProxy_})
    c->campo->setEchoMode(QLineEdit::Password);
  v->addLayout(paineis);
  v->addStretch(1);
  v->addWidget(NovoBotao(pg, "btnEnviarConfig", "Configurar rede", &TwizardCFeSAT::EnviarConfig), 0, Qt::AlignRight);

  // Connected only after the lists are filled, so building the page triggers none of the handlers.
  // DesabilitarCamposRede then sets the starting state, which matches lists without a choice.
  connect(cbbTipoRede_, &QComboBox::currentIndexChanged, this, [this] { Tratar([this] { TipoRedeAlterado(); }); });
  connect(cbbTipoLan_, &QComboBox::currentIndexChanged, this, [this] { Tratar([this] { TipoLanAlterado(); }); });
  connect(cbbProxy_, &QComboBox::currentIndexChanged, this, [this] { Tratar([this] { ProxyAlterado(); }); });
  DesabilitarCamposRede();
  return pg;
}

QWidget* TwizardCFeSAT::CriarAtivarSat() {
  QWidget* pg = NovaPagina("tsAtivarSat", "3. Ativando equipamento SAT");
  auto* v = static_cast<QVBoxLayout*>(pg->layout());
  cbbTiposCertificados_ = new QComboBox(pg);
  cbbTiposCertificados_->setObjectName("cbbTiposCertificados");
  for (const char* i : {"AC-SAT/SEFAZ", "ICP-BRASIL", "Renovação do Certificado ICP-BRASIL"})
    cbbTiposCertificados_->addItem(Q(i));
  cbbTiposCertificados_->setCurrentIndex(-1);
  v->addSpacing(20);
  v->addWidget(cbbTiposCertificados_, 0, Qt::AlignHCenter);
  v->addSpacing(10);
  v->addWidget(NovoBotao(pg, "btnAtivarSat", "Ativar SAT", &TwizardCFeSAT::AtivarSat), 0, Qt::AlignHCenter);
  v->addStretch(1);
  return pg;
}

QWidget* TwizardCFeSAT::CriarComunicarCertificado() {
  QWidget* pg = NovaPagina("tsComunicarCertificado", "4. Comunicando certificado ICP BRASIL");
  auto* v = static_cast<QVBoxLayout*>(pg->layout());
  rbConteudo_ = new QRadioButton(Q("Enviar conteudo do arquivo"), pg);
  rbConteudo_->setObjectName("rbConteudo");
  rbArquivo_ = new QRadioButton(Q("Enviar arquivo"), pg);
  rbArquivo_->setObjectName("rbArquivo");
  // Besides keeping the two choices exclusive, the group is what Proximo switches to non-exclusive
  // when it has to clear both.
  auto* grupo = new QButtonGroup(pg);
  grupo->addButton(rbConteudo_);
  grupo->addButton(rbArquivo_);
  mmoCertificado_ = new QPlainTextEdit(pg);
  mmoCertificado_->setObjectName("mmoCertificado");
  mmoCertificado_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edtCaminhoCertificado_ = new QLineEdit(pg);
  edtCaminhoCertificado_->setObjectName("edtCaminhoCertificado");
  btnBuscarCertificado_ = NovoBotao(pg, "btnBuscarCertificado", "...", &TwizardCFeSAT::BuscarCertificado);
  btnBuscarCertificado_->setFixedWidth(30);
  lblComunicarCertificado_ = new QLabel(pg);
  lblComunicarCertificado_->setObjectName("lblComunicarCertificado");
  v->addWidget(rbConteudo_);
  v->addWidget(mmoCertificado_, 1);
  v->addWidget(rbArquivo_);
  auto* linha = new QHBoxLayout;
  linha->addWidget(edtCaminhoCertificado_, 1);
  linha->addWidget(btnBuscarCertificado_);
  v->addLayout(linha);
  v->addWidget(lblComunicarCertificado_);
  v->addWidget(NovoBotao(pg, "btnComunicarCertificado", "Comunicar Certificado", &TwizardCFeSAT::ComunicarCertificado),
               0, Qt::AlignRight);
  connect(rbConteudo_, &QRadioButton::toggled, this, [this] { Tratar([this] { ModoCertificadoAlterado(); }); });
  connect(rbArquivo_, &QRadioButton::toggled, this, [this] { Tratar([this] { ModoCertificadoAlterado(); }); });
  // Neither choice is made at first, so neither input is open; ModoCertificadoAlterado opens the
  // one that belongs to the choice.
  mmoCertificado_->setEnabled(false);
  edtCaminhoCertificado_->setEnabled(false);
  btnBuscarCertificado_->setEnabled(false);
  return pg;
}

QWidget* TwizardCFeSAT::CriarAssociarAssinatura() {
  QWidget* pg = NovaPagina("tsAssociarAssinatura", "5. Associar assinatura");
  auto* v = static_cast<QVBoxLayout*>(pg->layout());
  // Stays empty here; the constructor fills it at its end, once the rest of the window is ready.
  cbbCertificados_ = new QComboBox(pg);
  cbbCertificados_->setObjectName("cbbCertificados");
  cbbCertificados_->setMinimumWidth(360);
  v->addSpacing(20);
  v->addWidget(cbbCertificados_, 0, Qt::AlignHCenter);
  v->addSpacing(10);
  v->addWidget(NovoBotao(pg, "btnAssociarAssinatura", "Associar assinatura", &TwizardCFeSAT::AssociarAssinatura), 0,
               Qt::AlignHCenter);
  v->addStretch(1);
  return pg;
}

QWidget* TwizardCFeSAT::CriarTestesComunica() {
  QWidget* pg = NovaPagina("tsTestesComunica", "6. Testes de comunição com equipamento");
  auto* v = static_cast<QVBoxLayout*>(pg->layout());
  // The steps of this page write to their own memo or field and do not go through Concluir. None
  // of them decides about Next, which Proximo opened on the way in.
  v->addWidget(NovoBotao(pg, "btnConsultaOperacional", "Consultar situação operacional do SAT",
                         &TwizardCFeSAT::ConsultaOperacional),
               0, Qt::AlignLeft);
  mmoConsultaOperacional_ = new QPlainTextEdit(pg);
  mmoConsultaOperacional_->setObjectName("mmoConsultaOperacional");
  v->addWidget(mmoConsultaOperacional_, 1);
  auto* linha = new QHBoxLayout;
  edtSignAC_ = new QLineEdit(pg);
  edtSignAC_->setObjectName("edtSignAC");
  linha->addWidget(edtSignAC_, 1);
  linha->addWidget(NovoBotao(pg, "btnGerarSignAC", "Gerar SignAC", &TwizardCFeSAT::GerarSignAC));
  v->addLayout(linha);
  v->addWidget(NovoBotao(pg, "btnFimAFim", "Realizar teste fim a fim", &TwizardCFeSAT::FimAFim), 0, Qt::AlignLeft);
  mmoFimAFim_ = new QPlainTextEdit(pg);
  mmoFimAFim_->setObjectName("mmoFimAFim");
  v->addWidget(mmoFimAFim_, 1);
  for (QPlainTextEdit* m : {mmoConsultaOperacional_, mmoFimAFim_}) {
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m->setReadOnly(false);
  }
  return pg;
}

QWidget* TwizardCFeSAT::CriarCriandoIni() {
  QWidget* pg = NovaPagina("tsCriandoIni", "7. Criando arquivo de configuração");
  auto* v = static_cast<QVBoxLayout*>(pg->layout());
  auto* configurado = new QLabel(Q("APARELHO SAT CONFIGURADO!"), pg);
  configurado->setObjectName("lblConfigurado");
  QFont f("Tahoma", 12, QFont::Bold);
  configurado->setFont(f);
  configurado->setAlignment(Qt::AlignCenter);
  v->addSpacing(20);
  v->addWidget(configurado);
  v->addSpacing(30);
  auto* crie = new QLabel(Q("Crie agora o arquivo de configuração que será usado pelo componente."), pg);
  crie->setObjectName("lblCrieArquivo");
  crie->setAlignment(Qt::AlignCenter);
  v->addWidget(crie);
  auto* linha = new QHBoxLayout;
  edtCaminhoSaveIni_ = new QLineEdit(pg);
  edtCaminhoSaveIni_->setObjectName("edtCaminhoSaveIni");
  linha->addWidget(edtCaminhoSaveIni_, 1);
  QPushButton* busca = NovoBotao(pg, "btnCaminhoSaveIni", "...", &TwizardCFeSAT::BuscarCaminhoIni);
  busca->setFixedWidth(30);
  linha->addWidget(busca);
  v->addLayout(linha);
  v->addWidget(NovoBotao(pg, "btnCriarIni", "Criar arquivo de configuração", &TwizardCFeSAT::CriarIni), 0,
               Qt::AlignHCenter);
  v->addStretch(1);
  return pg;
}

// Navigation and status ------------------------------------------------------------

void TwizardCFeSAT::Tratar(const std::function<void()>& aHandler) {
  // The boundary between Qt and the wizard: exceptions must not pass through Qt's event loop, so
  // the signal handlers run inside this call. The rest of a handler after the throw is dropped,
  // and only the message reaches the operator.
  try {
    aHandler();
  } catch (const std::exception& e) {
    dialogos_->MostrarErro(e.what());
  } catch (...) {
    dialogos_->MostrarErro("Erro desconhecido.");
  }
}

void TwizardCFeSAT::Executar(void (TwizardCFeSAT::*aPasso)()) {
  // A step may open a dialog, whose event loop can deliver further events to this object. While
  // one step runs, a second one is refused and not queued.
  if (emPasso_) return;
  emPasso_ = true;
  // Disabling the page takes the focus away from the field in use, so it is remembered first. The
  // QPointer turns null if the widget is destroyed meanwhile.
  const QPointer<QWidget> foco = QApplication::focusWidget();
  QWidget* pagina = pgcPassosConfig_->currentWidget();
  // Locks the page and the navigation as a whole and leaves each child's own enabled flag alone. A
  // step can therefore call btnNext_->setEnabled(true) while everything is locked, and the effect
  // shows once the panel is unlocked below.
  pagina->setEnabled(false);
  pnlNavegacao_->setEnabled(false);
  // The window shows them locked before the device holds it up.
  if (isVisible()) repaint();
  // The failure is held back until the queued input is gone and the controls are unlocked, so both
  // happen with or without an exception, and the error box opens over a window in its normal
  // state.
  std::exception_ptr falha;
  try {
    (this->*aPasso)();
  } catch (...) {
    falha = std::current_exception();
  }
  {
    // Keys and clicks queued while the device worked reach nothing.
    DescartarEntrada descartar;
    // Must happen while the page is still locked and before it is enabled again. Otherwise three
    // impatient clicks on a button, delivered late, could each start the step once more. The
    // filter is removed at once, so the operator's next input counts.
    qApp->installEventFilter(&descartar);
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&descartar);
  }
  pagina->setEnabled(true);
  pnlNavegacao_->setEnabled(true);
  // The step may have disabled or hidden the field meanwhile; focus returns only to a widget that
  // can take it.
  if (foco && foco->isVisible() && foco->isEnabled()) foco->setFocus();
  emPasso_ = false;
  if (falha) Tratar([&falha] { std::rethrow_exception(falha); });
}

// Removes the previous result first, so a refused step does not stand beside the status of an
// earlier one. It never returns, since Falhar throws, and callers use it without a return after
// it.
void TwizardCFeSAT::FalharVerificacao(const char* aMensagem) {
  LimparStatus();
  Falhar(aMensagem);
}

void TwizardCFeSAT::keyPressEvent(QKeyEvent* aEvento) {
  // Buttons take Enter themselves; memos take it as a line break. What comes
  // here is from a field, a list, a choice or no control at all.
  QPushButton* acao = acaoDaPagina_[static_cast<std::size_t>(PaginaAtual())];
  // Both tests take the parents into account: while Executar has the page locked, its button
  // counts as disabled and Enter presses nothing. click() then takes the same path as the mouse.
  if (janelas::TeclaEnter(aEvento) && acao && acao->isVisible() && acao->isEnabled()) {
    aEvento->accept();
    acao->click();
    return;
  }
  QWidget::keyPressEvent(aEvento);
}

// Each page shows only its own status: the line goes whenever the page changes.
void TwizardCFeSAT::IrPara(int aPagina) {
  OcultarStatus();
  pgcPassosConfig_->setCurrentIndex(aPagina);
}

// Used when the window is built and again by Voltar on leaving the last page, so it resets the
// font, the colour and the text that "Concluir" had changed.
void TwizardCFeSAT::FaceSeta() {
  fonteProximo_ = QFont("Tahoma", 20);
  btnNext_->setFont(fonteProximo_);
  CorDaLegenda(btnNext_, palette().color(QPalette::Link));
  btnNext_->setText(QString(QChar(0x2192)));
}

// Each case prepares the page being entered. Next is locked where a step has to be run first, and
// that step unlocks it; on the tests page and the last one it is open from the start. The pages go
// 0, 1, 2, 3, then 5 if the certificate list stands at index 0 and 4 otherwise, then 5, 6 and 7.
void TwizardCFeSAT::Proximo() {
  switch (PaginaAtual()) {
    case tsCapa:
      btnBack_->setEnabled(true);
      btnNext_->setEnabled(false);
      IrPara(tsDadosConfig);
      break;
    case tsDadosConfig:
      OcultarStatus();
      btnNext_->setEnabled(false);
      DesabilitarCamposRede();
      IrPara(tsNomeRede);
      break;
    case tsNomeRede:
      OcultarStatus();
      btnNext_->setEnabled(false);
      IrPara(tsAtivarSat);
      break;
    case tsAtivarSat: {
      OcultarStatus();
      btnNext_->setEnabled(false);
      mmoCertificado_->setEnabled(false);
      edtCaminhoCertificado_->setEnabled(false);
      btnBuscarCertificado_->setEnabled(false);
      // A button group always keeps one choice; clearing both needs it off.
      QButtonGroup* grupo = rbConteudo_->group();
      grupo->setExclusive(false);
      // Unchecking emits toggled, but with neither button checked ModoCertificadoAlterado does
      // nothing, so the inputs disabled above stay disabled.
      rbConteudo_->setChecked(false);
      rbArquivo_->setChecked(false);
      grupo->setExclusive(true);
      lblComunicarCertificado_->hide();
      // The SEFAZ certificate needs no ICP-Brasil certificate sent.
      IrPara(cbbTiposCertificados_->currentIndex() == 0 ? tsAssociarAssinatura : tsComunicarCertificado);
      break;
    }
    case tsComunicarCertificado:
      btnNext_->setEnabled(false);
      lblComunicarCertificado_->hide();
      OcultarStatus();
      IrPara(tsAssociarAssinatura);
      break;
    case tsAssociarAssinatura:
      OcultarStatus();
      btnNext_->setEnabled(true);
      IrPara(tsTestesComunica);
      break;
    case tsTestesComunica: {
      fonteProximo_ = QFont("Tahoma", 10);
      btnNext_->setFont(fonteProximo_);
      CorDaLegenda(btnNext_, Qt::black);
      btnNext_->setText("Concluir");
      btnNext_->setEnabled(true);
      IrPara(tsCriandoIni);
      break;
    }
    // With Qt's default settings, closing the last window also ends exec() and with it the
    // program.
    case tsCriandoIni: close(); break;
  }
}

void TwizardCFeSAT::Voltar() {
  switch (PaginaAtual()) {
    case tsDadosConfig:
      btnNext_->setEnabled(true);
      OcultarStatus();
      btnBack_->setEnabled(false);
      IrPara(tsCapa);
      break;
    case tsNomeRede:
    case tsAtivarSat:
    case tsComunicarCertificado:
    case tsTestesComunica:
      // Going back locks Next again, so the step of the page returned to has to be run once more
      // before moving on.
      btnNext_->setEnabled(false);
      OcultarStatus();
      IrPara(PaginaAtual() - 1);
      break;
    case tsAssociarAssinatura:
      btnNext_->setEnabled(false);
      lblComunicarCertificado_->hide();
      // Page 4 must not show the signature step's result.
      OcultarStatus();
      IrPara(tsComunicarCertificado);
      break;
    case tsCriandoIni:
      // Turns "Concluir" back into the arrow. Next needs no change of state, since it is open on
      // both pages.
      FaceSeta();
      IrPara(tsTestesComunica);
      break;
    default: break;
  }
}

void TwizardCFeSAT::MostrarStatus(const std::string& aTexto) {
  edtResposta_->setText(Q(aTexto));
  // From its start, where the code is; what does not fit is in the tooltip.
  edtResposta_->setCursorPosition(0);
  // The full text goes to the tooltip when it nearly fills the line or exceeds it: a text 600
  // pixels wide in a line of 605 gives 608 and gets one, a text of 590 does not. Setting an empty
  // tooltip removes that of an earlier, longer status.
  const int largura = edtResposta_->fontMetrics().horizontalAdvance(edtResposta_->text());
  edtResposta_->setToolTip(largura + 8 > edtResposta_->contentsRect().width() ? edtResposta_->text() : QString());
  edtResposta_->setVisible(!aTexto.empty());
}

void TwizardCFeSAT::OcultarStatus() { edtResposta_->hide(); }

// Drops the text as well as hiding the line, while OcultarStatus leaves the text in the hidden
// field.
void TwizardCFeSAT::LimparStatus() {
  edtResposta_->clear();
  edtResposta_->hide();
}

// Avaliar derives both the status text and the permission to go on from the raw answer. Next is
// only ever opened here: an answer that does not permit it leaves the button as it was.
void TwizardCFeSAT::Concluir(Passo aPasso, const std::string& aResposta) {
  const Resultado r = Avaliar(aPasso, aResposta);
  MostrarStatus(r.status);
  if (r.habilitaProximo) btnNext_->setEnabled(true);
}

bool TwizardCFeSAT::eventFilter(QObject* aObjeto, QEvent* aEvento) {
  // Acts on the release of the left button and ends the event there; other events and other
  // objects go to the base class.
  if (aObjeto == lblLinkDoc_ && aEvento->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(aEvento)->button() == Qt::LeftButton) {
    Tratar([this] { AbrirManual(); });
    return true;
  }
  return QWidget::eventFilter(aObjeto, aEvento);
}

void TwizardCFeSAT::AbrirManual() {
  // The address can come from the user's settings, so it is parsed strictly and must have a host
  // and the scheme http or https. A "file:" address fails on its scheme, and a bare "manual.html"
  // has neither scheme nor host.
  const QUrl url(Q(configuracao_.enderecoManual), QUrl::StrictMode);
  const QString esquema = url.scheme().toLower();
  // Nothing happening on a click would leave the operator guessing.
  if (!url.isValid() || url.host().isEmpty() || (esquema != "http" && esquema != "https")) {
    dialogos_->MostrarInformacao("O endereço do manual não é uma página da web (http ou https): " +
                                 configuracao_.enderecoManual);
    return;
  }
  if (!dialogos_->AbrirEndereco(S(url.toString())))
    dialogos_->MostrarInformacao("Não foi possível abrir o navegador. O manual está em: " + S(url.toString()));
}

// Page 1 ----------------------------------------------------------------------------

void TwizardCFeSAT::BuscarDll() {
  // A cancelled dialog returns nothing, and the path already in the field stays.
  if (auto f = dialogos_->AbrirArquivo("Caminho dll sat", kPastaInicialDialogos)) edtCaminhoDll_.campo->setText(Q(*f));
}

void TwizardCFeSAT::StatusCheck() {
  // Checked in this order, which is not the order on the page. The first empty field stops the
  // step with its own message, before the component has received anything.
  const std::pair<const CampoRotulado*, const char*> obrigatorios[] = {
      {&edtCodigoAtivacao_, "O Campo Código de ativação é obrigatório."},
      {&edtCaminhoDll_, "O Campo Caminho DLL é obrigatório"},
      {&edtCnpjContribuinte_, "O Campo CNPJ Contribuinte é obrigatório"},
      {&edtCnpjSwHouse_, "O Campo CNPJ Software House é obrigatório"},
      {&edtUf_, "O Campo UF é obrigatório"},
  };
  for (const auto& [campo, mensagem] : obrigatorios)
    if (campo->campo->text().isEmpty()) FalharVerificacao(mensagem);
  // The later pages take these values from the component and not from the fields: GerarSignAC and
  // FimAFim read both CNPJ numbers back. A field changed afterwards has no effect until this
  // button is pressed again.
  zelcfesat2_.SetCodigoAtivacao(S(edtCodigoAtivacao_.campo->text()));
  zelcfesat2_.SetNomeDllSat(S(edtCaminhoDll_.campo->text()));
  zelcfesat2_.SetCnpjContribuinte(S(edtCnpjContribuinte_.campo->text()));
  zelcfesat2_.SetCnpjSoftwareHouse(S(edtCnpjSwHouse_.campo->text()));
  zelcfesat2_.SetUF(S(edtUf_.campo->text()));
  const Passo passo = Passo::kStatusSat;
  CursorOcupado ocupado;
  // The device call is an argument, so if it throws, Concluir is never entered, and both the
  // status line and Next keep the state they had.
  Concluir(passo, zelcfesat2_.ConsultarSAT(Dados(passo).sessao));
}

// Page 2 ----------------------------------------------------------------------------

void TwizardCFeSAT::TipoRedeAlterado() {
  // Index 0 is "ETHE" and 1 is "WIFI". The fields serve the wireless network only, so they are
  // also closed at -1, with no choice made.
  const bool wifi = cbbTipoRede_->currentIndex() == 1;
  for (const CampoRotulado* c : {&edtNomeRede_, &edtSenhaRede_, &edtSegurancaRede_}) c->Habilitar(wifi);
}

void TwizardCFeSAT::TipoLanAlterado() {
  const int lan = cbbTipoLan_->currentIndex();
  // 0 is DHCP, 1 a fixed IP and 2 PPPoE. The address fields open for 1 and 2, user and password
  // for 2 alone; at 0 or -1 all seven are closed.
  const bool enderecos = lan == 1 || lan == 2;
  for (const CampoRotulado* c : {&edtIp_, &edtMascara_, &edtGetway_, &edtDns1_, &edtDns2_}) c->Habilitar(enderecos);
  for (const CampoRotulado* c : {&edtUsuario_, &edtSenha_}) c->Habilitar(lan == 2);
}

void TwizardCFeSAT::ProxyAlterado() {
  // Only "Com Proxy", index 1, opens the fields; "Sem Proxy" (0) and "Proxy Transparente" (2) keep
  // them closed.
  const bool proxy = cbbProxy_->currentIndex() == 1;
  for (const CampoRotulado* c : {&edtIpProxy_, &edtPortaProxy_, &edtUsuarioProxy_, &edtSenhaProxy_})
    c->Habilitar(proxy);
}

// Covers the fields of the three handlers above; one added to a panel has to be added here too, or
// it would start open.
void TwizardCFeSAT::DesabilitarCamposRede() {
  for (const CampoRotulado* c :
       {&edtNomeRede_, &edtSenhaRede_, &edtSegurancaRede_, &edtIp_, &edtMascara_, &edtGetway_, &edtDns1_, &edtDns2_,
        &edtUsuario_, &edtSenha_, &edtIpProxy_, &edtPortaProxy_, &edtUsuarioProxy_, &edtSenhaProxy_})
    c->Habilitar(false);
}

void TwizardCFeSAT::EnviarConfig() {
  // The field's own state: the page itself is locked while the step runs.
  QWidget* pagina = pgcPassosConfig_->currentWidget();
  // isEnabled() would be false for every field now, since Executar has disabled the page.
  // isEnabledTo(pagina) leaves the page itself out, so a closed field still differs from an open
  // one. A field's text is passed along even when the field is closed, together with that flag.
  auto campo = [pagina](const CampoRotulado& c) { return Campo{S(c.campo->text()), c.campo->isEnabledTo(pagina)}; };
  DadosRede r;
  // The three list positions go over as they are, with -1 standing for a list left without a
  // choice.
  r.tipoInter = cbbTipoRede_->currentIndex();
  r.ssid = campo(edtNomeRede_);
  r.seg = campo(edtSegurancaRede_);
  // The wireless password travels as codigo; senha further down is the one that goes with the
  // PPPoE user.
  r.codigo = campo(edtSenhaRede_);
  r.tipoLan = cbbTipoLan_->currentIndex();
  r.lanIP = campo(edtIp_);
  r.lanMask = campo(edtMascara_);
  r.lanGW = campo(edtGetway_);
  r.lanDNS1 = campo(edtDns1_);
  r.lanDNS2 = campo(edtDns2_);
  r.usuario = campo(edtUsuario_);
  r.senha = campo(edtSenha_);
  r.proxy = cbbProxy_->currentIndex();
  r.proxyIp = campo(edtIpProxy_);
  r.proxyPorta = campo(edtPortaProxy_);
  r.proxyUser = campo(edtUsuarioProxy_);
  r.proxySenha = campo(edtSenhaProxy_);
  const Passo passo = Passo::kRede;
  CursorOcupado ocupado;
  Concluir(passo, zelcfesat2_.ConfigurarInterfaceDeRede(Dados(passo).sessao, MontarXmlRede(r)));
}

// Page 3 ----------------------------------------------------------------------------

void TwizardCFeSAT::AtivarSat() {
  const int tipo = cbbTiposCertificados_->currentIndex();
  // A missing choice is answered with an information box and a plain return, not an exception, and
  // the device is not called.
  if (tipo < 0) {
    LimparStatus();
    dialogos_->MostrarInformacao("Selecione um tipo de certificado para ativação");
    return;
  }
  const Passo passo = Passo::kAtivacao;
  CursorOcupado ocupado;
  // The list counts from 0 and the enumeration's values lie one higher: "ICP-BRASIL", at index 1,
  // is sent as 2. The order of the items on the page must therefore follow the enumeration.
  Concluir(passo, zelcfesat2_.AtivarSAT(Dados(passo).sessao, static_cast<TCertificadoAtivacaoSat>(tipo + 1)));
}

// Page 4 ----------------------------------------------------------------------------

void TwizardCFeSAT::ModoCertificadoAlterado() {
  // Runs twice when the choice moves from one button to the other, since both emit toggled. It
  // reads the buttons and not the signal, so the last run leaves the right state. With neither
  // checked, nothing changes.
  if (rbArquivo_->isChecked()) {
    mmoCertificado_->setEnabled(false);
    edtCaminhoCertificado_->setEnabled(true);
    btnBuscarCertificado_->setEnabled(true);
  } else if (rbConteudo_->isChecked()) {
    mmoCertificado_->setEnabled(true);
    edtCaminhoCertificado_->setEnabled(false);
    btnBuscarCertificado_->setEnabled(false);
  }
}

void TwizardCFeSAT::BuscarCertificado() {
  auto f = dialogos_->AbrirArquivo("Caminho certificado", kPastaInicialDialogos);
  if (!f) return;
  fs::ReadFile(*f);  // a file that cannot be read is not taken
  // Only the path is kept: ComunicarCertificado reads the file again when it sends it, so a change
  // made in between counts.
  edtCaminhoCertificado_->setText(Q(*f));
}

void TwizardCFeSAT::ComunicarCertificado() {
  // Filled completely before the device is called. Each failed check leaves through
  // FalharVerificacao, which throws, so the call at the end has a certificate from one of the two
  // sources.
  std::string certificado;
  if (rbArquivo_->isChecked()) {
    const std::string caminho = S(edtCaminhoCertificado_->text());
    if (caminho.empty()) FalharVerificacao("Caminho do arquivo não informado.");
    certificado = TextoCertificado(fs::ReadFile(caminho), caminho);
  } else if (rbConteudo_->isChecked()) {
    if (mmoCertificado_->toPlainText().isEmpty()) FalharVerificacao("Conteúdo do certificado não informado.");
    certificado = ComQuebrasCrLf(mmoCertificado_->toPlainText());
  } else {
    FalharVerificacao("Selecione a opção de certificado que será usado na comunicação.");
  }
  const Passo passo = Passo::kCertificado;
  CursorOcupado ocupado;
  Concluir(passo, zelcfesat2_.ComunicarCertificadoICPBRASIL(Dados(passo).sessao, certificado));
}

// Page 5 ----------------------------------------------------------------------------

void TwizardCFeSAT::AssociarAssinatura() {
  // The name is handed over first and read back, so the test looks at what the component holds and
  // not at the list.
  zelcfesat2_.NomeCertificado().SetText(S(cbbCertificados_->currentText()));
  if (zelcfesat2_.NomeCertificado().Text().empty()) {
    LimparStatus();
    dialogos_->MostrarInformacao("Selecione um certificado.");
    // Next opens although the device was not called, so the tests page can be reached without
    // associating a signature.
    btnNext_->setEnabled(true);
    return;
  }
  const Passo passo = Passo::kAssinatura;
  CursorOcupado ocupado;
  Concluir(passo, zelcfesat2_.AssociarAssinatura(Dados(passo).sessao));
}

// Page 6 ----------------------------------------------------------------------------

void TwizardCFeSAT::ConsultaOperacional() {
  CursorOcupado ocupado;
  // The answer is shown as it came, without Avaliar and without touching the status line. If the
  // call throws, the memo keeps its earlier text.
  mmoConsultaOperacional_->setPlainText(
      RespostaNoMemo(zelcfesat2_.ConsultarStatusOperacional(Dados(Passo::kStatusOperacional).sessao)));
}

void TwizardCFeSAT::GerarSignAC() {
  CursorOcupado ocupado;
  // Replaces what stands in the field. FimAFim takes the signature from there, so one typed or
  // pasted by hand serves as well as a generated one.
  edtSignAC_->setText(Q(zelcfesat2_.GerarSignAC(zelcfesat2_.CnpjContribuinte(), zelcfesat2_.CnpjSoftwareHouse())));
}

void TwizardCFeSAT::FimAFim() {
  const std::string signAC = S(edtSignAC_->text());
  if (signAC.empty())
    FalharVerificacao("Por favor insira a assinatura do aplicativo comercial ou clique no botão para gerar.");
  // Uses the two CNPJ numbers stored by StatusCheck and is built before the device is called, so a
  // failure in building the sale never reaches it.
  const std::string venda = MontarVendaTeste(zelcfesat2_.CnpjSoftwareHouse(), signAC, zelcfesat2_.CnpjContribuinte());
  CursorOcupado ocupado;
  mmoFimAFim_->setPlainText(RespostaNoMemo(zelcfesat2_.TesteFimAFim(Dados(Passo::kFimAFim).sessao, venda)));
}

// Page 7 ----------------------------------------------------------------------------

void TwizardCFeSAT::BuscarCaminhoIni() {
  if (auto f = dialogos_->SalvarArquivo("Salvar arquivo de configuração", "Arquivo ini (*.ini)", S(QDir::currentPath()),
                                        "cfesat", "ini"))
    edtCaminhoSaveIni_->setText(Q(*f));
}

void TwizardCFeSAT::CriarIni() {
  const char* kSemCaminho = "Por favor escolha o nome e caminho do arquivo de configuração.";
  const QString digitado = edtCaminhoSaveIni_->text();
  if (digitado.isEmpty()) FalharVerificacao(kSemCaminho);
  // The component falls back on a file beside the executable for a path
  // whose folder is missing or that names no file; the file must go exactly
  // where the status line will say it went.
  const std::string caminho = S(QDir::cleanPath(QDir::current().absoluteFilePath(digitado)));
  const std::string pasta = fs::ExtractFilePath(caminho);
  // cleanPath drops a final slash, so the typed text is tested for it: "/tmp/" would otherwise
  // pass as a file named tmp. Equal lengths mean that the path is all folder and names no file, as
  // with "/".
  if (digitado.endsWith('/') || digitado.endsWith('\\') || caminho.size() == pasta.size())
    FalharVerificacao(kSemCaminho);
  // The folder must exist before SaveConfig runs; if it cannot be created, the step stops here and
  // no file is written elsewhere.
  if (!fs::DirectoryExists(pasta) && !fs::ForceDirectories(pasta)) FalharPasta(pasta);
  zelcfesat2_.SaveConfig(caminho);
  // Reached only when SaveConfig returned without throwing, so the line never announces a file
  // whose saving was reported as failed.
  MostrarStatus("Arquivo de configuração criado " + caminho);
  btnNext_->setEnabled(true);
}

}  // namespace zel::pelkor
