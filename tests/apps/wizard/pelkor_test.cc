// The set-up wizard driven as an installer would, on the offscreen platform:
// real window, real component, the test SAT driver (which records every
// call it receives) and a certificate store made at run time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "../../cfesat/core/test_support.h"
#include "../../support/tab_order.h"
#include "../../zelgovx/signer/cert_factory.h"
#include "zel/platform/secret.h"
#include "zelgovx/signer.h"
#include "zelwSat.h"

namespace zel::pelkor {
namespace {

namespace gt = govx::testing;
using test::ReadRecords;
using test::ScopedEnv;
using test::TempDir;

// Runs the set-up wizard as a real window and checks what it shows, what it asks of the desktop
// and what it sends to the device driver. The fixture opens the window with scripted dialogs,
// walks it page by page through its own buttons, then reads three places: the named controls, the
// lists kept by the fake dialogs and the driver's record file. Environment variables, the
// certificate folder and the key cache belong to the process, so set-up and tear-down bracket them
// around each window. A step must have had an accepted answer before Next unlocks on the early
// pages, so tests reach a page by running the steps before it.
constexpr char kCertificado[] = "Software House do Teste";
// Both sides of the signing use this value: the store's key file is encrypted with it, and the
// fixture puts it in ZEL_CERT_PIN so that a signature normally needs no password box.
constexpr char kPin[] = "senha-do-teste";
constexpr char kCodigo[] = "12345678";
// The two numbers differ in their digit so that a swap shows. The signed text is the software
// house first, then the taxpayer: fourteen 2s followed by fourteen 1s.
constexpr char kContribuinte[] = "11111111111111";
constexpr char kSoftwareHouse[] = "22222222222222";

// What the window asked of the desktop, and the answers the test scripted.
class FakeDialogos final : public IDialogos {
 public:
  // One shape serves the three dialogs that wait for an answer, and a part a dialog does not have
  // stays empty. For the password box the prompt text is kept in nome, and that is where the
  // password test looks for it.
  struct Pedido {
    std::string titulo, pasta, filtro, nome, extensao;
  };

  void MostrarErro(const std::string& m) override { erros.push_back(m); }
  void MostrarInformacao(const std::string& m) override { informacoes.push_back(m); }
  // The request is recorded before the answer is taken, so a cancelled dialog is in the list too.
  // Open and save dialogs draw from the same queue: answers must be queued in the order in which
  // the dialogs will appear, whichever kind they are.
  std::optional<std::string> AbrirArquivo(const std::string& t, const std::string& p) override {
    pedidos.push_back({t, p, "", "", ""});
    return Proxima(arquivos);
  }
  std::optional<std::string> SalvarArquivo(const std::string& t, const std::string& f, const std::string& p,
                                           const std::string& n, const std::string& e) override {
    // The filter comes second among the arguments but third in Pedido, so the order here is
    // changed on purpose. Every part is a string, and a mix-up would compile.
    pedidos.push_back({t, p, f, n, e});
    return Proxima(arquivos);
  }
  std::optional<std::string> PedirSenha(const std::string& t, const std::string& texto) override {
    // Runs while the step that asked is still waiting for its password, which lets a test look at
    // the controls in the middle of a step. The check is needed because calling an empty
    // std::function throws.
    if (aoPedirSenha) aoPedirSenha();
    pedidos.push_back({t, "", "", texto, ""});
    return Proxima(senhas);
  }
  bool AbrirEndereco(const std::string& e) override {
    // Recorded even when the call then reports failure, so with haNavegador false the list still
    // holds the address that was tried.
    enderecos.push_back(e);
    return haNavegador;
  }
  bool haNavegador = true;

  std::vector<std::string> erros, informacoes, enderecos;
  std::vector<Pedido> pedidos;
  // A nullopt entry plays the operator cancelling that dialog; a string is the path or password
  // given.
  std::deque<std::optional<std::string>> arquivos, senhas;
  std::function<void()> aoPedirSenha;

 private:
  // An empty queue answers like a cancelled dialog, so a box no test foresaw neither blocks nor
  // throws. The front is copied out before pop_front, which destroys it.
  static std::optional<std::string> Proxima(std::deque<std::optional<std::string>>& fila) {
    if (fila.empty()) return std::nullopt;
    auto v = fila.front();
    fila.pop_front();
    return v;
  }
};

// One store for the whole run: an RSA key per test would cost more than the tests.
class Loja {
 public:
  Loja() {
    key_ = gt::NewRsaKey();
    cert_ = gt::MakeCert({kCertificado, 7, -3600, 86400, false}, key_.get());
    // Certificate and key share the stem 7 and differ in the extension. The key is written
    // encrypted, so signing with it needs kPin from the environment or from the password box.
    gt::WriteBytes(dir_.Path() + "7.crt", gt::CertPem(cert_.get()));
    gt::WriteBytes(dir_.Path() + "7.key", gt::EncryptedKeyPem(key_.get(), kPin));
  }
  std::string Pasta() const { return dir_.Path(); }
  X509* Cert() const { return cert_.get(); }

 private:
  TempDir dir_;
  gt::Key key_;
  gt::Cert cert_;
};

// Made on first use; its folder, with the key, is removed at exit.
Loja& TheLoja() {
  static Loja loja;
  return loja;
}

class Pelkor : public ::testing::Test {
 public:
  // The store folder has to be set before Abrir, since the window lists the certificates while it
  // is being made. The environment overrides are members, built before SetUp runs, so the first
  // window already sees them.
  void SetUp() override {
    secret::ResetKeyCache();
    govx::SetCertificateStoreFolder(TheLoja().Pasta());
    Abrir();
  }
  // The window goes first, while the folder and the environment it worked with are still in place.
  // The fixture's members, and with them the overrides and the temporary folder, are destroyed
  // only after this returns.
  void TearDown() override {
    w.reset();
    govx::SetCertificateStoreFolder("");
    secret::ResetKeyCache();
  }

  // A new window, as at program start.
  void Abrir(Configuracao c = {}) {
    // The old window is gone before the new one is made, so two never live side by side. Its
    // dialogs go with it: from here until ui is set again, ui points at nothing usable.
    w.reset();
    // An empty field means the fixture's default, so a test names only what it cares about: {"",
    // endereco, ""} changes the manual's address alone. It follows that an empty value cannot be
    // passed to the window through here.
    if (c.pasta.empty()) c.pasta = dir.Path() + "dados/";
    if (c.origem.empty()) c.origem = ZEL_SOURCE_DIR;
    if (c.enderecoManual.empty()) c.enderecoManual = "https://manual.exemplo.com.br/sat";
    auto d = std::make_unique<FakeDialogos>();
    // The window owns the dialogs, and ui is only a view kept from before the move. Each Abrir
    // therefore starts with empty lists and queues: answers must be queued after it, and the
    // errors counted are those of this window alone.
    ui = d.get();
    w = std::make_unique<TwizardCFeSAT>(c, std::move(d));
    w->show();
  }

  template <class T>
  T* Get(const char* nome) {
    // The search goes by object name and by type through the whole tree of the window, hidden
    // pages included. A control with the right name but another type counts as missing.
    T* p = w->findChild<T*>(nome);
    if (!p) ADD_FAILURE() << "no control " << nome;
    return p;
  }
  QLineEdit* Edit(const char* nome) { return Get<QLineEdit>(nome); }
  QComboBox* Combo(const char* nome) { return Get<QComboBox>(nome); }
  QPushButton* Botao(const char* nome) { return Get<QPushButton>(nome); }
  QLineEdit* Status() { return Edit("edtResposta"); }
  // isHidden looks at the line's own state and not at that of its parents, so the answer does not
  // depend on whether the window itself is on screen.
  bool StatusVisivel() { return !Status()->isHidden(); }
  bool NextHabilitado() { return Botao("btnNext")->isEnabled(); }
  bool BackHabilitado() { return Botao("btnBack")->isEnabled(); }
  int Pagina() { return w->PaginaAtual(); }

  // A click as the user makes it: only on a visible, enabled button.
  void Clicar(const char* nome) {
    // Asked for as QAbstractButton so that any kind of button fits. The ASSERTs end only this
    // helper, not the calling test, so after a refused click the test goes on and its own checks
    // fail as well.
    QAbstractButton* b = Get<QAbstractButton>(nome);
    ASSERT_TRUE(b->isVisible()) << nome;
    ASSERT_TRUE(b->isEnabled()) << nome;
    // The event is delivered before this returns, so the step the button starts has run and its
    // effects can be checked on the next line.
    QTest::mouseClick(b, Qt::LeftButton);
  }

  // Keys as the keyboard sends them: through the window, to whatever holds
  // the focus there.
  void Tecla(Qt::Key aTecla) { QTest::keyClick(w->windowHandle(), aTecla); }
  // Qt names a focus widget only while one of the program's windows is active. Tests that send
  // keys or compare QApplication::focusWidget call this first.
  void Ativar() {
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  }
  std::vector<std::string> NomesDasChamadas() {
    std::vector<std::string> nomes;
    // The first field of a record is the name of the driver function; the arguments follow it. The
    // at() makes an empty record throw instead of being read out of range.
    for (const auto& c : Chamadas()) nomes.push_back(c.at(0));
    return nomes;
  }

  // Must name the same file as registro_, which tells the driver where to record.
  std::string Registro() const { return dir.Path() + "chamadas.bin"; }
  // With no file there are no records: the tests of the local checks rely on an empty list when
  // the driver was never called.
  std::vector<std::vector<std::string>> Chamadas() { return ReadRecords(Registro()); }
  // Removing a file that does not exist is no error here. The tests with a slow driver also use
  // its absence: the file coming back is how their second thread learns that the driver has the
  // call.
  void EsquecerChamadas() { std::filesystem::remove(Registro()); }

  // The state field is left alone because the window starts with SP in it. Tests that want one
  // field empty must clear it after this call, not before.
  void PreencherPagina1() {
    Edit("edtCaminhoDll")->setText(ZEL_TEST_DRIVER);
    Edit("edtCodigoAtivacao")->setText(kCodigo);
    Edit("edtCnpjContribuinte")->setText(kContribuinte);
    Edit("edtCnpjSwHouse")->setText(kSoftwareHouse);
  }

  // The step of the current page, with answers that let the wizard go on.
  void PassoDaPagina(int aTipoCertificado) {
    // A page's step is run on the page shown now and leaves the wizard there; only AvancarAte
    // presses Next. The type matters on the activation page alone.
    switch (Pagina()) {
      case TwizardCFeSAT::tsDadosConfig:
        PreencherPagina1();
        Clicar("btnStatusCheck");
        break;
      case TwizardCFeSAT::tsNomeRede: Clicar("btnEnviarConfig"); break;
      case TwizardCFeSAT::tsAtivarSat:
        // An index into the list, 0 to 2. With 0 the wizard later goes from page 3 straight to
        // page 5; with 1 or 2 it passes page 4.
        Combo("cbbTiposCertificados")->setCurrentIndex(aTipoCertificado);
        Clicar("btnAtivarSat");
        break;
      case TwizardCFeSAT::tsComunicarCertificado:
        // The radio button decides which source is sent, so it has to be chosen as well as the
        // memo filled. Text in the memo alone ends in the "Selecione a opção" error.
        Get<QRadioButton>("rbConteudo")->setChecked(true);
        Get<QPlainTextEdit>("mmoCertificado")->setPlainText("-----BEGIN CERTIFICATE-----");
        Clicar("btnComunicarCertificado");
        break;
      case TwizardCFeSAT::tsAssociarAssinatura:
        // The list starts with nothing selected, even when it holds a single certificate.
        Combo("cbbCertificados")->setCurrentIndex(0);
        Clicar("btnAssociarAssinatura");
        break;
      // The cover and the device tests have nothing to do before Next, and the last page needs a
      // file path that only the test can choose, so tests of that page press btnCriarIni
      // themselves.
      default: break;
    }
  }

  // From the first page to aPagina through the real steps; with aComPasso
  // the step of aPagina runs too.
  void AvancarAte(int aPagina, int aTipoCertificado = 1, bool aComPasso = false) {
    // Goes forward only, so the window must be at or before aPagina. Type 0 skips page 4, and a
    // walk to page 4 therefore needs type 1 or 2; the default of 1 passes through each page.
    while (Pagina() != aPagina) {
      PassoDaPagina(aTipoCertificado);
      // The text after << is evaluated only when the check fails, which is why front() can stand
      // here although the list is normally empty.
      ASSERT_TRUE(ui->erros.empty()) << ui->erros.front();
      // These ASSERTs are what ends the loop on a page that does not unlock. Clicar's own checks
      // only leave Clicar, and the page would then never change.
      ASSERT_TRUE(NextHabilitado()) << "page " << Pagina();
      Clicar("btnNext");
    }
    if (aComPasso) PassoDaPagina(aTipoCertificado);
  }

