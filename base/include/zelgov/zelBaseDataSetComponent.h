// A component that wraps one in-memory dataset and forwards the usual
// dataset operations to it. Subclasses supply the dataset and the
// master/detail members (TzelCDSDataSetComponent does it for a client
// dataset).
//
// Ownership: the wrapper owns its dataset and frees it when destroyed; there
// is no outside owner, so the dataset cannot outlive or be freed under the
// wrapper. Like the dataset, a wrapper belongs to one thread at a time.
#pragma once

#include "zelgov/zelGovExport.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zel/platform/dataset.h"
#include "zel/platform/exception.h"

namespace zel {

// Raised by every member of a wrapper that holds no dataset.
class ZEL_GOV16_EXPORT EzelDataSetException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EzelDataSetException"; }
};

class ZEL_GOV16_EXPORT TzelBaseDataSetComponent {
 public:
  // Frees the wrapped dataset (nothing to free when there is none).
  virtual ~TzelBaseDataSetComponent();
  TzelBaseDataSetComponent(const TzelBaseDataSetComponent&) = delete;
  TzelBaseDataSetComponent& operator=(const TzelBaseDataSetComponent&) = delete;

  // Run-time class name, as the error messages show it.
  virtual const char* ClassName() const noexcept { return "TzelBaseDataSetComponent"; }

  // The wrapped dataset; EzelDataSetException "FDataSet não está instanciado
  // em <ClassName()>" when there is none.
  data::TDataSet& GetDataSet() const;
  // Takes ownership of `dataSet` (may be null); a previous one is freed.
  void SetDataSet(std::unique_ptr<data::TDataSet> dataSet);

  // --- forwarders: each fails as GetDataSet without a dataset, otherwise
  // dataset errors reach the caller unchanged ---
  void Open();
  void Close();
  void Append();
  void AppendRecord(const std::vector<std::string>& values);
  void Post();
  void First();
  void Prior();
  void Next();
  void Last();
  void Edit();
  void Insert();
  void Cancel();
  bool IsEmpty() const;
  bool Eof() const;
  data::TField& FieldByName(std::string_view FieldName) const;
  data::TField* FindField(std::string_view FieldName) const;
  bool Locate(std::string_view KeyFields, const std::vector<std::string>& KeyValues, data::TLocateOptions Options = 0);
  // Fills `List` with the wrapped dataset's details (datasets, not wrappers).
  void GetDetailDataSets(std::vector<data::TDataSet*>& List) const;

  // --- properties ---
  // Name of the wrapped dataset: the wrapper has no name of its own.
  const std::string& GetName() const;
  void SetName(std::string value);
  int GetRecordCount() const;
  data::TFieldDefs& GetFieldDefs() const;
  void SetFieldDefs(const data::TFieldDefs& value);
  bool GetActive() const;
  void SetActive(bool value);
  const std::vector<data::TField*>& GetFieldList() const;
  const std::vector<data::TField*>& GetField() const;
  bool GetFiltered() const;
  void SetFiltered(bool value);
  const std::string& Getfilter() const;
  void SetFilter(std::string value);
  data::TDataSetState GetState() const;
  int GetRecNo() const;
  void SetRecNo(int value);

  // --- overridable members ---
  virtual int GetFieldCount() const;
  virtual data::TDataSource* GetMasterDataSource() const = 0;
  virtual void SetMasterDataSource(data::TDataSource* value) = 0;
  virtual std::string GetIndexFieldNames() const = 0;
  virtual std::string GetMasterFields() const = 0;
  virtual void SetIndexFieldNames(const std::string& value) = 0;
  virtual void SetMasterFields(const std::string& value) = 0;
  // Builds the in-memory table from the field definitions or fields.
  virtual void CreateDataSet() = 0;
  // Deletes every record.
  virtual void EmptyDataSet() = 0;

 protected:
  TzelBaseDataSetComponent() = default;

 private:
  std::unique_ptr<data::TDataSet> FDataSetComponent;
};

}  // namespace zel
