// The legacy XML signer beside python3-xmlsec (libxmlsec1 with its key
// loaded once) in the same run, on a small and a 40 KB CF-e, with the
// signing certificate alone in its folder and with 63 others beside it (each
// a certificate and its PKCS#12, as exported): parse, sign and write back.
// The counter "ratio" is our time per signature over python's; each side
// takes its fastest pass, which a busy machine disturbs least.
// python3-xmlsec missing: the benchmark is skipped with the reason.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "../tests/zelgovx/signer/cert_factory.h"
#include "bench_support.h"
#include "legacy/zelSigner.h"
#include "zel/platform/base64.h"
#include "zelgovx/signer.h"

namespace {

namespace t = zel::govx::testing;
using zel::bench::ReadAll;

const char kPassword[] = "senha-bench";

const char kTemplate[] =
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
    "<Reference URI=\"#ID\"><Transforms>"
    "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
    "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
    "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue></DigestValue>"
    "</Reference></SignedInfo><SignatureValue></SignatureValue><KeyInfo><X509Data/></KeyInfo></Signature>";

// Signs the file's document `passes` times per pass, five passes; prints the
// fastest time per signature in seconds.
const char kPython[] = R"(import sys, time
import xmlsec
from lxml import etree
key = xmlsec.Key.from_file(sys.argv[1], xmlsec.constants.KeyDataFormatPkcs12, sys.argv[2])
data = open(sys.argv[3], 'rb').read()
n = int(sys.argv[4])
best = None
for p in range(5):
    t0 = time.perf_counter()
    for i in range(n):
        root = etree.fromstring(data)
        xmlsec.tree.add_ids(root, ['Id'])
        node = xmlsec.tree.find_node(root, xmlsec.constants.NodeSignature)
        ctx = xmlsec.SignatureContext()
        ctx.key = key
        ctx.sign(node)
        etree.tostring(root)
    t = (time.perf_counter() - t0) / n
    best = t if best is None or t < best else best
print(best)
)";

// A certificate folder with one PKCS#12 key (and its certificate file, so
// that the store lists it without the password), and `certificates` - 1
// other pairs beside it.
struct Store {
  explicit Store(int certificates) {
    t::Key key = t::NewRsaKey();
    t::Cert cert = t::MakeCert({"Bench", 1}, key.get());
    t::WriteBytes(p12File, t::Pkcs12(key.get(), cert.get(), nullptr, kPassword));
    t::WriteBytes(dir / "bench.crt", t::CertPem(cert.get()));
    certData = zel::EncodeBase64(t::CertDer(cert.get()));
    t::Key otherKey = t::NewRsaKey();
    for (int i = 1; i < certificates; ++i) {
      const std::string stem = "outra" + std::to_string(i);
      t::Cert other = t::MakeCert({"Outra " + std::to_string(i), 100 + i}, otherKey.get());
      t::WriteBytes(dir / (stem + ".p12"), t::Pkcs12(otherKey.get(), other.get(), nullptr, kPassword));
      t::WriteBytes(dir / (stem + ".crt"), t::CertPem(other.get()));
    }
  }
  zel::test::TempDir dir{"zel-signer-bench"};
  std::string p12File = dir.Path() + "bench.p12";
  std::string certData;
};

const Store& TheStore(int certificates) {
  static auto* const stores = new std::map<int, std::unique_ptr<Store>>();
  std::unique_ptr<Store>& store = (*stores)[certificates];
  if (!store) store = std::make_unique<Store>(certificates);
  zel::govx::SetCertificateStoreFolder(store->dir.Path());
  return *store;
}

// The sample sale with our template, its items repeated up to `bytes`.
std::string Sale(std::size_t bytes) {
  std::string sale = ReadAll(std::string(ZEL_SOURCE_DIR) + "tests/cfesat/print/data/venda_sat.xml");
  sale.erase(sale.find("<Signature"), sale.find("</Signature>") + 12 - sale.find("<Signature"));
  const std::size_t idAt = sale.find("Id=\"") + 4;
  const std::string id = sale.substr(idAt, sale.find('"', idAt) - idAt);
  const std::size_t first = sale.find("<det ");
  const std::size_t end = sale.rfind("</det>") + 6;
  const std::string items = sale.substr(first, end - first);
  while (sale.size() < bytes) sale.insert(end, items);
  std::string signature = kTemplate;
  signature.replace(signature.find("#ID"), 3, "#" + id);
  return sale.insert(sale.rfind("</CFe>"), signature);
}

