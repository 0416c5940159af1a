// Certificates on a PKCS#11 token: a SoftHSM token that each test creates
// in its own folder, loaded with pkcs11-tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cert_factory.h"
#include "zel/platform/exception.h"
#include "zelgovx/certstore.h"
#include "zelgovx/signer.h"

namespace zel::govx::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kTokenMessage = "1122233300018144555666000199";
const std::string kUserPin = "742913";
// The security officer's PIN is needed only to initialise the token. Loading objects and signing
// use the user PIN.
const std::string kSoPin = "12345678";

// The shell's own lookup answers through its exit status, zero when the program is found. Its
// output is discarded.
bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Gives the first usual install path that exists, or an empty text when there is none, which SetUp
// turns into a skipped test.
std::string SoftHsmModule() {
  for (const char* candidate :
       {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
        "/usr/lib/aarch64-linux-gnu/softhsm/libsofthsm2.so", "/usr/local/lib/softhsm/libsofthsm2.so"}) {
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return {};
}

// Single quotes keep spaces, as in the labels, inside one shell argument. A single quote in the
// text itself would end the argument early, so the labels here hold none.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Each test makes its own SoftHSM token under work_ and an empty certificate folder in store_, so
// both sources can be filled separately. As in the folder tests, a provider records the questions
// in asked_ and answers with pin_.
class SignerTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = SoftHsmModule();
    // A skip returns from SetUp at once and the test body does not run, but TearDown still does,
    // so it may only undo things that are harmless to undo twice.
    if (module_.empty() || !OnPath("softhsm2-util")) GTEST_SKIP() << "softhsm2 is not installed";
    if (!OnPath("pkcs11-tool")) GTEST_SKIP() << "pkcs11-tool (opensc) is not installed";
    for (const char* name : {"ZEL_CERT_STORE", "ZEL_PKCS11_MODULE", "ZEL_CERT_PIN", "ZEL_CERT_PIN_FD"}) {
      unsetenv(name);
    }
    std::filesystem::create_directory(work_ / "tokens");
    WriteBytes(work_ / "softhsm2.conf", "directories.tokendir = " + (work_ / "tokens").string() +
                                            "\nobjectstore.backend = file\nlog.level = ERROR\n");
    // SoftHSM finds its configuration through this variable. It must be set before the first
    // command and before the module is loaded, because the tools and the library in this process
    // have to see the same token folder.
    setenv("SOFTHSM2_CONF", (work_ / "softhsm2.conf").c_str(), 1);
    // The label given here is the token name that the PIN question and the failure messages quote.
    Run("softhsm2-util --init-token --free --label 'Cartao A3' --so-pin " + kSoPin + " --pin " + kUserPin);

    SetCertificateStoreFolder(store_.path().string());
    SetPkcs11Module(module_);
    SetPinProvider([this](const std::string& what) {
      asked_.push_back(what);
      return pin_;
    });
  }
  void TearDown() override {
    SetPinProvider({});
    SetCertificateStoreFolder("");
    SetPkcs11Module("");
    unsetenv("ZEL_PKCS11_MODULE");
  }

  // Runs a shell command with its output kept in out.txt. The assertion leaves only this method:
  // the caller goes on, with the test already marked as failed.
  void Run(const std::string& command) {
    int rc = std::system((command + " >" + (work_ / "out.txt").string() + " 2>&1").c_str());
    ASSERT_EQ(rc, 0) << command;
  }

  // Puts one DER object on the token through a temporary file. It logs in with kUserPin, not pin_,
  // so a test that changes pin_ affects the signer's answer and not the loading.
  void Write(const std::string& type, const std::string& bytes, const std::string& id, const std::string& label) {
    std::filesystem::path file = work_ / ("object-" + id + ".der");
    WriteBytes(file, bytes);
    Run("pkcs11-tool --module " + Quote(module_) + " --token-label 'Cartao A3' --login --pin " + kUserPin +
        " --write-object " + Quote(file.string()) + " --type " + type + " --id " + id + " --label " + Quote(label));
    // For a private key this file holds it unencrypted, so it is removed as soon as the tool has
    // read it.
    std::filesystem::remove(file);
  }

  Cert Issue(EVP_PKEY* key, const std::string& name, long serial) {
    return MakeCert({name, serial}, key, ca_.get(), caKey_.get());
  }

  // A key and its certificate on the token under one id.
  void Load(EVP_PKEY* key, X509* cert, const std::string& id) {
    // The shared id is what joins key and certificate. Their labels differ, "chave 01" and
    // "certificado 01", so a search that paired them by label would find nothing.
    Write("privkey", ClearKeyDer(key), id, "chave " + id);
    Write("cert", CertDer(cert), id, "certificado " + id);
  }

  std::string FailureOf(const std::string& name) {
    try {
      NewSigner()->SignMessageSAT(name, kTokenMessage);
    } catch (const EOleException& e) {
      std::string message = e.what();
      EXPECT_THAT(message, Not(HasSubstr(pin_)));
      return message;
    }
    ADD_FAILURE() << "signing with " << name << " did not fail";
    return {};
  }

  TempDir work_;
  TempDir store_;
  std::string module_;
  std::string pin_ = kUserPin;
  std::vector<std::string> asked_;
  Key caKey_ = NewRsaKey();
  Cert ca_ = MakeCert({"AC Teste Raiz", 1, -86400L * 30, 86400L * 3650, true}, caKey_.get());
};

