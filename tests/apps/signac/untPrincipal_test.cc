// The Brenvik window driven by keys and clicks: the component behind it is
// the real one, signing with certificates of a store made at run time.
#include "untPrincipal.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../support/tab_order.h"
#include "../../support/zel_test.h"
#include "../../zelgovx/signer/cert_factory.h"
#include "cfesat/zelCFeSat.h"
#include "zelgovx/signer.h"

namespace zel::brenvik {
namespace {

namespace gt = govx::testing;
using test::ReadAll;
using test::ScopedEnv;
using test::TempDir;

// CertStore encrypts both key files with this, and the fixture's pin_ puts it in ZEL_CERT_PIN, so
// signing needs no password prompt unless a test unsets the variable.
const char kSenha[] = "senha-do-teste";
const char kValida[] = "Software House Valida";
const char kVencida[] = "Software House Vencida";

// Every box the form opened, in order; password requests answered from
// `senha`.
class MensagensGravadas final : public IMensagens {
 public:
  struct Caixa {
    char tipo;  // 'i' information, 'e' error
    std::string texto;
  };
  void Informacao(QWidget*, const QString& aTexto) override { caixas.push_back({'i', aTexto.toStdString()}); }
  void Erro(QWidget*, const QString& aTexto) override { caixas.push_back({'e', aTexto.toStdString()}); }
  // Records the request before answering, so a test can count requests even when the answer is a
  // refusal. An empty senha, the starting value, plays the operator who gives up.
  std::string PedirSenha(QWidget*, const QString& aOQue) override {
    pedidos.push_back(aOQue.toStdString());
    return senha;
  }

  std::vector<Caixa> caixas;
  std::vector<std::string> pedidos;
  std::string senha;
};

// One store for the whole suite: RSA keys are slow to make.
class CertStore {
 public:
  // The folder must exist before Add writes into it. The validity of kValida ends at a positive
  // offset and that of kVencida at a negative one, so the second has already expired when the
  // tests run; the failure test depends on that.
  CertStore() {
    folder_ = dir_.Path() + "certificados";
    std::filesystem::create_directories(folder_);
    Add(kValida, 1, -3600, 86400);
    Add(kVencida, 2, -7200, -3600);
  }
  const std::string& Folder() const { return folder_; }
  // The store keeps ownership, so callers must not free the pointer. A name that was not added
  // makes at() throw instead of returning null.
  X509* Cert(const std::string& name) const { return certs_.at(name).get(); }

 private:
  // The serial is also the file name: serial 1 becomes 1.crt and 1.key. Two certificates with the
  // same serial would overwrite each other's files. The certificate stays in certs_ so tests can
  // verify signatures against it; the private key is left only in its encrypted file.
  void Add(const std::string& name, long serial, long from, long to) {
    gt::Key key = gt::NewRsaKey();
    gt::Cert cert = gt::MakeCert({name, serial, from, to, false}, key.get());
    const std::string base = folder_ + "/" + std::to_string(serial);
    gt::WriteBytes(base + ".crt", gt::CertPem(cert.get()));
    gt::WriteBytes(base + ".key", gt::EncryptedKeyPem(key.get(), kSenha));
    certs_[name] = std::move(cert);
  }

  // Holds the files named by folder_, so it has to live as long as the store does.
  TempDir dir_;
  std::string folder_;
  std::map<std::string, gt::Cert> certs_;
};

// Fixture with a new folder, message recorder and window pointer for each test, while the
// certificate store is shared by the suite. A test first arranges the store folder or password
// source, then calls Abrir, then acts through the helpers and reads back Memo, mensagens,
// progresso or the error log.
class Brenvik : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { store_ = new CertStore(); }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
  }

  // Has to come before Abrir, because the window reads the certificate list while it opens.
  void SetUp() override { govx::SetCertificateStoreFolder(store_->Folder()); }
  // The window goes first, while the recorder it refers to and the progresso vector its log
  // handler writes to still exist.
  void TearDown() override {
    form.reset();
    govx::SetCertificateStoreFolder("");
  }

