// BSTR, VARIANT, text and GUID conversions.
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "zel/com/abi.h"
#include "zel/com/support.h"
#include "zel/platform/strings.h"

namespace zel::com {

namespace {

// Raised once per successful AllocBytes and lowered once per non-null SysFreeString. It is atomic
// because strings may be freed on another thread; relaxed order is enough, as no other data
// depends on it.
std::atomic<long> live_bstrs{0};

// A BSTR is malloc'd as [uint32 byte length][characters][null].
BSTR AllocBytes(const void* data, std::size_t bytes) {
  // The margin of 8 covers the 4-byte prefix and the 2-byte terminator, and keeps the length
  // within the 32-bit prefix.
  if (bytes > std::numeric_limits<std::uint32_t>::max() - 8) return nullptr;
  auto* block = static_cast<char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  const auto len = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &len, sizeof len);
  char* text = block + sizeof len;
  // Null data with a length gives a zeroed buffer of that size, which the caller can fill
  // afterwards.
  if (data) std::memcpy(text, data, bytes);
  else std::memset(text, 0, bytes);
  // Two null bytes after the text, whatever its (possibly odd) byte length.
  text[bytes] = 0;
  text[bytes + 1] = 0;
  live_bstrs.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<BSTR>(text);
}

std::size_t Length16(const OLECHAR* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

extern "C" {

// Copies up to the first null character. Text with embedded nulls needs SysAllocStringLen.
BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  return AllocBytes(psz, Length16(psz) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) {
  // The count is widened before it is multiplied. With 0x80000000 characters a 32-bit product
  // would wrap to 0, whereas here AllocBytes sees 0x100000000 and refuses.
  return AllocBytes(pch, static_cast<std::size_t>(cch) * sizeof(OLECHAR));
}

// Takes raw bytes without conversion, and the length may be odd.
BSTR SysAllocStringByteLen(const char* psz, UINT len) { return AllocBytes(psz, len); }

BOOL SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  // The copy is made before the old string is freed, because psz may point into it. A failed
  // allocation also leaves *pbstr as it was.
  BSTR fresh = psz ? SysAllocString(psz) : nullptr;
  if (psz && !fresh) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

BOOL SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT cch) {
  if (!pbstr) return FALSE;
  // Unlike SysReAllocString, a null psz does not give a null BSTR here but cch zeroed characters.
  BSTR fresh = SysAllocStringLen(psz, cch);
  if (!fresh) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR b) {
  if (!b) return;
  live_bstrs.fetch_sub(1, std::memory_order_relaxed);
  // The BSTR points at the text, so the address malloc returned lies 4 bytes before it.
  std::free(reinterpret_cast<char*>(b) - sizeof(std::uint32_t));
}

// Reads the stored prefix and does not scan for a null, so embedded nulls count. The pointer must
// come from the allocators above.
UINT SysStringByteLen(BSTR b) {
  if (!b) return 0;
  std::uint32_t len;
  std::memcpy(&len, reinterpret_cast<char*>(b) - sizeof len, sizeof len);
  return len;
}

// Counts whole characters: a string of 5 bytes has length 2.
UINT SysStringLen(BSTR b) { return SysStringByteLen(b) / sizeof(OLECHAR); }

void VariantInit(VARIANTARG* v) {
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

// Releases what the variant owns, then resets it to VT_EMPTY, so clearing it twice does no harm.
HRESULT VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  // A by-reference variant only borrows its target, so nothing is freed and just the pointer is
  // dropped.
  if (!(v->vt & VT_BYREF)) {
    switch (v->vt) {
      case VT_BSTR: SysFreeString(v->bstrVal); break;
      case VT_DISPATCH:
        if (v->pdispVal) v->pdispVal->Release();
        break;
      case VT_UNKNOWN:
        if (v->punkVal) v->punkVal->Release();
        break;
      default:
        // Returns before the reset, so an array variant is left unchanged.
        if (v->vt & VT_ARRAY) return DISP_E_BADVARTYPE;
        break;
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (src->vt & VT_ARRAY) return DISP_E_BADVARTYPE;
  // Starts as a bitwise copy, then takes its own string or reference. A by-reference source stays
  // shallow: both variants then point at the same target.
  VARIANT copy = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt == VT_BSTR && src->bstrVal) {
      // Copying by bytes keeps embedded nulls and an odd length.
      copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal), SysStringByteLen(src->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
      // punkVal also serves VT_DISPATCH, as both pointers share the union. The reference is added
      // before dest is cleared, because dest may hold the last other reference to the same object.
      src->punkVal->AddRef();
    }
  }
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

}  // extern "C"

namespace {

// A plain value read from a VARIANT: integer (wide enough for both I8 and
// UI8), floating, or text.
struct Scalar {
  enum Kind { kInt, kFloat, kText, kBad } kind = kBad;
  // Must hold both the lowest I8, -2^63, and the highest UI8, 2^64 - 1; no 64-bit type covers the
  // two.
  __int128 i = 0;
  double d = 0;
  std::u16string text;
};

// Reads a value directly or through its reference into one common form. Types without a case, such
// as VT_NULL and VT_ERROR, stay kBad, which the caller turns into a type mismatch.
Scalar ReadScalar(const VARIANT& v) {
  Scalar s;
  const VARTYPE base = v.vt & ~VT_BYREF;
  const bool ref = (v.vt & VT_BYREF) != 0;
  if (ref && !v.byref) return s;
  auto set_int = [&](__int128 x) {
    s.kind = Scalar::kInt;
    s.i = x;
  };
  switch (base) {
    case VT_EMPTY: set_int(0); break;
    // The sign of plain char depends on the platform. Going through signed char makes byte 0xFF
    // read as -1 everywhere.
    case VT_I1: set_int(ref ? *static_cast<signed char*>(v.byref) : static_cast<signed char>(v.cVal)); break;
    case VT_UI1: set_int(ref ? *v.pbVal : v.bVal); break;
    case VT_I2: set_int(ref ? *v.piVal : v.iVal); break;
    case VT_UI2: set_int(ref ? *static_cast<USHORT*>(v.byref) : v.uiVal); break;
    // VARIANT_TRUE is -1, so a true value becomes -1 as a number and "-1" as text.
    case VT_BOOL: set_int(ref ? *v.pboolVal : v.boolVal); break;
    case VT_I4: set_int(ref ? *v.plVal : v.lVal); break;
    case VT_INT: set_int(ref ? *v.pintVal : v.intVal); break;
    case VT_UI4: set_int(ref ? *static_cast<ULONG*>(v.byref) : v.ulVal); break;
    case VT_UINT: set_int(ref ? *static_cast<UINT*>(v.byref) : v.uintVal); break;
    case VT_I8: set_int(ref ? *static_cast<LONGLONG*>(v.byref) : v.llVal); break;
    case VT_UI8: set_int(ref ? *static_cast<ULONGLONG*>(v.byref) : v.ullVal); break;
    case VT_R4:
      s.kind = Scalar::kFloat;
      s.d = ref ? *static_cast<float*>(v.byref) : v.fltVal;
      break;
    case VT_R8:
      s.kind = Scalar::kFloat;
      s.d = ref ? *v.pdblVal : v.dblVal;
      break;
    case VT_BSTR:
      s.kind = Scalar::kText;
      s.text = std::u16string(BstrView(ref ? *v.pbstrVal : v.bstrVal));
      break;
    default: break;
  }
  return s;
}

// Text to a number: surrounding blanks, an optional sign, decimal digits,
// an optional fraction and exponent, and nothing else (no hexadecimal, no
// infinity, no text after a null). Integers are read exactly; a text that
// is a number but fits no double gives DISP_E_OVERFLOW.
HRESULT ParseNumber(const std::u16string& text, Scalar* out) {
  std::string narrow;
  for (char16_t c : text) {
    if (c == 0 || c > 0x7F) return DISP_E_TYPEMISMATCH;
    narrow.push_back(static_cast<char>(c));
  }
  const auto b = narrow.find_first_not_of(" \t");
  if (b == std::string::npos) return DISP_E_TYPEMISMATCH;
  // Blanks are trimmed at both ends only; one inside, as in "1 2", stops the scan early and fails
  // the check that all the text was used.
  narrow = narrow.substr(b, narrow.find_last_not_of(" \t") - b + 1);
  std::size_t p = 0;
  const bool negative = narrow[p] == '-';
  if (narrow[p] == '-' || narrow[p] == '+') ++p;
  const std::size_t digits_at = p;
  while (p < narrow.size() && narrow[p] >= '0' && narrow[p] <= '9') ++p;
  // Digits on both sides of the point are added up, so "5." and ".5" pass while "." and "-" are
  // refused.
  std::size_t digits = p - digits_at;
  bool integer = true;
  if (p < narrow.size() && narrow[p] == '.') {
    integer = false;
    const std::size_t f = ++p;
    while (p < narrow.size() && narrow[p] >= '0' && narrow[p] <= '9') ++p;
    digits += p - f;
  }
  if (digits == 0) return DISP_E_TYPEMISMATCH;
  if (p < narrow.size() && (narrow[p] == 'e' || narrow[p] == 'E')) {
    integer = false;
    ++p;
    if (p < narrow.size() && (narrow[p] == '-' || narrow[p] == '+')) ++p;
    const std::size_t e = p;
    while (p < narrow.size() && narrow[p] >= '0' && narrow[p] <= '9') ++p;
    if (p == e) return DISP_E_TYPEMISMATCH;
  }
  if (p != narrow.size()) return DISP_E_TYPEMISMATCH;
  if (integer) {
    // Past 2^64 no integer type holds it: cap, the fit then overflows.
    constexpr __int128 kCap = static_cast<__int128>(1) << 70;
    __int128 v = 0;
    for (std::size_t k = digits_at; k < narrow.size(); ++k) {
      v = v * 10 + (narrow[k] - '0');
      if (v > kCap) v = kCap;
    }
    out->kind = Scalar::kInt;
    // The magnitude is built first and negated in 128 bits, so "-9223372036854775808" reaches the
    // lowest I8 without overflowing on the way.
    out->i = negative ? -v : v;
    return S_OK;
  }
  // std::from_chars accepts a leading minus but not a plus, so the plus is skipped.
  const char* first = narrow.c_str() + (narrow[0] == '+' ? 1 : 0);
  double d = 0;
  const auto [end, ec] = std::from_chars(first, narrow.c_str() + narrow.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Too small to hold is zero; too big is an overflow.
    bool small = false;
    const auto e = narrow.find_first_of("eE");
    if (e != std::string::npos) small = narrow[e + 1] == '-';
    if (!small) return DISP_E_OVERFLOW;
    d = 0;
  } else if (ec != std::errc() || end != narrow.c_str() + narrow.size() || !std::isfinite(d)) {
    return DISP_E_TYPEMISMATCH;
  }
  out->kind = Scalar::kFloat;
  out->d = d;
  return S_OK;
}

// Expects kInt or kFloat. A kText scalar would be read as its unset integer, 0, so text must pass
// through ParseNumber first.
template <class T>
HRESULT FitInt(const Scalar& s, T* out) {
  using L = std::numeric_limits<T>;
  if (s.kind == Scalar::kFloat) {
    // Banker's rounding, as automation does. The bounds are powers of two,
    // exact as doubles: [min, max + 1).
    const double r = std::nearbyint(s.d);
    const double low = L::is_signed ? -std::ldexp(1.0, L::digits) : 0.0;
    const double high = std::ldexp(1.0, L::digits);
    // Written as a negation so that NaN, for which both comparisons are false, is refused too. For
    // a signed char the range is [-128, 128): 127.4 rounds to 127 and fits, 127.5 rounds to 128
    // and overflows.
    if (!(r >= low && r < high)) return DISP_E_OVERFLOW;
    *out = static_cast<T>(r);
    return S_OK;
  }
  if (s.i < static_cast<__int128>(L::min()) || s.i > static_cast<__int128>(L::max())) return DISP_E_OVERFLOW;
  *out = static_cast<T>(s.i);
  return S_OK;
}

std::string IntText(__int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  // Negating in the unsigned type is defined even for the lowest value, whose magnitude the signed
  // type cannot hold.
  unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string t;
  while (u) {
    // Digits come out lowest first and go in at the front: 305 grows as "5", "05", "305".
    t.insert(t.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return negative ? "-" + t : t;
}

std::u16string NumberText(const Scalar& s) {
  std::string t;
  if (s.kind == Scalar::kInt) {
    t = IntText(s.i);
  } else {
    char buf[64];
    // Fifteen significant digits hide binary noise and trailing zeros: 0.1 gives "0.1" and 2.0
    // gives "2".
    std::snprintf(buf, sizeof buf, "%.15g", s.d);
    t = buf;
  }
  return std::u16string(t.begin(), t.end());
}

// Integers beyond 2^53 may be rounded to a nearby double.
double AsDouble(const Scalar& s) { return s.kind == Scalar::kFloat ? s.d : static_cast<double>(s.i); }

}  // namespace

// The conversion is built in a local value and dest is cleared only once it has succeeded. So dest
// may be the same variant as src, and a failed conversion leaves it as it was. The flags argument
// is ignored.
extern "C" HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  const VARTYPE from = src->vt & ~VT_BYREF;
  // A by-reference source must not take this path: VariantCopy would keep the reference, while the
  // result has to hold the value itself.
  if (from == vt && !(src->vt & VT_BYREF)) return VariantCopy(dest, src);
  // VT_I4 and VT_INT are the same 32-bit value (late-bound int properties).
  if ((from == VT_I4 || from == VT_INT) && (vt == VT_I4 || vt == VT_INT) && !(src->vt & VT_BYREF)) {
    // Read before the clear, which would wipe it when dest and src are the same.
    const LONG value = src->lVal;
    VariantClear(dest);
    dest->vt = vt;
    dest->lVal = value;
    return S_OK;
  }
  VARIANT result;
  VariantInit(&result);
  result.vt = vt;
  if (vt == VT_VARIANT) return E_INVALIDARG;
  // A reference to nothing converts to nothing.
  if ((src->vt & VT_BYREF) && !src->byref) return DISP_E_TYPEMISMATCH;
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (from == VT_EMPTY || from == VT_NULL) {
      result.punkVal = nullptr;
    } else if (from == VT_DISPATCH || from == VT_UNKNOWN) {
      IUnknown* p = (src->vt & VT_BYREF) ? *src->ppunkVal : src->punkVal;
      if (!p) {
        result.punkVal = nullptr;
      } else {
        void* q = nullptr;
        // QueryInterface returns a reference already counted for the caller; result takes it over,
        // so there is no further AddRef.
        HRESULT hr = p->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &q);
        if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
        result.punkVal = static_cast<IUnknown*>(q);
      }
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    VariantClear(dest);
    *dest = result;
    return S_OK;
  }
  // Handled apart because ReadScalar reads VT_EMPTY as 0, which would give the text "0".
  if (vt == VT_BSTR && from == VT_EMPTY) {
    VariantClear(dest);
    *dest = result;  // the empty text
    return S_OK;
  }
  Scalar s = ReadScalar(*src);
  if (s.kind == Scalar::kBad) return DISP_E_TYPEMISMATCH;
  if (vt == VT_BSTR) {
    std::u16string text = s.kind == Scalar::kText ? s.text : NumberText(s);
    result.bstrVal = Utf16ToBstr(text);
    // A null BSTR already means empty text, so only a lost non-empty text counts as a failure.
    if (!result.bstrVal && !text.empty()) return E_OUTOFMEMORY;
    VariantClear(dest);
    *dest = result;
    return S_OK;
  }
  if (s.kind == Scalar::kText) {
    // The text passed in belongs to the scalar being written. This works because ParseNumber
    // copies it first and then sets only the kind and the number.
    const HRESULT parsed = ParseNumber(s.text, &s);
    if (FAILED(parsed)) return parsed;
  }
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_I1: {
      // FitInt takes its limits from the type, so a signed char is needed to get -128 to 127 on
      // every platform.
      signed char c = 0;
      hr = FitInt(s, &c);
      result.cVal = static_cast<char>(c);
      break;
    }
    case VT_UI1: hr = FitInt(s, &result.bVal); break;
    case VT_I2: hr = FitInt(s, &result.iVal); break;
    case VT_UI2: hr = FitInt(s, &result.uiVal); break;
    case VT_I4: hr = FitInt(s, &result.lVal); break;
    case VT_INT: hr = FitInt(s, &result.intVal); break;
    case VT_UI4: hr = FitInt(s, &result.ulVal); break;
    case VT_UINT: hr = FitInt(s, &result.uintVal); break;
    case VT_I8: hr = FitInt(s, &result.llVal); break;
    case VT_UI8: hr = FitInt(s, &result.ullVal); break;
    case VT_BOOL:
      result.boolVal = (s.kind == Scalar::kFloat ? s.d != 0 : s.i != 0) ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_R4: {
      const double d = AsDouble(s);
      // Infinity and NaN pass through, since float can hold them; a finite 1e39 exceeds the float
      // range and overflows.
      if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
        return DISP_E_OVERFLOW;
      result.fltVal = static_cast<float>(d);
      break;
    }
    case VT_R8: result.dblVal = AsDouble(s); break;
    default: return DISP_E_TYPEMISMATCH;
  }
  // Nothing is owned by result on the numeric paths, so returning here leaks nothing.
  if (FAILED(hr)) return hr;
  VariantClear(dest);
  *dest = result;
  return S_OK;
}

std::string BstrToUtf8(BSTR b) { return Utf16ToUtf8(BstrView(b)); }

BSTR Utf16ToBstr(std::u16string_view t) { return SysAllocStringLen(t.data(), static_cast<UINT>(t.size())); }

BSTR Utf8ToBstr(std::string_view utf8) { return Utf16ToBstr(Utf8ToUtf16(utf8)); }

std::string GuidToString(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

bool GuidFromString(std::string_view t, GUID* out) {
  // 32 hex digits, 4 dashes and 2 braces make 38 characters.
  if (t.size() != 38 || t.front() != '{' || t.back() != '}') return false;
  // Dash positions counted from the opening brace, after groups of 8, 4, 4 and 4 digits. Each
  // group has an even length, so reading digits in pairs never straddles a dash.
  static constexpr int kDash[] = {9, 14, 19, 24};
  unsigned char bytes[16];
  int nb = 0;
  std::size_t i = 1;
  const auto hex = HexDigitValue;
  while (i < 37) {
    if (static_cast<int>(i) == kDash[0] || static_cast<int>(i) == kDash[1] || static_cast<int>(i) == kDash[2] ||
        static_cast<int>(i) == kDash[3]) {
      if (t[i] != '-') return false;
      ++i;
      continue;
    }
    const int hi = hex(t[i]), lo = hex(t[i + 1]);
    if (hi < 0 || lo < 0 || nb >= 16) return false;
    bytes[nb++] = static_cast<unsigned char>(hi * 16 + lo);
    i += 2;
  }
  if (nb != 16) return false;
  GUID g{};
  // The text has the highest digits first, so the integers are put together by shifts, whatever
  // the machine's byte order; Data4 is a plain byte array and is copied as it stands. *out is
  // written only after the whole text has passed.
  g.Data1 =
      (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
  g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(g.Data4, bytes + 8, 8);
  *out = g;
  return true;
}

extern "C" int StringFromGUID2(REFGUID g, LPOLESTR out, int cch) {
  const std::string t = GuidToString(g);
  // Needs room for 38 characters and the null: cch 39 returns 39, while 38 returns 0 and writes
  // nothing.
  if (!out || cch < static_cast<int>(t.size()) + 1) return 0;
  for (std::size_t i = 0; i < t.size(); ++i) out[i] = static_cast<OLECHAR>(t[i]);
  out[t.size()] = 0;
  return static_cast<int>(t.size()) + 1;
}

extern "C" HRESULT CLSIDFromString(LPCOLESTR s, CLSID* out) {
  if (!out) return E_INVALIDARG;
  // A null text counts as the null GUID and succeeds; a malformed one fails and leaves *out
  // unchanged.
  if (!s) {
    *out = GUID_NULL;
    return S_OK;
  }
  std::u16string_view v(s);
  if (!GuidFromString(Utf16ToUtf8(v), out)) return CO_E_CLASSSTRING;
  return S_OK;
}

extern "C" HRESULT IIDFromString(LPCOLESTR s, IID* out) {
  HRESULT hr = CLSIDFromString(s, out);
  // Only the code for malformed text differs from CLSIDFromString.
  return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

// The new string belongs to the returned Variant, whose destructor frees it through VariantClear.
Variant Variant::Text(std::string_view utf8) {
  Variant v;
  v.v_.vt = VT_BSTR;
  v.v_.bstrVal = Utf8ToBstr(utf8);
  return v;
}
Variant Variant::Long(LONG value) {
  Variant v;
  v.v_.vt = VT_I4;
  v.v_.lVal = value;
  return v;
}
Variant Variant::Bool(bool value) {
  Variant v;
  v.v_.vt = VT_BOOL;
  v.v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
// An error value differs from VT_EMPTY, which a callee would take as an argument that was passed.
Variant Variant::Missing() {
  Variant v;
  v.v_.vt = VT_ERROR;
  v.v_.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

// A snapshot for the whole process, so compare counts taken before and after the work while no
// other thread handles strings.
long LiveBstrCount() { return live_bstrs.load(); }

}  // namespace zel::com
