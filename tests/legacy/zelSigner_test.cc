// XML signing and the certificate holder over a real certificate folder and a
// SoftHSM token; signed documents are checked with the xmlsec1 program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/open_watch.h"
#include "../support/stamp_times.h"
#include "../support/zel_test.h"
#include "../zelgovx/signer/cert_factory.h"
#include "legacy/zelQuorinWS.h"
#include "legacy/zelSigner.h"
#include "legacy/zelUtils.h"
#include "legacy/zelXsdDataset.h"
#include "zel/platform/base64.h"
#include "zel/platform/codepage.h"
#include "zelgovx/signer.h"

namespace zel::gov {
namespace {

namespace t = zel::govx::testing;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kKeyFilePassword = "senha-do-arquivo-A1";
const std::string kNfeNs = "http://www.portalfiscal.inf.br/nfe";

std::string SignatureTemplate(const std::string& aReference, const std::string& aId = "") {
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

std::string NFe(const std::string& aId = "NFe35123") {
  return "<NFe xmlns=\"" + kNfeNs + "\"><infNFe Id=\"" + aId +
         "\" versao=\"4.00\"><ide><cUF>35</cUF><xNome>Açúcar &amp; Café</xNome></ide></infNFe>" +
         SignatureTemplate(aId) + "</NFe>";
}

std::string RunCommand(const std::string& aCommand, int* aRc) {
  std::string out;
  FILE* pipe = popen((aCommand + " 2>&1").c_str(), "r");
  char buffer[512];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  *aRc = pipe != nullptr ? pclose(pipe) : -1;
  return out;
}

bool OnPath(const std::string& aProgram) {
  return std::system(("command -v " + aProgram + " >/dev/null 2>&1").c_str()) == 0;
}

std::string SoftHsmModule() {
  for (const char* candidate : {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
                                "/usr/lib/aarch64-linux-gnu/softhsm/libsofthsm2.so"}) {
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return {};
}

std::string Base64Der(X509* aCert) { return EncodeBase64(t::CertDer(aCert)); }

std::string SubjectOf(const std::string& aName) { return "CN=" + aName + ", O=ICP-Teste, C=BR"; }

class SignerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("xmlsec1")) GTEST_SKIP() << "xmlsec1 is not installed";
    for (const char* name : {"ZEL_CERT_STORE", "ZEL_PKCS11_MODULE", "ZEL_CERT_PIN", "ZEL_CERT_PIN_FD"}) unsetenv(name);
    zel::govx::SetCertificateStoreFolder(store_.path().string());
    SetMachineCertificateFolder(machine_.path().string());
    t::WriteBytes(work_ / "ca.pem", t::CertPem(ca_.get()));
  }
  void TearDown() override {
    zel::govx::SetCertificateStoreFolder("");
    zel::govx::SetPkcs11Module("");
    SetMachineCertificateFolder("");
  }

  // A certificate and its encrypted key in a folder; returns the certificate.
  t::Cert AddToFolder(const std::filesystem::path& aFolder, const std::string& aStem, const std::string& aName,
                      long aSerial, t::Key* aKeyOut = nullptr, long aValidTo = 365L * 86400, bool aWithKey = true) {
    t::Key key = t::NewRsaKey();
    t::Cert cert = t::MakeCert({aName, aSerial, -86400L * 2, aValidTo}, key.get(), ca_.get(), caKey_.get());
    t::WriteBytes(aFolder / (aStem + ".crt"), t::CertPem(cert.get()));
    if (aWithKey) t::WriteBytes(aFolder / (aStem + ".key"), t::EncryptedKeyPem(key.get(), kKeyFilePassword));
    if (aKeyOut != nullptr) *aKeyOut = std::move(key);
    return cert;
  }

  // Runs xmlsec1 on the document; true when the signature checks out.
  bool Verifies(const std::string& aXml, const std::string& aIdElement = kNfeNs + ":infNFe",
                const std::string& aNodeId = "") {
    std::filesystem::path file = work_ / "verificar.xml";
    t::WriteBytes(file, aXml);
    std::string command =
        "xmlsec1 --verify --trusted-pem '" + (work_ / "ca.pem").string() + "' --id-attr:Id '" + aIdElement + "'";
    if (!aNodeId.empty()) {
      command += " --id-attr:Id 'http://www.w3.org/2000/09/xmldsig#:Signature' --node-id " + aNodeId;
    }
    int rc = 0;
    lastOutput_ = RunCommand(command + " '" + file.string() + "'", &rc);
    return rc == 0;
  }