  // Calling this again replaces the window with a fresh one but keeps dir, mensagens and
  // progresso, so tests that loop clear the recorded boxes themselves. The progress handler is
  // attached after construction; anything logged while the form is being built is not recorded.
  void Abrir() {
    form = std::make_unique<TfrmPrincipal>(mensagens, dir.Path());
    form->zelCFeSat().SetOnProgressLog([this](const std::string& m) { progresso.push_back(m); });
    form->show();
  }
  // Key presses carrying each character, also where no key of QTest names it.
  static void Teclar(QWidget* aAlvo, const QString& aTexto) {
    // Going by code points instead of UTF-16 units keeps a surrogate pair together in a single key
    // press.
    for (const uint cp : aTexto.toUcs4()) {
      if (cp < 0x80) {
        QTest::keyClick(aAlvo, static_cast<char>(cp));
        continue;
      }
      const QString texto = QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, texto);
      // sendEvent delivers before it returns, so an event on the stack is enough here; a posted
      // event would have to be allocated on the heap.
      QApplication::sendEvent(aAlvo, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, texto);
      QApplication::sendEvent(aAlvo, &release);
    }
  }
  // Types through key events instead of calling setText, so the box's own filtering of keystrokes
  // is part of what is tested.
  static void Digitar(QLineEdit* aEdit, const QString& aTexto) {
    aEdit->clear();
    Teclar(aEdit, aTexto);
  }
  // An empty name sends no keys and leaves the box blank, which is how the tests express that no
  // certificate was chosen.
  void Certificado(const QString& aNome) {
    form->cbbCertificados->setEditText(QString());
    Teclar(form->cbbCertificados, aNome);
  }
  static void Clicar(QPushButton* aBotao) { QTest::mouseClick(aBotao, Qt::LeftButton); }
  std::string Memo() const { return form->mmRetorno->toPlainText().toStdString(); }
  // Reads from the folder handed to the form, so it also proves where the log was written. Tests
  // expect an empty string while nothing has been logged.
  std::string ErrorLog() const { return ReadAll(dir.Path() + "cfesat_exception.log"); }

  static CertStore* store_;
  TempDir dir;
  MensagensGravadas mensagens;
  std::unique_ptr<TfrmPrincipal> form;
  std::vector<std::string> progresso;
  // Belongs to the fixture object, which GoogleTest builds anew for every test, so the variable is
  // set again even after a test that called unsetenv.
  ScopedEnv pin_{"ZEL_CERT_PIN", kSenha};
};

CertStore* Brenvik::store_ = nullptr;

TEST_F(Brenvik, WindowAsLaidOut) {
  Abrir();
  EXPECT_EQ(form->windowTitle().toStdString(), "Gerador SignAC - Vantrel");
  EXPECT_EQ(form->objectName().toStdString(), "frmPrincipal");
  EXPECT_EQ(form->size(), QSize(377, 367));
  // Equal minimum and maximum sizes are what stop the user from resizing the window.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_EQ(form->font().family().toStdString(), "Tahoma");
  EXPECT_EQ(form->font().pointSize(), 8);
  // These object names are relied on elsewhere: the focus checks and the tab order test compare
  // them as text.
  for (const char* name :
       {"cbbCertificados", "edtCNPJSoft", "edtCNPJContrib", "btnGerarSingAC", "mmRetorno", "btnCopiar"}) {
    EXPECT_NE(form->findChild<QWidget*>(name), nullptr) << name;
  }
  EXPECT_TRUE(form->cbbCertificados->isEditable());
  EXPECT_EQ(form->btnGerarSingAC->text().toStdString(), "Gerar");
  EXPECT_EQ(form->btnCopiar->text().toStdString(), "Copiar");
  // "Gerar" spans both CNPJ boxes; "Copiar" is as wide as the memo.
  EXPECT_EQ(form->btnGerarSingAC->geometry().top(), form->edtCNPJSoft->geometry().top());
  EXPECT_EQ(form->btnGerarSingAC->geometry().bottom(), form->edtCNPJContrib->geometry().bottom());
  EXPECT_GT(form->btnGerarSingAC->geometry().left(), form->edtCNPJSoft->geometry().right());
  EXPECT_EQ(form->btnCopiar->width(), form->mmRetorno->width());
  EXPECT_LE(form->btnCopiar->geometry().bottom(), 367);
}

TEST_F(Brenvik, ListsTheCertificatesAndChoosesNone) {
  Abrir();
  // The expired certificate is listed too; its expiry matters when signing, not when listing.
  ASSERT_EQ(form->cbbCertificados->count(), 2);
  EXPECT_EQ(form->cbbCertificados->itemText(0).toStdString(), kValida);
  EXPECT_EQ(form->cbbCertificados->itemText(1).toStdString(), kVencida);
  EXPECT_TRUE(form->cbbCertificados->currentText().isEmpty());
  EXPECT_TRUE(mensagens.caixas.empty());
}