  // Declared before the overrides because their initialisers ask it for its path. Destruction runs
  // the other way round: window, then overrides, then the folder.
  TempDir dir;
  ScopedEnv registro_{"SATTEST_RECORD", dir.Path() + "chamadas.bin"};
  ScopedEnv pin_{"ZEL_CERT_PIN", kPin};
  // Both key paths lie in the test's own folder, which is new for each test, so no key file is
  // shared between two tests.
  ScopedEnv chave_{"ZEL_KEY_FILE", dir.Path() + "chave/secret.key"};
  ScopedEnv chaveMaquina_{"ZEL_MACHINE_KEY_FILE", dir.Path() + "etc/secret.key"};
  FakeDialogos* ui = nullptr;
  std::unique_ptr<TwizardCFeSAT> w;
};

// Window and start -----------------------------------------------------------------

TEST_F(Pelkor, StartsOnTheCoverWithTheCertificatesListed) {
  EXPECT_EQ(w->windowTitle().toStdString(), "Assistente de configuração SAT (Beta)");
  EXPECT_EQ(w->size(), QSize(626, 401));
  EXPECT_EQ(Pagina(), TwizardCFeSAT::tsCapa);
  EXPECT_FALSE(BackHabilitado());
  EXPECT_TRUE(NextHabilitado());
  EXPECT_FALSE(StatusVisivel());
  EXPECT_EQ(Get<QStackedWidget>("pgcPassosConfig")->count(), 8);
  QComboBox* certs = Combo("cbbCertificados");
  ASSERT_EQ(certs->count(), 1);
  EXPECT_EQ(certs->itemText(0).toStdString(), kCertificado);
  // One certificate in the list is still not chosen for the installer. The signature step depends
  // on this to be able to say that none was selected.
  EXPECT_EQ(certs->currentIndex(), -1);
  for (const char* lista : {"cbbTipoRede", "cbbTipoLan", "cbbProxy", "cbbTiposCertificados"}) {
    EXPECT_EQ(Combo(lista)->currentIndex(), -1) << lista;
    EXPECT_FALSE(Combo(lista)->isEditable()) << lista;
  }
  EXPECT_EQ(Edit("edtUf")->text().toStdString(), "SP");
  EXPECT_TRUE(ui->erros.empty());
  // The component's folders all point at the program's one folder.
  TzelCFeSat& sat = w->Componente();
  const std::string pasta = dir.Path() + "dados/";
  // The test has not created this folder: finding it here shows that opening the window did.
  EXPECT_TRUE(std::filesystem::is_directory(pasta));
  // The five getters are compared with the exact text, final slash included, as given in the
  // configuration.
  for (const std::string& d : {sat.DiretorioTemplates(), sat.DiretorioEsquemas(), sat.DiretorioLog(),
                               sat.DiretorioLogErro(), sat.DiretorioCopiaSeguranca()})
    EXPECT_EQ(d, pasta);
}

TEST_F(Pelkor, PageTitles) {
  const char* titulos[] = {
      "Bem vindo ao assistente de configuração do componente CFe SAT",
      "1. Configurando dados para testes com aparelho.",
      "2. Configurando a rede em que o equipamento será usado",
      "3. Ativando equipamento SAT",
      "4. Comunicando certificado ICP BRASIL",
      "5. Associar assinatura",
      "6. Testes de comunição com equipamento",
      "7. Criando arquivo de configuração",
  };
  // The stack holds the eight pages from the start, so their titles can be read without walking to
  // them.
  QStackedWidget* paginas = Get<QStackedWidget>("pgcPassosConfig");
  for (int i = 0; i < 8; ++i) {
    QWidget* p = paginas->widget(i);
    // The titles are found by a naming rule: the page's object name with "Titulo" after it. A page
    // or label renamed alone breaks the pair and fails the ASSERT below.
    QLabel* titulo = p->findChild<QLabel*>(p->objectName() + "Titulo");
    ASSERT_NE(titulo, nullptr) << i;
    EXPECT_EQ(titulo->text().toStdString(), titulos[i]);
  }
}

// edtSenha is the PPPoE password: the network table puts its text in the <senha> element. The
// other three are the activation code, the Wi-Fi password and the proxy password.
TEST_F(Pelkor, SecretsDoNotEcho) {
  for (const char* nome : {"edtCodigoAtivacao", "edtSenhaRede", "edtSenha", "edtSenhaProxy"})
    EXPECT_EQ(Edit(nome)->echoMode(), QLineEdit::Password) << nome;
}

// The program's files as an installed release holds them, in a folder the
// test can upgrade.
class Programa {
 public:
  // Takes two real files from each of the two trees. In the operator's folder the first part of
  // the path falls away: Templates/SP/envio_cancelamento.xml is found there as
  // SP/envio_cancelamento.xml, and Esquemas/00.06/EnviarDadosVenda.xsd as
  // 00.06/EnviarDadosVenda.xsd. aPasta must end in a slash, since names are appended to it
  // directly.
  explicit Programa(const std::string& aPasta) : pasta_(aPasta) {
    for (const char* f : {"Templates/SP/envio_cancelamento.xml", "Templates/SP/configurar_interface_de_rede.xml",
                          "Esquemas/00.06/EnviarDadosVenda.xsd", "Esquemas/00.06/CancelarUltimaVenda.xsd"}) {
      Gravar(f, test::ReadAll(std::string(ZEL_SOURCE_DIR) + f));
    }
  }
  void Gravar(const std::string& aArquivo, const std::string& aConteudo) const {
    // The parent folders come first, because writing a file does not create them. Writing over a
    // file that is already there is how a test plays an upgrade of the program.
    std::filesystem::create_directories(std::filesystem::path(pasta_ + aArquivo).parent_path());
    test::WriteFile(pasta_ + aArquivo, aConteudo);
  }
  const std::string& Pasta() const { return pasta_; }