  t::TempDir work_;
  t::TempDir store_;
  t::TempDir machine_;
  t::Key caKey_ = t::NewRsaKey();
  t::Cert ca_ = t::MakeCert({"AC Teste Raiz", 1, -86400L * 30, 86400L * 3650, true}, caKey_.get());
  std::string lastOutput_;
};

// The extension with one certificate of the user's folder chosen.
class XmlExtensionTest : public SignerFixture {
 protected:
  void SetUp() override {
    SignerFixture::SetUp();
    if (IsSkipped()) return;
    own_ = AddToFolder(store_.path(), "empresa", "Empresa Teste:11222333000181", 7, &ownKey_);
    ext_ = std::make_unique<TzelXMLExtension>();
    ext_->SetPinCode(kKeyFilePassword);
    ext_->GetNomeCertificado().SetText(SubjectOf("Empresa Teste:11222333000181"));
  }
  t::Key ownKey_;
  t::Cert own_;
  std::unique_ptr<TzelXMLExtension> ext_;
};

TEST_F(XmlExtensionTest, SignedDocumentVerifiesAndOneChangedCharacterBreaksIt) {
  std::string xml = NFe();
  ext_->AssinarXml(xml);
  EXPECT_THAT(xml, Not(HasSubstr("<SignatureValue></SignatureValue>")));
  EXPECT_THAT(xml, HasSubstr("<X509Certificate>" + Base64Der(own_.get()) + "</X509Certificate>"));
  EXPECT_TRUE(Verifies(xml)) << lastOutput_;

  std::string changed = xml;
  changed.replace(changed.find("<cUF>35"), 7, "<cUF>36");
  EXPECT_FALSE(Verifies(changed));
  std::string accent = xml;
  std::size_t at = accent.find("Café");
  ASSERT_NE(at, std::string::npos);
  accent.replace(at, 5, "Cafe");
  EXPECT_FALSE(Verifies(accent));
}

// The signed file is the host's: it keeps the mode the host gave it.
TEST_F(XmlExtensionTest, SignFileWritesTheSignedBytesKeepingTheFilesMode) {
  std::filesystem::path file = work_ / "nota.xml";
  t::WriteBytes(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + NFe());
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ext_->Signer().SetCertificateData(ext_->GetCertData());
  ext_->Signer().SetRSAKey(ext_->GetHashCertificado());
  ext_->Signer().SetProviderName(ext_->GetProviderName());
  ext_->Signer().SetSecretProvider([](const std::string&) { return kKeyFilePassword; });
  ext_->Signer().SignFile(file.string());
  std::string bytes = zel::test::ReadAll(file);
  EXPECT_TRUE(Verifies(bytes)) << lastOutput_;
  EXPECT_THAT(bytes, HasSubstr("Açúcar"));  // not blanked out as 8-bit text would be
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(XmlExtensionTest, TwoSignaturesSignedById) {
  std::string xml = "<lote xmlns=\"" + kNfeNs + "\"><NFe><infNFe Id=\"NFeA\"><v>1</v></infNFe>" +
                    SignatureTemplate("NFeA", "SigA") + "</NFe><NFe><infNFe Id=\"NFeB\"><v>2</v></infNFe>" +
                    SignatureTemplate("NFeB", "SigB") + "</NFe></lote>";
  ext_->AssinarXml(xml, "SigB");
  EXPECT_TRUE(Verifies(xml, kNfeNs + ":infNFe", "SigB")) << lastOutput_;
  EXPECT_FALSE(Verifies(xml, kNfeNs + ":infNFe", "SigA"));
  ext_->AssinarXml(xml, "SigA");
  EXPECT_TRUE(Verifies(xml, kNfeNs + ":infNFe", "SigA")) << lastOutput_;
  EXPECT_TRUE(Verifies(xml, kNfeNs + ":infNFe", "SigB")) << lastOutput_;

  // An Id that no signature carries fails, also right after a good signing.
  std::string again = xml;
  try {
    ext_->AssinarXml(again, "SigC");
    FAIL() << "signing an unknown Id did not fail";
  } catch (const EzelSignatureException& e) {
    EXPECT_STREQ(e.what(), "Failed to set the signature property");
  }
  EXPECT_EQ(again, xml);
}

TEST_F(XmlExtensionTest, BadInputsGiveTheirMessages) {
  struct Case {
    std::string xml;
    std::string message;
  } cases[] = {
      {"<NFe><infNFe>", "Could not load xml. The Xml could be invalid."},
      // A NUL after the document is no XML either, and what follows it is not dropped.
      {NFe() + std::string(1, '\0') + "<lixo>", "Could not load xml. The Xml could be invalid."},
      {"<NFe><infNFe Id=\"x\"/></NFe>", "Failed to set the signature property"},
  };
  for (const Case& c : cases) {
    std::string xml = c.xml;
    try {
      ext_->AssinarXml(xml);
      ADD_FAILURE() << c.xml;
    } catch (const EzelSignatureException& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // A file password that does not open the key: the provider and key in the message, never the password.
  ext_->SetPinCode("senha-errada");
  std::string xml = NFe();
  try {
    ext_->AssinarXml(xml);
    FAIL();
  } catch (const EzelSignatureException& e) {
    EXPECT_THAT(e.what(), StartsWith("Erro ao assinar documento [ProviderName zel:pkcs8, RSAKey "));
    EXPECT_THAT(e.what(), HasSubstr("\r\nMensagem "));
    EXPECT_THAT(e.what(), Not(HasSubstr("senha-errada")));
  }
}

// Inputs the signer must refuse rather than sign: an entity declared in the
// document, an Id two elements carry, a reference to nothing, a reference to
// a file outside the document. None of them leaves a message on stderr.
TEST_F(XmlExtensionTest, RefusesWhatItCannotSignSoundly) {
  const std::string nfe = NFe("NFe1");
  const std::string doubled = "<NFe xmlns=\"" + kNfeNs + "\"><infNFe Id=\"NFe1\"><v>1</v></infNFe>" +
                              "<infNFe Id=\"NFe1\"><v>2</v></infNFe>" + SignatureTemplate("NFe1") + "</NFe>";
  std::string fileRef = nfe;
  fileRef.replace(fileRef.find("URI=\"#NFe1\""), 11, "URI=\"file:///etc/hostname\"");
  struct Case {
    std::string xml;
    std::string message;
  } cases[] = {
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;" + SignatureTemplate("a") + "</a>",
       "Could not load xml. The Xml could be invalid."},
      {doubled, "The Id \"NFe1\" appears more than once in the document."},
      {"<NFe xmlns=\"" + kNfeNs + "\"><infNFe Id=\"NFe1\"/>" + SignatureTemplate("naoexiste") + "</NFe>",
       "Sign failed."},
      {fileRef, "Sign failed."},
  };
  for (const Case& c : cases) {
    std::string xml = c.xml;
    ::testing::internal::CaptureStderr();
    try {
      ext_->AssinarXml(xml);
      ADD_FAILURE() << c.xml;
    } catch (const EzelSignatureException& e) {
      EXPECT_EQ(e.what(), c.message) << c.xml;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.xml;
    EXPECT_EQ(xml, c.xml);
  }
}

const std::string kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
const std::string kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
const std::string kXslt = "http://www.w3.org/TR/1999/REC-xslt-19991116";

const std::string kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
const std::string kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";

// A template with the given reference URI, transforms (algorithm and the
// transform's own content), canonicalization, digest and signature methods,
// and what its Object holds.
std::string TemplateWith(const std::string& aUri, const std::vector<std::pair<std::string, std::string>>& aTransforms,
                         const std::string& aC14N = kC14N, const std::string& aDigest = kSha256,
                         const std::string& aMethod = kRsaSha256, const std::string& aObject = "") {
  std::string xml =
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><CanonicalizationMethod "
      "Algorithm=\"" +
      aC14N + "\"/><SignatureMethod Algorithm=\"" + aMethod + "\"/><Reference URI=\"" + aUri + "\"><Transforms>";
  for (const auto& [algorithm, body] : aTransforms) {
    xml += "<Transform Algorithm=\"" + algorithm + "\">" + body + "</Transform>";
  }
  return xml + "</Transforms><DigestMethod Algorithm=\"" + aDigest +
         "\"/><DigestValue></DigestValue></Reference></SignedInfo><SignatureValue></SignatureValue><KeyInfo></"
         "KeyInfo>" +
         (aObject.empty() ? std::string() : "<Object>" + aObject + "</Object>") + "</Signature>";
}

std::string NFeWith(const std::string& aSignature, bool aTwice = false) {
  std::string body = "<infNFe Id=\"NFe1\"><v>1</v></infNFe>";
  if (aTwice) body += "<infNFe Id=\"NFe1\"><v>2</v></infNFe>";
  return "<NFe xmlns=\"" + kNfeNs + "\">" + body + aSignature + "</NFe>";
}

// A DOCTYPE can make any attribute an ID, so that a reference resolves to
// another element than the one whose Id it names (the digest then covers
// that one). A CF-e never has one: the signer refuses every document that
// does, also from a file, and leaves it as it was.
TEST_F(XmlExtensionTest, ADocumentWithADoctypeIsRefused) {
  const std::string body = "<NFe xmlns=\"" + kNfeNs + "\"><infNFe Id=\"NFe1\"><v>1</v></infNFe><extra ref=\"NFe1\">" +
                           "<v>2</v></extra>" + SignatureTemplate("NFe1") + "</NFe>";
  const std::string cases[] = {
      "<!DOCTYPE NFe [<!ATTLIST extra ref ID #IMPLIED>]>" + body,
      "<?xml version=\"1.0\"?>\n<!DOCTYPE NFe>\n" + body,
      "<!DOCTYPE NFe SYSTEM \"nfe.dtd\">" + body,
  };
  ext_->Signer().SetRSAKey(ext_->GetHashCertificado());
  ext_->Signer().SetProviderName(ext_->GetProviderName());
  ext_->Signer().SetSecretProvider([](const std::string&) { return kKeyFilePassword; });
  const std::filesystem::path file = work_ / "com_doctype.xml";
  for (const std::string& original : cases) {
    std::string xml = original;
    EXPECT_THROW_MSG(ext_->AssinarXml(xml), EzelSignatureException, "Could not load xml. The Xml could be invalid.");
    EXPECT_EQ(xml, original);
    t::WriteBytes(file, original);
    EXPECT_THROW_MSG(ext_->Signer().SignFile(file.string()), EzelSignatureException,
                     "Could not load file: " + file.string());
    EXPECT_EQ(zel::test::ReadAll(file), original);
  }
}

// The signed document is the one given, byte for byte, with the template's
// values filled in: blanks between elements, line ends, comments, character
// references, quotes and empty-element forms stay as written, with or
// without a declaration or a byte-order mark.
TEST_F(XmlExtensionTest, ReturnsTheDocumentAsGivenPlusItsSignature) {
  const std::string body =
      "<!-- nota -->\r\n<NFe xmlns='" + kNfeNs +
      "'>\r\n  <infNFe Id='NFe1' versao=\"4.00\">\r\n    <ide>\n\t<cUF>35</cUF>  <xNome>Caf&#233; &amp; P&#xE3;o"
      "</xNome>\n <vazio></vazio><outro />\n<![CDATA[ a<b ]]>\n  </ide>\n  </infNFe>\r\n  ";
  const std::string tail = "\r\n</NFe>\r\n<?fim x?>\r\n";
  const std::string indented =
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"S1\">\n <SignedInfo>\n  "
      "<CanonicalizationMethod Algorithm=\"" +
      kC14N + "\"/>\n  <SignatureMethod Algorithm=\"" + kRsaSha256 +
      "\"/>\n  <Reference URI=\"#NFe1\">\n   <Transforms><Transform Algorithm=\"" + kEnveloped +
      "\"/><Transform Algorithm=\"" + kC14N + "\"/></Transforms>\n   <DigestMethod Algorithm=\"" + kSha256 +
      "\"/>\n   <DigestValue/>\n  </Reference>\n </SignedInfo>\n <SignatureValue/>\n <KeyInfo/>\n</Signature>";
  // Text in memory is UTF-8: a declaration naming another encoding says so
  // when it comes back, all else as it was.
  const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone='no'?>\n";
  const std::string heads[][2] = {
      {"", ""},
      {"<?xml version='1.0' standalone='yes'?>\r\n", ""},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", ""},
      {latin, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='no'?>\n"},
  };
  for (const auto& [head, returned] : heads) {
    for (bool byId : {false, true}) {
      const std::string prefix = (returned.empty() ? head : returned) + body;
      std::string xml = head + body + indented + tail;
      if (byId) {
        ext_->AssinarXml(xml, "S1");
      } else {
        ext_->AssinarXml(xml);
      }
      EXPECT_TRUE(Verifies(xml)) << xml << "\n" << lastOutput_;
      EXPECT_EQ(xml.substr(0, prefix.size()), prefix);
      ASSERT_GE(xml.size(), tail.size());
      EXPECT_EQ(xml.substr(xml.size() - tail.size()), tail) << xml;
      EXPECT_THAT(xml, HasSubstr("\n <SignedInfo>\n  <CanonicalizationMethod"));
    }
  }
  // The first KeyInfo of the document is pruned even outside the signature:
  // the element holding both is written anew, and a signature over the whole
  // document still verifies.
  const std::string outside =
      "<KeyInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><X509Data><X509Certificate>"
      "QUFB</X509Certificate></X509Data><X509Data><X509Certificate>QkJC</X509Certificate>"
      "</X509Data></KeyInfo>";
  const std::string prefix = "<lote>\n  <infNFe Id=\"NFe1\"> <v>1</v> </infNFe>\n";
  std::string xml = prefix + "<NFe>" + outside + TemplateWith("", {{kEnveloped, ""}, {kC14N, ""}}) + "</NFe>\n</lote>";
  ext_->AssinarXml(xml);
  EXPECT_TRUE(Verifies(xml)) << xml << "\n" << lastOutput_;
  EXPECT_EQ(xml.substr(0, prefix.size()), prefix);
  EXPECT_THAT(xml, Not(HasSubstr("QUFB")));
}

// Character data sections that hold what looks like markup ('>', '<', an
// end tag, a split "]]>") come back as given, inside the signed element or
// beside it.
TEST_F(XmlExtensionTest, CharacterDataSectionsComeBackAsGiven) {
  const std::string sections[] = {"<![CDATA[1 > 0 <x]]>", "<![CDATA[</obs></r>]]>", "<![CDATA[]]]]><![CDATA[>]]>",
                                  "<![CDATA[<Signature>]]>"};
  for (const std::string& section : sections) {
    for (bool inside : {false, true}) {
      const std::string obs = "<obs>" + section + "</obs>";
      const std::string head = "<r xmlns=\"" + kNfeNs + "\">" + (inside ? "" : obs) +
                               "<infNFe Id=\"NFe35123\"><v>1</v>" + (inside ? obs : "") + "</infNFe>";
      std::string xml = head + SignatureTemplate("NFe35123") + "</r>";
      ext_->AssinarXml(xml);
      EXPECT_EQ(xml.substr(0, head.size()), head) << section;
      EXPECT_EQ(xml.substr(xml.size() - 4), "</r>");
      EXPECT_TRUE(Verifies(xml)) << xml << "\n" << lastOutput_;
    }
  }
}

// A signed file keeps its charset, byte-order mark and declaration, and its
// text as written: UTF-16 in either byte order, with or without the mark,
// Latin-1, and UTF-8 with the mark.
TEST_F(XmlExtensionTest, SignFileKeepsTheCharsetTheMarkAndTheDeclaration) {
  const auto utf16 = [](const std::string& aText, bool aLittle) {
    std::string out;
    for (char16_t unit : zel::codepage::Utf8ToUtf16(aText)) {
      const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
      out += aLittle ? std::string{low, high} : std::string{high, low};
    }
    return out;
  };
  const std::function<std::string(const std::string&)> little = [&](const std::string& t) { return utf16(t, true); };
  const std::function<std::string(const std::string&)> big = [&](const std::string& t) { return utf16(t, false); };
  const std::function<std::string(const std::string&)> latin1 = [](const std::string& t) {
    return zel::codepage::Utf8ToPage(zel::codepage::CodePage::Iso8859_1, t);
  };
  const std::function<std::string(const std::string&)> utf8 = [](const std::string& t) { return t; };
  const struct {
    std::string charset;
    std::string mark;
    std::function<std::string(const std::string&)> encode;
  } rows[] = {
      {"UTF-16", "\xFF\xFE", little}, {"UTF-16", "\xFE\xFF", big}, {"UTF-16LE", "", little},
      {"UTF-16BE", "", big},          {"ISO-8859-1", "", latin1},  {"UTF-8", "\xEF\xBB\xBF", utf8},
  };
  const std::filesystem::path file = work_ / "nota.xml";
  ext_->Signer().SetRSAKey(ext_->GetHashCertificado());
  ext_->Signer().SetProviderName(ext_->GetProviderName());
  ext_->Signer().SetSecretProvider([](const std::string&) { return kKeyFilePassword; });
  for (const auto& row : rows) {
    const std::string prefix =
        "<?xml version=\"1.0\" encoding=\"" + row.charset + "\"?>\r\n<NFe xmlns=\"" + kNfeNs +
        "\">\r\n  <infNFe Id=\"NFe35123\"><ide><xNome>Açúcar &amp; Café</xNome></ide></infNFe>\r\n";
    const std::string tail = "\r\n</NFe>\r\n";
    t::WriteBytes(file, row.mark + row.encode(prefix + SignatureTemplate("NFe35123") + tail));
    ext_->Signer().SignFile(file.string());
    const std::string bytes = zel::test::ReadAll(file);
    const std::string head = row.mark + row.encode(prefix);
    EXPECT_EQ(bytes.substr(0, head.size()), head) << row.charset << " " << row.mark.size();
    EXPECT_TRUE(bytes.ends_with(row.encode(tail))) << row.charset;
    EXPECT_TRUE(Verifies(bytes)) << row.charset << " " << row.mark.size() << "\n" << lastOutput_;
  }
}

// Only the transforms a CF-e signature uses are run: the enveloped signature
// and the C14N variants, as transforms and as the SignedInfo's
// canonicalization. Any other is refused by name before anything is read or
// signed, and nothing reaches standard error.
TEST_F(XmlExtensionTest, OnlyEnvelopedAndC14NTransformsAreRun) {
  for (const std::string& c14n :
       {kC14N, kC14N + "#WithComments", std::string("http://www.w3.org/2001/10/xml-exc-c14n#"),
        std::string("http://www.w3.org/2001/10/xml-exc-c14n#WithComments"),
        std::string("http://www.w3.org/2006/12/xml-c14n11"),
        std::string("http://www.w3.org/2006/12/xml-c14n11#WithComments")}) {
    std::string xml = NFeWith(TemplateWith("#NFe1", {{kEnveloped, ""}, {c14n, ""}}, c14n));
    ext_->AssinarXml(xml);
    EXPECT_TRUE(Verifies(xml)) << c14n << "\n" << lastOutput_;
  }

  const std::string style = (work_ / "estilo.xsl").string();
  t::WriteBytes(style,
                "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                "<xsl:template match=\"/\"><x>fixo</x></xsl:template></xsl:stylesheet>");
  const auto stylesheet = [](const std::string& aHref) {
    return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:include href=\"" +
           aHref + "\"/></xsl:stylesheet>";
  };
  const std::string xpath = "http://www.w3.org/TR/1999/REC-xpath-19991116";
  const std::string base64 = "http://www.w3.org/2000/09/xmldsig#base64";
  const struct {
    std::string signature;
    std::string algorithm;
  } refused[] = {
      {TemplateWith("#NFe1", {{kEnveloped, ""}, {kXslt, stylesheet(style)}}), kXslt},
      {TemplateWith("#NFe1", {{kXslt, stylesheet("/etc/hostname")}}), kXslt},
      {TemplateWith("#NFe1", {{kEnveloped, ""}, {xpath, "<XPath>1</XPath>"}}), xpath},
      {TemplateWith("#NFe1", {{base64, ""}}), base64},
      {TemplateWith("#NFe1", {{kEnveloped, ""}}, kXslt), kXslt},
      {TemplateWith("#NFe1", {{kEnveloped, ""}}, "urn:outro"), "urn:outro"},
  };
  for (const auto& c : refused) {
    const std::string original = NFeWith(c.signature);
    std::string xml = original;
    ::testing::internal::CaptureStderr();
    try {
      ext_->AssinarXml(xml);
      ADD_FAILURE() << c.signature;
    } catch (const EzelSignatureException& e) {
      EXPECT_EQ(e.what(), "The transform \"" + c.algorithm +
                              "\" is not accepted: a signature may use only the enveloped-signature transform and "
                              "C14N.")
          << c.signature;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.signature;
    EXPECT_EQ(xml, original);
  }
}

// The digest and signature methods are checked as the transforms are: SHA-1
// and SHA-2 digests, RSA signatures. Anything else (MD5, HMAC, DSA, ECDSA, an
// algorithm where its usage does not fit) is refused by name before anything
// is signed, also in a manifest's reference.
TEST_F(XmlExtensionTest, OnlyRsaSignaturesOverShaDigestsAreMade) {
  const std::string more = "http://www.w3.org/2001/04/xmldsig-more#";
  const std::string dsig = "http://www.w3.org/2000/09/xmldsig#";
  const std::vector<std::pair<std::string, std::string>> transforms = {{kEnveloped, ""}, {kC14N, ""}};
  for (const auto& [digest, method] : std::vector<std::pair<std::string, std::string>>{
           {dsig + "sha1", dsig + "rsa-sha1"},
           {more + "sha224", more + "rsa-sha224"},
           {kSha256, kRsaSha256},
           {more + "sha384", more + "rsa-sha384"},
           {"http://www.w3.org/2001/04/xmlenc#sha512", more + "rsa-sha512"}}) {
    std::string xml = NFeWith(TemplateWith("#NFe1", transforms, kC14N, digest, method));
    ext_->AssinarXml(xml);
    EXPECT_TRUE(Verifies(xml)) << digest << " " << method << "\n" << lastOutput_;
  }
  const std::string digestRefusal = "\" is not accepted: a signature may use only SHA-1 and SHA-2 digests.";
  const std::string methodRefusal = "\" is not accepted: a signature may use only RSA with SHA-1 or SHA-2.";
  const std::string manifest = "<Manifest><Reference URI=\"#NFe1\"><DigestMethod Algorithm=\"" + more +
                               "md5\"/><DigestValue>AAAA</DigestValue></Reference></Manifest>";
  const struct {
    std::string signature;
    std::string message;
  } refused[] = {
      {TemplateWith("#NFe1", transforms, kC14N, more + "md5"), "The digest method \"" + more + "md5" + digestRefusal},
      {TemplateWith("#NFe1", transforms, kC14N, kRsaSha256), "The digest method \"" + kRsaSha256 + digestRefusal},
      {TemplateWith("#NFe1", transforms, kC14N, "http://www.w3.org/2001/04/xmlenc#ripemd160"),
       "The digest method \"http://www.w3.org/2001/04/xmlenc#ripemd160" + digestRefusal},
      {TemplateWith("#NFe1", transforms, kC14N, kSha256, more + "rsa-md5"),
       "The signature method \"" + more + "rsa-md5" + methodRefusal},
      {TemplateWith("#NFe1", transforms, kC14N, kSha256, more + "hmac-sha256"),
       "The signature method \"" + more + "hmac-sha256" + methodRefusal},
      {TemplateWith("#NFe1", transforms, kC14N, kSha256, dsig + "dsa-sha1"),
       "The signature method \"" + dsig + "dsa-sha1" + methodRefusal},
      {TemplateWith("#NFe1", transforms, kC14N, kSha256, more + "ecdsa-sha256"),
       "The signature method \"" + more + "ecdsa-sha256" + methodRefusal},
      {TemplateWith("#NFe1", transforms, kC14N, kSha256, kSha256), "The signature method \"" + kSha256 + methodRefusal},
      {TemplateWith("#NFe1", transforms, kEnveloped),
       "The transform \"" + kEnveloped +
           "\" is not accepted: a signature may use only the enveloped-signature transform and C14N."},
      {TemplateWith("#NFe1", transforms, kC14N, kSha256, kRsaSha256, manifest),
       "The digest method \"" + more + "md5" + digestRefusal},
  };
  for (const auto& c : refused) {
    const std::string original = NFeWith(c.signature);
    std::string xml = original;
    ::testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(ext_->AssinarXml(xml), EzelSignatureException, c.message);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.signature;
    EXPECT_EQ(xml, original);
  }
}

// A manifest vouches for references of its own: one to an Id two elements
// carry is refused as the signature's own would be, whether the manifest is
// in the signature's Object or elsewhere and reached by a reference (to its
// Id, or to the whole document).
TEST_F(XmlExtensionTest, AManifestReferenceToADuplicatedIdIsRefused) {
  const std::string reference = "<Reference URI=\"#Dup\"><DigestMethod Algorithm=\"" + kSha256 +
                                "\"/><DigestValue>AAAA</DigestValue></Reference>";
  const std::string manifest = "<Manifest Id=\"M1\">" + reference + "</Manifest>";
  const std::string outside =
      "<Manifest xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"M1\">" + reference + "</Manifest>";
  const std::string twice = "<x Id=\"Dup\">1</x><x Id=\"Dup\">2</x>";
  const std::vector<std::pair<std::string, std::string>> transforms = {{kEnveloped, ""}, {kC14N, ""}};
  const auto document = [&](const std::string& aBody, const std::string& aSignature) {
    return "<NFe xmlns=\"" + kNfeNs + "\"><infNFe Id=\"NFe1\"><v>1</v></infNFe>" + aBody + aSignature + "</NFe>";
  };
  const std::string cases[] = {
      document(twice, TemplateWith("#NFe1", transforms, kC14N, kSha256, kRsaSha256, manifest)),
      document(twice + outside, TemplateWith("#M1", {{kC14N, ""}})),
      document(twice + outside, TemplateWith("#xpointer(id('M1'))", {{kC14N, ""}})),
      document("<w>" + twice + outside + "</w>", TemplateWith("", transforms)),
  };
  for (const std::string& original : cases) {
    std::string xml = original;
    EXPECT_THROW_MSG(ext_->AssinarXml(xml), EzelSignatureException,
                     "The Id \"Dup\" appears more than once in the document.");
    EXPECT_EQ(xml, original);
  }
  // Once the Id is unique the same documents are signed.
  std::string xml = document("<x Id=\"Dup\">1</x>" + outside, TemplateWith("#M1", {{kC14N, ""}}));
  ext_->AssinarXml(xml);
  EXPECT_THAT(xml, Not(HasSubstr("<SignatureValue></SignatureValue>")));
}

// Every reference form the signer accepts names its target unambiguously:
// the Id, by a bare name or by XPointer, is on one element only. Other
// XPointer expressions are refused by name.
TEST_F(XmlExtensionTest, EveryReferenceFormChecksTheIdIsUnique) {
  for (const std::string& uri :
       {std::string("#NFe1"), std::string("#xpointer(id('NFe1'))"), std::string("#xpointer(id(&quot;NFe1&quot;))"),
        std::string("#xpointer( id( 'NFe1' ) )")}) {
    std::string once = NFeWith(TemplateWith(uri, {{kEnveloped, ""}, {kC14N, ""}}));
    ext_->AssinarXml(once);
    EXPECT_TRUE(Verifies(once)) << uri << "\n" << lastOutput_;

    const std::string original = NFeWith(TemplateWith(uri, {{kEnveloped, ""}, {kC14N, ""}}), true);
    std::string twice = original;
    EXPECT_THROW_MSG(ext_->AssinarXml(twice), EzelSignatureException,
                     "The Id \"NFe1\" appears more than once in the document.");
    EXPECT_EQ(twice, original) << uri;
  }
  std::string whole = NFeWith(TemplateWith("", {{kEnveloped, ""}, {kC14N, ""}}));
  ext_->AssinarXml(whole);
  EXPECT_TRUE(Verifies(whole)) << lastOutput_;

  // A file holding the doubled Id: the file is left as it was.
  std::filesystem::path file = work_ / "dobrado.xml";
  const std::string doubled = NFeWith(TemplateWith("#xpointer(id('NFe1'))", {{kEnveloped, ""}, {kC14N, ""}}), true);
  t::WriteBytes(file, doubled);
  ext_->Signer().SetCertificateData(ext_->GetCertData());
  ext_->Signer().SetRSAKey(ext_->GetHashCertificado());
  ext_->Signer().SetProviderName(ext_->GetProviderName());
  ext_->Signer().SetSecretProvider([](const std::string&) { return kKeyFilePassword; });
  EXPECT_THROW_MSG(ext_->Signer().SignFile(file.string()), EzelSignatureException,
                   "The Id \"NFe1\" appears more than once in the document.");
  EXPECT_EQ(zel::test::ReadAll(file), doubled);

  for (const std::string& uri :
       {std::string("#xpointer(//*[@Id='NFe1'])"), std::string("#xpointer(id('a')|id('b'))")}) {
    std::string xml = NFeWith(TemplateWith(uri, {{kEnveloped, ""}, {kC14N, ""}}));
    EXPECT_THROW_MSG(ext_->AssinarXml(xml), EzelSignatureException,
                     "The reference URI \"" + uri +
                         "\" is not accepted: use \"\", \"#Id\", \"#xpointer(/)\" or \"#xpointer(id('Id'))\".");
  }
}

// A certificate beside the key of another under the same password, as a
// half-done renewal leaves them: every signing path refuses naming the
// certificate, and the document is left as given.
TEST_F(SignerFixture, KeyOfAnotherCertificateIsRefusedOnEveryPath) {
  AddToFolder(store_.path(), "emp", "Empresa Trocada", 9);
  t::Key other = t::NewRsaKey();
  t::ReplaceFile(store_.path() / "emp.key", t::EncryptedKeyPem(other.get(), kKeyFilePassword));
  TzelXMLExtension ext;
  ext.SetPinCode(kKeyFilePassword);
  ext.GetNomeCertificado().SetText(SubjectOf("Empresa Trocada"));
  TzelXmlSigner bare;  // no certificate data: the key's own certificate goes in
  bare.SetRSAKey(ext.GetHashCertificado());
  bare.SetProviderName(ext.GetProviderName());
  bare.SetSecretProvider([](const std::string&) { return kKeyFilePassword; });
  const std::filesystem::path file = work_ / "nota.xml";
  const std::string withId = "<NFe xmlns=\"" + kNfeNs + "\"><infNFe Id=\"NFe1\"><v>1</v></infNFe>" +
                             SignatureTemplate("NFe1", "S1") + "</NFe>";
  const struct {
    const char* path;
    std::string xml;
    std::function<void(std::string&)> sign;
  } paths[] = {
      {"AssinarXml", NFe(), [&](std::string& x) { ext.AssinarXml(x); }},
      {"AssinarXml(Id)", withId, [&](std::string& x) { ext.AssinarXml(x, "S1"); }},
      {"SignXML", NFe(), [&](std::string& x) { bare.SignXML(x); }},
      {"SignXML(Id)", withId, [&](std::string& x) { bare.SignXML(x, "S1"); }},
      {"SignFile", NFe(),
       [&](std::string& x) {
         t::WriteBytes(file, x);
         bare.SignFile(file.string());
         x = zel::test::ReadAll(file);
       }},
  };
  for (const auto& p : paths) {
    std::string xml = p.xml;
    try {
      p.sign(xml);
      ADD_FAILURE() << p.path << " signed: " << (Verifies(xml) ? "verifies" : lastOutput_);
    } catch (const EzelSignatureException& e) {
      EXPECT_THAT(e.what(), HasSubstr("A chave privada não corresponde ao certificado \"Empresa Trocada\".")) << p.path;
      EXPECT_THAT(e.what(), Not(HasSubstr(kKeyFilePassword)));
    }
    EXPECT_EQ(xml, p.xml) << p.path;
  }
  EXPECT_EQ(zel::test::ReadAll(file), NFe());
}

// A signed document with a "ds:" prefixed signature read into the XSD
// datasets and written back still verifies, in either prefix mode.
TEST_F(XmlExtensionTest, APrefixedSignatureSurvivesTheXsdDatasetsRoundTrip) {
  const std::string ds = "http://www.w3.org/2000/09/xmldsig#";
  const std::string alg = R"(<xs:attribute name="Algorithm" type="xs:anyURI"/>)";
  t::WriteBytes(work_ / "ds.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
      targetNamespace="http://www.w3.org/2000/09/xmldsig#" elementFormDefault="qualified">
    <xs:element name="Signature"><xs:complexType><xs:sequence>
      <xs:element name="SignedInfo"><xs:complexType><xs:sequence>
        <xs:element name="CanonicalizationMethod"><xs:complexType>)" +
                                      alg + R"(</xs:complexType></xs:element>
        <xs:element name="SignatureMethod"><xs:complexType>)" +
                                      alg + R"(</xs:complexType></xs:element>
        <xs:element name="Reference"><xs:complexType><xs:sequence>
          <xs:element name="Transforms"><xs:complexType><xs:sequence>
            <xs:element name="Transform" maxOccurs="2"><xs:complexType>)" +
                                      alg + R"(</xs:complexType></xs:element>
          </xs:sequence></xs:complexType></xs:element>
          <xs:element name="DigestMethod"><xs:complexType>)" +
                                      alg + R"(</xs:complexType></xs:element>
          <xs:element name="DigestValue" type="xs:base64Binary"/></xs:sequence>
          <xs:attribute name="URI" type="xs:anyURI"/></xs:complexType></xs:element>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="SignatureValue" type="xs:base64Binary"/>
      <xs:element name="KeyInfo"><xs:complexType><xs:sequence><xs:element name="X509Data"><xs:complexType>
        <xs:sequence><xs:element name="X509Certificate" type="xs:base64Binary"/></xs:sequence>
      </xs:complexType></xs:element></xs:sequence></xs:complexType></xs:element>
    </xs:sequence></xs:complexType></xs:element></xs:schema>)");
  t::WriteBytes(work_ / "cfe.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
      xmlns:ds="http://www.w3.org/2000/09/xmldsig#">
    <xs:import namespace="http://www.w3.org/2000/09/xmldsig#" schemaLocation="ds.xsd"/>
    <xs:element name="CFe"><xs:complexType><xs:sequence>
      <xs:element name="infCFe"><xs:complexType><xs:sequence><xs:element name="v" type="xs:string"/></xs:sequence>
        <xs:attribute name="Id" type="xs:ID"/></xs:complexType></xs:element>
      <xs:element ref="ds:Signature"/></xs:sequence></xs:complexType></xs:element></xs:schema>)");
  std::string signedCFe = "<CFe><infCFe Id=\"CFe1\"><v>Açúcar</v></infCFe>" + SignatureTemplate("CFe1") + "</CFe>";
  const auto prefixed = [](std::string text) {
    for (std::size_t at = 0; (at = text.find('<', at)) != std::string::npos; ++at) {
      const std::size_t name = text[at + 1] == '/' ? at + 2 : at + 1;
      if (text.compare(name, 3, "CFe") != 0 && text.compare(name, 6, "infCFe") != 0 &&
          text.compare(name, 1, "v") != 0) {
        text.insert(name, "ds:");
      }
    }
    const std::string plain = "xmlns=\"http://www.w3.org/2000/09/xmldsig#\"";
    return text.replace(text.find(plain), plain.size(), "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"");
  };
  signedCFe = prefixed(signedCFe);
  ext_->AssinarXml(signedCFe);
  ASSERT_TRUE(Verifies(signedCFe, "infCFe")) << signedCFe << "\n" << lastOutput_;
  SetHostFolder(work_.path().string() + "/");
  for (const char* prefixes : {"0", "1"}) {
    t::WriteBytes(work_ / "cfe.ini",
                  std::string("[T]\nXsdFile=cfe.xsd\nXSDElementName=CFe\nUseNamespacePrefixes=") + prefixes + "\n");
    TzelXSDDataset dataset((work_ / "cfe.ini").string(), "t", true);
    dataset.LoadFromXMLContent(signedCFe);
    const std::string out = dataset.AsXML();
    EXPECT_THAT(out, HasSubstr("<ds:SignedInfo>")) << out;
    EXPECT_TRUE(Verifies(out, "infCFe")) << "prefixes " << prefixes << "\n" << out << "\n" << lastOutput_;
  }
  SetHostFolder("");
}

using zel::test::OpenWatch;

// The store's listing is kept while its folder and files are unchanged, and
// the key stays loaded (in memory only) while its files are unchanged and the
// same secret is given: a second signature opens neither the folder nor any
// file of it. A changed file is read again; a wrong secret is still refused.
TEST_F(XmlExtensionTest, ScansTheStoreOnceAndKeepsTheKeyWhileItsFilesAreUnchanged) {
  // Files a second old: a file changed just before it was read could change
  // again with the same times, and its key is not kept.
  zel::test::StampTimes old(false, 1000000000);
  std::string xml = NFe();
  ext_->AssinarXml(xml);
  ASSERT_TRUE(Verifies(xml)) << lastOutput_;

  OpenWatch watch;
  watch.Add(store_.path());
  watch.Add(store_.path() / "empresa.key");
  xml = NFe();
  ext_->AssinarXml(xml);
  EXPECT_TRUE(Verifies(xml)) << lastOutput_;
  EXPECT_EQ(watch.Take(), (std::map<std::string, int>{}));

  ext_->SetPinCode("senha-errada");
  xml = NFe();
  EXPECT_THROW(ext_->AssinarXml(xml), EzelSignatureException);
  ext_->SetPinCode(kKeyFilePassword);
  watch.Take();

  // A renewed certificate with a new key in the same files, chosen again.
  t::Cert renewed = AddToFolder(store_.path(), "empresa", "Empresa Teste:11222333000181", 8);
  ext_->GetNomeCertificado().SetText(SubjectOf("Empresa Teste:11222333000181"));
  watch.Take();
  xml = NFe();
  ext_->AssinarXml(xml);
  EXPECT_TRUE(Verifies(xml)) << lastOutput_;
  EXPECT_THAT(xml, HasSubstr("<X509Certificate>" + Base64Der(renewed.get()) + "</X509Certificate>"));
  EXPECT_EQ(watch.Take()["empresa.key"], 1);
}

// Signing costs no listing however many certificates the folder holds: with
// 64 more certificates a second signature, by Id too (which asks the key's
// place in the store), opens nothing in the folder. A file added, removed or
// rewritten in place shows in the next listing.
TEST_F(XmlExtensionTest, TheStoreListingIsKeptUntilItsFolderChanges) {
  zel::test::StampTimes old(false, 1000000000);
  for (int i = 0; i < 64; ++i) {
    const std::string name = "Outra " + std::to_string(i);
    t::WriteBytes(store_.path() / ("outra" + std::to_string(i) + ".crt"),
                  t::CertPem(t::MakeCert({name, 100 + i}, ownKey_.get(), ca_.get(), caKey_.get()).get()));
  }
  std::string xml = NFe();
  ext_->AssinarXml(xml);
  ASSERT_TRUE(Verifies(xml)) << lastOutput_;

  OpenWatch watch;
  watch.Add(store_.path());
  for (const auto& entry : std::filesystem::directory_iterator(store_.path())) watch.Add(entry.path());
  watch.Take();  // this listing's own open
  // By Id the place of the key in the store is asked: the kept listing.
  const std::string byId = "<NFe xmlns=\"" + kNfeNs + "\"><infNFe Id=\"NFe9\"><v>1</v></infNFe>" +
                           SignatureTemplate("NFe9", "S9") + "</NFe>";
  for (int round = 0; round < 3; ++round) {
    xml = NFe();
    ext_->AssinarXml(xml);
    EXPECT_TRUE(Verifies(xml)) << lastOutput_;
    xml = byId;
    ext_->AssinarXml(xml, "S9");
    EXPECT_TRUE(Verifies(xml, kNfeNs + ":infNFe", "S9")) << lastOutput_;
  }
  EXPECT_EQ(watch.Take(), (std::map<std::string, int>{}));

  const auto listed = [&] {
    TStringList list;
    ext_->ListarCertificados(&list);
    return list.Count();
  };
  EXPECT_EQ(listed(), 65);
  t::WriteBytes(store_.path() / "nova.crt",
                t::CertPem(t::MakeCert({"Nova", 300}, ownKey_.get(), ca_.get(), caKey_.get()).get()));
  EXPECT_EQ(listed(), 66);
  std::filesystem::remove(store_.path() / "outra0.crt");
  std::filesystem::remove(store_.path() / "outra1.crt");
  EXPECT_EQ(listed(), 64);
  // Rewritten in place: the same file (inode), another certificate.
  struct stat before {};
  ASSERT_EQ(stat((store_.path() / "nova.crt").c_str(), &before), 0);
  {
    std::ofstream out(store_.path() / "nova.crt", std::ios::binary | std::ios::trunc);
    out << t::CertPem(t::MakeCert({"Renomeada", 301}, ownKey_.get(), ca_.get(), caKey_.get()).get());
  }
  struct stat after {};
  stat((store_.path() / "nova.crt").c_str(), &after);
  ASSERT_EQ(after.st_ino, before.st_ino);
  TStringList list;
  ext_->ListarCertificados(&list);
  EXPECT_THAT(list.Text(), HasSubstr("CN=Renomeada, O=ICP-Teste, C=BR"));
  EXPECT_THAT(list.Text(), Not(HasSubstr("CN=Nova,")));
}

// A certificate renewed with the same key (only its file replaced, a new
// serial) while the holder keeps its lookup: the next signature carries the
// certificate the store holds now, by either form of AssinarXml, as it uses
// the key the store holds now.
TEST_F(XmlExtensionTest, ACertificateRenewedWithTheSameKeyIsTheOneEmbedded) {
  // Files a second old, as a renewal long after the key was read.
  zel::test::StampTimes old(false, 1000000000);
  const std::string byId = "<NFe xmlns=\"" + kNfeNs + "\"><infNFe Id=\"NFe9\"><v>1</v></infNFe>" +
                           SignatureTemplate("NFe9", "S9") + "</NFe>";
  std::string xml = NFe();
  ext_->AssinarXml(xml);
  EXPECT_THAT(xml, HasSubstr("<X509Certificate>" + Base64Der(own_.get()) + "</X509Certificate>"));

  t::Cert reissued =
      t::MakeCert({"Empresa Teste:11222333000181", 9, -86400L, 365L * 86400}, ownKey_.get(), ca_.get(), caKey_.get());
  t::ReplaceFile(store_.path() / "empresa.crt", t::CertPem(reissued.get()));
  for (bool withId : {false, true}) {
    xml = withId ? byId : NFe();
    if (withId) {
      ext_->AssinarXml(xml, "S9");
    } else {
      ext_->AssinarXml(xml);
    }
    EXPECT_TRUE(Verifies(xml, kNfeNs + ":infNFe", withId ? "S9" : "")) << lastOutput_;
    EXPECT_THAT(xml, HasSubstr("<X509Certificate>" + Base64Der(reissued.get()) + "</X509Certificate>")) << withId;
    EXPECT_THAT(xml, Not(HasSubstr(Base64Der(own_.get())))) << withId;
    EXPECT_EQ(xml.find("<X509Certificate>"), xml.rfind("<X509Certificate>")) << "one certificate only";
  }
}

// Key files dated ahead of the clock (a till whose clock was stepped back,
// a share whose server runs ahead): the key is kept once their stamps have
// been seen unchanged for longer than their times' granularity, and a
// renewal is still taken by the next signature.
TEST_F(XmlExtensionTest, KeepsTheKeyOfFilesDatedAheadOfTheClock) {
  const struct Row {
    bool whole_seconds;
    long long passed_ns;
  } rows[] = {{false, 50000000}, {true, 2500000000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.whole_seconds);
    zel::test::StampTimes ahead(row.whole_seconds, -3600LL * 1000000000);
    std::string xml = NFe();
    ext_->AssinarXml(xml);
    ASSERT_TRUE(Verifies(xml)) << lastOutput_;
    ahead.Pass(row.passed_ns);
    xml = NFe();
    ext_->AssinarXml(xml);
    ASSERT_TRUE(Verifies(xml)) << lastOutput_;

    OpenWatch watch;
    watch.Add(store_.path() / "empresa.key");
    for (int i = 0; i < 2; ++i) {
      xml = NFe();
      ext_->AssinarXml(xml);
      EXPECT_TRUE(Verifies(xml)) << lastOutput_;
    }
    EXPECT_EQ(watch.Take(), (std::map<std::string, int>{}));

    t::Cert renewed = AddToFolder(store_.path(), "empresa", "Empresa Teste:11222333000181", row.whole_seconds ? 9 : 8);
    ext_->GetNomeCertificado().SetText(SubjectOf("Empresa Teste:11222333000181"));
    xml = NFe();
    ext_->AssinarXml(xml);
    EXPECT_TRUE(Verifies(xml)) << lastOutput_;
    EXPECT_THAT(xml, HasSubstr("<X509Certificate>" + Base64Der(renewed.get()) + "</X509Certificate>"));
    EXPECT_EQ(watch.Take()["empresa.key"], 1);
  }
}

// Renewal under a running process, with no failed try in between: the
// renewed pair replaces both files under the same password and the next
// signature carries the renewed certificate, also for a holder that looked
// up the old one (same name); then only the certificate is replaced (same
// key, new serial) and the next signature carries it; a certificate of
// another name put beside the key is refused to a holder that chose the
// first; then only the key is replaced, and the signer refuses.
TEST_F(XmlExtensionTest, RenewedFilesAreTakenByTheNextSignature) {
  // Files a second old, as a renewal long after the key was read: their
  // stamps alone tell the renewal.
  zel::test::StampTimes old(false, 1000000000);
  TzelXmlSigner signer;  // no certificate data: the key's own certificate goes in
  signer.SetRSAKey(ext_->GetHashCertificado());
  signer.SetProviderName(ext_->GetProviderName());
  signer.SetSecretProvider([](const std::string&) { return kKeyFilePassword; });
  const auto signedWith = [&](X509* aCert) {
    for (bool byHolder : {false, true}) {
      std::string xml = NFe();
      if (byHolder) {
        ext_->AssinarXml(xml);
      } else {
        signer.SignXML(xml);
      }
      EXPECT_TRUE(Verifies(xml)) << lastOutput_;
      EXPECT_THAT(xml, HasSubstr("<X509Certificate>" + Base64Der(aCert) + "</X509Certificate>")) << byHolder;
    }
  };
  signedWith(own_.get());

  t::Key renewedKey = t::NewRsaKey();
  t::Cert renewed = t::MakeCert({"Empresa Teste:11222333000181", 8, -86400L, 365L * 86400}, renewedKey.get(), ca_.get(),
                                caKey_.get());
  t::ReplaceFile(store_.path() / "empresa.crt", t::CertPem(renewed.get()));
  t::ReplaceFile(store_.path() / "empresa.key", t::EncryptedKeyPem(renewedKey.get(), kKeyFilePassword));
  signedWith(renewed.get());

  t::Cert reissued = t::MakeCert({"Empresa Teste:11222333000181", 9, -86400L, 365L * 86400}, renewedKey.get(),
                                 ca_.get(), caKey_.get());
  t::ReplaceFile(store_.path() / "empresa.crt", t::CertPem(reissued.get()));
  signedWith(reissued.get());

  t::Cert another = t::MakeCert({"Outra Empresa:99888777000166", 10, -86400L, 365L * 86400}, renewedKey.get(),
                                ca_.get(), caKey_.get());
  t::ReplaceFile(store_.path() / "empresa.crt", t::CertPem(another.get()));
  std::string xml = NFe();
  EXPECT_THROW_MSG(ext_->AssinarXml(xml), EzelSignatureException,
                   "O certificado \"Outra Empresa:99888777000166\" que acompanha a chave não é o escolhido "
                   "(\"Empresa Teste:11222333000181\"): escolha o certificado de novo.");
  EXPECT_EQ(xml, NFe());
  t::ReplaceFile(store_.path() / "empresa.crt", t::CertPem(reissued.get()));

  const std::string refusal = "A chave privada não corresponde ao certificado \"Empresa Teste:11222333000181\".";
  t::Key stray = t::NewRsaKey();
  t::ReplaceFile(store_.path() / "empresa.key", t::EncryptedKeyPem(stray.get(), kKeyFilePassword));
  xml = NFe();
  try {
    signer.SignXML(xml);
    FAIL() << "signed with a key of no certificate";
  } catch (const EzelSignatureException& e) {
    EXPECT_THAT(e.what(), HasSubstr(refusal));
  }
}

// The signer's pruning of KeyInfo, on documents given as they are.
class PruneProbe : public TzelXmlSigner {
 public:
  using TzelXmlSigner::CleanSignaturesByCertData;
  using TzelXmlSigner::CleanSignaturesByRSAIndex;
  using TzelXmlSigner::DocumentXml;
  using TzelXmlSigner::GetRSAIndex;
  using TzelXmlSigner::LoadDocument;
};

std::string KeyInfoDoc(const std::vector<std::string>& aEntries) {
  std::string xml = "<d><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"S\"><KeyInfo>";
  for (const std::string& e : aEntries) xml += "<X509Data>" + e + "</X509Data>";
  return xml + "</KeyInfo></Signature></d>";
}

std::string Cert(const std::string& aData) { return "<X509Certificate>" + aData + "</X509Certificate>"; }

TEST(XmlSignerPrune, KeepsTheSignersEntryByCertificateData) {
  const std::string own = "MIIBown", a = "MIIBaaa", b = "MIIBbbb";
  const std::string spacedOwn = "<X509Certificate>\n  MIIB own\t</X509Certificate>";
  const std::string name = "<X509SubjectName>CN=x</X509SubjectName>";
  struct Row {
    std::vector<std::string> before;
    std::vector<std::string> after;
  } rows[] = {
      {{Cert(a), Cert(own), Cert(b)}, {Cert(own)}},
      {{Cert(a)}, {Cert(a)}},                 // a single entry is never pruned
      {{Cert(own), Cert(own)}, {Cert(own)}},  // the first of two copies
      {{spacedOwn, Cert(a)}, {spacedOwn}},    // blanks do not count
      {{Cert(a), name, Cert(own)}, {name, Cert(own)}},
      {{Cert(a), Cert(b)}, {}},
      {{Cert(own) + Cert(a), Cert(own)}, {}},  // a mixed entry goes, and then the copy
  };
  for (const Row& row : rows) {
    PruneProbe probe;
    probe.SetCertificateData(own);
    probe.LoadDocument(KeyInfoDoc(row.before));
    probe.CleanSignaturesByCertData();
    std::string expected = KeyInfoDoc(row.after);
    if (row.after.empty()) {
      expected = "<d><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"S\"><KeyInfo/></Signature></d>";
    }
    EXPECT_EQ(probe.DocumentXml(), expected + "\n") << KeyInfoDoc(row.before);
  }
}

TEST(XmlSignerText, ClearXmlBlanksControlAndLatinCharacters) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"a\tb", "a b"},           {"maçãs", "ma  s"}, {"maçã", "ma ã"}, {"a\r\nb", "ab"},
      {"x\x01y\x7f", "x y\x7f"}, {"ç", "ç"},         {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(TzelXmlSigner::ClearXml(row.in), row.out) << row.in;
}

TEST_F(SignerFixture, PruneByPlaceOfTheSigningKeyInTheStore) {
  AddToFolder(store_.path(), "a", "Primeiro", 1);
  AddToFolder(store_.path(), "b", "Segundo", 2);
  AddToFolder(store_.path(), "c", "Terceiro", 3);
  std::vector<TStoredCertificate> store = OpenCertStore(2);
  ASSERT_EQ(store.size(), 3u);
  const std::string entries = Cert("1") + "</X509Data><X509Data>" + Cert("2") + "</X509Data><X509Data>" + Cert("3");
  struct Row {
    std::string rsaKey;
    std::string after;
  } rows[] = {
      {store[1].container, KeyInfoDoc({Cert("2")})},
      {store[2].container, KeyInfoDoc({Cert("3")})},
      {"/nenhuma/chave.key", KeyInfoDoc({Cert("1"), Cert("2"), Cert("3")})},
      {"", KeyInfoDoc({Cert("1"), Cert("2"), Cert("3")})},
  };
  for (const Row& row : rows) {
    PruneProbe probe;
    probe.SetCurrentStore(2);
    probe.SetRSAKey(row.rsaKey);
    probe.LoadDocument(KeyInfoDoc({entries}));
    probe.CleanSignaturesByRSAIndex("S");
    EXPECT_EQ(probe.DocumentXml(), row.after + "\n") << row.rsaKey;
  }
}

TEST_F(SignerFixture, StoreLocations) {
  AddToFolder(machine_.path(), "m", "Na Maquina", 1);
  AddToFolder(store_.path(), "u", "Do Usuario", 2);
  AddToFolder(store_.path(), "s", "Sem Chave", 3, nullptr, 365L * 86400, false);
  EXPECT_TRUE(OpenCertStore(0).empty());
  ASSERT_EQ(OpenCertStore(1).size(), 1u);
  EXPECT_EQ(OpenCertStore(1)[0].subject, SubjectOf("Na Maquina"));
  EXPECT_EQ(OpenCertStore(2).size(), 2u);
  try {
    OpenCertStore(3);
    FAIL();
  } catch (const EzelCertStoreException& e) {
    EXPECT_THAT(e.what(), HasSubstr("Active Directory (3) não é suportado"));
  }
  EXPECT_THROW(OpenCertStore(4), EzelCertStoreException);  // no PKCS#11 module

  TzelXmlSigner signer;
  signer.SetCurrentStore(1);
  try {
    signer.SetCurrentStore(3);
    FAIL();
  } catch (const EzelCertStoreException& e) {
    EXPECT_STREQ(e.what(), "CertStore Open failed, 3");
    EXPECT_THAT(zel::test::CauseOf(e), HasSubstr("Active Directory (3) não é suportado"));
  }
  EXPECT_EQ(signer.GetCurrentStore(), 1);

  TzelCertificateHolder holder;
  TStringList list;
  holder.ListarCertificados(&list);
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"[ERROR] " + SubjectOf("Sem Chave"), SubjectOf("Do Usuario")}));
  EXPECT_THROW(holder.ListarCertificados(nullptr), EzelCheckParams);
  holder.SetPinCode(kKeyFilePassword);  // opens u.key, which goes with it
  EXPECT_TRUE(holder.RemoverCertificado(" " + SubjectOf("Do Usuario") + " "));
  EXPECT_FALSE(holder.RemoverCertificado(SubjectOf("Do Usuario")));
  EXPECT_EQ(OpenCertStore(2).size(), 1u);
}

