// SOAP answer decoding: the first line is the answer's content type, the
// rest its body (a multipart root part decoded by its own
// Content-Transfer-Encoding and charset, any other by the charset of the
// content type). GetResult gives the result element's child, the envelope
// itself, or fails with a SOAP fault (its text, short) or "Não foi possível
// carregar o XML: " and a short excerpt; never anything else, and a result
// other than the envelope is XML the shared reader reads again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "legacy/zelSOAPClient.h"
#include "legacy/zelXMLUtils.h"
#include "zel/platform/http_text.h"

namespace {

// The answer's content type as Send would have stored it.
class Client : public zel::gov::TzelSOAPClient {
 public:
  void Answered(const std::string& aContentType) {
    FContentType = aContentType;
    zel::http::ContentType type = zel::http::ParseContentType(aContentType);
    FMimeBoundary = type.mediaType == "multipart/related" ? type.Param("boundary") : std::string();
  }
};

// Bounds of a message: its fixed text, an excerpt and the size note.
constexpr std::size_t kMaxMessage = 64 + zel::http::kExcerptBytes + 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t eol = input.find('\n');
  const std::string type = eol == std::string::npos ? std::string() : input.substr(0, eol);
  const std::string body = eol == std::string::npos ? input : input.substr(eol + 1);
  for (bool removeBom : {false, true}) {
    Client client;
    client.Answered(type);
    client.SetTargetNamespace("urn:ws");
    client.SetResultTag("OpResult");
    client.SetRemoveBom(removeBom);
    std::string result;
    try {
      result = client.GetResult(body);
    } catch (const zel::gov::EzelSoapException& e) {
      zel::fuzz::Check(*e.what() != '\0', "a fault without a message", input);
      zel::fuzz::Check(std::string(e.what()).size() <= kMaxMessage, "a fault message past its bound", input);
      continue;
    } catch (const zel::gov::EzelException& e) {
      const std::string m = e.what();
      zel::fuzz::Check(m.rfind("Não foi possível carregar o XML: ", 0) == 0, "an unexpected failure", m);
      zel::fuzz::Check(m.size() <= kMaxMessage, "a message past its bound", input);
      continue;
    } catch (const std::exception& e) {
      zel::fuzz::Fail("an exception of another kind", std::string(e.what()) + "\n--\n" + input);
    }
    // A result outside the body (an element, or the envelope decoded as its
    // charset and transfer encoding say) is XML that reads again.
    if (body.find(result) == std::string::npos) {
      zel::gov::TzelXPath again;
      try {
        again.SetXMl(result);
      } catch (const std::exception& e) {
        zel::fuzz::Fail("the result element does not read again", result + "\n--\n" + e.what());
      }
    }
  }
  return 0;
}