 private:
  std::string pasta_;
};

// Each Abrir is one start of the program on the same folder, and the folder is brought up to date
// while the window is made. Between starts the test changes the program's files, the operator's,
// or both, and then compares contents. The network template is the one changed on both sides, so
// it is the only one that may stay behind.
TEST_F(Pelkor, FolderFollowsTheProgramUnlessTheOperatorChangedAFile) {
  const Programa programa(dir.Path() + "programa/");
  Configuracao c;
  c.pasta = dir.Path() + "pdv/";
  c.origem = programa.Pasta();
  Abrir(c);
  // This first start fills an empty folder: nothing was there to keep, so neither an error nor a
  // notice may appear.
  EXPECT_TRUE(ui->erros.empty()) << ui->erros.front();
  EXPECT_TRUE(ui->informacoes.empty()) << ui->informacoes.front();
  const std::string cancelamento = c.pasta + "SP/envio_cancelamento.xml";
  const std::string esquema = c.pasta + "00.06/EnviarDadosVenda.xsd";
  const std::string rede = c.pasta + "SP/configurar_interface_de_rede.xml";
  EXPECT_EQ(test::ReadAll(cancelamento), test::ReadAll(programa.Pasta() + "Templates/SP/envio_cancelamento.xml"));

  // The program is upgraded: what it placed and nobody changed follows it;
  // what the operator changed stays, named.
  test::WriteFile(rede, "<rede>do operador</rede>");
  programa.Gravar("Templates/SP/envio_cancelamento.xml", "<cancelamento versao=\"2\"/>");
  programa.Gravar("Esquemas/00.06/EnviarDadosVenda.xsd", "<xs:schema versao=\"2\"/>");
  programa.Gravar("Templates/SP/configurar_interface_de_rede.xml", "<rede versao=\"2\"/>");
  Abrir(c);
  EXPECT_TRUE(ui->erros.empty()) << ui->erros.front();
  EXPECT_EQ(test::ReadAll(cancelamento), "<cancelamento versao=\"2\"/>");
  EXPECT_EQ(test::ReadAll(esquema), "<xs:schema versao=\"2\"/>");
  EXPECT_EQ(test::ReadAll(rede), "<rede>do operador</rede>");
  // One notice for the start, naming the one kept file by its path relative to the folder. The two
  // files that followed the upgrade are not mentioned.
  ASSERT_EQ(ui->informacoes.size(), 1u);
  EXPECT_EQ(ui->informacoes[0], "Arquivos mantidos em " + c.pasta +
                                    " por diferirem dos desta versão do programa (alterados ali ou de uma versão "
                                    "anterior): SP/configurar_interface_de_rede.xml. Apague-os para receber os "
                                    "desta versão.");
  // Kept on every start until the operator deletes it; then the program's.
  Abrir(c);
  // One, not two: the count belongs to the dialogs of this start, since each Abrir brings new
  // ones.
  EXPECT_EQ(ui->informacoes.size(), 1u);
  std::filesystem::remove(rede);
  Abrir(c);
  EXPECT_TRUE(ui->informacoes.empty()) << ui->informacoes.front();
  EXPECT_EQ(test::ReadAll(rede), "<rede versao=\"2\"/>");
}

TEST_F(Pelkor, FolderOfAnEarlierReleaseKeepsWhatDiffersAndSaysSo) {
  // A release that kept no record filled the folder with its own files.
  const Programa programa(dir.Path() + "programa/");
  Configuracao c;
  c.pasta = dir.Path() + "antiga/";
  c.origem = programa.Pasta();
  // The folder is filled before the wizard first sees it: one file unlike the program's, one equal
  // to it byte for byte.
  std::filesystem::create_directories(c.pasta + "SP");
  std::filesystem::create_directories(c.pasta + "00.06");
  test::WriteFile(c.pasta + "SP/envio_cancelamento.xml", "<cancelamento versao=\"antiga\"/>");
  test::WriteFile(c.pasta + "00.06/EnviarDadosVenda.xsd",
                  test::ReadAll(programa.Pasta() + "Esquemas/00.06/EnviarDadosVenda.xsd"));
  Abrir(c);
  ASSERT_EQ(ui->informacoes.size(), 1u);
  // The text on both sides of the name is part of the search. It shows that the list starts and
  // ends with this file, so the equal one is not reported.
  EXPECT_NE(ui->informacoes[0].find("): SP/envio_cancelamento.xml. Apague-os"), std::string::npos)
      << ui->informacoes[0];
  EXPECT_EQ(test::ReadAll(c.pasta + "SP/envio_cancelamento.xml"), "<cancelamento versao=\"antiga\"/>");
  // The one equal to the program's is taken as placed: it follows the next
  // upgrade.
  programa.Gravar("Esquemas/00.06/EnviarDadosVenda.xsd", "<xs:schema versao=\"3\"/>");
  Abrir(c);
  EXPECT_EQ(test::ReadAll(c.pasta + "00.06/EnviarDadosVenda.xsd"), "<xs:schema versao=\"3\"/>");
}

TEST_F(Pelkor, MissingProgramFoldersAndFolderFailuresAreNamedWithTheirReason) {
  Configuracao c;
  c.pasta = dir.Path() + "pdv/";
  c.origem = dir.Path() + "so-o-programa/";
  // The program's folder itself exists and is empty, so what is missing is exactly Templates and
  // Esquemas. Both are named in a single message, not in one box each.
  std::filesystem::create_directories(c.origem);
  Abrir(c);
  ASSERT_EQ(ui->erros.size(), 1u);
  EXPECT_EQ(ui->erros[0], "Faltam as pastas do programa " + c.origem + "Templates/<UF>/, " + c.origem +
                              "Esquemas/<versão>/: a pasta " + c.pasta +
                              " fica sem os documentos dos estados ou os esquemas, e o ponto de venda não cancela "
                              "nem valida com eles. Reinstale o programa.");
  // The failure is reported but does not stop the start: the wizard is on its cover and could be
  // used.
  EXPECT_EQ(Pagina(), TwizardCFeSAT::tsCapa);

  // A file where a state's folder goes: the reason is given.
  const Programa programa(dir.Path() + "programa/");
  c.origem = programa.Pasta();
  c.pasta = dir.Path() + "ocupada/";
  std::filesystem::create_directories(c.pasta);
  // A plain file takes the name the state's folder needs, so creating the folder fails for a
  // reason the system can state, and the message ends with that reason.
  test::WriteFile(c.pasta + "SP", "x");
  Abrir(c);
  ASSERT_EQ(ui->erros.size(), 1u);
  EXPECT_EQ(ui->erros[0], "Não foi possível criar a pasta " + c.pasta + "SP: o arquivo já existe");
}

TEST_F(Pelkor, CertificateListFailureStillOpensTheWindow) {
  // A file where the store's folder should be.
  const std::string naoPasta = test::WriteFile(dir.Path() + "nao-e-pasta", "x");
  // SetUp has already opened a window with the good store. The change shows only in a new one,
  // hence the Abrir that follows; TearDown puts the folder setting back.
  govx::SetCertificateStoreFolder(naoPasta);
  Abrir();
  ASSERT_EQ(ui->erros.size(), 1u);
  EXPECT_EQ(Pagina(), TwizardCFeSAT::tsCapa);
  EXPECT_FALSE(BackHabilitado());
  // The list is left empty and the rest of the window works as on any start.
  EXPECT_EQ(Combo("cbbCertificados")->count(), 0);
}

// Navigation ---------------------------------------------------------------------------

enum class Acao { kNext, kBack };

// The first two fields say how the page is reached, the third which button is pressed. The others
// are what the window must show on the page it lands on, not on the one it left.
struct LinhaNavegacao {
  int pagina;  // reached with its step done
  int tipo;    // certificate type chosen on page 3 (-1: cleared after activation)
  Acao acao;
  int destino;
  bool back, next, status;
  const char* legenda;  // of Next
};

TEST_F(Pelkor, NavigationTable) {
  // The rows keep pointers into this string, so it has to outlive the table.
  const std::string seta = "\u2192";
  const LinhaNavegacao linhas[] = {
      {0, 1, Acao::kNext, 1, true, false, false, seta.c_str()},
      {1, 1, Acao::kBack, 0, false, true, false, seta.c_str()},
      {1, 1, Acao::kNext, 2, true, false, false, seta.c_str()},
      {2, 1, Acao::kBack, 1, true, false, false, seta.c_str()},
      {2, 1, Acao::kNext, 3, true, false, false, seta.c_str()},
      {3, 0, Acao::kNext, 5, true, false, false, seta.c_str()},
      {3, 1, Acao::kNext, 4, true, false, false, seta.c_str()},
      {3, 2, Acao::kNext, 4, true, false, false, seta.c_str()},
      {3, -1, Acao::kNext, 4, true, false, false, seta.c_str()},
      {3, 1, Acao::kBack, 2, true, false, false, seta.c_str()},
      {4, 1, Acao::kNext, 5, true, false, false, seta.c_str()},
      {4, 1, Acao::kBack, 3, true, false, false, seta.c_str()},
      {5, 1, Acao::kNext, 6, true, true, false, seta.c_str()},
      {5, 0, Acao::kBack, 4, true, false, false, seta.c_str()},
      {5, 1, Acao::kBack, 4, true, false, false, seta.c_str()},
      {6, 1, Acao::kNext, 7, true, true, false, "Concluir"},
      {6, 1, Acao::kBack, 5, true, false, false, seta.c_str()},
  };
  // The rows fix some rules that are easy to break. From page 3 only type 0 jumps to page 5; a
  // cleared choice goes to page 4 like types 1 and 2. Back from page 5 leads to page 4 even for
  // type 0, which never passed it. Arriving on pages 1 to 5 locks Next again, also when going back
  // to a step already done: page 2 with Back lands on page 1 with Next disabled.
  for (const LinhaNavegacao& l : linhas) {
    SCOPED_TRACE(testing::Message() << "page " << l.pagina << " type " << l.tipo
                                    << (l.acao == Acao::kNext ? " Next" : " Back"));
    Abrir();
    AvancarAte(l.pagina, l.tipo < 0 ? 1 : l.tipo, true);
    // Cleared only after the activation has run, because without a choice the step itself would be
    // refused and Next would stay locked.
    if (l.tipo < 0) Combo("cbbTiposCertificados")->setCurrentIndex(-1);
    // The steps of pages 1 to 5 write the status line. Seeing it before the click gives the later
    // check its meaning: the line was cleared by leaving the page and had not simply stayed
    // hidden.
    if (l.pagina >= 1 && l.pagina <= 5) {
      ASSERT_TRUE(StatusVisivel());
    }
    Clicar(l.acao == Acao::kNext ? "btnNext" : "btnBack");
    EXPECT_EQ(Pagina(), l.destino);
    EXPECT_EQ(BackHabilitado(), l.back);
    EXPECT_EQ(NextHabilitado(), l.next);
    EXPECT_EQ(StatusVisivel(), l.status);
    EXPECT_EQ(Botao("btnNext")->text().toStdString(), l.legenda);
    EXPECT_FALSE(Get<QLabel>("lblComunicarCertificado")->isVisible());
    EXPECT_TRUE(ui->erros.empty());
  }
}

// An arrow is drawn in the link colour only while its button works; a
// locked one is greyed like any disabled button.
TEST_F(Pelkor, DisabledArrowsAreGreyed) {
  const QColor link = w->palette().color(QPalette::Link);
  // Counts the pixels of the drawn button that are close to the link colour. Text edges are
  // blended with the background, so an exact match would miss pixels.
  auto pixelsDoLink = [&](const char* nome) {
    const QImage imagem = Botao(nome)->grab().toImage();
    int n = 0;
    for (int y = 0; y < imagem.height(); ++y)
      for (int x = 0; x < imagem.width(); ++x) {
        const QColor c = imagem.pixelColor(x, y);
        // The distance is the sum of the three channel differences. With a link colour of (0, 0,
        // 255), a pixel of (20, 10, 240) is 20 + 10 + 15 = 45 away and counts; one of (40, 20,
        // 240) is 75 away and does not.
        if (std::abs(c.red() - link.red()) + std::abs(c.green() - link.green()) + std::abs(c.blue() - link.blue()) < 60)
          ++n;
      }
    return n;
  };
  // The reference is the application's palette for this kind of button. Comparing the button's own
  // palette with it shows that the disabled colour was not overridden along with the normal one.
  const QColor cinza = QApplication::palette(Botao("btnBack")).color(QPalette::Disabled, QPalette::ButtonText);
  struct Estado {
    int pagina;
    bool back, next;
  };
  for (const Estado e : {Estado{0, false, true}, Estado{1, true, false}, Estado{2, true, false}, Estado{3, true, false},
                         Estado{4, true, false}, Estado{6, true, true}}) {
    SCOPED_TRACE(testing::Message() << "page " << e.pagina);
    Abrir();
    // The step of the page is not run here, so pages 1 to 4 show a working Back beside a locked
    // Next. The cover gives the opposite pair, and page 6 has both working.
    AvancarAte(e.pagina);
    ASSERT_EQ(BackHabilitado(), e.back);
    ASSERT_EQ(NextHabilitado(), e.next);
    for (const auto& [nome, habilitado] : {std::pair{"btnBack", e.back}, std::pair{"btnNext", e.next}}) {
      SCOPED_TRACE(nome);
      if (habilitado) {
        // Any link-coloured pixel is enough, since the number depends on the font and its
        // rendering.
        EXPECT_GT(pixelsDoLink(nome), 0);
      } else {
        EXPECT_EQ(pixelsDoLink(nome), 0);
        EXPECT_EQ(Botao(nome)->palette().color(QPalette::Disabled, QPalette::ButtonText), cinza);
      }
    }
  }
}

// Each page shows only its own status: whatever a page left on the line is
// gone once the page is left, whichever way.
TEST_F(Pelkor, NoPageShowsAnotherPagesStatus) {
  for (int pagina = TwizardCFeSAT::tsDadosConfig; pagina <= TwizardCFeSAT::tsCriandoIni; ++pagina) {
    for (const char* botao : {"btnBack", "btnNext"}) {
      if (pagina == TwizardCFeSAT::tsCriandoIni && std::string(botao) == "btnNext") continue;  // ends the program
      SCOPED_TRACE(testing::Message() << "page " << pagina << " " << botao);
      Abrir();
      AvancarAte(pagina, 1, true);
      if (pagina == TwizardCFeSAT::tsTestesComunica) continue;  // no step of its own writes the line
      // The walk does not cover this page's action, so the file is written here to put a text on
      // the line.
      if (pagina == TwizardCFeSAT::tsCriandoIni) {
        Edit("edtCaminhoSaveIni")->setText(QString::fromStdString(dir.Path() + "cfesat.ini"));
        Clicar("btnCriarIni");
      }
      ASSERT_TRUE(StatusVisivel());
      Clicar(botao);
      // Makes sure the click did leave the page; otherwise the next check would say nothing about
      // leaving it.
      ASSERT_NE(Pagina(), pagina);
      EXPECT_FALSE(StatusVisivel()) << Status()->text().toStdString();
    }
  }
}

TEST_F(Pelkor, FinishFaceAndBackToTheArrow) {
  AvancarAte(TwizardCFeSAT::tsCriandoIni);
  QPushButton* next = Botao("btnNext");
  EXPECT_EQ(next->text().toStdString(), "Concluir");
  // font().family() gives the name that was asked for, so this holds on a machine without that
  // font too.
  EXPECT_EQ(next->font().family().toStdString(), "Tahoma");
  EXPECT_EQ(next->font().pointSize(), 10);
  EXPECT_TRUE(next->isEnabled());
  Clicar("btnBack");
  EXPECT_EQ(Pagina(), TwizardCFeSAT::tsTestesComunica);
  EXPECT_EQ(next->text().toStdString(), "\u2192");
  EXPECT_EQ(next->font().pointSize(), 20);
  // The first click goes from page 6 to the last page, the second presses "Concluir" there.
  Clicar("btnNext");
  Clicar("btnNext");
  // The window is closed, not deleted: w still owns it and can be asked.
  EXPECT_FALSE(w->isVisible()) << "Next on the last page ends the program";
}

TEST_F(Pelkor, NetworkFieldsDisabledAgainAfterGoingBack) {
  AvancarAte(TwizardCFeSAT::tsNomeRede);
  // These choices open the field groups that the next loop samples: Wi-Fi, fixed addresses, PPPoE
  // login and proxy.
  Combo("cbbTipoRede")->setCurrentIndex(1);
  Combo("cbbTipoLan")->setCurrentIndex(2);
  Combo("cbbProxy")->setCurrentIndex(1);
  for (const char* c : {"edtNomeRede", "edtIp", "edtSenha", "edtIpProxy"}) EXPECT_TRUE(Edit(c)->isEnabled()) << c;
  EXPECT_TRUE(Get<QLabel>("lblNomeRede")->isEnabled());
  Clicar("btnBack");
  // Returning to page 1 locked Next, so its step has to run again before page 2 can be reached.
  PassoDaPagina(1);
  Clicar("btnNext");
  EXPECT_EQ(Combo("cbbTipoLan")->currentIndex(), 2) << "the lists keep their choices";
  for (const char* c :
       {"edtNomeRede", "edtSenhaRede", "edtSegurancaRede", "edtIp", "edtMascara", "edtGetway", "edtDns1", "edtDns2",
        "edtUsuario", "edtSenha", "edtIpProxy", "edtPortaProxy", "edtUsuarioProxy", "edtSenhaProxy"})
    EXPECT_FALSE(Edit(c)->isEnabled()) << c;
  EXPECT_FALSE(Get<QLabel>("lblNomeRede")->isEnabled());
  // setText works on a disabled field as well, so there are values that could be sent by mistake.
  for (const char* c : {"edtNomeRede", "edtIp", "edtUsuario", "edtIpProxy"}) Edit(c)->setText("valor");
  EsquecerChamadas();
  Clicar("btnEnviarConfig");
  const auto chamadas = Chamadas();
  ASSERT_EQ(chamadas.size(), 1u);
  // Fields 0 to 3 of this record are function, session, activation code and XML. The kept choices
  // still give WIFI, PPPoE and proxy 1, but none of the disabled fields appears, although four of
  // them hold "valor". The golden table below shows the same kinds with their fields enabled.
  EXPECT_EQ(chamadas[0][3], "<config><tipoInter>WIFI</tipoInter><tipoLan>PPPoE</tipoLan><proxy>1</proxy></config>");
}

// Status line -----------------------------------------------------------------------------

struct LinhaStatus {
  int pagina;
  const char* botao;
  const char* resposta;  // SATTEST_ANSWER, "{sessao}" replaced by the driver
  const char* status;    // "" : hidden
  bool next;
};

// A code the wizard knows gets the wizard's own text, and the device's "x" is ignored: 08099|x
// gives "08099 Erro desconhecido.". An unknown code shows the device's message, or the code alone
// when that is empty, as for 08123. Answers of the signature step have one more field before the
// message, so 13005|0000|Mensagem reads its text one place later.
TEST_F(Pelkor, StatusTable) {
  const LinhaStatus linhas[] = {
      {1, "btnStatusCheck", "{sessao}|08000|SAT em operação|||", "08000 SAT em operação", true},
      {1, "btnStatusCheck", "{sessao}|08098|x|||", "08098 SAT em processamento. Tente novamente", false},
      {1, "btnStatusCheck", "{sessao}|08099|x|||", "08099 Erro desconhecido.", false},
      {1, "btnStatusCheck", "{sessao}|08123|Mensagem do aparelho|||", "08123 Mensagem do aparelho", false},
      {1, "btnStatusCheck", "{sessao}|08123||||", "08123", false},
      {1, "btnStatusCheck", "sem campos", "Resposta do SAT não reconhecida: sem campos", false},
      {1, "btnStatusCheck", " \r\n", "O SAT não respondeu.", false},
      {2, "btnEnviarConfig", " ", "O SAT não respondeu.", false},
      {3, "btnAtivarSat", "\r\n", "O SAT não respondeu.", false},
      {4, "btnComunicarCertificado", " ", "O SAT não respondeu.", true},
      {5, "btnAssociarAssinatura", " ", "O SAT não respondeu.", true},
      {5, "btnAssociarAssinatura", "lixo\x01", "Resposta do SAT não reconhecida: lixo\x01", true},
      {1, "btnStatusCheck", "abc|xyz|Mensagem|||", "Resposta do SAT não reconhecida: abc|xyz|Mensagem|||", false},
      {2, "btnEnviarConfig", "{sessao}|12000|x|||", "12000 Rede Configurada com Sucesso", true},
      {2, "btnEnviarConfig", "{sessao}|12001|x|||", "12001 código ativação inválido", false},
      {2, "btnEnviarConfig", "{sessao}|12002|x|||", "12002 Dados fora do padrão a ser informado", false},
      {2, "btnEnviarConfig", "{sessao}|12098|x|||", "12098 SAT em processamento. Tente novamente", false},
      {2, "btnEnviarConfig", "{sessao}|12099|x|||", "12099 Erro desconhecido ", false},
      {2, "btnEnviarConfig", "{sessao}|12003|Outra coisa|||", "12003 Outra coisa", false},
      {3, "btnAtivarSat", "{sessao}|04000|x|||", "04000 Ativado corretamente", true},
      {3, "btnAtivarSat", "{sessao}|04001|x|||", "04001 Erro na criação do certificado", false},
      {3, "btnAtivarSat", "{sessao}|04002|x|||", "04002 SEFAZ não reconhece este SAT (CNPJ inválido)", false},
      {3, "btnAtivarSat", "{sessao}|04003|x|||", "04003 SAT já ativado", true},
      {3, "btnAtivarSat", "{sessao}|04004|x|||", "04004 SAT com uso cessado", false},
      {3, "btnAtivarSat", "{sessao}|04005|x|||", "04005 Erro de comunicação com a SEFAZ", false},
      {3, "btnAtivarSat", "{sessao}|04006|x|||CSR", "04006 CSR ICP-BRASIL criado com sucesso", true},
      {3, "btnAtivarSat", "{sessao}|04007|x|||", "04007 Erro na criação do CSR ICP-BRASIL", false},
      {3, "btnAtivarSat", "{sessao}|04098|x|||", "04098 SAT em processamento. Tente novamente.", false},
      {3, "btnAtivarSat", "{sessao}|04099|x|||", "04099 Erro desconhecido na ativação", false},
      {3, "btnAtivarSat", "{sessao}|04010|Desconhecido|||", "04010 Desconhecido", false},
      {4, "btnComunicarCertificado", "{sessao}|05000|x|||", "05000 Certificado transmitido com Sucesso", true},
      {4, "btnComunicarCertificado", "{sessao}|05001|x|||", "05001 Código de ativação inválido.", true},
      {4, "btnComunicarCertificado", "{sessao}|05002|x|||", "05002 Erro de comunicação com a SEFAZ.", true},
      {4, "btnComunicarCertificado", "{sessao}|05003|x|||", "05003 Certificado Inválido", true},
      {4, "btnComunicarCertificado", "{sessao}|05098|x|||", "05098 SAT em processamento. Tente novamente.", true},
      {4, "btnComunicarCertificado", "{sessao}|05099|x|||", "05099 Erro desconhecido ", true},
      {4, "btnComunicarCertificado", "{sessao}|05004|Recusado|||", "05004 Recusado", true},
      {5, "btnAssociarAssinatura", "{sessao}|13000|0000|x|||", "13000 Assinatura do AC Registrada", true},
      {5, "btnAssociarAssinatura", "{sessao}|13001|0000|x|||", "13001 código ativação inválido", true},
      {5, "btnAssociarAssinatura", "{sessao}|13002|0000|x|||", "13002 Erro de comunicação com a SEFAZ", true},
      {5, "btnAssociarAssinatura", "{sessao}|13003|0000|x|||", "13003 Assinatura fora do padrão informado", true},
      {5, "btnAssociarAssinatura", "{sessao}|13004|0000|x|||",
       "13004 CNPJ da Software House + CNPJ do emitente assinado no campo \"signAC\" difere do informado no campo "
       "\"CNPJvalue",
       true},
      {5, "btnAssociarAssinatura", "{sessao}|13098|0000|x|||", "13098 SAT em processamento. Tente novamente.", true},
      {5, "btnAssociarAssinatura", "{sessao}|13099|0000|x|||", "13099 Erro desconhecido.", true},
      {5, "btnAssociarAssinatura", "{sessao}|13005|0000|Mensagem após o CCCC|||", "13005 Mensagem após o CCCC", true},
  };
  // Next follows two rules in these rows. On pages 1 to 3 it unlocks only for a good result:
  // 08000, 12000, and 04000, 04003 or 04006 for the activation. On pages 4 and 5 it unlocks after
  // whatever came back, refusals and blank answers included.
  for (const LinhaStatus& l : linhas) {
    SCOPED_TRACE(testing::Message() << l.botao << " " << l.resposta);
    Abrir();
    AvancarAte(l.pagina);
    if (l.pagina == 3) Combo("cbbTiposCertificados")->setCurrentIndex(1);
    if (l.pagina == 4) {
      // The input is filled in by hand because PassoDaPagina would also press the button, and here
      // the forced answer must be in place first.
      Get<QRadioButton>("rbConteudo")->setChecked(true);
      Get<QPlainTextEdit>("mmoCertificado")->setPlainText("certificado");
    }
    if (l.pagina == 5) Combo("cbbCertificados")->setCurrentIndex(0);
    if (l.pagina == 1) PreencherPagina1();
    // An earlier step's text is on the line: it must never come back.
    Status()->setText("texto de um passo anterior");
    Status()->show();
    // The text was put on the line directly, without a step, so Next is still locked and a later
    // change can only come from the click below.
    ASSERT_FALSE(NextHabilitado());
    // Set after the walk: the earlier pages need the driver's own good answers, or AvancarAte
    // would stop on the first of them. The override lasts for this row only.
    ScopedEnv resposta("SATTEST_ANSWER", l.resposta);
    Clicar(l.botao);
    EXPECT_TRUE(ui->erros.empty());
    EXPECT_EQ(Status()->text().toStdString(), l.status);
    EXPECT_EQ(StatusVisivel(), *l.status != '\0');
    EXPECT_EQ(NextHabilitado(), l.next);
  }
}

// The memos of page 6 hold the whole answer; a blank one says so.
TEST_F(Pelkor, EmptyAnswerInTheMemosSaysSo) {
  AvancarAte(TwizardCFeSAT::tsTestesComunica);
  // Without a text in this field the end-to-end test stops at its local check and never reaches
  // the driver.
  Edit("edtSignAC")->setText("assinatura");
  // Blanks and line ends alone count as no answer, as they do on the status line.
  ScopedEnv vazia("SATTEST_ANSWER", " \r\n");
  Clicar("btnConsultaOperacional");
  Clicar("btnFimAFim");
  EXPECT_TRUE(ui->erros.empty());
  EXPECT_EQ(Get<QPlainTextEdit>("mmoConsultaOperacional")->toPlainText().toStdString(), "O SAT não respondeu.");
  EXPECT_EQ(Get<QPlainTextEdit>("mmoFimAFim")->toPlainText().toStdString(), "O SAT não respondeu.");
}

// The driver's own answers, not forced ones: what a device of the current
// layout says reads the same on the status line.
struct LinhaDriver {
  int pagina;
  int tipo;           // certificate type chosen on page 3
  const char* falha;  // SATTEST_FAIL, or null for the driver's success
  const char* status;
  bool next;
};

TEST_F(Pelkor, DriverOwnAnswersOfEveryStep) {
  const LinhaDriver linhas[] = {
      {1, 1, nullptr, "08000 SAT em operação", true},
      {1, 1, "1", "08099 Erro desconhecido.", false},
      {2, 1, nullptr, "12000 Rede Configurada com Sucesso", true},
      {2, 1, "1", "12001 código ativação inválido", false},
      {3, 0, nullptr, "04000 Ativado corretamente", true},
      {3, 1, nullptr, "04006 CSR ICP-BRASIL criado com sucesso", true},
      {3, 2, nullptr, "04006 CSR ICP-BRASIL criado com sucesso", true},
      {3, 1, "1", "04001 Erro na criação do certificado", false},
      {4, 1, nullptr, "05000 Certificado transmitido com Sucesso", true},
      {4, 1, "1", "05002 Erro de comunicação com a SEFAZ.", true},
      {5, 1, nullptr, "13000 Assinatura do AC Registrada", true},
      {5, 1, "1", "13001 código ativação inválido", true},
  };
  for (const LinhaDriver& l : linhas) {
    SCOPED_TRACE(testing::Message() << "page " << l.pagina << " type " << l.tipo << " fail "
                                    << (l.falha ? l.falha : "-"));
    Abrir();
    AvancarAte(l.pagina, l.tipo);
    ASSERT_FALSE(NextHabilitado());
    // Held in an optional so that only the failing rows set the variable. emplace builds the
    // override in place, after the walk has used the driver's good answers, and it ends with the
    // row.
    std::optional<ScopedEnv> falha;
    if (l.falha) falha.emplace("SATTEST_FAIL", l.falha);
    PassoDaPagina(l.tipo);
    EXPECT_TRUE(ui->erros.empty()) << ui->erros.front();
    EXPECT_EQ(Status()->text().toStdString(), l.status);
    EXPECT_TRUE(StatusVisivel());
    // Failures differ by page: the refused activation (04001) keeps Next locked, while the failed
    // certificate transmission (05002) and signature (13001) let the wizard go on.
    EXPECT_EQ(NextHabilitado(), l.next);
  }
}

// A failure of the component is shown in the error box; the status line and
// Next stay as the last answer left them.
TEST_F(Pelkor, ComponentFailureLeavesTheStatusLineAsItWas) {
  AvancarAte(TwizardCFeSAT::tsDadosConfig, 1, true);
  ASSERT_EQ(Status()->text().toStdString(), "08000 SAT em operação");
  // No such library exists, so the call fails before any device answers. The message must name the
  // path, while the line keeps the text of the earlier good answer.
  Edit("edtCaminhoDll")->setText(QString::fromStdString(dir.Path() + "nao-existe.so"));
  Clicar("btnStatusCheck");
  ASSERT_EQ(ui->erros.size(), 1u);
  EXPECT_NE(ui->erros[0].find("nao-existe.so"), std::string::npos) << ui->erros[0];
  EXPECT_TRUE(StatusVisivel());
  EXPECT_EQ(Status()->text().toStdString(), "08000 SAT em operação");
  EXPECT_TRUE(NextHabilitado());
  EXPECT_EQ(Pagina(), TwizardCFeSAT::tsDadosConfig);

  // Page 4: an answer, then the driver gives no answer at all (NULL).
  Abrir();
  AvancarAte(TwizardCFeSAT::tsComunicarCertificado);
  Get<QRadioButton>("rbConteudo")->setChecked(true);
  Get<QPlainTextEdit>("mmoCertificado")->setPlainText("certificado");
  {
    // With a code as its value the driver answers with that code; with "1", as in the table above,
    // it picks the failure itself, which on this page is 05002. The block ends the override before
    // the next case.
    ScopedEnv resposta("SATTEST_FAIL", "05001");
    Clicar("btnComunicarCertificado");
  }
  ASSERT_EQ(Status()->text().toStdString(), "05001 Código de ativação inválido.");
  // An empty answer is no answer either.
  {
    ScopedEnv vazia("SATTEST_ANSWER", "");
    Clicar("btnComunicarCertificado");
  }
  ScopedEnv nulo("SATTEST_NULL", "1");
  Clicar("btnComunicarCertificado");
  // One error for the empty answer and one for NULL. Neither replaced the 05001 text, which is
  // checked next.
  ASSERT_EQ(ui->erros.size(), 2u);
  EXPECT_NE(ui->erros[0].find("não retornou resposta."), std::string::npos) << ui->erros[0];
  EXPECT_TRUE(StatusVisivel());
  EXPECT_EQ(Status()->text().toStdString(), "05001 Código de ativação inválido.");
}

// Network XML ---------------------------------------------------------------------------------

struct LinhaRede {
  // Indexes into the three lists, with -1 for nothing chosen. The first two rows show that -1
  // gives the same XML as 0: ETHE, DHCP and no proxy.
  int tipoRede, tipoLan, proxy;
  const char* xml;
};

TEST_F(Pelkor, NetworkXmlGoldenTable) {
  const std::pair<const char*, const char*> valores[] = {
      {"edtNomeRede", "MinhaRede"},     {"edtSegurancaRede", "WPA2"},     {"edtSenhaRede", "senha-wifi"},
      {"edtIp", "192.168.0.10"},        {"edtMascara", "255.255.255.0"},  {"edtGetway", "192.168.0.1"},
      {"edtDns1", "8.8.8.8"},           {"edtDns2", "8.8.4.4"},           {"edtUsuario", "usuario-pppoe"},
      {"edtSenha", "senha-pppoe"},      {"edtIpProxy", "10.0.0.1"},       {"edtPortaProxy", "3128"},
      {"edtUsuarioProxy", "proxyuser"}, {"edtSenhaProxy", "senha-proxy"},
  };
  const LinhaRede linhas[] = {
      {-1, -1, -1, "<config><tipoInter>ETHE</tipoInter><tipoLan>DHCP</tipoLan><proxy>0</proxy></config>"},
      {0, 0, 0, "<config><tipoInter>ETHE</tipoInter><tipoLan>DHCP</tipoLan><proxy>0</proxy></config>"},
      {1, 1, 1,
       "<config><tipoInter>WIFI</tipoInter><SSID>MinhaRede</SSID><seg>WPA2</seg><codigo>senha-wifi</codigo>"
       "<tipoLan>IPFIX</tipoLan><lanIP>192.168.0.10</lanIP><lanMask>255.255.255.0</lanMask>"
       "<lanGW>192.168.0.1</lanGW><lanDNS1>8.8.8.8</lanDNS1><lanDNS2>8.8.4.4</lanDNS2><proxy>1</proxy>"
       "<proxy_ip>10.0.0.1</proxy_ip><proxy_porta>3128</proxy_porta><proxy_user>proxyuser</proxy_user>"
       "<proxy_senha>senha-proxy</proxy_senha></config>"},
      {0, 2, 2,
       "<config><tipoInter>ETHE</tipoInter><tipoLan>PPPoE</tipoLan><lanIP>192.168.0.10</lanIP>"
       "<lanMask>255.255.255.0</lanMask><lanGW>192.168.0.1</lanGW><lanDNS1>8.8.8.8</lanDNS1>"
       "<lanDNS2>8.8.4.4</lanDNS2><usuario>usuario-pppoe</usuario><senha>senha-pppoe</senha><proxy>2</proxy>"
       "</config>"},
      {1, -1, 1,
       "<config><tipoInter>WIFI</tipoInter><SSID>MinhaRede</SSID><seg>WPA2</seg><codigo>senha-wifi</codigo>"
       "<tipoLan>DHCP</tipoLan><proxy>1</proxy><proxy_ip>10.0.0.1</proxy_ip><proxy_porta>3128</proxy_porta>"
       "<proxy_user>proxyuser</proxy_user><proxy_senha>senha-proxy</proxy_senha></config>"},
  };
  AvancarAte(TwizardCFeSAT::tsNomeRede);
  // All the fields get a value once, also those disabled at this point. From then on the lists
  // alone decide which of them reach the XML.
  for (const auto& [campo, valor] : valores) Edit(campo)->setText(valor);
  for (const LinhaRede& l : linhas) {
    SCOPED_TRACE(l.xml);
    // A change of list sets the fields; going back to "none" as well.
    for (QComboBox* c : {Combo("cbbTipoRede"), Combo("cbbTipoLan"), Combo("cbbProxy")}) c->setCurrentIndex(0);
    Combo("cbbTipoRede")->setCurrentIndex(l.tipoRede);
    Combo("cbbTipoLan")->setCurrentIndex(l.tipoLan);
    Combo("cbbProxy")->setCurrentIndex(l.proxy);
    EsquecerChamadas();
    Clicar("btnEnviarConfig");
    const auto chamadas = Chamadas();
    ASSERT_EQ(chamadas.size(), 1u);
    // The rows show what goes with what: WIFI brings SSID, seg and codigo; PPPoE brings the five
    // address fields as well as the login; proxy 1 brings its address and login, while proxy 2
    // sends the number alone.
    EXPECT_EQ(chamadas[0], (std::vector<std::string>{"ConfigurarInterfaceDeRede", "100002", kCodigo, l.xml}));
  }
}

TEST_F(Pelkor, NetworkValuesAreEscaped) {
  AvancarAte(TwizardCFeSAT::tsNomeRede);
  Combo("cbbTipoRede")->setCurrentIndex(1);
  Edit("edtNomeRede")->setText("a<b>&\"c'");
  // Left as typed, this would close <codigo> early and add a second <tipoLan> of the user's
  // making.
  Edit("edtSenhaRede")->setText("</codigo><tipoLan>X</tipoLan>");
  EsquecerChamadas();
  Clicar("btnEnviarConfig");
  const auto chamadas = Chamadas();
  ASSERT_EQ(chamadas.size(), 1u);
  // Each of the five special characters becomes its entity. The security field was left blank, and
  // it goes out as an empty element rather than being dropped.
  EXPECT_EQ(chamadas[0][3],
            "<config><tipoInter>WIFI</tipoInter><SSID>a&lt;b&gt;&amp;&quot;c&apos;</SSID><seg></seg>"
            "<codigo>&lt;/codigo&gt;&lt;tipoLan&gt;X&lt;/tipoLan&gt;</codigo><tipoLan>DHCP</tipoLan>"
            "<proxy>0</proxy></config>");
}

// Arguments of each step -----------------------------------------------------------------------

TEST_F(Pelkor, ArgumentsOfEveryStep) {
  using V = std::vector<std::string>;
  // One walk through the whole wizard, because later steps use what earlier ones stored: the code
  // and numbers typed on page 1 come back in the calls of pages 2 to 6. The record is cleared
  // between steps, so each comparison covers the calls of one step.
  AvancarAte(TwizardCFeSAT::tsDadosConfig);
  PreencherPagina1();
  Clicar("btnStatusCheck");
  TzelCFeSat& sat = w->Componente();
  EXPECT_EQ(sat.CodigoAtivacao(), kCodigo);
  EXPECT_EQ(sat.NomeDllSat(), ZEL_TEST_DRIVER);
  EXPECT_EQ(sat.CnpjContribuinte(), kContribuinte);
  EXPECT_EQ(sat.CnpjSoftwareHouse(), kSoftwareHouse);
  EXPECT_EQ(sat.UF(), "SP");
  // The record has not been cleared since the test began, so this also shows that opening the
  // window called nothing. The status query carries only its session number, not the activation
  // code.
  EXPECT_EQ(Chamadas(), (std::vector<V>{{"ConsultarSAT", "100001"}}));
  Clicar("btnNext");
  Clicar("btnEnviarConfig");
  Clicar("btnNext");

  // Activation: the three certificate types are the kinds 1 to 3.
  for (int tipo = 0; tipo < 3; ++tipo) {
    EsquecerChamadas();
    // The page stays the same after an activation, so the step can be repeated. Index 0 is sent as
    // kind 1 and index 2 as kind 3.
    Combo("cbbTiposCertificados")->setCurrentIndex(tipo);
    Clicar("btnAtivarSat");
    EXPECT_EQ(Chamadas(),
              (std::vector<V>{{"AtivarSAT", "100003", std::to_string(tipo + 1), kCodigo, kContribuinte, "35"}}));
  }
  // The last type sent was index 2, so this goes to page 4; had the loop ended on index 0, the
  // wizard would have skipped it.
  Clicar("btnNext");

  // Certificate: the memo's lines, or the file's lines each ended by CR LF.
  EsquecerChamadas();
  Get<QRadioButton>("rbConteudo")->setChecked(true);
  Get<QPlainTextEdit>("mmoCertificado")->setPlainText("linha 1\nlinha 2");
  Clicar("btnComunicarCertificado");
  // Mixed line ends and none after the last line. All are brought to CR LF, and the last line gets
  // one too: "A\nB\r\nC" goes out as "A\r\nB\r\nC\r\n". The memo's text gets CR LF between its
  // lines only.
  const std::string arquivo = test::WriteFile(dir.Path() + "cert.pem", "A\nB\r\nC");
  // Queued before the click, since the dialog takes its answer as soon as it is asked.
  ui->arquivos.push_back(arquivo);
  Get<QRadioButton>("rbArquivo")->setChecked(true);
  Clicar("btnBuscarCertificado");
  EXPECT_EQ(Edit("edtCaminhoCertificado")->text().toStdString(), arquivo);
  EXPECT_EQ(ui->pedidos.back().titulo, "Caminho certificado");
  Clicar("btnComunicarCertificado");
  EXPECT_EQ(Chamadas(), (std::vector<V>{{"ComunicarCertificadoICPBRASIL", "100007", kCodigo, "linha 1\r\nlinha 2"},
                                        {"ComunicarCertificadoICPBRASIL", "100007", kCodigo, "A\r\nB\r\nC\r\n"}}));
  Clicar("btnNext");

  // Signature: the session number has five digits.
  EsquecerChamadas();
  Combo("cbbCertificados")->setCurrentIndex(0);
  Clicar("btnAssociarAssinatura");
  EXPECT_EQ(sat.NomeCertificado().Text(), std::string(kCertificado) + "\r\n");
  auto chamadas = Chamadas();
  ASSERT_EQ(chamadas.size(), 1u);
  ASSERT_EQ(chamadas[0].size(), 5u);
  // The fifth field is the signature, which is not known beforehand. The first four are compared
  // as text, and the signature is verified against the certificate over the 28 digits.
  EXPECT_EQ(V(chamadas[0].begin(), chamadas[0].begin() + 4),
            (V{"AssociarAssinatura", "10006", kCodigo, std::string(kSoftwareHouse) + kContribuinte}));
  EXPECT_TRUE(gt::VerifySignAC(TheLoja().Cert(), std::string(kSoftwareHouse) + kContribuinte, chamadas[0][4]));
  Clicar("btnNext");

  // Page 6: the whole answers go to the memos; the SignAC needs no device.
  EsquecerChamadas();
  Clicar("btnConsultaOperacional");
  const std::string operacional = Get<QPlainTextEdit>("mmoConsultaOperacional")->toPlainText().toStdString();
  // rfind with start 0 can match only at the beginning, so this reads "starts with".
  EXPECT_EQ(operacional.rfind("100010|10000|", 0), 0u) << operacional;
  // 27 separators make 28 fields: the memo shows the answer whole and not just its code and
  // message.
  EXPECT_EQ(std::count(operacional.begin(), operacional.end(), '|'), 27);
  Clicar("btnGerarSignAC");
  const std::string signAC = Edit("edtSignAC")->text().toStdString();
  EXPECT_TRUE(gt::VerifySignAC(TheLoja().Cert(), std::string(kSoftwareHouse) + kContribuinte, signAC));
  Clicar("btnFimAFim");
  const std::string fimAFim = Get<QPlainTextEdit>("mmoFimAFim")->toPlainText().toStdString();
  EXPECT_EQ(fimAFim.rfind("100011|09000|", 0), 0u) << fimAFim;
  chamadas = Chamadas();
  // Three buttons were pressed and two calls recorded: creating the signature leaves no record.
  ASSERT_EQ(chamadas.size(), 2u);
  EXPECT_EQ(chamadas[0], (V{"ConsultarStatusOperacional", "100010", kCodigo}));
  // The expected sale takes the signature from the field on the page, because it exists only at
  // run time. The rest of the sale is fixed text with the two numbers of page 1 in it.
  EXPECT_EQ(chamadas[1],
            (V{"TesteFimAFim", "100011", kCodigo,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CFe><infCFe versaoDadosEnt=\"0.06\"><ide>"
               "<CNPJ>22222222222222</CNPJ><signAC>" +
                   signAC +
                   "</signAC><numeroCaixa>123</numeroCaixa></ide>"
                   "<emit><CNPJ>11111111111111</CNPJ><IE>111111111111</IE><IM>123123</IM><indRatISSQN>N</indRatISSQN>"
                   "</emit><dest><CNPJ>48293157000189</CNPJ><xNome>Fazenda</xNome></dest><det nItem=\"1\"><prod>"
                   "<cProd>0001</cProd><cEAN>0012345678905</cEAN><xProd>Trib ICMS Integral Aliquota 10.00% - PIS e "
                   "COFINS cod 04 - Orig 0</xProd><NCM>47061000</NCM><CFOP>5001</CFOP><uCom>kg</uCom>"
                   "<qCom>1.0000</qCom><vUnCom>100.00</vUnCom><indRegra>A</indRegra></prod><imposto>"
                   "<vItem12741>1.00</vItem12741><ICMS><ICMS00><Orig>0</Orig><CST>00</CST><pICMS>10.00</pICMS>"
                   "</ICMS00></ICMS><PIS><PISNT><CST>04</CST></PISNT></PIS><COFINS><COFINSNT><CST>04</CST>"
                   "</COFINSNT></COFINS></imposto></det><total /><pgto><MP><cMP>01</cMP><vMP>100.00</vMP></MP>"
                   "</pgto></infCFe></CFe>"}));
  EXPECT_TRUE(ui->erros.empty()) << ui->erros.front();
}

TEST_F(Pelkor, TypedSignACIsEscapedInTheTestSale) {
  AvancarAte(TwizardCFeSAT::tsTestesComunica);
  // Typed by hand instead of generated, so it can hold markup that would otherwise close the
  // element and add another.
  Edit("edtSignAC")->setText("abc</signAC><x>&");
  EsquecerChamadas();
  Clicar("btnFimAFim");
  const auto chamadas = Chamadas();
  ASSERT_EQ(chamadas.size(), 1u);
  EXPECT_NE(chamadas[0][3].find("<signAC>abc&lt;/signAC&gt;&lt;x&gt;&amp;</signAC>"), std::string::npos);
}

TEST_F(Pelkor, DriverBrowseDialog) {
  AvancarAte(TwizardCFeSAT::tsDadosConfig);
  // The first click gets a path, the second a cancelled dialog. Both are recorded as requests,
  // which is why two are expected.
  ui->arquivos.push_back(std::string("/opt/sat/libsat.so"));
  ui->arquivos.push_back(std::nullopt);
  Clicar("btnCaminhoSat");
  EXPECT_EQ(Edit("edtCaminhoDll")->text().toStdString(), "/opt/sat/libsat.so");
  Clicar("btnCaminhoSat");  // cancelled: the path stays
  EXPECT_EQ(Edit("edtCaminhoDll")->text().toStdString(), "/opt/sat/libsat.so");
  ASSERT_EQ(ui->pedidos.size(), 2u);
  EXPECT_EQ(ui->pedidos[0].titulo, "Caminho dll sat");
}

TEST_F(Pelkor, UnreadableCertificateFileIsNotTaken) {
  AvancarAte(TwizardCFeSAT::tsComunicarCertificado);
  Get<QRadioButton>("rbArquivo")->setChecked(true);
  // The dialog returns a path that leads nowhere. The file is tried as soon as it is chosen, so
  // the error comes before anything is sent and the path does not reach the field.
  ui->arquivos.push_back(dir.Path() + "nao-existe.pem");
  Clicar("btnBuscarCertificado");
  ASSERT_EQ(ui->erros.size(), 1u);
  EXPECT_EQ(ui->erros[0],
            "Não foi possível ler o arquivo " + dir.Path() + "nao-existe.pem: arquivo ou pasta inexistente");
  EXPECT_EQ(Edit("edtCaminhoCertificado")->text().toStdString(), "");
}

// What the platform says about files reaches the installer in Portuguese.
TEST_F(Pelkor, FileErrorsSpeakPortuguese) {
  AvancarAte(TwizardCFeSAT::tsComunicarCertificado);
  Get<QRadioButton>("rbArquivo")->setChecked(true);
  const std::string ausente = dir.Path() + "nao/existe.pem";
  // Written straight into the field, past the browse button and its check. The failure therefore
  // comes from the sending step.
  Edit("edtCaminhoCertificado")->setText(QString::fromStdString(ausente));
  Clicar("btnComunicarCertificado");
  ASSERT_EQ(ui->erros.size(), 1u);
  EXPECT_EQ(ui->erros[0], "Não foi possível ler o arquivo " + ausente + ": arquivo ou pasta inexistente");

  Abrir();
  AvancarAte(TwizardCFeSAT::tsCriandoIni);
  // A folder where the file should go: nothing can be written there.
  const std::string pasta = dir.Path() + "ocupado.ini";
  std::filesystem::create_directories(pasta);
  Edit("edtCaminhoSaveIni")->setText(QString::fromStdString(pasta));
  Clicar("btnCriarIni");
  ASSERT_EQ(ui->erros.size(), 1u);
  // The message has three parts: what was being done, the action that failed, and the path with
  // its reason. The beginning and the end are checked apart.
  EXPECT_EQ(ui->erros[0].rfind("Problema ao salvar configurações: Não foi possível ", 0), 0u) << ui->erros[0];
  EXPECT_NE(ui->erros[0].find(pasta + ": é uma pasta"), std::string::npos) << ui->erros[0];
  // The search covers the whole message, the path included. The temporary folder's name must
  // therefore contain none of these words.
  for (const char* ingles : {"cannot", "file", "such", "directory", "Is a"})
    EXPECT_EQ(ui->erros[0].find(ingles), std::string::npos) << ui->erros[0];
}

TEST_F(Pelkor, CertificateModeEnablesItsControls) {
  AvancarAte(TwizardCFeSAT::tsComunicarCertificado);
  auto* memo = Get<QPlainTextEdit>("mmoCertificado");
  // With neither option chosen yet, both inputs are locked; each option then opens its own input
  // and locks the other.
  EXPECT_FALSE(memo->isEnabled());
  EXPECT_FALSE(Edit("edtCaminhoCertificado")->isEnabled());
  EXPECT_FALSE(Botao("btnBuscarCertificado")->isEnabled());
  EXPECT_FALSE(Get<QRadioButton>("rbConteudo")->isChecked());
  EXPECT_FALSE(Get<QRadioButton>("rbArquivo")->isChecked());
  Get<QRadioButton>("rbArquivo")->setChecked(true);
  EXPECT_FALSE(memo->isEnabled());
  EXPECT_TRUE(Edit("edtCaminhoCertificado")->isEnabled());
  EXPECT_TRUE(Botao("btnBuscarCertificado")->isEnabled());
  Get<QRadioButton>("rbConteudo")->setChecked(true);
  EXPECT_TRUE(memo->isEnabled());
  EXPECT_FALSE(Edit("edtCaminhoCertificado")->isEnabled());
  EXPECT_FALSE(Botao("btnBuscarCertificado")->isEnabled());
}

TEST_F(Pelkor, CertificatePasswordAskedWithoutEcho) {
  ScopedEnv semPin("ZEL_CERT_PIN"), semFd("ZEL_CERT_PIN_FD");
  // The fixture's pin_ has put the password in the environment. Both variables have to go, or the
  // window would have no reason to ask.
  unsetenv("ZEL_CERT_PIN");
  unsetenv("ZEL_CERT_PIN_FD");
  Abrir();
  // The walk uses the first password for the signature of page 5, and the button below uses the
  // second. With only one queued, the second request would look cancelled.
  ui->senhas = {std::string(kPin), std::string(kPin)};  // page 5 signs too
  AvancarAte(TwizardCFeSAT::tsTestesComunica);
  const std::size_t antes = ui->pedidos.size();
  Clicar("btnGerarSignAC");
  // One request more than before the click: the password given on page 5 was not reused.
  ASSERT_EQ(ui->pedidos.size(), antes + 1);
  EXPECT_EQ(ui->pedidos.back().nome, std::string("Senha do certificado \"") + kCertificado + "\":");
  EXPECT_TRUE(ui->erros.empty()) << ui->erros.front();
  EXPECT_TRUE(gt::VerifySignAC(TheLoja().Cert(), std::string(kSoftwareHouse) + kContribuinte,
                               Edit("edtSignAC")->text().toStdString()));
  ui->senhas.push_back(std::nullopt);  // cancelled
  Clicar("btnGerarSignAC");
  // A cancelled password box ends in one error and in no further attempt.
  EXPECT_EQ(ui->erros.size(), 1u);
}

// Layout ----------------------------------------------------------------------------------------

// Where every shown control of the window sits, in window coordinates, once
// the layouts have settled; the status line itself is left out.
std::map<QWidget*, QRect> Geometrias(QWidget* aJanela, QWidget* aExceto) {
  // Qt settles layouts through queued events. Without this the positions could be those from
  // before the last change.
  QApplication::processEvents();
  std::map<QWidget*, QRect> g;
  for (QWidget* c : aJanela->findChildren<QWidget*>())
    if (c->isVisible() && c != aExceto && !aExceto->isAncestorOf(c))
      g[c] = QRect(c->mapTo(aJanela, QPoint(0, 0)), c->size());
  return g;
}

std::string Texto(const QRect& r) {
  // For example "10,20 75x25": left and top, then width and height.
  std::ostringstream out;
  out << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  return out.str();
}

// An empty result means the same controls at the same places. Otherwise each control that was
// hidden, moved, resized or newly shown is named, so a failure says what changed. The maps are
// keyed by pointer, so both must come from the same window, with no Abrir in between.
std::string Diferencas(const std::map<QWidget*, QRect>& aAntes, const std::map<QWidget*, QRect>& aDepois) {
  std::ostringstream out;
  for (const auto& [c, r] : aAntes) {
    auto d = aDepois.find(c);
    if (d == aDepois.end()) {
      out << c->metaObject()->className() << " " << c->objectName().toStdString() << " hidden; ";
    } else if (d->second != r) {
      out << c->metaObject()->className() << " " << c->objectName().toStdString() << " " << Texto(r) << " -> "
          << Texto(d->second) << "; ";
    }
  }
  for (const auto& [c, r] : aDepois)
    if (!aAntes.count(c)) out << c->metaObject()->className() << " " << c->objectName().toStdString() << " shown; ";
  return out.str();
}

// Nothing moves or resizes when the status line appears, nor when Next turns
// into "Concluir" and back.
TEST_F(Pelkor, NothingMovesWhenAStateChanges) {
  for (int pagina = TwizardCFeSAT::tsDadosConfig; pagina <= TwizardCFeSAT::tsAssociarAssinatura; ++pagina) {
    SCOPED_TRACE(testing::Message() << "page " << pagina);
    Abrir();
    AvancarAte(pagina);
    ASSERT_FALSE(StatusVisivel());
    // Taken with the line still hidden. The line itself is left out of both pictures, as it is
    // meant to appear; the rest must not make room for it.
    const auto antes = Geometrias(w.get(), Status());
    PassoDaPagina(1);
    ASSERT_TRUE(StatusVisivel());
    EXPECT_EQ(Diferencas(antes, Geometrias(w.get(), Status())), "");
  }

  Abrir();
  AvancarAte(TwizardCFeSAT::tsTestesComunica);
  const auto antes = Geometrias(w.get(), Status());
  Clicar("btnNext");
  ASSERT_EQ(Botao("btnNext")->text().toStdString(), "Concluir");
  auto depois = Geometrias(w.get(), Status());
  // Changing the page hides one page's controls and shows another's, so only the parts common to
  // both pages can be compared here.
  for (const char* nome : {"btnBack", "btnNext", "pgcPassosConfig"}) {
    QWidget* c = Get<QWidget>(nome);
    EXPECT_EQ(Texto(antes.at(c)), Texto(depois.at(c))) << nome;
  }
  Edit("edtCaminhoSaveIni")->setText(QString::fromStdString(dir.Path() + "cfesat.ini"));
  // Taken anew after the path is typed, so the comparison below sees the effect of writing the
  // file and nothing else.
  depois = Geometrias(w.get(), Status());
  Clicar("btnCriarIni");
  ASSERT_TRUE(StatusVisivel());
  EXPECT_EQ(Diferencas(depois, Geometrias(w.get(), Status())), "");
  Clicar("btnBack");
  // Back on page 6, the whole window is compared with the picture taken before Next was pressed,
  // page controls included.
  EXPECT_EQ(Diferencas(antes, Geometrias(w.get(), Status())), "");
}

// Keyboard ------------------------------------------------------------------------------------

// Tab leaves every memo instead of typing into it, and Tab and Shift+Tab walk
// the page's controls and then Back and Next.
TEST_F(Pelkor, TabMovesOnFromEveryMemo) {
  auto percorrer = [&](const std::vector<std::string>& ordem) {
    zel::test::ExpectTabOrder(Get<QWidget>(ordem[0].c_str()), ordem);
  };
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));