// A key file belongs to a certificate only when its public key matches: a
// CA certificate beside a taxpayer's PKCS#12 (certificate encrypted, as
// OpenSSL writes it) is listed without a key, and removing it never takes
// the taxpayer's key. A key that shows no public part without its password
// goes with a certificate only when the password opens it and it matches.
TEST_F(SignerFixture, RemovingACertificateNeverTakesAnothersKey) {
  t::Key lojaKey = t::NewRsaKey();
  t::Cert loja = t::MakeCert({"Loja", 21}, lojaKey.get(), ca_.get(), caKey_.get());
  t::WriteBytes(store_.path() / "loja.p12", t::Pkcs12(lojaKey.get(), loja.get(), nullptr, kKeyFilePassword));
  t::Key raizKey = t::NewRsaKey();
  t::Cert raiz = t::MakeCert({"AC Raiz Teste", 22, -3600, 365L * 86400, true}, raizKey.get());
  t::WriteBytes(store_.path() / "loja.pem", t::CertPem(raiz.get()));
  // x.crt beside the key of another certificate; y.crt beside its own.
  t::Key outraKey = t::NewRsaKey();
  t::Key xKey = t::NewRsaKey();
  t::Cert x = t::MakeCert({"Certificado X", 23}, xKey.get(), ca_.get(), caKey_.get());
  t::WriteBytes(store_.path() / "x.crt", t::CertPem(x.get()));
  t::WriteBytes(store_.path() / "x.key", t::EncryptedKeyPem(outraKey.get(), kKeyFilePassword));
  t::Key yKey = t::NewRsaKey();
  t::Cert y = t::MakeCert({"Certificado Y", 24}, yKey.get(), ca_.get(), caKey_.get());
  t::WriteBytes(store_.path() / "y.crt", t::CertPem(y.get()));
  t::WriteBytes(store_.path() / "y.key", t::EncryptedKeyPem(yKey.get(), kKeyFilePassword));

  TzelCertificateHolder holder;
  TStringList list;
  holder.ListarCertificados(&list);
  EXPECT_NE(std::find(list.Lines().begin(), list.Lines().end(), "[ERROR] " + SubjectOf("AC Raiz Teste")),
            list.Lines().end())
      << "the CA has no key";
  EXPECT_TRUE(holder.RemoverCertificado(SubjectOf("AC Raiz Teste")));
  EXPECT_TRUE(std::filesystem::exists(store_.path() / "loja.p12")) << "the taxpayer's key stays";
  EXPECT_FALSE(std::filesystem::exists(store_.path() / "loja.pem"));

  holder.SetPinCode(kKeyFilePassword);
  EXPECT_TRUE(holder.RemoverCertificado(SubjectOf("Certificado X")));
  EXPECT_FALSE(std::filesystem::exists(store_.path() / "x.crt"));
  EXPECT_TRUE(std::filesystem::exists(store_.path() / "x.key")) << "another certificate's key stays";
  EXPECT_TRUE(holder.RemoverCertificado(SubjectOf("Certificado Y")));
  EXPECT_FALSE(std::filesystem::exists(store_.path() / "y.crt"));
  EXPECT_FALSE(std::filesystem::exists(store_.path() / "y.key")) << "its own key goes with it";
}

