// The member-table dispatcher: names to DISPIDs, Invoke with argument
// coercion and defaults, and the type information the tables describe.
#include "zel/com/dispatch.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>

#include "zel/com/object.h"

namespace zel::com {

namespace {

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool SameName(std::u16string_view a, std::string_view b_utf8) {
  const std::u16string b = Utf8ToUtf16(b_utf8);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool SameNameUtf8(std::string_view a, std::string_view b) {
  return SameName(Utf8ToUtf16(a), b);
}

[[noreturn]] void Fail(const std::string& what) { throw std::logic_error(what); }

}  // namespace

MemberDesc MemberDesc::As(int index, VARTYPE vt) && {
  const int at = index < 0 ? static_cast<int>(params.size()) - 1 : index;
  if (at < 0 || at >= static_cast<int>(params.size())) Fail("member " + name + ": no argument to retype");
  params[static_cast<std::size_t>(at)].vt = vt;
  if (index < 0 && result_vt != VT_EMPTY) result_vt = vt;
  return std::move(*this);
}

MemberDesc detail::MakeMember(DISPID id, const char* name, MemberKind kind, int slot,
                              std::vector<ParamDesc> params, VARTYPE result_vt, Invoker invoke,
                              std::initializer_list<Arg> args) {
  MemberDesc m;
  m.dispid = id;
  m.name = name;
  m.kind = kind;
  m.slot = slot;
  m.params = std::move(params);
  m.result_vt = result_vt;
  m.invoke = invoke;
  const std::size_t in = m.InCount();
  if (args.size() != in && !(result_vt != VT_EMPTY && args.size() == in + 1))
    Fail("member " + m.name + ": " + std::to_string(args.size()) + " argument names for " +
         std::to_string(in) + " arguments");
  bool optional_seen = false;
  std::size_t i = 0;
  for (const Arg& a : args) {
    ParamDesc& p = m.params[i];
    p.name = a.name;
    if (i < in) {
      if (a.optional) {
        optional_seen = true;
        p.flags |= PARAMFLAG_FOPT;
        if (a.def.vt != VT_EMPTY) {
          p.flags |= PARAMFLAG_FHASDEFAULT;
          p.def = a.def;
        } else if (p.vt != VT_VARIANT) {
          Fail("member " + m.name + ": optional argument " + a.name + " needs a default");
        }
      } else if (optional_seen) {
        Fail("member " + m.name + ": argument " + a.name + " follows an optional one");
      }
    }
    ++i;
  }
  if (result_vt != VT_EMPTY && args.size() == in) m.params.back().name = "Value";
  return m;
}

std::vector<const MemberDesc*> InterfaceDesc::Find(DISPID id) const {
  std::vector<const MemberDesc*> out;
  for (const MemberDesc& m : members)
    if (m.dispid == id) out.push_back(&m);
  return out;
}

bool InterfaceDesc::DispidOf(std::u16string_view n, DISPID* out) const {
  for (const MemberDesc& m : members) {
    if (SameName(n, m.name)) {
      *out = m.dispid;
      return true;
    }
  }
  return false;
}

InterfaceDesc BuildInterfaceChecked(const IID& iid, const char* name, bool dual,
                                    std::vector<MemberDesc> members) {
  InterfaceDesc d;
  d.iid = iid;
  d.name = name;
  d.dual = dual;
  // IUnknown's three and IDispatch's four come first.
  constexpr int kFirstSlot = 7;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const MemberDesc& m = members[i];
    const std::string where = std::string(name) + "." + m.name;
    if (dual) {
      if (m.slot < 0) Fail(where + ": not a virtual member of the interface");
      if (m.slot != kFirstSlot + static_cast<int>(i))
        Fail(where + ": table entry " + std::to_string(i) + " names vtable slot " +
             std::to_string(m.slot) + ", expected " + std::to_string(kFirstSlot + i));
    } else if (m.slot >= 0 || m.kind != MemberKind::kMethod) {
      Fail(where + ": a dispatch-only interface has methods only");
    }
    for (std::size_t j = 0; j < i; ++j) {
      const MemberDesc& o = members[j];
      const bool same_id = o.dispid == m.dispid;
      const bool same_name = SameNameUtf8(o.name, m.name);
      if (same_id != same_name) Fail(where + ": DISPID and name disagree with " + o.name);
      if (same_id) {
        const bool pair = (o.kind == MemberKind::kPropGet && m.kind == MemberKind::kPropPut) ||
                          (o.kind == MemberKind::kPropPut && m.kind == MemberKind::kPropGet);
        if (!pair) Fail(where + ": DISPID " + std::to_string(m.dispid) + " used twice");
        const VARTYPE got = o.kind == MemberKind::kPropGet ? o.result_vt : o.params[0].vt;
        const VARTYPE put = m.kind == MemberKind::kPropGet ? m.result_vt : m.params[0].vt;
        if (got != put) Fail(where + ": property get and put disagree on the type");
      }
    }
  }
  d.members = std::move(members);
  return d;
}

HRESULT GetIdsOfNames(const InterfaceDesc& desc, LPOLESTR* names, UINT count, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  if (count == 0) return S_OK;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (!names[0] || !desc.DispidOf(names[0], &ids[0])) return DISP_E_UNKNOWNNAME;
  HRESULT hr = S_OK;
  const auto found = desc.Find(ids[0]);
  for (UINT i = 1; i < count; ++i) {
    bool known = false;
    for (const MemberDesc* m : found) {
      if (m->kind == MemberKind::kPropGet) continue;
      for (std::size_t p = 0; p < m->InCount() && !known; ++p) {
        if (names[i] && SameName(names[i], m->params[p].name)) {
          ids[i] = static_cast<DISPID>(p);
          known = true;
        }
      }
    }
    if (!known) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

namespace {

VARIANT DefaultVariant(const DefaultValue& d) {
  VARIANT v;
  VariantInit(&v);
  v.vt = d.vt;
  if (d.vt == VT_BSTR) v.bstrVal = Utf8ToBstr(d.text);
  else v.lVal = d.number;
  return v;
}

bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// The VARIANTs an Invoke hands the member, cleared on every path.
struct ArgList {
  explicit ArgList(std::size_t n) : v(n) {
    for (VARIANT& x : v) VariantInit(&x);
  }
  ~ArgList() {
    for (VARIANT& x : v) VariantClear(&x);
  }
  std::vector<VARIANT> v;
};

void FillExcepInfo(EXCEPINFO* excep, HRESULT hr) {
  *excep = EXCEPINFO{};
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    info->GetSource(&excep->bstrSource);
    info->GetDescription(&excep->bstrDescription);
    info->GetHelpFile(&excep->bstrHelpFile);
    info->GetHelpContext(&excep->dwHelpContext);
    info->Release();
  }
  excep->scode = hr;
}

}  // namespace

HRESULT InvokeMember(const InterfaceDesc& desc, void* itf, DISPID id, WORD flags,
                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  const auto found = desc.Find(id);
  if (found.empty()) return DISP_E_MEMBERNOTFOUND;
  auto pick = [&](MemberKind k) -> const MemberDesc* {
    for (const MemberDesc* m : found)
      if (m->kind == k) return m;
    return nullptr;
  };
  const MemberDesc* m = nullptr;
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) m = pick(MemberKind::kPropPut);
  else if (flags & DISPATCH_METHOD) m = pick(MemberKind::kMethod);
  if (!m && (flags & DISPATCH_PROPERTYGET)) m = pick(MemberKind::kPropGet);
  // Late-bound callers often say "method" for a property read.
  if (!m && (flags & DISPATCH_METHOD)) m = pick(MemberKind::kPropGet);
  if (!m || !m->invoke) return DISP_E_MEMBERNOTFOUND;

  const std::size_t in = m->InCount();
  std::vector<const VARIANT*> given(in, nullptr);
  std::vector<UINT> position(in, 0);  // index in rgvarg, for arg_err
  UINT named = params->cNamedArgs;
  UINT first_positional = 0;
  if (m->kind == MemberKind::kPropPut) {
    if (named != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT || params->cArgs != 1)
      return params->cArgs != 1 ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTFOUND;
    given[0] = &params->rgvarg[0];
    named = 0;
  } else {
    if (params->cArgs > in) return DISP_E_BADPARAMCOUNT;
    for (UINT k = 0; k < named; ++k) {
      const DISPID p = params->rgdispidNamedArgs[k];
      if (p < 0 || static_cast<std::size_t>(p) >= in) return DISP_E_PARAMNOTFOUND;
      given[static_cast<std::size_t>(p)] = &params->rgvarg[k];
      position[static_cast<std::size_t>(p)] = k;
    }
    const UINT positional = params->cArgs - named;
    for (UINT k = 0; k < positional; ++k) {
      const UINT at = params->cArgs - 1 - k;
      if (given[k]) return DISP_E_PARAMNOTFOUND;  // given twice
      given[k] = &params->rgvarg[at];
      position[k] = at;
    }
    (void)first_positional;
  }

  ArgList args(in);
  for (std::size_t i = 0; i < in; ++i) {
    const ParamDesc& p = m->params[i];
    const VARIANT* src = given[i];
    if (src && (src->vt == (VT_BYREF | VT_VARIANT))) src = src->pvarVal;
    if (!src || IsMissing(*src)) {
      if (p.flags & PARAMFLAG_FHASDEFAULT) {
        VARIANT d = DefaultVariant(p.def);
        HRESULT hr = p.vt == VT_VARIANT ? VariantCopy(&args.v[i], &d)
                                        : VariantChangeType(&args.v[i], &d, 0, p.vt);
        VariantClear(&d);
        if (FAILED(hr)) return hr;
        continue;
      }
      if ((p.flags & PARAMFLAG_FOPT) && p.vt == VT_VARIANT) {
        args.v[i].vt = VT_ERROR;
        args.v[i].scode = DISP_E_PARAMNOTFOUND;
        continue;
      }
      return src ? DISP_E_PARAMNOTOPTIONAL : DISP_E_BADPARAMCOUNT;
    }
    HRESULT hr;
    if (p.vt == VT_VARIANT) {
      if (src->vt & VT_BYREF) hr = VariantChangeType(&args.v[i], src, 0, src->vt & ~VT_BYREF);
      else hr = VariantCopy(&args.v[i], src);
    } else {
      hr = VariantChangeType(&args.v[i], src, 0, p.vt);
    }
    if (FAILED(hr)) {
      if (arg_err) *arg_err = position[i];
      return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
    }
  }

  VARIANT out;
  VariantInit(&out);
  const HRESULT hr = m->invoke(itf, args.v.data(), &out);
  if (FAILED(hr)) {
    VariantClear(&out);
    if (!excep) return hr;
    FillExcepInfo(excep, hr);
    return DISP_E_EXCEPTION;
  }
  // VT_INT and VT_I4 share one C++ type: the table says which one it is.
  if (out.vt == VT_I4 && m->result_vt == VT_INT) out.vt = VT_INT;
  if (result) {
    VariantClear(result);
    *result = out;
  } else {
    VariantClear(&out);
  }
  return S_OK;
}

namespace {

// Type information over a member table or a class.
class TypeInfo final : public ITypeInfo {
 public:
  TypeInfo(const InterfaceDesc* itf, const CoClassDesc* cls, Module* module)
      : itf_(itf), cls_(cls), module_(module) {
    if (module_) module_->AddObject();
  }

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid == IID_IUnknown || iid == IID_ITypeInfo) {
      *ppv = static_cast<ITypeInfo*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetTypeAttr(TYPEATTR** out) override {
    if (!out) return E_POINTER;
    auto* a = new (std::nothrow) TYPEATTR{};
    if (!a) return E_OUTOFMEMORY;
    a->memidConstructor = DISPID_UNKNOWN;
    a->memidDestructor = DISPID_UNKNOWN;
    a->wMajorVerNum = 1;
    a->cbAlignment = 8;
    if (itf_) {
      a->guid = itf_->iid;
      a->typekind = TKIND_DISPATCH;
      a->cFuncs = static_cast<WORD>(itf_->members.size());
      a->cbSizeVft = static_cast<WORD>((7 + (itf_->dual ? itf_->members.size() : 0)) * sizeof(void*));
      a->wTypeFlags = itf_->dual ? (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE)
                                 : TYPEFLAG_FDISPATCHABLE;
    } else {
      a->guid = cls_->clsid;
      a->typekind = TKIND_COCLASS;
      a->cImplTypes = static_cast<WORD>(cls_->source_interface ? 2 : 1);
      a->wTypeFlags = TYPEFLAG_FCANCREATE | (cls_->control ? TYPEFLAG_FCONTROL : 0);
    }
    *out = a;
    return S_OK;
  }
  void ReleaseTypeAttr(TYPEATTR* a) override { delete a; }

  HRESULT GetFuncDesc(UINT index, FUNCDESC** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!itf_ || index >= itf_->members.size()) return TYPE_E_ELEMENTNOTFOUND;
    const MemberDesc& m = itf_->members[index];
    auto block = std::make_unique<FuncBlock>();
    FUNCDESC& f = block->fd;
    f = FUNCDESC{};
    f.memid = m.dispid;
    f.funckind = itf_->dual ? FUNC_PUREVIRTUAL : FUNC_DISPATCH;
    f.invkind = m.kind == MemberKind::kPropGet   ? INVOKE_PROPERTYGET
                : m.kind == MemberKind::kPropPut ? INVOKE_PROPERTYPUT
                                                 : INVOKE_FUNC;
    f.callconv = CC_STDCALL;
    f.cParams = static_cast<SHORT>(m.params.size());
    f.oVft = static_cast<SHORT>(m.slot >= 0 ? m.slot * static_cast<int>(sizeof(void*)) : 0);
    f.elemdescFunc.tdesc.vt = itf_->dual ? VT_HRESULT : VT_VOID;
    block->elems.resize(m.params.size());
    block->defaults.resize(m.params.size());
    for (std::size_t i = 0; i < m.params.size(); ++i) {
      const ParamDesc& p = m.params[i];
      ELEMDESC& e = block->elems[i];
      e = ELEMDESC{};
      e.tdesc.vt = p.vt;
      e.paramdesc.wParamFlags = p.flags;
      PARAMDESCEX& x = block->defaults[i];
      x.cBytes = sizeof(PARAMDESCEX);
      VariantInit(&x.varDefaultValue);
      if (p.flags & PARAMFLAG_FHASDEFAULT) {
        x.varDefaultValue = DefaultVariant(p.def);
        e.paramdesc.pparamdescex = &x;
      }
    }
    f.lprgelemdescParam = block->elems.empty() ? nullptr : block->elems.data();
    *out = &block.release()->fd;
    return S_OK;
  }
  void ReleaseFuncDesc(FUNCDESC* f) override {
    if (!f) return;
    // fd is the block's first member.
    auto* block = reinterpret_cast<FuncBlock*>(f);
    for (PARAMDESCEX& x : block->defaults) VariantClear(&x.varDefaultValue);
    delete block;
  }

