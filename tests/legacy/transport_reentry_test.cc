// Calls during a call of the transports: every place where the SOAP and
// HTTP clients and the session run a caller's code (the certificate hook,
// the request's PIN question, the process-wide PIN provider, the session's
// key source) x what that code does. Each cell works or is refused at once
// with "operação em andamento"; none hangs (a watchdog stops the program,
// naming the cell) and none hands back another call's answer (the server
// echoes each request's body).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "legacy/zelQuorinWS.h"
#include "legacy/zelSOAPClient.h"
#include "legacy/zelWebUtils.h"
#include "transport_test_support.h"
#include "zel/platform/http.h"
#include "zelgovx/signer.h"

namespace zel::gov {
namespace {

using namespace transport_test;

const char kRefused[] = "operação em andamento";

// Runs a cell on a thread of its own. One that has not ended long after
// any time-out of the transport hangs: the program stops, naming it (the
// stuck thread cannot be joined).
void Bounded(const std::string& aName, std::function<void()> aCell) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([cell = std::move(aCell), done] {
    cell();
    done->set_value();
  }).detach();
  if (ended.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
    std::fprintf(stderr, "A célula \"%s\" não terminou: a chamada ficou presa.\n", aName.c_str());
    std::fflush(stderr);
    std::_Exit(3);
  }
}

// What the caller's code does.
enum class Act { kRead, kSet, kPost, kDownload, kOther, kThreadReads, kThreadPosts };

const char* Name(Act aAct) {
  switch (aAct) {
    case Act::kRead: return "lê uma propriedade";
    case Act::kSet: return "muda uma propriedade";
    case Act::kPost: return "posta no mesmo cliente";
    case Act::kDownload: return "baixa pelo mesmo cliente";
    case Act::kOther: return "posta em outro cliente";
    case Act::kThreadReads: return "outra thread lê e espera";
    case Act::kThreadPosts: return "outra thread posta no mesmo cliente e espera";
  }
  return "";
}

bool Works(Act aAct) { return aAct != Act::kSet && aAct != Act::kPost && aAct != Act::kDownload; }

// One client as the cells see it.
struct Target {
  std::function<std::string()> read;
  std::function<void()> set;
  std::function<std::string(const std::string&)> post;   // the same object; its answer
  std::function<std::string()> download;                 // the same object; the file's bytes
  std::function<std::string(const std::string&)> other;  // another object
};

// What the caller's code saw.
struct Seen {
  std::string value;
  std::string error;
};

void Perform(Act aAct, const Target& aTarget, Seen& aSeen) {
  auto guarded = [&aSeen](const std::function<std::string()>& aCall) {
    try {
      aSeen.value = aCall();
    } catch (const std::exception& e) {
      aSeen.error = e.what();
    }
  };
  switch (aAct) {
    case Act::kRead: guarded(aTarget.read); break;
    case Act::kSet:
      guarded([&] {
        aTarget.set();
        return std::string("mudou");
      });
      break;
    case Act::kPost: guarded([&] { return aTarget.post("<interno/>"); }); break;
    case Act::kDownload: guarded(aTarget.download); break;
    case Act::kOther: guarded([&] { return aTarget.other("<interno/>"); }); break;
    case Act::kThreadReads: std::thread([&] { guarded(aTarget.read); }).join(); break;
    case Act::kThreadPosts: std::thread([&] { guarded([&] { return aTarget.post("<interno/>"); }); }).join(); break;
  }
}

// Where the caller's code runs.
enum class Site { kSoapHook, kSoapPin, kSoapProvider, kHttpPostHook, kHttpDownloadHook, kHttpPin };

const char* Name(Site aSite) {
  switch (aSite) {
    case Site::kSoapHook: return "SOAP, OnGetCertificate";
    case Site::kSoapPin: return "SOAP, pergunta do PIN da requisição";
    case Site::kSoapProvider: return "SOAP, PIN do processo";
    case Site::kHttpPostHook: return "HTTP Post, OnGetCertificate";
    case Site::kHttpDownloadHook: return "HTTP DownloadFile, OnGetCertificate";
    case Site::kHttpPin: return "HTTP, pergunta do PIN da requisição";
  }
  return "";
}

class TransportReentryTest : public TransportTest {
 protected:
  void TearDown() override {
    zel::govx::SetPinProvider(nullptr);
    TransportTest::TearDown();
  }
};

TEST_F(TransportReentryTest, EveryCallbackSiteTimesWhatItsCodeDoes) {
  // Taken whether the client gives a certificate or not.
  Server server(pki_, Dir("srv"), {true, false, true, 0, false, true});
  const std::string url = server.Url("/ws/svc?keep=1&echo=1");
  const std::vector<Site> sites = {Site::kSoapHook,     Site::kSoapPin,          Site::kSoapProvider,
                                   Site::kHttpPostHook, Site::kHttpDownloadHook, Site::kHttpPin};
  const std::vector<Act> acts = {Act::kRead,  Act::kSet,         Act::kPost,       Act::kDownload,
                                 Act::kOther, Act::kThreadReads, Act::kThreadPosts};
  stdfs::path file = Dir("baixado.xml");
  for (Site site : sites) {
    const bool soap = site == Site::kSoapHook || site == Site::kSoapPin || site == Site::kSoapProvider;
    for (Act act : acts) {
      if (soap && act == Act::kDownload) continue;
      const std::string cell = std::string(Name(site)) + " x " + Name(act);
      SCOPED_TRACE(cell);
      Bounded(cell, [&] {
        TimedClient soapClient;
        TzelHTTP httpClient;
        TimedClient otherSoap;
        soapClient.SetResultTag("");
        soapClient.SetCAFile(pki_.caFile);
        soapClient.SetURL(url);
        soapClient.SetTotalTimeout(20000);
        httpClient.SetCAFile(pki_.caFile);
        httpClient.SetURI(url);
        httpClient.SetContentType("text/xml");
        otherSoap.SetResultTag("");
        otherSoap.SetCAFile(pki_.caFile);
        otherSoap.SetURL(url);
        zel::test::WriteFile(file.string(), "antigo");

        Target target;
        target.other = [&](const std::string& aBody) { return otherSoap.Post(aBody); };
        if (soap) {
          target.read = [&] { return soapClient.GetURL(); };
          target.set = [&] { soapClient.SetSOAPAction("urn:outra"); };
          target.post = [&](const std::string& aBody) { return soapClient.Post(aBody); };
        } else {
          target.read = [&] { return httpClient.GetURI(); };
          target.set = [&] { httpClient.SetContentType("text/plain"); };
          target.post = [&](const std::string& aBody) {
            std::string answer;
            return httpClient.Post(aBody, answer) ? answer : std::string("<falhou>");
          };
          target.download = [&] {
            return httpClient.DownloadFile(file.string()) ? zel::test::ReadAll(file.string()) : "<falhou>";
          };
        }

        // The code acts once: the post it starts runs the same hook again.
        std::atomic<bool> acted{false};
        Seen seen;
        auto act_once = [&] {
          if (!acted.exchange(true)) Perform(act, target, seen);
        };
        TzelCertificateHolder holder;
        holder.SetTipoCertificado(ckLocalMachine);
        holder.GetNomeCertificado().SetText(kClientSubject);
        const bool pin = site == Site::kSoapPin || site == Site::kHttpPin;
        const bool provider = site == Site::kSoapProvider;
        TOnGetValidCertificate hook = [&](void*, void* aData) {
          auto* request = static_cast<TzelHttpRequest*>(aData);
          if (pin || provider) {
            holder.GetValidCertificate(aData);
            if (pin) {
              request->ClientCertSecret = [&](const std::string&) {
                act_once();
                return kClientKeyPassword;
              };
            }
          } else {
            act_once();
          }
        };
        if (provider) {
          zel::govx::SetPinProvider([&](const std::string&) {
            act_once();
            return kClientKeyPassword;
          });
        }
        soapClient.SetOnGetCertificate(hook);
        httpClient.SetOnGetCertificate(hook);

        std::string outer;
        try {
          if (site == Site::kHttpDownloadHook) {
            outer = target.download();
          } else {
            outer = target.post("<externo/>");
          }
        } catch (const std::exception& e) {
          outer = std::string("<falhou: ") + e.what() + ">";
        }
        EXPECT_TRUE(acted);
        // The call that ran the code gets its own answer.
        EXPECT_EQ(site == Site::kHttpDownloadHook ? "" : "<externo/>", outer);
        if (Works(act)) {
          EXPECT_EQ("", seen.error);
          if (act == Act::kRead || act == Act::kThreadReads) {
            EXPECT_EQ(url, seen.value);
          } else {
            EXPECT_EQ("<interno/>", seen.value);
          }
        } else {
          EXPECT_EQ(kRefused, seen.error);
          // A refused setter changed nothing.
          EXPECT_EQ("\"\"", soapClient.GetSOAPAction());
          EXPECT_EQ("text/xml", httpClient.GetContentType());
        }
      });
    }
  }
}

// The session's key source (where the certificate store asks the PIN)
// holds none of the session's: a request of the same session, from the
// source itself or from a thread it waits for, is served.
TEST_F(TransportReentryTest, TheSessionsKeySourceMayUseTheSession) {
  Server server(pki_, Dir("srv"), {true, false, true, 0, false, true});
  for (bool thread : {false, true}) {
    const std::string cell = thread ? "fonte da chave x outra thread usa a sessão" : "fonte da chave x usa a sessão";
    SCOPED_TRACE(cell);
    Bounded(cell, [&] {
      zel::http::Session session;
      zel::http::Request inner;
      inner.url = server.Url("/ws?echo=1");
      inner.caFile = pki_.caFile;
      inner.body = "<interno/>";
      zel::http::Request outer = inner;
      outer.body = "<externo/>";
      outer.clientIdentity = "A";
      zel::http::Response innerAnswer;
      outer.clientKey = [&](const zel::http::ClientKeyUse& aUse) {
        if (thread) {
          std::thread([&] { innerAnswer = session.Perform(inner); }).join();
        } else {
          innerAnswer = session.Perform(inner);
        }
        aUse(pki_.keyA.get(), pki_.certA.get());
      };
      zel::http::Response outerAnswer = session.Perform(outer);
      EXPECT_EQ(zel::http::Outcome::kOk, outerAnswer.outcome) << outerAnswer.error;
      EXPECT_EQ("<externo/>", outerAnswer.body);
      EXPECT_EQ(zel::http::Outcome::kOk, innerAnswer.outcome) << innerAnswer.error;
      EXPECT_EQ("<interno/>", innerAnswer.body);
    });
  }
}

// A shared client's time-out counts its wait for its turn: a post with a
// short limit behind one on a stalled server fails while that one still
// runs, with nothing sent.
TEST_F(TransportReentryTest, AWaitForTheTurnIsBoundedByTheTimeOut) {
  Server server(pki_, Dir("srv"));
  TimedClient& client = client_;
  client.SetURL(server.Url("/ws/svc?stall=2&body=ok"));
  thread_local std::uint32_t total = 0;
  client.SetOnGetCertificate([](void*, void* aData) { static_cast<TzelHttpRequest*>(aData)->TotalTimeout = total; });
  Bounded("tempo limite na espera da vez", [&] {
    std::atomic<bool> firstDone{false};
    std::thread first([&] {
      total = 15000;
      EXPECT_EQ("ok", client.Post("<a/>"));
      firstDone = true;
    });
    while (server.Requests() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    total = 300;
    std::string error = ErrorOf([&] { client.Post("<b/>"); });
    EXPECT_FALSE(firstDone) << "the second post waited for the first";
    EXPECT_THAT(error, ::testing::HasSubstr("O tempo limite acabou à espera de outra requisição do mesmo cliente; "
                                            "esta não foi enviada."));
    first.join();
    EXPECT_EQ(1, server.Requests());
  });
}

// The HTTP client's setters and getters from one thread while another
// posts: each post sends the settings of one moment (the thread sanitizer
// sees any field read and written without the lock).
TEST_F(TransportReentryTest, HttpSettersRaceNoRequest) {
  Server server(pki_, Dir("srv"));
  TzelHTTP http;
  http.SetCAFile(pki_.caFile);
  http.SetURI(server.Url("/ws/svc?keep=1&echo=1"));
  http.SetContentType("text/xml");
  Bounded("HTTP: setters durante requisições", [&] {
    std::atomic<bool> stop{false};
    std::thread settings([&] {
      for (int i = 0; !stop; ++i) {
        http.SetContentType(i % 2 == 0 ? "text/xml" : "application/xml");
        http.SetConnectionTimeOut(10000 + i % 2);
        http.SetSendReceiveTimeOut(10000);
        http.SetContentLength(0);
        EXPECT_FALSE(http.GetURI().empty());
      }
    });
    for (int i = 0; i < 20; ++i) {
      std::string answer;
      ASSERT_TRUE(http.Post("<a>" + std::to_string(i) + "</a>", answer));
      EXPECT_EQ("<a>" + std::to_string(i) + "</a>", answer);
    }
    stop = true;
    settings.join();
  });
  for (int n = 1; n <= 20; ++n) {
    EXPECT_THAT(server.Header(n, "Content-Type"), ::testing::AnyOf("text/xml", "application/xml"));
  }
}

// Eight threads share one session: each gets its own answer.
TEST_F(TransportReentryTest, EightThreadsShareOneSession) {
  Server server(pki_, Dir("srv"));
  zel::http::Session session;
  Bounded("oito threads, uma sessão", [&] {
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        for (int j = 0; j < 5; ++j) {
          zel::http::Request r;
          r.url = server.Url("/ws?keep=1&echo=1");
          r.caFile = pki_.caFile;
          r.body = std::to_string(i) + "." + std::to_string(j);
          zel::http::Response a = session.Perform(r);
          if (a.outcome == zel::http::Outcome::kOk && a.body == r.body) ++ok;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(40, ok);
  });
  EXPECT_EQ(40, server.Requests());
}

}  // namespace
}  // namespace zel::gov