// A certificate goes with its key: removing it takes the companion key files
// too, and a key file that shows its certificate lists it once, not twice.
TEST_F(SignerFixture, RemovalTakesTheKeyAndCompanionsListOnce) {
  t::Key key;
  t::Cert cert = AddToFolder(store_.path(), "empresa", "Com Pkcs12", 5, &key);
  t::WriteBytes(store_.path() / "empresa.p12", t::Pkcs12(key.get(), cert.get(), nullptr, kKeyFilePassword, -1));
  t::Key soloKey = t::NewRsaKey();
  t::Cert solo = t::MakeCert({"So Pkcs12", 6}, soloKey.get(), ca_.get(), caKey_.get());
  t::WriteBytes(store_.path() / "solo.pfx", t::Pkcs12(soloKey.get(), solo.get(), nullptr, kKeyFilePassword, -1));
  AddToFolder(store_.path(), "outro", "Outro", 7);

  TzelCertificateHolder holder;
  TStringList list;
  holder.ListarCertificados(&list);
  EXPECT_EQ(list.Lines(),
            (std::vector<std::string>{SubjectOf("Com Pkcs12"), SubjectOf("Outro"), SubjectOf("So Pkcs12")}));

  // The encrypted .key shows nothing without its password: the PIN opens it.
  holder.SetPinCode(kKeyFilePassword);
  EXPECT_TRUE(holder.RemoverCertificado(SubjectOf("Com Pkcs12")));
  EXPECT_TRUE(holder.RemoverCertificado(SubjectOf("So Pkcs12")));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(store_.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"outro.crt", "outro.key"}));
}

