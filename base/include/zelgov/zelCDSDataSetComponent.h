// The client-dataset flavour of TzelBaseDataSetComponent: it creates and owns
// a TClientDataSet and implements the master/detail members on it.
#pragma once

#include "zelgov/zelGovExport.h"

#include <string>

#include "zelgov/zelBaseDataSetComponent.h"

namespace zel {

// A wrapped dataset that is not a client dataset, reached through a
// client-dataset member.
class ZEL_GOV16_EXPORT EInvalidCast : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EInvalidCast"; }
};

class ZEL_GOV16_EXPORT TzelCDSDataSetComponent : public TzelBaseDataSetComponent {
 public:
  // Creates the wrapped client dataset (empty name, no fields, closed).
  TzelCDSDataSetComponent();

  const char* ClassName() const noexcept override { return "TzelCDSDataSetComponent"; }

  // Each of these fails with EInvalidCast when the wrapped dataset is not a
  // client dataset, and as GetDataSet when there is none.
  data::TDataSource* GetMasterDataSource() const override;
  void SetMasterDataSource(data::TDataSource* value) override;
  std::string GetIndexFieldNames() const override;
  std::string GetMasterFields() const override;
  void SetIndexFieldNames(const std::string& value) override;
  void SetMasterFields(const std::string& value) override;
  void CreateDataSet() override;
  void EmptyDataSet() override;

  // The wrapped dataset as a client dataset (same failures as above).
  data::TClientDataSet& GetClientDataSet() const;
};

}  // namespace zel
