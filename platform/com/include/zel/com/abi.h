/* The binary interface of the suite's COM-compatible layer: result codes,
 * GUIDs, BSTR, VARIANT and the standard interfaces, laid out as the published
 * COM ABI lays them out on a 64-bit platform (LONG is 32-bit, OLECHAR is
 * UTF-16, every interface is a table of functions starting with IUnknown's
 * three). The free functions (Sys*, Variant*, error information, Co*,
 * LoadRegTypeLib) live in libzelcom, which servers and hosts share: the
 * thread's error information and the loaded-server list exist once per
 * process.
 *
 * This header reads as C99 and as C++, in the usual COM form: in C an
 * interface is a struct whose first member, lpVtbl, points to its table of
 * functions, each taking the interface pointer first (obj->lpVtbl->Release(obj));
 * in C++ it is an abstract class with the same layout, in namespace zel::com.
 * Result codes are enumerators in C and constants in C++, with the same names.
 */
#ifndef ZEL_COM_ABI_H
#define ZEL_COM_ABI_H
/* The interface tables are laid out by hand. */
/* clang-format off */

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#include "zel/com/com_export.h"

/* ---- how one declaration reads in both languages --------------------------- */
#ifdef __cplusplus
#define ZEL_COM_BEGIN namespace zel::com {
#define ZEL_COM_END }
#define ZEL_COM_EXTERN_C_BEGIN extern "C" {
#define ZEL_COM_EXTERN_C_END }
/* A reference in C++, a pointer in C: the same in the binary interface. */
#define ZEL_COM_REF(T) const T&
#define ZEL_COM_ENUM(name, base) enum name : base
#define ZEL_COM_UNNAMED
/* An interface: an abstract class in C++ ... */
#define ZEL_COM_INTERFACE(I, Base) struct ZEL_COM_EXPORT I : Base {
#define ZEL_COM_INTERFACE_END };
#define ZEL_COM_METHOD(R, name) virtual R name
#define ZEL_COM_THIS(I)
#define ZEL_COM_THIS0(I)
#define ZEL_COM_PURE = 0
#else
#define ZEL_COM_BEGIN
#define ZEL_COM_END
#define ZEL_COM_EXTERN_C_BEGIN
#define ZEL_COM_EXTERN_C_END
#define ZEL_COM_REF(T) const T*
#define ZEL_COM_ENUM(name, base) enum name
#if defined(__GNUC__)
#define ZEL_COM_UNNAMED __extension__
#else
#define ZEL_COM_UNNAMED
#endif
/* ... and in C a struct whose first member points to its table. */
#define ZEL_COM_INTERFACE(I, Base)    \
  typedef struct I##Vtbl I##Vtbl;     \
  struct I {                          \
    const struct I##Vtbl* lpVtbl;     \
  };                                  \
  struct I##Vtbl {
#define ZEL_COM_INTERFACE_END };
#define ZEL_COM_METHOD(R, name) R (*name)
#define ZEL_COM_THIS(I) I* This,
#define ZEL_COM_THIS0(I) I* This
#define ZEL_COM_PURE
#endif
/* IUnknown's three, repeated at the head of every table in C. */
#define ZEL_COM_IUNKNOWN_METHODS(I)                                                \
  ZEL_COM_METHOD(HRESULT, QueryInterface)(ZEL_COM_THIS(I) REFIID riid, void** ppv) ZEL_COM_PURE; \
  ZEL_COM_METHOD(ULONG, AddRef)(ZEL_COM_THIS0(I)) ZEL_COM_PURE;                    \
  ZEL_COM_METHOD(ULONG, Release)(ZEL_COM_THIS0(I)) ZEL_COM_PURE;
/* IDispatch's four after them. */
#define ZEL_COM_IDISPATCH_METHODS(I)                                                              \
  ZEL_COM_METHOD(HRESULT, GetTypeInfoCount)(ZEL_COM_THIS(I) UINT* pctinfo) ZEL_COM_PURE;           \
  ZEL_COM_METHOD(HRESULT, GetTypeInfo)(ZEL_COM_THIS(I) UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) \
  ZEL_COM_PURE;                                                                                    \
  ZEL_COM_METHOD(HRESULT, GetIDsOfNames)(ZEL_COM_THIS(I) REFIID riid, LPOLESTR* rgszNames,          \
                                         UINT cNames, LCID lcid, DISPID* rgDispId) ZEL_COM_PURE;    \
  ZEL_COM_METHOD(HRESULT, Invoke)(ZEL_COM_THIS(I) DISPID dispIdMember, REFIID riid, LCID lcid,      \
                                  WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,        \
                                  EXCEPINFO* pExcepInfo, UINT* puArgErr) ZEL_COM_PURE;
#ifdef __cplusplus
/* In C++ the bases bring them. */
#define ZEL_COM_BASE_IUNKNOWN(I)
#define ZEL_COM_BASE_IDISPATCH(I)
#else
#define ZEL_COM_BASE_IUNKNOWN(I) ZEL_COM_IUNKNOWN_METHODS(I)
#define ZEL_COM_BASE_IDISPATCH(I) ZEL_COM_IUNKNOWN_METHODS(I) ZEL_COM_IDISPATCH_METHODS(I)
#endif

