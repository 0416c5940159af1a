// The OLE control interfaces a non-visual control answers: the object and
// its client site (how a container hands over its site and asks for the
// misc-status bits) and IOleControl (ambient changes, event freezing). The
// windowing interfaces (in-place activation, view and data objects,
// property pages) are not declared: such a control answers E_NOINTERFACE.
#pragma once

#include "zel/com/abi.h"
#include "zel/com/dispatch.h"

namespace zel::com {

// Opaque here: only windowing containers pass them.
struct IMoniker;
struct IDataObject;
struct IOleContainer;
struct IAdviseSink;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
struct MSG;
struct RECT;
struct LOGPALETTE;
using HWND = void*;
using HACCEL = void*;

// Passed by pointer to both SetExtent and GetExtent, so the two LONG fields are a binary layout
// shared with the other side: width first, then height.
struct SIZEL {
  LONG cx;
  LONG cy;
};

// Filled through the pointer given to GetControlInfo. The fields cross the binary interface, so
// their order and widths must stay as they are; cb carries the size of the struct in bytes.
struct CONTROLINFO {
  ULONG cb;
  HACCEL hAccel;
  USHORT cAccel;
  DWORD dwFlags;
};

// Misc-status bits.
inline constexpr DWORD OLEMISC_RECOMPOSEONRESIZE = 0x1;
// Each constant is a single bit, so a class joins them with OR into one DWORD. For example 0x400 |
// 0x20000 gives 0x20400: invisible at run time, and wants its site first.
inline constexpr DWORD OLEMISC_CANTLINKINSIDE = 0x10;
inline constexpr DWORD OLEMISC_INSIDEOUT = 0x80;
inline constexpr DWORD OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
inline constexpr DWORD OLEMISC_INVISIBLEATRUNTIME = 0x400;
inline constexpr DWORD OLEMISC_ACTSLIKELABEL = 0x2000;
inline constexpr DWORD OLEMISC_SIMPLEFRAME = 0x10000;
// Asks the container to call SetClientSite before it loads or initialises the object's state, so
// that ambient properties can be read during loading.
inline constexpr DWORD OLEMISC_SETCLIENTSITEFIRST = 0x20000;

// The drawing aspect passed as dwDrawAspect and dwAspect. It is also the number that names the
// subkey in a registration entry such as "MiscStatus\1".
inline constexpr DWORD DVASPECT_CONTENT = 1;

// Callers reach these methods by their position in the virtual table, after the three of IUnknown.
// Adding, removing or reordering one shifts the slots behind it and breaks binaries built against
// the old order.
struct ZEL_COM_EXPORT IOleClientSite : IUnknown {
  virtual HRESULT SaveObject() = 0;
  virtual HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) = 0;
  virtual HRESULT GetContainer(IOleContainer** ppContainer) = 0;
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(BOOL fShow) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;
};

// The slot order is fixed here too: GetMiscStatus is the 20th method after IUnknown's three. As
// every method is pure virtual, a control must also define the ones it has no use for, usually
// returning E_NOTIMPL.
struct ZEL_COM_EXPORT IOleObject : IUnknown {
  // A null site detaches the object. An implementation that keeps the site should add its
  // reference to the new one before releasing the old, since both may be the same pointer.
  virtual HRESULT SetClientSite(IOleClientSite* pClientSite) = 0;
  // By the COM rule for output pointers, the caller receives its own reference and must release
  // it.
  virtual HRESULT GetClientSite(IOleClientSite** ppClientSite) = 0;
  virtual HRESULT SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) = 0;
  virtual HRESULT Close(DWORD dwSaveOption) = 0;
  virtual HRESULT SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) = 0;
  virtual HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) = 0;
  virtual HRESULT InitFromData(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) = 0;
  virtual HRESULT GetClipboardData(DWORD dwReserved, IDataObject** ppDataObject) = 0;
  virtual HRESULT DoVerb(LONG iVerb, MSG* lpmsg, IOleClientSite* pActiveSite, LONG lindex, HWND hwndParent,
                         const RECT* lprcPosRect) = 0;
  virtual HRESULT EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) = 0;
  virtual HRESULT Update() = 0;
  virtual HRESULT IsUpToDate() = 0;
  virtual HRESULT GetUserClassID(CLSID* pClsid) = 0;
  virtual HRESULT GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) = 0;
  virtual HRESULT SetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
  virtual HRESULT GetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
  virtual HRESULT Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
  virtual HRESULT Unadvise(DWORD dwConnection) = 0;
  virtual HRESULT EnumAdvise(IEnumSTATDATA** ppenumAdvise) = 0;
  virtual HRESULT GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) = 0;
  virtual HRESULT SetColorScheme(LOGPALETTE* pLogpal) = 0;
};

struct ZEL_COM_EXPORT IOleControl : IUnknown {
  virtual HRESULT GetControlInfo(CONTROLINFO* pCI) = 0;
  virtual HRESULT OnMnemonic(MSG* pMsg) = 0;
  // DISPID_UNKNOWN (-1) stands for more than one changed property, so a control then rereads all
  // the ambients it uses.
  virtual HRESULT OnAmbientPropertyChange(DISPID dispID) = 0;
  // Calls nest: after two calls with TRUE, events stay frozen until the second call with FALSE, so
  // an implementation needs a counter and not a flag.
  virtual HRESULT FreezeEvents(BOOL bFreeze) = 0;
};

inline constexpr IID IID_IOleObject{0x00000112, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleClientSite{0x00000118, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleControl{0xB196B288, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// Windowing interfaces the control does not answer (for tests and hosts).
inline constexpr IID IID_IOleInPlaceObject{0x00000113, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleInPlaceActiveObject{0x00000117, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IViewObject{0x0000010D, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IViewObject2{0x00000127, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDataObject{0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersistStreamInit{
    0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
inline constexpr IID IID_IPersistStorage{0x0000010A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPerPropertyBrowsing{
    0x376BD3AA, 0x3845, 0x101B, {0x84, 0xED, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
inline constexpr IID IID_ISpecifyPropertyPages{
    0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IQuickActivate{0xCF51ED10, 0x62FE, 0x11CF, {0xBF, 0x86, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0x36}};
inline constexpr IID IID_ISimpleFrameSite{0x742B0E01, 0x14E6, 0x101B, {0x91, 0x4E, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
inline constexpr IID IID_IObjectSafety{0xCB5BDC81, 0x93C1, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};

// Lets templates find the identifier from the interface type. Only the three interfaces declared
// with methods in this header are mapped; the windowing identifiers above have no type here to map
// from.
template <>
inline constexpr const IID& kIidOf<IOleObject> = IID_IOleObject;
template <>
inline constexpr const IID& kIidOf<IOleClientSite> = IID_IOleClientSite;
template <>
inline constexpr const IID& kIidOf<IOleControl> = IID_IOleControl;

}  // namespace zel::com
