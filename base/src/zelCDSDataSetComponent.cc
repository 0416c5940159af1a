/*
 * Wraps a client dataset, adding the master-detail and creation calls that the base wrapper lacks.
 * The constructor installs a TClientDataSet, and each method reaches it through the checked cast
 * in GetClientDataSet.
 */
#include "zelgov/zelCDSDataSetComponent.h"

namespace zel {

TzelCDSDataSetComponent::TzelCDSDataSetComponent() { SetDataSet(std::make_unique<data::TClientDataSet>()); }

// The base can hold any TDataSet, so the type is checked on each call: after SetDataSet with
// another kind this throws EInvalidCast, and with no dataset GetDataSet throws first.
data::TClientDataSet& TzelCDSDataSetComponent::GetClientDataSet() const {
  auto* client = dynamic_cast<data::TClientDataSet*>(&GetDataSet());
  if (!client) throw EInvalidCast("Conversão de classe inválida");
  return *client;
}

data::TDataSource* TzelCDSDataSetComponent::GetMasterDataSource() const { return GetClientDataSet().MasterSource(); }
// Passes a plain pointer on; the wrapper takes no ownership of the source.
void TzelCDSDataSetComponent::SetMasterDataSource(data::TDataSource* value) {
  GetClientDataSet().SetMasterSource(value);
}
std::string TzelCDSDataSetComponent::GetIndexFieldNames() const { return GetClientDataSet().IndexFieldNames(); }
std::string TzelCDSDataSetComponent::GetMasterFields() const { return GetClientDataSet().MasterFields(); }
void TzelCDSDataSetComponent::SetIndexFieldNames(const std::string& value) {
  GetClientDataSet().SetIndexFieldNames(value);
}
void TzelCDSDataSetComponent::SetMasterFields(const std::string& value) { GetClientDataSet().SetMasterFields(value); }
void TzelCDSDataSetComponent::CreateDataSet() { GetClientDataSet().CreateDataSet(); }
void TzelCDSDataSetComponent::EmptyDataSet() { GetClientDataSet().EmptyDataSet(); }

}  // namespace zel
