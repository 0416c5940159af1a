// zelDataSet::TzelDataSet: the named wrapper component over a client dataset.
// Not to be confused with zelDataSet2::TzelDataSet, which is a client dataset.
#pragma once

#include "zelgov/zelGovExport.h"

#include "zelgov/zelCDSDataSetComponent.h"

namespace zel::zelDataSet {

// Declared beside the wrapper; the wrappers raise zel::EzelDataSetException.
class ZEL_GOV16_EXPORT EzelDataSetException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EzelDataSetException"; }
};

class ZEL_GOV16_EXPORT TzelDataSet : public TzelCDSDataSetComponent {
 public:
  using TzelCDSDataSetComponent::TzelCDSDataSetComponent;
  const char* ClassName() const noexcept override { return "TzelDataSet"; }
};

}  // namespace zel::zelDataSet