/* A GUID constant: `inline constexpr` in C++, `static const` in C. */
#ifdef __cplusplus
#define ZEL_COM_GUID(name, d1, d2, d3, ...) inline constexpr GUID name{d1, d2, d3, {__VA_ARGS__}};
#else
#define ZEL_COM_GUID(name, d1, d2, d3, ...) \
  static const GUID name __attribute__((unused)) = {d1, d2, d3, {__VA_ARGS__}};
#endif

ZEL_COM_BEGIN

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int INT;
typedef unsigned int UINT;
typedef int BOOL;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef DWORD LCID;
typedef LONG DISPID;
typedef DISPID MEMBERID;
typedef DWORD HREFTYPE;
typedef uint16_t VARTYPE;
#ifdef __cplusplus
typedef char16_t OLECHAR;
#else
typedef uint_least16_t OLECHAR;
#endif
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
/* Length-prefixed UTF-16: the 32-bit byte length sits just before the
 * characters, which end with a null; a null BSTR is the empty text. */
typedef OLECHAR* BSTR;
/* 0 false, any other value true; written as -1 for true. */
typedef int16_t VARIANT_BOOL;

/* ---- result codes -------------------------------------------------------------- */
#define ZEL_COM_HRESULTS(X) \
  X(S_OK, 0x0) \
  X(S_FALSE, 0x1) \
  X(E_NOTIMPL, 0x80004001) \
  X(E_NOINTERFACE, 0x80004002) \
  X(E_POINTER, 0x80004003) \
  X(E_ABORT, 0x80004004) \
  X(E_FAIL, 0x80004005) \
  X(E_UNEXPECTED, 0x8000FFFF) \
  X(E_ACCESSDENIED, 0x80070005) \
  X(E_OUTOFMEMORY, 0x8007000E) \
  X(E_INVALIDARG, 0x80070057) \
  X(CLASS_E_NOAGGREGATION, 0x80040110) \
  X(CLASS_E_CLASSNOTAVAILABLE, 0x80040111) \
  X(REGDB_E_CLASSNOTREG, 0x80040154) \
  X(REGDB_E_READREGDB, 0x80040150) \
  X(REGDB_E_WRITEREGDB, 0x80040151) \
  X(CO_E_NOTINITIALIZED, 0x800401F0) \
  X(CO_E_CLASSSTRING, 0x800401F3) \
  X(CO_E_DLLNOTFOUND, 0x8004018F) \
  X(CO_E_ERRORINDLL, 0x800401F9) \
  X(RPC_E_CHANGED_MODE, 0x80010106) \
  X(CONNECT_E_NOCONNECTION, 0x80040200) \
  X(CONNECT_E_ADVISELIMIT, 0x80040201) \
  X(CONNECT_E_CANNOTCONNECT, 0x80040202) \
  X(OLE_E_NOCONNECTION, 0x80040004) \
  X(DISP_E_UNKNOWNINTERFACE, 0x80020001) \
  X(DISP_E_MEMBERNOTFOUND, 0x80020003) \
  X(DISP_E_PARAMNOTFOUND, 0x80020004) \
  X(DISP_E_TYPEMISMATCH, 0x80020005) \
  X(DISP_E_UNKNOWNNAME, 0x80020006) \
  X(DISP_E_NONAMEDARGS, 0x80020007) \
  X(DISP_E_BADVARTYPE, 0x80020008) \
  X(DISP_E_EXCEPTION, 0x80020009) \
  X(DISP_E_OVERFLOW, 0x8002000A) \
  X(DISP_E_BADINDEX, 0x8002000B) \
  X(DISP_E_BADPARAMCOUNT, 0x8002000E) \
  X(DISP_E_PARAMNOTOPTIONAL, 0x8002000F) \
  X(TYPE_E_ELEMENTNOTFOUND, 0x8002802B) \
  X(TYPE_E_LIBNOTREGISTERED, 0x8002801D) \
  X(SELFREG_E_CLASS, 0x80040201) \
  X(E_SILENT_ABORT, 0xA0004004)

