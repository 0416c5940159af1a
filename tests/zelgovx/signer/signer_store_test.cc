// SignAC and certificate list over a certificate folder made by each test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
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
using ::testing::StartsWith;

// Software-house CNPJ followed by the taxpayer's.
const std::string kSoftwareHouse = "11222333000181";
const std::string kTaxpayer = "44555666000199";
// SignAC signs the two CNPJs joined with no separator, 14 digits each, 28 in all. The order
// counts: the first signing test checks that the same digits with the taxpayer first do not
// verify.
const std::string kMessage = kSoftwareHouse + kTaxpayer;
const std::string kPassword = "s3nh@-Secreta!";

// Each test gets an empty certificate folder of its own, no PKCS#11 module, and a password
// provider that records every question in asked_ and answers with password_. Tests fill the folder
// through Put, then sign or list. asked_ lets them check not only the outcome but whether the
// secret was requested at all.
class SignerStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values inherited from the shell that runs the tests could bring in another folder, a token
    // or a password, so they are cleared before each test.
    for (const char* name : {"ZEL_CERT_STORE", "ZEL_PKCS11_MODULE", "ZEL_CERT_PIN", "ZEL_CERT_PIN_FD"}) {
      unsetenv(name);
    }
    SetCertificateStoreFolder(store_.path().string());
    SetPkcs11Module("");
    // The provider reads password_ when it is called, not when it is installed, so a test can
    // change the answer after SetUp. It holds a pointer to the fixture.
    SetPinProvider([this](const std::string& what) {
      asked_.push_back(what);
      return password_;
    });
  }
  void TearDown() override {
    // These settings belong to the process and outlive the fixture. The provider must go before
    // the object it points to is destroyed, or a later test's question would reach a dead fixture.
    SetPinProvider({});
    SetCertificateStoreFolder("");
    SetPkcs11Module("");
  }

  // The validity limits are seconds counted from now: by default the certificate began an hour ago
  // and lasts 365 days. Different serials make different certificates even under one name. The
  // final false marks an end certificate, where ca_ passes true.
  Cert Issue(const std::string& name, EVP_PKEY* key, long serial = 10, long from = -3600, long to = 365L * 86400) {
    return MakeCert({name, serial, from, to, false}, key, ca_.get(), caKey_.get());
  }
  void Put(const std::string& file, const std::string& bytes) { WriteBytes(store_ / file, bytes); }

  // Each call makes a new signer, so a result cannot depend on anything a previous signer object
  // held.
  std::string Sign(const std::string& name) { return NewSigner()->SignMessageSAT(name, kMessage); }
  std::vector<std::string> List() { return NewSigner()->ListCertificates(); }

  // The failure message of signing with `name`; the password never shows.
  std::string FailureOf(const std::string& name) {
    // Only EOleException counts as the expected failure. Any other exception type leaves this
    // method and fails the test.
    try {
      Sign(name);
    } catch (const EOleException& e) {
      std::string message = e.what();
      // An empty text is a substring of every message, so the check would fail each time password_
      // is empty. The test of an empty password depends on this guard.
      if (!password_.empty()) {
        EXPECT_THAT(message, Not(HasSubstr(password_)));
      }
      return message;
    }
    ADD_FAILURE() << "signing with " << name << " did not fail";
    return {};
  }

  TempDir store_;
  std::string password_ = kPassword;
  std::vector<std::string> asked_;
  // Members are built in the order of declaration and ca_ is signed with caKey_, so the key has to
  // stay above the certificate.
  Key caKey_ = NewRsaKey();
  Cert ca_ = MakeCert({"AC Teste Raiz", 1, -86400L * 30, 86400L * 3650, true}, caKey_.get());
};

TEST_F(SignerStoreTest, SignsWithCertificateAndEncryptedPkcs8Key) {
  Key key = NewRsaKey();
  Cert cert = Issue("EMPRESA ALFA LTDA:11222333000181", key.get());
  Put("alfa.crt", CertPem(cert.get()));
  Put("alfa.key", EncryptedKeyPem(key.get(), kPassword));

  std::string signAC = Sign("EMPRESA ALFA LTDA:11222333000181");

  EXPECT_TRUE(VerifySignAC(cert.get(), kMessage, signAC));
  // The same 28 digits in the other order must not verify, which shows that the signature covers
  // this message and not just any text.
  EXPECT_FALSE(VerifySignAC(cert.get(), kTaxpayer + kSoftwareHouse, signAC));
  // 2048 bits are 256 bytes: 85 groups of three and one byte over, so 86 groups of four
  // characters, 344 with the padding. A line break would add to the length, and the next check
  // rules them out too.
  EXPECT_EQ(signAC.size(), 344u);  // 2048-bit signature in Base64
  EXPECT_EQ(signAC.find_first_of("\r\n"), std::string::npos);
  // One signature asks for the password exactly once, and the question names the certificate.
  EXPECT_THAT(asked_, ElementsAre(HasSubstr("EMPRESA ALFA LTDA:11222333000181")));
}