TEST_F(Brenvik, ListingFailureShownAndWindowOpensEmpty) {
  // Replaces the good folder that SetUp has just named. It must happen before Abrir, since the
  // error box under test appears while the window is being built.
  govx::SetCertificateStoreFolder(dir.Path() + "nao-existe");
  Abrir();
  ASSERT_EQ(mensagens.caixas.size(), 1u);
  EXPECT_EQ(mensagens.caixas[0].tipo, 'e');
  EXPECT_NE(mensagens.caixas[0].texto.find(dir.Path() + "nao-existe"), std::string::npos) << mensagens.caixas[0].texto;
  EXPECT_EQ(form->cbbCertificados->count(), 0);
  EXPECT_TRUE(form->isVisible());
  EXPECT_NE(ErrorLog().find("EzelCFeSatListarCertificadosException"), std::string::npos);
}

TEST_F(Brenvik, CnpjBoxesKeepOnlyAsciiDigits) {
  // One input and the text expected after typing it and after pasting it. Both ways are checked
  // because a paste arrives as one block and typing as single keys.
  struct Caso {
    const char* entrada;
    const char* digitado;
    const char* colado;
  };
  // Twenty is the cut: the 24 digits of the longest row keep their first 20, while the 18 digits
  // of 12.345.678/9012-345678 all stay, since its separators do not use up room.
  const Caso casos[] = {
      {"11.222.333/0001-81", "11222333000181", "11222333000181"},
      {"11222333000181", "11222333000181", "11222333000181"},
      {" 12 a3-", "123", "123"},
      {"abc", "", ""},
      {"١٢٣٤", "", ""},    // Arabic-Indic digits
      {"１２３", "", ""},  // full-width digits
      // Digits beyond a CNPJ's 14 stay, for "Gerar" to refuse: none is
      // dropped to leave a plausible wrong CNPJ, whatever else came with
      // them; the box holds at most 20.
      {"123456789012345", "123456789012345", "123456789012345"},
      {"12.345.678/9012-345678", "123456789012345678", "123456789012345678"},
      {"11222333000181xxxxxx5", "112223330001815", "112223330001815"},
      {"CNPJ: 11.222.333/0001-81.", "11222333000181", "11222333000181"},
      {"123456789012345678901234", "12345678901234567890", "12345678901234567890"},
      {"12345678901234", "12345678901234", "12345678901234"},
  };
  Abrir();
  for (QLineEdit* edit : {form->edtCNPJSoft, form->edtCNPJContrib}) {
    for (const Caso& c : casos) {
      Digitar(edit, QString::fromUtf8(c.entrada));
      EXPECT_EQ(edit->text().toStdString(), c.digitado) << edit->objectName().toStdString() << " " << c.entrada;
      // The paste goes in at the caret, so text left from typing would be mixed with it.
      edit->clear();
      QGuiApplication::clipboard()->setText(QString::fromUtf8(c.entrada));
      QTest::keySequence(edit, QKeySequence::Paste);
      EXPECT_EQ(edit->text().toStdString(), c.colado) << edit->objectName().toStdString() << " " << c.entrada;
    }
  }
  // A rejected key leaves the caret where it was.
  Digitar(form->edtCNPJSoft, "1234");
  // The caret stands between 2 and 3. The refused period must not move it, so the 9 that follows
  // lands there and gives 12934.
  form->edtCNPJSoft->setCursorPosition(2);
  QTest::keyClick(form->edtCNPJSoft, Qt::Key_Period);
  EXPECT_EQ(form->edtCNPJSoft->text().toStdString(), "1234");
  EXPECT_EQ(form->edtCNPJSoft->cursorPosition(), 2);
  QTest::keyClick(form->edtCNPJSoft, Qt::Key_9);
  EXPECT_EQ(form->edtCNPJSoft->text().toStdString(), "12934");
}