#ifdef __cplusplus
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr HRESULT Hr(std::uint32_t code) { return static_cast<HRESULT>(code); }
#define ZEL_COM_X(name, code) inline constexpr HRESULT name = Hr(code);
ZEL_COM_HRESULTS(ZEL_COM_X)
#undef ZEL_COM_X
#else
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define ZEL_COM_X(name, code) name = (int)(code##u),
enum { ZEL_COM_HRESULTS(ZEL_COM_X) ZEL_COM_HRESULTS_END = 0 };
#undef ZEL_COM_X
#endif

typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef ZEL_COM_REF(IID) REFIID;
typedef ZEL_COM_REF(CLSID) REFCLSID;
typedef ZEL_COM_REF(GUID) REFGUID;

#ifdef __cplusplus
static_assert(sizeof(GUID) == 16);
constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
#endif
ZEL_COM_GUID(GUID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
ZEL_COM_GUID(IID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)

/* Ranges of VARTYPE and the flags combined with them. */
ZEL_COM_ENUM(VARENUM, VARTYPE){
  VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6,
  VT_DATE = 7, VT_BSTR = 8, VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12,
  VT_UNKNOWN = 13, VT_DECIMAL = 14, VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19,
  VT_I8 = 20, VT_UI8 = 21, VT_INT = 22, VT_UINT = 23, VT_VOID = 24, VT_HRESULT = 25,
  VT_PTR = 26, VT_USERDEFINED = 29, VT_ARRAY = 0x2000, VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

#ifdef __cplusplus
struct IUnknown;
struct IDispatch;
struct ITypeInfo;
struct ITypeLib;
struct ITypeComp;
struct VARDESC;
struct IConnectionPointContainer;
struct IEnumConnectionPoints;
#else
typedef struct IUnknown IUnknown;
typedef struct IDispatch IDispatch;
typedef struct ITypeInfo ITypeInfo;
typedef struct ITypeLib ITypeLib;
typedef struct ITypeComp ITypeComp;
typedef struct VARDESC VARDESC;
typedef struct IErrorInfo IErrorInfo;
typedef struct ICreateErrorInfo ICreateErrorInfo;
typedef struct ISupportErrorInfo ISupportErrorInfo;
typedef struct IProvideClassInfo IProvideClassInfo;
typedef struct IClassFactory IClassFactory;
typedef struct IEnumConnections IEnumConnections;
typedef struct IConnectionPoint IConnectionPoint;
typedef struct IEnumConnectionPoints IEnumConnectionPoints;
typedef struct IConnectionPointContainer IConnectionPointContainer;
typedef struct IPropertyNotifySink IPropertyNotifySink;
typedef struct IErrorLog IErrorLog;
typedef struct IPropertyBag IPropertyBag;
typedef struct IPersist IPersist;
typedef struct IPersistPropertyBag IPersistPropertyBag;
#endif

typedef struct VARIANT VARIANT;
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  ZEL_COM_UNNAMED union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    double date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    void* parray;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    VARIANT* pvarVal;
    void* byref;
    char cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    INT* pintVal;
    struct {
      void* pvRecord;
      void* pRecInfo;
    } rec;
  };
};
typedef VARIANT VARIANTARG;
#ifdef __cplusplus
static_assert(sizeof(VARIANT) == 24);
#endif

#ifdef __cplusplus
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_AMBIENT_USERMODE = -709;
inline constexpr WORD DISPATCH_METHOD = 1;
inline constexpr WORD DISPATCH_PROPERTYGET = 2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 8;
#else
enum {
  DISPID_UNKNOWN = -1, DISPID_VALUE = 0, DISPID_PROPERTYPUT = -3, DISPID_AMBIENT_USERMODE = -709,
  DISPATCH_METHOD = 1, DISPATCH_PROPERTYGET = 2, DISPATCH_PROPERTYPUT = 4, DISPATCH_PROPERTYPUTREF = 8
};
#endif

typedef struct DISPPARAMS {
  VARIANTARG* rgvarg; /* last argument first */
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

typedef struct EXCEPINFO EXCEPINFO;
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

/* ---- type information ---------------------------------------------------------- */
typedef ZEL_COM_ENUM(TYPEKIND, int){
  TKIND_ENUM, TKIND_RECORD, TKIND_MODULE, TKIND_INTERFACE, TKIND_DISPATCH, TKIND_COCLASS,
  TKIND_ALIAS, TKIND_UNION, TKIND_MAX
} TYPEKIND;
typedef ZEL_COM_ENUM(FUNCKIND, int){FUNC_VIRTUAL, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC,
                                    FUNC_DISPATCH} FUNCKIND;
typedef ZEL_COM_ENUM(INVOKEKIND, int){INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4,
                                      INVOKE_PROPERTYPUTREF = 8} INVOKEKIND;
typedef ZEL_COM_ENUM(CALLCONV, int){CC_FASTCALL, CC_CDECL, CC_MSCPASCAL, CC_PASCAL = CC_MSCPASCAL,
                                    CC_MACPASCAL, CC_STDCALL} CALLCONV;
typedef ZEL_COM_ENUM(SYSKIND, int){SYS_WIN16, SYS_WIN32, SYS_MAC, SYS_WIN64} SYSKIND;
typedef ZEL_COM_ENUM(VARKIND, int){VAR_PERINSTANCE, VAR_STATIC, VAR_CONST, VAR_DISPATCH} VARKIND;

#ifdef __cplusplus
inline constexpr USHORT PARAMFLAG_NONE = 0;
inline constexpr USHORT PARAMFLAG_FIN = 0x1;
inline constexpr USHORT PARAMFLAG_FOUT = 0x2;
inline constexpr USHORT PARAMFLAG_FLCID = 0x4;
inline constexpr USHORT PARAMFLAG_FRETVAL = 0x8;
inline constexpr USHORT PARAMFLAG_FOPT = 0x10;
inline constexpr USHORT PARAMFLAG_FHASDEFAULT = 0x20;
inline constexpr WORD TYPEFLAG_FAPPOBJECT = 0x1;
inline constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
inline constexpr WORD TYPEFLAG_FCONTROL = 0x20;
inline constexpr WORD TYPEFLAG_FDUAL = 0x40;
inline constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
inline constexpr WORD TYPEFLAG_FRESTRICTED = 0x200;
inline constexpr WORD FUNCFLAG_FRESTRICTED = 0x1;
inline constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;
inline constexpr int IMPLTYPEFLAG_FDEFAULT = 0x1;
inline constexpr int IMPLTYPEFLAG_FSOURCE = 0x2;
inline constexpr WORD LIBFLAG_FCONTROL = 0x2;
#else
enum {
  PARAMFLAG_NONE = 0, PARAMFLAG_FIN = 0x1, PARAMFLAG_FOUT = 0x2, PARAMFLAG_FLCID = 0x4,
  PARAMFLAG_FRETVAL = 0x8, PARAMFLAG_FOPT = 0x10, PARAMFLAG_FHASDEFAULT = 0x20,
  TYPEFLAG_FAPPOBJECT = 0x1, TYPEFLAG_FCANCREATE = 0x2, TYPEFLAG_FCONTROL = 0x20, TYPEFLAG_FDUAL = 0x40,
  TYPEFLAG_FOLEAUTOMATION = 0x100, TYPEFLAG_FRESTRICTED = 0x200, TYPEFLAG_FDISPATCHABLE = 0x1000,
  FUNCFLAG_FRESTRICTED = 0x1, IMPLTYPEFLAG_FDEFAULT = 0x1, IMPLTYPEFLAG_FSOURCE = 0x2, LIBFLAG_FCONTROL = 0x2
};
#endif

typedef struct TYPEDESC TYPEDESC;
struct TYPEDESC {
  ZEL_COM_UNNAMED union {
    TYPEDESC* lptdesc;
    void* lpadesc;
    HREFTYPE hreftype;
  };
  VARTYPE vt;
};
typedef struct IDLDESC {
  uintptr_t dwReserved;
  USHORT wIDLFlags;
} IDLDESC;
typedef struct PARAMDESCEX {
  ULONG cBytes;
  VARIANTARG varDefaultValue;
} PARAMDESCEX;
typedef struct PARAMDESC {
  PARAMDESCEX* pparamdescex;
  USHORT wParamFlags;
} PARAMDESC;
typedef struct ELEMDESC {
  TYPEDESC tdesc;
  ZEL_COM_UNNAMED union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
} ELEMDESC;
typedef struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
} FUNCDESC;
/* A member of an enumeration (VAR_CONST, its value in *lpvarValue). */
struct VARDESC {
  MEMBERID memid;
  LPOLESTR lpstrSchema;
  ZEL_COM_UNNAMED union {
    ULONG oInst;
    VARIANT* lpvarValue;
  };
  ELEMDESC elemdescVar;
  WORD wVarFlags;
  VARKIND varkind;
};
typedef struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
} TYPEATTR;
typedef struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
} TLIBATTR;