// A PKCS#12 file that tells nothing of its key without the password: the
// certificate bag encrypted and a key id of four bytes (not a SHA-1), as
// some exporting programs write it.
std::string Pkcs12ComIdCurto(EVP_PKEY* aKey, X509* aCert, const std::string& aPassword) {
  const unsigned char id[] = {1, 2, 3, 4};
  STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
  STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
  STACK_OF(PKCS7)* safes = nullptr;
  PKCS12_SAFEBAG* certBag = PKCS12_add_cert(&certBags, aCert);
  PKCS12_SAFEBAG* keyBag = PKCS12_add_key(&keyBags, aKey, 0, PKCS12_DEFAULT_ITER, NID_aes_256_cbc, aPassword.c_str());
  t::Check(certBag != nullptr && keyBag != nullptr &&
               PKCS12_add_localkeyid(certBag, const_cast<unsigned char*>(id), 4) &&
               PKCS12_add_localkeyid(keyBag, const_cast<unsigned char*>(id), 4) &&
               PKCS12_add_safe(&safes, certBags, NID_aes_256_cbc, PKCS12_DEFAULT_ITER, aPassword.c_str()) &&
               PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr),
           "PKCS12 bags");
  PKCS12* p12 = PKCS12_add_safes(safes, 0);
  t::Check(p12 != nullptr && PKCS12_set_mac(p12, aPassword.c_str(), -1, nullptr, 0, PKCS12_DEFAULT_ITER, nullptr),
           "PKCS12_add_safes");
  sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
  sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
  sk_PKCS7_pop_free(safes, PKCS7_free);
  BIO* bio = BIO_new(BIO_s_mem());
  i2d_PKCS12_bio(bio, p12);
  PKCS12_free(p12);
  return t::BioText(bio);
}