  AvancarAte(TwizardCFeSAT::tsComunicarCertificado);
  Get<QRadioButton>("rbConteudo")->setChecked(true);
  auto* certificado = Get<QPlainTextEdit>("mmoCertificado");
  // A Tab typed into the memo would change this text, so it is compared again after the walk.
  certificado->setPlainText("-----BEGIN CERTIFICATE-----");
  {
    SCOPED_TRACE("page 4");
    // The list ends at Back, because no step has run on this page and Next is locked. On page 6
    // Next works, and the second list goes on to it.
    percorrer({"rbConteudo", "mmoCertificado", "btnComunicarCertificado", "btnBack"});
  }
  EXPECT_EQ(certificado->toPlainText().toStdString(), "-----BEGIN CERTIFICATE-----");

  PassoDaPagina(1);
  Clicar("btnNext");
  PassoDaPagina(1);
  Clicar("btnNext");
  ASSERT_EQ(Pagina(), TwizardCFeSAT::tsTestesComunica);
  // Filled by hand, with no device call: the memos only need a text that a stray Tab would alter.
  Get<QPlainTextEdit>("mmoConsultaOperacional")->setPlainText("status");
  Get<QPlainTextEdit>("mmoFimAFim")->setPlainText("fim");
  {
    SCOPED_TRACE("page 6");
    percorrer({"btnConsultaOperacional", "mmoConsultaOperacional", "edtSignAC", "btnGerarSignAC", "btnFimAFim",
               "mmoFimAFim", "btnBack", "btnNext"});
  }
  EXPECT_EQ(Get<QPlainTextEdit>("mmoConsultaOperacional")->toPlainText().toStdString(), "status");
  EXPECT_EQ(Get<QPlainTextEdit>("mmoFimAFim")->toPlainText().toStdString(), "fim");
}