/* ---- the standard interfaces ---------------------------------------------------- */

#ifdef __cplusplus
struct ZEL_COM_EXPORT IUnknown {
  ZEL_COM_IUNKNOWN_METHODS(IUnknown)
};
#else
ZEL_COM_INTERFACE(IUnknown, )
  ZEL_COM_IUNKNOWN_METHODS(IUnknown)
ZEL_COM_INTERFACE_END
#endif

ZEL_COM_INTERFACE(ITypeInfo, IUnknown)
  ZEL_COM_BASE_IUNKNOWN(ITypeInfo)
  ZEL_COM_METHOD(HRESULT, GetTypeAttr)(ZEL_COM_THIS(ITypeInfo) TYPEATTR** ppTypeAttr) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetTypeComp)(ZEL_COM_THIS(ITypeInfo) ITypeComp** ppTComp) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetFuncDesc)(ZEL_COM_THIS(ITypeInfo) UINT index, FUNCDESC** ppFuncDesc) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetVarDesc)(ZEL_COM_THIS(ITypeInfo) UINT index, VARDESC** ppVarDesc) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetNames)(ZEL_COM_THIS(ITypeInfo) MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                                    UINT* pcNames) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetRefTypeOfImplType)(ZEL_COM_THIS(ITypeInfo) UINT index, HREFTYPE* pRefType) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetImplTypeFlags)(ZEL_COM_THIS(ITypeInfo) UINT index, INT* pImplTypeFlags) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetIDsOfNames)(ZEL_COM_THIS(ITypeInfo) LPOLESTR* rgszNames, UINT cNames,
                                         MEMBERID* pMemId) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, Invoke)(ZEL_COM_THIS(ITypeInfo) void* pvInstance, MEMBERID memid, WORD wFlags,
                                  DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                  UINT* puArgErr) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetDocumentation)(ZEL_COM_THIS(ITypeInfo) MEMBERID memid, BSTR* pBstrName,
                                            BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                            BSTR* pBstrHelpFile) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetDllEntry)(ZEL_COM_THIS(ITypeInfo) MEMBERID memid, INVOKEKIND invKind,
                                       BSTR* pBstrDllName, BSTR* pBstrName, WORD* pwOrdinal) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetRefTypeInfo)(ZEL_COM_THIS(ITypeInfo) HREFTYPE hRefType, ITypeInfo** ppTInfo) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, AddressOfMember)(ZEL_COM_THIS(ITypeInfo) MEMBERID memid, INVOKEKIND invKind,
                                           void** ppv) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, CreateInstance)(ZEL_COM_THIS(ITypeInfo) IUnknown* pUnkOuter, REFIID riid,
                                          void** ppvObj) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetMops)(ZEL_COM_THIS(ITypeInfo) MEMBERID memid, BSTR* pBstrMops) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetContainingTypeLib)(ZEL_COM_THIS(ITypeInfo) ITypeLib** ppTLib, UINT* pIndex) ZEL_COM_PURE;
  ZEL_COM_METHOD(void, ReleaseTypeAttr)(ZEL_COM_THIS(ITypeInfo) TYPEATTR* pTypeAttr) ZEL_COM_PURE;
  ZEL_COM_METHOD(void, ReleaseFuncDesc)(ZEL_COM_THIS(ITypeInfo) FUNCDESC* pFuncDesc) ZEL_COM_PURE;
  ZEL_COM_METHOD(void, ReleaseVarDesc)(ZEL_COM_THIS(ITypeInfo) VARDESC* pVarDesc) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

