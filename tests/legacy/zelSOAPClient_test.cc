// The SOAP and HTTP clients against a real HTTP(S) server on 127.0.0.1
// (https_server.py), with a test CA, server certificates and a CRL made here.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/silent_listener.h"
#include "../support/zel_test.h"
#include "../zelgovx/signer/cert_factory.h"
#include "transport_test_support.h"
#include "legacy/zelCustomGov.h"
#include "legacy/zelHttpRequest.h"
#include "legacy/zelQuorinWS.h"
#include "legacy/zelSOAPClient.h"
#include "legacy/zelSigner.h"
#include "legacy/zelWebUtils.h"
#include "zel/platform/base64.h"
#include "zel/platform/codepage.h"
#include "zel/platform/http.h"
#include "zelgovx/signer.h"

namespace zel::gov {
namespace {

using namespace transport_test;
using ::testing::HasSubstr;
using ::testing::Not;

// The same namespace is given to the client as its target and bound to the r prefix in the
// envelope, so a bare result tag such as OpResult can be matched whatever prefix the answer uses.
const std::string kWsNs = "http://www.example.com/ws";
const std::string kEnvelope =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
    "<r:OpResponse xmlns:r=\"" +
    kWsNs +
    "\"><r:OpResult><r:ret><r:cStat>100</r:cStat></r:ret></r:OpResult>"
    "</r:OpResponse></soap:Body></soap:Envelope>";
// A SOAP 1.1 fault: the text that callers see comes from faultstring.
const std::string kFault =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
    "<faultcode>soap:Server</faultcode><faultstring>Falha no servidor</faultstring></soap:Fault>"
    "</soap:Body></soap:Envelope>";
// SOAP 1.2 uses another envelope namespace and moves the text into Reason/Text, so code that looks
// for faultstring alone would miss it. The accented text shows that the message keeps its
// characters.
const std::string kFault12 =
    "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><env:Fault>"
    "<env:Code><env:Value>env:Receiver</env:Value></env:Code>"
    "<env:Reason><env:Text xml:lang=\"pt-BR\">Serviço paralisado</env:Text></env:Reason>"
    "</env:Fault></env:Body></env:Envelope>";

// One row of the answer table. In a failing row, "%URL%" stands for the address that the test
// builds later, and an empty expected text accepts whatever message comes.
struct AnswerCase {
  std::string name;
  std::string query;  // status, reason, type
  std::string body;
  std::string resultTag;
  bool removeBom;
  std::string expected;  // the result, or the message when failing
  bool fails;
};

TEST_F(TransportTest, AnswersByStatusContentTypeAndFault) {
  Server server(pki_, Dir("srv"));
  // This address is built ahead of the table because the expected message has to quote it exactly,
  // including its query.
  std::string url404 = server.Url("/ws/svc?status=404&reason=Not%20Found&body=x");
  // The rows also fix the order of the checks: an HTML answer is refused for its content type even
  // on status 500, a fault wins over the status and over the result tag, and a 500 that holds no
  // fault falls back to the status line and the address. An XML answer without the result tag is
  // returned whole.
  const std::vector<AnswerCase> cases = {
      {"result", "", kEnvelope, "OpResult", false, "<r:ret xmlns:r=\"" + kWsNs + "\"><r:cStat>100</r:cStat></r:ret>",
       false},
      {"fault on 500", "status=500", kFault, "OpResult", false, "Falha no servidor", true},
      {"fault on 200", "", kFault, "OpResult", false, "Falha no servidor", true},
      {"fault, no result tag", "status=500", kFault, "", false, "Falha no servidor", true},
      {"soap 1.2 fault on 500", "status=500&type=application/soap%2Bxml", kFault12, "OpResult", false,
       "Serviço paralisado", true},
      {"soap 1.2 fault on 400", "status=400&type=application/soap%2Bxml", kFault12, "", false, "Serviço paralisado",
       true},
      {"soap 1.2 fault on 200", "type=application/soap%2Bxml", kFault12, "", false, "Serviço paralisado", true},
      {"empty 500", "status=500", "", "", false, "Internal Server Error (500) - '%URL%'", true},
      {"500 not a fault", "status=500", "<a/>", "", false, "Internal Server Error (500) - '%URL%'", true},
      {"neither", "", "<a><b/></a>", "OpResult", false, "<a><b/></a>", false},
      {"raw", "", "qualquer texto ção", "", false, "qualquer texto ção", false},
      {"default tag", "", kEnvelope, ".//soap:Body/*/*", false, "Não foi possível carregar o XML: " + kEnvelope, true},
      {"not xml", "", "nada", "OpResult", false, "Não foi possível carregar o XML: nada", true},
      {"bom kept", "",
       "\xEF\xBB\xBF"
       "<a>é</a>",
       "OpResult", false,
       "\xEF\xBB\xBF"
       "<a>é</a>",
       false},
      {"bom removed", "",
       "\xEF\xBB\xBF"
       "<a>é</a>",
       "OpResult", true, "<a>é</a>", false},
      {"404", "status=404&reason=Not%20Found", "x", "", false, "Not Found (404) - '" + url404 + "'", true},
      {"301 without location", "status=301&reason=Moved", "x", "", false, "", true},
      {"html", "type=text/html", "<html/>", "", false, "SInvalidContentType", true},
      {"plain upper", "type=TEXT/PLAIN", "x", "", false, "SInvalidContentType", true},
      {"html with charset", "type=text/html;%20charset=utf-8", "<html/>", "", false, "SInvalidContentType", true},
      {"html on 500", "status=500&type=text/html", "<html/>", "", false, "SInvalidContentType", true},
      {"soap 1.2 type", "type=application/soap%2Bxml;%20charset=utf-8", "<a/>", "", false, "<a/>", false},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The body travels inside the query, so it is escaped; a raw "&" or "#" in the XML would end
    // the parameter early.
    std::string url = c.name == "404" ? url404 : server.Url("/ws/svc?" + c.query + "&body=" + Escape(c.body));
    client_.SetURL(url);
    client_.SetTargetNamespace(kWsNs);
    client_.SetResultTag(c.resultTag);
    client_.SetRemoveBom(c.removeBom);
    if (c.fails) {
      std::string expected = c.expected;
      std::size_t at = expected.find("%URL%");
      // The 5 is the length of the placeholder.
      if (at != std::string::npos) expected.replace(at, 5, url);
      try {
        client_.Post("<x/>");
        ADD_FAILURE() << "no exception";
      } catch (const std::exception& e) {
        if (!expected.empty()) {
          EXPECT_EQ(expected, e.what());
        }
      }
    } else {
      EXPECT_EQ(c.expected, client_.Post("<x/>"));
      // The last response is the body as received, also when Post returned just the inner result
      // or removed the byte order mark.
      EXPECT_EQ(c.body, client_.GetLastResponse());
    }
  }
}

TEST_F(TransportTest, SOAPActionHeaderAsReceived) {
  Server server(pki_, Dir("srv"));
  struct Case {
    std::string action;
    TSOAPInvokeOptions options;
    std::string header;
  };
  // Zero means no option at all. The rows tell three outcomes apart: an empty action is sent as a
  // pair of quotes, with soNoValueForEmptySOAPAction as a header with no value, and with
  // soNoSOAPActionHeader the header is left out. The last option has no effect on the header.
  const std::vector<Case> cases = {
      {"http://www.example.com/ws/Op", 0, "\"http://www.example.com/ws/Op\""},
      {"", 0, "\"\""},
      {"", SOAPOption(soAutoCheckAccessPointViaUDDI), "\"\""},
      {"", SOAPOption(soNoValueForEmptySOAPAction), ""},
      {"urn:Op", SOAPOption(soNoValueForEmptySOAPAction), "\"urn:Op\""},
      {"urn:Op", SOAPOption(soNoSOAPActionHeader), "<absent>"},
      {"urn:Op", SOAPOption(soIgnoreInvalidCerts), "\"urn:Op\""},
  };
  client_.SetURL(server.Url());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    client_.SetSOAPAction(c.action);
    client_.SetInvokeOptions(c.options);
    client_.Post("<a/>");
    // The server numbers its requests from 1, so the counter goes up before the headers are looked
    // up.
    ++n;
    EXPECT_EQ(c.header, server.Header(n, "SOAPAction"));
    EXPECT_EQ("application/soap+xml; charset=\"utf-8\"", server.Header(n, "Content-Type"));
    EXPECT_EQ("Vantrel SOAP Connector 1.2", server.Header(n, "User-Agent"));
  }
}

TEST_F(TransportTest, BodiesAtAndOverThePieceSizeArriveByteForByte) {
  Server server(pki_, Dir("srv"));
  client_.SetURL(server.Url());
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  int n = 0;
  // The sizes sit around multiples of 32768: one byte less, exact, one byte more, two whole
  // pieces, and 100001, which is three pieces and 1697 bytes. A mistake at a piece's edge would
  // lose or double bytes in one of them.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{32767}, std::size_t{32768}, std::size_t{32769},
                           std::size_t{65536}, std::size_t{100001}}) {
    SCOPED_TRACE(size);
    std::string body;
    const std::string unit = "<a>ção €</a>";
    while (body.size() < size) body += unit;
    // The cut may fall inside a multi-byte character. That is wanted here, because the body must
    // travel as bytes and not as text.
    body.resize(size);
    // Scatters arbitrary bytes through the body, so it is no longer valid UTF-8 and a hidden
    // conversion of the text would show up as a difference.
    for (std::size_t i = 0; i < size; i += 997) body[i] = static_cast<char>(random() & 0xFF);
    client_.Post(body);
    ++n;
    EXPECT_EQ(body, server.Body(n));
    EXPECT_EQ(std::to_string(size), server.Header(n, "Content-Length"));
    EXPECT_EQ("<absent>", server.Header(n, "Transfer-Encoding"));
    // A search backwards that starts at 0 can match at the very start alone, so the result 0 means
    // that the request begins with this line.
    EXPECT_EQ(0u, server.Head(n).rfind("POST /ws/svc HTTP/1.1\r\n", 0));
  }
}

TEST_F(TransportTest, UntrustedServerIsRefused) {
  Server server(pki_, Dir("srv"));
  client_.SetCAFile(pki_.otherCaFile);
  client_.SetURL(server.Url());
  client_.SetInvokeOptions(SOAPOption(soIgnoreInvalidCerts));  // changes nothing
  try {
    client_.Post("<a/>");
    FAIL() << "no exception";
  } catch (const EzelException& e) {
    FAIL() << e.what();
  } catch (const Exception& e) {
    std::string tail = " - URL:" + server.Url() + " - SOAPAction:\"\"";
    std::string m = e.what();
    // Checked before the subtraction below, which would wrap around for a message shorter than the
    // tail.
    ASSERT_GT(m.size(), tail.size());
    EXPECT_EQ(tail, m.substr(m.size() - tail.size()));
  }
  // The certificate is refused during the handshake, so no request ever reached the server.
  EXPECT_EQ(0, server.Requests());
}

TEST_F(TransportTest, RevokedServerCertificateGivesItsMessage) {
  client_.SetCRLFile(pki_.crlFile);
  {
    // With the same CRL in force, a server with a valid certificate must still be accepted;
    // without this step, a list that refuses every server would pass the test as well.
    Server good(pki_, Dir("bom"));
    client_.SetURL(good.Url());
    EXPECT_NO_THROW(client_.Post("<a/>"));
  }
  Server server(pki_, Dir("srv"), {true, true});
  client_.SetURL(server.Url());
  client_.SetSOAPAction("urn:Op");
  try {
    client_.Post("<a/>");
    FAIL() << "no exception";
  } catch (const EzelException& e) {
    EXPECT_EQ("ERROR_WINHTTP_SECURE_CERT_REV_FAILED, URL:" + server.Url() + ", SOAPAction:urn:Op",
              std::string(e.what()));
  }
  EXPECT_EQ(0, server.Requests());
}

