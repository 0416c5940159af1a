// Network-configuration log masking: in a generated network document with
// random secrets in the codigo, senha and proxy_senha elements, no secret
// text survives the masking unless it also stands elsewhere in the document.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cfesat/zelCFeSatUtils.h"
#include "fuzz_support.h"

namespace {

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string CollapseStars(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '*' || out.empty() || out.back() != '*') out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  static const char* const kSecretNames[] = {"codigo", "senha", "proxy_senha"};
  static const char* const kOtherNames[] = {"tipoInter", "SSID",  "seg",      "tipoLan",     "lanIP",
                                            "usuario",   "proxy", "proxy_ip", "proxy_porta", "proxy_user"};
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config>";
  std::string skeleton = doc;  // the document with masks for the secrets
  // The same when the document does not parse and all of its text is masked.
  std::string skeletonAll = "*<config>";
  std::vector<std::string> secrets;
  const int parts = in.ConsumeIntegralInRange(1, 12);
  for (int p = 0; p < parts; ++p) {
    if (in.ConsumeBool()) {
      const std::string name = kSecretNames[in.ConsumeIntegralInRange(0, 2)];
      const std::string secret = in.ConsumeRandomLengthString(24);
      const bool cdata = in.ConsumeBool() && secret.find("]]>") == std::string::npos;
      const std::string open = "<" + name + (in.ConsumeBool() ? " tipo=\"x\"" : "") + ">";
      const std::string body = cdata ? "<![CDATA[" + secret + "]]>" : Escape(secret);
      doc += open + body + "</" + name + ">";
      skeleton += open + "*</" + name + ">";
      skeletonAll += open + "*</" + name + ">";
      if (!secret.empty()) secrets.push_back(cdata ? secret : Escape(secret));
    } else {
      const std::string name = kOtherNames[in.ConsumeIntegralInRange(0, 9)];
      const std::string text = Escape(in.ConsumeRandomLengthString(16));
      const std::string part = "<" + name + ">" + text + "</" + name + ">";
      doc += part;
      skeleton += part;
      skeletonAll += "<" + name + ">" + (text.empty() ? "" : "*") + "</" + name + ">";
    }
  }
  doc += "</config>";
  skeleton += "</config>";
  skeletonAll += "</config>";

  // Masks are runs of asterisks of any length: compared as one asterisk.
  const std::string masked = CollapseStars(zel::MascararSegredosRede(doc));
  skeleton = CollapseStars(skeleton);
  skeletonAll = CollapseStars(skeletonAll);
  for (const std::string& secret : secrets) {
    const std::string text = CollapseStars(secret);
    // Text the masked output can hold by itself (markup and masks) proves nothing.
    if (text == "*" || skeleton.find(text) != std::string::npos || skeletonAll.find(text) != std::string::npos) {
      continue;
    }
    zel::fuzz::Check(masked.find(text) == std::string::npos, "a secret survived the masking", secret + "\n" + masked);
  }
  return 0;
}
