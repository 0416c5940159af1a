// SOAP posts against a local HTTPS server that keeps connections open:
// requests per second of one TzelSOAPClient beside raw libcurl reusing one
// easy handle, in the same run, and of a new client for every post (one
// TCP and TLS connection each, as the transport was before it kept them).
// The ratio of the client's time to libcurl's is the figure to read.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "legacy/zelSOAPClient.h"

namespace {

const std::string kAnswer =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><r>ok</r></soap:Body>"
    "</soap:Envelope>";
const std::string kMessage =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
    "<consulta>12345678901234567890123456789012345678901234</consulta></soap:Body>"
    "</soap:Envelope>";

// A self-signed certificate for 127.0.0.1, written as the trust anchor.
struct Identity {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  zel::test::TempDir dir{"zel-bench-ca"};
  std::string caFile = dir.File("ca.pem");
  Identity() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    FILE* f = std::fopen(caFile.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
  }
  ~Identity() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// HTTPS on 127.0.0.1, HTTP/1.1 keep-alive, the same answer to every POST.
class Server {
 public:
  explicit Server(const Identity& id) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, id.cert);
    SSL_CTX_use_PrivateKey(ctx_, id.key);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) {
      throw std::runtime_error("bind");
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] { Accept(); });
  }
  ~Server() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accept_.join();
    for (std::thread& t : workers_) t.join();
    SSL_CTX_free(ctx_);
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/ws"; }
  long Connections() const { return connections_; }

 private:
  void Accept() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      workers_.emplace_back([this, c] { Serve(c); });
    }
  }
  void Serve(int c) {
    // Without it the answer waits for the client's delayed ACK of the
    // session tickets (40 ms on Linux).
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) == 1) {
      std::string in;
      char buf[16384];
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                                std::to_string(kAnswer.size()) + "\r\n\r\n" + kAnswer;
      for (;;) {
        std::size_t head = in.find("\r\n\r\n");
        if (head != std::string::npos) {
          std::size_t length = 0;
          std::size_t at = in.find("Content-Length: ");
          if (at != std::string::npos && at < head) length = std::stoul(in.substr(at + 16));
          if (in.size() >= head + 4 + length) {
            in.erase(0, head + 4 + length);
            if (SSL_write(ssl, reply.data(), static_cast<int>(reply.size())) <= 0) break;
            continue;
          }
        }
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(c);
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long> connections_{0};
  std::thread accept_;
  std::vector<std::thread> workers_;
};

std::size_t Discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Each iteration: kPosts posts through one client and as many through raw
// libcurl with one handle, taking turns, then a tenth as many through a new
// client each.
void BM_PostsSoapVsRawLibcurl(benchmark::State& state) {
  const int kPosts = static_cast<int>(state.range(0));
  Identity id;
  Server server(id);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  double client = 0, raw = 0, fresh = 0;
  long freshPosts = 0;
  long connectionsBefore = 0, clientConnections = 0;
  zel::gov::TzelSOAPClient soap;
  soap.SetURL(server.Url());
  soap.SetCAFile(id.caFile);
  soap.SetResultTag("");
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/soap+xml; charset=\"utf-8\"");
  headers = curl_slist_append(headers, "SOAPAction: \"\"");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, server.Url().c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, id.caFile.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, kMessage.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The first post of each opens its connection outside the measure.
  benchmark::DoNotOptimize(soap.Post(kMessage));
  curl_easy_perform(h);
  connectionsBefore = server.Connections();
  for (auto _ : state) {
    // Chunks of 20 posts taking turns, so a change in the machine's load
    // falls on both alike.
    for (int done = 0; done < kPosts; done += 20) {
      // Which goes first changes every chunk.
      const bool clientFirst = (done / 20) % 2 == 0;
      auto runClient = [&] {
        auto a = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(soap.Post(kMessage));
        client += Seconds(std::chrono::steady_clock::now() - a);
      };
      auto runRaw = [&] {
        auto a = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i) {
          if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("libcurl failed");
        }
        raw += Seconds(std::chrono::steady_clock::now() - a);
      };
      if (clientFirst) {
        runClient();
        runRaw();
      } else {
        runRaw();
        runClient();
      }
    }
    auto t2 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPosts / 10; ++i) {
      zel::gov::TzelSOAPClient once;
      once.SetURL(server.Url());
      once.SetCAFile(id.caFile);
      once.SetResultTag("");
      benchmark::DoNotOptimize(once.Post(kMessage));
    }
    auto t3 = std::chrono::steady_clock::now();
    fresh += Seconds(t3 - t2);
    freshPosts += kPosts / 10;
  }
  clientConnections = server.Connections() - connectionsBefore - freshPosts;
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  const double runs = static_cast<double>(state.iterations());
  state.counters["client_req_s"] = kPosts * runs / client;
  state.counters["libcurl_req_s"] = kPosts * runs / raw;
  state.counters["client_to_libcurl_time"] = client / raw;
  state.counters["new_client_each_req_s"] = static_cast<double>(freshPosts) / fresh;
  // New connections of the two reused handles while measured: 0.
  state.counters["reused_new_connections"] = static_cast<double>(clientConnections);
}
BENCHMARK(BM_PostsSoapVsRawLibcurl)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