TEST_F(TransportTest, ClientCertificateFromTheHolderIsAccepted) {
  Server server(pki_, Dir("srv"), {true, false, true});
  client_.SetURL(server.Url());
  EXPECT_THROW(client_.Post("<a/>"), Exception);  // none given: the server refuses
  EXPECT_EQ(0, server.Requests());

  TzelCertificateHolder holder;
  holder.SetTipoCertificado(ckLocalMachine);
  holder.SetPinCode(kClientKeyPassword);
  holder.GetNomeCertificado().SetText(kClientSubject);
  // The hook's second argument is the request about to be sent, and the holder fills its
  // certificate fields. The holder is captured by reference, so the client must not post again
  // once this scope has ended.
  client_.SetOnGetCertificate([&holder](void*, void* aData) { holder.GetValidCertificate(aData); });
  EXPECT_EQ("", client_.Post("<a/>"));
  ASSERT_EQ(1, server.Requests());
  // The server reports the subject of the certificate it was shown, which proves that the holder's
  // choice was the one presented.
  EXPECT_NE(std::string::npos, server.Peer(1).find("Cliente Teste"));
}

TEST_F(TransportTest, HolderWithoutCertificate) {
  TzelCertificateHolder holder;
  TzelHttpRequest request;
  try {
    holder.GetValidCertificate(&request);
    FAIL() << "no exception";
  } catch (const EzelCertificateException& e) {
    EXPECT_STREQ("Erro ao certificar documento. Erro: 2", e.what());
  }
  // With a secure connection not demanded, a missing certificate is no error: the call returns
  // false and leaves the request without a provider.
  holder.SetConexaoSegura(false);
  EXPECT_FALSE(holder.GetValidCertificate(&request));
  EXPECT_TRUE(request.ClientCertProvider.empty());
}

TEST_F(TransportTest, RetryOnlyWhenTheRequestWasNotSent) {
  {
    // The first connection is closed before the handshake: nothing went out.
    Server server(pki_, Dir("drop"), {true, false, false, 1});
    client_.SetURL(server.Url("/ws/svc?body=ok"));
    EXPECT_EQ("ok", client_.Post("<a/>", true));
    EXPECT_EQ(1, server.Requests());
    // One connection was dropped and one served, with a single request between them; that is the
    // proof that the first try sent nothing.
    EXPECT_EQ(2, server.Connections());
  }
  {
    Server server(pki_, Dir("drop-no-retry"), {true, false, false, 1});
    client_.SetURL(server.Url("/ws/svc?body=ok"));
    EXPECT_THROW(client_.Post("<a/>", false), Exception);
    EXPECT_EQ(0, server.Requests());
  }
  {
    // The server read the request and closed: it may have processed it.
    Server server(pki_, Dir("close"));
    client_.SetURL(server.Url("/ws/svc?close=1"));
    EXPECT_THROW(client_.Post("<a/>", true), Exception);
    EXPECT_EQ(1, server.Requests());
  }
  {
    // The server reads the second post on the kept connection and closes
    // without answering: it may have acted on it, so neither the transport
    // nor the retry sends it again.
    Server server(pki_, Dir("reused"));
    // Each round makes two posts, one answered on a connection that is kept and one that the
    // server reads and drops. Two rounds give four requests, and a hidden repeat would raise that
    // count.
    for (bool retry : {false, true}) {
      SCOPED_TRACE(retry);
      client_.SetURL(server.Url("/ws/svc?keep=1&body=ok"));
      EXPECT_EQ("ok", client_.Post("<CFe>1</CFe>", retry));
      client_.SetURL(server.Url("/ws/svc?close=1"));
      EXPECT_THAT(ErrorOf([&] { client_.Post("<CFe>2</CFe>", retry); }),
                  HasSubstr("A conexão foi fechada depois do envio da requisição"));
    }
    EXPECT_EQ(4, server.Requests());
    EXPECT_EQ("<CFe>2</CFe>", server.Body(4));
  }
  {
    // The same through the HTTP client, with a body sent in pieces over http.
    Server server(pki_, Dir("reused-http"), {false});
    TzelHTTP http;
    std::string answer;
    // Larger than one 32768-byte piece, so the body goes out in several writes before the server
    // closes.
    const std::string body(100000, 'c');
    http.SetURI(server.Url("/ws/svc?keep=1&body=ok"));
    ASSERT_TRUE(http.Post(body, answer));
    http.SetURI(server.Url("/ws/svc?close=1"));
    // This client reports the failure by returning false where the SOAP client throws, but it must
    // not send again either.
    EXPECT_FALSE(http.Post(body, answer));
    EXPECT_EQ(2, server.Requests());
  }
  {
    // An HTTP error is an answer: never repeated.
    Server server(pki_, Dir("status"));
    client_.SetURL(server.Url("/ws/svc?status=503&reason=Busy"));
    EXPECT_THROW(client_.Post("<a/>", true), Exception);
    EXPECT_EQ(1, server.Requests());
  }
}

// A post that found no connection leaves nothing to the next: a hook that
// throws there is called once, never tried again on the first's flag.
TEST_F(TransportTest, ARetryLooksOnlyAtItsOwnPost) {
  client_.SetURL("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/ws");
  // The hook runs once for each try, so the number of calls is the number of tries.
  int calls = 0;
  client_.SetOnGetCertificate([&](void*, void*) { ++calls; });
  EXPECT_THAT(ErrorOf([&] { client_.Post("<a/>", true); }), HasSubstr("URL:"));
  EXPECT_EQ(2, calls);  // no connection: tried once more
  calls = 0;
  client_.SetOnGetCertificate([&](void*, void*) {
    ++calls;
    throw EzelCertificateException("PIN cancelado");
  });
  // An exception from the hook reaches the caller with its own text, with no address added to it.
  EXPECT_EQ("PIN cancelado", ErrorOf([&] { client_.Post("<a/>", true); }));
  EXPECT_EQ(1, calls);
}

TEST_F(TransportTest, StalledServerEndsWithTheReceiveTimeout) {
  Server server(pki_, Dir("srv"));
  client_.SetURL(server.Url("/ws/svc?stall=3"));
  // The third value limits the wait for the answer, in milliseconds; a zero leaves a limit at its
  // default.
  client_.SetTimeouts(0, 0, 300);
  try {
    client_.Post("<a/>", true);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(0u, std::string(e.what()).rfind("Timeout was reached - URL:", 0)) << e.what();
  }
  // A retry was allowed, but the request had already gone out when the wait ran out, so it stays
  // at one.
  EXPECT_EQ(1, server.Requests());
}

TEST_F(TransportTest, RedirectsStayOnHttpAndHttps) {
  Server server(pki_, Dir("srv"));
  client_.SetURL(server.Url("/ws/svc?status=307&location=" + Escape(server.Url("/ws/outro?body=fim"))));
  EXPECT_EQ("fim", client_.Post("<a/>"));
  // The first request got the redirect and the second is the one at the new address, with the same
  // body.
  EXPECT_EQ("<a/>", server.Body(2));
  client_.SetURL(server.Url("/ws/svc?status=302&location=" + Escape("ftp://127.0.0.1/x")));
  EXPECT_THROW(client_.Post("<a/>"), Exception);
  client_.SetURL(server.Url("/ws/svc?status=302&location=" + Escape("file:///etc/passwd")));
  EXPECT_THROW(client_.Post("<a/>"), Exception);
}

