// zelDataSet2::TzelDataSet: a client dataset under the library's own name
// (the class of the report datasets). Not to be confused with the wrapper
// component zelDataSet::TzelDataSet.
#pragma once

#include "zelgov/zelGovExport.h"

#include <string>

#include "zel/platform/dataset.h"
#include "zel/platform/exception.h"

namespace zel::zelDataSet2 {

// Declared beside the class; nothing raises it.
class ZEL_GOV16_EXPORT EzelDataSetException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EzelDataSetException"; }
};

class ZEL_GOV16_EXPORT TzelDataSet : public data::TClientDataSet {
 public:
  using data::TClientDataSet::TClientDataSet;
};

}  // namespace zel::zelDataSet2