TEST_F(Brenvik, ChecksInOrderStopBeforeTheComponent) {
  struct Caso {
    const char* certificado;
    const char* contribuinte;
    const char* softwareHouse;
    const char* mensagem;
    const char* foco;
  };
  const char* const k14a = "11111111111111";
  const char* const k14b = "22222222222222";
  const char* const k13 = "1111111111111";
  // Rows with several faults fix the order of the checks: certificate, then taxpayer, then
  // software house. With all three empty the certificate is reported, and with 13 digits in both
  // boxes the taxpayer is.
  const Caso casos[] = {
      {"", k14a, k14b, "Selecione um certificado.", "cbbCertificados"},
      {"", "", "", "Selecione um certificado.", "cbbCertificados"},
      // The message names the box the focus goes to.
      {kValida, "", k14b, "Digite um CNPJ válido: o campo CNPJ Contribuinte está vazio.", "edtCNPJContrib"},
      {kValida, k13, k14b, "Digite um CNPJ válido: o campo CNPJ Contribuinte tem 13 dígitos; um CNPJ tem 14.",
       "edtCNPJContrib"},
      {kValida, k13, k13, "Digite um CNPJ válido: o campo CNPJ Contribuinte tem 13 dígitos; um CNPJ tem 14.",
       "edtCNPJContrib"},
      {kValida, "1", k14b, "Digite um CNPJ válido: o campo CNPJ Contribuinte tem 1 dígito; um CNPJ tem 14.",
       "edtCNPJContrib"},
      {kValida, k14a, k13, "Digite um CNPJ válido: o campo CNPJ Software House tem 13 dígitos; um CNPJ tem 14.",
       "edtCNPJSoft"},
      {kValida, k14a, "", "Digite um CNPJ válido: o campo CNPJ Software House está vazio.", "edtCNPJSoft"},
      // More than 14 is refused as fewer is, never cut to 14.
      {kValida, "111111111111119", k14b,
       "Digite um CNPJ válido: o campo CNPJ Contribuinte tem 15 dígitos; um CNPJ tem 14.", "edtCNPJContrib"},
      {kValida, k14a, "22.222.222/2222-22 3",
       "Digite um CNPJ válido: o campo CNPJ Software House tem 15 dígitos; um CNPJ tem 14.", "edtCNPJSoft"},
      {kValida, k14a, "222222222222222222229999",
       "Digite um CNPJ válido: o campo CNPJ Software House tem 20 dígitos; um CNPJ tem 14.", "edtCNPJSoft"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.certificado) + "|" + c.contribuinte + "|" + c.softwareHouse);
    mensagens.caixas.clear();
    progresso.clear();
    // A fresh window for each row gives a component with empty properties, which the checks at the
    // end of the loop need in order to show that nothing was passed on.
    Abrir();
    form->mmRetorno->setPlainText("anterior");
    Certificado(QString::fromUtf8(c.certificado));
    Digitar(form->edtCNPJContrib, c.contribuinte);
    Digitar(form->edtCNPJSoft, c.softwareHouse);
    // Puts the focus on a widget that no row expects, so the check below shows that the form moved
    // it.
    form->mmRetorno->setFocus();
    Clicar(form->btnGerarSingAC);
    ASSERT_EQ(mensagens.caixas.size(), 1u);
    EXPECT_EQ(mensagens.caixas[0].tipo, 'i');
    EXPECT_EQ(mensagens.caixas[0].texto, c.mensagem);
    // The form's own focusWidget answers even when the window is not active, so this test need not
    // wait for activation as the keyboard tests do.
    ASSERT_NE(form->focusWidget(), nullptr);
    EXPECT_EQ(form->focusWidget()->objectName().toStdString(), c.foco);
    // Nothing reached the component.
    EXPECT_EQ(Memo(), "anterior");
    EXPECT_TRUE(progresso.empty());
    EXPECT_TRUE(form->zelCFeSat().NomeCertificado().Lines().empty());
    EXPECT_TRUE(form->zelCFeSat().CnpjContribuinte().empty());
    EXPECT_TRUE(form->zelCFeSat().CnpjSoftwareHouse().empty());
    EXPECT_EQ(ErrorLog(), "");
  }
}