// The scheme is kept as a number, 3 for http and 4 for https, and the port follows from it when
// the address names none. The site holds the path with its query and is "/" when there is no path;
// an empty address clears all parts without an error.
TEST(SOAPClientUrl, Parsing) {
  struct Case {
    std::string url;
    std::int32_t scheme, port;
    std::string host, site;
  };
  const std::vector<Case> cases = {
      {"https://nfe.example.com:8443/ws/svc.asmx?wsdl", 4, 8443, "nfe.example.com", "/ws/svc.asmx?wsdl"},
      {"https://nfe.example.com/ws", 4, 443, "nfe.example.com", "/ws"},
      {"http://h/a/b", 3, 80, "h", "/a/b"},
      {"HTTP://h:81", 3, 81, "h", "/"},
      {"", 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TzelSOAPClient client;
    client.SetURL(c.url);
    EXPECT_EQ(c.scheme, client.URLScheme());
    EXPECT_EQ(c.port, client.URLPort());
    EXPECT_EQ(c.host, client.URLHost());
    EXPECT_EQ(c.site, client.URLSite());
    EXPECT_EQ(c.url, client.GetURL());
  }
  for (const std::string bad : {"ftp://h/x", "file:///etc/passwd", "gopher://h/", "não é url"}) {
    TzelSOAPClient client;
    try {
      client.SetURL(bad);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      // Other schemes are refused when the address is set, long before a post, and the message is
      // the same fixed text for each.
      EXPECT_STREQ("SInvalidURL", e.what());
    }
  }
}

TEST(SOAPClientDefaults, AfterConstruction) {
  TzelSOAPClient client;
  EXPECT_EQ(".//soap:Body/*/*", client.GetResultTag());
  EXPECT_EQ("application/soap+xml; charset=\"utf-8\"", client.GetContentTypeUTF8());
  EXPECT_EQ(SOAPOption(soAutoCheckAccessPointViaUDDI), client.GetInvokeOptions());
  // Before an address is set, the client starts out as https on port 443, while setting an empty
  // address gives zeros, as the table above shows.
  EXPECT_EQ(443, client.URLPort());
  EXPECT_EQ(4, client.URLScheme());
  EXPECT_EQ("\"\"", client.GetSOAPAction());
  EXPECT_FALSE(client.GetRemoveBom());
}

// Here the path comes without its leading slash, unlike the site of the SOAP client, and a query
// with no path starts at its "?". A missing scheme means http, so the port falls back to 80, and
// log-in data in front of the host is left out of every part.
TEST(HTTPParseURL, Table) {
  struct Case {
    std::string uri, protocol, host;
    std::uint16_t port;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"https://H:8443/ws/svc", "https", "H", 8443, "ws/svc"},
      {"http://H/a/b", "http", "H", 80, "a/b"},
      {"https://H/a", "https", "H", 443, "a"},
      {"H/a/b", "http", "H", 80, "a/b"},
      {"H", "http", "H", 80, ""},
      {"HTTP://H:81", "http", "H", 81, ""},
      // "?" and "#" end the authority (RFC 3986); the fragment is not sent.
      {"http://127.0.0.1:8080?wsdl", "http", "127.0.0.1", 8080, "?wsdl"},
      {"http://[::1]:8080?x=1", "http", "[::1]", 8080, "?x=1"},
      {"http://127.0.0.1?x=1", "http", "127.0.0.1", 80, "?x=1"},
      {"https://h#parte", "https", "h", 443, ""},
      {"http://h/a?b=1#f", "http", "h", 80, "a?b=1"},
      {"http://u:p@h:81/a?b=c:d", "http", "h", 81, "a?b=c:d"},
      {"h:8080?x=1", "http", "h", 8080, "?x=1"},
      {"h/a?u=http://x", "http", "h", 80, "a?u=http://x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    TzelHTTP http;
    http.SetURI(c.uri);
    std::string protocol, host, path;
    std::uint16_t port = 0;
    http.ParseURL(protocol, host, port, path);
    EXPECT_EQ(c.protocol, protocol);
    EXPECT_EQ(c.host, host);
    EXPECT_EQ(c.port, port);
    EXPECT_EQ(c.path, path);
  }
  // A port that is not a number and one above 65535 fail with the same message, since the port has
  // to fit in 16 bits.
  for (const std::string uri : {"http://H:porta/x", "http://H:99999/x", "http://[::1]:8a?x"}) {
    TzelHTTP http;
    http.SetURI(uri);
    std::string protocol, host, path;
    std::uint16_t port = 0;
    EXPECT_THAT(ErrorOf([&] { http.ParseURL(protocol, host, port, path); }), HasSubstr("is not a valid integer value"))
        << uri;
  }
}

// A query right after the authority reaches the server as typed, with no
// port or host made of it.
TEST_F(TransportTest, HttpPostToAQueryAfterTheAuthority) {
  // The first option turns TLS off, so this server speaks plain http.
  Server server(pki_, Dir("srv"), {false});
  TzelHTTP http;
  std::string answer;
  http.SetURI("http://127.0.0.1:" + std::to_string(server.Port()) + "?body=ok");
  ASSERT_TRUE(http.Post("x", answer));
  EXPECT_EQ("ok", answer);
  // The transport puts in the "/" that the address lacks, as a request line needs a path before
  // its query.
  EXPECT_EQ(0u, server.Head(1).rfind("POST /?body=ok HTTP/1.1\r\n", 0)) << server.Head(1);
}

// A raw "@" inside the password: the user-info ends at the last "@" of the
// authority; the server gets the whole password, and no host is made of a
// piece of it.
TEST_F(TransportTest, HttpClientPasswordHoldingARawAt) {
  Server server(pki_, Dir("srv"), {false});
  TzelHTTP http;
  std::string answer;
  http.SetURI("http://u:p@ss@127.0.0.1:" + std::to_string(server.Port()) + "/x?body=ok");
  ASSERT_TRUE(http.Post("x", answer));
  EXPECT_EQ("ok", answer);
  EXPECT_EQ("Basic " + zel::EncodeBase64("u:p@ss"), server.Header(1, "Authorization"));
  EXPECT_EQ("127.0.0.1:" + std::to_string(server.Port()), server.Header(1, "Host"));
  // The same URL given to the transport and to the SOAP client.
  zel::http::Session session;
  // The three clients share one server, whose request numbers run on: 1 is the HTTP client, 2 the
  // bare session and 3 the SOAP client. All of them must split the address at the same "@".
  zel::http::Request r;
  r.url = "http://u:p@ss@127.0.0.1:" + std::to_string(server.Port()) + "/x?body=ok";
  zel::http::Response a = session.Perform(r);
  ASSERT_EQ(zel::http::Outcome::kOk, a.outcome) << a.error;
  EXPECT_EQ("ok", a.body);
  EXPECT_EQ("Basic " + zel::EncodeBase64("u:p@ss"), server.Header(2, "Authorization"));
  client_.SetURL(r.url);
  EXPECT_EQ("127.0.0.1", client_.URLHost());
  EXPECT_EQ("ok", client_.Post("<a/>"));
  EXPECT_EQ("Basic " + zel::EncodeBase64("u:p@ss"), server.Header(3, "Authorization"));
}

TEST_F(TransportTest, HttpPost) {
  Server server(pki_, Dir("srv"));
  TzelHTTP http;
  http.SetCAFile(pki_.caFile);
  // The answer is two raw bytes under a binary content type. This client returns such a body as it
  // is, where the SOAP client refuses some content types.
  http.SetURI(server.Url("/form?type=application/octet-stream&body=" + Escape("\xC3\xA9")));
  std::string answer;
  ASSERT_TRUE(http.Post("a=1&b=ção", answer));
  EXPECT_EQ("\xC3\xA9", answer);
  EXPECT_EQ("a=1&b=ção", server.Body(1));
  EXPECT_EQ("application/x-www-form-urlencoded", server.Header(1, "Content-Type"));
  EXPECT_EQ("TzelHTTP Connection", server.Header(1, "User-Agent"));

  http.SetContentType("text/xml");
  // The length limits how much of the content is sent: 3 sends "abc" out of "abcdef". It stays set
  // for later posts, which is why it is changed again below.
  http.SetContentLength(3);
  ASSERT_TRUE(http.Post("abcdef", answer));
  EXPECT_EQ("abc", server.Body(2));
  EXPECT_EQ("text/xml", server.Header(2, "Content-Type"));
  http.SetContentLength(100);  // never past the content
  ASSERT_TRUE(http.Post("xyz", answer));
  EXPECT_EQ("xyz", server.Body(3));

  // An error page is an answer.
  http.SetURI(server.Url("/form?status=404&body=sumiu"));
  ASSERT_TRUE(http.Post("", answer));
  EXPECT_EQ("sumiu", answer);

  http.SetCAFile(pki_.otherCaFile);
  // On failure the output is cleared, so the text of the previous answer cannot be mistaken for a
  // new one.
  EXPECT_FALSE(http.Post("x", answer));
  EXPECT_EQ("", answer);
  // Three posts and the 404 are counted; the one to the untrusted server ended in the handshake.
  EXPECT_EQ(4, server.Requests());
}

TEST_F(TransportTest, HttpPostWithoutSchemeGoesToPort80Form) {
  Server server(pki_, Dir("srv"), {false});
  TzelHTTP http;
  // Cuts off the scheme and nothing else. The address still names the server's own port, so the
  // test shows that plain http is assumed.
  http.SetURI(server.Url("/a/b?body=ok").substr(std::string("http://").size()));
  std::string answer;
  ASSERT_TRUE(http.Post("x", answer));
  EXPECT_EQ("ok", answer);
  EXPECT_EQ(0u, server.Head(1).rfind("POST /a/b?body=ok HTTP/1.1\r\n", 0));
}

TEST_F(TransportTest, Download) {
  Server server(pki_, Dir("srv"));
  TzelHTTP http;
  http.SetCAFile(pki_.caFile);
  stdfs::path target = Dir("baixado.bin");
  std::string blob(70000, '\0');
  // Since 31 is odd, the products run through all 256 byte values, zero and line breaks included,
  // so a copy that treats the data as text would damage it.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 31);
  t::WriteBytes(Dir("fonte.bin"), blob);
  http.SetURI(server.Url("/f?type=application/octet-stream&bodyfile=" + Escape(Dir("fonte.bin").string())));
  ASSERT_TRUE(http.DownloadFile(target.string()));
  EXPECT_EQ(blob, zel::test::ReadAll(target));
  // A download is a GET, unlike the posts of the same client.
  EXPECT_EQ(0u, server.Head(1).rfind("GET /f?", 0));

  // Failures leave the existing file as it was.
  t::WriteBytes(target, "anterior");
  http.SetCAFile(pki_.otherCaFile);
  EXPECT_FALSE(http.DownloadFile(target.string()));
  http.SetCAFile(pki_.caFile);
  http.SetURI(server.Url("/f?close=1"));
  EXPECT_FALSE(http.DownloadFile(target.string()));
  http.SetURI("ftp://127.0.0.1/x");
  EXPECT_FALSE(http.DownloadFile(target.string()));
  EXPECT_EQ("anterior", zel::test::ReadAll(target));
  // Counts the names that hold "baixado", so a partial download left beside the target under a
  // similar name would give 2.
  int named = 0;
  for (const auto& e : stdfs::directory_iterator(work_.path())) {
    if (e.path().filename().string().find("baixado") != std::string::npos) ++named;
  }
  EXPECT_EQ(1, named);  // no temporary file left behind
}

TEST(HTTPFlags, NilAsksForAFreshCheck) {
  TzelHTTP http;
  http.SetFlags(ConnectionFlag(ifNil));
  TzelConnectionFlagsSet flags = http.GetFlags();
  // The result depends on the machine that runs the test: with a network it is the LAN flag alone,
  // without one it is the nil and disconnected flags together.
  EXPECT_TRUE(flags == ConnectionFlag(ifLAN) || flags == (ConnectionFlag(ifNil) | ConnectionFlag(ifDisconnected)));
}

// The base component whose transport hook the clients take.
class Gov : public TzelCustomGov {
 public:
  // Runs in the constructor of the derived class, where a virtual call already reaches the
  // overrides below; from a constructor of the base it would not.
  Gov() { Initialize(); }
  std::string GetDefaultConfigFile() override { return "gov.ini"; }

 protected:
  void InitializeDefaults() override {}
};

TEST_F(TransportTest, FaultsRaiseWhateverTheResultTag) {
  Server server(pki_, Dir("srv"));
  for (const std::string& body : {kFault, kFault12}) {
    // The fault is looked for before the result tag is used, so an empty tag, a plain name and the
    // default path must all end in the same exception.
    for (const std::string& tag : {std::string(""), std::string("OpResult"), std::string(".//soap:Body/*/*")}) {
      SCOPED_TRACE(tag);
      client_.SetURL(server.Url("/ws/svc?status=500&body=" + Escape(body)));
      client_.SetResultTag(tag);
      EXPECT_THROW(client_.Post("<x/>"), EzelSoapException);
      EXPECT_EQ(body, client_.GetLastResponse());  // kept for the caller's log
    }
    client_.SetResultTag("OpResult");
    // The check also works on a text passed in directly, with no post behind it.
    EXPECT_THROW(client_.GetResult(body), EzelSoapException);
  }
}

TEST_F(TransportTest, RedirectsKeepTheMethodAndTheBody) {
  Server server(pki_, Dir("srv"));
  const std::string target = server.Url("/ws/outro?body=fim");
  const std::string message = "<a>ção</a>";
  int n = 0;
  // For 301 and 302 many HTTP clients turn a POST into a GET without a body. Here the method and
  // the body must survive these as they do 307 and 308.
  for (int status : {301, 302, 307, 308}) {
    SCOPED_TRACE(status);
    client_.SetURL(server.Url("/ws/svc?status=" + std::to_string(status) + "&location=" + Escape(target)));
    EXPECT_EQ("fim", client_.Post(message));
    // Each round costs two requests, the redirect and its target, so n is the number of the one
    // that reached the target.
    n += 2;
    ASSERT_EQ(n, server.Requests());
    EXPECT_EQ(0u, server.Head(n).rfind("POST /ws/outro?body=fim HTTP/1.1\r\n", 0)) << server.Head(n);
    EXPECT_EQ(message, server.Body(n));
  }
  // The HTTP client too.
  TzelHTTP http;
  http.SetCAFile(pki_.caFile);
  http.SetURI(server.Url("/ws/svc?status=302&location=" + Escape(target)));
  std::string answer;
  ASSERT_TRUE(http.Post("a=1", answer));
  EXPECT_EQ("fim", answer);
  // The HTTP client adds two more requests after the loop, and the second of them is the target.
  EXPECT_EQ("a=1", server.Body(n + 2));
}

TEST_F(TransportTest, RedirectsThatWouldDropTheBodyFail) {
  Server server(pki_, Dir("srv"));
  const std::string target = server.Url("/ws/outro?body=fim");
  // By the HTTP standard, 303 asks for a GET at the new address, which would lose the message
  // without notice. The post therefore fails and names both the status and the target.
  client_.SetURL(server.Url("/ws/svc?status=303&location=" + Escape(target)));
  std::string error = ErrorOf([&] { client_.Post("<a/>"); });
  EXPECT_THAT(error, HasSubstr("303"));
  EXPECT_THAT(error, HasSubstr(target));
  // The redirect itself is the one request; the target was not asked.
  EXPECT_EQ(1, server.Requests());
  // A download has no body to lose: 303 is followed.
  TzelHTTP http;
  http.SetCAFile(pki_.caFile);
  http.SetURI(server.Url("/f?status=303&location=" + Escape(target)));
  stdfs::path file = Dir("baixado.txt");
  ASSERT_TRUE(http.DownloadFile(file.string()));
  EXPECT_EQ("fim", zel::test::ReadAll(file));
}

TEST_F(TransportTest, HttpsNeverFollowsToAnotherScheme) {
  Server secure(pki_, Dir("seguro"));
  Server plain(pki_, Dir("claro"), {false});
  const std::string target = plain.Url("/ws/svc?body=fim");
  for (int status : {301, 302, 307, 308}) {
    SCOPED_TRACE(status);
    client_.SetURL(secure.Url("/ws/svc?status=" + std::to_string(status) + "&location=" + Escape(target)));
    std::string error = ErrorOf([&] { client_.Post("<segredo/>"); });
    // The message names the refused target, so a maintainer of the service can see where the
    // redirect pointed.
    EXPECT_THAT(error, HasSubstr(target));
    EXPECT_THAT(error, HasSubstr("https"));
  }
  TzelHTTP http;
  http.SetCAFile(pki_.caFile);
  http.SetURI(secure.Url("/ws/svc?status=307&location=" + Escape(target)));
  std::string answer;
  EXPECT_FALSE(http.Post("segredo", answer));
  // Downloads are held to the same rule although they carry no body.
  EXPECT_FALSE(http.DownloadFile(Dir("nada.txt").string()));
  // Not one request reached the plain server, so neither the message nor a header of it left the
  // encrypted connection.
  EXPECT_EQ(0, plain.Requests());
  // From http up to https is followed.
  client_.SetURL(plain.Url("/ws/svc?status=308&location=" + Escape(secure.Url("/ws/svc?body=seguro"))));
  EXPECT_EQ("seguro", client_.Post("<a/>"));
}

TEST_F(TransportTest, HookTimeOutBoundsEachWaitNotTheTransfer) {
  Server server(pki_, Dir("srv"));
  Gov gov;
  gov.SetTimeOut(1500);
  // The component's time-out reaches the client through the hook, which runs when a post is
  // prepared, so nothing is set on the client itself.
  client_.SetOnGetCertificate(gov.TransportHook());
  // Ten pieces 0.3 s apart: 3 s in all, never 1.5 s without a byte.
  client_.SetURL(server.Url("/ws/svc?drip=10&dripdelay=0.3&body=" + Escape(kEnvelope)));
  EXPECT_EQ(kEnvelope, client_.Post("<a/>"));
  // The server stays silent for 4 s, longer than the 1.5 s allowed for a single wait.
  client_.SetURL(server.Url("/ws/svc?stall=4"));
  EXPECT_THAT(ErrorOf([&] { client_.Post("<a/>"); }), ::testing::StartsWith("Timeout was reached - URL:"));

  TzelHTTP http;
  http.SetCAFile(pki_.caFile);
  http.SetOnGetCertificate(gov.TransportHook());
  http.SetURI(server.Url("/ws/svc?drip=10&dripdelay=0.3&body=" + Escape(kEnvelope)));
  std::string answer;
  ASSERT_TRUE(http.Post("a", answer));
  EXPECT_EQ(kEnvelope, answer);
}

TEST_F(TransportTest, CredentialsInTheUrlNeverReachAMessage) {
  Server server(pki_, Dir("srv"));
  Server plain(pki_, Dir("claro"), {false});
  // Takes the address by value, so the log-in is put into a copy; the 3 steps over "://".
  auto withUser = [](std::string aUrl) { return aUrl.insert(aUrl.find("://") + 3, "fulano:s3nh4-secreta@"); };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"404", withUser(server.Url("/ws/svc?status=404&reason=Not%20Found"))},
      {"500", withUser(server.Url("/ws/svc?status=500"))},
      {"refused", withUser("https://127.0.0.1:1/ws")},
      {"to http", withUser(server.Url("/ws/svc?status=307&location=" + Escape(plain.Url())))},
      {"303", withUser(server.Url("/ws/svc?status=303&location=" + Escape(server.Url())))},
      {"untrusted", withUser(server.Url())},
  };
  for (const auto& [name, url] : cases) {
    SCOPED_TRACE(name);
    // One client serves all cases, so the right CA file has to be set again for each one but the
    // untrusted case.
    client_.SetCAFile(name == "untrusted" ? pki_.otherCaFile : pki_.caFile);
    client_.SetURL(url);
    std::string error = ErrorOf([&] { client_.Post("<a/>"); });
    EXPECT_THAT(error, Not(HasSubstr("s3nh4-secreta")));
    EXPECT_THAT(error, Not(HasSubstr("fulano")));
    // The mask must be there as well: a message that dropped the whole address would pass the two
    // checks above and tell the reader nothing.
    EXPECT_THAT(error, HasSubstr("://***@"));
  }
  EXPECT_EQ(0, plain.Requests());
}