TEST_F(SignerTokenTest, ListsTokenCertificatesWithTheStoreOnes) {
  Key key = NewRsaKey();
  Cert onToken = Issue(key.get(), "Empresa no Cartao", 5);
  Load(key.get(), onToken.get(), "01");
  Key other = NewRsaKey();
  WriteBytes(store_ / "arquivo.crt", CertPem(MakeCert({"Arquivo", 9}, other.get()).get()));
  WriteBytes(store_ / "zz.crt", CertPem(MakeCert({"Zulu", 10}, other.get()).get()));

  // The token's certificate falls between the two from the folder, so the sorting has to run over
  // the merged list and not over each source by itself.
  EXPECT_THAT(NewSigner()->ListCertificates(), ElementsAre("Arquivo", "Empresa no Cartao", "Zulu"));
  EXPECT_TRUE(asked_.empty());  // no PIN for the list
}

TEST_F(SignerTokenTest, SignsWithTheTokenKey) {
  Key key = NewRsaKey();
  Cert cert = Issue(key.get(), "Empresa no Cartao", 5);
  Load(key.get(), cert.get(), "01");

  std::string signAC = NewSigner()->SignMessageSAT("Empresa no Cartao", kTokenMessage);

  EXPECT_TRUE(VerifySignAC(cert.get(), kTokenMessage, signAC));
  EXPECT_EQ(signAC.find('\n'), std::string::npos);
  // For a token the question names the token as well as the certificate, so the user knows which
  // PIN is wanted. It comes once per signature.
  EXPECT_THAT(asked_, ElementsAre("token \"Cartao A3\", certificado \"Empresa no Cartao\""));
}