// Removal never reports success leaving a key behind. A key file paired with
// the certificate by name only goes with it when it is its own key (read as
// it is when stored without a password, opened with the PinCode otherwise),
// stays when it is another certificate's, and one that cannot be opened
// makes the removal fail before any file is deleted.
TEST_F(SignerFixture, RemovalNeverReportsSuccessLeavingAKey) {
  t::Key propria = t::NewRsaKey();
  t::Key outra = t::NewRsaKey();
  t::Cert cert = t::MakeCert({"Removido", 31}, propria.get(), ca_.get(), caKey_.get());
  enum Fim { kAmbosSaem, kChaveFica, kFalha };
  const struct {
    const char* caso;
    std::string chave;
    const char* arquivo;
    std::string pin;
    Fim fim;
  } casos[] = {
      {"own key, wrong PinCode", t::EncryptedKeyPem(propria.get(), kKeyFilePassword), "r.key", "errado", kFalha},
      {"own key, no PinCode", t::EncryptedKeyPem(propria.get(), kKeyFilePassword), "r.key", "", kFalha},
      {"own key, its PinCode", t::EncryptedKeyPem(propria.get(), kKeyFilePassword), "r.key", kKeyFilePassword,
       kAmbosSaem},
      {"own key without password, PEM", t::ClearKeyPem(propria.get()), "r.key", "", kAmbosSaem},
      {"own key without password, DER", t::ClearKeyDer(propria.get()), "r.key", "errado", kAmbosSaem},
      {"another's key without password", t::ClearKeyPem(outra.get()), "r.key", "", kChaveFica},
      {"another's key, opened by the PinCode", t::EncryptedKeyDer(outra.get(), kKeyFilePassword), "r.key",
       kKeyFilePassword, kChaveFica},
      {"not a key at all", "-----BEGIN PRIVATE KEY-----\nlixo\n-----END PRIVATE KEY-----\n", "r.key", "", kFalha},
      {"another's key in a PKCS#12 that shows nothing", Pkcs12ComIdCurto(outra.get(), cert.get(), kKeyFilePassword),
       "r.p12", kKeyFilePassword, kChaveFica},
      {"the same PKCS#12, wrong PinCode", Pkcs12ComIdCurto(outra.get(), cert.get(), kKeyFilePassword), "r.p12",
       "errado", kFalha},
      {"own key in a PKCS#12 that shows nothing", Pkcs12ComIdCurto(propria.get(), cert.get(), kKeyFilePassword),
       "r.p12", kKeyFilePassword, kAmbosSaem},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    std::filesystem::remove_all(store_.path());
    std::filesystem::create_directories(store_.path());
    t::WriteBytes(store_.path() / "r.crt", t::CertPem(cert.get()));
    t::WriteBytes(store_.path() / c.arquivo, c.chave);
    TzelCertificateHolder holder;
    holder.SetPinCode(c.pin);
    if (c.fim == kFalha) {
      try {
        holder.RemoverCertificado(SubjectOf("Removido"));
        ADD_FAILURE() << "removed without telling whose the key is";
      } catch (const EzelCertStoreException& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.arquivo));
        if (!c.pin.empty()) {
          EXPECT_THAT(e.what(), Not(HasSubstr(c.pin)));
        }
      }
    } else {
      EXPECT_TRUE(holder.RemoverCertificado(SubjectOf("Removido")));
    }
    EXPECT_EQ(std::filesystem::exists(store_.path() / "r.crt"), c.fim == kFalha);
    EXPECT_EQ(std::filesystem::exists(store_.path() / c.arquivo), c.fim != kAmbosSaem);
  }
}

