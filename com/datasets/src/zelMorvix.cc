// The Morvix server library: TzelMorvix, which owns one CF-e dataset model
// and forwards to it, and TzelXmlDataSetX, a cursor over one of its parts.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "cfesat/zelCFeSatDataSets.h"
#include "cfesat/zelCFeSatUtils.h"
#include "zel/com/object.h"
#include "zel/com/server.h"
#include "zel/com/support.h"
#include "zel/datasets/morvix.h"
#include "zel/platform/codepage.h"
#include "zel/platform/dataset.h"
#include "zel/platform/format.h"
#include "morvix_seams.h"

namespace zel::datasets {
namespace {

Module g_module;

const CoClassDesc kMorvixClass{
    CLSID_zelMorvix, "zelMorvix", "Kestrune CFeSat DataSetsX", kMorvixProgId, &Describe<IzelMorvix>(), nullptr,
    false,           "Neutral"};
const CoClassDesc kXmlDataSetXClass{CLSID_zelXmlDataSetX,         "zelXmlDataSetX", "",    kXmlDataSetXProgId,
                                    &Describe<IzelXmlDataSetX>(), nullptr,          false, "Neutral"};
const TypeLibDesc kMorvixLib{LIBID_Morvix,
                             "Morvix",
                             "",
                             1,
                             0,
                             1033,
                             false,
                             {&Describe<IzelMorvix>(), &Describe<IzelXmlDataSetX>()},
                             {&kMorvixClass, &kXmlDataSetXClass},
                             {}};

std::atomic<CreationReporter> g_creation_reporter{nullptr};

constexpr const char* kParteSemModelo =
    "Este objeto zelXmlDataSetX não está ligado a uma parte: obtenha-o por FindDataSet de um objeto zelMorvix.";
constexpr const char* kParteObsoleta =
    "A parte %s não está mais disponível: VersaoEsquema ou ArquivoConversorXml foi definido depois de FindDataSet.";

void ReportCreationFailureToHost() noexcept { zel::com::ReportCreationFailureToHost(g_creation_reporter.load()); }

template <class T>
HRESULT Create(const CoClassDesc& cls, Module& module, IUnknown* outer, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  T* obj = nullptr;
  try {
    obj = new T(module);
  } catch (...) {
    const HRESULT hr = ReportCreationFailure(cls);
    ReportCreationFailureToHost();
    return hr;
  }
  const HRESULT hr = obj->QueryInterface(iid, ppv);
  obj->Release();
  return hr;
}

// A field value as the system's 8-bit code page carries it. A character it
// lacks is refused rather than stored as "?": the CF-e would say something
// other than what the client sent.
std::string NoCodigoDoSistema(const std::string& aCampo, const std::string& aValor) {
  codepage::Unconvertible onde;
  std::optional<std::string> sistema = codepage::ToSystemExact(aValor, &onde);
  if (sistema) return codepage::FromSystem(*sistema);
  char codigo[16];
  std::snprintf(codigo, sizeof codigo, onde.valid_utf8 ? "U+%04X" : "0x%02X", static_cast<unsigned>(onde.code_point));
  throw zel::Exception("O campo " + aCampo + " contém o caractere " + codigo +
                       ", que a página de código do sistema não representa.");
}

class TzelXmlDataSetX;

class TzelMorvix final : public Automation<IzelMorvix> {
 public:
  explicit TzelMorvix(Module& module) : Automation(module, kMorvixClass) {
    if (const char* falha = seams::model_failure.load()) throw zel::Exception(falha);
    // No error-log folder and no progress handler: the model's log lines go
    // to the host's folder and its progress messages are dropped.
    fCFeSatDataSet = std::make_unique<TzelCFeSatDataSets>();
  }