// Presses that come while the device works ---------------------------------------------------

// Keys pressed while the driver is still working on the step's call: posted
// to the window as the window system delivers them, once the driver has the
// call.
std::thread PressionarDuranteAChamada(QWindow* aJanela, const std::string& aRegistro, Qt::Key aTecla, int aVezes) {
  // Captured by value, since the thread must not depend on the caller's arguments. The caller has
  // to join it while the window still exists.
  return std::thread([=] {
    // Waits up to 2500 times 2 ms, about 5 seconds, for the record file. The file must have been
    // removed beforehand, or the keys would go out before the call began. After the limit it posts
    // anyway, so join cannot hang.
    for (int i = 0; i < 2500 && !std::filesystem::exists(aRegistro); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (int i = 0; i < aVezes; ++i) {
      // postEvent may be called from another thread and takes over the event, which is why each
      // one is made with new and not deleted here.
      QCoreApplication::postEvent(aJanela, new QKeyEvent(QEvent::KeyPress, aTecla, Qt::NoModifier, " "));
      QCoreApplication::postEvent(aJanela, new QKeyEvent(QEvent::KeyRelease, aTecla, Qt::NoModifier, " "));
    }
  });
}

// One press, one call: what the operator presses while a slow device works is
// dropped, not run again once it answers; the controls come back afterwards
// with the focus where it was.
TEST_F(Pelkor, KeysPressedDuringASlowCallAreDropped) {
  const std::pair<int, const char*> passos[] = {
      {TwizardCFeSAT::tsDadosConfig, "btnStatusCheck"},
      {TwizardCFeSAT::tsNomeRede, "btnEnviarConfig"},
      {TwizardCFeSAT::tsAtivarSat, "btnAtivarSat"},
      {TwizardCFeSAT::tsComunicarCertificado, "btnComunicarCertificado"},
      {TwizardCFeSAT::tsAssociarAssinatura, "btnAssociarAssinatura"},
      {TwizardCFeSAT::tsTestesComunica, "btnConsultaOperacional"},
      {TwizardCFeSAT::tsTestesComunica, "btnFimAFim"},
  };
  for (const auto& [pagina, botao] : passos) {
    // Space everywhere; Return, which presses the same buttons, once.
    for (Qt::Key tecla : {Qt::Key_Space, Qt::Key_Return}) {
      // Seven steps with Space and one with Return, eight runs in all; each costs the driver's
      // delay, so Return is tried on a single page.
      if (tecla == Qt::Key_Return && pagina != TwizardCFeSAT::tsAtivarSat) continue;
      SCOPED_TRACE(testing::Message() << botao << (tecla == Qt::Key_Space ? " Space" : " Return"));
      Abrir();
      Ativar();
      AvancarAte(pagina);
      // The inputs are set one by one, as PassoDaPagina would already press the button that the
      // key below is meant to press.
      if (pagina == TwizardCFeSAT::tsDadosConfig) PreencherPagina1();
      if (pagina == TwizardCFeSAT::tsAtivarSat) Combo("cbbTiposCertificados")->setCurrentIndex(1);
      if (pagina == TwizardCFeSAT::tsComunicarCertificado) {
        Get<QRadioButton>("rbConteudo")->setChecked(true);
        Get<QPlainTextEdit>("mmoCertificado")->setPlainText("certificado");
      }
      if (pagina == TwizardCFeSAT::tsAssociarAssinatura) Combo("cbbCertificados")->setCurrentIndex(0);
      if (pagina == TwizardCFeSAT::tsTestesComunica) Edit("edtSignAC")->setText("assinatura");
      Botao(botao)->setFocus();
      ASSERT_EQ(QApplication::focusWidget(), Botao(botao));
      // Clears the calls of the walk and also arms the second thread, which waits for this file to
      // come back.
      EsquecerChamadas();
      {
        // Long enough for the presses to arrive while the driver still works.
        ScopedEnv lento("SATTEST_DELAY_MS", "800");
        // Started before the first press, so that it is already waiting when the driver takes the
        // call.
        std::thread operador = PressionarDuranteAChamada(w->windowHandle(), Registro(), tecla, 3);
        Tecla(tecla);
        operador.join();
        // Gives the queue time to deliver whatever is left. A press that had been kept would now
        // start a second call and show in the count.
        QTest::qWait(20);
      }
      // Four presses in all, one real and three during the call, and one record.
      EXPECT_EQ(Chamadas().size(), 1u);
      EXPECT_TRUE(ui->erros.empty()) << ui->erros.front();
      EXPECT_TRUE(Botao(botao)->isEnabled());
      EXPECT_TRUE(BackHabilitado());
      EXPECT_EQ(QApplication::focusWidget(), Botao(botao));
    }
  }
}

// The page and Back and Next are locked while a step runs, so what reaches
// them then is lost anyway; the status line is not. A click on it while the
// device works, once the step has shown a long answer from its start, would
// move its caret to the end and scroll the code out of sight: it is dropped.
TEST_F(Pelkor, AClickOutsideThePageDuringASlowCallIsDropped) {
  Abrir();
  Ativar();
  AvancarAte(TwizardCFeSAT::tsAssociarAssinatura);
  Combo("cbbCertificados")->setCurrentIndex(0);
  ScopedEnv resposta("SATTEST_ANSWER", "{sessao}|13004|0000|x|||");
  // A first, quick call, only to have the long message on the line before the slow one starts.
  Clicar("btnAssociarAssinatura");
  QLineEdit* status = Status();
  ASSERT_TRUE(StatusVisivel());
  status->grab();
  const QRect area = status->contentsRect();
  // Two pixels in from the right edge, in the middle of the line's height, then turned into window
  // coordinates, because the events are posted to the window and not to the line.
  const QPointF ponto = status->mapTo(w.get(), QPoint(area.right() - 2, area.center().y()));
  // Proves that the click would matter: at this point lies a character other than the first, so a
  // delivered click would move the caret away from 0.
  ASSERT_GT(status->cursorPositionAt(QPoint(area.right() - 2, area.center().y())), 0);
  EsquecerChamadas();
  {
    ScopedEnv lento("SATTEST_DELAY_MS", "800");
    QWindow* janela = w->windowHandle();
    const QPointF global = w->mapToGlobal(ponto);
    // Made here, posted by the operator's thread once the driver has the call.
    std::vector<QEvent*> clique = {
        new QMouseEvent(QEvent::MouseButtonPress, ponto, ponto, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier),
        new QMouseEvent(QEvent::MouseButtonRelease, ponto, ponto, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier)};
    const std::string registro = Registro();
    std::thread operador([janela, registro, clique] {
      for (int i = 0; i < 2500 && !std::filesystem::exists(registro); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // postEvent takes over both events; they are posted once and not freed here.
      for (QEvent* e : clique) QCoreApplication::postEvent(janela, e);
    });
    Clicar("btnAssociarAssinatura");
    operador.join();
    QTest::qWait(20);
  }
  EXPECT_EQ(Chamadas().size(), 1u);
  EXPECT_EQ(status->cursorPosition(), 0);
  EXPECT_EQ(status->cursorPositionAt(QPoint(area.left() + 2, area.center().y())), 0) << "the start is out of sight";
}

// While a step runs, its page and Back and Next take no input; the password
// box the step opens still does.
TEST_F(Pelkor, StepControlsLockedWhileTheStepRuns) {
  ScopedEnv semPin("ZEL_CERT_PIN");
  unsetenv("ZEL_CERT_PIN");
  Abrir();
  AvancarAte(TwizardCFeSAT::tsAssociarAssinatura);
  std::vector<bool> durante;
  // Called from inside the password request, that is, in the middle of the step. It writes to a
  // local of this test, so it must not run after the test has ended.
  ui->aoPedirSenha = [&] {
    for (const char* nome : {"btnAssociarAssinatura", "cbbCertificados", "btnBack", "btnNext"})
      durante.push_back(Get<QWidget>(nome)->isEnabled());
  };
  ui->senhas = {std::string(kPin)};
  Combo("cbbCertificados")->setCurrentIndex(0);
  Clicar("btnAssociarAssinatura");
  ASSERT_TRUE(ui->erros.empty()) << ui->erros.front();
  // Comparing with four falses also shows that the password box was opened exactly once: no
  // request would leave the list empty, and two would leave eight entries.
  EXPECT_EQ(durante, std::vector<bool>(4, false));
  EXPECT_TRUE(Botao("btnAssociarAssinatura")->isEnabled());
  EXPECT_TRUE(BackHabilitado());
  EXPECT_TRUE(NextHabilitado());
}

// Enter and Return ---------------------------------------------------------------------------

struct LinhaEnter {
  // A row with no driver call moves to another page, and a row with a call stays where it is. On
  // the cover, with nothing focused, the page's one action is Next.
  int pagina;
  const char* foco;  // null: nothing focused
  Qt::Key tecla;
  const char* chamada;  // the driver call it makes, or null
  int paginaDepois;
};

// Enter and Return press the focused button; from a field they press the
// page's one action.
TEST_F(Pelkor, EnterPressesTheFocusedButtonOrThePagesAction) {
  const LinhaEnter linhas[] = {
      {0, "btnNext", Qt::Key_Return, nullptr, 1},
      {0, nullptr, Qt::Key_Enter, nullptr, 1},
      {1, "btnBack", Qt::Key_Return, nullptr, 0},
      {1, "btnStatusCheck", Qt::Key_Return, "ConsultarSAT", 1},
      {1, "btnStatusCheck", Qt::Key_Enter, "ConsultarSAT", 1},
      {1, "edtUf", Qt::Key_Return, "ConsultarSAT", 1},
      {2, "cbbTipoLan", Qt::Key_Return, "ConfigurarInterfaceDeRede", 2},
      {2, "btnNext", Qt::Key_Return, nullptr, 3},
      {3, "cbbTiposCertificados", Qt::Key_Return, "AtivarSAT", 3},
      {4, "rbConteudo", Qt::Key_Return, "ComunicarCertificadoICPBRASIL", 4},
      {5, "cbbCertificados", Qt::Key_Enter, "AssociarAssinatura", 5},
      {6, "btnConsultaOperacional", Qt::Key_Return, "ConsultarStatusOperacional", 6},
      {6, "btnFimAFim", Qt::Key_Return, "TesteFimAFim", 6},
      {6, "btnNext", Qt::Key_Return, nullptr, 7},
      {7, "btnBack", Qt::Key_Enter, nullptr, 6},
  };
  for (const LinhaEnter& l : linhas) {
    SCOPED_TRACE(testing::Message() << "page " << l.pagina << " " << (l.foco ? l.foco : "-"));
    Abrir();
    Ativar();
    // The step has run, so Next is unlocked for the rows that press it. On pages 1 and 5 the
    // inputs it filled also serve the second run that the key starts.
    AvancarAte(l.pagina, 1, true);
    if (l.pagina == TwizardCFeSAT::tsComunicarCertificado) {
      Get<QRadioButton>("rbConteudo")->setChecked(true);
      Get<QPlainTextEdit>("mmoCertificado")->setPlainText("certificado");
    }
    if (l.pagina == TwizardCFeSAT::tsTestesComunica) Edit("edtSignAC")->setText("assinatura");
    if (l.foco) {
      Get<QWidget>(l.foco)->setFocus();
      ASSERT_EQ(QApplication::focusWidget(), Get<QWidget>(l.foco));
    } else if (QApplication::focusWidget()) {
      QApplication::focusWidget()->clearFocus();
    }
    // The walk has left its own calls in the record; from here on it holds only what the key
    // causes.
    EsquecerChamadas();
    Tecla(l.tecla);
    EXPECT_TRUE(ui->erros.empty()) << ui->erros.front();
    // The whole list is compared, so one key press that ran the step twice would fail too.
    EXPECT_EQ(NomesDasChamadas(), l.chamada ? std::vector<std::string>{l.chamada} : std::vector<std::string>{});
    EXPECT_EQ(Pagina(), l.paginaDepois);
  }

  // The last page: Return in the path box writes the file; on "Concluir" it ends.
  Abrir();
  Ativar();
  AvancarAte(TwizardCFeSAT::tsCriandoIni);
  const std::string caminho = dir.Path() + "enter.ini";
  Edit("edtCaminhoSaveIni")->setText(QString::fromStdString(caminho));
  Edit("edtCaminhoSaveIni")->setFocus();
  Tecla(Qt::Key_Return);
  EXPECT_TRUE(std::filesystem::exists(caminho));
  // Return is tried again on the same page with another focus: in the path box it wrote the file,
  // on this button it closes the window.
  Botao("btnNext")->setFocus();
  Tecla(Qt::Key_Return);
  EXPECT_FALSE(w->isVisible());
}

// Long status messages -----------------------------------------------------------------------

// A message longer than the line shows from its start, with the code; the
// whole text is in the tooltip.
TEST_F(Pelkor, LongStatusShowsItsStart) {
  AvancarAte(TwizardCFeSAT::tsAssociarAssinatura);
  Combo("cbbCertificados")->setCurrentIndex(0);
  ScopedEnv resposta("SATTEST_ANSWER", "{sessao}|13004|0000|x|||");
  Clicar("btnAssociarAssinatura");
  QLineEdit* status = Status();
  const QString texto = status->text();
  ASSERT_TRUE(texto.startsWith("13004 CNPJ da Software House"));
  status->grab();  // lays the text out as drawn
  const QRect area = status->contentsRect();
  // A condition of the test and not of the window: if a wider line or a smaller font made the
  // message fit, the checks below would prove nothing.
  ASSERT_GT(status->fontMetrics().horizontalAdvance(texto), area.width()) << "the message must not fit";
  const int y = area.center().y();
  EXPECT_EQ(status->cursorPositionAt(QPoint(area.left() + 2, y)), 0) << "the start is out of sight";
  // The code "13004" takes positions 0 to 4. A position of at least 5 at the right edge means its
  // five digits are all in view, while the next line shows that the text is cut there.
  EXPECT_GE(status->cursorPositionAt(QPoint(area.right() - 2, y)), 5) << "the code must be in sight";
  EXPECT_LT(status->cursorPositionAt(QPoint(area.right() - 2, y)), texto.size());
  EXPECT_EQ(status->toolTip(), texto);

  // A short one has no tooltip.
  ScopedEnv curta("SATTEST_ANSWER", "{sessao}|13000|0000|x|||");
  Clicar("btnAssociarAssinatura");
  EXPECT_EQ(status->text().toStdString(), "13000 Assinatura do AC Registrada");
  EXPECT_TRUE(status->toolTip().isEmpty());
}

// Start-up -------------------------------------------------------------------------------------

// An error while the window is made (the certificate store here) shows in a
// box centred on the screen, as the window will be.
TEST_F(Pelkor, StartUpErrorBoxIsCentred) {
  const std::string naoPasta = test::WriteFile(dir.Path() + "nao-e-pasta", "x");
  govx::SetCertificateStoreFolder(naoPasta);
  // Takes the fake dialogs away with the window, so ui must not be used in the rest of this test.
  w.reset();
  QRect caixa;
  std::string titulo;
  // The box blocks the constructor below until it is answered. The timer goes on firing inside the
  // box's own event loop, which is how the test reads it and closes it.
  QTimer operador;
  operador.setInterval(10);
  QObject::connect(&operador, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The timer may fire before the box is up or after it has closed; there is nothing to read
    // then.
    if (!box) return;
    caixa = box->frameGeometry();
    titulo = box->windowTitle().toStdString();
    QTest::keyClick(box, Qt::Key_Return);
  });
  operador.start();
  Configuracao c{dir.Path() + "dados/", "https://manual.exemplo.com.br/sat", ZEL_SOURCE_DIR};
  // Built without the dialogs argument, and so not through Abrir: the real message box is what is
  // being tested.
  w = std::make_unique<TwizardCFeSAT>(c);
  operador.stop();
  ASSERT_TRUE(caixa.isValid());
  EXPECT_EQ(titulo, "Assistente de configuração SAT (Beta)");
  const QRect tela = w->screen()->availableGeometry();
  // The Manhattan length is the sum of the two offsets, so 2 across and 2 down still pass. This
  // leaves room for rounding when sizes are halved.
  EXPECT_LE((caixa.center() - tela.center()).manhattanLength(), 4)
      << caixa.center().x() << "," << caixa.center().y() << " on " << tela.width() << "x" << tela.height();
  // The window's place is checked too, though this test never calls show().
  EXPECT_LE((w->geometry().center() - tela.center()).manhattanLength(), 4);
}

// Local checks: no driver call ---------------------------------------------------------------

struct LinhaLocal {
  int pagina;
  // Receives the fixture itself, so one table can hold a different preparation for each row. It
  // runs after the walk and just before the click.
  std::function<void(Pelkor&)> preparar;
  const char* botao;
  const char* erro;        // error box, or
  const char* informacao;  // information box
  bool next;
};

TEST_F(Pelkor, LocalChecksCallNoDriver) {
  // Makes a preparation that fills the first page and then empties the one named field, so only
  // that field's check can be the cause of the message. The first row does the opposite: nearly
  // everything is empty, and the activation code is the one reported.
  auto vazio = [](const char* campo) {
    return [campo](Pelkor& t) {
      t.PreencherPagina1();
      t.Edit(campo)->clear();
    };
  };
  const LinhaLocal linhas[] = {
      {1, [](Pelkor& t) { t.Edit("edtUf")->clear(); }, "btnStatusCheck", "O Campo Código de ativação é obrigatório.",
       nullptr, false},
      {1, vazio("edtCodigoAtivacao"), "btnStatusCheck", "O Campo Código de ativação é obrigatório.", nullptr, false},
      {1, vazio("edtCaminhoDll"), "btnStatusCheck", "O Campo Caminho DLL é obrigatório", nullptr, false},
      {1, vazio("edtCnpjContribuinte"), "btnStatusCheck", "O Campo CNPJ Contribuinte é obrigatório", nullptr, false},
      {1, vazio("edtCnpjSwHouse"), "btnStatusCheck", "O Campo CNPJ Software House é obrigatório", nullptr, false},
      {1, vazio("edtUf"), "btnStatusCheck", "O Campo UF é obrigatório", nullptr, false},
      {3, [](Pelkor&) {}, "btnAtivarSat", nullptr, "Selecione um tipo de certificado para ativação", false},
      {4, [](Pelkor&) {}, "btnComunicarCertificado", "Selecione a opção de certificado que será usado na comunicação.",
       nullptr, false},
      {4, [](Pelkor& t) { t.Get<QRadioButton>("rbArquivo")->setChecked(true); }, "btnComunicarCertificado",
       "Caminho do arquivo não informado.", nullptr, false},
      {4, [](Pelkor& t) { t.Get<QRadioButton>("rbConteudo")->setChecked(true); }, "btnComunicarCertificado",
       "Conteúdo do certificado não informado.", nullptr, false},
      {5, [](Pelkor&) {}, "btnAssociarAssinatura", nullptr, "Selecione um certificado.", true},
      {6, [](Pelkor&) {}, "btnFimAFim",
       "Por favor insira a assinatura do aplicativo comercial ou clique no botão para gerar.", nullptr, true},
      {7, [](Pelkor&) {}, "btnCriarIni", "Por favor escolha o nome e caminho do arquivo de configuração.", nullptr,
       true},
  };
  for (const LinhaLocal& l : linhas) {
    SCOPED_TRACE(testing::Message() << l.botao << " " << (l.erro ? l.erro : l.informacao));
    Abrir();
    AvancarAte(l.pagina);
    // A text left on the line by an earlier step must not stay beside the new message: the line is
    // expected to be hidden after the refused click.
    if (l.pagina >= 2 && l.pagina <= 5) {
      Status()->setText("anterior");
      Status()->show();
    }
    l.preparar(*this);
    EsquecerChamadas();
    // Counted after the preparation and compared after the click, so a refused action that still
    // wrote some file would be noticed.
    const std::size_t arquivosAntes = test::FilesIn(dir.Path()).size();
    Clicar(l.botao);
    EXPECT_EQ(ui->erros, l.erro ? std::vector<std::string>{l.erro} : std::vector<std::string>{});
    EXPECT_EQ(ui->informacoes, l.informacao ? std::vector<std::string>{l.informacao} : std::vector<std::string>{});
    EXPECT_TRUE(Chamadas().empty());
    EXPECT_FALSE(std::filesystem::exists(Registro()));
    EXPECT_EQ(test::FilesIn(dir.Path()).size(), arquivosAntes);
    // Page 5 is the odd one here: it is reached with Next locked, and a click without a
    // certificate unlocks it, so the signature can be passed over. Pages 1, 3 and 4 stay locked
    // after a refusal.
    EXPECT_EQ(NextHabilitado(), l.next);
    EXPECT_FALSE(StatusVisivel());
    EXPECT_EQ(Pagina(), l.pagina);
  }
}

// Configuration file ---------------------------------------------------------------------------------

TEST_F(Pelkor, LastPageWritesTheConfigurationFile) {
  AvancarAte(TwizardCFeSAT::tsCriandoIni);
  // Neither saida nor pdv exists, so the folders have to be made along with the file.
  const std::string caminho = dir.Path() + "saida/pdv/cfesat.ini";
  ui->arquivos.push_back(caminho);
  Clicar("btnCaminhoSaveIni");
  ASSERT_EQ(ui->pedidos.size(), 1u);
  EXPECT_EQ(ui->pedidos[0].filtro, "Arquivo ini (*.ini)");
  EXPECT_EQ(ui->pedidos[0].nome, "cfesat");
  EXPECT_EQ(ui->pedidos[0].extensao, "ini");
  // The save dialog starts in the program's current folder.
  EXPECT_EQ(ui->pedidos[0].pasta, QDir::currentPath().toStdString());
  EXPECT_EQ(Edit("edtCaminhoSaveIni")->text().toStdString(), caminho);
  Clicar("btnCriarIni");
  ASSERT_TRUE(ui->erros.empty()) << ui->erros.front();
  EXPECT_EQ(Status()->text().toStdString(), "Arquivo de configuração criado " + caminho);
  EXPECT_TRUE(StatusVisivel());
  EXPECT_TRUE(NextHabilitado());

  struct stat st {};
  ASSERT_EQ(stat(caminho.c_str(), &st), 0);
  // Only the permission bits are compared: the owner may read and write, and nobody else has
  // access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string texto = test::ReadAll(caminho);
  for (const char* secao : {"[CFESAT]", "[CFESATPRINT]", "[CFESATNETWORK]", "[MAIL]"})
    EXPECT_NE(texto.find(secao), std::string::npos) << secao;
  EXPECT_EQ(texto.find(kCodigo), std::string::npos) << "the activation code is stored protected";

  // A component that never saw the wizard reads the file. It gets the activation code back
  // although the code does not stand in the text; the fixture's key files are still in force while
  // it loads.
  TzelCFeSat lido;
  lido.LoadConfig(caminho);
  EXPECT_EQ(lido.CodigoAtivacao(), kCodigo);
  EXPECT_EQ(lido.NomeDllSat(), ZEL_TEST_DRIVER);
  EXPECT_EQ(lido.CnpjContribuinte(), kContribuinte);
  EXPECT_EQ(lido.CnpjSoftwareHouse(), kSoftwareHouse);
  EXPECT_EQ(lido.UF(), "SP");
  EXPECT_EQ(lido.NomeCertificado().Lines(), std::vector<std::string>{kCertificado});
  EXPECT_EQ(lido.DiretorioLog(), dir.Path() + "dados/");

  Clicar("btnNext");
  EXPECT_FALSE(w->isVisible());
}

// The file is for the point of sale: a fresh component that loads it sells
// with the sale validated against the schema and cancels that sale, from
// the one folder the wizard gave all five folders.
TEST_F(Pelkor, TheFileOfTheLastPageRunsThePointOfSale) {
  AvancarAte(TwizardCFeSAT::tsCriandoIni);
  const std::string caminho = dir.Path() + "pdv/cfesat.ini";
  Edit("edtCaminhoSaveIni")->setText(QString::fromStdString(caminho));
  Clicar("btnCriarIni");
  ASSERT_TRUE(ui->erros.empty()) << ui->erros.front();
  // The wizard is gone before the point of sale starts, so what follows works from the saved file
  // and the folder alone.
  w.reset();

  TzelCFeSat pdv;
  pdv.LoadConfig(caminho);
  const std::string pasta = dir.Path() + "dados/";
  EXPECT_EQ(pdv.DiretorioTemplates(), pasta);
  EXPECT_EQ(pdv.DiretorioEsquemas(), pasta);
  pdv.SetValidarEsquemaAntesEnvio(true);
  std::vector<std::string> progresso;
  pdv.SetOnProgressLog([&progresso](const std::string& m) { progresso.push_back(m); });
  const std::string venda =
      pdv.EnviarDadosVenda(200, test::ReadAll(std::string(ZEL_CFESAT_TEST_DATA) + "venda_valida.xml"));
  EXPECT_NE(venda.find("|06000|"), std::string::npos) << venda;
  // The sale could succeed without any validation. This message shows that the schema was found in
  // the folder and applied.
  EXPECT_NE(std::find(progresso.begin(), progresso.end(), "Validação de esquema - Documento válido!"), progresso.end());
  const std::size_t id = venda.find("|CFe");
  ASSERT_NE(id, std::string::npos) << venda;
  // The four characters of "|CFe" are skipped and the next 44 are the sale's key. With the match
  // at position 30 the key runs from 34 to 77.
  const std::string chave = venda.substr(id + 4, 44);
  // The cancellation uses the key just received, so it depends on the sale above having gone
  // through.
  const std::string cancelamento = pdv.CancelarUltimaVenda(201, chave, kSoftwareHouse, "", "1", "SIGNAC");
  EXPECT_NE(cancelamento.find("|07000|"), std::string::npos) << cancelamento;
  // A sale the schema refuses is refused from that folder too.
  EXPECT_ANY_THROW(pdv.EnviarDadosVenda(202, test::ReadAll(std::string(ZEL_CFESAT_TEST_DATA) + "venda_invalida.xml")));
}

TEST_F(Pelkor, ConfigurationFileGoesExactlyWhereTyped) {
  AvancarAte(TwizardCFeSAT::tsCriandoIni);
  const QString antes = QDir::currentPath();
  // The current folder belongs to the whole process. It is put back right after the click and
  // before the next ASSERT, which could otherwise leave the later tests in a folder that is about
  // to be removed.
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.Path())));
  Edit("edtCaminhoSaveIni")->setText("relativo.ini");
  Clicar("btnCriarIni");
  QDir::setCurrent(antes);
  ASSERT_TRUE(ui->erros.empty()) << ui->erros.front();
  const std::string esperado = dir.Path() + "relativo.ini";
  EXPECT_TRUE(std::filesystem::exists(esperado));
  // The status names the full path although a relative one was typed, so the installer sees where
  // the file went.
  EXPECT_EQ(Status()->text().toStdString(), "Arquivo de configuração criado " + esperado);

  // A folder without a file name is no file to write.
  Edit("edtCaminhoSaveIni")->setText(QString::fromStdString(dir.Path() + "pasta/"));
  Clicar("btnCriarIni");
  ASSERT_EQ(ui->erros.size(), 1u);
  EXPECT_EQ(ui->erros[0], "Por favor escolha o nome e caminho do arquivo de configuração.");
  // The refusal comes before anything touches the disk, so the folder is not created either.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "pasta"));
}

