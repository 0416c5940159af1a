/* The Morvix library's binary interface, for C and C++ clients alike:
 * IzelMorvix builds CF-e sale XML field by field (class "Morvix.zelMorvix",
 * one model per object); IzelXmlDataSetX is a read cursor over one part of
 * such a model (class "Morvix.zelXmlDataSetX"), obtained from
 * IzelMorvix::FindDataSet. In C, call through the table
 * (m->lpVtbl->SetCampo(m, texto)); in C++ the same names live in namespace
 * zel::datasets.
 *
 * Every member returns an HRESULT: S_OK, or a failure with the thread's error
 * information set (GUID the IID of the interface called, source the ProgID of
 * its class, description the Portuguese message). Output arguments are set to
 * empty (null) before anything else, and stay so when the member fails. */
#ifndef ZEL_DATASETS_MORVIX_ABI_H
#define ZEL_DATASETS_MORVIX_ABI_H
/* The interface tables are laid out by hand. */
/* clang-format off */

#include "zel/com/abi.h"

#ifdef __cplusplus
namespace zel::datasets {
using namespace zel::com;  // NOLINT: the ABI types are the vocabulary here
#else
typedef struct IzelMorvix IzelMorvix;
typedef struct IzelXmlDataSetX IzelXmlDataSetX;
#endif

ZEL_COM_GUID(LIBID_Morvix, 0xF7BA53EC, 0xCA28, 0x4050, 0x82, 0x73, 0xAA, 0xBD, 0x40, 0x66, 0xED, 0xCF)
ZEL_COM_GUID(CLSID_zelMorvix, 0xB42593F5, 0xD0ED, 0x4C05, 0xB5, 0x6E, 0x56, 0xDE, 0x29, 0xD6, 0x22, 0xB9)
ZEL_COM_GUID(CLSID_zelXmlDataSetX, 0xCB3C6AFC, 0x33BE, 0x428B, 0xBE, 0xF9, 0x77, 0x24, 0x70, 0x54, 0x8A, 0x4A)
ZEL_COM_GUID(IID_IzelXmlDataSetX, 0xCC0E4178, 0x7450, 0x4E0C, 0xBA, 0x0E, 0x5C, 0x8E, 0xE5, 0xF0, 0xFE, 0xD1)
ZEL_COM_GUID(IID_IzelMorvix, 0x069E5A02, 0x2A5A, 0x49B9, 0xA6, 0xD3, 0xA6, 0x3A, 0x7C, 0x2D, 0x8D, 0x37)

/* A read cursor over one part dataset. Eof is a method: -1 past the last
 * record (or on an empty part), else 0. First and Next move the part itself,
 * so the model and every other cursor over it see the same record. */
ZEL_COM_INTERFACE(IzelXmlDataSetX, IDispatch)
#ifdef __cplusplus
  static constexpr IID kIid = IID_IzelXmlDataSetX;
#endif
  ZEL_COM_BASE_IDISPATCH(IzelXmlDataSetX)
  ZEL_COM_METHOD(HRESULT, Eof)(ZEL_COM_THIS(IzelXmlDataSetX) VARIANT_BOOL* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, First)(ZEL_COM_THIS0(IzelXmlDataSetX)) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, Next)(ZEL_COM_THIS0(IzelXmlDataSetX)) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, FieldByNameValue)(ZEL_COM_THIS(IzelXmlDataSetX) BSTR aFieldName, BSTR* Value) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

ZEL_COM_INTERFACE(IzelMorvix, IDispatch)
#ifdef __cplusplus
  static constexpr IID kIid = IID_IzelMorvix;
#endif
  ZEL_COM_BASE_IDISPATCH(IzelMorvix)
  ZEL_COM_METHOD(HRESULT, Incluir)(ZEL_COM_THIS0(IzelMorvix)) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, IncluirItem)(ZEL_COM_THIS0(IzelMorvix)) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, Salvar)(ZEL_COM_THIS0(IzelMorvix)) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, SalvarItem)(ZEL_COM_THIS0(IzelMorvix)) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, Cancelar)(ZEL_COM_THIS0(IzelMorvix)) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, GetCampo)(ZEL_COM_THIS(IzelMorvix) BSTR aName, BSTR* Value) ZEL_COM_PURE;
  /* "name=value", split at the first "=". */
  ZEL_COM_METHOD(HRESULT, SetCampo)(ZEL_COM_THIS(IzelMorvix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, get_ArquivoConversorXml)(ZEL_COM_THIS(IzelMorvix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_ArquivoConversorXml)(ZEL_COM_THIS(IzelMorvix) BSTR Value) ZEL_COM_PURE;
  /* Each XML text of the batch followed by CR LF. */
  ZEL_COM_METHOD(HRESULT, get_LoteCFeSat)(ZEL_COM_THIS(IzelMorvix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_LoteCFeSat)(ZEL_COM_THIS(IzelMorvix) BSTR Value) ZEL_COM_PURE;
  /* Reads "ve_0006"; accepts only "ve0006". */
  ZEL_COM_METHOD(HRESULT, get_VersaoEsquema)(ZEL_COM_THIS(IzelMorvix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_VersaoEsquema)(ZEL_COM_THIS(IzelMorvix) BSTR Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, IncluirParte)(ZEL_COM_THIS(IzelMorvix) BSTR aParte) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, SalvarParte)(ZEL_COM_THIS(IzelMorvix) BSTR aParte) ZEL_COM_PURE;
  /* A new part object over the part of that name (letter case ignored). */
  ZEL_COM_METHOD(HRESULT, FindDataSet)(ZEL_COM_THIS(IzelMorvix) BSTR aDataSetName, IzelXmlDataSetX** Value) ZEL_COM_PURE;
  /* Only kept: nothing else reads it. */
  ZEL_COM_METHOD(HRESULT, get_DiretorioTemplates)(ZEL_COM_THIS(IzelMorvix) BSTR* Value) ZEL_COM_PURE;
  ZEL_COM_METHOD(HRESULT, put_DiretorioTemplates)(ZEL_COM_THIS(IzelMorvix) BSTR Value) ZEL_COM_PURE;
ZEL_COM_INTERFACE_END

#ifdef __cplusplus
}  // namespace zel::datasets
#endif

/* clang-format on */
#endif /* ZEL_DATASETS_MORVIX_ABI_H */
