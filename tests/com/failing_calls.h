// Calls that fail, each with the interface it belongs to, for checking that
// every failure of a server's interfaces sets or clears the thread's error
// information.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "zel/com/object.h"
#include "zel/com/support.h"

namespace zel::test {

struct FailingCall {
  const char* what;
  const com::IID& iid;
  std::function<com::HRESULT()> call;
};

// Before each call an error is planted; the object says the interface
// carries error information (asking leaves the planted error alone), the
// call fails, and what is read back is never the planted error.
inline void ExpectNoStaleErrorInfo(com::ISupportErrorInfo* sup, const std::vector<FailingCall>& calls) {
  for (const FailingCall& c : calls) {
    SCOPED_TRACE(c.what);
    com::ReportError(com::E_FAIL, com::IID_NULL, "plantado", "erro anterior");
    EXPECT_EQ(sup->InterfaceSupportsErrorInfo(c.iid), com::S_OK);
    EXPECT_TRUE(com::FAILED(c.call()));
    const com::ErrorRecord e = com::TakeErrorInfo();
    EXPECT_FALSE(e.present && e.description == "erro anterior");
  }
}

}  // namespace zel::test