// Documentation link -------------------------------------------------------------------------------------

TEST_F(Pelkor, DocumentationLinkOpensOnlyWebAddresses) {
  const std::pair<const char*, bool> casos[] = {
      {"https://manual.exemplo.com.br/sat", true},
      {"http://manual.exemplo.com.br/sat?x=1", true},
      {"file:///etc/passwd", false},
      {"ftp://manual.exemplo.com.br/sat", false},  // a host, but another scheme
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"https://", false},
  };
  for (const auto& [endereco, abre] : casos) {
    SCOPED_TRACE(endereco);
    // Only the address is given; the two empty fields take the fixture's defaults.
    Abrir({"", endereco, ""});
    QLabel* link = Get<QLabel>("lblLinkDoc");
    EXPECT_EQ(link->text().toStdString(), "Conheça mais sobre o sat clicando aqui!");
    EXPECT_TRUE(link->font().underline());
    QTest::mouseClick(link, Qt::LeftButton);
    // The list shows what was handed to the desktop, so a refused address must be absent from it,
    // not just fail to open.
    EXPECT_EQ(ui->enderecos, abre ? std::vector<std::string>{endereco} : std::vector<std::string>{});
    EXPECT_TRUE(ui->erros.empty());
    // An address that is not opened says so.
    EXPECT_EQ(ui->informacoes,
              abre ? std::vector<std::string>{}
                   : std::vector<std::string>{std::string("O endereço do manual não é uma página da web (http ou "
                                                          "https): ") +
                                              endereco});
  }
  // No browser: the operator is told where the manual is.
  Abrir({"", "https://manual.exemplo.com.br/sat", ""});
  // Set after Abrir, because each window has its own dialogs and they start with a working
  // browser.
  ui->haNavegador = false;
  QTest::mouseClick(Get<QLabel>("lblLinkDoc"), Qt::LeftButton);
  EXPECT_EQ(ui->informacoes, std::vector<std::string>{"Não foi possível abrir o navegador. O manual está em: "
                                                      "https://manual.exemplo.com.br/sat"});
}