TEST_F(TransportTest, AnswersPastTheLimitFailClearly) {
  Server server(pki_, Dir("srv"));
  t::WriteBytes(Dir("grande.txt"), std::string(300000, 'x'));
  client_.SetMaxResponseSize(100000);
  // The compressed answer is small on the wire and grows to 300000 bytes when decoded, so the
  // limit has to count the decoded bytes. The failure names the limit and does not quote the body.
  for (const std::string& query :
       {std::string("repeat=300000"), "encoding=gzip&bodyfile=" + Escape(Dir("grande.txt").string())}) {
    SCOPED_TRACE(query);
    client_.SetURL(server.Url("/ws/svc?" + query));
    std::string error = ErrorOf([&] { client_.Post("<a/>"); });
    EXPECT_THAT(error, HasSubstr("100000"));
    EXPECT_LT(error.size(), 400u);
  }
  // A reason phrase or a redirect target of any length: an excerpt (the
  // URL, which holds them here, is the caller's own).
  for (const std::string& url :
       {server.Url("/ws/svc?status=404&reason=" + std::string(5000, 'r')),
        server.Url("/ws/svc?status=303&location=" + Escape(server.Url("/" + std::string(5000, 'l'))))}) {
    client_.SetURL(url);
    // The address is part of the message and holds the long text itself, so the bound is its size
    // plus room for the wording and an excerpt.
    EXPECT_LT(ErrorOf([&] { client_.Post("<a/>"); }).size(), url.size() + 700);
  }
  // The default limit: a 150 MB answer fails before it is read.
  client_.SetMaxResponseSize(0);
  client_.SetURL(server.Url("/ws/svc?repeat=157286400"));
  EXPECT_THAT(ErrorOf([&] { client_.Post("<a/>"); }), HasSubstr(std::to_string(64u << 20)));
  // An answer within the limit that is not XML: an excerpt in the message.
  client_.SetResultTag("OpResult");
  client_.SetURL(server.Url("/ws/svc?repeat=1000000"));
  std::string error = ErrorOf([&] { client_.Post("<a/>"); });
  // The message starts with the first characters of the body and gives the full size, so a large
  // answer can be recognised without being copied into a log.
  EXPECT_EQ(0u, error.rfind("Não foi possível carregar o XML: xxx", 0));
  EXPECT_THAT(error, HasSubstr("1000000 bytes"));
  EXPECT_LT(error.size(), 700u);
}

TEST_F(TransportTest, CompressedAnswersAreDecoded) {
  Server server(pki_, Dir("srv"));
  TzelHTTP http;
  http.SetCAFile(pki_.caFile);
  // Both clients must return the decoded text, with no sign to the caller that the answer was
  // compressed.
  for (const std::string encoding : {"gzip", "deflate"}) {
    SCOPED_TRACE(encoding);
    client_.SetURL(server.Url("/ws/svc?encoding=" + encoding + "&body=" + Escape(kEnvelope)));
    EXPECT_EQ(kEnvelope, client_.Post("<a/>"));
    http.SetURI(server.Url("/ws/svc?encoding=" + encoding + "&body=" + Escape("ção")));
    std::string answer;
    ASSERT_TRUE(http.Post("a", answer));
    EXPECT_EQ("ção", answer);
  }
}

TEST_F(TransportTest, MultipartAnswerWithAQuotedBoundary) {
  Server server(pki_, Dir("srv"));
  // The boundary holds a semicolon inside its quotes; splitting the header at each semicolon would
  // cut it to "uuid:abc" and no part would be found. The start parameter names the second part, so
  // the first one, whose content is just "x", must not be taken as the document.
  const std::string type =
      "multipart/related; type=\"application/xop+xml\"; boundary=\"uuid:abc;def\"; start=\"<raiz>\"";
  const std::string body =
      "--uuid:abc;def\r\nContent-Type: application/xop+xml\r\nContent-ID: <anexo>\r\n\r\nx\r\n"
      "--uuid:abc;def\r\nContent-Type: application/xop+xml; type=\"text/xml\"\r\n"
      "Content-ID: <raiz>\r\n\r\n" +
      kEnvelope + "\r\n--uuid:abc;def--\r\n";
  client_.SetURL(server.Url("/ws/svc?type=" + Escape(type) + "&body=" + Escape(body)));
  client_.SetTargetNamespace(kWsNs);
  client_.SetResultTag("OpResult");
  EXPECT_EQ("<r:ret xmlns:r=\"" + kWsNs + "\"><r:cStat>100</r:cStat></r:ret>", client_.Post("<a/>"));
  EXPECT_EQ("uuid:abc;def", client_.MimeBoundary());
  // The raw answer is kept with all its parts, although the result came from one of them.
  EXPECT_EQ(body, client_.GetLastResponse());
}

TEST_F(TransportTest, ServerNamingAnotherHostIsRefused) {
  // The last option gives the server a certificate for another host. The test CA still signed it,
  // so the name alone is what makes these calls fail.
  Server server(pki_, Dir("srv"), {true, false, false, 0, true});
  client_.SetURL(server.Url());
  EXPECT_THROW(client_.Post("<a/>"), Exception);
  TzelHTTP http;
  http.SetCAFile(pki_.caFile);
  http.SetURI(server.Url());
  std::string answer;
  EXPECT_FALSE(http.Post("a=1", answer));
  EXPECT_FALSE(http.DownloadFile(Dir("nada.txt").string()));
  EXPECT_EQ(0, server.Requests());
}

TEST_F(TransportTest, ConsecutivePostsReuseTheConnection) {
  Server server(pki_, Dir("srv"));
  client_.SetURL(server.Url("/ws/svc?keep=1&body=ok"));
  // Stops at the first failure, since ninety-nine more would say the same.
  for (int i = 0; i < 100; ++i) ASSERT_EQ("ok", client_.Post("<a/>"));
  EXPECT_EQ(100, server.Requests());
  EXPECT_EQ(1, server.Connections());
  TzelHTTP http;
  http.SetCAFile(pki_.caFile);
  http.SetURI(server.Url("/ws/svc?keep=1&body=ok"));
  std::string answer;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(http.Post("a", answer));
  // The HTTP client has a connection of its own, so its ten posts add one to the count and do not
  // use the SOAP client's.
  EXPECT_EQ(2, server.Connections());
}

TEST_F(TransportTest, PasswordsNeverReachAMessageWhateverTheyHold) {
  Server server(pki_, Dir("srv"));
  // A short password hides only itself: the rest of the URL stays readable.
  const std::string port = std::to_string(std::stoi(server.Url().substr(server.Url().rfind(':') + 1)));
  // The password is a single letter that also occurs in "https" and in the path. Masking by
  // replacing its text would spoil the whole address, so the mask has to follow the position of
  // the log-in.
  client_.SetURL("https://a:p@127.0.0.1:" + port + "/p?status=404&reason=Not%20Found");
  EXPECT_EQ("Not Found (404) - 'https://***@127.0.0.1:" + port + "/p?status=404&reason=Not%20Found'",
            ErrorOf([&] { client_.Post("<a/>"); }));
  // libcurl quotes a proxy string it cannot read, password and all.
  for (const std::string& proxy :
       {std::string("http://loja:Pr0xy S3nha@127.0.0.1:99999"), std::string("loja:Pr0xy/S3nha@[::1")}) {
    SCOPED_TRACE(proxy);
    client_.SetURL(server.Url());
    // The hook refers to the loop's own string, which is valid for the one post made in this
    // round; the next round installs a new hook.
    client_.SetOnGetCertificate([&proxy](void*, void* aData) { static_cast<TzelHttpRequest*>(aData)->Proxy = proxy; });
    std::string error = ErrorOf([&] { client_.Post("<a/>"); });
    EXPECT_THAT(error, Not(HasSubstr("S3nha")));
    EXPECT_THAT(error, HasSubstr("***@"));
  }
  EXPECT_EQ(1, server.Requests());  // the 404 alone
}