std::string Python() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    if (std::system((std::string(candidate) + " -c 'import xmlsec, lxml' >/dev/null 2>&1").c_str()) == 0) {
      return candidate;
    }
  }
  return {};
}

double PythonSecondsPerSignature(const std::string& python, const Store& store, const std::string& xmlFile,
                                 int passes) {
  const std::string script = store.dir.Path() + "assinar.py";
  std::ofstream(script) << kPython;
  const std::string command = python + " '" + script + "' '" + store.p12File + "' '" + kPassword + "' '" + xmlFile +
                              "' " + std::to_string(passes);
  FILE* pipe = popen(command.c_str(), "r");
  char line[128] = {};
  const bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
  if (pipe != nullptr) pclose(pipe);
  return read ? std::atof(line) : 0;
}

void BM_SignXML(benchmark::State& state) {
  const std::string python = Python();
  if (python.empty()) {
    state.SkipWithError("python3-xmlsec is not installed");
    return;
  }
  const Store& store = TheStore(static_cast<int>(state.range(1)));
  const std::string xml = Sale(static_cast<std::size_t>(state.range(0)));
  const std::string xmlFile = store.dir.Path() + "venda.xml";
  std::ofstream(xmlFile) << xml;

  zel::gov::TzelXmlSigner signer;
  signer.SetCurrentStore(2);
  signer.SetCertificateData(store.certData);
  signer.SetRSAKey(store.p12File);
  signer.SetProviderName("zel:pkcs12");
  signer.SetSecretProvider([](const std::string&) { return std::string(kPassword); });
  const int perPass = 20;
  double best = 1e9;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < perPass; ++i) {
      std::string copy = xml;
      signer.SignXML(copy);
      benchmark::DoNotOptimize(copy);
    }
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    best = std::min(best, d.count() / perPass);
  }
  const double theirs = PythonSecondsPerSignature(python, store, xmlFile, perPass);
  state.counters["bytes"] = static_cast<double>(xml.size());
  state.counters["certificates"] = static_cast<double>(state.range(1));
  state.counters["ours_ms"] = best * 1e3;
  state.counters["python_ms"] = theirs * 1e3;
  state.counters["ratio"] = theirs > 0 ? best / theirs : 0;
}
BENCHMARK(BM_SignXML)
    ->Args({0, 1})
    ->Args({0, 64})
    ->Args({40 * 1024, 1})
    ->Args({40 * 1024, 64})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Signing with the kept key, its files dated an hour behind the clock and an
// hour ahead of it (a till whose clock was stepped back), in the same run:
// "razao" near 1 when the key is kept for either, far above it when the
// PKCS#12 is read again for each signature.
void BM_SignKeptKeyAhead(benchmark::State& state) {
  const Store& store = TheStore(1);
  const std::string xml = Sale(0);
  zel::gov::TzelXmlSigner signer;
  signer.SetCurrentStore(2);
  signer.SetCertificateData(store.certData);
  signer.SetRSAKey(store.p12File);
  signer.SetProviderName("zel:pkcs12");
  signer.SetSecretProvider([](const std::string&) { return std::string(kPassword); });
  const auto sign = [&] {
    std::string copy = xml;
    signer.SignXML(copy);
    benchmark::DoNotOptimize(copy);
  };
  const int perPass = 20;
  double best[2] = {1e9, 1e9};
  for (auto _ : state) {
    for (int ahead = 0; ahead < 2; ++ahead) {
      zel::bench::DateFiles(store.dir.Path(), ahead ? 3600 : -3600);
      sign();
      zel::bench::WaitForStamps();
      sign();
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < perPass; ++i) sign();
      const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
      best[ahead] = std::min(best[ahead], d.count() / perPass);
    }
  }
  state.counters["atras_ms"] = best[0] * 1e3;
  state.counters["adiante_ms"] = best[1] * 1e3;
  state.counters["razao"] = best[1] / best[0];
}
BENCHMARK(BM_SignKeptKeyAhead)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