/* A type library: its entries (enumerations, interfaces, classes) by index. */
ZEL_COM_INTERFACE(ITypeLib, IUnknown)
  ZEL_COM_BASE_IUNKNOWN(ITypeLib)
  ZEL_COM_METHOD(UINT, GetTypeInfoCount)(ZEL_COM_THIS0(ITypeLib)) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetTypeInfo)(ZEL_COM_THIS(ITypeLib) UINT index, ITypeInfo** ppTInfo) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetTypeInfoType)(ZEL_COM_THIS(ITypeLib) UINT index, TYPEKIND* pTKind) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetTypeInfoOfGuid)(ZEL_COM_THIS(ITypeLib) REFGUID guid, ITypeInfo** ppTinfo) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetLibAttr)(ZEL_COM_THIS(ITypeLib) TLIBATTR** ppTLibAttr) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetTypeComp)(ZEL_COM_THIS(ITypeLib) ITypeComp** ppTComp) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetDocumentation)(ZEL_COM_THIS(ITypeLib) INT index, BSTR* pBstrName,
                                            BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                            BSTR* pBstrHelpFile) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, IsName)(ZEL_COM_THIS(ITypeLib) LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, FindName)(ZEL_COM_THIS(ITypeLib) LPOLESTR szNameBuf, ULONG lHashVal,
                                    ITypeInfo** ppTInfo, MEMBERID* rgMemId, USHORT* pcFound) ZEL_COM_PURE;
  ZEL_COM_METHOD(void, ReleaseTLibAttr)(ZEL_COM_THIS(ITypeLib) TLIBATTR* pTLibAttr) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

ZEL_COM_INTERFACE(IDispatch, IUnknown)
  ZEL_COM_BASE_IUNKNOWN(IDispatch)
  ZEL_COM_IDISPATCH_METHODS(IDispatch)
ZEL_COM_INTERFACE_END

ZEL_COM_INTERFACE(IErrorInfo, IUnknown)
  ZEL_COM_BASE_IUNKNOWN(IErrorInfo)
  ZEL_COM_METHOD(HRESULT, GetGUID)(ZEL_COM_THIS(IErrorInfo) GUID* pGUID) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetSource)(ZEL_COM_THIS(IErrorInfo) BSTR* pBstrSource) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetDescription)(ZEL_COM_THIS(IErrorInfo) BSTR* pBstrDescription) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetHelpFile)(ZEL_COM_THIS(IErrorInfo) BSTR* pBstrHelpFile) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetHelpContext)(ZEL_COM_THIS(IErrorInfo) DWORD* pdwHelpContext) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

ZEL_COM_INTERFACE(ICreateErrorInfo, IUnknown)
  ZEL_COM_BASE_IUNKNOWN(ICreateErrorInfo)
  ZEL_COM_METHOD(HRESULT, SetGUID)(ZEL_COM_THIS(ICreateErrorInfo) REFGUID rguid) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, SetSource)(ZEL_COM_THIS(ICreateErrorInfo) LPOLESTR szSource) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, SetDescription)(ZEL_COM_THIS(ICreateErrorInfo) LPOLESTR szDescription) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, SetHelpFile)(ZEL_COM_THIS(ICreateErrorInfo) LPOLESTR szHelpFile) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, SetHelpContext)(ZEL_COM_THIS(ICreateErrorInfo) DWORD dwHelpContext) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

