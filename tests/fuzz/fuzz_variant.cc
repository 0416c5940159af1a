// VariantChangeType and its friends over every source and target type, I8
// and UI8 included, by value and by reference (null references too). The
// oracle: a failure leaves the target empty; an integer result is exactly
// the source's value, and only when that value fits; a text is converted
// only when it is wholly a decimal number; integers survive a round trip
// through text; and no BSTR is left behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "fuzz_support.h"
#include "zel/com/abi.h"
#include "zel/com/support.h"

using namespace zel::com;

namespace {

const VARTYPE kTypes[] = {VT_EMPTY, VT_NULL, VT_I1,   VT_UI1,      VT_I2,      VT_UI2,     VT_I4,      VT_UI4,
                          VT_INT,   VT_UINT, VT_I8,   VT_UI8,      VT_R4,      VT_R8,      VT_BOOL,    VT_BSTR,
                          VT_ERROR, VT_CY,   VT_DATE, VT_DISPATCH, VT_UNKNOWN, VT_VARIANT, VT_DECIMAL, VT_HRESULT};

bool IsInteger(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8: return true;
    default: return false;
  }
}

// The range of an integer type.
void Range(VARTYPE vt, __int128* lo, __int128* hi) {
  switch (vt) {
    case VT_I1: *lo = -128, *hi = 127; break;
    case VT_UI1: *lo = 0, *hi = 255; break;
    case VT_I2: *lo = -32768, *hi = 32767; break;
    case VT_UI2: *lo = 0, *hi = 65535; break;
    case VT_I4:
    case VT_INT: *lo = INT32_MIN, *hi = INT32_MAX; break;
    case VT_UI4:
    case VT_UINT: *lo = 0, *hi = UINT32_MAX; break;
    case VT_I8: *lo = INT64_MIN, *hi = INT64_MAX; break;
    default: *lo = 0, *hi = static_cast<__int128>(UINT64_MAX); break;
  }
}

// The integer a VARIANT of an integer type (or VT_BOOL, VT_EMPTY) holds.
__int128 IntOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return static_cast<signed char>(v.cVal);
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: return v.lVal;
    case VT_UI4: return v.ulVal;
    case VT_INT: return v.intVal;
    case VT_UINT: return v.uintVal;
    case VT_I8: return v.llVal;
    case VT_UI8: return v.ullVal;
    case VT_BOOL: return v.boolVal;
    default: return 0;
  }
}

// A text that is wholly an optionally signed run of decimal digits (with
// blanks around), and its value capped past 2^70; false otherwise.
bool PlainInteger(const std::u16string& t, __int128* value) {
  std::size_t b = 0, e = t.size();
  while (b < e && (t[b] == u' ' || t[b] == u'\t')) ++b;
  while (e > b && (t[e - 1] == u' ' || t[e - 1] == u'\t')) --e;
  bool neg = false;
  if (b < e && (t[b] == u'-' || t[b] == u'+')) neg = t[b++] == u'-';
  if (b == e) return false;
  __int128 v = 0;
  for (std::size_t i = b; i < e; ++i) {
    if (t[i] < u'0' || t[i] > u'9') return false;
    v = v * 10 + (t[i] - u'0');
    if (v > (static_cast<__int128>(1) << 70)) v = static_cast<__int128>(1) << 70;
  }
  *value = neg ? -v : v;
  return true;
}