TEST_F(TransportTest, HttpClientSendsTheUrlLogIn) {
  Server server(pki_, Dir("srv"));
  const std::string url = server.Url("/ws?body=ok");
  TzelHTTP http;
  http.SetCAFile(pki_.caFile);
  http.SetURI(std::string(url).insert(url.find("://") + 3, "alice:Pw0rdURL@"));
  std::string answer;
  ASSERT_TRUE(http.Post("a=1", answer));
  EXPECT_EQ("ok", answer);
  EXPECT_EQ("Basic YWxpY2U6UHcwcmRVUkw=", server.Header(1, "Authorization"));
  std::string protocol, host, path;
  std::uint16_t port = 0;
  // The second address has ":", "/" and "@" inside the password. The host must be what follows the
  // last "@", or a piece of the password would be taken for a host or a path.
  for (const char* uri : {"https://alice:Pw0rd@H:8443/ws", "https://alice:P:w/0@rd@H:8443/ws", "https://alice@H/ws"}) {
    SCOPED_TRACE(uri);
    http.SetURI(uri);
    http.ParseURL(protocol, host, port, path);
    EXPECT_EQ("H", host);
    EXPECT_EQ("ws", path);
  }
  // The port is read again here because the last address of the loop names none.
  EXPECT_EQ(8443, [&] {
    http.SetURI("https://alice:Pw0rd@H:8443/ws");
    http.ParseURL(protocol, host, port, path);
    return port;
  }());
}

// This fault uses no prefix at all, so it can be found by namespace and element name but not by
// looking for "soap:Fault" in the text.
const std::string kFaultDefaultNs =
    "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body><Fault>"
    "<faultcode>Server</faultcode><faultstring>Falha sem prefixo</faultstring></Fault></Body></Envelope>";

// Writes the byte order mark FF FE and then each character with a zero byte after it. That is
// right for ASCII alone; a multi-byte character would be torn into separate units.
std::string Utf16Le(const std::string& aAscii) {
  std::string out = "\xFF\xFE";
  for (char c : aAscii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST_F(TransportTest, FaultsAreFoundWhateverTheEncodingAndPackaging) {
  Server server(pki_, Dir("srv"));
  std::string ascii = kFault;  // holds no character outside ASCII
  std::string utf16 = Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + ascii);
  t::WriteBytes(Dir("utf16.xml"), utf16);
  const std::string part = "Content-Type: text/xml\r\n\r\n" + kFault + "\r\n";
  struct Case {
    std::string name, query, expected;
  };
  // In the third row the header names a boundary that the body does not use. The fault must still
  // be found, so a wrong header cannot turn an error into an apparent success.
  const std::vector<Case> cases = {
      {"utf-16 on 200", "type=" + Escape("text/xml; charset=utf-16") + "&bodyfile=" + Escape(Dir("utf16.xml").string()),
       "Falha no servidor"},
      {"multipart/mixed",
       "type=" + Escape("multipart/mixed; boundary=b1") + "&body=" + Escape("--b1\r\n" + part + "--b1--\r\n"),
       "Falha no servidor"},
      {"boundary not matching",
       "type=" + Escape("multipart/related; boundary=outro") + "&body=" + Escape("--b1\r\n" + part + "--b1--\r\n"),
       "Falha no servidor"},
      {"default namespace", "body=" + Escape(kFaultDefaultNs), "Falha sem prefixo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& tag : {std::string(""), std::string("OpResult")}) {
      client_.SetURL(server.Url("/ws/svc?" + c.query));
      client_.SetResultTag(tag);
      try {
        client_.Post("<a/>");
        ADD_FAILURE() << "no exception";
      } catch (const EzelSoapException& e) {
        EXPECT_STREQ(c.expected.c_str(), e.what());
      }
    }
  }
  // A UTF-16 answer that is no fault is still an answer.
  t::WriteBytes(Dir("ok16.xml"), Utf16Le("<a>ok</a>"));
  client_.SetResultTag("");
  client_.SetURL(server.Url("/ws/svc?bodyfile=" + Escape(Dir("ok16.xml").string())));
  // With no result tag and no fault, the bytes come back as they arrived, with the mark and the
  // zero bytes, and are not converted to UTF-8.
  EXPECT_EQ(Utf16Le("<a>ok</a>"), client_.Post("<a/>"));
}

// Connections complete, and the TLS handshake never gets an answer.
std::string SilentUrl(const zel::test::SilentListener& aListener) {
  return "https://127.0.0.1:" + std::to_string(aListener.Port()) + "/ws";
}

// How long a call took, on the clock the transport times its limits with,
// unrounded.
std::chrono::steady_clock::duration TimeOf(const std::function<void()>& aCall) {
  // The steady clock never jumps, so a change of the system time during a test cannot distort the
  // measure.
  auto start = std::chrono::steady_clock::now();
  aCall();
  return std::chrono::steady_clock::now() - start;
}

// A limit fired on time: not before it (libcurl rounds its clock to the
// millisecond, so a few of those are allowed) and within `aLateMs` after
// it, the slack a loaded machine needs.
void ExpectOnTime(std::chrono::steady_clock::duration aTook, long long aLimitMs, long long aLateMs) {
  using std::chrono::milliseconds;
  // The 5 ms allow for the rounding described above: for a limit of 300 ms, a time of 295 ms
  // passes and 294 ms fails.
  EXPECT_GE(aTook, milliseconds(aLimitMs - 5)) << "early: " << std::chrono::ceil<milliseconds>(aTook).count() << " ms";
  EXPECT_LT(aTook, milliseconds(aLimitMs + aLateMs))
      << "late: " << std::chrono::ceil<milliseconds>(aTook).count() << " ms";
}

TEST_F(TransportTest, TimeOutsFireOnTimeAndBoundTheWhole) {
  Server server(pki_, Dir("srv"));
  std::string error;
  // A wait fires when due, not at libcurl's next once-a-second look.
  client_.SetTimeouts(0, 0, 300);
  client_.SetURL(server.Url("/ws/svc?stall=3"));
  auto took = TimeOf([&] { error = ErrorOf([&] { client_.Post("<a/>"); }); });
  EXPECT_THAT(error, ::testing::StartsWith("Timeout was reached - URL:"));
  // The server would answer after 3 s, so an end between 295 and 900 ms can come from the 300 ms
  // limit alone.
  ExpectOnTime(took, 300, 600);
  // A byte every 0.9 s keeps each wait short; the whole request is bounded.
  client_.SetTimeouts(0, 0, 1000);
  client_.SetTotalTimeout(2500);
  // Thirty bytes at 0.9 s make 27 s in all, while each gap stays below the 1 s wait. Nothing but
  // the total limit can end this request at 2.5 s.
  client_.SetURL(server.Url("/ws/svc?drip=30&dripdelay=0.9&body=" + std::string(30, 'x')));
  took = TimeOf([&] { error = ErrorOf([&] { client_.Post("<a/>"); }); });
  EXPECT_THAT(error, ::testing::StartsWith("Timeout was reached - URL:"));
  ExpectOnTime(took, 2500, 1500);
  // The total limit is taken back, so that the next step measures the connect limit and nothing
  // else.
  client_.SetTotalTimeout(0);
  // The TLS handshake is part of connecting.
  zel::test::SilentListener silent;
  // The first value is the connect limit. The listener accepts the connection at once, so the
  // limit has to cover the handshake too or it would never fire here.
  client_.SetTimeouts(400, 0, 0);
  client_.SetURL(SilentUrl(silent));
  took = TimeOf([&] { error = ErrorOf([&] { client_.Post("<a/>"); }); });
  EXPECT_THAT(error, HasSubstr("URL:" + SilentUrl(silent)));
  ExpectOnTime(took, 400, 1500);
}

TEST_F(TransportTest, WithoutTimeOutsTheDefaultsHold) {
  // 0 means the documented defaults, never "no limit": a server that never
  // handshakes is given up after the default connect limit.
  zel::test::SilentListener silent;
  // The 300 ms for the answer must not end the connect stage: the time measured below is that of
  // the default connect limit. The test therefore takes as long as that default.
  client_.SetTimeouts(0, 0, 300);
  client_.SetURL(SilentUrl(silent));
  std::string error;
  auto took = TimeOf([&] { error = ErrorOf([&] { client_.Post("<a/>"); }); });
  EXPECT_THAT(error, HasSubstr("URL:" + SilentUrl(silent)));
  ExpectOnTime(took, zel::http::kDefaultConnectTimeoutMs, 5000);
  // Checked at compile time, since waiting for these two limits would make the test far longer.
  static_assert(zel::http::kDefaultWaitTimeoutMs > 0 && zel::http::kDefaultTotalTimeoutMs > 0);
}

TEST_F(TransportTest, LineBreaksInHeaderValuesAreRefusedBeforeConnecting) {
  Server server(pki_, Dir("srv"));
  client_.SetURL(server.Url());
  client_.SetSOAPAction("urn:Op\r\nX-Injected: yes");
  EXPECT_THAT(ErrorOf([&] { client_.Post("<a/>"); }), HasSubstr("quebra de linha"));
  // A valid value is put back before the next bad one, so each failure has a single possible
  // cause.
  client_.SetSOAPAction("urn:Op");
  client_.SetContentTypeUTF8("text/xml\nX-Injected: yes");
  EXPECT_THAT(ErrorOf([&] { client_.Post("<a/>"); }), HasSubstr("quebra de linha"));
  TzelHTTP http;
  http.SetCAFile(pki_.caFile);
  http.SetURI(server.Url());
  http.SetContentType("text/plain\r\nX-Injected: yes");
  std::string answer;
  // The HTTP client refuses the value by returning false and gives no message here.
  EXPECT_FALSE(http.Post("a", answer));
  // The agent too, from the transport hook.
  client_.SetContentTypeUTF8("text/xml");
  client_.SetOnGetCertificate(
      [](void*, void* aData) { static_cast<TzelHttpRequest*>(aData)->Agent = "Agente\r\nX-Injected: yes"; });
  EXPECT_THAT(ErrorOf([&] { client_.Post("<a/>"); }), HasSubstr("Agente HTTP inválido"));
  EXPECT_EQ(0, server.Requests());
  // Without even a connection, it is shown that the values are checked before any network work
  // starts.
  EXPECT_EQ(0, server.Connections());
}

// The transport itself, for what the clients do not reach.
class SessionTest : public TransportTest {
 protected:
  zel::http::Request Post(const std::string& aUrl) {
    zel::http::Request r;
    r.url = aUrl;
    r.body = "<a/>";
    r.caFile = pki_.caFile;
    return r;
  }
  zel::http::Session session_;
};

TEST_F(SessionTest, CredentialsStayWithTheFirstOrigin) {
  Server first(pki_, Dir("primeiro"));
  Server other(pki_, Dir("outro"));
  // Both servers run on the same host, so it is the port that makes the second one another origin.
  zel::http::Request r = Post(first.Url("/ws?status=307&location=" + Escape(other.Url("/ws?body=fim"))));
  r.user = "fulano";
  r.password = "s3nh4";
  // One name is in lower case because header names ignore case, and the filter must do so too. The
  // last header is harmless and has to pass, or the redirect would drop more than credentials.
  r.headers = {"Authorization: Bearer tok", "cookie: sessao=1", "Proxy-Authorization: Basic eA==", "X-Outro: 1"};
  zel::http::Response a = session_.Perform(r);
  ASSERT_EQ(zel::http::Outcome::kOk, a.outcome) << a.error;
  EXPECT_EQ("fim", a.body);
  // The request has both a log-in and an Authorization header of its own; the header given by the
  // caller wins.
  EXPECT_EQ("Bearer tok", first.Header(1, "Authorization"));
  EXPECT_EQ("sessao=1", first.Header(1, "cookie"));
  for (const char* name : {"Authorization", "cookie", "Proxy-Authorization"}) {
    EXPECT_EQ("<absent>", other.Header(1, name)) << name;
  }
  EXPECT_EQ("1", other.Header(1, "X-Outro"));
  // The log-in alone: withheld from another origin, kept on the same one.
  r.headers.clear();
  a = session_.Perform(r);
  ASSERT_EQ(zel::http::Outcome::kOk, a.outcome) << a.error;
  EXPECT_EQ("Basic ZnVsYW5vOnMzbmg0", first.Header(2, "Authorization"));
  EXPECT_EQ("<absent>", other.Header(2, "Authorization"));
  r.url = first.Url("/ws?status=307&location=" + Escape(first.Url("/ws?body=fim")));
  a = session_.Perform(r);
  // The first server had two requests by now, so 3 is the redirect and 4 its target on the same
  // origin, where the log-in is sent again.
  EXPECT_EQ("Basic ZnVsYW5vOnMzbmg0", first.Header(4, "Authorization"));
}

// An answer cut at any byte of its status line, header section or body is
// a failure counted as sent (never sent again), with nothing of it kept;
// only a body told by the connection's end is whole wherever that comes.
// Over http, https and a proxy's tunnel.
TEST_F(SessionTest, AnAnswerCutAnywhereIsAFailure) {
  struct Kind {
    std::string name, answer;
    bool endByClose;
  };
  // The body is the same 9 bytes in each kind, told by its length, by chunks of 4 and 5 bytes, or
  // by the end of the connection. The first two let the reader see that something is missing; the
  // third cannot.
  const std::vector<Kind> kinds = {
      {"length", "HTTP/1.1 200 OK\r\nServer: x\r\nContent-Type: text/xml\r\nContent-Length: 9\r\n\r\n<a>ok</a>", false},
      {"chunked",
       "HTTP/1.1 200 OK\r\nServer: x\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<a>o\r\n5\r\nk</a>\r\n0\r\n\r\n", false},
      {"close", "HTTP/1.1 200 OK\r\nServer: x\r\nConnection: close\r\n\r\n<a>ok</a>", true},
  };
  Server plain(pki_, Dir("http"), {false});
  Server secure(pki_, Dir("https"));
  Server proxy(pki_, Dir("proxy"), {false});
  struct Way {
    std::string name;
    const Server& server;
    bool tunnel;
  };
  const std::vector<Way> ways = {{"http", plain, false}, {"https", secure, false}, {"túnel", secure, true}};
  int sent = 0;
  for (const Way& way : ways) {
    for (const Kind& kind : kinds) {
      // Points past the blank line that ends the headers, which is the first byte of the body.
      const std::size_t headerEnd = kind.answer.find("\r\n\r\n") + 4;
      // Runs from nothing at all to the complete answer, both included, so each position in the
      // status line, the headers and the body is tried once.
      for (std::size_t cut = 0; cut <= kind.answer.size(); ++cut) {
        SCOPED_TRACE(way.name + " " + kind.name + " cut " + std::to_string(cut));
        zel::http::Request r = Post(way.server.Url("/ws?raw=" + kind.name + "&cut=" + std::to_string(cut)));
        // The proxy opens a tunnel to the secure server, so an error has to be judged by the inner
        // connection and not by the proxy's own successful answer.
        if (way.tunnel) r.proxy = "http://127.0.0.1:" + std::to_string(proxy.Port());
        // A session of its own: the server closes each connection, and one
        // kept from a whole answer would fail the next request unsent.
        zel::http::Session session;
        zel::http::Response a = session.Perform(r);
        ++sent;
        // libcurl ends a chunked body at the CR of the line closing the
        // trailers: the last chunk came, so the body is whole by then.
        const bool whole = cut == kind.answer.size() || (kind.endByClose && cut >= headerEnd) ||
                           (kind.name == "chunked" && cut + 1 == kind.answer.size());
        if (whole) {
          ASSERT_EQ(zel::http::Outcome::kOk, a.outcome) << a.error;
          EXPECT_EQ(200, a.status);
          // An answer ended by closing is whole at each cut from the blank line on, so its
          // expected body is as much as was sent, down to an empty one.
          EXPECT_EQ(kind.endByClose ? kind.answer.substr(headerEnd, cut - headerEnd) : "<a>ok</a>", a.body);
        } else {
          ASSERT_EQ(zel::http::Outcome::kFailed, a.outcome) << a.body;
          // Something may have reached the service, so the failure is marked as sent and not as a
          // failed connection; the clients' retry relies on that difference.
          EXPECT_TRUE(a.requestSent);
          EXPECT_FALSE(a.connectionFailed);
          EXPECT_EQ("", a.statusText);
          EXPECT_EQ("", a.body);
        }
      }
    }
  }
  // Each sent once: none was tried again.
  EXPECT_EQ(sent, plain.Requests() + secure.Requests());
}

// Cut inside its header section: the clients fail, and a download leaves
// the file it would have replaced as it was.
TEST_F(TransportTest, ClientsFailOnAnAnswerCutInItsHeaders) {
  Server server(pki_, Dir("srv"));
  // The cut comes after the status line and one header. The client has seen "200 OK" by then, and
  // must still not report success.
  const std::string cut =
      server.Url("/ws?raw=length&cut=" + std::to_string(std::string("HTTP/1.1 200 OK\r\nServer: x\r\n").size()));
  client_.SetURL(cut);
  EXPECT_THAT(ErrorOf([&] { client_.Post("<a/>", true); }),
              HasSubstr("A conexão foi fechada antes do fim dos cabeçalhos da resposta"));
  TzelHTTP http;
  http.SetCAFile(pki_.caFile);
  http.SetURI(cut);
  std::string answer = "antes";
  EXPECT_FALSE(http.Post("<a/>", answer));
  EXPECT_EQ("", answer);
  stdfs::create_directories(Dir("baixa"));
  const std::string file = (Dir("baixa") / "baixado.xml").string();
  zel::test::WriteFile(file, "arquivo antigo");
  EXPECT_FALSE(http.DownloadFile(file));
  EXPECT_EQ("arquivo antigo", zel::test::ReadAll(file));
  // A body shorter than announced, likewise.
  http.SetURI(server.Url("/ws?raw=length&cut=80"));
  // The headers of this answer, as written out in the test above, take 73 bytes, so a cut at 80
  // leaves 7 of the 9 announced.
  EXPECT_FALSE(http.DownloadFile(file));
  EXPECT_EQ("arquivo antigo", zel::test::ReadAll(file));
  http.SetURI(server.Url("/ws?raw=length"));
  EXPECT_TRUE(http.DownloadFile(file));
  EXPECT_EQ("<a>ok</a>", zel::test::ReadAll(file));
  // The folder holds the target and nothing else, so the failed downloads cleaned up whatever they
  // had written.
  EXPECT_EQ(std::vector<std::string>{"baixado.xml"}, [&] {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(Dir("baixa"))) names.push_back(e.path().filename().string());
    return names;
  }());
  // Two posts and three downloads; the retry allowed on the first post did not add a sixth.
  EXPECT_EQ(5, server.Requests());
}

