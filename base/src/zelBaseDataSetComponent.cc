/*
 * Wraps one dataset and passes calls on to it. Every forwarding method goes through GetDataSet, so
 * the single null check there covers them all. The wrapper owns the dataset given to SetDataSet
 * and keeps no state of its own beside it here, so what a caller reads or changes is the dataset's
 * own state.
 */
#include "zelgov/zelBaseDataSetComponent.h"

namespace zel {

// A destructor may not throw: a wrapper without dataset simply ends.
TzelBaseDataSetComponent::~TzelBaseDataSetComponent() = default;

// Throws when no dataset has been set, so even queries such as GetActive or IsEmpty fail then,
// instead of answering false. The reference stays owned by the wrapper; it can change the dataset
// although the method is const.
data::TDataSet& TzelBaseDataSetComponent::GetDataSet() const {
  if (!FDataSetComponent) {
    throw EzelDataSetException(std::string("FDataSet não está instanciado em ") + ClassName());
  }
  return *FDataSetComponent;
}

// Takes ownership and frees the dataset held before, so references and pointers obtained from that
// one must not be used afterwards. Passing null leaves the wrapper empty, and the next forwarded
// call throws.
void TzelBaseDataSetComponent::SetDataSet(std::unique_ptr<data::TDataSet> dataSet) {
  FDataSetComponent = std::move(dataSet);
}

void TzelBaseDataSetComponent::Open() { GetDataSet().Open(); }
void TzelBaseDataSetComponent::Close() { GetDataSet().Close(); }
void TzelBaseDataSetComponent::Append() { GetDataSet().Append(); }
void TzelBaseDataSetComponent::AppendRecord(const std::vector<std::string>& values) {
  GetDataSet().AppendRecord(values);
}
void TzelBaseDataSetComponent::Post() { GetDataSet().Post(); }
void TzelBaseDataSetComponent::First() { GetDataSet().First(); }
void TzelBaseDataSetComponent::Prior() { GetDataSet().Prior(); }
void TzelBaseDataSetComponent::Next() { GetDataSet().Next(); }
void TzelBaseDataSetComponent::Last() { GetDataSet().Last(); }
void TzelBaseDataSetComponent::Edit() { GetDataSet().Edit(); }
void TzelBaseDataSetComponent::Insert() { GetDataSet().Insert(); }
void TzelBaseDataSetComponent::Cancel() { GetDataSet().Cancel(); }
bool TzelBaseDataSetComponent::IsEmpty() const { return GetDataSet().IsEmpty(); }
bool TzelBaseDataSetComponent::Eof() const { return GetDataSet().Eof(); }
data::TField& TzelBaseDataSetComponent::FieldByName(std::string_view FieldName) const {
  return GetDataSet().FieldByName(FieldName);
}
// Returns a pointer where FieldByName returns a reference, so this is the form whose result can be
// tested for null.
data::TField* TzelBaseDataSetComponent::FindField(std::string_view FieldName) const {
  return GetDataSet().FindField(FieldName);
}
bool TzelBaseDataSetComponent::Locate(std::string_view KeyFields, const std::vector<std::string>& KeyValues,
                                      data::TLocateOptions Options) {
  return GetDataSet().Locate(KeyFields, KeyValues, Options);
}
// List belongs to the caller; the pointers put in it give no ownership.
void TzelBaseDataSetComponent::GetDetailDataSets(std::vector<data::TDataSet*>& List) const {
  GetDataSet().GetDetailDataSets(List);
}

// The reference comes from the dataset held now, so copy the name if it must outlast a SetDataSet
// call.
const std::string& TzelBaseDataSetComponent::GetName() const { return GetDataSet().Name(); }
void TzelBaseDataSetComponent::SetName(std::string value) { GetDataSet().SetName(std::move(value)); }
int TzelBaseDataSetComponent::GetRecordCount() const { return GetDataSet().RecordCount(); }
data::TFieldDefs& TzelBaseDataSetComponent::GetFieldDefs() const { return GetDataSet().FieldDefs(); }
void TzelBaseDataSetComponent::SetFieldDefs(const data::TFieldDefs& value) { GetDataSet().SetFieldDefs(value); }
bool TzelBaseDataSetComponent::GetActive() const { return GetDataSet().Active(); }
void TzelBaseDataSetComponent::SetActive(bool value) { GetDataSet().SetActive(value); }
const std::vector<data::TField*>& TzelBaseDataSetComponent::GetFieldList() const { return GetDataSet().Fields(); }
// Gives the same list as GetFieldList; a change to one should be made to both.
const std::vector<data::TField*>& TzelBaseDataSetComponent::GetField() const { return GetDataSet().Fields(); }
bool TzelBaseDataSetComponent::GetFiltered() const { return GetDataSet().Filtered(); }
void TzelBaseDataSetComponent::SetFiltered(bool value) { GetDataSet().SetFiltered(value); }
const std::string& TzelBaseDataSetComponent::Getfilter() const { return GetDataSet().Filter(); }
void TzelBaseDataSetComponent::SetFilter(std::string value) { GetDataSet().SetFilter(std::move(value)); }
data::TDataSetState TzelBaseDataSetComponent::GetState() const { return GetDataSet().State(); }
int TzelBaseDataSetComponent::GetRecNo() const { return GetDataSet().RecNo(); }
void TzelBaseDataSetComponent::SetRecNo(int value) { GetDataSet().SetRecNo(value); }

int TzelBaseDataSetComponent::GetFieldCount() const { return GetDataSet().FieldCount(); }

}  // namespace zel