// Only these characters can make up a decimal number.
bool DecimalChars(const std::u16string& t) {
  for (char16_t c : t)
    if (!((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'e' || c == u'E' || c == u' ' ||
          c == u'\t'))
      return false;
  return true;
}

std::u16string Text(FuzzedDataProvider& in) {
  // Mostly number-like texts, sometimes anything (nulls included).
  static const char16_t kPieces[] = u"0123456789+-.eE \tx\0a";
  std::u16string t;
  const int n = in.ConsumeIntegralInRange(0, 30);
  const bool any = in.ConsumeBool();
  for (int i = 0; i < n; ++i)
    t.push_back(any ? in.ConsumeIntegral<char16_t>()
                    : kPieces[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kPieces / sizeof(char16_t) - 2)]);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const long bstrs = LiveBstrCount();
  {
    VARIANT src;
    VariantInit(&src);
    src.vt = in.PickValueInArray(kTypes);
    // Storage a by-reference source points to.
    union {
      LONGLONG ll;
      double d;
      float f;
      BSTR b;
      IUnknown* u;
    } store{};
    store.ll = in.ConsumeIntegral<LONGLONG>();
    if (src.vt == VT_BSTR) {
      src.bstrVal = Utf16ToBstr(Text(in));
    } else if (src.vt == VT_R8) {
      src.dblVal = in.ConsumeBool() ? in.ConsumeFloatingPoint<double>()
                                    : std::ldexp(1.0, in.ConsumeIntegralInRange(0, 70)) * (in.ConsumeBool() ? -1 : 1);
    } else if (src.vt == VT_R4) {
      src.fltVal = in.ConsumeFloatingPoint<float>();
    } else if (src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN) {
      src.punkVal = nullptr;  // no object: a null interface
    } else {
      src.llVal = store.ll;
    }
    const int how = in.ConsumeIntegralInRange(0, 3);
    if (how == 1 && src.vt != VT_EMPTY && src.vt != VT_NULL) {
      // By reference: a copy of the value in the store, or nothing at all.
      VARIANT byref;
      VariantInit(&byref);
      byref.vt = static_cast<VARTYPE>(src.vt | VT_BYREF);
      if (in.ConsumeBool()) {
        if (src.vt == VT_BSTR) store.b = src.bstrVal;
        else if (src.vt == VT_R8) store.d = src.dblVal;
        else if (src.vt == VT_R4) store.f = src.fltVal;
        else if (src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN) store.u = nullptr;
        else store.ll = src.llVal;
        byref.byref = &store;
      }
      VARIANT dst;
      VariantInit(&dst);
      const VARTYPE to = in.PickValueInArray(kTypes);
      const HRESULT hr = VariantChangeType(&dst, &byref, 0, to);
      if (!byref.byref)
        zel::fuzz::Check(hr == DISP_E_TYPEMISMATCH || (to == VT_VARIANT && hr == E_INVALIDARG),
                         "a null reference converted");
      if (FAILED(hr)) zel::fuzz::Check(dst.vt == VT_EMPTY, "a failed conversion left a value");
      VariantClear(&dst);
      VariantClear(&src);
    } else {
      if (how == 2) {
        // An array the conversions do not take (no array behind it).
        if (src.vt == VT_BSTR) SysFreeString(src.bstrVal);
        src.vt = static_cast<VARTYPE>((src.vt == VT_BSTR ? VT_I4 : src.vt) | VT_ARRAY);
        src.parray = nullptr;
      }
      const VARTYPE to = in.PickValueInArray(kTypes);
      VARIANT dst;
      VariantInit(&dst);
      const HRESULT hr = VariantChangeType(&dst, &src, 0, to);
      if (FAILED(hr)) {
        zel::fuzz::Check(dst.vt == VT_EMPTY, "a failed conversion left a value");
      } else {
        zel::fuzz::Check(dst.vt == to, "a conversion gave another type");
      }
      const bool int_source = IsInteger(src.vt) || src.vt == VT_BOOL || src.vt == VT_EMPTY;
      if (IsInteger(to) && int_source) {
        __int128 lo, hi;
        Range(to, &lo, &hi);
        const __int128 v = IntOf(src);
        const bool fits = v >= lo && v <= hi;
        zel::fuzz::Check(SUCCEEDED(hr) == fits,
                         fits ? "a fitting integer was refused" : "an integer that does not fit converted");
        if (fits) zel::fuzz::Check(hr == S_OK && IntOf(dst) == v, "an integer changed value");
        else zel::fuzz::Check(hr == DISP_E_OVERFLOW, "an integer out of range is not an overflow");
      }
      if (IsInteger(to) && (src.vt == VT_R8 || src.vt == VT_R4)) {
        const double d = src.vt == VT_R8 ? src.dblVal : src.fltVal;
        if (SUCCEEDED(hr)) {
          zel::fuzz::Check(
              std::isfinite(d) && std::fabs(static_cast<double>(IntOf(dst)) - d) <= 0.5 + std::fabs(d) * 1e-15,
              "a real number changed value");
        }
      }
      if (src.vt == VT_BSTR && to != VT_BSTR && to != VT_VARIANT) {
        const std::u16string t(BstrView(src.bstrVal));
        if (SUCCEEDED(hr) && to != VT_EMPTY && to != VT_NULL)
          zel::fuzz::Check(DecimalChars(t), "a text that is not a decimal number converted");
        __int128 v = 0;
        if (IsInteger(to) && PlainInteger(t, &v)) {
          __int128 lo, hi;
          Range(to, &lo, &hi);
          const bool fits = v >= lo && v <= hi;
          zel::fuzz::Check(fits ? (hr == S_OK && IntOf(dst) == v) : hr == DISP_E_OVERFLOW,
                           "an integer text converted wrongly", zel::com::Utf16ToUtf8(t));
        }
      }
      // An integer goes to text and back unchanged.
      if (IsInteger(src.vt) && to == VT_BSTR && hr == S_OK) {
        VARIANT back;
        VariantInit(&back);
        zel::fuzz::Check(VariantChangeType(&back, &dst, 0, src.vt) == S_OK && IntOf(back) == IntOf(src),
                         "an integer did not survive its text");
        VariantClear(&back);
      }
      VariantClear(&dst);
      if (how == 2) src.vt = VT_EMPTY;  // the array flag was only a label
      VariantClear(&src);
    }
    // Copies own their texts.
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_BSTR;
    a.bstrVal = Utf16ToBstr(Text(in));
    zel::fuzz::Check(
        VariantCopy(&b, &a) == S_OK && b.bstrVal != a.bstrVal && BstrView(b.bstrVal) == BstrView(a.bstrVal),
        "a copy shares or changes its text");
    VariantClear(&a);
    VariantClear(&b);
  }
  zel::fuzz::Check(LiveBstrCount() == bstrs, "a BSTR was left behind");
  return 0;
}