// A failed answer keeps no status text: 200 OK announcing 100 bytes and
// closing after 10.
TEST_F(SessionTest, AFailedOutcomeKeepsNoStatusText) {
  Server server(pki_, Dir("srv"));
  zel::http::Response a = session_.Perform(Post(server.Url("/ws?raw=short")));
  EXPECT_EQ(zel::http::Outcome::kFailed, a.outcome);
  EXPECT_EQ("", a.statusText);
  EXPECT_EQ("", a.body);
}

TEST_F(SessionTest, AKeySourceThatHandsNoKeySendsNothingAndFails) {
  Server server(pki_, Dir("srv"));
  zel::http::Request r = Post(server.Url("/ws?body=ok"));
  // This source returns without calling the function it was given, as one would that finds no key.
  // The session must see that and stop, not go on without a certificate.
  r.clientKey = [](const zel::http::ClientKeyUse&) {};
  zel::http::Response a = session_.Perform(r);
  EXPECT_EQ(zel::http::Outcome::kFailed, a.outcome);
  EXPECT_FALSE(a.requestSent);
  EXPECT_EQ(0, a.status);
  EXPECT_FALSE(a.error.empty());
  EXPECT_EQ(0, server.Requests());
}

TEST_F(SessionTest, AConnectionNeverCarriesAnotherIdentity) {
  // The last option lets the server accept a client without a certificate, which the fourth
  // request below needs.
  Server server(pki_, Dir("srv"), {true, false, true, 0, false, true});
  auto withKey = [&](const std::string& aName, EVP_PKEY* aKey, X509* aCert) {
    zel::http::Request r = Post(server.Url("/ws?keep=1&body=ok"));
    r.clientIdentity = aName;
    // The raw pointers are copied into the request, but the keys stay owned by the fixture's test
    // certificates, which outlive the requests.
    r.clientKey = [aKey, aCert](const zel::http::ClientKeyUse& aUse) { aUse(aKey, aCert); };
    return r;
  };
  // The order is A, A, B, none, A. The second A may share the first one's connection, while each
  // change of identity needs a new one; a request without a certificate must not travel on one
  // that was opened with B's.
  const std::vector<zel::http::Request> requests = {
      withKey("A", pki_.keyA.get(), pki_.certA.get()), withKey("A", pki_.keyA.get(), pki_.certA.get()),
      withKey("B", pki_.keyB.get(), pki_.certB.get()), Post(server.Url("/ws?keep=1&body=ok")),
      withKey("A", pki_.keyA.get(), pki_.certA.get())};
  for (const zel::http::Request& r : requests) {
    zel::http::Response a = session_.Perform(r);
    ASSERT_EQ(zel::http::Outcome::kOk, a.outcome) << a.error;
  }
  EXPECT_THAT(server.Peer(1), HasSubstr("Cliente A"));
  EXPECT_THAT(server.Peer(2), HasSubstr("Cliente A"));
  EXPECT_THAT(server.Peer(3), HasSubstr("Cliente B"));
  EXPECT_EQ("", server.Peer(4));
  EXPECT_THAT(server.Peer(5), HasSubstr("Cliente A"));
  // Five requests on four connections: A twice, then B, none and A again.
  EXPECT_EQ(4, server.Connections());  // the first identity's connection served it twice
}

