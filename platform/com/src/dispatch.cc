// The member-table dispatcher: names to DISPIDs, Invoke with argument
// coercion and defaults, and the type information the tables describe.
#include "zel/com/dispatch.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "zel/com/object.h"

namespace zel::com {

namespace {

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool SameName(std::u16string_view a, std::string_view b_utf8) {
  // Table names are ASCII: compared in place, with no copy. Others are
  // converted first.
  if (std::all_of(b_utf8.begin(), b_utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    if (a.size() != b_utf8.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (Lower(a[i]) != Lower(static_cast<char16_t>(b_utf8[i]))) return false;
    return true;
  }
  const std::u16string b = Utf8ToUtf16(b_utf8);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool SameNameUtf8(std::string_view a, std::string_view b) { return SameName(Utf8ToUtf16(a), b); }

[[noreturn]] void Fail(const std::string& what) { throw std::logic_error(what); }

}  // namespace

MemberDesc MemberDesc::As(int index, VARTYPE vt) && {
  const int at = index < 0 ? static_cast<int>(params.size()) - 1 : index;
  if (at < 0 || at >= static_cast<int>(params.size())) Fail("member " + name + ": no argument to retype");
  params[static_cast<std::size_t>(at)].vt = vt;
  if (index < 0 && result_vt != VT_EMPTY) result_vt = vt;
  return std::move(*this);
}

MemberDesc MemberDesc::Of(int index, const char* type) && {
  const int at = index < 0 ? static_cast<int>(params.size()) - 1 : index;
  if (at < 0 || at >= static_cast<int>(params.size())) Fail("member " + name + ": no argument to name a type for");
  params[static_cast<std::size_t>(at)].type_name = type;
  return std::move(*this);
}

MemberDesc MakeMember(DISPID id, const char* name, MemberKind kind, int slot, std::vector<ParamDesc> params,
                      VARTYPE result_vt, Invoker invoke, std::initializer_list<Arg> args) {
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
    Fail("member " + m.name + ": " + std::to_string(args.size()) + " argument names for " + std::to_string(in) +
         " arguments");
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

const MemberDesc* InterfaceDesc::Member(DISPID id, MemberKind kind) const {
  auto it = std::lower_bound(by_dispid.begin(), by_dispid.end(), id,
                             [](const IdEntry& e, DISPID wanted) { return e.dispid < wanted; });
  if (it == by_dispid.end() || it->dispid != id) return nullptr;
  const int at = it->entry[static_cast<int>(kind)];
  return at < 0 ? nullptr : &members[static_cast<std::size_t>(at)];
}

namespace {

// Orders a folded name against a caller's name, folding the latter as it
// goes: no copy of the caller's text.
int CompareFolded(std::u16string_view folded, std::u16string_view name) {
  const std::size_t n = std::min(folded.size(), name.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t a = folded[i], b = Lower(name[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return folded.size() < name.size() ? -1 : folded.size() > name.size() ? 1 : 0;
}

}  // namespace

bool InterfaceDesc::DispidOf(std::u16string_view n, DISPID* out) const {
  auto it = std::lower_bound(by_name.begin(), by_name.end(), n, [](const NameEntry& e, std::u16string_view wanted) {
    return CompareFolded(e.folded, wanted) < 0;
  });
  if (it == by_name.end() || CompareFolded(it->folded, n) != 0) return false;
  *out = it->dispid;
  return true;
}

InterfaceDesc BuildInterfaceChecked(const IID& iid, const char* name, bool dual, std::vector<MemberDesc> members) {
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
        Fail(where + ": table entry " + std::to_string(i) + " names vtable slot " + std::to_string(m.slot) +
             ", expected " + std::to_string(kFirstSlot + i));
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
  for (std::size_t i = 0; i < d.members.size(); ++i) {
    const MemberDesc& m = d.members[i];
    auto it = std::find_if(d.by_dispid.begin(), d.by_dispid.end(),
                           [&](const InterfaceDesc::IdEntry& e) { return e.dispid == m.dispid; });
    if (it == d.by_dispid.end()) {
      d.by_dispid.push_back({m.dispid, {-1, -1, -1}});
      it = d.by_dispid.end() - 1;
      std::u16string folded = Utf8ToUtf16(m.name);
      for (char16_t& c : folded) c = Lower(c);
      d.by_name.push_back({std::move(folded), m.dispid});
    }
    it->entry[static_cast<int>(m.kind)] = static_cast<int>(i);
  }
  std::sort(d.by_dispid.begin(), d.by_dispid.end(),
            [](const InterfaceDesc::IdEntry& a, const InterfaceDesc::IdEntry& b) { return a.dispid < b.dispid; });
  std::sort(d.by_name.begin(), d.by_name.end(),
            [](const InterfaceDesc::NameEntry& a, const InterfaceDesc::NameEntry& b) { return a.folded < b.folded; });
  return d;
}

HRESULT GetIdsOfNames(const InterfaceDesc& desc, LPOLESTR* names, UINT count, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  if (count == 0) return S_OK;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (!names[0] || !desc.DispidOf(names[0], &ids[0])) return DISP_E_UNKNOWNNAME;
  HRESULT hr = S_OK;
  // Argument names are those of the method or of the property's write (a
  // read takes none); looked up in the index, so nothing is allocated.
  const MemberDesc* const found[] = {desc.Member(ids[0], MemberKind::kMethod),
                                     desc.Member(ids[0], MemberKind::kPropPut)};
  for (UINT i = 1; i < count; ++i) {
    bool known = false;
    for (const MemberDesc* m : found) {
      if (!m) continue;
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

// `n` values, in place up to kInline (the usual argument counts), else on
// the heap.
template <class T>
class Slots {
 public:
  static constexpr std::size_t kInline = 8;
  Slots(std::size_t n, T init) : n_(n) {
    if (n > kInline) heap_ = std::make_unique<T[]>(n);
    for (std::size_t i = 0; i < n; ++i) data()[i] = init;
  }
  T* data() { return heap_ ? heap_.get() : inline_; }
  T& operator[](std::size_t i) { return data()[i]; }
  std::size_t size() const { return n_; }

 private:
  std::size_t n_;
  T inline_[kInline];
  std::unique_ptr<T[]> heap_;
};

// The VARIANTs an Invoke hands the member, cleared on every path.
struct ArgList {
  explicit ArgList(std::size_t n) : v(n, EmptyVariant()) {}
  ~ArgList() {
    for (std::size_t i = 0; i < v.size(); ++i) VariantClear(&v[i]);
  }
  static VARIANT EmptyVariant() {
    VARIANT x;
    VariantInit(&x);
    return x;
  }
  Slots<VARIANT> v;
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

// InvokeMember; `ran` tells whether the member itself was called.
HRESULT InvokeChecked(const InterfaceDesc& desc, void* itf, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* arg_err, bool* ran) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  // Counts that promise arrays the caller did not pass.
  if ((params->cArgs > 0 && !params->rgvarg) || (params->cNamedArgs > 0 && !params->rgdispidNamedArgs) ||
      params->cNamedArgs > params->cArgs)
    return E_INVALIDARG;
  auto pick = [&](MemberKind k) { return desc.Member(id, k); };
  const MemberDesc* m = nullptr;
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    m = pick(MemberKind::kPropPut);
    // A reference can be put only into a property that holds an object.
    if (m && !(flags & DISPATCH_PROPERTYPUT) && m->params[0].vt != VT_DISPATCH && m->params[0].vt != VT_UNKNOWN)
      return DISP_E_MEMBERNOTFOUND;
  } else if (flags & DISPATCH_METHOD) m = pick(MemberKind::kMethod);
  if (!m && (flags & DISPATCH_PROPERTYGET)) m = pick(MemberKind::kPropGet);
  // Late-bound callers often say "method" for a property read.
  if (!m && (flags & DISPATCH_METHOD)) m = pick(MemberKind::kPropGet);
  if (!m || !m->invoke) return DISP_E_MEMBERNOTFOUND;

  const std::size_t in = m->InCount();
  // The usual counts need no allocation.
  Slots<const VARIANT*> given(in, nullptr);
  Slots<UINT> position(in, 0);  // index in rgvarg, for arg_err
  UINT named = params->cNamedArgs;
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
  }

  ArgList args(in);
  for (std::size_t i = 0; i < in; ++i) {
    const ParamDesc& p = m->params[i];
    const VARIANT* src = given[i];
    if (src && (src->vt & VT_BYREF) && !src->byref) {
      // A reference to nothing, whatever its type.
      if (arg_err) *arg_err = position[i];
      return DISP_E_TYPEMISMATCH;
    }
    if (src && (src->vt == (VT_BYREF | VT_VARIANT))) {
      src = src->pvarVal;
      if ((src->vt & VT_BYREF) && !src->byref) {
        if (arg_err) *arg_err = position[i];
        return DISP_E_TYPEMISMATCH;
      }
    }
    if (!src || IsMissing(*src)) {
      if (p.flags & PARAMFLAG_FHASDEFAULT) {
        VARIANT d = DefaultVariant(p.def);
        HRESULT hr = p.vt == VT_VARIANT ? VariantCopy(&args.v[i], &d) : VariantChangeType(&args.v[i], &d, 0, p.vt);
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
  *ran = true;
  const HRESULT hr = m->invoke(itf, args.v.data(), &out);
  if (FAILED(hr)) {
    VariantClear(&out);
    if (!excep) return hr;
    FillExcepInfo(excep, hr);
    return DISP_E_EXCEPTION;
  }
  // VT_INT and VT_I4 share one C++ type: the table says which one it is.
  if (out.vt == VT_I4 && m->result_vt == VT_INT) out.vt = VT_INT;
  // The result is [out]: whatever the caller left there is not ours to free.
  if (result) {
    *result = out;
  } else {
    VariantClear(&out);
  }
  return S_OK;
}

}  // namespace

HRESULT InvokeMember(const InterfaceDesc& desc, void* itf, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* excep, UINT* arg_err) {
  // [out]: empty until the member succeeds, and never freed here.
  if (result) VariantInit(result);
  bool ran = false;
  const HRESULT hr = InvokeChecked(desc, itf, id, flags, params, result, excep, arg_err, &ran);
  // A call refused before reaching the member has no error information of
  // its own: an earlier failure's must not pass for its.
  if (FAILED(hr) && !ran) SetErrorInfo(0, nullptr);
  return hr;
}

// ---- the type libraries of the process -------------------------------------

namespace {

struct Attached {
  const TypeLibDesc* lib;
  Module* module;
};
std::mutex& AttachedMu() {
  static auto* mu = new std::mutex;  // lives until exit: libraries detach late
  return *mu;
}
std::vector<Attached>& AttachedLibs() {
  static auto* libs = new std::vector<Attached>;
  return *libs;
}

// The attached library holding `entry` (an interface, class or enumeration).
bool LibOf(const void* entry, const TypeLibDesc** lib, Module** module, UINT* index) {
  std::lock_guard<std::mutex> lock(AttachedMu());
  for (const Attached& a : AttachedLibs()) {
    UINT i = 0;
    for (const EnumDesc* e : a.lib->enums) {
      if (e == entry) return *lib = a.lib, *module = a.module, *index = i, true;
      ++i;
    }
    for (const InterfaceDesc* d : a.lib->interfaces) {
      if (d == entry) return *lib = a.lib, *module = a.module, *index = i, true;
      ++i;
    }
    for (const CoClassDesc* c : a.lib->classes) {
      if (c == entry) return *lib = a.lib, *module = a.module, *index = i, true;
      ++i;
    }
  }
  return false;
}

Module* ModuleOf(const TypeLibDesc& lib) {
  std::lock_guard<std::mutex> lock(AttachedMu());
  for (const Attached& a : AttachedLibs())
    if (a.lib == &lib) return a.module;
  return nullptr;
}

UINT TypeCount(const TypeLibDesc& lib) {
  return static_cast<UINT>(lib.enums.size() + lib.interfaces.size() + lib.classes.size());
}

// The index of the library's entry of that name, or -1.
int IndexOfName(const TypeLibDesc& lib, std::string_view name) {
  int i = 0;
  for (const EnumDesc* e : lib.enums) {
    if (SameNameUtf8(e->name, name)) return i;
    ++i;
  }
  for (const InterfaceDesc* d : lib.interfaces) {
    if (SameNameUtf8(d->name, name)) return i;
    ++i;
  }
  for (const CoClassDesc* c : lib.classes) {
    if (SameNameUtf8(c->name, name)) return i;
    ++i;
  }
  return -1;
}

// References to the library's own entries: this base plus the entry index
// (a class's references to its interfaces are 0 and 1).
constexpr HREFTYPE kLibRef = 0x1000;
// The vtable view of a dual interface, from its dispatch view.
constexpr HREFTYPE kVtableView = 0xFFF;
// The interfaces every interface of a library derives from, as the standard
// OLE library describes them.
constexpr HREFTYPE kIDispatchRef = 0xFFE;
constexpr HREFTYPE kIUnknownRef = 0xFFD;

// A method of IUnknown or IDispatch: its name, what it returns and its
// arguments (VT_PTR: a pointer, [out] when marked so).
struct BaseParam {
  const char* name;
  VARTYPE vt;
  bool out;
};
struct BaseMethod {
  const char* name;
  VARTYPE returns;
  std::vector<BaseParam> params;
};
struct BaseInterface {
  const IID& iid;
  const char* name;
  MEMBERID first_memid;  // as the standard library numbers them
  int first_slot;
  std::vector<BaseMethod> methods;
  const BaseInterface* base;
};

const BaseInterface& IUnknownBase() {
  static const BaseInterface b{IID_IUnknown,
                               "IUnknown",
                               0x60000000,
                               0,
                               {{"QueryInterface", VT_HRESULT, {{"riid", VT_PTR, false}, {"ppvObj", VT_PTR, true}}},
                                {"AddRef", VT_UI4, {}},
                                {"Release", VT_UI4, {}}},
                               nullptr};
  return b;
}

const BaseInterface& IDispatchBase() {
  static const BaseInterface b{
      IID_IDispatch,
      "IDispatch",
      0x60010000,
      3,
      {{"GetTypeInfoCount", VT_HRESULT, {{"pctinfo", VT_PTR, true}}},
       {"GetTypeInfo", VT_HRESULT, {{"itinfo", VT_UINT, false}, {"lcid", VT_UI4, false}, {"pptinfo", VT_PTR, true}}},
       {"GetIDsOfNames",
        VT_HRESULT,
        {{"riid", VT_PTR, false},
         {"rgszNames", VT_PTR, false},
         {"cNames", VT_UINT, false},
         {"lcid", VT_UI4, false},
         {"rgdispid", VT_PTR, true}}},
       {"Invoke",
        VT_HRESULT,
        {{"dispidMember", VT_I4, false},
         {"riid", VT_PTR, false},
         {"lcid", VT_UI4, false},
         {"wFlags", VT_UI2, false},
         {"pdispparams", VT_PTR, false},
         {"pvarResult", VT_PTR, true},
         {"pexcepinfo", VT_PTR, true},
         {"puArgErr", VT_PTR, true}}}},
      &IUnknownBase()};
  return b;
}

}  // namespace

void AttachTypeLib(const TypeLibDesc& lib, Module& module) {
  std::lock_guard<std::mutex> lock(AttachedMu());
  AttachedLibs().push_back({&lib, &module});
}

void DetachTypeLib(const TypeLibDesc& lib) {
  std::lock_guard<std::mutex> lock(AttachedMu());
  auto& libs = AttachedLibs();
  libs.erase(std::remove_if(libs.begin(), libs.end(), [&](const Attached& a) { return a.lib == &lib; }), libs.end());
}

const TypeLibDesc* FindAttachedTypeLib(const GUID& libid, WORD major, WORD minor) {
  std::lock_guard<std::mutex> lock(AttachedMu());
  const TypeLibDesc* best = nullptr;
  for (const Attached& a : AttachedLibs()) {
    const TypeLibDesc& l = *a.lib;
    if (!(l.libid == libid) || l.major != major || l.minor < minor) continue;
    if (!best || l.minor > best->minor) best = &l;
  }
  return best;
}

const TypeLibDesc* FindAttachedTypeLibInFile(const std::string& path) {
  char wanted[PATH_MAX];
  if (!realpath(path.c_str(), wanted)) return nullptr;
  std::lock_guard<std::mutex> lock(AttachedMu());
  for (const Attached& a : AttachedLibs()) {
    Dl_info info{};
    char found[PATH_MAX];
    if (dladdr(static_cast<const void*>(a.lib), &info) && info.dli_fname && realpath(info.dli_fname, found) &&
        std::strcmp(found, wanted) == 0)
      return a.lib;
  }
  return nullptr;
}

namespace {

// Type information over a member table, a class or an enumeration.
class TypeInfo final : public RefCounted<ITypeInfo> {
 public:
  // A dual interface has two views, as COM type libraries give them: the
  // dispatch view (the default: each member returns its value, no retval
  // argument) and the vtable view (`vtable`: each entry returns an HRESULT,
  // the retval is a pointer argument), reached from the dispatch view
  // through GetRefTypeOfImplType(-1).
  TypeInfo(const InterfaceDesc* itf, const CoClassDesc* cls, const EnumDesc* en, Module* module, bool vtable = false)
      : RefCounted(module), itf_(itf), cls_(cls), en_(en), vtable_(vtable && itf && itf->dual) {}
  // IUnknown or IDispatch, which every interface derives from.
  TypeInfo(const BaseInterface& base, Module* module)
      : RefCounted(module), itf_(nullptr), cls_(nullptr), en_(nullptr), base_(&base), vtable_(false) {}

  HRESULT GetTypeAttr(TYPEATTR** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* a = new (std::nothrow) TYPEATTR{};
    if (!a) return E_OUTOFMEMORY;
    a->memidConstructor = DISPID_UNKNOWN;
    a->memidDestructor = DISPID_UNKNOWN;
    a->wMajorVerNum = 1;
    a->cbAlignment = 8;
    if (const TypeLibDesc* lib = Lib()) {
      a->lcid = lib->lcid;
      a->wMajorVerNum = lib->major;
      a->wMinorVerNum = lib->minor;
    }
    if (itf_) {
      a->guid = itf_->iid;
      a->typekind = vtable_ ? TKIND_INTERFACE : TKIND_DISPATCH;
      a->cFuncs = static_cast<WORD>(itf_->members.size());
      a->cbSizeVft = static_cast<WORD>((7 + (vtable_ ? itf_->members.size() : 0)) * sizeof(void*));
      a->wTypeFlags =
          itf_->dual ? (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE) : TYPEFLAG_FDISPATCHABLE;
      // Both views derive from IDispatch, as in a type library's own.
      a->cImplTypes = 1;
    } else if (base_) {
      a->guid = base_->iid;
      a->typekind = TKIND_INTERFACE;
      a->cFuncs = static_cast<WORD>(base_->methods.size());
      a->cbSizeVft = static_cast<WORD>((base_->first_slot + base_->methods.size()) * sizeof(void*));
      a->cImplTypes = base_->base ? 1 : 0;
      a->wTypeFlags = TYPEFLAG_FRESTRICTED;
      a->wMajorVerNum = 0;
      a->lcid = 0;
    } else if (cls_) {
      a->guid = cls_->clsid;
      a->typekind = TKIND_COCLASS;
      a->cImplTypes = static_cast<WORD>(cls_->source_interface ? 2 : 1);
      a->wTypeFlags = TYPEFLAG_FCANCREATE | (cls_->control ? TYPEFLAG_FCONTROL : 0);
    } else {
      a->guid = en_->guid;
      a->typekind = TKIND_ENUM;
      a->cVars = static_cast<WORD>(en_->members.size());
      a->cbSizeInstance = sizeof(LONG);
      a->cbAlignment = sizeof(LONG);
    }
    *out = a;
    return S_OK;
  }
  void ReleaseTypeAttr(TYPEATTR* a) override { delete a; }

  HRESULT GetFuncDesc(UINT index, FUNCDESC** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (base_) return BaseFuncDesc(index, out);
    if (!itf_ || index >= itf_->members.size()) return TYPE_E_ELEMENTNOTFOUND;
    const MemberDesc& m = itf_->members[index];
    auto block = std::make_unique<FuncBlock>();
    FUNCDESC& f = block->fd;
    f = FUNCDESC{};
    f.memid = m.dispid;
    f.funckind = vtable_ ? FUNC_PUREVIRTUAL : FUNC_DISPATCH;
    f.invkind = m.kind == MemberKind::kPropGet   ? INVOKE_PROPERTYGET
                : m.kind == MemberKind::kPropPut ? INVOKE_PROPERTYPUT
                                                 : INVOKE_FUNC;
    f.callconv = CC_STDCALL;
    // The dispatch view leaves the retval out and returns it.
    const std::size_t count = vtable_ ? m.params.size() : m.InCount();
    f.cParams = static_cast<SHORT>(count);
    f.oVft = static_cast<SHORT>(vtable_ && m.slot >= 0 ? m.slot * static_cast<int>(sizeof(void*)) : 0);
    block->elems.resize(count);
    block->defaults.resize(count);
    // Room for every level of pointer, so the addresses handed out stay.
    block->pointers.reserve(2 * (m.params.size() + 1));
    const TypeLibDesc* lib = Lib();
    // The type of an argument: an enumeration is the user type itself, an
    // interface a pointer to it.
    auto type_of = [&](const ParamDesc& p) {
      TYPEDESC t{};
      t.vt = p.vt;
      const int ref = p.type_name.empty() || !lib ? -1 : IndexOfName(*lib, p.type_name);
      if (ref < 0) return t;
      TYPEDESC user{};
      user.vt = VT_USERDEFINED;
      user.hreftype = kLibRef + static_cast<HREFTYPE>(ref);
      if (static_cast<std::size_t>(ref) < lib->enums.size()) return user;
      block->pointers.push_back(user);
      t.vt = VT_PTR;
      t.lptdesc = &block->pointers.back();
      return t;
    };
    if (vtable_) {
      f.elemdescFunc.tdesc.vt = VT_HRESULT;
    } else if (m.result_vt != VT_EMPTY) {
      f.elemdescFunc.tdesc = type_of(m.params.back());
    } else {
      f.elemdescFunc.tdesc.vt = VT_VOID;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const ParamDesc& p = m.params[i];
      ELEMDESC& e = block->elems[i];
      e = ELEMDESC{};
      e.tdesc = type_of(p);
      if (p.flags & PARAMFLAG_FRETVAL) {
        // [out, retval]: a pointer to where the value goes.
        block->pointers.push_back(e.tdesc);
        e.tdesc = TYPEDESC{};
        e.tdesc.vt = VT_PTR;
        e.tdesc.lptdesc = &block->pointers.back();
      }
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

  HRESULT GetVarDesc(UINT index, VARDESC** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!en_ || index >= en_->members.size()) return TYPE_E_ELEMENTNOTFOUND;
    auto block = std::make_unique<VarBlock>();
    VARDESC& v = block->vd;
    v = VARDESC{};
    v.memid = static_cast<MEMBERID>(index);
    v.varkind = VAR_CONST;
    VariantInit(&block->value);
    block->value.vt = VT_I4;
    block->value.lVal = en_->members[index].second;
    v.lpvarValue = &block->value;
    v.elemdescVar.tdesc.vt = VT_I4;
    *out = &block.release()->vd;
    return S_OK;
  }
  void ReleaseVarDesc(VARDESC* v) override { delete reinterpret_cast<VarBlock*>(v); }

  HRESULT GetNames(MEMBERID id, BSTR* names, UINT max, UINT* count) override {
    if (!names || !count) return E_POINTER;
    *count = 0;
    if (en_) {
      if (id < 0 || static_cast<std::size_t>(id) >= en_->members.size()) return TYPE_E_ELEMENTNOTFOUND;
      if (max > 0) names[(*count)++] = Utf8ToBstr(en_->members[static_cast<std::size_t>(id)].first);
      return S_OK;
    }
    if (base_) {
      const BaseMethod* m = BaseMethodOf(id);
      if (!m) return TYPE_E_ELEMENTNOTFOUND;
      if (max == 0) return S_OK;
      names[(*count)++] = Utf8ToBstr(m->name);
      for (std::size_t i = 0; i < m->params.size() && *count < max; ++i)
        names[(*count)++] = Utf8ToBstr(m->params[i].name);
      return S_OK;
    }
    if (!itf_) return TYPE_E_ELEMENTNOTFOUND;
    const auto found = itf_->Find(id);
    if (found.empty()) return TYPE_E_ELEMENTNOTFOUND;
    const MemberDesc* m = found.front();
    for (const MemberDesc* c : found)
      if (c->kind != MemberKind::kPropGet) m = c;
    if (max == 0) return S_OK;
    names[(*count)++] = Utf8ToBstr(m->name);
    // The vtable view has the [out, retval] argument; the dispatch view returns it instead.
    const std::size_t params = vtable_ ? m->params.size() : m->InCount();
    for (std::size_t i = 0; i < params && *count < max; ++i) names[(*count)++] = Utf8ToBstr(m->params[i].name);
    return S_OK;
  }
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
    if (!ref) return E_POINTER;
    if (itf_ && itf_->dual && !vtable_ && index == static_cast<UINT>(-1)) {
      *ref = kVtableView;
      return S_OK;
    }
    if ((itf_ || (base_ && base_->base)) && index == 0) {
      *ref = itf_ ? kIDispatchRef : kIUnknownRef;
      return S_OK;
    }
    if (!cls_ || index >= (cls_->source_interface ? 2u : 1u)) return TYPE_E_ELEMENTNOTFOUND;
    *ref = index;
    return S_OK;
  }
  HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
    if (!flags) return E_POINTER;
    if ((itf_ || (base_ && base_->base)) && index == 0) {
      *flags = 0;
      return S_OK;
    }
    if (!cls_ || index >= (cls_->source_interface ? 2u : 1u)) return TYPE_E_ELEMENTNOTFOUND;
    *flags = index == 0 ? IMPLTYPEFLAG_FDEFAULT : (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    return S_OK;
  }
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (en_) {
      if (!names || !ids) return E_POINTER;
      if (count == 0) return S_OK;
      for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
      for (std::size_t k = 0; names[0] && k < en_->members.size(); ++k) {
        if (SameName(names[0], en_->members[k].first)) {
          ids[0] = static_cast<MEMBERID>(k);
          return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
      }
      return DISP_E_UNKNOWNNAME;
    }
    if (base_) {
      if (!names || !ids) return E_POINTER;
      for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
      for (std::size_t k = 0; count > 0 && names[0] && k < base_->methods.size(); ++k) {
        if (SameName(names[0], base_->methods[k].name)) {
          ids[0] = base_->first_memid + static_cast<MEMBERID>(k);
          return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
      }
      return DISP_E_UNKNOWNNAME;
    }
    if (!itf_) return DISP_E_UNKNOWNNAME;
    return GetIdsOfNames(*itf_, names, count, ids);
  }
  HRESULT Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* arg_err) override {
    // The base interfaces' methods are restricted: not for late binding.
    if (base_) return DISP_E_MEMBERNOTFOUND;
    if (!itf_ || !instance) return E_INVALIDARG;
    return InvokeMember(*itf_, instance, id, flags, params, result, excep, arg_err);
  }
  HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* ctx, BSTR* file) override {
    std::string n, d;
    if (base_) {
      const BaseMethod* m = id == DISPID_UNKNOWN ? nullptr : BaseMethodOf(id);
      if (id != DISPID_UNKNOWN && !m) return TYPE_E_ELEMENTNOTFOUND;
      n = m ? m->name : base_->name;
    } else if (id == DISPID_UNKNOWN) {
      n = itf_ ? itf_->name : cls_ ? cls_->name : en_->name;
      d = itf_ ? itf_->help_string : cls_ ? cls_->description : std::string();
    } else if (en_) {
      if (id < 0 || static_cast<std::size_t>(id) >= en_->members.size()) return TYPE_E_ELEMENTNOTFOUND;
      n = en_->members[static_cast<std::size_t>(id)].first;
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
    if (ref >= kLibRef) {
      const TypeLibDesc* lib = Lib();
      if (!lib) return TYPE_E_ELEMENTNOTFOUND;
      return NewLibTypeInfo(*lib, ref - kLibRef, out);
    }
    if (ref == kVtableView && itf_ && itf_->dual) {
      *out = new (std::nothrow) TypeInfo(itf_, nullptr, nullptr, counted_module(), true);
      return *out ? S_OK : E_OUTOFMEMORY;
    }
    if ((ref == kIDispatchRef && itf_) || (ref == kIUnknownRef && base_ && base_->base)) {
      *out = new (std::nothrow) TypeInfo(itf_ ? IDispatchBase() : *base_->base, counted_module());
      return *out ? S_OK : E_OUTOFMEMORY;
    }
    if (!cls_) return TYPE_E_ELEMENTNOTFOUND;
    const InterfaceDesc* target = ref == 0 ? cls_->default_interface : ref == 1 ? cls_->source_interface : nullptr;
    if (!target) return TYPE_E_ELEMENTNOTFOUND;
    return NewTypeInfo(*target, counted_module(), out);
  }
  HRESULT GetTypeComp(ITypeComp** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetMops(MEMBERID, BSTR* mops) override {
    if (mops) *mops = nullptr;
    return S_OK;
  }
  HRESULT GetContainingTypeLib(ITypeLib** out, UINT* index) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const TypeLibDesc* lib = nullptr;
    Module* module = nullptr;
    UINT at = 0;
    // IUnknown and IDispatch belong to the system's library, as in COM.
    if (base_) return NewSystemTypeLib(base_ == &IUnknownBase() ? 0 : 1, out, index);
    if (!LibOf(Entry(), &lib, &module, &at)) return TYPE_E_ELEMENTNOTFOUND;
    const HRESULT hr = NewTypeLib(*lib, out);
    if (SUCCEEDED(hr) && index) *index = at;
    return hr;
  }

  // The system's library of the base interfaces; `at` is the entry of the
  // one asked about.
  static HRESULT NewSystemTypeLib(UINT at, ITypeLib** out, UINT* index);

  // Type information of entry `index` of an attached library.
  static HRESULT NewLibTypeInfo(const TypeLibDesc& lib, UINT index, ITypeInfo** out) {
    *out = nullptr;
    Module* module = ModuleOf(lib);
    const InterfaceDesc* itf = nullptr;
    const CoClassDesc* cls = nullptr;
    const EnumDesc* en = nullptr;
    std::size_t i = index;
    if (i < lib.enums.size()) {
      en = lib.enums[i];
    } else if ((i -= lib.enums.size()) < lib.interfaces.size()) {
      itf = lib.interfaces[i];
    } else if ((i -= lib.interfaces.size()) < lib.classes.size()) {
      cls = lib.classes[i];
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    *out = new (std::nothrow) TypeInfo(itf, cls, en, module);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  struct FuncBlock {
    FUNCDESC fd;
    std::vector<ELEMDESC> elems;
    std::vector<PARAMDESCEX> defaults;
    std::vector<TYPEDESC> pointers;  // what VT_PTR types point to (reserved: never moves)
  };
  static_assert(offsetof(FuncBlock, fd) == 0);
  struct VarBlock {
    VARDESC vd;
    VARIANT value;
  };
  static_assert(offsetof(VarBlock, vd) == 0);

  const BaseMethod* BaseMethodOf(MEMBERID id) const {
    const MEMBERID k = id - base_->first_memid;
    return k >= 0 && static_cast<std::size_t>(k) < base_->methods.size() ? &base_->methods[static_cast<std::size_t>(k)]
                                                                         : nullptr;
  }
  HRESULT BaseFuncDesc(UINT index, FUNCDESC** out) {
    if (index >= base_->methods.size()) return TYPE_E_ELEMENTNOTFOUND;
    const BaseMethod& m = base_->methods[index];
    auto block = std::make_unique<FuncBlock>();
    FUNCDESC& f = block->fd;
    f = FUNCDESC{};
    f.memid = base_->first_memid + static_cast<MEMBERID>(index);
    f.funckind = FUNC_PUREVIRTUAL;
    f.invkind = INVOKE_FUNC;
    f.callconv = CC_STDCALL;
    f.cParams = static_cast<SHORT>(m.params.size());
    f.oVft = static_cast<SHORT>((base_->first_slot + static_cast<int>(index)) * static_cast<int>(sizeof(void*)));
    f.wFuncFlags = FUNCFLAG_FRESTRICTED;
    f.elemdescFunc.tdesc.vt = m.returns;
    block->elems.resize(m.params.size());
    block->defaults.resize(m.params.size());
    // Pointers lead to void: what they point to is for the caller to know.
    block->pointers.push_back(TYPEDESC{});
    block->pointers.back().vt = VT_VOID;
    for (std::size_t i = 0; i < m.params.size(); ++i) {
      ELEMDESC& e = block->elems[i];
      e = ELEMDESC{};
      e.tdesc.vt = m.params[i].vt;
      if (m.params[i].vt == VT_PTR) e.tdesc.lptdesc = &block->pointers.back();
      e.paramdesc.wParamFlags = m.params[i].out ? PARAMFLAG_FOUT : PARAMFLAG_FIN;
      block->defaults[i].cBytes = sizeof(PARAMDESCEX);
      VariantInit(&block->defaults[i].varDefaultValue);
    }
    f.lprgelemdescParam = block->elems.empty() ? nullptr : block->elems.data();
    *out = &block.release()->fd;
    return S_OK;
  }

  const void* Entry() const {
    return itf_ ? static_cast<const void*>(itf_) : cls_ ? static_cast<const void*>(cls_) : en_;
  }
  const TypeLibDesc* Lib() const {
    const TypeLibDesc* lib = nullptr;
    Module* module = nullptr;
    UINT at = 0;
    return LibOf(Entry(), &lib, &module, &at) ? lib : nullptr;
  }

  const InterfaceDesc* itf_;
  const CoClassDesc* cls_;
  const EnumDesc* en_;
  const BaseInterface* base_ = nullptr;
  const bool vtable_;
};

// The system's library of IUnknown and IDispatch ("stdole", OLE Automation
// 2.0), as COM gives it for their type information: those two entries.
class SystemTypeLib final : public RefCounted<ITypeLib> {
 public:
  SystemTypeLib() : RefCounted(nullptr) {}

  UINT GetTypeInfoCount() override { return 2; }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const BaseInterface* b = Entry(index);
    if (!b) return TYPE_E_ELEMENTNOTFOUND;
    *out = new (std::nothrow) TypeInfo(*b, nullptr);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (!kind) return E_POINTER;
    if (!Entry(index)) return TYPE_E_ELEMENTNOTFOUND;
    *kind = TKIND_INTERFACE;
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (UINT i = 0; i < 2; ++i)
      if (Entry(i)->iid == guid) return GetTypeInfo(i, out);
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** out) override {
    if (!out) return E_POINTER;
    auto* a = new (std::nothrow) TLIBATTR{};
    *out = a;
    if (!a) return E_OUTOFMEMORY;
    a->guid = kLibid;
    a->syskind = SYS_WIN64;
    a->wMajorVerNum = 2;
    return S_OK;
  }
  void ReleaseTLibAttr(TLIBATTR* a) override { delete a; }
  HRESULT GetTypeComp(ITypeComp** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* ctx, BSTR* file) override {
    std::string n, d;
    if (index == -1) {
      n = "stdole";
      d = "OLE Automation";
    } else if (const BaseInterface* b = index >= 0 ? Entry(static_cast<UINT>(index)) : nullptr) {
      n = b->name;
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    if (name) *name = Utf8ToBstr(n);
    if (doc) *doc = d.empty() ? nullptr : Utf8ToBstr(d);
    if (ctx) *ctx = 0;
    if (file) *file = nullptr;
    return S_OK;
  }
  HRESULT IsName(LPOLESTR name, ULONG, BOOL* found) override {
    if (!name || !found) return E_POINTER;
    *found = FALSE;
    const std::string utf8 = Utf16ToUtf8(name);
    for (UINT i = 0; i < 2; ++i) {
      if (SameNameUtf8(Entry(i)->name, utf8)) *found = TRUE;
      for (const BaseMethod& m : Entry(i)->methods)
        if (SameNameUtf8(m.name, utf8)) *found = TRUE;
    }
    return S_OK;
  }
  HRESULT FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* ids, USHORT* count) override {
    if (!name || !infos || !ids || !count) return E_POINTER;
    const std::string utf8 = Utf16ToUtf8(name);
    const USHORT max = *count;
    USHORT n = 0;
    for (UINT i = 0; i < 2; ++i) {
      const BaseInterface& b = *Entry(i);
      for (std::size_t k = 0; k < b.methods.size(); ++k)
        if (SameNameUtf8(b.methods[k].name, utf8) && n < max && SUCCEEDED(GetTypeInfo(i, &infos[n])))
          ids[n++] = b.first_memid + static_cast<MEMBERID>(k);
      if (SameNameUtf8(b.name, utf8) && n < max && SUCCEEDED(GetTypeInfo(i, &infos[n]))) ids[n++] = DISPID_UNKNOWN;
    }
    *count = n;
    return S_OK;
  }

 private:
  static constexpr GUID kLibid{0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  static const BaseInterface* Entry(UINT index) {
    return index == 0 ? &IUnknownBase() : index == 1 ? &IDispatchBase() : nullptr;
  }
};

HRESULT TypeInfo::NewSystemTypeLib(UINT at, ITypeLib** out, UINT* index) {
  *out = new (std::nothrow) SystemTypeLib();
  if (!*out) return E_OUTOFMEMORY;
  if (index) *index = at;
  return S_OK;
}

// A type library over an attached description.
class TypeLib final : public RefCounted<ITypeLib> {
 public:
  TypeLib(const TypeLibDesc& lib, Module* module) : RefCounted(module), lib_(lib) {}

  UINT GetTypeInfoCount() override { return TypeCount(lib_); }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    return TypeInfo::NewLibTypeInfo(lib_, index, out);
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (!kind) return E_POINTER;
    std::size_t i = index;
    if (i < lib_.enums.size()) *kind = TKIND_ENUM;
    else if ((i -= lib_.enums.size()) < lib_.interfaces.size()) *kind = TKIND_DISPATCH;
    else if ((i -= lib_.interfaces.size()) < lib_.classes.size()) *kind = TKIND_COCLASS;
    else return TYPE_E_ELEMENTNOTFOUND;
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    UINT i = 0;
    for (const EnumDesc* e : lib_.enums) {
      if (e->guid == guid) return GetTypeInfo(i, out);
      ++i;
    }
    for (const InterfaceDesc* d : lib_.interfaces) {
      if (d->iid == guid) return GetTypeInfo(i, out);
      ++i;
    }
    for (const CoClassDesc* c : lib_.classes) {
      if (c->clsid == guid) return GetTypeInfo(i, out);
      ++i;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** out) override {
    if (!out) return E_POINTER;
    auto* a = new (std::nothrow) TLIBATTR{};
    *out = a;
    if (!a) return E_OUTOFMEMORY;
    a->guid = lib_.libid;
    a->lcid = lib_.lcid;
    a->syskind = SYS_WIN64;
    a->wMajorVerNum = lib_.major;
    a->wMinorVerNum = lib_.minor;
    a->wLibFlags = lib_.control ? LIBFLAG_FCONTROL : 0;
    return S_OK;
  }
  void ReleaseTLibAttr(TLIBATTR* a) override { delete a; }
  HRESULT GetTypeComp(ITypeComp** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* ctx, BSTR* file) override {
    std::string n, d;
    if (index == -1) {
      n = lib_.name;
      d = lib_.help_string;
    } else {
      if (index < 0 || static_cast<UINT>(index) >= TypeCount(lib_)) return TYPE_E_ELEMENTNOTFOUND;
      std::size_t i = static_cast<std::size_t>(index);
      if (i < lib_.enums.size()) {
        n = lib_.enums[i]->name;
      } else if ((i -= lib_.enums.size()) < lib_.interfaces.size()) {
        n = lib_.interfaces[i]->name;
        d = lib_.interfaces[i]->help_string;
      } else {
        i -= lib_.interfaces.size();
        n = lib_.classes[i]->name;
        d = lib_.classes[i]->description;
      }
    }
    if (name) *name = Utf8ToBstr(n);
    if (doc) *doc = d.empty() ? nullptr : Utf8ToBstr(d);
    if (ctx) *ctx = 0;
    if (file) *file = nullptr;
    return S_OK;
  }
  HRESULT IsName(LPOLESTR name, ULONG, BOOL* found) override {
    if (!name || !found) return E_POINTER;
    *found = FALSE;
    const std::string utf8 = Utf16ToUtf8(name);
    if (IndexOfName(lib_, utf8) >= 0) *found = TRUE;
    for (const EnumDesc* e : lib_.enums)
      for (const auto& m : e->members)
        if (SameNameUtf8(m.first, utf8)) *found = TRUE;
    for (const InterfaceDesc* d : lib_.interfaces)
      for (const MemberDesc& m : d->members)
        if (SameNameUtf8(m.name, utf8)) *found = TRUE;
    return S_OK;
  }
  HRESULT FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* ids, USHORT* count) override {
    if (!name || !infos || !ids || !count) return E_POINTER;
    const std::string utf8 = Utf16ToUtf8(name);
    const USHORT max = *count;
    USHORT n = 0;
    UINT index = 0;
    auto add = [&](UINT at, MEMBERID id) {
      if (n < max && SUCCEEDED(GetTypeInfo(at, &infos[n]))) ids[n++] = id;
    };
    for (const EnumDesc* e : lib_.enums) {
      if (SameNameUtf8(e->name, utf8)) add(index, DISPID_UNKNOWN);
      for (std::size_t k = 0; k < e->members.size(); ++k)
        if (SameNameUtf8(e->members[k].first, utf8)) add(index, static_cast<MEMBERID>(k));
      ++index;
    }
    for (const InterfaceDesc* d : lib_.interfaces) {
      if (SameNameUtf8(d->name, utf8)) add(index, DISPID_UNKNOWN);
      DISPID id;
      if (d->DispidOf(Utf8ToUtf16(utf8), &id)) add(index, id);
      ++index;
    }
    for (const CoClassDesc* c : lib_.classes) {
      if (SameNameUtf8(c->name, utf8)) add(index, DISPID_UNKNOWN);
      ++index;
    }
    *count = n;
    return S_OK;
  }

 private:
  const TypeLibDesc& lib_;
};

}  // namespace

HRESULT NewTypeLib(const TypeLibDesc& lib, ITypeLib** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) TypeLib(lib, ModuleOf(lib));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT NewTypeInfo(const InterfaceDesc& desc, Module* module, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) TypeInfo(&desc, nullptr, nullptr, module);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT NewClassTypeInfo(const CoClassDesc& desc, Module* module, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) TypeInfo(nullptr, &desc, nullptr, module);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CallByDispid(IDispatch* target, DISPID id, WORD flags, std::vector<Variant>& args, VARIANT* result,
                     EXCEPINFO* excep) {
  if (!target) return E_POINTER;
  // rgvarg holds the last argument first; the values stay owned by `args`.
  std::vector<VARIANT> reversed;
  reversed.reserve(args.size());
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->get());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    dp.rgdispidNamedArgs = &put;
    dp.cNamedArgs = 1;
  }
  UINT arg_err = 0;
  return target->Invoke(id, IID_NULL, 0, flags, &dp, result, excep, &arg_err);
}

HRESULT CallByName(IDispatch* target, std::string_view name, WORD flags, std::vector<Variant>& args, VARIANT* result,
                   EXCEPINFO* excep) {
  if (!target) return E_POINTER;
  std::u16string wide = Utf8ToUtf16(name);
  LPOLESTR names[] = {wide.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = target->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  return CallByDispid(target, id, flags, args, result, excep);
}

}  // namespace zel::com
