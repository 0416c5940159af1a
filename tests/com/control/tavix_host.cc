// A host program of the Tavix control, run by the tests as a process of its
// own: it creates "Tavix.zelTavix" by ProgID, connects an events sink,
// loads a configuration (late-bound), sends one sale (early-bound) and
// prints every event and the result, one line each.
//
//   tavix_host <configuration.ini> <sale.xml> <session number>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "zel/com/support.h"
#include "zel/control/tavix.h"

using namespace zel::com;
using zel::control::IzelTavix;

namespace {

// Keeps what follows the last slash: "/tmp/x/a.xml" gives "a.xml", and a name without a slash is
// returned whole. This keeps the printed lines independent of the directory used.
std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Sink final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    *ppv = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == zel::control::IID_IzelTavixEvents) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    // Arguments arrive last first.
    auto arg = [p](UINT i) { return BstrToUtf8(p->rgvarg[p->cArgs - 1 - i].bstrVal); };
    // The count is tested before arg() is called because arg() checks no bounds. With four
    // arguments, arg(0) reads rgvarg[3] and arg(3) reads rgvarg[0].
    if (id == zel::control::kOnProgressLog && p->cArgs == 1) {
      std::printf("OnProgressLog|%s\n", arg(0).c_str());
    } else if (id == zel::control::kOnLog && p->cArgs == 4) {
      // The last argument is printed only as its UTF-8 length in bytes, which keeps the event on
      // one line whatever the text holds.
      std::printf("OnLog|%s|%s|%s|%zu\n", arg(0).c_str(), arg(1).c_str(), BaseName(arg(2)).c_str(), arg(3).size());
    } else {
      std::printf("Evento desconhecido|%d\n", static_cast<int>(id));
    }
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// Takes the error record before anything else can replace it, prints the step with the HRESULT as
// eight hex digits, and returns 2 for use as the exit code.
int Fail(const char* step, HRESULT hr) {
  const ErrorRecord e = TakeErrorInfo();
  std::printf("Falha|%s|%08X|%s|%s\n", step, static_cast<unsigned>(hr), e.source.c_str(), e.description.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tavix_host <configuration.ini> <sale.xml> <session number>\n");
    return 1;
  }
  // Binary mode passes the sale's bytes on unchanged.
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream sale;
  sale << in.rdbuf();

  // Exit codes tell the stages apart: 1 for wrong usage, 3 when COM does not start, 2 for a failed
  // step, 0 for a completed sale.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
  int rc = 0;
  {
    CLSID clsid{};
    std::u16string prog_id = Utf8ToUtf16(zel::control::kTavixProgId);
    HRESULT hr = CLSIDFromProgID(prog_id.c_str(), &clsid);
    if (FAILED(hr)) return Fail("CLSIDFromProgID", hr);
    ComPtr<IzelTavix> tavix;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IzelTavix::kIid, tavix.out_void());
    if (FAILED(hr)) return Fail("CoCreateInstance", hr);

    ComPtr<IConnectionPointContainer> cpc;
    ComPtr<IConnectionPoint> cp;
    if (FAILED(tavix.As(IID_IConnectionPointContainer, &cpc)) ||
        FAILED(cpc->FindConnectionPoint(zel::control::IID_IzelTavixEvents, cp.out())))
      return Fail("FindConnectionPoint", E_NOINTERFACE);
    // Attach takes over the reference the new Sink starts with, so the count is not raised twice.
    auto sink = ComPtr<Sink>::Attach(new Sink);
    DWORD cookie = 0;
    hr = cp->Advise(sink.get(), &cookie);
    if (FAILED(hr)) return Fail("Advise", hr);

    std::vector<Variant> args;
    args.push_back(Variant::Text(argv[1]));
    // The name is in capitals on purpose of the lookup: the call succeeds only if names are
    // matched without regard to letter case.
    hr = CallByName(tavix.get(), "LOADCONFIG", DISPATCH_METHOD, args, nullptr);
    if (FAILED(hr)) {
      // Sets rc instead of returning, so that the sink is still disconnected and COM shut down
      // below.
      rc = Fail("LoadConfig", hr);
    } else {
      Bstr venda(sale.str());
      Bstr resposta;
      // atoi yields 0 for text that is not a number, so such an argument is sent as session 0.
      hr = tavix->EnviarDadosVenda(std::atoi(argv[3]), venda.get(), resposta.out());
      if (FAILED(hr)) rc = Fail("EnviarDadosVenda", hr);
      else std::printf("Resultado|%s\n", resposta.Utf8().c_str());
    }
    // Ends the connection while both the control and the sink are still alive.
    cp->Unadvise(cookie);
  }
  // The block above has ended, so its interface pointers are already released; COM must not be
  // shut down while they are held.
  CoFreeUnusedLibrariesEx(0, 0);
  CoUninitialize();
  std::fflush(stdout);
  return rc;
}
