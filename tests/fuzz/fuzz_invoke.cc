// IDispatch::Invoke on Tavix and Morvix with arbitrary DISPPARAMS built from
// the input: any DISPID and flags, any count of positional and named
// arguments (counts without arrays too), VARIANTs of every type, by value
// and by reference (null references too). The oracle: every call returns,
// a failure is an error HRESULT with no result, the caller's arguments are
// neither freed nor changed, an object passed in keeps its references, no
// BSTR is left behind, and both objects still answer afterwards.
//
// Members that reach the file system, load libraries, print or send mail
// are left out: their safety is not Invoke's.
#include <dlfcn.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zel/com/abi.h"
#include "zel/com/support.h"
#include "zel/control/tavix_abi.h"
#include "zel/datasets/morvix_abi.h"

using namespace zel::com;

namespace {

// An object a caller passes in: its references must come back to one.
class Passed final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    *ppv = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IDispatch)) return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** t) override {
    *t = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  std::atomic<ULONG> refs{1};
};

// DISPIDs whose members stay inside the object.
const DISPID kTavixIds[] = {202, 203, 204, 205, 206, 207, 208, 209, 210, 213, 215, 216, 217, 218, 219, 220,
                            221, 222, 224, 225, 226, 227, 228, 229, 235, 242, 243, 244, 245, 246, 247, 248,
                            249, 250, 251, 254, 255, 256, 257, 258, 259, 260, 261, 262, 263, 264, 265, 266,
                            267, 268, 269, 270, 271, 272, 273, 274, 275, 276, 280, 281, 282};
const DISPID kMorvixIds[] = {201, 202, 203, 204, 205, 206, 207, 209, 210, 211, 212, 213, 214};
const DISPID kPartIds[] = {201, 202, 203, 204};

const VARTYPE kTypes[] = {VT_EMPTY, VT_NULL, VT_I1,   VT_UI1,      VT_I2,      VT_UI2,     VT_I4,     VT_UI4,
                          VT_INT,   VT_UINT, VT_I8,   VT_UI8,      VT_R4,      VT_R8,      VT_BOOL,   VT_BSTR,
                          VT_ERROR, VT_CY,   VT_DATE, VT_DISPATCH, VT_UNKNOWN, VT_DECIMAL, VT_VARIANT};

struct World {
  IDispatch* tavix = nullptr;
  IDispatch* morvix = nullptr;
  IDispatch* part = nullptr;
  Passed passed;
};

IDispatch* Create(const CLSID& clsid, const IID& iid) {
  IDispatch* d = nullptr;
  void* p = nullptr;
  if (CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &p) != S_OK) zel::fuzz::Fail("no object");
  static_cast<IUnknown*>(p)->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
  static_cast<IUnknown*>(p)->Release();
  return d;
}

void Register(const char* library) {
  void* h = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!h) zel::fuzz::Fail("cannot load", dlerror());
  auto reg = reinterpret_cast<DllRegisterServerFn>(dlsym(h, "DllRegisterServer"));
  if (!reg || reg() != S_OK) zel::fuzz::Fail("cannot register", library);
  // Kept loaded: the fuzzer counts coverage in its pages until the end.
}

HRESULT PutText(IDispatch* d, DISPID id, const std::string& text) {
  Variant v = Variant::Text(text);
  VARIANT arg = *v.get();
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp{&arg, &put, 1, 1};
  return d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr);
}

std::string GetText(IDispatch* d, DISPID id, WORD flags = DISPATCH_PROPERTYGET) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Variant r;
  if (d->Invoke(id, IID_NULL, 0, flags, &none, r.out(), nullptr, nullptr) != S_OK) return "<falha>";
  return r.get()->vt == VT_BSTR ? BstrToUtf8(r.get()->bstrVal) : "<outro tipo>";
}