  HRESULT GetNames(MEMBERID id, BSTR* names, UINT max, UINT* count) override {
    if (!names || !count) return E_POINTER;
    *count = 0;
    if (!itf_) return TYPE_E_ELEMENTNOTFOUND;
    const auto found = itf_->Find(id);
    if (found.empty()) return TYPE_E_ELEMENTNOTFOUND;
    const MemberDesc* m = found.front();
    for (const MemberDesc* c : found)
      if (c->kind != MemberKind::kPropGet) m = c;
    if (max == 0) return S_OK;
    names[(*count)++] = Utf8ToBstr(m->name);
    for (std::size_t i = 0; i < m->InCount() && *count < max; ++i)
      names[(*count)++] = Utf8ToBstr(m->params[i].name);
    return S_OK;
  }
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
    if (!ref) return E_POINTER;
    if (!cls_ || index >= (cls_->source_interface ? 2u : 1u)) return TYPE_E_ELEMENTNOTFOUND;
    *ref = index;
    return S_OK;
  }
  HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
    if (!flags) return E_POINTER;
    if (!cls_ || index >= (cls_->source_interface ? 2u : 1u)) return TYPE_E_ELEMENTNOTFOUND;
    *flags = index == 0 ? IMPLTYPEFLAG_FDEFAULT : (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    return S_OK;
  }
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (!itf_) return DISP_E_UNKNOWNNAME;
    return GetIdsOfNames(*itf_, names, count, ids);
  }
  HRESULT Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* arg_err) override {
    if (!itf_ || !instance) return E_INVALIDARG;
    return InvokeMember(*itf_, instance, id, flags, params, result, excep, arg_err);
  }
  HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* ctx, BSTR* file) override {
    std::string n, d;
    if (id == DISPID_UNKNOWN) {
      n = itf_ ? itf_->name : cls_->name;
      d = itf_ ? itf_->help_string : cls_->description;
    } else {
      if (!itf_) return TYPE_E_ELEMENTNOTFOUND;
      const auto found = itf_->Find(id);
      if (found.empty()) return TYPE_E_ELEMENTNOTFOUND;
      n = found.front()->name;
    }
    if (name) *name = Utf8ToBstr(n);
    if (doc) *doc = d.empty() ? nullptr : Utf8ToBstr(d);
    if (ctx) *ctx = 0;
    if (file) *file = nullptr;
    return S_OK;
  }
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!cls_) return TYPE_E_ELEMENTNOTFOUND;
    const InterfaceDesc* target = ref == 0 ? cls_->default_interface
                                  : ref == 1 ? cls_->source_interface
                                             : nullptr;
    if (!target) return TYPE_E_ELEMENTNOTFOUND;
    return NewTypeInfo(*target, module_, out);
  }
  HRESULT GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
  HRESULT GetVarDesc(UINT, VARDESC**) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void**) override { return E_NOTIMPL; }
  HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetMops(MEMBERID, BSTR* mops) override {
    if (mops) *mops = nullptr;
    return S_OK;
  }
  HRESULT GetContainingTypeLib(ITypeLib**, UINT*) override { return E_NOTIMPL; }
  void ReleaseVarDesc(VARDESC*) override {}

 private:
  struct FuncBlock {
    FUNCDESC fd;
    std::vector<ELEMDESC> elems;
    std::vector<PARAMDESCEX> defaults;
  };
  static_assert(offsetof(FuncBlock, fd) == 0);

  ~TypeInfo() {
    if (module_) module_->RemoveObject();
  }

  const InterfaceDesc* itf_;
  const CoClassDesc* cls_;
  Module* module_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT NewTypeInfo(const InterfaceDesc& desc, Module* module, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) TypeInfo(&desc, nullptr, module);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT NewClassTypeInfo(const CoClassDesc& desc, Module* module, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) TypeInfo(nullptr, &desc, module);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CallByDispid(IDispatch* target, DISPID id, WORD flags, std::vector<Variant>& args,
                     VARIANT* result, EXCEPINFO* excep) {
  if (!target) return E_POINTER;
  // rgvarg holds the last argument first; the values stay owned by `args`.
  std::vector<VARIANT> reversed;
  reversed.reserve(args.size());
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->get());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp{reversed.empty() ? nullptr : reversed.data(), nullptr,
                static_cast<UINT>(reversed.size()), 0};
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    dp.rgdispidNamedArgs = &put;
    dp.cNamedArgs = 1;
  }
  UINT arg_err = 0;
  return target->Invoke(id, IID_NULL, 0, flags, &dp, result, excep, &arg_err);
}

HRESULT CallByName(IDispatch* target, std::string_view name, WORD flags,
                   std::vector<Variant>& args, VARIANT* result, EXCEPINFO* excep) {
  if (!target) return E_POINTER;
  std::u16string wide = Utf8ToUtf16(name);
  LPOLESTR names[] = {wide.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = target->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  return CallByDispid(target, id, flags, args, result, excep);
}

}  // namespace zel::com