TEST_F(SessionTest, RefusalsNameTheHeaderNeverItsValue) {
  Server server(pki_, Dir("srv"));
  struct Case {
    std::string line, name, secret;
  };
  // The name in the message ends at the first character that a header name cannot hold, whatever
  // it is: a colon, a blank, an equals sign or a non-ASCII byte. If the line starts with such a
  // character, the name is empty and the message ends after its colon.
  const std::vector<Case> cases = {
      {"Authorization: Bearer SECRETTOKEN123\r\n", "Authorization", "SECRETTOKEN123"},
      {"Cookie: sessao=SEGREDOCOOKIE\n", "Cookie", "SEGREDOCOOKIE"},
      {"Proxy-Authorization: Basic UFJPWFlTRUdSRURP\r\nX: 1", "Proxy-Authorization", "UFJPWFlTRUdSRURP"},
      {"X-Chave: VALORSECRETO\rX-Injetado: 1", "X-Chave", "VALORSECRETO"},
      {"Authorization Bearer SEMDOISPONTOS\r\n", "Authorization", "SEMDOISPONTOS"},
      // Whatever a name cannot hold ends it, not only ":", ";" or a blank.
      {"X-Api-Key=Zq7Secret\n", "X-Api-Key", "Zq7Secret"},
      {"X-Api-Key/Zq7Secret\n", "X-Api-Key", "Zq7Secret"},
      {"X-Api-Key,Zq7Secret\r\n", "X-Api-Key", "Zq7Secret"},
      {"X-Api-Key\"Zq7Secret\"\r\n", "X-Api-Key", "Zq7Secret"},
      {"X-Api-Key(Zq7Secret)\r\n", "X-Api-Key", "Zq7Secret"},
      {"X-Api-Key\x01Zq7Secret\r\n", "X-Api-Key", "Zq7Secret"},
      {"X-Api-Key\xC3\xA7Zq7Secret\r\n", "X-Api-Key", "Zq7Secret"},
      {"=Zq7Secret\n", "", "Zq7Secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zel::http::Request r = Post(server.Url());
    // A valid header stands before the bad one, so the message must name the line at fault and not
    // simply the first.
    r.headers = {"X-Antes: 1", c.line};
    zel::http::Response a = session_.Perform(r);
    EXPECT_EQ(zel::http::Outcome::kFailed, a.outcome);
    EXPECT_EQ("Cabeçalho HTTP inválido (contém quebra de linha): " + c.name, a.error);
    EXPECT_THAT(a.error, Not(HasSubstr(c.secret)));
  }
  EXPECT_EQ(0, server.Connections());
}

TEST_F(SessionTest, ARedirectTargetsCredentialsAreMasked) {
  Server server(pki_, Dir("srv"), {false});
  // The quote and the blank in the password might end a pattern-based mask too early. The port is
  // closed, so the failure comes after the redirect was followed.
  const std::string target = "http://u:se'cr et@127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  zel::http::Response a = session_.Perform(Post(server.Url("/ws?status=307&location=" + Escape(target))));
  EXPECT_NE(zel::http::Outcome::kOk, a.outcome);
  EXPECT_EQ(1, server.Requests());
  for (const std::string& text : {a.error, a.url}) {
    SCOPED_TRACE(text);
    // The last piece is the percent-encoded form, since the address may be rewritten before it is
    // quoted.
    for (const char* piece : {"se'cr", "cr et", "cr%20et"}) EXPECT_THAT(text, Not(HasSubstr(piece)));
  }
  EXPECT_THAT(a.url, HasSubstr("://***@127.0.0.1"));
  // A refused target too, though its password runs past what a message quotes.
  const std::string refused = "ftp://u:Pw1" + std::string(600, 'w') + "End3@127.0.0.1/x";
  a = session_.Perform(Post(server.Url("/ws?status=307&location=" + Escape(refused))));
  EXPECT_EQ(zel::http::Outcome::kRedirectRefused, a.outcome);
  EXPECT_THAT(a.error, HasSubstr("ftp://***@127.0.0.1/x"));
  for (const char* piece : {"Pw1", "www", "End3"}) EXPECT_THAT(a.error, Not(HasSubstr(piece)));
}

TEST_F(SessionTest, ACallersExpectHeaderCostsNoRoundTrip) {
  Server server(pki_, Dir("srv"));
  // This server would answer 417 to a request that carries an Expect header, which costs a second
  // round. One request with the header absent shows that the session took it out before sending.
  zel::http::Request r = Post(server.Url("/ws?expect=417&body=ok"));
  r.headers = {"Expect: 100-continue"};
  zel::http::Response a = session_.Perform(r);
  ASSERT_EQ(zel::http::Outcome::kOk, a.outcome) << a.error;
  EXPECT_EQ("ok", a.body);
  ASSERT_EQ(1, server.Requests());
  EXPECT_EQ("<absent>", server.Header(1, "Expect"));
  EXPECT_EQ("<a/>", server.Body(1));
}

TEST_F(SessionTest, AnOversizedAnswerHeaderIsNamed) {
  Server server(pki_, Dir("srv"));
  // The 150000 bytes go past the 102400 named in the error, so the cause is given as the line's
  // size and not as a general failure to read.
  zel::http::Response a = session_.Perform(Post(server.Url("/ws?bigheader=150000&body=ok")));
  EXPECT_EQ(zel::http::Outcome::kFailed, a.outcome);
  EXPECT_EQ("Uma linha de cabeçalho da resposta passou do tamanho máximo de 102400 bytes", a.error);
}

// What the environment may change: its proxies apply only when the request
// names none, its NO_PROXY never bypasses a configured proxy, and their
// passwords are masked like any other.
TEST_F(SessionTest, EnvironmentProxiesOnlyWhenNoneIsConfigured) {
  Server target(pki_, Dir("alvo"));
  Server proxy(pki_, Dir("proxy"), {false});
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
  // The target's host is listed as one to reach directly, so a tunnel counted below proves that
  // the configured proxy took precedence.
  zel::test::ScopedEnv noProxy("NO_PROXY", "127.0.0.1,localhost");
  zel::test::ScopedEnv noProxyLower("no_proxy", "127.0.0.1,localhost");
  zel::test::ScopedEnv httpsProxy("https_proxy");
  zel::test::ScopedEnv httpsProxyUpper("HTTPS_PROXY");
  zel::test::ScopedEnv httpProxy("http_proxy");
  zel::test::ScopedEnv allProxy("ALL_PROXY");
  zel::test::ScopedEnv allProxyLower("all_proxy");
  // The names are cleared one by one, as a variable of the machine that runs the test could
  // otherwise supply a proxy.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) unsetenv(name);
  zel::http::Request r = Post(target.Url("/ws?body=ok"));
  r.proxy = proxyUrl;
  zel::http::Response a = session_.Perform(r);
  ASSERT_EQ(zel::http::Outcome::kOk, a.outcome) << a.error;
  EXPECT_EQ(1, proxy.Tunnels());
  // A failed request through the tunnel keeps nothing of the proxy's answer.
  r.caFile = pki_.otherCaFile;
  a = session_.Perform(r);
  EXPECT_EQ(zel::http::Outcome::kFailed, a.outcome);
  // The tunnel was opened, so the proxy did answer with success, but the untrusted certificate
  // inside it ended the request. Neither that status nor its text may appear as the target's.
  EXPECT_EQ(2, proxy.Tunnels());
  EXPECT_EQ("", a.statusText);
  EXPECT_EQ(0, a.status);
  r.caFile = pki_.caFile;
  // With none configured, the environment's.
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
  setenv("https_proxy", proxyUrl.c_str(), 1);
  r.proxy.clear();
  a = session_.Perform(r);
  ASSERT_EQ(zel::http::Outcome::kOk, a.outcome) << a.error;
  EXPECT_EQ(3, proxy.Tunnels());
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
    SCOPED_TRACE(name);
    // Clears the other names first, so that the proxy used in this round can come from one
    // variable alone.
    for (const char* other : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY"}) unsetenv(other);
    setenv(name, "http://pu:env s3cret@127.0.0.1:1", 1);
    a = session_.Perform(r);
    EXPECT_NE(zel::http::Outcome::kOk, a.outcome);
    EXPECT_THAT(a.error, Not(HasSubstr("s3cret")));
    EXPECT_THAT(a.error, Not(HasSubstr("env s")));
  }
  // The two successes are counted; the failure inside the tunnel and the bad proxies added
  // nothing.
  EXPECT_EQ(2, target.Requests());
}

TEST_F(TransportTest, AHeaderLineThatTricklesIsNoSilence) {
  Server server(pki_, Dir("srv"));
  // A header line a byte every 0.25 s (3 s in all) against a 1 s wait.
  client_.SetTimeouts(0, 0, 1000);
  client_.SetURL(server.Url("/ws/svc?headerdrip=1&dripdelay=0.25&body=ok"));
  EXPECT_EQ("ok", client_.Post("<a/>"));
}

// A key, PIN or certificate failure is never tried again: on a token each
// try is a PIN attempt. A connection that failed before anything went out
// is.
TEST_F(TransportTest, AKeyOrCertificateFailureIsNeverRetried) {
  TzelCertificateHolder holder;
  holder.SetTipoCertificado(ckLocalMachine);
  holder.GetNomeCertificado().SetText(kClientSubject);
  int asked = 0;
  std::string pin;
  // The hook lets the holder choose the certificate and then replaces the source of its password
  // with one that counts. The counter and the PIN are captured by reference, so the blocks below
  // change them without installing a new hook.
  client_.SetOnGetCertificate([&](void*, void* aData) {
    holder.GetValidCertificate(aData);
    static_cast<TzelHttpRequest*>(aData)->ClientCertSecret = [&](const std::string&) {
      ++asked;
      return pin;
    };
  });
  {
    Server server(pki_, Dir("pin"), {true, false, true});
    client_.SetURL(server.Url());
    pin = "senha-errada";
    EXPECT_ANY_THROW(client_.Post("<a/>", true));
    EXPECT_EQ(1, asked);
    // The key could not be opened, so the post ended before it even connected.
    EXPECT_EQ(0, server.Connections());
  }
  {
    // The server refuses the key's certificate in the handshake: nothing
    // went out, yet the same key would be refused again.
    ServerOptions options{true, false, true};
    options.clientCa = pki_.otherCaFile;
    // In TLS 1.2 the server checks the client's certificate before the handshake ends, so its
    // refusal arrives while nothing has been sent. In TLS 1.3 the client may finish first and send
    // its request, which would be another case.
    options.tls12 = true;
    Server server(pki_, Dir("refused"), options);
    client_.SetURL(server.Url());
    pin = kClientKeyPassword;
    asked = 0;
    EXPECT_ANY_THROW(client_.Post("<a/>", true));
    EXPECT_EQ(1, asked);
    EXPECT_EQ(1, server.Connections());
  }
  {
    // Closed before the handshake: nothing went out, so it is tried again.
    Server server(pki_, Dir("drop"), {true, false, true, 1});
    client_.SetURL(server.Url("/ws/svc?body=ok"));
    pin = kClientKeyPassword;
    asked = 0;
    EXPECT_EQ("ok", client_.Post("<a/>", true));
    // The dropped connection and the one that answered: this failure says nothing about the key,
    // so a second try is right.
    EXPECT_EQ(2, server.Connections());
  }
  {
    // No client certificate is needed from here on. The failure to test is the server's own
    // certificate, which would be refused in the same way on a second try.
    client_.SetOnGetCertificate(nullptr);
    Server server(pki_, Dir("untrusted"));
    client_.SetCAFile(pki_.otherCaFile);
    client_.SetURL(server.Url());
    EXPECT_THROW(client_.Post("<a/>", true), Exception);
    EXPECT_EQ(1, server.Connections());
  }
}

// Generated passwords in the client's URL, before a host of several forms
// and whatever follows it: no piece of them reaches a failure's message,
// refused, unparsed or failed on the wire.
TEST_F(TransportTest, NoFailureMessageHoldsAPasswordOfTheUrl) {
  std::mt19937 random(53);
  // Chosen for the characters that divide an address, such as "@", "/", "?", "#" and ":", and for
  // a few that need escaping, since these can make a parser split the password.
  const std::vector<std::string> alphabet = {"a", "9", "@", "/", "?", "#", ":", ";",
                                             ",", " ", "'", "ç", "%", "[", "\""};
  const std::string closed = std::to_string(ClosedPort());
  const std::vector<std::string> hosts = {"127.0.0.1:" + closed, "[::1]:" + closed, "", "127.0.0.1:" + closed + ";x"};
  const std::vector<std::string> tails = {"", "/ws", "/ws?x=1", "#f", "/a:b@c", " "};
  auto piece = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += alphabet[random() % alphabet.size()];
    return out;
  };
  TzelHTTP http;
  for (int i = 0; i < 60; ++i) {
    // Three fixed marks stand at the start, in the middle and at the end of the password, with
    // random characters in between. Whichever way the address is split, a larger piece of the
    // password would carry one of the marks.
    const std::string url = "http://user:Pw1" + piece(random() % 4) + "Mid2" + piece(random() % 4) + "End3@" +
                            hosts[random() % hosts.size()] + tails[random() % tails.size()];
    SCOPED_TRACE(url);
    // The address may be refused when it is set or fail later in the post, so both calls are
    // inside; messages from either stage have to be clean of the password.
    std::string error = ErrorOf([&] {
      client_.SetURL(url);
      client_.Post("<a/>");
    });
    http.SetURI(url);
    std::string answer;
    std::string httpError = ErrorOf([&] { http.Post("a", answer); });
    for (const std::string& text : {error, httpError}) {
      // Ends the test at the first leak; the trace above shows the address that caused it.
      for (const char* mark : {"Pw1", "Mid2", "End3"}) ASSERT_THAT(text, Not(HasSubstr(mark)));
    }
  }
}