// Pictures of the pages ------------------------------------------------------------------------------------

TEST_F(Pelkor, EveryPageRenders) {
  // ZEL_PELKOR_CAPTURAS names a folder that receives pelkor_<n>.png.
  const char* pasta = getenv("ZEL_PELKOR_CAPTURAS");
  for (int pagina = 0; pagina < 8; ++pagina) {
    Abrir();
    AvancarAte(pagina, 1, true);
    // From here on, page by page, the fields are filled only to make the pictures look like real
    // use. The steps have already run, so these values reach no driver.
    if (pagina == TwizardCFeSAT::tsNomeRede) {
      Combo("cbbTipoRede")->setCurrentIndex(0);
      Combo("cbbTipoLan")->setCurrentIndex(1);
      Combo("cbbProxy")->setCurrentIndex(0);
      for (const char* c : {"edtIp", "edtMascara", "edtGetway", "edtDns1", "edtDns2"}) Edit(c)->setText("192.168.0.10");
    }
    // Replaces the path of the test driver after the step has used it, so the picture shows an
    // ordinary one.
    if (pagina == TwizardCFeSAT::tsDadosConfig) Edit("edtCaminhoDll")->setText("/opt/sat/libsat.so");
    if (pagina == TwizardCFeSAT::tsTestesComunica) {
      Clicar("btnConsultaOperacional");
      Clicar("btnGerarSignAC");
      Clicar("btnFimAFim");
    }
    // Shown only: the button that writes the file is not pressed.
    if (pagina == TwizardCFeSAT::tsCriandoIni) Edit("edtCaminhoSaveIni")->setText("/home/caixa/pdv/cfesat.ini");
    const QImage imagem = w->grab().toImage();
    // grab() returns device pixels. At a ratio of 2 the image is 1252 by 802, so the expected size
    // is scaled by the same ratio.
    EXPECT_EQ(imagem.size(), QSize(626, 401) * imagem.devicePixelRatio());
    if (pasta) imagem.save(QString("%1/pelkor_%2.png").arg(pasta).arg(pagina));
  }
}

}  // namespace
}  // namespace zel::pelkor
