// Late binding from one member table per interface.
//
// A server declares each dual interface once as a C++ struct (the vtable) and
// once as a member table (names, DISPIDs, kinds, argument names and
// defaults). The table holds pointers to the struct's own members, so the
// DISPIDs, the type information and IDispatch::Invoke are all derived from
// it; BuildInterface checks that the table lists the vtable slots in order,
// one entry per slot, so the three can never disagree (a table that does not
// match the struct throws std::logic_error the first time it is built).
//
// Example (a server's header):
//
//   struct IzelSample : zel::com::IDispatch {
//     static constexpr zel::com::IID kIid{0x6a1c..., ...};
//     virtual HRESULT get_Name(BSTR* value) = 0;           // slot 7
//     virtual HRESULT put_Name(BSTR value) = 0;            // slot 8
//     virtual HRESULT Join(BSTR a, BSTR sep, LONG times,   // slot 9
//                          BSTR* result) = 0;              //   (retval)
//   };
//   template <>
//   inline const zel::com::InterfaceDesc& zel::com::Describe<IzelSample>() {
//     using namespace zel::com;
//     static const InterfaceDesc desc = BuildInterface<IzelSample>("IzelSample", {
//         PropGet<&IzelSample::get_Name>(201, "Name"),
//         PropPut<&IzelSample::put_Name>(201, "Name"),
//         Method<&IzelSample::Join>(202, "Join",
//                                   {Arg("a"), Opt("sep", ", "), Opt("times", 1)}),
//     });
//     return desc;
//   }
//
// Supported argument types: BSTR, LONG (VT_I4; an entry may say VT_INT),
// VARIANT_BOOL (any 16-bit integer argument is taken as one), double,
// VARIANT, IDispatch*, IUnknown* and 32-bit enumerations (VT_I4). A method's
// last argument may be a pointer to one of these (or T** for an interface
// T): it is the [out, retval] result. Property gets have only that argument,
// property puts only the value.
//
// Dispatch-only interfaces (event interfaces, which sinks implement as plain
// IDispatch) are described with DispMethod<Args...>(dispid, name, {Arg...}).
#pragma once

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "zel/com/abi.h"
#include "zel/com/com_export.h"
#include "zel/com/support.h"