World& TheWorld() {
  static World* w = [] {
    auto* world = new World;
    const std::string dir = zel::fuzz::TempFolder();
    setenv("ZEL_COM_REGISTRY", dir.c_str(), 1);
    Register(ZEL_TAVIX);
    Register(ZEL_MORVIX);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    world->tavix = Create(zel::control::CLSID_zelTavix, zel::control::IID_IzelTavix);
    world->morvix = Create(zel::datasets::CLSID_zelMorvix, zel::datasets::IID_IzelMorvix);
    // Error-log lines go to the temporary folder.
    PutText(world->tavix, 223, dir + "LogErro/");
    PutText(world->tavix, 211, dir + "Log/");
    PutText(world->morvix, 208, std::string(ZEL_SOURCE_DIR) + "Templates/Conversor/CFeSatDataSets.xml");
    Variant name = Variant::Text("B");
    VARIANT arg = *name.get();
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    Variant part;
    if (world->morvix->Invoke(213, IID_NULL, 0, DISPATCH_METHOD, &dp, part.out(), nullptr, nullptr) != S_OK ||
        part.get()->vt != VT_DISPATCH)
      zel::fuzz::Fail("no part object");
    world->part = part.get()->pdispVal;
    world->part->AddRef();
    return world;
  }();
  return *w;
}

std::u16string SomeText(FuzzedDataProvider& in) {
  static const char* const kWords[] = {"ve0006",     "ve_0006", "B",       "E",    "PAGAMENTO", "xNome_E04=Loja",
                                       "CNPJ_B11=1", "12",      "-1",      "0x10", "1e9",       "",
                                       "=",          "SP",      "caNormal"};
  if (in.ConsumeBool()) return Utf8ToUtf16(kWords[in.ConsumeIntegralInRange<std::size_t>(0, 14)]);
  std::u16string t;
  const int n = in.ConsumeIntegralInRange(0, 20);
  for (int i = 0; i < n; ++i) t.push_back(in.ConsumeIntegral<char16_t>());
  return t;
}

