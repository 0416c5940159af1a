// Calls made from inside the signers' questions to their caller: the XML
// signer's secret provider, the SignAC's PIN provider and the certificate
// holder's OnCheckCertificate. Each cell runs on a thread bounded by a
// watchdog; it works or gets a clear error at once, and every call hands back
// its own result. Signed documents are checked with the xmlsec1 program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../../support/watchdog.h"
#include "../../support/zel_test.h"
#include "cert_factory.h"
#include "legacy/zelQuorinWS.h"
#include "legacy/zelSigner.h"
#include "zel/platform/base64.h"
#include "zel/platform/fs.h"
#include "zelgovx/certstore.h"
#include "zelgovx/signer.h"

namespace zel::gov {
namespace {

namespace t = zel::govx::testing;
using ::testing::HasSubstr;
using ::testing::Not;

// One password serves throughout: SetUp encrypts the key file with it, the secret and PIN
// providers answer with it, and the holder receives it as its PIN code. A wrong or missing answer
// therefore cannot open the key.
const std::string kPassword = "senha-da-reentrada";
// Common name of the signing certificate. The SignAC test looks the certificate up by this text
// alone, while the holder test uses the full subject built around it.
const std::string kName = "Empresa Reentrada:11222333000181";
const std::string kNfeNs = "http://www.portalfiscal.inf.br/nfe";

using zel::test::Watchdog;

// An unsigned signature element whose digest, signature value and key info are left empty for the
// signer to fill. `aReference` is the Id of the element to be signed, without the `#`. An empty
// `aId` omits the signature's own Id, which only signing by Id needs.
std::string SignatureTemplate(const std::string& aReference, const std::string& aId) {
  return "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"" +
         (aId.empty() ? std::string() : " Id=\"" + aId + "\"") +
         "><SignedInfo>"
         "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
         "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
         "<Reference URI=\"#" +
         aReference +
         "\"><Transforms>"
         "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
         "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
         "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue></DigestValue>"
         "</Reference></SignedInfo><SignatureValue></SignatureValue><KeyInfo></KeyInfo></Signature>";
}

// A document of its own for each call: its marker names it.
std::string Document(const std::string& aMarker, const std::string& aSignatureId = "") {
  // With the marker `Interno`, the signed element gets the Id `NFeInterno`, the reference becomes
  // `#NFeInterno` and xNome holds `Interno`. ExpectSignedOwn searches for these markers, so two
  // documents compared with each other need markers that do not contain one another. The text is
  // inserted unescaped.
  return "<NFe xmlns=\"" + kNfeNs + "\"><infNFe Id=\"NFe" + aMarker + "\" versao=\"4.00\"><xNome>" + aMarker +
         "</xNome></infNFe>" + SignatureTemplate("NFe" + aMarker, aSignatureId) + "</NFe>";
}

// Returns standard output and standard error together. `aRc` gets the wait status from pclose
// rather than the bare exit code, so only zero should be read as success; it is -1 when the pipe
// could not be opened. Output longer than the buffer arrives in pieces and is joined.
std::string RunCommand(const std::string& aCommand, int* aRc) {
  std::string out;
  FILE* pipe = popen((aCommand + " 2>&1").c_str(), "r");
  char buffer[512];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  *aRc = pipe != nullptr ? pclose(pipe) : -1;
  return out;
}

// Builds a test CA, one certificate signed by it, and a store folder holding that certificate with
// its encrypted key. GoogleTest creates a new fixture for each test, so keys and folders are not
// shared between tests, though the cells inside one test do share them.
class ReentryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also keeps the test body from running. TearDown still runs, and works because
    // it depends on nothing that SetUp prepared.
    if (std::system("command -v xmlsec1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmlsec1 is not installed";
    // Values inherited from the shell must not influence which certificate or PIN a run uses. They
    // are removed for the rest of the process; TearDown does not restore them.
    for (const char* name : {"ZEL_CERT_STORE", "ZEL_PKCS11_MODULE", "ZEL_CERT_PIN", "ZEL_CERT_PIN_FD"}) unsetenv(name);
    zel::govx::SetCertificateStoreFolder(store_.path().string());
    t::WriteBytes(work_.path() / "ca.pem", t::CertPem(ca_.get()));
    t::WriteBytes(store_.path() / "empresa.crt", t::CertPem(cert_.get()));
    t::WriteBytes(store_.path() / "empresa.key", t::EncryptedKeyPem(key_.get(), kPassword));
    // Opened only after the folder is set and both files are written, since the listing is
    // expected to find them. Store 2 is also the number that Configure gives the signer.
    const std::vector<TStoredCertificate> store = OpenCertStore(2);
    // Exactly one entry is required: it makes `store[0]` valid below, and it shows that no other
    // certificate was picked up.
    ASSERT_EQ(store.size(), 1u);
    // The container and provider names are taken from the listing instead of being written out
    // here. Configure feeds them back to the signers, and the holder test compares its hash with
    // the same container.
    container_ = store[0].container;
    provider_ = store[0].provider;
  }
  // Both settings belong to the process and would otherwise carry over into the next test.
  // Resetting the PIN provider here also covers a cell that left early, as that provider refers to
  // the cell's local variables.
  void TearDown() override {
    zel::govx::SetCertificateStoreFolder("");
    zel::govx::SetPinProvider({});
  }

  // Gives a signer everything except its secret provider, which each test sets for itself. The
  // certificate goes in as Base64 of its DER bytes, not as PEM.
  void Configure(TzelXmlSigner& aSigner) {
    aSigner.SetCurrentStore(2);
    aSigner.SetRSAKey(container_);
    aSigner.SetProviderName(provider_);
    aSigner.SetCertificateData(EncodeBase64(t::CertDer(cert_.get())));
  }

  // The document is signed, verifies, and is the one its marker names.
  void ExpectSignedOwn(const std::string& aXml, const std::string& aMarker, const std::string& aOther) {
    EXPECT_THAT(aXml, HasSubstr("<xNome>" + aMarker + "</xNome>"));
    // Detects results swapped between calls: a document that is validly signed but belongs to the
    // other call would pass the xmlsec1 check alone.
    EXPECT_THAT(aXml, Not(HasSubstr(aOther)));
    // This is the empty element exactly as SignatureTemplate writes it, so finding it means that
    // the signer returned the template unfilled.
    EXPECT_THAT(aXml, Not(HasSubstr("<SignatureValue></SignatureValue>")));
    const std::filesystem::path file = work_.path() / ("verificar-" + aMarker + ".xml");
    t::WriteBytes(file, aXml);
    int rc = 0;
    // The command line supplies only the CA, so the signing certificate has to come from the
    // document itself and chain to that CA. The `--id-attr` option declares `Id` on infNFe as an
    // identifier; without a DTD, xmlsec1 could not otherwise resolve the `#NFe...` reference.
    const std::string out = RunCommand("xmlsec1 --verify --trusted-pem '" + (work_.path() / "ca.pem").string() +
                                           "' --id-attr:Id '" + kNfeNs + ":infNFe' '" + file.string() + "'",
                                       &rc);
    EXPECT_EQ(rc, 0) << aMarker << "\n" << out << aXml;
  }

  t::TempDir work_;
  t::TempDir store_;
  // Declaration order matters from here on: members are initialised from top to bottom, and
  // `cert_` needs `key_`, `ca_` and `caKey_` to exist already.
  t::Key caKey_ = t::NewRsaKey();
  t::Cert ca_ = t::MakeCert({"AC Reentrada", 1, -86400L * 30, 86400L * 3650, true}, caKey_.get());
  t::Key key_ = t::NewRsaKey();
  // Valid from two days ago for a year, which lies inside the CA's own period of thirty days back
  // to ten years ahead. The `ca` field keeps its default of false.
  t::Cert cert_ = t::MakeCert({kName, 7, -86400L * 2, 365L * 86400}, key_.get(), ca_.get(), caKey_.get());
  std::string container_;
  std::string provider_;
};

// What the question does while the signature that asked it waits for the
// answer.
enum class Act {
  kReads,
  kSignsAgain,
  kSignsAgainById,
  kSignsAFile,
  kSets,
  kAnotherSigner,
  // The helper thread is joined before the question is answered, so a lock held while asking would
  // block both threads. A recursive lock would let the same-thread acts through but still hang
  // here.
  kAnotherThreadSigns,
  kAnotherThreadReads,
};

// Text for the failure trace and the watchdog. The switch has no default, so compilers that warn
// about unhandled enumerators will point out a new act missing here; the final return covers
// values outside the enumeration.
const char* NameOf(Act aAct) {
  switch (aAct) {
    case Act::kReads: return "lê as propriedades";
    case Act::kSignsAgain: return "assina outro documento com o mesmo assinador";
    case Act::kSignsAgainById: return "assina pelo Id com o mesmo assinador";
    case Act::kSignsAFile: return "assina um arquivo com o mesmo assinador";
    case Act::kSets: return "muda as propriedades";
    case Act::kAnotherSigner: return "assina com outro assinador";
    case Act::kAnotherThreadSigns: return "outra thread assina com o mesmo assinador";
    case Act::kAnotherThreadReads: return "outra thread lê as propriedades";
  }
  return "?";
}

// The secret provider of the XML signer, with and without the key kept from
// an earlier signature, x each act. The outer call always hands back its own
// document, signed with the settings it started with.
TEST_F(ReentryTest, XmlSignerSecretProvider) {
  // This list is written by hand, so a new Act runs only once it is added here. Eight acts, each
  // with and without a kept key, make 16 cells.
  const Act acts[] = {Act::kReads, Act::kSignsAgain,    Act::kSignsAgainById,     Act::kSignsAFile,
                      Act::kSets,  Act::kAnotherSigner, Act::kAnotherThreadSigns, Act::kAnotherThreadReads};
  for (bool kept : {false, true}) {
    for (Act act : acts) {
      const std::string cell = std::string(NameOf(act)) + (kept ? " (chave guardada)" : " (chave lida)");
      SCOPED_TRACE(cell);
      Watchdog(cell, [&] {
        TzelXmlSigner signer;
        Configure(signer);
        // Limits the action to a single question. `exchange` clears the flag as it reads it, so a
        // question raised by the inner signature just gets the password; otherwise each inner
        // signature would start another one without end. It is atomic because a helper thread may
        // be the one asking.
        std::atomic<bool> armed{false};
        std::atomic<int> asked{0};
        std::string inner;
        std::function<void()> action;
        signer.SetSecretProvider([&](const std::string&) {
          ++asked;
          if (armed.exchange(false)) action();
          return kPassword;
        });
        const std::string data = EncodeBase64(t::CertDer(cert_.get()));
        // Leaves its result in `inner`, which is checked only after the outer signature returns.
        // Acts that sign nothing leave it empty, and that is how the later check knows to skip it.
        const auto signInner = [&](TzelXmlSigner& aSigner) {
          inner = Document("Interno");
          aSigner.SignXML(inner);
        };
        switch (act) {
          case Act::kReads:
            // The values read in the middle of a signature must be the ones Configure set.
            action = [&] {
              EXPECT_EQ(signer.GetRSAKey(), container_);
              EXPECT_EQ(signer.GetProviderName(), provider_);
              EXPECT_EQ(signer.GetCurrentStore(), 2);
              EXPECT_EQ(signer.CertificateData(), data);
            };
            break;
          case Act::kSignsAgain: action = [&] { signInner(signer); }; break;
          case Act::kSignsAgainById:
            action = [&] {
              // The signature element carries the Id `SI`, and the same Id is passed to SignXML to
              // select it.
              inner = Document("Interno", "SI");
              signer.SignXML(inner, "SI");
            };
            break;
          case Act::kSignsAFile:
            action = [&] {
              const std::string file = work_.File("interno.xml");
              t::WriteBytes(file, Document("Interno"));
              signer.SignFile(file);
              // Reading the signed file back into `inner` lets this act go through the same check
              // as those that sign in memory.
              inner = zel::fs::ReadFile(file);
            };
            break;
          case Act::kSets:
            action = [&] {
              // Each new value is meant to be unusable, and no test creates the file
              // `nenhuma.key`. If the outer signature picked up any of these halfway through, it
              // could not produce a document that verifies.
              signer.SetRSAKey(work_.File("nenhuma.key"));
              signer.SetCertificateData("");
              signer.SetCurrentStore(0);
            };
            break;
          case Act::kAnotherSigner:
            action = [&] {
              TzelXmlSigner other;
              Configure(other);
              // The second signer has its own provider, so its question never reaches this cell's
              // `armed` flag.
              other.SetSecretProvider([](const std::string&) { return kPassword; });
              signInner(other);
            };
            break;
          case Act::kAnotherThreadSigns:
            action = [&] {
              std::thread helper([&] { signInner(signer); });
              helper.join();
            };
            break;
          case Act::kAnotherThreadReads:
            action = [&] {
              std::string key;
              std::thread helper([&] { key = signer.GetRSAKey() + "|" + signer.CertificateData(); });
              helper.join();
              // Compared on the asking thread after the join, when the helper has finished writing
              // `key`.
              EXPECT_EQ(key, container_ + "|" + data);
            };
            break;
        }
        // The warm-up happens while `armed` is still false, so its question is answered without
        // running the action. The next signature must ask again even if the signer has kept the
        // key, or the check on `armed` below fails.
        if (kept) {
          std::string warm = Document("Aquecimento");
          signer.SignXML(warm);
        }
        armed = true;
        std::string outer = Document("Externo");
        signer.SignXML(outer);
        // Without this check a signer that never asked would pass the cell, because the action
        // under test would not have run.
        EXPECT_FALSE(armed.load()) << "the question was not asked";
        ExpectSignedOwn(outer, "Externo", "Interno");
        if (!inner.empty()) {
          ExpectSignedOwn(inner, "Interno", "Externo");
        }
        if (act == Act::kSets) {
          // The settings changed during the call count from the next one.
          EXPECT_EQ(signer.GetCurrentStore(), 0);
          std::string next = Document("Seguinte");
          // The signer now holds only the unusable values from kSets, so signing has to fail.
          // Together with the store number above, this shows the new settings were kept and not
          // overwritten when the outer call ended.
          EXPECT_THROW(signer.SignXML(next), EzelSignatureException);
        }
      });
    }
  }
}

// Two threads signing with one signer at once, outside any question: each
// gets its own document back, signed; the key is read once and shared.
TEST_F(ReentryTest, TwoThreadsShareOneSigner) {
  Watchdog("duas threads com um assinador", [&] {
    TzelXmlSigner signer;
    Configure(signer);
    signer.SetSecretProvider([](const std::string&) { return kPassword; });
    // Each thread appends only to its own slot, and the slots are read after both joins, so no
    // lock is needed.
    std::vector<std::string> results[2];
    const auto work = [&](int aThread) {
      for (int i = 0; i < 4; ++i) {
        // Markers run from `T0N0` to `T1N3`, so every document identifies both its thread and its
        // turn.
        std::string xml = Document("T" + std::to_string(aThread) + "N" + std::to_string(i));
        signer.SignXML(xml);
        results[aThread].push_back(xml);
      }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    for (int thread = 0; thread < 2; ++thread) {
      ASSERT_EQ(results[thread].size(), 4u);
      for (int i = 0; i < 4; ++i) {
        ExpectSignedOwn(results[thread][static_cast<std::size_t>(i)],
                        "T" + std::to_string(thread) + "N" + std::to_string(i), "T" + std::to_string(1 - thread) + "N");
      }
    }
  });
}

// The process-wide PIN provider of the SignAC signer x each act: the outer
// signature is of the outer message.
TEST_F(ReentryTest, SignACPinProvider) {
  // The two messages differ, so a signature made over the wrong one fails verification against the
  // other.
  const std::string outerMessage = "1122233300018144555666000199";
  const std::string innerMessage = "9988877700019944555666000111";
  enum class SignAct { kReads, kSignsAgain, kLists, kAnotherSigner, kAnotherThreadSigns };
  const std::pair<SignAct, const char*> acts[] = {{SignAct::kReads, "lê a pasta"},
                                                  {SignAct::kSignsAgain, "assina de novo com o mesmo"},
                                                  {SignAct::kLists, "lista os certificados"},
                                                  {SignAct::kAnotherSigner, "assina com outro"},
                                                  {SignAct::kAnotherThreadSigns, "outra thread assina com o mesmo"}};
  for (const auto& [act, name] : acts) {
    SCOPED_TRACE(name);
    // `act` is copied by name because C++17 does not let a lambda capture a structured binding
    // directly.
    Watchdog(name, [&, act = act] {
      std::unique_ptr<zel::govx::ISigner> signer = zel::govx::NewSigner();
      // Armed from the start, unlike in the XML signer test, because this test has no warm-up
      // signature.
      std::atomic<bool> armed{true};
      std::string inner;
      std::vector<std::string> listed;
      // The provider serves the whole process, so the second signer and the helper thread are
      // answered by it too. Their questions find `armed` already cleared and get the password
      // straight away. It captures this cell's locals and is therefore removed as soon as the
      // outer signature returns.
      zel::govx::SetPinProvider([&](const std::string&) {
        if (!armed.exchange(false)) return kPassword;
        switch (act) {
          case SignAct::kReads: EXPECT_EQ(zel::govx::CertificateStoreFolder(), store_.path().string()); break;
          case SignAct::kSignsAgain: inner = signer->SignMessageSAT(kName, innerMessage); break;
          case SignAct::kLists: listed = signer->ListCertificates(); break;
          case SignAct::kAnotherSigner: inner = zel::govx::NewSigner()->SignMessageSAT(kName, innerMessage); break;
          case SignAct::kAnotherThreadSigns: {
            std::thread helper([&] { inner = signer->SignMessageSAT(kName, innerMessage); });
            helper.join();
            break;
          }
        }
        return kPassword;
      });
      const std::string outer = signer->SignMessageSAT(kName, outerMessage);
      zel::govx::SetPinProvider({});
      EXPECT_FALSE(armed.load());
      // Checked with the certificate's public key against the outer message, so returning the
      // inner call's signature by mistake would fail here.
      EXPECT_TRUE(t::VerifySignAC(cert_.get(), outerMessage, outer));
      if (!inner.empty()) {
        EXPECT_TRUE(t::VerifySignAC(cert_.get(), innerMessage, inner));
      }
      if (act == SignAct::kLists) {
        // The listing made during the question must be complete: exactly the one certificate,
        // given by its common name.
        EXPECT_EQ(listed, std::vector<std::string>{kName});
      }
    });
  }
}

// The holder's OnCheckCertificate, asked for the name when none is set, x
// each act. Looking the certificate up again from inside the question is
// refused at once (it would ask the same question again, for ever); what
// does not depend on the name being chosen works.
TEST_F(ReentryTest, HolderCheckCertificateEvent) {
  // The full subject as the holder reports it, with the parts in the reverse of the order in which
  // MakeCert adds them.
  const std::string subject = "CN=" + kName + ", O=ICP-Teste, C=BR";
  enum class HolderAct { kReads, kChecksAgain, kExpiryAgain, kLists, kAnotherHolder, kAnotherThreadChecks };
  const std::pair<HolderAct, const char*> acts[] = {
      {HolderAct::kReads, "lê as propriedades"},        {HolderAct::kChecksAgain, "confere de novo"},
      {HolderAct::kExpiryAgain, "pede o vencimento"},   {HolderAct::kLists, "lista os certificados"},
      {HolderAct::kAnotherHolder, "confere com outro"}, {HolderAct::kAnotherThreadChecks, "outra thread confere"}};
  for (const auto& [act, name] : acts) {
    SCOPED_TRACE(name);
    Watchdog(name, [&, act = act] {
      // No certificate name is set, and that is what makes CheckCertificate raise the question.
      // The PIN code is needed later, when AssinarXml uses the encrypted key.
      TzelXMLExtension holder;
      holder.SetPinCode(kPassword);
      std::string signedXml;
      std::atomic<int> calls{0};
      holder.SetOnCheckCertificate([&](std::string& aName) {
        ++calls;
        // The callback answers by writing to its argument. This comes before the act, yet the
        // holder must not show the name until the callback has returned, as kReads verifies.
        aName = subject;
        switch (act) {
          case HolderAct::kReads:
            EXPECT_EQ(holder.GetNomeCertificado().Text(), "");
            EXPECT_EQ(holder.GetCurrentStore(), 2);
            break;
          case HolderAct::kChecksAgain:
            // The call must throw while the outer check is still waiting. The exception is caught
            // inside the callback, so the outer check goes on to finish normally.
            EXPECT_THROW_MSG(holder.CheckCertificate(), EzelCertStoreException, "operação em andamento");
            break;
          case HolderAct::kExpiryAgain:
            EXPECT_THROW_MSG(holder.GetVencimentoCertificado(), EzelCertStoreException, "operação em andamento");
            break;
          case HolderAct::kLists: {
            TStringList list;
            holder.ListarCertificados(&list);
            // The list text ends every entry with CR LF, including the last, so a single
            // certificate gives one terminated line.
            EXPECT_EQ(list.Text(), subject + "\r\n");
            break;
          }
          case HolderAct::kAnotherHolder: {
            TzelXMLExtension other;
            // With its name already set, this holder has no question to ask, and the check passes
            // without a PIN code. The refusal therefore belongs to the busy holder and not to the
            // whole process.
            other.GetNomeCertificado().SetText(subject);
            EXPECT_NO_THROW(other.CheckCertificate());
            break;
          }
          case HolderAct::kAnotherThreadChecks: {
            // The refusal has to apply across threads. If this call waited for its turn instead,
            // the question would be waiting on the join and the outer check on the question, and
            // none of them could finish.
            std::thread helper(
                [&] { EXPECT_THROW_MSG(holder.CheckCertificate(), EzelCertStoreException, "operação em andamento"); });
            helper.join();
            break;
          }
        }
      });
      holder.CheckCertificate();
      // One question in total, which also proves that the refused calls did not ask again.
      EXPECT_EQ(calls.load(), 1);
      EXPECT_EQ(holder.GetNomeCertificado().Text(), subject + "\r\n");
      EXPECT_EQ(holder.GetHashCertificado(), container_);
      std::string xml = Document("Depois");
      // Signing after the event shows that the name given in the answer leads to a usable key, and
      // that a refused call inside the question did not leave the holder blocked.
      holder.AssinarXml(xml);
      ExpectSignedOwn(xml, "Depois", "Interno");
    });
  }
}

}  // namespace
}  // namespace zel::gov