ZEL_COM_INTERFACE(ISupportErrorInfo, IUnknown)
  ZEL_COM_BASE_IUNKNOWN(ISupportErrorInfo)
  ZEL_COM_METHOD(HRESULT, InterfaceSupportsErrorInfo)(ZEL_COM_THIS(ISupportErrorInfo) REFIID riid) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

ZEL_COM_INTERFACE(IProvideClassInfo, IUnknown)
  ZEL_COM_BASE_IUNKNOWN(IProvideClassInfo)
  ZEL_COM_METHOD(HRESULT, GetClassInfo)(ZEL_COM_THIS(IProvideClassInfo) ITypeInfo** ppTI) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

ZEL_COM_INTERFACE(IClassFactory, IUnknown)
  ZEL_COM_BASE_IUNKNOWN(IClassFactory)
  ZEL_COM_METHOD(HRESULT, CreateInstance)(ZEL_COM_THIS(IClassFactory) IUnknown* pUnkOuter, REFIID riid,
                                          void** ppvObject) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, LockServer)(ZEL_COM_THIS(IClassFactory) BOOL fLock) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

typedef struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
} CONNECTDATA;

ZEL_COM_INTERFACE(IEnumConnections, IUnknown)
  ZEL_COM_BASE_IUNKNOWN(IEnumConnections)
  ZEL_COM_METHOD(HRESULT, Next)(ZEL_COM_THIS(IEnumConnections) ULONG cConnections, CONNECTDATA* rgcd,
                                ULONG* pcFetched) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, Skip)(ZEL_COM_THIS(IEnumConnections) ULONG cConnections) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, Reset)(ZEL_COM_THIS0(IEnumConnections)) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, Clone)(ZEL_COM_THIS(IEnumConnections) IEnumConnections** ppEnum) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

ZEL_COM_INTERFACE(IConnectionPoint, IUnknown)
  ZEL_COM_BASE_IUNKNOWN(IConnectionPoint)
  ZEL_COM_METHOD(HRESULT, GetConnectionInterface)(ZEL_COM_THIS(IConnectionPoint) IID* pIID) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetConnectionPointContainer)(ZEL_COM_THIS(IConnectionPoint)
                                                           IConnectionPointContainer** ppCPC) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, Advise)(ZEL_COM_THIS(IConnectionPoint) IUnknown* pUnkSink, DWORD* pdwCookie) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, Unadvise)(ZEL_COM_THIS(IConnectionPoint) DWORD dwCookie) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, EnumConnections)(ZEL_COM_THIS(IConnectionPoint) IEnumConnections** ppEnum) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

ZEL_COM_INTERFACE(IEnumConnectionPoints, IUnknown)
  ZEL_COM_BASE_IUNKNOWN(IEnumConnectionPoints)
  ZEL_COM_METHOD(HRESULT, Next)(ZEL_COM_THIS(IEnumConnectionPoints) ULONG cConnections, IConnectionPoint** ppCP,
                                ULONG* pcFetched) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, Skip)(ZEL_COM_THIS(IEnumConnectionPoints) ULONG cConnections) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, Reset)(ZEL_COM_THIS0(IEnumConnectionPoints)) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, Clone)(ZEL_COM_THIS(IEnumConnectionPoints) IEnumConnectionPoints** ppEnum) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

ZEL_COM_INTERFACE(IConnectionPointContainer, IUnknown)
  ZEL_COM_BASE_IUNKNOWN(IConnectionPointContainer)
  ZEL_COM_METHOD(HRESULT, EnumConnectionPoints)(ZEL_COM_THIS(IConnectionPointContainer)
                                                    IEnumConnectionPoints** ppEnum) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, FindConnectionPoint)(ZEL_COM_THIS(IConnectionPointContainer) REFIID riid,
                                               IConnectionPoint** ppCP) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

ZEL_COM_INTERFACE(IPropertyNotifySink, IUnknown)
  ZEL_COM_BASE_IUNKNOWN(IPropertyNotifySink)
  ZEL_COM_METHOD(HRESULT, OnChanged)(ZEL_COM_THIS(IPropertyNotifySink) DISPID dispID) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, OnRequestEdit)(ZEL_COM_THIS(IPropertyNotifySink) DISPID dispID) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

ZEL_COM_INTERFACE(IErrorLog, IUnknown)
  ZEL_COM_BASE_IUNKNOWN(IErrorLog)
  ZEL_COM_METHOD(HRESULT, AddError)(ZEL_COM_THIS(IErrorLog) LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

ZEL_COM_INTERFACE(IPropertyBag, IUnknown)
  ZEL_COM_BASE_IUNKNOWN(IPropertyBag)
  ZEL_COM_METHOD(HRESULT, Read)(ZEL_COM_THIS(IPropertyBag) LPCOLESTR pszPropName, VARIANT* pVar,
                                IErrorLog* pErrorLog) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, Write)(ZEL_COM_THIS(IPropertyBag) LPCOLESTR pszPropName, VARIANT* pVar) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