TEST_F(Brenvik, GeneratesTheSignACOfTheChosenCertificate) {
  Abrir();
  form->cbbCertificados->setCurrentIndex(form->cbbCertificados->findText(kValida));
  Digitar(form->edtCNPJSoft, "22.222.222/2222-22");
  Digitar(form->edtCNPJContrib, "11.111.111/1111-11");
  // Each generation points the error log at the program's folder again.
  form->zelCFeSat().SetDiretorioLogErro(dir.Path() + "outra/");
  Clicar(form->btnGerarSingAC);
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(mensagens.caixas.empty()) << mensagens.caixas.front().texto;
  const std::string signAC = Memo();
  // Software house first, then the taxpayer.
  EXPECT_TRUE(gt::VerifySignAC(store_->Cert(kValida), "2222222222222211111111111111", signAC)) << signAC;
  // The swapped order must fail, which proves that the signature covers the two numbers in
  // sequence and that the verifier tells them apart.
  EXPECT_FALSE(gt::VerifySignAC(store_->Cert(kValida), "1111111111111122222222222222", signAC));
  TzelCFeSat& sat = form->zelCFeSat();
  EXPECT_EQ(sat.NomeCertificado().Lines(), std::vector<std::string>{kValida});
  EXPECT_EQ(sat.CnpjContribuinte(), "11111111111111");
  EXPECT_EQ(sat.CnpjSoftwareHouse(), "22222222222222");
  EXPECT_EQ(sat.DiretorioLogErro(), dir.Path());
  // The handler was attached as the window opened, so the first message recorded is the one that
  // starts this generation. It shows the digits without the typed punctuation.
  EXPECT_EQ(progresso.front(),
            "Executando método GerarSignAC. CNPJ Contribuinte: 11111111111111. CNPJ Software House: "
            "22222222222222.");

  // "Copiar" puts exactly the memo's text on the clipboard.
  QGuiApplication::clipboard()->setText("outra coisa");
  Clicar(form->btnCopiar);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), signAC);
}

TEST_F(Brenvik, TypedNameAndAnyFourteenDigitsPass) {
  Abrir();
  Certificado(kValida);                          // typed by hand
  Digitar(form->edtCNPJSoft, "12345678901234");  // check digits not verified
  Digitar(form->edtCNPJContrib, "00000000000000");
  Clicar(form->btnGerarSingAC);
  EXPECT_TRUE(mensagens.caixas.empty());
  // The signed text is the 14 software house digits followed by 14 zeros, 28 characters in all; a
  // CNPJ handled as a number would lose its zeros.
  EXPECT_TRUE(gt::VerifySignAC(store_->Cert(kValida), "1234567890123400000000000000", Memo()));
}

TEST_F(Brenvik, CopyingAnEmptyMemoEmptiesTheClipboard) {
  Abrir();
  // Old text must be there first, or a click that did nothing would pass as well.
  QGuiApplication::clipboard()->setText("outra coisa");
  Clicar(form->btnCopiar);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "");
  EXPECT_TRUE(mensagens.caixas.empty());
}

TEST_F(Brenvik, FailureShownInTheErrorBoxWithTheMemoUnchanged) {
  // Each name is paired with a piece of text the error must contain. The first is in the store but
  // expired, the second is not in the store at all.
  const std::pair<const char*, const char*> casos[] = {
      {kVencida, "Vencida"}, {"Certificado Digitado", "Certificado Digitado"},  // typed, passed unchanged
  };
  for (const auto& [nome, marca] : casos) {
    SCOPED_TRACE(nome);
    mensagens.caixas.clear();
    Abrir();
    form->mmRetorno->setPlainText("anterior");
    Certificado(nome);
    Digitar(form->edtCNPJSoft, "22222222222222");
    Digitar(form->edtCNPJContrib, "11111111111111");
    Clicar(form->btnGerarSingAC);
    ASSERT_EQ(mensagens.caixas.size(), 1u);
    EXPECT_EQ(mensagens.caixas[0].tipo, 'e');
    const std::string& texto = mensagens.caixas[0].texto;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(texto.rfind("Problema ao gerar a assinatura SignAC : ", 0), 0u) << texto;
    EXPECT_NE(texto.find(marca), std::string::npos) << texto;
    EXPECT_EQ(texto.find(kSenha), std::string::npos) << texto;
    EXPECT_EQ(Memo(), "anterior");
    // Unlike a failed input check, this failure happens after the name was handed to the
    // component, so the property is already set.
    EXPECT_EQ(form->zelCFeSat().NomeCertificado().Lines(), std::vector<std::string>{nome});
    // The component's error-log line goes into the program's folder.
    EXPECT_NE(ErrorLog().find("EzelCFeSatGerarSignACException"), std::string::npos);
  }
}