  HRESULT Incluir() override {
    return Repassar([&] { fCFeSatDataSet->Incluir(); });
  }
  HRESULT IncluirItem() override {
    return Repassar([&] { fCFeSatDataSet->IncluirItem(); });
  }
  HRESULT Salvar() override {
    return Repassar([&] { fCFeSatDataSet->Salvar(); });
  }
  HRESULT SalvarItem() override {
    return Repassar([&] { fCFeSatDataSet->SalvarItem(); });
  }
  HRESULT Cancelar() override {
    return Repassar([&] { fCFeSatDataSet->Cancelar(); });
  }
  HRESULT GetCampo(BSTR aName, BSTR* Value) override {
    if (!Value) return FailWithoutErrorInfo(E_POINTER);
    *Value = nullptr;
    return Repassar([&] { *Value = Utf8ToBstr(fCFeSatDataSet->Campo(BstrToUtf8(aName)).AsString()); });
  }
  HRESULT SetCampo(BSTR Value) override {
    return Repassar([&] {
      const std::string texto = BstrToUtf8(Value);
      const std::size_t igual = texto.find('=');
      const std::string nome = igual == std::string::npos ? std::string() : texto.substr(0, igual);
      const std::string valor = igual == std::string::npos ? std::string() : texto.substr(igual + 1);
      TCampoXmlCFeSat& campo = fCFeSatDataSet->Campo(nome);
      campo.SetAsString(NoCodigoDoSistema(nome, valor));
    });
  }
  HRESULT get_ArquivoConversorXml(BSTR* Value) override {
    if (!Value) return FailWithoutErrorInfo(E_POINTER);
    *Value = nullptr;
    return Repassar([&] { *Value = Utf8ToBstr(fCFeSatDataSet->ArquivoConversorXml()); });
  }
  HRESULT put_ArquivoConversorXml(BSTR Value) override {
    return Repassar([&] {
      const std::string arquivo = BstrToName(Value, "ArquivoConversorXml");
      // The converter and its parts are replaced, even when the new ones fail.
      ++fGeracao;
      fCFeSatDataSet->SetArquivoConversorXml(arquivo);
    });
  }
  HRESULT get_LoteCFeSat(BSTR* Value) override {
    if (!Value) return FailWithoutErrorInfo(E_POINTER);
    *Value = nullptr;
    return Repassar([&] { *Value = Utf8ToBstr(fCFeSatDataSet->LoteCFeSat().Text()); });
  }
  HRESULT put_LoteCFeSat(BSTR Value) override {
    return Repassar([&] { fCFeSatDataSet->LoteCFeSat().SetText(BstrToUtf8(Value)); });
  }
  HRESULT get_VersaoEsquema(BSTR* Value) override {
    if (!Value) return FailWithoutErrorInfo(E_POINTER);
    *Value = nullptr;
    return Repassar([&] { *Value = Utf8ToBstr(VersaoEsquemaToStr(fCFeSatDataSet->VersaoEsquema())); });
  }
  HRESULT put_VersaoEsquema(BSTR Value) override {
    return Repassar([&] {
      const TVersaoEsquema versao = StrToVersaoEsquema(BstrToUtf8(Value));
      ++fGeracao;
      fCFeSatDataSet->SetVersaoEsquema(versao);
    });
  }
  HRESULT IncluirParte(BSTR aParte) override {
    return Repassar([&] { fCFeSatDataSet->IncluirPart(BstrToUtf8(aParte)); });
  }
  HRESULT SalvarParte(BSTR aParte) override {
    return Repassar([&] { fCFeSatDataSet->SalvarPart(BstrToUtf8(aParte)); });
  }
  HRESULT FindDataSet(BSTR aDataSetName, IzelXmlDataSetX** Value) override;
  HRESULT get_DiretorioTemplates(BSTR* Value) override {
    if (!Value) return FailWithoutErrorInfo(E_POINTER);
    *Value = nullptr;
    return Guard([&] {
      std::lock_guard<std::mutex> trava(fTrava);
      *Value = Utf8ToBstr(FDiretorioTemplates);
    });
  }
  HRESULT put_DiretorioTemplates(BSTR Value) override {
    return Guard([&] {
      std::string pasta = BstrToName(Value, "DiretorioTemplates");
      std::lock_guard<std::mutex> trava(fTrava);
      FDiretorioTemplates = std::move(pasta);
    });
  }

  // For the part objects: the lock of this object and whether the parts
  // of that generation are still the model's. Only the count tells: a new
  // converter may well sit at the address of the one it replaced.
  std::mutex& Trava() { return fTrava; }
  bool Vigente(std::uint64_t aGeracao) const { return aGeracao == fGeracao; }

 private:
  // Runs a model member under the lock; any failure of the model goes on as
  // the general exception class with the same message, so the client always
  // gets E_UNEXPECTED with the model's text.
  template <class F>
  HRESULT Repassar(F&& body) noexcept {
    return Guard([&] {
      std::lock_guard<std::mutex> trava(fTrava);
      try {
        body();
      } catch (const EInvalidArgument&) {
        throw;  // refused before the model was asked
      } catch (const std::exception& e) {
        throw zel::Exception(e.what());
      }
    });
  }

  std::mutex fTrava;
  std::string FDiretorioTemplates;
  // Counts the writes that replace the converter (and with it every part).
  std::uint64_t fGeracao = 0;
  std::unique_ptr<TzelCFeSatDataSets> fCFeSatDataSet;
};

class TzelXmlDataSetX final : public Automation<IzelXmlDataSetX> {
 public:
  // Created directly through the class: no part to read.
  explicit TzelXmlDataSetX(Module& module) : Automation(module, kXmlDataSetXClass) {}
  TzelXmlDataSetX(Module& module, TzelMorvix& aPai, TParteConversorXmlCFeSat& aParte, std::uint64_t aGeracao)
      : Automation(module, kXmlDataSetXClass),
        fPai(&aPai),
        fXmlDataSet(&aParte),
        fNome(aParte.Name()),
        fGeracao(aGeracao) {}