ZEL_COM_INTERFACE(IPersist, IUnknown)
  ZEL_COM_BASE_IUNKNOWN(IPersist)
  ZEL_COM_METHOD(HRESULT, GetClassID)(ZEL_COM_THIS(IPersist) CLSID* pClassID) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

ZEL_COM_INTERFACE(IPersistPropertyBag, IPersist)
  ZEL_COM_BASE_IUNKNOWN(IPersistPropertyBag)
#ifndef __cplusplus
  ZEL_COM_METHOD(HRESULT, GetClassID)(ZEL_COM_THIS(IPersistPropertyBag) CLSID* pClassID) ZEL_COM_PURE;
#endif
  ZEL_COM_METHOD(HRESULT, InitNew)(ZEL_COM_THIS0(IPersistPropertyBag)) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, Load)(ZEL_COM_THIS(IPersistPropertyBag) IPropertyBag* pPropBag,
                                IErrorLog* pErrorLog) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, Save)(ZEL_COM_THIS(IPersistPropertyBag) IPropertyBag* pPropBag, BOOL fClearDirty,
                                BOOL fSaveAllProperties) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

/* The well-known identifiers. */
ZEL_COM_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0,0,0,0,0,0,0,0x46)
ZEL_COM_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0,0,0,0,0,0,0,0x46)
ZEL_COM_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0,0,0,0,0,0,0,0x46)
ZEL_COM_GUID(IID_ITypeInfo, 0x00020401, 0x0000, 0x0000, 0xC0,0,0,0,0,0,0,0x46)
ZEL_COM_GUID(IID_IErrorInfo, 0x1CF2B120, 0x547D, 0x101B, 0x8E,0x65,0x08,0x00,0x2B,0x2B,0xD1,0x19)
ZEL_COM_GUID(IID_ICreateErrorInfo, 0x22F03340, 0x547D, 0x101B, 0x8E,0x65,0x08,0x00,0x2B,0x2B,0xD1,0x19)
ZEL_COM_GUID(IID_ISupportErrorInfo, 0xDF0B3D60, 0x548F, 0x101B, 0x8E,0x65,0x08,0x00,0x2B,0x2B,0xD1,0x19)
ZEL_COM_GUID(IID_IProvideClassInfo, 0xB196B283, 0xBAB4, 0x101A, 0xB6,0x9C,0x00,0xAA,0x00,0x34,0x1D,0x07)
ZEL_COM_GUID(IID_IConnectionPointContainer, 0xB196B284, 0xBAB4, 0x101A, 0xB6,0x9C,0x00,0xAA,0x00,0x34,0x1D,0x07)
ZEL_COM_GUID(IID_IEnumConnectionPoints, 0xB196B285, 0xBAB4, 0x101A, 0xB6,0x9C,0x00,0xAA,0x00,0x34,0x1D,0x07)
ZEL_COM_GUID(IID_IConnectionPoint, 0xB196B286, 0xBAB4, 0x101A, 0xB6,0x9C,0x00,0xAA,0x00,0x34,0x1D,0x07)
ZEL_COM_GUID(IID_IEnumConnections, 0xB196B287, 0xBAB4, 0x101A, 0xB6,0x9C,0x00,0xAA,0x00,0x34,0x1D,0x07)
ZEL_COM_GUID(IID_IPropertyNotifySink, 0x9BFBBC02, 0xEFF1, 0x101A, 0x84,0xED,0x00,0xAA,0x00,0x34,0x1D,0x07)
ZEL_COM_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0,0,0,0,0,0,0,0x46)
ZEL_COM_GUID(IID_IPersistPropertyBag, 0x37D84F60, 0x42CB, 0x11CE, 0x81,0x35,0x00,0xAA,0x00,0x4B,0xB8,0x51)
ZEL_COM_GUID(IID_IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81,0x35,0x00,0xAA,0x00,0x4B,0xB8,0x51)
ZEL_COM_GUID(IID_IErrorLog, 0x3127CA40, 0x446E, 0x11CE, 0x81,0x35,0x00,0xAA,0x00,0x4B,0xB8,0x51)
ZEL_COM_GUID(CLSID_PSOAInterface, 0x00020424, 0x0000, 0x0000, 0xC0,0,0,0,0,0,0,0x46)
ZEL_COM_GUID(IID_ITypeLib, 0x00020402, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)

/* ---- BSTR and VARIANT ------------------------------------------------------------ */

ZEL_COM_EXTERN_C_BEGIN
ZEL_COM_EXPORT BSTR SysAllocString(const OLECHAR* psz);
ZEL_COM_EXPORT BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch);
ZEL_COM_EXPORT BSTR SysAllocStringByteLen(const char* psz, UINT len);
ZEL_COM_EXPORT BOOL SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
ZEL_COM_EXPORT BOOL SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT cch);
ZEL_COM_EXPORT void SysFreeString(BSTR bstrString);
ZEL_COM_EXPORT UINT SysStringLen(BSTR pbstr);
ZEL_COM_EXPORT UINT SysStringByteLen(BSTR bstr);