// The PIN question is asked with the module let go: one that signs with the
// token itself, on its thread or on another it waits for, gets its own
// signature, and so does the call that asked. Each case is bounded: a hang
// stops the program, naming it.
TEST_F(SignerTokenTest, APinQuestionMayUseTheTokenItself) {
  Key key = NewRsaKey();
  Cert cert = Issue(key.get(), "Empresa no Cartao", 5);
  Load(key.get(), cert.get(), "01");
  // The inner message differs from the outer one. If the two signatures were mixed up, neither
  // would verify against its own text.
  const std::string inner = "9988877700019944555666000111";
  for (bool otherThread : {false, true}) {
    // The work runs on a thread of its own so that this one can stop waiting. The task also
    // carries an exception thrown inside back to done.get().
    std::packaged_task<void()> task([&] {
      bool armed = true;
      std::string innerSignAC;
      SetPinProvider([&](const std::string&) {
        // The inner signature asks for the PIN too and comes back to this provider. The flag is
        // cleared before that call, so the second question is simply answered and the nesting
        // stops at one level.
        if (std::exchange(armed, false)) {
          const auto sign = [&] { innerSignAC = NewSigner()->SignMessageSAT("Empresa no Cartao", inner); };
          if (otherThread) {
            std::thread helper(sign);
            // The outer call cannot go on until the helper ends. If it kept the module locked
            // while asking, the helper would wait for that lock and neither would finish.
            helper.join();
          } else {
            sign();
          }
        }
        return pin_;
      });
      const std::string outer = NewSigner()->SignMessageSAT("Empresa no Cartao", kTokenMessage);
      EXPECT_TRUE(VerifySignAC(cert.get(), kTokenMessage, outer));
      EXPECT_TRUE(VerifySignAC(cert.get(), inner, innerSignAC));
    });
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::fprintf(stderr, "a pergunta do PIN que usa o token (outra thread: %d) não terminou em 60 s\n", otherThread);
      // A stuck thread cannot be joined or stopped, and it still uses variables of this test, so
      // ending the program is the way out that does not hang as well.
      std::abort();
    }
    runner.join();
    // Reports here anything the task threw. Without it an exception on the other thread would go
    // unnoticed.
    done.get();
  }
}

TEST_F(SignerTokenTest, ModuleFromTheEnvironment) {
  SetPkcs11Module("");
  Key key = NewRsaKey();
  Cert cert = Issue(key.get(), "Empresa no Cartao", 5);
  Load(key.get(), cert.get(), "01");
  // With neither setting nor variable the loaded token is not consulted, so the list is empty. The
  // variable set next takes effect on the following call, with no restart.
  EXPECT_TRUE(NewSigner()->ListCertificates().empty());
  setenv("ZEL_PKCS11_MODULE", module_.c_str(), 1);
  EXPECT_THAT(NewSigner()->ListCertificates(), ElementsAre("Empresa no Cartao"));
  EXPECT_TRUE(VerifySignAC(cert.get(), kTokenMessage, NewSigner()->SignMessageSAT("Empresa no Cartao", kTokenMessage)));
}

TEST_F(SignerTokenTest, WrongPinFailsWithoutShowingIt) {
  Key key = NewRsaKey();
  Cert cert = Issue(key.get(), "Empresa no Cartao", 5);
  Load(key.get(), cert.get(), "01");
  // The token was loaded with the real PIN before this change, so only the signer's login meets
  // the wrong one. FailureOf also checks that this value stays out of the message.
  pin_ = "000999";
  EXPECT_EQ(FailureOf("Empresa no Cartao"),
            "PIN recusado pelo token \"Cartao A3\" do certificado \"Empresa no Cartao\" "
            "(PIN incorreto ou bloqueado).");
}

TEST_F(SignerTokenTest, TokenCertificateWithoutKeyFails) {
  Key key = NewRsaKey();
  Cert cert = Issue(key.get(), "So Certificado", 5);
  // Only the certificate is written, under an id that no key has. It is still listed, and the
  // failure on signing names the token where the key was looked for.
  Write("cert", CertDer(cert.get()), "07", "sozinho");
  EXPECT_THAT(NewSigner()->ListCertificates(), ElementsAre("So Certificado"));
  EXPECT_EQ(FailureOf("So Certificado"), "Certificado \"So Certificado\" sem chave privada no token \"Cartao A3\".");
}