namespace zel::com {

// The IID of an interface type: its `kIid` member, or a specialization.
template <class I>
inline constexpr const IID& kIidOf = I::kIid;
template <>
inline constexpr const IID& kIidOf<IUnknown> = IID_IUnknown;
template <>
inline constexpr const IID& kIidOf<IDispatch> = IID_IDispatch;
template <>
inline constexpr const IID& kIidOf<ISupportErrorInfo> = IID_ISupportErrorInfo;
template <>
inline constexpr const IID& kIidOf<IProvideClassInfo> = IID_IProvideClassInfo;
template <>
inline constexpr const IID& kIidOf<IConnectionPointContainer> = IID_IConnectionPointContainer;
template <>
inline constexpr const IID& kIidOf<IConnectionPoint> = IID_IConnectionPoint;
template <>
inline constexpr const IID& kIidOf<IClassFactory> = IID_IClassFactory;
template <>
inline constexpr const IID& kIidOf<IPropertyNotifySink> = IID_IPropertyNotifySink;
template <>
inline constexpr const IID& kIidOf<IPersistPropertyBag> = IID_IPersistPropertyBag;
template <>
inline constexpr const IID& kIidOf<IPropertyBag> = IID_IPropertyBag;
template <>
inline constexpr const IID& kIidOf<IErrorInfo> = IID_IErrorInfo;
template <>
inline constexpr const IID& kIidOf<ICreateErrorInfo> = IID_ICreateErrorInfo;
template <>
inline constexpr const IID& kIidOf<ITypeInfo> = IID_ITypeInfo;
template <>
inline constexpr const IID& kIidOf<ITypeLib> = IID_ITypeLib;
template <>
inline constexpr const IID& kIidOf<IEnumConnections> = IID_IEnumConnections;
template <>
inline constexpr const IID& kIidOf<IEnumConnectionPoints> = IID_IEnumConnectionPoints;

enum class MemberKind { kMethod, kPropGet, kPropPut };

// A default value: text (UTF-8) or a 32-bit integer.
struct DefaultValue {
  VARTYPE vt = VT_EMPTY;  // VT_EMPTY: none
  LONG number = 0;
  std::string text;
};

// An argument name as the member table writes it.
struct Arg {
  Arg(const char* n) : name(n) {}  // NOLINT: tables read better without Arg(...)
  Arg(const char* n, bool optional_without_default) : name(n), optional(optional_without_default) {}
  std::string name;
  bool optional = false;
  DefaultValue def;
};
// An optional argument with its default.
inline Arg Opt(const char* name, const char* text) {
  Arg a(name);
  a.optional = true;
  a.def.vt = VT_BSTR;
  a.def.text = text;
  return a;
}
inline Arg Opt(const char* name, LONG number) {
  Arg a(name);
  a.optional = true;
  a.def.vt = VT_I4;
  a.def.number = number;
  return a;
}
// An optional VARIANT argument that arrives as "missing" when omitted.
inline Arg OptMissing(const char* name) { return Arg(name, true); }

struct ParamDesc {
  std::string name;
  VARTYPE vt = VT_EMPTY;  // the type a late-bound argument is coerced to
  USHORT flags = PARAMFLAG_FIN;
  DefaultValue def;
  // The enumeration or interface of the same type library that the type
  // information names for it (empty: `vt` alone).
  std::string type_name;
};

// Calls the member on `itf` with the in-arguments already coerced to their
// types (in declaration order); fills `result` from the retval argument.
using Invoker = HRESULT (*)(void* itf, VARIANT* in, VARIANT* result);

struct ZEL_COM_EXPORT MemberDesc {
  DISPID dispid = 0;
  std::string name;
  MemberKind kind = MemberKind::kMethod;
  int slot = -1;                  // vtable slot; -1 for dispatch-only members
  std::vector<ParamDesc> params;  // in-arguments, then the retval (if any)
  VARTYPE result_vt = VT_EMPTY;   // the retval's type, VT_EMPTY when none
  Invoker invoke = nullptr;
  // Sets the VARTYPE of the in-argument `index` (or of the retval with -1),
  // for types C++ cannot tell apart (VT_INT beside VT_I4).
  MemberDesc As(int index, VARTYPE vt) &&;
  // Names the enumeration or interface of the type library that the
  // in-argument `index` (or the retval with -1) is, for the type information.
  MemberDesc Of(int index, const char* type_name) &&;
  std::size_t InCount() const { return params.size() - (result_vt != VT_EMPTY ? 1 : 0); }
};

struct ZEL_COM_EXPORT InterfaceDesc {
  IID iid = IID_NULL;
  std::string name;
  bool dual = true;  // false: dispatch-only (an events interface)
  std::vector<MemberDesc> members;
  std::string help_string;  // its documentation in the type information

  // The members with this DISPID (a property has two), or nothing.
  std::vector<const MemberDesc*> Find(DISPID id) const;
  // The member of that DISPID and kind, or null.
  const MemberDesc* Member(DISPID id, MemberKind kind) const;
  // DISPID of a member name, ASCII letters matched without case.
  bool DispidOf(std::u16string_view name, DISPID* out) const;