// Every certificate of the name goes, a renewed one with its key too; one
// key among them that cannot be opened keeps them all.
TEST_F(SignerFixture, RemovalTakesEveryCertificateOfTheNameOrNone) {
  t::Key antiga;
  AddToFolder(store_.path(), "antigo", "Renovado", 41, &antiga);
  t::Key nova = t::NewRsaKey();
  t::Cert renovado = t::MakeCert({"Renovado", 42}, nova.get(), ca_.get(), caKey_.get());
  t::WriteBytes(store_.path() / "novo.crt", t::CertPem(renovado.get()));
  t::WriteBytes(store_.path() / "novo.key", t::EncryptedKeyPem(nova.get(), "outra senha"));
  TzelCertificateHolder holder;
  TStringList list;
  holder.ListarCertificados(&list);
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{SubjectOf("Renovado"), SubjectOf("Renovado")}));
  holder.SetPinCode(kKeyFilePassword);
  EXPECT_THROW(holder.RemoverCertificado(SubjectOf("Renovado")), EzelCertStoreException);
  for (const char* f : {"antigo.crt", "antigo.key", "novo.crt", "novo.key"}) {
    EXPECT_TRUE(std::filesystem::exists(store_.path() / f)) << f;
  }
  t::WriteBytes(store_.path() / "novo.key", t::EncryptedKeyPem(nova.get(), kKeyFilePassword));
  EXPECT_TRUE(holder.RemoverCertificado(SubjectOf("Renovado")));
  EXPECT_TRUE(std::filesystem::is_empty(store_.path()));
}

// A smart card chosen before its PKCS#11 module is set: the whole
// configuration is read, and the store says what to set when first used.
TEST_F(SignerFixture, SmartCardWithoutModuleLoadsEveryValue) {
  std::filesystem::path file = work_ / "cartao.ini";
  {
    zel::ini::TIniFile ini(file.string());
    ini.WriteString("NFE", "TipoCertificado", "SmartCard");
    ini.WriteString("NFE", "NomeCertificado", SubjectOf("Empresa A3:11222333000181"));
    ini.WriteString("NFE", "Repositorio", "SMART_CARD_USER_STORE");
    ini.WriteString("NFE", "DiretorioTemplates", "modelos");
    ini.WriteString("NFE", "PINCODE", TzelCriptografia::Encrypt("9876"));
    ini.UpdateFile();
  }
  zel::ini::TIniFile ini(file.string());
  TzelXMLExtension ext;
  ext.SetConfigINI(&ini);
  ext.SetSectionINI("NFE");
  EXPECT_NO_THROW(ext.LoadConfig());
  EXPECT_EQ(ext.GetPinCode(), "9876");
  EXPECT_EQ(ext.GetTipoCertificado(), ckSmartCard);
  EXPECT_EQ(ext.GetCurrentStore(), 4);
  EXPECT_EQ(ext.Signer().GetCurrentStore(), 4);
  EXPECT_EQ(ext.GetDiretorioTemplates(), "modelos/");
  const std::string what =
      "Nenhum módulo PKCS#11 configurado para o repositório do cartão (4): defina ZEL_PKCS11_MODULE.";
  TStringList list;
  for (const std::function<void()>& use :
       std::vector<std::function<void()>>{[&] { ext.ListarCertificados(&list); }, [&] { ext.UpdateCertificate(); }}) {
    try {
      use();
      ADD_FAILURE() << "no exception";
    } catch (const EzelCertStoreException& e) {
      EXPECT_EQ(std::string(e.what()), what);
    }
  }
}

// "\Templates" and "\Esquemas", the defaults, name folders of the host
// folder, never the root of the file system.
TEST_F(SignerFixture, DefaultFoldersAreTheHostFolders) {
  const std::string host = (work_ / "host").string() + "/";
  std::filesystem::create_directories(host + "Templates");
  std::filesystem::create_directories(host + "Esquemas");
  SetHostFolder(host);
  std::filesystem::path file = work_ / "padrao.ini";
  {
    zel::ini::TIniFile ini(file.string());
    ini.WriteString("NFE", "NomeCertificado", "");
    ini.UpdateFile();
  }
  zel::ini::TIniFile ini(file.string());
  TzelXMLExtension ext;
  ext.SetConfigINI(&ini);
  ext.SetSectionINI("NFE");
  ext.LoadConfig();
  EXPECT_EQ(ext.GetDiretorioTemplates(), host + "Templates/");
  EXPECT_EQ(ext.GetDiretorioEsquemas(), host + "Esquemas/");
  std::filesystem::remove_all(host + "Templates");
  std::filesystem::remove_all(host + "Esquemas");
  ext.LoadConfig();
  EXPECT_EQ(ext.GetDiretorioTemplates(), host + "Templates/");
  EXPECT_EQ(ext.GetDiretorioEsquemas(), host + "Esquemas");
  SetHostFolder("");
}

TEST_F(SignerFixture, SubjectLookups) {
  AddToFolder(store_.path(), "a1", "Duplicado", 11);
  t::Cert second = AddToFolder(store_.path(), "a2", "Duplicado", 12);
  TzelCertificateHolder holder;

  holder.GetNomeCertificado().SetText(SubjectOf("Duplicado") + "\r\n");
  EXPECT_EQ(holder.GetCertData(), Base64Der(second.get()));  // the last one wins
  EXPECT_EQ(holder.GetHashCertificado(), (store_.path() / "a2.key").string());
  EXPECT_EQ(holder.GetProviderName(), "zel:pkcs8");

  try {
    holder.GetNomeCertificado().SetText("CN=Ninguem, C=BR");
    FAIL();
  } catch (const EzelCertStoreException& e) {
    EXPECT_STREQ(e.what(), "O certificado: CN=Ninguem, C=BR\r\n não foi encontrado. Talvez o nome esteja incorreto.");
  }
  EXPECT_EQ(holder.GetCertData(), Base64Der(second.get()));

  holder.GetNomeCertificado().SetText("");  // nothing raised, earlier data kept
  EXPECT_EQ(holder.GetCertData(), Base64Der(second.get()));
  EXPECT_THROW(holder.CheckConfig(), EzelCheckParams);
}