TEST_F(Brenvik, AsksTheOperatorForTheKeyPassword) {
  unsetenv("ZEL_CERT_PIN");
  // The provider asks through this test's own mensagens, so the earlier one is put back at the
  // end, before the fixture is destroyed.
  govx::PinProvider anterior = govx::SetPinProvider(PerguntarSenha(mensagens));
  Abrir();
  form->cbbCertificados->setCurrentIndex(form->cbbCertificados->findText(kValida));
  Digitar(form->edtCNPJSoft, "22222222222222");
  Digitar(form->edtCNPJContrib, "11111111111111");

  // Given up: nothing signed, no password in the message.
  form->mmRetorno->setPlainText("anterior");
  Clicar(form->btnGerarSingAC);
  ASSERT_EQ(mensagens.pedidos.size(), 1u);
  EXPECT_NE(mensagens.pedidos[0].find(kValida), std::string::npos) << mensagens.pedidos[0];
  ASSERT_EQ(mensagens.caixas.size(), 1u);
  EXPECT_EQ(mensagens.caixas[0].tipo, 'e');
  EXPECT_EQ(Memo(), "anterior");

  mensagens.caixas.clear();
  mensagens.senha = kSenha;
  Clicar(form->btnGerarSingAC);
  EXPECT_TRUE(mensagens.caixas.empty());
  // One request from the refused attempt and one from this click: giving up is not remembered, and
  // the operator is asked again.
  EXPECT_EQ(mensagens.pedidos.size(), 2u);
  EXPECT_TRUE(gt::VerifySignAC(store_->Cert(kValida), "2222222222222211111111111111", Memo()));
  govx::SetPinProvider(anterior);
}

// Tab and Shift+Tab walk the declared order; in the memo they move on
// instead of typing a tab into the SignAC.
TEST_F(Brenvik, TabWalksTheDeclaredOrder) {
  Abrir();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  // A tab typed into the memo would change this text, and the last check would notice.
  form->mmRetorno->setPlainText("SIGNAC");
  const std::vector<std::string> ordem = {"cbbCertificados", "edtCNPJSoft", "edtCNPJContrib",
                                          "btnGerarSingAC",  "mmRetorno",   "btnCopiar"};
  zel::test::ExpectTabOrder(form->cbbCertificados, ordem);
  EXPECT_EQ(Memo(), "SIGNAC");
}

// The real password box, answered as the operator would: its text names the
// certificate once and the typed password does not echo.
TEST_F(Brenvik, PasswordBoxText) {
  unsetenv("ZEL_CERT_PIN");
  // The form still reports to the recorder; the real boxes serve only the password provider, so an
  // unexpected error can be seen in mensagens.
  std::unique_ptr<IMensagens> caixas = NewMensagensQt();
  govx::PinProvider anterior = govx::SetPinProvider(PerguntarSenha(*caixas));
  Abrir();
  form->cbbCertificados->setCurrentIndex(form->cbbCertificados->findText(kValida));
  Digitar(form->edtCNPJSoft, "22222222222222");
  Digitar(form->edtCNPJContrib, "11111111111111");
  std::vector<std::string> textos;
  std::vector<QLineEdit::EchoMode> ecos;
  QTimer operador;
  operador.setInterval(10);
  // The click does not return while the password box is open. The timer fires inside the box's own
  // event loop, which makes it the place from which the box can be answered.
  QObject::connect(&operador, &QTimer::timeout, [&] {
    // The cast gives null both when no modal window is open and when it is of another kind, so
    // early ticks do nothing.
    auto* caixa = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (!caixa) return;
    textos.push_back(caixa->labelText().toStdString());
    ecos.push_back(caixa->textEchoMode());
    caixa->setTextValue(kSenha);
    caixa->accept();
  });
  operador.start();
  Clicar(form->btnGerarSingAC);
  operador.stop();
  govx::SetPinProvider(anterior);
  ASSERT_EQ(textos.size(), 1u);
  EXPECT_EQ(textos[0], std::string("Senha do certificado \"") + kValida + "\":");
  EXPECT_EQ(ecos[0], QLineEdit::Password);
  EXPECT_TRUE(mensagens.caixas.empty());
  EXPECT_TRUE(gt::VerifySignAC(store_->Cert(kValida), "2222222222222211111111111111", Memo()));
}