  // Indexes built with the table (BuildInterfaceChecked), so late-bound
  // calls look names and DISPIDs up instead of walking the members.
  struct NameEntry {
    std::u16string folded;  // ASCII letters in lower case
    DISPID dispid;
  };
  struct IdEntry {
    DISPID dispid;
    int entry[3];  // index in `members` by MemberKind, -1 when none
  };
  std::vector<NameEntry> by_name;  // by `folded`
  std::vector<IdEntry> by_dispid;  // by `dispid`
};

// Specialized by each interface's declaration (see the example above).
template <class I>
const InterfaceDesc& Describe();

class Module;

struct CoClassDesc {
  CLSID clsid = GUID_NULL;
  std::string name;         // type-library name ("zelTavix")
  std::string description;  // its help string; the registered description
  std::string prog_id;
  const InterfaceDesc* default_interface = nullptr;
  const InterfaceDesc* source_interface = nullptr;  // default events interface, or null
  bool control = false;
  std::string threading_model = "Both";
};

// An enumeration of a type library (32-bit values).
struct EnumDesc {
  GUID guid;
  const char* name;
  std::vector<std::pair<const char*, LONG>> members;
};

struct TypeLibDesc {
  GUID libid = GUID_NULL;
  std::string name;
  std::string help_string;
  WORD major = 1;
  WORD minor = 0;
  LCID lcid = 1033;
  bool control = false;
  std::vector<const InterfaceDesc*> interfaces;
  std::vector<const CoClassDesc*> classes;
  std::vector<const EnumDesc*> enums;
};

// The type libraries of the server libraries in the process: a Server
// attaches its own when the library loads and detaches it when it unloads.
// Type information finds its containing library here.
ZEL_COM_EXPORT void AttachTypeLib(const TypeLibDesc& lib, Module& module);
ZEL_COM_EXPORT void DetachTypeLib(const TypeLibDesc& lib);
// An ITypeLib over an attached description: its entries are the
// enumerations, then the interfaces, then the classes. It counts as one of
// the module's live objects while referenced.
ZEL_COM_EXPORT HRESULT NewTypeLib(const TypeLibDesc& lib, ITypeLib** out);
// The attached library of that GUID and major version (the highest minor
// at least `minor`), or of the server library file at `path` (dladdr name).
ZEL_COM_EXPORT const TypeLibDesc* FindAttachedTypeLib(const GUID& libid, WORD major, WORD minor);
ZEL_COM_EXPORT const TypeLibDesc* FindAttachedTypeLibInFile(const std::string& path);

// ---- the dispatcher (shared code) -------------------------------------------

// IDispatch::GetIDsOfNames over a table: the first name is the member, the
// others its argument names (their DISPIDs are argument positions from 0).
ZEL_COM_EXPORT HRESULT GetIdsOfNames(const InterfaceDesc& desc, LPOLESTR* names, UINT count, DISPID* ids);
// IDispatch::Invoke over a table, calling through `itf`'s vtable. A member
// failing with error information set fills `excep` and gives DISP_E_EXCEPTION
// (when `excep` is null the member's HRESULT is returned and the thread's
// error information stays for the caller). `result` is [out]: it is
// overwritten (empty on failure), never freed.
ZEL_COM_EXPORT HRESULT InvokeMember(const InterfaceDesc& desc, void* itf, DISPID id, WORD flags, DISPPARAMS* params,
                                    VARIANT* result, EXCEPINFO* excep, UINT* arg_err);
// Type information over a table; it counts as one of `module`'s live objects
// while referenced (module may be null for tables of a host).
ZEL_COM_EXPORT HRESULT NewTypeInfo(const InterfaceDesc& desc, Module* module, ITypeInfo** out);
ZEL_COM_EXPORT HRESULT NewClassTypeInfo(const CoClassDesc& desc, Module* module, ITypeInfo** out);
// Late-bound call from a host or an event source: `args` in declaration order.
ZEL_COM_EXPORT HRESULT CallByDispid(IDispatch* target, DISPID id, WORD flags, std::vector<Variant>& args,
                                    VARIANT* result, EXCEPINFO* excep = nullptr);
ZEL_COM_EXPORT HRESULT CallByName(IDispatch* target, std::string_view name, WORD flags, std::vector<Variant>& args,
                                  VARIANT* result, EXCEPINFO* excep = nullptr);

// ---- building the table (templates) ----------------------------------------

namespace detail {

template <class T, class = void>
struct Vt {
  static constexpr bool kKnown = false;
};
template <>
struct Vt<BSTR> {
  static constexpr bool kKnown = true;
  static constexpr VARTYPE kVt = VT_BSTR;
};
template <>
struct Vt<LONG> {
  static constexpr bool kKnown = true;
  static constexpr VARTYPE kVt = VT_I4;
};
template <>
struct Vt<VARIANT_BOOL> {
  static constexpr bool kKnown = true;
  static constexpr VARTYPE kVt = VT_BOOL;
};
template <>
struct Vt<double> {
  static constexpr bool kKnown = true;
  static constexpr VARTYPE kVt = VT_R8;
};
template <>
struct Vt<VARIANT> {
  static constexpr bool kKnown = true;
  static constexpr VARTYPE kVt = VT_VARIANT;
};
template <class T>
struct Vt<T*, std::enable_if_t<std::is_base_of_v<IUnknown, T>>> {
  static constexpr bool kKnown = true;
  static constexpr VARTYPE kVt = std::is_base_of_v<IDispatch, T> ? VT_DISPATCH : VT_UNKNOWN;
};
template <class T>
struct Vt<T, std::enable_if_t<std::is_enum_v<T>>> {
  static_assert(sizeof(T) == 4, "enumerations cross as 32-bit values");
  static constexpr bool kKnown = true;
  static constexpr VARTYPE kVt = VT_I4;
};

template <class T>
struct IsOut : std::false_type {};
template <class T>
struct IsOut<T*> : std::bool_constant<Vt<T>::kKnown> {};

// An in-argument from its coerced VARIANT.
template <class T>
T Take(VARIANT& v) {
  if constexpr (std::is_same_v<T, BSTR>) return v.bstrVal;
  else if constexpr (std::is_same_v<T, LONG>) return v.lVal;
  else if constexpr (std::is_same_v<T, VARIANT_BOOL>) return v.boolVal;
  else if constexpr (std::is_same_v<T, double>) return v.dblVal;
  else if constexpr (std::is_same_v<T, VARIANT>) return v;
  else if constexpr (std::is_enum_v<T>) return static_cast<T>(v.lVal);
  else if constexpr (std::is_same_v<T, IDispatch*>) return v.pdispVal;
  else {
    static_assert(std::is_same_v<T, IUnknown*>, "interface arguments are IDispatch* or IUnknown*");
    return v.punkVal;
  }
}

// Moves an out-value into a VARIANT (ownership passes).
template <class T>
void Store(T& value, VARIANT* dest) {
  VariantInit(dest);
  dest->vt = Vt<T>::kVt;
  if constexpr (std::is_same_v<T, BSTR>) dest->bstrVal = value;
  else if constexpr (std::is_same_v<T, LONG>) dest->lVal = value;
  else if constexpr (std::is_same_v<T, VARIANT_BOOL>) dest->boolVal = value;
  else if constexpr (std::is_same_v<T, double>) dest->dblVal = value;
  else if constexpr (std::is_same_v<T, VARIANT>) *dest = value;
  else if constexpr (std::is_enum_v<T>) dest->lVal = static_cast<LONG>(value);
  else if constexpr (std::is_base_of_v<IDispatch, std::remove_pointer_t<T>>) dest->pdispVal = value;
  else dest->punkVal = value;
}

template <class T>
void Discard(T& value) {
  if constexpr (std::is_same_v<T, BSTR>) SysFreeString(value);
  else if constexpr (std::is_same_v<T, VARIANT>) VariantClear(&value);
  else if constexpr (std::is_pointer_v<T>) {
    if (value) value->Release();
  }
}

template <class T>
void Zero(T& value) {
  if constexpr (std::is_same_v<T, VARIANT>) VariantInit(&value);
  else value = T{};
}

template <auto F>
struct Thunk;

template <class C, class... A, HRESULT (C::*F)(A...)>
struct Thunk<F> {
  using Interface = C;
  static constexpr std::size_t kArity = sizeof...(A);
  using Last = std::tuple_element_t<kArity == 0 ? 0 : kArity - 1, std::tuple<A..., void>>;
  static constexpr bool kHasResult = kArity > 0 && IsOut<Last>::value;
  static constexpr std::size_t kIn = kHasResult ? kArity - 1 : kArity;

