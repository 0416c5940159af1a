// Layouts, BSTR, VARIANT conversions, GUID text, error information and the
// member-table checks.
#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <vector>

#include "zel/com/abi.h"
#include "zel/com/dispatch.h"
#include "zel/com/object.h"
#include "zel/com/support.h"

namespace zel::com {
namespace {

// These offsets hold for 8-byte pointers: DISPPARAMS is two pointers and two 4-byte counts, so 8 +
// 8 + 4 + 4 = 24. A member added, reordered or widened moves the ones after it, and callers built
// against the standard layout would then read the wrong bytes.
TEST(ComAbi, LayoutsMatchThePublishedOnes) {
  EXPECT_EQ(sizeof(GUID), 16u);
  EXPECT_EQ(sizeof(VARIANT), 24u);
  // The type tag and three reserved 16-bit words fill the first 8 bytes, and the value union
  // starts right after them.
  EXPECT_EQ(offsetof(VARIANT, lVal), 8u);
  // LONG must stay 32 bits even where the C++ long has 64.
  EXPECT_EQ(sizeof(LONG), 4u);
  EXPECT_EQ(sizeof(VARIANT_BOOL), 2u);
  EXPECT_EQ(sizeof(OLECHAR), 2u);
  EXPECT_EQ(sizeof(DISPPARAMS), 24u);
  EXPECT_EQ(offsetof(EXCEPINFO, bstrSource), 8u);
  // The two leading 16-bit fields are padded to 8, then come three strings (8 to 32), the help
  // context padded to 40, and two pointers, which puts scode at 56.
  EXPECT_EQ(offsetof(EXCEPINFO, scode), 56u);
  EXPECT_EQ(offsetof(FUNCDESC, elemdescFunc), 48u);
  EXPECT_EQ(sizeof(TYPEATTR), 96u);
  EXPECT_EQ(sizeof(ELEMDESC), 32u);
}

TEST(ComBstr, LengthPrefixedWithEmbeddedNulls) {
  // The live count is compared with this starting value, so strings that other code still holds do
  // not disturb the check.
  const long before = LiveBstrCount();
  const char16_t text[] = {u'a', 0, u'b'};
  // The length is passed explicitly because the text has a null in the middle; a scan for the
  // terminator would stop after one unit.
  BSTR b = SysAllocStringLen(text, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 6u);
  std::uint32_t prefix;
  // The length sits in the 4 bytes just before the characters and counts bytes, not units: 3 units
  // of 2 bytes give 6. It is copied out with memcpy rather than read through a cast pointer.
  std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(b[3], 0);  // terminated
  EXPECT_EQ(LiveBstrCount(), before + 1);
  // Reallocation replaces the string behind b, so the single SysFreeString below is enough to
  // bring the live count back to where it began.
  EXPECT_TRUE(SysReAllocString(&b, u"xyz"));
  EXPECT_EQ(BstrView(b), u"xyz");
  SysFreeString(b);
  // A null BSTR stands for the empty string: freeing it does nothing, its length is 0, and
  // allocating from null gives null again.
  SysFreeString(nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(LiveBstrCount(), before);
}

TEST(ComBstr, Utf8RoundTrip) {
  const std::string text = "Ação ₽ 😀 fim";
  Bstr b(text);
  EXPECT_EQ(b.Utf8(), text);
  // In UTF-16 units: "Ação" 4, blank 1, "₽" 1, blank 1, emoji 2, blank 1, "fim" 3, which adds up
  // to 13.
  EXPECT_EQ(b.View().size(), 13u);  // the emoji takes two units
  EXPECT_EQ(Utf8ToUtf16("a\xff"), u"a\uFFFD");
  // A surrogate without its partner has no UTF-8 form, so it comes out as U+FFFD, just as the
  // stray byte does in the other direction.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(ComGuid, TextForm) {
  const GUID g{0x3F1E7A10, 0x52C4, 0x4B8E, {0x9A, 0x11, 0x20, 0x5D, 0x7C, 0x31, 0x44, 0x01}};
  EXPECT_EQ(GuidToString(g), "{3F1E7A10-52C4-4B8E-9A11-205D7C314401}");
  GUID back{};
  // Lower-case digits are accepted on the way in, although GuidToString writes upper case.
  ASSERT_TRUE(GuidFromString("{3f1e7a10-52c4-4b8e-9a11-205d7c314401}", &back));
  EXPECT_EQ(back, g);
  // The text has 32 digits, 4 hyphens and 2 braces, 38 units in all, and the terminator makes 39.
  // StringFromGUID2 returns the count with the terminator included.
  OLECHAR buf[39];
  EXPECT_EQ(StringFromGUID2(g, buf, 39), 39);
  CLSID c{};
  EXPECT_EQ(CLSIDFromString(buf, &c), S_OK);
  EXPECT_EQ(c, g);
  // The refused forms are: no braces; a missing last hyphen made up for by an extra digit, so that
  // the length is still 38; a G among the digits; and no text at all. A check of length alone
  // would let the second and third through.
  for (const char* bad : {"3F1E7A10-52C4-4B8E-9A11-205D7C314401", "{3F1E7A10-52C4-4B8E-9A11205D7C3144011}",
                          "{3F1E7A1G-52C4-4B8E-9A11-205D7C314401}", ""}) {
    EXPECT_FALSE(GuidFromString(bad, &back)) << bad;
  }
}

// One row of the conversion table. The source value comes from text when from is VT_BSTR and from
// number otherwise; expect is read only when hr is a success.
struct Coercion {
  VARTYPE from;
  const char* text;  // for VT_BSTR
  LONG number;
  VARTYPE to;
  HRESULT hr;
  const char* expect;  // result as text
};

// Renders a result through VariantChangeType itself, so a fault in the conversion to VT_BSTR shows
// up in the rows of other target types too. The text is copied into s before VariantClear frees
// the BSTR. A value that cannot become text gives "?".
std::string AsText(const VARIANT& v) {
  VARIANT t;
  VariantInit(&t);
  if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return "?";
  std::string s = BstrToUtf8(t.bstrVal);
  VariantClear(&t);
  return s;
}

// True is stored as -1 in a VARIANT_BOOL, hence 1 to VT_BOOL reads back as "-1". 70000 is beyond
// the 32767 limit of VT_I2. VT_EMPTY converts to 0 or to empty text, while VT_NULL is refused.
TEST(ComVariant, ChangeTypeTable) {
  const Coercion cases[] = {
      {VT_BSTR, "42", 0, VT_I4, S_OK, "42"},
      {VT_BSTR, " -7 ", 0, VT_I4, S_OK, "-7"},
      {VT_BSTR, "abc", 0, VT_I4, DISP_E_TYPEMISMATCH, ""},
      {VT_BSTR, "2.5", 0, VT_I4, S_OK, "2"},  // to even
      {VT_BSTR, "99999999999", 0, VT_I4, DISP_E_OVERFLOW, ""},
      {VT_I4, "", 70000, VT_I2, DISP_E_OVERFLOW, ""},
      {VT_I4, "", 1, VT_BOOL, S_OK, "-1"},
      {VT_I4, "", 0, VT_BOOL, S_OK, "0"},
      {VT_I2, "", 12, VT_I4, S_OK, "12"},
      {VT_I4, "", -5, VT_BSTR, S_OK, "-5"},
      {VT_EMPTY, "", 0, VT_I4, S_OK, "0"},
      {VT_EMPTY, "", 0, VT_BSTR, S_OK, ""},
      {VT_NULL, "", 0, VT_I4, DISP_E_TYPEMISMATCH, ""},
  };
  for (const Coercion& c : cases) {
    VARIANT src;
    VariantInit(&src);
    src.vt = c.from;
    // src owns this string until the VariantClear at the end of the round. For VT_EMPTY and
    // VT_NULL the number still lands in lVal, but the tag says there is no value to read.
    if (c.from == VT_BSTR) src.bstrVal = Utf8ToBstr(c.text);
    else if (c.from == VT_I2) src.iVal = static_cast<SHORT>(c.number);
    else src.lVal = c.number;
    VARIANT dst;
    VariantInit(&dst);
    const HRESULT hr = VariantChangeType(&dst, &src, 0, c.to);
    EXPECT_EQ(hr, c.hr) << c.text << " " << c.number << " -> " << c.to;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(dst.vt, c.to);
      EXPECT_EQ(AsText(dst), c.expect);
    } else {
      // A failed conversion must leave the destination as VariantInit made it, with no
      // half-written value for the caller to free.
      EXPECT_EQ(dst.vt, VT_EMPTY);
    }
    VariantClear(&src);
    VariantClear(&dst);
  }
}

// Values that do not fit, or texts that are not wholly a decimal number,
// never come out as some other number with S_OK.
TEST(ComVariant, ChangeTypeRefusesWhatDoesNotFitExactly) {
  struct Case {
    const char* what;
    VARIANT src;
    VARTYPE to;
    HRESULT hr;
    const char* expect;
  };
  // Each of these helpers returns a plain VARIANT by value. For text this hands the BSTR over to
  // the table row, which is cleared once its case has run.
  auto real = [](double d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
  };
  // Takes a counted string rather than a pointer, so the row with a null inside keeps all 6 units
  // and the conversion sees the letters after the null.
  auto text = [](std::u16string t) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = Utf16ToBstr(t);
    return v;
  };
  auto u8 = [](ULONGLONG x) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI8;
    v.ullVal = x;
    return v;
  };
  // Powers of two are exact as doubles, so these rows hit the limits precisely: 2^63 is one past
  // the largest VT_I8, while -2^63 is its smallest value and fits. The largest VT_UI8 has no exact
  // double; it rounds to 2^64, shown with 15 significant digits as 1.84467440737096e+19.
  std::vector<Case> cases = {
      {"2^63 to I8", real(9223372036854775808.0), VT_I8, DISP_E_OVERFLOW, ""},
      {"-2^63 to I8", real(-9223372036854775808.0), VT_I8, S_OK, "-9223372036854775808"},
      {"2^64 to UI8", real(18446744073709551616.0), VT_UI8, DISP_E_OVERFLOW, ""},
      {"2^31 to I4", real(2147483648.0), VT_I4, DISP_E_OVERFLOW, ""},
      {"-1 to UI4", real(-1.0), VT_UI4, DISP_E_OVERFLOW, ""},
      {"text 2^63 to I8", text(u"9223372036854775808"), VT_I8, DISP_E_OVERFLOW, ""},
      {"text 2^63-1 to I8", text(u"9223372036854775807"), VT_I8, S_OK, "9223372036854775807"},
      {"text -2^63 to I8", text(u"-9223372036854775808"), VT_I8, S_OK, "-9223372036854775808"},
      {"text 2^64-1 to UI8", text(u"18446744073709551615"), VT_UI8, S_OK, "18446744073709551615"},
      {"text 2^64 to UI8", text(u"18446744073709551616"), VT_UI8, DISP_E_OVERFLOW, ""},
      {"text -1 to UI8", text(u"-1"), VT_UI8, DISP_E_OVERFLOW, ""},
      {"UI8 max to I8", u8(18446744073709551615ull), VT_I8, DISP_E_OVERFLOW, ""},
      {"UI8 max to BSTR", u8(18446744073709551615ull), VT_BSTR, S_OK, "18446744073709551615"},
      {"UI8 max to R8", u8(18446744073709551615ull), VT_R8, S_OK, "1.84467440737096e+19"},
      {"text with a null inside", text(std::u16string(u"12\0abc", 6)), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {"hexadecimal text", text(u"0x10"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {"hexadecimal text to R8", text(u"0x10"), VT_R8, DISP_E_TYPEMISMATCH, ""},
      {"infinity text", text(u"inf"), VT_R8, DISP_E_TYPEMISMATCH, ""},
      {"nan text", text(u"nan"), VT_R8, DISP_E_TYPEMISMATCH, ""},
      {"sign alone", text(u"-"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {"two numbers", text(u"1 2"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {"plus sign", text(u"+16"), VT_I4, S_OK, "16"},
      {"decimal with exponent", text(u"1.5e2"), VT_I4, S_OK, "150"},
      {"huge decimal to I4", text(u"1e300"), VT_I4, DISP_E_OVERFLOW, ""},
      {"too big for a double", text(u"1e400"), VT_R8, DISP_E_OVERFLOW, ""},
  };
  // The reference is not const because VariantClear below resets the row's own source.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT dst;
    VariantInit(&dst);
    const HRESULT hr = VariantChangeType(&dst, &c.src, 0, c.to);
    EXPECT_EQ(hr, c.hr);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(dst.vt, c.to);
      EXPECT_EQ(AsText(dst), c.expect);
    } else {
      EXPECT_EQ(dst.vt, VT_EMPTY);
    }
    VariantClear(&c.src);
    VariantClear(&dst);
  }
}

// A by-reference VARIANT holding a null pointer is refused, whatever its type.
TEST(ComVariant, NullByReferenceIsATypeMismatch) {
  // Each of the 11 base types is tried against 6 targets, 66 pairs in all. The pointer has to be
  // checked before it is followed, even when the target is the base type itself.
  for (VARTYPE base :
       {VT_I2, VT_I4, VT_I8, VT_UI8, VT_R8, VT_BOOL, VT_BSTR, VT_DISPATCH, VT_UNKNOWN, VT_VARIANT, VT_INT}) {
    for (VARTYPE to : {VT_I4, VT_BSTR, VT_DISPATCH, VT_UNKNOWN, VT_BOOL, VT_UI8}) {
      VARIANT src;
      VariantInit(&src);
      // The bitwise or yields an int, so it is cast back to the 16-bit type tag.
      src.vt = static_cast<VARTYPE>(VT_BYREF | base);
      src.byref = nullptr;
      VARIANT dst;
      VariantInit(&dst);
      EXPECT_EQ(VariantChangeType(&dst, &src, 0, to), DISP_E_TYPEMISMATCH) << base << " -> " << to;
      EXPECT_EQ(dst.vt, VT_EMPTY);
    }
  }
}

TEST(ComVariant, CopyOwnsItsText) {
  Variant a = Variant::Text("texto");
  Variant b;
  ASSERT_EQ(VariantCopy(b.get(), a.get()), S_OK);
  // Differing pointers show that the text was duplicated. With one shared BSTR, clearing either
  // variant would leave the other pointing at freed memory.
  EXPECT_NE(b.get()->bstrVal, a.get()->bstrVal);
  EXPECT_EQ(BstrToUtf8(b.get()->bstrVal), "texto");
}

TEST(ComErrorInfo, OneRecordPerThreadTakenOnce) {
  // ReportError hands back the code it was given, so a method can record the error and return it
  // in one statement.
  EXPECT_EQ(ReportError(E_FAIL, IID_IDispatch, "Fonte.Um", "primeira"), E_FAIL);
  std::thread other([] {
    // The pointer starts as a non-null value that is never followed, so the null check below
    // proves that GetErrorInfo wrote to it.
    IErrorInfo* none = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
    EXPECT_EQ(none, nullptr);
  });
  other.join();
  ErrorRecord r = TakeErrorInfo();
  ASSERT_TRUE(r.present);
  EXPECT_EQ(r.source, "Fonte.Um");
  EXPECT_EQ(r.description, "primeira");
  EXPECT_EQ(r.guid, IID_IDispatch);
  // The first take emptied this thread's slot; a second finds nothing.
  EXPECT_FALSE(TakeErrorInfo().present);
}

// Counts, when it goes, the module's live objects: its owner's is still one
// of them, so no code of a server library runs after it may be unloaded.
struct CountWitness {
  const Module& module;
  long* seen;
  // Runs while the owner is being destroyed, so both the module and the target of seen must
  // outlive the owner.
  ~CountWitness() { *seen = module.Objects(); }
};

// Implements two interfaces that each derive from IUnknown, with the least possible behaviour. The
// witness is a member of the derived class, so C++ destroys it before the RefCounted base; its
// reading therefore shows whether the base is still counted at that moment.
class TwoInterfaces final : public RefCounted<IClassFactory, IPropertyNotifySink> {
 public:
  // Counted in `counted` (if any); `watched` is the module the witness reads.
  TwoInterfaces(Module* counted, const Module& watched, long* seen) : RefCounted(counted), witness_{watched, seen} {}
  HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT LockServer(BOOL) override { return E_NOTIMPL; }
  HRESULT OnChanged(DISPID) override { return S_OK; }
  HRESULT OnRequestEdit(DISPID) override { return S_OK; }

 private:
  CountWitness witness_;
};

TEST(ComRefCounted, AnswersItsInterfacesAndLeavesTheModuleAfterItsMembers) {
  Module module;
  long seen = -1;
  auto* obj = new TwoInterfaces(&module, module, &seen);
  EXPECT_EQ(module.Objects(), 1);
  // IUnknown is reachable through both interfaces, so the cast names one of them. COM identity
  // needs the same pointer for every IID_IUnknown query, and this is the one expected.
  IUnknown* const unknown = static_cast<IClassFactory*>(obj);
  const struct {
    const IID& iid;
    void* answer;
  } cases[] = {
      {IID_IUnknown, unknown},
      {IID_IClassFactory, static_cast<IClassFactory*>(obj)},
      {IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(obj)},
      {IID_IDispatch, nullptr},
      {IID_IErrorInfo, nullptr},
  };
  for (const auto& c : cases) {
    // Starting from a non-null pointer shows that a refused query clears the output.
    void* got = &seen;
    EXPECT_EQ(obj->QueryInterface(c.iid, &got), c.answer ? S_OK : E_NOINTERFACE);
    EXPECT_EQ(got, c.answer);
    if (got) {
      // A successful query adds a reference. Releasing it must return to 1, the reference the
      // object was created with.
      EXPECT_EQ(static_cast<IUnknown*>(got)->Release(), 1u);
    }
  }
  EXPECT_EQ(obj->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(obj->AddRef(), 2u);
  EXPECT_EQ(unknown->Release(), 1u);
  EXPECT_EQ(unknown->Release(), 0u);
  // The member's destructor still saw one live object; the count reaches 0 only once the object
  // has gone.
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(module.Objects(), 0);

  // Without a module nothing is counted.
  auto* loose = new TwoInterfaces(nullptr, module, &seen);
  EXPECT_EQ(module.Objects(), 0);
  EXPECT_EQ(loose->Release(), 0u);
  EXPECT_EQ(seen, 0);
}

// A positive code such as 5 would read as success to a COM caller, so it becomes E_UNEXPECTED
// while its help context 7 is kept. A thrown value that is not an exception object gives an empty
// description and a context of -1.
TEST(ComErrorInfo, ExceptionsBecomeResults) {
  struct Case {
    std::function<void()> raise;
    HRESULT hr;
    const char* description;
    DWORD context;
  };
  const Case cases[] = {
      {[] { throw zel::Exception("mensagem"); }, E_UNEXPECTED, "mensagem", 0},
      {[] { throw EOleSysError("do servidor", Hr(0x80070005)); }, Hr(0x80070005), "do servidor", 0},
      {[] { throw EOleSysError("positivo", 5, 7); }, E_UNEXPECTED, "positivo", 7},
      {[] { throw EAbort("silêncio"); }, E_SILENT_ABORT, "silêncio", 0},
      {[] { throw 42; }, E_UNEXPECTED, "", static_cast<DWORD>(-1)},
  };
  for (const Case& c : cases) {
    const HRESULT hr = GuardCall(IID_IUnknown, "Fonte.Dois", c.raise);
    EXPECT_EQ(hr, c.hr) << c.description;
    // Taking the record empties the slot, so each round sees only its own error.
    ErrorRecord r = TakeErrorInfo();
    ASSERT_TRUE(r.present);
    EXPECT_EQ(r.description, c.description);
    EXPECT_EQ(r.source, "Fonte.Dois");
    EXPECT_EQ(r.help_context, c.context);
  }
  EXPECT_EQ(GuardCall(IID_IUnknown, "x", [] {}), S_OK);
  EXPECT_FALSE(TakeErrorInfo().present);
}

// Interfaces whose tables disagree with their vtables.
struct IOrder : IDispatch {
  static constexpr IID kIid{0x11111111, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  // IUnknown fills vtable slots 0 to 2 and IDispatch 3 to 6, so First is slot 7 and Second slot 8.
  virtual HRESULT First(LONG a) = 0;
  virtual HRESULT Second(BSTR* r) = 0;
};

// Returns the message of the std::logic_error that f throws, or empty text when f finishes. An
// exception of another kind passes through and fails the test.
std::string BuildError(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "";
}

TEST(ComMemberTable, DisagreementsAreRefused) {
  // The entries are listed in reverse, so the builder meets slot 8 where the first own member,
  // slot 7, has to be.
  EXPECT_NE(BuildError([] {
              BuildInterface<IOrder>("IOrder",
                                     {Method<&IOrder::Second>(2, "Second"), Method<&IOrder::First>(1, "First", {"a"})});
            }).find("vtable slot 8, expected 7"),
            std::string::npos);
  // This mismatch is caught by Method itself, before any interface is built.
  EXPECT_NE(BuildError([] { Method<&IOrder::First>(1, "First"); }).find("0 argument names for 1"), std::string::npos);
  // One dispatch id cannot stand for two different names.
  EXPECT_NE(BuildError([] {
              BuildInterface<IOrder>("IOrder",
                                     {Method<&IOrder::First>(1, "First", {"a"}), Method<&IOrder::Second>(1, "Second")});
            }).find("disagree"),
            std::string::npos);
  // Names are compared without regard to case, so "First" and "first" under ids 1 and 2 are one
  // name with two ids.
  EXPECT_NE(BuildError([] {
              BuildInterface<IOrder>("IOrder",
                                     {Method<&IOrder::First>(1, "First", {"a"}), Method<&IOrder::Second>(2, "first")});
            }).find("disagree"),
            std::string::npos);
  // The same interface with its entries in vtable order, distinct ids and names, and one name for
  // the one argument builds without complaint.
  EXPECT_EQ(BuildError([] {
              BuildInterface<IOrder>(
                  "IOrder", {Method<&IOrder::First>(1, "First", {Opt("a", 3)}), Method<&IOrder::Second>(2, "Second")});
            }),
            "");
}

}  // namespace
}  // namespace zel::com

namespace zel::com {
namespace {

// An int property: VT_INT in the table, the same 32-bit C++ type as LONG.
struct IQtde : IDispatch {
  static constexpr IID kIid{0x22222222, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
  virtual HRESULT get_QtdeCopias(INT* v) = 0;
  virtual HRESULT put_QtdeCopias(INT v) = 0;
};

}  // namespace

// A specialisation has to be declared in the namespace of its template, so the unnamed namespace
// is closed before it and reopened after. It also has to come before kQtdeClass, which takes its
// address.
template <>
const InterfaceDesc& Describe<IQtde>() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid. INT and LONG are one C++ type and cannot be told apart by deduction; As sets VT_INT
  // explicitly, with -1 for the getter's result and 0 for the setter's first argument.
  static const InterfaceDesc desc =
      BuildInterface<IQtde>("IQtde", {
                                         PropGet<&IQtde::get_QtdeCopias>(242, "QtdeCopias").As(-1, VT_INT),
                                         PropPut<&IQtde::put_QtdeCopias>(242, "QtdeCopias").As(0, VT_INT),
                                     });
  return desc;
}

namespace {

// Holds the address of the describing function, not its result, so the table is not built during
// static initialisation.
const CoClassDesc kQtdeClass{GUID_NULL, "Qtde", "", "Teste.Qtde", &Describe<IQtde>(), nullptr, false, "Both"};

class Qtde final : public Automation<IQtde> {
 public:
  explicit Qtde(Module& m) : Automation(m, kQtdeClass) {}
  HRESULT get_QtdeCopias(INT* v) override {
    return Guard([&] { *v = n_; });
  }
  HRESULT put_QtdeCopias(INT v) override {
    return Guard([&] { n_ = v; });
  }

 private:
  // Starts at 1, so the 3 read back in the test below can only have come through the setter.
  INT n_ = 1;
};

// Type information over a table no library holds has no containing
// library, and says so with its out pointer cleared.
TEST(ComMemberTable, TypeInformationOutsideALibraryHasNoContainingOne) {
  const InterfaceDesc desc = BuildDispInterface(IID_NULL, "ISolta", {DispMethod<BSTR>(1, "Um", {"a"})});
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(NewTypeInfo(desc, nullptr, info.out()), S_OK);
  int anything = 0;
  // A non-null leftover makes the clearing visible. The index, by contrast, must keep the caller's
  // 7.
  ITypeLib* lib = reinterpret_cast<ITypeLib*>(&anything);  // what the caller left
  UINT index = 7;
  EXPECT_EQ(info->GetContainingTypeLib(&lib, &index), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(lib, nullptr);
  EXPECT_EQ(index, 7u);
}

// IDispatch and IUnknown, which every interface derives from, belong to the
// system's library, as in COM: their type information names it and their
// place in it, and the library hands the same types back.
TEST(ComMemberTable, BaseInterfacesBelongToTheSystemsLibrary) {
  const InterfaceDesc desc = BuildDispInterface(IID_NULL, "ISolta", {DispMethod<BSTR>(1, "Um", {"a"})});
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(NewTypeInfo(desc, nullptr, info.out()), S_OK);
  const GUID stdole{0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  struct Caso {
    const char* nome;
    const IID& iid;
    UINT indice;
  } casos[] = {{"IDispatch", IID_IDispatch, 1}, {"IUnknown", IID_IUnknown, 0}};
  // The walk goes up one level per round: from the loose interface to IDispatch, then from
  // IDispatch to IUnknown.
  ComPtr<ITypeInfo> atual = info;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    HREFTYPE ref = 0;
    // The handle has meaning only for the type information that issued it, so the same object
    // resolves it on the next call.
    ASSERT_EQ(atual->GetRefTypeOfImplType(0, &ref), S_OK);
    ComPtr<ITypeInfo> base;
    ASSERT_EQ(atual->GetRefTypeInfo(ref, base.out()), S_OK);
    ComPtr<ITypeLib> lib;
    UINT index = 99;
    ASSERT_EQ(base->GetContainingTypeLib(lib.out(), &index), S_OK);
    EXPECT_EQ(index, c.indice);
    TLIBATTR* la = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
    EXPECT_EQ(la->guid, stdole);
    EXPECT_EQ(la->wMajorVerNum, 2);
    // The attribute block belongs to the library and goes back through it, not through a general
    // free; the type attributes below follow the same rule.
    lib->ReleaseTLibAttr(la);
    BSTR nome = nullptr;
    // Index -1 asks about the library itself rather than one of its types, and the null pointers
    // skip the parts not wanted. The returned name is the caller's to free.
    ASSERT_EQ(lib->GetDocumentation(-1, &nome, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(BstrToUtf8(nome), "stdole");
    SysFreeString(nome);
    ComPtr<ITypeInfo> deNovo;
    // Closes the circle: the index reported by the type must lead back, through the library, to a
    // type with the same GUID.
    ASSERT_EQ(lib->GetTypeInfo(index, deNovo.out()), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(deNovo->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->guid, c.iid);
    deNovo->ReleaseTypeAttr(ta);
    atual = base;
  }
}

TEST(ComMemberTable, IntPropertiesCrossAsVtInt) {
  Module module;
  {
    // The inner block releases the object before the last check, which expects the module to be
    // empty again. Attach takes over the reference that new created.
    auto q = ComPtr<Qtde>::Attach(new Qtde(module));
    EXPECT_EQ(module.Objects(), 1);
    std::vector<Variant> args;
    // The value is sent as text and the name in lower case, so the call has to convert "3" to
    // VT_INT and match the member without regard to case.
    args.push_back(Variant::Text("3"));
    ASSERT_EQ(CallByName(q.get(), "qtdecopias", DISPATCH_PROPERTYPUT, args, nullptr), S_OK);
    Variant got;
    std::vector<Variant> none;
    ASSERT_EQ(CallByName(q.get(), "QtdeCopias", DISPATCH_PROPERTYGET, none, got.out()), S_OK);
    // The tag must be VT_INT and not VT_I4, though both hold the same 32 bits; this is what the
    // explicit type in the table secures.
    EXPECT_EQ(got.get()->vt, VT_INT);
    EXPECT_EQ(got.get()->intVal, 3);
  }
  EXPECT_EQ(module.Objects(), 0);
}

}  // namespace
}  // namespace zel::com