TEST_F(SignerFixture, ExpiryChecks) {
  AddToFolder(store_.path(), "velho", "Vencido", 21, nullptr, -3600);
  AddToFolder(store_.path(), "novo", "Valido", 22);
  TzelCertificateHolder holder;
  holder.GetNomeCertificado().SetText(SubjectOf("Vencido"));
  try {
    holder.CheckCertificate();
    FAIL();
  } catch (const EzelCertStoreException& e) {
    EXPECT_THAT(e.what(), StartsWith("Erro ao buscar Certificado [" + SubjectOf("Vencido") +
                                     "\r\n] \r\nCertificado vencido em: "));
  }
  double expiry = holder.GetVencimentoCertificado();
  double now = static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0;
  EXPECT_LT(expiry, now + 1);
  EXPECT_GT(expiry, now - 1);

  holder.GetNomeCertificado().SetText(SubjectOf("Valido"));
  EXPECT_NO_THROW(holder.CheckCertificate());
  std::filesystem::remove(store_.path() / "novo.crt");
  EXPECT_EQ(holder.GetVencimentoCertificado(), -1);  // gone, but found before

  TzelCertificateHolder empty;
  empty.SetOnCheckCertificate([](std::string& aName) { aName = SubjectOf("Valido2"); });
  EXPECT_THROW(empty.CheckCertificate(), EzelCertStoreException);
}

TEST_F(SignerFixture, ConfigurationRoundTrips) {
  AddToFolder(store_.path(), "empresa", "Empresa Config", 31);
  std::filesystem::path file = work_ / "gov.ini";
  {
    TzelCertificateHolder fresh;  // never assigned: searches the user's store, saves MEMORY_STORE
    zel::ini::TIniFile ini(file.string());
    fresh.SetConfigINI(&ini);
    fresh.SetSectionINI("NFE");
    fresh.GetNomeCertificado().SetText(SubjectOf("Empresa Config"));
    fresh.SetPinCode("1234");
    fresh.SaveConfig();
    EXPECT_EQ(ini.ReadString("NFE", "Repositorio", ""), "MEMORY_STORE");
    EXPECT_EQ(ini.ReadString("NFE", "NomeCertificado", ""), SubjectOf("Empresa Config"));
    EXPECT_THAT(ini.ReadString("NFE", "PINCODE", ""), Not(HasSubstr("1234")));
    EXPECT_THAT(zel::test::ReadAll(file), Not(HasSubstr("1234")));

    TzelXMLExtension ext;
    ext.SetConfigINI(&ini);
    ext.SetSectionINI("NFE");
    ext.GetNomeCertificado().SetText(SubjectOf("Empresa Config"));
    ext.SetTipoCertificado(ckLocalMachine);
    ext.SetDiretorioTemplates("modelos");
    ext.SetPinCode("1234");
    ext.SaveConfig();
    ini.WriteString("NFE", "TipoCertificado", "Arquivo");
  }
  zel::ini::TIniFile ini(file.string());
  EXPECT_EQ(ini.ReadString("NFE", "Repositorio", ""), "LOCAL_MACHINE_STORE");
  EXPECT_EQ(ini.ReadString("NFE", "DiretorioTemplates", ""), "modelos/");
  TzelXMLExtension loaded;
  loaded.SetConfigINI(&ini);
  loaded.SetSectionINI("NFE");
  loaded.LoadConfig();
  EXPECT_EQ(loaded.GetPinCode(), "1234");
  EXPECT_EQ(loaded.GetTipoCertificado(), ckLocalMachine);
  EXPECT_EQ(loaded.GetCurrentStore(), 1);
  EXPECT_EQ(loaded.Signer().GetCurrentStore(), 1);
  EXPECT_EQ(loaded.GetProviderName(), "zel:pkcs8");  // found in the user's store before "Repositorio"

  // An old scrambled PIN is read; an unknown store name leaves the kind alone.
  ini.WriteString("NFE", "PINCODE", TzelCriptografia::Encrypt("9876"));
  ini.WriteString("NFE", "Repositorio", "OUTRO_STORE");
  TzelCertificateHolder older;
  older.SetConfigINI(&ini);
  older.SetSectionINI("NFE");
  older.LoadConfig();
  EXPECT_EQ(older.GetPinCode(), "9876");
  EXPECT_EQ(older.GetTipoCertificado(), ckFile);

  TzelCertificateHolder none;
  try {
    none.LoadConfig();
    FAIL();
  } catch (const EzelConfigINIException& e) {
    EXPECT_THAT(e.what(), HasSubstr("ConfigINI não foi definido corretamente"));
  }
  zel::ini::TIniFile missing((work_ / "nao-existe.ini").string());
  none.SetConfigINI(&missing);
  try {
    none.LoadConfig();
    FAIL();
  } catch (const EzelConfigINIException& e) {
    EXPECT_EQ(e.what(), "Arquivo ini de configuração não foi encontrado em " + (work_ / "nao-existe.ini").string());
  }
  // A FIFO at the name is there, not missing: the read says what it is, at
  // once (in a child that an alarm ends).
  const std::string fifo = (work_ / "fifo.ini").string();
  zel::ini::TIniFile fila(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  none.SetConfigINI(&fila);
  EXPECT_EXIT(
      {
        ::alarm(10);
        try {
          none.LoadConfig();
        } catch (const std::exception& e) {
          ::_exit(std::string(e.what()) == "Não foi possível ler o arquivo " + fifo + ": não é um arquivo regular" ? 0
                                                                                                                   : 2);
        }
        ::_exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

// A3: a key and its certificate on a SoftHSM token.
class TokenTest : public SignerFixture {
 protected:
  void SetUp() override {
    SignerFixture::SetUp();
    if (IsSkipped()) return;
    module_ = SoftHsmModule();
    if (module_.empty() || !OnPath("softhsm2-util") || !OnPath("pkcs11-tool"))
      GTEST_SKIP() << "softhsm2/opensc missing";
    std::filesystem::create_directory(work_ / "tokens");
    t::WriteBytes(work_ / "softhsm2.conf", "directories.tokendir = " + (work_ / "tokens").string() +
                                               "\nobjectstore.backend = file\nlog.level = ERROR\n");
    setenv("SOFTHSM2_CONF", (work_ / "softhsm2.conf").c_str(), 1);
    Shell("softhsm2-util --init-token --free --label 'Cartao A3' --so-pin 12345678 --pin " + pin_);
    t::Key key = t::NewRsaKey();
    cert_ = t::MakeCert({"Empresa A3:11222333000181", 41}, key.get(), ca_.get(), caKey_.get());
    Write("privkey", t::ClearKeyDer(key.get()));
    Write("cert", t::CertDer(cert_.get()));
    zel::govx::SetPkcs11Module(module_);
  }
  void Shell(const std::string& aCommand) {
    int rc = 0;
    std::string out = RunCommand(aCommand, &rc);
    ASSERT_EQ(rc, 0) << aCommand << "\n" << out;
  }
  void Write(const std::string& aType, const std::string& aBytes, const std::string& aId = "01") {
    std::filesystem::path file = work_ / "objeto.der";
    t::WriteBytes(file, aBytes);
    Shell("pkcs11-tool --module '" + module_ + "' --token-label 'Cartao A3' --login --pin " + pin_ +
          " --write-object '" + file.string() + "' --type " + aType + " --id " + aId + " --label a3-" + aId);
  }
  std::string module_;
  std::string pin_ = "742913";
  t::Cert cert_;
};

TEST_F(TokenTest, SignsWithTheRightPinAndRefusesAWrongOne) {
  TzelXMLExtension ext;
  ext.SetTipoCertificado(ckSmartCard);
  ext.SetPinCode(pin_);
  ext.GetNomeCertificado().SetText(SubjectOf("Empresa A3:11222333000181"));
  EXPECT_THAT(ext.GetProviderName(), StartsWith("pkcs11:"));
  std::string xml = NFe();
  ext.AssinarXml(xml);
  EXPECT_TRUE(Verifies(xml)) << lastOutput_;
  EXPECT_THAT(xml, HasSubstr(Base64Der(cert_.get())));

  TzelXMLExtension wrong;
  wrong.SetTipoCertificado(ckSmartCard);
  wrong.SetPinCode("000000");
  try {
    wrong.GetNomeCertificado().SetText(SubjectOf("Empresa A3:11222333000181"));
    FAIL();
  } catch (const EzelCertificateException& e) {
    EXPECT_STREQ(e.what(), "Erro ao atribuir PIN code [Pin Code informado não confere.]");
  }

  TzelCertificateHolder noComma;
  noComma.SetTipoCertificado(ckSmartCard);
  noComma.SetPinCode(pin_);
  try {
    noComma.GetNomeCertificado().SetText("Sem virgula");
    FAIL();
  } catch (const EzelException& e) {
    EXPECT_THAT(e.what(), Not(HasSubstr(pin_)));
  }
}

// A card holding a certificate beside the key of another under its id: the
// signer refuses naming the certificate, and the document is left as given.
TEST_F(TokenTest, AKeyOfAnotherCertificateOnTheCardIsRefused) {
  t::Key key = t::NewRsaKey(), other = t::NewRsaKey();
  t::Cert cert = t::MakeCert({"Cartao Trocado:11222333000181", 42}, key.get(), ca_.get(), caKey_.get());
  Write("privkey", t::ClearKeyDer(other.get()), "02");
  Write("cert", t::CertDer(cert.get()), "02");
  TzelXMLExtension ext;
  ext.SetTipoCertificado(ckSmartCard);
  ext.SetPinCode(pin_);
  ext.GetNomeCertificado().SetText(SubjectOf("Cartao Trocado:11222333000181"));
  std::string xml = NFe();
  try {
    ext.AssinarXml(xml);
    FAIL() << "signed with another certificate's key";
  } catch (const EzelSignatureException& e) {
    EXPECT_THAT(e.what(),
                HasSubstr("A chave privada não corresponde ao certificado \"Cartao Trocado:11222333000181\"."));
    EXPECT_THAT(e.what(), Not(HasSubstr(pin_)));
  }
  EXPECT_EQ(xml, NFe());
}

}  // namespace
}  // namespace zel::gov