  template <std::size_t... I>
  static HRESULT CallIn(C* self, VARIANT* in, std::index_sequence<I...>) {
    using Args = std::tuple<A...>;
    return (self->*F)(Take<std::tuple_element_t<I, Args>>(in[I])...);
  }
  template <std::size_t... I>
  static HRESULT CallOut(C* self, VARIANT* in, VARIANT* result, std::index_sequence<I...>) {
    using Args = std::tuple<A...>;
    using Out = std::remove_pointer_t<Last>;
    Out value;
    Zero(value);
    HRESULT hr = (self->*F)(Take<std::tuple_element_t<I, Args>>(in[I])..., &value);
    if (SUCCEEDED(hr)) Store(value, result);
    else Discard(value);
    return hr;
  }
  static HRESULT Call(void* itf, VARIANT* in, VARIANT* result) {
    C* self = static_cast<C*>(itf);
    if constexpr (kHasResult) return CallOut(self, in, result, std::make_index_sequence<kIn>());
    else return CallIn(self, in, std::make_index_sequence<kIn>());
  }

  template <std::size_t... I>
  static void InTypes(std::vector<ParamDesc>& out, std::index_sequence<I...>) {
    using Args = std::tuple<A...>;
    (out.push_back(ParamDesc{"", Vt<std::tuple_element_t<I, Args>>::kVt, PARAMFLAG_FIN, {}, {}}), ...);
  }
  static void Describe(std::vector<ParamDesc>& params, VARTYPE* result_vt) {
    static_assert((... && (Vt<A>::kKnown || IsOut<A>::value)), "unsupported argument type");
    InTypes(params, std::make_index_sequence<kIn>());
    if constexpr (kHasResult) {
      *result_vt = Vt<std::remove_pointer_t<Last>>::kVt;
      params.push_back(ParamDesc{"", *result_vt, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, {}, {}});
    }
  }
};

// The vtable slot a pointer to a virtual member names (Itanium C++ ABI: the
// pointer holds 1 + the slot's byte offset); -1 when it is not virtual.
template <class P>
int SlotOf(P pmf) {
  static_assert(sizeof(P) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t raw[2];
  std::memcpy(raw, &pmf, sizeof raw);
  if ((raw[0] & 1) == 0 || raw[1] != 0) return -1;
  return static_cast<int>((raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

}  // namespace detail

// The entry Method, PropGet, PropPut and DispMethod build: `args` name the
// arguments (their count, and optional ones last, checked: std::logic_error).
ZEL_COM_EXPORT MemberDesc MakeMember(DISPID id, const char* name, MemberKind kind, int slot,
                                     std::vector<ParamDesc> params, VARTYPE result_vt, Invoker invoke,
                                     std::initializer_list<Arg> args);

template <auto F>
MemberDesc Method(DISPID id, const char* name, std::initializer_list<Arg> args = {}) {
  using T = detail::Thunk<F>;
  std::vector<ParamDesc> params;
  VARTYPE rvt = VT_EMPTY;
  T::Describe(params, &rvt);
  return MakeMember(id, name, MemberKind::kMethod, detail::SlotOf(F), std::move(params), rvt, &T::Call, args);
}
template <auto F>
MemberDesc PropGet(DISPID id, const char* name) {
  using T = detail::Thunk<F>;
  static_assert(T::kHasResult && T::kIn == 0, "a property get takes only its result");
  std::vector<ParamDesc> params;
  VARTYPE rvt = VT_EMPTY;
  T::Describe(params, &rvt);
  return MakeMember(id, name, MemberKind::kPropGet, detail::SlotOf(F), std::move(params), rvt, &T::Call, {});
}
template <auto F>
MemberDesc PropPut(DISPID id, const char* name) {
  using T = detail::Thunk<F>;
  static_assert(!T::kHasResult && T::kIn == 1, "a property put takes only its value");
  std::vector<ParamDesc> params;
  VARTYPE rvt = VT_EMPTY;
  T::Describe(params, &rvt);
  return MakeMember(id, name, MemberKind::kPropPut, detail::SlotOf(F), std::move(params), rvt, &T::Call, {"Value"});
}
// A member of a dispatch-only interface: no vtable slot, no invoker.
template <class... A>
MemberDesc DispMethod(DISPID id, const char* name, std::initializer_list<Arg> args = {}) {
  std::vector<ParamDesc> params{ParamDesc{"", detail::Vt<A>::kVt, PARAMFLAG_FIN, {}, {}}...};
  return MakeMember(id, name, MemberKind::kMethod, -1, std::move(params), VT_EMPTY, nullptr, args);
}

// Checks the table against the vtable of `I` (entries in slot order, from
// the first slot after IDispatch, one per slot, property pairs sharing a
// DISPID and name, DISPIDs not reused otherwise) and returns the description.
// Throws std::logic_error naming the first disagreement.
ZEL_COM_EXPORT InterfaceDesc BuildInterfaceChecked(const IID& iid, const char* name, bool dual,
                                                   std::vector<MemberDesc> members);
template <class I>
InterfaceDesc BuildInterface(const char* name, std::vector<MemberDesc> members) {
  static_assert(std::is_base_of_v<IDispatch, I>);
  return BuildInterfaceChecked(kIidOf<I>, name, true, std::move(members));
}
inline InterfaceDesc BuildDispInterface(const IID& iid, const char* name, std::vector<MemberDesc> members) {
  return BuildInterfaceChecked(iid, name, false, std::move(members));
}

}  // namespace zel::com