// Enter and Return press the focused button; from the list or a CNPJ box they
// press "Gerar", the window's one action.
TEST_F(Brenvik, EnterPressesTheFocusedButtonOrGerar) {
  Abrir();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  // Keys go to the window, not to the widget, so they take the same route through the focus as
  // real ones. That needs an active window, hence the wait above. A failed ASSERT leaves just this
  // lambda, not the test.
  auto tecla = [&](QWidget* aFoco, Qt::Key aTecla) {
    aFoco->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), aFoco);
    QTest::keyClick(form->windowHandle(), aTecla);
  };
  form->cbbCertificados->setCurrentIndex(form->cbbCertificados->findText(kValida));
  Digitar(form->edtCNPJSoft, "22222222222222");
  Digitar(form->edtCNPJContrib, "11111111111111");
  for (const auto& [foco, teclaUsada] : {std::pair<QWidget*, Qt::Key>{form->btnGerarSingAC, Qt::Key_Return},
                                         {form->btnGerarSingAC, Qt::Key_Enter},
                                         {form->edtCNPJContrib, Qt::Key_Return},
                                         {form->edtCNPJSoft, Qt::Key_Enter},
                                         {form->cbbCertificados, Qt::Key_Return}}) {
    SCOPED_TRACE(foco->objectName().toStdString());
    // Without this, the signature from the previous pass would satisfy the check even if the key
    // did nothing.
    form->mmRetorno->clear();
    tecla(foco, teclaUsada);
    EXPECT_TRUE(mensagens.caixas.empty());
    EXPECT_TRUE(gt::VerifySignAC(store_->Cert(kValida), "2222222222222211111111111111", Memo()));
  }
  EXPECT_EQ(form->cbbCertificados->currentText().toStdString(), kValida);
  EXPECT_EQ(form->cbbCertificados->count(), 2) << "Return adds nothing to the list";

  QGuiApplication::clipboard()->clear();
  tecla(form->btnCopiar, Qt::Key_Return);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), Memo());
  // In the memo Return is a line break, nothing else.
  const std::string antes = Memo();
  tecla(form->mmRetorno, Qt::Key_Return);
  EXPECT_EQ(Memo().size(), antes.size() + 1);
}

// The real boxes carry the window's caption, as the password box does.
TEST_F(Brenvik, BoxesTitledWithTheWindowCaption) {
  std::unique_ptr<IMensagens> caixas = NewMensagensQt();
  std::vector<std::string> titulos;
  QTimer operador;
  operador.setInterval(10);
  // Each call below blocks until its box closes, so this timer notes the caption and then
  // dismisses the box with Escape.
  QObject::connect(&operador, &QTimer::timeout, [&] {
    QWidget* caixa = QApplication::activeModalWidget();
    if (!caixa) return;
    titulos.push_back(caixa->windowTitle().toStdString());
    QTest::keyClick(caixa, Qt::Key_Escape);
  });
  operador.start();
  // Abrir would build the form with the recorder, and this test needs the real boxes.
  form = std::make_unique<TfrmPrincipal>(*caixas, dir.Path());
  form->show();
  caixas->Informacao(form.get(), "Selecione um certificado.");
  caixas->Erro(form.get(), "Falhou.");
  caixas->PedirSenha(form.get(), "certificado \"x\"");
  operador.stop();
  // Exactly three captions, one for each call, so a box that did not open also fails the test.
  EXPECT_EQ(titulos, std::vector<std::string>(3, "Gerador SignAC - Vantrel"));
}

// The README's picture: the whole window, at its fixed size. Set
// ZEL_BRENVIK_CAPTURA to a file name to keep it.
TEST_F(Brenvik, Screenshot) {
  Abrir();
  form->cbbCertificados->setCurrentIndex(form->cbbCertificados->findText(kValida));
  Digitar(form->edtCNPJSoft, "22222222222222");
  Digitar(form->edtCNPJContrib, "11111111111111");
  Clicar(form->btnGerarSingAC);
  ASSERT_FALSE(Memo().empty());
  const QImage imagem = form->grab().toImage();
  // The grabbed image is measured in device pixels: at a ratio of 2 it is 754 by 734.
  EXPECT_EQ(imagem.size(), QSize(377, 367) * form->devicePixelRatio());
  const QString destino = qEnvironmentVariable("ZEL_BRENVIK_CAPTURA");
  if (!destino.isEmpty()) {
    EXPECT_TRUE(imagem.save(destino, "PNG"));
  }
}

}  // namespace
}  // namespace zel::brenvik