TEST_F(SignerTokenTest, SameCertificateInFolderAndTokenIsOneAndSignsOnTheToken) {
  Key key = NewRsaKey();
  Cert cert = Issue(key.get(), "Empresa no Cartao", 5);
  Load(key.get(), cert.get(), "01");
  // The folder copy has no key, so the signature can come only from the token. The two copies must
  // count as one certificate, or the name would be refused as ambiguous.
  WriteBytes(store_ / "copia.crt", CertPem(cert.get()));  // no key in the folder

  EXPECT_THAT(NewSigner()->ListCertificates(), ElementsAre("Empresa no Cartao"));
  EXPECT_TRUE(VerifySignAC(cert.get(), kTokenMessage, NewSigner()->SignMessageSAT("Empresa no Cartao", kTokenMessage)));
}

// A token key under the id of another key's certificate is refused by every
// user of the key, naming the certificate, before anything is signed.
TEST_F(SignerTokenTest, KeyOfAnotherCertificateIsRefusedByEveryUser) {
  Key key = NewRsaKey(), other = NewRsaKey();
  Cert cert = Issue(key.get(), "Cartao Trocado", 5);
  // The other key is stored under this certificate's id, so the search by id finds it and only
  // comparing the pair reveals the mismatch.
  Load(other.get(), cert.get(), "01");
  std::vector<StoredCertificate> listed = ListTokenCertificates(module_);
  ASSERT_EQ(listed.size(), 1u);
  const std::string provider = listed[0].provider, container = listed[0].container;
  const std::string refusal = "A chave privada não corresponde ao certificado \"Cartao Trocado\".";
  EXPECT_EQ(FailureOf("Cartao Trocado"), refusal);
  KeyKeeper keeper;
  int used = 0;
  const auto use = [&](EVP_PKEY*, X509*) { ++used; };
  for (const std::function<void()>& user :
       std::vector<std::function<void()>>{[&] { keeper.WithPrivateKey(provider, container, {}, use); },
                                          [&] { WithPrivateKey(provider, container, {}, use); }}) {
    try {
      user();
      ADD_FAILURE() << "the other key was taken";
    } catch (const EOleException& e) {
      EXPECT_EQ(std::string(e.what()), refusal);
    }
  }
  // Zero calls show that both users compared the pair before handing the key to the callback.
  EXPECT_EQ(used, 0);
}

TEST_F(SignerTokenTest, ExpiredTokenCertificateFails) {
  Key key = NewRsaKey();
  // Valid from 400 days ago until yesterday. The date is checked before the token login, so no PIN
  // is asked, which also spares the card a login attempt.
  Cert cert = MakeCert({"Cartao Vencido", 5, -86400L * 400, -86400L}, key.get(), ca_.get(), caKey_.get());
  Load(key.get(), cert.get(), "01");
  EXPECT_THAT(FailureOf("Cartao Vencido"), HasSubstr("Certificado \"Cartao Vencido\" vencido em "));
  EXPECT_TRUE(asked_.empty());
}

TEST_F(SignerTokenTest, UnloadableModuleFails) {
  SetPkcs11Module((work_ / "nao-existe.so").string());
  try {
    NewSigner()->ListCertificates();
    ADD_FAILURE() << "no failure";
  } catch (const EOleException& e) {
    EXPECT_EQ(std::string(e.what()), "Módulo PKCS#11 \"" + (work_ / "nao-existe.so").string() + "\" não encontrado.");
  }
  // This file exists, so it passes the check that stopped the previous path, and fails only when
  // it is loaded as a library. Only the fixed part of that message is compared.
  WriteBytes(work_ / "falso.so", "isto não é uma biblioteca");
  SetPkcs11Module((work_ / "falso.so").string());
  try {
    NewSigner()->ListCertificates();
    ADD_FAILURE() << "no failure";
  } catch (const EOleException& e) {
    EXPECT_THAT(std::string(e.what()), HasSubstr("Não foi possível carregar o módulo PKCS#11"));
  }
}

}  // namespace
}  // namespace zel::govx::testing
