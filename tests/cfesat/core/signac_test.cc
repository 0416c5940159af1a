// SignAC through the component with the real certificate store.
#include <gtest/gtest.h>

#include "../../zelgovx/signer/cert_factory.h"
#include "cfesat/zelCFeSatException.h"
#include "test_support.h"
#include "zelgovx/signer.h"

namespace zel {
namespace {

namespace gt = govx::testing;
using test::ComponentTest;
using test::ScopedEnv;

// Fixture with a certificate store of three entries: one usable, one whose validity window has
// closed, and one without a private key.
class SignAC : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    store_ = dir.Path() + "certificados";
    std::filesystem::create_directories(store_);
    govx::SetCertificateStoreFolder(store_);
    Add("Software House Valida", 1, -3600, 86400, true);
    Add("Software House Vencida", 2, -7200, -3600, true);
    Add("Software House Sem Chave", 3, -3600, 86400, false);
  }
  // The store folder is set through a free function, not on the fixture, so it has to be reset
  // here or the next test would inherit a path in a deleted folder.
  void TearDown() override { govx::SetCertificateStoreFolder(""); }

  // Files are named by serial, so serial 3 with withKey false leaves 3.crt and no 3.key. The
  // certificate is kept in certs_ so that tests can verify signatures against it.
  void Add(const std::string& name, long serial, long from, long to, bool withKey) {
    gt::Key key = gt::NewRsaKey();
    gt::Cert cert = gt::MakeCert({name, serial, from, to, false}, key.get());
    const std::string base = store_ + "/" + std::to_string(serial);
    gt::WriteBytes(base + ".crt", gt::CertPem(cert.get()));
    if (withKey) gt::WriteBytes(base + ".key", gt::EncryptedKeyPem(key.get(), "senha-do-teste"));
    certs_[name] = std::move(cert);
  }

  std::string store_;
  std::map<std::string, gt::Cert> certs_;
  // Must match the password Add encrypts the keys with.
  ScopedEnv pin_{"ZEL_CERT_PIN", "senha-do-teste"};
};

TEST_F(SignAC, GerarSignACSignsSoftwareHouseThenTaxpayer) {
  sat.SetNomeDllSat("");
  // The trailing CRLF is deliberate: the lookup must still find the certificate, whose name has no
  // line break.
  sat.NomeCertificado().SetText("Software House Valida\r\n");
  const std::string a = "11111111111111", b = "22222222222222";
  const std::string signAC = sat.GerarSignAC(a, b);
  EXPECT_TRUE(gt::VerifySignAC(certs_["Software House Valida"].get(), b + a, signAC));
  // The arguments go in as taxpayer, software house, but the signed text is the reverse; this
  // check fails if the order is swapped.
  EXPECT_FALSE(gt::VerifySignAC(certs_["Software House Valida"].get(), a + b, signAC));
}

TEST_F(SignAC, ClearFailuresAndNoFallback) {
  // The empty name has an empty marker, which find locates at 0, so that row tests just the prefix
  // and the absence of the password.
  const std::pair<std::string, const char*> cases[] = {{"", ""},
                                                       {"Desconhecido", "Desconhecido"},
                                                       {"Software House Vencida", "Vencida"},
                                                       {"Software House Sem Chave", "Sem Chave"}};
  for (const auto& [name, marca] : cases) {
    sat.NomeCertificado().SetText(name);
    try {
      sat.GerarSignAC("11111111111111", "22222222222222");
      ADD_FAILURE() << name;
    } catch (const EzelCFeSatGerarSignACException& e) {
      const std::string m = e.what();
      EXPECT_EQ(m.rfind("Problema ao gerar a assinatura SignAC : ", 0), 0u) << m;
      EXPECT_NE(m.find(marca), std::string::npos) << m;
      EXPECT_EQ(m.find("senha-do-teste"), std::string::npos) << m;
    }
  }
}

TEST_F(SignAC, ListAndAssociateWithTheDriver) {
  TStringList lista;
  sat.ListarCertificados(&lista);
  // Sorted by name, not by serial (3, 1, 2), and the expired and keyless entries are listed too.
  EXPECT_EQ(lista.Lines(),
            (std::vector<std::string>{"Software House Sem Chave", "Software House Valida", "Software House Vencida"}));
  const std::string record = dir.Path() + "record.bin";
  // Set before the call, because the driver's record is read back from this path.
  ScopedEnv rec("SATTEST_RECORD", record);
  sat.NomeCertificado().SetText("Software House Valida");
  const std::string resposta = sat.AssociarAssinatura(77);
  EXPECT_NE(resposta.find("77|13000|"), std::string::npos) << resposta;
  const auto calls = test::ReadRecords(record);
  ASSERT_EQ(calls.size(), 1u);
  // Field 3 is the signed text, software house first, and field 4 its signature.
  EXPECT_EQ(calls[0][3], "2222222222222211111111111111");
  EXPECT_TRUE(gt::VerifySignAC(certs_["Software House Valida"].get(), calls[0][3], calls[0][4]));
  ASSERT_FALSE(logs.empty()) << "no log was written";
  EXPECT_EQ(logs.back().nome, "ret-assocass-cfe");
}

}  // namespace
}  // namespace zel