// One argument; what it owns is recorded in `texts` and freed by the caller.
VARIANT Argument(FuzzedDataProvider& in, World& w, std::vector<BSTR>& texts, std::vector<LONGLONG>& store,
                 std::vector<VARIANT>& inner) {
  VARIANT v;
  VariantInit(&v);
  VARTYPE vt = in.PickValueInArray(kTypes);
  const int how = in.ConsumeIntegralInRange(0, 5);  // 0..3 by value, 4 by reference, 5 null reference
  if (vt == VT_VARIANT && (how < 4 || inner.size() >= 32)) vt = VT_BSTR;
  v.vt = vt;
  switch (vt) {
    case VT_BSTR:
      v.bstrVal = Utf16ToBstr(SomeText(in));
      texts.push_back(v.bstrVal);
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN: v.pdispVal = in.ConsumeBool() ? &w.passed : nullptr; break;
    case VT_ERROR: v.scode = in.ConsumeBool() ? DISP_E_PARAMNOTFOUND : in.ConsumeIntegral<SCODE>(); break;
    case VT_R8: v.dblVal = in.ConsumeFloatingPoint<double>(); break;
    default: v.llVal = in.ConsumeIntegral<LONGLONG>();
  }
  if (how == 4 && vt != VT_EMPTY && vt != VT_NULL) {
    // By reference to storage the caller owns (store and inner do not move:
    // both were reserved).
    if (vt == VT_VARIANT) {
      inner.push_back(Argument(in, w, texts, store, inner));
      VARIANT r;
      VariantInit(&r);
      r.vt = VT_BYREF | VT_VARIANT;
      r.pvarVal = &inner.back();
      return r;
    }
    if (store.size() >= 60) return v;
    // A reference to an interface or a text holds a real one.
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN || vt == VT_BSTR)
      store.push_back(0), std::memcpy(&store.back(), &v.byref, sizeof v.byref);
    else store.push_back(v.llVal);
    VARIANT r;
    VariantInit(&r);
    r.vt = static_cast<VARTYPE>(VT_BYREF | vt);
    r.byref = &store.back();
    return r;
  }
  if (how == 5 && vt != VT_EMPTY && vt != VT_NULL) {
    VARIANT r;
    VariantInit(&r);
    r.vt = static_cast<VARTYPE>(VT_BYREF | vt);
    return r;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  World& w = TheWorld();
  FuzzedDataProvider in(data, size);
  const long bstrs = LiveBstrCount();
  {
    const int which = in.ConsumeIntegralInRange(0, 2);
    IDispatch* target = which == 0 ? w.tavix : which == 1 ? w.morvix : w.part;
    DISPID id;
    if (in.ConsumeIntegralInRange(0, 9) == 0) id = in.ConsumeIntegral<DISPID>();
    else if (which == 0) id = in.PickValueInArray(kTavixIds);
    else if (which == 1) id = in.PickValueInArray(kMorvixIds);
    else id = in.PickValueInArray(kPartIds);
    const WORD flags = in.ConsumeIntegralInRange<WORD>(0, 15);
    const UINT count = in.ConsumeIntegralInRange<UINT>(0, 7);
    std::vector<BSTR> texts;
    std::vector<LONGLONG> store;
    std::vector<VARIANT> inner;
    store.reserve(64);
    inner.reserve(64);
    std::vector<VARIANT> args;
    for (UINT i = 0; i < count; ++i) args.push_back(Argument(in, w, texts, store, inner));
    const std::vector<VARIANT> before = args;
    UINT named = in.ConsumeIntegralInRange<UINT>(0, count + 1);
    std::vector<DISPID> names;
    for (UINT i = 0; i < named; ++i)
      names.push_back(in.ConsumeBool() ? DISPID_PROPERTYPUT : in.ConsumeIntegralInRange<DISPID>(-4, 8));
    DISPPARAMS dp{args.empty() ? nullptr : args.data(), names.empty() ? nullptr : names.data(), count, named};
    // Counts that promise arrays the caller did not pass.
    const int broken = in.ConsumeIntegralInRange(0, 9);
    if (broken == 0) dp.rgvarg = nullptr;
    if (broken == 1) dp.rgdispidNamedArgs = nullptr;
    if (broken == 2 && !dp.rgvarg) dp.cArgs = in.ConsumeIntegralInRange<UINT>(0, 1000);
    if (dp.cArgs > args.size() && dp.rgvarg) dp.cArgs = static_cast<UINT>(args.size());
    if (dp.cNamedArgs > names.size() && dp.rgdispidNamedArgs) dp.cNamedArgs = static_cast<UINT>(names.size());
    Variant result;
    EXCEPINFO excep{};
    UINT arg_err = 0xFFFF;
    const bool want_result = in.ConsumeBool();
    const bool want_excep = in.ConsumeBool();
    const HRESULT hr = target->Invoke(id, IID_NULL, 0, flags, in.ConsumeBool() ? &dp : nullptr,
                                      want_result ? result.out() : nullptr, want_excep ? &excep : nullptr, &arg_err);
    if (FAILED(hr)) zel::fuzz::Check(result.get()->vt == VT_EMPTY, "a failed call gave a result");
    if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND)
      zel::fuzz::Check(arg_err == 0xFFFF || arg_err < count, "the failing argument's index is out of range");
    if (hr == DISP_E_EXCEPTION) zel::fuzz::Check(want_excep && FAILED(excep.scode), "an exception without its code");
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    for (std::size_t i = 0; i < args.size(); ++i)
      zel::fuzz::Check(std::memcmp(&args[i], &before[i], sizeof(VARIANT)) == 0, "a caller's argument changed");
    VariantClear(result.get());
    TakeErrorInfo();
    for (BSTR b : texts) SysFreeString(b);
  }
  zel::fuzz::Check(w.passed.refs.load() == 1, "an object passed in lost or kept a reference");
  zel::fuzz::Check(LiveBstrCount() == bstrs, "a BSTR was left behind");
  // Both objects still answer.
  zel::fuzz::Check(GetText(w.morvix, 214) != "<falha>", "Morvix stopped answering");
  zel::fuzz::Check(GetText(w.tavix, 202) != "<falha>", "Tavix stopped answering");
  return 0;
}