// Names read from certificates go into one-line lists and messages: every
// control (C0, DEL, C1) and line or paragraph separator becomes a space,
// wherever the name shows: the SignAC list, the store's subjects and common
// names, and the messages that quote a certificate.
TEST_F(SignerStoreTest, CertificateNamesHoldNoControlsNorLineSeparators) {
  // The subject is an escaped text (RFC 2253): there they are escaped as the
  // C0 controls always were.
  struct Row {
    // Columns: the name put in the certificate, the name shown to people, and its form inside the
    // subject. In the first row U+0085 is the bytes C2 85 and U+2028 the bytes E2 80 A8: each
    // character becomes one space in the shown name, hence two spaces, while the subject escapes
    // byte by byte. U+00A0, U+2027 and U+202A in the last row lie just outside the replaced
    // ranges, so a range made too wide fails there.
    std::string given, shown, inSubject;
  } rows[] = {
      {"Loja\u0085\u2028X", "Loja  X", "Loja\\C2\\85\\E2\\80\\A8X"},
      {"A\u2029B\u0080C\u009FD", "A B C D", "A\\E2\\80\\A9B\\C2\\80C\\C2\\9FD"},
      {"Tab\tLF\nDEL\x7f", "Tab LF DEL ", "Tab\\09LF\\0ADEL\\7F"},
      // Letters and other signs stay.
      {"Caf\u00e9 \u00a0\u00c0\u2027\u202a", "Caf\u00e9 \u00a0\u00c0\u2027\u202a",
       "Caf\u00e9 \u00a0\u00c0\u2027\u202a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given);
    TempDir folder;
    // Each row has a folder of its own, so the list holds one name. The fixture's store_ is not
    // used here, and TearDown clears the setting.
    SetCertificateStoreFolder(folder.path().string());
    Key key = NewRsaKey();
    // An expired certificate makes signing fail with a message that quotes the name, which is the
    // text the last check of the loop needs.
    Cert cert = Issue(row.given, key.get(), 10, -7200, -3600);  // expired an hour ago
    WriteBytes(folder.path() / "loja.crt", CertPem(cert.get()));
    WriteBytes(folder.path() / "loja.key", EncryptedKeyPem(key.get(), kPassword));

    EXPECT_THAT(List(), ElementsAre(row.shown));
    const std::vector<StoredCertificate> stored = ListFolderCertificates(folder.path().string());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].commonName, row.shown);
    EXPECT_EQ(stored[0].subject, "CN=" + row.inSubject + ", O=ICP-Teste, C=BR");
    EXPECT_EQ(CertificateName(cert.get()), row.shown);
    // The certificate is looked up by its shown name, not by the raw one. A user who picks a line
    // of the list can therefore find a certificate whose real name holds controls.
    EXPECT_THAT(FailureOf(row.shown), StartsWith("Certificado \"" + row.shown + "\" vencido em "));
  }
}

TEST_F(SignerStoreTest, SignatureIsTheDeterministicPkcs1OfTheMessage) {
  Key key = NewRsaKey();
  Cert cert = Issue("Alfa", key.get());
  Put("alfa.pem", CertPem(cert.get()));
  Put("alfa.key", EncryptedKeyPem(key.get(), kPassword));

  std::string first = Sign("Alfa");
  // PKCS#1 v1.5 padding has no random part, so the same key and message give the same text each
  // time. A scheme with a random salt, such as PSS, would fail here.
  EXPECT_EQ(Sign("Alfa"), first);
  EXPECT_NE(NewSigner()->SignMessageSAT("Alfa", kTaxpayer + kSoftwareHouse), first);
}