ZEL_COM_EXPORT void VariantInit(VARIANTARG* pvarg);
ZEL_COM_EXPORT HRESULT VariantClear(VARIANTARG* pvarg);
ZEL_COM_EXPORT HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
/* Numbers, VARIANT_BOOL and BSTR into one another (decimal text, "C" form);
 * DISP_E_OVERFLOW when the value does not fit the target, DISP_E_TYPEMISMATCH
 * when a text is not wholly a decimal number or the types do not convert. */
ZEL_COM_EXPORT HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                                         VARTYPE vt);

/* GUID text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case). */
ZEL_COM_EXPORT int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
ZEL_COM_EXPORT HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
ZEL_COM_EXPORT HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);

/* ---- error information (one record per thread) ---------------------------------- */

ZEL_COM_EXPORT HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
/* Replaces the thread's record (null clears it); the record holds a reference. */
ZEL_COM_EXPORT HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
/* Hands the thread's record over and clears it; S_FALSE and null when none. */
ZEL_COM_EXPORT HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
ZEL_COM_EXTERN_C_END

/* ---- the client side -------------------------------------------------------------- */

#ifdef __cplusplus
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_ALL = 0x17;
#else
enum { COINIT_MULTITHREADED = 0x0, COINIT_APARTMENTTHREADED = 0x2, CLSCTX_INPROC_SERVER = 0x1, CLSCTX_ALL = 0x17 };
#endif

#ifndef INFINITE
#define INFINITE 0xFFFFFFFFu
#endif
/* How long a server stays unused before CoFreeUnusedLibraries closes it. */
#define ZEL_COM_DEFAULT_UNLOAD_DELAY_MS 5000u

ZEL_COM_EXTERN_C_BEGIN
/* S_OK for the thread's first call, S_FALSE for each nested one,
 * RPC_E_CHANGED_MODE for another concurrency model (not counted). */
ZEL_COM_EXPORT HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
ZEL_COM_EXPORT HRESULT CoInitialize(void* pvReserved);
ZEL_COM_EXPORT void CoUninitialize(void);
ZEL_COM_EXPORT HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid);
ZEL_COM_EXPORT HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
/* In-process servers only: the class's InprocServer32 library (per-user
 * registration first, then the machine's) is loaded once with RTLD_LOCAL and
 * asked through DllGetClassObject. */
ZEL_COM_EXPORT HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid,
                                        void** ppv);
ZEL_COM_EXPORT HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                                        void** ppv);
/* Delayed unload: a loaded server whose DllCanUnloadNow answers S_OK becomes
 * a candidate, stamped with the time; a later call closes it once it has
 * stayed a candidate for at least `dwUnloadDelay` milliseconds. Any use of the
 * library in between (CoGetClassObject, a type library loaded from it) or a
 * DllCanUnloadNow that no longer agrees ends the candidacy. The delay lets a
 * thread still running the last instructions of a server object's Release
 * leave the library before it goes. 0 closes at once (only when no other
 * thread can be in the server's code); INFINITE means the default delay.
 * `dwReserved` must be 0. A server never closes while another thread is
 * inside its DllGetClassObject. */
ZEL_COM_EXPORT void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);
/* CoFreeUnusedLibrariesEx with the default delay,
 * ZEL_COM_DEFAULT_UNLOAD_DELAY_MS. */
ZEL_COM_EXPORT void CoFreeUnusedLibraries(void);
ZEL_COM_EXPORT void* CoTaskMemAlloc(size_t cb);
ZEL_COM_EXPORT void CoTaskMemFree(void* pv);
/* The type library registered under "TypeLib\{guid}\<major>.<minor>" (the
 * highest minor version at least `wVerMinor` when that one is missing), from
 * the server library named there; TYPE_E_LIBNOTREGISTERED when none is. The
 * library stays loaded while the type library is referenced. */
ZEL_COM_EXPORT HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                      ITypeLib** pptlib);
/* The type library of the server library at `szFile`. */
ZEL_COM_EXPORT HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
ZEL_COM_EXTERN_C_END

/* Exports of an in-process server, as the client looks them up. */
typedef HRESULT (*DllGetClassObjectFn)(REFCLSID, REFIID, void**);
typedef HRESULT (*DllCanUnloadNowFn)(void);
typedef HRESULT (*DllRegisterServerFn)(void);
typedef HRESULT (*DllUnregisterServerFn)(void);
typedef HRESULT (*DllInstallFn)(BOOL bInstall, LPCOLESTR pszCmdLine);
/* The type library a server library carries: "DllGetTypeLib". */
typedef HRESULT (*DllGetTypeLibFn)(ITypeLib**);

ZEL_COM_END

/* clang-format on */
#endif /* ZEL_COM_ABI_H */