  HRESULT Eof(VARIANT_BOOL* Value) override {
    if (!Value) return FailWithoutErrorInfo(E_POINTER);
    *Value = VARIANT_FALSE;
    return NaParte([&](TParteConversorXmlCFeSat& p) { *Value = p.Eof() ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  HRESULT First() override {
    return NaParte([](TParteConversorXmlCFeSat& p) { p.First(); });
  }
  HRESULT Next() override {
    return NaParte([](TParteConversorXmlCFeSat& p) { p.Next(); });
  }
  HRESULT FieldByNameValue(BSTR aFieldName, BSTR* Value) override {
    if (!Value) return FailWithoutErrorInfo(E_POINTER);
    *Value = nullptr;
    return NaParte([&](TParteConversorXmlCFeSat& p) {
      const std::string nome = BstrToUtf8(aFieldName);
      const data::TField* campo = p.FindField(nome);
      if (!campo) {
        const std::string prefixo = p.Name().empty() ? std::string() : p.Name() + ": ";
        throw data::EDatabaseError(prefixo + "Field '" + nome + "' not found");
      }
      *Value = Utf8ToBstr(campo->AsString());
    });
  }

 private:
  // Runs `body` on the part under the parent's lock, once it is known that
  // the part still exists.
  template <class F>
  HRESULT NaParte(F&& body) noexcept {
    return Guard([&] {
      if (!fPai) throw zel::Exception(kParteSemModelo);
      std::lock_guard<std::mutex> trava(fPai->Trava());
      if (!fPai->Vigente(fGeracao)) throw zel::Exception(Format(kParteObsoleta, {fNome}));
      body(*fXmlDataSet);
    });
  }

  // Keeps the parent, and so its model and the part, alive.
  ComPtr<TzelMorvix> fPai;
  TParteConversorXmlCFeSat* fXmlDataSet = nullptr;
  std::string fNome;
  std::uint64_t fGeracao = 0;
};

HRESULT TzelMorvix::FindDataSet(BSTR aDataSetName, IzelXmlDataSetX** Value) {
  if (!Value) return FailWithoutErrorInfo(E_POINTER);
  *Value = nullptr;
  // Reported as the model raised it: not wrapped like the other members.
  return Guard([&] {
    std::lock_guard<std::mutex> trava(fTrava);
    TParteConversorXmlCFeSat& parte = fCFeSatDataSet->FindDataSet(BstrToUtf8(aDataSetName));
    // The new object's first reference is the caller's.
    *Value = new TzelXmlDataSetX(module(), *this, parte, fGeracao);
  });
}

const ServerClass kClasses[] = {
    {&kMorvixClass,
     [](Module& m, IUnknown* o, REFIID i, void** p) { return Create<TzelMorvix>(kMorvixClass, m, o, i, p); },
     {},
     {}},
    {&kXmlDataSetXClass,
     [](Module& m, IUnknown* o, REFIID i, void** p) { return Create<TzelXmlDataSetX>(kXmlDataSetXClass, m, o, i, p); },
     {},
     {}},
};
Server g_server{g_module, kMorvixLib, kClasses};

const VersionEntry kVersionEntries[] = {
    {"CompanyName", "zel"},
    {"FileDescription", "Morvix: conjuntos de dados do CF-e SAT para clientes COM"},
    {"FileVersion", "1.7.4.42192"},
    {"InternalName", "Morvix"},
    {"OriginalFilename", "Morvix"},
    {"ProductName", "Morvix"},
    {"ProductVersion", "1.7.4.42192"},
    {"OleSelfRegister", ""},
};

}  // namespace

std::atomic<const char*> seams::model_failure{nullptr};

}  // namespace zel::datasets

using namespace zel::com;

#define MORVIX_EXPORT __attribute__((visibility("default")))

extern "C" {

MORVIX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  return zel::datasets::g_server.GetClassObject(clsid, iid, ppv);
}
MORVIX_EXPORT HRESULT DllCanUnloadNow() { return zel::datasets::g_server.CanUnloadNow(); }
// Always machine-wide: the library offers no per-user install.
MORVIX_EXPORT HRESULT DllRegisterServer() { return zel::datasets::g_server.Register(Scope::kMachine); }
MORVIX_EXPORT HRESULT DllUnregisterServer() { return zel::datasets::g_server.Unregister(Scope::kMachine); }

MORVIX_EXPORT void MorvixSetCreationReporter(zel::datasets::CreationReporter reporter) {
  zel::datasets::g_creation_reporter.store(reporter);
}

extern MORVIX_EXPORT const zel::datasets::VersionInfo MorvixVersionInfo;
const zel::datasets::VersionInfo MorvixVersionInfo{
    {1, 7, 4, 42192},
    {1, 7, 4, 42192},
    zel::datasets::kVersionEntries,
    static_cast<int>(sizeof zel::datasets::kVersionEntries / sizeof zel::datasets::kVersionEntries[0])};

}  // extern "C"