TEST_F(SignerStoreTest, SignsWithDerFilesAndDerEncryptedKey) {
  Key key = NewRsaKey();
  Cert cert = Issue("Beta Comercio", key.get());
  // Both files hold binary DER. The key is found because it shares the base name of the
  // certificate file, beta.
  Put("beta.cer", CertDer(cert.get()));
  Put("beta.key", EncryptedKeyDer(key.get(), kPassword));
  EXPECT_TRUE(VerifySignAC(cert.get(), kMessage, Sign("Beta Comercio")));
}

TEST_F(SignerStoreTest, SignsWithPemHoldingCertificateAndEncryptedKey) {
  Key key = NewRsaKey();
  Cert cert = Issue("Gama", key.get());
  // Certificate and key are joined in one PEM file, so there is no separate .key file to look for.
  Put("gama.pem", CertPem(cert.get()) + EncryptedKeyPem(key.get(), kPassword));
  EXPECT_TRUE(VerifySignAC(cert.get(), kMessage, Sign("Gama")));
}

TEST_F(SignerStoreTest, SignsWithPkcs12BesideItsCertificate) {
  Key key = NewRsaKey();
  Cert cert = Issue("Delta", key.get());
  // The certificates inside are encrypted as well, so the list cannot learn the name from this
  // file and shows nothing, without raising an error or asking for the password. The clear .cer
  // written next gives the name.
  Put("delta.pfx", Pkcs12(key.get(), cert.get(), ca_.get(), kPassword));  // certificates encrypted
  EXPECT_TRUE(List().empty());                                            // unreadable without the password
  Put("delta.cer", CertDer(cert.get()));

  EXPECT_THAT(List(), ElementsAre("Delta"));
  EXPECT_TRUE(asked_.empty());  // listing needs no secret
  EXPECT_TRUE(VerifySignAC(cert.get(), kMessage, Sign("Delta")));
}

TEST_F(SignerStoreTest, ListsAndSignsWithPkcs12WhoseCertificatesAreClear) {
  Key key = NewRsaKey();
  Cert cert = Issue("Epsilon", key.get());
  // The -1 leaves the certificates in the file unencrypted, so their names can be read with no
  // password. The CA certificate is packed too, which is why the list is checked for the leaf
  // alone.
  Put("epsilon.p12", Pkcs12(key.get(), cert.get(), ca_.get(), kPassword, -1));

  EXPECT_THAT(List(), ElementsAre("Epsilon"));  // the leaf only, not the CA
  EXPECT_TRUE(asked_.empty());
  EXPECT_TRUE(VerifySignAC(cert.get(), kMessage, Sign("Epsilon")));
}

TEST_F(SignerStoreTest, SignsWithLegacyEncryptedPkcs12) {
  // RC2 certificates and 3DES key, as older Windows exports.
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
  // In OpenSSL 3 the RC2 cipher lives in the legacy provider, so the test needs it to build the
  // file. The last argument of the load keeps the default algorithms available beside it.
  ASSERT_NE(legacy, nullptr);
  Key key = NewRsaKey();
  Cert cert = Issue("Zeta Legado", key.get());
  Put("zeta.pfx", Pkcs12(key.get(), cert.get(), nullptr, kPassword, NID_pbe_WithSHA1And40BitRC2_CBC,
                         NID_pbe_WithSHA1And3_Key_TripleDES_CBC));
  Put("zeta.crt", CertPem(cert.get()));
  // Unloading before the signature matters: with the provider still held by the test, a signer
  // that forgot to load it would pass.
  OSSL_PROVIDER_unload(legacy);  // the signer loads it by itself
  EXPECT_TRUE(VerifySignAC(cert.get(), kMessage, Sign("Zeta Legado")));
}

