// A container's property bag kept in memory (names to texts), over a base
// that gives IUnknown: a counted test object or one living on the stack.
#pragma once

#include <map>
#include <string>

#include "zel/com/ole.h"
#include "zel/com/support.h"

namespace zel::test {

template <class Base>
class MemoryBag : public Base {
 public:
  com::HRESULT Read(com::LPCOLESTR name, com::VARIANT* v, com::IErrorLog*) override {
    auto it = values.find(com::Utf16ToUtf8(name));
    if (it == values.end()) return com::E_INVALIDARG;
    v->vt = com::VT_BSTR;
    v->bstrVal = com::Utf8ToBstr(it->second);
    return com::S_OK;
  }
  com::HRESULT Write(com::LPCOLESTR name, com::VARIANT* v) override {
    com::Variant text;
    if (com::FAILED(com::VariantChangeType(text.out(), v, 0, com::VT_BSTR))) return com::E_FAIL;
    values[com::Utf16ToUtf8(name)] = com::BstrToUtf8(text.get()->bstrVal);
    return com::S_OK;
  }
  std::map<std::string, std::string> values;
};

}  // namespace zel::test