TEST_F(TransportTest, AUrlThatCannotBeSplitSafelyIsRefused) {
  Server server(pki_, Dir("srv"), {false});
  const std::string port = std::to_string(server.Port());
  // This text can be read in two ways: the host may follow the first "@" and the path its "/", or
  // all of that may belong to the password. A guess could send the log-in to a wrong host, so the
  // address is refused.
  const std::string url = "http://user:p@sSx9/w?o#rd@127.0.0.1:" + port + "/x";
  client_.SetURL(url);
  std::string error = ErrorOf([&] { client_.Post("<a/>"); });
  EXPECT_THAT(error, HasSubstr("não pode ser separada com segurança"));
  TzelHTTP http;
  http.SetURI(url);
  std::string answer;
  std::string httpError = ErrorOf([&] { http.Post("a", answer); });
  EXPECT_THAT(httpError, HasSubstr("não pode ser separada com segurança"));
  for (const std::string& text : {error, httpError}) {
    for (const char* piece : {"sSx9", "o#rd", "p@s"}) EXPECT_THAT(text, Not(HasSubstr(piece))) << text;
  }
  // Refused while the address is taken apart, before any connection.
  EXPECT_EQ(0, server.Connections());
}

TEST_F(TransportTest, HttpClientLogInHoldingAnyCharacter) {
  Server server(pki_, Dir("srv"), {false});
  const std::string port = std::to_string(server.Port());
  TzelHTTP http;
  std::string answer;
  // Raw delimiters are taken as part of the password. A percent sign counts as an escape when two
  // hexadecimal digits follow it, so "%40" is sent as "@", while the "%c" in the third one stays
  // as typed.
  for (const std::string password : {"P:w/0@rd", "p:w/0#r?d", "a b%c", "ok%40"}) {
    SCOPED_TRACE(password);
    http.SetURI("http://alice:" + password + "@127.0.0.1:" + port + "/ws?body=ok");
    ASSERT_TRUE(http.Post("a=1", answer));
    EXPECT_EQ("ok", answer);
    std::string sent = password == "ok%40" ? "ok@" : password;
    // The number of requests so far is also the number of the latest one.
    EXPECT_EQ("Basic " + zel::EncodeBase64("alice:" + sent), server.Header(server.Requests(), "Authorization"));
  }
  // An IPv6 literal is a host.
  std::string protocol, host, path;
  std::uint16_t parsedPort = 0;
  http.SetURI("http://u:p@[::1]:18081/x");
  http.ParseURL(protocol, host, parsedPort, path);
  EXPECT_EQ("[::1]", host);
  EXPECT_EQ(18081, parsedPort);
  EXPECT_EQ("x", path);
}

// One client shared by threads: every post gets its answer, none crashes.
// Hooks of several threads may run at once (no lock is held while they
// run); the transfers take turns on the client's connection.
TEST_F(TransportTest, OneClientSharedByThreads) {
  Server server(pki_, Dir("srv"));  // outside the child, which ends without destructors
  client_.SetURL(server.Url("/ws/svc?keep=1&body=ok"));
  // The hook calls back into the client. If a lock were held while it runs, this call could block
  // on it.
  client_.SetOnGetCertificate([&](void*, void*) { EXPECT_FALSE(client_.GetURL().empty()); });
  // The threads run in a child process, so a crash there becomes a failed expectation and does not
  // take the test program down. The client used by the threads is the child's copy.
  EXPECT_EXIT(
      {
        std::atomic<int> ok{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
          threads.emplace_back([&] {
            for (int j = 0; j < 20; ++j) {
              // All threads get the same body, so the last response is "ok" whichever thread's
              // post came last.
              if (client_.Post("<a/>") == "ok" && client_.GetLastResponse() == "ok") ++ok;
            }
          });
        }
        for (std::thread& t : threads) t.join();
        std::exit(ok == 160 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Eight threads with twenty posts each. The child's own memory is gone by now, but the server
  // was started outside it and still has the count.
  EXPECT_EQ(160, server.Requests());
}

// The document's bytes in another encoding: UTF-16 or UTF-32 (either byte
// order, with or without a mark) or Latin-1.
std::string Encoded(const std::string& aUtf8, const std::string& aEncoding, bool aMark) {
  std::string out;
  if (aEncoding == "latin1") {
    // The cast keeps the low byte of the code point, which is the Latin-1 byte for values up to
    // 255; a character above that would become a wrong one.
    for (char32_t c : zel::codepage::DecodeUtf8(aUtf8)) out += static_cast<char>(c);
    return out;
  }
  const bool le = aEncoding.ends_with("le");
  const std::size_t width = aEncoding.starts_with("utf-32") ? 4 : 2;
  auto put = [&](char32_t c) {
    for (std::size_t i = 0; i < width; ++i) {
      // For "ç", which is E7, with a width of 2: little-endian shifts by 0 and then 8 and writes
      // E7 00, big-endian shifts by 8 and then 0 and writes 00 E7.
      std::size_t shift = 8 * (le ? i : width - 1 - i);
      out += static_cast<char>((c >> shift) & 0xFF);
    }
  };
  // The mark goes through the same function as the text, so it is always in the byte order and
  // width that it announces.
  if (aMark) put(0xFEFF);
  if (width == 4) {
    for (char32_t c : zel::codepage::DecodeUtf8(aUtf8)) put(c);
  } else {
    // Works on UTF-16 units, so a character outside the basic plane arrives here as two halves and
    // each is written in turn.
    for (char16_t c : zel::codepage::Utf8ToUtf16(aUtf8)) put(c);
  }
  return out;
}

std::string QuotedPrintable(const std::string& aBytes) {
  std::string out;
  const char* hex = "0123456789ABCDEF";
  int column = 0;
  for (unsigned char c : aBytes) {
    // Printable ASCII stays as it is, apart from the equals sign; blanks, line breaks and other
    // bytes become "=" and two digits. "ç" is C3 A7 in UTF-8 and turns into "=C3=A7".
    std::string piece = c >= 33 && c <= 126 && c != '=' ? std::string(1, static_cast<char>(c))
                                                        : std::string{'=', hex[c >> 4], hex[c & 15]};
    // A line may hold 76 characters, and one is kept for the "=" of the soft break. Pieces are
    // added whole, so an escape is never split over two lines.
    if (column + piece.size() > 75) {
      out += "=\r\n";  // a soft line break
      column = 0;
    }
    out += piece;
    column += static_cast<int>(piece.size());
  }
  return out;
}

// A fault whose encoding is told only by HTTP or MIME (the charset
// parameter, a part's Content-Transfer-Encoding) is read as they say,
// whatever the status and the result tag.
TEST_F(TransportTest, FaultsAreDecodedAsHttpAndMimeSay) {
  Server server(pki_, Dir("srv"));
  const std::string fault =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
      "<faultcode>soap:Server</faultcode><faultstring>Falha no serviço de autorização</faultstring>"
      "</soap:Fault></soap:Body></soap:Envelope>";
  // The first part is a decoy holding just "x". The start parameter points to the second part,
  // which has the headers under test, so a reader that takes the first part finds no fault.
  auto multipart = [&](const std::string& aPartHeaders, const std::string& aPartBody) {
    return "--b1\r\nContent-Type: application/xop+xml\r\nContent-ID: <anexo>\r\n\r\nx\r\n--b1\r\n" + aPartHeaders +
           "Content-ID: <raiz>\r\n\r\n" + aPartBody + "\r\n--b1--\r\n";
  };
  const std::string related = "multipart/related; boundary=b1; start=\"<raiz>\"; type=\"application/xop+xml\"";
  struct Case {
    std::string name, type, body;
  };
  // Latin-1 and windows-1252 agree on the accented letters in this fault, so the same bytes serve
  // both rows. The documents carry no XML declaration, so nothing inside them names the encoding.
  const std::vector<Case> cases = {
      {"latin-1 by charset", "text/xml; charset=ISO-8859-1", Encoded(fault, "latin1", false)},
      {"windows-1252 by charset", "text/xml; charset=\"windows-1252\"", Encoded(fault, "latin1", false)},
      {"utf-16le without mark", "text/xml; charset=UTF-16LE", Encoded(fault, "utf-16le", false)},
      {"utf-16 without mark (big-endian)", "text/xml; charset=utf-16", Encoded(fault, "utf-16be", false)},
      {"utf-32 with mark", "text/xml", Encoded(fault, "utf-32le", true)},
      {"utf-32be with mark and charset", "text/xml; charset=UTF-32", Encoded(fault, "utf-32be", true)},
      {"part in base64", related,
       multipart("Content-Type: application/xop+xml; charset=UTF-8; type=\"text/xml\"\r\n"
                 "Content-Transfer-Encoding: base64\r\n",
                 zel::EncodeBase64(fault))},
      {"part in quoted-printable", related,
       multipart("Content-Type: application/xop+xml; charset=UTF-8; type=\"text/xml\"\r\n"
                 "Content-Transfer-Encoding: Quoted-Printable\r\n",
                 QuotedPrintable(fault))},
      {"part in latin-1", related,
       multipart("Content-Type: application/xop+xml; charset=ISO-8859-1; type=\"text/xml\"\r\n",
                 Encoded(fault, "latin1", false))},
      {"part in latin-1 and base64", related,
       multipart("Content-Type: text/xml; charset=iso-8859-1\r\nContent-Transfer-Encoding: BASE64\r\n",
                 zel::EncodeBase64(Encoded(fault, "latin1", false)))},
      // A root part naming no charset is in the whole answer's.
      {"outer charset only", related + "; charset=ISO-8859-1",
       multipart("Content-Type: application/xop+xml; type=\"text/xml\"\r\n", Encoded(fault, "latin1", false))},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The body goes through a file and not through the query, since it holds zero bytes and bytes
    // that are not UTF-8.
    const std::string file = Dir("resposta" + std::to_string(++n)).string();
    t::WriteBytes(file, c.body);
    for (const std::string status : {"200", "500"}) {
      for (const std::string& tag : {std::string(""), std::string(".//soap:Body/*/*"), std::string("OpResult")}) {
        SCOPED_TRACE(c.name + ", status " + status + ", tag '" + tag + "'");
        client_.SetURL(
            server.Url("/ws/svc?status=" + status + "&type=" + Escape(c.type) + "&bodyfile=" + Escape(file)));
        client_.SetResultTag(tag);
        try {
          client_.Post("<a/>");
          ADD_FAILURE() << "no exception";
        } catch (const EzelSoapException& e) {
          // The accented letters make this check strict: a wrong charset would still find the
          // fault but garble its text.
          EXPECT_STREQ("Falha no serviço de autorização", e.what());
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
        }
      }
    }
  }
  // An answer that is no fault, in Latin-1 by its charset: its result is read.
  const std::string answer = "<r xmlns=\"" + kWsNs + "\"><OpResult><ret>São Paulo</ret></OpResult></r>";
  t::WriteBytes(Dir("ok.xml"), Encoded(answer, "latin1", false));
  client_.SetURL(server.Url("/ws/svc?type=" + Escape("text/xml; charset=ISO-8859-1") +
                            "&bodyfile=" + Escape(Dir("ok.xml").string())));
  client_.SetTargetNamespace(kWsNs);
  client_.SetResultTag("OpResult");
  // The result is returned in UTF-8 whatever the answer's encoding was, and the namespace declared
  // on the outer element is written on the extracted one, so that it stands alone as valid XML.
  EXPECT_EQ("<ret xmlns=\"" + kWsNs + "\">São Paulo</ret>", client_.Post("<a/>"));
}
}  // namespace
}  // namespace zel::gov
