// Error information: the error object, the thread's record, and the one
// place where exceptions become result codes.
#include <cstdio>
#include <exception>
#include <new>

#include "zel/com/object.h"
#include "zel/com/support.h"

namespace zel::com {

namespace {

// Keeps at most one error object per thread and turns exceptions into result codes that come with
// such an object. ReportError and ReportCurrentException end in Publish, which fills a new object
// and stores it with SetErrorInfo. GetErrorInfo hands the stored object over and empties the
// record, so an error is read once; TakeErrorInfo copies it into a plain struct, while
// ReportCreationFailureToHost puts it back after reading. ReportCurrentException and
// ReportCreationFailure rethrow the current exception, so they must be called from inside a catch
// handler.
class ErrorObject final : public RefCounted<IErrorInfo, ICreateErrorInfo> {
 public:
  HRESULT GetGUID(GUID* g) override {
    if (!g) return E_INVALIDARG;
    *g = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* b) override { return Give(source_, b); }
  HRESULT GetDescription(BSTR* b) override { return Give(description_, b); }
  HRESULT GetHelpFile(BSTR* b) override { return Give(help_file_, b); }
  HRESULT GetHelpContext(DWORD* c) override {
    if (!c) return E_INVALIDARG;
    *c = help_context_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID g) override {
    guid_ = g;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR s) override { return Keep(s, &source_); }
  HRESULT SetDescription(LPOLESTR s) override { return Keep(s, &description_); }
  HRESULT SetHelpFile(LPOLESTR s) override { return Keep(s, &help_file_); }
  HRESULT SetHelpContext(DWORD c) override {
    help_context_ = c;
    return S_OK;
  }

 private:
  static HRESULT Give(const std::u16string& s, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = Utf16ToBstr(s);
    return S_OK;
  }
  static HRESULT Keep(LPOLESTR s, std::u16string* dest) {
    dest->assign(s ? s : u"");
    return S_OK;
  }

  GUID guid_ = GUID_NULL;
  std::u16string source_, description_, help_file_;
  DWORD help_context_ = 0;
};

// The thread's record; released when the thread ends.
struct ThreadRecord {
  IErrorInfo* info = nullptr;
  ~ThreadRecord() {
    if (info) info->Release();
  }
};
thread_local ThreadRecord record;

}  // namespace

extern "C" HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
  if (!out) return E_INVALIDARG;
  auto* e = new (std::nothrow) ErrorObject;
  *out = e ? static_cast<ICreateErrorInfo*>(e) : nullptr;
  return e ? S_OK : E_OUTOFMEMORY;
}

extern "C" HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
  // The new reference is taken before the old one is dropped; otherwise setting the object already
  // in the record could destroy it.
  if (info) info->AddRef();
  IErrorInfo* old = record.info;
  record.info = info;
  if (old) old->Release();
  return S_OK;
}

extern "C" HRESULT GetErrorInfo(ULONG, IErrorInfo** out) {
  if (!out) return E_INVALIDARG;
  *out = record.info;
  // The record's reference passes to the caller without an AddRef, so the record must forget the
  // pointer. A second call then gives null and S_FALSE.
  record.info = nullptr;
  return *out ? S_OK : S_FALSE;
}

ErrorRecord TakeErrorInfo() {
  ErrorRecord r;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return r;
  r.present = true;
  info->GetGUID(&r.guid);
  Bstr s, d, f;
  info->GetSource(s.out());
  info->GetDescription(d.out());
  info->GetHelpFile(f.out());
  info->GetHelpContext(&r.help_context);
  // The texts are already held in s, d and f, so a conversion below that throws cannot leak the
  // object.
  info->Release();
  r.source = s.Utf8();
  r.description = d.Utf8();
  r.help_file = f.Utf8();
  return r;
}

std::string BstrToName(BSTR b, std::string_view what) {
  // A BSTR carries its length and may hold a null inside: "ab", U+0000, "cd" has five units but
  // reads as "ab" to code that stops at the first null.
  if (BstrView(b).find(u'\0') != std::u16string_view::npos)
    throw EInvalidArgument(std::string(what) + " não pode conter o caractere nulo (U+0000).");
  return BstrToUtf8(b);
}

namespace {

// Returns hr itself once the object is stored, so callers can pass the result straight on;
// E_UNEXPECTED replaces it when building the object fails.
HRESULT Publish(HRESULT hr, const IID& iid, std::string_view source, const std::string* description, DWORD help_context,
                bool set_context) noexcept {
  try {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create)) || !create) return E_UNEXPECTED;
    create->SetGUID(iid);
    std::u16string src = Utf8ToUtf16(source);
    create->SetSource(src.data());
    if (description) {
      std::u16string d = Utf8ToUtf16(*description);
      create->SetDescription(d.data());
    }
    if (set_context) create->SetHelpContext(help_context);
    IErrorInfo* info = nullptr;
    // This second reference keeps the object alive through the Release below. SetErrorInfo then
    // takes its own, and after the last Release here the record is the only owner.
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    create->Release();
    SetErrorInfo(0, info);
    if (info) info->Release();
    return hr;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace

HRESULT ReportError(HRESULT hr, const IID& iid, std::string_view source, std::string_view description) noexcept {
  try {
    const std::string d(description);
    return Publish(hr, iid, source, &d, 0, false);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT ReportCurrentException(const IID& iid, std::string_view source) noexcept {
  try {
    throw;
  } catch (const EOleSysError& e) {
    // Only negative codes are failures: a Code() of 0 or 5 would read as success to the caller, so
    // it becomes E_UNEXPECTED.
    const HRESULT hr = e.Code() < 0 ? e.Code() : E_UNEXPECTED;
    return Publish(hr, iid, source, &e.Message(), e.HelpContext(), e.HelpContext() != 0);
  } catch (const EAbort& e) {
    return Publish(E_SILENT_ABORT, iid, source, &e.Message(), 0, false);
  } catch (const std::exception& e) {
    // The handlers beside this one do not catch what is thrown inside it, so copying the text
    // needs its own try.
    try {
      const std::string m = e.what();
      return Publish(E_UNEXPECTED, iid, source, &m, 0, false);
    } catch (...) {
      return E_UNEXPECTED;
    }
  } catch (...) {
    return Publish(E_UNEXPECTED, iid, source, nullptr, static_cast<DWORD>(-1), true);
  }
}

HRESULT ReportCreationFailure(const CoClassDesc& cls) noexcept {
  try {
    std::string message;
    try {
      throw;
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
    // An empty text becomes "." and "Load failed" becomes "Load failed."; a text already ending in
    // a period stays as it is.
    if (message.empty() || message.back() != '.') message += '.';
    // No message box here: the message goes out as the error information.
    ReportError(E_UNEXPECTED, cls.default_interface ? cls.default_interface->iid : IID_NULL, cls.prog_id, message);
  } catch (...) {
  }
  return E_UNEXPECTED;
}

void ReportCreationFailureToHost(void (*reporter)(const char* message)) noexcept {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return;
  try {
    BSTR description = nullptr;
    info->GetDescription(&description);
    const std::string message = BstrToUtf8(description);
    SysFreeString(description);
    if (reporter) reporter(message.c_str());
    else std::fprintf(stderr, "DAX Error: %s\n", message.c_str());
  } catch (...) {
  }
  // Reading emptied the record; the object goes back even after an exception above, so a later
  // reader still finds it.
  SetErrorInfo(0, info);
  info->Release();
}

}  // namespace zel::com