TEST_F(SignerStoreTest, ListIsSortedByNameAndKeepsDifferentCertificatesOfOneName) {
  // Three keys serve five certificates: Zulu and Alfa share k1, the second Beta aside, k2 serves
  // Beta and Padaria. Merging entries by key instead of by certificate would lose names from the
  // list.
  Key k1 = NewRsaKey(), k2 = NewRsaKey(), k3 = NewRsaKey();
  Cert zulu = Issue("Zulu", k1.get(), 1);
  Cert beta1 = Issue("Beta", k2.get(), 2);
  Cert beta2 = Issue("Beta", k3.get(), 3);
  Cert alfa = Issue("Alfa", k1.get(), 4);
  Cert padaria = Issue("Padaria São João", k2.get(), 5);
  Put("a.crt", CertPem(zulu.get()));
  Put("b.pem", CertPem(beta2.get()));
  Put("c.der", CertDer(beta1.get()));
  Put("d.cer", CertDer(alfa.get()));
  Put("e.pem", CertPem(alfa.get()));  // the same certificate again: listed once
  Put("f.crt", CertPem(padaria.get()));
  // A file that is no certificate and a .crt with broken content are skipped quietly. One bad file
  // must not hide the good ones: of six readable files, two hold the same certificate, so five
  // names remain.
  Put("notas.txt", "não é certificado");
  Put("quebrado.crt", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");

  std::vector<std::string> names = List();
  EXPECT_THAT(names, ElementsAre("Alfa", "Beta", "Beta", "Padaria São João", "Zulu"));
  EXPECT_EQ(List(), names);
}

TEST_F(SignerStoreTest, CommonNameIsUtf8) {
  Key key = NewRsaKey();
  Cert cert = Issue("Açaí & Pão Ltda", key.get());
  Put("acai.crt", CertPem(cert.get()));
  Put("acai.key", EncryptedKeyPem(key.get(), kPassword));
  // The name has to come out as the same UTF-8 bytes that went in, with the ampersand unescaped,
  // since the caller hands that very text back to choose the certificate.
  EXPECT_THAT(List(), ElementsAre("Açaí & Pão Ltda"));
  EXPECT_TRUE(VerifySignAC(cert.get(), kMessage, Sign("Açaí & Pão Ltda")));
}

TEST_F(SignerStoreTest, IdenticalCopiesAreOneCertificate) {
  Key key = NewRsaKey();
  Cert cert = Issue("Omega", key.get());
  // Only the second copy has a key beside it. The signer has to treat both files as one
  // certificate and use the key from whichever copy has one, instead of stopping at the first or
  // calling the name ambiguous.
  Put("omega.crt", CertPem(cert.get()));  // no key beside it
  Put("copia.der", CertDer(cert.get()));
  Put("copia.key", EncryptedKeyPem(key.get(), kPassword));
  EXPECT_THAT(List(), ElementsAre("Omega"));
  EXPECT_TRUE(VerifySignAC(cert.get(), kMessage, Sign("Omega")));
}

TEST_F(SignerStoreTest, NameFromTheHostListTextIsTrimmed) {
  Key key = NewRsaKey();
  Cert cert = Issue("Alfa", key.get());
  Put("alfa.crt", CertPem(cert.get()));
  Put("alfa.key", EncryptedKeyPem(key.get(), kPassword));
  // A caller that cuts a line out of the list text may leave the line end on it, so spaces and
  // line breaks around the name are dropped before the search.
  EXPECT_TRUE(VerifySignAC(cert.get(), kMessage, Sign("Alfa\r\n")));
}

TEST_F(SignerStoreTest, EmptyNameFails) {
  EXPECT_EQ(FailureOf(""), "Nome do certificado não informado.");
  // A name of blanks alone is empty after trimming, so it gets the same message as an empty one
  // and not a "not found" with a blank name.
  EXPECT_EQ(FailureOf(" \r\n"), "Nome do certificado não informado.");
}

TEST_F(SignerStoreTest, UnknownNameFailsWithoutFallingBackToAnother) {
  Key key = NewRsaKey();
  Cert cert = Issue("Alfa", key.get());
  Put("alfa.crt", CertPem(cert.get()));
  Put("alfa.key", EncryptedKeyPem(key.get(), kPassword));
  // The match is exact: a longer name that begins with "Alfa" and the same letters in lower case
  // both fail, although the folder holds a single usable certificate. Signing with a near match
  // could use the wrong company's key.
  EXPECT_EQ(FailureOf("Alfa Ltda"), "Certificado \"Alfa Ltda\" não encontrado.");
  EXPECT_EQ(FailureOf("alfa"), "Certificado \"alfa\" não encontrado.");
  EXPECT_TRUE(asked_.empty());
}

TEST_F(SignerStoreTest, CertificateWithoutKeyFails) {
  Key key = NewRsaKey();
  Cert cert = Issue("Sem Chave", key.get());
  Put("semchave.crt", CertPem(cert.get()));
  // A certificate is listed even without a key. The missing key is reported only on signing, and
  // before any password is asked.
  EXPECT_THAT(List(), ElementsAre("Sem Chave"));
  EXPECT_EQ(FailureOf("Sem Chave"), "Certificado \"Sem Chave\" sem chave privada.");
  EXPECT_TRUE(asked_.empty());
}

TEST_F(SignerStoreTest, KeyOfAnotherCertificateFails) {
  Key key = NewRsaKey(), other = NewRsaKey();
  Cert cert = Issue("Trocada", key.get());
  Put("trocada.crt", CertPem(cert.get()));
  // The files pair by base name, so the wrong key is opened with the right password and only the
  // comparison with the certificate can refuse it. Without that check the result would be a
  // signature that does not verify.
  Put("trocada.key", EncryptedKeyPem(other.get(), kPassword));
  EXPECT_EQ(FailureOf("Trocada"), "A chave privada não corresponde ao certificado \"Trocada\".");
}

// The users of a certificate's key other than the SignAC (TLS client
// certificates, XML signatures) check the pair too: a key file replaced on
// its own, as after a half-done renewal, is refused naming the certificate,
// also under a key kept from before, and `use` never sees it.
TEST_F(SignerStoreTest, KeyUsersRefuseTheKeyOfAnotherCertificate) {
  Key key = NewRsaKey(), other = NewRsaKey();
  Cert cert = Issue("Renovada", key.get());
  Put("renovada.crt", CertPem(cert.get()));
  Put("renovada.key", EncryptedKeyPem(key.get(), kPassword));
  std::vector<StoredCertificate> listed = ListFolderCertificates(store_.path().string());
  ASSERT_EQ(listed.size(), 1u);
  // These two texts identify the key to its users. They are taken before the key file changes, so
  // the later calls ask for the same entry and meet the new file.
  const std::string provider = listed[0].provider, container = listed[0].container;
  KeyKeeper keeper;
  int used = 0;
  const auto use = [&](EVP_PKEY*, X509*) { ++used; };
  // This first call gives the keeper the right key to hold. The refusal further down then shows
  // that a kept key does not hide a changed file.
  keeper.WithPrivateKey(provider, container, {}, use);
  WithPrivateKey(provider, container, {}, use);
  EXPECT_EQ(used, 2);

  ReplaceFile(store_ / "renovada.key", EncryptedKeyPem(other.get(), kPassword));
  const std::function<void()> users[] = {
      [&] { keeper.WithPrivateKey(provider, container, {}, use); },
      [&] { WithPrivateKey(provider, container, {}, use); },
  };
  for (const auto& user : users) {
    try {
      user();
      ADD_FAILURE() << "the other key was taken";
    } catch (const EOleException& e) {
      EXPECT_STREQ(e.what(), "A chave privada não corresponde ao certificado \"Renovada\".");
    }
  }
  // The count stays at 2, so neither refused call reached the callback.
  EXPECT_EQ(used, 2);
  // The right key back: the keeper holds nothing of the refused one.
  ReplaceFile(store_ / "renovada.key", EncryptedKeyPem(key.get(), kPassword));
  keeper.WithPrivateKey(provider, container, {}, use);
  EXPECT_EQ(used, 3);
}

TEST_F(SignerStoreTest, Pkcs12OfAnotherCertificateFails) {
  Key key = NewRsaKey(), other = NewRsaKey();
  Cert cert = Issue("Trocada", key.get(), 1);
  // Same name, another key and another serial: only the contents of the .p12 tell that it does not
  // belong to trocada.crt, since the file names match.
  Cert otherCert = Issue("Trocada", other.get(), 2);
  Put("trocada.crt", CertPem(cert.get()));
  Put("trocada.p12", Pkcs12(other.get(), otherCert.get(), nullptr, kPassword));
  // Its key id names the other certificate: it is not paired at all.
  EXPECT_EQ(FailureOf("Trocada"), "Certificado \"Trocada\" sem chave privada.");
}

TEST_F(SignerStoreTest, ExpiredCertificateFailsBeforeAskingThePassword) {
  Key key = NewRsaKey();
  // Valid from 400 days ago until 35 days ago. Key and password are right, so only the date can
  // cause the refusal.
  Cert cert = Issue("Vencido", key.get(), 7, -86400L * 400, -86400L * 35);
  Put("vencido.crt", CertPem(cert.get()));
  Put("vencido.key", EncryptedKeyPem(key.get(), kPassword));
  std::string message = FailureOf("Vencido");
  EXPECT_THAT(message, HasSubstr("Certificado \"Vencido\" vencido em "));
  EXPECT_THAT(message, HasSubstr("UTC."));
  EXPECT_TRUE(asked_.empty());
}

TEST_F(SignerStoreTest, NotYetValidCertificateFails) {
  Key key = NewRsaKey();
  // The validity starts in 10 days. As with an expired certificate, the dates are checked before
  // the password is asked.
  Cert cert = Issue("Futuro", key.get(), 7, 86400L * 10, 86400L * 400);
  Put("futuro.crt", CertPem(cert.get()));
  Put("futuro.key", EncryptedKeyPem(key.get(), kPassword));
  EXPECT_THAT(FailureOf("Futuro"), HasSubstr("Certificado \"Futuro\" ainda não é válido: validade começa em "));
  EXPECT_TRUE(asked_.empty());
}

TEST_F(SignerStoreTest, TwoDifferentCertificatesWithOneNameAreAmbiguous) {
  Key k1 = NewRsaKey(), k2 = NewRsaKey();
  Cert c1 = Issue("Duplo", k1.get(), 1);
  Cert c2 = Issue("Duplo", k2.get(), 2);
  Put("duplo1.crt", CertPem(c1.get()));
  Put("duplo1.key", EncryptedKeyPem(k1.get(), kPassword));
  Put("duplo2.crt", CertPem(c2.get()));
  Put("duplo2.key", EncryptedKeyPem(k2.get(), kPassword));
  // Each of the two could sign by itself. The signer refuses to choose, unlike with identical
  // copies, which count as one certificate.
  EXPECT_THAT(FailureOf("Duplo"), HasSubstr("Há 2 certificados diferentes com o nome \"Duplo\""));
  EXPECT_TRUE(asked_.empty());
}

TEST_F(SignerStoreTest, WrongPasswordFailsWithoutShowingIt) {
  Key key = NewRsaKey();
  Cert cert = Issue("Alfa", key.get());
  Put("alfa.crt", CertPem(cert.get()));
  Put("alfa.key", EncryptedKeyPem(key.get(), "outra-senha-XYZ"));
  std::string message = FailureOf("Alfa");
  EXPECT_EQ(message, "Senha incorreta para o certificado \"Alfa\" (arquivo alfa.key).");
  // FailureOf already looks for the password that was tried. This looks for the one that really
  // opens the file, which must not show either.
  EXPECT_THAT(message, Not(HasSubstr("outra-senha-XYZ")));

  Put("beta.cer", CertDer(cert.get()));
  // The old pair has to go: alfa.crt is a copy of the certificate in beta.cer, and its key file
  // would still be a candidate. With only beta left, the message must name beta.p12.
  std::filesystem::remove(store_ / "alfa.key");
  std::filesystem::remove(store_ / "alfa.crt");
  Put("beta.p12", Pkcs12(key.get(), cert.get(), nullptr, "outra-senha-XYZ"));
  message = FailureOf("Alfa");
  EXPECT_EQ(message, "Senha incorreta para o certificado \"Alfa\" (arquivo beta.p12).");
  EXPECT_THAT(message, Not(HasSubstr("outra-senha-XYZ")));
}

TEST_F(SignerStoreTest, KeyWithoutPasswordIsRefused) {
  Key key = NewRsaKey();
  Cert cert = Issue("Aberta", key.get());
  Put("aberta.crt", CertPem(cert.get()));
  Put("aberta.key", ClearKeyPem(key.get()));
  EXPECT_THAT(FailureOf("Aberta"), HasSubstr("não está no formato PKCS#8 cifrado"));
  // The same file name now holds the DER form, so an unencrypted key is refused in either
  // encoding. The refusal comes from the format alone, before any question.
  Put("aberta.key", ClearKeyDer(key.get()));
  EXPECT_THAT(FailureOf("Aberta"), HasSubstr("não está no formato PKCS#8 cifrado"));
  EXPECT_TRUE(asked_.empty());
}

TEST_F(SignerStoreTest, NonRsaCertificateFails) {
  // The key is on an elliptic curve. Its files are well formed and the password fits, so the key
  // type is the only reason left to refuse.
  Key key = NewEcKey();
  Cert cert = Issue("Curva", key.get());
  Put("curva.crt", CertPem(cert.get()));
  Put("curva.key", EncryptedKeyPem(key.get(), kPassword));
  EXPECT_THAT(FailureOf("Curva"), HasSubstr("Certificado \"Curva\" não tem chave RSA"));
}

TEST_F(SignerStoreTest, EmptyPasswordFromProviderFails) {
  Key key = NewRsaKey();
  Cert cert = Issue("Alfa", key.get());
  Put("alfa.crt", CertPem(cert.get()));
  Put("alfa.key", EncryptedKeyPem(key.get(), kPassword));
  // An empty answer is reported as a password not given, not tried on the file and reported as a
  // wrong one.
  password_.clear();
  EXPECT_THAT(FailureOf("Alfa"), HasSubstr("Senha do certificado não informada"));
}

// Here the password comes from the built-in sources, the descriptor or the environment, because no
// provider is installed. The base SetUp has to run first: it sets the folder and clears the
// variables, and it installs the provider that is then removed.
class DefaultPinTest : public SignerStoreTest {
 protected:
  void SetUp() override {
    SignerStoreTest::SetUp();
    SetPinProvider({});
    key_ = NewRsaKey();
    cert_ = Issue("Alfa", key_.get());
    Put("alfa.crt", CertPem(cert_.get()));
    Put("alfa.key", EncryptedKeyPem(key_.get(), kPassword));
  }
  Key key_;
  Cert cert_;
};

TEST_F(DefaultPinTest, WithoutAnySourceFailsClearly) {
  std::string message = FailureOf("Alfa");
  EXPECT_THAT(message, HasSubstr("Senha do certificado não informada"));
  EXPECT_THAT(message, HasSubstr("\"Alfa\""));
}

TEST_F(DefaultPinTest, TakesThePasswordFromTheEnvironment) {
  setenv("ZEL_CERT_PIN", kPassword.c_str(), 1);
  EXPECT_TRUE(VerifySignAC(cert_.get(), kMessage, Sign("Alfa")));
  setenv("ZEL_CERT_PIN", "errada", 1);
  // No provider is installed, so password_ is not what opens the key. It only tells FailureOf
  // which text must not appear in the message.
  password_ = "errada";
  EXPECT_THAT(FailureOf("Alfa"), HasSubstr("Senha incorreta"));
  unsetenv("ZEL_CERT_PIN");
}

TEST_F(DefaultPinTest, ReadsOneLineFromTheDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string lines = kPassword + "\r\nnext-line\n";
  // The text is far smaller than a pipe's buffer, so the write completes although nobody is
  // reading yet.
  ASSERT_EQ(write(fds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  // With the writing end closed, a read past the second line meets the end of the data. Left open,
  // the third signature would wait forever.
  close(fds[1]);
  setenv("ZEL_CERT_PIN_FD", std::to_string(fds[0]).c_str(), 1);
  setenv("ZEL_CERT_PIN", "ignorada", 1);  // the descriptor comes first
  EXPECT_TRUE(VerifySignAC(cert_.get(), kMessage, Sign("Alfa")));
  // The second signature gets the second line, so the first one must have read up to its own line
  // end and no further, and dropped the CR before it.
  password_ = "next-line";
  EXPECT_THAT(FailureOf("Alfa"), HasSubstr("Senha incorreta"));
  password_ = kPassword;
  // The third read finds nothing, and the failure is "not given" and not "wrong password": an
  // exhausted descriptor does not fall back to the value in ZEL_CERT_PIN.
  EXPECT_THAT(FailureOf("Alfa"), HasSubstr("Senha do certificado não informada"));  // at the end
  close(fds[0]);
  setenv("ZEL_CERT_PIN_FD", "nada", 1);
  EXPECT_THAT(FailureOf("Alfa"), HasSubstr("ZEL_CERT_PIN_FD"));
  unsetenv("ZEL_CERT_PIN_FD");
  unsetenv("ZEL_CERT_PIN");
}

TEST_F(SignerStoreTest, ProviderReceivesTheCertificateName) {
  Key key = NewRsaKey();
  Cert cert = Issue("Alfa", key.get());
  Put("alfa.crt", CertPem(cert.get()));
  Put("alfa.p12", Pkcs12(key.get(), cert.get(), nullptr, kPassword));
  Sign("Alfa");
  // The whole question is compared, and a single entry shows that one answer is enough to open the
  // PKCS#12 file.
  EXPECT_THAT(asked_, ElementsAre("certificado \"Alfa\""));
}

// These tests are about which folder is chosen, so both the setting and the variables that
// influence it start empty. HOME is saved because one test points it at the temporary folder, and
// TearDown puts it back.
class StoreFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ZEL_CERT_STORE", "ZEL_PKCS11_MODULE", "XDG_DATA_HOME"}) unsetenv(name);
    SetCertificateStoreFolder("");
    SetPkcs11Module("");
    const char* home = std::getenv("HOME");
    if (home != nullptr) home_ = home;
  }
  void TearDown() override {
    SetCertificateStoreFolder("");
    unsetenv("ZEL_CERT_STORE");
    unsetenv("XDG_DATA_HOME");
    if (!home_.empty()) setenv("HOME", home_.c_str(), 1);
  }
  TempDir dir_;
  std::string home_;
};

TEST_F(StoreFolderTest, DefaultFolderIsCreatedPrivate) {
  setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  std::string expected = (dir_ / "zelcfesat/certificados").string();
  EXPECT_EQ(CertificateStoreFolder(), expected);
  // Listing an absent default folder gives an empty list, not an error, and leaves the folder in
  // place. Both levels below the data folder must be open to the owner alone, hence the two mode
  // checks.
  EXPECT_TRUE(NewSigner()->ListCertificates().empty());
  struct stat info {};
  ASSERT_EQ(stat(expected.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir_ / "zelcfesat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(StoreFolderTest, HomeIsUsedWithoutXdgDataHome) {
  setenv("HOME", dir_.path().c_str(), 1);
  EXPECT_EQ(CertificateStoreFolder(), (dir_ / ".local/share/zelcfesat/certificados").string());
  setenv("XDG_DATA_HOME", "relativa", 1);  // ignored: not absolute
  EXPECT_EQ(CertificateStoreFolder(), (dir_ / ".local/share/zelcfesat/certificados").string());
}

TEST_F(StoreFolderTest, EnvironmentAndSettingOverrideTheDefault) {
  setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  TempDir fromEnv, fromSetting;
  Key key = NewRsaKey();
  WriteBytes(fromEnv / "a.crt", CertPem(MakeCert({"Do Ambiente"}, key.get()).get()));
  WriteBytes(fromSetting / "a.crt", CertPem(MakeCert({"Da Configuracao"}, key.get()).get()));
  setenv("ZEL_CERT_STORE", fromEnv.path().c_str(), 1);
  EXPECT_THAT(NewSigner()->ListCertificates(), ElementsAre("Do Ambiente"));
  SetCertificateStoreFolder(fromSetting.path().string());
  EXPECT_THAT(NewSigner()->ListCertificates(), ElementsAre("Da Configuracao"));
  // An empty text removes the setting instead of choosing an empty path, so the variable counts
  // again. The order is the setting, then ZEL_CERT_STORE, then the default.
  SetCertificateStoreFolder("");
  EXPECT_EQ(CertificateStoreFolder(), fromEnv.path().string());
}

// Why a folder could not be made or read is said in Portuguese, as every
// file message of the suite.
TEST_F(StoreFolderTest, FolderFailuresGiveTheirReasonInPortuguese) {
  // A plain file stands where the data folder should be, so nothing can be created below it. This
  // fails for root as well, which a folder without write permission would not.
  WriteBytes(dir_ / "arquivo", "x");
  setenv("XDG_DATA_HOME", (dir_ / "arquivo").c_str(), 1);
  const std::string wanted = (dir_ / "arquivo/zelcfesat/certificados").string();
  try {
    NewSigner()->ListCertificates();
    ADD_FAILURE() << "no failure";
  } catch (const EOleException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Não foi possível criar a pasta de certificados \"" + wanted + "\": o arquivo já existe");
  }
}

TEST_F(StoreFolderTest, MissingChosenFolderFails) {
  std::string missing = (dir_ / "nao-existe").string();
  // A folder chosen explicitly is not created when absent, unlike the default one: a mistyped path
  // gives an error instead of an empty list.
  SetCertificateStoreFolder(missing);
  try {
    NewSigner()->ListCertificates();
    ADD_FAILURE() << "no failure";
  } catch (const EOleException& e) {
    EXPECT_EQ(std::string(e.what()), "Pasta de certificados \"" + missing + "\" não encontrada.");
  }
}

}  // namespace
}  // namespace zel::govx::testing
